/*
 * Lets subscriptions share cadRecordings statements through flights. A flight is a mark from a
 * rising counter plus a promise whose shared future every joiner waits on. Query joins the common
 * flight (sync row and officers), then a page flight keyed by the full arguments, then a count
 * flight keyed by the filters, stopping at the first failure. A flight is reused only when its
 * mark exceeds the caller's `since`; otherwise a new one is made and the caller runs it. Page and
 * count maps hold weak pointers, so a flight lives only while a waiter or a Held owns it.
 */
#include "internal/graphql/resolvers/recordings_queries.h"

#include <tuple>

#include "internal/graphql/resolvers/resolver_detail.h"
#include "internal/log/log.h"
#include "internal/sqlc/dbtx.h"

namespace olvaris::graphql::detail {

namespace {

// The count key omits Limit, Offset, OrderBy and SortDirection, so pages that differ only in
// paging share one count.
auto Tie(const sqlc::GetNumberOfCadRecordingsParams& p) {
  return std::tie(p.StartTime, p.EndTime, p.Officer, p.SearchQuery);
}
auto Tie(const sqlc::GetCadRecordingsParams& p) {
  return std::tie(p.Limit, p.Offset, p.OrderBy, p.SortDirection, p.StartTime, p.EndTime, p.Officer, p.SearchQuery);
}

// No rows is an answer, not a failure.
template <class T>
bool Failed(const utils::Result<T>& r) {
  // NoRows counts as an empty answer, so callers neither log it nor stop on it.
  return !r.ok() && !r.error().Is(sqlc::Errc::NoRows);
}

}  // namespace

bool RecordingsQueries::ParamsLess::operator()(const sqlc::GetCadRecordingsParams& a,
                                               const sqlc::GetCadRecordingsParams& b) const {
  // The comparison is lexicographic over every field, so only fully equal arguments land on one
  // map key.
  return Tie(a) < Tie(b);
}
bool RecordingsQueries::ParamsLess::operator()(const sqlc::GetNumberOfCadRecordingsParams& a,
                                               const sqlc::GetNumberOfCadRecordingsParams& b) const {
  return Tie(a) < Tie(b);
}

RecordingsQueries::Mark RecordingsQueries::Now() {
  std::lock_guard lk(mu_);
  return last_;
}

template <class V>
std::pair<std::shared_ptr<RecordingsQueries::Flight<V>>, bool> RecordingsQueries::Join(std::shared_ptr<Flight<V>>& slot,
                                                                                       Mark since) {
  // Callers hold mu_. For example, with since 5 a flight marked 6 is reused, while one marked 5 is
  // replaced by a new flight with mark last_ + 1.
  if (slot && slot->mark > since) return {slot, false};
  slot = std::make_shared<Flight<V>>(++last_);
  return {slot, true};
}

template <class K, class V>
std::pair<std::shared_ptr<RecordingsQueries::Flight<V>>, bool> RecordingsQueries::Join(Flights<K, V>& flights,
                                                                                       const K& key, Mark since) {
  std::lock_guard lk(mu_);
  // operator[] inserts an empty weak pointer for a new key. erase_if may then remove that very
  // entry, which is why the key is assigned again below.
  auto& weak = flights[key];
  if (auto f = weak.lock(); f && f->mark > since) return {f, false};
  // Answers nobody holds any more go before a new one comes in.
  std::erase_if(flights, [](const auto& kv) { return kv.second.expired(); });
  auto f = std::make_shared<Flight<V>>(++last_);
  flights[key] = f;
  return {f, true};
}

template <class V, class F>
const V& RecordingsQueries::Await(const std::pair<std::shared_ptr<Flight<V>>, bool>& joined, F run) {
  const auto& [flight, mine] = joined;
  // Only the caller that created the flight runs it; the others block on its shared future.
  if (mine) {
    try {
      flight->done.set_value(run());
    } catch (...) {
      // The exception is stored so every waiter's get() rethrows it, and the runner rethrows it
      // too.
      flight->done.set_exception(std::current_exception());
      throw;
    }
  }
  // The reference points into the flight's shared state, so it stays valid only while the caller
  // keeps the flight.
  return flight->value.get();
}

RecordingsQueries::Common RecordingsQueries::ReadCommon() {
  // Officers start as an empty list and stay so when there is no sync row.
  Common c{manager_->GetCadSync(), std::vector<std::string>{}, {}};
  if (!c.sync.ok()) {
    if (c.sync.error().Is(sqlc::Errc::NoRows))
      log::Error("no cad sync found", c.sync.error());
    else
      log::Error("failed to get cad sync", c.sync.error());
    return c;
  }
  c.syncRecord = CadSync{c.sync->ID, c.sync->FileUpdatedTime};
  // Officers are read only after the sync row was read.
  c.officers = manager_->GetOfficers();
  if (Failed(c.officers)) log::Error("failed to get officers", c.officers.error());
  return c;
}

RecordingsQueried RecordingsQueries::Query(const sqlc::GetCadRecordingsParams& p, Mark since, Held& held) {
  // Each answer is read while its flight is held here: a later flight may
  // take its place meanwhile.
  std::pair<std::shared_ptr<Flight<Common>>, bool> commonFlight;
  {
    std::lock_guard lk(mu_);
    commonFlight = Join(common_, since);
  }
  // commonFlight keeps the flight alive for as long as `common` is used below.
  const Common& common = Await(commonFlight, [&] { return ReadCommon(); });
  if (!common.sync.ok()) {
    // No sync row yields an empty result: no event and no error.
    if (common.sync.error().Is(sqlc::Errc::NoRows)) return {};
    return {nullptr, common.sync.error()};
  }
  RecordingsQueried q;
  q.event = std::make_shared<CadRecordingsResponse>();
  q.event->Sync = common.syncRecord;
  // On an officer failure the event carries only the sync record.
  if (Failed(common.officers)) {
    q.err = common.officers.error();
    return q;
  }
  graphql::CadData data;
  if (common.officers.ok()) data.Officers = *common.officers;

  const auto page = Join(pages_, p, since);
  // Storing the flight in held keeps it shareable after this call, for later queries with equal
  // arguments.
  held.page = page.first;
  const Page& rows = Await(page, [&]() -> Page {
    auto r = manager_->GetCadRecordings(p);
    if (!r.ok()) {
      if (Failed(r)) log::Error("failed to get cad data", r.error());
      // The error becomes the Page value, so every waiter sees it. NoRows is not logged.
      return r.error();
    }
    auto page = std::make_shared<CadEventPage>();
    page->rows.reserve(r->size());
    for (const auto& row : *r) page->rows.push_back(ToCadEvent(row));
    return std::shared_ptr<const CadEventPage>(std::move(page));
  });
  if (Failed(rows)) {
    q.err = rows.error();
    return q;
  }
  if (rows.ok()) data.Recordings = *rows;

  // Paging arguments are dropped, so every page with the same filters joins one count.
  const auto countParams = CountParams(p);
  const auto count = Join(counts_, countParams, since);
  held.count = count.first;
  const Count& total = Await(count, [&] {
    auto r = manager_->GetCadRecordingsCount(countParams);
    if (Failed(r)) log::Error("failed to get cad recordings count", r.error());
    return r;
  });
  if (Failed(total)) {
    q.err = total.error();
    return q;
  }
  // On NoRows TotalCount keeps its default.
  if (total.ok()) data.TotalCount = *total;
  q.event->CadData = std::move(data);
  return q;
}

}  // namespace olvaris::graphql::detail
