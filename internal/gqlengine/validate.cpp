#include "internal/gqlengine/validate.h"

#include <algorithm>
#include <functional>
#include <map>
#include <set>
#include <unordered_set>

#include "internal/gqlengine/values.h"

namespace olvaris::gqlengine {

namespace {

using ast::Definition;
using ast::DefinitionKind;
using ast::Selection;
using ast::SelectionSet;

struct VarUsage {
  std::string_view name;
  const TypeRef* type;  // expected at the position; null when unknown
  bool locationHasDefault;
  ast::Pos pos;
};

struct Owner {
  std::vector<VarUsage> usages;
  std::vector<std::string_view> spreads;
};

std::string Quoted(std::string_view s) { return "\"" + std::string(s) + "\""; }

class Validator {
 public:
  Validator(const Schema& s, const ast::Document& d, const ValidationOptions& o, PreparedDocument& pd)
      : s_(s), doc_(d), opts_(o), pd_(pd) {}

  ErrorList Run() {
    try {
      Rules();
    } catch (const TooManyErrors&) {
      GqlError e("Too many validation errors, error limit reached. Validation aborted.");
      e.extensions = Json{{"code", "GRAPHQL_VALIDATION_FAILED"}};
      errs_.push_back(std::move(e));
    }
    return std::move(errs_);
  }

 private:
  struct TooManyErrors {};

  void Rules() {
    CollectDefinitions();
    for (const auto* f : fragmentOrder_) {
      owner_ = &fragOwners_[f->name];
      const NamedType* t = s_.FindType(f->typeCondition);
      if (!t)
        Err(f->pos, "Unknown type " + Quoted(f->typeCondition) + ".");
      else if (!t->IsComposite())
        Err(f->pos, "Fragment " + Quoted(f->name) + " cannot condition on non composite type " + Quoted(t->name) + ".");
      Directives(f->directives, DirectiveLocation::FRAGMENT_DEFINITION);
      Walk(f->selectionSet, t && t->IsComposite() ? t : nullptr);
    }
    opOwners_.resize(pd_.operations.size());
    for (std::size_t i = 0; i < pd_.operations.size(); ++i) Operation(*pd_.operations[i], opOwners_[i]);
    Fragments();
    for (std::size_t i = 0; i < pd_.operations.size(); ++i) Variables(*pd_.operations[i], opOwners_[i]);
    if (!hasCycle_)
      for (const auto* op : pd_.operations) Overlap(*op);
  }

  // Stops at the error limit, as a client gains nothing from more and each
  // costs a location.
  void Err(ast::Pos pos, std::string msg) {
    if (opts_.maxErrors && errs_.size() >= opts_.maxErrors) throw TooManyErrors{};
    GqlError e(std::move(msg));
    e.locations.push_back(doc_.LocationOf(pos));
    e.extensions = Json{{"code", "GRAPHQL_VALIDATION_FAILED"}};
    errs_.push_back(std::move(e));
  }

  // ---- definitions
  void CollectDefinitions() {
    std::set<std::string_view> opNames;
    std::size_t anonymous = 0;
    for (const auto& d : doc_.definitions) {
      if (d.kind == DefinitionKind::Operation) {
        pd_.operations.push_back(&d);
        if (d.name.empty())
          ++anonymous;
        else if (!opNames.insert(d.name).second)
          Err(d.pos, "There can be only one operation named " + Quoted(d.name) + ".");
      } else if (d.kind == DefinitionKind::Fragment) {
        if (pd_.fragments.count(d.name)) {
          Err(d.pos, "There can be only one fragment named " + Quoted(d.name) + ".");
          continue;
        }
        pd_.fragments[d.name] = &d;
        fragmentOrder_.push_back(&d);
      } else {
        Err(d.pos, d.name.empty() ? std::string("The schema definition is not executable.")
                                  : "The " + Quoted(d.name) + " definition is not executable.");
      }
    }
    if (anonymous && pd_.operations.size() > 1)
      for (const auto* op : pd_.operations)
        if (op->name.empty()) Err(op->pos, "This anonymous operation must be the only defined operation.");
  }

  const TypeRef* ResolveType(const ast::Type& t) {
    switch (t.kind) {
      case ast::Type::Named: {
        const NamedType* n = s_.FindType(t.name);
        if (!n) {
          Err(t.pos, "Unknown type " + Quoted(t.name) + ".");
          return nullptr;
        }
        return &n->ref;
      }
      default: {
        const TypeRef* of = ResolveType(*t.of);
        if (!of) return nullptr;
        auto& r = pd_.refs.emplace_back();
        r.kind = t.kind == ast::Type::List ? TypeKind::List : TypeKind::NonNull;
        r.named = of->named;
        r.ofType = of;
        return &r;
      }
    }
  }

  void Operation(const Definition& op, Owner& owner) {
    owner_ = &owner;
    static const DirectiveLocation locs[] = {DirectiveLocation::QUERY, DirectiveLocation::MUTATION,
                                             DirectiveLocation::SUBSCRIPTION};
    std::set<std::string_view> names;
    for (const auto& v : op.variables) {
      if (!names.insert(v.name).second)
        Err(v.pos, "There can be only one variable named \"$" + std::string(v.name) + "\".");
      const TypeRef* t = ResolveType(v.type);
      if (t && !t->named->IsInput())
        Err(v.pos, "Variable \"$" + std::string(v.name) + "\" cannot be non-input type " + Quoted(t->ToString()) + ".");
      else if (t) {
        pd_.variableTypes[&v] = t;
        if (v.hasDefault)
          if (auto err = CheckLiteral(v.defaultValue, t)) Err(v.defaultValue.pos, *err);
      }
      Directives(v.directives, DirectiveLocation::VARIABLE_DEFINITION);
    }
    Directives(op.directives, locs[int(op.operation)]);
    const NamedType* root = s_.RootType(op.operation);
    if (!root) {
      Err(op.pos,
          "Schema is not configured to execute " + std::string(ast::OperationTypeName(op.operation)) + " operation.");
      Walk(op.selectionSet, nullptr);
      return;
    }
    if (op.operation == ast::OperationType::Subscription) SingleField(op, root);
    Walk(op.selectionSet, root);
  }

  void SingleField(const Definition& op, const NamedType* root) {
    std::vector<const Selection*> fields;
    std::set<std::string_view> keys, visited;
    std::vector<std::pair<const SelectionSet*, std::size_t>> stack{{&op.selectionSet, 0}};
    while (!stack.empty()) {
      auto& [ss, next] = stack.back();
      if (next == ss->selections.size()) {
        stack.pop_back();
        continue;
      }
      const Selection& sel = ss->selections[next++];
      if (sel.kind == Selection::Field) {
        if (keys.insert(sel.ResponseKey()).second) fields.push_back(&sel);
      } else if (sel.kind == Selection::InlineFragment) {
        stack.emplace_back(&sel.selectionSet, 0);
      } else if (visited.insert(sel.name).second) {
        auto it = pd_.fragments.find(sel.name);
        if (it != pd_.fragments.end()) stack.emplace_back(&it->second->selectionSet, 0);
      }
    }
    std::string who = op.name.empty() ? "Anonymous Subscription" : "Subscription " + Quoted(op.name);
    // How many streams a subscription selects is the executor's check ("must
    // subscribe to exactly one stream"), so that @skip/@include count too.
    for (const auto* f : fields)
      if (f->name.substr(0, 2) == "__") Err(f->pos, who + " must not select an introspection top level field.");
    (void)root;
  }

  // ---- selections
  static bool Overlaps(const NamedType* a, const NamedType* b) {
    if (a == b) return true;
    auto possible = [](const NamedType* t) {
      return t->kind == TypeKind::Object ? std::vector<const NamedType*>{t} : t->possibleTypes;
    };
    for (auto* x : possible(a))
      for (auto* y : possible(b))
        if (x == y) return true;
    return false;
  }

  void Walk(const SelectionSet& ss, const NamedType* parent) {
    for (const auto& sel : ss.selections) {
      switch (sel.kind) {
        case Selection::Field:
          FieldSel(sel, parent);
          break;
        case Selection::InlineFragment: {
          const NamedType* t = parent;
          if (!sel.typeCondition.empty()) {
            t = s_.FindType(sel.typeCondition);
            if (!t)
              Err(sel.pos, "Unknown type " + Quoted(sel.typeCondition) + ".");
            else if (!t->IsComposite()) {
              Err(sel.pos, "Fragment cannot condition on non composite type " + Quoted(t->name) + ".");
              t = nullptr;
            } else if (parent && !Overlaps(parent, t)) {
              Err(sel.pos, "Fragment cannot be spread here as objects of type " + Quoted(parent->name) +
                               " can never be of type " + Quoted(t->name) + ".");
            }
          }
          Directives(sel.directives, DirectiveLocation::INLINE_FRAGMENT);
          Walk(sel.selectionSet, t);
          break;
        }
        case Selection::FragmentSpread: {
          owner_->spreads.push_back(sel.name);
          Directives(sel.directives, DirectiveLocation::FRAGMENT_SPREAD);
          auto it = pd_.fragments.find(sel.name);
          if (it == pd_.fragments.end()) {
            Err(sel.pos, "Unknown fragment " + Quoted(sel.name) + ".");
            break;
          }
          const NamedType* t = s_.FindType(it->second->typeCondition);
          if (parent && t && t->IsComposite() && !Overlaps(parent, t))
            Err(sel.pos, "Fragment " + Quoted(sel.name) + " cannot be spread here as objects of type " +
                             Quoted(parent->name) + " can never be of type " + Quoted(t->name) + ".");
          break;
        }
      }
    }
  }

  void FieldSel(const Selection& sel, const NamedType* parent) {
    const Field* def = parent ? s_.FieldOf(parent, sel.name) : nullptr;
    if (parent && !def)
      Err(sel.pos, "Cannot query field " + Quoted(sel.name) + " on type " + Quoted(parent->name) + ".");
    Arguments(sel.arguments, def ? &def->args : nullptr, sel.pos,
              def ? "field \"" + parent->name + "." + def->name + "\"" : std::string(),
              def ? "Field " + Quoted(sel.name) : std::string());
    Directives(sel.directives, DirectiveLocation::FIELD);
    const NamedType* t = def ? def->type->named : nullptr;
    if (t) {
      if (t->IsLeaf() && sel.selectionSet.present)
        Err(sel.pos, "Field " + Quoted(sel.name) + " must not have a selection since type " +
                         Quoted(def->type->ToString()) + " has no subfields.");
      else if (!t->IsLeaf() && !sel.selectionSet.present)
        Err(sel.pos, "Field " + Quoted(sel.name) + " of type " + Quoted(def->type->ToString()) +
                         " must have a selection of subfields. Did you mean \"" + std::string(sel.name) +
                         " { ... }\"?");
    }
    if (sel.selectionSet.present) Walk(sel.selectionSet, t && t->IsComposite() ? t : nullptr);
  }

  // Arguments of a field (defs given) or directive; `where` names the owner
  // for unknown-argument messages, `requiredWho` for missing ones.
  void Arguments(const std::vector<ast::Argument>& args, const std::vector<InputValue>* defs, ast::Pos pos,
                 const std::string& where, const std::string& requiredWho) {
    // Few arguments are compared pairwise; many (a hostile document) by hash.
    std::unordered_set<std::string_view> names;
    for (std::size_t i = 0; i < args.size(); ++i) {
      const auto& a = args[i];
      bool repeated = false;
      if (args.size() <= 8) {
        for (std::size_t j = 0; j < i && !repeated; ++j) repeated = args[j].name == a.name;
      } else {
        repeated = !names.insert(a.name).second;
      }
      if (repeated) Err(a.pos, "There can be only one argument named " + Quoted(a.name) + ".");
      const InputValue* def = nullptr;
      if (defs)
        for (const auto& d : *defs)
          if (d.name == a.name) def = &d;
      if (defs && !def) Err(a.pos, "Unknown argument " + Quoted(a.name) + " on " + where + ".");
      if (def) {
        if (auto err = CheckLiteral(a.value, def->type)) Err(a.value.pos, *err);
        Usages(a.value, def->type, def->defaultValue != nullptr);
      } else {
        Usages(a.value, nullptr, false);
      }
    }
    if (!defs) return;
    for (const auto& d : *defs) {
      if (!d.type->IsNonNull() || d.defaultValue) continue;
      bool given = false;
      for (const auto& a : args) given |= a.name == d.name;
      if (!given)
        Err(pos, requiredWho + " argument " + Quoted(d.name) + " of type " + Quoted(d.type->ToString()) +
                     " is required, but it was not provided.");
    }
  }

  void Usages(const ast::Value& v, const TypeRef* type, bool hasDefault) {
    switch (v.kind) {
      case ast::ValueKind::Variable:
        owner_->usages.push_back({v.text, type, hasDefault, v.pos});
        break;
      case ast::ValueKind::List: {
        const TypeRef* item = type ? type->Nullable() : nullptr;
        item = item && item->IsList() ? item->ofType : nullptr;
        for (const auto& e : v.list) Usages(e, item, false);
        break;
      }
      case ast::ValueKind::Object: {
        const NamedType* nt = type ? type->named : nullptr;
        bool isObj = type && !type->Nullable()->IsList() && nt->kind == TypeKind::InputObject;
        for (const auto& f : v.fields) {
          const InputValue* def = isObj ? nt->FindInputField(f.name) : nullptr;
          Usages(f.value, def ? def->type : nullptr, def && def->defaultValue);
        }
        break;
      }
      default:
        break;
    }
  }

  void Directives(const std::vector<ast::Directive>& ds, DirectiveLocation where) {
    for (std::size_t i = 0; i < ds.size(); ++i) {
      const auto& d = ds[i];
      const DirectiveDef* def = s_.FindDirective(d.name);
      if (!def) {
        Err(d.pos, "Unknown directive \"@" + std::string(d.name) + "\".");
        Arguments(d.arguments, nullptr, d.pos, {}, {});
        continue;
      }
      if (!def->AllowedAt(where))
        Err(d.pos,
            "Directive \"@" + def->name + "\" may not be used on " + std::string(DirectiveLocationName(where)) + ".");
      if (!def->repeatable)
        for (std::size_t j = 0; j < i; ++j)
          if (ds[j].name == d.name) {
            Err(d.pos, "The directive \"@" + def->name + "\" can only be used once at this location.");
            break;
          }
      Arguments(d.arguments, &def->args, d.pos, "directive \"@" + def->name + "\"", "Directive \"@" + def->name + "\"");
    }
  }

  // ---- fragments: use and cycles
  void Fragments() {
    std::set<std::string_view> used;
    std::vector<std::string_view> work;
    for (const auto& o : opOwners_)
      for (auto s : o.spreads) work.push_back(s);
    while (!work.empty()) {
      auto n = work.back();
      work.pop_back();
      if (!used.insert(n).second) continue;
      auto it = fragOwners_.find(n);
      if (it != fragOwners_.end())
        for (auto s : it->second.spreads) work.push_back(s);
    }
    for (const auto* f : fragmentOrder_)
      if (!used.count(f->name)) Err(f->pos, "Fragment " + Quoted(f->name) + " is never used.");
    // Cycles: depth-first search with the spread path on an explicit stack
    // (a legal chain of thousands of fragments must not exhaust the thread's).
    std::map<std::string_view, int> state;  // 1 on the path, 2 done
    struct Frame {
      std::string_view name;
      const std::vector<std::string_view>* spreads;
      std::size_t next;
    };
    std::vector<Frame> path;
    auto enter = [&](std::string_view n) {
      state[n] = 1;
      auto it = fragOwners_.find(n);
      path.push_back({n, it != fragOwners_.end() ? &it->second.spreads : nullptr, 0});
    };
    for (const auto* f : fragmentOrder_) {
      if (state[f->name] != 0) continue;
      enter(f->name);
      while (!path.empty()) {
        Frame& top = path.back();
        if (!top.spreads || top.next == top.spreads->size()) {
          state[top.name] = 2;
          path.pop_back();
          continue;
        }
        std::string_view s = (*top.spreads)[top.next++];
        if (!pd_.fragments.count(s)) continue;
        int& st = state[s];
        if (st == 0) {
          enter(s);
        } else if (st == 1) {
          hasCycle_ = true;
          std::string via;
          bool on = false;
          for (const auto& x : path) {
            if (x.name == s) {
              on = true;
              continue;
            }
            if (on) via += (via.empty() ? " via " : ", ") + Quoted(x.name);
          }
          Err(pd_.fragments[s]->pos, "Cannot spread fragment " + Quoted(s) + " within itself" + via + ".");
        }
      }
    }
  }

  // ---- variables of one operation, fragments followed
  void Variables(const Definition& op, const Owner& owner) {
    std::vector<const VarUsage*> usages;
    for (const auto& u : owner.usages) usages.push_back(&u);
    std::set<std::string_view> seen;
    std::vector<std::string_view> work(owner.spreads.begin(), owner.spreads.end());
    while (!work.empty()) {
      auto n = work.back();
      work.pop_back();
      if (!seen.insert(n).second) continue;
      auto it = fragOwners_.find(n);
      if (it == fragOwners_.end()) continue;
      for (const auto& u : it->second.usages) usages.push_back(&u);
      for (auto s : it->second.spreads) work.push_back(s);
    }
    std::string opText = op.name.empty() ? "." : " by operation " + Quoted(op.name) + ".";
    std::set<std::string_view> used, reported;
    for (const auto* u : usages) {
      used.insert(u->name);
      const ast::VariableDefinition* def = nullptr;
      for (const auto& v : op.variables)
        if (v.name == u->name) def = &v;
      if (!def) {
        if (reported.insert(u->name).second)
          Err(u->pos, "Variable \"$" + std::string(u->name) + "\" is not defined" + opText);
        continue;
      }
      auto it = pd_.variableTypes.find(def);
      if (it == pd_.variableTypes.end() || !u->type) continue;
      const TypeRef* varType = it->second;
      const TypeRef* loc = u->type;
      bool ok;
      if (loc->IsNonNull() && !varType->IsNonNull()) {
        bool defaulted = (def->hasDefault && def->defaultValue.kind != ast::ValueKind::Null) || u->locationHasDefault;
        ok = defaulted && IsSubType(varType, loc->ofType);
      } else {
        ok = IsSubType(varType, loc);
      }
      if (!ok)
        Err(u->pos, "Variable \"$" + std::string(u->name) + "\" of type " + Quoted(varType->ToString()) +
                        " used in position expecting type " + Quoted(loc->ToString()) + ".");
    }
    for (const auto& v : op.variables)
      if (!used.count(v.name))
        Err(v.pos, "Variable \"$" + std::string(v.name) + "\" is never used" +
                       (op.name.empty() ? std::string(".") : " in operation " + Quoted(op.name) + "."));
  }

  // ---- overlapping fields, nesting depth and size, fragments expanded
  struct Occ {
    const Selection* node;
    const NamedType* parent;
    const Field* def;
    int ctx;  // chain of parent types down to this field
  };
  struct SetRef {
    const SelectionSet* set;
    const NamedType* parent;
    int ctx;  // chain of the field that holds the set
  };

  int Intern(int up, const NamedType* t) {
    auto key = std::make_pair(up, t);
    auto it = ctxIndex_.find(key);
    if (it != ctxIndex_.end()) return it->second;
    ctxNodes_.push_back({up, t});
    int id = int(ctxNodes_.size()) - 1;
    ctxIndex_[key] = id;
    return id;
  }

  // Two fields can never apply to the same object when, at some level,
  // their parents are different object types.
  bool Exclusive(int a, int b) const {
    while (a >= 0 && b >= 0 && a != b) {
      const NamedType* ta = ctxNodes_[a].second;
      const NamedType* tb = ctxNodes_[b].second;
      if (ta && tb && ta != tb && ta->kind == TypeKind::Object && tb->kind == TypeKind::Object) return true;
      a = ctxNodes_[a].first;
      b = ctxNodes_[b].first;
    }
    return false;
  }

  // Equal values, input-object fields compared by name whatever their order.
  static bool SameValue(const ast::Value& a, const ast::Value& b) {
    if (a.kind != b.kind) return false;
    switch (a.kind) {
      case ast::ValueKind::Boolean:
        return a.boolean == b.boolean;
      case ast::ValueKind::Null:
        return true;
      case ast::ValueKind::List:
        if (a.list.size() != b.list.size()) return false;
        for (std::size_t i = 0; i < a.list.size(); ++i)
          if (!SameValue(a.list[i], b.list[i])) return false;
        return true;
      case ast::ValueKind::Object: {
        if (a.fields.size() != b.fields.size()) return false;
        auto sorted = [](const ast::Value& v) {
          std::vector<const ast::ObjectField*> f;
          for (const auto& x : v.fields) f.push_back(&x);
          std::stable_sort(f.begin(), f.end(), [](auto* l, auto* r) { return l->name < r->name; });
          return f;
        };
        auto fa = sorted(a), fb = sorted(b);
        for (std::size_t i = 0; i < fa.size(); ++i)
          if (fa[i]->name != fb[i]->name || !SameValue(fa[i]->value, fb[i]->value)) return false;
        return true;
      }
      default:
        return a.text == b.text;
    }
  }

  static bool SameArgs(const Selection& a, const Selection& b) {
    if (a.arguments.size() != b.arguments.size()) return false;
    for (const auto& x : a.arguments) {
      const ast::Argument* y = nullptr;
      for (const auto& c : b.arguments)
        if (c.name == x.name) y = &c;
      if (!y || !SameValue(x.value, y->value)) return false;
    }
    return true;
  }

  static bool SameShape(const TypeRef* a, const TypeRef* b) {
    while (true) {
      if (a->IsNonNull() != b->IsNonNull()) return false;
      if (a->IsNonNull()) a = a->ofType, b = b->ofType;
      if (a->IsList() != b->IsList()) return false;
      if (!a->IsList()) break;
      a = a->ofType, b = b->ofType;
    }
    if (a->named->IsLeaf() || b->named->IsLeaf()) return a->named == b->named;
    return true;
  }

  void Overlap(const Definition& op) {
    const NamedType* root = s_.RootType(op.operation);
    if (!root || stop_) return;
    ctxNodes_.clear();
    ctxIndex_.clear();
    visits_ = 0;
    int rootCtx = Intern(-1, nullptr);
    Level({{&op.selectionSet, root, rootCtx}}, 1, op.pos);
  }

  // Fragments are walked with an explicit stack: a legal chain of thousands
  // of them must not exhaust the thread's stack.
  void Gather(const SetRef& sr, std::vector<std::pair<std::string_view, std::vector<Occ>>>& groups,
              std::unordered_map<std::string_view, std::size_t>& index,
              std::set<std::pair<std::string_view, int>>& frags, const NamedType* rootParent,
              const SelectionSet& root) {
    struct Level {
      const NamedType* parent;
      const SelectionSet* set;
      std::size_t next;
    };
    std::vector<Level> stack{{rootParent, &root, 0}};
    while (!stack.empty() && !stop_) {
      Level& top = stack.back();
      if (top.next == top.set->selections.size()) {
        stack.pop_back();
        continue;
      }
      const Selection& sel = top.set->selections[top.next++];
      const NamedType* parent = top.parent;
      if (sel.kind == Selection::Field) {
        if (++visits_ > opts_.maxFieldVisits) {
          Stop(sel.pos, "Query is too complex to validate: more than " + std::to_string(opts_.maxFieldVisits) +
                            " fields with fragments expanded.");
          return;
        }
        std::string_view key = sel.ResponseKey();
        auto [it, fresh] = index.try_emplace(key, groups.size());
        if (fresh) groups.emplace_back(key, std::vector<Occ>{});
        const Field* def = parent ? s_.FieldOf(parent, sel.name) : nullptr;
        groups[it->second].second.push_back({&sel, parent, def, Intern(sr.ctx, parent)});
      } else if (sel.kind == Selection::InlineFragment) {
        const NamedType* t = sel.typeCondition.empty() ? parent : s_.FindType(sel.typeCondition);
        stack.push_back({t, &sel.selectionSet, 0});
      } else {
        auto it = pd_.fragments.find(sel.name);
        if (it == pd_.fragments.end() || !frags.insert({sel.name, Intern(sr.ctx, parent)}).second) continue;
        stack.push_back({s_.FindType(it->second->typeCondition), &it->second->selectionSet, 0});
      }
    }
  }

  void Stop(ast::Pos pos, std::string msg) {
    if (!stop_) Err(pos, std::move(msg));
    stop_ = true;
  }

  void Level(const std::vector<SetRef>& sets, int depth, ast::Pos pos) {
    if (stop_) return;
    if (opts_.maxDepth && depth > opts_.maxDepth) {
      Stop(pos, "Query is nested too deeply: more than " + std::to_string(opts_.maxDepth) + " levels.");
      return;
    }
    std::vector<std::pair<std::string_view, std::vector<Occ>>> groups;
    std::unordered_map<std::string_view, std::size_t> index;
    std::set<std::pair<std::string_view, int>> frags;
    for (const auto& sr : sets) Gather(sr, groups, index, frags, sr.parent, *sr.set);
    for (auto& [key, occs] : groups) {
      if (stop_) return;
      CheckGroup(key, occs);
      std::vector<SetRef> children;
      ast::Pos childPos = 0;
      for (const auto& o : occs) {
        if (!o.node->selectionSet.present) continue;
        const NamedType* t = o.def ? o.def->type->named : nullptr;
        children.push_back({&o.node->selectionSet, t && t->IsComposite() ? t : nullptr, o.ctx});
        childPos = o.node->pos;
      }
      if (!children.empty()) Level(children, depth + 1, childPos);
    }
  }

  void CheckGroup(std::string_view key, const std::vector<Occ>& occs) {
    if (occs.size() < 2) return;
    std::string tail = " Use different aliases on the fields to fetch both if this was intentional.";
    auto conflict = [&](const Occ& a, const Occ& b, const std::string& why) {
      Err(b.node->pos, "Fields " + Quoted(key) + " conflict because " + why + "." + tail);
      (void)a;
    };
    // Names and arguments: one representative per type context.
    std::vector<const Occ*> reps;
    for (const auto& o : occs) {
      const Occ* rep = nullptr;
      for (const auto* r : reps)
        if (r->ctx == o.ctx) rep = r;
      if (!rep) {
        for (const auto* r : reps) {
          if (++visits_ > opts_.maxFieldVisits) return Stop(o.node->pos, "Query is too complex to validate.");
          if (Exclusive(r->ctx, o.ctx)) continue;
          if (!Same(*r, o, key)) return;
        }
        reps.push_back(&o);
      } else if (!Same(*rep, o, key)) {
        return;
      }
    }
    // Shapes must agree across all occurrences, exclusive or not.
    const Occ* typed = nullptr;
    for (const auto& o : occs) {
      if (!o.def) continue;
      if (!typed) {
        typed = &o;
      } else if (!SameShape(typed->def->type, o.def->type)) {
        conflict(*typed, o,
                 "they return conflicting types " + Quoted(typed->def->type->ToString()) + " and " +
                     Quoted(o.def->type->ToString()));
        return;
      }
    }
  }

  bool Same(const Occ& a, const Occ& b, std::string_view key) {
    std::string tail = " Use different aliases on the fields to fetch both if this was intentional.";
    if (a.node->name != b.node->name) {
      Err(b.node->pos, "Fields " + Quoted(key) + " conflict because " + Quoted(a.node->name) + " and " +
                           Quoted(b.node->name) + " are different fields." + tail);
      return false;
    }
    if (!SameArgs(*a.node, *b.node)) {
      Err(b.node->pos, "Fields " + Quoted(key) + " conflict because they have differing arguments." + tail);
      return false;
    }
    return true;
  }

  const Schema& s_;
  const ast::Document& doc_;
  const ValidationOptions& opts_;
  PreparedDocument& pd_;
  ErrorList errs_;
  std::vector<const Definition*> fragmentOrder_;
  std::map<std::string_view, Owner> fragOwners_;
  std::vector<Owner> opOwners_;
  Owner* owner_ = nullptr;
  bool hasCycle_ = false;
  bool stop_ = false;
  std::size_t visits_ = 0;
  std::vector<std::pair<int, const NamedType*>> ctxNodes_;
  std::map<std::pair<int, const NamedType*>, int> ctxIndex_;
};

}  // namespace

const ast::Definition* PreparedDocument::SelectOperation(std::string_view name, std::string& error) const {
  if (name.empty()) {
    if (operations.size() == 1) return operations[0];
    error = operations.empty() ? "Must provide an operation."
                               : "Must provide operation name if query contains multiple operations.";
    return nullptr;
  }
  for (const auto* op : operations)
    if (op->name == name) return op;
  error = "Unknown operation named \"" + std::string(name) + "\".";
  return nullptr;
}

ErrorList Validate(const Schema& schema, std::shared_ptr<const ast::Document> doc, const ValidationOptions& opts,
                   PreparedDocument* out) {
  PreparedDocument local;
  PreparedDocument& pd = out ? *out : local;
  pd.doc = doc;
  Validator v(schema, *doc, opts, pd);
  return v.Run();
}

PrepareResult Prepare(const Schema& schema, std::string text, const ValidationOptions& opts,
                      const ParseOptions& parse) {
  PrepareResult r;
  auto parsed = Parse(std::move(text), {}, parse);
  if (!parsed.document) {
    parsed.error->extensions = Json{{"code", "GRAPHQL_PARSE_FAILED"}};
    r.errors.push_back(std::move(*parsed.error));
    return r;
  }
  auto pd = std::make_shared<PreparedDocument>();
  r.errors = Validate(schema, parsed.document, opts, pd.get());
  if (r.errors.empty()) r.document = std::move(pd);
  return r;
}

}  // namespace olvaris::gqlengine
