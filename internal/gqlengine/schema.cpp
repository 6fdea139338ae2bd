/*
 * Builds a Schema from SDL sources and answers name and type lookups on it. SchemaBuilder::Build
 * parses the prelude and then each source, and then works in fixed passes. Declare registers every
 * type and directive name, so that later passes can resolve references in any order. Fill and then
 * Extend add members, Index builds the name maps and possible types, and Roots, MetaFields and
 * Defaults complete the schema. Validation runs next, and unused built-in scalars are hidden last.
 * The Schema keeps the parsed documents, because its input values and positions point into them.
 * Schema::Build hands out the schema only when no error was collected.
 */
#include "internal/gqlengine/schema.h"

#include <map>
#include <set>

#include "internal/gqlengine/parser.h"
#include "internal/gqlengine/schema_validation.h"
#include "internal/gqlengine/values.h"

namespace olvaris::gqlengine {

using detail::AddSchemaError;
using detail::DirectiveUse;
using detail::ValidateTypeSystem;

// ---------------------------------------------------------------- basics

std::string_view TypeKindName(TypeKind k) {
  // Indexing by TypeKind's value assumes the enum follows this order, which is also the order of
  // __TypeKind in the prelude.
  static constexpr std::string_view kNames[] = {"SCALAR", "OBJECT",       "INTERFACE", "UNION",
                                                "ENUM",   "INPUT_OBJECT", "LIST",      "NON_NULL"};
  return kNames[static_cast<int>(k)];
}

// The position in this table is the DirectiveLocation value in both directions:
// DirectiveLocationName indexes it, and ParseDirectiveLocation turns a position back into the
// enum. The order must therefore match the enum, as it matches __DirectiveLocation in the prelude.
static constexpr std::string_view kLocationNames[] = {"QUERY",
                                                      "MUTATION",
                                                      "SUBSCRIPTION",
                                                      "FIELD",
                                                      "FRAGMENT_DEFINITION",
                                                      "FRAGMENT_SPREAD",
                                                      "INLINE_FRAGMENT",
                                                      "VARIABLE_DEFINITION",
                                                      "SCHEMA",
                                                      "SCALAR",
                                                      "OBJECT",
                                                      "FIELD_DEFINITION",
                                                      "ARGUMENT_DEFINITION",
                                                      "INTERFACE",
                                                      "UNION",
                                                      "ENUM",
                                                      "ENUM_VALUE",
                                                      "INPUT_OBJECT",
                                                      "INPUT_FIELD_DEFINITION"};

std::string_view DirectiveLocationName(DirectiveLocation l) { return kLocationNames[static_cast<int>(l)]; }

// A linear search over the 19 names. An unknown word gives nullopt, which Declare reports as an
// unknown directive location.
std::optional<DirectiveLocation> ParseDirectiveLocation(std::string_view name) {
  for (std::size_t i = 0; i < std::size(kLocationNames); ++i)
    if (kLocationNames[i] == name) return DirectiveLocation(i);
  return std::nullopt;
}

// Recurses through the wrappers to the named type; for example, NonNull(List(NonNull(Int))) prints
// as [Int!]!.
std::string TypeRef::ToString() const {
  switch (kind) {
    case TypeKind::List:
      return "[" + ofType->ToString() + "]";
    case TypeKind::NonNull:
      return ofType->ToString() + "!";
    default:
      return named->name;
  }
}

// Pointer equality comes first because Wrap hands out one shared TypeRef per inner type and kind.
// The structural walk still compares refs that were made separately.
bool SameType(const TypeRef* a, const TypeRef* b) {
  if (a == b) return true;
  if (a->kind != b->kind) return false;
  if (a->IsWrapper()) return SameType(a->ofType, b->ofType);
  return a->named == b->named;
}

// Non-null and list wrappers are peeled off before abstract types are considered. For example,
// Dog! against Pet loses the non-null at the sub-only step and then matches if Dog is a possible
// type of Pet. [Dog] against [Pet]! fails at once, because the super is non-null and the sub is
// not.
bool IsSubType(const TypeRef* sub, const TypeRef* super) {
  if (SameType(sub, super)) return true;
  if (super->IsNonNull()) return sub->IsNonNull() && IsSubType(sub->ofType, super->ofType);
  if (sub->IsNonNull()) return IsSubType(sub->ofType, super);
  if (super->IsList()) return sub->IsList() && IsSubType(sub->ofType, super->ofType);
  if (sub->IsList()) return false;
  const NamedType* sup = super->named;
  if (!sup->IsAbstract()) return false;
  // possibleTypes holds the member objects for a union; for an interface, Index adds each object
  // type that lists it.
  if (sup->IsPossibleType(sub->named)) return true;
  // An interface that implements the expected interface also stands for it.
  if (sup->kind == TypeKind::Interface && sub->named->kind == TypeKind::Interface)
    for (const NamedType* i : sub->named->interfaces)
      if (i == sup) return true;
  return false;
}

// The first match wins, and MakeArgs rejects duplicate argument names, so at most one can match.
const InputValue* Field::FindArg(std::string_view n) const {
  for (const auto& a : args)
    if (a.name == n) return &a;
  return nullptr;
}

const InputValue* DirectiveDef::FindArg(std::string_view n) const {
  for (const auto& a : args)
    if (a.name == n) return &a;
  return nullptr;
}

bool DirectiveDef::AllowedAt(DirectiveLocation l) const {
  for (auto x : locations)
    if (x == l) return true;
  return false;
}

// fieldIndex is filled only by Index, so lookups made before Index runs find nothing.
const Field* NamedType::FindField(std::string_view n) const {
  auto it = fieldIndex.find(n);
  return it == fieldIndex.end() ? nullptr : &fields[it->second];
}
const InputValue* NamedType::FindInputField(std::string_view n) const {
  auto it = inputIndex.find(n);
  return it == inputIndex.end() ? nullptr : &inputFields[it->second];
}
const EnumValue* NamedType::FindEnumValue(std::string_view n) const {
  auto it = enumIndex.find(n);
  return it == enumIndex.end() ? nullptr : &enumValues[it->second];
}

// An object type stands only for itself, while an abstract type checks its possibleTypes list.
bool NamedType::IsPossibleType(const NamedType* obj) const {
  if (kind == TypeKind::Object) return obj == this;
  for (auto* t : possibleTypes)
    if (t == obj) return true;
  return false;
}

const NamedType* Schema::FindType(std::string_view name) const {
  auto it = typeIndex_.find(name);
  return it == typeIndex_.end() ? nullptr : it->second;
}

const DirectiveDef* Schema::FindDirective(std::string_view name) const {
  auto it = directiveIndex_.find(name);
  return it == directiveIndex_.end() ? nullptr : it->second;
}

const NamedType* Schema::RootType(ast::OperationType op) const {
  switch (op) {
    case ast::OperationType::Query:
      return query_;
    case ast::OperationType::Mutation:
      return mutation_;
    case ast::OperationType::Subscription:
      return subscription_;
  }
  return nullptr;
}

// Meta fields are checked before the type's own fields. __typename is answered on any composite
// type, including unions. __schema and __type are answered only on the query root. Apart from
// __typename, a union or any other non-field type gives nullptr.
const Field* Schema::FieldOf(const NamedType* parent, std::string_view name) const {
  if (name.size() > 2 && name[0] == '_' && name[1] == '_') {
    if (name == "__typename" && parent->IsComposite()) return &typename_;
    if (parent == query_) {
      if (name == "__schema") return &schemaField_;
      if (name == "__type") return &typeField_;
    }
  }
  if (parent->kind != TypeKind::Object && parent->kind != TypeKind::Interface) return nullptr;
  return parent->FindField(name);
}

// ---------------------------------------------------------------- builder

class SchemaBuilder {
 public:
  explicit SchemaBuilder(Schema& s) : s_(s) {}

  ErrorList Build(const std::vector<SchemaSource>& sources) {
    // The prelude always becomes document 0, which the Declare loop below treats as built-in. If
    // the prelude fails to parse, Build stops before reading any source.
    auto prelude = Parse(std::string(Schema::PreludeText()), "prelude");
    if (!prelude.document) return {GqlError("prelude: " + prelude.error->message)};
    s_.documents_.push_back(prelude.document);
    for (const auto& src : sources) {
      auto r = Parse(src.text, src.name);
      // A failing source is reported with a name:line:column prefix, and the loop goes on, so one
      // call lists the syntax errors of every source.
      if (!r.document) {
        const auto& loc = r.error->locations.front();
        GqlError e(src.name + ":" + std::to_string(loc.line) + ":" + std::to_string(loc.column) + ": " +
                   r.error->message);
        e.locations = r.error->locations;
        errs_.push_back(std::move(e));
        continue;
      }
      s_.documents_.push_back(r.document);
    }
    // Nothing is declared unless every source parsed.
    if (!errs_.empty()) return std::move(errs_);

    // Every name is declared across all documents before any member is filled, so a field may
    // refer to a type defined in a later source.
    for (std::size_t i = 0; i < s_.documents_.size(); ++i) Declare(*s_.documents_[i], i == 0);
    for (auto& doc : s_.documents_)
      for (const auto& d : doc->definitions)
        if (!d.extension) Fill(*doc, d);
    // Extensions run after every base definition has been filled, so their members come after the
    // original ones whatever the source order.
    for (auto& doc : s_.documents_)
      for (const auto& d : doc->definitions)
        if (d.extension) Extend(*doc, d);
    // Unresolved types leave null TypeRefs behind, so the build stops here rather than indexing or
    // validating them.
    if (!errs_.empty()) return std::move(errs_);
    Index();
    Roots();
    MetaFields();
    Defaults();
    ValidateTypeSystem(s_, usages_, errs_);
    // Hiding scalars runs only on a valid schema, because the walk relies on the type references
    // being set.
    if (errs_.empty()) HideUnusedScalars();
    return std::move(errs_);
  }

 private:
  void Err(const ast::Document* doc, ast::Pos pos, const std::string& msg) { AddSchemaError(errs_, doc, pos, msg); }

  // A name is reserved when it has at least two characters and starts with a double underscore.
  // Built-in definitions are exempt, which lets the prelude declare __Schema and the other
  // introspection types.
  static bool Reserved(std::string_view n) { return n.size() >= 2 && n[0] == '_' && n[1] == '_'; }
  void CheckName(const ast::Document& doc, ast::Pos pos, std::string_view n, bool builtIn) {
    if (!builtIn && Reserved(n))
      Err(&doc, pos,
          "Name \"" + std::string(n) + "\" must not begin with \"__\", which is reserved by GraphQL introspection.");
  }

  static TypeKind KindOf(ast::DefinitionKind k) {
    switch (k) {
      case ast::DefinitionKind::Scalar:
        return TypeKind::Scalar;
      case ast::DefinitionKind::Object:
        return TypeKind::Object;
      case ast::DefinitionKind::Interface:
        return TypeKind::Interface;
      case ast::DefinitionKind::Union:
        return TypeKind::Union;
      case ast::DefinitionKind::Enum:
        return TypeKind::Enum;
      default:
        return TypeKind::InputObject;
    }
  }

  // Only base definitions are created here; extensions are skipped and handled in Extend. For a
  // duplicate name, the first definition is kept and each later one is reported. The indexes keep
  // the addresses of emplaced elements, so types_ and directives_ must not move their elements as
  // they grow.
  void Declare(const ast::Document& doc, bool builtIn) {
    if (builtIn) builtInDoc_ = &doc;
    for (const auto& d : doc.definitions) {
      if (d.kind == ast::DefinitionKind::Operation || d.kind == ast::DefinitionKind::Fragment) {
        Err(&doc, d.pos, "Executable definitions are not allowed in a schema.");
        continue;
      }
      if (d.extension) continue;
      // Only the first schema definition is kept for Roots.
      if (d.kind == ast::DefinitionKind::Schema) {
        if (schemaDef_)
          Err(&doc, d.pos, "Must provide only one schema definition.");
        else
          schemaDef_ = &d, schemaDoc_ = &doc;
        continue;
      }
      if (d.kind == ast::DefinitionKind::Directive) {
        if (s_.directiveIndex_.count(d.name)) {
          Err(&doc, d.pos, "Directive \"@" + std::string(d.name) + "\" was defined more than once.");
          continue;
        }
        CheckName(doc, d.pos, d.name, builtIn);
        auto& dd = s_.directives_.emplace_back();
        dd.name = std::string(d.name);
        dd.description = d.description;
        dd.repeatable = d.repeatable;
        dd.builtIn = builtIn;
        for (const auto& [loc, pos] : d.locations) {
          auto l = ParseDirectiveLocation(loc);
          if (!l)
            Err(&doc, pos, "Unknown directive location \"" + std::string(loc) + "\".");
          else
            dd.locations.push_back(*l);
        }
        s_.directiveIndex_[dd.name] = &dd;
        directiveDefs_.emplace_back(&doc, &d);
        continue;
      }
      if (s_.typeIndex_.count(d.name)) {
        Err(&doc, d.pos, "Type \"" + std::string(d.name) + "\" was defined more than once.");
        continue;
      }
      CheckName(doc, d.pos, d.name, builtIn);
      auto& t = s_.types_.emplace_back();
      t.kind = KindOf(d.kind);
      t.name = std::string(d.name);
      t.description = d.description;
      t.builtIn = builtIn;
      t.pos = d.pos;
      t.doc = &doc;
      // Each type carries its own unwrapped TypeRef. Resolve returns that ref for a named type,
      // and Wrap builds list and non-null refs around it.
      t.ref.kind = t.kind;
      t.ref.named = &t;
      s_.typeIndex_[t.name] = &t;
    }
  }

  // Wrappers are cached by inner ref and kind, so resolving [Int] twice gives the same pointer.
  // named is copied from the innermost type so that any wrapper can reach its named type directly.
  const TypeRef* Wrap(TypeKind kind, const TypeRef* of) {
    auto key = std::make_pair(of, kind);
    auto it = wrapped_.find(key);
    if (it != wrapped_.end()) return it->second;
    auto& r = s_.refs_.emplace_back();
    r.kind = kind;
    r.named = of->named;
    r.ofType = of;
    wrapped_[key] = &r;
    return &r;
  }

  // An unknown name is reported and gives nullptr, and the wrapper cases pass that null upward.
  const TypeRef* Resolve(const ast::Document& doc, const ast::Type& t) {
    switch (t.kind) {
      case ast::Type::Named: {
        auto it = s_.typeIndex_.find(t.name);
        if (it == s_.typeIndex_.end()) {
          Err(&doc, t.pos, "Unknown type \"" + std::string(t.name) + "\".");
          return nullptr;
        }
        return &it->second->ref;
      }
      case ast::Type::List: {
        auto* of = Resolve(doc, *t.of);
        return of ? Wrap(TypeKind::List, of) : nullptr;
      }
      case ast::Type::NonNull: {
        auto* of = Resolve(doc, *t.of);
        return of ? Wrap(TypeKind::NonNull, of) : nullptr;
      }
    }
    return nullptr;
  }

  // Deprecation from a @deprecated use among the directives.
  static void Deprecation(const std::vector<ast::Directive>& ds, bool& deprecated, std::string& reason) {
    // Each use of @deprecated resets the reason, so the last use wins. A reason argument that is
    // not a string literal leaves the default reason in place.
    for (const auto& d : ds) {
      if (d.name != "deprecated") continue;
      deprecated = true;
      reason = "No longer supported";
      for (const auto& a : d.arguments)
        if (a.name == "reason" && a.value.kind == ast::ValueKind::String) reason = a.value.text;
    }
  }

  // The default value stays an unchecked pointer into the AST until Defaults checks and coerces
  // it.
  InputValue MakeInput(const ast::Document& doc, const ast::InputValueDefinition& iv, bool builtIn) {
    InputValue v;
    v.name = std::string(iv.name);
    v.description = iv.description;
    v.type = Resolve(doc, iv.type);
    v.pos = iv.pos;
    v.doc = &doc;
    if (iv.hasDefault) v.defaultValue = &iv.defaultValue;
    Deprecation(iv.directives, v.deprecated, v.deprecationReason);
    CheckName(doc, iv.pos, iv.name, builtIn);
    return v;
  }

  std::vector<InputValue> MakeArgs(const ast::Document& doc, const std::vector<ast::InputValueDefinition>& defs,
                                   const std::string& owner, bool builtIn) {
    std::vector<InputValue> out;
    for (const auto& a : defs) {
      bool dup = false;
      for (const auto& o : out) dup |= o.name == a.name;
      // Only the first of several arguments with the same name is kept; a name that is skipped
      // records no directive use either.
      if (dup) {
        Err(&doc, a.pos, "Argument \"" + owner + "(" + std::string(a.name) + ":)\" can only be defined once.");
        continue;
      }
      out.push_back(MakeInput(doc, a, builtIn));
      usages_.push_back({&doc, &a.directives, DirectiveLocation::ARGUMENT_DEFINITION});
    }
    return out;
  }

  // Directive definitions were already built by Declare, and executable definitions were already
  // reported there, so they are skipped here. A schema definition only records its directive uses.
  void Fill(const ast::Document& doc, const ast::Definition& d) {
    if (d.kind == ast::DefinitionKind::Schema) {
      usages_.push_back({&doc, &d.directives, DirectiveLocation::SCHEMA});
      return;
    }
    if (d.kind == ast::DefinitionKind::Directive || d.kind == ast::DefinitionKind::Operation ||
        d.kind == ast::DefinitionKind::Fragment)
      return;
    // at() cannot miss here, because Declare entered every base type definition. For a duplicate,
    // though, the entry points to the first definition, so the doc and pos comparison below skips
    // the later one.
    NamedType* t = s_.typeIndex_.at(d.name);
    if (t->doc != &doc || t->pos != d.pos) return;  // a duplicate definition, already reported
    AddMembers(doc, d, *t);
  }

  void Extend(const ast::Document& doc, const ast::Definition& d) {
    if (d.kind == ast::DefinitionKind::Schema) {
      // Schema extensions are kept so that Roots can assign their root types after the schema
      // definition's.
      extensions_.push_back({&doc, &d});
      usages_.push_back({&doc, &d.directives, DirectiveLocation::SCHEMA});
      return;
    }
    auto it = s_.typeIndex_.find(d.name);
    if (it == s_.typeIndex_.end()) {
      Err(&doc, d.pos, "Cannot extend type \"" + std::string(d.name) + "\" because it is not defined.");
      return;
    }
    NamedType* t = it->second;
    // For example, an enum extension of an object type is rejected here with both kind names.
    if (t->kind != KindOf(d.kind)) {
      Err(&doc, d.pos,
          "Cannot extend type \"" + t->name + "\" of kind " + std::string(TypeKindName(t->kind)) + " with a " +
              std::string(TypeKindName(KindOf(d.kind))) + " extension.");
      return;
    }
    AddMembers(doc, d, *t);
  }

  static DirectiveLocation LocationOfType(TypeKind k) {
    switch (k) {
      case TypeKind::Scalar:
        return DirectiveLocation::SCALAR;
      case TypeKind::Object:
        return DirectiveLocation::OBJECT;
      case TypeKind::Interface:
        return DirectiveLocation::INTERFACE;
      case TypeKind::Union:
        return DirectiveLocation::UNION;
      case TypeKind::Enum:
        return DirectiveLocation::ENUM;
      default:
        return DirectiveLocation::INPUT_OBJECT;
    }
  }

  // One routine serves every kind, because the AST lists that do not apply to a definition's kind
  // are empty. It is used by both Fill and Extend, so the duplicate checks also catch a name
  // repeated across a definition and its extensions.
  void AddMembers(const ast::Document& doc, const ast::Definition& d, NamedType& t) {
    bool builtIn = &doc == builtInDoc_;
    usages_.push_back({&doc, &d.directives, LocationOfType(t.kind)});
    for (const auto& dir : d.directives) {
      // The directives set the specifiedByURL and oneOf values that introspection reports; the URL
      // is taken from the url argument's text.
      if (dir.name == "specifiedBy")
        for (const auto& a : dir.arguments)
          if (a.name == "url") t.specifiedByURL = a.value.text;
      if (dir.name == "oneOf") t.oneOf = true;
    }
    for (const auto& name : d.interfaces) {
      auto it = s_.typeIndex_.find(name);
      if (it == s_.typeIndex_.end()) {
        Err(&doc, d.pos, "Unknown type \"" + std::string(name) + "\".");
        continue;
      }
      bool dup = false;
      for (auto* i : t.interfaces) dup |= i == it->second;
      if (dup)
        Err(&doc, d.pos, "Type " + t.name + " can only implement " + std::string(name) + " once.");
      else
        t.interfaces.push_back(it->second);
    }
    for (const auto& f : d.fields) {
      bool dup = false;
      for (const auto& o : t.fields) dup |= o.name == f.name;
      if (dup) {
        Err(&doc, f.pos, "Field \"" + t.name + "." + std::string(f.name) + "\" can only be defined once.");
        continue;
      }
      CheckName(doc, f.pos, f.name, builtIn);
      Field nf;
      nf.name = std::string(f.name);
      nf.description = f.description;
      // An unknown field type is reported by Resolve and leaves type null; the error check in
      // Build stops the build before this null is used.
      nf.type = Resolve(doc, f.type);
      nf.pos = f.pos;
      nf.doc = &doc;
      nf.args = MakeArgs(doc, f.arguments, t.name + "." + nf.name, builtIn);
      Deprecation(f.directives, nf.deprecated, nf.deprecationReason);
      usages_.push_back({&doc, &f.directives, DirectiveLocation::FIELD_DEFINITION});
      t.fields.push_back(std::move(nf));
    }
    for (const auto& f : d.inputFields) {
      bool dup = false;
      for (const auto& o : t.inputFields) dup |= o.name == f.name;
      if (dup) {
        Err(&doc, f.pos, "Field \"" + t.name + "." + std::string(f.name) + "\" can only be defined once.");
        continue;
      }
      t.inputFields.push_back(MakeInput(doc, f, builtIn));
      usages_.push_back({&doc, &f.directives, DirectiveLocation::INPUT_FIELD_DEFINITION});
    }
    for (const auto& e : d.enumValues) {
      bool dup = false;
      for (const auto& o : t.enumValues) dup |= o.name == e.name;
      if (dup) {
        Err(&doc, e.pos, "Enum value \"" + t.name + "." + std::string(e.name) + "\" can only be defined once.");
        continue;
      }
      CheckName(doc, e.pos, e.name, builtIn);
      EnumValue ev;
      ev.name = std::string(e.name);
      ev.description = e.description;
      Deprecation(e.directives, ev.deprecated, ev.deprecationReason);
      usages_.push_back({&doc, &e.directives, DirectiveLocation::ENUM_VALUE});
      t.enumValues.push_back(std::move(ev));
    }
    for (const auto& m : d.unionMembers) {
      auto it = s_.typeIndex_.find(m);
      if (it == s_.typeIndex_.end()) {
        Err(&doc, d.pos, "Unknown type \"" + std::string(m) + "\".");
        continue;
      }
      bool dup = false;
      for (auto* o : t.possibleTypes) dup |= o == it->second;
      if (dup)
        Err(&doc, d.pos, "Union type " + t.name + " can only include type " + std::string(m) + " once.");
      else
        t.possibleTypes.push_back(it->second);
    }
  }

  // Runs after every Fill and Extend, once the member vectors no longer grow, so the recorded
  // positions and the owner and index of each field stay valid. It also builds directive
  // arguments, which can now resolve any type.
  void Index() {
    for (auto& t : s_.types_) {
      for (std::size_t i = 0; i < t.fields.size(); ++i) {
        t.fields[i].owner = &t;
        t.fields[i].index = i;
        t.fieldIndex[t.fields[i].name] = i;
      }
      for (std::size_t i = 0; i < t.inputFields.size(); ++i) t.inputIndex[t.inputFields[i].name] = i;
      for (std::size_t i = 0; i < t.enumValues.size(); ++i) t.enumIndex[t.enumValues[i].name] = i;
    }
    // Interfaces are held as const pointers, so the const_cast is needed to add the implementing
    // object type to the interface.
    for (auto& t : s_.types_)
      if (t.kind == TypeKind::Object)
        for (auto* i : t.interfaces) const_cast<NamedType*>(i)->possibleTypes.push_back(&t);
    for (auto [doc, d] : directiveDefs_) {
      auto* dd = s_.directiveIndex_.at(d->name);
      dd->args = MakeArgs(*doc, d->inputFields, "@" + dd->name, doc == builtInDoc_);
    }
  }

  void Roots() {
    // A root operation type that names an unknown type, or names an operation already assigned, is
    // reported; the first assignment stays.
    auto assign = [&](const ast::Document* doc, const ast::RootOperationType& r) {
      const NamedType*& slot = r.operation == ast::OperationType::Query      ? s_.query_
                               : r.operation == ast::OperationType::Mutation ? s_.mutation_
                                                                             : s_.subscription_;
      std::string opName(ast::OperationTypeName(r.operation));
      auto it = s_.typeIndex_.find(r.type);
      if (it == s_.typeIndex_.end()) {
        Err(doc, r.pos, "Unknown type \"" + std::string(r.type) + "\".");
        return;
      }
      if (slot) {
        Err(doc, r.pos, "Type for " + opName + " already defined in the schema.");
        return;
      }
      slot = it->second;
    };
    if (schemaDef_)
      for (const auto& r : schemaDef_->rootTypes) assign(schemaDoc_, r);
    for (auto [doc, d] : extensions_)
      for (const auto& r : d->rootTypes) assign(doc, r);
    // The conventional names Query, Mutation and Subscription apply only when there is neither a
    // schema definition nor a schema extension.
    if (!schemaDef_ && extensions_.empty()) {
      s_.query_ = s_.FindType("Query");
      s_.mutation_ = s_.FindType("Mutation");
      s_.subscription_ = s_.FindType("Subscription");
    }
    const char* names[] = {"Query", "Mutation", "Subscription"};
    const NamedType* roots[] = {s_.query_, s_.mutation_, s_.subscription_};
    // A missing query root has no source position, so the error is given a null document.
    if (!s_.query_) Err(nullptr, 0, "Query root type must be provided.");
    for (int i = 0; i < 3; ++i)
      if (roots[i] && roots[i]->kind != TypeKind::Object)
        Err(roots[i]->doc, roots[i]->pos,
            std::string(names[i]) + " root type must be Object type, it cannot be " + roots[i]->name + ".");
  }

  // Builds the shared Field objects that FieldOf returns: __typename as String!, __schema as
  // __Schema!, and __type(name: String!) returning a nullable __Type. All three rely on the
  // prelude having defined String, __Schema and __Type.
  void MetaFields() {
    auto* str = s_.FindType("String");
    auto* schemaT = s_.FindType("__Schema");
    auto* typeT = s_.FindType("__Type");
    s_.typename_.name = "__typename";
    s_.typename_.type = Wrap(TypeKind::NonNull, &str->ref);
    s_.schemaField_.name = "__schema";
    s_.schemaField_.type = Wrap(TypeKind::NonNull, &schemaT->ref);
    s_.typeField_.name = "__type";
    s_.typeField_.type = &typeT->ref;
    InputValue nameArg;
    nameArg.name = "name";
    nameArg.type = Wrap(TypeKind::NonNull, &str->ref);
    s_.typeField_.args.push_back(nameArg);
  }

  // A built-in scalar that no field, argument or input field refers to is
  // not part of the schema: introspection does not list it and documents
  // cannot name it.
  void HideUnusedScalars() {
    std::set<const NamedType*> used;
    auto use = [&](const TypeRef* t) {
      if (t) used.insert(t->named);
    };
    for (const auto& t : s_.types_) {
      for (const auto& f : t.fields) {
        use(f.type);
        for (const auto& a : f.args) use(a.type);
      }
      for (const auto& f : t.inputFields) use(f.type);
    }
    for (const auto& d : s_.directives_)
      for (const auto& a : d.args) use(a.type);
    // The meta fields are counted as uses, so String is never hidden.
    for (const Field* f : {&s_.typename_, &s_.schemaField_, &s_.typeField_}) {
      use(f->type);
      for (const auto& a : f->args) use(a.type);
    }
    // A hidden scalar stays in types_ but leaves typeIndex_, so FindType no longer returns it.
    for (auto& t : s_.types_)
      if (t.builtIn && t.kind == TypeKind::Scalar && !used.count(&t)) {
        t.hidden = true;
        s_.typeIndex_.erase(t.name);
      }
  }

  // A default is skipped when there is none or when its type failed to resolve. An invalid literal
  // is reported; otherwise the coerced JSON is stored in defaultJson.
  void Default(InputValue& v, const std::string& what) {
    if (!v.defaultValue || !v.type) return;
    if (auto err = CheckLiteral(*v.defaultValue, v.type)) {
      Err(v.doc, v.pos, what + " has invalid default value: " + *err);
      return;
    }
    // Checked just above and free of variables, so it always yields a value.
    (void)CoerceLiteral(*v.defaultValue, v.type, nullptr, v.defaultJson);
  }

  // Input object defaults may refer to other input objects' defaults, so
  // these run once the whole type system is in place.
  void Defaults() {
    // Each pass recomputes every default. The build stops after the first pass that records an
    // error, so an invalid default is reported once rather than once per pass.
    for (int pass = 0; pass < 3; ++pass) {  // later passes pick up nested defaults
      for (auto& t : s_.types_) {
        for (auto& f : t.inputFields) Default(f, "Input field \"" + t.name + "." + f.name + "\"");
        for (auto& f : t.fields)
          for (auto& a : f.args) Default(a, "Argument \"" + t.name + "." + f.name + "(" + a.name + ":)\"");
      }
      for (auto& d : s_.directives_)
        for (auto& a : d.args) Default(a, "Argument \"@" + d.name + "(" + a.name + ":)\"");
      if (!errs_.empty()) return;
    }
  }

  Schema& s_;
  ErrorList errs_;
  const ast::Document* builtInDoc_ = nullptr;
  const ast::Definition* schemaDef_ = nullptr;
  const ast::Document* schemaDoc_ = nullptr;
  // directiveDefs_ lets Index build directive arguments, and extensions_ lets Roots read the
  // extended root types.
  std::vector<std::pair<const ast::Document*, const ast::Definition*>> directiveDefs_, extensions_;
  // Each directive use, together with the location it appears at, is collected here for
  // ValidateTypeSystem to check.
  std::vector<DirectiveUse> usages_;
  std::map<std::pair<const TypeRef*, TypeKind>, const TypeRef*> wrapped_;
};

Schema::BuildResult Schema::Build(const std::vector<SchemaSource>& sources) {
  // The schema is built in place behind a shared_ptr, so the pointers between its parts remain
  // valid. It is dropped if any error was found.
  auto s = std::shared_ptr<Schema>(new Schema());
  SchemaBuilder b(*s);
  BuildResult r;
  r.errors = b.Build(sources);
  if (r.errors.empty()) r.schema = std::move(s);
  return r;
}

}  // namespace olvaris::gqlengine
