#pragma once
// Validation of executable documents by the rules of the GraphQL
// specification. The overlapping-fields rule compares only fields under one
// response key and each against one representative per type context, so the
// work grows with the document, not with its square; a budget of field
// visits and a nesting limit stop documents that expand through fragments.
// The rules are in validation/, one file each; validation/rules.h lists them.
#include <atomic>
#include <deque>
#include <memory>
#include <mutex>
#include <string>
#include <unordered_map>
#include <vector>

#include "internal/gqlengine/parser.h"
#include "internal/gqlengine/schema.h"
#include "internal/utils/error.h"

namespace olvaris::gqlengine {

struct ValidationOptions {
  int maxDepth = 64;                    // selection nesting, fragments expanded
  std::size_t maxFieldVisits = 200000;  // fields visited with fragments expanded
  std::size_t maxErrors = 100;          // then one error saying validation stopped; 0: no limit
};

// A parsed document that passed validation against one schema, with what
// execution needs looked up once.
struct KeptFieldLists;  // execution's field lists that no variable changes (collect.cpp)

struct PreparedDocument {
  std::shared_ptr<const ast::Document> doc;
  std::unordered_map<std::string_view, const ast::Definition*> fragments;
  std::vector<const ast::Definition*> operations;
  std::unordered_map<const ast::VariableDefinition*, const TypeRef*> variableTypes;
  std::deque<TypeRef> refs;  // the variable types that are wrappers
  // The size of the latest answer to it: the next answer starts with that
  // room instead of growing step by step.
  mutable std::atomic<std::size_t> answerBytes{0};
  // Field lists collected for it that later operations reuse.
  mutable std::mutex keptMu;
  mutable std::shared_ptr<KeptFieldLists> kept;  // under keptMu

  // The operation to run: by name, or the only one; the error's text is
  // the request error to answer.
  utils::Result<const ast::Definition*> SelectOperation(std::string_view name) const;
};

// An estimate of the heap memory that `pd` and its document hold (the
// operation cache's byte budget counts this).
std::size_t DocumentBytes(const PreparedDocument& pd);

// Validates `doc`; on success fills `out` (when given) for execution.
ErrorList Validate(const Schema& schema, std::shared_ptr<const ast::Document> doc, const ValidationOptions& opts = {},
                   PreparedDocument* out = nullptr);

struct PrepareResult {
  std::shared_ptr<const PreparedDocument> document;
  ErrorList errors;      // syntax or validation errors; empty on success
  bool tooDeep = false;  // the parser's nesting limit stopped it
};

// Parses with the request limits and validates.
PrepareResult Prepare(const Schema& schema, std::string text, const ValidationOptions& opts = {},
                      const ParseOptions& parse = kRequestLimits);

}  // namespace olvaris::gqlengine
