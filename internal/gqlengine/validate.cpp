/*
 * Picks the operation to run from a prepared document and runs the validation rules over a parsed
 * document; Prepare chains parsing and validation. Validate fills the PreparedDocument through the
 * validation context, and Prepare hands it out only when no error came back.
 */
#include "internal/gqlengine/validate.h"

#include "internal/gqlengine/validation/context.h"

namespace olvaris::gqlengine {

utils::Result<const ast::Definition*> PreparedDocument::SelectOperation(std::string_view name) const {
  if (name.empty()) {
    // With no name given, exactly one operation must exist; zero or several give the request
    // error.
    if (operations.size() == 1) return operations[0];
    return utils::Error(operations.empty() ? "Must provide an operation."
                                           : "Must provide operation name if query contains multiple operations.");
  }
  for (const auto* op : operations)
    if (op->name == name) return op;
  return utils::Error("Unknown operation named \"" + std::string(name) + "\".");
}

ErrorList Validate(const Schema& schema, std::shared_ptr<const ast::Document> doc, const ValidationOptions& opts,
                   PreparedDocument* out) {
  PreparedDocument local;
  // Without an out parameter the rules still need a document to fill, so a local one takes their
  // lookups and is then dropped.
  PreparedDocument& pd = out ? *out : local;
  pd.doc = doc;
  validation::ValidationContext ctx(schema, *doc, opts, pd);
  try {
    validation::Run(ctx);
  } catch (const validation::TooManyErrors&) {
    GqlError e("Too many validation errors, error limit reached. Validation aborted.");
    e.extensions = Json{{"code", "GRAPHQL_VALIDATION_FAILED"}};
    ctx.errors.push_back(std::move(e));
  }
  return std::move(ctx.errors);
}

PrepareResult Prepare(const Schema& schema, std::string text, const ValidationOptions& opts,
                      const ParseOptions& parse) {
  PrepareResult r;
  auto parsed = Parse(std::move(text), {}, parse);
  if (!parsed.document) {
    parsed.error->extensions = Json{{"code", "GRAPHQL_PARSE_FAILED"}};
    // Copied so callers can tell the parser's nesting limit apart from other syntax errors.
    r.tooDeep = parsed.tooDeep;
    r.errors.push_back(std::move(*parsed.error));
    return r;
  }
  auto pd = std::make_shared<PreparedDocument>();
  r.errors = Validate(schema, parsed.document, opts, pd.get());
  // The document is set only on an empty error list, so callers can test it alone for success.
  if (r.errors.empty()) r.document = std::move(pd);
  return r;
}

}  // namespace olvaris::gqlengine
