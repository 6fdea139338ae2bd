#pragma once
// Error values in the style the whole component uses: a function that can
// fail returns an Error (empty means success) or a Result<T>.
#include <optional>
#include <stdexcept>
#include <string>
#include <string_view>
#include <utility>

namespace olvaris::utils {

class Error {
 public:
  Error() = default;
  explicit Error(std::string message) : message_(std::move(message)), set_(true) {}

  // True when this holds an error.
  explicit operator bool() const { return set_; }
  bool ok() const { return !set_; }
  const std::string& message() const { return message_; }

  // "prefix: cause", the way a wrapped error prints.
  static Error Wrap(std::string_view prefix, const Error& cause) {
    return Error(std::string(prefix) + ": " + cause.message());
  }

  bool operator==(const Error& o) const { return set_ == o.set_ && message_ == o.message_; }

 private:
  std::string message_;
  bool set_ = false;
};

// Thrown where a failure cannot be returned (constructors, callbacks).
class Exception : public std::runtime_error {
 public:
  explicit Exception(const std::string& m) : std::runtime_error(m) {}
};

template <class T>
class Result {
 public:
  Result(T value) : value_(std::move(value)) {}  // NOLINT: implicit on purpose
  Result(Error error) : error_(std::move(error)) {
    if (!error_) error_ = Error("unknown error");
  }

  bool ok() const { return value_.has_value(); }
  explicit operator bool() const { return ok(); }
  const Error& error() const { return error_; }
  T& value() {
    if (!value_) throw Exception("Result has no value: " + error_.message());
    return *value_;
  }
  const T& value() const {
    if (!value_) throw Exception("Result has no value: " + error_.message());
    return *value_;
  }
  T& operator*() { return value(); }
  const T& operator*() const { return value(); }
  T* operator->() { return &value(); }
  const T* operator->() const { return &value(); }

 private:
  std::optional<T> value_;
  Error error_;
};

}  // namespace olvaris::utils
