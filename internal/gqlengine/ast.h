#pragma once
// The syntax tree of GraphQL documents, executable and type-system alike.
// Names are views into the document's source text, which the Document owns;
// string values are unescaped copies.
#include <cstdint>
#include <memory>
#include <mutex>
#include <string>
#include <string_view>
#include <vector>

#include "internal/gqlengine/errors.h"

namespace olvaris::gqlengine::ast {

using Pos = std::uint32_t;  // byte offset into the source

enum class ValueKind : std::uint8_t { Variable, Int, Float, String, Boolean, Null, Enum, List, Object };

struct ObjectField;

struct Value {
  ValueKind kind = ValueKind::Null;
  bool block = false;    // a block string
  bool boolean = false;  // Boolean
  Pos pos = 0;
  std::string text;  // variable or enum name, number as written, string contents
  std::vector<Value> list;
  std::vector<ObjectField> fields;
};

struct ObjectField {
  std::string_view name;
  Pos pos = 0;
  Value value;
};

struct Type {
  enum Kind : std::uint8_t { Named, List, NonNull } kind = Named;
  Pos pos = 0;
  std::string_view name;     // Named
  std::unique_ptr<Type> of;  // List, NonNull
};

struct Argument {
  std::string_view name;
  Pos pos = 0;
  Value value;
};

struct Directive {
  std::string_view name;
  Pos pos = 0;
  std::vector<Argument> arguments;
};

struct Selection;

struct SelectionSet {
  Pos pos = 0;
  std::vector<Selection> selections;
  bool present = false;
};

struct Selection {
  enum Kind : std::uint8_t { Field, FragmentSpread, InlineFragment } kind = Field;
  Pos pos = 0;
  std::string_view alias;          // Field, may be empty
  std::string_view name;           // field name or fragment name
  std::string_view typeCondition;  // InlineFragment, may be empty
  std::vector<Argument> arguments;
  std::vector<Directive> directives;
  SelectionSet selectionSet;

  std::string_view ResponseKey() const { return alias.empty() ? name : alias; }
};

enum class OperationType : std::uint8_t { Query, Mutation, Subscription };
std::string_view OperationTypeName(OperationType t);  // "query", "mutation", "subscription"

struct VariableDefinition {
  std::string_view name;
  Pos pos = 0;
  Type type;
  bool hasDefault = false;
  Value defaultValue;
  std::vector<Directive> directives;
};

struct InputValueDefinition {
  std::string description;
  std::string_view name;
  Pos pos = 0;
  Type type;
  bool hasDefault = false;
  Value defaultValue;
  std::vector<Directive> directives;
};

struct FieldDefinition {
  std::string description;
  std::string_view name;
  Pos pos = 0;
  std::vector<InputValueDefinition> arguments;
  Type type;
  std::vector<Directive> directives;
};

struct EnumValueDefinition {
  std::string description;
  std::string_view name;
  Pos pos = 0;
  std::vector<Directive> directives;
};

struct RootOperationType {
  OperationType operation = OperationType::Query;
  std::string_view type;
  Pos pos = 0;
};

enum class DefinitionKind : std::uint8_t {
  Operation,
  Fragment,
  Schema,
  Scalar,
  Object,
  Interface,
  Union,
  Enum,
  InputObject,
  Directive
};

// One definition or extension; the members that a kind does not use stay empty.
struct Definition {
  DefinitionKind kind = DefinitionKind::Operation;
  bool extension = false;
  Pos pos = 0;
  std::string description;
  std::string_view name;
  // Operation
  OperationType operation = OperationType::Query;
  std::vector<VariableDefinition> variables;
  // Fragment
  std::string_view typeCondition;
  // Operation, Fragment
  SelectionSet selectionSet;
  std::vector<Directive> directives;
  // Object, Interface
  std::vector<std::string_view> interfaces;
  std::vector<FieldDefinition> fields;
  // InputObject fields, Directive arguments
  std::vector<InputValueDefinition> inputFields;
  std::vector<EnumValueDefinition> enumValues;
  std::vector<std::string_view> unionMembers;
  std::vector<RootOperationType> rootTypes;
  // Directive
  bool repeatable = false;
  std::vector<std::pair<std::string_view, Pos>> locations;
};

// Where the lines of a source start and how many UTF-8 continuation bytes
// come before each block of it, so that a location costs a search and a
// short count instead of a scan from the start.
class LineIndex {
 public:
  explicit LineIndex(std::string_view src = {});
  Location At(std::string_view src, Pos pos) const;

 private:
  static constexpr std::size_t kBlock = 64;
  std::vector<Pos> lineStarts_;
  std::vector<std::uint32_t> continuations_;  // before each block
};

struct Document {
  std::shared_ptr<const std::string> source;
  std::string sourceName;  // shown in messages that point into the document
  std::vector<Definition> definitions;

  // Line and column (1-based, columns in code points) of a byte offset.
  Location LocationOf(Pos pos) const;

 private:
  mutable std::once_flag linesOnce_;  // built on the first location asked for
  mutable LineIndex lines_;
};

// GraphQL text of a value or a type, as used in messages and introspection.
std::string Print(const Value& v);
std::string Print(const Type& t);

}  // namespace olvaris::gqlengine::ast
