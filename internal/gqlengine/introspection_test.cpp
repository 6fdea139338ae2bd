/*
 * Checks introspection answers from a small engine whose schema covers a deprecated field with
 * defaulted arguments, an interface and its implementer, an enum with a deprecated value, a one-of
 * input and a scalar with a specifiedBy URL. SmallEngine builds the schema, binds resolvers,
 * builds an executable and wraps it in an Engine. RunQuery sends one query through that engine and
 * returns the serialized response. Answers compares exact JSON text for hand-written queries, and
 * FullQueryRuns sends the complete introspection query and looks for expected type names.
 */
#include <gtest/gtest.h>

#include "internal/gqlengine/bind.h"
#include "internal/gqlengine/introspection_query.h"

namespace olvaris::gqlengine {
namespace {

// Builds a new engine on every call, so no test sees state left behind by another.
std::shared_ptr<Engine> SmallEngine() {
  auto schema = Schema::Build({{"s", R"(
    type Query { a(x: Int = 3, y: [E!] = [B], i: I = {n: "q"}): [T!] @deprecated(reason: "old") b: T }
    type T implements N { id: ID! }
    interface N { id: ID! }
    enum E { A B @deprecated }
    input I @oneOf { n: String m: Int }
    scalar Date @specifiedBy(url: "https://example.com/date"))"}});
  // Every field in the schema's Query and T gets a binding here; the bound member and resolvers
  // exist only so that Executable::Build accepts the schema.
  Bindings b;
  struct T {
    std::string id;
  };
  // Query has no backing value (void), so both of its fields use resolvers that return null. The
  // tests only read schema metadata and never reach these values.
  ObjectBinder<void>(b, "Query")
      .Resolve("a", [](FieldContext&) { return Resolved::Null(); })
      .Resolve("b", [](FieldContext&) { return Resolved::Null(); });
  ObjectBinder<T>(b, "T").Field("id", &T::id);
  auto exe = Executable::Build(schema.schema, std::move(b));
  // A null executable means the build failed. Throwing the first error makes a schema or binding
  // mismatch fail the test loudly instead of leaving a null engine.
  if (!exe.executable) throw std::runtime_error(exe.errors.at(0));
  return std::make_shared<Engine>(exe.executable);
}

// Passes an empty operation name and null variables. Because the result is compared as text, the
// key order produced by ToJson matters.
std::string RunQuery(const std::string& q) { return SmallEngine()->Run(Context(), Request{q, "", nullptr}).ToJson(); }

// Responses are matched as exact strings, so keys follow selection order. Argument defaults appear
// as GraphQL literals, such as "[B]" and "{n: \"q\"}". The first case shows that the deprecated
// field a stays hidden until includeDeprecated is true. The E case shows that fields is null for a
// non-object type.
TEST(GqlIntrospection, Answers) {
  struct C {
    const char* query;
    const char* response;
  } cases[] = {
      {"{ __type(name: \"Query\") { kind name fields { name } } }",
       R"({"data":{"__type":{"kind":"OBJECT","name":"Query","fields":[{"name":"b"}]}}})"},
      {"{ __type(name: \"Query\") { fields(includeDeprecated: true) { name isDeprecated deprecationReason "
       "type { kind name ofType { kind name ofType { kind name } } } "
       "args { name defaultValue type { kind ofType { kind name } } } } } }",
       R"({"data":{"__type":{"fields":[{"name":"a","isDeprecated":true,"deprecationReason":"old","type":{"kind":"LIST","name":null,"ofType":{"kind":"NON_NULL","name":null,"ofType":{"kind":"OBJECT","name":"T"}}},"args":[{"name":"x","defaultValue":"3","type":{"kind":"SCALAR","ofType":null}},{"name":"y","defaultValue":"[B]","type":{"kind":"LIST","ofType":{"kind":"NON_NULL","name":null}}},{"name":"i","defaultValue":"{n: \"q\"}","type":{"kind":"INPUT_OBJECT","ofType":null}}]},{"name":"b","isDeprecated":false,"deprecationReason":null,"type":{"kind":"OBJECT","name":"T","ofType":null},"args":[]}]}}})"},
      {"{ __type(name: \"E\") { enumValues { name } all: enumValues(includeDeprecated: true) { name isDeprecated } "
       "fields { name } } }",
       R"({"data":{"__type":{"enumValues":[{"name":"A"}],"all":[{"name":"A","isDeprecated":false},{"name":"B","isDeprecated":true}],"fields":null}}})"},
      {"{ __type(name: \"N\") { possibleTypes { name } interfaces { name } } t: __type(name: \"T\") { interfaces { "
       "name } possibleTypes { name } } }",
       R"({"data":{"__type":{"possibleTypes":[{"name":"T"}],"interfaces":[]},"t":{"interfaces":[{"name":"N"}],"possibleTypes":null}}})"},
      {"{ __type(name: \"I\") { isOneOf inputFields { name } } d: __type(name: \"Date\") { specifiedByURL isOneOf } }",
       R"({"data":{"__type":{"isOneOf":true,"inputFields":[{"name":"n"},{"name":"m"}]},"d":{"specifiedByURL":"https://example.com/date","isOneOf":null}}})"},
      {"{ __schema { queryType { name } mutationType { name } subscriptionType { name } } }",
       R"({"data":{"__schema":{"queryType":{"name":"Query"},"mutationType":null,"subscriptionType":null}}})"},
      {"{ __schema { directives { name isRepeatable locations args { name } } } }",
       R"({"data":{"__schema":{"directives":[{"name":"include","isRepeatable":false,"locations":["FIELD","FRAGMENT_SPREAD","INLINE_FRAGMENT"],"args":[{"name":"if"}]},{"name":"skip","isRepeatable":false,"locations":["FIELD","FRAGMENT_SPREAD","INLINE_FRAGMENT"],"args":[{"name":"if"}]},{"name":"deprecated","isRepeatable":false,"locations":["FIELD_DEFINITION","ARGUMENT_DEFINITION","INPUT_FIELD_DEFINITION","ENUM_VALUE"],"args":[{"name":"reason"}]},{"name":"specifiedBy","isRepeatable":false,"locations":["SCALAR"],"args":[{"name":"url"}]},{"name":"oneOf","isRepeatable":false,"locations":["INPUT_OBJECT"],"args":[]},{"name":"defer","isRepeatable":false,"locations":["FRAGMENT_SPREAD","INLINE_FRAGMENT"],"args":[{"name":"if"},{"name":"label"}]}]}}})"},
  };
  // Streams the failing query so that the mismatched case can be identified.
  for (const auto& c : cases) EXPECT_EQ(RunQuery(c.query), c.response) << c.query;
}

TEST(GqlIntrospection, FullQueryRuns) {
  auto r = SmallEngine()->Run(Context(), Request{kIntrospectionQuery, "", nullptr});
  // The streamed r.errors[0] is only evaluated when the assertion fails, which means errors is
  // non-empty.
  ASSERT_TRUE(r.errors.empty()) << r.errors[0].message;
  auto j = Json::parse(*r.data);
  const auto& types = j["__schema"]["types"];
  std::vector<std::string> names;
  for (const auto& t : types) names.push_back(t["name"]);
  // Checks only that each name is present, not the order or count. The list covers built-in
  // scalars, introspection types and every type declared in the schema.
  for (const char* want : {"Int", "String", "__Schema", "__Type", "__TypeKind", "Query", "T", "N", "E", "I", "Date"})
    EXPECT_NE(std::find(names.begin(), names.end(), want), names.end()) << want;
}

}  // namespace
}  // namespace olvaris::gqlengine
