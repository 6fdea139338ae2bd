// Cases the executor tests cannot reach: a value the Stavelin client never
// sends today (a public key object) and a file system call that never returns.
#include <gtest/gtest.h>

#include <atomic>
#include <chrono>
#include <thread>

#include "internal/graphql/model/exec.h"
#include "internal/cadsync/manager.h"
#include "internal/graphql/resolvers/resolver_detail.h"

namespace olvaris::graphql::detail {
namespace {

using namespace std::chrono_literals;

TEST(ConnectionFileText, PublicKeyMembersInKeyOrder) {
  connectionfile::ConnectionInfo info;
  info.PublicKey = utils::json::Json::parse(R"({"n":"<&>","e":"AQAB","kty":{"z":1,"a":[{"y":2,"b":3}]}})");
  const std::string text = ConnectionFileText(info);
  EXPECT_NE(text.find("\"PublicKey\": {\n    \"e\": \"AQAB\",\n    \"kty\": {\n      \"a\": [\n        {\n"
                      "          \"b\": 3,\n          \"y\": 2\n        }\n      ],\n      \"z\": 1\n    },\n"
                      "    \"n\": \"\\u003c\\u0026\\u003e\"\n  },"),
            std::string::npos)
      << text;
  // A certificate that was never set is written as null, and another field still follows it.
  EXPECT_NE(text.find("\"HttpsCertificate\": null,"), std::string::npos);
}

TEST(RunWithTimeout, GivesUpOnAHungCall) {
  tasks::TaskGroup tasks;
  auto release = std::make_shared<std::atomic<bool>>(false);
  const auto start = std::chrono::steady_clock::now();
  auto r = RunWithTimeout<int>(
      tasks,
      [release] {
        // Blocks for as long as the flag stays false, which makes the call hang the way a look at
        // a hung network mount would.
        release->wait(false);
        return 1;
      },
      50ms);
  // The 50 ms limit ran out, so the answer is nullopt rather than the 1 that the call returns
  // later.
  EXPECT_FALSE(r);
  // The 5 s bound only shows that the caller did not wait for the hung call.
  EXPECT_LT(std::chrono::steady_clock::now() - start, 5s);
  // The hung call is still the group's until it returns.
  EXPECT_EQ(tasks.Running(), 1u);
  // Lets the hung task return; its value goes into shared state that nobody reads any more.
  release->store(true);
  release->notify_all();
  // The group still runs and answers a new task after one has timed out.
  EXPECT_EQ(RunWithTimeout<int>(
                tasks, [] { return 7; }, 5s),
            7);
  // Waits for both tasks, so none is left running.
  tasks.Wait();
  EXPECT_EQ(tasks.Running(), 0u);
}

TEST(RecordingsParams, RefusesPagesOutOfRange) {
  CadRecordingsFilter f;
  EXPECT_FALSE(RecordingsParams(-1, 25, f).ok());
  EXPECT_FALSE(RecordingsParams(0, -1, f).ok());
  // One above kMaxRecordingsPage is refused, while exactly kMaxRecordingsPage passes below.
  EXPECT_FALSE(RecordingsParams(0, kMaxRecordingsPage + 1, f).ok());
  auto p = RecordingsParams(25, kMaxRecordingsPage, f);
  ASSERT_TRUE(p.ok());
  // skip becomes the offset and take the limit.
  EXPECT_EQ(p->Offset, 25);
  EXPECT_EQ(p->Limit, kMaxRecordingsPage);
  EXPECT_FALSE(p->Officer) << "no list given stays absent";

  // A NUL anywhere in the filter's texts: the database would refuse the statement.
  const std::string nul("a\0b", 3);
  // The length argument keeps the embedded NUL; built from the literal alone, the string would
  // stop at the first character.
  CadRecordingsFilter search, officer, column, direction;
  search.FreeTextSearch = nul;
  officer.OfficerNames = std::vector<std::string>{"Ann", nul};
  column.SortFilter = CadSortFilter{std::nullopt, nul};
  direction.SortFilter = CadSortFilter{nul, std::string("officer")};
  // Each filter holds NUL in a different text, yet all four get the same message.
  for (const auto* bad : {&search, &officer, &column, &direction}) {
    auto r = RecordingsParams(0, 25, *bad);
    ASSERT_FALSE(r.ok());
    EXPECT_EQ(r.error().message(), "the filter must not hold the character U+0000");
  }
  // With plain text in that field, the same filter passes, so NUL alone caused the refusal.
  search.FreeTextSearch = "Ann";
  EXPECT_TRUE(RecordingsParams(0, 25, search).ok());
}

// The mutation answers success only when the CAD manager queued something.
class FailingSync final : public cadManager {
 public:
  // A CAD manager whose TriggerSync gives back the error it was built with; the methods that
  // triggerSync never calls answer "unused".
  explicit FailingSync(utils::Error err) : err_(std::move(err)) {}
  utils::Result<std::vector<sqlc::GetCadRecordingsRow>> GetCadRecordings(const sqlc::GetCadRecordingsParams&) override {
    return utils::Error("unused");
  }
  utils::Result<std::int64_t> GetCadRecordingsCount(const sqlc::GetNumberOfCadRecordingsParams&) override {
    return utils::Error("unused");
  }
  utils::Result<stavelin::Id> GetCadRecordingsWebPageId() override { return utils::Error("unused"); }
  utils::Result<sqlc::CadSync> GetCadSync() override { return utils::Error("unused"); }
  cad::ConfigCad GetConfig() override { return {}; }
  utils::Result<std::vector<std::string>> GetOfficers() override { return utils::Error("unused"); }
  utils::Result<std::shared_ptr<cadsync::PubSubAgent>> GetSyncAgent() override { return utils::Error("unused"); }
  bool IsRunning() override { return true; }
  utils::Result<bool> Restart(const cad::ConfigCad&) override { return true; }
  // An empty error stands for a sync that was queued, as the last case shows.
  utils::Error TriggerSync() override { return err_; }

 private:
  utils::Error err_;
};

TEST(TriggerSync, EachRefusalHasItsCode) {
  // Column 12: "mutation { " takes eleven characters, so triggerSync starts at the twelfth.
  const std::string at = R"("locations":[{"line":1,"column":12}],"path":["triggerSync"])";
  const struct {
    utils::Error err;
    std::string answer;
  } cases[] = {
      {cadsync::kErrNoFilesToSync, R"({"errors":[{"message":"no xml files to sync in the cad folder",)" + at +
                                       R"(,"extensions":{"code":"NO_FILES_TO_SYNC"}}],"data":null})"},
      {cadsync::ErrIntegrationNotRunning, R"({"errors":[{"message":"cad integration not running",)" + at +
                                              R"(,"extensions":{"code":"NOT_RUNNING"}}],"data":null})"},
      {cadsync::ErrSyncAlreadyOngoing, R"({"errors":[{"message":"trigger sync already running",)" + at +
                                           R"(,"extensions":{"code":"SYNC_ALREADY_RUNNING"}}],"data":null})"},
      // Another error: no success and no code.
      {utils::Error("sync queue closed"), R"({"errors":[{"message":"sync queue closed",)" + at + R"(}],"data":null})"},
      {utils::Error(), R"({"data":{"triggerSync":{"success":true}}})"},
  };
  for (const auto& c : cases) {
    // The client and snapshots views are null, since triggerSync needs only the CAD manager; each
    // case gets a fresh root with its own error.
    auto root = std::make_shared<Resolver>(nullptr, nullptr, std::make_unique<FailingSync>(c.err));
    auto es = ExecutableSchema::New([root](gqlengine::Bindings& b) { BindRootFields(b, root); });
    ASSERT_TRUE(es.ok());
    auto r = (*es)->Engine().Run(gqlengine::Context(), {"mutation { triggerSync { success } }", "", nullptr});
    // The whole JSON text is compared, so the order of its members matters; the error's message
    // labels a failing case.
    EXPECT_EQ(r.ToJson(), c.answer) << c.err.message();
  }
}

}  // namespace
}  // namespace olvaris::graphql::detail
