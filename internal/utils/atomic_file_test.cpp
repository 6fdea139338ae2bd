/*
 * Tests WriteFileAtomic and ReadWholeFile in a fresh folder made for each test and removed
 * afterwards. They check content and mode, the step and call named on failure, and that no
 * temporary file is left beside the target.
 */
#include "internal/utils/atomic_file.h"
#include "internal/utils/files.h"

#include <gtest/gtest.h>
#include <stdlib.h>
#include <sys/stat.h>

#include <cerrno>
#include <filesystem>
#include <fstream>
#include <sstream>

using namespace olvaris::utils;
namespace fs = std::filesystem;

namespace {

class AtomicFile : public ::testing::Test {
 protected:
  void SetUp() override {
    std::string tmpl = (fs::temp_directory_path() / "olvaris-utils-XXXXXX").string();
    ASSERT_NE(::mkdtemp(tmpl.data()), nullptr);
    dir_ = tmpl;
  }
  void TearDown() override {
    std::error_code ec;
    fs::remove_all(dir_, ec);
  }
  std::string Read(const fs::path& p) {
    std::ifstream in(p, std::ios::binary);
    std::stringstream ss;
    ss << in.rdbuf();
    return ss.str();
  }
  // Counts the folder's entries; a leftover temporary file would raise the count above the
  // expected one.
  std::size_t Entries() { return std::size_t(std::distance(fs::directory_iterator(dir_), {})); }
  fs::path dir_;
};

TEST_F(AtomicFile, CreatesAndReplacesWithTheGivenMode) {
  const std::string path = (dir_ / "a.json").string();
  // The third round writes empty content over a file of mode 0640 and expects 0600, since each
  // write replaces the file with a new one carrying the requested mode.
  for (const auto& [content, mode] : {std::pair<std::string, mode_t>{"first", 0600}, {"second\n", 0640}, {"", 0600}}) {
    const AtomicWriteResult r = WriteFileAtomic(path, content, mode);
    ASSERT_FALSE(r) << r.op << " " << r.errnum;
    EXPECT_EQ(Read(path), content);
    struct stat st {};
    ASSERT_EQ(::stat(path.c_str(), &st), 0);
    // The 07777 mask keeps the permission bits and drops the file-type bits.
    EXPECT_EQ(st.st_mode & 07777, mode);
    EXPECT_EQ(Entries(), 1u);  // no temporary file left
  }
}

TEST_F(AtomicFile, FailedRenameLeavesTheTargetAndNoTemporaryFile) {
  // A non-empty folder cannot be replaced by a file.
  fs::create_directories(dir_ / "busy" / "inner");
  const AtomicWriteResult r = WriteFileAtomic((dir_ / "busy").string(), "x");
  ASSERT_TRUE(r);
  EXPECT_EQ(r.failedStep, AtomicWriteStep::Replace);
  EXPECT_STREQ(r.op, "rename");
  EXPECT_NE(r.errnum, 0);
  // The temporary name is "." plus the target's base name plus ".tmp-" and a suffix, in the
  // target's folder.
  EXPECT_EQ(r.tempPath.rfind((dir_ / ".busy.tmp-").string(), 0), 0u) << r.tempPath;
  EXPECT_FALSE(fs::exists(r.tempPath));
  EXPECT_TRUE(fs::is_directory(dir_ / "busy" / "inner"));
  // The one entry left is busy itself.
  EXPECT_EQ(Entries(), 1u);
}

TEST_F(AtomicFile, MissingFolderFailsAtCreation) {
  const AtomicWriteResult r = WriteFileAtomic((dir_ / "nope" / "a").string(), "x");
  ASSERT_TRUE(r);
  // The temporary file cannot be made in a missing folder, so the failure is reported at Create
  // with errno ENOENT.
  EXPECT_EQ(r.failedStep, AtomicWriteStep::Create);
  EXPECT_STREQ(r.op, "open");
  EXPECT_EQ(r.errnum, ENOENT);
}

}  // namespace

namespace {

TEST_F(AtomicFile, ReadWholeFileReadsWhatWasWrittenOrNamesTheFailedCall) {
  const std::string path = (dir_ / "big.bin").string();
  std::string content(100000, '\0');
  // Multiplying by 7 cycles through every byte value, zeros included, across 100000 bytes, so a
  // read that stops at a NUL or after one chunk would show.
  for (std::size_t i = 0; i < content.size(); ++i) content[i] = char(i * 7);
  ASSERT_FALSE(WriteFileAtomic(path, content));
  std::string got = "old";
  EXPECT_EQ(ReadWholeFile(path, got), 0);
  EXPECT_EQ(got, content);

  const char* op = "";
  // After a failed read, got keeps its earlier value, as the checks below expect.
  got = "kept";
  EXPECT_EQ(ReadWholeFile((dir_ / "missing").string(), got, &op), ENOENT);
  EXPECT_STREQ(op, "open");
  EXPECT_EQ(got, "kept");
  EXPECT_EQ(ReadWholeFile(dir_.string(), got, &op), EISDIR);  // a folder opens but cannot be read
  EXPECT_STREQ(op, "read");
  EXPECT_EQ(got, "kept");
}

}  // namespace
