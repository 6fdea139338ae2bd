#pragma once
// Recursive-descent parser for GraphQL documents, with limits that keep
// hostile operations from exhausting memory or the stack.
#include <memory>
#include <optional>
#include <string>
#include <string_view>

#include "internal/gqlengine/ast.h"

namespace olvaris::gqlengine {

struct ParseOptions {
  std::size_t maxBytes = 0;   // 0: no limit
  std::size_t maxTokens = 0;  // 0: no limit
  int maxDepth = 0;           // nesting of selection sets, values and types; 0: no limit
};

// Limits for operations that arrive from clients.
inline constexpr ParseOptions kRequestLimits{.maxBytes = 1 << 20, .maxTokens = 100000, .maxDepth = 64};

struct ParseResult {
  std::shared_ptr<ast::Document> document;  // null on error
  std::optional<GqlError> error;            // "Syntax Error: ..." with its location
  bool tooDeep = false;                     // the error is the nesting limit's
};

ParseResult Parse(std::string source, std::string sourceName = {}, ParseOptions opts = {});

}  // namespace olvaris::gqlengine
