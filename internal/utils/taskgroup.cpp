#include "internal/utils/taskgroup.h"

#include "internal/utils/task.h"

namespace olvaris::utils {

TaskGroup::~TaskGroup() {
  RequestStop();
  Wait();
}

void TaskGroup::Go(std::function<void(std::stop_token)> body) {
  running_.Add();
  std::stop_token token = stop_.get_token();
  // The count drops even when the body unwinds (the crash hook then ends
  // the process anyway, but a test hook may let it continue).
  struct Done {
    WaitGroup* wg;
    ~Done() { wg->Done(); }
  };
  std::thread t = StartTask([this, token, b = std::move(body)] {
    Done done{&running_};
    b(token);
  });
  std::lock_guard lk(mu_);
  threads_.push_back(std::move(t));
}

void TaskGroup::Wait() {
  running_.Wait();
  JoinEnded();
}

bool TaskGroup::WaitFor(std::chrono::milliseconds d) {
  if (!running_.WaitFor(d)) return false;
  JoinEnded();
  return true;
}

void TaskGroup::JoinEnded() {
  std::vector<std::thread> ts;
  {
    std::lock_guard lk(mu_);
    ts.swap(threads_);
  }
  for (auto& t : ts) {
    if (!t.joinable()) continue;
    // A task that waits for its own group cannot join itself.
    if (t.get_id() == std::this_thread::get_id()) {
      t.detach();
    } else {
      t.join();
    }
  }
}

bool SleepFor(std::stop_token token, std::chrono::milliseconds d) {
  std::mutex mu;
  std::condition_variable_any cv;
  std::unique_lock lk(mu);
  cv.wait_for(lk, token, d, [] { return false; });
  return !token.stop_requested();
}

}  // namespace olvaris::utils
