#pragma once
// The API schema: the engine's prelude followed by the four compiled-in
// sources, built once at process start and read-only afterwards.
#include <memory>
#include <string>
#include <vector>

#include "internal/gqlengine/schema.h"
#include "internal/utils/error.h"

namespace olvaris::graphql {

// The compiled-in sources under their stored names, in load order
// ("../../api/cad.graphql", connectionfile, schema, snapshots).
std::vector<gqlengine::SchemaSource> SchemaSources();

// Builds a schema from these sources (after the prelude); the error text
// lists every problem, each naming its source.
utils::Result<std::shared_ptr<const gqlengine::Schema>> BuildSchema(
    const std::vector<gqlengine::SchemaSource>& sources);

// Builds the process-wide schema from the compiled-in sources. On failure
// writes the error to standard error and ends the process with exit code 2;
// the service entry calls this before it reads its settings.
void InitSchema();

// The process-wide schema; builds it (as InitSchema) on first use. Shared
// by every executable schema and endpoint built on it.
std::shared_ptr<const gqlengine::Schema> ProcessSchema();

}  // namespace olvaris::graphql
