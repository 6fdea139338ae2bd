/*
 * Tests UNC parsing against accepted and refused forms, mountinfo parsing and filtering,
 * whole-component prefix matching, mount point naming and Connect. The Connect tests run a shell
 * script as the mount program; it logs its arguments, the credentials file's mode and contents,
 * then succeeds, fails or hangs as a behaviour file says. Each Connect test ends by checking that
 * no credentials folder remains.
 */
#include "internal/platform/share/share.h"

#include <gtest/gtest.h>
#include <sys/stat.h>

#include <filesystem>
#include <fstream>
#include <sstream>

#include "internal/testutil/testutil.h"

namespace olvaris::platform::share {
namespace {

using namespace std::chrono_literals;

using testutil::ReadFile;
using testutil::TempDir;

TEST(ShareUnc, ParsesBothFormsAndRefusesOthers) {
  struct Case {
    const char* in;
    const char* text;  // nullptr: refused
  };
  // Mixed separators below the share are accepted and written with '/', trailing separators
  // dropped; drive paths, plain paths, missing shares, doubled separators, "..", a line feed and
  // the empty string are refused.
  const Case cases[] = {
      {R"(\\filesrv\cad)", "//filesrv/cad"},
      {R"(\\filesrv\cad\exports\today\)", "//filesrv/cad/exports/today"},
      {"//filesrv/cad/exports", "//filesrv/cad/exports"},
      {R"(\\filesrv\cad/mixed\below)", "//filesrv/cad/mixed/below"},
      {R"(\\10.0.0.5\CAD Drop)", "//10.0.0.5/CAD Drop"},
      {R"(C:\cad)", nullptr},
      {"/mnt/cad", nullptr},
      {"cad", nullptr},
      {R"(\\filesrv)", nullptr},
      {R"(\\filesrv\)", nullptr},
      {R"(\\\cad)", nullptr},
      {"//filesrv//cad", nullptr},
      {R"(\\filesrv\cad\..\etc)", nullptr},
      {R"(\\..\cad)", nullptr},
      {"//filesrv/cad\n/x", nullptr},
      {"", nullptr},
  };
  for (const auto& c : cases) {
    auto p = ParseUncPath(c.in);
    if (c.text == nullptr) {
      EXPECT_FALSE(p.ok()) << c.in;
      continue;
    }
    ASSERT_TRUE(p.ok()) << c.in << ": " << p.error().message();
    EXPECT_EQ(p->Text(), c.text) << c.in;
  }
}

TEST(ShareMountInfo, ListsCifsMountsOnly) {
  // The proc and ext4 lines are dropped by type and the garbage line has no dash; "\040" in mount
  // point and source decodes to a blank.
  const char* text =
      "22 1 0:21 / /proc rw,nosuid - proc proc rw\n"
      "30 1 8:1 / / rw,relatime shared:1 - ext4 /dev/sda1 rw\n"
      "41 30 0:45 / /mnt/cad\\040drop rw,relatime shared:7 master:2 - cifs //filesrv/CAD\\040Drop rw,vers=3.0\n"
      "42 30 0:46 /sub /srv/x rw - smb3 //other/share/sub rw\n"
      "garbage line\n";
  auto list = ParseMountInfo(text);
  ASSERT_EQ(list.size(), 2u);
  EXPECT_EQ(list[0].source, "//filesrv/CAD Drop");
  EXPECT_EQ(list[0].mountPoint, "/mnt/cad drop");
  EXPECT_EQ(list[1].source, "//other/share/sub");
  EXPECT_EQ(list[1].fsType, "smb3");
  EXPECT_FALSE(ListConnected("/nonexistent/mountinfo").ok());
}

TEST(ShareMountInfo, WholePathPrefixOnly) {
  // One source is a share root and one has a folder below the share, to show matching is by whole
  // components.
  const std::vector<Connected> listed{{"//h/s", "/mnt/s", "cifs"}, {"//h/deep/sub", "/mnt/d", "cifs"}};
  struct Case {
    const char* path;
    const char* local;
  };
  const Case cases[] = {
      {"//h/s", "/mnt/s"},
      {R"(\\h\s\a\b)", "/mnt/s/a/b"},
      {"//h/s2", ""},  // a substring, not a path prefix
      {"//h/S", ""},   // letter case counts
      {"//h/deep/sub/x", "/mnt/d/x"},
      {"//h/deep", ""},  // the listed share is below the path
      {"//h/deep/subway", ""},
      {"//g/s", ""},
  };
  for (const auto& c : cases) {
    auto p = ParseUncPath(c.path);
    ASSERT_TRUE(p.ok()) << c.path;
    EXPECT_EQ(LocalPathFor(listed, *p), c.local) << c.path;
  }
}

TEST(ShareMountPoint, SafeFolderNames) {
  // Both paths reduce to "file_srv_C__drop" under SafeName, so only the hash tag tells their mount
  // points apart.
  auto a = ParseUncPath(R"(\\file srv\C$ drop)");
  auto b = ParseUncPath(R"(\\file_srv\C__drop)");
  ASSERT_TRUE(a.ok() && b.ok());
  const std::string pa = MountPointFor("/data/shares", *a);
  const std::string name = pa.substr(std::string("/data/shares/").size());
  EXPECT_EQ(name.find('/'), std::string::npos) << pa;
  EXPECT_EQ(name.find(' '), std::string::npos) << pa;
  EXPECT_EQ(name.rfind("file_srv_C__drop_", 0), 0u) << pa;
  EXPECT_NE(pa, MountPointFor("/data/shares", *b));  // same safe name, other share
}

// A stand-in for mount.cifs: records its arguments and the credentials file
// it was given, then behaves as MODE says.
class FakeMount : public ::testing::Test {
 protected:
  void SetUp() override {
    program_ = dir_.Path() + "/fake-mount";
    // The script logs next to itself, so calls and behaviour sit in the test's folder; the fail
    // case echoes the password from the credentials file so scrubbing is exercised, and hang
    // sleeps far past any timeout used here.
    std::ofstream(program_) << R"SH(#!/bin/sh
log="$(dirname "$0")/calls"
printf 'args:%s\n' "$*" >> "$log"
cred="${4#credentials=}"
printf 'mode:%s\n' "$(stat -c %a "$cred")" >> "$log"
cat "$cred" >> "$log"
case "$(cat "$(dirname "$0")/behaviour")" in
  fail) echo "mount error(13): Permission denied, password was $(sed -n 's/^password=//p' "$cred")"; exit 32;;
  hang) sleep 30;;
esac
exit 0
)SH";
    std::filesystem::permissions(program_, std::filesystem::perms::owner_all);
    Behave("ok");
    opts_.mountProgram = program_;
    // Credentials folders are made in the test's own folder so LeftOver can see any that survive.
    opts_.credentialsDir = dir_.Path();
  }
  void Behave(const std::string& b) { std::ofstream(dir_.Path() + "/behaviour") << b; }
  std::string Calls() { return ReadFile(dir_.Path() + "/calls"); }
  // What is left in the credentials folder besides our own files.
  int LeftOver() {
    int n = 0;
    for (auto& e : std::filesystem::directory_iterator(dir_.Path()))
      if (e.path().filename().string().rfind("olvaris-share-", 0) == 0) ++n;
    return n;
  }

  TempDir dir_;
  std::string program_;
  ConnectOptions opts_;
};

TEST_F(FakeMount, PasswordOnlyInThePrivateFile) {
  auto p = ParseUncPath(R"(\\filesrv\cad\today)");
  ASSERT_TRUE(p.ok());
  const std::string mp = dir_.Path() + "/mnt/filesrv_cad";
  auto out = Connect(*p, mp, R"(CORP\cadreader)", "s3cret pass", opts_);
  ASSERT_FALSE(out.error) << out.error.message();
  EXPECT_TRUE(std::filesystem::is_directory(mp));
  const std::string calls = Calls();
  EXPECT_NE(calls.find("args://filesrv/cad " + mp + " -o credentials="), std::string::npos) << calls;
  // mode:600 is the credentials file as the mount program saw it, after the fchmod.
  EXPECT_NE(calls.find("mode:600\n"), std::string::npos) << calls;
  EXPECT_NE(calls.find("username=cadreader\npassword=s3cret pass\ndomain=CORP\n"), std::string::npos) << calls;
  // The only place the password travelled was the file, and it is gone.
  EXPECT_EQ(calls.substr(0, calls.find('\n')).find("s3cret"), std::string::npos);
  EXPECT_EQ(LeftOver(), 0);
}

TEST_F(FakeMount, FailureTextHidesPassword) {
  Behave("fail");
  auto p = ParseUncPath("//filesrv/cad");
  auto out = Connect(*p, dir_.Path() + "/mnt", "reader", "hunter2", opts_);
  ASSERT_TRUE(out.error);
  EXPECT_FALSE(out.timedOut);
  // Exit 32 from the script shows up as "exited with status 32", while the echoed password is
  // replaced.
  EXPECT_NE(out.error.message().find("exited with status 32"), std::string::npos) << out.error.message();
  EXPECT_NE(out.error.message().find("Permission denied"), std::string::npos);
  EXPECT_EQ(out.error.message().find("hunter2"), std::string::npos) << out.error.message();
  EXPECT_EQ(LeftOver(), 0);
}

TEST_F(FakeMount, HangingMountIsKilled) {
  Behave("hang");
  // 300 ms against a 30 s sleep; the 5 s bound shows the program was killed rather than waited
  // for.
  opts_.timeout = 300ms;
  auto p = ParseUncPath("//filesrv/cad");
  const auto t0 = std::chrono::steady_clock::now();
  auto out = Connect(*p, dir_.Path() + "/mnt", "reader", "pw", opts_);
  EXPECT_LT(std::chrono::steady_clock::now() - t0, 5s);
  ASSERT_TRUE(out.error);
  EXPECT_TRUE(out.timedOut);
  EXPECT_EQ(LeftOver(), 0);
}

TEST_F(FakeMount, RefusesLineBreaksAndMissingProgram) {
  auto p = ParseUncPath("//filesrv/cad");
  // A line feed could add a username line to the file; Connect refuses it before running the
  // script, so calls stays empty.
  auto out = Connect(*p, dir_.Path() + "/mnt", "reader", "pw\nusername=root", opts_);
  ASSERT_TRUE(out.error);
  EXPECT_EQ(out.error.message().find("root"), std::string::npos);
  EXPECT_TRUE(Calls().empty());

  // A program that does not exist fails in RunProcess, and the credentials folder must still be
  // removed.
  opts_.mountProgram = dir_.Path() + "/no-such-program";
  out = Connect(*p, dir_.Path() + "/mnt", "reader", "pw", opts_);
  EXPECT_TRUE(out.error);
  EXPECT_EQ(LeftOver(), 0);
}

}  // namespace
}  // namespace olvaris::platform::share
