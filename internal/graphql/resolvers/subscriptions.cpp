// The two live streams of the CAD recordings page. A subscription is a
// registration, not a thread: the sync agent wakes it, and a small fixed
// pool hands the values on and runs the queries, so an idle subscription
// costs memory only and nothing wakes while nothing is published.
// - syncStatus: one agent subscriber each; its values go to the stream on
//   the subscription's strand.
// - cadRecordings: the subscriptions with equal arguments on one agent form
//   a group with one agent subscriber, one quiet-time timer after SUCCESS
//   and one re-query at a time, whose event every member gets. Each member's
//   first page is its own query (it must show every sync before it opened);
//   what the group answers meanwhile waits until that page went out.
// The statements behind the queries are shared further (recordings_queries.h).
#include <boost/asio/bind_executor.hpp>
#include <boost/asio/post.hpp>
#include <boost/asio/steady_timer.hpp>
#include <boost/asio/strand.hpp>
#include <boost/asio/thread_pool.hpp>
#include <chrono>
#include <functional>
#include <map>
#include <mutex>
#include <optional>
#include <tuple>

#include "internal/graphql/resolvers/recordings_queries.h"
#include "internal/graphql/resolvers/resolver_detail.h"
#include "internal/log/log.h"
#include "internal/tasks/task.h"
#include "internal/utils/strings.h"

namespace olvaris::graphql::detail {

namespace asio = boost::asio;

namespace {

using StatusChannel = pubsub::Subscription<cadsync::SyncStatus>;
using Strand = asio::strand<asio::thread_pool::executor_type>;

constexpr std::size_t kStreamCapacity = 100;
// The threads that hand the agent's values on and run the re-queries, for
// every subscription together.
constexpr std::size_t kLiveThreads = 4;

bool Forwarded(const std::string& s) {
  return s == cadsync::kSyncStatusFail || s == cadsync::kSyncStatusSuccess || s == cadsync::kSyncStatusProcessing;
}

struct Subscribed {
  // The CAD manager's agent: a restart replaces it, and each subscription
  // keeps the one it subscribed on until it unsubscribes there.
  std::shared_ptr<cadsync::PubSubAgent> agent;
  StatusChannel ch;
};

utils::Result<std::shared_ptr<cadsync::PubSubAgent>> Agent(cadManager& m) {
  auto agent = m.GetSyncAgent();
  if (!agent.ok()) {
    log::Error("failed to get sync agent", agent.error());
    return agent.error();
  }
  return *agent;
}

utils::Result<Subscribed> Subscribe(const std::shared_ptr<cadsync::PubSubAgent>& agent) {
  auto ch = agent->Subscribe(cadsync::kSyncTopic);
  // The agent was closed by a restart in between.
  if (!ch) {
    log::Error("failed to get sync agent", cadsync::ErrIntegrationNotRunning);
    return cadsync::ErrIntegrationNotRunning;
  }
  return Subscribed{agent, ch};
}

// Runs fn on the executor under the crash hook.
template <class Executor, class F>
void Post(const Executor& ex, F fn) {
  asio::post(ex, [fn = std::move(fn)]() mutable { tasks::RecoverAndSendCrashTelemetry(fn); });
}

template <class V>
void Put(const EventQueue<V>& stream, V v) {
  // The executor takes every value as it comes, so this never finds the
  // stream full unless its reader has gone.
  if (!stream->TrySend(std::move(v))) log::Error("subscription stream full: event left out", utils::Error("full"));
}

}  // namespace

class LiveStreams {
 public:
  LiveStreams(Resolver& r, RecordingsQueries& queries) : r_(r), queries_(queries), pool_(kLiveThreads) {}
  ~LiveStreams() {
    std::map<const void*, std::shared_ptr<Live>> open;
    {
      std::lock_guard lk(mu_);
      closed_ = true;
      open.swap(open_);
    }
    for (auto& [key, s] : open) s->End();
    pool_.join();
  }

  Result<EventQueue<SyncStatusResponse>> SyncStatus(const ResolverContext& ctx);
  Result<EventQueue<RecordingsEvent>> Recordings(const ResolverContext& ctx, sqlc::GetCadRecordingsParams params);

 private:
  // An open subscription; the registry holds it until it ends.
  struct Live {
    virtual ~Live() = default;
    virtual void End() = 0;
  };
  class StatusStream;
  class RecordingsGroup;
  class RecordingsMember;
  using GroupKey = std::pair<const void*, sqlc::GetCadRecordingsParams>;
  struct GroupLess {
    bool operator()(const GroupKey& a, const GroupKey& b) const;
  };

  bool Register(const std::shared_ptr<Live>& s) {
    std::lock_guard lk(mu_);
    if (closed_) return false;
    open_.emplace(s.get(), s);
    return true;
  }
  void Forget(const Live* s) {
    std::lock_guard lk(mu_);
    open_.erase(s);
  }

  Resolver& r_;
  RecordingsQueries& queries_;
  std::mutex mu_;
  bool closed_ = false;
  // Each open subscription is shared by this registry and its pool tasks.
  std::map<const void*, std::shared_ptr<Live>> open_;
  std::map<GroupKey, std::weak_ptr<RecordingsGroup>, GroupLess> groups_;
  asio::thread_pool pool_;  // last member: joined before the rest goes
};

// ---------------------------------------------------------------- syncStatus

class LiveStreams::StatusStream final : public Live, public std::enable_shared_from_this<StatusStream> {
 public:
  StatusStream(LiveStreams& owner, Subscribed sub)
      : owner_(owner),
        sub_(std::move(sub)),
        stream_(std::make_shared<utils::Channel<SyncStatusResponse>>(kStreamCapacity)),
        strand_(asio::make_strand(owner.pool_)) {}

  EventQueue<SyncStatusResponse> Stream() const { return stream_; }

  void Start(const gqlengine::Context& ctx) {
    const auto latest = sub_.agent->GetLatest(cadsync::kSyncTopic);
    Put(stream_, latest && Forwarded(*latest) ? SyncStatusResponse(*latest) : kSyncStatusResponseInit);
    std::weak_ptr<StatusStream> weak = shared_from_this();
    sub_.ch->OnReady([weak] {
      if (auto s = weak.lock()) Post(s->strand_, [s] { s->Drain(); });
    });
    hook_ = ctx.OnDone([weak] {
      if (auto s = weak.lock()) s->End();
    });
    Post(strand_, [s = shared_from_this()] { s->Drain(); });  // what came before the wake-up was set
  }

  void End() override {
    if (ended_.exchange(true)) return;
    sub_.ch->OnReady(nullptr);
    stream_->Close();
    log::Info("sync status subscription cancelled");
    sub_.agent->Unsubscribe(cadsync::kSyncTopic, sub_.ch);
    hook_.Reset();
    owner_.Forget(this);
  }

 private:
  void Drain() {
    while (!ended_) {
      auto v = sub_.ch->TryReceive();
      if (!v) break;
      log::Info("sync status subscription status: " + *v);
      if (Forwarded(*v)) Put(stream_, SyncStatusResponse(*v));
    }
    if (sub_.ch->IsClosed()) End();
  }

  LiveStreams& owner_;
  Subscribed sub_;
  EventQueue<SyncStatusResponse> stream_;
  Strand strand_;
  gqlengine::DoneHook hook_;
  std::atomic<bool> ended_{false};
};

Result<EventQueue<SyncStatusResponse>> LiveStreams::SyncStatus(const ResolverContext& ctx) {
  auto agent = Agent(*r_.CadManager);
  if (!agent.ok()) return agent.error();
  auto sub = Subscribe(*agent);
  if (!sub.ok()) return sub.error();
  auto s = std::make_shared<StatusStream>(*this, std::move(*sub));
  if (!Register(s)) {
    s->End();
    return s->Stream();
  }
  s->Start(ctx.Ctx());
  return s->Stream();
}

// ---------------------------------------------------------------- cadRecordings

class LiveStreams::RecordingsMember final : public Live, public std::enable_shared_from_this<RecordingsMember> {
 public:
  RecordingsMember(LiveStreams& owner, std::shared_ptr<RecordingsGroup> group)
      : owner_(owner),
        group_(std::move(group)),
        stream_(std::make_shared<utils::Channel<RecordingsEvent>>(kStreamCapacity)) {}
  EventQueue<RecordingsEvent> Stream() const { return stream_; }
  void Watch(const gqlengine::Context& ctx) {
    std::weak_ptr<RecordingsMember> weak = shared_from_this();
    hook_ = ctx.OnDone([weak] {
      if (auto m = weak.lock()) m->End();
    });
  }
  void End() override;

 private:
  friend class RecordingsGroup;
  LiveStreams& owner_;
  const std::shared_ptr<RecordingsGroup> group_;  // shared by its members
  EventQueue<RecordingsEvent> stream_;
  gqlengine::DoneHook hook_;
  // Under the group's lock:
  bool ended_ = false;
  bool ready_ = false;                      // its first page went out
  std::optional<RecordingsEvent> waiting_;  // the group's newest event while not ready
};

class LiveStreams::RecordingsGroup final : public std::enable_shared_from_this<RecordingsGroup> {
 public:
  friend class RecordingsMember;
  RecordingsGroup(LiveStreams& owner, GroupKey key, Subscribed sub)
      : owner_(owner),
        key_(std::move(key)),
        sub_(std::move(sub)),
        strand_(asio::make_strand(owner.pool_)),
        timer_(strand_) {}

  const sqlc::GetCadRecordingsParams& Params() const { return key_.second; }

  void Listen() {
    std::weak_ptr<RecordingsGroup> weak = shared_from_this();
    sub_.ch->OnReady([weak] {
      if (auto g = weak.lock()) Post(g->strand_, [g] { g->Drain(); });
    });
  }

  // False when the group ended already (its agent closed).
  bool Add(const std::shared_ptr<RecordingsMember>& m) {
    std::lock_guard lk(mu_);
    if (ended_) return false;
    members_.push_back(m);
    return true;
  }

  // The member's own first page, from statements sent after `since`.
  void FirstPage(std::shared_ptr<RecordingsMember> m, RecordingsQueries::Mark since) {
    Post(owner_.pool_.get_executor(), [g = shared_from_this(), m = std::move(m), since] {
      RecordingsQueries::Held held;
      RecordingsQueried q = g->Query(since, held);
      std::lock_guard lk(g->mu_);
      if (m->ended_) return;
      g->Send(*m, q.event);
      m->ready_ = true;
      if (m->waiting_) g->Send(*m, *std::exchange(m->waiting_, std::nullopt));
    });
  }

  void Leave(RecordingsMember* m) {
    bool last = false;
    {
      std::lock_guard lk(mu_);
      std::erase_if(members_, [m](const auto& x) { return x.get() == m; });
      last = members_.empty();
    }
    if (last) End();
  }

  // Ends the group and every member (the agent closed, or nobody is left).
  void End() {
    std::vector<std::shared_ptr<RecordingsMember>> members;
    {
      std::lock_guard lk(mu_);
      if (ended_) return;
      ended_ = true;
      members.swap(members_);
    }
    {
      std::lock_guard lk(owner_.mu_);
      auto it = owner_.groups_.find(key_);
      if (it != owner_.groups_.end() && it->second.lock().get() == this) owner_.groups_.erase(it);
    }
    sub_.ch->OnReady(nullptr);
    sub_.agent->Unsubscribe(cadsync::kSyncTopic, sub_.ch);
    Post(strand_, [g = shared_from_this()] { g->timer_.cancel(); });
    for (auto& m : members) m->End();
  }

 private:
  bool Ended() {
    std::lock_guard lk(mu_);
    return ended_;
  }

  void Drain() {
    if (Ended()) return;
    while (auto v = sub_.ch->TryReceive()) {
      if (*v != cadsync::kSyncStatusSuccess) continue;
      // A burst gives one query, after the last of it.
      since_ = owner_.queries_.Now();
      timer_.expires_after(owner_.r_.options.requeryDelay);
      timer_.async_wait(asio::bind_executor(strand_, [g = shared_from_this()](boost::system::error_code ec) {
        if (!ec) g->Requery();
      }));
    }
    if (sub_.ch->IsClosed()) End();
  }

  // On the strand: one query at a time, again after it when asked meanwhile.
  void Requery() {
    if (querying_) {
      again_ = true;
      return;
    }
    querying_ = true;
    Post(owner_.pool_.get_executor(), [g = shared_from_this(), since = since_] {
      RecordingsQueried q = g->Query(since, g->held_);
      {
        std::lock_guard lk(g->mu_);
        for (auto& m : g->members_) {
          if (m->ready_)
            g->Send(*m, q.event);
          else
            m->waiting_ = q.event;
        }
      }
      Post(g->strand_, [g] {
        g->querying_ = false;
        if (std::exchange(g->again_, false)) g->Requery();
      });
    });
  }

  RecordingsQueried Query(RecordingsQueries::Mark since, RecordingsQueries::Held& held) {
    RecordingsQueried q = owner_.queries_.Query(Params(), since, held);
    if (q.err) {
      log::Error("failed to query data", q.err);
      // Every syncStatus subscriber hears FAIL; the publication waits on nobody.
      sub_.agent->Publish(cadsync::kSyncTopic, std::string(cadsync::kSyncStatusFail));
    }
    return q;
  }

  // Under mu_.
  void Send(RecordingsMember& m, const RecordingsEvent& e) {
    Put(m.stream_, e);
    log::Info("responseCh usage: " + std::to_string(m.stream_->Size()) + "/" + std::to_string(m.stream_->Capacity()));
  }

  LiveStreams& owner_;
  const GroupKey key_;
  Subscribed sub_;
  Strand strand_;
  asio::steady_timer timer_;  // on the strand, like the three below
  RecordingsQueries::Mark since_ = 0;
  bool querying_ = false;
  bool again_ = false;
  RecordingsQueries::Held held_;  // the re-queries', one at a time
  std::mutex mu_;                 // the members and their state
  std::vector<std::shared_ptr<RecordingsMember>> members_;
  bool ended_ = false;
};

void LiveStreams::RecordingsMember::End() {
  {
    std::lock_guard lk(group_->mu_);
    if (ended_) return;
    ended_ = true;
  }
  stream_->Close();
  log::Info("cad recording subscription cancelled");
  hook_.Reset();
  group_->Leave(this);
  owner_.Forget(this);
}

bool LiveStreams::GroupLess::operator()(const GroupKey& a, const GroupKey& b) const {
  static const RecordingsQueries::ParamsLess less;
  if (a.first != b.first) return std::less<const void*>()(a.first, b.first);
  return less(a.second, b.second);
}

Result<EventQueue<RecordingsEvent>> LiveStreams::Recordings(const ResolverContext& ctx,
                                                            sqlc::GetCadRecordingsParams params) {
  auto agent = Agent(*r_.CadManager);
  if (!agent.ok()) return agent.error();
  // The first page must show every sync whose SUCCESS came before the subscription.
  const auto since = queries_.Now();
  GroupKey key{agent->get(), std::move(params)};
  for (;;) {
    std::shared_ptr<RecordingsGroup> group;
    {
      std::lock_guard lk(mu_);
      if (auto it = groups_.find(key); it != groups_.end()) group = it->second.lock();
    }
    if (!group) {
      auto sub = Subscribe(*agent);
      if (!sub.ok()) return sub.error();
      auto fresh = std::make_shared<RecordingsGroup>(*this, key, std::move(*sub));
      bool raced = false;
      {
        std::lock_guard lk(mu_);
        auto& slot = groups_[key];
        if (slot.lock())
          raced = true;
        else
          slot = fresh;
      }
      if (raced) {  // another subscription made the group meanwhile: join that one
        fresh->End();
        continue;
      }
      group = std::move(fresh);
      group->Listen();
    }
    auto m = std::make_shared<RecordingsMember>(*this, group);
    if (!group->Add(m)) continue;  // it ended meanwhile: a new one
    if (!Register(m)) {
      m->End();
      return m->Stream();
    }
    m->Watch(ctx.Ctx());
    group->FirstPage(m, since);
    return m->Stream();
  }
}

}  // namespace olvaris::graphql::detail

namespace olvaris::graphql::detail {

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
  // The database refuses a text holding NUL, and its failed statement would
  // read as a failed sync to every page.
  auto nulIn = [](const std::optional<std::string>& t) { return t && utils::HoldsNul(*t); };
  bool nul = nulIn(p.OrderBy) || nulIn(p.SortDirection) || nulIn(p.SearchQuery);
  if (p.Officer)
    for (const auto& o : *p.Officer) nul = nul || utils::HoldsNul(o);
  if (nul) return utils::Error("the filter must not hold the character U+0000");
  return p;
}

sqlc::GetNumberOfCadRecordingsParams CountParams(const sqlc::GetCadRecordingsParams& p) {
  return {p.StartTime, p.EndTime, p.Officer, p.SearchQuery};
}

CadEvent ToCadEvent(const sqlc::GetCadRecordingsRow& row) {
  CadEvent e;
  e.Identifier = std::to_string(row.ID) + "-" + std::to_string(row.EventID) + "-" + row.Category;
  e.EventID = row.EventID;
  e.DispatchTime = row.DispatchTime;
  e.ClearanceTime = row.ClearanceTime;
  e.EventStartTime = row.StartTime;
  e.EventEndTime = row.EndTime;
  e.Category = row.Category;
  e.Officer = row.Officer;
  e.DispatchID = row.DispatchNumber;
  e.CategorizedAt = row.FileUpdatedTime;
  e.MetaData = row.MetaData;
  e.CameraID = row.CameraID;
  e.CaseNumber = row.CaseNumber;
  return e;
}

SubscriptionResolverImpl::SubscriptionResolverImpl(Resolver& r)
    : recordings_(r.CadManager.get()), live_(std::make_unique<LiveStreams>(r, recordings_)) {}

SubscriptionResolverImpl::~SubscriptionResolverImpl() = default;

Result<EventQueue<SyncStatusResponse>> SubscriptionResolverImpl::SyncStatus(const ResolverContext& ctx) {
  return live_->SyncStatus(ctx);
}

Result<EventQueue<std::shared_ptr<CadRecordingsResponse>>> SubscriptionResolverImpl::CadRecordings(
    const ResolverContext& ctx, std::int64_t skip, std::int64_t take, const CadRecordingsFilter& filter) {
  log::Info("Starting cad recordings subscription");
  // A page the database must not be asked for fails this subscription
  // alone, before any query.
  auto params = RecordingsParams(skip, take, filter);
  if (!params.ok()) return params.error();
  return live_->Recordings(ctx, std::move(*params));
}

}  // namespace olvaris::graphql::detail
