#pragma once
// Small text helpers shared by the packages.
#include <map>
#include <string>
#include <string_view>
#include <vector>

namespace olvaris::utils {

std::string ToLower(std::string_view s);             // ASCII letters only
std::string TrimSpace(std::string_view s);           // ASCII and Unicode white space at both ends, like Go's TrimSpace
std::string_view TrimSpaceView(std::string_view s);  // the same, without a copy
std::vector<std::string> Split(std::string_view s, std::string_view sep);
bool HasPrefix(std::string_view s, std::string_view p);
bool HasSuffix(std::string_view s, std::string_view p);
// Whether s holds a NUL, which no path and no database text can: system
// calls would stop at it and use a shorter text than the one given.
inline bool HoldsNul(std::string_view s) { return s.find('\0') != std::string_view::npos; }
std::string Join(const std::vector<std::string>& parts, std::string_view sep);
// Go's %q of a text: double quotes, backslash escapes, invalid UTF-8 as \x.
std::string QuoteGo(std::string_view s);
// HTML text with &, <, >, " and ' as character references.
std::string HtmlEscape(std::string_view text);
// The way log lines print a map of texts, keys in order: "map[A:Add B:Add]".
std::string MapText(const std::map<std::string, std::string>& m);

}  // namespace olvaris::utils
