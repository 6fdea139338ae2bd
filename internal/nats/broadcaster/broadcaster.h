#pragma once
// A fan-out hub: every value goes to each listener that is waiting for it at
// that instant. The sender never waits for a listener; a listener that is busy
// misses the value. A listener may ask for a buffer of its own, which holds
// values while it is busy (and misses them only when the buffer is full).
#include <cstddef>
#include <memory>
#include <optional>
#include <utility>
#include <vector>

#include "internal/tasks/taskgroup.h"
#include "internal/utils/channel.h"

namespace olvaris::nats::broadcaster {

template <class T>
class Broadcaster {
 public:
  // A listener is a channel: unbuffered, an offer succeeds only while its
  // owner is blocked receiving; buffered, while the buffer has room.
  using Listener = std::shared_ptr<utils::Channel<T>>;

  Broadcaster() {
    tasks_.Go([this](std::stop_token) { Loop(); });
  }

  // The service keeps its hubs for the life of the process; tearing one down
  // stops the loop (pending and later calls return at once).
  ~Broadcaster() {
    commands_.Close();
    tasks_.Wait();
  }

  Broadcaster(const Broadcaster&) = delete;
  Broadcaster& operator=(const Broadcaster&) = delete;

  static std::shared_ptr<Broadcaster> New() { return std::make_shared<Broadcaster>(); }

  // Returns once the loop has taken the value, not once anyone received it.
  void Broadcast(T value) {
    Command c;
    c.kind = Kind::Value;
    c.value = std::move(value);
    commands_.Send(std::move(c));
  }

  // Every value the loop takes after this returns is offered to the new
  // listener; `buffer` values wait for it while it is busy.
  Listener Listen(std::size_t buffer = 0) {
    auto l = std::make_shared<utils::Channel<T>>(buffer);
    Command c;
    c.kind = Kind::Add;
    c.listener = l;
    commands_.Send(std::move(c));
    return l;
  }

  // Stops offering values to `l`. The channel stays open; an unknown channel
  // is ignored.
  void Forget(const Listener& l) {
    Command c;
    c.kind = Kind::Forget;
    c.listener = l;
    commands_.Send(std::move(c));
  }

 private:
  enum class Kind { Value, Add, Forget };
  struct Command {
    Kind kind = Kind::Value;
    std::optional<T> value;
    Listener listener;
  };

  void Loop() {
    std::vector<Listener> listeners;
    for (;;) {
      auto c = commands_.Receive();
      if (!c) return;  // torn down
      switch (c->kind) {
        case Kind::Add:
          listeners.push_back(std::move(c->listener));
          break;
        case Kind::Forget:
          for (auto it = listeners.begin(); it != listeners.end(); ++it) {
            if (*it == c->listener) {
              listeners.erase(it);
              break;
            }
          }
          break;
        case Kind::Value:
          // TrySend on an unbuffered channel succeeds only for a receiver that
          // is waiting right now, on a buffered one while there is room;
          // everyone else misses this value.
          for (auto& l : listeners) l->TrySend(*c->value);
          break;
      }
    }
  }

  // One unbuffered command channel carries the three kinds of hand-over, so
  // each call returns exactly when the loop has taken it.
  utils::Channel<Command> commands_{0};
  tasks::TaskGroup tasks_;  // last: the loop ends before the channel goes
};

}  // namespace olvaris::nats::broadcaster
