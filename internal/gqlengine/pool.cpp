/*
 * Runs tasks on a fixed set of pthread workers that share one queue guarded by mu_. Push appends
 * an Item and wakes a sleeping worker only when none is spinning. Loop takes items from the front
 * and spins for up to kSpin before it sleeps. Call and Post queue items with no join, while
 * ForkJoin::Run also keeps its items so that Wait can run the ones no worker has taken; the atomic
 * taken flag makes sure each task runs exactly once. The destructor sets stop_ and joins the
 * workers, which exit only after the queue is empty.
 */
#include "internal/gqlengine/pool.h"

#include <algorithm>
#include <chrono>
#include <climits>
#include <cstdint>
#include <exception>
#include <system_error>

namespace olvaris::gqlengine {

namespace {
// Each worker sets this to its own pool as it starts, and every other thread keeps nullptr, so
// OnPoolThread can tell a worker of this pool from any other thread.
thread_local const WorkerPool* gCurrentPool = nullptr;

// How long a worker out of tasks looks for the next before it sleeps, and
// how many look at once.
constexpr std::chrono::microseconds kSpin{50};
constexpr std::size_t kMaxSpinning = 2;

void CpuRelax() {
#if defined(__x86_64__) || defined(__i386__)
  __builtin_ia32_pause();
#endif
}

// The lowest usable address of the calling thread's stack (above its guard
// page), asked once per thread; 0 when unknown.
std::uintptr_t StackLow() {
  pthread_attr_t attr;
  if (pthread_getattr_np(pthread_self(), &attr) != 0) return 0;
  void* addr = nullptr;
  std::size_t size = 0;
  const int rc = pthread_attr_getstack(&attr, &addr, &size);
  pthread_attr_destroy(&attr);
  return rc == 0 ? std::uintptr_t(addr) : 0;
}
}  // namespace

std::size_t StackRoom() {
  thread_local const std::uintptr_t low = StackLow();
  const auto here = std::uintptr_t(__builtin_frame_address(0));
  // For example, a stack bottom of 1000 and a frame at 9000 give 8000 bytes of room; an unknown
  // bottom gives 0.
  return low && here > low ? std::size_t(here - low) : 0;
}

WorkerPool::WorkerPool(unsigned threads, std::size_t stackBytes) {
  threads = std::max(1u, threads);
  pthread_attr_t attr;
  pthread_attr_init(&attr);
  // std::thread cannot choose its stack; the pool's owner does.
  if (int rc = pthread_attr_setstacksize(&attr, std::max<std::size_t>(stackBytes, PTHREAD_STACK_MIN)); rc != 0)
    throw std::system_error(rc, std::generic_category(), "worker stack size");
  for (unsigned i = 0; i < threads; ++i) {
    pthread_t t;
    // The lambda captures nothing, so it converts to the plain function pointer that
    // pthread_create takes; the pool reaches the worker through the void* argument.
    int rc = pthread_create(
        &t, &attr,
        [](void* self) -> void* {
          gCurrentPool = static_cast<WorkerPool*>(self);
          static_cast<WorkerPool*>(self)->Loop();
          return nullptr;
        },
        this);
    if (rc != 0) {
      pthread_attr_destroy(&attr);
      throw std::system_error(rc, std::generic_category(), "starting a worker");
    }
    threads_.push_back(t);
  }
  pthread_attr_destroy(&attr);
}

WorkerPool::~WorkerPool() {
  {
    std::lock_guard lk(mu_);
    // stop_ is set under mu_ so that a worker between its queue check and cv_.wait cannot miss it.
    stop_ = true;
  }
  cv_.notify_all();
  for (auto& t : threads_) pthread_join(t, nullptr);
}

bool WorkerPool::OnPoolThread() const { return gCurrentPool == this; }

void WorkerPool::Call(const std::function<void()>& fn) {
  // Queuing from a worker and then waiting there could leave every worker waiting, so on a pool
  // thread fn runs inline.
  if (OnPoolThread()) return fn();
  std::mutex mu;
  std::condition_variable cv;
  bool done = false;
  std::exception_ptr failure;
  auto item = std::make_shared<Item>();
  item->join = nullptr;
  // The item captures these locals by reference, which holds because Call does not return until
  // done is set.
  item->fn = [&] {
    try {
      fn();
    } catch (...) {
      failure = std::current_exception();
    }
    std::lock_guard lk(mu);
    done = true;
    cv.notify_one();
  };
  Push(item);
  std::unique_lock lk(mu);
  cv.wait(lk, [&] { return done; });
  if (failure) std::rethrow_exception(failure);
}

void WorkerPool::Post(std::function<void()> fn) {
  auto item = std::make_shared<Item>();
  item->join = nullptr;
  item->fn = std::move(fn);
  Push(std::move(item));
}

WorkerPool& WorkerPool::Shared() {
  // The pool is built on first use. For example, a hardware_concurrency of 0 (unknown) gives 2
  // threads and 64 gives 16.
  static WorkerPool pool(std::clamp(std::thread::hardware_concurrency(), 2u, 16u));
  return pool;
}

void WorkerPool::Push(std::shared_ptr<Item> item) {
  bool wake = false;
  {
    std::lock_guard lk(mu_);
    queue_.push_back(std::move(item));
    queued_.store(queue_.size(), std::memory_order_relaxed);
    // A spinning worker notices queued_ without being woken, so Push notifies a sleeper only when
    // no worker is spinning.
    wake = spinning_ == 0 && sleeping_ > 0;
  }
  if (wake) cv_.notify_one();
}

void WorkerPool::Loop() {
  std::unique_lock lk(mu_);
  for (;;) {
    if (queue_.empty() && !stop_ && spinning_ < kMaxSpinning) {
      ++spinning_;
      lk.unlock();
      const auto until = std::chrono::steady_clock::now() + kSpin;
      while (queued_.load(std::memory_order_relaxed) == 0 && std::chrono::steady_clock::now() < until) CpuRelax();
      lk.lock();
      --spinning_;
    }
    if (queue_.empty() && !stop_) {
      ++sleeping_;
      cv_.wait(lk, [&] { return stop_ || !queue_.empty(); });
      --sleeping_;
    }
    // The waits above end with an empty queue only once stop_ is set, so items still queued at
    // shutdown are run before the worker exits.
    if (queue_.empty()) return;  // stopping
    std::shared_ptr<Item> item = std::move(queue_.front());
    queue_.pop_front();
    queued_.store(queue_.size(), std::memory_order_relaxed);
    // Push wakes at most one worker, so a worker that leaves items behind passes the wake on to
    // the next sleeper.
    const bool wake = !queue_.empty() && spinning_ == 0 && sleeping_ > 0;
    lk.unlock();
    if (wake) cv_.notify_one();
    // A waiting fork-join may have run it already; then the join may be gone.
    if (!item->taken.exchange(true)) {
      item->fn();
      if (item->join) item->join->Finished();
    }
    item.reset();
    lk.lock();
  }
}

// items_ is used without a lock, so Run and Wait belong to the owning thread. pending_ is raised
// before Push so that a fast worker's Finished cannot bring it to zero too early.
void ForkJoin::Run(std::function<void()> fn) {
  auto item = std::make_shared<WorkerPool::Item>();
  item->fn = std::move(fn);
  item->join = this;
  {
    std::lock_guard lk(mu_);
    ++pending_;
  }
  items_.push_back(item);
  pool_.Push(std::move(item));
}

void ForkJoin::Finished() {
  std::lock_guard lk(mu_);
  if (--pending_ == 0) cv_.notify_all();
}

void ForkJoin::Wait() {
  // Wait runs the untaken items here, in Run order; exchange makes each fn run only once.
  for (auto& item : items_) {
    if (item->taken.exchange(true)) continue;
    item->fn();
    Finished();
  }
  std::unique_lock lk(mu_);
  cv_.wait(lk, [&] { return pending_ == 0; });
  // Clearing items_ lets the destructor's own Wait, after an explicit Wait, return at once.
  items_.clear();
}

}  // namespace olvaris::gqlengine
