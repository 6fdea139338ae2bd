#include "internal/log/rotating.h"

#include <gtest/gtest.h>
#include <fcntl.h>
#include <sys/mount.h>
#include <sys/stat.h>
#include <unistd.h>

#include <cerrno>
#include <cstring>
#include <filesystem>
#include <fstream>
#include <regex>
#include <set>

#include "internal/testutil/testutil.h"

using namespace olvaris;
namespace fs = std::filesystem;

namespace {

class RotatingTest : public testing::Test {
 protected:
  std::vector<fs::path> Backups() const {
    std::vector<fs::path> out;
    for (const auto& e : fs::directory_iterator(dir_ / "logs"))
      if (e.path().filename() != "app.log") out.push_back(e.path());
    std::sort(out.begin(), out.end());
    return out;
  }

  testutil::TempDir tmp_{"olv-rot-"};
  fs::path dir_ = tmp_.Path();
};

}  // namespace

TEST_F(RotatingTest, DefaultsMatchTheLogFileSettings) {
  log::RotatingOptions o;
  EXPECT_EQ(o.maxSize, 10u * 1048576u);
  EXPECT_EQ(o.maxBackups, 10);
}

TEST_F(RotatingTest, CreatesFolderAppendsAndRotatesBeforeOverflow) {
  const fs::path path = dir_ / "logs" / "app.log";
  {
    log::RotatingWriter w({.path = path.string(), .maxSize = 10, .maxBackups = 10});
    EXPECT_FALSE(w.WriteChecked("12345"));
    EXPECT_FALSE(w.WriteChecked("6789"));
    EXPECT_EQ(testutil::ReadFile(path), "123456789");
    EXPECT_TRUE(Backups().empty());
    // Would pass 10 bytes: the old file is renamed first.
    EXPECT_FALSE(w.WriteChecked("ab"));
    EXPECT_EQ(testutil::ReadFile(path), "ab");
    auto b = Backups();
    ASSERT_EQ(b.size(), 1u);
    EXPECT_EQ(testutil::ReadFile(b[0]), "123456789");
    EXPECT_TRUE(std::regex_match(b[0].filename().string(),
                                 std::regex(R"(app-\d{4}-\d{2}-\d{2}T\d{2}-\d{2}-\d{2}\.\d{3}\.log)")))
        << b[0];
  }
  // A new writer appends to the present file.
  log::RotatingWriter w2({.path = path.string(), .maxSize = 10, .maxBackups = 10});
  EXPECT_FALSE(w2.WriteChecked("cd"));
  EXPECT_EQ(testutil::ReadFile(path), "abcd");
  struct stat st {};
  ASSERT_EQ(stat(path.c_str(), &st), 0);
  EXPECT_EQ(st.st_mode & 0777, 0600u);
}

TEST_F(RotatingTest, OversizeWriteIsRefused) {
  const fs::path path = dir_ / "logs" / "app.log";
  log::RotatingWriter w({.path = path.string(), .maxSize = 8, .maxBackups = 10});
  auto e = w.WriteChecked("123456789");
  ASSERT_TRUE(e);
  EXPECT_EQ(e.message(), "write length 9 exceeds maximum file size 8");
  w.Write("123456789");                      // dropped quietly
  EXPECT_FALSE(w.WriteChecked("12345678"));  // exactly the maximum fits
  EXPECT_EQ(testutil::ReadFile(path), "12345678");
}

TEST_F(RotatingTest, KeepsTheNewestTenOldFiles) {
  const fs::path path = dir_ / "logs" / "app.log";
  log::RotatingWriter w({.path = path.string(), .maxSize = 4, .maxBackups = 10});
  for (int i = 0; i < 15; ++i) ASSERT_FALSE(w.WriteChecked(std::string(1, char('a' + i)) + "xyz"));
  auto b = Backups();
  ASSERT_EQ(b.size(), 10u);  // even several rotations within one millisecond keep distinct names
  // Names sort by time: the oldest kept is the 5th write, the newest the 14th.
  EXPECT_EQ(testutil::ReadFile(b.front()), "exyz");
  EXPECT_EQ(testutil::ReadFile(b.back()), "nxyz");
  EXPECT_EQ(testutil::ReadFile(path), "oxyz");
  // Unrelated files in the folder are left alone.
  std::ofstream(dir_ / "logs" / "other.txt") << "x";
  ASSERT_FALSE(w.WriteChecked("pxyz"));
  EXPECT_TRUE(fs::exists(dir_ / "logs" / "other.txt"));
}

TEST_F(RotatingTest, ExistingFullFileIsRotatedOnOpen) {
  const fs::path path = dir_ / "logs" / "app.log";
  fs::create_directories(path.parent_path());
  std::ofstream(path) << "0123456789";
  log::RotatingWriter w({.path = path.string(), .maxSize = 10, .maxBackups = 10});
  EXPECT_FALSE(w.WriteChecked("x"));
  EXPECT_EQ(testutil::ReadFile(path), "x");
  ASSERT_EQ(Backups().size(), 1u);
}

// A link planted under the log file's name is never written through: it is
// moved aside like an old file and a new regular file is started.
TEST_F(RotatingTest, PlantedLinkIsNeverFollowed) {
  const fs::path path = dir_ / "logs" / "app.log";
  fs::create_directories(path.parent_path());
  const fs::path victim = dir_ / "victim.txt";
  std::ofstream(victim) << "keep";
  fs::create_symlink(victim, path);
  log::RotatingWriter w({.path = path.string(), .maxSize = 100, .maxBackups = 10});
  EXPECT_FALSE(w.WriteChecked("line"));
  EXPECT_EQ(testutil::ReadFile(victim), "keep");
  EXPECT_FALSE(fs::is_symlink(path));
  EXPECT_EQ(testutil::ReadFile(path), "line");
}

TEST_F(RotatingTest, AnotherUsersFileIsRefusedWhenAskedTo) {
  const fs::path path = dir_ / "logs" / "app.log";
  fs::create_directories(path.parent_path());
  std::ofstream(path) << "theirs\n";
  if (::chown(path.c_str(), 65534, 65534) != 0) GTEST_SKIP() << "cannot give the file away";
  log::RotatingWriter own({.path = path.string(), .maxSize = 100, .maxBackups = 10, .ownFileOnly = true});
  EXPECT_EQ(own.WriteChecked("mine\n").message(), "log file " + path.string() + " belongs to another user");
  EXPECT_EQ(testutil::ReadFile(path), "theirs\n");
  EXPECT_TRUE(Backups().empty());
  // Without the option the file is appended to, as the service's own log is.
  log::RotatingWriter any({.path = path.string(), .maxSize = 100, .maxBackups = 10});
  EXPECT_FALSE(any.WriteChecked("mine\n"));
  EXPECT_EQ(testutil::ReadFile(path), "theirs\nmine\n");
}

TEST_F(RotatingTest, AsLoggerOutput) {
  const fs::path path = dir_ / "logs" / "app.log";
  auto w = std::make_shared<log::RotatingWriter>(log::RotatingOptions{.path = path.string()});
  log::Logger l(w, log::kInfo);
  l.Info("hello", "k", 1);
  l.Flush();
  EXPECT_NE(testutil::ReadFile(path).find("\"message\":\"hello\",\"data\":{\"k\":1}}\n"), std::string::npos);
}

// A full disk: a small file system of its own (needs the right to mount one).
TEST_F(RotatingTest, FullDiskWritesWholeLinesAndCountsTheDropped) {
  fs::create_directories(dir_);
  if (::mount("tmpfs", dir_.c_str(), "tmpfs", 0, "size=64k") != 0)
    GTEST_SKIP() << "cannot mount a small file system here: " << std::strerror(errno);
  struct Unmount {
    fs::path d;
    ~Unmount() { ::umount2(d.c_str(), MNT_DETACH); }
  } unmount{dir_};

  log::RotatingWriter w({(dir_ / "logs" / "app.log").string(), 1 << 20, 2});
  ASSERT_FALSE(w.WriteChecked("{\"first\":1}\n"));
  // Fill what is left, so that the log file has only the rest of its page.
  {
    const int fd = ::open((dir_ / "fill").c_str(), O_WRONLY | O_CREAT, 0600);
    ASSERT_GE(fd, 0);
    const std::string block(512, 'f');
    while (::write(fd, block.data(), block.size()) > 0) {
    }
    while (::write(fd, "f", 1) > 0) {
    }
    ::close(fd);
  }
  std::vector<std::string> lines;
  int failed = 0;
  for (int i = 0; i < 40; ++i) {
    std::string line = "{\"line\":" + std::to_string(i) + ",\"pad\":\"" + std::string(250, 'p') + "\"}\n";
    if (w.WriteChecked(line)) ++failed;
    lines.push_back(std::move(line));
  }
  ASSERT_GT(failed, 0);
  const std::string full = testutil::ReadFile(dir_ / "logs" / "app.log");
  // Whole lines only: the ones that went in, in order.
  std::string expected = "{\"first\":1}\n";
  for (int i = 0; i < 40 - failed; ++i) expected += lines[i];
  EXPECT_EQ(full, expected);

  fs::remove(dir_ / "fill");
  ASSERT_FALSE(w.WriteChecked("{\"after\":1}\n"));
  const std::string after = testutil::ReadFile(dir_ / "logs" / "app.log");
  ASSERT_EQ(after.compare(0, full.size(), full), 0);
  const std::string rest = after.substr(full.size());
  const auto nl = rest.find('\n');
  ASSERT_NE(nl, std::string::npos);
  const std::string note = rest.substr(0, nl);
  EXPECT_NE(note.find("\"message\":\"log lines dropped\""), std::string::npos) << note;
  EXPECT_NE(note.find("\"count\":" + std::to_string(failed)), std::string::npos) << note;
  EXPECT_EQ(rest.substr(nl + 1), "{\"after\":1}\n");
}
