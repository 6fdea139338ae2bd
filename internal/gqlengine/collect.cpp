// Field collection: the fields a selection set selects for one object
// type, with @skip/@include applied, fragments expanded once each and fields
// under one response key merged; memoised per selection and type.
#include "internal/gqlengine/execution.h"
#include "internal/gqlengine/values.h"

namespace olvaris::gqlengine {

namespace {

bool Deferred(const std::vector<ast::Directive>& ds) {
  for (const auto& d : ds)
    if (d.name == "defer") return true;
  return false;
}

}  // namespace

const FieldList& Execution::Collect(const void* key, const NamedType* type, const ast::SelectionSet* one,
                                    const CollectedField* merged) {
  {
    std::shared_lock lk(memoMu_);
    auto it = memo_.find({key, type});
    if (it != memo_.end()) return *it->second;
  }
  auto list = std::make_unique<FieldList>();
  std::unordered_map<std::string_view, std::size_t> index;
  std::vector<std::string_view> visited;
  if (one) CollectInto(type, *one, *list, index, visited, false);
  if (merged)
    for (const auto* n : merged->nodes) CollectInto(type, n->selectionSet, *list, index, visited, false);
  for (auto& cf : *list) CoerceArguments(*op_.document->doc, op_.variables, cf);
  std::unique_lock lk(memoMu_);
  auto [it, fresh] = memo_.try_emplace({key, type}, std::move(list));
  return *it->second;
}

const FieldList& Execution::RootFields(const NamedType* root) {
  const ast::SelectionSet& ss = op_.definition->selectionSet;
  return Collect(&ss, root, &ss, nullptr);
}

const FieldList& Execution::SubFields(const CollectedField& cf, const NamedType* type) {
  return Collect(&cf, type, nullptr, &cf);
}

bool Execution::Included(const std::vector<ast::Directive>& ds) {
  for (const auto& d : ds) {
    bool skip = d.name == "skip", include = d.name == "include";
    if (!skip && !include) continue;
    for (const auto& a : d.arguments) {
      if (a.name != "if") continue;
      Json v = LiteralToJson(a.value, &op_.variables);
      bool cond = v.is_boolean() && v.get<bool>();
      if (skip && cond) return false;
      if (include && !cond) return false;
    }
  }
  return true;
}

bool Execution::Applies(std::string_view condition, const NamedType* type) {
  if (condition.empty() || condition == type->name) return true;
  const NamedType* t = s_.FindType(condition);
  return t && t->IsAbstract() && t->IsPossibleType(type);
}

// Depth-first over the selections with an explicit stack: a chain of
// thousands of fragments is legal and must not exhaust the thread's stack.
void Execution::CollectInto(const NamedType* type, const ast::SelectionSet& root, FieldList& out,
                            std::unordered_map<std::string_view, std::size_t>& index,
                            std::vector<std::string_view>& visited, bool rootDeferred) {
  struct Level {
    const ast::SelectionSet* set;
    std::size_t next;
    bool deferred;
  };
  std::vector<Level> stack{{&root, 0, rootDeferred}};
  while (!stack.empty()) {
    Level& top = stack.back();
    if (top.next == top.set->selections.size()) {
      stack.pop_back();
      continue;
    }
    const ast::Selection& sel = top.set->selections[top.next++];
    const bool deferred = top.deferred;
    if (!Included(sel.directives)) continue;
    switch (sel.kind) {
      case ast::Selection::Field: {
        auto [it, fresh] = index.try_emplace(sel.ResponseKey(), out.size());
        if (!fresh) {
          out[it->second].nodes.push_back(&sel);
          continue;
        }
        CollectedField cf;
        cf.responseKey = sel.ResponseKey();
        cf.name = sel.name;
        cf.def = s_.FieldOf(type, sel.name);
        cf.deferred = deferred;
        if (!cf.def) throw std::logic_error("unknown field \"" + std::string(sel.name) + "\"");
        if (cf.def == s_.TypenameField())
          cf.meta = CollectedField::Meta::Typename;
        else if (cf.def == s_.SchemaField())
          cf.meta = CollectedField::Meta::Schema;
        else if (cf.def == s_.TypeField())
          cf.meta = CollectedField::Meta::Type;
        else
          cf.resolver = exe_.ResolverFor(cf.def);
        cf.nodes.push_back(&sel);
        out.push_back(std::move(cf));
        break;
      }
      case ast::Selection::InlineFragment:
        if (Applies(sel.typeCondition, type))
          stack.push_back({&sel.selectionSet, 0, deferred || Deferred(sel.directives)});
        break;
      case ast::Selection::FragmentSpread: {
        bool seen = false;
        for (auto v : visited) seen |= v == sel.name;
        if (seen) break;
        visited.push_back(sel.name);
        auto it = op_.document->fragments.find(sel.name);
        if (it == op_.document->fragments.end() || !Applies(it->second->typeCondition, type)) break;
        stack.push_back({&it->second->selectionSet, 0, deferred || Deferred(sel.directives)});
        break;
      }
    }
  }
}

FieldList CollectRootFields(std::shared_ptr<const Schema> schema, const Operation& op) {
  const NamedType* root = schema->RootType(op.Kind());
  if (!root) return {};
  Executable bare;  // no bindings: collecting needs the schema only
  bare.schema_ = std::move(schema);
  Execution ex(bare, op, Context());
  return ex.RootFields(root);
}

}  // namespace olvaris::gqlengine
