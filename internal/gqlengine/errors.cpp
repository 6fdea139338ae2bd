/*
 * Writes GraphQL errors and response paths as JSON text appended to a caller's string, and renders
 * paths as dotted text for logs. GqlError::AppendJson always writes the message, then adds
 * locations, path and extensions only when they are present. AppendErrorsJson joins several errors
 * into one array.
 */
#include "internal/gqlengine/errors.h"

#include "internal/gqlengine/json_writer.h"

namespace olvaris::gqlengine {

void AppendPathJson(std::string& out, const Path& p) {
  out.push_back('[');
  for (std::size_t i = 0; i < p.size(); ++i) {
    if (i) out.push_back(',');
    // A string segment is a response key and is escaped; the other alternative is a list index,
    // written as a bare number. For example {"a", 0, "b"} gives ["a",0,"b"].
    if (auto* s = std::get_if<std::string>(&p[i]))
      AppendJsonString(out, *s);
    else
      AppendJsonInt(out, std::get<std::int64_t>(p[i]));
  }
  out.push_back(']');
}

std::string PathString(const Path& p) {
  std::string out;
  for (const auto& s : p) {
    if (auto* k = std::get_if<std::string>(&s)) {
      // Dots go only before keys, and indexes follow in brackets, so {"a", 2, "c"} gives "a[2].c".
      // A leading index gets no dot: {0, "x"} gives "[0].x".
      if (!out.empty()) out.push_back('.');
      out += *k;
    } else {
      out.push_back('[');
      out += std::to_string(std::get<std::int64_t>(s));
      out.push_back(']');
    }
  }
  return out;
}

void GqlError::AppendJson(std::string& out) const {
  out += "{\"message\":";
  AppendJsonString(out, message);
  if (!locations.empty()) {
    out += ",\"locations\":[";
    for (std::size_t i = 0; i < locations.size(); ++i) {
      if (i) out.push_back(',');
      out +=
          "{\"line\":" + std::to_string(locations[i].line) + ",\"column\":" + std::to_string(locations[i].column) + "}";
    }
    out.push_back(']');
  }
  if (path) {
    out += ",\"path\":";
    AppendPathJson(out, *path);
  }
  // Extensions that are null or an empty object are left out entirely.
  if (extensions.is_object() && !extensions.empty()) {
    out += ",\"extensions\":";
    AppendJsonValue(out, extensions);
  }
  out.push_back('}');
}

void AppendErrorsJson(std::string& out, const ErrorList& errors) {
  out.push_back('[');
  for (std::size_t i = 0; i < errors.size(); ++i) {
    if (i) out.push_back(',');
    errors[i].AppendJson(out);
  }
  out.push_back(']');
}

}  // namespace olvaris::gqlengine
