#include "cmd/util/folders.h"

#include <gtest/gtest.h>
#include <stdlib.h>

#include <filesystem>

#include "internal/testutil/testutil.h"

namespace olvaris::util {
namespace {

namespace fs = std::filesystem;

TEST(FoldersTest, OnlyFoldersOfTheComponentAreAccepted) {
  testutil::TempDir tmp{"olv-folders-"};
  ::setenv("OLVARIS_SERVICE_DB", tmp.File("db/services").c_str(), 1);
  fs::create_directory_symlink("/usr", tmp.File("usr-link"));
  const std::pair<std::string, std::string> cases[] = {
      {"", "data folder is not set"},
      {"relative/dir", "data folder \"relative/dir\" is not an absolute path"},
      {"/", "data folder \"/\" is the root folder"},
      {"//", "data folder \"//\" is the root folder"},
      {"/opt/x/..", "data folder \"/opt/x/..\" is the system folder /opt"},
      {"/usr", "data folder \"/usr\" is the system folder /usr"},
      {"/usr/local/", "data folder \"/usr/local/\" is the system folder /usr/local"},
      {"/var", "data folder \"/var\" is the system folder /var"},
      {tmp.File("db"), "data folder \"" + tmp.File("db") + "\" holds the service database " + tmp.File("db/services")},
      {tmp.File("usr-link"), "data folder \"" + tmp.File("usr-link") + "\" is the system folder /usr"},
      {"/opt/olvaris", ""},
      {"/var/lib/olvaris", ""},
      {"/usr/local/olvaris", ""},
      {tmp.File("install dir"), ""},
  };
  for (const auto& [folder, error] : cases) EXPECT_EQ(checkOwnFolder("data", folder).message(), error) << folder;
  ::unsetenv("OLVARIS_SERVICE_DB");
}

TEST(FoldersTest, RemoveAllTakesLinksNotWhatTheyPointAt) {
  testutil::TempDir tmp{"olv-folders-"};
  const std::string keep = tmp.Write("keep.txt", "keep");
  fs::create_directories(tmp.File("gone/sub"));
  tmp.Write("gone/sub/f", "x");
  fs::create_symlink(keep, tmp.File("gone/link"));
  fs::create_directory_symlink(tmp.str(), tmp.File("gone/sub/up"));
  EXPECT_FALSE(removeAll(tmp.File("gone")));
  EXPECT_FALSE(fs::exists(tmp.File("gone")));
  EXPECT_EQ(testutil::ReadFile(keep), "keep");
  EXPECT_FALSE(removeAll(tmp.File("never-there")));
}

TEST(FoldersTest, MountedFileSystemBelowIsRefusedBeforeAnythingGoes) {
  testutil::TempDir tmp{"olv-folders-"};
  fs::create_directories(tmp.File("data/shares/host_share"));
  tmp.Write("data/CAD.json", "{}");
  if (std::system(("mount -t tmpfs olvaris-test " + tmp.File("data/shares/host_share") + " 2>/dev/null").c_str()) != 0)
    GTEST_SKIP() << "cannot mount here";
  tmp.Write("data/shares/host_share/remote.csv", "row");
  const auto err = removeAll(tmp.File("data"));
  std::system(("umount " + tmp.File("data/shares/host_share")).c_str());
  EXPECT_EQ(err.message(), tmp.File("data/shares/host_share") + " is a mounted file system; unmount it first");
  EXPECT_TRUE(fs::exists(tmp.File("data/CAD.json")));
}

}  // namespace
}  // namespace olvaris::util
