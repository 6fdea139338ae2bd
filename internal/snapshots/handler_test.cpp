/*
 * Tests that the clear-config handler stops a running manager and resets the stored settings
 * whatever the request. They also check that it still answers 200 and logs when the settings file
 * cannot be written.
 */
#include "internal/snapshots/handler.h"

#include <gtest/gtest.h>

#include "internal/snapshots/config.h"
#include "internal/snapshots/manager.h"
#include "internal/snapshots/testing/support.h"
#include "internal/testutil/testutil.h"

namespace olvaris::snapshots {
namespace {

using testing::TempDir;
using testutil::ReadFile;

// A client that never reports bookmarks, so each run of a started manager writes nothing and Stop
// returns promptly.
class IdleClient : public stavelinClient {
 public:
  utils::Result<std::vector<Event>> GetEvents(const std::string&, std::int64_t) override {
    return std::vector<Event>{};
  }
  utils::Result<std::string> GetEventsSession(const std::vector<std::string>&) override { return std::string("s"); }
  utils::Result<std::vector<RecordingSnapshot>> GetRecordingSnapshots(
      const std::vector<RecordingSnapshotRequest>&) override {
    return std::vector<RecordingSnapshot>{};
  }
};

TEST(SnapshotsClearConfigHandler, StopsAndClearsWhateverTheRequest) {
  // Each method gets fresh folders and settings, so no iteration inherits state from the one
  // before.
  for (const char* method : {"GET", "POST", "DELETE"}) {
    SCOPED_TRACE(method);
    TempDir data, out;
    ASSERT_FALSE(LoadConfig(data.Path()));
    ASSERT_FALSE(SetLocation(out.Path()));
    ASSERT_FALSE(SetIsEnabled(true));
    IdleClient client;
    Manager m(&client, std::chrono::hours(1));
    m.Start();
    ASSERT_TRUE(m.Running());

    auto handler = ClearConfigHandler([&] { m.Stop(); });
    // The truncated JSON body checks that the handler never parses what it receives.
    auto reply = handler({.method = method, .target = "/snapshots-clear-config", .body = "{\"junk\":"});
    EXPECT_EQ(reply.status, 200);
    EXPECT_EQ(reply.body, "");
    EXPECT_FALSE(m.Running());
    EXPECT_EQ(CurrentConfig(), snapshotConfig{});
    // The file on disk must hold exactly what the default settings marshal to.
    EXPECT_EQ(ReadFile(data.path() / "snapshots.json"), MarshalConfig({}));
  }
}

TEST(SnapshotsClearConfigHandler, AnswersOkWhenTheFileCannotBeWritten) {
  auto logs = testutil::CaptureLog();
  TempDir out;
  auto data = std::make_unique<TempDir>();
  ASSERT_FALSE(LoadConfig(data->Path()));
  ASSERT_FALSE(SetLocation(out.Path()));
  ASSERT_FALSE(SetIsEnabled(true));
  IdleClient client;
  Manager m(&client, std::chrono::hours(1));
  m.Start();
  // With the data folder removed, both settings writes fail while the manager is still running.
  data.reset();  // the data folder is gone

  auto reply = ClearConfigHandler([&] { m.Stop(); })({});
  EXPECT_EQ(reply.status, 200);
  EXPECT_FALSE(m.Running());
  // Neither write reached the file, so the in-memory settings keep their enabled state and folder.
  EXPECT_EQ(CurrentConfig(), (snapshotConfig{true, out.Path()}));  // memory follows the file
  EXPECT_TRUE(logs->Contains("failed to clear snapshot settings"));
}

}  // namespace
}  // namespace olvaris::snapshots
