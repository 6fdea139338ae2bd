// The backup command against a real nats-server, with the simulated Stavelin
// server answering the request and publishing the job's status events.
#include "cmd/stavelincomponent/backup.h"

#include <gtest/gtest.h>
#include <stdlib.h>
#include <sys/stat.h>

#include <chrono>
#include <memory>

#include "cmd/stavelincomponent/detail/backup.h"
#include "internal/env/env.h"
#include "internal/env/testing/env.h"
#include "internal/nats/testing/broker.h"
#include "internal/testutil/sim_process.h"
#include "internal/testutil/testutil.h"

namespace olvaris::stavelincomponent {
namespace {

using namespace std::chrono_literals;
using detail::backup;
using detail::BackupOptions;
using utils::Error;
using utils::json::Json;

// The CAD settings whose copy the tests compare byte for byte with this source.
constexpr const char* kCad = R"({
 "path": "/cad",
 "password": "c2VjcmV0"
})";
constexpr const char* kSnapshots = R"({"isEnabled":true,"path":"/snaps"})";

class BackupTest : public ::testing::Test {
 protected:
  void SetUp() override {
    // Skipping in SetUp skips the whole test when no nats-server binary is on the path.
    if (std::system("command -v nats-server >/dev/null 2>&1") != 0) GTEST_SKIP() << "nats-server not installed";
    broker_ = std::make_unique<nats::testing::TestBroker>(dir_.Path());
    ASSERT_FALSE(broker_->Start());
    // Both source files sit in the component data folder, which the env override below points at.
    data_.Write("CAD.json", kCad);
    data_.Write("snapshots.json", kSnapshots);
    env::Env e;
    e.StavelinComponentDataPath = data_.Path();
    env::testing::SetForTesting(e);
    ::setenv(kBackupPathEnv, backupDir_.Path().c_str(), 1);
    log_ = testutil::CaptureLog("info");
  }
  // Clears the folder variable and the env override so no later test inherits them.
  void TearDown() override {
    ::unsetenv(kBackupPathEnv);
    env::testing::SetForTesting({});
  }

  // Starts the simulator on the test broker with the given backup section, which sets the reply
  // and the events it publishes.
  void StartSim(const Json& backupSection) {
    testutil::SimOptions o;
    o.natsUrl = broker_->Url();
    auto e = sim_.Start(Json{{"nats", {{"backup", backupSection}}}}, o);
    ASSERT_FALSE(e) << e.message();
  }

  BackupOptions Options(std::string url = {}) {
    BackupOptions o;
    o.connectWait = 10s;
    o.statusWait = 10s;
    if (url.empty()) url = broker_->Url();
    // Counts each setup and keeps the new client in the fixture, so the returned reference stays
    // valid after the lambda returns.
    o.natsSetup = [this, url]() -> nats::Client& {
      ++setups_;
      nats::Tuning t;
      t.connectRetry = 100ms;
      client_ = std::make_unique<nats::Client>(t);
      client_->Start(nats::Settings{url, "", "", ""});
      return *client_;
    };
    return o;
  }

  std::vector<Json> BackupRequests() {
    std::vector<Json> out;
    for (auto& j : sim_.Journal())
      if (j.value("kind", "") == "nats" && j.value("subject", "") == kBackupSubject) out.push_back(j);
    return out;
  }

  std::vector<Json> Lines(const std::string& message) {
    std::vector<Json> out;
    for (auto& l : log_->Parsed())
      if (l.value("message", "") == message) out.push_back(l);
    return out;
  }

  // Builds an event with the given status and delay, whose state is Done for Ok and Dumping
  // otherwise.
  static Json Event(const std::string& status, int delayMs = 50) {
    return Json{
        {"state", status == "Ok" ? "Done" : "Dumping"}, {"status", status}, {"message", ""}, {"delayMs", delayMs}};
  }

  nats::testing::TempDir dir_;
  testutil::TempDir data_{"olv-backup-data-"};
  testutil::TempDir backupDir_{"olv-backup-out-"};
  std::unique_ptr<nats::testing::TestBroker> broker_;
  std::unique_ptr<nats::Client> client_;
  std::shared_ptr<testutil::LineWriter> log_;
  testutil::SimProcess sim_;
  int setups_ = 0;
};

TEST_F(BackupTest, UnsetFolderFailsBeforeAnyConnection) {
  ::unsetenv(kBackupPathEnv);
  EXPECT_EQ(backup(Options()).message(), "environment variable \"STAVELIN_BACKUP_PATH\" not set");
  ::setenv(kBackupPathEnv, "", 1);
  EXPECT_EQ(backup(Options()).message(), "environment variable \"STAVELIN_BACKUP_PATH\" not set");
  // A folder that the server and the copies would each read differently, or
  // not find, is refused before the request.
  const std::string file = data_.Write("a-file", "x");
  // A relative path, a missing path and a regular file, each paired with the exact error the
  // folder check gives.
  const std::pair<std::string, std::string> bad[] = {
      {"backup", "backup folder \"backup\" is not an absolute path"},
      {data_.File("missing"), "backup folder \"" + data_.File("missing") + "\": stat " + data_.File("missing") +
                                  ": No such file or directory"},
      {file, "backup folder \"" + file + "\" is not a folder"},
  };
  for (const auto& [folder, error] : bad) {
    ::setenv(kBackupPathEnv, folder.c_str(), 1);
    EXPECT_EQ(backup(Options()).message(), error);
  }
  // No setup and no "starting backup" line: every refusal comes before the NATS client is touched.
  EXPECT_EQ(setups_, 0);
  EXPECT_TRUE(Lines("starting backup").empty());
}

TEST_F(BackupTest, UnreachableBrokerTimesOutOnTheConnectWait) {
  // A free port with no broker on it, so the connection never succeeds within the shortened wait.
  auto o = Options("nats://127.0.0.1:" + std::to_string(nats::testing::FreePort()));
  o.connectWait = 300ms;
  EXPECT_EQ(backup(o).message(), "timeout waiting for NATS connection");
  EXPECT_EQ(Lines("waiting for NATS connection...").size(), 1u);
  EXPECT_TRUE(Lines("NATS connected").empty());
  // Nothing is copied when the database step fails.
  EXPECT_FALSE(std::filesystem::exists(backupDir_.File("CAD.json")));
}

TEST_F(BackupTest, RunningRunningOkCopiesBothFilesReadableByOwnerOnly) {
  StartSim(Json{{"events", Json::array({Event("Running"), Event("Running"), Event("Ok")})}});
  ASSERT_FALSE(backup(Options())) << log_->All();

  EXPECT_EQ(Lines("backup status event received").size(), 3u);
  EXPECT_EQ(Lines("database backup completed successfully").size(), 1u);
  for (const char* name : {"CAD.json", "snapshots.json"}) {
    EXPECT_EQ(testutil::ReadFile(backupDir_.File(name)), testutil::ReadFile(data_.File(name))) << name;
    struct stat st {};
    ASSERT_EQ(::stat(backupDir_.File(name).c_str(), &st), 0);
    // Masking with 07777 keeps every permission bit, so anything beyond owner read and write fails
    // the check.
    EXPECT_EQ(st.st_mode & 07777, 0600u) << name;
  }
  auto copied = Lines("copied file to backup");
  ASSERT_EQ(copied.size(), 2u);
  // The first copy is the CAD settings, logged with both paths.
  EXPECT_EQ(copied[0]["data"], (Json{{"dest", backupDir_.File("CAD.json")}, {"src", data_.File("CAD.json")}}));

  // The request: record members in order, the job id hyphen-less as the
  // correlation id, and the version 2 headers.
  auto req = BackupRequests();
  ASSERT_EQ(req.size(), 1u);
  const std::string jobId = req[0]["json"]["jobId"];
  // 36 is the canonical UUID length; the correlation id below is the same text without its
  // hyphens.
  ASSERT_EQ(jobId.size(), 36u);
  // The unset patterns appear as null, and the members follow the order of the request's field
  // table.
  EXPECT_EQ(req[0]["body"], R"({"componentId":"quembra_olvaris","name":"quembra_olvaris_cad","destinationFolder":")" +
                                backupDir_.Path() +
                                R"(","excludeSchemaPattern":null,"excludeTablePattern":null,"jobId":")" + jobId +
                                R"("})");
  std::string cid = jobId;
  std::erase(cid, '-');
  const Json& h = req[0]["headers"];
  EXPECT_EQ(h["correlationId"], cid);
  EXPECT_EQ(h["messageVersion"], "1.0.0");
  EXPECT_EQ(h["applicationInstanceId"], "quembra_olvaris:startDatabaseBackupRequest");
  EXPECT_EQ(h["headerVersion"], "2.0.0");
  EXPECT_EQ(h["messageId"], "startDatabaseBackupRequest");
}

TEST_F(BackupTest, ExistingCopyIsNarrowedToOwnerOnly) {
  // Longer than the new content, so a leftover tail would make the comparison below fail.
  const std::string old = backupDir_.Write("CAD.json", "old, longer content than the new one ....................");
  ASSERT_EQ(::chmod(old.c_str(), 0644), 0);
  StartSim(Json{{"events", Json::array({Event("Ok")})}});
  ASSERT_FALSE(backup(Options())) << log_->All();
  EXPECT_EQ(testutil::ReadFile(old), kCad);
  struct stat st {};
  ASSERT_EQ(::stat(old.c_str(), &st), 0);
  EXPECT_EQ(st.st_mode & 07777, 0600u);
}

TEST_F(BackupTest, QuickEventsAreNotLostWhileThePreviousOneIsHandled) {
  // Fifty events back to back, then Ok at once: each arrives while the
  // command is still decoding and logging the one before.
  Json events = Json::array();
  // The first event comes after 200 ms and the other fifty with no delay, so they pile up while
  // the command logs each one.
  for (int i = 0; i < 50; ++i) events.push_back(Event("Running", i == 0 ? 200 : 0));
  events.push_back(Event("Ok", 0));
  StartSim(Json{{"events", events}});
  auto o = Options();
  o.statusWait = 20s;  // a lost Ok would show as this wait running out
  ASSERT_FALSE(backup(o)) << log_->All();
  EXPECT_EQ(Lines("backup status event received").size(), 51u);
}

TEST_F(BackupTest, OutcomesOfTheJob) {
  struct Case {
    const char* what;
    Json section;
    std::string error;
    int statusLines;
  };
  // Busy: the reply's non-zero code stops before any event. Cancelled: Running then Cancelled
  // gives two status lines. Failed gives one line. In the last case an undecodable event and
  // another job's Ok are never logged as received, and the 1.5 s wait runs out.
  const Case cases[] = {
      {"busy service",
       Json{{"reply", {{"outputFileName", ""}, {"replyStatus", {{"statusCode", 3}, {"statusMessage", "busy"}}}}},
            {"events", Json::array({Event("Ok")})}},
       "backup service error (code 3): busy", 0},
      {"cancelled",
       Json{{"events", Json::array({Event("Running"), Json{{"status", "Cancelled"}, {"message", "by user"}}})}},
       "database backup was canceled: by user", 2},
      {"failed", Json{{"events", Json::array({Json{{"status", "Error"}, {"message", "disk full"}}})}},
       "database backup failed: disk full", 1},
      {"undecodable and other jobs' events, then silence",
       Json{{"events", Json::array({Json{{"raw", "not json"}}, Json{{"status", "Ok"}, {"jobId", "someone-else"}}})}},
       "timeout waiting for backup status event", 0},
  };
  for (const auto& c : cases) {
    // A fresh capture for each case keeps the status line counts per case.
    log_ = testutil::CaptureLog("info");
    StartSim(c.section);
    auto o = Options();
    o.statusWait = 1500ms;
    EXPECT_EQ(backup(o).message(), c.error) << c.what;
    EXPECT_EQ(Lines("backup status event received").size(), std::size_t(c.statusLines)) << c.what;
    // A failed database step copies nothing.
    EXPECT_FALSE(std::filesystem::exists(backupDir_.File("CAD.json"))) << c.what;
    // Stopping the simulator lets the next case start it with its own section.
    sim_.Stop();
  }
  // The capture now holds only the last case, the one with the single undecodable event.
  EXPECT_EQ(Lines("failed to unmarshal status event").size(), 1u);
}

TEST_F(BackupTest, EventsOfOtherJobsKeepTheWaitGoing) {
  // Five events of another job 600 ms apart outlast a 2 s wait that each of
  // them restarts; then this job's Ok.
  Json events = Json::array();
  // Five other-job events and the Ok, each 600 ms after the previous, take about 3.6 s in all:
  // longer than the 2 s wait, but no single gap reaches it.
  for (int i = 0; i < 5; ++i) events.push_back(Json{{"status", "Running"}, {"jobId", "other"}, {"delayMs", 600}});
  events.push_back(Event("Ok", 600));
  StartSim(Json{{"events", events}});
  auto o = Options();
  o.statusWait = 2s;
  const auto start = std::chrono::steady_clock::now();
  ASSERT_FALSE(backup(o)) << log_->All();
  EXPECT_GT(std::chrono::steady_clock::now() - start, 2s);
  // Only this job's Ok counts as received; the other job's events are skipped without a log line.
  EXPECT_EQ(Lines("backup status event received").size(), 1u);
}

TEST_F(BackupTest, MissingSnapshotSettingsAreNoFailure) {
  std::filesystem::remove(data_.File("snapshots.json"));
  StartSim(Json{{"events", Json::array({Event("Ok")})}});
  ASSERT_FALSE(backup(Options())) << log_->All();
  auto missing = Lines("source file doesn't exist");
  ASSERT_EQ(missing.size(), 1u);
  // The missing source is logged with its path, and the command still succeeds.
  EXPECT_EQ(missing[0]["data"], (Json{{"path", data_.File("snapshots.json")}}));
  EXPECT_TRUE(std::filesystem::exists(backupDir_.File("CAD.json")));
  EXPECT_FALSE(std::filesystem::exists(backupDir_.File("snapshots.json")));
}

TEST_F(BackupTest, AFolderInTheCopysPlaceFailsTheCopy) {
  StartSim(Json{{"events", Json::array({Event("Ok")})}});
  // A folder in the copy's place.
  std::filesystem::create_directories(backupDir_.File("CAD.json/inside"));
  const Error err = backup(Options());
  const std::string dest = backupDir_.File("CAD.json");
  // The error names a rename onto the destination, which the folder there makes fail.
  EXPECT_EQ(err.message(), "failed to write file " + dest + ": rename " + dest + ": Is a directory");
  auto failed = Lines("failed to copy backup file");
  ASSERT_EQ(failed.size(), 1u);
  // The same error is logged before it is returned.
  EXPECT_EQ(failed[0]["error"]["message"], err.message());
}

}  // namespace
}  // namespace olvaris::stavelincomponent
