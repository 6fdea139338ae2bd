#pragma once
// Error values in the style the whole component uses: a function that can
// fail returns an Error (empty means success) or a Result<T>.
//
// An Error holds the exact text a user or log sees and, beside it, a code
// (a std::error_code) that callers test with Is() instead of comparing
// texts. Errno failures carry their errno (std::generic_category), so
// Is(std::errc::no_such_file_or_directory) works; a package with failures of
// its own declares an enum with a CodeCategory.
#include <optional>
#include <stdexcept>
#include <string>
#include <string_view>
#include <system_error>
#include <type_traits>
#include <utility>

namespace olvaris::utils {

class [[nodiscard]] Error {
 public:
  Error() = default;
  explicit Error(std::string message) : message_(std::move(message)), set_(true) {}
  Error(std::error_code code, std::string message) : message_(std::move(message)), code_(code), set_(true) {}
  // An error of a package's own code, worded by the code's category.
  template <class E>
  requires std::is_error_code_enum_v<E>
  explicit Error(E code) : Error(make_error_code(code)) {}
  explicit Error(std::error_code code) : Error(code, code.message()) {}

  // True when this holds an error.
  explicit operator bool() const { return set_; }
  bool ok() const { return !set_; }
  const std::string& message() const { return message_; }
  // The code; empty (false) when the error was made from a text alone.
  const std::error_code& code() const { return code_; }

  // True when this holds an error whose code is (or, for a condition such as
  // std::errc, is equivalent to) `c`.
  bool Is(std::error_code c) const { return set_ && code_ && code_ == c; }
  template <class E>
  requires std::is_error_code_enum_v<E> || std::is_error_condition_enum_v<E>
  bool Is(E c) const { return set_ && code_ && code_ == c; }

  // "prefix: cause", the way a wrapped error prints; the cause's code stays.
  static Error Wrap(std::string_view prefix, const Error& cause) {
    return Error(cause.code_, std::string(prefix) + ": " + cause.message());
  }

  bool operator==(const Error& o) const { return set_ == o.set_ && message_ == o.message_ && code_ == o.code_; }

 private:
  std::string message_;
  std::error_code code_;
  bool set_ = false;
};

// A std::error_category for a package's own codes: a name and a function
// giving each code's exact text. Defined once as a function-local static.
class CodeCategory final : public std::error_category {
 public:
  using TextFn = std::string (*)(int);
  constexpr CodeCategory(const char* name, TextFn text) : name_(name), text_(text) {}
  const char* name() const noexcept override { return name_; }
  std::string message(int code) const override { return text_(code); }

 private:
  const char* name_;
  TextFn text_;
};

// Thrown where a failure cannot be returned (constructors, callbacks).
class Exception : public std::runtime_error {
 public:
  explicit Exception(const std::string& m) : std::runtime_error(m) {}
};

template <class T>
class [[nodiscard]] Result {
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
