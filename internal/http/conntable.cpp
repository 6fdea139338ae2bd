/*
 * Keeps a bounded list of open connections, split into unchecked and checked; each connection
 * holds a Slot recording which list it is in and where. When full, Open pushes out the oldest
 * unchecked connection, and Keep moves a slot to the checked list, beyond reach of that. List
 * changes happen under mu_.
 */
#include "internal/http/conntable.h"

namespace olvaris::http::detail {

std::unique_ptr<ConnectionTable::Slot> ConnectionTable::Open(std::function<void()> close) {
  std::unique_ptr<Slot> slot(new Slot(*this, std::move(close)));
  std::function<void()> pushOut;
  {
    std::lock_guard lk(mu_);
    // Example: ceiling 2 with both slots checked returns nullptr; with one unchecked, that one is
    // pushed out.
    if (unchecked_.size() + checked_.size() >= ceiling_) {
      if (unchecked_.empty()) return nullptr;  // the slot leaves unlisted
      Slot* oldest = unchecked_.front();
      unchecked_.pop_front();
      // Makes that slot's later Leave or Keep a no-op.
      oldest->listed_ = false;
      pushOut = oldest->close_;  // a copy: the connection may go meanwhile
    }
    slot->it_ = unchecked_.insert(unchecked_.end(), slot.get());
    slot->listed_ = true;
  }
  // The close callback runs after the lock is released, so it may call Leave, which takes mu_.
  if (pushOut) pushOut();
  return slot;
}

std::size_t ConnectionTable::Size() const {
  std::lock_guard lk(mu_);
  return unchecked_.size() + checked_.size();
}

void ConnectionTable::Leave(Slot& s) {
  std::lock_guard lk(mu_);
  if (!s.listed_) return;
  (s.checked_ ? checked_ : unchecked_).erase(s.it_);
  s.listed_ = false;
}

bool ConnectionTable::Keep(Slot& s) {
  std::lock_guard lk(mu_);
  if (!s.listed_) return false;
  if (!s.checked_) {
    // splice moves the node itself, so it_ stays valid in its new list.
    checked_.splice(checked_.end(), unchecked_, s.it_);
    s.checked_ = true;
  }
  return true;
}

}  // namespace olvaris::http::detail
