#pragma once
// The server's open connections under a ceiling. A connection that has not
// passed the administrator check is the first to go when a new one finds
// the table full, so a flood of silent connections pushes out only its own
// kind while an open page keeps its connections; when every connection has
// passed the check, the new one is refused instead.
#include <cstddef>
#include <functional>
#include <list>
#include <memory>
#include <mutex>

namespace olvaris::http::detail {

class ConnectionTable {
 public:
  class Slot;

  explicit ConnectionTable(std::size_t ceiling) : ceiling_(ceiling) {}
  ConnectionTable(const ConnectionTable&) = delete;
  ConnectionTable& operator=(const ConnectionTable&) = delete;

  // Counts a new connection; `close` ends it when it is pushed out (called
  // once, from the thread that opens another connection, never under the
  // table's lock). Null when the table is full of checked connections.
  std::unique_ptr<Slot> Open(std::function<void()> close);

  std::size_t Size() const;
  std::size_t Ceiling() const { return ceiling_; }

 private:
  using List = std::list<Slot*>;
  void Leave(Slot& s);
  bool Keep(Slot& s);

  const std::size_t ceiling_;
  mutable std::mutex mu_;
  List unchecked_;  // oldest first
  List checked_;
};

// One open connection's place in the table, released when it goes.
class ConnectionTable::Slot {
 public:
  ~Slot() { table_.Leave(*this); }
  Slot(const Slot&) = delete;
  Slot& operator=(const Slot&) = delete;
  // The connection passed the administrator check (or a worker holds it):
  // it stays however many unchecked connections arrive. False when it was
  // pushed out already (its closing is on its way).
  bool Keep() { return table_.Keep(*this); }

 private:
  friend ConnectionTable;
  Slot(ConnectionTable& table, std::function<void()> close) : table_(table), close_(std::move(close)) {}

  ConnectionTable& table_;
  std::function<void()> close_;
  bool listed_ = false;  // under the table's lock
  bool checked_ = false;
  List::iterator it_;
};

}  // namespace olvaris::http::detail
