// Subscriptions: setting up the one root field's event stream, delivering
// its events without a thread waiting for them, and completing each event
// as a response.
#include <algorithm>
#include <condition_variable>
#include <deque>
#include <map>
#include <mutex>
#include <tuple>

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

struct Subscription::Completed {
  Response response;
  ResponseText text;  // the response written out
};

void Subscription::Start(std::shared_ptr<Subscription> sub, const Context& ctx,
                         std::function<void(ResponseText)> onResponse, std::function<void()> onEnd) {
  auto source = sub->source_;
  WorkerPool& pool = sub->exec_->Pool();
  EventHandler h;
  h.event = [sub = std::move(sub), ctx, onResponse = std::move(onResponse)](Resolved ev) {
    onResponse(sub->Complete(ctx, ev)->text);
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
  return Complete(ctx, ev)->response;
}

// The responses of events being delivered, by subscription root field
// (executable, operation, variables) and event record. Nothing is held
// alive here: an entry is good while the executable, the document and the
// event it was made from live, so a record later made at the same address
// never finds it.
class Subscription::SharedResponses {
 public:
  // Where one event's response is kept: the first subscriber to come
  // completes it under the slot's lock, so the others wait for it instead
  // of completing it too, and all hold the same text.
  struct Slot {
    std::mutex mu;
    std::shared_ptr<const Completed> completed;  // under mu
  };

  static SharedResponses& Instance() {
    static SharedResponses* s = new SharedResponses();  // used by pool threads until the process ends
    return *s;
  }

  std::shared_ptr<Slot> SlotFor(const std::shared_ptr<const Executable>& exe, const Operation& op,
                                const Resolved& event) {
    std::lock_guard lk(mu_);
    const Key key = KeyOf(exe, op, event);
    if (auto it = entries_.find(key); it != entries_.end())
      for (const Entry& e : it->second)
        if (Same(e.exe, exe) && Same(e.doc, op.document) && Same(e.event, event.Kept()) && e.variables == op.variables)
          return e.slot;
    if (count_ >= kMaxEntries) Sweep();
    auto& list = entries_[key];
    count_ -= std::erase_if(list, [](const Entry& e) { return Gone(e); });
    auto slot = std::make_shared<Slot>();
    list.push_back(Entry{exe, op.document, event.Kept(), op.variables, slot});
    ++count_;
    return slot;
  }

 private:
  // Events in delivery at once are few; past this many responses the gone
  // ones are dropped, and when none has gone, all (a page that is left out
  // is only made again).
  static constexpr std::size_t kMaxEntries = 256;
  using Key = std::tuple<const void*, const void*, const void*>;
  struct Entry {
    std::weak_ptr<const Executable> exe;
    std::weak_ptr<const PreparedDocument> doc;
    std::weak_ptr<const void> event;
    Json variables;
    std::shared_ptr<Slot> slot;
  };

  static Key KeyOf(const std::shared_ptr<const Executable>& exe, const Operation& op, const Resolved& event) {
    return {exe.get(), op.definition, event.Ptr()};
  }
  template <class A, class B>
  static bool Same(const std::weak_ptr<A>& w, const std::shared_ptr<B>& p) {
    return !w.expired() && !w.owner_before(p) && !p.owner_before(w);
  }
  static bool Gone(const Entry& e) { return e.exe.expired() || e.doc.expired() || e.event.expired(); }
  void Sweep() {
    count_ = 0;
    for (auto it = entries_.begin(); it != entries_.end();) {
      std::erase_if(it->second, [](const Entry& e) { return Gone(e); });
      count_ += it->second.size();
      it = it->second.empty() ? entries_.erase(it) : std::next(it);
    }
    if (count_ >= kMaxEntries) {
      entries_.clear();
      count_ = 0;
    }
  }

  std::mutex mu_;
  std::map<Key, std::vector<Entry>> entries_;
  std::size_t count_ = 0;  // entries' responses together
};

std::shared_ptr<const Subscription::Completed> Subscription::Complete(const Context& ctx, const Resolved& event) {
  auto render = [&] {
    auto c = std::make_shared<Completed>();
    c->response = Render(ctx, event);
    c->text = WriteResponse(c->response);
    return std::shared_ptr<const Completed>(std::move(c));
  };
  // Only a record with an owner can be told apart from one made later at
  // its address.
  if (!shared_ || event.GetKind() != Resolved::Kind::Object || !event.Kept()) return render();
  auto slot = SharedResponses::Instance().SlotFor(exe_, *op_, event);
  std::lock_guard lk(slot->mu);
  if (!slot->completed) slot->completed = render();
  return slot->completed;
}

Response Subscription::Render(const Context& ctx, const Resolved& event) {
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
    if (v.GetKind() == Resolved::Kind::Errors) {
      for (const auto& e : v.ErrorsList()) ex.Record(&fc, e);
    } else if (v.GetKind() != Resolved::Kind::Stream) {
      throw std::logic_error("subscription resolver of " + std::string(cf.name) + " returned no event stream");
    } else {
      sub->source_ = v.StreamSource();
      sub->field_ = &cf;
      const auto& shared = exe_->Options().sharedEvents;
      sub->shared_ = std::find(shared.begin(), shared.end(), cf.name) != shared.end();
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
