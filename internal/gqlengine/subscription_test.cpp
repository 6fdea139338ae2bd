/*
 * Tests that a subscription root field named in the executor's shared events completes each event
 * record once per group of subscribers with the same document and variables, while other fields
 * complete per subscriber. The fixture's Hub collects one channel per opened subscription, so a
 * single Send hands the same Page record to every subscriber. The Page `render` resolver counts
 * completions, so equal render numbers reveal a shared response. Tests either pull events with
 * Next on their own thread or push them through Subscription::Start onto the pool's threads.
 */
#include <gtest/gtest.h>

#include <atomic>
#include <map>
#include <mutex>
#include <set>
#include <vector>

#include "internal/gqlengine/bind.h"
#include "internal/testutil/testutil.h"

namespace olvaris::gqlengine {
namespace {

// Both subscription roots return the same Page type, so only the executor option tells their
// completion apart.
const char* const kSdl = R"(
type Query { x: Int }
type Subscription { pages(n: Int!): Page! mine(n: Int!): Page! }
type Page { n: Int! rows: [Int!]! render: Int! who: String }
)";

struct Page {
  int n = 0;
  std::vector<int> rows;
};
using Queue = std::shared_ptr<utils::Channel<std::shared_ptr<Page>>>;

// The subscribers' queues; a test sends one record to all of them, as a
// group of subscribers on one source gets it.
struct Hub {
  // Guards queues: the open resolver appends to it while Send walks it.
  std::mutex mu;
  std::vector<Queue> queues;
  // Incremented by each completion of a Page's render field; atomic because started streams
  // complete on pool threads.
  std::atomic<int> renders{0};
  void Send(const std::shared_ptr<Page>& p) {
    std::lock_guard lk(mu);
    for (auto& q : queues) q->Send(p);
  }
};

class GqlSharedEvents : public ::testing::Test {
 protected:
  void SetUp() override {
    auto schema = Schema::Build({{"shared.graphql", kSdl}});
    ASSERT_TRUE(schema.schema) << schema.errors.at(0).message;
    Bindings b;
    // Each resolved subscription gets its own channel with room for 16 records, registered with
    // the hub so every later Send reaches it.
    auto open = [h = &hub_](FieldContext&) {
      auto q = std::make_shared<utils::Channel<std::shared_ptr<Page>>>(16);
      std::lock_guard lk(h->mu);
      h->queues.push_back(q);
      return q;
    };
    ObjectBinder<void>(b, "Query").Resolve("x", [](FieldContext&) { return 1; });
    ObjectBinder<void>(b, "Subscription").Resolve("pages", open).Resolve("mine", open);
    ObjectBinder<Page>(b, "Page")
        .Field("n", &Page::n)
        .Field("rows", &Page::rows)
        // Tells each completion apart: members of a group show the same number.
        .Resolve("render", [h = &hub_](const Page&, FieldContext&) { return ++h->renders; })
        .Resolve("who", [](const Page&, FieldContext& fc) -> std::optional<std::string> {
          const auto* who = fc.Ctx().Value<std::string>("user");
          return who ? std::optional(*who) : std::nullopt;
        });
    ExecutorOptions opts;
    opts.sharedEvents = {"pages"};  // `mine` reads the subscriber's context
    auto built = Executable::Build(schema.schema, std::move(b), opts);
    ASSERT_TRUE(built.executable) << built.errors.at(0);
    engine_ = std::make_unique<Engine>(built.executable);
  }

  // Reports a failed prepare or subscribe without aborting the test, and returns null in either
  // case.
  std::unique_ptr<Subscription> Open(const std::string& query, const Json& vars, const Context& ctx) {
    auto p = engine_->Prepare(Request{query, "", vars});
    EXPECT_TRUE(p.operation) << (p.errors.empty() ? "" : p.errors[0].message);
    if (!p.operation) return nullptr;
    auto s = engine_->Subscribe(ctx, p.operation);
    EXPECT_TRUE(s.subscription) << (s.errors.empty() ? "" : s.errors[0].message);
    return std::move(s.subscription);
  }

  Hub hub_;
  std::unique_ptr<Engine> engine_;
};

const char* const kPages = "subscription ($n: Int!) { pages(n: $n) { n rows render } }";

TEST_F(GqlSharedEvents, OneEventIsCompletedOncePerDocumentAndVariables) {
  // Members 0 to 2 share document and variables, member 3 differs in variables and member 4 in
  // field order, so each round gives three groups and three distinct texts.
  struct Member {
    const char* query;
    Json vars;
    int group;
  } members[] = {
      {kPages, {{"n", 1}}, 0},
      {kPages, {{"n", 1}}, 0},
      {kPages, {{"n", 1}}, 0},
      {kPages, {{"n", 2}}, 1},                                                        // other variables
      {"subscription ($n: Int!) { pages(n: $n) { rows render n } }", {{"n", 1}}, 2},  // other document
  };
  std::vector<std::unique_ptr<Subscription>> subs;
  for (const auto& m : members) {
    subs.push_back(Open(m.query, m.vars, Context()));
    ASSERT_TRUE(subs.back());
  }
  for (int round = 0; round < 2; ++round) {
    // A new record each round, though equal to the last: completed anew.
    hub_.Send(std::make_shared<Page>(Page{7, {1, 2, 3}}));
    std::map<int, std::string> byGroup;
    std::set<std::string> distinct;
    for (std::size_t i = 0; i < subs.size(); ++i) {
      // The record was sent before this call, so the channel already holds it when Next starts the
      // source and waits.
      auto r = subs[i]->Next(Context());
      ASSERT_TRUE(r);
      const std::string text = r->ToJson();
      // The first member of a group stores its text; every later member of that group must match
      // it.
      auto [it, first] = byGroup.emplace(members[i].group, text);
      EXPECT_EQ(it->second, text) << "member " << i << " round " << round;
      distinct.insert(text);
    }
    EXPECT_EQ(distinct.size(), 3u) << "round " << round;  // one completion per group
  }
  // Three groups over two rounds give six completions.
  EXPECT_EQ(hub_.renders.load(), 6);
}

// Started streams complete an event on the pool's threads side by side:
// each group still completes it once, and its members hold one text, not
// a copy each.
TEST_F(GqlSharedEvents, StartedSubscribersOfOneEventHoldOneText) {
  // 128 subscribers; i % kGroups sets n to 0 or 1, so subscriber i belongs to group i % 2 and must
  // share the text object of subscriber 0 or 1.
  constexpr std::size_t kGroups = 2, kPerGroup = 64;
  // Cancelling this context at the end runs each source's done hook, which stops it, so every
  // onEnd should fire.
  const Context ctx = Context().WithCancel();
  std::mutex mu;
  std::vector<ResponseText> texts(kGroups * kPerGroup);
  std::atomic<std::size_t> got{0}, ended{0};
  for (std::size_t i = 0; i < texts.size(); ++i) {
    // Start moves the shared subscription into the event handler, which keeps it alive while the
    // stream runs.
    std::shared_ptr<Subscription> sub = Open(kPages, {{"n", int(i % kGroups)}}, ctx);
    ASSERT_TRUE(sub);
    Subscription::Start(
        std::move(sub), ctx,
        [&, i](ResponseText t) {
          std::lock_guard lk(mu);
          texts[i] = std::move(t);
          ++got;
        },
        [&] { ++ended; });
  }
  hub_.Send(std::make_shared<Page>(Page{7, {1, 2, 3}}));
  ASSERT_TRUE(testutil::WaitUntil([&] { return got == texts.size(); }, std::chrono::seconds(10)));
  {
    std::lock_guard lk(mu);
    for (std::size_t i = 0; i < texts.size(); ++i) {
      ASSERT_TRUE(texts[i]) << i;
      // Comparing get() checks that members hold one ResponseText object, not merely equal text.
      EXPECT_EQ(texts[i].get(), texts[i % kGroups].get()) << "subscriber " << i;
      EXPECT_EQ(texts[i]->rfind(R"({"data":{"pages":{"n":7,"rows":[1,2,3],"render":)", 0), 0u) << *texts[i];
    }
    // The two groups' texts are separate objects, and their render numbers differ.
    EXPECT_NE(texts[0].get(), texts[1].get());
  }
  // Two completions in all, although each group has 64 subscribers.
  EXPECT_EQ(hub_.renders.load(), int(kGroups));
  ctx.Cancel();
  EXPECT_TRUE(testutil::WaitUntil([&] { return ended == texts.size(); }, std::chrono::seconds(10)));
}

TEST_F(GqlSharedEvents, ContextReadingSelectionsAreCompletedPerSubscriber) {
  // `mine` is not among the shared events, so each subscriber completes the record itself; render
  // 1 and then 2 shows two completions.
  const char* query = "subscription { mine(n: 1) { n who render } }";
  auto a = Open(query, nullptr, Context().WithValue("user", std::string("ann")));
  auto b = Open(query, nullptr, Context().WithValue("user", std::string("bob")));
  ASSERT_TRUE(a && b);
  hub_.Send(std::make_shared<Page>(Page{7, {}}));
  // Completion reads the context passed to Next, so `who` comes from it.
  EXPECT_EQ(a->Next(Context().WithValue("user", std::string("ann")))->ToJson(),
            R"({"data":{"mine":{"n":7,"who":"ann","render":1}}})");
  EXPECT_EQ(b->Next(Context().WithValue("user", std::string("bob")))->ToJson(),
            R"({"data":{"mine":{"n":7,"who":"bob","render":2}}})");
}

}  // namespace
}  // namespace olvaris::gqlengine
