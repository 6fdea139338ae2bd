// Subscriptions: setting up the one root field's event stream, and
// completing each event as a response.
#include "internal/gqlengine/execution.h"

namespace olvaris::gqlengine {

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

}  // namespace olvaris::gqlengine
