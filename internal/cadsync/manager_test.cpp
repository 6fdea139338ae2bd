/*
 * Tests the manager against fakes for the server client, the database, the share mount and the
 * configuration write. The fixture wires each option hook to record its calls under `mu` and to
 * return an error the test arranges. A test therefore sets `clientError`, `mountError`,
 * `writeError` or `arrangeDb` before Make, then reads `dbs`, `mounts` and `written` afterwards.
 * The cases cover refused starts, each failing start step, retries with growing pauses on a manual
 * clock, share mounting, restarts, manual and leftover syncs, and getters answering while a start
 * is blocked.
 */
#include "internal/cadsync/manager.h"

#include <gtest/gtest.h>

#include <atomic>
#include <fstream>
#include <thread>

#include "internal/cad/testing/support.h"
#include "internal/cadsync/testing/fakes.h"
#include "internal/testutil/manual_clock.h"
#include "internal/utils/encoding.h"

namespace olvaris::cadsync {
namespace {

using namespace cad::testing;

using namespace std::chrono_literals;
using namespace testing;

using testutil::WaitUntil;

class ManagerTest : public ::testing::Test {
 public:
  // FailedStepStopsAgain calls this again for each case. It rebuilds the fake server,
  // configuration and options, but not the recorded vectors, which that test clears itself.
  void SetUp() override {
    sv = std::make_shared<FakeStavelin>();
    sv->cameras = {Cam("cam-ann", "Ann")};
    sv->recorded["cam-ann"] = {Rec(11, "cam-ann")};
    config.CADPath = dir.path();
    config.CADFileName = "dispatch.csv";
    config.FileFormat = "csv";
    config.CsvDelimiter = ",";
    config.Enabled = true;
    config.CadMappings = {"officer", "case", "dispatch", "category", "start", "end"};
    opts.watcher.debounceDelay = 100ms;
    // Each client made appends a fresh FakeDb to `dbs`, so Db(0) is the first run's database and
    // Db(1) the next one's. `arrangeDb` prepares each one before use.
    opts.newClient = [this](const stavelin::GetUserDataReplyV1&) -> utils::Result<std::shared_ptr<dbClient>> {
      std::lock_guard lk(mu);
      if (clientError) return clientError;
      dbs.push_back(std::make_shared<FakeDb>());
      if (arrangeDb) arrangeDb(*dbs.back());
      return std::shared_ptr<dbClient>(dbs.back());
    };
    // Ignores the share path and returns the temp folder, so a network run watches the same files
    // as a local one.
    opts.mount = [this](const std::string& path, const std::string& user,
                        const std::string& password) -> utils::Result<std::string> {
      std::lock_guard lk(mu);
      mounts.push_back({path, user, password});
      if (mountError) return mountError;
      return dir.path();
    };
    // Records every written configuration and returns whatever `writeError` holds at the time of
    // the call.
    opts.updateConfig = [this](const cad::ConfigCad& c) {
      std::lock_guard lk(mu);
      written.push_back(c);
      return writeError;
    };
  }
  std::unique_ptr<Manager> Make() { return std::make_unique<Manager>(*sv, opts); }
  // Null when that run never got a client.
  std::shared_ptr<FakeDb> Db(std::size_t i) {
    std::lock_guard lk(mu);
    return i < dbs.size() ? dbs[i] : nullptr;
  }
  // One data row whose header matches the configured column mappings.
  void WriteCsv(const std::string& name = "dispatch.csv") {
    std::ofstream(dir.path() + "/" + name) << "officer,case,dispatch,category,start,end\n"
                                              "Ann,C1,D1,Theft,2026-01-10T08:00:00Z,2026-01-10T09:00:00Z\n";
  }

  LogCapture logs;
  TempDir dir;
  cad::ConfigCad config;
  std::shared_ptr<FakeStavelin> sv;
  ManagerOptions opts;
  std::mutex mu;
  std::vector<std::shared_ptr<FakeDb>> dbs;
  std::function<void(FakeDb&)> arrangeDb;
  utils::Error clientError, mountError, writeError;
  struct MountCall {
    std::string path, user, password;
  };
  std::vector<MountCall> mounts;
  std::vector<cad::ConfigCad> written;
};

// Checks every getter's stopped answer, not only IsRunning.
void ExpectNotRunning(const Manager& m) {
  EXPECT_FALSE(m.IsRunning());
  EXPECT_EQ(m.GetOfficers().error(), ErrIntegrationNotRunning);
  EXPECT_EQ(m.GetCadRecordings({}).error(), ErrIntegrationNotRunning);
  EXPECT_EQ(m.GetCadRecordingsCount({}).error(), ErrIntegrationNotRunning);
  EXPECT_EQ(m.GetCadSync().error(), ErrIntegrationNotRunning);
  EXPECT_EQ(m.GetSyncAgent().error(), ErrIntegrationNotRunning);
  EXPECT_EQ(m.WatchedFolder(), "");
}

// A disabled config is recorded but starts nothing, so no page is registered.
TEST_F(ManagerTest, DisabledOrInvalidConfigDoesNotStart) {
  config.Enabled = false;
  auto m = Make();
  m->Start(config);
  EXPECT_FALSE(logs.Find("unable to start cad manager: enabled false, running false").is_null());
  EXPECT_EQ(m->GetConfig(), config);
  ExpectNotRunning(*m);
  EXPECT_TRUE(sv->Registrations().empty());

  // Enabled but invalid: the validation error is logged directly before the refusal line.
  config.Enabled = true;
  config.CadMappings.CategoryColumn.clear();
  m->Start(config);
  const auto msgs = logs.Messages();
  auto at = std::find(msgs.begin(), msgs.end(), "ERROR invalid CategoryColumn in config file");
  ASSERT_NE(at, msgs.end());
  EXPECT_EQ(*(at + 1), "INFO unable to start cad manager: enabled true, running false");
  EXPECT_EQ(m->GetConfig(), config);
  ExpectNotRunning(*m);
  m->Stop();  // stopping a stopped manager does nothing
  EXPECT_TRUE(sv->Registrations().empty());
  EXPECT_EQ(m->TriggerSync(), ErrIntegrationNotRunning);
}

TEST_F(ManagerTest, StartRunsTheStepsAndTheGettersAnswer) {
  // Written before the start, so that the watcher sees no event of it and
  // the manual sync below is the only one.
  WriteCsv();
  auto m = Make();
  m->Start(config);
  ASSERT_TRUE(m->IsRunning());
  EXPECT_EQ(sv->Registrations(), (std::vector<bool>{true}));
  EXPECT_EQ(sv->CreatedDatabases(), (std::vector<std::string>{"cad"}));
  EXPECT_EQ(*m->GetOfficers(), (std::vector<std::string>{"Ann"}));
  EXPECT_TRUE(m->GetCadRecordings({}).ok());
  EXPECT_EQ(*m->GetCadRecordingsCount({}), 0);
  ASSERT_TRUE(m->GetSyncAgent().ok());
  EXPECT_EQ(m->WatchedFolder(), dir.path());
  EXPECT_TRUE(mounts.empty());  // not a network drive
  const auto msgs = logs.Messages();
  EXPECT_NE(std::find(msgs.begin(), msgs.end(), "INFO starting cad manager"), msgs.end());

  // Subscribed before the trigger, so both statuses of the one sync are received.
  auto agent = *m->GetSyncAgent();
  auto sub = agent->Subscribe(kSyncTopic);
  // An empty Error converts to false, so this asserts success.
  ASSERT_FALSE(m->TriggerSync());
  std::vector<std::string> got;
  SyncStatus s;
  while (got.size() < 2 && sub->ReceiveFor(s, 5s) == utils::RecvStatus::Value) got.push_back(s);
  EXPECT_EQ(got, (std::vector<std::string>{"PROCESSING", "SUCCESS"}));
  EXPECT_EQ(Db(0)->dispatches().size(), 1u);
  EXPECT_EQ(Db(0)->CategorizedEvents().size(), 1u);

  // Stop closes this run's database, withdraws the page and closes the agent, which ends the
  // subscription.
  m->Stop();
  ExpectNotRunning(*m);
  EXPECT_TRUE(Db(0)->closed());
  EXPECT_EQ(sv->Registrations(), (std::vector<bool>{true, false}));
  EXPECT_EQ(sub->Receive(), std::nullopt);  // the agent closed its channels
  EXPECT_FALSE(logs.Find("stopping cad manager").is_null());
}

TEST_F(ManagerTest, ListedDatabaseIsNotCreated) {
  // With "cad" already listed, no database is created.
  sv->userData.databases = {{"other", "quembra_olvaris_other"}, {"cad", "quembra_olvaris_cad"}};
  auto m = Make();
  m->Start(config);
  EXPECT_TRUE(m->IsRunning());
  EXPECT_TRUE(sv->CreatedDatabases().empty());
}

TEST_F(ManagerTest, FailedStepStopsAgain) {
  struct Case {
    const char* log;
    std::function<void(ManagerTest&)> arrange;
  };
  // Each case breaks one start step through the fixture's fakes and is checked by its log line.
  const Case cases[] = {
      {"failed to register cad mappings web page", [](ManagerTest& t) { t.sv->registerError = utils::Error("x"); }},
      {"failed to get database user data",
       [](ManagerTest& t) { t.sv->userDataError = utils::Error("failed to request, not connected to nats broker"); }},
      {"failed to create database", [](ManagerTest& t) { t.sv->createDatabaseError = utils::Error("x"); }},
      {"failed to create database client", [](ManagerTest& t) { t.clientError = utils::Error("x"); }},
      {"failed to create database schema",
       [](ManagerTest& t) { t.arrangeDb = [](FakeDb& d) { d.schemaError = utils::Error("x"); }; }},
      {"failed to migrate database",
       [](ManagerTest& t) { t.arrangeDb = [](FakeDb& d) { d.migrateError = utils::Error("x"); }; }},
      {"failed to mount drive \\\\filesrv\\cad",
       [](ManagerTest& t) {
         t.config.IsNetworkDrive = true;
         t.config.CADPath = R"(\\filesrv\cad)";
         t.mountError = utils::Error("x");
       }},
  };
  for (const auto& c : cases) {
    // A fresh fixture per case; the per-case LogCapture keeps earlier cases' lines out of ErrorOf.
    SetUp();
    c.arrange(*this);
    LogCapture caseLogs;
    auto m = Make();
    m->Start(config);
    EXPECT_NE(caseLogs.ErrorOf(c.log), "<no such line>") << c.log;
    ExpectNotRunning(*m);
    EXPECT_EQ(m->GetConfig(), config) << c.log;
    // The page was offered and removed again (a refused registration is
    // still followed by the removal attempt).
    ASSERT_EQ(sv->Registrations().size(), 2u) << c.log;
    EXPECT_FALSE(sv->Registrations()[1]) << c.log;
    // Steps that failed before a client existed leave Db(0) null.
    if (auto d = Db(0)) {
      EXPECT_TRUE(d->closed()) << c.log;
    }
    m.reset();  // before the client it uses
    sv = std::make_shared<FakeStavelin>();
    dbs.clear();
    arrangeDb = nullptr;
    clientError = mountError = utils::Error();
  }
}

// After the first failure, the pauses are 10s, 20s, 30s and 30s, the last two capped by
// lastStartRetry.
TEST_F(ManagerTest, FailedStartIsTriedAgainWithAGrowingPause) {
  testutil::ManualClock clock;
  opts.watcher.clock = &clock;
  opts.firstStartRetry = 10s;
  opts.lastStartRetry = 30s;
  struct Case {
    const char* name;
    std::function<void(ManagerTest&, bool)> fault;  // on or off
  };
  const Case cases[] = {
      {"broker away",
       [](ManagerTest& t, bool on) {
         t.sv->userDataError = on ? utils::Error("failed to request, not connected") : utils::Error();
       }},
      {"database away",
       [](ManagerTest& t, bool on) {
         t.arrangeDb = [on](FakeDb& d) {
           if (on) d.schemaError = utils::Error("failed to connect to database: connection refused");
         };
       }},
  };
  for (const auto& c : cases) {
    c.fault(*this, true);
    auto m = Make();
    m->Start(config);
    ExpectNotRunning(*m);
    EXPECT_NE(m->NotRunningReason().find("connect"), std::string::npos) << c.name << ": " << m->NotRunningReason();
    std::size_t starts = sv->Registrations().size();
    for (auto pause : {10s, 20s, 30s, 30s}) {
      // The retry must be waiting for exactly this due time before the clock moves, or the advance
      // could pass unnoticed.
      ASSERT_TRUE(WaitUntil([&] { return clock.Awaits(clock.Now() + pause); })) << c.name;
      // One millisecond short of the pause, no new attempt has registered the page yet.
      clock.Advance(pause - 1ms);
      EXPECT_EQ(sv->Registrations().size(), starts) << c.name;
      clock.Advance(1ms);
      starts += 2;  // offered and removed again
      ASSERT_TRUE(WaitUntil([&] { return sv->Registrations().size() == starts; })) << c.name;
      ExpectNotRunning(*m);
    }
    // The broker or database is back: the next try starts it.
    c.fault(*this, false);
    // After these failures the pause stays at the 30s cap.
    ASSERT_TRUE(WaitUntil([&] { return clock.Awaits(clock.Now() + 30s); })) << c.name;
    clock.Advance(30s);
    ASSERT_TRUE(WaitUntil([&] { return m->IsRunning(); })) << c.name;
    EXPECT_EQ(m->NotRunningReason(), "");
    m.reset();

    // A stop from outside ends the retries.
    c.fault(*this, true);
    m = Make();
    m->Start(config);
    ASSERT_TRUE(WaitUntil([&] { return clock.Awaits(clock.Now() + 10s); })) << c.name;
    // Stop bumps the retry generation, so the sleeping task returns even once the clock passes its
    // due time.
    m->Stop();
    starts = sv->Registrations().size();
    clock.Advance(10min);
    // Destroyed before the check, so any task woken by the advance has ended.
    m.reset();
    EXPECT_EQ(sv->Registrations().size(), starts) << c.name;
    c.fault(*this, false);
  }
}

TEST_F(ManagerTest, NetworkDriveIsMountedWithTheDecodedPassword) {
  config.IsNetworkDrive = true;
  config.CADPath = R"(\\filesrv\cad)";
  config.UserName = "reader";
  // The stored password is base64-encoded; the mount must receive the decoded text.
  config.Password = utils::Base64Encode("pa ss");
  auto m = Make();
  m->Start(config);
  ASSERT_TRUE(m->IsRunning());
  ASSERT_EQ(mounts.size(), 1u);
  EXPECT_EQ(mounts[0].path, R"(\\filesrv\cad)");
  EXPECT_EQ(mounts[0].user, "reader");
  EXPECT_EQ(mounts[0].password, "pa ss");
  EXPECT_EQ(m->WatchedFolder(), dir.path());  // the mount's local folder
  EXPECT_EQ(m->GetConfig().CADPath, R"(\\filesrv\cad)");

  // A stored password that is not base64 still leads to an attempt.
  config.Password = "not base64!";
  ASSERT_TRUE(*m->Restart(config));
  EXPECT_NE(logs.ErrorOf("failed to decode password"), "<no such line>");
  ASSERT_EQ(mounts.size(), 2u);
  // The failed decode leaves the password empty.
  EXPECT_EQ(mounts[1].password, "");
  // No log line may contain the decoded password.
  for (const auto& l : logs.Lines()) EXPECT_EQ(l.dump().find("pa ss"), std::string::npos) << l.dump();
}

TEST_F(ManagerTest, RestartBuildsAFreshRun) {
  auto m = Make();
  m->Start(config);
  auto oldAgent = *m->GetSyncAgent();
  auto sub = oldAgent->Subscribe(kSyncTopic);
  auto r = m->Restart(config);
  ASSERT_TRUE(r.ok());
  EXPECT_TRUE(*r);
  // The old run's agent was closed, so its subscription ends; the new run has its own agent and a
  // second database.
  EXPECT_EQ(sub->Receive(), std::nullopt);
  auto newAgent = *m->GetSyncAgent();
  EXPECT_NE(newAgent, oldAgent);
  EXPECT_TRUE(Db(0)->closed());
  EXPECT_FALSE(Db(1)->closed());
  EXPECT_EQ(written.size(), 1u);

  // A disabled configuration: written, stopped, no error.
  config.Enabled = false;
  r = m->Restart(config);
  ASSERT_TRUE(r.ok());
  EXPECT_FALSE(*r);
  EXPECT_EQ(written.back(), config);
  ExpectNotRunning(*m);
}

TEST_F(ManagerTest, RestartWithUnwritableConfigRunsOnWithTheSettingsOnDisk) {
  auto m = Make();
  m->Start(config);
  ASSERT_TRUE(m->IsRunning());
  // The disk is full: the new settings (CAD off) are not written.
  writeError = utils::Error("write CAD.json: no space left on device");
  cad::ConfigCad off = config;
  off.Enabled = false;
  auto r = m->Restart(off);
  ASSERT_FALSE(r.ok());
  EXPECT_EQ(r.error().message(), "write CAD.json: no space left on device");
  EXPECT_EQ(logs.ErrorOf("failed to update cad config"), "write CAD.json: no space left on device");
  EXPECT_TRUE(m->IsRunning());
  // The old settings were started again, which is why the first database is closed and a second
  // one is open.
  EXPECT_EQ(m->GetConfig(), config);
  EXPECT_TRUE(Db(0)->closed());
  EXPECT_FALSE(Db(1)->closed());
}

TEST_F(ManagerTest, TriggerSyncRefusesWhileASyncRuns) {
  Gate inSync, release;
  // Blocks the sync inside its camera fetch, which keeps the watcher processing until `release`
  // opens.
  sv->onCameras = [&] {
    inSync.Open();
    release.Wait();
  };
  auto m = Make();
  m->Start(config);
  WriteCsv();
  ASSERT_FALSE(m->TriggerSync());
  ASSERT_TRUE(inSync.Wait());
  // A second trigger while processing is refused rather than queued.
  EXPECT_EQ(m->TriggerSync(), ErrSyncAlreadyOngoing);
  EXPECT_FALSE(logs.Find("sync already ongoing, skipping...").is_null());
  release.Open();
  // The file's own change event queues a second sync behind this one, which
  // may store the row again before a poll sees the first.
  ASSERT_TRUE(WaitUntil([&] { return !Db(0)->dispatches().empty(); }));
}

// The paths of the syncs whose parse failed, in log order.
std::vector<std::string> FailedParses(const LogCapture& logs) {
  std::vector<std::string> out;
  const std::string prefix = "error processing file update of ";
  for (const auto& l : logs.Lines()) {
    const auto m = l["message"].get<std::string>();
    // rfind at position 0 matches only a prefix.
    if (m.rfind(prefix, 0) == 0) out.push_back(m.substr(prefix.size()));
  }
  return out;
}

// Sets a file's modification time `ago` before now.
void Age(const std::string& path, std::chrono::seconds ago) {
  std::filesystem::last_write_time(path, std::filesystem::file_time_type::clock::now() - ago);
}

TEST_F(ManagerTest, XmlTriggerQueuesEveryXmlFileOrSaysThereIsNone) {
  config.FileFormat = "xml";
  config.CADFileName.clear();
  opts.watcher.debounceDelay = 1h;  // change events stay out of it
  auto m = Make();
  m->Start(config);
  // A non-XML file alone still gives kErrNoFilesToSync.
  std::ofstream(dir.path() + "/notes.txt") << "x";
  EXPECT_EQ(m->TriggerSync(), kErrNoFilesToSync);
  EXPECT_EQ(kErrNoFilesToSync.message(), "no xml files to sync in the cad folder");

  // Not XML the parser can read: each sync logs its path.
  for (const auto& [name, age] : {std::pair{"b.xml", 10s}, {"a.xml", 20s}}) {
    // b.xml is written first but aged less, so a.xml, 20s old, must sync first: the order follows
    // modification time, not creation order.
    std::ofstream(dir.path() + "/" + name) << "not xml";
    Age(dir.path() + "/" + name, age);
  }
  ASSERT_FALSE(m->TriggerSync());
  ASSERT_TRUE(WaitUntil([&] { return FailedParses(logs).size() == 2; }));
  EXPECT_EQ(FailedParses(logs), (std::vector<std::string>{dir.path() + "/a.xml", dir.path() + "/b.xml"}));
}

TEST_F(ManagerTest, StartQueuesWhatWasLeftFromBefore) {
  opts.watcher.debounceDelay = 1h;
  const auto now = utils::Time::Now();
  const auto anHourAgo = utils::Time::FromUnixNanos(now.UnixNanos() - 3'600'000'000'000);
  struct Case {
    const char* name;
    sqlc::SyncResumeState state;
    bool queued;
  };
  // The file's mtime is 60s ago. Only a finished sync at `now`, newer than the file, skips it; a
  // finished sync an hour ago is older, so the file is queued.
  const Case cases[] = {
      {"never synced", {false, false, std::nullopt}, true},
      {"last sync unfinished", {true, false, now}, true},
      {"changed since the last finished sync", {true, true, anHourAgo}, true},
      {"unchanged since the last finished sync", {true, true, now}, false},
  };
  for (const auto& c : cases) {
    WriteCsv();
    Age(dir.path() + "/dispatch.csv", 60s);
    arrangeDb = [&c](FakeDb& db) { db.resume = c.state; };
    const std::string line = "syncing " + dir.path() + "/dispatch.csv, left from before the start";
    // Counts exact matches of the leftover line; counting before and after keeps earlier cases'
    // lines out.
    const auto count = [&] {
      int n = 0;
      for (const auto& l : logs.Lines()) n += l["message"] == line;
      return n;
    };
    const int before = count();
    auto m = Make();
    m->Start(config);
    ASSERT_TRUE(m->IsRunning()) << c.name;
    EXPECT_EQ(count() - before, c.queued ? 1 : 0) << c.name;
    if (c.queued) {
      // The newest database belongs to this case's run.
      auto db = Db(dbs.size() - 1);
      ASSERT_TRUE(WaitUntil([&] { return !db->Finished().empty(); })) << c.name;
      EXPECT_EQ(db->dispatches().size(), 1u) << c.name;
    }
    // Destroyed before the next case, so that run's tasks have ended before the file is rewritten.
    m.reset();
  }

  // XML: every file, oldest first.
  config.FileFormat = "xml";
  config.CADFileName.clear();
  std::filesystem::remove(dir.path() + "/dispatch.csv");
  // Written out of order so that only sorting by modification time gives old, mid, new.
  for (const auto& [name, age] : {std::pair{"new.xml", 5s}, {"old.xml", 50s}, {"mid.xml", 20s}}) {
    std::ofstream(dir.path() + "/" + name) << "not xml";
    Age(dir.path() + "/" + name, age);
  }
  arrangeDb = nullptr;
  auto m = Make();
  m->Start(config);
  ASSERT_TRUE(WaitUntil([&] { return FailedParses(logs).size() == 3; }));
  EXPECT_EQ(FailedParses(logs),
            (std::vector<std::string>{dir.path() + "/old.xml", dir.path() + "/mid.xml", dir.path() + "/new.xml"}));
}

TEST_F(ManagerTest, TriggerSyncAfterTheWatcherEnded) {
  // The start succeeds, but the watcher task cannot watch the missing folder and ends.
  config.CADPath = dir.path() + "/missing";
  auto m = Make();
  m->Start(config);
  EXPECT_TRUE(m->IsRunning());  // still counts as running
  ASSERT_TRUE(WaitUntil([&] { return logs.ErrorOf("error adding watcher") != "<no such line>"; }));
  // The watcher task closes the queue right after that line; until then a
  // manual sync may still be queued (and is never run).
  ASSERT_TRUE(WaitUntil([&] { return m->TriggerSync() == ErrIntegrationNotRunning; }));
  // Once closed, the queue refuses every later trigger.
  EXPECT_EQ(m->TriggerSync(), ErrIntegrationNotRunning);
  EXPECT_FALSE(logs.Find("cad folder watcher has ended, restart the integration to sync again").is_null());
}

TEST_F(ManagerTest, WebPageIdWithoutRunning) {
  auto m = Make();
  stavelin::GetWebPage other, ours;
  other.webPageId.ID = "1";
  other.Info.Key = "145ea10d-7e58-41bb-b16b-54709cd6a362";
  ours.webPageId.ID = "7";
  ours.Info.Key = kCadRecordingsWebPageKey;
  sv->pages = {other, ours};
  auto id = m->GetCadRecordingsWebPageId();
  ASSERT_TRUE(id.ok());
  EXPECT_EQ(id->ID, "7");
  sv->pages = {other};
  EXPECT_EQ(m->GetCadRecordingsWebPageId().error().message(), "CAD recordings web page key not found");
  // The error text stays in the log; the caller gets the generic message.
  sv->pagesError = utils::Error("{HttpErrorCode:500 Message:x}");
  EXPECT_EQ(m->GetCadRecordingsWebPageId().error().message(), "failed to get web page list");
  EXPECT_EQ(logs.ErrorOf("failed to get web page list"), "{HttpErrorCode:500 Message:x}");
}

TEST_F(ManagerTest, GettersDoNotWaitBehindASlowStart) {
  Gate inStart, release;
  auto m = Make();
  m->Start(config);  // a first run to stop
  // The restart blocks in StartLocked after the stop source exists and the old client was cleared,
  // so IsRunning is already true while the query getters refuse.
  sv->onUserData = [&] {
    inStart.Open();
    release.Wait();
  };
  // What the restart returns is not under test here, only that getters do not wait for it.
  std::thread restart([&] { (void)m->Restart(config); });
  ASSERT_TRUE(inStart.Wait());
  const auto t0 = std::chrono::steady_clock::now();
  EXPECT_EQ(m->GetConfig(), config);
  EXPECT_TRUE(m->IsRunning());
  // The new run has no database yet, the old one is not handed out.
  EXPECT_EQ(m->GetOfficers().error(), ErrIntegrationNotRunning);
  EXPECT_EQ(m->TriggerSync(), ErrIntegrationNotRunning);
  // The getters answered from the snapshot without waiting for `opMu_`, which the blocked restart
  // holds.
  EXPECT_LT(std::chrono::steady_clock::now() - t0, 500ms);
  release.Open();
  restart.join();
  // Once released, the restart has published the new client.
  EXPECT_TRUE(m->GetOfficers().ok());
}

TEST_F(ManagerTest, ConcurrentRestartsDoNotInterleave) {
  auto m = Make();
  std::vector<std::thread> ts;
  std::atomic<int> running{0};
  for (int i = 0; i < 6; ++i) {
    ts.emplace_back([&, i] {
      cad::ConfigCad c = config;
      // i = 2 and i = 5 are disabled, the other four restarts are enabled; all six writes happen.
      c.Enabled = i % 3 != 2;
      auto r = m->Restart(c);
      if (r.ok() && *r) ++running;
      (void)m->GetOfficers();
      (void)m->TriggerSync();
    });
  }
  for (auto& t : ts) t.join();
  EXPECT_EQ(written.size(), 6u);
  // Every run but the current one was closed.
  int open = 0;
  for (auto& d : dbs) open += d->closed() ? 0 : 1;
  EXPECT_EQ(open, m->IsRunning() ? 1 : 0);
  // Each run that started registers the page once and withdraws it when stopped. Only the current
  // run, if one is up, has not withdrawn, so 4 started runs with the last still up give 7
  // registrations.
  EXPECT_EQ(sv->Registrations().size(), static_cast<std::size_t>(2 * running.load() - (m->IsRunning() ? 1 : 0)));
}

}  // namespace
}  // namespace olvaris::cadsync
