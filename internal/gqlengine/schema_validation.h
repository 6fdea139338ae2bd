#pragma once
// Type-system validation, apart from the builder that fills the schema.
#include <string>
#include <vector>

#include "internal/gqlengine/schema.h"

namespace olvaris::gqlengine::detail {

// A list of directives in the type system and where it stands.
struct DirectiveUse {
  const ast::Document* doc;
  const std::vector<ast::Directive>* directives;
  DirectiveLocation where;
};

// An error at a place of a schema source ("name:line:column: message");
// without a document, the message alone.
void AddSchemaError(ErrorList& errs, const ast::Document* doc, ast::Pos pos, const std::string& msg);

// Appends what breaks the rules of a valid type system, the uses of
// directives last.
void ValidateTypeSystem(const Schema& s, const std::vector<DirectiveUse>& uses, ErrorList& errs);

}  // namespace olvaris::gqlengine::detail
