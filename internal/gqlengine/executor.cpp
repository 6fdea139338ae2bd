/*
 * Builds the Executable by checking Bindings against the schema, and writes a whole response as
 * JSON. Build binds introspection first, then maps record keys to object types one to one. Next it
 * attaches each resolver to its schema field, and finally it requires every field of every object
 * type to have one. All problems are reported together, and any error withholds the executable.
 * Later lookups are map finds that return null when absent.
 */
#include "internal/gqlengine/executor.h"

#include "internal/gqlengine/bind.h"
#include "internal/gqlengine/json_writer.h"

namespace olvaris::gqlengine {

void BindIntrospection(Bindings& b);  // introspection.cpp

// ---------------------------------------------------------------- bindings

void Bindings::Field(std::string type, std::string field, FieldResolver fn, FitsFn fits, std::string describe) {
  fields_.push_back({std::move(type), std::move(field), std::move(fn), fits, std::move(describe)});
}

void Bindings::ObjectKey(std::string type, const void* key) { keys_.emplace_back(std::move(type), key); }

// Fits a field whose type, nullability removed, is a single composite type. The key's bound type
// must be that type or, for an abstract type, one of its possible types. Lists never fit.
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
  // Introspection adds its bindings to b before the checks, so its fields are checked like any
  // other.
  BindIntrospection(b);
  const Schema& s = *schema;
  for (const auto& [type, key] : b.keys_) {
    const NamedType* t = s.FindType(type);
    if (!t || t->kind != TypeKind::Object) {
      r.errors.push_back("records bound to " + type + ", which is no object type of the schema");
      continue;
    }
    // A key must map to one type and a type to one key. A conflicting pair is reported and the
    // earlier binding is kept.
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
    // The resolver is stored even when fits rejects it, so a type mismatch is not reported a
    // second time as an unbound field.
    ex->resolvers_[f] = std::move(e.fn);
    if (e.fits && !e.fits(f->type, *ex))
      r.errors.push_back(e.type + "." + e.field + " of type " + f->type->ToString() + " is bound to a " + e.describe);
  }
  // Only object types need resolvers; each of their fields without one is reported.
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
  // The data is most of the answer: one allocation instead of a doubling per page.
  if (data) out.reserve(out.size() + data->size() + 64);
  out.push_back('{');
  bool first = true;
  // Members go in the order errors, data, extensions, with commas only between those present. A
  // response with errors only has no "data" member.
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

ResponseText WriteResponse(const Response& r) { return std::make_shared<const std::string>(r.ToJson()); }

// Names both limits, since the message does not say which one was crossed.
std::string ResponseLimitMessage(const ExecutorOptions& o) {
  return "The response is larger than the limit of " + std::to_string(o.maxFields) + " fields or " +
         std::to_string(o.maxResponseBytes) + " bytes; the operation was stopped.";
}

}  // namespace olvaris::gqlengine
