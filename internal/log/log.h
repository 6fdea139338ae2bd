#pragma once
// The process-wide JSON line logger and its fatal path.
// Each line: {"timestamp":"2026-01-27T12:36:11.042Z","level":"INFO",
// "message":"...","data":{sorted pairs},"error":{"message":"..."}}
#include <atomic>
#include <cstdint>
#include <memory>
#include <mutex>
#include <nlohmann/json.hpp>
#include <string>
#include <string_view>
#include <type_traits>
#include <vector>

#include "internal/utils/error.h"

namespace olvaris::log {

// Levels as numbers, so that a level between two of them orders with them.
inline constexpr int kDebug = -4;
inline constexpr int kInfo = 0;
inline constexpr int kWarn = 4;
inline constexpr int kError = 8;
inline constexpr int kFatal = 9;

// "debug", "info", "warn", "error", "fatal" exactly; anything else is info.
int ParseLevel(std::string_view name);

// Where lines go. Write receives one whole line (with its newline) per call.
class Writer {
 public:
  virtual ~Writer() = default;
  virtual void Write(std::string_view line) = 0;
  virtual void Flush() {}
};

// Standard output / standard error writers; a writer that fans out to several.
std::shared_ptr<Writer> StdoutWriter();
std::shared_ptr<Writer> StderrWriter();
std::shared_ptr<Writer> TeeWriter(std::vector<std::shared_ptr<Writer>> writers);

// The telemetry client as the logger sees it.
class AzureClient {
 public:
  virtual ~AzureClient() = default;
  virtual utils::Error SendCrash(const std::string& name, const utils::Error& err) = 0;
  virtual void Close() = 0;  // waits at most 30 s for queued items
};

// One key/value argument of a log call. Keys must be texts (others are
// skipped with their value); values become their JSON form.
struct Arg {
  nlohmann::ordered_json value;
  bool isText = false;
  template <class T, class = std::enable_if_t<!std::is_same_v<std::decay_t<T>, Arg> &&
                                              !std::is_same_v<std::decay_t<T>, utils::Error> &&
                                              !std::is_convertible_v<T, std::string_view>>>
  Arg(T&& v) : value(std::forward<T>(v)) {  // NOLINT: implicit on purpose
    isText = value.is_string();
  }
  Arg(const char* s) : value(std::string(s ? s : "")), isText(true) {}                  // NOLINT
  Arg(std::string_view s) : value(std::string(s)), isText(true) {}                      // NOLINT
  Arg(const utils::Error& e) : value(e ? e.message() : std::string()), isText(true) {}  // NOLINT
};

class Logger {
 public:
  Logger(std::shared_ptr<Writer> out, int minLevel) : out_(std::move(out)), min_(minLevel) {}

  void Log(int level, std::string_view message, const utils::Error* err, const std::vector<Arg>& pairs);

  template <class... A>
  void Info(std::string_view m, A&&... pairs) {
    Log(kInfo, m, nullptr, {Arg(std::forward<A>(pairs))...});
  }
  template <class... A>
  void Warn(std::string_view m, A&&... pairs) {
    Log(kWarn, m, nullptr, {Arg(std::forward<A>(pairs))...});
  }
  template <class... A>
  void Error(std::string_view m, const utils::Error& e, A&&... pairs) {
    Log(kError, m, e ? &e : nullptr, {Arg(std::forward<A>(pairs))...});
  }
  template <class... A>
  [[noreturn]] void Fatal(std::string_view m, const utils::Error& e, A&&... pairs) {
    FatalImpl(m, e, {Arg(std::forward<A>(pairs))...});
  }
  [[noreturn]] void FatalImpl(std::string_view m, const utils::Error& e, const std::vector<Arg>& pairs);

  void EnableTelemetry(std::shared_ptr<AzureClient> c) { std::atomic_store(&azure_, std::move(c)); }
  void Flush();

 private:
  std::shared_ptr<Writer> out_;
  int min_;
  std::mutex mu_;
  std::shared_ptr<AzureClient> azure_;
};

// The process-wide logger (standard output at info until SetOutput).
Logger& Default();
std::shared_ptr<Logger> NewLogger(std::shared_ptr<Writer> out, std::string_view levelName);
// Replaces the process-wide logger, then logs "Log level is set to: %s".
void SetOutput(std::shared_ptr<Writer> out, std::string_view levelName);
void EnableTelemetry(std::shared_ptr<AzureClient> c);

template <class... A>
void Info(std::string_view m, A&&... pairs) {
  Default().Info(m, std::forward<A>(pairs)...);
}
template <class... A>
void Warn(std::string_view m, A&&... pairs) {
  Default().Warn(m, std::forward<A>(pairs)...);
}
template <class... A>
void Error(std::string_view m, const utils::Error& e, A&&... pairs) {
  Default().Error(m, e, std::forward<A>(pairs)...);
}
template <class... A>
[[noreturn]] void Fatal(std::string_view m, const utils::Error& e, A&&... pairs) {
  Default().Fatal(m, e, std::forward<A>(pairs)...);
}

}  // namespace olvaris::log
