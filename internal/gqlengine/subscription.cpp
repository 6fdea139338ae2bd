// Subscriptions: setting up the one root field's event stream, delivering
// its events without a thread waiting for them, and completing each event
// as a response.
#include <condition_variable>
#include <deque>
#include <mutex>

#include "internal/gqlengine/bind.h"
#include "internal/gqlengine/execution.h"
#include "internal/gqlengine/pool.h"

namespace olvaris::gqlengine {

namespace bind_detail {

void QueueSource::Start(const Context& ctx, WorkerPool& pool, EventHandler handler) {
  {
    std::lock_guard lk(mu_);
    pool_ = &pool;
    handler_ = std::move(handler);
    self_ = shared_from_this();
    std::weak_ptr<QueueSource> weak = self_;
    Watch([weak] {
      if (auto s = weak.lock()) s->Kick();
    });
    hook_ = ctx.OnDone([weak] {
      if (auto s = weak.lock()) s->Stop();
    });
  }
  Kick();  // what was queued before the start
}

void QueueSource::Stop() {
  stopping_ = true;
  if (pool_.load()) Kick();
}

void QueueSource::Kick() {
  if (pending_.fetch_add(1, std::memory_order_acq_rel) != 0) return;
  pool_.load()->Post([s = shared_from_this()] { s->Run(); });
}

void QueueSource::Run() {
  std::size_t seen = pending_.load(std::memory_order_acquire);
  for (;;) {
    if (!ended_) Drain();
    const std::size_t before = pending_.fetch_sub(seen, std::memory_order_acq_rel);
    if (before == seen) return;
    seen = before - seen;  // kicked meanwhile: look again
  }
}

void QueueSource::Drain() {
  while (!stopping_.load()) {
    std::optional<Resolved> v = TakeNext();
    // Nothing is sent after the close, so what the close left is taken next.
    if (!v && (!Closed() || !(v = TakeNext()))) {
      if (!Closed()) return;
      break;
    }
    try {
      handler_.event(std::move(*v));
    } catch (...) {
      stopping_ = true;  // the handler could not take it: the stream ends
    }
  }
  Finish();
}

void QueueSource::Finish() {
  ended_ = true;
  Watch(nullptr);
  EventHandler handler;
  DoneHook hook;
  std::shared_ptr<QueueSource> self;
  {
    std::lock_guard lk(mu_);
    handler = std::move(handler_);
    hook = std::move(hook_);
    self = std::move(self_);
  }
  hook.Reset();
  if (handler.end) handler.end();
}

}  // namespace bind_detail

struct Subscription::Pulled {
  std::mutex mu;
  std::condition_variable cv;
  std::deque<Resolved> events;
  bool ended = false;
};

Subscription::~Subscription() {
  if (source_) source_->Stop();
}

void Subscription::Start(std::shared_ptr<Subscription> sub, const Context& ctx,
                         std::function<void(Response)> onResponse, std::function<void()> onEnd) {
  auto source = sub->source_;
  WorkerPool& pool = sub->exec_->Pool();
  EventHandler h;
  h.event = [sub = std::move(sub), ctx, onResponse = std::move(onResponse)](Resolved ev) {
    onResponse(sub->Complete(ctx, ev));
  };
  h.end = std::move(onEnd);
  source->Start(ctx, pool, std::move(h));
}

void Subscription::Stop() {
  if (source_) source_->Stop();
}

std::optional<Response> Subscription::Next(const Context& ctx) {
  if (!pulled_) {
    pulled_ = std::make_shared<Pulled>();
    EventHandler h;
    h.event = [p = pulled_](Resolved ev) {
      std::lock_guard lk(p->mu);
      p->events.push_back(std::move(ev));
      p->cv.notify_all();
    };
    h.end = [p = pulled_] {
      std::lock_guard lk(p->mu);
      p->ended = true;
      p->cv.notify_all();
    };
    source_->Start(ctx, exec_->Pool(), std::move(h));
  }
  // Completed here, on the caller's thread, which owns this subscription.
  std::unique_lock lk(pulled_->mu);
  pulled_->cv.wait(lk, [&] { return !pulled_->events.empty() || pulled_->ended; });
  if (pulled_->events.empty()) return std::nullopt;
  Resolved ev = std::move(pulled_->events.front());
  pulled_->events.pop_front();
  lk.unlock();
  return Complete(ctx, ev);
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
