// The service database's files pinned to the byte: records written by an
// earlier build must still read, and a later build must write the same.
#include "internal/platform/service_records.h"

#include <gtest/gtest.h>

#include "internal/testutil/testutil.h"

namespace olvaris::platform::detail {
namespace {

// Writes a status with every member set, pins the exact file bytes, then reads them back and
// compares the whole struct.
TEST(ServiceRecordsTest, StatusFileBytesAndReadBack) {
  testutil::TempDir dir;
  ServiceStatus s;
  s.state = ServiceState::Running;
  s.accepts = kAcceptStop | kAcceptShutdown;
  s.checkPoint = 2;
  s.waitHint = 3000;
  // The largest unsigned 32-bit value, which must survive writing and reading unchanged.
  s.processId = 4294967295u;
  s.win32ExitCode = 1066;
  s.serviceSpecificExitCode = 9;
  ASSERT_FALSE(WriteStatusFile(dir.Path(), s));
  // Key order follows kStatusFields and a line feed ends the file; accepts is 5 for the two flags
  // combined.
  const std::string want =
      R"({"state":4,"accepts":5,"checkPoint":2,"waitHint":3000,"processId":4294967295,"win32ExitCode":1066,)"
      R"("serviceSpecificExitCode":9})"
      "\n";
  EXPECT_EQ(testutil::ReadFile(dir.File(kStatusFile)), want);
  EXPECT_EQ(ReadStatusFile(dir.Path()), s);
  // A default ServiceStatus writes state 1, the value that StatusFromJson's 1-to-7 check must
  // accept when {} is read.
  EXPECT_EQ(utils::json::Write(StatusToJson(ServiceStatus{})),
            R"({"state":1,"accepts":0,"checkPoint":0,"waitHint":0,"processId":0,"win32ExitCode":0,)"
            R"("serviceSpecificExitCode":0})");
}

TEST(ServiceRecordsTest, StatusReadingRules) {
  struct Case {
    const char* text;
    const char* error;  // nullptr: read
    ServiceState state;
    std::uint32_t processId;
  };
  // Member names match regardless of letter case, unknown members are ignored and null keeps the
  // default; 0 and 8 fail StatusFromJson's range check while 4294967296 fails earlier in the
  // reader, hence the different messages.
  const Case cases[] = {
      {R"({})", nullptr, ServiceState::Stopped, 0},
      {R"({"STATE":2,"ProcessID":7,"more":[]})", nullptr, ServiceState::StartPending, 7},
      {R"({"state":null,"processId":null})", nullptr, ServiceState::Stopped, 0},
      {R"({"state":0})", "invalid service state 0", ServiceState::Stopped, 0},
      {R"({"state":8})", "invalid service state 8", ServiceState::Stopped, 0},
      {R"({"state":4294967296})", "state out of range", ServiceState::Stopped, 0},
      {R"({"processId":-1})", "processId out of range", ServiceState::Stopped, 0},
      {R"({"waitHint":"1"})", "cannot decode string into field service status.waitHint of type int64",
       ServiceState::Stopped, 0},
      {R"([])", "cannot decode array into object service status", ServiceState::Stopped, 0},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.text);
    auto s = StatusFromJson(*utils::json::Parse(c.text));
    if (c.error) {
      ASSERT_FALSE(s);
      EXPECT_EQ(s.error().message(), c.error);
    } else {
      ASSERT_TRUE(s) << s.error().message();
      EXPECT_EQ(s->state, c.state);
      EXPECT_EQ(s->processId, c.processId);
    }
  }
}

// The quotes inside binaryPathName come out escaped, and name is the first key because
// ConfigToJson sets it before the members.
TEST(ServiceRecordsTest, ConfigBytesAndReadBack) {
  ServiceConfig c;
  c.serviceType = 16;
  c.startType = 3;
  c.errorControl = 1;
  c.binaryPathName = "\"/opt/olv aris/QuembraOlvaris\" -x";
  c.displayName = "Olvaris <display>";
  c.description = "d";
  c.serviceStartName = "";
  const Json j = ConfigToJson("QuembraOlvaris", c);
  EXPECT_EQ(
      utils::json::Write(j),
      R"({"name":"QuembraOlvaris","displayName":"Olvaris <display>","description":"d","serviceType":16,)"
      R"("startType":3,"errorControl":1,"serviceStartName":"","binaryPathName":"\"/opt/olv aris/QuembraOlvaris\" -x"})");
  std::string name;
  auto back = ConfigFromJson(j, &name);
  ASSERT_TRUE(back) << back.error().message();
  EXPECT_EQ(name, "QuembraOlvaris");
  // Writing the read-back config again must give the same bytes, so a round trip loses and
  // reorders nothing.
  EXPECT_EQ(utils::json::Write(ConfigToJson(name, *back)), utils::json::Write(j));
  // Absent members keep the defaults of a new record.
  auto defaults = ConfigFromJson(*utils::json::Parse(R"({"displayName":"x"})"), nullptr);
  ASSERT_TRUE(defaults);
  EXPECT_EQ(defaults->serviceType, kServiceOwnProcess);
  EXPECT_EQ(defaults->startType, kStartManual);
  EXPECT_EQ(defaults->serviceStartName, kLocalSystem);
  // A number outside 32 bits is refused rather than cut.
  auto wide = ConfigFromJson(*utils::json::Parse(R"({"startType":4294967299})"), nullptr);
  ASSERT_FALSE(wide);
  EXPECT_EQ(wide.error().message(), "startType out of range");
  auto wrong = ConfigFromJson(*utils::json::Parse(R"({"binaryPathName":1})"), nullptr);
  ASSERT_FALSE(wrong);
  EXPECT_EQ(wrong.error().message(),
            "cannot decode number into field service configuration.binaryPathName of type string");
}

// 1765000000123 needs more than 32 bits, so startedAtMs must round-trip as a 64-bit number.
TEST(ServiceRecordsTest, LaunchFileBytesAndReadBack) {
  testutil::TempDir dir;
  ASSERT_FALSE(WriteLaunchFile(dir.Path(), {1234, 1765000000123}));
  EXPECT_EQ(testutil::ReadFile(dir.File(kLaunchFile)), "{\"pid\":1234,\"startedAtMs\":1765000000123}\n");
  auto l = ReadLaunchFile(dir.Path());
  ASSERT_TRUE(l);
  EXPECT_EQ(l->pid, 1234);
  EXPECT_EQ(l->startedAtMs, 1765000000123);
  // A pid given as a string makes the reader throw, which ReadLaunchFile reports as an empty
  // optional rather than an error.
  ASSERT_FALSE(WriteFileAtomic(dir.File(kLaunchFile), R"({"pid":"x"})"));
  EXPECT_FALSE(ReadLaunchFile(dir.Path()));
}

}  // namespace
}  // namespace olvaris::platform::detail
