#pragma once
// GraphQL errors as they reach clients: message, locations, path, extensions.
#include <cstdint>
#include <optional>
#include <stdexcept>
#include <string>
#include <variant>
#include <vector>

#include "internal/utils/json.h"

namespace olvaris::gqlengine {

using Json = utils::json::Json;

struct Location {
  int line = 0;
  int column = 0;
  bool operator==(const Location&) const = default;
};

// A response path: field response keys and list indexes from the root.
using PathSegment = std::variant<std::string, std::int64_t>;
using Path = std::vector<PathSegment>;

struct GqlError {
  std::string message;
  std::vector<Location> locations;
  std::optional<Path> path;
  Json extensions;  // an object, or null for none

  GqlError() = default;
  explicit GqlError(std::string m) : message(std::move(m)) {}
  GqlError(std::string m, Path p) : message(std::move(m)), path(std::move(p)) {}

  // "message" when there is no path, else "input: a.b.0 message" style text
  // is left to callers; this is only the message.
  void AppendJson(std::string& out) const;
};

using ErrorList = std::vector<GqlError>;

// Thrown by a resolver (or anything below it) to fail the field with these
// errors instead of the generic internal error.
class GqlException : public std::runtime_error {
 public:
  explicit GqlException(GqlError e) : std::runtime_error(e.message), errors_{std::move(e)} {}
  explicit GqlException(ErrorList e)
      : std::runtime_error(e.empty() ? std::string() : e.front().message), errors_(std::move(e)) {}
  const ErrorList& errors() const { return errors_; }

 private:
  ErrorList errors_;
};

// "a.b[2].c" form for logs and messages.
std::string PathString(const Path& p);
void AppendPathJson(std::string& out, const Path& p);
// A JSON array of errors.
void AppendErrorsJson(std::string& out, const ErrorList& errors);

}  // namespace olvaris::gqlengine
