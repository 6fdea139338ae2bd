/*
 * Collects the compiled-in GraphQL sources in a fixed order, builds the schema from them, and
 * keeps one process-wide instance. InitSchema and ProcessSchema share it through a once flag.
 */
#include "internal/graphql/model/schema.h"

#include <cstdio>
#include <cstdlib>
#include <mutex>
#include <string_view>
#include <utility>

// Generated from the api/*.graphql files (cmake/embed.cmake).
const std::vector<std::pair<std::string_view, std::string_view>>& EmbeddedGraphqlSchema();

namespace olvaris::graphql {

// Each name in kOrder is looked up among all embedded entries as "api/<name>". A missing entry is
// just skipped, which is why InitSchema checks that there are 4.
std::vector<gqlengine::SchemaSource> SchemaSources() {
  static const char* kOrder[] = {"cad.graphql", "connectionfile.graphql", "schema.graphql", "snapshots.graphql"};
  std::vector<gqlengine::SchemaSource> out;
  for (const char* name : kOrder) {
    std::string rel = std::string("api/") + name;
    for (const auto& [path, bytes] : EmbeddedGraphqlSchema())
      if (path == rel) out.push_back({"../../" + rel, std::string(bytes)});
  }
  return out;
}

utils::Result<std::shared_ptr<const gqlengine::Schema>> BuildSchema(
    const std::vector<gqlengine::SchemaSource>& sources) {
  auto r = gqlengine::Schema::Build(sources);
  if (r.schema) return r.schema;
  std::string text;
  // All messages are joined with newlines, with none before the first.
  for (const auto& e : r.errors) text += (text.empty() ? "" : "\n") + e.message;
  return utils::Error(text);
}

namespace {
std::once_flag gOnce;
std::shared_ptr<const gqlengine::Schema> gSchema;
}  // namespace

void InitSchema() {
  // Concurrent first callers block until this lambda finishes. After that, gSchema is only read.
  std::call_once(gOnce, [] {
    auto sources = SchemaSources();
    auto r = sources.size() == 4 ? BuildSchema(sources)
                                 : utils::Result<std::shared_ptr<const gqlengine::Schema>>(
                                       utils::Error("the compiled-in GraphQL schema sources are incomplete"));
    if (!r.ok()) {
      std::fprintf(stderr, "%s\n", r.error().message().c_str());
      std::fflush(stderr);
      // _Exit ends the process at once, without atexit handlers or static destructors.
      std::_Exit(2);
    }
    gSchema = *r;
  });
}

std::shared_ptr<const gqlengine::Schema> ProcessSchema() {
  InitSchema();
  return gSchema;
}

}  // namespace olvaris::graphql
