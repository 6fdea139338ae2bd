/*
 * Builds the executable schema and turns a prepared operation into a response producer. New binds
 * the object types and the caller's roots, then builds one engine that Exec, Stream and Engine()
 * share from then on. Exec chooses by operation kind: a query or mutation yields one engine
 * result, a subscription yields each next event until it ends, and anything else yields one error.
 * Stream is the push form for subscriptions and reports a setup failure as a single response
 * followed by onEnd.
 */
#include "internal/graphql/model/exec.h"

#include "internal/graphql/model/schema.h"
#include "internal/graphql/model/selections.h"

namespace olvaris::graphql {

using gqlengine::Context;
using gqlengine::Operation;
using gqlengine::Response;

utils::Result<std::shared_ptr<ExecutableSchema>> ExecutableSchema::New(
    std::function<void(gqlengine::Bindings&)> bindRoots, std::shared_ptr<const gqlengine::Schema> schema,
    gqlengine::EngineOptions engine, gqlengine::ExecutorOptions exec) {
  auto es = std::shared_ptr<ExecutableSchema>(new ExecutableSchema());
  es->schema_ = schema;
  gqlengine::Bindings b;
  BindObjectTypes(b);
  // Roots are bound after the object types. A null bindRoots leaves Query, Mutation and
  // Subscription unbound, and Build then reports those fields as not bound.
  if (bindRoots) bindRoots(b);
  // A page's selections read the group's record only (selections.cpp), so
  // its members' answers are made once per event.
  exec.sharedEvents.emplace_back("cadRecordings");
  // Schema() resolves a null schema_ to the process-wide schema before building.
  auto built = gqlengine::Executable::Build(es->Schema(), std::move(b), std::move(exec));
  if (!built.executable) {
    std::string text;
    // All build errors are joined with "; " into one message.
    for (const auto& e : built.errors) text += (text.empty() ? "" : "; ") + e;
    return utils::Error("binding the GraphQL schema: " + text);
  }
  es->engine_ = std::make_shared<gqlengine::Engine>(built.executable, engine);
  return es;
}

std::shared_ptr<const gqlengine::Schema> ExecutableSchema::Schema() const {
  // The fallback is applied on each call and not stored, so schema_ stays null when New was given
  // null.
  return schema_ ? schema_ : ProcessSchema();
}

std::pair<int, bool> ExecutableSchema::Complexity(std::string_view, std::string_view, int,
                                                  const utils::json::Json&) const {
  return {0, false};
}

namespace {

// The done flag is shared by every copy of the returned producer, so the response comes once in
// total: fn runs on the first call, and each later call yields nullopt.
ResponseProducer Once(std::function<Response(const Context&)> fn) {
  auto done = std::make_shared<bool>(false);
  return [done, fn = std::move(fn)](const Context& ctx) -> std::optional<Response> {
    if (*done) return std::nullopt;
    *done = true;
    return fn(ctx);
  };
}

ResponseProducer Unsupported() {
  return Once([](const Context&) {
    Response r;
    r.errors.emplace_back("unsupported GraphQL operation");
    return r;
  });
}

}  // namespace

ResponseProducer ExecutableSchema::Exec(const Context& ctx) const {
  auto op = GetOperationContext(ctx);
  if (!op) return Unsupported();
  // Copied so the returned closure keeps the engine alive independently of this schema object.
  auto engine = engine_;
  std::string_view kind = gqlengine::ast::OperationTypeName(op->Kind());
  if (kind == "query" || kind == "mutation")
    return Once([engine, op](const Context& c) { return engine->Execute(c, *op); });
  if (kind == "subscription") {
    // Subscribe runs now, with the Exec context, not on the first call of the producer.
    auto s = engine->Subscribe(ctx, op);
    if (!s.subscription) {
      // Setup failed: one response with the errors and no data.
      auto errors = std::make_shared<gqlengine::ErrorList>(std::move(s.errors));
      return Once([errors](const Context&) {
        Response r;
        r.errors = *errors;
        return r;
      });
    }
    std::shared_ptr<gqlengine::Subscription> sub = std::move(s.subscription);
    // Each call pulls the next event's response; the subscription decides when the stream ends.
    return [sub](const Context& c) { return sub->Next(c); };
  }
  return Unsupported();
}

void ExecutableSchema::Stream(const Context& ctx, std::function<void(gqlengine::ResponseText)> onResponse,
                              std::function<void()> onEnd) const {
  auto op = GetOperationContext(ctx);
  gqlengine::Engine::Subscribed s;
  if (!op)
    s.errors.emplace_back("unsupported GraphQL operation");
  else
    s = engine_->Subscribe(ctx, op);
  // A missing operation and a failed Subscribe take the same path: one error response, then onEnd.
  if (!s.subscription) {
    Response r;
    r.errors = std::move(s.errors);
    onResponse(gqlengine::WriteResponse(r));
    onEnd();
    return;
  }
  // Ownership of the subscription passes to Start, which delivers responses through the two
  // callbacks.
  gqlengine::Subscription::Start(std::move(s.subscription), ctx, std::move(onResponse), std::move(onEnd));
}

}  // namespace olvaris::graphql
