#pragma once
// The queue of batches from the parser to the matcher. It is bounded in
// batches and in bytes: a slow matcher makes the parser wait instead of
// letting a large file pile up in memory.
#include <condition_variable>
#include <cstddef>
#include <deque>
#include <mutex>
#include <optional>

#include "internal/cad/raw_event.h"

namespace olvaris::cad {

// Memory the queued batches may hold; with the batch being built and the one
// being matched, a sync of any file stays at a few hundred MiB.
inline constexpr std::size_t kBatchQueueBytes = std::size_t(128) << 20;

class BatchQueue {
 public:
  explicit BatchQueue(std::size_t capacity, std::size_t maxBytes = kBatchQueueBytes)
      : capacity_(capacity < 1 ? 1 : capacity), maxBytes_(maxBytes) {}
  BatchQueue(const BatchQueue&) = delete;
  BatchQueue& operator=(const BatchQueue&) = delete;

  // Waits while the queue holds `capacity` batches or a batch would take the
  // queued bytes past the bound; a batch above the bound on its own waits
  // only for the queue to empty. False once the queue is closed.
  bool Send(RawCadBatch batch);
  // Waits for a batch; nullopt once closed and drained.
  std::optional<RawCadBatch> Receive();
  std::optional<RawCadBatch> TryReceive();
  // Wakes every waiter; queued batches can still be received.
  void Close();

  bool IsClosed() const;
  std::size_t Size() const;
  // Memory held by the queued batches (RawCadBatch::Bytes).
  std::size_t Bytes() const;
  // Whether a sender is waiting for room.
  bool SenderWaiting() const;

 private:
  bool Room(std::size_t bytes) const {
    return queue_.size() < capacity_ && (bytes_ == 0 || bytes_ + bytes <= maxBytes_);
  }
  RawCadBatch Pop();

  const std::size_t capacity_, maxBytes_;
  mutable std::mutex mu_;
  std::condition_variable sendCv_, recvCv_;
  std::deque<std::pair<RawCadBatch, std::size_t>> queue_;  // with the bytes counted for it
  std::size_t bytes_ = 0;
  int waitingSenders_ = 0;
  bool closed_ = false;
};

}  // namespace olvaris::cad
