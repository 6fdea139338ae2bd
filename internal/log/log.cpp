/*
 * Turns a level, message, key/value pairs and an optional error into one JSON text line, then
 * hands the whole line to a Writer while holding the logger's mutex. The process-wide logger is an
 * atomic pointer that is created on first use. SetOutput swaps in a new one and parks every logger
 * it publishes in a heap list that is never freed, so references already handed out stay valid.
 * The fatal path writes its line first, then reports the crash through the telemetry client if one
 * is attached. It then flushes and calls the test hook if one is set, and finally ends the process
 * with std::_Exit(1).
 */
#include "internal/log/log.h"

#include "internal/log/detail/line.h"

#include <unistd.h>

#include <cerrno>
#include <chrono>
#include <cstdio>
#include <cstdlib>
#include <ctime>
#include <map>

#include "internal/log/detail/exit.h"
#include "internal/utils/json.h"

namespace olvaris::log {

namespace json = utils::json;

// Matching is exact and case-sensitive, so "WARN", "warning" and "" all fall back to kInfo rather
// than failing.
int ParseLevel(std::string_view name) {
  if (name == "debug") return kDebug;
  if (name == "info") return kInfo;
  if (name == "warn") return kWarn;
  if (name == "error") return kError;
  if (name == "fatal") return kFatal;
  return kInfo;
}

namespace {

// Writes straight to a file descriptor and loops because write may take only part of the line. An
// interrupted call is retried, while any other error drops whatever part of the line is still
// unwritten.
class FdWriter : public Writer {
 public:
  explicit FdWriter(int fd) : fd_(fd) {}
  void Write(std::string_view line) override {
    const char* p = line.data();
    std::size_t left = line.size();
    while (left > 0) {
      ssize_t n = ::write(fd_, p, left);
      if (n < 0) {
        if (errno == EINTR) continue;
        return;  // a refused line is lost
      }
      p += n;
      left -= std::size_t(n);
    }
  }

 private:
  int fd_;
};

// Passes each line to the writers in list order, and null entries in the list are skipped.
class Tee : public Writer {
 public:
  explicit Tee(std::vector<std::shared_ptr<Writer>> w) : w_(std::move(w)) {}
  void Write(std::string_view line) override {
    for (auto& w : w_)
      if (w) w->Write(line);
  }
  void Flush() override {
    for (auto& w : w_)
      if (w) w->Flush();
  }

 private:
  std::vector<std::shared_ptr<Writer>> w_;
};

// Returns null for any level without a name of its own, which tells LevelString to build a name
// from an offset. FATAL is checked on its own because the fallback in LevelString has no FATAL
// band.
const char* LevelText(int level) {
  if (level == kFatal) return "FATAL";
  // Levels between the named ones print as the next lower name plus the
  // distance, the way the structured logger does it ("INFO+2").
  struct L {
    int n;
    const char* t;
  };
  static const L names[] = {{kError, "ERROR"}, {kWarn, "WARN"}, {kInfo, "INFO"}, {kDebug, "DEBUG"}};
  for (const auto& l : names)
    if (level == l.n) return l.t;
  return nullptr;
}

// Picks the nearest named level at or below this one and appends the signed distance. For example,
// 2 gives "INFO+2" and 10 gives "ERROR+2". Below kDebug, -6 gives "DEBUG-2", because to_string
// supplies the minus sign itself.
std::string LevelString(int level) {
  if (const char* t = LevelText(level)) return t;
  int base = kDebug;
  std::string name = "DEBUG";
  if (level >= kError) {
    base = kError;
    name = "ERROR";
  } else if (level >= kWarn) {
    base = kWarn;
    name = "WARN";
  } else if (level >= kInfo) {
    base = kInfo;
    name = "INFO";
  }
  const int d = level - base;
  return name + (d >= 0 ? "+" : "") + std::to_string(d);
}

// Produces ISO-8601 UTC with milliseconds. Before the epoch, ms % 1000 is negative, so one second
// is borrowed: ms = -1 gives secs = -1 and milli = 999.
std::string Timestamp() {
  using namespace std::chrono;
  const auto now = system_clock::now();
  const auto ms = duration_cast<milliseconds>(now.time_since_epoch()).count();
  std::time_t secs = std::time_t(ms / 1000);
  int milli = int(ms % 1000);
  if (milli < 0) {
    milli += 1000;
    --secs;
  }
  std::tm tm{};
  gmtime_r(&secs, &tm);
  char buf[96];
  std::snprintf(buf, sizeof buf, "%04d-%02d-%02dT%02d:%02d:%02d.%03dZ", tm.tm_year + 1900, tm.tm_mon + 1, tm.tm_mday,
                tm.tm_hour, tm.tm_min, tm.tm_sec, milli);
  return buf;
}

// The line, built without exceptions escaping: a value that cannot be
// written becomes its replacement text rather than losing the line.
std::string BuildLine(int level, std::string_view message, const utils::Error* err, const std::vector<Arg>& pairs) {
  std::string line = "{\"timestamp\":\"" + Timestamp() + "\",\"level\":" + json::Quote(LevelString(level)) +
                     ",\"message\":" + json::Quote(message);
  // Pairs are read two at a time, and the condition i + 1 < size drops a trailing key that has no
  // value. When a key is not text, its value is skipped with it. Each key is made valid UTF-8
  // before insertion, and plain assignment lets a repeated key keep its last value.
  std::map<std::string, const json::Json*> data;  // sorted by key, later pair wins
  for (std::size_t i = 0; i + 1 < pairs.size(); i += 2) {
    if (!pairs[i].isText || !pairs[i].value.is_string()) continue;
    data[json::ToValidUtf8(pairs[i].value.get_ref<const std::string&>())] = &pairs[i + 1].value;
  }
  if (!data.empty()) {
    line += ",\"data\":{";
    bool first = true;
    for (const auto& [k, v] : data) {
      if (!first) line += ',';
      first = false;
      line += json::Quote(k);
      line += ':';
      try {
        // If writing a value throws, that value becomes null, so the rest of the line survives.
        line += json::Write(*v);
      } catch (...) {
        line += "null";
      }
    }
    line += '}';
  }
  // The error object appears only when the caller passed a non-null pointer; Log's callers pass
  // null for an empty Error.
  if (err) line += ",\"error\":{\"message\":" + json::Quote(err->message()) + "}";
  line += "}\n";
  return line;
}

// Null means no test hook, so FatalImpl goes straight to std::_Exit.
std::atomic<detail::ExitFn> gExit{nullptr};

// Replaced loggers are kept alive on purpose: a task may still hold a
// reference from Default(), and the process-wide one must outlive static
// destruction while other threads log.
std::atomic<Logger*> gDefault{nullptr};
std::mutex gKeepMu;
// This list is allocated with new and never deleted, so the loggers it holds outlive static
// destruction.
std::vector<std::shared_ptr<Logger>>* gKeep = new std::vector<std::shared_ptr<Logger>>();

// Uses double-checked creation. The unlocked load is the fast path, and the second load under
// gKeepMu stops two racing first callers from each making a logger. The release store pairs with
// the acquire loads, so other threads see a fully constructed Logger.
Logger* Current() {
  Logger* l = gDefault.load(std::memory_order_acquire);
  if (l) return l;
  std::lock_guard lk(gKeepMu);
  l = gDefault.load(std::memory_order_acquire);
  if (!l) {
    auto first = std::make_shared<Logger>(StdoutWriter(), kInfo);
    gKeep->push_back(first);
    l = first.get();
    gDefault.store(l, std::memory_order_release);
  }
  return l;
}

}  // namespace

std::shared_ptr<Writer> StdoutWriter() {
  // The function-local static is initialised once in a thread-safe way, and the heap-held
  // shared_ptr is never destroyed. The writer therefore remains usable during static destruction.
  static auto* w = new std::shared_ptr<Writer>(std::make_shared<FdWriter>(1));
  return *w;
}

std::shared_ptr<Writer> StderrWriter() {
  static auto* w = new std::shared_ptr<Writer>(std::make_shared<FdWriter>(2));
  return *w;
}

std::shared_ptr<Writer> TeeWriter(std::vector<std::shared_ptr<Writer>> writers) {
  return std::make_shared<Tee>(std::move(writers));
}

// The line is built before taking mu_, so formatting runs in parallel and only Write is
// serialised. Because of that, whole lines from different threads never interleave inside one
// Writer.
void Logger::Log(int level, std::string_view message, const utils::Error* err, const std::vector<Arg>& pairs) {
  if (level < min_) return;
  try {
    std::string line = BuildLine(level, message, err, pairs);
    std::lock_guard lk(mu_);
    if (out_) out_->Write(line);
  } catch (...) {
    // Logging never fails its caller.
  }
}

void Logger::Flush() {
  try {
    std::lock_guard lk(mu_);
    if (out_) out_->Flush();
  } catch (...) {
  }
}

// The fatal line is written before telemetry is tried, so it survives even if sending the crash
// fails. Any failure to send is logged as an ERROR after it. The client is read through
// atomic_load because EnableTelemetry may replace it concurrently.
void Logger::FatalImpl(std::string_view m, const utils::Error& e, const std::vector<Arg>& pairs) {
  Log(kFatal, m, e ? &e : nullptr, pairs);
  std::shared_ptr<AzureClient> azure = std::atomic_load(&azure_);
  if (azure) {
    try {
      utils::Error sendErr = azure->SendCrash("FatalError", e);
      if (sendErr) Log(kError, "Failed to send crash telemetry", &sendErr, {});
      azure->Close();
    } catch (const std::exception& ex) {
      utils::Error sendErr(ex.what());
      Log(kError, "Failed to send crash telemetry", &sendErr, {});
    } catch (...) {
      utils::Error sendErr("unknown");
      Log(kError, "Failed to send crash telemetry", &sendErr, {});
    }
  }
  Flush();
  if (detail::ExitFn fn = gExit.load()) fn(1);  // a test hook leaves by throwing
  // No static destructors: other threads may still be running.
  std::_Exit(1);
}

Logger& Default() { return *Current(); }

std::shared_ptr<Logger> NewLogger(std::shared_ptr<Writer> out, std::string_view levelName) {
  return std::make_shared<Logger>(std::move(out), ParseLevel(levelName));
}

// The new logger is kept in gKeep before it is published; otherwise l would be destroyed when this
// function returns. Telemetry attached to the previous logger is not carried over to the new one.
void SetOutput(std::shared_ptr<Writer> out, std::string_view levelName) {
  auto l = NewLogger(std::move(out), levelName);
  {
    std::lock_guard lk(gKeepMu);
    gKeep->push_back(l);
  }
  gDefault.store(l.get(), std::memory_order_release);
  // This line goes through the new logger's filter, so at "warn", "error" or "fatal" the
  // announcement is not written.
  l->Info("Log level is set to: " + std::string(levelName));
}

// Attaches the client only to whichever logger is the default at the moment of the call.
void EnableTelemetry(std::shared_ptr<AzureClient> c) { Default().EnableTelemetry(std::move(c)); }

namespace detail {

// Produces the same line format as Log but never includes an error object.
std::string FormatLine(int level, std::string_view message, const std::vector<Arg>& pairs) {
  return BuildLine(level, message, nullptr, pairs);
}

void SetExitForTesting(ExitFn fn) { gExit.store(fn); }

}  // namespace detail

}  // namespace olvaris::log
