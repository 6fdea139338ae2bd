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

bool HoldsVariable(const ast::Value& root) {
  std::vector<const ast::Value*> stack{&root};
  while (!stack.empty()) {
    const ast::Value* v = stack.back();
    stack.pop_back();
    if (v->kind == ast::ValueKind::Variable) return true;
    for (const auto& e : v->list) stack.push_back(&e);
    for (const auto& f : v->fields) stack.push_back(&f.value);
  }
  return false;
}

// Fields kept per document at most: the lists live as long as the document
// stays in the operation cache, beside the cost it was counted with.
constexpr std::size_t kKeptFields = 64;

}  // namespace

// The field lists that no variable changes (no @skip or @include read one,
// no argument holds one), kept with the document by what they were
// collected from, so that later operations skip collecting them and
// coercing their arguments again. Lists hold the resolvers of one
// executable, which the document may outlive: they count only for it.
struct KeptFieldLists {
  struct Key {
    const NamedType* type;
    std::vector<const void*> from;  // the operation's selection set, or the merged field's nodes
    bool operator==(const Key&) const = default;
  };
  struct Hash {
    std::size_t operator()(const Key& k) const {
      std::size_t h = std::hash<const void*>()(k.type);
      for (const void* p : k.from) h = h * 1000003 ^ std::hash<const void*>()(p);
      return h;
    }
  };
  std::weak_ptr<const Executable> exe;
  std::size_t fields = 0;
  std::unordered_map<Key, std::shared_ptr<const FieldList>, Hash> lists;
};

std::uint64_t Execution::NextId() {
  static std::atomic<std::uint64_t> next{1};
  return next.fetch_add(1, std::memory_order_relaxed);
}

const FieldList& Execution::Collect(const void* key, const NamedType* type, const ast::SelectionSet* one,
                                    const CollectedField* merged) {
  // The elements of a list ask for the same fields one after another: the
  // thread's last answer is kept (memo_ only grows while this lives).
  struct Last {
    std::uint64_t execution = 0;
    const void* key = nullptr;
    const NamedType* type = nullptr;
    const FieldList* fields = nullptr;
  };
  thread_local Last last;
  if (last.execution == id_ && last.key == key && last.type == type) return *last.fields;
  {
    std::shared_lock lk(memoMu_);
    auto it = memo_.find({key, type});
    if (it != memo_.end()) {
      last = {id_, key, type, it->second.get()};
      return *it->second;
    }
  }
  KeptFieldLists::Key from{type, {}};
  if (one) from.from.push_back(one);
  if (merged)
    for (const auto* n : merged->nodes) from.from.push_back(n);
  const PreparedDocument& doc = *op_.document;
  const std::weak_ptr<const Executable> self = exe_.weak_from_this();  // empty for a bare executable
  std::shared_ptr<const FieldList> list;
  if (!self.expired()) {
    std::lock_guard lk(doc.keptMu);
    if (doc.kept && !doc.kept->exe.owner_before(self) && !self.owner_before(doc.kept->exe)) {
      auto it = doc.kept->lists.find(from);
      if (it != doc.kept->lists.end()) list = it->second;
    }
  }
  if (!list) {
    auto fresh = std::make_shared<FieldList>();
    std::unordered_map<std::string_view, std::size_t> index;
    std::vector<std::string_view> visited;
    bool usesVariables = false;
    if (one) CollectInto(type, *one, *fresh, index, visited, false, usesVariables);
    if (merged)
      for (const auto* n : merged->nodes)
        CollectInto(type, n->selectionSet, *fresh, index, visited, false, usesVariables);
    for (auto& cf : *fresh) {
      CoerceArguments(*doc.doc, op_.variables, cf);
      if (!cf.def->args.empty())
        for (const auto& a : cf.nodes.front()->arguments) usesVariables = usesVariables || HoldsVariable(a.value);
    }
    if (!usesVariables && !self.expired()) {
      std::lock_guard lk(doc.keptMu);
      if (!doc.kept) {
        doc.kept = std::make_shared<KeptFieldLists>();
        doc.kept->exe = self;
      }
      KeptFieldLists& k = *doc.kept;
      const bool mine = !k.exe.owner_before(self) && !self.owner_before(k.exe);
      if (mine && k.fields + fresh->size() <= kKeptFields && k.lists.try_emplace(std::move(from), fresh).second)
        k.fields += fresh->size();
    }
    list = std::move(fresh);
  }
  std::unique_lock lk(memoMu_);
  auto [it, added] = memo_.try_emplace({key, type}, std::move(list));
  last = {id_, key, type, it->second.get()};
  return *it->second;
}

const FieldList& Execution::RootFields(const NamedType* root) {
  const ast::SelectionSet& ss = op_.definition->selectionSet;
  return Collect(&ss, root, &ss, nullptr);
}

const FieldList& Execution::SubFields(const CollectedField& cf, const NamedType* type) {
  return Collect(&cf, type, nullptr, &cf);
}

bool Execution::Included(const std::vector<ast::Directive>& ds, bool& usesVariables) {
  for (const auto& d : ds) {
    bool skip = d.name == "skip", include = d.name == "include";
    if (!skip && !include) continue;
    for (const auto& a : d.arguments) {
      if (a.name != "if") continue;
      usesVariables = usesVariables || HoldsVariable(a.value);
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
                            std::vector<std::string_view>& visited, bool rootDeferred, bool& usesVariables) {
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
    if (!Included(sel.directives, usesVariables)) continue;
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
