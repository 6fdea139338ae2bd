/*
 * Drives NewMutationAudit through the harness's engine with an add function that records every
 * request. Each case prepares an operation, runs the hook with or without a token, and reduces the
 * sent entries to a message plus sorted detail lines. The cases cover the web application's own
 * mutations, operations whose name, variables or aliases differ from the fields they run,
 * operations that are not audited, failing or throwing audit calls, shortening at the size limits,
 * and the flattening rules of buildStringFromMap.
 */
#include "internal/graphql/resolvers/audit.h"

#include <gtest/gtest.h>

#include <algorithm>
#include <regex>

#include "internal/graphql/model/testing/fake_resolvers.h"
#include "internal/graphql/resolvers/testing/webapp_operations.h"
#include "internal/testutil/testutil.h"
#include "internal/utils/strings.h"

namespace olvaris::graphql {
namespace {

using stavelin::AddAuditEntryRequest;
using testing::Harness;

using testing::DetailLines;

struct Audited {
  std::string message;
  std::vector<std::string> details;  // sorted lines
  // Equality covers the message and the sorted lines, so the order of argument lines does not
  // matter.
  bool operator==(const Audited&) const = default;
};
std::ostream& operator<<(std::ostream& os, const Audited& a) {
  os << '"' << a.message << "\" {";
  for (const auto& l : a.details) os << l << ';';
  return os << '}';
}

// Runs the hook as the transport does: on the prepared operation, before
// execution, with a token in the context.
class AuditFixture : public ::testing::Test {
 protected:
  AuditFixture() {
    // Every attempt is recorded before any failure is returned, so tests count calls even while
    // failAdd_ is set.
    hook_ = NewMutationAudit([this](const AddAuditEntryRequest& e) -> utils::Result<stavelin::AddAuditEntryResponse> {
      sent_.push_back(e);
      if (failAdd_) return utils::Error("audit log down");
      return stavelin::AddAuditEntryResponse{};
    });
  }

  std::vector<Audited> Audit(const std::string& query, utils::json::Json variables = utils::json::Json::object(),
                             const std::string& operationName = "", const char* token = "tok-1") {
    sent_.clear();
    auto p = h_.es->Engine().Prepare({query, operationName, std::move(variables)});
    EXPECT_TRUE(p.operation) << query << ": " << (p.errors.empty() ? "" : p.errors.front().message);
    if (!p.operation) return {};
    gqlengine::Context ctx;
    if (token) ctx = WithUserToken(ctx, token);
    hook_(*p.operation, ctx);
    std::vector<Audited> out;
    for (const auto& e : sent_) {
      EXPECT_EQ(e.PluginId, "quembra_olvaris");
      // The occurrence time must have seven fractional digits after the seconds.
      EXPECT_TRUE(std::regex_match(e.OccurrenceTime, std::regex(R"(\d{4}-\d\d-\d\d \d\d:\d\d:\d\d\.\d{7})")))
          << e.OccurrenceTime;
      EXPECT_EQ(e.UserToken, token ? token : "");
      out.push_back({e.Message, DetailLines(e.Details)});
    }
    return out;
  }

  Harness h_;
  OperationHook hook_;
  std::vector<AddAuditEntryRequest> sent_;
  bool failAdd_ = false;
};

// Each of the web application's mutations, sent with its name and variables,
// gives exactly the entry that the operation-name table gives.
TEST_F(AuditFixture, WebApplicationMutationsGiveTheNamedEntries) {
  // The operations the web application sends, keyed by name; exactly seven mutations are expected.
  const auto docs = testing::WebAppMutations(OLVARIS_WEBSITE_OPERATIONS);
  ASSERT_EQ(docs.size(), 7u);
  // The input includes a password, which must not appear in the wanted detail lines.
  const utils::json::Json config = {
      {"isEnabled", true},
      {"path", "\\\\share\\cad"},
      {"fileName", "dispatch.csv"},
      {"csvDelimiter", ";"},
      {"cadMappings",
       {{"officerNameColumn", "Officer"},
        {"dispatchIdColumn", "Id"},
        {"categoryColumn", "Category"},
        {"dispatchTimeColumn", "Start"},
        {"clearanceTimeColumn", "End"},
        {"caseNumberColumn", "Case"}}},
      {"userName", "svc"},
      {"password", "c2VjcmV0"},
      {"isNetworkDrive", true},
      {"fileFormat", "csv"},
  };
  struct Case {
    std::string name;
    utils::json::Json variables;
    Audited want;
  };
  const std::vector<Case> cases = {
      {"setCadConfig",
       {{"config", config}},
       {"Updated CAD configuration.",
        {"caseNumberColumn=Case", "categoryColumn=Category", "clearanceTimeColumn=End", "csvDelimiter=;",
         "dispatchIdColumn=Id", "dispatchTimeColumn=Start", "fileFormat=csv", "fileName=dispatch.csv", "isEnabled=true",
         "isNetworkDrive=true", "officerNameColumn=Officer", "path=\\\\share\\cad", "userName=svc"}}},
      {"setCadEnabled", {{"enabled", true}}, {"Enabled CAD integration.", {}}},
      {"writeXmlTemplateFile",
       {{"content", "<Calls>\n  <Call/>\n</Calls>"}},
       {"Updated CAD XML template file.", {"  <Call/>", "</Calls>", "content=<Calls>"}}},
      {"triggerSync", utils::json::Json::object(), {"Triggered CAD sync.", {}}},
      {"createConnectionInfo",
       {{"input", {{"siteName", "North"}, {"endExistingConnections", false}}}},
       {"Created connection file.", {"endExistingConnections=false", "siteName=North"}}},
      {"setSnapshotsLocation",
       {{"path", "D:\\snaps"}},
       {"Updated olvaris snapshots export location to D:\\snaps.", {}}},
      {"setSnapshotsEnabled", {{"isEnabled", false}}, {"Disabled olvaris snapshots export.", {}}},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.name);
    ASSERT_TRUE(docs.count(c.name));
    // The operation name is passed so that the named operation in the document is the one
    // prepared.
    EXPECT_EQ(Audit(docs.at(c.name), c.variables, c.name), std::vector<Audited>{c.want});
  }
  // The other value of each switch.
  EXPECT_EQ(Audit(docs.at("setCadEnabled"), {{"enabled", false}}, "setCadEnabled"),
            (std::vector<Audited>{{"Disabled CAD integration.", {}}}));
  EXPECT_EQ(Audit(docs.at("setSnapshotsEnabled"), {{"isEnabled", true}}, "setSnapshotsEnabled"),
            (std::vector<Audited>{{"Enabled olvaris snapshots export.", {}}}));
}

// The entry follows what runs, whatever the client named the operation.
TEST_F(AuditFixture, EntriesFollowTheFieldsThatRun) {
  // The config as an inline literal; its password and empty userName check hiding and empty values
  // when there are no variables.
  const std::string cfg =
      R"({isEnabled: false, path: "C:\\cad", fileName: "a.csv", csvDelimiter: ",", userName: "", password: "hunter2",
          isNetworkDrive: false, fileFormat: "csv", cadMappings: {officerNameColumn: "O", dispatchIdColumn: "D",
          categoryColumn: "C", dispatchTimeColumn: "T", clearanceTimeColumn: "E", caseNumberColumn: "N"}})";
  const std::vector<std::string> cfgLines = {
      "caseNumberColumn=N", "categoryColumn=C",     "clearanceTimeColumn=E", "csvDelimiter=,",
      "dispatchIdColumn=D", "dispatchTimeColumn=T", "fileFormat=csv",        "fileName=a.csv",
      "isEnabled=false",    "isNetworkDrive=false", "officerNameColumn=O",   "path=C:\\cad",
      "userName="};
  // An inline literal, no operation name (as typed in the query page).
  EXPECT_EQ(Audit("mutation { setCadEnabled(enabled: true) { isEnabled } }"),
            (std::vector<Audited>{{"Enabled CAD integration.", {}}}));
  // A misleading operation name.
  EXPECT_EQ(Audit("mutation triggerSync { setCadConfig(config: " + cfg + ") { isRunning } }", {}, "triggerSync"),
            (std::vector<Audited>{{"Updated CAD configuration.", cfgLines}}));
  // A variable under another name than the argument's.
  EXPECT_EQ(Audit("mutation m($on: Boolean!) { setSnapshotsEnabled(isEnabled: $on) { isEnabled } }", {{"on", true}}),
            (std::vector<Audited>{{"Enabled olvaris snapshots export.", {}}}));
  // Two fields (aliased), in order; a skipped field runs not; a fragment's does.
  EXPECT_EQ(Audit(R"(mutation two($p: String!, $skip: Boolean!) {
                    a: setCadEnabled(enabled: false) { isEnabled }
                    setSnapshotsLocation(path: $p) { path }
                    triggerSync @skip(if: $skip) { success }
                    __typename
                    ...more
                  }
                  fragment more on Mutation { b: setCadEnabled(enabled: true) { isEnabled } })",
                  {{"p", "E:\\x"}, {"skip", true}}, "two"),
            (std::vector<Audited>{{"Disabled CAD integration.", {}},
                                  {"Updated olvaris snapshots export location to E:\\x.", {}},
                                  {"Enabled CAD integration.", {}}}));
  // A field the table does not name: its name and its arguments.
  EXPECT_EQ(Audit("mutation { empty }"), (std::vector<Audited>{{"empty", {}}}));
}

TEST_F(AuditFixture, OnlyMutationsWithATokenAreAudited) {
  EXPECT_TRUE(Audit("query { cadConfig { isRunning } }").empty());
  EXPECT_TRUE(Audit("query getCadConfig { cadConfig { isRunning } }", {}, "getCadConfig").empty());
  EXPECT_TRUE(Audit("subscription { syncStatus }").empty());
  EXPECT_TRUE(Audit("mutation setCadEnabled { setCadEnabled(enabled: true) { isEnabled } }", {}, "", nullptr).empty());
  EXPECT_TRUE(Audit("mutation setCadEnabled { setCadEnabled(enabled: true) { isEnabled } }", {}, "", "").empty());
  // Of a document with both, only the chosen operation counts.
  EXPECT_TRUE(Audit("query q { cadConfig { isRunning } } mutation m { triggerSync { success } }", {}, "q").empty());
  EXPECT_EQ(Audit("query q { cadConfig { isRunning } } mutation m { triggerSync { success } }", {}, "m").size(), 1u);
}

// A failing audit call is logged (by the Stavelin client in the service)
// and the hook goes on: every entry is attempted and nothing escapes.
TEST_F(AuditFixture, AFailingAuditCallNeverStopsTheMutation) {
  failAdd_ = true;
  // Both entries are attempted even though each call fails.
  EXPECT_EQ(Audit("mutation { a: triggerSync { success } b: triggerSync { success } }").size(), 2u);

  auto log = testutil::CaptureLog();
  // A throwing add is caught and logged inside the hook, so the exception never reaches the
  // caller.
  OperationHook throwing =
      NewMutationAudit([](const AddAuditEntryRequest&) -> utils::Result<stavelin::AddAuditEntryResponse> {
        throw std::runtime_error("client gone");
      });
  auto p = h_.es->Engine().Prepare({"mutation { triggerSync { success } }", "", {}});
  ASSERT_TRUE(p.operation);
  EXPECT_NO_THROW(throwing(*p.operation, WithUserToken(gqlengine::Context(), "tok")));
  EXPECT_TRUE(log->Contains("Failed to audit mutation"));
  EXPECT_TRUE(log->Contains("client gone"));
}

TEST(ShortenAuditText, KeepsWithinTheLimitAtAWholeCharacter) {
  const std::string text40 = "abcdefghijabcdefghijabcdefghijabcdefghij";
  const std::string tail40 = "... [shortened, 40 bytes in all]";  // 32 bytes
  // "ab" plus 20 two-byte characters makes 42 bytes.
  std::string accents = "ab";                                     // 42 bytes: "\xC3\xA9" is one character
  for (int i = 0; i < 20; ++i) accents += "\xC3\xA9";
  const std::string tail42 = "... [shortened, 42 bytes in all]";
  struct Case {
    std::string text;
    std::size_t limit;
    std::string want;
  } cases[] = {
      {"short", 40, "short"},
      {text40, 40, text40},  // exactly at the limit
      {text40, 12, tail40},  // no room: the mark alone
      {text40, 35, "abc" + tail40},
      {accents, 35, "ab" + tail42},  // never split: the cut goes before the character
      {accents, 36, "ab\xC3\xA9" + tail42},
  };
  for (const auto& c : cases) EXPECT_EQ(ShortenAuditText(c.text, c.limit), c.want) << c.text << " " << c.limit;
}

TEST_F(AuditFixture, LongMessagesAndDetailsAreShortened) {
  // A 60 MB template once made an entry that the Stavelin server refused:
  // no record of the upload at all.
  const std::string content = "<Calls>" + std::string(3 << 20, 'x') + "</Calls>";
  // The hook alone: shortened details end inside their last line.
  auto run = [&](const std::string& q, const utils::json::Json& vars) {
    sent_.clear();
    auto p = h_.es->Engine().Prepare({q, "", vars});
    ASSERT_TRUE(p.operation);
    hook_(*p.operation, WithUserToken(gqlengine::Context(), "tok-1"));
  };
  run("mutation($c: String!) { writeXmlTemplateFile(content: $c) { success } }", {{"c", content}});
  ASSERT_EQ(sent_.size(), 1u);
  EXPECT_EQ(sent_[0].Message, "Updated CAD XML template file.");
  EXPECT_LE(sent_[0].Details.size(), kAuditDetailsLimit);
  EXPECT_EQ(sent_[0].Details.rfind("content=<Calls>xxx", 0), 0u);
  // The details line is "content=" + content + "\n", 9 bytes more than the content, and the tail
  // reports that full length.
  const std::string tail = std::string(kAuditShortenedMark) + std::to_string(content.size() + 9) + " bytes in all]";
  EXPECT_TRUE(utils::HasSuffix(sent_[0].Details, tail)) << sent_[0].Details.substr(sent_[0].Details.size() - 60);

  // A 20001-byte path makes the message exceed kAuditMessageLimit, so the path is cut inside the
  // message.
  const std::string path = "/" + std::string(20000, 'p');
  run("mutation($p: String!) { setSnapshotsLocation(path: $p) { path } }", {{"p", path}});
  ASSERT_EQ(sent_.size(), 1u);
  EXPECT_LE(sent_[0].Message.size(), kAuditMessageLimit);
  EXPECT_EQ(sent_[0].Message.rfind("Updated olvaris snapshots export location to /ppp", 0), 0u);
  EXPECT_NE(sent_[0].Message.find(kAuditShortenedMark), std::string::npos);
}

TEST(BuildStringFromMap, PasswordsAndTypenamesNeverAppearAtAnyDepth) {
  const auto j = utils::json::Json::parse(R"({
    "password": "top", "__typename": "X", "name": "n",
    "outer": {"password": "mid", "__typename": "Y", "inner": {"password": "deep", "user": "u"}},
    "list": [{"password": "inlist", "__typename": "Z", "b": 2, "a": "x"}, 3]
  })");
  std::string out;
  buildStringFromMap(j, out);
  // Neither "outer" nor "inner" appears as a name, and the map inside the list is sorted and
  // stripped of hidden keys.
  EXPECT_EQ(DetailLines(out), (std::vector<std::string>{"list=[map[a:x b:2] 3]", "name=n", "user=u"}));
  for (const char* secret : {"top", "mid", "deep", "inlist", "password", "__typename"})
    EXPECT_EQ(out.find(secret), std::string::npos) << secret;
}

TEST(BuildStringFromMap, ValuesInTheirDefaultTextForm) {
  const auto j = utils::json::Json::parse(
      R"({"s": "a b\nc", "t": true, "f": false, "i": -42, "d": 1.5, "n": null, "l": ["x", "y z", 1, true, []]})");
  std::string out;
  buildStringFromMap(j, out);
  // Texts are unchanged, so a line feed inside one splits its line.
  EXPECT_EQ(DetailLines(out), (std::vector<std::string>{"c", "d=1.5", "f=false", "i=-42", "l=[x y z 1 true []]",
                                                        "n=<nil>", "s=a b", "t=true"}));
  std::string none;
  // An empty object produces no text at all.
  buildStringFromMap(utils::json::Json::object(), none);
  EXPECT_EQ(none, "");
}

}  // namespace
}  // namespace olvaris::graphql
