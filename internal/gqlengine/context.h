#pragma once
// The request context handed through execution to every resolver: named
// values (the user token, the operation) and cancellation (a subscription
// ends when its request context is cancelled). Copies share their state.
#include <any>
#include <atomic>
#include <chrono>
#include <condition_variable>
#include <memory>
#include <mutex>
#include <string>
#include <string_view>
#include <vector>

namespace olvaris::gqlengine {

class CancelSignal {
 public:
  void Cancel() {
    {
      std::lock_guard lk(mu_);
      done_ = true;
    }
    cv_.notify_all();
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
