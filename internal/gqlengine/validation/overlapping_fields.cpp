// Fields under one response key can merge: the same field with the same
// arguments, or fields that never apply to one object, with shapes that
// agree. Only fields under one key are compared, and each against one
// representative per type context, so the work grows with the document, not
// with its square; the field visits and the nesting depth are bounded with
// fragments expanded.
#include <algorithm>
#include <map>
#include <set>
#include <unordered_map>

#include "internal/gqlengine/validation/rules.h"

namespace olvaris::gqlengine::validation {

namespace {

// Checks one operation for response keys whose fields cannot merge. Level gathers the fields at
// one depth, with fragments expanded, into groups by key, and CheckGroup compares each group. The
// child sets of a group's fields are then merged into the next level. visits_ and the type-context
// tables are per operation, so Check resets them.
class OverlapCheck {
 public:
  explicit OverlapCheck(ValidationContext& ctx) : ctx_(ctx) {}

  // One field found under a response key with fragments expanded. def is null when the parent type
  // is unknown or lacks the field.
  struct Occ {
    const ast::Selection* node;
    const NamedType* parent;
    const Field* def;
    int ctx;  // chain of parent types down to this field
  };
  // A selection set still to be expanded, together with the type its fields are looked up on.
  struct SetRef {
    const ast::SelectionSet* set;
    const NamedType* parent;
    int ctx;  // chain of the field that holds the set
  };

  // Gives each distinct chain of parent types one id, so two occurrences share an id only when
  // every parent up to the root matches. For example, the root is (-1, null) with id 0, and a
  // field on Query gets (0, Query) with id 1.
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
    // Occurrences in one group come from the same level, so their chains have equal length.
    // Stepping both up together compares their parents level by level until the chains meet.
    while (a >= 0 && b >= 0 && a != b) {
      const NamedType* ta = ctxNodes_[a].second;
      const NamedType* tb = ctxNodes_[b].second;
      // Only two distinct object types prove exclusivity; an interface, union or unknown parent at
      // a level does not.
      if (ta && tb && ta != tb && ta->kind == TypeKind::Object && tb->kind == TypeKind::Object) return true;
      a = ctxNodes_[a].first;
      b = ctxNodes_[b].first;
    }
    return false;
  }

  // Equal values, input-object fields compared by name whatever their order.
  static bool SameValue(const ast::Value& a, const ast::Value& b) {
    // Values of different kinds never match, for example an Int literal against a Float literal.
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
          // Sorting by name makes {a: 1, b: 2} equal {b: 2, a: 1}.
          std::stable_sort(f.begin(), f.end(), [](auto* l, auto* r) { return l->name < r->name; });
          return f;
        };
        auto fa = sorted(a), fb = sorted(b);
        for (std::size_t i = 0; i < fa.size(); ++i)
          if (fa[i]->name != fb[i]->name || !SameValue(fa[i]->value, fb[i]->value)) return false;
        return true;
      }
      default:
        // The remaining kinds compare by their text.
        return a.text == b.text;
    }
  }

  // Argument order does not matter. Both lists must have the same count, and each argument of a
  // must find an equal value under its name in b.
  static bool SameArgs(const ast::Selection& a, const ast::Selection& b) {
    if (a.arguments.size() != b.arguments.size()) return false;
    for (const auto& x : a.arguments) {
      const ast::Argument* y = nullptr;
      for (const auto& c : b.arguments)
        if (c.name == x.name) y = &c;
      if (!y || !SameValue(x.value, y->value)) return false;
    }
    return true;
  }

  // Unwraps non-null and list layers in step. For example, [Int]! against [Int!]! fails at the
  // inner non-null.
  static bool SameShape(const TypeRef* a, const TypeRef* b) {
    while (true) {
      if (a->IsNonNull() != b->IsNonNull()) return false;
      if (a->IsNonNull()) a = a->ofType, b = b->ofType;
      if (a->IsList() != b->IsList()) return false;
      if (!a->IsList()) break;
      a = a->ofType, b = b->ofType;
    }
    // Leaves must be the same named type. Two composite types pass here, because their fields are
    // compared at the next level.
    if (a->named->IsLeaf() || b->named->IsLeaf()) return a->named == b->named;
    return true;
  }

  void Check(const ast::Definition& op) {
    const NamedType* root = ctx_.schema.RootType(op.operation);
    // A missing root was already reported, and after Stop the expanded checks are over.
    if (!root || ctx_.stopped) return;
    // Context ids and the visit budget belong to one operation, so both start fresh.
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
              const ast::SelectionSet& root) {
    struct Level {
      const NamedType* parent;
      const ast::SelectionSet* set;
      std::size_t next;
    };
    std::vector<Level> stack{{rootParent, &root, 0}};
    // Flattens one set into the shared groups, expanding inline fragments and spreads. Groups are
    // kept in the order keys first appear.
    while (!stack.empty() && !ctx_.stopped) {
      Level& top = stack.back();
      if (top.next == top.set->selections.size()) {
        stack.pop_back();
        continue;
      }
      const ast::Selection& sel = top.set->selections[top.next++];
      const NamedType* parent = top.parent;
      if (sel.kind == ast::Selection::Field) {
        // Visits are counted across the whole operation. Passing maxFieldVisits ends all expanded
        // checks through Stop.
        if (++visits_ > ctx_.opts.maxFieldVisits) {
          ctx_.Stop(sel.pos, "Query is too complex to validate: more than " + std::to_string(ctx_.opts.maxFieldVisits) +
                                 " fields with fragments expanded.");
          return;
        }
        std::string_view key = sel.ResponseKey();
        // A new key's group index is groups.size(), and the group is appended next.
        auto [it, fresh] = index.try_emplace(key, groups.size());
        if (fresh) groups.emplace_back(key, std::vector<Occ>{});
        const Field* def = parent ? ctx_.schema.FieldOf(parent, sel.name) : nullptr;
        // The context adds the field's parent to the chain, so a field inside an inline fragment
        // on Dog gets a different context from one directly under the enclosing type.
        groups[it->second].second.push_back({&sel, parent, def, Intern(sr.ctx, parent)});
      } else if (sel.kind == ast::Selection::InlineFragment) {
        // An unknown type condition leaves the fragment's fields with a null parent.
        const NamedType* t = sel.typeCondition.empty() ? parent : ctx_.schema.FindType(sel.typeCondition);
        stack.push_back({t, &sel.selectionSet, 0});
      } else {
        auto it = ctx_.prepared.fragments.find(sel.name);
        // A fragment is expanded once per context within a level. Repeated spreads under the same
        // parent chain add nothing, and a self-spread inside one level stops there.
        if (it == ctx_.prepared.fragments.end() || !frags.insert({sel.name, Intern(sr.ctx, parent)}).second) continue;
        stack.push_back({ctx_.schema.FindType(it->second->typeCondition), &it->second->selectionSet, 0});
      }
    }
  }

  // Compares all fields at one depth, where sets holds every child set of one key from the level
  // above. Fields under two occurrences of dog are therefore compared with each other. Each deeper
  // level is one more recursive call.
  void Level(const std::vector<SetRef>& sets, int depth, ast::Pos pos) {
    if (ctx_.stopped) return;
    // A maxDepth of zero means no depth limit.
    if (ctx_.opts.maxDepth && depth > ctx_.opts.maxDepth) {
      ctx_.Stop(pos, "Query is nested too deeply: more than " + std::to_string(ctx_.opts.maxDepth) + " levels.");
      return;
    }
    std::vector<std::pair<std::string_view, std::vector<Occ>>> groups;
    std::unordered_map<std::string_view, std::size_t> index;
    std::set<std::pair<std::string_view, int>> frags;
    for (const auto& sr : sets) Gather(sr, groups, index, frags, sr.parent, *sr.set);
    for (auto& [key, occs] : groups) {
      if (ctx_.stopped) return;
      CheckGroup(key, occs);
      std::vector<SetRef> children;
      // The depth error points at the last occurrence that has a selection.
      ast::Pos childPos = 0;
      for (const auto& o : occs) {
        if (!o.node->selectionSet.present) continue;
        const NamedType* t = o.def ? o.def->type->named : nullptr;
        // A child set whose field type is unknown or not composite has a null parent, so its
        // fields have no definitions.
        children.push_back({&o.node->selectionSet, t && t->IsComposite() ? t : nullptr, o.ctx});
        childPos = o.node->pos;
      }
      if (!children.empty()) Level(children, depth + 1, childPos);
    }
  }

  // Compares the occurrences of one key, stopping at the first conflict, so each key gives at most
  // one error.
  void CheckGroup(std::string_view key, const std::vector<Occ>& occs) {
    if (occs.size() < 2) return;
    std::string tail = " Use different aliases on the fields to fetch both if this was intentional.";
    auto conflict = [&](const Occ& a, const Occ& b, const std::string& why) {
      ctx_.Err(b.node->pos, "Fields " + Quoted(key) + " conflict because " + why + "." + tail);
      (void)a;
    };
    // Names and arguments: one representative per type context.
    std::vector<const Occ*> reps;
    // An occurrence whose context already has a representative is compared only with it. For
    // example, three name fields directly under Dog share one context, so each is checked against
    // the first. A new context is compared with every representative it is not exclusive with,
    // then becomes one itself.
    for (const auto& o : occs) {
      const Occ* rep = nullptr;
      for (const auto* r : reps)
        if (r->ctx == o.ctx) rep = r;
      if (!rep) {
        for (const auto* r : reps) {
          // These comparisons count against the same visit budget as the fields.
          if (++visits_ > ctx_.opts.maxFieldVisits) return ctx_.Stop(o.node->pos, "Query is too complex to validate.");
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
    // Shapes are compared against the first occurrence with a definition. Occurrences without one
    // are skipped.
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

  // Reports at b a different field name or differing arguments, and returns false so the caller
  // stops this group.
  bool Same(const Occ& a, const Occ& b, std::string_view key) {
    std::string tail = " Use different aliases on the fields to fetch both if this was intentional.";
    if (a.node->name != b.node->name) {
      ctx_.Err(b.node->pos, "Fields " + Quoted(key) + " conflict because " + Quoted(a.node->name) + " and " +
                                Quoted(b.node->name) + " are different fields." + tail);
      return false;
    }
    if (!SameArgs(*a.node, *b.node)) {
      ctx_.Err(b.node->pos, "Fields " + Quoted(key) + " conflict because they have differing arguments." + tail);
      return false;
    }
    return true;
  }

 private:
  ValidationContext& ctx_;
  std::size_t visits_ = 0;
  std::vector<std::pair<int, const NamedType*>> ctxNodes_;
  std::map<std::pair<int, const NamedType*>, int> ctxIndex_;
};

}  // namespace

void CheckOverlappingFields(ValidationContext& ctx, const ast::Definition& op) { OverlapCheck(ctx).Check(op); }

}  // namespace olvaris::gqlengine::validation
