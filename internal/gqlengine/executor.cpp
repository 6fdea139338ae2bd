#include "internal/gqlengine/executor.h"

#include <execinfo.h>
#include <unistd.h>

#include <cstdio>
#include <map>
#include <shared_mutex>

#include "internal/gqlengine/bind.h"
#include "internal/gqlengine/json_writer.h"
#include "internal/gqlengine/values.h"

namespace olvaris::gqlengine {

void BindIntrospection(Bindings& b);  // introspection.cpp

// ---------------------------------------------------------------- bindings

void Bindings::Field(std::string type, std::string field, FieldResolver fn, FitsFn fits, std::string describe) {
  fields_.push_back({std::move(type), std::move(field), std::move(fn), fits, std::move(describe)});
}

void Bindings::ObjectKey(std::string type, const void* key) { keys_.emplace_back(std::move(type), key); }

bool bind_detail::FitsObject(const TypeRef* t, const Executable& ex, const void* key) {
  t = t->Nullable();
  if (t->IsList() || !t->named->IsComposite()) return false;
  const NamedType* bound = ex.TypeForKey(key);
  return bound && (bound == t->named || (t->named->IsAbstract() && t->named->IsPossibleType(bound)));
}

Executable::BuildResult Executable::Build(std::shared_ptr<const Schema> schema, Bindings b, ExecutorOptions opts) {
  BuildResult r;
  auto ex = std::shared_ptr<Executable>(new Executable());
  ex->schema_ = schema;
  ex->opts_ = std::move(opts);
  BindIntrospection(b);
  const Schema& s = *schema;
  for (const auto& [type, key] : b.keys_) {
    const NamedType* t = s.FindType(type);
    if (!t || t->kind != TypeKind::Object) {
      r.errors.push_back("records bound to " + type + ", which is no object type of the schema");
      continue;
    }
    if (ex->byKey_.count(key) && ex->byKey_[key] != t) {
      r.errors.push_back("one record type is bound to both " + ex->byKey_[key]->name + " and " + type);
      continue;
    }
    if (ex->keyOf_.count(t) && ex->keyOf_[t] != key) {
      r.errors.push_back("two record types are bound to " + type);
      continue;
    }
    ex->byKey_[key] = t;
    ex->keyOf_[t] = key;
  }
  for (auto& e : b.fields_) {
    const NamedType* t = s.FindType(e.type);
    const gqlengine::Field* f = t && t->kind == TypeKind::Object ? t->FindField(e.field) : nullptr;
    if (!f) {
      r.errors.push_back(e.type + "." + e.field + " is bound but the schema has no such field");
      continue;
    }
    if (ex->resolvers_.count(f)) {
      r.errors.push_back(e.type + "." + e.field + " is bound more than once");
      continue;
    }
    ex->resolvers_[f] = std::move(e.fn);
    if (e.fits && !e.fits(f->type, *ex))
      r.errors.push_back(e.type + "." + e.field + " of type " + f->type->ToString() + " is bound to a " + e.describe);
  }
  for (const auto& t : s.Types()) {
    if (t.kind != TypeKind::Object) continue;
    for (const auto& f : t.fields)
      if (!ex->resolvers_.count(&f)) r.errors.push_back(t.name + "." + f.name + " is not bound");
  }
  if (r.errors.empty()) r.executable = std::move(ex);
  return r;
}

const NamedType* Executable::TypeForKey(const void* key) const {
  auto it = byKey_.find(key);
  return it == byKey_.end() ? nullptr : it->second;
}

const void* Executable::KeyForType(const NamedType* t) const {
  auto it = keyOf_.find(t);
  return it == keyOf_.end() ? nullptr : it->second;
}

const FieldResolver* Executable::ResolverFor(const gqlengine::Field* f) const {
  auto it = resolvers_.find(f);
  return it == resolvers_.end() ? nullptr : &it->second;
}

// ---------------------------------------------------------------- responses

void Response::AppendJson(std::string& out) const {
  out.push_back('{');
  bool first = true;
  if (!errors.empty()) {
    out += "\"errors\":";
    AppendErrorsJson(out, errors);
    first = false;
  }
  if (data) {
    if (!first) out.push_back(',');
    out += "\"data\":";
    out += *data;
    first = false;
  }
  if (extensions.is_object() && !extensions.empty()) {
    if (!first) out.push_back(',');
    out += "\"extensions\":";
    AppendJsonValue(out, extensions);
  }
  out.push_back('}');
}

// ---------------------------------------------------------------- execution

namespace {

GqlError DefaultRecover(std::exception_ptr e) {
  std::string what = "unknown failure";
  try {
    if (e) std::rethrow_exception(e);
  } catch (const std::exception& x) {
    what = x.what();
  } catch (...) {
  }
  std::fprintf(stderr, "%s\n\n", what.c_str());
  void* frames[64];
  int n = backtrace(frames, 64);
  backtrace_symbols_fd(frames, n, STDERR_FILENO);
  std::fflush(stderr);
  return GqlError(kInternalError);
}

}  // namespace

class Execution {
 public:
  Execution(const Executable& exe, const Operation& op, Context ctx)
      : exe_(exe),
        s_(exe.schema()),
        op_(op),
        ctx_(std::move(ctx)),
        pool_(exe.Options().pool ? *exe.Options().pool : WorkerPool::Shared()),
        parallel_(exe.Options().parallel) {}

  const Context& Ctx() const { return ctx_; }
  void SetContext(Context c) { ctx_ = std::move(c); }
  const Json& Variables() const { return op_.variables; }

  // ---- the operation's limits on completed fields and response bytes
  bool CountField() {
    if (over_.load(std::memory_order_relaxed)) return false;
    if (fields_.fetch_add(1, std::memory_order_relaxed) >= exe_.Options().maxFields) {
      over_.store(true, std::memory_order_relaxed);
      return false;
    }
    return true;
  }
  void CountBytes(std::size_t n) {
    if (bytes_.fetch_add(n, std::memory_order_relaxed) + n > exe_.Options().maxResponseBytes)
      over_.store(true, std::memory_order_relaxed);
  }
  bool Over() const { return over_.load(std::memory_order_relaxed); }
  void ResetLimits() {
    fields_ = 0;
    bytes_ = 0;
    over_ = false;
  }

  void Record(const FieldContext* fc, GqlError e) {
    if (!e.path && fc) e.path = fc->GetPath();
    if (e.locations.empty() && fc && !fc->Field().nodes.empty())
      e.locations.push_back(op_.document->doc->LocationOf(fc->Field().nodes.front()->pos));
    CountBytes(e.message.size() + 64);
    std::lock_guard lk(errMu_);
    errors_.push_back(std::move(e));
  }
  bool HasErrorAt(const Path& p) {
    std::lock_guard lk(errMu_);
    for (const auto& e : errors_)
      if (e.path && *e.path == p) return true;
    return false;
  }
  ErrorList TakeErrors() {
    std::lock_guard lk(errMu_);
    return std::exchange(errors_, {});
  }
  void Fail(const FieldContext* fc, std::exception_ptr ep) {
    const auto& rec = exe_.Options().recover;
    GqlError e = rec ? rec(ep) : DefaultRecover(ep);
    Record(fc, std::move(e));
  }

  // ---- field collection, memoised per selection and object type
  struct MemoKey {
    const void* key;
    const NamedType* type;
    bool operator==(const MemoKey&) const = default;
  };
  struct MemoHash {
    std::size_t operator()(const MemoKey& k) const {
      return std::hash<const void*>()(k.key) * 31 + std::hash<const void*>()(k.type);
    }
  };

  // The fields of the selection sets of `key` (the operation's selection set,
  // or a collected field whose sub-selections are joined) for one type.
  template <class Sets>
  const FieldList& Collect(const void* key, const NamedType* type, Sets&& sets) {
    {
      std::shared_lock lk(memoMu_);
      auto it = memo_.find({key, type});
      if (it != memo_.end()) return *it->second;
    }
    auto list = std::make_unique<FieldList>();
    std::unordered_map<std::string_view, std::size_t> index;
    std::vector<std::string_view> visited;
    sets([&](const ast::SelectionSet& ss) { CollectInto(type, ss, *list, index, visited, false); });
    for (auto& cf : *list) Arguments(cf);
    std::unique_lock lk(memoMu_);
    auto [it, fresh] = memo_.try_emplace({key, type}, std::move(list));
    return *it->second;
  }

  const FieldList& RootFields(const NamedType* root) {
    const ast::SelectionSet& ss = op_.definition->selectionSet;
    return Collect(&ss, root, [&](auto&& visit) { visit(ss); });
  }

  // ---- selection sets and fields
  bool ExecuteSelectionSet(const NamedType* type, const void* src, const FieldList& fields, const FieldContext* parent,
                           std::string& out) {
    std::size_t start = out.size();
    bool valid = true;
    out.push_back('{');
    for (std::size_t i = 0; i < fields.size(); ++i) {
      const auto& cf = fields[i];
      if (i) out.push_back(',');
      AppendKey(out, cf.responseKey);
      if (cf.meta == CollectedField::Meta::Typename) {
        CountField();
        CountBytes(cf.responseKey.size() + type->name.size());
        AppendJsonString(out, type->name);
        continue;
      }
      if (!ExecuteField(type, src, cf, parent, out)) {
        if (cf.def->type->IsNonNull()) valid = false;
        out += "null";
      }
    }
    out.push_back('}');
    if (!valid) out.resize(start);
    return valid;
  }

  // Appends the field's value; false (nothing appended) for null.
  bool ExecuteField(const NamedType* parentType, const void* src, const CollectedField& cf, const FieldContext* parent,
                    std::string& out) {
    if (!CountField()) return false;
    FieldContext fc(*this, parent, parentType->name, &cf);
    if (cf.argumentError) {
      Record(&fc, *cf.argumentError);
      return false;
    }
    std::size_t start = out.size();
    try {
      Resolved v = Resolve(fc, cf, src);
      bool ok = Complete(fc, cf.def->type, cf, v, out);
      // Objects are counted by their fields; a leaf (or a list of leaves)
      // by what it wrote.
      if (cf.def->type->named->IsLeaf()) CountBytes(out.size() - start + cf.responseKey.size());
      return ok;
    } catch (const GqlException& e) {
      out.resize(start);
      for (const auto& err : e.errors()) Record(&fc, err);
    } catch (...) {
      out.resize(start);
      Fail(&fc, std::current_exception());
    }
    return false;
  }

  Resolved Resolve(FieldContext& fc, const CollectedField& cf, const void* src) {
    switch (cf.meta) {
      case CollectedField::Meta::Schema:
        return Resolved::Object(&s_, TypeKeyOf<Schema>());
      case CollectedField::Meta::Type: {
        auto it = cf.args.find("name");
        const NamedType* t = it != cf.args.end() && it->is_string() ? s_.FindType(it->get<std::string>()) : nullptr;
        return t ? Resolved::Object(&t->ref, TypeKeyOf<TypeRef>()) : Resolved::Null();
      }
      default:
        return (*cf.resolver)(src, fc);
    }
  }

  bool Complete(const FieldContext& fc, const TypeRef* type, const CollectedField& cf, const Resolved& v,
                std::string& out) {
    if (v.kind() == Resolved::Kind::Errors) {
      for (const auto& e : v.ErrorsList()) Record(&fc, e);
      return false;
    }
    if (type->IsNonNull()) {
      if (v.IsNull()) {
        Path p = fc.GetPath();
        if (!HasErrorAt(p)) Record(&fc, GqlError(kNonNullMessage, std::move(p)));
        return false;
      }
      return Complete(fc, type->ofType, cf, v, out);
    }
    if (v.IsNull()) return false;
    if (type->IsList()) return CompleteList(fc, type->ofType, cf, v, out);
    const NamedType* nt = type->named;
    if (nt->IsLeaf()) {
      switch (v.kind()) {
        case Resolved::Kind::Bool:
          out += v.AsBool() ? "true" : "false";
          return true;
        case Resolved::Kind::Int:
          AppendJsonInt(out, v.AsInt());
          return true;
        case Resolved::Kind::Float:
          AppendJsonFloat(out, v.AsFloat());
          return true;
        case Resolved::Kind::String:
          AppendJsonString(out, v.Text());
          return true;
        case Resolved::Kind::Raw:
          out += v.Text();
          return true;
        default:
          throw std::logic_error("resolver of " + std::string(fc.ObjectName()) + "." + std::string(cf.name) +
                                 " returned no scalar value");
      }
    }
    if (v.kind() != Resolved::Kind::Object)
      throw std::logic_error("resolver of " + std::string(fc.ObjectName()) + "." + std::string(cf.name) +
                             " returned no object");
    const NamedType* runtime = nt;
    if (nt->IsAbstract()) {
      runtime = exe_.TypeForKey(v.TypeKey());
      if (!runtime || !nt->IsPossibleType(runtime))
        throw std::logic_error("value of " + std::string(cf.name) + " is of no possible type of " + nt->name);
    } else if (exe_.KeyForType(nt) != v.TypeKey()) {
      throw std::logic_error("value of " + std::string(cf.name) + " is no " + nt->name + " record");
    }
    const FieldList& fields = Collect(&cf, runtime, [&](auto&& visit) {
      for (const auto* n : cf.nodes) visit(n->selectionSet);
    });
    return ExecuteSelectionSet(runtime, v.Ptr(), fields, &fc, out);
  }

  bool CompleteElement(const FieldContext& fc, const TypeRef* item, const CollectedField& cf, const Resolved& list,
                       std::size_t i, std::string& out) {
    FieldContext ec(*this, &fc, fc.ObjectName(), &cf, std::int64_t(i));
    std::size_t start = out.size();
    try {
      return Complete(ec, item, cf, list.At(i), out);
    } catch (const GqlException& e) {
      out.resize(start);
      for (const auto& err : e.errors()) Record(&ec, err);
    } catch (...) {
      out.resize(start);
      Fail(&ec, std::current_exception());
    }
    return false;
  }

  bool CompleteList(const FieldContext& fc, const TypeRef* item, const CollectedField& cf, const Resolved& v,
                    std::string& out) {
    if (v.kind() != Resolved::Kind::List)
      throw std::logic_error("resolver of " + std::string(cf.name) + " returned no list");
    const std::size_t n = v.Size();
    const bool nonNullItems = item->IsNonNull();
    std::size_t start = out.size();
    // Object elements complete side by side: the elements are split into
    // ranges, one per pool thread and one for this task, which also helps
    // with the queued ranges while it waits. Introspection only reads.
    if (parallel_ && n > 1 && item->named->IsComposite() && !item->named->builtIn) {
      std::vector<std::string> bufs(n);
      std::vector<char> ok(n, 0);
      const std::size_t chunks = std::min<std::size_t>(n, pool_.Size() + 1);
      auto run = [&](std::size_t c) {
        for (std::size_t i = c * n / chunks; i < (c + 1) * n / chunks; ++i)
          ok[i] = CompleteElement(fc, item, cf, v, i, bufs[i]);
      };
      {
        TaskGroup g(pool_);
        g.RunEach(chunks - 1, [&run](std::size_t c) { run(c + 1); });
        run(0);
        g.Wait();
      }
      out.push_back('[');
      for (std::size_t i = 0; i < n; ++i) {
        if (!ok[i] && nonNullItems) {
          out.resize(start);
          return false;
        }
        if (i) out.push_back(',');
        if (ok[i])
          out += bufs[i];
        else
          out += "null";
      }
      out.push_back(']');
      return true;
    }
    out.push_back('[');
    bool valid = true;
    for (std::size_t i = 0; i < n; ++i) {
      if (i) out.push_back(',');
      if (!CompleteElement(fc, item, cf, v, i, out)) {
        if (nonNullItems) valid = false;
        out += "null";
      }
    }
    out.push_back(']');
    if (!valid) out.resize(start);
    return valid;
  }

  // ---- roots
  std::optional<std::string> ExecuteQuery(const NamedType* root) {
    const FieldList& fields = RootFields(root);
    const std::size_t n = fields.size();
    std::vector<std::string> bufs(n);
    std::vector<char> ok(n, 0);
    std::vector<std::size_t> queued;
    for (std::size_t i = 0; i < n; ++i) {
      const auto& cf = fields[i];
      if (cf.meta == CollectedField::Meta::Typename) {
        AppendJsonString(bufs[i], root->name);
        ok[i] = 1;
      } else if (cf.meta != CollectedField::Meta::None) {
        ok[i] = ExecuteField(root, nullptr, cf, nullptr, bufs[i]);
      } else {
        queued.push_back(i);
      }
    }
    if (parallel_ && queued.size() > 1) {
      TaskGroup g(pool_);
      for (std::size_t k = 1; k < queued.size(); ++k) {
        std::size_t i = queued[k];
        g.Run([&, i] { ok[i] = ExecuteField(root, nullptr, fields[i], nullptr, bufs[i]); });
      }
      ok[queued[0]] = ExecuteField(root, nullptr, fields[queued[0]], nullptr, bufs[queued[0]]);
      g.Wait();
    } else {
      for (auto i : queued) ok[i] = ExecuteField(root, nullptr, fields[i], nullptr, bufs[i]);
    }
    std::string data = "{";
    for (std::size_t i = 0; i < n; ++i) {
      if (!ok[i] && fields[i].def->type->IsNonNull()) return std::nullopt;
      if (i) data.push_back(',');
      AppendKey(data, fields[i].responseKey);
      if (ok[i])
        data += bufs[i];
      else
        data += "null";
    }
    data.push_back('}');
    return data;
  }

  std::optional<std::string> ExecuteMutation(const NamedType* root) {
    std::string data;
    // Fields run one after another; a failed non-null field still lets the
    // later ones run and then nulls the whole result.
    if (!ExecuteSelectionSet(root, nullptr, RootFields(root), nullptr, data)) return std::nullopt;
    return data;
  }

  const Operation& op() const { return op_; }
  const Schema& schema() const { return s_; }

 private:
  static void AppendKey(std::string& out, std::string_view key) {
    out.push_back('"');
    out.append(key);  // response keys are GraphQL names: nothing to escape
    out += "\":";
  }

  bool Included(const std::vector<ast::Directive>& ds) {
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

  static bool Deferred(const std::vector<ast::Directive>& ds) {
    for (const auto& d : ds)
      if (d.name == "defer") return true;
    return false;
  }

  bool Applies(std::string_view condition, const NamedType* type) {
    if (condition.empty() || condition == type->name) return true;
    const NamedType* t = s_.FindType(condition);
    return t && t->IsAbstract() && t->IsPossibleType(type);
  }

  // Depth-first over the selections with an explicit stack: a chain of
  // thousands of fragments is legal and must not exhaust the thread's stack.
  void CollectInto(const NamedType* type, const ast::SelectionSet& root, FieldList& out,
                   std::unordered_map<std::string_view, std::size_t>& index, std::vector<std::string_view>& visited,
                   bool rootDeferred) {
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

  // Coerced once per collected field: the first node's arguments (merged
  // nodes carry the same arguments, validation made sure of it). A null
  // that reaches a non-null argument through a variable is the field's
  // error, before its resolver runs.
  void Arguments(CollectedField& cf) {
    const auto& given = cf.nodes.front()->arguments;
    for (const auto& def : cf.def->args) {
      const ast::Argument* a = nullptr;
      for (const auto& x : given)
        if (x.name == def.name) a = &x;
      auto fail = [&](std::string message) {
        GqlError e(std::move(message));
        e.locations.push_back(op_.document->doc->LocationOf(a ? a->value.pos : cf.nodes.front()->pos));
        cf.argumentError = std::move(e);
      };
      std::string type = "\"" + def.type->ToString() + "\"";
      if (a && a->value.kind == ast::ValueKind::Variable && !op_.variables.contains(a->value.text)) {
        if (def.defaultValue)
          cf.args[def.name] = def.defaultJson;
        else if (def.type->IsNonNull())
          fail("Argument \"" + def.name + "\" of required type " + type + " was provided the variable \"$" +
               a->value.text + "\" which was not provided a runtime value.");
        if (cf.argumentError) return;
        continue;
      }
      if (!a) {
        if (def.defaultValue) cf.args[def.name] = def.defaultJson;
        continue;
      }
      const bool isNull = a->value.kind == ast::ValueKind::Null ||
                          (a->value.kind == ast::ValueKind::Variable && op_.variables.at(a->value.text).is_null());
      if (isNull && def.type->IsNonNull()) {
        fail("Argument \"" + def.name + "\" of non-null type " + type + " must not be null.");
        return;
      }
      Json v;
      switch (CoerceLiteral(a->value, def.type, &op_.variables, v)) {
        case Coerced::Value:
          cf.args[def.name] = std::move(v);
          break;
        case Coerced::Missing:
          if (def.defaultValue) cf.args[def.name] = def.defaultJson;
          break;
        case Coerced::Invalid:
          fail("Argument \"" + def.name + "\" has invalid value " + ast::Print(a->value) + ".");
          return;
      }
    }
  }

  const Executable& exe_;
  const Schema& s_;
  const Operation& op_;
  Context ctx_;
  WorkerPool& pool_;
  bool parallel_;
  std::mutex errMu_;
  ErrorList errors_;
  std::shared_mutex memoMu_;
  std::unordered_map<MemoKey, std::unique_ptr<FieldList>, MemoHash> memo_;
  std::atomic<std::size_t> fields_{0}, bytes_{0};
  std::atomic<bool> over_{false};
};

// ---------------------------------------------------------------- field context

const Context& FieldContext::Ctx() const { return ex_.Ctx(); }
const Json& FieldContext::Variables() const { return ex_.Variables(); }

Path FieldContext::GetPath() const {
  std::vector<const FieldContext*> chain;
  for (const FieldContext* c = this; c; c = c->parent_) chain.push_back(c);
  Path p;
  p.reserve(chain.size());
  for (auto it = chain.rbegin(); it != chain.rend(); ++it) {
    if ((*it)->index_)
      p.emplace_back(*(*it)->index_);
    else
      p.emplace_back(std::string((*it)->field_->responseKey));
  }
  return p;
}

void FieldContext::AddError(GqlError e) const { ex_.Record(this, std::move(e)); }
bool FieldContext::HasErrorAt(const Path& p) const { return ex_.HasErrorAt(p); }

// ---------------------------------------------------------------- variables

ErrorList CoerceVariables(const PreparedDocument& doc, const ast::Definition& op, const Json& input, Json& out,
                          int maxDepth) {
  ErrorList errs;
  out = Json::object();
  if (!input.is_null() && !input.is_object()) return {GqlError("Variables must be provided as an object.")};
  for (const auto& v : op.variables) {
    auto tIt = doc.variableTypes.find(&v);
    if (tIt == doc.variableTypes.end()) continue;
    const TypeRef* type = tIt->second;
    std::string name(v.name);
    auto fail = [&](std::string msg) {
      GqlError e(std::move(msg));
      e.locations.push_back(doc.doc->LocationOf(v.pos));
      errs.push_back(std::move(e));
    };
    const Json* given = nullptr;
    if (input.is_object()) {
      auto it = input.find(name);
      if (it != input.end()) given = &*it;
    }
    if (!given) {
      if (v.hasDefault) {
        Json d;
        (void)CoerceLiteral(v.defaultValue, type, nullptr, d);
        out[name] = std::move(d);
      } else if (type->IsNonNull()) {
        fail("Variable \"$" + name + "\" of required type \"" + type->ToString() + "\" was not provided.");
      }
      continue;
    }
    if (given->is_null() && type->IsNonNull()) {
      fail("Variable \"$" + name + "\" of non-null type \"" + type->ToString() + "\" must not be null.");
      continue;
    }
    // Values come from clients: bounded in depth before anything walks them,
    // and shown in messages only as an excerpt.
    if (NestedDeeperThan(*given, maxDepth)) {
      std::string text;
      AppendJsonExcerpt(text, *given);
      fail("Variable \"$" + name + "\" got invalid value " + text + "; it nests deeper than the limit of " +
           std::to_string(maxDepth) + " levels.");
      continue;
    }
    Json coerced;
    Path where;
    if (auto err = CoerceInputValue(*given, type, coerced, where)) {
      std::string text;
      AppendJsonExcerpt(text, *given);
      std::string at;
      if (!where.empty()) {
        Path full{name};
        full.insert(full.end(), where.begin(), where.end());
        at = " at \"" + PathString(full) + "\"";
      }
      fail("Variable \"$" + name + "\" got invalid value " + text + at + "; " + *err);
      continue;
    }
    out[name] = std::move(coerced);
  }
  return errs;
}

// ---------------------------------------------------------------- subscriptions

Subscription::~Subscription() = default;

std::optional<Response> Subscription::Next(const Context& ctx) {
  // The wait for an event holds no worker; completing it runs on one.
  std::optional<Resolved> ev = source_->Next(ctx);
  if (!ev) return std::nullopt;
  return Complete(ctx, *ev);
}

Response Subscription::Complete(const Context& ctx, const Resolved& event) {
  exec_->SetContext(ctx);
  exec_->ResetLimits();
  const Resolved* ev = &event;
  Response r;
  std::string value;
  FieldContext fc(*exec_, nullptr, root_->name, field_);
  bool ok = false;
  try {
    ok = exec_->Complete(fc, field_->def->type, *field_, *ev, value);
  } catch (const GqlException& e) {
    value.clear();
    for (const auto& err : e.errors()) exec_->Record(&fc, err);
  } catch (...) {
    value.clear();
    exec_->Fail(&fc, std::current_exception());
  }
  if (ok || !field_->def->type->IsNonNull()) {
    std::string data = "{\"";
    data.append(field_->responseKey);
    data += "\":";
    data += ok ? value : std::string("null");
    data.push_back('}');
    r.data = std::move(data);
  } else {
    r.data = "null";
  }
  r.errors = exec_->TakeErrors();
  if (exec_->Over()) {
    r.data = "null";
    r.errors.emplace_back(ResponseLimitMessage(exe_->Options()));
  }
  return r;
}

std::string ResponseLimitMessage(const ExecutorOptions& o) {
  return "The response is larger than the limit of " + std::to_string(o.maxFields) + " fields or " +
         std::to_string(o.maxResponseBytes) + " bytes; the operation was stopped.";
}

// ---------------------------------------------------------------- engine

Engine::Engine(std::shared_ptr<const Executable> exe, EngineOptions opts) : exe_(std::move(exe)), opts_(opts) {}
Engine::~Engine() = default;

std::shared_ptr<const PreparedDocument> Engine::Cached(const std::string& text) {
  std::lock_guard lk(cacheMu_);
  auto it = cacheIndex_.find(text);
  if (it == cacheIndex_.end()) return nullptr;
  lru_.splice(lru_.begin(), lru_, it->second);
  return it->second->second;
}

void Engine::Store(const std::string& text, std::shared_ptr<const PreparedDocument> doc) {
  if (opts_.cacheSize == 0) return;
  std::lock_guard lk(cacheMu_);
  if (cacheIndex_.count(text)) return;
  lru_.emplace_front(text, std::move(doc));
  cacheIndex_[lru_.front().first] = lru_.begin();
  while (lru_.size() > opts_.cacheSize) {
    cacheIndex_.erase(lru_.back().first);
    lru_.pop_back();
  }
}

std::size_t Engine::CachedDocuments() const {
  std::lock_guard lk(cacheMu_);
  return lru_.size();
}

WorkerPool& Engine::PoolOf(const Executable& exe) {
  return exe.Options().pool ? *exe.Options().pool : WorkerPool::Shared();
}

Engine::Prepared Engine::Prepare(const Request& req) {
  // A cached document needs no parsing or validation, and what is left
  // (the variables, bounded in depth) is safe on any thread.
  Prepared p;
  if (Cached(req.query)) return PrepareHere(req);
  PoolOf(*exe_).Call([&] { p = PrepareHere(req); });
  return p;
}

Engine::Prepared Engine::PrepareHere(const Request& req) {
  Prepared p;
  auto doc = Cached(req.query);
  if (!doc) {
    auto r = gqlengine::Prepare(exe_->schema(), req.query, opts_.validation, opts_.parse);
    if (!r.document) {
      p.errors = std::move(r.errors);
      return p;
    }
    doc = r.document;
    Store(req.query, doc);
  }
  std::string err;
  const ast::Definition* def = doc->SelectOperation(req.operationName, err);
  if (!def) {
    p.errors.emplace_back(err);
    return p;
  }
  auto op = std::make_shared<Operation>();
  op->document = doc;
  op->definition = def;
  p.errors =
      CoerceVariables(*doc, *def, req.variables, op->variables, opts_.parse.maxDepth ? opts_.parse.maxDepth : 64);
  if (p.errors.empty()) p.operation = std::move(op);
  return p;
}

// Execution of a validated operation recurses no deeper than the nesting
// limit, so it runs on the caller's thread; a hop to the pool per request
// would cost more than the whole of a small query.
Response Engine::Execute(const Context& ctx, const Operation& op) { return ExecuteHere(ctx, op); }

Response Engine::ExecuteHere(const Context& ctx, const Operation& op) {
  Response r;
  Execution ex(*exe_, op, ctx);
  const NamedType* root = exe_->schema().RootType(op.Kind());
  if (!root || op.Kind() == ast::OperationType::Subscription) {
    r.errors.emplace_back("unsupported GraphQL operation");
    return r;
  }
  auto data = op.Kind() == ast::OperationType::Query ? ex.ExecuteQuery(root) : ex.ExecuteMutation(root);
  r.data = data ? std::move(*data) : std::string("null");
  r.errors = ex.TakeErrors();
  if (ex.Over()) {
    r.data = "null";
    r.errors.emplace_back(ResponseLimitMessage(exe_->Options()));
  }
  return r;
}

Engine::Subscribed Engine::Subscribe(const Context& ctx, std::shared_ptr<const Operation> op) {
  return SubscribeHere(ctx, std::move(op));
}

Engine::Subscribed Engine::SubscribeHere(const Context& ctx, std::shared_ptr<const Operation> op) {
  Subscribed out;
  const NamedType* root = exe_->schema().SubscriptionType();
  if (!root || op->Kind() != ast::OperationType::Subscription) {
    out.errors.emplace_back("unsupported GraphQL operation");
    return out;
  }
  auto sub = std::unique_ptr<Subscription>(new Subscription());
  sub->op_ = op;
  sub->exe_ = exe_;
  sub->exec_ = std::make_unique<Execution>(*exe_, *sub->op_, ctx);
  sub->root_ = root;
  Execution& ex = *sub->exec_;
  const FieldList& fields = ex.RootFields(root);
  if (fields.size() != 1) {
    out.errors.emplace_back("must subscribe to exactly one stream");
    return out;
  }
  const CollectedField& cf = fields[0];
  FieldContext fc(ex, nullptr, root->name, &cf);
  if (cf.argumentError) {
    ex.Record(&fc, *cf.argumentError);
    out.errors = ex.TakeErrors();
    return out;
  }
  try {
    Resolved v = ex.Resolve(fc, cf, nullptr);
    if (v.kind() == Resolved::Kind::Errors) {
      for (const auto& e : v.ErrorsList()) ex.Record(&fc, e);
    } else if (v.kind() != Resolved::Kind::Stream) {
      throw std::logic_error("subscription resolver of " + std::string(cf.name) + " returned no event stream");
    } else {
      sub->source_ = v.StreamSource();
      sub->field_ = &cf;
    }
  } catch (const GqlException& e) {
    for (const auto& err : e.errors()) ex.Record(&fc, err);
  } catch (...) {
    ex.Fail(&fc, std::current_exception());
  }
  out.errors = ex.TakeErrors();
  if (sub->source_ && out.errors.empty()) out.subscription = std::move(sub);
  return out;
}

Response Engine::Run(const Context& ctx, const Request& req) {
  auto p = Prepare(req);
  Response r;
  if (!p.operation)
    r.errors = std::move(p.errors);
  else
    r = ExecuteHere(ctx, *p.operation);
  return r;
}

}  // namespace olvaris::gqlengine
