/*
 * Tests for the CAD configuration file: default creation, exact encoded bytes, decoding keys in
 * any case, failed loads, format derivation, path joining, validation order, and atomic updates
 * that leave no stray files. Each case uses its own TempDir and LogCapture. The assertions check
 * both return values and logged messages, so the order and wording of log lines are part of the
 * expected behaviour.
 */
#include "internal/cad/config.h"

#include <gtest/gtest.h>
#include <sys/stat.h>
#include <fcntl.h>
#include <unistd.h>

#include "internal/cad/detail/config.h"
#include "internal/cad/testing/support.h"
#include "internal/testutil/testutil.h"

namespace olvaris::cad {
namespace {

using testing::LogCapture;
using testing::TempDir;
using testutil::ReadFile;

// The bytes written for a default record: one-blank indent, every key present, and "," as the only
// non-empty value.
const char kDefaultFile[] =
    "{\n"
    " \"path\": \"\",\n"
    " \"fileName\": \"\",\n"
    " \"cadMappings\": {\n"
    "  \"officerNameColumn\": \"\",\n"
    "  \"caseNumberColumn\": \"\",\n"
    "  \"dispatchIdColumn\": \"\",\n"
    "  \"categoryColumn\": \"\",\n"
    "  \"dispatchTimeColumn\": \"\",\n"
    "  \"clearanceTimeColumn\": \"\"\n"
    " },\n"
    " \"csvDelimiter\": \",\",\n"
    " \"enabled\": false,\n"
    " \"username\": \"\",\n"
    " \"password\": \"\",\n"
    " \"isNetworkDrive\": false,\n"
    " \"fileFormat\": \"\"\n"
    "}\n";

// Keeps only the permission bits, so a file written with mode 0600 compares equal to 0600.
mode_t ModeOf(const std::string& path) {
  struct stat st {};
  EXPECT_EQ(::stat(path.c_str(), &st), 0);
  return st.st_mode & 0777;
}

// The values include "<", "&" and a backslash to show that the encoding does no HTML escaping and
// only escapes the backslash.
ConfigCad FullConfig() {
  ConfigCad c;
  c.CADPath = "C:\\cad<in>";
  c.CADFileName = "dispatch.csv";
  c.CadMappings = {"Officer & Unit", "Case", "Id", "Category", "Dispatched", "Cleared"};
  c.CsvDelimiter = ";";
  c.Enabled = true;
  c.UserName = "svc";
  c.Password = "c2VjcmV0";
  c.IsNetworkDrive = true;
  c.FileFormat = "csv";
  return c;
}

// A missing file leads to createConfiguration, which writes the defaults with mode 0600 and
// remembers the path but never logs "Using config".
TEST(CadConfig, MissingFileWritesDefaultAndLoadsDisabled) {
  TempDir dir;
  LogCapture logs;
  auto c = LoadConfig(dir.path());
  ASSERT_TRUE(c.ok()) << c.error().message();
  EXPECT_FALSE(c->Enabled);
  EXPECT_EQ(c->CsvDelimiter, ",");
  EXPECT_EQ(c->FileFormat, "");
  const std::string path = dir.File("CAD.json");
  EXPECT_EQ(ReadFile(path), kDefaultFile);
  EXPECT_EQ(ModeOf(path), 0600u);
  EXPECT_EQ(detail::RememberedConfigPath(), path);
  EXPECT_TRUE(logs.Find("Using config").is_null());  // not for a freshly written default
}

TEST(CadConfig, ExactBytesKeepHtmlCharacters) {
  const std::string text = EncodeConfigFile(FullConfig());
  EXPECT_EQ(text,
            "{\n"
            " \"path\": \"C:\\\\cad<in>\",\n"
            " \"fileName\": \"dispatch.csv\",\n"
            " \"cadMappings\": {\n"
            "  \"officerNameColumn\": \"Officer & Unit\",\n"
            "  \"caseNumberColumn\": \"Case\",\n"
            "  \"dispatchIdColumn\": \"Id\",\n"
            "  \"categoryColumn\": \"Category\",\n"
            "  \"dispatchTimeColumn\": \"Dispatched\",\n"
            "  \"clearanceTimeColumn\": \"Cleared\"\n"
            " },\n"
            " \"csvDelimiter\": \";\",\n"
            " \"enabled\": true,\n"
            " \"username\": \"svc\",\n"
            " \"password\": \"c2VjcmV0\",\n"
            " \"isNetworkDrive\": true,\n"
            " \"fileFormat\": \"csv\"\n"
            "}\n");
  // Decoding the exact bytes gives back an equal record, so every field survives the round trip.
  auto back = DecodeConfig(text);
  ASSERT_TRUE(back.ok());
  EXPECT_EQ(*back, FullConfig());
}

TEST(CadConfig, ReadsKeysWithoutRegardToCase) {
  TempDir dir;
  LogCapture logs;
  // The keys use mixed case, one key is unknown and holds an object, username is null and
  // csvDelimiter is absent.
  dir.Write("CAD.json", R"({"PATH":"/cad","FILENAME":"d.csv","CADMAPPINGS":{"OFFICERNAMECOLUMN":"o",
    "casenumbercolumn":"c"},"Enabled":true,"unknown":{"x":1},"username":null,"PASSWORD":"cHc=","fileformat":"xml"})");
  auto c = LoadConfig(dir.path());
  ASSERT_TRUE(c.ok()) << c.error().message();
  EXPECT_EQ(c->CADPath, "/cad");
  EXPECT_EQ(c->CADFileName, "d.csv");
  EXPECT_EQ(c->CadMappings.OfficerNameColumn, "o");
  EXPECT_EQ(c->CadMappings.CaseNumberColumn, "c");
  EXPECT_EQ(c->CadMappings.DispatchIdColumn, "");
  EXPECT_TRUE(c->Enabled);
  EXPECT_EQ(c->UserName, "");
  EXPECT_EQ(c->CsvDelimiter, "");  // missing key stays empty
  EXPECT_EQ(c->FileFormat, "xml");

  // The password never shows in the log.
  auto line = logs.Find("Using config");
  ASSERT_FALSE(line.is_null());
  const std::string shown = line["data"]["config"].get<std::string>();
  EXPECT_EQ(shown.find("cHc="), std::string::npos);
  // The password key still appears in the logged JSON, with an empty value.
  EXPECT_NE(shown.find("\"password\":\"\""), std::string::npos);
  // rfind with position 0 tests for a prefix: the compact log form keeps record order and has no
  // blanks.
  EXPECT_EQ(shown.rfind("{\"path\":\"/cad\",\"fileName\":", 0), 0u) << shown;
}

TEST(CadConfig, BrokenFileFailsLoad) {
  // An empty file, a truncated object, an array and a wrongly typed value all fail at decoding.
  for (const char* content : {"", "{\"path\": \"/x\"", "[1]", "{\"enabled\":\"yes\"}"}) {
    TempDir dir;
    LogCapture logs;
    dir.Write("CAD.json", content);
    auto c = LoadConfig(dir.path());
    ASSERT_FALSE(c.ok()) << content;
    EXPECT_EQ(c.error().message().rfind("failed to load config: ", 0), 0u) << c.error().message();
    EXPECT_FALSE(logs.Find("Failed to unmarshal config file").is_null()) << content;
    EXPECT_EQ(ReadFile(dir.File("CAD.json")), content);  // left as it was
  }
}

TEST(CadConfig, UnreadableFileFailsLoad) {
  TempDir dir;
  LogCapture logs;
  // stat succeeds on a folder, so loading tries to read it and fails there rather than writing
  // defaults.
  std::filesystem::create_directory(dir.File("CAD.json"));  // exists, cannot be read as a file
  auto c = LoadConfig(dir.path());
  ASSERT_FALSE(c.ok());
  EXPECT_FALSE(logs.Find("Failed to read config file").is_null());
}

TEST(CadConfig, FormatDerivedInMemoryOnly) {
  struct Case {
    const char* fileName;
    const char* format;
  } cases[] = {
      {"dispatch.csv", "csv"}, {"Dispatch.CSV", "CSV"}, {"noext", ""},     {"a.b/c", ""},
      {"a.b\\c", ""},          {"dir/x.tar.gz", "gz"},  {"trailing.", ""},
  };
  for (const auto& tc : cases) {
    TempDir dir;
    LogCapture logs;
    // fileFormat is present but empty, which is the case that triggers derivation.
    utils::json::Json content = {{"fileName", tc.fileName}, {"fileFormat", ""}};
    const std::string path = dir.Write("CAD.json", utils::json::Write(content));
    const std::string before = ReadFile(path);
    auto c = LoadConfig(dir.path());
    ASSERT_TRUE(c.ok());
    EXPECT_EQ(c->FileFormat, tc.format) << tc.fileName;
    // Derivation happens in memory only, so the file's bytes stay the same.
    EXPECT_EQ(ReadFile(path), before);
  }
}

TEST(CadConfig, ConfigFilePathJoinsDataFolder) {
  EXPECT_EQ(ConfigFilePath("/data"), "/data/CAD.json");
  EXPECT_EQ(ConfigFilePath("/data/"), "/data/CAD.json");
  // An empty data folder gives a relative name.
  EXPECT_EQ(ConfigFilePath(""), "CAD.json");
}

TEST(CadConfig, ValidConfigChecksInOrder) {
  ConfigCad good = FullConfig();
  // An empty delimiter stands for "," and keeps the base case valid.
  good.CsvDelimiter = "";
  struct Case {
    const char* name;
    void (*change)(ConfigCad&);
    const char* message;  // nullptr: valid
  } cases[] = {
      {"complete csv, empty delimiter", [](ConfigCad&) {}, nullptr},
      {"no folder", [](ConfigCad& c) { c.CADPath.clear(); }, "cad folder Path is not configured"},
      {"two mappings empty",
       [](ConfigCad& c) {
         // CaseNumberColumn is checked before DispatchIdColumn, so its message is the one
         // expected.
         c.CadMappings.DispatchIdColumn.clear();
         c.CadMappings.CaseNumberColumn.clear();
       },
       "invalid CaseNumberColumn in config file"},
      {"no officer", [](ConfigCad& c) { c.CadMappings.OfficerNameColumn.clear(); },
       "invalid OfficerNameColumn in config file"},
      {"no category", [](ConfigCad& c) { c.CadMappings.CategoryColumn.clear(); },
       "invalid CategoryColumn in config file"},
      {"no dispatch time", [](ConfigCad& c) { c.CadMappings.DispatchTimeColumn.clear(); },
       "invalid DispatchTimeColumn in config file"},
      {"no clearance time", [](ConfigCad& c) { c.CadMappings.ClearanceTimeColumn.clear(); },
       "invalid ClearanceTimeColumn in config file"},
      {"csv without file name", [](ConfigCad& c) { c.CADFileName.clear(); }, "cad file name is not configured"},
      // The system calls would stop at the NUL and use the text before it.
      {"folder holding NUL", [](ConfigCad& c) { c.CADPath += std::string("\0/x", 3); },
       "cad folder Path is not configured"},
      {"csv file name holding NUL", [](ConfigCad& c) { c.CADFileName += std::string("\0x", 2); },
       "cad file name is not configured"},
      {"two-byte delimiter", [](ConfigCad& c) { c.CsvDelimiter = ";;"; }, "invalid Delimiter in config file"},
      {"xml without file name",
       [](ConfigCad& c) {
         // With "xml" neither the missing file name nor the four-byte delimiter matters.
         c.FileFormat = "xml";
         c.CADFileName.clear();
         c.CsvDelimiter = "long";
       },
       nullptr},
      {"CSV upper case skips csv checks",
       [](ConfigCad& c) {
         // The format check is case-sensitive, so "CSV" is not treated as CSV.
         c.FileFormat = "CSV";
         c.CADFileName.clear();
       },
       nullptr},
  };
  for (const auto& tc : cases) {
    LogCapture logs;
    ConfigCad c = good;
    tc.change(c);
    // Each case expects exactly one ERROR line naming the first problem, or no line at all when
    // the record is valid.
    EXPECT_EQ(ValidConfig(c), tc.message == nullptr) << tc.name;
    const auto msgs = logs.Messages();
    if (tc.message) {
      ASSERT_EQ(msgs.size(), 1u) << tc.name;
      EXPECT_EQ(msgs[0], std::string("ERROR ") + tc.message) << tc.name;
    } else {
      EXPECT_TRUE(msgs.empty()) << tc.name;
    }
  }
}

TEST(CadConfig, UpdateReplacesFileAtomically) {
  TempDir dir;
  LogCapture logs;
  ASSERT_TRUE(LoadConfig(dir.path()).ok());
  const std::string path = dir.File("CAD.json");

  // A reader holding the old file keeps seeing the complete old content: the
  // new bytes go to a new file that is renamed over the old one.
  const int oldFd = ::open(path.c_str(), O_RDONLY);
  ASSERT_GE(oldFd, 0);
  // Clearing the umask shows that the 0600 mode is set explicitly rather than taken from the
  // umask.
  const mode_t oldMask = ::umask(0);  // the temporary file must not depend on the umask
  const utils::Error err = UpdateConfig(FullConfig());
  ::umask(oldMask);
  ASSERT_FALSE(err) << err.message();
  EXPECT_EQ(ReadFile(path), EncodeConfigFile(FullConfig()));
  EXPECT_EQ(ModeOf(path), 0600u);
  // The buffer is one byte longer than the default text because of the array's NUL; pread reports
  // the bytes actually read and resize trims to that count.
  std::string old(sizeof(kDefaultFile), '\0');
  const ssize_t n = ::pread(oldFd, old.data(), old.size(), 0);
  ::close(oldFd);
  old.resize(std::size_t(n));
  EXPECT_EQ(old, kDefaultFile);

  // Nothing else is left in the folder.
  int files = 0;
  for (const auto& e : std::filesystem::directory_iterator(dir.path())) {
    (void)e;
    ++files;
  }
  // A single entry means no temporary file was left behind.
  EXPECT_EQ(files, 1);

  auto again = LoadConfig(dir.path());
  ASSERT_TRUE(again.ok());
  // Reloading returns FullConfig unchanged because its fileFormat is already "csv" and needs no
  // derivation.
  EXPECT_EQ(*again, FullConfig());
}

TEST(CadConfig, FailedWriteLeavesOldFile) {
  TempDir dir;
  LogCapture logs;
  ASSERT_TRUE(LoadConfig(dir.path()).ok());
  const std::string path = dir.File("CAD.json");
  // A folder cannot be replaced by a file: the rename fails after the new
  // content was written, and neither the old entry nor a temporary file stays.
  std::filesystem::remove(path);
  // Putting a folder at the path makes the final rename fail.
  std::filesystem::create_directory(path);
  const utils::Error err = UpdateConfig(FullConfig());
  EXPECT_TRUE(err);
  // A rename failure is neither the Permissions nor the Write step, so it gets the generic
  // message.
  EXPECT_FALSE(logs.Find("Failed to create config file").is_null());
  EXPECT_TRUE(std::filesystem::is_directory(path));
  int entries = 0;
  for (const auto& e : std::filesystem::directory_iterator(dir.path())) {
    (void)e;
    ++entries;
  }
  // The folder is the only entry left: the temporary file was removed.
  EXPECT_EQ(entries, 1);
}

TEST(CadConfig, DefaultWriteFailureFailsLoad) {
  LogCapture logs;
  // The parent folder does not exist, so stat reports ENOENT and writing the defaults then fails.
  auto c = LoadConfig("/nonexistent-olvaris-folder/sub");
  ASSERT_FALSE(c.ok());
  EXPECT_EQ(c.error().message().rfind("failed to load config: ", 0), 0u);
  EXPECT_FALSE(logs.Find("Failed to create config file").is_null());
}

TEST(CadConfig, GetCadMappingsInFieldOrder) {
  ConfigCad c = FullConfig();
  // The vector follows the kOfficerName…kClearanceTime positions.
  EXPECT_EQ(c.GetCadMappings(),
            (std::vector<std::string>{"Officer & Unit", "Case", "Id", "Category", "Dispatched", "Cleared"}));
}

}  // namespace
}  // namespace olvaris::cad
