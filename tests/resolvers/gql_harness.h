#pragma once
// Runs operations through the executable schema over a resolver root, as
// the GraphQL endpoint will: prepare, Exec, read the responses.
#include <gtest/gtest.h>

#include <chrono>
#include <memory>
#include <optional>
#include <string>
#include <thread>

#include "internal/graphql/model/exec.h"
#include "internal/graphql/model/resolvers.h"
#include "internal/graphql/resolvers/testing/webapp_operations.h"
#include "internal/utils/channel.h"
#include "internal/utils/json.h"

namespace olvaris::graphql::testing {

using utils::json::Json;

// One open subscription; its responses are read on a task of its own so
// that tests can wait for them with a time limit.
class Stream {
 public:
  explicit Stream(ResponseProducer producer, gqlengine::Context ctx)
      : ctx_(std::move(ctx)), events_(std::make_shared<utils::Channel<Json>>(1000)) {
    reader_ = std::thread([this, producer = std::move(producer), events = events_] {
      for (;;) {
        auto r = producer(ctx_);
        if (!r) break;
        events->Send(*utils::json::Parse(r->ToJson()));
      }
      events->Close();
    });
  }
  ~Stream() {
    ctx_.Cancel();
    reader_.join();
  }
  Stream(const Stream&) = delete;
  Stream& operator=(const Stream&) = delete;

  // The next response, or nullopt when the stream ended or nothing came in time.
  std::optional<Json> Next(std::chrono::milliseconds limit = std::chrono::seconds(20)) {
    Json j;
    if (events_->ReceiveFor(j, limit) == utils::RecvStatus::Value) return j;
    return std::nullopt;
  }
  // True once the stream has ended (its queued responses are dropped).
  bool Ended(std::chrono::milliseconds limit = std::chrono::seconds(20)) {
    const auto deadline = std::chrono::steady_clock::now() + limit;
    Json j;
    for (;;) {
      const auto left = deadline - std::chrono::steady_clock::now();
      if (left <= left.zero()) return false;
      auto st = events_->ReceiveFor(j, std::chrono::duration_cast<std::chrono::milliseconds>(left));
      if (st == utils::RecvStatus::Closed) return true;
      if (st == utils::RecvStatus::Timeout) return false;
    }
  }
  void Cancel() { ctx_.Cancel(); }

 private:
  gqlengine::Context ctx_;
  std::shared_ptr<utils::Channel<Json>> events_;
  std::thread reader_;
};

class Api {
 public:
  explicit Api(std::shared_ptr<ResolverRoot> root) {
    auto es = ExecutableSchema::New([root](gqlengine::Bindings& b) { BindRootFields(b, root); });
    if (!es.ok()) throw std::runtime_error(es.error().message());
    es_ = *es;
  }

  // The whole response, parsed.
  Json Run(const std::string& query, Json variables = nullptr) {
    auto producer = Producer(query, std::move(variables), gqlengine::Context());
    auto r = producer(gqlengine::Context());
    if (!r) throw std::runtime_error("no response");
    return *utils::json::Parse(r->ToJson());
  }
  std::string RunText(const std::string& query, Json variables = nullptr) {
    auto producer = Producer(query, std::move(variables), gqlengine::Context());
    return producer(gqlengine::Context())->ToJson();
  }

  std::unique_ptr<Stream> Subscribe(const std::string& query, Json variables = nullptr) {
    auto ctx = gqlengine::Context().WithCancel();
    return std::make_unique<Stream>(Producer(query, std::move(variables), ctx), ctx);
  }

 private:
  ResponseProducer Producer(const std::string& query, Json variables, const gqlengine::Context& ctx) {
    auto p = es_->Engine().Prepare(gqlengine::Request{query, "", std::move(variables)});
    if (!p.operation) throw std::runtime_error("invalid operation: " + p.errors.at(0).message);
    return es_->Exec(WithOperationContext(ctx, p.operation));
  }

  std::shared_ptr<ExecutableSchema> es_;
};

// The errors of a response as (code or "", message, path text) triples.
inline std::vector<std::string> Errors(const Json& response) {
  std::vector<std::string> out;
  if (!response.contains("errors")) return out;
  for (const auto& e : response["errors"]) {
    std::string code = e.contains("extensions") ? e["extensions"].value("code", "") : "";
    std::string path;
    if (e.contains("path"))
      for (const auto& s : e["path"])
        path += (path.empty() ? "" : ".") + (s.is_string() ? s.get<std::string>() : s.dump());
    out.push_back(code + " | " + e["message"].get<std::string>() + " | " + path);
  }
  return out;
}

}  // namespace olvaris::graphql::testing
