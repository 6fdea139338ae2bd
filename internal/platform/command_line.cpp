// Command lines quoted and split the Windows way, as a service's
// binaryPathName holds them.
#include <string>
#include <string_view>
#include <vector>

#include "internal/platform/service_control.h"

namespace olvaris::platform {

std::string QuoteCommandArg(std::string_view s) {
  if (s.empty()) return "\"\"";
  bool blank = false, special = false;
  for (char c : s) {
    if (c == ' ' || c == '\t') blank = true;
    if (c == '"' || c == '\\') special = true;
  }
  if (!blank && !special) return std::string(s);
  std::string out;
  if (blank) out.push_back('"');
  std::size_t slashes = 0;
  for (char c : s) {
    if (c == '\\') {
      ++slashes;
    } else if (c == '"') {
      // Doubles the run of backslashes before a quote and adds one more to escape the quote: \"
      // becomes \\\".
      out.append(slashes + 1, '\\');
      slashes = 0;
    } else {
      slashes = 0;
    }
    out.push_back(c);
  }
  if (blank) {
    // Trailing backslashes are doubled so the closing quote is not read as escaped.
    out.append(slashes, '\\');
    out.push_back('"');
  }
  return out;
}

// Counterpart of QuoteCommandArg. Before a quote, 2n backslashes give n and the quote toggles
// quoting, while 2n+1 give n plus a literal quote. Backslashes elsewhere are kept as written.
std::vector<std::string> SplitCommandLine(std::string_view line) {
  std::vector<std::string> out;
  std::size_t i = 0;
  const std::size_t n = line.size();
  while (true) {
    while (i < n && (line[i] == ' ' || line[i] == '\t')) ++i;
    if (i >= n) break;
    std::string arg;
    bool quoted = false;
    while (i < n) {
      const char c = line[i];
      if (!quoted && (c == ' ' || c == '\t')) break;
      if (c == '\\') {
        std::size_t slashes = 0;
        while (i < n && line[i] == '\\') {
          ++slashes;
          ++i;
        }
        if (i < n && line[i] == '"') {
          // Three backslashes and a quote yield one backslash and a literal quote.
          arg.append(slashes / 2, '\\');
          if (slashes % 2 == 1) {
            arg.push_back('"');
            ++i;
          }
        } else {
          arg.append(slashes, '\\');
        }
        continue;
      }
      if (c == '"') {
        // A doubled quote inside quotes is a literal quote.
        if (quoted && i + 1 < n && line[i + 1] == '"') {
          arg.push_back('"');
          i += 2;
          continue;
        }
        quoted = !quoted;
        ++i;
        continue;
      }
      arg.push_back(c);
      ++i;
    }
    // Pushed even when empty, so "" in the line yields an empty argument.
    out.push_back(std::move(arg));
  }
  return out;
}

}  // namespace olvaris::platform
