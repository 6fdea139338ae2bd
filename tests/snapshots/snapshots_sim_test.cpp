// The snapshot export end to end: the manager drives the real video
// management client against tools/stavelin-sim and writes into a folder.
#include <gtest/gtest.h>
#include <stdlib.h>
#include <time.h>

#include <algorithm>
#include <filesystem>
#include <fstream>
#include <mutex>
#include <sstream>
#include <thread>

#include "internal/log/log.h"
#include "cmd/stavelincomponent/stavelin_clients.h"
#include "internal/snapshots/config.h"
#include "internal/snapshots/handler.h"
#include "internal/snapshots/manager.h"
#include "internal/snapshots/testing/support.h"
#include "internal/stavelin/http_client.h"
#include "internal/stavelin/stavelin_impl.h"
#include "internal/testutil/sim_process.h"
#include "internal/testutil/testutil.h"
#include "internal/utils/encoding.h"

namespace olvaris::snapshots {
namespace {

using namespace std::chrono_literals;
using testutil::Json;
namespace fs = std::filesystem;

using testing::ListDir;
using testutil::ReadFile;

const std::string kJpegA = std::string("\xff\xd8\xff\xe0\x00\x10JFIF-a", 12);
const std::string kJpegB = std::string("\xff\xd8\xff\xdb\x00\x43-b", 9);

// `fromPoll`: the GetEvents call (1-based) that may first deliver it.
Json Bookmark(const std::string& start, const std::string& camera, const std::string& user, int fromPoll = 0) {
  return Json{{"eventId", "ev-" + camera + "-" + start},
              {"creationTime", start},
              {"startTime", start},
              {"cameraId", camera},
              {"userName", user},
              {"availableFromPoll", fromPoll}};
}

// Two bookmarks: one at +02:00 whose snapshot the server dates in UTC, one
// of a user whose name tries to leave the folder.
Json TwoBookmarks() {
  return Json{
      {"maxLongPollMs", 50},
      {"bookmarks", Json::array({Bookmark("2026-01-27T09:15:30.5+02:00", "cam-1", "Ann"),
                                 Bookmark("2026-01-27T07:20:00Z", "cam-2", "../../evil:<x>|\x01")})},
      {"snapshots",
       Json::array({
           Json{{"cameraId", "cam-1"},
                {"time", "2026-01-27 09:15:30"},
                {"replyTime", "2026-01-27 07:15:30"},
                {"imageData", utils::Base64Encode(kJpegA)}},
           Json{{"cameraId", "cam-2"}, {"time", "2026-01-27 07:20:00"}, {"imageData", utils::Base64Encode(kJpegB)}},
       })},
  };
}

// Local time of the file names: Central European time (UTC+1 in January).
const char* const kFileA = "2026-01-27_08-15-30_Ann.jpg";
const char* const kFileB = "2026-01-27_08-20-00_....evilx.jpg";

class SnapshotsAgainstSim : public ::testing::Test {
 protected:
  void SetUp() override {
    testing::FixTimeZone();
    logs_ = testutil::CaptureLog("debug");
    root_ = testutil::MakeTempDir("snapshots-sim");
    data_ = root_ / "data";
    out_ = root_ / "export" / "folder";
    fs::create_directories(data_);
    fs::create_directories(out_);
    ASSERT_FALSE(LoadConfig(data_.string()));
    ASSERT_FALSE(SetLocation(out_.string()));
    ASSERT_FALSE(SetIsEnabled(true));
  }
  void TearDown() override {
    manager_.reset();
    std::error_code ec;
    fs::remove_all(root_, ec);
  }

  void StartPeer(const Json& scenario, std::chrono::milliseconds pollInterval = 1h) {
    manager_.reset();  // before the client it uses
    auto err = sim_.Start(scenario);
    ASSERT_FALSE(err) << err.message();
    auto http = stavelin::NewHttpClient(sim_.Certificate().get(), 5s);
    ASSERT_TRUE(http.ok()) << http.error().message();
    impl_ = stavelin::NewStavelin(sim_.BaseUrl(), sim_.ApiKey(), *http, nullptr, "localhost:29246");
    client_ = stavelincomponent::NewStavelinClient<stavelinClient>(*impl_);
    manager_ = NewManager(client_.get(), pollInterval);
  }

  // Start, then Stop: the stop signal is taken only after the first run, so
  // exactly one export has run when this returns.
  void RunOnce() {
    manager_->Start();
    ASSERT_TRUE(manager_->Running());
    manager_->Stop();
  }

  std::vector<std::string> Sessions(const std::string& facadeMethod) {
    std::vector<std::string> ids;
    for (const auto& c : sim_.Calls(facadeMethod)) ids.push_back(c["json"].value("sessionId", ""));
    return ids;
  }

  bool WaitForCalls(const std::string& facadeMethod, std::size_t n, std::chrono::milliseconds limit = 10s) {
    return sim_.WaitFor(
        [&](const std::vector<Json>& journal) {
          std::size_t count = 0;
          for (const auto& e : journal)
            if (e.value("facade", "") + "/" + e.value("apiMethod", "") == facadeMethod) ++count;
          return count >= n;
        },
        limit);
  }

  testutil::SimProcess sim_;
  std::shared_ptr<testutil::LineWriter> logs_;
  fs::path root_, data_, out_;
  std::shared_ptr<stavelin::StavelinImpl> impl_;
  std::unique_ptr<stavelinClient> client_;  // over impl, for manager
  std::unique_ptr<Manager> manager_;
};

TEST_F(SnapshotsAgainstSim, PollWritesOneJpegPerBookmark) {
  StartPeer(TwoBookmarks());
  RunOnce();

  auto sessions = sim_.Calls("EventSubscriptionFacade/GetEventsSession");
  ASSERT_EQ(sessions.size(), 1u);
  EXPECT_EQ(sessions[0]["json"], (Json{{"subscriptions", Json::array({"OlvarisBookmarkEvent"})}}));
  auto events = sim_.Calls("EventSubscriptionFacade/GetEvents");
  ASSERT_EQ(events.size(), 1u);
  EXPECT_EQ(events[0]["json"]["timeoutInMs"], 1000);

  // One snapshot request for both bookmarks, each time in its bookmark's own
  // offset, without a zone.
  auto snaps = sim_.Calls("RecordingSnapshotFacade/GetSnapshots");
  ASSERT_EQ(snaps.size(), 1u);
  const Json& reqs = snaps[0]["json"]["snapshotRequests"];
  ASSERT_EQ(reqs.size(), 2u);
  EXPECT_EQ(reqs[0]["cameraId"]["Id"], "cam-1");
  EXPECT_EQ(reqs[0]["time"], "2026-01-27 09:15:30");
  EXPECT_EQ(reqs[1]["cameraId"]["Id"], "cam-2");
  EXPECT_EQ(reqs[1]["time"], "2026-01-27 07:20:00");

  EXPECT_EQ(ListDir(out_), (std::vector<std::string>{kFileA, kFileB}));
  EXPECT_EQ(ReadFile(out_ / kFileA), kJpegA);
  EXPECT_EQ(ReadFile(out_ / kFileB), kJpegB);
  // The hostile name stayed inside the folder.
  EXPECT_EQ(ListDir(root_ / "export"), std::vector<std::string>{"folder"});
  EXPECT_EQ(ListDir(data_), std::vector<std::string>{"snapshots.json"});
  EXPECT_FALSE(logs_->Contains("Failed to save snapshot"));
}

TEST_F(SnapshotsAgainstSim, NoBookmarksMeansNoSnapshotRequest) {
  StartPeer(Json{{"maxLongPollMs", 50}});
  RunOnce();
  EXPECT_EQ(sim_.Calls("EventSubscriptionFacade/GetEvents").size(), 1u);
  EXPECT_TRUE(sim_.Calls("RecordingSnapshotFacade/GetSnapshots").empty());
  EXPECT_TRUE(ListDir(out_).empty());
}

TEST_F(SnapshotsAgainstSim, LaterBookmarksArriveOnLaterPolls) {
  auto scenario = TwoBookmarks();
  scenario["bookmarks"][1]["availableFromPoll"] = 2;
  StartPeer(scenario, 100ms);
  manager_->Start();
  ASSERT_TRUE(WaitForCalls("RecordingSnapshotFacade/GetSnapshots", 2));
  manager_->Stop();
  EXPECT_EQ(ListDir(out_), (std::vector<std::string>{kFileA, kFileB}));
  EXPECT_EQ(sim_.Calls("EventSubscriptionFacade/GetEventsSession").size(), 1u);
  auto snaps = sim_.Calls("RecordingSnapshotFacade/GetSnapshots");
  EXPECT_EQ(snaps[0]["json"]["snapshotRequests"].size(), 1u);
  EXPECT_EQ(snaps[1]["json"]["snapshotRequests"].size(), 1u);
}

TEST_F(SnapshotsAgainstSim, ServerErrorsDropTheSession) {
  struct Case {
    const char* method;
    const char* logged;
  };
  for (auto c :
       {Case{"EventSubscriptionFacade/GetEvents", "failed to get events: {HttpErrorCode:500"},
        Case{"RecordingSnapshotFacade/GetSnapshots", "failed to get snapshots: {HttpErrorCode:500"},
        Case{"EventSubscriptionFacade/GetEventsSession", "failed to get events session: {HttpErrorCode:500"}}) {
    SCOPED_TRACE(c.method);
    sim_.Stop();
    auto scenario = TwoBookmarks();
    scenario["faults"] = Json{{c.method, Json{{"status", 500}, {"times", 1}}}};
    StartPeer(scenario, 50ms);
    manager_->Start();
    ASSERT_TRUE(WaitForCalls("EventSubscriptionFacade/GetEvents", 3));
    manager_->Stop();
    EXPECT_TRUE(logs_->Contains("Failed to save snapshot"));
    EXPECT_TRUE(logs_->Contains(c.logged));
    // The failed run gives up its session; the next opens a new one and
    // keeps it.
    auto ids = Sessions("EventSubscriptionFacade/GetEvents");
    ASSERT_GE(ids.size(), 3u);
    const std::size_t opened = sim_.Calls("EventSubscriptionFacade/GetEventsSession").size();
    if (std::string(c.method) == "EventSubscriptionFacade/GetEventsSession") {
      EXPECT_EQ(opened, 2u);
      EXPECT_EQ(ids[0], ids[1]);
    } else {
      EXPECT_EQ(opened, 2u);
      EXPECT_NE(ids[0], ids[1]);
      EXPECT_EQ(ids[1], ids[2]);
    }
    // The new session delivers the bookmarks again, so the files are there.
    EXPECT_EQ(ListDir(out_), (std::vector<std::string>{kFileA, kFileB}));
  }
}

TEST_F(SnapshotsAgainstSim, FileErrorsKeepTheSession) {
  auto scenario = TwoBookmarks();
  scenario["bookmarks"].push_back(Bookmark("2026-01-27T07:30:00Z", "cam-3", "Cid", 2));
  scenario["defaultSnapshotImage"] = utils::Base64Encode("c");
  StartPeer(scenario, 50ms);
  // A folder where Ann's file should go: that one write fails.
  fs::create_directories(out_ / kFileA / "occupied");
  manager_->Start();
  ASSERT_TRUE(WaitForCalls("RecordingSnapshotFacade/GetSnapshots", 2));
  manager_->Stop();

  EXPECT_TRUE(logs_->Contains("failed to create image file"));
  EXPECT_EQ(sim_.Calls("EventSubscriptionFacade/GetEventsSession").size(), 1u);
  for (const auto& id : Sessions("EventSubscriptionFacade/GetEvents")) EXPECT_EQ(id, "session-1");
  EXPECT_EQ(ReadFile(out_ / kFileB), kJpegB);
  // cam-3's snapshot time defaults to the request text, read as UTC.
  EXPECT_EQ(ReadFile(out_ / "2026-01-27_08-30-00_Cid.jpg"), "c") << ::testing::PrintToString(ListDir(out_));
}

TEST_F(SnapshotsAgainstSim, ToggleAndReset) {
  StartPeer(TwoBookmarks(), 50ms);
  ASSERT_FALSE(SetIsEnabled(false));
  manager_->Toggle();
  EXPECT_FALSE(manager_->Running());
  EXPECT_TRUE(sim_.Calls().empty());

  ASSERT_FALSE(SetIsEnabled(true));
  manager_->Toggle();
  EXPECT_TRUE(manager_->Running());
  ASSERT_TRUE(WaitForCalls("RecordingSnapshotFacade/GetSnapshots", 1));

  auto handler = ClearConfigHandler([m = manager_.get()] { m->Stop(); });
  auto reply = handler({.method = "POST", .target = "/snapshots-clear-config", .body = "anything"});
  EXPECT_EQ(reply.status, 200);
  EXPECT_TRUE(reply.body.empty());
  EXPECT_FALSE(manager_->Running());
  EXPECT_EQ(CurrentConfig(), snapshotConfig{});
  EXPECT_EQ(ReadFile(data_ / "snapshots.json"), "{\n \"isEnabled\": false,\n \"path\": \"\"\n}");

  // Nothing polls any more, and Toggle or Start keep it that way.
  const auto calls = sim_.Calls().size();
  manager_->Toggle();
  manager_->Start();
  EXPECT_FALSE(manager_->Running());
  // A real pause of four poll intervals: nothing may poll in it.
  std::this_thread::sleep_for(200ms);
  EXPECT_EQ(sim_.Calls().size(), calls);
  EXPECT_EQ(ListDir(out_), (std::vector<std::string>{kFileA, kFileB}));
}

}  // namespace
}  // namespace olvaris::snapshots
