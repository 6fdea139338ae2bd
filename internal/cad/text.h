#pragma once
// Text helpers on the parsers' hot path: they work on views and append to a
// caller's buffer so that a row costs no allocations of its own.
#include <string>
#include <string_view>
#include <vector>

namespace olvaris::cad {

// Leading and trailing white space removed (ASCII and Unicode white space, the
// same set as utils::TrimSpace; a byte-order mark is not white space).
std::string_view TrimSpaceView(std::string_view s);

// Appends `s` as one JSON string literal, quotes included, byte for byte what
// utils::json::Quote(s, escapeHtml) gives.
void AppendJsonString(std::string& out, std::string_view s, bool escapeHtml);

// "[a b c]": a list of texts the way the log lines print one.
std::string BracketList(const std::vector<std::string_view>& items);

}  // namespace olvaris::cad
