// The resolvers that work on files, through the executor: the XML template,
// the checks of the CAD settings (with the real CAD manager, which stores
// CAD.json) and the snapshot settings (with the real snapshot manager
// against the simulated Stavelin server).
#include <gtest/gtest.h>
#include <sys/resource.h>
#include <sys/stat.h>
#include <unistd.h>

#include <csignal>
#include <filesystem>

#include "cmd/stavelincomponent/stavelin_clients.h"
#include "internal/cad/config.h"
#include "internal/cadsync/manager.h"
#include "internal/graphql/resolvers/resolver.h"
#include "internal/snapshots/config.h"
#include "internal/snapshots/manager.h"
#include "internal/stavelin/http_client.h"
#include "internal/stavelin/stavelin_impl.h"
#include "internal/testutil/sim_process.h"
#include "internal/testutil/testutil.h"
#include "tests/resolvers/gql_harness.h"

namespace olvaris::graphql {
namespace {

using namespace std::chrono_literals;
using testing::Errors;
using testing::Json;
namespace fs = std::filesystem;

// Drives the GraphQL resolver through a harness against a simulated server with no cameras, with
// the real CAD and snapshot managers over clients of that server. SetUp loads the CAD and snapshot
// settings from a temporary data folder, builds both managers and hands the resolver that same
// folder and a mount callback. Each test sends queries and mutations through api_, then checks the
// answers, the files in the data folder (CAD.json, snapshots.json, xml_template.xml), the
// managers' state and the captured log. The mount callback records every call in mounts_ and
// returns mountError_, so a test can make mounting fail. TearDown prints the log only for a failed
// test, stops the snapshot manager and sends log output back to stderr.
class ResolversFs : public ::testing::Test {
 protected:
  void SetUp() override {
    // log_ collects the log lines that tests search with Contains and that TearDown prints when a
    // test fails.
    log_ = testutil::CaptureLog("info");
    // Start returns a falsy value on success, so ASSERT_FALSE ends SetUp on any start error; the
    // simulated server begins with an empty camera list.
    ASSERT_FALSE(sim_.Start(Json{{"cameras", Json::array()}}));
    auto http = stavelin::NewHttpClient(sim_.Certificate().get(), 10s);
    ASSERT_TRUE(http.ok());
    impl_ = stavelin::NewStavelin(sim_.BaseUrl(), sim_.ApiKey(), *http, nullptr, "localhost:29246");
    // Both settings are loaded from the still empty data folder before the managers are built;
    // cad::LoadConfig answers a status, snapshots::LoadConfig an error that is falsy on success.
    ASSERT_TRUE(cad::LoadConfig(data_.Path()).ok());
    ASSERT_FALSE(snapshots::LoadConfig(data_.Path()));
    cadClient_ = stavelincomponent::NewStavelinClient<cadsync::stavelinClient>(*impl_);
    cadManager_ = cadsync::NewManager(*cadClient_);
    snapshotsClient_ = stavelincomponent::NewStavelinClient<snapshots::stavelinClient>(*impl_);
    // The manager borrows the raw pointer of snapshotsClient_, so that client must outlive it.
    snapshotManager_ = snapshots::NewManager(snapshotsClient_.get(), 1h);
    ResolverOptions o;
    o.dataFolder = data_.Path();
    // Each call is recorded as "path|user|password"; the answer is mountError_, which is empty
    // until a test sets it.
    o.mount = [this](const std::string& path, const std::string& user, const std::string& password) {
      mounts_.push_back(path + "|" + user + "|" + password);
      return mountError_;
    };
    api_ = std::make_unique<testing::Api>(
        NewResolver(stavelincomponent::NewStavelinClient<stavelinClient>(*impl_), *snapshotManager_, *cadManager_, o));
  }
  void TearDown() override {
    // The captured log is printed only for a failed test, to keep passing runs quiet.
    if (HasFailure())
      for (const auto& l : log_->Lines()) std::cerr << l;
    // Stopped here because tests may have started the manager, and it must be stopped before the
    // members it uses are destroyed.
    snapshotManager_->Stop();
    // Puts logging back on stderr at fatal level, so nothing keeps writing into log_ after the
    // test.
    log::SetOutput(log::StderrWriter(), "fatal");
  }

  // Tests read this before and after a refused mutation to prove that nothing was stored.
  std::string CadJson() { return testutil::ReadFile(data_.File("CAD.json")); }

  // Temporary data folder shared by the resolver and both managers.
  testutil::TempDir data_;
  std::shared_ptr<testutil::LineWriter> log_;
  testutil::SimProcess sim_;
  std::shared_ptr<stavelin::StavelinImpl> impl_;
  // Members are destroyed in reverse order, so each manager goes before the client it borrows.
  std::unique_ptr<cadsync::stavelinClient> cadClient_;
  std::unique_ptr<cadsync::Manager> cadManager_;
  std::unique_ptr<snapshots::stavelinClient> snapshotsClient_;
  std::unique_ptr<snapshots::Manager> snapshotManager_;
  // One "path|user|password" entry per mount call, in call order.
  std::vector<std::string> mounts_;
  // Answer of the mount callback; a non-empty error makes mounting fail.
  utils::Error mountError_;
  // Declared last, so the resolver is destroyed before the managers it refers to.
  std::unique_ptr<testing::Api> api_;
};

// ---------------------------------------------------------------- XML template

const char* const kWrite = "mutation($c: String!) { writeXmlTemplateFile(content: $c) { success } }";
// Lists each element's id, path and parent id, the fields that Listed formats.
const char* const kElements = "{ xmlElements { elements { id name path parentId } } }";

// Formats each listed element as "id path parent" on its own line, with "-" for a null parent,
// e.g. "Call-2 Calls>Call Calls-1". A response with no data object gives "<no data>", so a failed
// query shows up as a mismatch instead of a JSON access error.
std::string Listed(const Json& response) {
  std::string out;
  if (!response["data"].is_object()) return "<no data>";
  for (const auto& e : response["data"]["xmlElements"]["elements"])
    out += e["id"].get<std::string>() + " " + e["path"].get<std::string>() + " " +
           (e["parentId"].is_null() ? "-" : e["parentId"].get<std::string>()) + "\n";
  return out;
}

// Before any write, the template file is missing, and the query names its path in the error.
TEST_F(ResolversFs, XmlTemplateRoundTrip) {
  const std::string path = data_.File("xml_template.xml");
  EXPECT_EQ(Errors(api_->Run(kElements)),
            std::vector<std::string>{"CONFIG_CAD_XML_TEMPLATE_FILE_DOES_NOT_EXIST | failed to open file " + path +
                                     " | xmlElements"});
  // Several of the template's elements hold the same path: the first is listed.
  struct Case {
    const char* name;
    std::string content;
    // For "new child of a repeat", ids count every element: R-1, C-2, the second C gets 3 but is
    // not listed (R>C is), and D-4 keeps C-3 as its parent.
    std::string listed;  // "<error>" for CONFIG_CAD_XML_TEMPLATE_INVALID_FILE
  } cases[] = {
      {"repeated calls", "<Calls><Call><Officer/></Call><Call><Officer>x</Officer></Call></Calls>",
       "Calls-1 >Calls -\nCall-2 Calls>Call Calls-1\nOfficer-3 Calls>Call>Officer Call-2\n"},
      {"prefix dropped", "<ns:Calls xmlns:ns='urn:x'><ns:Call/></ns:Calls>",
       "Calls-1 >Calls -\nCall-2 Calls>Call Calls-1\n"},
      {"empty", "", ""},
      {"several top-level", "<A/><B><C/></B><A/>", "A-1 >A -\nB-2 >B -\nC-3 B>C B-2\n"},
      {"utf-8 declaration", "<?xml version=\"1.0\" encoding=\"utf-8\"?>\n<R>\xC3\xA9</R>", "R-1 >R -\n"},
      {"comments and text", "<!-- c --><R>t<?pi x?><S/></R>", "R-1 >R -\nS-2 R>S R-1\n"},
      // A new name under a repeated element keeps the repeated one's id as parent.
      {"new child of a repeat", "<R><C/><C><D/></C></R>", "R-1 >R -\nC-2 R>C R-1\nD-4 R>C>D C-3\n"},
      {"unclosed", "<Calls><Call></Calls>", "<error>"},
      {"never closed", "<Calls><Call/>", "<error>"},
      {"latin-1 declaration", "<?xml version=\"1.0\" encoding=\"ISO-8859-1\"?><R/>", "<error>"},
      {"entity declaration",
       "<?xml version=\"1.0\"?><!DOCTYPE R [<!ENTITY x SYSTEM \"file:///etc/passwd\">]><R>&x;</R>", "<error>"},
      {"doctype alone", "<!DOCTYPE R><R/>", "<error>"},
      {"undeclared entity", "<R>&x;</R>", "<error>"},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.name);
    // The write succeeds for every case, broken XML included: the content is only parsed when the
    // elements are listed.
    EXPECT_EQ(api_->RunText(kWrite, {{"c", c.content}}), R"({"data":{"writeXmlTemplateFile":{"success":true}}})");
    EXPECT_EQ(testutil::ReadFile(path), c.content);
    // Only owner read and write (mode 0600) may remain on the stored file.
    EXPECT_EQ(fs::status(path).permissions() & fs::perms::all, fs::perms::owner_read | fs::perms::owner_write);
    const Json r = api_->Run(kElements);
    // An invalid template makes the whole field fail: one error naming the path, and data is null.
    if (c.listed == "<error>") {
      EXPECT_EQ(Errors(r), std::vector<std::string>{"CONFIG_CAD_XML_TEMPLATE_INVALID_FILE | Invalid file " + path +
                                                    " | xmlElements"});
      EXPECT_TRUE(r["data"].is_null());
    } else {
      EXPECT_EQ(Errors(r), std::vector<std::string>{});
      EXPECT_EQ(Listed(r), c.listed);
    }
  }
  // The entity case's declared target must never have been read into a log line.
  EXPECT_FALSE(log_->Contains("root:")) << "the entity was never resolved";
}

TEST_F(ResolversFs, XmlTemplateWriteFailureKeepsTheOldOne) {
  ASSERT_EQ(api_->RunText(kWrite, {{"c", "<Old/>"}}), R"({"data":{"writeXmlTemplateFile":{"success":true}}})");
  // Files of this process may not grow past 64 KiB for a moment: the write
  // of a larger template fails midway (EFBIG instead of the signal).
  struct rlimit saved {};
  // The old limit is saved so it can be put back right after the write.
  ASSERT_EQ(::getrlimit(RLIMIT_FSIZE, &saved), 0);
  // Ignoring SIGXFSZ makes a write past the limit fail with EFBIG instead of ending the process.
  const auto oldHandler = std::signal(SIGXFSZ, SIG_IGN);
  struct rlimit small = saved;
  // Only the soft limit is lowered, so setrlimit can raise it again without privileges.
  small.rlim_cur = 64 * 1024;
  ASSERT_EQ(::setrlimit(RLIMIT_FSIZE, &small), 0);
  // A 256 KiB body is four times the 64 KiB limit, so the write must fail partway.
  const Json failed = api_->Run(kWrite, {{"c", "<New>" + std::string(256 * 1024, 'x') + "</New>"}});
  ::setrlimit(RLIMIT_FSIZE, &saved);
  std::signal(SIGXFSZ, oldHandler);
  ASSERT_EQ(Errors(failed).size(), 1u);
  EXPECT_NE(Errors(failed)[0].find("File too large"), std::string::npos) << Errors(failed)[0];
  EXPECT_TRUE(failed["data"].is_null());
  // The earlier template is still stored byte for byte.
  EXPECT_EQ(testutil::ReadFile(data_.File("xml_template.xml")), "<Old/>");
  int files = 0;
  // Counts the folder entries whose name contains "xml_template"; exactly one means the partial
  // write left no other file behind.
  for (const auto& e : fs::directory_iterator(data_.Path()))
    files += e.path().filename().string().find("xml_template") != std::string::npos;
  EXPECT_EQ(files, 1) << "no temporary file is left behind";

  // A data folder that is gone: the create step fails and is logged.
  ResolverOptions o;
  o.dataFolder = data_.File("gone");
  // A resolver built with null clients and managers is enough here, since only the template write
  // runs.
  testing::Api gone(std::make_shared<Resolver>(nullptr, nullptr, AdaptCad(*cadManager_), o));
  const Json missing = gone.Run(kWrite, {{"c", "<New/>"}});
  ASSERT_EQ(Errors(missing).size(), 1u);
  EXPECT_NE(Errors(missing)[0].find("No such file or directory"), std::string::npos) << Errors(missing)[0];
  EXPECT_TRUE(log_->Contains("Failed to create config file"));
}

TEST_F(ResolversFs, XmlTemplateOverTheLimitIsRefused) {
  ASSERT_EQ(api_->RunText(kWrite, {{"c", "<Old/>"}}), R"({"data":{"writeXmlTemplateFile":{"success":true}}})");
  // "<R>" is 3 bytes and "</R>" is 4, so kMaxXmlTemplateBytes minus 7 filler bytes makes a
  // template of exactly the limit.
  const std::string atLimit = "<R>" + std::string(kMaxXmlTemplateBytes - 7, 'x') + "</R>";
  ASSERT_EQ(atLimit.size(), kMaxXmlTemplateBytes);
  EXPECT_EQ(api_->RunText(kWrite, {{"c", atLimit}}), R"({"data":{"writeXmlTemplateFile":{"success":true}}})");
  EXPECT_EQ(fs::file_size(data_.File("xml_template.xml")), kMaxXmlTemplateBytes);
  // One byte past the limit is refused before anything is written.
  const Json over = api_->Run(kWrite, {{"c", atLimit + " "}});
  EXPECT_EQ(Errors(over), std::vector<std::string>{"CONFIG_CAD_XML_TEMPLATE_INVALID_FILE | the XML template is "
                                                   "larger than 16 MiB | writeXmlTemplateFile"});
  EXPECT_TRUE(over["data"].is_null());
  EXPECT_EQ(fs::file_size(data_.File("xml_template.xml")), kMaxXmlTemplateBytes) << "the stored one stays";
}

// ---------------------------------------------------------------- CAD settings checks

const char* const kSetCadConfig =
    "mutation($c: UpdateCadConfig!) { setCadConfig(config: $c) { config { path fileName fileFormat password } "
    "isRunning } }";

// Builds UpdateCadConfig input with the integration switched off (the first argument, which
// CadConfigTellsWhyTheIntegrationIsNotRunning sets true to switch it on); the format defaults to
// csv.
Json Config(const std::string& path, const std::string& file, const std::string& delimiter,
            const std::string& format = "csv") {
  return testing::CadSettings(false, path, file, delimiter, format);
}

TEST_F(ResolversFs, SettingsChecks) {
  const std::string dir = data_.Path() + "/drop";
  fs::create_directories(dir);
  testutil::TempDir files;
  // six.csv has six columns, one name padded with a space; other.csv has six arbitrary names,
  // five.csv has five columns, and empty.csv has no header line.
  files.Write("six.csv", "Officer ;Case;Dispatch;Category;Dispatched;Cleared\n");
  files.Write("other.csv", "a;b;c;d;e;f\n");
  files.Write("five.csv", "Officer;Case;Dispatch;Category;Dispatched\n");
  files.Write("empty.csv", "");
  const std::string aFile = files.Write("plain.txt", "x");
  // Only the CSV files go into the drop folder; plain.txt stays outside, to serve as a folder path
  // that is a file.
  for (const char* n : {"six.csv", "other.csv", "five.csv", "empty.csv"}) fs::copy_file(files.File(n), dir + "/" + n);

  struct Case {
    const char* name;
    Json config;
    std::string finding;  // "code | message"; empty: stored
  } cases[] = {
      {"two-byte delimiter, folder missing", Config("/nonexistent/x", "six.csv", ";;"),
       "CONFIG_INVALID_DELIMITER | invalid csv delimiter, not specified or greater than 1 character"},
      {"no delimiter", Config(dir, "six.csv", ""),
       "CONFIG_INVALID_DELIMITER | invalid csv delimiter, not specified or greater than 1 character"},
      {"empty folder", Config("", "six.csv", ";"), "CONFIG_CAD_DIRECTORY_DOES_NOT_EXIST | directory  does not exist"},
      {"folder is a file", Config(aFile, "six.csv", ";"),
       "CONFIG_CAD_DIRECTORY_NOT_A_DIRECTORY | path " + aFile + " is not a directory"},
      {"folder missing", Config(dir + "/nope", "six.csv", ";"),
       "CONFIG_CAD_DIRECTORY_DOES_NOT_EXIST | directory " + dir + "/nope does not exist"},
      {"folder below a file", Config(aFile + "/sub", "six.csv", ";"),
       "CONFIG_CAD_DIRECTORY_ERROR | error opening directory: " + aFile + "/sub"},
      {"file missing", Config(dir, "missing.csv", ";"),
       "CONFIG_CAD_FILE_DOES_NOT_EXIST | missing.csv file does not exist"},
      {"five columns", Config(dir, "five.csv", ";"),
       "CONFIG_INVALID_DELIMITER | invalid csv delimiter, too few columns"},
      {"wrong delimiter", Config(dir, "six.csv", ","),
       "CONFIG_INVALID_DELIMITER | invalid csv delimiter, too few columns"},
      {"empty file", Config(dir, "empty.csv", ";"), "CONFIG_INVALID_DELIMITER | failed to read headers"},
      {"no file name", Config(dir, "", ";"), "CONFIG_INVALID_DELIMITER | failed to read headers"},
      {"six columns", Config(dir, "six.csv", ";"), ""},
      {"six unmatched names", Config(dir, "other.csv", ";"), ""},
      {"xml, any file name", Config(dir, "whatever", "", "xml"), ""},
      {"xml, folder missing", Config(dir + "/nope", "", "", "xml"),
       "CONFIG_CAD_DIRECTORY_DOES_NOT_EXIST | directory " + dir + "/nope does not exist"},
      {"format in capitals", Config("/nonexistent", "", "", "CSV"), ""},
  };
  // The cases show the order of the checks: the delimiter is checked first (the first case's
  // missing folder is not reported), then the folder, then the file, then the header columns. Only
  // the column count matters, not the names, and xml skips the delimiter and file checks.
  for (const auto& c : cases) {
    SCOPED_TRACE(c.name);
    // Taken before each run, so a refused case can prove CAD.json is unchanged.
    const std::string before = CadJson();
    const Json r = api_->Run(kSetCadConfig, {{"c", c.config}});
    if (c.finding.empty()) {
      EXPECT_EQ(Errors(r), std::vector<std::string>{});
      EXPECT_EQ(r["data"]["setCadConfig"]["config"]["path"], c.config["path"]);
      EXPECT_EQ(r["data"]["setCadConfig"]["isRunning"], false);
      // A stored case updates the manager's live settings as well as CAD.json.
      EXPECT_EQ(cadManager_->GetConfig().CADPath, c.config["path"].get<std::string>());
      EXPECT_NE(CadJson().find(c.config["fileName"].get<std::string>()), std::string::npos);
    } else {
      EXPECT_EQ(Errors(r), std::vector<std::string>{c.finding + " | setCadConfig"});
      EXPECT_TRUE(r["data"].is_null());
      EXPECT_EQ(CadJson(), before) << "nothing is stored";
      // Keeps the message after the code, e.g. "missing.csv file does not exist" from
      // "CONFIG_CAD_FILE_DOES_NOT_EXIST | missing.csv file does not exist", which must appear in a
      // log line prefixed with "input: setCadConfig ".
      const std::string message = c.finding.substr(c.finding.find(" | ") + 3);
      EXPECT_TRUE(log_->Contains("\"message\":\"input: setCadConfig " + message + "\"")) << message;
    }
  }
  // "CSV" in capitals is stored without any check, yet this log line shows the format was not
  // recognised.
  EXPECT_TRUE(log_->Contains("file format must be 'csv' or 'xml'"));

  // A NUL ends a path for the system calls: what comes before it exists,
  // the path given does not, and nothing holding it is stored.
  const std::string nul("\0/x", 3);
  // The expected message carries the raw NUL and "/x", so the path is reported whole rather than
  // cut.
  const std::string noFolder = "CONFIG_CAD_DIRECTORY_DOES_NOT_EXIST | directory " + dir + nul + " does not exist";
  const std::pair<Json, std::string> nulCases[] = {
      {Config(dir + nul, "six.csv", ";"), noFolder},
      {Config(dir + nul, "", "", "xml"), noFolder},
      {Config(dir, "six.csv" + nul, ";"), "CONFIG_CAD_FILE_DOES_NOT_EXIST | six.csv" + nul + " file does not exist"},
  };
  // Each NUL case is refused with its own finding and leaves CAD.json as it was.
  for (const auto& [config, finding] : nulCases) {
    const std::string before = CadJson();
    const Json r = api_->Run(kSetCadConfig, {{"c", config}});
    EXPECT_EQ(Errors(r), std::vector<std::string>{finding + " | setCadConfig"}) << config.dump();
    EXPECT_EQ(CadJson(), before) << "nothing is stored";
  }

  // cadConfig answers the stored settings together with their finding.
  const std::string later = data_.Path() + "/later";
  fs::create_directories(later);
  // The folder exists when the xml settings are stored, so they pass the checks.
  ASSERT_EQ(Errors(api_->Run(kSetCadConfig, {{"c", Config(later, "f.xml", "", "xml")}})), std::vector<std::string>{});
  fs::remove(later);
  // Reading the settings back checks them again: the stored data comes back together with the
  // finding for the folder removed since.
  const Json r = api_->Run("{ cadConfig { config { fileName } isRunning } }");
  EXPECT_EQ(Errors(r), std::vector<std::string>{"CONFIG_CAD_DIRECTORY_DOES_NOT_EXIST | directory " + later +
                                                " does not exist | cadConfig"});
  EXPECT_EQ(r["data"], (Json{{"cadConfig", {{"config", {{"fileName", "f.xml"}}}, {"isRunning", false}}}}));
}

TEST_F(ResolversFs, SettingsChecksOfPermissions) {
  // Root ignores mode bits, so the permission findings below can only be seen as another user.
  if (::geteuid() == 0) GTEST_SKIP() << "root opens every file: the permission findings need a non-root user";
  const std::string dir = data_.Path() + "/drop";
  fs::create_directories(dir + "/locked");
  testutil::TempDir files;
  fs::copy_file(files.Write("six.csv", "a;b;c;d;e;f\n"), dir + "/six.csv");
  // Mode none on both the file and the folder makes opening each of them fail with a permission
  // error.
  fs::permissions(dir + "/six.csv", fs::perms::none);
  fs::permissions(dir + "/locked", fs::perms::none);
  // The file finding names only the file, while the folder finding below names the full path.
  EXPECT_EQ(Errors(api_->Run(kSetCadConfig, {{"c", Config(dir, "six.csv", ";")}})),
            std::vector<std::string>{"CONFIG_CAD_FILE_INSUFFICIENT_PERMISSION | insufficient permission for file: "
                                     "six.csv | setCadConfig"});
  EXPECT_EQ(Errors(api_->Run(kSetCadConfig, {{"c", Config(dir + "/locked", "six.csv", ";")}})),
            std::vector<std::string>{"CONFIG_CAD_DIRECTORY_INSUFFICIENT_PERMISSION | insufficient permission for "
                                     "directory: " +
                                     dir + "/locked | setCadConfig"});
}

TEST_F(ResolversFs, SettingsOfANetworkShare) {
  const std::string dir = data_.Path() + "/share";
  fs::create_directories(dir);
  Json c = Config(dir, "", "", "xml");
  c["isNetworkDrive"] = true;
  c["userName"] = "svc";
  c["password"] = "czNjcjN0IQ==";  // "s3cr3t!"
  // A failing mount is reported as a permission finding on the folder, not with the mount's own
  // text.
  mountError_ = utils::Error("mount error(13): Permission denied");
  EXPECT_EQ(Errors(api_->Run(kSetCadConfig, {{"c", c}})),
            std::vector<std::string>{"CONFIG_CAD_DIRECTORY_INSUFFICIENT_PERMISSION | insufficient permission for "
                                     "directory: " +
                                     dir + " | setCadConfig"});
  mountError_ = {};
  const Json ok = api_->Run(kSetCadConfig, {{"c", c}});
  EXPECT_EQ(Errors(ok), std::vector<std::string>{});
  // The page gets the stored text back, to send it again.
  EXPECT_EQ(ok["data"]["setCadConfig"]["config"]["password"], "czNjcjN0IQ==");
  // Both calls, the refused one and the stored one, reached the mount callback with the decoded
  // password.
  EXPECT_EQ(mounts_, (std::vector<std::string>{dir + "|svc|s3cr3t!", dir + "|svc|s3cr3t!"}));
  // A password that is not base64 is still stored without error; the mount gets an empty password
  // and the failure is only logged.
  c["password"] = "not base64";
  EXPECT_EQ(Errors(api_->Run(kSetCadConfig, {{"c", c}})), std::vector<std::string>{});
  EXPECT_EQ(mounts_.back(), dir + "|svc|");
  EXPECT_TRUE(log_->Contains("failed to decode password"));
  // Neither the decoded password nor its encoded form appears in any log line.
  EXPECT_FALSE(log_->Contains("s3cr3t")) << "the password never reaches a log line";
  EXPECT_FALSE(log_->Contains("czNjcjN0IQ"));

  // Switching off clears the share's credentials.
  EXPECT_EQ(api_->RunText("mutation { setCadEnabled(enabled: false) { isEnabled } }"),
            R"({"data":{"setCadEnabled":{"isEnabled":false}}})");
  // The credentials are cleared in the manager's live settings, not only in the answer.
  EXPECT_EQ(cadManager_->GetConfig().UserName, "");
  EXPECT_EQ(cadManager_->GetConfig().Password, "");
}

TEST_F(ResolversFs, OnlyItsOwnFindingsStopSetCadConfig) {
  const std::string dir = data_.Path() + "/drop";
  fs::create_directories(dir);
  // triggerSync runs first and fails because the integration is off; setCadConfig still runs its
  // own checks and stores the settings.
  const Json r = api_->Run(
      "mutation($c: UpdateCadConfig!) { triggerSync { success } setCadConfig(config: $c) { "
      "isRunning } }",
      {{"c", Config(dir, "", "", "xml")}});
  EXPECT_EQ(Errors(r), std::vector<std::string>{"NOT_RUNNING | cad integration not running | triggerSync"});
  EXPECT_EQ(cadManager_->GetConfig().CADPath, dir) << "stored although an earlier field failed";
}

TEST_F(ResolversFs, CadConfigTellsWhyTheIntegrationIsNotRunning) {
  const char* q = "{ cadConfig { isRunning notRunningReason } }";
  // While switched off, the reason is null even though the integration is not running.
  EXPECT_EQ(api_->Run(q)["data"]["cadConfig"], (Json{{"isRunning", false}, {"notRunningReason", nullptr}}))
      << "switched off: nothing failed";

  // Switched on, but the start fails: this simulator answers no broker
  // request, so the database credentials never come. The start is tried
  // again meanwhile, and both answers say why it does not run.
  const std::string dir = data_.Path() + "/drop";
  fs::create_directories(dir);
  // Switched on this time, so storing the settings also restarts the manager, which fails here.
  const Json set =
      api_->Run("mutation($c: UpdateCadConfig!) { setCadConfig(config: $c) { isRunning notRunningReason } }",
                {{"c", testing::CadSettings(true, dir, "", "", "xml")}});
  EXPECT_EQ(Errors(set),
            std::vector<std::string>{"CONFIG_RESTART_ERROR | failed to restart cad manager | setCadConfig"});
  const Json down = api_->Run(q)["data"]["cadConfig"];
  EXPECT_EQ(down["isRunning"], false);
  ASSERT_TRUE(down["notRunningReason"].is_string()) << down.dump();
  // rfind with position 0 only matches at the start, so this checks that the reason begins with
  // that prefix.
  EXPECT_EQ(down["notRunningReason"].get<std::string>().rfind("failed to get database user data: ", 0), 0u)
      << down.dump();
  // The query answers the same reason that the manager itself holds.
  EXPECT_EQ(down["notRunningReason"], cadManager_->NotRunningReason());

  // Switched off again: the retries end, and so does the reason.
  EXPECT_EQ(api_->RunText("mutation { setCadEnabled(enabled: false) { isEnabled } }"),
            R"({"data":{"setCadEnabled":{"isEnabled":false}}})");
  // The reason is cleared once the integration is switched off.
  EXPECT_EQ(api_->Run(q)["data"]["cadConfig"]["notRunningReason"], nullptr);
}

TEST_F(ResolversFs, CsvHeaders) {
  const std::string dir = data_.Path() + "/drop";
  fs::create_directories(dir);
  testutil::TempDir files;
  // h.csv has a padded name and a quoted name holding the delimiter-like comma; bad.csv ends
  // inside an open quote.
  fs::copy_file(files.Write("h.csv", " Officer ;\"Case, no\";Dispatch\nx;y;z\n"), dir + "/h.csv");
  fs::copy_file(files.Write("bad.csv", "a;\"b\n"), dir + "/bad.csv");
  // Restarts the manager directly, bypassing setCadConfig's checks, so settings it would refuse
  // can be stored; the ASSERT inside only leaves the lambda, not the test.
  auto set = [&](const std::string& file, const std::string& delimiter) {
    auto c = cadManager_->GetConfig();
    c.CADPath = dir;
    c.CADFileName = file;
    c.CsvDelimiter = delimiter;
    ASSERT_TRUE(cadManager_->Restart(c).ok());
  };
  const char* q = "{ csvHeaders { headers } }";
  set("h.csv", ";");
  // The padding around "Officer" is trimmed and the quotes around "Case, no" are removed.
  EXPECT_EQ(api_->RunText(q), R"({"data":{"csvHeaders":{"headers":["Officer","Case, no","Dispatch"]}}})");
  set("h.csv", ";;");
  EXPECT_EQ(Errors(api_->Run(q)),
            std::vector<std::string>{"CONFIG_INVALID_DELIMITER | invalid csv delimiter | csvHeaders"});
  set("missing.csv", ";;");
  // With both a missing file and a bad delimiter, the missing file is reported, so the file is
  // opened before the delimiter is checked.
  EXPECT_EQ(Errors(api_->Run(q)), std::vector<std::string>{"CONFIG_CAD_FILE_DOES_NOT_EXIST | failed to open file " +
                                                           dir + "/missing.csv | csvHeaders"});
  set("", ";");
  // An empty file name makes the folder itself the path that fails to open.
  EXPECT_EQ(Errors(api_->Run(q)),
            std::vector<std::string>{"CONFIG_CAD_FILE_DOES_NOT_EXIST | failed to open file " + dir + " | csvHeaders"});
  set("bad.csv", ";");
  // The open quote in bad.csv makes the header line unreadable.
  EXPECT_EQ(Errors(api_->Run(q)),
            std::vector<std::string>{"CAD_CSV_FILE_FAILED_TO_READ_HEADERS | failed to read headers | csvHeaders"});
  // A stored name holding NUL (another client than the settings page) is no file: h.csv is not read.
  const std::string nulName("h.csv\0x", 7);
  set(nulName, ";");
  // The error names the whole stored name with its NUL, so the NUL did not cut the name down to
  // h.csv.
  EXPECT_EQ(Errors(api_->Run(q)), std::vector<std::string>{"CONFIG_CAD_FILE_DOES_NOT_EXIST | failed to open file " +
                                                           dir + "/" + nulName + " | csvHeaders"});
}

TEST_F(ResolversFs, EmptyFieldsAlwaysFail) {
  // The empty field on both query and mutation answers an error with no code.
  EXPECT_EQ(Errors(api_->Run("{ empty }")), std::vector<std::string>{" | internal system error | empty"});
  EXPECT_EQ(Errors(api_->Run("mutation { empty }")), std::vector<std::string>{" | internal system error | empty"});
}

// ---------------------------------------------------------------- snapshot settings

TEST_F(ResolversFs, SnapshotSettings) {
  const std::string folder = data_.Path() + "/snaps";
  fs::create_directories(folder);
  testutil::TempDir other;
  const std::string aFile = other.Write("f.jpg", "x");
  const char* setLocation = "mutation($p: String!) { setSnapshotsLocation(path: $p) { path error } }";
  const char* setEnabled = "mutation($e: Boolean!) { setSnapshotsEnabled(isEnabled: $e) { isEnabled error } }";
  const char* config = "{ snapshotsConfig { isEnabled path } }";

  // Enabling without a location does not fail the field: the answer carries NO_LOCATION and
  // isEnabled stays false.
  EXPECT_EQ(api_->RunText(setEnabled, {{"e", true}}),
            R"({"data":{"setSnapshotsEnabled":{"isEnabled":false,"error":"NO_LOCATION"}}})");
  // The manager was not started by the refused enable.
  EXPECT_FALSE(snapshotManager_->Running());
  EXPECT_EQ(api_->RunText(setEnabled, {{"e", false}}),
            R"({"data":{"setSnapshotsEnabled":{"isEnabled":false,"error":null}}})");
  struct Case {
    std::string path, answer;
  } locations[] = {
      {"", R"({"data":{"setSnapshotsLocation":{"path":null,"error":"NOT_EXIST"}}})"},
      {folder + "/nope", R"({"data":{"setSnapshotsLocation":{"path":null,"error":"NOT_EXIST"}}})"},
      {aFile, R"({"data":{"setSnapshotsLocation":{"path":null,"error":"NOT_FOLDER"}}})"},
      {folder + "/", R"({"data":{"setSnapshotsLocation":{"path":")" + folder + R"(/","error":null}}})"},
      {aFile, R"({"data":{"setSnapshotsLocation":{"path":null,"error":"NOT_FOLDER"}}})"},
      // The system would stop at the NUL and find the folder before it.
      {folder + std::string("\0/x", 3), R"({"data":{"setSnapshotsLocation":{"path":null,"error":"NOT_EXIST"}}})"},
  };
  // A path is kept exactly as given (the trailing slash stays), and a later refused path leaves
  // the stored one unchanged.
  for (const auto& c : locations) EXPECT_EQ(api_->RunText(setLocation, {{"p", c.path}}), c.answer) << c.path;
  // Setting a location does not enable snapshots by itself.
  EXPECT_EQ(api_->RunText(config), R"({"data":{"snapshotsConfig":{"isEnabled":false,"path":")" + folder + R"(/"}}})");

  // Enabling twice succeeds both times, and the manager keeps running.
  for (int i = 0; i < 2; ++i) {
    EXPECT_EQ(api_->RunText(setEnabled, {{"e", true}}),
              R"({"data":{"setSnapshotsEnabled":{"isEnabled":true,"error":null}}})");
    EXPECT_TRUE(snapshotManager_->Running());
  }
  // The stored settings file records the enabled state.
  EXPECT_NE(testutil::ReadFile(data_.File("snapshots.json")).find("\"isEnabled\": true"), std::string::npos);

  // A settings file that cannot be replaced: the field fails, nothing changes.
  fs::remove(data_.File("snapshots.json"));
  // A non-empty folder under the settings file's name means the file cannot be replaced.
  fs::create_directories(data_.File("snapshots.json") + "/blocker");
  const Json failed = api_->Run(setEnabled, {{"e", false}});
  ASSERT_EQ(Errors(failed).size(), 1u);
  EXPECT_TRUE(failed["data"].is_null());
  // The failed write leaves the manager running and the stored settings as they were.
  EXPECT_TRUE(snapshotManager_->Running()) << "not toggled";
  EXPECT_EQ(api_->RunText(config), R"({"data":{"snapshotsConfig":{"isEnabled":true,"path":")" + folder + R"(/"}}})");
  // Once the blocker is gone, disabling succeeds and the manager stops.
  fs::remove_all(data_.File("snapshots.json"));
  EXPECT_EQ(api_->RunText(setEnabled, {{"e", false}}),
            R"({"data":{"setSnapshotsEnabled":{"isEnabled":false,"error":null}}})");
  EXPECT_FALSE(snapshotManager_->Running());
}

}  // namespace
}  // namespace olvaris::graphql
