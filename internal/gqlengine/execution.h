#pragma once
// One run of an operation (or of one subscription's events): its context,
// errors, limits and collected fields. Within the engine only; resolvers
// reach it through FieldContext.
//   execution.cpp  completing fields, lists and the root selection set
//   collect.cpp    field collection, memoised per selection and object type
//   coercion.cpp   argument and variable coercion
#include <atomic>
#include <cstdint>
#include <mutex>
#include <shared_mutex>
#include <unordered_map>

#include "internal/gqlengine/executor.h"

namespace olvaris::gqlengine {

class Execution {
 public:
  Execution(const Executable& exe, const Operation& op, Context ctx)
      : exe_(exe),
        s_(exe.schema()),
        op_(op),
        ctx_(std::move(ctx)),
        pool_(exe.Options().pool),
        parallel_(exe.Options().parallel),
        id_(NextId()) {}

  const Context& Ctx() const { return ctx_; }
  WorkerPool& Pool() const { return pool_ ? *pool_ : WorkerPool::Shared(); }
  void SetContext(Context c) { ctx_ = std::move(c); }
  const Json& Variables() const { return op_.variables; }
  const Operation& Op() const { return op_; }
  const Schema& schema() const { return s_; }

  // ---- the operation's limits on completed fields and response bytes
  bool CountField();
  bool CountFields(std::size_t n);  // false once over the limit
  void CountBytes(std::size_t n);
  bool Over() const { return over_.load(std::memory_order_relaxed); }
  // Before each event of a subscription: its limits and shared answers start afresh.
  void ResetLimits();

  // ---- errors
  void Record(const FieldContext* fc, GqlError e);
  bool HasErrorAt(const Path& p);
  ErrorList TakeErrors();
  void Fail(const FieldContext* fc, std::exception_ptr ep);

  // ---- field collection
  // The fields of the operation's selection set for the root type.
  const FieldList& RootFields(const NamedType* root);
  // The fields of a collected field's sub-selections (its nodes' joined) for
  // one runtime type.
  const FieldList& SubFields(const CollectedField& cf, const NamedType* type);

  // ---- selection sets and fields
  bool ExecuteSelectionSet(const NamedType* type, const void* src, const FieldList& fields, const FieldContext* parent,
                           std::string& out);
  // Appends the field's value; false (nothing appended) for null.
  bool ExecuteField(const NamedType* parentType, const void* src, const CollectedField& cf, const FieldContext* parent,
                    std::string& out);
  // The same for a field already counted; adds the bytes of a leaf to leafBytes.
  bool RunField(const NamedType* parentType, const void* src, const CollectedField& cf, const FieldContext* parent,
                std::string& out, std::size_t& leafBytes);
  Resolved Resolve(FieldContext& fc, const CollectedField& cf, const void* src);
  bool Complete(const FieldContext& fc, const TypeRef* type, const CollectedField& cf, const Resolved& v,
                std::string& out);

  // ---- answers shared by the fields of one operation (FieldContext::Shared)
  std::any SharedAnswer(const std::string& key, const std::function<std::any()>& call);

  // ---- roots
  std::optional<std::string> ExecuteQuery(const NamedType* root);
  std::optional<std::string> ExecuteMutation(const NamedType* root);

 private:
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

  // The memoised fields of `key`: the operation's selection set `one`, or the
  // collected field `merged` whose sub-selections are joined.
  const FieldList& Collect(const void* key, const NamedType* type, const ast::SelectionSet* one,
                           const CollectedField* merged);
  // usesVariables is set when a @skip or @include on the way read a variable.
  void CollectInto(const NamedType* type, const ast::SelectionSet& root, FieldList& out,
                   std::unordered_map<std::string_view, std::size_t>& index, std::vector<std::string_view>& visited,
                   bool rootDeferred, bool& usesVariables);
  bool Included(const std::vector<ast::Directive>& ds, bool& usesVariables);
  bool Applies(std::string_view condition, const NamedType* type);

  bool CompleteElement(const FieldContext& fc, const TypeRef* item, const CollectedField& cf, const Resolved& list,
                       std::size_t i, std::string& out);
  bool CompleteList(const FieldContext& fc, const TypeRef* item, const CollectedField& cf, const Resolved& v,
                    std::string& out);

  // Tells executions apart for the per-thread memo of the last collected
  // fields (Collect): an address may be reused, the number never is.
  static std::uint64_t NextId();

  const Executable& exe_;
  const Schema& s_;
  const Operation& op_;
  Context ctx_;
  WorkerPool* pool_;  // null: the shared pool, started on first use
  bool parallel_;
  const std::uint64_t id_;
  std::mutex errMu_;
  ErrorList errors_;
  std::shared_mutex memoMu_;
  std::unordered_map<MemoKey, std::shared_ptr<const FieldList>, MemoHash> memo_;
  struct SharedSlot {
    std::once_flag once;
    std::any value;
  };
  std::mutex sharedMu_;
  std::unordered_map<std::string, std::shared_ptr<SharedSlot>> shared_;
  std::atomic<std::size_t> fields_{0}, bytes_{0};
  std::atomic<bool> over_{false};
};

// Coerces the field's arguments once per collected field: the first node's
// (merged nodes carry the same arguments, validation made sure of it). A null
// that reaches a non-null argument through a variable is the field's error
// (argumentError), before its resolver runs.
void CoerceArguments(const ast::Document& doc, const Json& variables, CollectedField& cf);

}  // namespace olvaris::gqlengine
