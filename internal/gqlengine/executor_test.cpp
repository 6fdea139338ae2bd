/*
 * Runs GraphQL requests through the engine end to end and compares each response with exact JSON
 * text. A fixed in-memory World of humans, droids and a dog is bound to the test schema by
 * TestBindings and built into an Engine. Most tests share the GqlExec fixture's engine, which runs
 * on a four-thread pool. Other tests build their own Schema, Bindings and Executable to watch
 * threads, shared calls, errors or the operation cache. Tests that change the shared World (friend
 * lists and counters) reset or restore it. Subscriptions need Prepare, then Subscribe, then Next
 * or Start, and an open stream ends when its context is cancelled.
 */
#include <gtest/gtest.h>

#include <atomic>
#include <filesystem>
#include <map>
#include <mutex>
#include <set>
#include <thread>

#include "internal/gqlengine/bind.h"
#include "internal/gqlengine/testing/schema.h"
#include "internal/testutil/testutil.h"

namespace olvaris::gqlengine {
namespace {

struct Droid;
// Record bound to the Human type; friendIds go through World::Character, so each friend comes back
// as a Human, a Droid or null for an unknown id.
struct Human {
  std::string id, name;
  // nullopt comes out as null, as nullable_absent shows for Han.
  std::optional<double> height;
  std::vector<std::string> friendIds;
};
struct Droid {
  std::string id;
  std::optional<std::string> name;  // bound to String!: absent is the null case
  std::optional<std::string> primaryFunction;
  std::string codename;
};
// Every member is optional; the nullopt nickname gives the null that several cases expect.
struct Dog {
  std::optional<std::string> name;
  std::optional<bool> barks;
  std::optional<std::string> nickname;
};

// Shared data for all resolvers. The counters are atomic because root query fields and list
// elements run on pool threads at the same time.
struct World {
  std::vector<std::shared_ptr<Human>> humans;
  std::vector<std::shared_ptr<Droid>> droids;
  std::shared_ptr<Dog> dog;
  // setName uses the incremented value as the new id, so resetting this to 0 makes ids start at
  // "1".
  std::atomic<int> mutations{0};
  // Each slow call increments this and then waits until it reaches the call's own ms argument.
  std::atomic<int> slowArrived{0};

  // Looks through humans first, then droids. An unknown id such as "missing" gives a null
  // Resolved, which the non-null element cases rely on. Results keep their concrete type, as the
  // __typename values in union_list show.
  Resolved Character(const std::string& id) const {
    for (const auto& h : humans)
      if (h->id == id) return Marshal<std::shared_ptr<Human>>::Out(h);
    for (const auto& d : droids)
      if (d->id == id) return Marshal<std::shared_ptr<Droid>>::Out(d);
    return Resolved::Null();
  }
};

// The World is allocated once, on the first call, and never freed, so the static engine and pool
// threads can reach it until the process exits. C++ makes the initialisation of a function-local
// static thread-safe.
World& W() {
  static World* w = [] {
    auto* p = new World;
    World& x = *p;
    // Luke (1) has friends 2 and 3. Han (3) has no height, and his second friend id resolves to
    // nothing. Droid 4 has no name. The null-propagation cases are built on these gaps.
    x.humans.push_back(std::make_shared<Human>(Human{"1", "Luke", 2.5, {"2", "3"}}));
    x.humans.push_back(std::make_shared<Human>(Human{"3", "Han", std::nullopt, {"2", "missing"}}));
    x.droids.push_back(std::make_shared<Droid>(Droid{"2", "R2-D2", "Astromech", "r2"}));
    x.droids.push_back(std::make_shared<Droid>(Droid{"4", std::nullopt, std::nullopt, "nameless"}));
    x.dog = std::make_shared<Dog>(Dog{"Rex", true, std::nullopt});
    return p;
  }();
  return *w;
}

// Resolves each id through Character and keeps nulls where they fall. List indexes in error paths
// therefore match the id positions: Han's {"2","missing"} gives [R2-D2, null], with the null at
// index 1.
Resolved Friends(const std::vector<std::string>& ids) {
  std::vector<Resolved> out;
  for (const auto& id : ids) out.push_back(W().Character(id));
  return Resolved::ListOf(std::move(out));
}

// Root types bind through ObjectBinder<void>, whose resolvers get no parent object. Object types
// bind members with Field or compute values with Resolve. A fresh Bindings is returned on each
// call because Build consumes it.
Bindings TestBindings() {
  Bindings b;
  ObjectBinder<void>(b, "Query")
      .Resolve("hero", [](FieldContext&) { return W().Character("2"); })
      .Resolve("human",
               [](FieldContext& fc) -> std::shared_ptr<Human> {
                 // Linear search on the id argument. nullptr means not found and becomes null, as
                 // with id 9 in null_result.
                 for (const auto& h : W().humans)
                   if (h->id == fc.Args()["id"].get<std::string>()) return h;
                 return nullptr;
               })
      .Resolve("humans",
               [](FieldContext& fc) {
                 // `{ humans { name } }` still returns both humans, so `first` arrives with a
                 // value. std::min keeps the end iterator inside the vector when first is larger
                 // than the number of humans.
                 auto n = std::size_t(fc.Args()["first"].get<std::int64_t>());
                 return std::vector<std::shared_ptr<Human>>(W().humans.begin(),
                                                            W().humans.begin() + std::min(n, W().humans.size()));
               })
      .Resolve("search",
               [](FieldContext& fc) {
                 // "none" nulls the whole list. Any other text gives Luke then R2-D2, so union
                 // cases see a Human at index 0 and a Droid at index 1.
                 if (fc.Args()["text"] == "none") return Resolved::Null();
                 return Friends({"1", "2"});
               })
      .Resolve("dog", [](FieldContext&) { return W().dog; })
      .Resolve("echo", [](FieldContext& fc) { return fc.Args().dump(); })
      .Resolve("nonNull", [](FieldContext&) { return Resolved::Null(); })
      .Resolve("boom", [](FieldContext&) -> std::string { throw std::runtime_error("kaboom"); })
      .Resolve("slow", [](FieldContext& fc) -> utils::Result<int> {
        // ms is used as the number of calls to wait for, not as a duration.
        int want = int(fc.Args()["ms"].get<std::int64_t>());
        ++W().slowArrived;
        // Every call waits for all of them: they only meet when run side by side.
        if (!testutil::WaitUntil([want] { return W().slowArrived.load() >= want; }))
          return utils::Error("not concurrent");
        return want;
      });
  ObjectBinder<void>(b, "Mutation")
      .Resolve("setName",
               [](FieldContext& fc) {
                 // The pre-increment gives each call its own id, so the ids show the order: the
                 // first setName gets "1" and the second gets "2".
                 int n = ++W().mutations;
                 return std::make_shared<Human>(Human{std::to_string(n), fc.Args()["name"].get<std::string>(), {}, {}});
               })
      .Resolve("fail", [](FieldContext&) -> utils::Result<int> {
        // Counts the call before failing, so the test can see that fields after a failure still
        // ran.
        ++W().mutations;
        return utils::Error("refused");
      });
  ObjectBinder<void>(b, "Subscription")
      .Resolve("ticks",
               [](FieldContext& fc) -> utils::Result<std::shared_ptr<utils::Channel<int>>> {
                 // A negative n is answered with an error, which becomes the Subscribe error
                 // "negative". The tests send at most 99 events, which is below the channel
                 // capacity of 128.
                 auto n = fc.Args()["n"].get<std::int64_t>();
                 if (n < 0) return utils::Error("negative");
                 auto ch = std::make_shared<utils::Channel<int>>(128);
                 for (int i = 0; i < n; ++i) ch->Send(i);
                 if (n != 99) ch->Close();  // 99: stays open until cancelled
                 return ch;
               })
      .Resolve("other", [](FieldContext&) { return std::shared_ptr<utils::Channel<std::optional<int>>>(); });
  ObjectBinder<Human>(b, "Human")
      .Field("id", &Human::id)
      .Field("name", &Human::name)
      .Resolve("friends", [](const Human& h, FieldContext&) { return Friends(h.friendIds); })
      .Resolve("height", [](const Human& h, FieldContext& fc) -> std::optional<double> {
        if (!h.height) return std::nullopt;
        return fc.Args()["unit"] == "FOOT" ? *h.height * 3.28 : *h.height;
      });
  // name is optional but the schema field is String!, so droid 4 yields a non-null error. friends
  // always resolves to Luke alone.
  ObjectBinder<Droid>(b, "Droid")
      .Field("id", &Droid::id)
      .Field("name", &Droid::name)
      .Resolve("friends", [](const Droid&, FieldContext&) { return Friends({"1"}); })
      .Field("primaryFunction", &Droid::primaryFunction)
      .Field("codename", &Droid::codename);
  ObjectBinder<Dog>(b, "Dog").Field("name", &Dog::name).Field("barks", &Dog::barks).Field("nickname", &Dog::nickname);
  return b;
}

// Shares one engine across tests, and also builds engines with other executor or engine options.
class GqlExec : public ::testing::Test {
 protected:
  // Builds from the test schema and fresh bindings. The first build error is thrown as an
  // exception, so a binding mismatch stops the test at once.
  static std::shared_ptr<Engine> MakeEngine(ExecutorOptions opts = {}, EngineOptions eo = {}) {
    auto r = Executable::Build(testing::TestSchema(), TestBindings(), std::move(opts));
    if (!r.executable) throw std::runtime_error(r.errors.at(0));
    return std::make_shared<Engine>(r.executable, eo);
  }
  // Built once on first use. The pool is a static inside the lambda, so it outlives every request
  // the shared engine runs.
  static Engine& E() {
    static auto e = [] {
      static WorkerPool pool(4);
      ExecutorOptions o;
      o.pool = &pool;
      o.recover = [](std::exception_ptr) { return GqlError(kInternalError); };  // keep test output quiet
      return MakeEngine(o);
    }();
    return *e;
  }
  // Runs with a background Context and an empty operation name. It returns the response as JSON
  // text for exact string comparison.
  static std::string Run(const std::string& q, Json vars = nullptr) {
    return E().Run(Context(), Request{q, "", std::move(vars)}).ToJson();
  }
};

// name becomes the test's suffix; response is the whole expected JSON text.
struct ECase {
  const char* name;
  const char* query;
  const char* response;
};

class GqlExecTable : public GqlExec, public ::testing::WithParamInterface<ECase> {};

// Compares the whole text, so key order and number formatting count, for example 2.0 against 2.
TEST_P(GqlExecTable, Response) { EXPECT_EQ(Run(GetParam().query), GetParam().response) << GetParam().query; }

// In nonnull_element_null, Han's friends are [R2-D2, null] and friends is a list of non-null
// items, so the null at index 1 climbs to the nullable alias x. In nonnull_field_null, the
// fragments select no Droid name, so the objects are empty and no error arises. In merged_fields,
// the two dog selections merge into one object.
const ECase kCases[] = {
    {"aliases_and_typename", "{ a: dog { n: name __typename } __typename }",
     R"({"data":{"a":{"n":"Rex","__typename":"Dog"},"__typename":"Query"}})"},
    {"abstract_fragments", "{ hero { id ... on Droid { primaryFunction } ...H } } fragment H on Human { height }",
     R"({"data":{"hero":{"id":"2","primaryFunction":"Astromech"}}})"},
    {"union_list", "{ search(text: \"x\") { __typename ... on Human { name } ... on Droid { codename } } }",
     R"({"data":{"search":[{"__typename":"Human","name":"Luke"},{"__typename":"Droid","codename":"r2"}]}})"},
    {"merged_fields", "{ dog { name } dog { barks name } }", R"({"data":{"dog":{"name":"Rex","barks":true}}})"},
    {"default_argument", "{ humans { name } }", R"({"data":{"humans":[{"name":"Luke"},{"name":"Han"}]}})"},
    {"enum_argument", "{ human(id: \"1\") { a: height b: height(unit: FOOT) } }",
     R"({"data":{"human":{"a":2.5,"b":8.2}}})"},
    {"nullable_absent", "{ human(id: \"3\") { height } dog { nickname } }",
     R"({"data":{"human":{"height":null},"dog":{"nickname":null}}})"},
    {"null_result", "{ human(id: \"9\") { id } search(text: \"none\") { __typename } }",
     R"({"data":{"human":null,"search":null}})"},
    {"skip_include", "{ dog { name @skip(if: true) barks @include(if: false) nickname } }",
     R"({"data":{"dog":{"nickname":null}}})"},
    {"defer_ignored", "{ dog { ... @defer { barks } name } }", R"({"data":{"dog":{"barks":true,"name":"Rex"}}})"},
    {"echo_coercion", "{ echo(l: 3, in: {name: \"n\"}, id: 7, f: 2, e: RED) }",
     R"({"data":{"echo":"{\"f\":2.0,\"e\":\"RED\",\"l\":[3],\"in\":{\"name\":\"n\",\"limit\":5},\"id\":\"7\"}"}})"},
    {"unknown_type_introspection", "{ __type(name: \"Nope\") { name } }", R"({"data":{"__type":null}})"},
    {"nonnull_element_null", "{ x: human(id: \"3\") { f: friends { id } } }",
     R"({"errors":[{"message":"the requested element is null which the schema does not allow","locations":[{"line":1,"column":23}],"path":["x","f",1]}],"data":{"x":null}})"},
    {"nonnull_field_null",
     "{ search(text: \"x\") { ... on Human { name } } hero { ... on Droid { friends { ... on Droid { name } } } } }",
     R"({"data":{"search":[{"name":"Luke"},{}],"hero":{"friends":[{}]}}})"},
    {"root_nonnull_null", "{ dog { name } nonNull }",
     R"({"errors":[{"message":"the requested element is null which the schema does not allow","locations":[{"line":1,"column":16}],"path":["nonNull"]}],"data":null})"},
    {"exception_is_internal_error", "{ boom dog { name } }",
     R"({"errors":[{"message":"internal system error","locations":[{"line":1,"column":3}],"path":["boom"]}],"data":{"boom":null,"dog":{"name":"Rex"}}})"},
    {"validation_error_no_data", "{ nope }",
     R"({"errors":[{"message":"Cannot query field \"nope\" on type \"Query\".","locations":[{"line":1,"column":3}],"extensions":{"code":"GRAPHQL_VALIDATION_FAILED"}}]})"},
    {"syntax_error_no_data", "{",
     R"({"errors":[{"message":"Syntax Error: Expected Name, found <EOF>.","locations":[{"line":1,"column":2}],"extensions":{"code":"GRAPHQL_PARSE_FAILED"}}]})"},
};

// The case name is used as the test name, so each name must be unique and a valid identifier.
INSTANTIATE_TEST_SUITE_P(GqlExecution, GqlExecTable, ::testing::ValuesIn(kCases),
                         [](const auto& info) { return std::string(info.param.name); });

TEST_F(GqlExec, NullPropagatesToNearestNullableAndPathsCarryAliasesAndIndexes) {
  // The nameless droid sits at index 1 of Luke's friends' friends list;
  // Droid.name is String!, friends is [Character!]!, so the null climbs to
  // the nullable `h` of the alias.
  W().humans[0]->friendIds = {"2", "4"};
  std::string out = Run("{ h: human(id: \"1\") { fs: friends { n: name } } dog { name } }");
  // Restored before the check, so later tests see the usual friends even if the check fails.
  W().humans[0]->friendIds = {"2", "3"};
  EXPECT_EQ(
      out,
      R"({"errors":[{"message":"the requested element is null which the schema does not allow","locations":[{"line":1,"column":37}],"path":["h","fs",1,"n"]}],"data":{"h":null,"dog":{"name":"Rex"}}})");
}

// The integer 1 is accepted for ID!. When $skip is omitted it falls back to its default of false,
// and an absent $u leaves height in its stored unit.
TEST_F(GqlExec, VariablesAndDirectives) {
  std::string q =
      "query ($id: ID!, $skip: Boolean = false, $u: Unit) { human(id: $id) { name @skip(if: $skip) height(unit: $u) } "
      "}";
  // FOOT turns 2.5 into 8.2, and name is kept because skip defaults to false.
  EXPECT_EQ(Run(q, {{"id", 1}, {"u", "FOOT"}}), R"({"data":{"human":{"name":"Luke","height":8.2}}})");
  EXPECT_EQ(Run(q, {{"id", "1"}, {"skip", true}}), R"({"data":{"human":{"height":2.5}}})");
}

// Each case must fail in Prepare with exactly one error whose message contains the expected text.
// Nothing is run.
TEST_F(GqlExec, VariableErrors) {
  struct C {
    const char* query;
    Json vars;
    const char* message;
  } cases[] = {
      {"query ($id: ID!) { human(id: $id) { id } }", Json::object(),
       "Variable \"$id\" of required type \"ID!\" was not provided."},
      {"query ($id: ID!) { human(id: $id) { id } }",
       {{"id", nullptr}},
       "Variable \"$id\" of non-null type \"ID!\" must not be null."},
      {"query ($i: Int) { echo(i: $i) }",
       {{"i", "x"}},
       "Variable \"$i\" got invalid value \"x\"; Int cannot represent non-integer value: \"x\""},
      {"query ($i: Int) { echo(i: $i) }", {{"i", 1.5}}, "Int cannot represent non-integer value: 1.5"},
      {"query ($i: Int) { echo(i: $i) }",
       {{"i", 5000000000LL}},
       "Int cannot represent non 32-bit signed integer value"},
      {"query ($e: Color) { echo(e: $e) }", {{"e", "BLUE"}}, "Value \"BLUE\" does not exist in \"Color\" enum."},
      {"query ($f: Filter) { echo(in: $f) }",
       {{"f", {{"tags", {"a"}}}}},
       "Field \"name\" of required type \"String!\" was not provided."},
      {"query ($f: Filter) { echo(in: $f) }",
       {{"f", {{"name", "a"}, {"tags", {"a", 3}}}}},
       "Variable \"$f\" got invalid value {\"name\":\"a\",\"tags\":[\"a\",3]} at \"f.tags[1]\"; String cannot "
       "represent a non string value: 3"},
      {"query ($f: Filter) { echo(in: $f) }",
       {{"f", {{"name", "a"}, {"zz", 1}}}},
       "Field \"zz\" is not defined by type \"Filter\"."},
      {"query ($b: Boolean) { echo(b: $b) }",
       {{"b", "true"}},
       "Boolean cannot represent a non boolean value: \"true\""},
      {"query ($b: Boolean) { echo(b: $b) }", "notAnObject", "Variables must be provided as an object."},
  };
  // Prepare alone coerces variables, so no operation is returned and no resolver runs.
  for (const auto& c : cases) {
    auto p = E().Prepare(Request{c.query, "", c.vars});
    ASSERT_FALSE(p.operation) << c.query;
    ASSERT_EQ(p.errors.size(), 1u);
    EXPECT_NE(p.errors[0].message.find(c.message), std::string::npos) << p.errors[0].message;
  }
  // coerced: a single value becomes a list, defaults are filled in
  EXPECT_EQ(Run("query ($f: Filter) { echo(in: $f) }", {{"f", {{"name", "a"}, {"tags", "t"}}}}),
            R"({"data":{"echo":"{\"in\":{\"name\":\"a\",\"tags\":[\"t\"],\"limit\":5}}"}})");
}

// Resets the counter so the ids in the first response are predictable.
TEST_F(GqlExec, MutationsRunInOrderAndANullFailsTheWhole) {
  W().mutations = 0;
  EXPECT_EQ(Run("mutation { a: setName(name: \"x\") { id name } b: setName(name: \"y\") { id } }"),
            R"({"data":{"a":{"id":"1","name":"x"},"b":{"id":"2"}}})");
  // Reset again, so the count below covers only this request's two calls.
  W().mutations = 0;
  EXPECT_EQ(Run("mutation { fail a: setName(name: \"x\") { id } }"),
            R"({"errors":[{"message":"refused","locations":[{"line":1,"column":12}],"path":["fail"]}],"data":null})");
  EXPECT_EQ(W().mutations.load(), 2);  // the field after the failed one still ran
}

// Each slow call returns only once three have arrived. The test passes only if the three root
// fields run at once on the four-thread pool.
TEST_F(GqlExec, QueryRootFieldsRunConcurrently) {
  W().slowArrived = 0;
  EXPECT_EQ(Run("{ a: slow(ms: 3) b: slow(ms: 3) c: slow(ms: 3) }"), R"({"data":{"a":3,"b":3,"c":3}})");
}

// Root fields with resolvers run side by side, but the elements of an object
// list complete on the task that resolved the list: a member read costs less
// than a hand-over to another thread.
TEST_F(GqlExec, ObjectListElementsCompleteOnTheTaskOfTheirList) {
  // Minimal record type for a schema built just for this test.
  struct Row {
    int n;
  };
  // Threads seen per root key, split into list resolvers and element resolvers; mu guards both
  // maps because resolvers run on pool threads.
  struct Seen {
    std::mutex mu;
    std::map<std::string, std::set<std::thread::id>> lists, elements;
  };
  Seen seen;
  // Walks the Parent chain up to the root field and returns its response key, "a" or "b". Element
  // calls are then grouped with the list they belong to.
  auto rootKey = [](const FieldContext& fc) {
    const FieldContext* c = &fc;
    while (c->Parent()) c = c->Parent();
    return std::string(c->ResponseKey());
  };
  auto schema = Schema::Build({{"s", "type Query { a: [Row!]! b: [Row!]! } type Row { n: Int! where: Boolean! }"}});
  ASSERT_TRUE(schema.schema);
  Bindings b;
  // Records the thread that resolved the list and returns 40 rows, enough for the elements to be
  // worth spreading if the executor did that.
  auto rows = [&seen, rootKey](FieldContext& fc) {
    {
      std::lock_guard lk(seen.mu);
      seen.lists[rootKey(fc)].insert(std::this_thread::get_id());
    }
    std::vector<std::shared_ptr<Row>> out;
    for (int i = 0; i < 40; ++i) out.push_back(std::make_shared<Row>(Row{i}));
    return out;
  };
  // One resolver serves both root fields; only the key from rootKey tells them apart.
  ObjectBinder<void>(b, "Query").Resolve("a", rows).Resolve("b", rows);
  // where is a computed field, so each element calls it and records its thread.
  ObjectBinder<Row>(b, "Row").Field("n", &Row::n).Resolve("where", [&seen, rootKey](const Row&, FieldContext& fc) {
    std::lock_guard lk(seen.mu);
    seen.elements[rootKey(fc)].insert(std::this_thread::get_id());
    return true;
  });
  // Pool and options live on the stack and are used only by the engine built below.
  WorkerPool pool(4);
  ExecutorOptions o;
  o.pool = &pool;
  auto exe = Executable::Build(schema.schema, std::move(b), o);
  ASSERT_TRUE(exe.executable);
  Engine e(exe.executable);
  auto r = e.Run(Context(), Request{"{ a { n where } b { where } }", "", nullptr});
  ASSERT_TRUE(r.errors.empty());
  ASSERT_TRUE(r.data);
  // a's last row followed by b's first row checks that the output keeps selection order, even
  // though a and b ran concurrently.
  EXPECT_NE(r.data->find(R"({"n":39,"where":true}],"b":[{"where":true},)"), std::string::npos) << *r.data;
  // Each list resolved on exactly one thread, and every element of that list ran `where` on that
  // same thread.
  for (const char* key : {"a", "b"}) {
    ASSERT_EQ(seen.lists[key].size(), 1u) << key;
    EXPECT_EQ(seen.elements[key], seen.lists[key]) << key;
  }
}

TEST(GqlShared, AliasesOfOneCallShareItsAnswerWithinAnOperation) {
  // `a(k)` asks a peer for k: aliases run concurrently on the pool, and each
  // key reaches the peer once per operation; a call that throws is made again.
  auto schema = Schema::Build({{"s", "type Query { a(k: String!): String }"}});
  ASSERT_TRUE(schema.schema);
  std::mutex mu;
  std::map<std::string, int> calls;
  Bindings b;
  // The shared-call key is "peer " plus k. All aliases with the same k in one operation wait for a
  // single call of the callback.
  ObjectBinder<void>(b, "Query").Resolve("a", [&](FieldContext& fc) {
    const std::string k = fc.Args()["k"];
    return fc.Shared<std::string>("peer " + k, [&] {
      int n = 0;
      {
        std::lock_guard lk(mu);
        // Numbers each real call per k under the lock; the answer "k#n" shows which call served
        // it.
        n = ++calls[k];
      }
      std::this_thread::yield();
      // The first flaky call throws. The second alias then calls again, gets n = 2 and succeeds.
      if (k == "flaky" && n == 1) throw std::runtime_error("peer gone");
      return k + "#" + std::to_string(n);
    });
  });
  WorkerPool pool(4);
  ExecutorOptions o;
  o.pool = &pool;
  o.recover = [](std::exception_ptr) { return GqlError(kInternalError); };
  auto exe = Executable::Build(schema.schema, std::move(b), o);
  ASSERT_TRUE(exe.executable);
  Engine e(exe.executable);
  // Alias names x0 to x199.
  auto key = [](int i) { return std::string("x").append(std::to_string(i)); };
  std::string q = "{";
  // 200 aliases alternate between the keys even and odd, so each key has 100 callers in one
  // operation.
  for (int i = 0; i < 200; ++i)
    q.append(" ").append(key(i)).append(": a(k: \"").append(i % 2 ? "odd" : "even") += "\")";
  q += " }";
  // Each Run is a new operation, so every key is called once more per round: round 2 answers
  // "odd#2" and "even#2".
  for (int round = 1; round <= 2; ++round) {
    auto r = e.Run(Context(), Request{q, "", nullptr});
    ASSERT_TRUE(r.errors.empty());
    const Json data = Json::parse(*r.data);
    for (int i = 0; i < 200; ++i)
      EXPECT_EQ(data[key(i)], std::string(i % 2 ? "odd#" : "even#") + std::to_string(round));
    std::lock_guard lk(mu);
    EXPECT_EQ(calls["odd"], round);
    EXPECT_EQ(calls["even"], round);
  }
  // Two aliases on the flaky key: one gets the thrown error, turned into the internal error by
  // recover, and the other gets the second call's answer.
  auto r = e.Run(Context(), Request{"{ x: a(k: \"flaky\") y: a(k: \"flaky\") }", "", nullptr});
  ASSERT_EQ(r.errors.size(), 1u);
  EXPECT_EQ(r.errors[0].message, kInternalError);
  EXPECT_EQ(calls["flaky"], 2);
}

// Nested object lists on a single worker. If a task waited for work queued behind it on the same
// worker, the request would never finish.
TEST_F(GqlExec, NestedObjectListsOnAOneThreadPoolDoNotStarve) {
  WorkerPool one(1);
  ExecutorOptions o;
  o.pool = &one;
  auto e = MakeEngine(o);
  std::string q =
      "{ humans(first: 1) { friends { ... on Droid { friends { friends { ... on Droid { id } } } } } } "
      "search(text: \"x\") { __typename } }";
  // The innermost friends list holds R2-D2, whose id is selected, and Luke, who has no Droid
  // fields selected and so gives an empty object.
  auto r = e->Run(Context(), Request{q, "", nullptr});
  EXPECT_EQ(
      r.ToJson(),
      R"({"data":{"humans":[{"friends":[{"friends":[{"friends":[{"id":"2"},{}]}]},{}]}],"search":[{"__typename":"Human"},{"__typename":"Droid"}]}})");
  ExecutorOptions serial;
  serial.parallel = false;
  // With parallel off the output must match exactly, so threading changes no result.
  EXPECT_EQ(MakeEngine(serial)->Run(Context(), Request{q, "", nullptr}).ToJson(), r.ToJson());
}

TEST_F(GqlExec, ResolverErrorsKeepExtensionsAndOwnPaths) {
  Bindings b = TestBindings();
  // Schema just for this test: a and c are nullable, and b is Int!.
  auto schema = Schema::Build({{"s", "type Query { a: Int b: Int! c: String }"}}).schema;
  Bindings own;
  ObjectBinder<void>(own, "Query")
      .Resolve("a",
               [](FieldContext&) {
                 // A resolver error with extensions set; the response must keep the code and give
                 // the error the path "a".
                 GqlError e("coded");
                 e.extensions = Json{{"code", "CONFIG_INVALID_DELIMITER"}};
                 return Resolved::Errors({e});
               })
      .Resolve("b",
               [](FieldContext& fc) -> Resolved {
                 // An error added before the throw still reaches the response, with the field's
                 // own path "b".
                 fc.AddError(GqlError("added while going on"));
                 GqlError at("argument failed", Path{std::string("b"), std::string("arg")});
                 // Thrown with its own path; the executor keeps that path. The null of non-null b
                 // then makes data null.
                 throw GqlException(at);
               })
      .Resolve("c", [](FieldContext&) { return std::string("bad \xFF utf8 \x01"); });
  auto exe = Executable::Build(schema, std::move(own));
  ASSERT_TRUE(exe.executable);
  Engine e(exe.executable);
  auto r = e.Run(Context(), Request{"{ c a b }", "", nullptr});
  // b is Int! and failed, so the null climbs to the root and the whole data is null.
  EXPECT_EQ(r.data, "null");
  ASSERT_EQ(r.errors.size(), 3u);
  std::map<std::string, const GqlError*> byMessage;  // root fields ran concurrently: any order
  for (const auto& err : r.errors) byMessage[err.message] = &err;
  ASSERT_TRUE(byMessage.count("coded") && byMessage.count("added while going on") &&
              byMessage.count("argument failed"));
  EXPECT_EQ(byMessage["coded"]->extensions["code"], "CONFIG_INVALID_DELIMITER");
  EXPECT_EQ(PathString(*byMessage["coded"]->path), "a");
  EXPECT_EQ(PathString(*byMessage["added while going on"]->path), "b");
  EXPECT_EQ(PathString(*byMessage["argument failed"]->path), "b.arg");  // own path kept, no non-null message added
  auto r2 = e.Run(Context(), Request{"{ c }", "", nullptr});
  // The invalid byte is replaced and the control character escaped, so the text stays valid JSON,
  // as the accept check confirms.
  EXPECT_EQ(*r2.data, "{\"c\":\"bad \xEF\xBF\xBD utf8 \\u0001\"}");
  EXPECT_TRUE(utils::json::Json::accept(r2.ToJson()));
}

TEST_F(GqlExec, Subscriptions) {
  auto p = E().Prepare(Request{"subscription { t: ticks(n: 2) }", "", nullptr});
  ASSERT_TRUE(p.operation);
  // Subscribe takes the prepared operation, not the request text.
  auto s = E().Subscribe(Context(), p.operation);
  ASSERT_TRUE(s.subscription) << s.errors[0].message;
  EXPECT_EQ(s.subscription->Next(Context())->ToJson(), R"({"data":{"t":0}})");
  EXPECT_EQ(s.subscription->Next(Context())->ToJson(), R"({"data":{"t":1}})");
  EXPECT_FALSE(s.subscription->Next(Context()));  // closed by the resolver

  // Each query prepares fine but must fail in Subscribe with exactly one error. A skipped field,
  // two fields, or two aliases all count as not exactly one stream.
  struct Bad {
    const char* query;
    const char* error;
  } bad[] = {
      {"subscription ($s: Boolean = true) { ticks(n: 1) @skip(if: $s) }", "must subscribe to exactly one stream"},
      {"subscription { ticks(n: 1) other }", "must subscribe to exactly one stream"},
      {"subscription { a: ticks(n: 1) b: ticks(n: 1) }", "must subscribe to exactly one stream"},
      {"subscription { ticks(n: -1) }", "negative"},
      {"subscription { other }", "internal system error"},  // an empty queue is no stream
  };
  for (const auto& c : bad) {
    auto bp = E().Prepare(Request{c.query, "", nullptr});
    ASSERT_TRUE(bp.operation) << c.query;
    auto bs = E().Subscribe(Context(), bp.operation);
    EXPECT_FALSE(bs.subscription);
    ASSERT_EQ(bs.errors.size(), 1u) << c.query;
    EXPECT_EQ(bs.errors[0].message, c.error);
  }

  // An open stream ends when the request context is cancelled.
  auto op = E().Prepare(Request{"subscription { ticks(n: 99) }", "", nullptr}).operation;
  // A cancellable context; it is shared by Subscribe and Next, so cancelling it ends the stream.
  Context ctx = Context().WithCancel();
  auto open = E().Subscribe(ctx, op);
  ASSERT_TRUE(open.subscription);
  // Drains the 99 queued events. The channel stays open, so the next Next has to wait.
  for (int i = 0; i < 99; ++i) ASSERT_TRUE(open.subscription->Next(ctx));
  testutil::BlockProbe waiting;  // the cancel comes while Next waits for an event
  // Cancels only after WaitBlocked reports the main thread blocked, so the cancel lands while Next
  // is waiting rather than before it.
  std::thread canceller([&] {
    EXPECT_TRUE(waiting.WaitBlocked());
    ctx.Cancel();
  });
  waiting.Mark();
  EXPECT_FALSE(open.subscription->Next(ctx));
  canceller.join();
  // Query execution refuses subscription operations.
  EXPECT_EQ(E().Execute(Context(), *op).errors.at(0).message, "unsupported GraphQL operation");
}

// Started streams wait on no thread: many of them add none, each gets its
// events in order one call at a time, and a cancel ends them all with
// nothing delivered after the end.
TEST_F(GqlExec, StartedSubscriptionsHoldNoThread) {
  using namespace std::chrono_literals;
  // Many streams at once, to show that idle streams add no threads.
  constexpr int kStreams = 500;
  auto op = E().Prepare(Request{"subscription { ticks(n: 99) }", "", nullptr}).operation;
  ASSERT_TRUE(op);
  // Counts the entries in /proc/self/task, which are this process's threads on Linux.
  auto threads = [] {
    std::size_t n = 0;
    for ([[maybe_unused]] const auto& e : std::filesystem::directory_iterator("/proc/self/task")) ++n;
    return n;
  };
  // Counters written from the stream's callbacks: inside catches overlapping calls, events gives
  // the expected next tick, and ended marks the end callback.
  struct Stream {
    std::atomic<int> events{0}, inside{0}, overlaps{0}, afterEnd{0};
    std::atomic<bool> ended{false};
  };
  std::vector<Stream> streams(kStreams);
  Context ctx = Context().WithCancel();
  std::size_t before = 0;
  for (int i = 0; i < kStreams; ++i) {
    auto s = E().Subscribe(ctx, op);
    ASSERT_TRUE(s.subscription);
    Stream& st = streams[static_cast<std::size_t>(i)];
    // Hands the subscription over with an event callback and an end callback; after this no caller
    // has to call Next.
    Subscription::Start(
        std::move(s.subscription), ctx,
        [&st](ResponseText r) {
          // A nonzero inside means another call is still running. A tick out of order is also
          // counted, so the third call must carry ticks 2.
          if (st.inside++) ++st.overlaps;
          if (st.ended) ++st.afterEnd;
          if (*r != R"({"data":{"ticks":)" + std::to_string(st.events) + "}}") ++st.overlaps;
          ++st.events;
          --st.inside;
        },
        [&st] { st.ended = true; });
    if (i == 0) before = threads();  // the pool runs from the first
  }
  ASSERT_TRUE(testutil::WaitUntil(
      [&] {
        for (auto& st : streams)
          if (st.events != 99) return false;
        return true;
      },
      30s));
  // After all 500 × 99 events the thread count equals the count taken after the first Start.
  EXPECT_EQ(threads(), before);
  // A single cancel must end every stream, since they all share ctx.
  ctx.Cancel();
  ASSERT_TRUE(testutil::WaitUntil(
      [&] {
        for (auto& st : streams)
          if (!st.ended) return false;
        return true;
      },
      30s));
  // No overlapping calls, no out-of-order ticks, and no events after the end callback.
  for (auto& st : streams) {
    EXPECT_EQ(st.overlaps, 0);
    EXPECT_EQ(st.afterEnd, 0);
  }
}

// Four prepares of three distinct texts with a cache size of 2 leave two documents cached.
TEST_F(GqlExec, OperationCacheIsBounded) {
  EngineOptions eo;
  eo.cacheSize = 2;
  auto e = MakeEngine({}, eo);
  for (const char* q : {"{ dog { name } }", "{ dog { name } }", "{ dog { barks } }", "{ dog { nickname } }"})
    EXPECT_TRUE(e->Prepare(Request{q, "", nullptr}).operation);
  EXPECT_EQ(e->CachedDocuments(), 2u);
  e->Prepare(Request{"{ nope }", "", nullptr});  // failures are not kept
  EXPECT_EQ(e->CachedDocuments(), 2u);
}

TEST_F(GqlExec, FieldListsKeptWithADocumentFollowItsVariables) {
  // One document after another, each twice and with other variables: what
  // reads a variable is collected anew each time, the rest comes from the
  // document, and lists from differing nodes never stand in for each other.
  const char* skip = "query ($s: Boolean!) { dog { name @skip(if: $s) nickname } }";
  const char* unit = "query ($u: Unit) { human(id: \"1\") { name height(unit: $u) } }";
  const char* nodes =
      "{ x: human(id: \"1\") { ...F } y: human(id: \"1\") { ...F friends { id } } } "
      "fragment F on Human { friends { name } }";
  const char* reversed =
      "{ y: human(id: \"1\") { ...F friends { id } } x: human(id: \"1\") { ...F } } "
      "fragment F on Human { friends { name } }";
  struct C {
    const char* query;
    Json vars;
    const char* want;
  } cases[] = {
      {skip, {{"s", true}}, R"({"data":{"dog":{"nickname":null}}})"},
      {skip, {{"s", false}}, R"({"data":{"dog":{"name":"Rex","nickname":null}}})"},
      {skip, {{"s", true}}, R"({"data":{"dog":{"nickname":null}}})"},
      {unit, {{"u", "METER"}}, R"({"data":{"human":{"name":"Luke","height":2.5}}})"},
      {unit, {{"u", "FOOT"}}, R"({"data":{"human":{"name":"Luke","height":8.2}}})"},
      {unit, Json::object(), R"({"data":{"human":{"name":"Luke","height":2.5}}})"},
      {nodes, nullptr,
       R"({"data":{"x":{"friends":[{"name":"R2-D2"},{"name":"Han"}]},"y":{"friends":[{"name":"R2-D2","id":"2"},{"name":"Han","id":"3"}]}}})"},
      {reversed, nullptr,
       R"({"data":{"y":{"friends":[{"name":"R2-D2","id":"2"},{"name":"Han","id":"3"}]},"x":{"friends":[{"name":"R2-D2"},{"name":"Han"}]}}})"},
  };
  // Two rounds, so the second round runs on cached documents with new variables.
  auto e = MakeEngine();
  for (int round = 0; round < 2; ++round)
    for (const auto& c : cases)
      EXPECT_EQ(e->Run(Context(), Request{c.query, "", c.vars}).ToJson(), c.want) << c.query << " " << c.vars.dump();
}

TEST_F(GqlExec, OperationCacheKeepsItsByteBudget) {
  // Each document costs 100 against a budget of 800 (one may take 1/8), a
  // document naming `barks` one more, over its share.
  EngineOptions eo;
  eo.cacheBytes = 800;
  // Fixed costs replace measured sizes: 100 per document, or 101 when the text names barks, which
  // is over the share of 800 / 8 = 100.
  eo.cacheCost = [](const std::string& text, const PreparedDocument&) {
    return text.find("barks") != std::string::npos ? 101 : 100;
  };
  auto e = MakeEngine({}, eo);
  // Held, so that a document parsed anew cannot take a dropped one's address.
  auto doc = [&](const std::string& q) {
    auto p = e->Prepare(Request{q, "", nullptr});
    EXPECT_TRUE(p.operation) << q;
    return p.operation ? p.operation->document : nullptr;
  };
  // The alias number makes each text distinct, so each one is its own cache entry.
  auto query = [](int i) { return std::string("{ a").append(std::to_string(i)).append(": dog { name } }"); };
  std::vector<std::shared_ptr<const PreparedDocument>> first;
  // 8 × 100 fills the 800 budget exactly.
  for (int i = 0; i < 8; ++i) first.push_back(doc(query(i)));
  EXPECT_EQ(e->CachedDocuments(), 8u);
  EXPECT_EQ(e->CachedBytes(), 800u);
  EXPECT_EQ(doc(query(0)), first[0]);  // kept, and now the most recently used
  doc(query(8));                       // over the budget: query 1 goes
  EXPECT_EQ(e->CachedDocuments(), 8u);
  EXPECT_EQ(e->CachedBytes(), 800u);
  // After query 8 the least recently used entries run 2 to 7, then 8 and 0. Touching 0 and 2
  // leaves query 3 as the oldest.
  EXPECT_EQ(doc(query(0)), first[0]);
  EXPECT_EQ(doc(query(2)), first[2]);
  EXPECT_NE(doc(query(1)), first[1]);  // parsed anew (and query 3 goes)
  // Reparsing 3 pushes out 4, the next oldest.
  EXPECT_NE(doc(query(3)), first[3]);

  // Over its share: answered, never kept, nothing else pushed out.
  const std::string big = "{ dog { barks } }";
  const auto once = doc(big);
  EXPECT_EQ(e->CachedDocuments(), 8u);
  EXPECT_EQ(e->CachedBytes(), 800u);
  EXPECT_NE(doc(big), once);
  EXPECT_EQ(doc(query(0)), first[0]);
}

TEST_F(GqlExec, LargeParsedDocumentsAreNotCached) {
  // 99,990 selections in about 500 KB of text take some 16 MiB parsed: over
  // the default budget's share, so a client sending many of them cannot make
  // the cache hold gigabytes.
  std::string q = "{ dog {";
  for (int i = 0; i < 99990; ++i) q += " name";
  q += " } }";
  auto e = MakeEngine();
  auto p = e->Prepare(Request{q, "", nullptr});
  ASSERT_TRUE(p.operation) << (p.errors.empty() ? "" : p.errors[0].message);
  const std::size_t bytes = DocumentBytes(*p.operation->document);
  // Checks that the measured size grows with the number of selections.
  EXPECT_GT(bytes, 99990 * sizeof(ast::Selection));
  // The document exceeds the budget divided by the largest share, which is the rule that keeps it
  // out.
  EXPECT_GT(bytes, kOperationCacheBytes / kOperationCacheLargestShare);
  EXPECT_EQ(e->CachedDocuments(), 0u);
  // An everyday document is kept, its cost far below the share.
  ASSERT_TRUE(e->Prepare(Request{"{ dog { name barks } }", "", nullptr}).operation);
  EXPECT_EQ(e->CachedDocuments(), 1u);
  // A small document costs well under 16 KiB.
  EXPECT_LT(e->CachedBytes(), std::size_t(16) << 10);
}

// Eight threads run the same text against the shared engine and its cache.
TEST_F(GqlExec, ConcurrentRequestsShareTheCache) {
  const std::string q = "{ humans(first: 1) { name friends { id } } hero { id ... on Droid { friends { name } } } }";
  const std::string want =
      R"({"data":{"humans":[{"name":"Luke","friends":[{"id":"2"},{"id":"3"}]}],"hero":{"id":"2","friends":[{"name":"Luke"}]}}})";
  std::vector<std::thread> ts;
  std::atomic<int> good{0};
  for (int t = 0; t < 8; ++t)
    ts.emplace_back([&] {
      for (int i = 0; i < 50; ++i)
        if (Run(q).find(want.substr(1, want.size() - 2)) != std::string::npos) ++good;
    });
  for (auto& t : ts) t.join();
  // 8 threads × 50 runs = 400, so every response matched.
  EXPECT_EQ(good.load(), 400) << Run(q);
}

// Build reports every mismatch between bindings and schema in one pass, not just the first.
TEST(GqlBindings, CheckedAgainstTheSchema) {
  auto schema = Schema::Build({{"s", "type Query { a: Int b: String! c: [String!]! d: O } type O { x: Int }"}}).schema;
  struct O {
    int x = 0;
  };
  struct Q {
    std::string a;
    std::vector<int> c;
  };
  Bindings b;
  // zz has no schema field, a (Int) is bound to text, and c ([String!]!) to integers.
  ObjectBinder<Q>(b, "Query").Field("a", &Q::a).Field("c", &Q::c).Resolve("zz", [](const Q&, FieldContext&) {
    return 1;
  });
  // A second Query binder binds a again, which is reported as bound more than once.
  ObjectBinder<void>(b, "Query").Resolve("a", [](FieldContext&) { return 1; });
  // Binds a record to the scalar String, which is no object type.
  ObjectBinder<O>(b, "String");
  auto r = Executable::Build(schema, std::move(b));
  EXPECT_FALSE(r.executable);
  std::string all;
  for (const auto& e : r.errors) all += e + "\n";
  // Each expected message must appear somewhere in the joined error text.
  for (const char* want : {"records bound to String, which is no object type", "Query.a of type Int is bound to a text",
                           "Query.c of type [String!]! is bound to a list of integer",
                           "Query.zz is bound but the schema has no such field", "Query.a is bound more than once",
                           "Query.b is not bound", "Query.d is not bound", "O.x is not bound"})
    EXPECT_NE(all.find(want), std::string::npos) << want << "\n" << all;
  (void)sizeof(O);
}

}  // namespace
}  // namespace olvaris::gqlengine
