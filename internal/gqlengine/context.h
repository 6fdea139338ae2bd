#pragma once
// The request context handed through execution to every resolver: named
// values (the user token, the operation) and cancellation (a subscription
// ends when its request context is cancelled). Copies share their state.
#include <any>
#include <atomic>
#include <chrono>
#include <condition_variable>
#include <cstdint>
#include <functional>
#include <map>
#include <memory>
#include <mutex>
#include <string>
#include <string_view>
#include <vector>

namespace olvaris::gqlengine {

class CancelSignal {
 public:
  void Cancel() {
    std::map<std::uint64_t, std::function<void()>> hooks;
    {
      std::lock_guard lk(mu_);
      done_ = true;
      hooks.swap(hooks_);
    }
    cv_.notify_all();
    for (auto& [id, fn] : hooks) fn();
  }
  // fn runs once on the cancelling thread (at once when already
  // cancelled); the number withdraws it (0: it ran already).
  std::uint64_t AddHook(const std::function<void()>& fn) {
    {
      std::lock_guard lk(mu_);
      if (!done_) {
        hooks_.emplace(++nextHook_, fn);
        return nextHook_;
      }
    }
    fn();
    return 0;
  }
  // A hook that is running already may still finish after this.
  void RemoveHook(std::uint64_t id) {
    std::lock_guard lk(mu_);
    hooks_.erase(id);
  }
  bool Done() const { return done_.load(std::memory_order_acquire); }
  // True when cancelled within the time.
  template <class Rep, class Period>
  bool WaitFor(std::chrono::duration<Rep, Period> d) {
    std::unique_lock lk(mu_);
    return cv_.wait_for(lk, d, [&] { return done_.load(); });
  }

 private:
  std::atomic<bool> done_{false};
  std::mutex mu_;
  std::condition_variable cv_;
  std::map<std::uint64_t, std::function<void()>> hooks_;  // under mu_
  std::uint64_t nextHook_ = 0;
};

// Withdraws its hook from every signal when it goes.
class DoneHook {
 public:
  DoneHook() = default;
  DoneHook(DoneHook&& o) noexcept : added_(std::move(o.added_)) {}
  DoneHook& operator=(DoneHook&& o) noexcept {
    if (this != &o) {
      Reset();
      added_ = std::move(o.added_);
    }
    return *this;
  }
  ~DoneHook() { Reset(); }
  void Reset() {
    for (auto& [signal, id] : added_)
      if (id) signal->RemoveHook(id);
    added_.clear();
  }

 private:
  friend class Context;
  std::vector<std::pair<std::shared_ptr<CancelSignal>, std::uint64_t>> added_;
};

class Context {
 public:
  Context() = default;

  // A context that also carries `value` under `key` (the newest wins).
  Context WithValue(std::string key, std::any value) const {
    Context c = *this;
    c.values_ = std::make_shared<const Node>(Node{values_, std::move(key), std::move(value)});
    return c;
  }
  // A context with a cancel signal of its own, also done when this one is.
  Context WithCancel() const {
    Context c = *this;
    c.cancels_.push_back(std::make_shared<CancelSignal>());
    return c;
  }
  // Cancels the innermost signal made by WithCancel (none: no effect).
  void Cancel() const {
    if (!cancels_.empty()) cancels_.back()->Cancel();
  }
  bool Done() const {
    for (const auto& c : cancels_)
      if (c->Done()) return true;
    return false;
  }
  // fn runs once, on the thread that cancels (at once when done already),
  // until the hook goes; a context that cannot be cancelled never runs it.
  [[nodiscard]] DoneHook OnDone(std::function<void()> fn) const {
    DoneHook h;
    auto once = std::make_shared<std::atomic<bool>>(false);
    auto call = [once, fn = std::move(fn)] {
      if (!once->exchange(true)) fn();
    };
    for (const auto& c : cancels_) {
      h.added_.emplace_back(c, c->AddHook(call));
      if (once->load()) break;
    }
    return h;
  }

  template <class T>
  const T* Value(std::string_view key) const {
    for (const Node* n = values_.get(); n; n = n->parent.get())
      if (n->key == key) return std::any_cast<T>(&n->value);
    return nullptr;
  }

 private:
  struct Node {
    std::shared_ptr<const Node> parent;
    std::string key;
    std::any value;
  };
  std::shared_ptr<const Node> values_;
  std::vector<std::shared_ptr<CancelSignal>> cancels_;
};

}  // namespace olvaris::gqlengine
