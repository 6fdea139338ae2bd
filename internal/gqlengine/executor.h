#pragma once
// Execution: a generic executor driven by the schema. Every field of every
// object type is served by one bound resolver (a member read or a function);
// the bindings are checked against the schema when the executable is built,
// so the null rules follow from the field types in one place.
// Bindings and the executable: executor.cpp; one run of an operation:
// execution.h; subscriptions: subscription.cpp; the engine and its document
// cache: engine.cpp.
#include <any>
#include <exception>
#include <functional>
#include <list>
#include <memory>
#include <mutex>
#include <optional>
#include <string>
#include <typeinfo>
#include <unordered_map>
#include <vector>

#include "internal/gqlengine/context.h"
#include "internal/gqlengine/pool.h"
#include "internal/gqlengine/resolved.h"
#include "internal/gqlengine/schema.h"
#include "internal/gqlengine/validate.h"

namespace olvaris::gqlengine {

class Executable;
class Execution;
class FieldContext;
struct Operation;

// The message of a null in a non-null position whose value was absent.
inline constexpr const char* kNonNullMessage = "the requested element is null which the schema does not allow";
inline constexpr const char* kInternalError = "internal system error";

using FieldResolver = std::function<Resolved(const void* source, FieldContext& fc)>;
// Whether a binding can serve a field of type t; `expect` describes the binding.
using FitsFn = bool (*)(const TypeRef* t, const Executable& ex);

class Bindings {
 public:
  // The resolver of type.field; fits/describe check it against the schema.
  void Field(std::string type, std::string field, FieldResolver fn, FitsFn fits = nullptr, std::string describe = {});
  // The C++ record type (by key) whose values stand for objects of `type`.
  void ObjectKey(std::string type, const void* key);

 private:
  friend class Executable;
  struct Entry {
    std::string type, field;
    FieldResolver fn;
    FitsFn fits;
    std::string describe;
  };
  std::vector<Entry> fields_;
  std::vector<std::pair<std::string, const void*>> keys_;
};

// One field as collected from a selection set (fields with one response key
// merged), with its arguments coerced once per operation.
struct CollectedField {
  enum class Meta : std::uint8_t { None, Typename, Schema, Type };
  std::string_view responseKey;
  std::string_view name;
  const Field* def = nullptr;
  const FieldResolver* resolver = nullptr;
  Meta meta = Meta::None;
  std::vector<const ast::Selection*> nodes;
  Json args = Json::object();
  // Set when the arguments cannot be coerced (a variable's null where the
  // argument allows none): the field fails with it before its resolver runs.
  std::optional<GqlError> argumentError;
  bool deferred = false;  // under @defer; delivered with the rest all the same
};
using FieldList = std::vector<CollectedField>;

// The record of one field execution (or one list element), current while
// its resolver and completion run. Resolvers read arguments and the request
// context through it and may add errors.
class FieldContext {
 public:
  FieldContext(Execution& ex, const FieldContext* parent, std::string_view object, const CollectedField* field,
               std::optional<std::int64_t> index = std::nullopt)
      : ex_(ex), parent_(parent), object_(object), field_(field), index_(index) {}

  const FieldContext* Parent() const { return parent_; }
  std::string_view ObjectName() const { return object_; }  // the type that declares the field
  const CollectedField& Field() const { return *field_; }
  std::string_view ResponseKey() const { return field_->responseKey; }
  std::optional<std::int64_t> Index() const { return index_; }
  const Json& Args() const { return field_->args; }
  const Context& Ctx() const;
  const Json& Variables() const;
  Path GetPath() const;
  // Records an error; without a path it gets this field's path.
  void AddError(GqlError e) const;
  bool HasErrorAt(const Path& p) const;
  Execution& Exec() const { return ex_; }

  // The answer of `call`, made once per operation (per event of a
  // subscription) for all the fields that ask under the same key, which
  // names the call and its arguments: aliases of one field cost one call to
  // a peer. Concurrent askers wait for the first; when the call throws,
  // nothing is kept and the next asker calls again.
  template <class T, class F>
  T Shared(const std::string& key, F&& call) const {
    std::any v = SharedAnswer(key + '\0' + typeid(T).name(), [&] { return std::any(T(call())); });
    return std::any_cast<T>(std::move(v));
  }

 private:
  std::any SharedAnswer(const std::string& key, const std::function<std::any()>& call) const;

  Execution& ex_;
  const FieldContext* parent_;
  std::string_view object_;
  const CollectedField* field_;
  std::optional<std::int64_t> index_;
};

struct ExecutorOptions {
  WorkerPool* pool = nullptr;  // null: the shared pool
  bool parallel = true;        // query root fields that call resolvers on pool tasks
  // Turns an exception that escaped a field into its error; the default
  // writes the failure to standard error and answers "internal system error".
  std::function<GqlError(std::exception_ptr)> recover;
  // An operation that completes more fields, or whose response (errors
  // included) grows past this many bytes, is stopped with one error and no
  // data: a small document can otherwise expand into an answer of gigabytes.
  std::size_t maxFields = 500000;
  std::size_t maxResponseBytes = std::size_t(64) << 20;
  // Subscription root fields whose events complete alike for every
  // subscriber with the same document and variables (their selections read
  // the event only, never the request's context): such an event is
  // completed once and the response shared.
  std::vector<std::string> sharedEvents;
};

// The error of an operation stopped by those limits.
std::string ResponseLimitMessage(const ExecutorOptions& opts);

// The schema joined to its bindings, checked once, shared by all requests.
class Executable : public std::enable_shared_from_this<Executable> {
 public:
  struct BuildResult {
    std::shared_ptr<const Executable> executable;
    std::vector<std::string> errors;
  };
  // Checks that every field of every object type is bound exactly once and
  // that each binding fits its field's type. Introspection is bound here.
  static BuildResult Build(std::shared_ptr<const Schema> schema, Bindings bindings, ExecutorOptions opts = {});
  friend FieldList CollectRootFields(std::shared_ptr<const Schema> schema, const Operation& op);

  const Schema& schema() const { return *schema_; }
  const NamedType* TypeForKey(const void* key) const;
  const void* KeyForType(const NamedType* t) const;
  const FieldResolver* ResolverFor(const gqlengine::Field* f) const;
  const ExecutorOptions& Options() const { return opts_; }

 private:
  std::shared_ptr<const Schema> schema_;
  ExecutorOptions opts_;
  std::unordered_map<const gqlengine::Field*, FieldResolver> resolvers_;
  std::unordered_map<const void*, const NamedType*> byKey_;
  std::unordered_map<const NamedType*, const void*> keyOf_;
};

struct Response {
  std::optional<std::string> data;  // JSON text; absent: no "data" member
  ErrorList errors;
  Json extensions;  // object or null

  void AppendJson(std::string& out) const;  // {"errors":[...],"data":...,"extensions":{...}}
  std::string ToJson() const {
    std::string s;
    AppendJson(s);
    return s;
  }
};

// A response written out as JSON text, once: it is never changed, so the
// subscribers of one shared event hold the same text instead of a copy each.
using ResponseText = std::shared_ptr<const std::string>;
ResponseText WriteResponse(const Response& r);

// An operation ready to run: validated document, selected operation and
// coerced variables.
struct Operation {
  std::shared_ptr<const PreparedDocument> document;
  const ast::Definition* definition = nullptr;
  Json variables = Json::object();

  ast::OperationType Kind() const { return definition->operation; }
  std::string_view Name() const { return definition->name; }
};

// The root fields that executing `op` runs, collected as execution does
// (@skip/@include applied, fragments expanded, fields of one response key
// merged, arguments coerced), for a look at an operation before it runs.
// Resolvers are not looked up; the list refers into op's document and schema.
FieldList CollectRootFields(std::shared_ptr<const Schema> schema, const Operation& op);

// Coerces the request's variables by the operation's definitions; a value
// nested deeper than maxDepth is refused.
ErrorList CoerceVariables(const PreparedDocument& doc, const ast::Definition& op, const Json& input, Json& out,
                          int maxDepth = kRequestLimits.maxDepth);

// A running subscription: one response per event.
class Subscription {
 public:
  ~Subscription();
  // Delivers the stream: each event's response goes to onResponse on a
  // worker of the executable's pool, then onEnd runs once (the stream
  // ended, ctx is done or Stop was called). No thread waits in between; the
  // stream keeps `sub` until onEnd. Subscribers of a shared event
  // (ExecutorOptions::sharedEvents) get the same text. Use either this or Next.
  static void Start(std::shared_ptr<Subscription> sub, const Context& ctx, std::function<void(ResponseText)> onResponse,
                    std::function<void()> onEnd);
  void Stop();
  // Waits for the next event's response, or nullopt at the end of the stream.
  std::optional<Response> Next(const Context& ctx);

 private:
  friend class Engine;
  struct Pulled;
  struct Completed;
  class SharedResponses;
  Subscription() = default;
  // The event's response and its text, shared with subscribers that
  // complete it alike.
  std::shared_ptr<const Completed> Complete(const Context& ctx, const Resolved& event);
  Response Render(const Context& ctx, const Resolved& event);  // completes the event here
  std::shared_ptr<Pulled> pulled_;                             // Next's events, once it started the stream
  std::shared_ptr<const Operation> op_;
  std::shared_ptr<const Executable> exe_;
  std::unique_ptr<Execution> exec_;
  std::shared_ptr<EventSource> source_;
  const CollectedField* field_ = nullptr;
  const NamedType* root_ = nullptr;
  bool shared_ = false;  // its events' responses are shared (ExecutorOptions::sharedEvents)
};

struct Request {
  std::string query;
  std::string operationName;
  Json variables;  // object or null
};

// The operation cache keeps parsed and validated documents by their text,
// the least recently used dropped first, within a count and a byte budget. A
// parsed document costs some 16 to 40 times its text, so the count alone
// would let 1,000 documents of 1 MiB hold gigabytes. A document that costs
// more than a share of the budget is run but not kept.
inline constexpr std::size_t kOperationCacheEntries = 1000;
inline constexpr std::size_t kOperationCacheBytes = std::size_t(64) << 20;
inline constexpr std::size_t kOperationCacheLargestShare = 8;  // at most 1/8 of the budget for one document

struct EngineOptions {
  std::size_t cacheSize = kOperationCacheEntries;  // documents kept; 0: none
  std::size_t cacheBytes = kOperationCacheBytes;   // what the kept documents may cost together
  // What one document costs against cacheBytes; empty: its text and DocumentBytes.
  std::function<std::size_t(const std::string& text, const PreparedDocument&)> cacheCost;
  ParseOptions parse = kRequestLimits;
  ValidationOptions validation;
};

class Engine {
 public:
  explicit Engine(std::shared_ptr<const Executable> exe, EngineOptions opts = {});
  ~Engine();

  struct Prepared {
    std::shared_ptr<const Operation> operation;  // null on errors
    ErrorList errors;                            // parse, validation, operation choice or variable errors
  };
  // Parse (cached by text), validate, choose the operation, coerce variables.
  Prepared Prepare(const Request& req);

  // Runs a query or mutation: one response.
  Response Execute(const Context& ctx, const Operation& op);

  struct Subscribed {
    std::unique_ptr<Subscription> subscription;  // null when setup failed
    ErrorList errors;
  };
  Subscribed Subscribe(const Context& ctx, std::shared_ptr<const Operation> op);

  // Prepare and Execute for a query or mutation in one go; errors of the
  // preparation give a response without data. Parsing and validating a new
  // document run on the calling thread when it is small and shallow enough
  // for the stack left there, otherwise on a thread of the executable's
  // worker pool (the calling thread waits), whose stack the pool's owner sets.
  Response Run(const Context& ctx, const Request& req);

  const Executable& GetExecutable() const { return *exe_; }
  std::size_t CachedDocuments() const;
  std::size_t CachedBytes() const;  // the kept documents' cost together
  // The pool whose threads run the executable's requests.
  static WorkerPool& PoolOf(const Executable& exe);

 private:
  // The prepared document (or its errors) kept and its operation chosen.
  Prepared Finish(const Request& req, PrepareResult r);
  Prepared Choose(const Request& req, std::shared_ptr<const PreparedDocument> doc);
  Response ExecuteHere(const Context& ctx, const Operation& op);
  Subscribed SubscribeHere(const Context& ctx, std::shared_ptr<const Operation> op);
  std::shared_ptr<const PreparedDocument> Cached(const std::string& text);
  void Store(const std::string& text, std::shared_ptr<const PreparedDocument> doc);

  std::shared_ptr<const Executable> exe_;
  EngineOptions opts_;
  struct CacheEntry {
    std::string text;
    std::shared_ptr<const PreparedDocument> doc;
    std::size_t cost = 0;
  };
  mutable std::mutex cacheMu_;
  std::list<CacheEntry> lru_;
  std::unordered_map<std::string_view, std::list<CacheEntry>::iterator> cacheIndex_;
  std::size_t cacheBytes_ = 0;
};

}  // namespace olvaris::gqlengine
