#pragma once
// One bounded pool of worker threads for the concurrent parts of execution
// (the root fields of a query). A task that waits for its fork-join runs the
// join's queued tasks itself, so a pool whose threads all wait never starves,
// and no thread is ever made per field.
// The engine parses and validates a new document on these threads, whose
// stack size the pool's owner sets, unless the document is small and shallow
// enough for the room left on the calling thread's stack (StackRoom).
#include <atomic>
#include <condition_variable>
#include <deque>
#include <functional>
#include <memory>
#include <mutex>
#include <pthread.h>
#include <vector>

namespace olvaris::gqlengine {

class WorkerPool {
 public:
  static constexpr std::size_t kDefaultStackBytes = std::size_t(16) << 20;

  explicit WorkerPool(unsigned threads, std::size_t stackBytes = kDefaultStackBytes);
  ~WorkerPool();
  WorkerPool(const WorkerPool&) = delete;
  WorkerPool& operator=(const WorkerPool&) = delete;

  // The process-wide pool: one thread per core, at least 2, at most 16.
  static WorkerPool& Shared();
  unsigned Size() const { return unsigned(threads_.size()); }

  // Runs fn on one of the pool's threads and waits for it; at once when
  // called on one already. An exception of fn is thrown here.
  void Call(const std::function<void()>& fn);
  bool OnPoolThread() const;
  // Runs fn on one of the pool's threads later, without waiting; fn must
  // not throw.
  void Post(std::function<void()> fn);

 private:
  friend class ForkJoin;
  struct Item;
  void Push(std::shared_ptr<Item> item);
  void Loop();

  std::mutex mu_;
  std::condition_variable cv_;
  std::deque<std::shared_ptr<Item>> queue_;
  std::vector<pthread_t> threads_;
  bool stop_ = false;
  // A burst of posts (one event to thousands of subscriptions) would wake
  // a thread per post, each going back to sleep after its one task: a
  // worker that runs out of tasks looks a while longer before it sleeps,
  // and a post wakes a sleeper only when none is looking; one that takes a
  // task and leaves more wakes the next.
  std::size_t spinning_ = 0;            // looking without the lock (under mu_)
  std::size_t sleeping_ = 0;            // waiting on cv_ (under mu_)
  std::atomic<std::size_t> queued_{0};  // queue_.size(), for the lookers
};

// The bytes of stack left below the caller's frame on the calling thread
// (0 when the thread's stack cannot be told).
std::size_t StackRoom();

// Tasks started together and awaited together. Tasks must not throw.
class ForkJoin {
 public:
  explicit ForkJoin(WorkerPool& pool) : pool_(pool) {}
  ~ForkJoin() { Wait(); }
  ForkJoin(const ForkJoin&) = delete;
  ForkJoin& operator=(const ForkJoin&) = delete;

  void Run(std::function<void()> fn);
  // Runs the tasks that no worker took yet, then waits for the rest.
  void Wait();

 private:
  friend class WorkerPool;
  void Finished();

  WorkerPool& pool_;
  std::vector<std::shared_ptr<WorkerPool::Item>> items_;
  std::mutex mu_;
  std::condition_variable cv_;
  std::size_t pending_ = 0;
};

struct WorkerPool::Item {
  std::function<void()> fn;
  ForkJoin* join;  // null for Call
  std::atomic<bool> taken{false};
};

}  // namespace olvaris::gqlengine
