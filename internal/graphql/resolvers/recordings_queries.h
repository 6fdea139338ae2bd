#pragma once
// The statements behind the cadRecordings events, shared between the
// subscriptions: after a SUCCESS every open page asks again, and the sync
// row and the officer list are the same for all of them, the count the same
// for equal filters and the page the same for equal arguments. A statement
// in flight or answered is shared with every caller that asked for the same
// thing after an earlier mark (Now()), so that nobody gets an answer from
// before the change it heard of; with the quiet time after SUCCESS all the
// pages that heard it share one round of statements.
#include <cstdint>
#include <future>
#include <map>
#include <memory>
#include <mutex>
#include <vector>

#include "internal/graphql/resolvers/resolver.h"

namespace olvaris::graphql::detail {

// Shared: a group's event goes to each of its members, and the executor
// writes an event that several operations share only once.
using RecordingsEvent = std::shared_ptr<CadRecordingsResponse>;

// A subscription's event and the error that stopped its query early (the
// event then has what was read before it).
struct RecordingsQueried {
  RecordingsEvent event;
  utils::Error err;
};

class RecordingsQueries {
 public:
  using Mark = std::uint64_t;
  template <class V>
  struct Flight {
    explicit Flight(Mark m) : mark(m), value(done.get_future().share()) {}
    const Mark mark;
    std::promise<V> done;
    std::shared_future<V> value;
  };
  struct Common {
    utils::Result<sqlc::CadSync> sync;
    utils::Result<std::vector<std::string>> officers;  // read only when the sync row was
    CadSync syncRecord;
  };
  // One page for every subscription with equal arguments (CadEventPage).
  using Page = utils::Result<std::shared_ptr<const CadEventPage>>;
  using Count = utils::Result<std::int64_t>;

  // The answers one subscription used last: they stay shareable while it
  // holds them. A flight is shared by every query that waits on it.
  struct Held {
    std::shared_ptr<Flight<Page>> page;
    std::shared_ptr<Flight<Count>> count;
  };

  // Orders equal arguments together.
  struct ParamsLess {
    bool operator()(const sqlc::GetCadRecordingsParams& a, const sqlc::GetCadRecordingsParams& b) const;
    bool operator()(const sqlc::GetNumberOfCadRecordingsParams& a, const sqlc::GetNumberOfCadRecordingsParams& b) const;
  };

  // `manager` is the resolver's view, which outlives the queries (null for a
  // resolver without one: then nothing may query).
  explicit RecordingsQueries(cadManager* manager) : manager_(manager) {}

  // Answers to later Query calls given this mark come from statements sent after now.
  Mark Now();
  // The event for these arguments, from statements sent after `since`.
  RecordingsQueried Query(const sqlc::GetCadRecordingsParams& p, Mark since, Held& held);

 private:
  template <class K, class V>
  using Flights = std::map<K, std::weak_ptr<Flight<V>>, ParamsLess>;

  // The flight to wait on and whether the caller must run it; the first under mu_.
  template <class V>
  std::pair<std::shared_ptr<Flight<V>>, bool> Join(std::shared_ptr<Flight<V>>& slot, Mark since);
  template <class K, class V>
  std::pair<std::shared_ptr<Flight<V>>, bool> Join(Flights<K, V>& flights, const K& key, Mark since);
  template <class V, class F>
  static const V& Await(const std::pair<std::shared_ptr<Flight<V>>, bool>& joined, F run);

  Common ReadCommon();

  cadManager* const manager_;
  std::mutex mu_;
  Mark last_ = 0;  // of the newest flight
  std::shared_ptr<Flight<Common>> common_;
  Flights<sqlc::GetCadRecordingsParams, Page> pages_;
  Flights<sqlc::GetNumberOfCadRecordingsParams, Count> counts_;
};

}  // namespace olvaris::graphql::detail
