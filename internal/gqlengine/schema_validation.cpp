// The rules of a valid type system, checked once the builder has joined the
// definitions and extensions: fields and arguments of fitting types,
// interfaces implemented in full, union members and enum values present,
// input objects that can be given a finite value, directives used where
// they are allowed.
#include "internal/gqlengine/schema_validation.h"

#include <functional>
#include <set>

#include "internal/gqlengine/values.h"

namespace olvaris::gqlengine::detail {

// When doc is null there is no source to resolve pos against, so the bare message is added with no
// prefix and no location.
void AddSchemaError(ErrorList& errs, const ast::Document* doc, ast::Pos pos, const std::string& msg) {
  if (!doc) {
    errs.emplace_back(msg);
    return;
  }
  Location loc = doc->LocationOf(pos);
  GqlError e(doc->sourceName + ":" + std::to_string(loc.line) + ":" + std::to_string(loc.column) + ": " + msg);
  e.locations.push_back(loc);
  errs.push_back(std::move(e));
}

namespace {

// A field or argument whose type pointer is null is skipped rather than dereferenced.
void ValidateFields(ErrorList& errs, const NamedType& t) {
  if (t.fields.empty()) AddSchemaError(errs, t.doc, t.pos, "Type " + t.name + " must define one or more fields.");
  for (const auto& f : t.fields) {
    if (f.type && !f.type->named->IsOutput())
      AddSchemaError(
          errs, f.doc, f.pos,
          "The type of " + t.name + "." + f.name + " must be Output Type but got: " + f.type->ToString() + ".");
    for (const auto& a : f.args) {
      if (a.type && !a.type->named->IsInput())
        AddSchemaError(errs, a.doc, a.pos,
                       "The type of " + t.name + "." + f.name + "(" + a.name +
                           ":) must be Input Type but got: " + a.type->ToString() + ".");
      // An argument counts as required when it is non-null and has no default. Only those
      // arguments are barred from @deprecated: "x: Int! @deprecated" is an error, while "x: Int! =
      // 1 @deprecated" is not.
      if (a.type && a.type->IsNonNull() && !a.defaultValue && a.deprecated)
        AddSchemaError(errs, a.doc, a.pos,
                       "Required argument " + t.name + "." + f.name + "(" + a.name + ":) cannot be deprecated.");
    }
  }
}

// For each declared interface, the checks run in this order: non-interfaces and
// self-implementation are reported, and further checks for that entry are skipped; then the
// interface's own interfaces must also be listed; then every interface field is compared with the
// type's matching field.
void ValidateInterfaces(ErrorList& errs, const NamedType& t) {
  for (auto* iface : t.interfaces) {
    if (iface->kind != TypeKind::Interface) {
      AddSchemaError(
          errs, t.doc, t.pos,
          "Type " + t.name + " must only implement Interface types, it cannot implement " + iface->name + ".");
      continue;
    }
    if (iface == &t) {
      AddSchemaError(errs, t.doc, t.pos,
                     "Type " + t.name + " cannot implement itself because it would create a circular reference.");
      continue;
    }
    // If t implements B and B implements A, t must list A itself. transitive == &t is excluded so
    // that an interface in a cycle is not told it must implement itself.
    for (auto* transitive : iface->interfaces) {
      bool has = false;
      for (auto* i : t.interfaces) has |= i == transitive;
      if (!has && transitive != &t)
        AddSchemaError(errs, t.doc, t.pos,
                       "Type " + t.name + " must implement " + transitive->name + " because it is implemented by " +
                           iface->name + ".");
    }
    for (const auto& ifield : iface->fields) {
      const Field* f = t.FindField(ifield.name);
      std::string iname = iface->name + "." + ifield.name;
      if (!f) {
        AddSchemaError(errs, t.doc, t.pos,
                       "Interface field " + iname + " expected but " + t.name + " does not provide it.");
        continue;
      }
      // Field types are covariant, so IsSubType lets an implementation narrow them. For example,
      // an interface field of type Pet may be implemented as Dog! when Dog implements Pet.
      if (f->type && ifield.type && !IsSubType(f->type, ifield.type))
        AddSchemaError(errs, f->doc, f->pos,
                       "Interface field " + iname + " expects type " + ifield.type->ToString() + " but " + t.name +
                           "." + f->name + " is type " + f->type->ToString() + ".");
      for (const auto& ia : ifield.args) {
        const InputValue* a = f->FindArg(ia.name);
        if (!a) {
          AddSchemaError(errs, f->doc, f->pos,
                         "Interface field argument " + iname + "(" + ia.name + ":) expected but " + t.name + "." +
                             f->name + " does not provide it.");
        } else if (a->type && ia.type && !SameType(a->type, ia.type)) {
          AddSchemaError(errs, a->doc, a->pos,
                         "Interface field argument " + iname + "(" + ia.name + ":) expects type " +
                             ia.type->ToString() + " but " + t.name + "." + f->name + "(" + a->name + ":) is type " +
                             a->type->ToString() + ".");
        }
      }
      // Arguments that the interface field lacks are allowed only when they are nullable or have a
      // default. Otherwise a query written against the interface could not satisfy them.
      for (const auto& a : f->args)
        if (!ifield.FindArg(a.name) && a.type && a.type->IsNonNull() && !a.defaultValue)
          AddSchemaError(errs, a.doc, a.pos,
                         "Object field " + t.name + "." + f->name + " includes required argument " + a.name +
                             " that is missing from the Interface field " + iname + ".");
    }
  }
}

void ValidateInput(ErrorList& errs, const NamedType& t) {
  if (t.inputFields.empty())
    AddSchemaError(errs, t.doc, t.pos, "Input Object type " + t.name + " must define one or more fields.");
  for (const auto& f : t.inputFields) {
    if (f.type && !f.type->named->IsInput())
      AddSchemaError(
          errs, f.doc, f.pos,
          "The type of " + t.name + "." + f.name + " must be Input Type but got: " + f.type->ToString() + ".");
    if (t.oneOf && f.type && f.type->IsNonNull())
      AddSchemaError(errs, f.doc, f.pos, "OneOf input field " + t.name + "." + f.name + " must be nullable.");
    if (t.oneOf && f.defaultValue)
      AddSchemaError(errs, f.doc, f.pos,
                     "OneOf input field " + t.name + "." + f.name + " cannot have a default value.");
  }
  // A cycle of non-null input fields can never be given a finite value.
  std::vector<std::string> path;
  std::set<const NamedType*> onPath;
  // Depth-first search from t over non-null fields whose NonNull directly wraps an input object; a
  // list wrapper or a nullable field ends a chain. onPath keeps recursion from re-entering a type
  // already on the current path, and a cycle is reported only when it closes on t itself.
  std::function<void(const NamedType*)> visit = [&](const NamedType* cur) {
    onPath.insert(cur);
    for (const auto& f : cur->inputFields) {
      if (!f.type || !f.type->IsNonNull() || f.type->ofType->IsWrapper()) continue;
      const NamedType* next = f.type->named;
      if (next->kind != TypeKind::InputObject) continue;
      path.push_back(f.name);
      if (next == &t) {
        std::string p;
        for (std::size_t i = 0; i < path.size(); ++i) p += (i ? "." : "") + path[i];
        AddSchemaError(errs, t.doc, t.pos,
                       "Cannot reference Input Object \"" + t.name +
                           "\" within itself through a series of non-null fields: \"" + p + "\".");
      } else if (!onPath.count(next)) {
        visit(next);
      }
      path.pop_back();
    }
    // cur is removed on the way out so that other branches may pass through it again; only the
    // current path blocks re-entry.
    onPath.erase(cur);
  };
  visit(&t);
}

// An unknown directive is reported and skips every later check, so it never produces argument
// errors as well.
void CheckDirectiveUse(const Schema& s, ErrorList& errs, const DirectiveUse& u) {
  std::set<std::string_view> seen;
  for (const auto& d : *u.directives) {
    const DirectiveDef* def = s.FindDirective(d.name);
    if (!def) {
      AddSchemaError(errs, u.doc, d.pos, "Unknown directive \"@" + std::string(d.name) + "\".");
      continue;
    }
    if (!def->AllowedAt(u.where))
      AddSchemaError(
          errs, u.doc, d.pos,
          "Directive \"@" + def->name + "\" may not be used on " + std::string(DirectiveLocationName(u.where)) + ".");
    // Because of short-circuiting, only non-repeatable directives are recorded in seen, so a
    // repeatable directive is never flagged however often it appears.
    if (!def->repeatable && !seen.insert(d.name).second)
      AddSchemaError(errs, u.doc, d.pos,
                     "The directive \"@" + def->name + "\" can only be used once at this location.");
    // Each argument given must be declared on the directive, and its literal must fit the declared
    // type; CheckLiteral returns the error text when it does not.
    for (const auto& a : d.arguments) {
      const InputValue* ad = def->FindArg(a.name);
      if (!ad)
        AddSchemaError(errs, u.doc, a.pos,
                       "Unknown argument \"" + std::string(a.name) + "\" on directive \"@" + def->name + "\".");
      else if (auto err = CheckLiteral(a.value, ad->type))
        AddSchemaError(errs, u.doc, a.pos, *err);
    }
    // A directive argument is required when it is non-null with no default. @specifiedBy without
    // url is an example, and it is reported at the directive's position.
    for (const auto& ad : def->args) {
      if (!ad.type || !ad.type->IsNonNull() || ad.defaultValue) continue;
      bool given = false;
      for (const auto& a : d.arguments) given |= a.name == ad.name;
      if (!given)
        AddSchemaError(errs, u.doc, d.pos,
                       "Directive \"@" + def->name + "\" argument \"" + ad.name + "\" of type \"" +
                           ad.type->ToString() + "\" is required, but it was not provided.");
    }
  }
}

// Objects and interfaces share the field and implementation checks; scalars, and anything else the
// switch does not name, have no type-level rule here.
void Validate(const Schema& s, ErrorList& errs) {
  for (const auto& t : s.Types()) {
    switch (t.kind) {
      case TypeKind::Object:
      case TypeKind::Interface:
        ValidateFields(errs, t);
        ValidateInterfaces(errs, t);
        break;
      case TypeKind::Union:
        // A union member of any kind other than Object is reported by name, so "union U = Query |
        // String" yields one error, for String.
        if (t.possibleTypes.empty())
          AddSchemaError(errs, t.doc, t.pos, "Union type " + t.name + " must define one or more member types.");
        for (auto* m : t.possibleTypes)
          if (m->kind != TypeKind::Object)
            AddSchemaError(
                errs, t.doc, t.pos,
                "Union type " + t.name + " can only include Object types, it cannot include " + m->name + ".");
        break;
      case TypeKind::Enum:
        if (t.enumValues.empty())
          AddSchemaError(errs, t.doc, t.pos, "Enum type " + t.name + " must define one or more values.");
        break;
      case TypeKind::InputObject:
        ValidateInput(errs, t);
        break;
      default:
        break;
    }
  }
  // Every directive argument, whether from the prelude or from user SDL, must have an input type.
  for (const auto& d : s.Directives())
    for (const auto& a : d.args)
      if (a.type && !a.type->named->IsInput())
        AddSchemaError(
            errs, a.doc, a.pos,
            "The type of @" + d.name + "(" + a.name + ":) must be Input Type but got: " + a.type->ToString() + ".");
}

}  // namespace

// Type-level rules run first, then every recorded directive use. Errors accumulate in errs without
// stopping early, so one build can report several problems.
void ValidateTypeSystem(const Schema& s, const std::vector<DirectiveUse>& uses, ErrorList& errs) {
  Validate(s, errs);
  for (const auto& u : uses) CheckDirectiveUse(s, errs, u);
}

}  // namespace olvaris::gqlengine::detail
