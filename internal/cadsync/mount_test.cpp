/*
 * Tests for mounting network shares. They run against a temporary folder that holds a mount
 * listing in the mountinfo format and a shell script used as the mount program. The script appends
 * its arguments to a "calls" file and sleeps 30 seconds when a "hang" file exists. It then appends
 * a listing line that mounts its first argument at its second, so a share it mounted shows up in
 * the listing afterwards. SetUp swaps the process-wide share settings for these paths and TearDown
 * restores the saved ones, so every test starts from the same state.
 */
#include "internal/cadsync/mount.h"

#include <gtest/gtest.h>

#include <filesystem>
#include <fstream>

#include "internal/cad/testing/support.h"
#include "internal/testutil/testutil.h"

namespace olvaris::cadsync {
namespace {

using namespace std::chrono_literals;
using cad::testing::LogCapture;
using cad::testing::TempDir;
using testutil::ReadFile;

// mount.cifs stand-in: records the call and adds the mount to the listing.
class ConnectShareTest : public ::testing::Test {
 protected:
  void SetUp() override {
    mountinfo_ = dir_.File("mountinfo");
    // The second line lists the share //filesrv/cad2 as mounted at /mnt/other. The prefix test and
    // the reuse of an existing mount both depend on it.
    std::ofstream(mountinfo_) << "30 1 8:1 / / rw - ext4 /dev/sda1 rw\n"
                                 "41 30 0:45 / /mnt/other rw - cifs //filesrv/cad2 rw\n";
    const std::string program = dir_.File("fake-mount");
    std::ofstream(program) << "#!/bin/sh\n"
                              "echo \"$@\" >> \"$(dirname \"$0\")/calls\"\n"
                              "[ -f \"$(dirname \"$0\")/hang\" ] && sleep 30\n"
                              "echo \"99 30 0:50 / $2 rw - cifs $1 rw\" >> \"$(dirname \"$0\")/mountinfo\"\n";
    // Without the execute bit the mount program could not be started at all.
    std::filesystem::permissions(program, std::filesystem::perms::owner_all);
    saved_ = CurrentShareSettings();
    ShareSettings s;
    s.mountinfoPath = mountinfo_;
    s.mountProgram = program;
    s.mountRoot = dir_.File("shares");
    s.credentialsDir = dir_.path();
    // Generous: the stand-in is a shell script and a loaded machine starts it slowly.
    s.timeout = 10s;
    SetShareSettings(s);
  }
  void TearDown() override { SetShareSettings(saved_); }
  std::string Calls() { return ReadFile(dir_.File("calls")); }

  TempDir dir_;
  std::string mountinfo_;
  ShareSettings saved_;
};

TEST_F(ConnectShareTest, MountsOnceThenFindsTheListing) {
  LogCapture logs;
  auto local = ConnectShare(R"(\\filesrv\cad\exports)", "reader", "top secret");
  ASSERT_TRUE(local.ok()) << local.error().message();
  // rfind at position 0 is a prefix test: the local folder lies under the shares root, and its
  // name starts with the server and share joined by underscores.
  EXPECT_EQ(local->rfind(dir_.File("shares") + "/filesrv_cad_", 0), 0u) << *local;
  EXPECT_EQ(local->substr(local->size() - 8), "/exports");
  EXPECT_FALSE(logs.Find(R"(Mounting path: \\filesrv\cad\exports)").is_null());
  EXPECT_FALSE(logs.Find(R"(Mounted share: \\filesrv\cad\exports)").is_null());
  EXPECT_EQ(Calls().find("top secret"), std::string::npos);

  // Now listed: no second mount, the same local folder.
  auto again = ConnectShare(R"(\\filesrv\cad\exports)", "reader", "top secret");
  ASSERT_TRUE(again.ok());
  EXPECT_EQ(*again, *local);
  EXPECT_FALSE(logs.Find(R"(network drive already mapped: \\filesrv\cad\exports)").is_null());
  const std::string calls = Calls();
  // Each run of the script writes one line to "calls", so a single newline means the second
  // ConnectShare reused the listing instead of mounting again.
  EXPECT_EQ(std::count(calls.begin(), calls.end(), '\n'), 1);
  for (const auto& l : logs.Lines()) EXPECT_EQ(l.dump().find("top secret"), std::string::npos) << l.dump();
}

TEST_F(ConnectShareTest, ListedShareOfAnotherNameDoesNotCount) {
  // "//filesrv/cad2" is listed; "//filesrv/cad" is a substring of it, not a path prefix.
  ASSERT_TRUE(ConnectShare("//filesrv/cad", "u", "p").ok());
  EXPECT_FALSE(Calls().empty());
  auto listed = ConnectShare("//filesrv/cad2/sub", "u", "p");
  ASSERT_TRUE(listed.ok());
  // The sub-folder after the listed share is appended to that share's mount point.
  EXPECT_EQ(*listed, "/mnt/other/sub");
}

TEST_F(ConnectShareTest, RefusalsAndTimeOut) {
  LogCapture logs;
  EXPECT_FALSE(ConnectShare("/mnt/cad", "u", "p").ok());
  EXPECT_FALSE(ConnectShare(R"(C:\cad)", "u", "p").ok());
  // Both refusals happen before the mount program runs, because it recorded no call.
  EXPECT_TRUE(Calls().empty());

  // With this file present the script sleeps 30 seconds, so only the 500 ms timeout can end the
  // mount within the 5 second bound checked below.
  std::ofstream(dir_.File("hang")) << "";
  ShareSettings quick = CurrentShareSettings();
  quick.timeout = 500ms;
  SetShareSettings(quick);
  const auto t0 = std::chrono::steady_clock::now();
  utils::Error err = Mount("//filesrv/slow", "u", "p");
  EXPECT_TRUE(err);
  EXPECT_LT(std::chrono::steady_clock::now() - t0, 5s);
  EXPECT_NE(logs.ErrorOf("Mount timed out:"), "<no such line>");

  ShareSettings s = CurrentShareSettings();
  s.mountinfoPath = dir_.File("no-such-listing");
  s.timeout = 10s;
  // The hang file is removed first so the script returns at once and only the missing listing is
  // exercised.
  std::filesystem::remove(dir_.File("hang"));
  SetShareSettings(s);
  // An empty error is expected here: the unreadable listing is only logged and the mount still
  // runs.
  EXPECT_FALSE(Mount("//filesrv/cad", "u", "p"));  // the listing fails, the mount goes on
  EXPECT_NE(logs.ErrorOf("failed to list mapped network drives"), "<no such line>");
}

TEST_F(ConnectShareTest, FailedMountIsReported) {
  LogCapture logs;
  ShareSettings s = CurrentShareSettings();
  s.mountProgram = "/bin/false";
  SetShareSettings(s);
  EXPECT_TRUE(Mount("//filesrv/cad", "u", "p"));
  EXPECT_NE(logs.ErrorOf("Error mounting network share:"), "<no such line>");
}

// Padding is required: the same text without its trailing "=" is refused, and so is text with
// characters outside the base64 alphabet.
TEST(DeobfuscatePasswordTest, StandardBase64WithPadding) {
  EXPECT_EQ(*DeobfuscatePassword("cGEgc3M="), "pa ss");
  EXPECT_EQ(*DeobfuscatePassword(""), "");
  EXPECT_FALSE(DeobfuscatePassword("cGEgc3M").ok());
  EXPECT_FALSE(DeobfuscatePassword("not base64!").ok());
}

}  // namespace
}  // namespace olvaris::cadsync
