#pragma once
// Topic-keyed publish/subscribe with one lock over everything: a publication
// holds it while it waits on full subscribers, so every subscriber sees a
// topic's values in publication order.
#include <algorithm>
#include <chrono>
#include <map>
#include <memory>
#include <mutex>
#include <optional>
#include <string>
#include <vector>

#include "internal/log/log.h"
#include "internal/utils/channel.h"

namespace olvaris::pubsub {

inline constexpr std::size_t kSubscriberBuffer = 100;
inline constexpr std::chrono::milliseconds kPublishWait{20000};

template <class T>
using Subscription = std::shared_ptr<utils::Channel<T>>;

template <class T>
class PubSubAgent {
 public:
  virtual ~PubSubAgent() = default;
  // Closes every subscriber channel; later calls do nothing.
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
  // `publishWait`: how long a publication waits on each full subscriber.
  explicit AgentImpl(std::chrono::milliseconds publishWait = kPublishWait) : wait_(publishWait) {}
  ~AgentImpl() override { Close(); }

  Subscription<T> Subscribe(const std::string& topic) override {
    std::lock_guard lk(mu_);
    if (closed_) return nullptr;
    auto ch = std::make_shared<utils::Channel<T>>(kSubscriberBuffer);
    subs_[topic].push_back(ch);
    return ch;
  }

  void Unsubscribe(const std::string& topic, const Subscription<T>& ch) override {
    std::lock_guard lk(mu_);
    auto it = subs_.find(topic);
    if (it == subs_.end()) return;
    auto& list = it->second;
    auto pos = std::find(list.begin(), list.end(), ch);
    if (pos == list.end()) return;
    log::Info("Unsubscribed from topic " + topic);
    (*pos)->Close();
    list.erase(pos);
  }

  void Publish(const std::string& topic, const T& value) override {
    std::lock_guard lk(mu_);
    if (closed_) return;
    auto it = subs_.find(topic);
    if (it != subs_.end()) {
      for (const auto& ch : it->second) {
        if (ch->SendFor(value, wait_)) {
          log::Info("Sent publish for topic " + topic + " (buffer usage: " + std::to_string(ch->Size()) + "/" +
                    std::to_string(ch->Capacity()) + ")");
        } else {
          log::Info("No one is recieving message - timeout publish for topic " + topic);
        }
      }
    }
    latest_[topic] = value;
  }

  std::optional<T> GetLatest(const std::string& topic) override {
    std::lock_guard lk(mu_);
    auto it = latest_.find(topic);
    if (it == latest_.end()) return std::nullopt;
    return it->second;
  }

  void Close() override {
    std::lock_guard lk(mu_);
    if (closed_) return;
    closed_ = true;
    for (auto& [topic, list] : subs_) {
      for (auto& ch : list) ch->Close();
    }
    subs_.clear();
  }

 private:
  const std::chrono::milliseconds wait_;
  std::mutex mu_;
  std::map<std::string, std::vector<Subscription<T>>> subs_;
  bool closed_ = false;
  std::map<std::string, T> latest_;
};

template <class T>
std::shared_ptr<AgentImpl<T>> NewAgent(std::chrono::milliseconds publishWait = kPublishWait) {
  return std::make_shared<AgentImpl<T>>(publishWait);
}

}  // namespace olvaris::pubsub
