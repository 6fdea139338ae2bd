// Requests built to hurt the engine: deep and wide values, expanding
// documents, long fragment chains, nulls smuggled in through variables.
#include <gtest/gtest.h>
#include <pthread.h>

#include <atomic>
#include <functional>

#include "internal/gqlengine/bind.h"

namespace olvaris::gqlengine {
namespace {

// Node's self and children fields let a request nest or widen without bound. The echo arguments
// mix non-null, nullable, list, input-object and custom-scalar types so that variables can be
// coerced into each kind. Float appears nowhere in this schema, which the introspection test near
// the end depends on.
const char* const kSdl = R"(
type Query {
  node: Node!
  echo(b: Boolean!, s: String, ln: [Boolean!], any: [Boolean], o: In, d: Date): String
  big(n: Int!): String
}
type Mutation { set(enabled: Boolean!): String }
type Node { id: ID! self: Node! children: [Node!]! }
input In { flag: Boolean! note: String }
scalar Date
)";

// The default id "n" is the value that the expected outputs such as {"node":{"id":"n"}} spell out.
struct Node {
  std::string id = "n";
  std::vector<std::shared_ptr<Node>> children;
};

// Counts entries into the echo and set resolvers. The null-argument test zeroes it and expects it
// to stay zero, which proves that the field failed before its resolver ran.
std::atomic<int> gEchoCalls{0};

// Built once and shared by every call. Because the node's children are itself, each `children`
// level in a query multiplies the result width by ten without allocating any new node. Seven
// levels therefore give the ten million nodes of the expanding-document test.
std::shared_ptr<Node> Root() {
  static auto root = [] {
    auto n = std::make_shared<Node>();
    for (int i = 0; i < 10; ++i) n->children.push_back(n);  // ten children, each the node itself
    return n;
  }();
  return root;
}

// One four-thread pool for every engine built here, so the cost callback can ask this same pool
// whether the current thread is one of its own.
WorkerPool& TestPool() {
  static WorkerPool pool(4);
  return pool;
}

// The schema is parsed once and shared. Each call makes fresh bindings and a fresh executable from
// the given options, and throws on the first build error. The pool falls back to TestPool when
// none is given, and recover is always replaced.
std::shared_ptr<Engine> MakeEngine(ExecutorOptions o = {}, EngineOptions eo = {}) {
  static auto schema = [] {
    auto r = Schema::Build({{"hostile.graphql", kSdl}});
    if (!r.schema) throw std::runtime_error(r.errors.at(0).message);
    return r.schema;
  }();
  if (!o.pool) o.pool = &TestPool();
  // Overrides any recover the caller passed, so that any exception thrown by a resolver becomes a
  // kInternalError error.
  o.recover = [](std::exception_ptr) { return GqlError(kInternalError); };
  Bindings b;
  ObjectBinder<void>(b, "Query")
      .Resolve("node", [](FieldContext&) { return Root(); })
      .Resolve("echo",
               [](FieldContext& fc) {
                 ++gEchoCalls;
                 return fc.Args().dump();
               })
      .Resolve("big",
               [](FieldContext& fc) { return std::string(std::size_t(fc.Args()["n"].get<std::int64_t>()), 'x'); });
  ObjectBinder<void>(b, "Mutation").Resolve("set", [](FieldContext& fc) {
    ++gEchoCalls;
    return fc.Args().dump();
  });
  ObjectBinder<Node>(b, "Node")
      .Field("id", &Node::id)
      .Resolve("self", [](const Node&, FieldContext&) { return Root(); })
      .Resolve("children", [](const Node& n, FieldContext&) { return n.children; });
  auto r = Executable::Build(schema, std::move(b), std::move(o));
  if (!r.executable) throw std::runtime_error(r.errors.at(0));
  return std::make_shared<Engine>(r.executable, std::move(eo));
}

// The default-option engine that most tests share, built on first use.
Engine& E() {
  static auto e = MakeEngine();
  return *e;
}

// Wraps the value true in `depth` layers. For example, Nested(2, true) is [[true]] and Nested(2,
// false) is {"k":{"k":true}}. A loop builds it, so no call recursion occurs however deep it goes.
Json Nested(int depth, bool arrays) {
  Json v = true;
  for (int i = 0; i < depth; ++i) {
    Json outer = arrays ? Json::array() : Json::object();
    if (arrays)
      outer.push_back(std::move(v));
    else
      outer["k"] = std::move(v);
    v = std::move(outer);
  }
  return v;
}

// Runs fn on a fresh thread with a small stack, as a transport's may be.
void OnSmallStack(std::function<void()> fn, std::size_t bytes = 512 * 1024) {
  pthread_attr_t attr;
  pthread_attr_init(&attr);
  // The stack size has to be set on the attributes before pthread_create, because it cannot be
  // changed once the thread has started.
  pthread_attr_setstacksize(&attr, bytes);
  pthread_t t;
  // The thread reaches fn through its address. That address stays valid because the join below
  // waits for the thread before fn goes out of scope.
  ASSERT_EQ(pthread_create(
                &t, &attr,
                [](void* p) -> void* {
                  (*static_cast<std::function<void()>*>(p))();
                  return nullptr;
                },
                &fn),
            0);
  pthread_join(t, nullptr);
  pthread_attr_destroy(&attr);
}

// Nested list literals: `depth` levels of nesting with the field's selection set.
std::string DeepValue(int depth) {
  // Example: DeepValue(3) gives "{ echo(b: true, d: [[true]]) }", which is two list levels plus
  // the selection set's braces.
  return "{ echo(b: true, d: " + std::string(std::size_t(depth - 1), '[') + "true" +
         std::string(std::size_t(depth - 1), ']') + ") }";
}

// The cost callback records which thread prepared each document. An expected onPool of 0 means the
// caller's thread and 1 means a pool thread. The value -1 means the callback never ran, which is
// what the rejected cases expect.
TEST(GqlHostile, OnlySmallShallowDocumentsArePreparedOnTheCallersStack) {
  // The cache's cost function runs where the document was prepared.
  std::atomic<int> onPool{-1};
  auto costWhere = [&](const std::string&, const PreparedDocument&) {
    onPool = TestPool().OnPoolThread() ? 1 : 0;
    return std::size_t(1);
  };
  EngineOptions bounded;  // the request limits: nesting 64
  bounded.cacheCost = costWhere;
  EngineOptions unbounded = bounded;
  // Zeroing the three parse limits lets the open engine accept DeepValue(200), which the limited
  // engine refuses.
  unbounded.parse.maxDepth = 0;
  unbounded.parse.maxBytes = 0;
  unbounded.parse.maxTokens = 0;
  auto limited = MakeEngine({}, bounded);
  auto open = MakeEngine({}, unbounded);

  std::string wide = "{";
  // Grows past 100 << 10 = 102400 bytes of aliased node fields, over the 64 KiB threshold named by
  // its case.
  for (int i = 0; wide.size() < (100 << 10); ++i) wide += " a" + std::to_string(i) + ": node { id }";
  wide += " }";
  std::string shallowSelf = "{ node { self { self { id } } } }";
  std::string deepSelf = "{ node {";
  // Sixty-one self selections inside node, closed by 62 braces plus the outer one. Its case
  // expects this to sit at the deepest nesting allowed.
  for (int i = 0; i < 61; ++i) deepSelf += " self {";
  deepSelf += " id" + std::string(62, '}') + " }";

  struct C {
    const char* name;
    Engine* engine;
    std::string query;
    // A nonzero value runs the request through OnSmallStack with that many bytes of stack.
    std::size_t callerStack;  // 0: the test's own thread
    int onPool;
    const char* error;  // null: answered
  } cases[] = {
      {"small", limited.get(), shallowSelf, 0, 0, nullptr},
      {"64 levels, the deepest allowed", limited.get(), deepSelf, 0, 0, nullptr},
      {"caller's stack too small", limited.get(), shallowSelf + " ", 128 << 10, 1, nullptr},
      {"larger than 64 KiB", limited.get(), wide, 0, 1, nullptr},
      {"deeper than 64 levels, allowed", open.get(), DeepValue(200), 0, 1, nullptr},
      {"64 levels, allowed deeper", open.get(), DeepValue(64), 0, 0, nullptr},
      {"deeper than the limit", limited.get(), DeepValue(200), 0, -1,
       "Syntax Error: Document nesting is deeper than the limit of 64."},
      {"far deeper than the limit", limited.get(), DeepValue(100000), 0, -1,
       "Syntax Error: Document nesting is deeper than the limit of 64."},
  };
  for (const auto& c : cases) {
    // Reset before each case so that a case whose cost callback never runs reads -1.
    onPool = -1;
    Response r;
    auto run = [&] { r = c.engine->Run(Context(), Request{c.query, "", nullptr}); };
    if (c.callerStack)
      OnSmallStack(run, c.callerStack);
    else
      run();
    EXPECT_EQ(onPool.load(), c.onPool) << c.name;
    if (c.error) {
      ASSERT_EQ(r.errors.size(), 1u) << c.name;
      EXPECT_EQ(r.errors[0].message, c.error) << c.name;
      EXPECT_FALSE(r.data) << c.name;
    } else {
      // gtest evaluates the streamed message only on failure, so at(0) is reached only when errors
      // is non-empty.
      EXPECT_TRUE(r.errors.empty()) << c.name << ": " << r.errors.at(0).message;
    }
  }
}

// The values nest 50000 or 200000 levels and are coerced on a 512 KiB stack. Refusing them must
// therefore not recurse once per level, and the message must stay under 400 characters.
TEST(GqlHostile, DeepVariableValuesAreRefusedWithAShortMessage) {
  struct C {
    const char* query;
    const char* name;
    Json value;
  } cases[] = {
      {"query ($v: [Boolean]) { echo(b: true, any: $v) }", "list", Nested(50000, true)},
      {"query ($v: Boolean = true) { echo(b: $v) }", "boolean", Nested(50000, true)},
      {"query ($v: Date) { echo(b: true, d: $v) }", "custom scalar", Nested(200000, true)},
      {"query ($v: In) { echo(b: true, o: $v) }", "input object", Nested(200000, false)},
  };
  for (auto& c : cases) {
    Response r;
    // The loop variable is non-const so that each value can be moved into the request instead of
    // copied.
    OnSmallStack([&] { r = E().Run(Context(), Request{c.query, "", Json{{"v", std::move(c.value)}}}); });
    ASSERT_EQ(r.errors.size(), 1u) << c.name;
    EXPECT_FALSE(r.data) << c.name;
    EXPECT_NE(r.errors[0].message.find("nests deeper than the limit of 64 levels"), std::string::npos)
        << c.name << ": " << r.errors[0].message.substr(0, 300);
    EXPECT_LT(r.errors[0].message.size(), 400u) << c.name;
  }
  // A wide value is named by an excerpt, not in full.
  Json wide = Json::array();
  for (int i = 0; i < 100000; ++i) wide.push_back("item");
  // 100000 strings sent to a String variable. The message must quote the value's start yet stay
  // under 600 characters.
  auto r = E().Run(Context(), Request{"query ($v: String) { echo(b: true, s: $v) }", "", Json{{"v", wide}}});
  ASSERT_EQ(r.errors.size(), 1u);
  EXPECT_LT(r.errors[0].message.size(), 600u);
  EXPECT_NE(r.errors[0].message.find("String cannot represent a non string value: [\"item\",\"item\""),
            std::string::npos)
      << r.errors[0].message;
  // Depth within the limit still works.
  r = E().Run(Context(), Request{"query ($v: Date) { echo(b: true, d: $v) }", "", Json{{"v", Nested(60, true)}}});
  EXPECT_TRUE(r.errors.empty()) << r.errors.at(0).message;
}

// A variable with a default still accepts an explicit null. Each case expects that null to fail
// only its field, with the field's path and a null value in data, and expects the resolver never
// to be called.
TEST(GqlHostile, NullForANonNullArgumentThroughAVariableFailsTheFieldBeforeItsResolver) {
  struct C {
    const char* query;
    const char* message;
  } cases[] = {
      {"query ($e: Boolean = true) { echo(b: $e) }", "Argument \"b\" of non-null type \"Boolean!\" must not be null."},
      {"query ($e: Boolean = true) { echo(b: true, o: {flag: $e}) }", "Argument \"o\" has invalid value {flag: $e}."},
      {"query ($e: Boolean = true) { echo(b: true, ln: [true, $e]) }", "Argument \"ln\" has invalid value [true, $e]."},
      {"mutation ($e: Boolean = true) { set(enabled: $e) }",
       "Argument \"enabled\" of non-null type \"Boolean!\" must not be null."},
  };
  for (const auto& c : cases) {
    gEchoCalls = 0;
    auto r = E().Run(Context(), Request{c.query, "", Json{{"e", nullptr}}});
    EXPECT_EQ(gEchoCalls.load(), 0) << c.query;
    ASSERT_EQ(r.errors.size(), 1u) << c.query;
    EXPECT_EQ(r.errors[0].message, c.message);
    ASSERT_TRUE(r.errors[0].path) << c.query;
    EXPECT_EQ(PathString(*r.errors[0].path), std::string(c.query).find("set(") != std::string::npos ? "set" : "echo");
    EXPECT_EQ(*r.data, std::string(c.query).find("set(") != std::string::npos ? R"({"set":null})" : R"({"echo":null})");
  }
  // The default still applies when the variable is left out, and a nullable
  // list item may be null.
  auto r = E().Run(Context(), Request{"query ($e: Boolean = true) { echo(b: $e, any: [$e]) }", "", Json::object()});
  EXPECT_EQ(r.ToJson(), R"({"data":{"echo":"{\"b\":true,\"any\":[true]}"}})");
  // With no default and a nullable list item, the null is passed through as [null].
  r = E().Run(Context(), Request{"query ($e: Boolean) { echo(b: true, any: [$e]) }", "", Json{{"e", nullptr}}});
  EXPECT_EQ(r.ToJson(), R"({"data":{"echo":"{\"b\":true,\"any\":[null]}"}})");
}

// Each fragment spreads the next one, 12000 deep, and the chain is run on the 512 KiB default of
// OnSmallStack.
TEST(GqlHostile, ALongFragmentChainRunsOnAnyCallersStack) {
  // As long as the token limit allows: legal, and once deeper than the
  // recursion that checked it could go.
  std::string q = "query { ...F0 }";
  const int n = 12000;
  for (int i = 0; i < n; ++i)
    q += " fragment F" + std::to_string(i) + " on Query { " +
         (i + 1 < n ? "...F" + std::to_string(i + 1) : std::string("node { id }")) + " }";
  Response r;
  OnSmallStack([&] { r = E().Run(Context(), Request{q, "", nullptr}); });
  EXPECT_EQ(r.ToJson(), R"({"data":{"node":{"id":"n"}}})");
  // A cycle at the end of a long chain is still found.
  std::string cyc = "query { ...F0 }";
  // (i + 1) % n makes F11999 spread F0, closing the loop at the end of the chain.
  for (int i = 0; i < n; ++i)
    cyc += " fragment F" + std::to_string(i) + " on Query { ...F" + std::to_string((i + 1) % n) + " }";
  OnSmallStack([&] { r = E().Run(Context(), Request{cyc, "", nullptr}); });
  ASSERT_FALSE(r.errors.empty());
  // The first 37 characters are compared, so the rest of the message is left free.
  EXPECT_EQ(r.errors[0].message.substr(0, 37), "Cannot spread fragment \"F0\" within it");
}

// F7 reaches down through seven children levels. 10^7 nodes exceeds the 500000-field limit, so
// data is null and a single error is returned.
TEST(GqlHostile, AnExpandingDocumentIsStoppedAtTheResponseLimits) {
  // Seven fragments, each taking the ten children of the previous level:
  // ten million nodes from a document of a few hundred bytes.
  std::string q = "{ node { ...F7 } } fragment F0 on Node { id }";
  for (int i = 1; i <= 7; ++i)
    q += " fragment F" + std::to_string(i) + " on Node { id children { ...F" + std::to_string(i - 1) + " } }";
  auto r = E().Run(Context(), Request{q, "", nullptr});
  EXPECT_EQ(r.data, "null");
  ASSERT_EQ(r.errors.size(), 1u);
  EXPECT_EQ(r.errors[0].message,
            "The response is larger than the limit of 500000 fields or 67108864 bytes; the operation was stopped.");

  ExecutorOptions small;
  small.maxResponseBytes = 10000;
  auto e = MakeEngine(small);
  // 9000 + 9000 bytes of strings exceed the 10000-byte cap set above.
  r = e->Run(Context(), Request{"{ a: big(n: 9000) b: big(n: 9000) }", "", nullptr});
  EXPECT_EQ(r.data, "null");
  ASSERT_EQ(r.errors.size(), 1u);
  EXPECT_NE(r.errors[0].message.find("10000 bytes"), std::string::npos);
  // Below the limits nothing changes.
  r = e->Run(Context(), Request{"{ big(n: 9000) node { children { id } } }", "", nullptr});
  EXPECT_TRUE(r.errors.empty());
  EXPECT_GT(r.data->size(), 9000u);
}

// Because the schema never references Float, __schema omits it, __type returns null for it, and
// declaring a Float variable is an unknown-type error.
TEST(GqlHostile, UnreferencedBuiltInScalarsAreNotInTheSchema) {
  auto r =
      E().Run(Context(), Request{"{ __schema { types { name } } f: __type(name: \"Float\") { name } }", "", nullptr});
  ASSERT_TRUE(r.errors.empty());
  EXPECT_EQ(r.data->find("\"Float\""), std::string::npos) << *r.data;
  EXPECT_NE(r.data->find("\"Int\""), std::string::npos);
  EXPECT_NE(r.data->find("\"f\":null"), std::string::npos);
  auto p = E().Prepare(Request{"query ($x: Float) { echo(b: true, s: $x) }", "", nullptr});
  ASSERT_FALSE(p.errors.empty());
  EXPECT_EQ(p.errors[0].message, "Unknown type \"Float\".");
}

TEST(GqlHostile, CustomScalarLiteralsNameEachInputFieldOnce) {
  // The duplicate c sits inside an object within a list inside the Date literal, so the uniqueness
  // check must reach nested custom-scalar values. The same key in two separate objects is
  // accepted.
  auto p = E().Prepare(Request{"{ echo(b: true, d: {a: 1, b: [{c: 1, c: 2}]}) }", "", nullptr});
  ASSERT_EQ(p.errors.size(), 1u);
  EXPECT_EQ(p.errors[0].message, "There can be only one input field named \"c\".");
  EXPECT_TRUE(E().Prepare(Request{"{ echo(b: true, d: {a: 1, b: [{c: 1}, {c: 2}]}) }", "", nullptr}).operation);
}

}  // namespace
}  // namespace olvaris::gqlengine
