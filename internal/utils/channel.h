#pragma once
// A closable bounded channel for handing values between tasks.
// Capacity 0 is a rendezvous: Send returns only once a receiver took the value.
#include <chrono>
#include <condition_variable>
#include <cstddef>
#include <cstdint>
#include <deque>
#include <functional>
#include <memory>
#include <mutex>
#include <optional>

namespace olvaris::utils {

enum class RecvStatus { Value, Timeout, Closed };

template <class T>
class Channel {
 public:
  explicit Channel(std::size_t capacity = 0) : capacity_(capacity) {}
  Channel(const Channel&) = delete;
  Channel& operator=(const Channel&) = delete;

  // Blocks while the channel is full. False when the channel is (or gets) closed.
  bool Send(T value) { return SendUntil(std::move(value), std::nullopt); }

  // Like Send, but gives up after the time-out (false).
  template <class Rep, class Period>
  bool SendFor(T value, std::chrono::duration<Rep, Period> timeout) {
    return SendUntil(std::move(value), std::chrono::steady_clock::now() + timeout);
  }

  // Never blocks: false when full or closed. A rendezvous channel accepts only
  // when a receiver is waiting.
  bool TrySend(T value) {
    std::shared_ptr<const std::function<void()>> ready;
    {
      std::lock_guard lk(mu_);
      if (closed_) return false;
      if (capacity_ == 0 ? waitingReceivers_ <= queue_.size() : queue_.size() >= capacity_) return false;
      queue_.push_back({++sent_, std::move(value)});
      recvCv_.notify_one();
      ready = ready_;
    }
    if (ready) (*ready)();
    return true;
  }

  // A receiver that waits on no thread: fn runs after each value queued and
  // after the close, on the sending (closing) thread, outside the lock.
  // Null withdraws it; a call already under way may still finish.
  void OnReady(std::function<void()> fn) {
    std::lock_guard lk(mu_);
    ready_ = fn ? std::make_shared<const std::function<void()>>(std::move(fn)) : nullptr;
  }

  // Blocks until a value arrives; nullopt once closed and drained.
  std::optional<T> Receive() {
    T out;
    if (ReceiveUntil(out, std::nullopt) == RecvStatus::Value) return std::optional<T>(std::move(out));
    return std::nullopt;
  }

  template <class Rep, class Period>
  RecvStatus ReceiveFor(T& out, std::chrono::duration<Rep, Period> timeout) {
    return ReceiveUntil(out, std::chrono::steady_clock::now() + timeout);
  }

  std::optional<T> TryReceive() {
    std::lock_guard lk(mu_);
    if (queue_.empty()) return std::nullopt;
    T v = std::move(queue_.front().value);
    queue_.pop_front();
    sendCv_.notify_all();
    return v;
  }

  // Wakes every waiter; values already queued can still be received.
  void Close() {
    std::shared_ptr<const std::function<void()>> ready;
    {
      std::lock_guard lk(mu_);
      closed_ = true;
      recvCv_.notify_all();
      sendCv_.notify_all();
      ready = ready_;
    }
    if (ready) (*ready)();
  }

  bool IsClosed() const {
    std::lock_guard lk(mu_);
    return closed_;
  }

  std::size_t Size() const {
    std::lock_guard lk(mu_);
    return queue_.size();
  }

  std::size_t Capacity() const { return capacity_; }

 private:
  using Deadline = std::optional<std::chrono::steady_clock::time_point>;

  bool SendUntil(T value, Deadline deadline) {
    std::unique_lock lk(mu_);
    auto room = [&] { return closed_ || (capacity_ == 0 ? true : queue_.size() < capacity_); };
    if (!Wait(lk, sendCv_, room, deadline) || closed_) return false;
    const std::uint64_t ticket = ++sent_;
    queue_.push_back({ticket, std::move(value)});
    recvCv_.notify_one();
    if (auto ready = ready_) {
      lk.unlock();
      (*ready)();
      if (capacity_ > 0) return true;
      lk.lock();
    }
    if (capacity_ > 0) return true;
    // Rendezvous: wait until this value was taken. Tickets in the queue
    // rise from front to back, so ours is gone once the front is past it.
    auto taken = [&] { return queue_.empty() || queue_.front().ticket > ticket; };
    if (Wait(
            lk, sendCv_, [&] { return taken() || closed_; }, deadline) &&
        taken())
      return true;
    if (taken()) return true;  // taken just as the time ran out
    // Not taken: withdraw our own value, wherever other senders' values are.
    for (auto it = queue_.begin(); it != queue_.end(); ++it) {
      if (it->ticket == ticket) {
        queue_.erase(it);
        break;
      }
    }
    return false;
  }

  RecvStatus ReceiveUntil(T& out, Deadline deadline) {
    std::unique_lock lk(mu_);
    ++waitingReceivers_;
    auto ready = [&] { return !queue_.empty() || closed_; };
    bool ok = Wait(lk, recvCv_, ready, deadline);
    --waitingReceivers_;
    if (!queue_.empty()) {
      out = std::move(queue_.front().value);
      queue_.pop_front();
      sendCv_.notify_all();
      return RecvStatus::Value;
    }
    if (!ok) return RecvStatus::Timeout;
    return RecvStatus::Closed;
  }

  template <class Pred>
  static bool Wait(std::unique_lock<std::mutex>& lk, std::condition_variable& cv, Pred pred, Deadline deadline) {
    if (!deadline) {
      cv.wait(lk, pred);
      return true;
    }
    return cv.wait_until(lk, *deadline, pred);
  }

  const std::size_t capacity_;
  mutable std::mutex mu_;
  std::condition_variable recvCv_;
  std::condition_variable sendCv_;
  struct Item {
    std::uint64_t ticket;  // rises with each send
    T value;
  };
  std::deque<Item> queue_;
  std::size_t waitingReceivers_ = 0;
  std::shared_ptr<const std::function<void()>> ready_;
  std::uint64_t sent_ = 0;
  bool closed_ = false;
};

}  // namespace olvaris::utils
