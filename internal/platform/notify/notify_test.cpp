/*
 * Exercises the notifier against real temporary folders: recognising file system types, create,
 * write, remove and move-in events in each Mode, Close ending the stream promptly, Wake, refused
 * folders, and a vanished scanned folder being reported once. WaitEvent and Quiet read the stream
 * with short timeouts until a deadline. Other messages are skipped along the way.
 */
#include "internal/platform/notify/notify.h"

#include <gtest/gtest.h>
#include <unistd.h>

#include <filesystem>
#include <fstream>

#include "internal/testutil/testutil.h"

namespace olvaris::platform::notify {
namespace {

using namespace std::chrono_literals;

using testutil::TempDir;

void Append(const std::string& path, const std::string& text) { std::ofstream(path, std::ios::app) << text; }

// Reads messages until one event for `name` carries `op`, or the time is up.
bool WaitEvent(Notifier& n, const std::string& name, std::uint32_t op, std::chrono::milliseconds timeout = 3s) {
  const auto deadline = std::chrono::steady_clock::now() + timeout;
  while (std::chrono::steady_clock::now() < deadline) {
    Message m;
    // A time-out or a closed stream just retries until the deadline; non-matching messages are
    // dropped.
    if (n.Messages().ReceiveFor(m, 50ms) != utils::RecvStatus::Value) continue;
    if (m.kind == Message::Event && m.event.Name == name && m.event.Has(op)) return true;
  }
  return false;
}

// No event at all for `name` within the time.
bool Quiet(Notifier& n, const std::string& name, std::chrono::milliseconds d) {
  const auto deadline = std::chrono::steady_clock::now() + d;
  while (std::chrono::steady_clock::now() < deadline) {
    Message m;
    if (n.Messages().ReceiveFor(m, 20ms) == utils::RecvStatus::Value && m.kind == Message::Event &&
        m.event.Name == name)
      return false;
  }
  return true;
}

TEST(NotifyFsType, NetworkTypes) {
  struct Case {
    std::int64_t type;
    bool network;
  };
  const Case cases[] = {
      {0xFF534D42, true},   // cifs
      {0xFE534D42, true},   // smb2
      {0x6969, true},       // nfs
      {0x65735546, true},   // fuse
      {0xEF53, false},      // ext4
      {0x01021994, false},  // tmpfs
      {0x58465342, false},  // xfs
      {0x9123683E, false},  // btrfs
  };
  for (const auto& c : cases) EXPECT_EQ(IsNetworkFileSystemType(c.type), c.network) << std::hex << c.type;
  // The temporary folder may be on any file system, so only success of the check is required.
  auto local = IsOnNetworkFileSystem(std::filesystem::temp_directory_path().string());
  ASSERT_TRUE(local.ok()) << local.error().message();
  EXPECT_FALSE(IsOnNetworkFileSystem("/nonexistent/folder").ok());
}

class NotifyModes : public ::testing::TestWithParam<Mode> {};

TEST_P(NotifyModes, CreateWriteRemove) {
  TempDir dir;
  Append(dir.File("old.csv"), "there before");
  // A 50 ms interval keeps scan-based modes quick enough for the waits below.
  auto n = Notifier::Create({GetParam(), 50ms});
  ASSERT_TRUE(n.ok()) << n.error().message();
  ASSERT_FALSE((*n)->Add(dir.Path()));
  // On the local temporary folder, Auto chooses inotify alone; only Poll mode scans.
  EXPECT_EQ((*n)->IsPolled(dir.Path()), GetParam() == Mode::Poll);

  // A file that existed before is no change.
  EXPECT_TRUE(Quiet(**n, dir.File("old.csv"), 200ms));

  Append(dir.File("a.csv"), "one");
  // A scan takes its picture before it reports, so the append below is a
  // change of the next one.
  EXPECT_TRUE(WaitEvent(**n, dir.File("a.csv"), kCreate));
  Append(dir.File("a.csv"), "two");
  EXPECT_TRUE(WaitEvent(**n, dir.File("a.csv"), kWrite));
  std::filesystem::remove(dir.File("a.csv"));
  EXPECT_TRUE(WaitEvent(**n, dir.File("a.csv"), kRemove));

  // A file moved in is created.
  TempDir other;
  Append(other.File("b.xml"), "<x/>");
  // Inotify reports IN_MOVED_TO; a scan sees a new name. Both come out as kCreate.
  std::filesystem::rename(other.File("b.xml"), dir.File("b.xml"));
  EXPECT_TRUE(WaitEvent(**n, dir.File("b.xml"), kCreate));
  EXPECT_FALSE((*n)->Close());
}

INSTANTIATE_TEST_SUITE_P(Modes, NotifyModes, ::testing::Values(Mode::Inotify, Mode::Poll, Mode::Auto));

TEST(NotifyTest, CloseEndsStreamWithoutAnEvent) {
  TempDir dir;
  for (Mode mode : {Mode::Auto, Mode::Poll}) {
    // A 10 s interval means only Close can end the reader's wait within the 2 s checked below.
    auto n = Notifier::Create({mode, 10000ms});
    ASSERT_TRUE(n.ok());
    ASSERT_FALSE((*n)->Add(dir.Path()));
    std::thread reader([&] {
      // Receive returns empty once the channel is closed, which ends this loop.
      while ((*n)->Messages().Receive()) {
      }
    });
    const auto t0 = std::chrono::steady_clock::now();
    EXPECT_FALSE((*n)->Close());
    reader.join();
    EXPECT_LT(std::chrono::steady_clock::now() - t0, 2s);
    EXPECT_TRUE((*n)->Messages().IsClosed());
    EXPECT_FALSE((*n)->Close());  // twice is fine
  }
}

TEST(NotifyTest, WakeAndBadFolders) {
  TempDir dir;
  auto n = Notifier::Create();
  ASSERT_TRUE(n.ok());
  (*n)->Wake();
  Message m;
  // The wake message arrives without any folder being added.
  ASSERT_EQ((*n)->Messages().ReceiveFor(m, 1s), utils::RecvStatus::Value);
  EXPECT_EQ(m.kind, Message::Wake);

  Append(dir.File("file"), "x");
  // A regular file is refused as not a directory, and a missing path fails its stat.
  EXPECT_TRUE((*n)->Add(dir.File("file")));
  EXPECT_TRUE((*n)->Add(dir.File("missing")));
}

TEST(NotifyTest, ScanReportsFolderTroubleOnce) {
  TempDir dir;
  const std::string sub = dir.File("sub");
  std::filesystem::create_directory(sub);
  auto n = Notifier::Create({Mode::Poll, 20ms});
  ASSERT_TRUE(n.ok());
  ASSERT_FALSE((*n)->Add(sub));
  // With 20 ms scans over 400 ms, about twenty scans fail, yet only the first is reported.
  std::filesystem::remove(sub);
  int errors = 0;
  const auto deadline = std::chrono::steady_clock::now() + 400ms;
  while (std::chrono::steady_clock::now() < deadline) {
    Message m;
    if ((*n)->Messages().ReceiveFor(m, 20ms) == utils::RecvStatus::Value && m.kind == Message::Error) ++errors;
  }
  EXPECT_EQ(errors, 1);
}

}  // namespace
}  // namespace olvaris::platform::notify
