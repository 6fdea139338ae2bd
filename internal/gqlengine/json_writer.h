#pragma once
// A small appending JSON writer. Strings always come out as valid UTF-8:
// invalid byte sequences are replaced by U+FFFD, so a response is always
// RFC 8259 text whatever the resolvers hand over.
#include <cstdint>
#include <string>
#include <string_view>

#include "internal/utils/json.h"

namespace olvaris::gqlengine {

// Appends s as a JSON string literal (quotes included).
void AppendJsonString(std::string& out, std::string_view s);
void AppendJsonInt(std::string& out, std::int64_t v);
// Shortest round-trip form; non-finite values are written as null.
void AppendJsonFloat(std::string& out, double v);
// Any nlohmann value, strings repaired as above.
void AppendJsonValue(std::string& out, const utils::json::Json& v);
// A value for a message: JSON text cut short after about maxBytes, with
// deeper nesting than a few levels shown as [...] or {...}.
void AppendJsonExcerpt(std::string& out, const utils::json::Json& v, std::size_t maxBytes = 200);

}  // namespace olvaris::gqlengine
