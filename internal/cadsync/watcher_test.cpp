/*
 * Tests the watcher on a manual clock, so debounce and retry timers fire only when a test advances
 * the clock, while parsing, matching and file events run on real threads. FakeParser records each
 * parsed path and feeds batches into the queue, and FakeMatcher records what each batch carried
 * and the sync id it got. The fixture hands a fresh pair of fakes to each watcher that Make
 * builds, and points newestParser and newestMatcher at them. Tests either call Sync directly or
 * call Start and then drive files, timers and QueueSync. TearDown stops the run and waits for the
 * watcher task.
 */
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
  // Number of one-record batches sent when parts is empty.
  int batches = 1;
  // When non-empty, a single batch is sent with one part per entry, and each entry is that part's
  // record count; {2,1,3} gives three parts holding 2, 1 and 3 records.
  std::vector<int> parts;
  // Returned only after every batch is sent and the queue is closed, so a failing parse still
  // delivers its batches.
  utils::Error result;
  // Runs after the path is recorded and before any batch is sent, so a test holding the parse here
  // already sees the path in Paths().
  std::function<void(const std::string&)> onParse;

  utils::Error parseFileUpdate(const std::string& path, cad::BatchQueue& queue) override {
    {
      std::lock_guard lk(mu_);
      paths_.push_back(path);
    }
    // Called outside mu_, so a hook that blocks on a gate does not block Paths() polling from the
    // test thread.
    if (onParse) onParse(path);
    if (parts.empty()) {
      // Batch i carries one record for officer "Ann" with dispatch id "D<i>", so batches = 4 gives
      // D0 to D3.
      for (int i = 0; i < batches; ++i) queue.Send(Batch({{"Ann", "D" + std::to_string(i), "Theft"}}));
    } else {
      cad::RawCadBatch b;
      for (std::size_t p = 0; p < parts.size(); ++p) {
        for (int i = 0; i < parts[p]; ++i)
          b.Add("Ann", "P" + std::to_string(p), T("2026-01-10T08:00:00Z"), T("2026-01-10T09:00:00Z"), "Theft", "{}",
                std::nullopt);
        // Closes the part, so the watcher hands each part to the matcher separately.
        b.EndPart();
      }
      queue.Send(std::move(b));
    }
    // Closed before returning, so the reader sees the end of the batches whatever `result` is.
    queue.Close();
    return result;
  }
  // Returns a copy under the lock, because parses run on watcher tasks while tests poll.
  std::vector<std::string> Paths() {
    std::lock_guard lk(mu_);
    return paths_;
  }

 private:
  std::mutex mu_;
  std::vector<std::string> paths_;
};

// Match is split into createRequest and Finish, as the matcher interface allows; only those two
// steps record anything.
class FakeMatcher : public matcher {
 public:
  // A real sleep, not a wait on the manual clock, so matching takes wall time after the parse has
  // returned.
  std::chrono::milliseconds delay{0};
  MatchStats result;
  // Atomic because matcher tasks increment it while tests read or poll it.
  std::atomic<int> batches{0};
  // One entry per Finish call, written under mu.
  std::vector<std::optional<std::int64_t>> syncIds;

  // With parts {2,1,3}, the entries are "P0 P0 ", "P1 " and "P2 P2 P2 ".
  std::vector<std::string> matched;  // the dispatch ids of each call, joined

  MatchStats Match(cad::RawCadEvents records, std::optional<std::int64_t> syncId,
                   const std::vector<stavelin::Camera>& cameras) override {
    return Finish(createRequest(records, cameras), syncId);
  }
  MatchRequest createRequest(cad::RawCadEvents records, const std::vector<stavelin::Camera>&) override {
    std::this_thread::sleep_for(delay);  // a slow match, a real pause
    std::string ids;
    for (const auto& r : records) ids += std::string(r.DispatchID) + " ";
    std::lock_guard lk(mu);
    matched.push_back(ids);
    MatchRequest out;
    // Only the record count travels in the request, and Finish copies it into the reported stats.
    out.records = records.size();
    return out;
  }
  MatchStats Finish(MatchRequest req, std::optional<std::int64_t> syncId) override {
    {
      std::lock_guard lk(mu);
      syncIds.push_back(syncId);
    }
    ++batches;
    // Copies the configured counters into every call, so a fault set on `result` shows in each
    // batch's stats.
    MatchStats s = result;
    s.records = req.records;
    return s;
  }
  // Returns nothing; the syncs here go through Match and its two steps.
  std::pair<std::size_t, std::size_t> SendRequest(RequestBatch, const std::vector<std::int64_t>&,
                                                  std::optional<std::int64_t>) override {
    return {0, 0};
  }
  StoredData StoreMatchedData(const std::vector<DispatchEvent>&) override { return {}; }

  // Public, so a test can lock it before reading syncIds while matcher tasks may still write.
  std::mutex mu;
};

// Writes a whole file under a name the watcher ignores and moves it in: one
// file event, with the content complete.
void MoveIn(const std::string& path, const std::string& text) {
  // The ".part" name has an extension the watcher does not take, and the rename gives a single
  // event for a complete file.
  std::ofstream(path + ".part") << text;
  std::filesystem::rename(path + ".part", path);
}

// Appends with one write: one file event.
void Append(const std::string& path, const std::string& text) { std::ofstream(path, std::ios::app) << text; }

class WatcherTest : public ::testing::Test {
 public:
  void SetUp() override {
    // One camera for "Ann", so the camera-list step succeeds unless a case clears it or sets
    // camerasError.
    sv = std::make_shared<FakeStavelin>();
    sv->cameras = {Cam("cam-ann", "Ann")};
    db = std::make_shared<FakeDb>();
    NewFakes();
    agent = pubsub::NewAgent<SyncStatus>();
    // Subscribed before any watcher exists, so Statuses() sees every publication.
    sub = agent->Subscribe(kSyncTopic);
    config.CADPath = dir.path();
    config.CADFileName = "dispatch.csv";
    config.FileFormat = "csv";
  }
  void TearDown() override {
    // Stopping first lets the watcher task end; the wait then checks that it ends within 5 s.
    stop.request_stop();
    if (watcher) {
      EXPECT_TRUE(watcher->WatcherWaitGroup().WaitFor(5s));
    }
  }
  // The parser and matcher the next watcher gets; newestParser and newestMatcher point
  // at them, and at the watcher's own once it has them.
  void NewFakes() {
    nextParser = std::make_unique<FakeParser>();
    newestParser = nextParser.get();
    nextMatcher = std::make_unique<FakeMatcher>();
    newestMatcher = nextMatcher.get();
  }
  std::shared_ptr<Watcher> Make(WatcherOptions opts = {}) {
    // Overrides the caller's clock, so every watcher and its syncs run on the manual clock.
    opts.clock = &clock;
    // Make moves the fakes out, so a second Make without NewFakes builds fresh ones and repoints
    // newestParser and newestMatcher.
    if (!nextParser) NewFakes();
    // The debouncer shares the manual clock; the raw pointer stays valid while the watcher owns
    // it, and serves Pending, Fired and FlushDebouncer.
    auto debouncer = NewDebouncer(clock);
    watcherDebouncer = debouncer.get();
    // Kept in `watcher` as well, so TearDown can wait on whichever watcher was built last.
    watcher = NewWatcher(config, std::move(nextParser), std::move(nextMatcher), db, *sv, std::move(debouncer), agent,
                         tasks, stop.get_token(), opts);
    return watcher;
  }
  std::shared_ptr<Watcher> StartWatching(std::chrono::milliseconds debounce = 200ms,
                                         platform::notify::Mode mode = platform::notify::Mode::Auto) {
    WatcherOptions o;
    o.debounceDelay = debounce;
    o.notify.mode = mode;
    // A short scan interval, so Poll mode notices changes quickly in real time.
    o.notify.pollInterval = 30ms;
    auto w = Make(o);
    w->Start();
    // The notifier is ready once the log says so.
    EXPECT_TRUE(WaitUntil([&] { return !logs.Find("started watching " + dir.path()).is_null(); }));
    return w;
  }
  // Waits until the debouncer's next timer falls due `delay` from now: a
  // file event has (re)started it.
  void AwaitTimer(std::chrono::milliseconds delay) {
    // Example: with the clock at 100 ms and a delay of 300 ms, this waits for a timer due at 400
    // ms, which shows the latest event has been handled.
    const auto due = clock.Now() + delay;
    ASSERT_TRUE(WaitUntil([&] { return clock.Awaits(due); }));
  }
  // The files synced so far, once every timer due by now has fired and
  // every file queued has been synced: a probe queued last is synced after
  // them.
  std::vector<std::string> SyncedSoFar() {
    // Runs the actions of timers already due, so their paths are queued before the probe.
    FlushDebouncer(*watcherDebouncer);
    // The probe lives outside the watched folder, so no file event is raised for it. It has the
    // configured extension, and one sync runs at a time in queue order, so its parse means every
    // earlier path has been parsed.
    const std::string probe = probes.path() + "/probe" + std::to_string(++probeCount) + "." + config.FileFormat;
    std::ofstream(probe) << "<x/>";
    EXPECT_TRUE(watcher->QueueSync(probe));
    EXPECT_TRUE(WaitUntil([&] {
      auto paths = newestParser->Paths();
      return !paths.empty() && paths.back() == probe;
    }));
    std::vector<std::string> out;
    for (auto& p : newestParser->Paths())
      if (p.rfind(probes.path(), 0) != 0) out.push_back(p);
    return out;
  }
  std::vector<std::string> Statuses() {
    std::vector<std::string> out;
    while (auto s = sub->TryReceive()) out.push_back(*s);
    return out;
  }

  testutil::ManualClock clock;  // first: the debouncer and the syncs run on it
  LogCapture logs;
  TempDir dir;
  TempDir probes;
  int probeCount = 0;
  cad::ConfigCad config;
  std::shared_ptr<FakeStavelin> sv;
  std::shared_ptr<FakeDb> db;
  std::unique_ptr<FakeParser> nextParser;
  std::unique_ptr<FakeMatcher> nextMatcher;
  FakeParser* newestParser = nullptr;    // the newest, maybe the watcher's
  FakeMatcher* newestMatcher = nullptr;  // the same
  std::shared_ptr<pubsub::AgentImpl<SyncStatus>> agent;
  pubsub::Subscription<SyncStatus> sub;
  std::stop_source stop;
  Debouncer* watcherDebouncer = nullptr;  // watcher's
  std::shared_ptr<Watcher> watcher;
  tasks::TaskGroup tasks;  // last: its tasks use everything above
};

// Covers the edges: an empty path becomes ".", ".." above the root is dropped, a leading ".." of a
// relative path is kept, and trailing separators go.
TEST(WatcherPaths, CleanJoinExt) {
  struct Case {
    const char* in;
    const char* clean;
  };
  const Case cases[] = {{"", "."},       {"/a//b/./c/", "/a/b/c"}, {"a/../../b", "../b"},
                        {"/../a", "/a"}, {"./x.csv", "x.csv"},     {"/", "/"},
                        {"a/b/..", "a"}};
  for (const auto& c : cases) EXPECT_EQ(CleanPath(c.in), c.clean) << c.in;
  // A trailing separator on the folder is not doubled, and an empty name leaves the folder path.
  EXPECT_EQ(JoinPath("/data/cad/", "dispatch.csv"), "/data/cad/dispatch.csv");
  EXPECT_EQ(JoinPath("/data/cad", ""), "/data/cad");
  // A dot in a folder element is not an extension, a name that is only ".csv" is its own
  // extension, and letter case is kept.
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
  // Expected: the file name compares without letter case, the extension must be lowercase and
  // match FileFormat exactly, and a format of "CSV" or "" takes nothing.
  const Case cases[] = {
      {"csv", "dispatch.csv", true}, {"csv", "DISPATCH.csv", true},  {"csv", "dispatch.CSV", false},
      {"csv", "other.csv", false},   {"csv", "dispatch.xml", false}, {"xml", "a.xml", true},
      {"xml", "b.XML", false},       {"xml", "dispatch.csv", false}, {"CSV", "dispatch.csv", false},
      {"", "dispatch.csv", false},
  };
  for (const auto& c : cases) {
    config.FileFormat = c.format;
    // A new watcher per case, since FileFormat is read from `config` when the watcher is made.
    auto w = Make();
    EXPECT_EQ(w->ShouldProcessFile(dir.path() + "/" + c.name), c.taken) << c.format << " " << c.name;
    // The same path with a "./" element must get the same answer, so paths are cleaned before
    // comparing.
    EXPECT_EQ(w->ShouldProcessFile(dir.path() + "/./" + c.name), c.taken) << c.format << " " << c.name;
  }
  config.FileFormat = "csv";
  // A matching name in a subfolder is not taken.
  EXPECT_FALSE(Make()->ShouldProcessFile(dir.path() + "/sub/dispatch.csv"));
  // Dropped, so TearDown has no watcher to wait on.
  watcher.reset();
}

TEST_F(WatcherTest, SyncStatuses) {
  struct Case {
    const char* name;
    std::function<void(WatcherTest&)> arrange;
    std::vector<std::string> statuses;
    int parses;
  };
  // Camera failures publish only FAIL and parse nothing, while a parse failure publishes
  // PROCESSING first.
  const Case cases[] = {
      {"camera list fails", [](WatcherTest& t) { t.sv->camerasError = utils::Error("down"); }, {"FAIL"}, 0},
      {"no cameras", [](WatcherTest& t) { t.sv->cameras.clear(); }, {"FAIL"}, 0},
      {"parsed", [](WatcherTest&) {}, {"PROCESSING", "SUCCESS"}, 1},
      {"parse fails",
       [](WatcherTest& t) { t.newestParser->result = utils::Error("failed to read headers"); },
       {"PROCESSING", "FAIL"},
       1},
  };
  for (const auto& c : cases) {
    watcher.reset();  // before the fakes it uses
    // A fresh set of fakes, agent and subscription for each case.
    SetUp();
    c.arrange(*this);
    auto w = Make();
    // Called directly, without Start; the statuses are read right after it returns.
    w->Sync(dir.path() + "/dispatch.csv");
    EXPECT_EQ(Statuses(), c.statuses) << c.name;
    EXPECT_EQ(static_cast<int>(newestParser->Paths().size()), c.parses) << c.name;
    EXPECT_FALSE(w->IsProcessing());
  }
  watcher.reset();
  int took = 0;
  for (const auto& l : logs.Lines())
    if (l["message"].get<std::string>().rfind("CAD file took ", 0) == 0) ++took;
  // One timing line per case, including the two cases that end before any parse.
  EXPECT_EQ(took, 4);
  EXPECT_EQ(logs.ErrorOf("failed to get cameras"), "down");
  EXPECT_FALSE(logs.Find("no cameras found").is_null());
  EXPECT_EQ(logs.ErrorOf("error processing file update of " + dir.path() + "/dispatch.csv"), "failed to read headers");
}

TEST_F(WatcherTest, SuccessWaitsForTheMatcher) {
  // Four batches at 50 ms each of real time; they must all be matched before Sync returns.
  newestMatcher->delay = 50ms;
  newestParser->batches = 4;
  auto w = Make();
  std::atomic<bool> processingSeen{false};
  // Records whether the processing flag is already set while the parse runs.
  newestParser->onParse = [&](const std::string&) { processingSeen = w->IsProcessing(); };
  w->Sync(dir.path() + "/dispatch.csv");
  EXPECT_TRUE(processingSeen.load());
  EXPECT_EQ(newestMatcher->batches.load(), 4);  // all matched before SUCCESS
  EXPECT_EQ(Statuses(), (std::vector<std::string>{"PROCESSING", "SUCCESS"}));
  // Each of the four Finish calls received sync id 1.
  EXPECT_EQ(newestMatcher->syncIds, (std::vector<std::optional<std::int64_t>>(4, 1)));
}

TEST_F(WatcherTest, EachPartOfABatchIsMatchedOnItsOwn) {
  // An XML batch carries several incidents; the matcher takes them one at a time.
  newestParser->parts = {2, 1, 3};
  auto w = Make();
  w->Sync(dir.path() + "/dispatch.csv");
  EXPECT_EQ(newestMatcher->matched, (std::vector<std::string>{"P0 P0 ", "P1 ", "P2 P2 P2 "}));
  std::vector<std::string> logged;
  for (const auto& j : logs.Lines())
    if (j["message"] == "cad batch matched")
      logged.push_back(j["data"]["batch"].dump() + "/" + j["data"]["records"].dump());
  // The logged batch number counts from 1 and is paired with that part's record count.
  EXPECT_EQ(logged, (std::vector<std::string>{"1/2", "2/1", "3/3"}));
  EXPECT_EQ(Statuses(), (std::vector<std::string>{"PROCESSING", "SUCCESS"}));
}

TEST_F(WatcherTest, FailedParseStillMatchesWhatArrived) {
  newestMatcher->delay = 30ms;
  newestParser->batches = 3;
  newestParser->result = utils::Error("read error");
  // A failing sync record leaves the batches without a sync id.
  db->syncError = utils::Error("no database");
  auto w = Make();
  w->Sync(dir.path() + "/dispatch.csv");
  EXPECT_EQ(Statuses(), (std::vector<std::string>{"PROCESSING", "FAIL"}));
  // Polled here rather than read at once: the test requires that all three batches arrive, not
  // that the FAIL path waits for them.
  EXPECT_TRUE(WaitUntil([&] { return newestMatcher->batches.load() == 3; }));
  EXPECT_EQ(logs.ErrorOf("failed to set sync time"), "no database");
  // Locked because a matcher task may still be writing.
  std::lock_guard lk(newestMatcher->mu);
  EXPECT_EQ(newestMatcher->syncIds, (std::vector<std::optional<std::int64_t>>(3, std::nullopt)));
}

TEST_F(WatcherTest, XmlFileIsDeletedOnlyWhenEverythingWasStored) {
  config.FileFormat = "xml";
  struct Case {
    const char* name;
    std::function<void(WatcherTest&)> arrange;
    bool deleted;
  };
  // An XML file is removed only when the sync ran to the end with no store, fetch or request
  // failure and no parse error.
  const Case cases[] = {
      {"stored", [](WatcherTest&) {}, true},
      {"a store failed", [](WatcherTest& t) { t.newestMatcher->result.storeFailed = 1; }, false},
      {"events not fetched", [](WatcherTest& t) { t.newestMatcher->result.fetchFailed = 1; }, false},
      {"category not assigned", [](WatcherTest& t) { t.newestMatcher->result.requestsFailed = 1; }, false},
      {"parse failed", [](WatcherTest& t) { t.newestParser->result = utils::Error("bad xml"); }, false},
      {"run stopped", [](WatcherTest& t) { t.stop.request_stop(); }, false},
  };
  for (const auto& c : cases) {
    NewFakes();
    // A new stop source per case, because the "run stopped" case stops its own.
    stop = std::stop_source();
    c.arrange(*this);
    const std::string file = dir.path() + "/incident.xml";
    std::ofstream(file) << "<x/>";
    Make()->Sync(file);
    EXPECT_EQ(!std::filesystem::exists(file), c.deleted) << c.name;
    // Removed, so the next case starts without the file.
    std::filesystem::remove(file);
  }
  watcher.reset();
}

TEST_F(WatcherTest, OutsideFailuresGiveFailAndRetryWithAGrowingPause) {
  struct Case {
    const char* name;
    std::function<void(MatchStats&)> fault;
    bool retried;
  };
  // Fetch, store and request failures count as outside failures and are retried. Refused rows and
  // an officer without a camera count as a finished sync.
  const Case cases[] = {
      {"recorded events not fetched", [](MatchStats& s) { s.fetchFailed = 3; }, true},
      {"database failed", [](MatchStats& s) { s.storeFailed = 2; }, true},
      {"category requests failed", [](MatchStats& s) { s.requestsFailed = 1; }, true},
      {"rows refused for their values", [](MatchStats& s) { s.storeFailed = s.storeRefused = 2; }, false},
      {"officer without a camera", [](MatchStats& s) { s.noCamera = 1; }, false},
  };
  for (const auto& c : cases) {
    watcher.reset();
    // The previous case's watcher is stopped and its tasks joined before a new stop source, so no
    // earlier task still uses the folder or the fakes.
    stop.request_stop();
    tasks.Wait();
    stop = std::stop_source();
    SetUp();
    WatcherOptions o;
    o.debounceDelay = 200ms;
    o.firstRetryDelay = 10s;
    // Pauses of 10 s, then 20 s, then 30 s, since doubling to 40 s is capped at the last delay.
    o.lastRetryDelay = 30s;
    auto w = Make(o);
    w->Start();
    const std::string file = dir.path() + "/dispatch.csv";
    c.fault(newestMatcher->result);
    ASSERT_TRUE(w->QueueSync(file));
    ASSERT_TRUE(WaitUntil([&] { return newestParser->Paths().size() == 1 && !w->IsProcessing(); })) << c.name;
    // Not retried: SUCCESS, and no timer left once due actions have run.
    if (!c.retried) {
      EXPECT_EQ(Statuses(), (std::vector<std::string>{"PROCESSING", "SUCCESS"})) << c.name;
      FlushDebouncer(*watcherDebouncer);
      EXPECT_EQ(watcherDebouncer->Pending(), 0u) << c.name;
      continue;
    }
    // The retry waits as a debouncer timer for the path.
    ASSERT_TRUE(WaitUntil([&] { return watcherDebouncer->Pending() == 1; })) << c.name;
    EXPECT_EQ(Statuses(), (std::vector<std::string>{"PROCESSING", "FAIL"})) << c.name;
    utils::json::Json summary;
    for (const auto& l : logs.Lines())
      if (l["message"] == "cad file sync incomplete, trying again") summary = l;
    ASSERT_FALSE(summary.is_null()) << c.name;
    EXPECT_EQ(summary["data"]["path"], file);
    EXPECT_EQ(summary["data"]["recordedEventsFailed"], newestMatcher->result.fetchFailed);
    EXPECT_EQ(summary["data"]["databaseFailed"], newestMatcher->result.storeFailed);
    EXPECT_EQ(summary["data"]["categoryRequestsFailed"], newestMatcher->result.requestsFailed);

    // 10 s, 20 s, then 30 s each time.
    std::size_t syncs = 1;
    // For each pause, advancing by the pause less 1 ms must not start a sync, and the last 1 ms
    // must start exactly one.
    for (auto pause : {10s, 20s, 30s, 30s}) {
      AwaitTimer(pause);
      clock.Advance(pause - 1ms);
      FlushDebouncer(*watcherDebouncer);
      EXPECT_EQ(newestParser->Paths().size(), syncs) << c.name;
      clock.Advance(1ms);
      ++syncs;
      ASSERT_TRUE(WaitUntil([&] { return newestParser->Paths().size() == syncs && !w->IsProcessing(); })) << c.name;
      ASSERT_TRUE(WaitUntil([&] { return watcherDebouncer->Pending() == 1; })) << c.name;
    }
    // A change of the file replaces the pending retry, and the pause starts
    // afresh; a pass that completes ends the retries.
    Append(file, "x\n");
    AwaitTimer(200ms);
    clock.Advance(200ms);
    ++syncs;
    ASSERT_TRUE(WaitUntil([&] { return newestParser->Paths().size() == syncs && !w->IsProcessing(); })) << c.name;
    // That sync fails too, and its retry is due after 10 s again rather than after 30 s.
    AwaitTimer(10s);
    // Faults cleared before the retry fires, so it completes.
    newestMatcher->result = MatchStats();
    clock.Advance(10s);
    ++syncs;
    ASSERT_TRUE(WaitUntil([&] { return newestParser->Paths().size() == syncs && !w->IsProcessing(); })) << c.name;
    const auto statuses = Statuses();
    ASSERT_FALSE(statuses.empty());
    EXPECT_EQ(statuses.back(), "SUCCESS") << c.name;
    // Far beyond any pause: nothing is pending and no further sync happens.
    clock.Advance(600s);
    FlushDebouncer(*watcherDebouncer);
    EXPECT_EQ(watcherDebouncer->Pending(), 0u) << c.name;
    EXPECT_EQ(newestParser->Paths().size(), syncs) << c.name;
  }
}

TEST_F(WatcherTest, KeptXmlFileIsTriedAgain) {
  config.FileFormat = "xml";
  WatcherOptions o;
  o.firstRetryDelay = 10s;
  // There before the watcher: no change event replaces the retry.
  const std::string file = dir.path() + "/incident.xml";
  std::ofstream(file) << "<x/>";
  auto w = Make(o);
  w->Start();
  // Fails with an outside reason, so the XML file is kept and a retry is set.
  newestMatcher->result.requestsFailed = 1;  // the broker was away
  ASSERT_TRUE(w->QueueSync(file));
  AwaitTimer(10s);
  EXPECT_TRUE(std::filesystem::exists(file));
  newestMatcher->result = MatchStats();
  clock.Advance(10s);
  ASSERT_TRUE(WaitUntil([&] { return !std::filesystem::exists(file); }));
  // Parsed twice, once queued and once retried, and deleted after the second.
  EXPECT_EQ(newestParser->Paths(), (std::vector<std::string>{file, file}));
}

TEST_F(WatcherTest, ChunkedWritesGiveOneSyncAfterTheQuietTime) {
  auto w = StartWatching(300ms);
  const std::string file = dir.path() + "/DISPATCH.csv";  // the name compares without letter case
  for (int i = 0; i < 4; ++i) {
    // Writes come 100 ms apart, so each one restarts the 300 ms timer before it falls due.
    if (i > 0) clock.Advance(100ms);
    if (i == 0) {
      MoveIn(file, "chunk 0\n");
    } else {
      Append(file, "chunk " + std::to_string(i) + "\n");
    }
    AwaitTimer(300ms);
  }
  // 299 ms after the last write, the file has not been quiet long enough.
  clock.Advance(299ms);
  FlushDebouncer(*watcherDebouncer);
  EXPECT_EQ(watcherDebouncer->Pending(), 1u);  // not quiet for long enough yet
  EXPECT_TRUE(newestParser->Paths().empty());
  clock.Advance(1ms);
  ASSERT_TRUE(WaitUntil([&] { return newestParser->Paths().size() == 1; }));
  // Moves past any leftover timer before counting syncs.
  clock.Advance(400ms);
  EXPECT_EQ(SyncedSoFar(), (std::vector<std::string>{file}));
  EXPECT_FALSE(logs.Find("file updated: " + file).is_null());

  // Other names, and removals, start nothing: once the file moved in last
  // has a timer, the events before it have been looked at, and its timer is
  // the only one.
  std::ofstream(dir.path() + "/dispatch.CSV") << "x";
  std::ofstream(dir.path() + "/other.csv") << "x";
  std::filesystem::remove(file);
  const std::string again = dir.path() + "/Dispatch.csv";
  MoveIn(again, "x");
  AwaitTimer(300ms);
  EXPECT_EQ(watcherDebouncer->Pending(), 1u);
  clock.Advance(300ms);
  EXPECT_EQ(SyncedSoFar(), (std::vector<std::string>{file, again}));
}

TEST_F(WatcherTest, EveryXmlFileSyncsOnItsOwn) {
  config.FileFormat = "xml";
  auto w = StartWatching(150ms);
  // c.XML first: once the other two have timers, its event has been looked at.
  for (const char* n : {"c.XML", "a.xml", "b.xml"}) MoveIn(dir.path() + "/" + n, "<x/>");
  // Two timers, since c.XML has an uppercase extension and is not taken.
  ASSERT_TRUE(WaitUntil([&] { return watcherDebouncer->Pending() == 2; }));
  clock.Advance(150ms);
  auto paths = SyncedSoFar();
  std::sort(paths.begin(), paths.end());
  EXPECT_EQ(paths, (std::vector<std::string>{dir.path() + "/a.xml", dir.path() + "/b.xml"}));
  // Synced XML files are deleted, and the untaken one stays.
  EXPECT_FALSE(std::filesystem::exists(dir.path() + "/a.xml"));
  EXPECT_TRUE(std::filesystem::exists(dir.path() + "/c.XML"));
}

TEST_F(WatcherTest, NetworkStyleScanningFeedsTheSameDebouncer) {
  // Poll mode: changes are found by scans, not by platform events.
  auto w = StartWatching(150ms, platform::notify::Mode::Poll);
  const std::string file = dir.path() + "/dispatch.csv";
  std::string content;
  for (int i = 0; i < 3; ++i) {
    if (i > 0) clock.Advance(60ms);
    // Replaced whole, so that no scan sees half a change.
    content += "chunk " + std::to_string(i) + "\n";
    MoveIn(file, content);
    AwaitTimer(150ms);  // a scan has seen the change
  }
  clock.Advance(150ms);
  ASSERT_TRUE(WaitUntil([&] { return newestParser->Paths().size() == 1; }));
  clock.Advance(300ms);
  EXPECT_EQ(SyncedSoFar(), (std::vector<std::string>{file}));
}

// The files need not exist: the fake parser never opens them.
TEST_F(WatcherTest, QueuedFilesSyncInOrder) {
  Gate gate;
  auto w = StartWatching();
  std::mutex mu;
  int parsing = 0, most = 0;
  newestParser->onParse = [&](const std::string& p) {
    {
      std::lock_guard lk(mu);
      most = std::max(most, ++parsing);
    }
    // Holds the first parse until the gate opens, so the other two wait in the queue.
    if (p.find("first") != std::string::npos) gate.Wait();
    std::lock_guard lk(mu);
    --parsing;
  };
  ASSERT_TRUE(w->QueueSync(dir.path() + "/first.csv"));
  // Waits until the first path has been taken, so the later ones queue behind a running sync.
  ASSERT_TRUE(WaitUntil([&] { return w->IsProcessing(); }));
  ASSERT_TRUE(w->QueueSync(dir.path() + "/second.csv"));
  ASSERT_TRUE(w->QueueSync(dir.path() + "/third.csv"));
  ASSERT_TRUE(WaitUntil([&] { return newestParser->Paths().size() == 1; }));  // the first is held in its parse
  gate.Open();
  ASSERT_TRUE(WaitUntil([&] { return newestParser->Paths().size() == 3; }));
  EXPECT_EQ(most, 1);  // never two at once
  EXPECT_EQ(newestParser->Paths(), (std::vector<std::string>{dir.path() + "/first.csv", dir.path() + "/second.csv",
                                                             dir.path() + "/third.csv"}));
}

// Far more files than the queue holds arrive while a sync is held: the
// fired timers wait on the debouncer's one thread instead of a thread each,
// and the files are synced in the order they arrived.
TEST_F(WatcherTest, FloodOfFilesBehindAHeldSyncKeepsThreadsFlatAndOrder) {
  constexpr int kFiles = 2500;
  config.FileFormat = "xml";
  // Unsubscribed, so the statuses of 2501 syncs do not pile up unread.
  agent->Unsubscribe(kSyncTopic, sub);  // nobody reads the statuses here
  Gate gate;
  // Bounded, so a failing test still ends.
  newestParser->onParse = [&](const std::string&) { gate.Wait(60s); };
  WatcherOptions o;
  o.debounceDelay = 20ms;
  auto w = Make(o);
  auto& debouncer = watcherDebouncer;
  w->Start();
  ASSERT_TRUE(WaitUntil([&] { return !logs.Find("started watching " + dir.path()).is_null(); }));
  ASSERT_TRUE(watcher->QueueSync(dir.path() + "/held.xml"));
  // Held in the parse: the sync's matcher task is running by then.
  ASSERT_TRUE(WaitUntil([&] { return newestParser->Paths().size() == 1; }));
  // Measured while held, so the sync's own matcher task is already counted.
  const std::size_t before = testutil::ThreadCount();

  std::vector<std::string> expected{dir.path() + "/held.xml"};
  char name[32];
  for (int i = 0; i < kFiles; ++i) {
    // Zero-padded names, so each file has a distinct fixed-width name.
    std::snprintf(name, sizeof name, "/f%05d.xml", i);
    expected.push_back(dir.path() + name);
    // Written under a name the watcher ignores, then moved in: one event
    // per file, however slowly the write goes.
    const std::string part = expected.back() + ".part";
    std::ofstream(part) << "<x/>";
    std::filesystem::rename(part, expected.back());
  }
  // Every moved-in file has a timer, and none has fired yet.
  ASSERT_TRUE(WaitUntil([&] { return debouncer->Pending() == kFiles; }, 30s)) << debouncer->Pending();
  clock.Advance(20ms);
  // Every timer has fired: 1000 paths fill the queue and the rest wait on
  // the debouncer's action thread.
  ASSERT_TRUE(WaitUntil([&] { return debouncer->Pending() == 0 && debouncer->Fired() == kFiles - 1000; }, 30s))
      << "pending " << debouncer->Pending() << " fired " << debouncer->Fired();
  // At most two threads more than before the flood, not one per waiting timer.
  EXPECT_LE(testutil::ThreadCount(), before + 2);

  gate.Open();
  ASSERT_TRUE(WaitUntil([&] { return newestParser->Paths().size() == expected.size(); }, 60s))
      << newestParser->Paths().size();
  // All 2501 paths synced in arrival order.
  EXPECT_EQ(newestParser->Paths(), expected);
}

TEST_F(WatcherTest, StopEndsTheTaskAndClosesTheQueue) {
  auto w = StartWatching(2000ms);
  std::ofstream(dir.path() + "/dispatch.csv") << "x";
  // The 2000 ms timer cannot fall due, because the clock is not advanced.
  ASSERT_TRUE(WaitUntil([&] { return watcherDebouncer->Pending() == 1; }));  // a timer is pending
  stop.request_stop();
  // The clock stands still, so the timer cannot fall due: the stop ends the
  // task without waiting for it.
  ASSERT_TRUE(w->WatcherWaitGroup().WaitFor(5s));
  EXPECT_FALSE(logs.Find("stopped watching " + dir.path()).is_null());
  EXPECT_FALSE(logs.Find("watcher closed").is_null());
  // After the task ends, the queue is closed and QueueSync refuses.
  EXPECT_FALSE(w->QueueSync(dir.path() + "/dispatch.csv"));
  EXPECT_EQ(watcherDebouncer->Pending(), 0u);  // the timer went with the task
  // Advancing past the old due time fires nothing, since the timer was dropped.
  clock.Advance(2000ms);
  FlushDebouncer(*watcherDebouncer);
  EXPECT_TRUE(logs.Find("file updated: " + dir.path() + "/dispatch.csv").is_null());
  EXPECT_TRUE(newestParser->Paths().empty());
}

TEST_F(WatcherTest, UnwatchableFolderEndsTheTask) {
  // A folder that does not exist, so watching fails at once.
  config.CADPath = dir.path() + "/missing";
  auto w = Make();
  w->Start();
  ASSERT_TRUE(w->WatcherWaitGroup().WaitFor(2s));
  EXPECT_NE(logs.ErrorOf("error adding watcher"), "<no such line>");
  // The task ended and closed the queue, so nothing can be queued.
  EXPECT_FALSE(w->QueueSync(config.CADPath + "/dispatch.csv"));
  EXPECT_TRUE(newestParser->Paths().empty());
}

}  // namespace
}  // namespace olvaris::cadsync
