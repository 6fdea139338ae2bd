#include "internal/tasks/taskgroup.h"

#include <system_error>
#include <vector>

#include "internal/utils/clock.h"
#include "internal/tasks/task.h"

namespace olvaris::tasks {

TaskGroup::~TaskGroup() { Stop(); }

namespace {
std::atomic<int> gRefuseThreadStarts{0};
}  // namespace

void TaskGroup::Go(std::function<void(std::stop_token)> body) {
  std::unique_lock lk(mu_);
  JoinEndedLocked(lk);
  std::stop_token token = stop_.get_token();
  // The entry exists before its thread (the thread marks it), but is counted
  // only once the thread does: a refused start removes it again.
  auto task = tasks_.emplace(tasks_.end());
  // The entry is marked even when the body unwinds (the crash hook then ends
  // the process anyway, but a test hook may let it continue).
  struct Ended {
    TaskGroup* g;
    Task* t;
    ~Ended() {
      std::lock_guard lk(g->mu_);
      t->ended = true;
      --g->running_;
      g->cv_.notify_all();
    }
  };
  try {
    if (gRefuseThreadStarts.load() > 0)
      throw std::system_error(std::make_error_code(std::errc::resource_unavailable_try_again), "thread start refused");
    // The thread cannot end before the count below: Ended waits for mu_.
    task->thread = std::jthread([this, t = &*task, token, b = std::move(body)] {
      Ended ended{this, t};
      RecoverAndSendCrashTelemetry([&] { b(token); });
    });
  } catch (...) {
    tasks_.erase(task);
    throw;
  }
  ++running_;
}

utils::Error TaskGroup::TryGo(std::function<void(std::stop_token)> body) {
  try {
    Go(std::move(body));
  } catch (const std::system_error& e) {
    return utils::Error(e.code(), std::string("cannot start a thread: ") + e.code().message());
  }
  return {};
}

void TaskGroup::RequestStop() {
  std::lock_guard lk(mu_);
  stop_.request_stop();
}

bool TaskGroup::StopRequested() const {
  std::lock_guard lk(mu_);
  return stop_.stop_requested();
}

std::stop_token TaskGroup::Token() const {
  std::lock_guard lk(mu_);
  return stop_.get_token();
}

std::size_t TaskGroup::Running() const {
  std::lock_guard lk(mu_);
  return running_;
}

void TaskGroup::Wait() {
  std::unique_lock lk(mu_);
  cv_.wait(lk, [&] { return running_ == 0; });
  JoinEndedLocked(lk);
}

bool TaskGroup::WaitFor(std::chrono::milliseconds d) {
  std::unique_lock lk(mu_);
  if (!cv_.wait_for(lk, d, [&] { return running_ == 0; })) return false;
  JoinEndedLocked(lk);
  return true;
}

void TaskGroup::Stop() {
  RequestStop();
  Wait();
  std::lock_guard lk(mu_);
  if (stop_.stop_requested()) stop_ = std::stop_source();
}

void TaskGroup::JoinEndedLocked(std::unique_lock<std::mutex>& lk) {
  // An ended task has only its last lines left; the join happens outside the
  // lock, which those lines take.
  std::list<Task> ended;
  for (auto it = tasks_.begin(); it != tasks_.end();) {
    auto next = std::next(it);
    if (it->ended) ended.splice(ended.end(), tasks_, it);
    it = next;
  }
  if (ended.empty()) return;
  lk.unlock();
  ended.clear();  // each jthread joins as it goes
  lk.lock();
}

namespace testing {
RefuseThreadStarts::RefuseThreadStarts() { ++gRefuseThreadStarts; }
RefuseThreadStarts::~RefuseThreadStarts() { --gRefuseThreadStarts; }
}  // namespace testing

bool SleepFor(std::stop_token token, std::chrono::milliseconds d) {
  return SleepUntil(std::move(token), std::chrono::steady_clock::now() + d);
}

bool SleepUntil(std::stop_token token, std::chrono::steady_clock::time_point t) {
  return utils::SteadyClock().SleepUntil(std::move(token), t);
}

}  // namespace olvaris::tasks
