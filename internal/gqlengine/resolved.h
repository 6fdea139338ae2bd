#pragma once
// What a field resolver hands the executor: a value that the executor then
// completes against the field's type. Texts, objects and lists refer to
// memory of the parent value; `keep` holds memory the resolver made itself.
#include <cstdint>
#include <functional>
#include <memory>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

#include "internal/gqlengine/context.h"
#include "internal/gqlengine/errors.h"

namespace olvaris::gqlengine {

class Resolved;

class WorkerPool;

// What a started event source calls: event for each event, then end once.
// The calls of one source never overlap.
struct EventHandler {
  std::function<void(Resolved)> event;
  std::function<void()> end;
};

// The event source of a subscription field. Nothing waits for its events:
// Start registers the handler, and the source runs it on `pool` whenever an
// event comes, until the stream ends, ctx is done or Stop is called. A
// started source keeps itself (and the handler) alive until then.
class EventSource {
 public:
  virtual ~EventSource() = default;
  virtual void Start(const Context& ctx, WorkerPool& pool, EventHandler handler) = 0;
  // Ends the stream now; a handler call already under way may still finish.
  virtual void Stop() = 0;
};

// A per-type key that ties C++ records to the object types they stand for.
template <class T>
const void* TypeKeyOf() {
  static const char key = 0;
  return &key;
}

class Resolved {
 public:
  enum class Kind : std::uint8_t { Null, Bool, Int, Float, String, Raw, Written, Object, List, Errors, Stream };
  using ElementFn = Resolved (*)(const void* list, std::size_t i);
  using WriteFn = void (*)(std::string& out, const void* value);

  Resolved() = default;
  static Resolved Null() { return {}; }
  static Resolved Bool(bool v) {
    Resolved r(Kind::Bool);
    r.b_ = v;
    return r;
  }
  static Resolved Int(std::int64_t v) {
    Resolved r(Kind::Int);
    r.i_ = v;
    return r;
  }
  static Resolved Float(double v) {
    Resolved r(Kind::Float);
    r.f_ = v;
    return r;
  }
  // A text that outlives the completion (a member of the parent, a literal).
  static Resolved StringView(std::string_view v) {
    Resolved r(Kind::String);
    r.view_ = v;
    return r;
  }
  static Resolved String(std::string v) {
    Resolved r(Kind::String);
    r.owned_ = std::make_shared<const std::string>(std::move(v));
    return r;
  }
  // Ready JSON text written as it is (custom scalars).
  static Resolved Raw(std::string json) {
    Resolved r(Kind::Raw);
    r.owned_ = std::make_shared<const std::string>(std::move(json));
    return r;
  }
  // A custom scalar that `write` appends as JSON text from a value that
  // outlives the completion: no text is made for it in between.
  static Resolved Written(const void* value, WriteFn write) {
    Resolved r(Kind::Written);
    r.ptr_ = value;
    r.write_ = write;
    return r;
  }
  static Resolved Object(const void* ptr, const void* typeKey, std::shared_ptr<const void> keep = nullptr) {
    if (!ptr) return Null();
    Resolved r(Kind::Object);
    r.ptr_ = ptr;
    r.key_ = typeKey;
    r.keep_ = std::move(keep);
    return r;
  }
  static Resolved List(const void* ptr, std::size_t size, ElementFn at, std::shared_ptr<const void> keep = nullptr) {
    Resolved r(Kind::List);
    r.ptr_ = ptr;
    r.size_ = size;
    r.at_ = at;
    r.keep_ = std::move(keep);
    return r;
  }
  // A list of ready values.
  static Resolved ListOf(std::vector<Resolved> items) {
    auto v = std::make_shared<const std::vector<Resolved>>(std::move(items));
    auto at = [](const void* p, std::size_t i) { return (*static_cast<const std::vector<Resolved>*>(p))[i]; };
    return List(v.get(), v->size(), at, v);
  }
  // The field failed with these errors (paths default to the field's).
  static Resolved Errors(ErrorList errors) {
    Resolved r(Kind::Errors);
    r.errors_ = std::make_shared<ErrorList>(std::move(errors));
    return r;
  }
  static Resolved Error(std::string message) { return Errors({GqlError(std::move(message))}); }
  static Resolved Stream(std::shared_ptr<EventSource> s) {
    Resolved r(Kind::Stream);
    r.stream_ = std::move(s);
    return r;
  }

  Kind GetKind() const { return kind_; }
  bool IsNull() const { return kind_ == Kind::Null; }
  bool AsBool() const { return b_; }
  std::int64_t AsInt() const { return i_; }
  double AsFloat() const { return f_; }
  std::string_view Text() const { return owned_ ? std::string_view(*owned_) : view_; }
  const void* Ptr() const { return ptr_; }
  const void* TypeKey() const { return key_; }
  std::size_t Size() const { return size_; }
  Resolved At(std::size_t i) const { return at_(ptr_, i); }
  void Write(std::string& out) const { write_(out, ptr_); }
  const ErrorList& ErrorsList() const { return *errors_; }
  const std::shared_ptr<EventSource>& StreamSource() const { return stream_; }
  // What this value holds alive (null: nothing).
  const std::shared_ptr<const void>& Kept() const { return keep_; }
  // Holds `holder` alive as long as this value (resolver-made memory).
  void Keep(std::shared_ptr<const void> holder) {
    if (!keep_)
      keep_ = std::move(holder);
    else
      keep_ = std::make_shared<std::pair<std::shared_ptr<const void>, std::shared_ptr<const void>>>(keep_,
                                                                                                    std::move(holder));
  }

 private:
  explicit Resolved(Kind k) : kind_(k) {}
  Kind kind_ = Kind::Null;
  bool b_ = false;
  std::int64_t i_ = 0;
  double f_ = 0;
  std::string_view view_;
  std::shared_ptr<const std::string> owned_;
  const void* ptr_ = nullptr;
  const void* key_ = nullptr;
  std::size_t size_ = 0;
  ElementFn at_ = nullptr;
  WriteFn write_ = nullptr;
  std::shared_ptr<const void> keep_;
  std::shared_ptr<ErrorList> errors_;
  std::shared_ptr<EventSource> stream_;
};

}  // namespace olvaris::gqlengine
