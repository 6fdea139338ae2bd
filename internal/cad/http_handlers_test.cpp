/*
 * Tests the CAD maintenance routes without a server: each handler is called directly with a
 * request value and a lambda that records the configuration it receives. The tests pin down
 * payload decoding (key case, unknown keys, nulls, trailing text, non-objects) and the exact
 * compact JSON of the get route. They also fix the template applied by the set route and which
 * restart results become 500.
 */
#include "internal/cad/http_handlers.h"

#include <gtest/gtest.h>

#include <optional>

namespace olvaris::cad {
namespace {

TEST(CadHttpHandlersTest, PayloadDecoding) {
  struct Case {
    const char* body;
    bool ok;
    payload want;
  };
  // Rows with ok false expect an error. The second row shows keys matched regardless of case, an
  // unknown key ignored, and an absent delimiter left empty.
  const Case cases[] = {
      {R"({"path":"/in","filename":"a.csv","delimiter":";","fileFormat":"csv"})", true, {"/in", "a.csv", ";", "csv"}},
      {R"({"PATH":"/in","fileName":"b.xml","FILEFORMAT":"xml","other":1})", true, {"/in", "b.xml", "", "xml"}},
      {R"({"path":null})", true, {}},
      {R"({"path":"/x"} trailing text)", true, {"/x", "", "", ""}},
      {"", false, {}},
      {"not json", false, {}},
      {"[1,2]", false, {}},
      {"null", false, {}},
      {R"({"path":5})", false, {}},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.body);
    auto p = DecodePayload(c.body);
    ASSERT_EQ(p.ok(), c.ok) << (p.ok() ? "" : p.error().message());
    if (!c.ok) continue;
    EXPECT_EQ(p->Path, c.want.Path);
    EXPECT_EQ(p->Filename, c.want.Filename);
    EXPECT_EQ(p->Delimiter, c.want.Delimiter);
    EXPECT_EQ(p->FileFormat, c.want.FileFormat);
  }
}

TEST(CadHttpHandlersTest, GetConfigIsCompactEscapedJsonWithLineFeed) {
  ConfigCad c = ClearedConfig();
  c.CADPath = "C:\\cad <in> & out";
  // The password is written out as stored.
  c.Password = "c2VjcmV0";
  auto reply = GetConfigHandler([&] { return c; })({"GET", "/cad-get-config", {}, ""});
  EXPECT_EQ(reply.status, 200);
  EXPECT_EQ(reply.contentType, "application/json");
  EXPECT_EQ(reply.body,
            R"({"path":"C:\\cad \u003cin\u003e \u0026 out","fileName":"","cadMappings":{"officerNameColumn":"",)"
            R"("caseNumberColumn":"","dispatchIdColumn":"","categoryColumn":"","dispatchTimeColumn":"",)"
            R"("clearanceTimeColumn":""},"csvDelimiter":",","enabled":false,"username":"","password":"c2VjcmV0",)"
            R"("isNetworkDrive":false,"fileFormat":""})"
            "\n");
}

TEST(CadHttpHandlersTest, SetConfigRestartsWithTheTemplate) {
  struct Case {
    const char* name;
    std::string body;
    utils::Result<bool> restart;
    bool called;
    int status;
  };
  // Each row fixes what restart returns. `called` says whether restart must run at all, and it is
  // false only for a body that does not parse.
  const Case cases[] = {
      {"runs", R"({"path":"/in","fileName":"d.csv","delimiter":"","fileFormat":"csv"})", true, true, 200},
      {"stays stopped", R"({"path":""})", false, true, 500},
      {"write failed", R"({"path":"/in"})", utils::Error("disk full"), true, 500},
      {"not json", "{oops", true, false, 500},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.name);
    std::optional<ConfigCad> got;
    auto h = SetConfigHandler([&](const ConfigCad& cfg) {
      got = cfg;
      return c.restart;
    });
    auto reply = h({"POST", "/cad-set-config", {}, c.body});
    EXPECT_EQ(reply.status, c.status);
    EXPECT_TRUE(reply.body.empty());
    EXPECT_EQ(got.has_value(), c.called);
  }

  // A separate call checks the whole configuration handed to restart: the template fields plus the
  // payload's four values. The request's method and path play no part.
  std::optional<ConfigCad> got;
  SetConfigHandler([&](const ConfigCad& cfg) {
    got = cfg;
    return true;
  })({"PUT", "/", {}, R"({"path":"/in","filename":"d.xml","delimiter":";","fileFormat":"xml"})"});
  ASSERT_TRUE(got);
  // Fields not set here keep ConfigCad's defaults, so equality also shows that IsNetworkDrive
  // stays false and no credentials are filled in.
  ConfigCad want;
  want.CADPath = "/in";
  want.CADFileName = "d.xml";
  want.CsvDelimiter = ";";
  want.FileFormat = "xml";
  want.CadMappings = {"officername",
                      "casenumber",
                      "cadeventnumber",
                      "finalincidentclassification",
                      "officerdispatcheddatetime",
                      "officercleareddatetime"};
  want.Enabled = true;
  EXPECT_EQ(*got, want);
}

TEST(CadHttpHandlersTest, ClearConfigAnswers500OnlyWhenTheWriteFails) {
  std::optional<ConfigCad> got;
  utils::Result<bool> result = false;  // cleared settings never start the manager
  auto h = ClearConfigHandler([&](const ConfigCad& cfg) {
    got = cfg;
    return result;
  });
  EXPECT_EQ(h({"GET", "/cad-clear-config", {}, ""}).status, 200);
  ASSERT_TRUE(got);
  ConfigCad want;
  // The cleared settings equal a default ConfigCad apart from the "," delimiter.
  want.CsvDelimiter.assign(1, ',');
  EXPECT_EQ(*got, want);
  // The same handler now sees a restart error and must answer 500.
  result = utils::Error("read-only");
  EXPECT_EQ(h({"GET", "/cad-clear-config", {}, ""}).status, 500);
}

}  // namespace
}  // namespace olvaris::cad
