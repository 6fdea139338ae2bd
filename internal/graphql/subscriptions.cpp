// The two live streams of the CAD recordings page. Each subscription has
// one worker task that does everything for it (receive from the agent, the
// 2 s re-query timer, the query, the send), so these never overlap, and the
// worker alone closes the stream, so nothing is sent after the close. The
// statements behind a query are shared with the other workers' (see
// recordings_queries.h).
// The worker keeps draining its agent channel while it waits, so a
// publication holding the agent's lock waits on it only for a hand-over.
// The workers are the resolver's tasks: its end cancels and joins them.
#include <chrono>
#include <functional>
#include <optional>
#include <stop_token>

#include "internal/graphql/recordings_queries.h"
#include "internal/graphql/resolver_detail.h"
#include "internal/log/log.h"

namespace olvaris::graphql::detail {

namespace {

using Clock = std::chrono::steady_clock;
using StatusChannel = pubsub::Subscription<cadsync::SyncStatus>;

constexpr std::size_t kStreamCapacity = 100;
// How often a waiting worker looks whether its subscription has ended.
constexpr std::chrono::milliseconds kPoll{50};

bool Forwarded(const std::string& s) {
  return s == cadsync::SyncStatusFail || s == cadsync::SyncStatusSuccess || s == cadsync::SyncStatusProcessing;
}

struct Subscribed {
  std::shared_ptr<cadsync::PubSubAgent> agent;
  StatusChannel ch;
};

// The operation's context, also done once the owner stops its tasks.
struct WorkerContext {
  WorkerContext(const gqlengine::Context& op, std::stop_token stop)
      : ctx(op.WithCancel()), onStop(std::move(stop), [c = ctx] { c.Cancel(); }) {}
  gqlengine::Context ctx;
  std::stop_callback<std::function<void()>> onStop;
};

utils::Result<Subscribed> Subscribe(cadManager& m) {
  auto agent = m.GetSyncAgent();
  if (!agent.ok()) {
    log::Error("failed to get sync agent", agent.error());
    return agent.error();
  }
  auto ch = (*agent)->Subscribe(cadsync::kSyncTopic);
  // The agent was closed by a restart in between.
  if (!ch) {
    log::Error("failed to get sync agent", cadsync::ErrIntegrationNotRunning);
    return cadsync::ErrIntegrationNotRunning;
  }
  return Subscribed{*agent, ch};
}

void SyncStatusWorker(gqlengine::Context ctx, Subscribed sub, EventQueue<SyncStatusResponse> stream) {
  auto put = [&](const SyncStatusResponse& v) {
    while (!ctx.Done())
      if (stream->SendFor(v, kPoll)) return true;
    return false;
  };
  const auto latest = sub.agent->GetLatest(cadsync::kSyncTopic);
  bool open = put(latest && Forwarded(*latest) ? SyncStatusResponse(*latest) : SyncStatusResponseInit);
  while (open && !ctx.Done()) {
    cadsync::SyncStatus v;
    const auto st = sub.ch->ReceiveFor(v, kPoll);
    if (st == utils::RecvStatus::Closed) break;
    if (st != utils::RecvStatus::Value) continue;
    log::Info("sync status subscription status: " + v);
    if (Forwarded(v)) open = put(SyncStatusResponse(v));
  }
  stream->Close();
  log::Info("sync status subscription cancelled");
  sub.agent->Unsubscribe(cadsync::kSyncTopic, sub.ch);
}

// One cadRecordings subscription, run by its worker alone.
class RecordingsWorker {
 public:
  RecordingsWorker(gqlengine::Context ctx, Subscribed sub, EventQueue<RecordingsEvent> stream,
                   RecordingsQueries& queries, sqlc::GetCadRecordingsParams params, std::chrono::milliseconds delay,
                   tasks::TaskGroup& tasks)
      : ctx_(std::move(ctx)),
        tasks_(tasks),
        sub_(std::move(sub)),
        stream_(std::move(stream)),
        queries_(queries),
        params_(std::move(params)),
        delay_(delay) {}

  void Run() {
    // The first page must show every sync whose SUCCESS came before the subscription.
    since_ = queries_.Now();
    bool open = QueryAndSend();
    while (open && !ctx_.Done()) {
      auto wait = kPoll;
      if (due_) wait = std::min(wait, std::chrono::duration_cast<std::chrono::milliseconds>(*due_ - Clock::now()));
      cadsync::SyncStatus v;
      const auto st = sub_.ch->ReceiveFor(v, std::max(wait, std::chrono::milliseconds(0)));
      if (st == utils::RecvStatus::Closed) break;
      if (st == utils::RecvStatus::Value) Heard(v);
      if (due_ && Clock::now() >= *due_) {
        due_.reset();
        open = QueryAndSend();
      }
    }
    due_.reset();
    stream_->Close();
    log::Info("cad recording subscription cancelled");
    sub_.agent->Unsubscribe(cadsync::kSyncTopic, sub_.ch);
  }

 private:
  // A SUCCESS (re)arms the one-shot timer: a burst gives one query, after
  // the last of it.
  void Heard(const std::string& v) {
    if (v != cadsync::SyncStatusSuccess) return;
    due_ = Clock::now() + delay_;
    since_ = queries_.Now();
  }

  // False when the subscription ended before the event was taken.
  bool QueryAndSend() {
    RecordingsQueried q = queries_.Query(params_, since_, held_);
    if (q.err) {
      log::Error("failed to query data", q.err);
      // Every syncStatus subscriber hears FAIL, this worker's own channel
      // among them; published from a task of its own so that this worker
      // never waits on its own full channel.
      tasks_.Go([agent = sub_.agent](std::stop_token) {
        agent->Publish(cadsync::kSyncTopic, std::string(cadsync::SyncStatusFail));
      });
    }
    while (!ctx_.Done()) {
      if (stream_->SendFor(q.event, kPoll)) {
        log::Info("responseCh usage: " + std::to_string(stream_->Size()) + "/" + std::to_string(stream_->Capacity()));
        return true;
      }
      // The client is slow: keep the agent's channel moving meanwhile.
      while (auto v = sub_.ch->TryReceive()) Heard(*v);
      if (sub_.ch->IsClosed()) return false;
    }
    return false;
  }

  gqlengine::Context ctx_;
  tasks::TaskGroup& tasks_;  // the resolver's, which runs this worker too
  Subscribed sub_;
  EventQueue<RecordingsEvent> stream_;
  RecordingsQueries& queries_;  // the resolver's, which outlives its tasks
  const sqlc::GetCadRecordingsParams params_;
  const std::chrono::milliseconds delay_;
  std::optional<Clock::time_point> due_;
  RecordingsQueries::Mark since_ = 0;  // the next query's answers come from after it
  RecordingsQueries::Held held_;
};

}  // namespace

utils::Result<sqlc::GetCadRecordingsParams> RecordingsParams(std::int64_t skip, std::int64_t take,
                                                             const CadRecordingsFilter& filter) {
  if (skip < 0) return utils::Error("skip must not be negative");
  if (take < 0) return utils::Error("take must not be negative");
  if (take > kMaxRecordingsPage)
    return utils::Error("take must not be greater than " + std::to_string(kMaxRecordingsPage));
  sqlc::GetCadRecordingsParams p;
  p.Limit = take;
  p.Offset = skip;
  if (filter.SortFilter) {
    p.OrderBy = filter.SortFilter->ColumnID;
    p.SortDirection = filter.SortFilter->Direction;
  }
  if (filter.DateFilter) {
    p.StartTime = filter.DateFilter->Start;
    p.EndTime = filter.DateFilter->End;
  }
  p.Officer = filter.OfficerNames;
  p.SearchQuery = filter.FreeTextSearch;
  return p;
}

sqlc::GetNumberOfCadRecordingsParams CountParams(const sqlc::GetCadRecordingsParams& p) {
  return {p.StartTime, p.EndTime, p.Officer, p.SearchQuery};
}

std::shared_ptr<CadEvent> ToCadEvent(const sqlc::GetCadRecordingsRow& row) {
  auto e = std::make_shared<CadEvent>();
  e->Identifier = std::to_string(row.ID) + "-" + std::to_string(row.EventID) + "-" + row.Category;
  e->EventID = row.EventID;
  e->DispatchTime = row.DispatchTime;
  e->ClearanceTime = row.ClearanceTime;
  e->EventStartTime = row.StartTime;
  e->EventEndTime = row.EndTime;
  e->Category = row.Category;
  e->Officer = row.Officer;
  e->DispatchID = row.DispatchNumber;
  e->CategorizedAt = row.FileUpdatedTime;
  e->MetaData = row.MetaData;
  e->CameraID = row.CameraID;
  e->CaseNumber = row.CaseNumber;
  return e;
}

Result<EventQueue<SyncStatusResponse>> SubscriptionResolverImpl::SyncStatus(const ResolverContext& ctx) {
  auto sub = Subscribe(*r_.Cad);
  if (!sub.ok()) return sub.error();
  auto stream = std::make_shared<utils::Channel<SyncStatusResponse>>(kStreamCapacity);
  r_.Tasks().Go([c = ctx.Ctx(), s = std::move(*sub), stream](std::stop_token stop) {
    WorkerContext wc(c, std::move(stop));
    SyncStatusWorker(wc.ctx, s, stream);
  });
  return stream;
}

Result<EventQueue<std::shared_ptr<CadRecordingsResponse>>> SubscriptionResolverImpl::CadRecordings(
    const ResolverContext& ctx, std::int64_t skip, std::int64_t take, const CadRecordingsFilter& filter) {
  log::Info("Starting cad recordings subscription");
  // A page the database must not be asked for fails this subscription
  // alone, before any query.
  auto params = RecordingsParams(skip, take, filter);
  if (!params.ok()) return params.error();
  auto sub = Subscribe(*r_.Cad);
  if (!sub.ok()) return sub.error();
  auto stream = std::make_shared<utils::Channel<RecordingsEvent>>(kStreamCapacity);
  r_.Tasks().Go([&tasks = r_.Tasks(), &queries = recordings_, c = ctx.Ctx(), s = std::move(*sub), stream,
                 p = std::move(*params), delay = r_.Options.requeryDelay](std::stop_token stop) {
    WorkerContext wc(c, std::move(stop));
    RecordingsWorker(wc.ctx, s, stream, queries, p, delay, tasks).Run();
  });
  return stream;
}

}  // namespace olvaris::graphql::detail
