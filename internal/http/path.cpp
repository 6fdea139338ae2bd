/*
 * Turns a request target into the path the routes match. DecodePath cuts off the query and
 * percent-decodes the rest. CleanPath then folds "." and ".." segments and empty segments, and the
 * server compares both forms to choose a redirect.
 */
#include "internal/http/path.h"

#include <vector>

namespace olvaris::http::detail {

namespace {
int HexValue(char c) {
  if (c >= '0' && c <= '9') return c - '0';
  if (c >= 'a' && c <= 'f') return c - 'a' + 10;
  if (c >= 'A' && c <= 'F') return c - 'A' + 10;
  return -1;
}
}  // namespace

std::optional<std::string> DecodePath(std::string_view target) {
  const std::string_view path = target.substr(0, target.find('?'));
  if (path.empty() || path.front() != '/') return std::nullopt;
  std::string out;
  out.reserve(path.size());
  for (std::size_t i = 0; i < path.size(); ++i) {
    if (path[i] != '%') {
      out += path[i];
      continue;
    }
    // An escape needs two more characters: in "/a%2" (size 4) the '%' sits at 2, and 2 + 2 >= 4
    // gives nullopt.
    if (i + 2 >= path.size()) return std::nullopt;
    const int hi = HexValue(path[i + 1]), lo = HexValue(path[i + 2]);
    if (hi < 0 || lo < 0) return std::nullopt;
    // Any byte can result, so "%2F" becomes a '/' that CleanPath then treats as a separator.
    out += static_cast<char>(hi * 16 + lo);
    i += 2;
  }
  return out;
}

std::string_view QueryOf(std::string_view target) {
  const auto q = target.find('?');
  return q == std::string_view::npos ? std::string_view() : target.substr(q);
}

std::string CleanPath(std::string_view path) {
  std::vector<std::string_view> parts;
  std::size_t i = 0;
  // The "<=" visits the segment after the last slash too, so "/a/b" yields "a" and "b".
  while (i <= path.size()) {
    std::size_t j = path.find('/', i);
    if (j == std::string_view::npos) j = path.size();
    const std::string_view seg = path.substr(i, j - i);
    if (seg == "..") {
      // A ".." at the root is dropped: "/../x" gives "/x".
      if (!parts.empty()) parts.pop_back();
    } else if (!seg.empty() && seg != ".") {
      parts.push_back(seg);
    }
    i = j + 1;
  }
  std::string out;
  for (auto p : parts) {
    out += '/';
    out += p;
  }
  if (out.empty()) return "/";
  // Only a non-empty path gets here, since an empty one ends at "/" above. Example: "/a//b/../c/."
  // keeps a and c, ends in "/.", and gives "/a/c/".
  const bool closingSlash = path.back() == '/' || path.ends_with("/.") || path.ends_with("/..");
  if (closingSlash) out += '/';
  return out;
}

}  // namespace olvaris::http::detail
