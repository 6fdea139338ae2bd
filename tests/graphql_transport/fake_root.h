#pragma once
// Fake resolvers for the transport tests and the benchmark: a query that
// answers with the caller's token, a 25-row page, counters of what the
// endpoint still runs, a subscription of three events that then ends, and
// a page subscription that gets a new page whenever triggerSync runs.
// NewHandler serves them; it binds them to the schema itself, so that the
// tests need only the model and the transport, not the real resolvers.
#include <atomic>
#include <memory>
#include <mutex>
#include <string>
#include <vector>

#include "internal/graphql/model/resolvers.h"
#include "internal/graphql/transport/handler.h"
#include "internal/utils/error.h"

namespace olvaris::graphql::transporttest {

using PageQueue = EventQueue<std::shared_ptr<CadRecordingsResponse>>;

class FakeRoot : public ResolverRoot {
 public:
  FakeRoot();
  ~FakeRoot() override;
  MutationResolver& Mutation() override;
  QueryResolver& Query() override;
  SubscriptionResolver& Subscription() override;

  // The hook the endpoint runs before each operation: counts them.
  OperationHook Hook();
  // Set once the endpoint exists; its counters are shown by csvHeaders.
  std::shared_ptr<Handler> handler;

  // Sends one page to every open page subscription.
  void Publish();
  // Page subscriptions whose stream the endpoint still holds.
  std::size_t OpenStreams();
  std::string Counters();

 private:
  struct Impl;
  std::unique_ptr<Impl> impl_;
};

// The endpoint over `root`, bound to the process-wide schema as the
// service's endpoint is.
utils::Result<std::shared_ptr<Handler>> NewHandler(std::shared_ptr<FakeRoot> root, HandlerOptions options = {});

}  // namespace olvaris::graphql::transporttest
