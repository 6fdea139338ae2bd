/*
 * Tests the file helpers against real files in a fresh temporary folder per test: folder checks,
 * atomic replacement and its error wording, whole-file reads, errno codes kept through wrapping,
 * the refusals of OpenRegularForWrite, and TempDir clean-up. Error texts are compared in full
 * where the named file is fixed, and by prefix where a temporary name with a generated suffix
 * appears.
 */
#include "internal/utils/fs.h"

#include <fcntl.h>
#include <gtest/gtest.h>
#include <sys/stat.h>
#include <unistd.h>

#include <cerrno>
#include <filesystem>

using namespace olvaris::utils;
using olvaris::utils::fs::NameInError;
using olvaris::utils::fs::Reason;
using olvaris::utils::fs::Refusal;
using olvaris::utils::fs::WriteStep;
namespace stdfs = std::filesystem;

namespace {

class Files : public ::testing::Test {
 protected:
  // One entry after a replacement shows that no temporary file was left beside the target.
  std::size_t Entries() { return std::size_t(std::distance(stdfs::directory_iterator(dir_.Path()), {})); }
  std::string P(const std::string& name) { return dir_.File(name); }
  fs::TempDir dir_{"olvaris-utils-"};
};

TEST_F(Files, CheckAbsoluteFolderTakesOnlyAnExistingAbsoluteFolder) {
  const std::string file = dir_.Write("plain", "x");
  // An empty expected text means the folder is accepted; the other cases cover the relative path,
  // failed stat and non-folder refusals.
  const std::pair<std::string, std::string> cases[] = {
      {dir_.Path(), ""},
      {"", "backup folder \"\" is not an absolute path"},
      {"rel/dir", "backup folder \"rel/dir\" is not an absolute path"},
      {P("missing"), "backup folder \"" + P("missing") + "\": stat " + P("missing") + ": No such file or directory"},
      {file, "backup folder \"" + file + "\" is not a folder"},
  };
  for (const auto& [path, want] : cases) {
    SCOPED_TRACE(path);
    EXPECT_EQ(fs::CheckAbsoluteFolder("backup folder", path).message(), want);
  }
}

TEST_F(Files, ReplaceFileCreatesAndReplacesWithTheGivenMode) {
  const std::string path = P("a.json");
  // The same file is replaced three times, with changing modes and finally empty content. Each
  // pass checks that content and mode come from the latest call.
  for (const auto& [content, mode] : {std::pair<std::string, mode_t>{"first", 0600}, {"second\n", 0640}, {"", 0600}}) {
    const Error e = fs::ReplaceFile(path, content, mode);
    ASSERT_FALSE(e) << e.message();
    EXPECT_EQ(*fs::ReadFile(path), content);
    struct stat st {};
    ASSERT_EQ(::stat(path.c_str(), &st), 0);
    // Masking with 07777 drops the file-type bits of st_mode before comparing.
    EXPECT_EQ(st.st_mode & 07777, mode);
    EXPECT_EQ(Entries(), 1u);  // no temporary file left
  }
}

TEST_F(Files, FailedRenameLeavesTheTargetAndNoTemporaryFile) {
  // A non-empty folder cannot be replaced by a file.
  stdfs::create_directories(P("busy/inner"));
  // Temporary wording makes the rename error name the temporary file, which is how the test learns
  // its generated name.
  const Error e = fs::ReplaceFile(P("busy"), "x", 0600, {.name = NameInError::Temporary});
  ASSERT_TRUE(e);
  EXPECT_TRUE(e.Is(WriteStep::Replace));
  const std::string prefix = "rename " + P(".busy.tmp-");
  ASSERT_EQ(e.message().rfind(prefix, 0), 0u) << e.message();
  // Skips the seven characters of "rename " and stops at the first colon, leaving the temporary
  // path.
  const std::string tmp = e.message().substr(7, e.message().find(':') - 7);
  EXPECT_FALSE(stdfs::exists(tmp)) << tmp;
  EXPECT_TRUE(stdfs::is_directory(P("busy/inner")));
  EXPECT_EQ(Entries(), 1u);
}

TEST_F(Files, ReplaceFileNamesTheFileTheWordingAsksFor) {
  // Missing folder: creation fails, which names the temporary file under
  // every wording but the target ones.
  const std::string target = P("nope/a");
  struct Case {
    fs::ReplaceWording wording;
    std::string want;
  };
  // Only a prefix of each message is compared: the temporary cases stop before the generated
  // suffix. The second case shows LowerFirst in the errno text.
  const Case cases[] = {
      {{}, "open " + target + ": No such file or directory"},
      {{.name = NameInError::TargetExceptPermissions, .reason = Reason::LowerFirst},
       "open " + target + ": no such file or directory"},
      {{.name = NameInError::Temporary, .createOp = "create"}, "create " + P("nope/.a.tmp-")},
      {{.name = NameInError::TemporaryUntilRename}, "open " + P("nope/.a.tmp-")},
  };
  for (const auto& c : cases) {
    const Error e = fs::ReplaceFile(target, "x", 0600, c.wording);
    EXPECT_TRUE(e.Is(WriteStep::Create));
    EXPECT_EQ(e.message().substr(0, c.want.size()), c.want);
  }
  // A failed rename names the target under TemporaryUntilRename.
  stdfs::create_directories(P("busy/inner"));
  // Under TemporaryUntilRename the failed rename names the target, with the errno text of EISDIR.
  EXPECT_EQ(fs::ReplaceFile(P("busy"), "x", 0600, {.name = NameInError::TemporaryUntilRename}).message(),
            "rename " + P("busy") + ": " + fs::ErrnoText(EISDIR));
}

TEST_F(Files, MissingFolderFailsAtCreation) {
  const Error e = fs::ReplaceFile(P("nope/a"), "x");
  EXPECT_TRUE(e.Is(WriteStep::Create));
  EXPECT_FALSE(e.Is(WriteStep::Replace));
  EXPECT_EQ(e.message().rfind("open ", 0), 0u) << e.message();
}

TEST_F(Files, ReadFileReadsWhatWasWrittenOrNamesTheFailedCall) {
  const std::string path = P("big.bin");
  // Each byte is i*7 cut to a char, so the content runs through every byte value, zero included,
  // and shows that the round trip is binary.
  std::string content(100000, '\0');
  for (std::size_t i = 0; i < content.size(); ++i) content[i] = char(i * 7);
  ASSERT_FALSE(fs::ReplaceFile(path, content));
  EXPECT_EQ(*fs::ReadFile(path), content);

  const auto missing = fs::ReadFile(P("missing"));
  ASSERT_FALSE(missing.ok());
  EXPECT_EQ(missing.error().message(), "open " + P("missing") + ": No such file or directory");
  EXPECT_TRUE(missing.error().Is(std::errc::no_such_file_or_directory));
  // Opening the folder succeeds and the read fails, so the error names the read step.
  const auto folder = fs::ReadFile(dir_.Path(), Reason::LowerFirst);  // a folder opens but cannot be read
  ASSERT_FALSE(folder.ok());
  EXPECT_EQ(folder.error().message(), "read " + dir_.Path() + ": is a directory");
  EXPECT_TRUE(folder.error().Is(std::errc::is_a_directory));
}

TEST_F(Files, ErrnoErrorKeepsItsCodeThroughWrapping) {
  const Error e = Error::Wrap("failed", fs::ErrnoError("stat", "/x", EACCES));
  EXPECT_EQ(e.message(), "failed: stat /x: Permission denied");
  EXPECT_TRUE(e.Is(std::errc::permission_denied));
  EXPECT_FALSE(e.Is(std::errc::no_such_file_or_directory));
  // The same text without an errno code matches no errc.
  EXPECT_FALSE(Error("stat /x: Permission denied").Is(std::errc::permission_denied));
  EXPECT_FALSE(Error().Is(std::errc::permission_denied));
}

TEST_F(Files, OpenRegularForWriteRefusesWhatCouldRedirectTheWrite) {
  const std::string real = P("real");
  ASSERT_FALSE(fs::ReplaceFile(real, "old content"));
  // The hard link gives real a link count of two, so real itself is refused until the link is
  // removed below.
  ASSERT_EQ(::symlink(real.c_str(), P("link").c_str()), 0);
  ASSERT_EQ(::mkfifo(P("fifo").c_str(), 0600), 0);
  ASSERT_EQ(::link(real.c_str(), P("hard").c_str()), 0);
  struct Case {
    std::string name;
    Refusal want;
    std::string text;
  } const cases[] = {
      {"link", Refusal::SymbolicLink, "is a symbolic link"},
      {"fifo", Refusal::NotRegularFile, "is not a regular file"},
      {"hard", Refusal::OtherHardLinks, "has other hard links"},
  };
  for (const auto& c : cases) {
    const auto r = fs::OpenRegularForWrite(P(c.name), O_WRONLY | O_CREAT | O_TRUNC, 0600);
    ASSERT_FALSE(r.ok()) << c.name;
    EXPECT_TRUE(r.error().Is(c.want)) << c.name;
    EXPECT_EQ(r.error().message(), c.text);
  }
  EXPECT_EQ(*fs::ReadFile(real), "old content");  // nothing truncated through the refused names

  ASSERT_EQ(::unlink(P("hard").c_str()), 0);
  // Without O_CREAT and with the link gone, the existing file opens and O_TRUNC empties it.
  auto opened = fs::OpenRegularForWrite(real, O_WRONLY | O_TRUNC, 0600);
  ASSERT_TRUE(opened.ok()) << opened.error().message();
  EXPECT_EQ(::write(opened->fd, "new", 3), 3);
  opened->Close();
  EXPECT_EQ(*fs::ReadFile(real), "new");

  // A missing parent folder yields the bare errno text, worded by LowerFirst.
  const auto missing = fs::OpenRegularForWrite(P("none/x"), O_WRONLY | O_CREAT, 0600, Reason::LowerFirst);
  ASSERT_FALSE(missing.ok());
  EXPECT_EQ(missing.error().message(), "no such file or directory");
  EXPECT_TRUE(missing.error().Is(std::errc::no_such_file_or_directory));
}

TEST(TempDir, IsRemovedWithItsContentEvenWithoutPermissions) {
  std::string path;
  {
    fs::TempDir d("olvaris-tempdir-");
    path = d.Path();
    EXPECT_EQ(*fs::ReadFile(d.Write("f", "x")), "x");
    stdfs::create_directories(d.File("sub"));
    // With write permission taken from the folder, its entries cannot be deleted as it stands; the
    // check below shows they are removed anyway.
    stdfs::permissions(path, stdfs::perms::owner_read | stdfs::perms::owner_exec);
  }
  EXPECT_FALSE(stdfs::exists(path));
}

}  // namespace
