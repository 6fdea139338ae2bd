/*
 * Implements the bounded parser-to-matcher handoff under one mutex. Send waits on sendCv_ for room
 * and signals recvCv_. Pop removes a batch's counted bytes and wakes every sender, and Close sets
 * closed_ and wakes both sides.
 */
#include "internal/cad/batch_queue.h"

namespace olvaris::cad {

bool BatchQueue::Send(RawCadBatch batch) {
  // The size is measured before locking and stored with the batch, so Pop subtracts exactly what
  // Send added even though the batch is moved.
  const std::size_t bytes = batch.Bytes();
  std::unique_lock lk(mu_);
  if (!closed_ && !Room(bytes)) {
    ++waitingSenders_;
    sendCv_.wait(lk, [&] { return closed_ || Room(bytes); });
    --waitingSenders_;
  }
  // This is checked after the wait as well, so a sender released by Close drops its batch and
  // returns false.
  if (closed_) return false;
  queue_.emplace_back(std::move(batch), bytes);
  bytes_ += bytes;
  recvCv_.notify_one();
  return true;
}

RawCadBatch BatchQueue::Pop() {
  auto [batch, bytes] = std::move(queue_.front());
  queue_.pop_front();
  bytes_ -= bytes;
  // Senders wait for different byte amounts, so all are woken; the one that now fits may not be
  // the first in line.
  sendCv_.notify_all();
  return std::move(batch);
}

std::optional<RawCadBatch> BatchQueue::Receive() {
  std::unique_lock lk(mu_);
  recvCv_.wait(lk, [&] { return closed_ || !queue_.empty(); });
  // The queue can only be empty here once closed, so batches still queued are handed out after
  // Close.
  if (queue_.empty()) return std::nullopt;
  return Pop();
}

std::optional<RawCadBatch> BatchQueue::TryReceive() {
  std::lock_guard lk(mu_);
  if (queue_.empty()) return std::nullopt;
  return Pop();
}

void BatchQueue::Close() {
  std::lock_guard lk(mu_);
  closed_ = true;
  sendCv_.notify_all();
  recvCv_.notify_all();
}

bool BatchQueue::IsClosed() const {
  std::lock_guard lk(mu_);
  return closed_;
}

std::size_t BatchQueue::Size() const {
  std::lock_guard lk(mu_);
  return queue_.size();
}

std::size_t BatchQueue::Bytes() const {
  std::lock_guard lk(mu_);
  return bytes_;
}

bool BatchQueue::SenderWaiting() const {
  std::lock_guard lk(mu_);
  return waitingSenders_ > 0;
}

}  // namespace olvaris::cad
