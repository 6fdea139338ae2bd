/*
 * Checks CreateDirectoryWithPermission against getfacl's printed lists: new folders and their
 * defaults, what is created inside later, existing content including links that must not be
 * followed, a configured group, and refused inputs. Facl runs getfacl through RunProcess. The
 * fixture skips when getfacl is missing and clears the group variable, so the expected lists show
 * group 0.
 */
#include "internal/platform/folderacl/folderacl.h"

#include <gtest/gtest.h>
#include <stdlib.h>
#include <sys/stat.h>

#include <filesystem>
#include <fstream>

#include "internal/testutil/testutil.h"
#include "internal/utils/process.h"

namespace olvaris::platform::folderacl {
namespace {

namespace fs = std::filesystem;

// getfacl's entries of one path (access, or default with -d), comments left out.
std::string Facl(const std::string& path, bool defaults = false) {
  // Numeric output shows group ids rather than names. Omitting the header leaves only entry lines
  // plus getfacl's closing blank line.
  std::vector<std::string> args{"getfacl", "--omit-header", "--numeric", "--absolute-names"};
  args.push_back(defaults ? "--default" : "--access");
  args.push_back(path);
  auto r = utils::RunProcess(args);
  EXPECT_TRUE(r && r->exitCode == 0) << (r ? r->output : r.error().message());
  return r ? r->output : "";
}

// The list expected for a folder given kGenericAll with the default group 0; the trailing empty
// line is the blank line getfacl ends with.
constexpr const char* kFolderList = "user::rwx\ngroup::---\ngroup:0:rwx\nmask::rwx\nother::---\n\n";

class FolderAclTest : public ::testing::Test {
 protected:
  void SetUp() override {
    if (std::system("command -v getfacl >/dev/null 2>&1") != 0) GTEST_SKIP() << "getfacl not installed";
    ::unsetenv(kAdministratorsGroupEnv);
  }
  testutil::TempDir tmp_{"olv-acl-"};
};

TEST_F(FolderAclTest, NewFolderGetsTheListAndItsDefault) {
  const std::string folder = tmp_.File("a/b/c");
  // The call returns an Error that is false on success, hence ASSERT_FALSE. The three levels a/b/c
  // are created by the call.
  ASSERT_FALSE(CreateDirectoryWithPermission(folder, kAdministratorsSid, kGenericAll));
  EXPECT_EQ(Facl(folder), kFolderList);
  EXPECT_EQ(Facl(folder, true), kFolderList);
  // Parents made on the way are plain folders.
  EXPECT_EQ(Facl(tmp_.File("a"), true), "");

  // What is made inside later inherits the list (a file without execute rights).
  std::ofstream(folder + "/later.txt") << "x";
  fs::create_directory(folder + "/sub");
  EXPECT_EQ(Facl(folder + "/sub"), kFolderList);
  // The file is created with a mode lacking execute, so the inherited mask drops to rw-. getfacl
  // then marks the group-0 entry's effective rights.
  EXPECT_EQ(Facl(folder + "/later.txt"),
            "user::rw-\ngroup::---\ngroup:0:rwx\t#effective:rw-\nmask::rw-\nother::---\n\n");
}

TEST_F(FolderAclTest, ExistingContentIsReplacedButLinksAndTheirTargetsAreNot) {
  const std::string folder = tmp_.File("data");
  fs::create_directories(folder + "/logs/deep");
  std::ofstream(folder + "/CAD.json") << "{}";
  std::ofstream(folder + "/logs/deep/old.log") << "log";
  std::ofstream(folder + "/tool") << "#!/bin/sh\n";
  fs::permissions(folder + "/tool", fs::perms(0755));
  fs::permissions(folder + "/CAD.json", fs::perms(0666));
  // An extra named-user entry is added so the check below can show that the earlier list is
  // replaced, not merged.
  ASSERT_EQ(std::system(("setfacl -m u:65534:rwx " + folder + "/CAD.json").c_str()), 0);
  const std::string outside = tmp_.Write("outside.txt", "keep");
  fs::permissions(outside, fs::perms(0644));
  fs::create_symlink(outside, folder + "/link");
  // A link to the temporary root itself: following it would put a default list on the root, which
  // the last check rules out.
  fs::create_directory_symlink(tmp_.Path(), folder + "/up");

  ASSERT_FALSE(CreateDirectoryWithPermission(folder, kAdministratorsSid, kGenericAll));
  EXPECT_EQ(Facl(folder + "/logs/deep"), kFolderList);
  EXPECT_EQ(Facl(folder + "/logs/deep", true), kFolderList);
  const std::string dataFile = "user::rw-\ngroup::---\ngroup:0:rw-\nmask::rw-\nother::---\n\n";
  EXPECT_EQ(Facl(folder + "/CAD.json"), dataFile) << "earlier entries are gone";
  EXPECT_EQ(Facl(folder + "/logs/deep/old.log"), dataFile);
  // The tool file had owner execute from mode 0755, so it keeps rwx, while the data files get rw-.
  EXPECT_EQ(Facl(folder + "/tool"), "user::rwx\ngroup::---\ngroup:0:rwx\nmask::rwx\nother::---\n\n");
  // The link's target outside the folder keeps its plain 0644 list.
  EXPECT_EQ(Facl(outside), "user::rw-\ngroup::r--\nother::r--\n\n");
  EXPECT_EQ(Facl(tmp_.Path(), true), "");
}

TEST_F(FolderAclTest, ConfiguredGroupAndRefusals) {
  ::setenv(kAdministratorsGroupEnv, "4242", 1);
  const std::string folder = tmp_.File("g");
  // Read and execute map to bits 4 | 1 = 5, printed as r-x for the owner, the configured group and
  // the mask.
  ASSERT_FALSE(CreateDirectoryWithPermission(folder, kAdministratorsSid, kGenericRead | kGenericExecute));
  EXPECT_EQ(Facl(folder), "user::r-x\ngroup::---\ngroup:4242:r-x\nmask::r-x\nother::---\n\n");
  ::setenv(kAdministratorsGroupEnv, "no-such-group-here", 1);
  EXPECT_EQ(CreateDirectoryWithPermission(folder, kAdministratorsSid, kGenericAll).message(),
            "unknown administrators group no-such-group-here in OLVARIS_ADMINISTRATORS_GROUP");
  ::unsetenv(kAdministratorsGroupEnv);

  // A SID other than the Administrators SID is refused with the invalid-SID text.
  EXPECT_EQ(CreateDirectoryWithPermission(folder, "S-1-5-18", kGenericAll).message(),
            "The security ID structure is invalid.");
  EXPECT_EQ(CreateDirectoryWithPermission("", kAdministratorsSid, kGenericAll).message(),
            "mkdir : No such file or directory");
  const std::string file = tmp_.Write("file", "");
  // A path below a regular file fails in create_directories, so an error is returned.
  EXPECT_TRUE(CreateDirectoryWithPermission(file + "/sub", kAdministratorsSid, kGenericAll));
  // A link in place of the folder is not followed.
  fs::create_directory_symlink(tmp_.File("g"), tmp_.File("linked"));
  // O_NOFOLLOW with O_DIRECTORY on the link gives "Not a directory".
  EXPECT_EQ(CreateDirectoryWithPermission(tmp_.File("linked"), kAdministratorsSid, kGenericAll).message(),
            "open " + tmp_.File("linked") + ": Not a directory");
}

}  // namespace
}  // namespace olvaris::platform::folderacl
