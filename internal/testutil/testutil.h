#pragma once
// Helpers shared by the tests: scratch folders, the polling helper, a probe
// for threads that block, and captured log lines. Certificates are in
// certs.h, the simulated Stavelin server in sim_process.h, the hand-moved
// clock in manual_clock.h, the hold on a process's end in end_hold.h.
#include <stdlib.h>
#include <sys/types.h>
#include <unistd.h>

#include <atomic>
#include <chrono>
#include <filesystem>
#include <functional>
#include <fstream>
#include <iterator>
#include <memory>
#include <mutex>
#include <stdexcept>
#include <string>
#include <string_view>
#include <thread>
#include <vector>

#include "internal/log/log.h"
#include "internal/utils/fs.h"
#include "internal/utils/json.h"

namespace olvaris::testutil {

// A fresh folder below the system temp folder, removed with its content
// afterwards.
using TempDir = utils::fs::TempDir;

// The value of an environment variable, "" when unset.
inline std::string Env(const char* name) {
  const char* v = std::getenv(name);
  return v ? v : "";
}

// A fresh folder below $OLVARIS_TEST_TMP or /tmp, left for the caller to
// remove.
// `base` overrides the tests' scratch folder (for a folder another user must
// reach: that one is the running user's alone).
inline std::string MakeTempDir(const std::string& prefix, const char* base = nullptr) {
  if (!base) base = std::getenv("OLVARIS_TEST_TMP");
  std::string tmpl = std::string(base && *base ? base : "/tmp") + "/" + prefix + ".XXXXXX";
  if (!::mkdtemp(tmpl.data())) throw std::runtime_error("cannot make temp folder " + tmpl);
  return tmpl;
}

// The one polling helper of the tests: asks `pred` every `every` until it
// holds or `limit` has passed; the last answer is returned, so a state
// reached right at the deadline still counts.
inline bool WaitUntil(const std::function<bool()>& pred,
                      std::chrono::milliseconds limit = std::chrono::milliseconds(5000),
                      std::chrono::milliseconds every = std::chrono::milliseconds(2)) {
  const auto deadline = std::chrono::steady_clock::now() + limit;
  while (std::chrono::steady_clock::now() < deadline) {
    if (pred()) return true;
    std::this_thread::sleep_for(every);
  }
  return pred();
}

// The whole content of a file ("" when it cannot be read).
inline std::string ReadFile(const std::filesystem::path& path) {
  auto text = utils::fs::ReadFile(path.string());
  return text ? std::move(*text) : std::string();
}

// A log writer that keeps every line.
class LineWriter : public log::Writer {
 public:
  void Write(std::string_view line) override {
    std::lock_guard lk(mu_);
    lines_.emplace_back(line);
  }
  std::vector<std::string> Lines() {
    std::lock_guard lk(mu_);
    return lines_;
  }
  // Every line parsed (lines are JSON objects).
  std::vector<utils::json::Json> Parsed() {
    std::vector<utils::json::Json> out;
    for (const auto& l : Lines()) out.push_back(*utils::json::Parse(l));
    return out;
  }
  std::string All() {
    std::string s;
    for (const auto& l : Lines()) s += l;
    return s;
  }
  // Lines containing `needle`.
  int Count(std::string_view needle) {
    int n = 0;
    for (const auto& l : Lines())
      if (l.find(needle) != std::string::npos) ++n;
    return n;
  }
  bool Contains(std::string_view needle) { return Count(needle) > 0; }

 private:
  std::mutex mu_;
  std::vector<std::string> lines_;
};

// Threads of this process now (Linux: the entries of /proc/self/task).
inline std::size_t ThreadCount() {
  std::size_t n = 0;
  for ([[maybe_unused]] const auto& e : std::filesystem::directory_iterator("/proc/self/task")) ++n;
  return n;
}

// Tells when a thread waits in a blocking call, which a channel or a stream
// keeps to itself: the thread calls Mark() right before the call, the test
// waits for Blocked(). The kernel has the thread asleep (Linux: the state
// in /proc/self/task/TID/stat) only once it waits in that call, as long as
// nothing on the way there takes a lock another thread holds.
class BlockProbe {
 public:
  void Mark() { tid_ = ::gettid(); }
  bool Blocked() const {
    const pid_t tid = tid_.load();
    if (tid == 0) return false;
    std::ifstream in("/proc/self/task/" + std::to_string(tid) + "/stat");
    const std::string stat((std::istreambuf_iterator<char>(in)), std::istreambuf_iterator<char>());
    const auto name = stat.rfind(')');  // "TID (NAME) STATE ...", the name may hold anything
    return name != std::string::npos && name + 2 < stat.size() && stat[name + 2] == 'S';
  }
  bool WaitBlocked(std::chrono::milliseconds limit = std::chrono::milliseconds(5000)) const {
    return WaitUntil([this] { return Blocked(); }, limit);
  }

 private:
  std::atomic<pid_t> tid_{0};
};

// Sends the process-wide log to a new LineWriter at `level`.
inline std::shared_ptr<LineWriter> CaptureLog(const std::string& level = "debug") {
  auto w = std::make_shared<LineWriter>();
  log::SetOutput(w, level);
  return w;
}

}  // namespace olvaris::testutil
