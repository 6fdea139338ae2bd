#pragma once
// Topic-keyed publish/subscribe. Each subscriber holds a buffer of 100
// values; a value that finds it full waits for room, for that subscriber
// alone, and is missed once it has waited 20 s. A publication never waits:
// it queues the value for every subscriber under the one lock (so each sees
// a topic's values in publication order) and then wakes the subscribers
// that asked to be told, so a full or slow subscriber costs only itself.
#include <algorithm>
#include <chrono>
#include <condition_variable>
#include <deque>
#include <functional>
#include <map>
#include <memory>
#include <mutex>
#include <optional>
#include <string>
#include <vector>

#include "internal/log/log.h"
#include "internal/utils/channel.h"
#include "internal/utils/clock.h"

namespace olvaris::pubsub {

inline constexpr std::size_t kSubscriberBuffer = 100;
inline constexpr std::chrono::milliseconds kPublishWait{20000};

template <class T>
class AgentImpl;

// One subscriber's side: what the agent queued for it. Only the agent
// closes it.
template <class T>
class Subscriber {
 public:
  Subscriber(std::string topic, const utils::Clock& clock) : topic_(std::move(topic)), clock_(clock) {}
  Subscriber(const Subscriber&) = delete;
  Subscriber& operator=(const Subscriber&) = delete;

  std::optional<T> TryReceive() {
    std::lock_guard lk(mu_);
    return TakeLocked();
  }
  // Blocks until a value comes; nullopt once closed and drained.
  std::optional<T> Receive() {
    std::unique_lock lk(mu_);
    cv_.wait(lk, [&] { return !buffer_.empty() || closed_; });
    return TakeLocked();
  }
  template <class Rep, class Period>
  utils::RecvStatus ReceiveFor(T& out, std::chrono::duration<Rep, Period> timeout) {
    std::unique_lock lk(mu_);
    const bool ready = cv_.wait_for(lk, timeout, [&] { return !buffer_.empty() || closed_; });
    if (auto v = TakeLocked()) {
      out = std::move(*v);
      return utils::RecvStatus::Value;
    }
    return ready ? utils::RecvStatus::Closed : utils::RecvStatus::Timeout;
  }
  bool IsClosed() const {
    std::lock_guard lk(mu_);
    return closed_;
  }
  // Values in the buffer (not those waiting for room).
  std::size_t Size() const {
    std::lock_guard lk(mu_);
    return buffer_.size();
  }
  std::size_t Capacity() const { return kSubscriberBuffer; }

  // A receiver that waits on no thread: fn runs after each publication that
  // reached this subscriber and after its close, on the publishing (closing)
  // thread, outside every lock; it must not block. Null withdraws it.
  void OnReady(std::function<void()> fn) {
    std::lock_guard lk(mu_);
    ready_ = fn ? std::make_shared<const std::function<void()>>(std::move(fn)) : nullptr;
  }

 private:
  friend class AgentImpl<T>;
  using Ready = std::shared_ptr<const std::function<void()>>;
  struct Waiting {
    T value;
    utils::Clock::TimePoint until;
  };

  // Under the agent's lock. The wake-up to run once the lock is let go.
  Ready Offer(const T& value, utils::Clock::TimePoint now, std::chrono::milliseconds wait, std::size_t& usage) {
    std::lock_guard lk(mu_);
    if (closed_) return nullptr;
    DropMissed(now);
    if (waiting_.empty() && buffer_.size() < kSubscriberBuffer) {
      buffer_.push_back(value);
      cv_.notify_all();
    } else if (waiting_.size() < kSubscriberBuffer) {
      waiting_.push_back({value, now + wait});
    } else {
      Missed();  // as many wait as the buffer holds: the rest is missed at once
    }
    usage = buffer_.size();
    return ready_;
  }
  Ready Close() {
    std::lock_guard lk(mu_);
    closed_ = true;
    waiting_.clear();
    cv_.notify_all();
    return ready_;
  }

  std::optional<T> TakeLocked() {
    if (buffer_.empty()) return std::nullopt;
    T v = std::move(buffer_.front());
    buffer_.pop_front();
    if (!waiting_.empty()) {
      const auto now = clock_.Now();
      DropMissed(now);
      if (!waiting_.empty()) {
        buffer_.push_back(std::move(waiting_.front().value));
        waiting_.pop_front();
      }
    }
    return v;
  }
  // Values that found no room within their wait are missed.
  void DropMissed(utils::Clock::TimePoint now) {
    while (!waiting_.empty() && waiting_.front().until <= now) {
      waiting_.pop_front();
      Missed();
    }
  }
  void Missed() { log::Info("No one is recieving message - timeout publish for topic " + topic_); }

  const std::string topic_;
  const utils::Clock& clock_;
  mutable std::mutex mu_;
  std::condition_variable cv_;
  std::deque<T> buffer_;         // at most kSubscriberBuffer
  std::deque<Waiting> waiting_;  // only while the buffer is full, oldest first
  bool closed_ = false;
  Ready ready_;
};

template <class T>
using Subscription = std::shared_ptr<Subscriber<T>>;

template <class T>
class PubSubAgent {
 public:
  virtual ~PubSubAgent() = default;
  // Closes every subscriber; later calls do nothing.
  virtual void Close() = 0;
  virtual std::optional<T> GetLatest(const std::string& topic) = 0;
  virtual void Publish(const std::string& topic, const T& value) = 0;
  // nullptr once the agent is closed.
  virtual Subscription<T> Subscribe(const std::string& topic) = 0;
  virtual void Unsubscribe(const std::string& topic, const Subscription<T>& ch) = 0;
};

template <class T>
class AgentImpl : public PubSubAgent<T> {
 public:
  // `publishWait`: how long a value waits for room in a full subscriber;
  // `clock` tells that time (it outlives the agent).
  explicit AgentImpl(std::chrono::milliseconds publishWait = kPublishWait,
                     const utils::Clock& clock = utils::SteadyClock())
      : wait_(publishWait), clock_(clock) {}
  ~AgentImpl() override { Close(); }

  Subscription<T> Subscribe(const std::string& topic) override {
    std::lock_guard lk(mu_);
    if (closed_) return nullptr;
    auto ch = std::make_shared<Subscriber<T>>(topic, clock_);
    subs_[topic].push_back(ch);
    return ch;
  }

  void Unsubscribe(const std::string& topic, const Subscription<T>& ch) override {
    typename Subscriber<T>::Ready ready;
    {
      std::lock_guard lk(mu_);
      auto it = subs_.find(topic);
      if (it == subs_.end()) return;
      auto& list = it->second;
      auto pos = std::find(list.begin(), list.end(), ch);
      if (pos == list.end()) return;
      log::Info("Unsubscribed from topic " + topic);
      ready = (*pos)->Close();
      list.erase(pos);
      if (list.empty()) subs_.erase(it);
    }
    if (ready) (*ready)();
  }

  void Publish(const std::string& topic, const T& value) override {
    std::vector<typename Subscriber<T>::Ready> wake;
    {
      std::lock_guard lk(mu_);
      if (closed_) return;
      auto it = subs_.find(topic);
      if (it != subs_.end()) {
        const auto now = clock_.Now();
        std::size_t fullest = 0;
        wake.reserve(it->second.size());
        for (const auto& ch : it->second) {
          std::size_t usage = 0;
          if (auto r = ch->Offer(value, now, wait_, usage)) wake.push_back(std::move(r));
          fullest = std::max(fullest, usage);
        }
        // One line per publication, not one per subscriber.
        log::Info("Sent publish for topic " + topic + " to " + std::to_string(it->second.size()) +
                  " subscribers (fullest buffer usage: " + std::to_string(fullest) + "/" +
                  std::to_string(kSubscriberBuffer) + ")");
      }
      latest_[topic] = value;
    }
    for (const auto& r : wake) (*r)();
  }

  std::optional<T> GetLatest(const std::string& topic) override {
    std::lock_guard lk(mu_);
    auto it = latest_.find(topic);
    if (it == latest_.end()) return std::nullopt;
    return it->second;
  }

  void Close() override {
    std::vector<typename Subscriber<T>::Ready> wake;
    {
      std::lock_guard lk(mu_);
      if (closed_) return;
      closed_ = true;
      for (auto& [topic, list] : subs_)
        for (auto& ch : list)
          if (auto r = ch->Close()) wake.push_back(std::move(r));
      subs_.clear();
    }
    for (const auto& r : wake) (*r)();
  }

 private:
  const std::chrono::milliseconds wait_;
  const utils::Clock& clock_;
  std::mutex mu_;
  std::map<std::string, std::vector<Subscription<T>>> subs_;
  bool closed_ = false;
  std::map<std::string, T> latest_;
};

template <class T>
std::shared_ptr<AgentImpl<T>> NewAgent(std::chrono::milliseconds publishWait = kPublishWait,
                                       const utils::Clock& clock = utils::SteadyClock()) {
  return std::make_shared<AgentImpl<T>>(publishWait, clock);
}

}  // namespace olvaris::pubsub
