/*
 * Tests the process-wide snapshot settings through their public calls, each test loading from a
 * fresh temporary folder. The settings live in one shared record, so each test loads before
 * asserting, and the failure cases first set known values so they can check those survive. Checks
 * cover exact bytes, the 0600 mode, leftover temporaries and file-memory agreement under
 * concurrent setters.
 */
#include "internal/snapshots/config.h"

#include <gtest/gtest.h>
#include <sys/stat.h>

#include <thread>

#include "internal/env/env.h"
#include "internal/env/testing/env.h"
#include "internal/snapshots/testing/support.h"
#include "internal/testutil/testutil.h"

namespace olvaris::snapshots {
namespace {

using testing::ListDir;
using testing::TempDir;
using testutil::ReadFile;

// The bytes MarshalConfig yields for the default settings: one-space indent and no trailing
// newline.
constexpr const char* kDefaultFile = "{\n \"isEnabled\": false,\n \"path\": \"\"\n}";

// Keeps only the permission bits, with the file type masked out; a failed stat also fails the
// calling test.
mode_t FileMode(const std::filesystem::path& p) {
  struct stat st {};
  EXPECT_EQ(::stat(p.c_str(), &st), 0);
  return st.st_mode & 07777;
}

void WriteRaw(const std::filesystem::path& p, const std::string& text) { std::ofstream(p, std::ios::binary) << text; }

std::filesystem::path WithFile(const std::filesystem::path& d, const std::string& text) {
  WriteRaw(d / "snapshots.json", text);
  return d;
}

TEST(SnapshotsConfig, MissingFileWritesTheDefault) {
  TempDir dir;
  ASSERT_FALSE(LoadConfig(dir.Path()));
  EXPECT_EQ(CurrentConfig(), snapshotConfig{});
  auto file = dir.path() / "snapshots.json";
  EXPECT_EQ(ReadFile(file), kDefaultFile);
  EXPECT_EQ(FileMode(file), 0600u);
  EXPECT_EQ(ListDir(dir.path()), std::vector<std::string>{"snapshots.json"});  // no temporary left
}

TEST(SnapshotsConfig, ReadsExistingFiles) {
  struct Case {
    const char* name;
    const char* text;
    snapshotConfig want;
  };
  // As these cases show, members match whatever their letter case, unknown members are ignored and
  // null keeps the default.
  const Case cases[] = {
      {"empty object", "{}", {}},
      {"both members", R"({"isEnabled": true, "path": "/srv/snaps"})", {true, "/srv/snaps"}},
      {"other letter case and extra members", R"({"ISENABLED": true, "Path": "/a", "x": [1]})", {true, "/a"}},
      {"null members", R"({"isEnabled": null, "path": null})", {}},
      {"escaped path", R"({"path": "a\u0026b"})", {false, "a&b"}},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.name);
    TempDir dir;
    WriteRaw(dir.path() / "snapshots.json", c.text);
    ASSERT_FALSE(LoadConfig(dir.Path()));
    EXPECT_EQ(CurrentConfig(), c.want);
    EXPECT_EQ(ReadFile(dir.path() / "snapshots.json"), c.text);  // reading never rewrites
  }
}

TEST(SnapshotsConfig, LoadFailuresKeepTheSettings) {
  auto logs = testutil::CaptureLog();
  struct Case {
    const char* name;
    // Prepares the data folder below the test folder and names it.
    std::function<std::filesystem::path(const std::filesystem::path&)> prepare;
    const char* logged;
  };
  // Each case fails in a different step of LoadConfig (read, parse, stat, default write), which
  // the logged message tells apart.
  const Case cases[] = {
      {"not JSON", [](auto& d) { return WithFile(d, "{\"isEnabled\": tru"); }, "Failed to unmarshal config file"},
      {"empty file", [](auto& d) { return WithFile(d, ""); }, "Failed to unmarshal config file"},
      {"wrong type", [](auto& d) { return WithFile(d, R"({"isEnabled": "yes"})"); }, "Failed to unmarshal config file"},
      {"not an object", [](auto& d) { return WithFile(d, "[]"); }, "Failed to unmarshal config file"},
      {"a folder in its place",
       [](auto& d) {
         std::filesystem::create_directory(d / "snapshots.json");
         return d;
       },
       "Failed to read config file"},
      {"data folder is a file",
       [](auto& d) {
         // Stat of a path below a plain file fails with ENOTDIR, not ENOENT, so LoadConfig takes
         // its error branch instead of writing the default.
         WriteRaw(d / "plain", "x");
         return d / "plain";
       },
       "Failed to create config file"},
      {"data folder missing", [](auto& d) { return d / "missing"; }, "Failed to write config file"},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.name);
    TempDir good;
    // Known settings first, so a failed load can be seen to leave them untouched.
    ASSERT_FALSE(LoadConfig(good.Path()));
    ASSERT_FALSE(SetLocation("/kept"));

    TempDir dir;
    auto err = LoadConfig(c.prepare(dir.path()).string());
    ASSERT_TRUE(err);
    // Rfind from position 0 checks only that the wrapped message starts with LoadConfig's prefix.
    EXPECT_EQ(err.message().rfind("failed to load config: ", 0), 0u) << err.message();
    EXPECT_EQ(CurrentConfig(), (snapshotConfig{false, "/kept"}));
    EXPECT_TRUE(logs->Contains(c.logged)) << c.logged;
  }
}

TEST(SnapshotsConfig, SettersWriteExactBytes) {
  TempDir dir;
  ASSERT_FALSE(LoadConfig(dir.Path()));
  auto file = dir.path() / "snapshots.json";

  ASSERT_FALSE(SetLocation("C:\\snaps <&> \"x\""));
  EXPECT_EQ(ReadFile(file), "{\n \"isEnabled\": false,\n \"path\": \"C:\\\\snaps \\u003c\\u0026\\u003e \\\"x\\\"\"\n}");
  ASSERT_FALSE(SetIsEnabled(true));
  EXPECT_EQ(ReadFile(file), "{\n \"isEnabled\": true,\n \"path\": \"C:\\\\snaps \\u003c\\u0026\\u003e \\\"x\\\"\"\n}");
  EXPECT_EQ(FileMode(file), 0600u);

  // The file reads back as the same settings.
  auto before = CurrentConfig();
  ASSERT_FALSE(LoadConfig(dir.Path()));
  EXPECT_EQ(CurrentConfig(), before);
  EXPECT_EQ(before, (snapshotConfig{true, "C:\\snaps <&> \"x\""}));
}

TEST(SnapshotsConfig, EnabledWithoutFolderIsAccepted) {
  TempDir dir;
  ASSERT_FALSE(LoadConfig(dir.Path()));
  // The flag is stored even with no folder; per the header the export itself then does not run.
  ASSERT_FALSE(SetIsEnabled(true));
  EXPECT_EQ(CurrentConfig(), (snapshotConfig{true, ""}));
}

TEST(SnapshotsConfig, ExistingFileModeBecomesOwnerOnly) {
  TempDir dir;
  auto file = dir.path() / "snapshots.json";
  WriteRaw(file, "{}");
  ::chmod(file.c_str(), 0644);
  ASSERT_FALSE(LoadConfig(dir.Path()));
  // Loading leaves the 0644 file as it is; only the setter's replacement gives it mode 0600.
  ASSERT_FALSE(SetIsEnabled(true));
  EXPECT_EQ(FileMode(file), 0600u);
}

TEST(SnapshotsConfig, FailedWriteLeavesMemoryAndFolderClean) {
  auto logs = testutil::CaptureLog();
  TempDir dir;
  ASSERT_FALSE(LoadConfig(dir.Path()));
  ASSERT_FALSE(SetLocation("/first"));

  // A non-empty folder in the file's place: the final rename must fail.
  auto file = dir.path() / "snapshots.json";
  std::filesystem::remove(file);
  std::filesystem::create_directories(file / "inside");

  // Both setters fail, and each builds from the in-memory record, so neither failed change leaks
  // into the next.
  EXPECT_TRUE(SetLocation("/second"));
  EXPECT_TRUE(SetIsEnabled(true));
  EXPECT_EQ(CurrentConfig(), (snapshotConfig{false, "/first"}));
  EXPECT_TRUE(logs->Contains("Failed to write config file"));
  EXPECT_EQ(ListDir(dir.path()), std::vector<std::string>{"snapshots.json"});  // temporary removed

  // The data folder gone altogether.
  std::filesystem::remove_all(dir.path());
  // With the data folder gone the write cannot even start, another failure that must leave memory
  // alone.
  EXPECT_TRUE(SetIsEnabled(true));
  EXPECT_EQ(CurrentConfig(), (snapshotConfig{false, "/first"}));
}

TEST(SnapshotsConfig, FileAndMemoryAgreeUnderConcurrentSetters) {
  TempDir dir;
  ASSERT_FALSE(LoadConfig(dir.Path()));
  std::vector<std::thread> threads;
  // Even threads change the folder and odd ones the flag; each setter copies the other field under
  // the same lock, or updates would be lost.
  for (int t = 0; t < 6; ++t) {
    threads.emplace_back([t] {
      for (int i = 0; i < 20; ++i) {
        if (t % 2 == 0) {
          EXPECT_FALSE(SetLocation("/folder-" + std::to_string(t) + "-" + std::to_string(i)));
        } else {
          EXPECT_FALSE(SetIsEnabled(i % 2 == 0));
        }
        auto copy = CurrentConfig();
        EXPECT_EQ(copy.Path.empty() || copy.Path.rfind("/folder-", 0) == 0, true);
      }
    });
  }
  for (auto& t : threads) t.join();
  auto inMemory = CurrentConfig();
  // Matching bytes show that file write and memory update stayed paired through every change.
  EXPECT_EQ(ReadFile(dir.path() / "snapshots.json"), MarshalConfig(inMemory));
  EXPECT_EQ(ListDir(dir.path()), std::vector<std::string>{"snapshots.json"});
}

TEST(SnapshotsConfig, ConfigFilePathFollowsTheDataFolder) {
  env::testing::SetForTesting({.StavelinComponentDataPath = "/data/olvaris"});
  EXPECT_EQ(ConfigFilePath(), "/data/olvaris/snapshots.json");
  // With no data path set, the expected file lies in the current working directory.
  env::testing::SetForTesting({});
  EXPECT_EQ(ConfigFilePath(), (std::filesystem::current_path() / "snapshots.json").string());
}

}  // namespace
}  // namespace olvaris::snapshots
