/*
 * Holds an SDL schema covering interfaces, unions, enums, input objects with defaults, non-null
 * and list types, and mutation and subscription roots, and builds it once for the engine's tests.
 */
#pragma once
// A small schema shared by the engine's tests.
#include "internal/gqlengine/schema.h"

namespace olvaris::gqlengine::testing {

inline constexpr const char* kTestSdl = R"(
type Query {
  hero: Character
  human(id: ID!): Human
  humans(first: Int = 10): [Human!]!
  search(text: String!): [SearchResult!]
  dog: Dog
  echo(s: String, i: Int, f: Float, b: Boolean, e: Color, l: [Int!], in: Filter, id: ID): String
  nonNull: String!
  boom: String
  slow(ms: Int!): Int
}
type Mutation { setName(name: String!): Human! fail: Int! }
type Subscription { ticks(n: Int!): Int! other: Int }
interface Character { id: ID! name: String! friends: [Character!]! }
type Human implements Character { id: ID! name: String! friends: [Character!]! height(unit: Unit = METER): Float }
type Droid implements Character { id: ID! name: String! friends: [Character!]! primaryFunction: String codename: String! }
union SearchResult = Human | Droid
type Dog { name: String! barks: Boolean nickname: String }
enum Color { RED GREEN }
enum Unit { METER FOOT }
input Filter { name: String!, tags: [String!], limit: Int = 5 }
)";

// Built on the first call in a function-local static and shared afterwards; a build error throws
// with the first message, and because the initializer threw, the next call tries the build again.
inline std::shared_ptr<const Schema> TestSchema() {
  static auto s = [] {
    auto r = Schema::Build({{"test.graphql", kTestSdl}});
    if (!r.schema) throw std::runtime_error(r.errors.at(0).message);
    return r.schema;
  }();
  return s;
}

}  // namespace olvaris::gqlengine::testing
