/*
 * Writes journal entries as JSON lines to a file opened for appending; Append serializes writers
 * under mu_, numbers each line with seq, stamps its time and flushes it before returning.
 */
#include "tools/stavelin-sim/journal.h"

#include "internal/utils/timefmt.h"

namespace stavelinsim {

Journal::~Journal() {
  if (f_) std::fclose(f_);
}

olvaris::utils::Error Journal::Open(const std::string& path) {
  if (path.empty()) return {};
  // "a" appends; "e" opens the file close-on-exec on glibc.
  f_ = std::fopen(path.c_str(), "ae");
  if (!f_) return olvaris::utils::Error("cannot open journal " + path);
  return {};
}

void Journal::Append(const olvaris::utils::json::Json& entry) {
  std::lock_guard lk(mu_);
  // Without a successful Open, Append does nothing.
  if (!f_) return;
  olvaris::utils::json::Json line = olvaris::utils::json::Json::object();
  line["seq"] = ++seq_;
  line["time"] = olvaris::utils::FormatRfc3339(olvaris::utils::Time::Now(), 3);
  // Entry keys are copied after seq and time, so an entry key of the same name overwrites them.
  for (auto it = entry.begin(); it != entry.end(); ++it) line[it.key()] = it.value();
  const std::string text = olvaris::utils::json::Write(line) + "\n";
  std::fwrite(text.data(), 1, text.size(), f_);
  std::fflush(f_);
}

}  // namespace stavelinsim
