/*
 * Exercises env loading, the derived addresses, the program-folder helper and the writers Create
 * and Set against real env.json files in a temporary folder. The fixture empties the process-wide
 * record around each test, and LoadText writes a file and loads it in one step. Table-driven cases
 * reset the record per case so values cannot leak between cases, and failure cases seed the record
 * first to show it survives unchanged. Create and Set output is compared byte for byte, including
 * file mode, and their failures are checked to leave the file as it was.
 */
#include "internal/env/env.h"
#include "internal/env/testing/env.h"
#include "internal/log/log.h"
#include "internal/testutil/testutil.h"

#include <gtest/gtest.h>
#include <unistd.h>

#include <filesystem>
#include <fstream>

using namespace olvaris;
namespace fs = std::filesystem;

namespace {

class EnvTest : public testing::Test {
 protected:
  void SetUp() override { env::testing::SetForTesting({}); }
  void TearDown() override { env::testing::SetForTesting({}); }
  // Truncates the file so a shorter text never leaves bytes of an earlier, longer one behind.
  utils::Error LoadText(const std::string& text) {
    std::ofstream(dir_ / "env.json", std::ios::binary | std::ios::trunc) << text;
    return env::Load(dir_.string());
  }
  testutil::TempDir tmp_{"olv-env-"};
  // Declared after tmp_, so the temporary folder exists before its path is taken.
  const fs::path dir_ = tmp_.Path();
};

}  // namespace

TEST_F(EnvTest, ValidFiles) {
  struct Case {
    const char* name;
    const char* text;
    const char* api;
    const char* server;
    const char* nats;
    const char* level;
    std::string dataPath;  // empty: the working folder
  };
  // The lowest and highest base ports are the ends CheckBasePort accepts: -3 gives 1 and 43, and
  // 65489 gives 65493 and 65535.
  const Case cases[] = {
      {"empty object", "{}", "https://localhost:29204", "localhost:29246", "nats://127.0.0.1:55796", "info", ""},
      {"null document", "null", "https://localhost:29204", "localhost:29246", "nats://127.0.0.1:55796", "info", ""},
      {"base port", R"({"basePort": 30000})", "https://localhost:30004", "localhost:30046", "nats://127.0.0.1:55796",
       "info", ""},
      {"base port zero", R"({"basePort": 0, "natsServerPort": ""})", "https://localhost:29204", "localhost:29246",
       "nats://127.0.0.1:55796", "info", ""},
      {"lowest base port", R"({"basePort": -3})", "https://localhost:1", "localhost:43", "nats://127.0.0.1:55796",
       "info", ""},
      {"highest base port", R"({"basePort": 65489})", "https://localhost:65493", "localhost:65535",
       "nats://127.0.0.1:55796", "info", ""},
      {"any letter case, unknown keys", R"({"NATSSERVERPORT":"4222","LogLevel":"WARN","extra":[1,{}]})",
       "https://localhost:29204", "localhost:29246", "nats://127.0.0.1:4222", "WARN", ""},
      {"port text not checked", R"({"natsServerPort":"x y"})", "https://localhost:29204", "localhost:29246",
       "nats://127.0.0.1:x y", "info", ""},
      {"null leaves default", R"({"basePort":null,"logLevel":null,"stavelinComponentDataPath":null})",
       "https://localhost:29204", "localhost:29246", "nats://127.0.0.1:55796", "info", ""},
      {"data path", R"({"stavelinComponentDataPath":"/var/lib/olvaris","logLevel":"debug"})", "https://localhost:29204",
       "localhost:29246", "nats://127.0.0.1:55796", "debug", "/var/lib/olvaris"},
  };
  // Captured once; StavelinComponentDataPath falls back to this when no data path is loaded.
  const std::string cwd = fs::current_path().string();
  for (const auto& c : cases) {
    // Reset per case, because Load reads over the current record and a value from an earlier case
    // would otherwise survive.
    env::testing::SetForTesting({});
    ASSERT_FALSE(LoadText(c.text)) << c.name;
    EXPECT_EQ(env::StavelinApiBaseUrl(), c.api) << c.name;
    EXPECT_EQ(env::ServerAddress(), c.server) << c.name;
    EXPECT_EQ(env::NatsServerUrl(), c.nats) << c.name;
    EXPECT_EQ(env::LogLevel(), c.level) << c.name;
    EXPECT_EQ(env::StavelinComponentDataPath(), c.dataPath.empty() ? cwd : c.dataPath) << c.name;
  }
}

TEST_F(EnvTest, AllFieldsAndNullKeepsEarlierValue) {
  ASSERT_FALSE(LoadText(R"({"natsServerPort":"1","natsClientCertPath":"c","natsClientPrivateKeyPath":"k",
    "natsCaCertPath":"ca","stavelinComponentDataPath":"/d","basePort":5,"logLevel":"error"})"));
  EXPECT_EQ(env::NatsClientCertPath(), "c");
  EXPECT_EQ(env::NatsClientPrivateKeyPath(), "k");
  EXPECT_EQ(env::NatsCaCertPath(), "ca");
  EXPECT_EQ(env::Current().BasePort, 5);
  // A null natsClientCertPath keeps "c" from the first load, while basePort changes from 5 to 7.
  ASSERT_FALSE(LoadText(R"({"natsClientCertPath":null,"basePort":7})"));
  EXPECT_EQ(env::NatsClientCertPath(), "c");
  EXPECT_EQ(env::Current().BasePort, 7);
}

TEST_F(EnvTest, InvalidFiles) {
  struct Case {
    const char* name;
    const char* text;
  };
  const Case cases[] = {
      {"empty file", ""},
      {"not json", "basePort=1"},
      {"quoted number", R"({"basePort":"29200"})"},
      {"fraction", R"({"basePort":29200.5})"},
      {"exponent", R"({"basePort":1e3})"},
      {"too large", R"({"basePort":9223372036854775808})"},
      {"number for text", R"({"logLevel":4})"},
      {"array document", "[]"},
      {"trailing garbage", "{} x"},
  };
  for (const auto& c : cases) {
    // A non-empty LogLevel marks the record, so a partly applied bad file would show as a changed
    // level.
    env::testing::SetForTesting({.LogLevel = "keep"});
    auto e = LoadText(c.text);
    ASSERT_TRUE(e) << c.name;
    // rfind from position 0 matches only at the start, so this checks that the message begins with
    // the prefix.
    EXPECT_EQ(e.message().rfind("failed to parse env file: ", 0), 0u) << c.name << ": " << e.message();
    EXPECT_EQ(env::LogLevel(), "keep") << c.name;  // nothing applied
  }
}

// A base port whose derived ports leave 1-65535 is refused by name, and
// the ends of the 64-bit range never overflow the arithmetic.
TEST_F(EnvTest, BasePortWhoseDerivedPortsLeaveTheRangeIsRefused) {
  // -4 and 65490 are one past each accepted end. 9223372036854775762 plus 46 and
  // 9223372036854775807 plus 4 would both exceed the 64-bit range, and the most negative value
  // must also be refused without overflow.
  for (const char* v :
       {"-10", "-4", "65490", "100000", "9223372036854775807", "9223372036854775762", "-9223372036854775808"}) {
    // Seeded with 30000 so the last check can show the refused value was not applied.
    env::testing::SetForTesting({.BasePort = 30000});
    auto e = LoadText(std::string(R"({"basePort":)") + v + "}");
    ASSERT_TRUE(e) << v;
    EXPECT_EQ(e.message(), std::string("invalid env file: basePort ") + v +
                               " puts the derived ports outside 1-65535 (they are basePort+4 and basePort+46)")
        << v;
    EXPECT_EQ(env::Current().BasePort, 30000) << v;  // nothing applied
  }
}

TEST_F(EnvTest, MissingFile) {
  auto e = env::Load((dir_ / "nowhere").string());
  ASSERT_TRUE(e);
  EXPECT_EQ(e.message().rfind("failed to read env file: ", 0), 0u) << e.message();
  EXPECT_NE(e.message().find("env.json"), std::string::npos);
  // A folder named env.json exists but cannot be read as a file, so Load must still fail.
  fs::create_directories(dir_ / "asdir" / "env.json");
  EXPECT_TRUE(env::Load((dir_ / "asdir").string()));
}

TEST_F(EnvTest, ProgramFolderAndBareName) {
  EXPECT_EQ(env::ProgramFolder("QuembraOlvaris"), ".");
  EXPECT_EQ(env::ProgramFolder("./QuembraOlvaris"), ".");
  EXPECT_EQ(env::ProgramFolder("/opt/olvaris/QuembraOlvaris"), "/opt/olvaris");
  EXPECT_EQ(env::ProgramFolder("/QuembraOlvaris"), "/");
  // A bare program name looks in the current folder.
  const fs::path old = fs::current_path();
  // The bare name resolves to ".", which means the working folder, so the file is written there.
  fs::current_path(dir_);
  std::ofstream("env.json") << R"({"basePort":100})";
  auto e = env::Load(env::ProgramFolder("QuembraOlvaris"));
  // Restored before the assertions, since a failing ASSERT returns at once and would leave later
  // tests in this folder.
  fs::current_path(old);
  ASSERT_FALSE(e) << e.message();
  // basePort 100 plus 46.
  EXPECT_EQ(env::ServerAddress(), "localhost:146");
  EXPECT_EQ(env::ValueOrDefault("", "d"), "d");
  EXPECT_EQ(env::ValueOrDefault("v", "d"), "v");
}

TEST_F(EnvTest, MissingWorkingFolderIsFatal) {
  // The threadsafe style starts the test program afresh to run the body, so the removed folder and
  // the fatal exit stay in the child.
  GTEST_FLAG_SET(death_test_style, "threadsafe");
  const fs::path gone = dir_ / "gone";
  // Removing the working folder after entering it makes getcwd fail with an error other than
  // ERANGE. The configured data path shows the failure still ends the process, with code 1 and a
  // FATAL line on stderr.
  EXPECT_EXIT(
      {
        log::SetOutput(log::StderrWriter(), "info");
        fs::create_directories(gone);
        fs::current_path(gone);
        fs::remove(gone);
        env::testing::SetForTesting({.StavelinComponentDataPath = "/configured"});
        env::StavelinComponentDataPath();
      },
      testing::ExitedWithCode(1), "\"level\":\"FATAL\",\"message\":\"Failed to get working directory\"");
}

namespace {

// Returns the permission bits as a decimal number, to compare against std::to_string(0600), which
// is "384".
std::string FileMode(const fs::path& p) {
  return std::to_string(static_cast<unsigned>(fs::status(p).permissions() & fs::perms::mask));
}

}  // namespace

TEST_F(EnvTest, CreateWritesTheWholeRecordAndReplacesAnOldFile) {
  // An old file with an extra key and mode 0644, so the test shows both are replaced.
  std::ofstream(dir_ / "env.json") << R"({"natsServerPort":"4222","basePort":29200,"extra":1})";
  fs::permissions(dir_ / "env.json", fs::perms(0644));
  // The data folder holds quotes and a backslash, which must come out escaped in the written JSON.
  ASSERT_FALSE(env::Create(dir_.string(), "/var/lib/olv \"data\"\\x", "/etc/ca.pem"));
  EXPECT_EQ(testutil::ReadFile(dir_ / "env.json"),
            "{\n"
            "  \"natsServerPort\": \"\",\n"
            "  \"natsClientCertPath\": \"\",\n"
            "  \"natsClientPrivateKeyPath\": \"\",\n"
            "  \"natsCaCertPath\": \"/etc/ca.pem\",\n"
            "  \"stavelinComponentDataPath\": \"/var/lib/olv \\\"data\\\"\\\\x\",\n"
            "  \"basePort\": 0,\n"
            "  \"logLevel\": \"info\"\n"
            "}");
  EXPECT_EQ(FileMode(dir_ / "env.json"), std::to_string(0600));

  // A folder that does not exist: the error names the open of the full file path.
  auto e = env::Create((dir_ / "missing").string(), "/d", "");
  ASSERT_TRUE(e);
  EXPECT_EQ(e.message().rfind("unable to write env file: open " + (dir_ / "missing" / "env.json").string() + ": ", 0),
            0u)
      << e.message();
}

TEST_F(EnvTest, SetRewritesBrokerAndPortsAndKeepsTheRest) {
  // The mixed-case NatsCaCertPath key still matches, and the unknown key is dropped when the file
  // is rewritten.
  std::ofstream(dir_ / "env.json") << R"({"natsServerPort":"1","NatsCaCertPath":"/ca.pem",
    "stavelinComponentDataPath":"/data","basePort":7,"logLevel":"debug","unknown":{"x":1}})";
  // The base-port parser accepts the leading plus sign, and an empty broker port is written as
  // empty text.
  ASSERT_FALSE(env::Set(dir_.string(), "", "/c.pem", "/k.pem", "+29200"));
  EXPECT_EQ(testutil::ReadFile(dir_ / "env.json"),
            "{\n"
            "  \"natsServerPort\": \"\",\n"
            "  \"natsClientCertPath\": \"/c.pem\",\n"
            "  \"natsClientPrivateKeyPath\": \"/k.pem\",\n"
            "  \"natsCaCertPath\": \"/ca.pem\",\n"
            "  \"stavelinComponentDataPath\": \"/data\",\n"
            "  \"basePort\": 29200,\n"
            "  \"logLevel\": \"debug\"\n"
            "}");
  EXPECT_EQ(FileMode(dir_ / "env.json"), std::to_string(0600));
  // The service reads it back: broker on the default port, pages on base + 46.
  ASSERT_FALSE(env::Load(dir_.string()));
  // 29200 plus 46; the empty broker port falls back to 55796.
  EXPECT_EQ(env::ServerAddress(), "localhost:29246");
  EXPECT_EQ(env::NatsServerUrl(), "nats://127.0.0.1:55796");
  // -3 is the lowest base port CheckBasePort accepts.
  ASSERT_FALSE(env::Set(dir_.string(), "4222", "", "", "-3"));
  ASSERT_FALSE(env::Load(dir_.string()));
  EXPECT_EQ(env::Current().BasePort, -3);
}

TEST_F(EnvTest, FailedSetLeavesTheFileAsItWas) {
  const std::string original = R"({"basePort": 1, "logLevel":"warn"})";
  std::ofstream(dir_ / "env.json") << original;
  // Mode 0640 differs from the 0600 that writes use, so an accidental rewrite would show in the
  // mode.
  fs::permissions(dir_ / "env.json", fs::perms(0640));
  // Each bad port fails before any write. Empty text, trailing letters, a leading space, a bare
  // sign, hex and 2^63 give parse errors, and 65490 gives a range error.
  const std::pair<const char*, const char*> cases[] = {
      {"", "strconv.Atoi: parsing \"\": invalid syntax"},
      {"29200a", "strconv.Atoi: parsing \"29200a\": invalid syntax"},
      {" 29200", "strconv.Atoi: parsing \" 29200\": invalid syntax"},
      {"+", "strconv.Atoi: parsing \"+\": invalid syntax"},
      {"0x10", "strconv.Atoi: parsing \"0x10\": invalid syntax"},
      {"9223372036854775808", "strconv.Atoi: parsing \"9223372036854775808\": value out of range"},
      {"65490", "basePort 65490 puts the derived ports outside 1-65535 (they are basePort+4 and basePort+46)"},
  };
  for (const auto& [port, error] : cases) {
    EXPECT_EQ(env::Set(dir_.string(), "4222", "c", "k", port).message(), error) << port;
    EXPECT_EQ(testutil::ReadFile(dir_ / "env.json"), original) << port;
    EXPECT_EQ(FileMode(dir_ / "env.json"), std::to_string(0640)) << port;
  }
  // 65489, the highest accepted base port, succeeds and rewrites the file.
  EXPECT_FALSE(env::Set(dir_.string(), "", "", "", "65489"));

  // A file that is not JSON stops Set at ReadInto and leaves the text untouched.
  std::ofstream(dir_ / "env.json", std::ios::trunc) << "not json";
  auto e = env::Set(dir_.string(), "", "", "", "1");
  EXPECT_EQ(e.message().rfind("failed to parse env file: ", 0), 0u) << e.message();
  EXPECT_EQ(testutil::ReadFile(dir_ / "env.json"), "not json");
  // With no file, Set fails while reading it and creates nothing.
  fs::remove(dir_ / "env.json");
  e = env::Set(dir_.string(), "", "", "", "1");
  EXPECT_EQ(e.message().rfind("failed to read env file: open ", 0), 0u) << e.message();
  EXPECT_FALSE(fs::exists(dir_ / "env.json"));
}
