/*
 * Tests the folder checks and RemoveAll against real folders made in a temporary directory. Most
 * tests are tables of cases, where an expected message of "" means the folder is accepted. The
 * mount test mounts a tmpfs and skips itself when it lacks the right to mount. The mount-table
 * test writes its own mountinfo file instead.
 */
#include "cmd/util/folders.h"

#include <gtest/gtest.h>
#include <stdlib.h>

#include <filesystem>
#include <fstream>
#include <iterator>
#include <string>
#include <vector>

#include "internal/testutil/testutil.h"

namespace olvaris::util {
namespace {

namespace fs = std::filesystem;

TEST(FoldersTest, OnlyFoldersOfTheComponentAreAccepted) {
  testutil::TempDir tmp{"olv-folders-"};
  ::setenv("OLVARIS_SERVICE_DB", tmp.File("db/services").c_str(), 1);
  // The link's own path is no system folder, but it resolves to /usr, so its case shows that the
  // check also judges the resolved path.
  fs::create_directory_symlink("/usr", tmp.File("usr-link"));
  // "/opt/x/.." is judged as /opt and "//" as the root. The blank in "install dir" is no reason to
  // refuse.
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
  // An Error that is not set gives "", which is the expected text for an accepted folder.
  for (const auto& [folder, error] : cases) EXPECT_EQ(CheckOwnFolder("data", folder).message(), error) << folder;
  ::unsetenv("OLVARIS_SERVICE_DB");
}

// "gone" holds a link to a file outside it and a link back up to tmp itself. Following either link
// would delete keep.txt or walk back into tmp.
TEST(FoldersTest, RemoveAllTakesLinksNotWhatTheyPointAt) {
  testutil::TempDir tmp{"olv-folders-"};
  const std::string keep = tmp.Write("keep.txt", "keep");
  fs::create_directories(tmp.File("gone/sub"));
  tmp.Write("gone/sub/f", "x");
  fs::create_symlink(keep, tmp.File("gone/link"));
  fs::create_directory_symlink(tmp.Path(), tmp.File("gone/sub/up"));
  // An Error converts to false when no error is set, so EXPECT_FALSE means the call succeeded.
  EXPECT_FALSE(RemoveAll(tmp.File("gone")));
  EXPECT_FALSE(fs::exists(tmp.File("gone")));
  EXPECT_EQ(testutil::ReadFile(keep), "keep");
  // A folder that never existed is no failure.
  EXPECT_FALSE(RemoveAll(tmp.File("never-there")));
}

// CAD.json beside the mount shows that nothing was deleted before the refusal.
TEST(FoldersTest, MountedFileSystemBelowIsRefusedBeforeAnythingGoes) {
  testutil::TempDir tmp{"olv-folders-"};
  fs::create_directories(tmp.File("data/shares/host_share"));
  tmp.Write("data/CAD.json", "{}");
  if (std::system(("mount -t tmpfs olvaris-test " + tmp.File("data/shares/host_share") + " 2>/dev/null").c_str()) != 0)
    GTEST_SKIP() << "cannot mount here";
  tmp.Write("data/shares/host_share/remote.csv", "row");
  const auto err = RemoveAll(tmp.File("data"));
  // Unmounted before the checks, so the temporary folder is left without a mount whatever the
  // checks find.
  std::system(("umount " + tmp.File("data/shares/host_share")).c_str());
  EXPECT_EQ(err.message(), tmp.File("data/shares/host_share") + " is a mounted file system; unmount it first");
  EXPECT_TRUE(fs::exists(tmp.File("data/CAD.json")));
}

// Each case writes a two-line table: a root mount, then one mount whose fifth field is the given
// point.
TEST(FoldersTest, MountsBelowAreReadFromTheMountTable) {
  testutil::TempDir tmp{"olv-folders-"};
  fs::create_directories(tmp.File("data dir/shares"));
  // The mount table escapes the blank; a mount beside the folder or of the
  // folder itself is no obstacle.
  auto table = [&](const std::string& point) {
    std::string text = "22 1 8:1 / / rw - ext4 /dev/sda1 rw\n98 22 8:1 /x ";
    // Mountinfo escapes a blank in a path as \040.
    for (const char c : point) text.append(c == ' ' ? std::string_view("\\040") : std::string_view(&c, 1));
    text.append(" rw shared:1 - ext4 /dev/sda1 rw\n");
    return tmp.Write("mountinfo", text);
  };
  // "data dir2" and "data" share a text prefix with "data dir" but are not below it, so matching
  // goes by whole path components.
  const std::pair<std::string, std::string> cases[] = {
      {tmp.File("data dir/shares/h"), tmp.File("data dir/shares/h") + " is a mounted file system; unmount it first"},
      {tmp.File("data dir"), ""},
      {tmp.File("data dir2"), ""},
      {tmp.File("data"), ""},
  };
  for (const auto& [point, error] : cases)
    EXPECT_EQ(CheckNothingMountedBelow(tmp.File("data dir"), table(point)).message(), error) << point;
  // A table that cannot be read gives an error, not an empty list of mounts.
  EXPECT_TRUE(CheckNothingMountedBelow(tmp.File("data dir"), tmp.File("no-such-table")));
}

TEST(FoldersTest, OwnFoldersAreRecognised) {
  testutil::TempDir tmp{"olv-folders-"};
  struct Case {
    std::vector<std::string> files;
    bool installation;  // recognised as an installation folder
    bool data;          // recognised as a data folder
  };
  // Case d has the program, two staged copies and the lock file but no env.json, and is accepted
  // as a cut-short install. Case e adds a foreign file to the program alone and is refused by both
  // checks.
  const Case cases[] = {
      {{}, true, true},
      {{"QuembraOlvaris", "env.json"}, true, false},
      {{"QuembraOlvaris", "env.json", "stale.dll"}, true, false},
      {{"QuembraOlvaris", ".QuembraOlvaris.tmp-a1b2c3", ".env.json.tmp-x1y2z3", "QuembraOlvaris.lock"}, true, false},
      {{"QuembraOlvaris", "other"}, false, false},
      {{"CAD.json"}, false, true},
      {{"snapshots.json", "mine.txt"}, false, true},
      {{"logs/olvaris-stavelin-component.log"}, false, true},
      {{"ssl/certs/ca.pem"}, false, false},
  };
  // One folder per case; the static_assert keeps the two arrays the same length.
  const char* names[] = {"a", "b", "c", "d", "e", "f", "g", "h", "i"};
  static_assert(std::size(names) == std::size(cases));
  for (std::size_t i = 0; i < std::size(cases); ++i) {
    const Case& c = cases[i];
    const fs::path folder = fs::path(tmp.Path()) / names[i];
    fs::create_directories(folder);
    for (const auto& f : c.files) {
      // Makes the parent folders for nested entries such as logs/... and ssl/certs/....
      fs::create_directories((folder / f).parent_path());
      std::ofstream(folder / f) << "x";
    }
    // !Error is true when the check accepts the folder.
    EXPECT_EQ(!CheckInstallationFolderIsOwn(folder), c.installation) << folder;
    EXPECT_EQ(!CheckDataFolderIsOwn(folder), c.data) << folder;
  }
  EXPECT_FALSE(CheckInstallationFolderIsOwn(tmp.File("missing")));
  EXPECT_FALSE(CheckDataFolderIsOwn(tmp.File("missing")));
  // A file or a link in a folder's place is no folder of ours.
  fs::create_directory_symlink(tmp.File("b"), tmp.File("link"));
  // The link points at folder b, which is accepted, yet the link itself is refused.
  EXPECT_EQ(CheckInstallationFolderIsOwn(tmp.File("link")).message(),
            "installation folder \"" + tmp.File("link") + "\" is not a folder");
}

}  // namespace
}  // namespace olvaris::util
