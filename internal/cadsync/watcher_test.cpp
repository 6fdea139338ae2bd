#include "internal/cadsync/watcher.h"

#include <gtest/gtest.h>

#include <atomic>
#include <cstdio>
#include <filesystem>
#include <fstream>
#include <thread>

#include "internal/cad/testing/support.h"
#include "internal/cadsync/testing/fakes.h"
#include "internal/testutil/manual_clock.h"

namespace olvaris::cadsync {
namespace {

using namespace cad::testing;

using namespace std::chrono_literals;
using namespace testing;

using testutil::WaitUntil;

// Sends the given number of one-record batches, or one batch with parts of
// the given sizes, then ends as told.
class FakeParser : public cad::parser {
 public:
  int batches = 1;
  std::vector<int> parts;
  utils::Error result;
  std::function<void(const std::string&)> onParse;

  utils::Error parseFileUpdate(const std::string& path, cad::BatchQueue& queue) override {
    {
      std::lock_guard lk(mu_);
      paths_.push_back(path);
    }
    if (onParse) onParse(path);
    if (parts.empty()) {
      for (int i = 0; i < batches; ++i) queue.Send(Batch({{"Ann", "D" + std::to_string(i), "Theft"}}));
    } else {
      cad::RawCadBatch b;
      for (std::size_t p = 0; p < parts.size(); ++p) {
        for (int i = 0; i < parts[p]; ++i)
          b.Add("Ann", "P" + std::to_string(p), T("2026-01-10T08:00:00Z"), T("2026-01-10T09:00:00Z"), "Theft", "{}",
                std::nullopt);
        b.EndPart();
      }
      queue.Send(std::move(b));
    }
    queue.Close();
    return result;
  }
  std::vector<std::string> paths() {
    std::lock_guard lk(mu_);
    return paths_;
  }

 private:
  std::mutex mu_;
  std::vector<std::string> paths_;
};

class FakeMatcher : public matcher {
 public:
  std::chrono::milliseconds delay{0};
  MatchStats result;
  std::atomic<int> batches{0};
  std::vector<std::optional<std::int64_t>> syncIds;

  std::vector<std::string> matched;  // the dispatch ids of each call, joined

  MatchStats Match(cad::RawCadEvents records, std::optional<std::int64_t> syncId,
                   const std::vector<stavelin::Camera>& cameras) override {
    return Finish(createRequest(records, cameras), syncId);
  }
  MatchRequest createRequest(cad::RawCadEvents records, const std::vector<stavelin::Camera>&) override {
    std::this_thread::sleep_for(delay);  // a slow match, a real pause
    std::string ids;
    for (const auto& r : records) ids += std::string(r.DispatchID) + " ";
    std::lock_guard lk(mu_);
    matched.push_back(ids);
    MatchRequest out;
    out.records = records.size();
    return out;
  }
  MatchStats Finish(MatchRequest req, std::optional<std::int64_t> syncId) override {
    {
      std::lock_guard lk(mu_);
      syncIds.push_back(syncId);
    }
    ++batches;
    MatchStats s = result;
    s.records = req.records;
    return s;
  }
  std::pair<std::size_t, std::size_t> SendRequest(RequestBatch, const std::vector<std::int64_t>&,
                                                  std::optional<std::int64_t>) override {
    return {0, 0};
  }
  StoredData StoreMatchedData(const std::vector<DispatchEvent>&) override { return {}; }

  std::mutex mu_;
};

// Writes a whole file under a name the watcher ignores and moves it in: one
// file event, with the content complete.
void MoveIn(const std::string& path, const std::string& text) {
  std::ofstream(path + ".part") << text;
  std::filesystem::rename(path + ".part", path);
}

// Appends with one write: one file event.
void Append(const std::string& path, const std::string& text) { std::ofstream(path, std::ios::app) << text; }

class WatcherTest : public ::testing::Test {
 public:
  void SetUp() override {
    sv_ = std::make_shared<FakeStavelin>();
    sv_->cameras = {Cam("cam-ann", "Ann")};
    db_ = std::make_shared<FakeDb>();
    NewFakes();
    agent_ = pubsub::NewAgent<SyncStatus>();
    sub_ = agent_->Subscribe(kSyncTopic);
    config_.CADPath = dir_.path();
    config_.CADFileName = "dispatch.csv";
    config_.FileFormat = "csv";
  }
  void TearDown() override {
    stop_.request_stop();
    if (w_) {
      EXPECT_TRUE(w_->WatcherWaitGroup().WaitFor(5s));
    }
  }
  // The parser and matcher the next watcher gets; parser_ and matcher_ point
  // at them, and at the watcher's own once it has them.
  void NewFakes() {
    nextParser_ = std::make_unique<FakeParser>();
    parser_ = nextParser_.get();
    nextMatcher_ = std::make_unique<FakeMatcher>();
    matcher_ = nextMatcher_.get();
  }
  std::shared_ptr<Watcher> Make(WatcherOptions opts = {}) {
    opts.clock = &clock_;
    if (!nextParser_) NewFakes();
    auto debouncer = NewDebouncer(clock_);
    debouncer_ = debouncer.get();
    w_ = NewWatcher(config_, std::move(nextParser_), std::move(nextMatcher_), db_, *sv_, std::move(debouncer), agent_,
                    tasks_, stop_.get_token(), opts);
    return w_;
  }
  std::shared_ptr<Watcher> StartWatching(std::chrono::milliseconds debounce = 200ms,
                                         platform::notify::Mode mode = platform::notify::Mode::Auto) {
    WatcherOptions o;
    o.debounceDelay = debounce;
    o.notify.mode = mode;
    o.notify.pollInterval = 30ms;
    auto w = Make(o);
    w->Start();
    // The notifier is ready once the log says so.
    EXPECT_TRUE(WaitUntil([&] { return !logs_.Find("started watching " + dir_.path()).is_null(); }));
    return w;
  }
  // Waits until the debouncer's next timer falls due `delay` from now: a
  // file event has (re)started it.
  void AwaitTimer(std::chrono::milliseconds delay) {
    const auto due = clock_.Now() + delay;
    ASSERT_TRUE(WaitUntil([&] { return clock_.Awaits(due); }));
  }
  // The files synced so far, once every timer due by now has fired and
  // every file queued has been synced: a probe queued last is synced after
  // them.
  std::vector<std::string> SyncedSoFar() {
    FlushDebouncer(*debouncer_);
    const std::string probe = probes_.path() + "/probe" + std::to_string(++probeCount_) + "." + config_.FileFormat;
    std::ofstream(probe) << "<x/>";
    EXPECT_TRUE(w_->QueueSync(probe));
    EXPECT_TRUE(WaitUntil([&] {
      auto paths = parser_->paths();
      return !paths.empty() && paths.back() == probe;
    }));
    std::vector<std::string> out;
    for (auto& p : parser_->paths())
      if (p.rfind(probes_.path(), 0) != 0) out.push_back(p);
    return out;
  }
  std::vector<std::string> Statuses() {
    std::vector<std::string> out;
    while (auto s = sub_->TryReceive()) out.push_back(*s);
    return out;
  }

  testutil::ManualClock clock_;  // first: the debouncer and the syncs run on it
  LogCapture logs_;
  TempDir dir_;
  TempDir probes_;
  int probeCount_ = 0;
  cad::ConfigCad config_;
  std::shared_ptr<FakeStavelin> sv_;
  std::shared_ptr<FakeDb> db_;
  std::unique_ptr<FakeParser> nextParser_;
  std::unique_ptr<FakeMatcher> nextMatcher_;
  FakeParser* parser_ = nullptr;    // the newest, maybe the watcher's
  FakeMatcher* matcher_ = nullptr;  // the same
  std::shared_ptr<pubsub::AgentImpl<SyncStatus>> agent_;
  pubsub::Subscription<SyncStatus> sub_;
  std::stop_source stop_;
  Debouncer* debouncer_ = nullptr;  // w_'s
  std::shared_ptr<Watcher> w_;
  tasks::TaskGroup tasks_;  // last: its tasks use everything above
};

TEST(WatcherPaths, CleanJoinExt) {
  struct Case {
    const char* in;
    const char* clean;
  };
  const Case cases[] = {{"", "."},       {"/a//b/./c/", "/a/b/c"}, {"a/../../b", "../b"},
                        {"/../a", "/a"}, {"./x.csv", "x.csv"},     {"/", "/"},
                        {"a/b/..", "a"}};
  for (const auto& c : cases) EXPECT_EQ(CleanPath(c.in), c.clean) << c.in;
  EXPECT_EQ(JoinPath("/data/cad/", "dispatch.csv"), "/data/cad/dispatch.csv");
  EXPECT_EQ(JoinPath("/data/cad", ""), "/data/cad");
  EXPECT_EQ(PathExt("/a.b/c"), "");
  EXPECT_EQ(PathExt("/a/c.tar.CSV"), ".CSV");
  EXPECT_EQ(PathExt("/a/.csv"), ".csv");
}

TEST_F(WatcherTest, WhichFilesAreTaken) {
  struct Case {
    const char* format;
    const char* name;
    bool taken;
  };
  const Case cases[] = {
      {"csv", "dispatch.csv", true}, {"csv", "DISPATCH.csv", true},  {"csv", "dispatch.CSV", false},
      {"csv", "other.csv", false},   {"csv", "dispatch.xml", false}, {"xml", "a.xml", true},
      {"xml", "b.XML", false},       {"xml", "dispatch.csv", false}, {"CSV", "dispatch.csv", false},
      {"", "dispatch.csv", false},
  };
  for (const auto& c : cases) {
    config_.FileFormat = c.format;
    auto w = Make();
    EXPECT_EQ(w->ShouldProcessFile(dir_.path() + "/" + c.name), c.taken) << c.format << " " << c.name;
    EXPECT_EQ(w->ShouldProcessFile(dir_.path() + "/./" + c.name), c.taken) << c.format << " " << c.name;
  }
  config_.FileFormat = "csv";
  EXPECT_FALSE(Make()->ShouldProcessFile(dir_.path() + "/sub/dispatch.csv"));
  w_.reset();
}

TEST_F(WatcherTest, SyncStatuses) {
  struct Case {
    const char* name;
    std::function<void(WatcherTest&)> arrange;
    std::vector<std::string> statuses;
    int parses;
  };
  const Case cases[] = {
      {"camera list fails", [](WatcherTest& t) { t.sv_->camerasError = utils::Error("down"); }, {"FAIL"}, 0},
      {"no cameras", [](WatcherTest& t) { t.sv_->cameras.clear(); }, {"FAIL"}, 0},
      {"parsed", [](WatcherTest&) {}, {"PROCESSING", "SUCCESS"}, 1},
      {"parse fails",
       [](WatcherTest& t) { t.parser_->result = utils::Error("failed to read headers"); },
       {"PROCESSING", "FAIL"},
       1},
  };
  for (const auto& c : cases) {
    w_.reset();  // before the fakes it uses
    SetUp();
    c.arrange(*this);
    auto w = Make();
    w->Sync(dir_.path() + "/dispatch.csv");
    EXPECT_EQ(Statuses(), c.statuses) << c.name;
    EXPECT_EQ(static_cast<int>(parser_->paths().size()), c.parses) << c.name;
    EXPECT_FALSE(w->IsProcessing());
  }
  w_.reset();
  int took = 0;
  for (const auto& l : logs_.Lines())
    if (l["message"].get<std::string>().rfind("CAD file took ", 0) == 0) ++took;
  EXPECT_EQ(took, 4);
  EXPECT_EQ(logs_.ErrorOf("failed to get cameras"), "down");
  EXPECT_FALSE(logs_.Find("no cameras found").is_null());
  EXPECT_EQ(logs_.ErrorOf("error processing file update of " + dir_.path() + "/dispatch.csv"),
            "failed to read headers");
}

TEST_F(WatcherTest, SuccessWaitsForTheMatcher) {
  matcher_->delay = 50ms;
  parser_->batches = 4;
  auto w = Make();
  std::atomic<bool> processingSeen{false};
  parser_->onParse = [&](const std::string&) { processingSeen = w->IsProcessing(); };
  w->Sync(dir_.path() + "/dispatch.csv");
  EXPECT_TRUE(processingSeen.load());
  EXPECT_EQ(matcher_->batches.load(), 4);  // all matched before SUCCESS
  EXPECT_EQ(Statuses(), (std::vector<std::string>{"PROCESSING", "SUCCESS"}));
  EXPECT_EQ(matcher_->syncIds, (std::vector<std::optional<std::int64_t>>(4, 1)));
}

TEST_F(WatcherTest, EachPartOfABatchIsMatchedOnItsOwn) {
  // An XML batch carries several incidents; the matcher takes them one at a time.
  parser_->parts = {2, 1, 3};
  auto w = Make();
  w->Sync(dir_.path() + "/dispatch.csv");
  EXPECT_EQ(matcher_->matched, (std::vector<std::string>{"P0 P0 ", "P1 ", "P2 P2 P2 "}));
  std::vector<std::string> logged;
  for (const auto& j : logs_.Lines())
    if (j["message"] == "cad batch matched")
      logged.push_back(j["data"]["batch"].dump() + "/" + j["data"]["records"].dump());
  EXPECT_EQ(logged, (std::vector<std::string>{"1/2", "2/1", "3/3"}));
  EXPECT_EQ(Statuses(), (std::vector<std::string>{"PROCESSING", "SUCCESS"}));
}

TEST_F(WatcherTest, FailedParseStillMatchesWhatArrived) {
  matcher_->delay = 30ms;
  parser_->batches = 3;
  parser_->result = utils::Error("read error");
  db_->syncError = utils::Error("no database");
  auto w = Make();
  w->Sync(dir_.path() + "/dispatch.csv");
  EXPECT_EQ(Statuses(), (std::vector<std::string>{"PROCESSING", "FAIL"}));
  EXPECT_TRUE(WaitUntil([&] { return matcher_->batches.load() == 3; }));
  EXPECT_EQ(logs_.ErrorOf("failed to set sync time"), "no database");
  std::lock_guard lk(matcher_->mu_);
  EXPECT_EQ(matcher_->syncIds, (std::vector<std::optional<std::int64_t>>(3, std::nullopt)));
}

TEST_F(WatcherTest, XmlFileIsDeletedOnlyWhenEverythingWasStored) {
  config_.FileFormat = "xml";
  struct Case {
    const char* name;
    std::function<void(WatcherTest&)> arrange;
    bool deleted;
  };
  const Case cases[] = {
      {"stored", [](WatcherTest&) {}, true},
      {"a store failed", [](WatcherTest& t) { t.matcher_->result.storeFailed = 1; }, false},
      {"events not fetched", [](WatcherTest& t) { t.matcher_->result.fetchFailed = 1; }, false},
      {"category not assigned", [](WatcherTest& t) { t.matcher_->result.requestsFailed = 1; }, false},
      {"parse failed", [](WatcherTest& t) { t.parser_->result = utils::Error("bad xml"); }, false},
      {"run stopped", [](WatcherTest& t) { t.stop_.request_stop(); }, false},
  };
  for (const auto& c : cases) {
    NewFakes();
    stop_ = std::stop_source();
    c.arrange(*this);
    const std::string file = dir_.path() + "/incident.xml";
    std::ofstream(file) << "<x/>";
    Make()->Sync(file);
    EXPECT_EQ(!std::filesystem::exists(file), c.deleted) << c.name;
    std::filesystem::remove(file);
  }
  w_.reset();
}

TEST_F(WatcherTest, OutsideFailuresGiveFailAndRetryWithAGrowingPause) {
  struct Case {
    const char* name;
    std::function<void(MatchStats&)> fault;
    bool retried;
  };
  const Case cases[] = {
      {"recorded events not fetched", [](MatchStats& s) { s.fetchFailed = 3; }, true},
      {"database failed", [](MatchStats& s) { s.storeFailed = 2; }, true},
      {"category requests failed", [](MatchStats& s) { s.requestsFailed = 1; }, true},
      {"rows refused for their values", [](MatchStats& s) { s.storeFailed = s.storeRefused = 2; }, false},
      {"officer without a camera", [](MatchStats& s) { s.noCamera = 1; }, false},
  };
  for (const auto& c : cases) {
    w_.reset();
    stop_.request_stop();
    tasks_.Wait();
    stop_ = std::stop_source();
    SetUp();
    WatcherOptions o;
    o.debounceDelay = 200ms;
    o.firstRetryDelay = 10s;
    o.lastRetryDelay = 30s;
    auto w = Make(o);
    w->Start();
    const std::string file = dir_.path() + "/dispatch.csv";
    c.fault(matcher_->result);
    ASSERT_TRUE(w->QueueSync(file));
    ASSERT_TRUE(WaitUntil([&] { return parser_->paths().size() == 1 && !w->IsProcessing(); })) << c.name;
    if (!c.retried) {
      EXPECT_EQ(Statuses(), (std::vector<std::string>{"PROCESSING", "SUCCESS"})) << c.name;
      FlushDebouncer(*debouncer_);
      EXPECT_EQ(debouncer_->Pending(), 0u) << c.name;
      continue;
    }
    ASSERT_TRUE(WaitUntil([&] { return debouncer_->Pending() == 1; })) << c.name;
    EXPECT_EQ(Statuses(), (std::vector<std::string>{"PROCESSING", "FAIL"})) << c.name;
    utils::json::Json summary;
    for (const auto& l : logs_.Lines())
      if (l["message"] == "cad file sync incomplete, trying again") summary = l;
    ASSERT_FALSE(summary.is_null()) << c.name;
    EXPECT_EQ(summary["data"]["path"], file);
    EXPECT_EQ(summary["data"]["recordedEventsFailed"], matcher_->result.fetchFailed);
    EXPECT_EQ(summary["data"]["databaseFailed"], matcher_->result.storeFailed);
    EXPECT_EQ(summary["data"]["categoryRequestsFailed"], matcher_->result.requestsFailed);

    // 10 s, 20 s, then 30 s each time.
    std::size_t syncs = 1;
    for (auto pause : {10s, 20s, 30s, 30s}) {
      AwaitTimer(pause);
      clock_.Advance(pause - 1ms);
      FlushDebouncer(*debouncer_);
      EXPECT_EQ(parser_->paths().size(), syncs) << c.name;
      clock_.Advance(1ms);
      ++syncs;
      ASSERT_TRUE(WaitUntil([&] { return parser_->paths().size() == syncs && !w->IsProcessing(); })) << c.name;
      ASSERT_TRUE(WaitUntil([&] { return debouncer_->Pending() == 1; })) << c.name;
    }
    // A change of the file replaces the pending retry, and the pause starts
    // afresh; a pass that completes ends the retries.
    Append(file, "x\n");
    AwaitTimer(200ms);
    clock_.Advance(200ms);
    ++syncs;
    ASSERT_TRUE(WaitUntil([&] { return parser_->paths().size() == syncs && !w->IsProcessing(); })) << c.name;
    AwaitTimer(10s);
    matcher_->result = MatchStats();
    clock_.Advance(10s);
    ++syncs;
    ASSERT_TRUE(WaitUntil([&] { return parser_->paths().size() == syncs && !w->IsProcessing(); })) << c.name;
    const auto statuses = Statuses();
    ASSERT_FALSE(statuses.empty());
    EXPECT_EQ(statuses.back(), "SUCCESS") << c.name;
    clock_.Advance(600s);
    FlushDebouncer(*debouncer_);
    EXPECT_EQ(debouncer_->Pending(), 0u) << c.name;
    EXPECT_EQ(parser_->paths().size(), syncs) << c.name;
  }
}

TEST_F(WatcherTest, KeptXmlFileIsTriedAgain) {
  config_.FileFormat = "xml";
  WatcherOptions o;
  o.firstRetryDelay = 10s;
  // There before the watcher: no change event replaces the retry.
  const std::string file = dir_.path() + "/incident.xml";
  std::ofstream(file) << "<x/>";
  auto w = Make(o);
  w->Start();
  matcher_->result.requestsFailed = 1;  // the broker was away
  ASSERT_TRUE(w->QueueSync(file));
  AwaitTimer(10s);
  EXPECT_TRUE(std::filesystem::exists(file));
  matcher_->result = MatchStats();
  clock_.Advance(10s);
  ASSERT_TRUE(WaitUntil([&] { return !std::filesystem::exists(file); }));
  EXPECT_EQ(parser_->paths(), (std::vector<std::string>{file, file}));
}

TEST_F(WatcherTest, ChunkedWritesGiveOneSyncAfterTheQuietTime) {
  auto w = StartWatching(300ms);
  const std::string file = dir_.path() + "/DISPATCH.csv";  // the name compares without letter case
  for (int i = 0; i < 4; ++i) {
    if (i > 0) clock_.Advance(100ms);
    if (i == 0) {
      MoveIn(file, "chunk 0\n");
    } else {
      Append(file, "chunk " + std::to_string(i) + "\n");
    }
    AwaitTimer(300ms);
  }
  clock_.Advance(299ms);
  FlushDebouncer(*debouncer_);
  EXPECT_EQ(debouncer_->Pending(), 1u);  // not quiet for long enough yet
  EXPECT_TRUE(parser_->paths().empty());
  clock_.Advance(1ms);
  ASSERT_TRUE(WaitUntil([&] { return parser_->paths().size() == 1; }));
  clock_.Advance(400ms);
  EXPECT_EQ(SyncedSoFar(), (std::vector<std::string>{file}));
  EXPECT_FALSE(logs_.Find("file updated: " + file).is_null());

  // Other names, and removals, start nothing: once the file moved in last
  // has a timer, the events before it have been looked at, and its timer is
  // the only one.
  std::ofstream(dir_.path() + "/dispatch.CSV") << "x";
  std::ofstream(dir_.path() + "/other.csv") << "x";
  std::filesystem::remove(file);
  const std::string again = dir_.path() + "/Dispatch.csv";
  MoveIn(again, "x");
  AwaitTimer(300ms);
  EXPECT_EQ(debouncer_->Pending(), 1u);
  clock_.Advance(300ms);
  EXPECT_EQ(SyncedSoFar(), (std::vector<std::string>{file, again}));
}

TEST_F(WatcherTest, EveryXmlFileSyncsOnItsOwn) {
  config_.FileFormat = "xml";
  auto w = StartWatching(150ms);
  // c.XML first: once the other two have timers, its event has been looked at.
  for (const char* n : {"c.XML", "a.xml", "b.xml"}) MoveIn(dir_.path() + "/" + n, "<x/>");
  ASSERT_TRUE(WaitUntil([&] { return debouncer_->Pending() == 2; }));
  clock_.Advance(150ms);
  auto paths = SyncedSoFar();
  std::sort(paths.begin(), paths.end());
  EXPECT_EQ(paths, (std::vector<std::string>{dir_.path() + "/a.xml", dir_.path() + "/b.xml"}));
  EXPECT_FALSE(std::filesystem::exists(dir_.path() + "/a.xml"));
  EXPECT_TRUE(std::filesystem::exists(dir_.path() + "/c.XML"));
}

TEST_F(WatcherTest, NetworkStyleScanningFeedsTheSameDebouncer) {
  auto w = StartWatching(150ms, platform::notify::Mode::Poll);
  const std::string file = dir_.path() + "/dispatch.csv";
  std::string content;
  for (int i = 0; i < 3; ++i) {
    if (i > 0) clock_.Advance(60ms);
    // Replaced whole, so that no scan sees half a change.
    content += "chunk " + std::to_string(i) + "\n";
    MoveIn(file, content);
    AwaitTimer(150ms);  // a scan has seen the change
  }
  clock_.Advance(150ms);
  ASSERT_TRUE(WaitUntil([&] { return parser_->paths().size() == 1; }));
  clock_.Advance(300ms);
  EXPECT_EQ(SyncedSoFar(), (std::vector<std::string>{file}));
}

TEST_F(WatcherTest, QueuedFilesSyncInOrder) {
  Gate gate;
  auto w = StartWatching();
  std::mutex mu;
  int parsing = 0, most = 0;
  parser_->onParse = [&](const std::string& p) {
    {
      std::lock_guard lk(mu);
      most = std::max(most, ++parsing);
    }
    if (p.find("first") != std::string::npos) gate.Wait();
    std::lock_guard lk(mu);
    --parsing;
  };
  ASSERT_TRUE(w->QueueSync(dir_.path() + "/first.csv"));
  ASSERT_TRUE(WaitUntil([&] { return w->IsProcessing(); }));
  ASSERT_TRUE(w->QueueSync(dir_.path() + "/second.csv"));
  ASSERT_TRUE(w->QueueSync(dir_.path() + "/third.csv"));
  ASSERT_TRUE(WaitUntil([&] { return parser_->paths().size() == 1; }));  // the first is held in its parse
  gate.Open();
  ASSERT_TRUE(WaitUntil([&] { return parser_->paths().size() == 3; }));
  EXPECT_EQ(most, 1);  // never two at once
  EXPECT_EQ(parser_->paths(), (std::vector<std::string>{dir_.path() + "/first.csv", dir_.path() + "/second.csv",
                                                        dir_.path() + "/third.csv"}));
}

// Far more files than the queue holds arrive while a sync is held: the
// fired timers wait on the debouncer's one thread instead of a thread each,
// and the files are synced in the order they arrived.
TEST_F(WatcherTest, FloodOfFilesBehindAHeldSyncKeepsThreadsFlatAndOrder) {
  constexpr int kFiles = 2500;
  config_.FileFormat = "xml";
  agent_->Unsubscribe(kSyncTopic, sub_);  // nobody reads the statuses here
  Gate gate;
  parser_->onParse = [&](const std::string&) { gate.Wait(60s); };
  WatcherOptions o;
  o.debounceDelay = 20ms;
  auto w = Make(o);
  auto& debouncer = debouncer_;
  w->Start();
  ASSERT_TRUE(WaitUntil([&] { return !logs_.Find("started watching " + dir_.path()).is_null(); }));
  ASSERT_TRUE(w_->QueueSync(dir_.path() + "/held.xml"));
  // Held in the parse: the sync's matcher task is running by then.
  ASSERT_TRUE(WaitUntil([&] { return parser_->paths().size() == 1; }));
  const std::size_t before = testutil::ThreadCount();

  std::vector<std::string> expected{dir_.path() + "/held.xml"};
  char name[32];
  for (int i = 0; i < kFiles; ++i) {
    std::snprintf(name, sizeof name, "/f%05d.xml", i);
    expected.push_back(dir_.path() + name);
    // Written under a name the watcher ignores, then moved in: one event
    // per file, however slowly the write goes.
    const std::string part = expected.back() + ".part";
    std::ofstream(part) << "<x/>";
    std::filesystem::rename(part, expected.back());
  }
  ASSERT_TRUE(WaitUntil([&] { return debouncer->Pending() == kFiles; }, 30s)) << debouncer->Pending();
  clock_.Advance(20ms);
  // Every timer has fired: 1000 paths fill the queue and the rest wait on
  // the debouncer's action thread.
  ASSERT_TRUE(WaitUntil([&] { return debouncer->Pending() == 0 && debouncer->Fired() == kFiles - 1000; }, 30s))
      << "pending " << debouncer->Pending() << " fired " << debouncer->Fired();
  EXPECT_LE(testutil::ThreadCount(), before + 2);

  gate.Open();
  ASSERT_TRUE(WaitUntil([&] { return parser_->paths().size() == expected.size(); }, 60s)) << parser_->paths().size();
  EXPECT_EQ(parser_->paths(), expected);
}

TEST_F(WatcherTest, StopEndsTheTaskAndClosesTheQueue) {
  auto w = StartWatching(2000ms);
  std::ofstream(dir_.path() + "/dispatch.csv") << "x";
  ASSERT_TRUE(WaitUntil([&] { return debouncer_->Pending() == 1; }));  // a timer is pending
  stop_.request_stop();
  // The clock stands still, so the timer cannot fall due: the stop ends the
  // task without waiting for it.
  ASSERT_TRUE(w->WatcherWaitGroup().WaitFor(5s));
  EXPECT_FALSE(logs_.Find("stopped watching " + dir_.path()).is_null());
  EXPECT_FALSE(logs_.Find("watcher closed").is_null());
  EXPECT_FALSE(w->QueueSync(dir_.path() + "/dispatch.csv"));
  EXPECT_EQ(debouncer_->Pending(), 0u);  // the timer went with the task
  clock_.Advance(2000ms);
  FlushDebouncer(*debouncer_);
  EXPECT_TRUE(logs_.Find("file updated: " + dir_.path() + "/dispatch.csv").is_null());
  EXPECT_TRUE(parser_->paths().empty());
}

TEST_F(WatcherTest, UnwatchableFolderEndsTheTask) {
  config_.CADPath = dir_.path() + "/missing";
  auto w = Make();
  w->Start();
  ASSERT_TRUE(w->WatcherWaitGroup().WaitFor(2s));
  EXPECT_NE(logs_.ErrorOf("error adding watcher"), "<no such line>");
  EXPECT_FALSE(w->QueueSync(config_.CADPath + "/dispatch.csv"));
  EXPECT_TRUE(parser_->paths().empty());
}

}  // namespace
}  // namespace olvaris::cadsync
