#pragma once
// The type system: named types, fields, arguments, directives and the root
// operation types, built from SDL sources on top of the built-in prelude and
// validated by the type-system rules of the GraphQL specification.
#include <cstdint>
#include <deque>
#include <memory>
#include <optional>
#include <string>
#include <string_view>
#include <unordered_map>
#include <vector>

#include "internal/gqlengine/ast.h"
#include "internal/gqlengine/errors.h"

namespace olvaris::gqlengine {

enum class TypeKind : std::uint8_t { Scalar, Object, Interface, Union, Enum, InputObject, List, NonNull };
std::string_view TypeKindName(TypeKind k);  // "SCALAR", ... as introspection names them

struct NamedType;

// A type reference: a named type or a List / NonNull wrapper. References are
// compared structurally; the schema owns those of its definitions.
struct TypeRef {
  TypeKind kind = TypeKind::Scalar;
  const NamedType* named = nullptr;  // innermost named type (wrappers too)
  const TypeRef* ofType = nullptr;   // wrappers only

  bool IsNonNull() const { return kind == TypeKind::NonNull; }
  bool IsList() const { return kind == TypeKind::List; }
  bool IsWrapper() const { return kind == TypeKind::List || kind == TypeKind::NonNull; }
  const TypeRef* Nullable() const { return IsNonNull() ? ofType : this; }
  std::string ToString() const;
};
bool SameType(const TypeRef* a, const TypeRef* b);
// Whether a value of `sub` may stand where `super` is expected (output types).
bool IsSubType(const TypeRef* sub, const TypeRef* super);

struct InputValue {
  std::string name;
  std::string description;
  const TypeRef* type = nullptr;
  const ast::Value* defaultValue = nullptr;  // points into the owning source document
  Json defaultJson;                          // the coerced default, when defaultValue is set
  bool deprecated = false;
  std::string deprecationReason;
  ast::Pos pos = 0;
  const ast::Document* doc = nullptr;  // where it was defined
};

struct Field {
  std::string name;
  std::string description;
  std::vector<InputValue> args;
  const TypeRef* type = nullptr;
  bool deprecated = false;
  std::string deprecationReason;
  const NamedType* owner = nullptr;
  std::size_t index = 0;  // position among the owner's fields
  ast::Pos pos = 0;
  const ast::Document* doc = nullptr;

  const InputValue* FindArg(std::string_view name) const;
};

struct EnumValue {
  std::string name;
  std::string description;
  bool deprecated = false;
  std::string deprecationReason;
};

struct NamedType {
  TypeKind kind = TypeKind::Scalar;
  std::string name;
  std::string description;
  std::string specifiedByURL;
  bool oneOf = false;
  bool builtIn = false;
  bool hidden = false;                  // a built-in scalar that nothing refers to: not in the schema
  std::vector<Field> fields;            // Object, Interface
  std::vector<InputValue> inputFields;  // InputObject
  std::vector<EnumValue> enumValues;    // Enum
  std::vector<const NamedType*> interfaces;
  std::vector<const NamedType*> possibleTypes;  // Union members, Interface implementers (objects)
  TypeRef ref;                                  // the reference to this type itself
  ast::Pos pos = 0;
  const ast::Document* doc = nullptr;

  const Field* FindField(std::string_view n) const;
  const InputValue* FindInputField(std::string_view n) const;
  const EnumValue* FindEnumValue(std::string_view n) const;
  bool IsComposite() const {
    return kind == TypeKind::Object || kind == TypeKind::Interface || kind == TypeKind::Union;
  }
  bool IsAbstract() const { return kind == TypeKind::Interface || kind == TypeKind::Union; }
  bool IsLeaf() const { return kind == TypeKind::Scalar || kind == TypeKind::Enum; }
  bool IsInput() const { return IsLeaf() || kind == TypeKind::InputObject; }
  bool IsOutput() const { return kind != TypeKind::InputObject; }
  // For abstract types: whether obj is one of the possible types; for an
  // object type: whether obj is this type.
  bool IsPossibleType(const NamedType* obj) const;

  std::unordered_map<std::string_view, std::size_t> fieldIndex, inputIndex, enumIndex;
};

enum class DirectiveLocation : std::uint8_t {
  QUERY,
  MUTATION,
  SUBSCRIPTION,
  FIELD,
  FRAGMENT_DEFINITION,
  FRAGMENT_SPREAD,
  INLINE_FRAGMENT,
  VARIABLE_DEFINITION,
  SCHEMA,
  SCALAR,
  OBJECT,
  FIELD_DEFINITION,
  ARGUMENT_DEFINITION,
  INTERFACE,
  UNION,
  ENUM,
  ENUM_VALUE,
  INPUT_OBJECT,
  INPUT_FIELD_DEFINITION
};
std::string_view DirectiveLocationName(DirectiveLocation l);
std::optional<DirectiveLocation> ParseDirectiveLocation(std::string_view name);

struct DirectiveDef {
  std::string name;
  std::string description;
  std::vector<InputValue> args;
  std::vector<DirectiveLocation> locations;
  bool repeatable = false;
  bool builtIn = false;

  bool AllowedAt(DirectiveLocation l) const;
  const InputValue* FindArg(std::string_view name) const;
};

struct SchemaSource {
  std::string name;  // shown in messages that point into it
  std::string text;
};

class Schema {
 public:
  // Builds a schema from the prelude followed by `sources`: definitions
  // first, then extensions, in source order. Errors read
  // "<source>:<line>:<column>: <message>".
  struct BuildResult {
    std::shared_ptr<const Schema> schema;
    ErrorList errors;
  };
  static BuildResult Build(const std::vector<SchemaSource>& sources);

  const NamedType* FindType(std::string_view name) const;
  const DirectiveDef* FindDirective(std::string_view name) const;
  const NamedType* QueryType() const { return query_; }
  const NamedType* MutationType() const { return mutation_; }
  const NamedType* SubscriptionType() const { return subscription_; }
  const NamedType* RootType(ast::OperationType op) const;
  // Every type, the hidden ones included (see NamedType::hidden).
  const std::deque<NamedType>& Types() const { return types_; }
  const std::deque<DirectiveDef>& Directives() const { return directives_; }

  // A field of a composite type, the meta fields (__typename everywhere,
  // __schema and __type on the query type) included; nullptr when unknown.
  const Field* FieldOf(const NamedType* parent, std::string_view name) const;
  const Field* TypenameField() const { return &typename_; }
  const Field* SchemaField() const { return &schemaField_; }
  const Field* TypeField() const { return &typeField_; }

  // The built-in prelude text (scalars, directives, introspection types).
  static std::string_view PreludeText();

 private:
  friend class SchemaBuilder;
  std::vector<std::shared_ptr<ast::Document>> documents_;
  std::deque<NamedType> types_;
  std::deque<DirectiveDef> directives_;
  std::deque<TypeRef> refs_;
  std::unordered_map<std::string_view, NamedType*> typeIndex_;
  std::unordered_map<std::string_view, DirectiveDef*> directiveIndex_;
  const NamedType* query_ = nullptr;
  const NamedType* mutation_ = nullptr;
  const NamedType* subscription_ = nullptr;
  Field typename_, schemaField_, typeField_;
};

}  // namespace olvaris::gqlengine
