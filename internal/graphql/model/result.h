#pragma once
// What resolvers and argument decoders answer: a value or the errors that
// explain why there is none. A GraphQL error keeps its own path and
// extensions; a plain error becomes one error with its text at the path of
// the field being resolved.
#include <cstddef>
#include <optional>
#include <string>
#include <string_view>
#include <type_traits>
#include <utility>

#include "internal/gqlengine/errors.h"
#include "internal/gqlengine/executor.h"
#include "internal/utils/error.h"

namespace olvaris::graphql {

class ResolverError {
 public:
  ResolverError(const utils::Error& e) : errors_{gqlengine::GqlError(e.message())} {}  // NOLINT: implicit on purpose
  ResolverError(gqlengine::GqlError e) : errors_{std::move(e)} {}                      // NOLINT
  ResolverError(gqlengine::ErrorList e) : errors_(std::move(e)) {                      // NOLINT
    if (errors_.empty()) errors_.emplace_back("unknown error");
  }
  const gqlengine::ErrorList& errors() const { return errors_; }
  const std::string& message() const { return errors_.front().message; }

 private:
  gqlengine::ErrorList errors_;
};

namespace result_detail {
template <class T>
inline constexpr bool kIsOptional = false;
template <class T>
inline constexpr bool kIsOptional<std::optional<T>> = true;
// What stands for a failure or for a missing reference, never for an answer.
template <class U>
inline constexpr bool kIsFailure =
    std::is_same_v<U, utils::Error> || std::is_same_v<U, ResolverError> || std::is_same_v<U, gqlengine::GqlError> ||
    std::is_same_v<U, gqlengine::ErrorList> || std::is_same_v<U, std::nullptr_t>;
}  // namespace result_detail

template <class T>
class Result {
 public:
  Result(T value) : value_(std::move(value)) {}  // NOLINT: implicit on purpose
  // An empty reference: the answer "nothing", which becomes null.
  Result(std::nullptr_t)  // NOLINT
      requires(std::is_constructible_v<T, std::nullptr_t> && !result_detail::kIsOptional<T>)
      : value_(T(nullptr)) {}
  // The value an optional answer holds (a record, a bool); std::nullopt is
  // the answer "nothing". A failure never converts: a utils::Error would
  // otherwise become `true` in an optional<bool> answer, and nullptr `false`.
  template <class U>
  requires(result_detail::kIsOptional<T> && !std::is_same_v<std::decay_t<U>, T> &&
           !result_detail::kIsFailure<std::decay_t<U>> && std::is_constructible_v<T, U&&>) Result(U&& value)
      : value_(T(std::forward<U>(value))) {}                              // NOLINT: implicit on purpose
  Result(ResolverError e) : error_(std::move(e)) {}                       // NOLINT
  Result(const utils::Error& e) : error_(ResolverError(e)) {}             // NOLINT
  Result(gqlengine::GqlError e) : error_(ResolverError(std::move(e))) {}  // NOLINT

  bool ok() const { return value_.has_value(); }
  explicit operator bool() const { return ok(); }
  const ResolverError& error() const { return *error_; }
  const gqlengine::ErrorList& errors() const { return error_->errors(); }
  T& value() {
    if (!value_) throw utils::Exception("Result has no value: " + error_->message());
    return *value_;
  }
  const T& value() const {
    if (!value_) throw utils::Exception("Result has no value: " + error_->message());
    return *value_;
  }
  T& operator*() { return value(); }
  const T& operator*() const { return value(); }
  T* operator->() { return &value(); }

 private:
  std::optional<T> value_;
  std::optional<ResolverError> error_;
};

// An error the web pages react to: its message, the path of the field being
// resolved and extensions {"code": code}, code being a value name of the
// schema's error enums.
inline gqlengine::GqlError CodedError(const gqlengine::FieldContext& fc, std::string_view code, std::string message) {
  gqlengine::GqlError e(std::move(message), fc.GetPath());
  e.extensions = utils::json::Json::object();
  e.extensions["code"] = std::string(code);
  return e;
}

}  // namespace olvaris::graphql
