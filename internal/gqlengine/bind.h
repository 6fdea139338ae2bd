#pragma once
// Typed bindings: tables from field names to members or resolvers of C++
// records. Marshal<T> says how a C++ value becomes a Resolved value and which
// GraphQL types it can serve; packages add specialisations for their own
// scalars and enums.
//
//   Bindings b;
//   ObjectBinder<Dog>(b, "Dog").Field("name", &Dog::name).Field("tags", &Dog::tags);
//   ObjectBinder<void>(b, "Query").Resolve("dog", [](FieldContext& fc) -> utils::Result<std::optional<Dog>> {...});
//
// A resolver returns its record by value (nullopt: null); the result keeps it
// while the selections are completed. A record held by value needs a Marshal
// of its own that completes it as an object (Resolved::Object).
#include <atomic>
#include <cstdint>
#include <functional>
#include <memory>
#include <mutex>
#include <optional>
#include <string>
#include <type_traits>
#include <vector>

#include "internal/gqlengine/executor.h"
#include "internal/utils/channel.h"
#include "internal/utils/error.h"

namespace olvaris::gqlengine {

namespace bind_detail {
inline const TypeRef* Leaf(const TypeRef* t) { return t->Nullable()->IsList() ? nullptr : t->Nullable(); }
inline bool IsScalar(const TypeRef* t, std::initializer_list<std::string_view> names) {
  t = Leaf(t);
  if (!t) return false;
  for (auto n : names)
    if (t->named->name == n) return true;
  return false;
}
bool FitsObject(const TypeRef* t, const Executable& ex, const void* key);
template <class T>
struct IsChannel : std::false_type {};
template <class T>
struct IsChannel<utils::Channel<T>> : std::true_type {};
template <class T>
struct IsShared : std::false_type {};
template <class T>
struct IsShared<std::shared_ptr<T>> : std::true_type {};
}  // namespace bind_detail

template <class T, class = void>
struct Marshal;  // no binding for this C++ type

template <>
struct Marshal<Resolved> {
  static Resolved Out(const Resolved& v) { return v; }
  static bool Fits(const TypeRef*, const Executable&) { return true; }
  static std::string Describe() { return "any value"; }
};

template <>
struct Marshal<bool> {
  static Resolved Out(bool v) { return Resolved::Bool(v); }
  static bool Fits(const TypeRef* t, const Executable&) { return bind_detail::IsScalar(t, {"Boolean"}); }
  static std::string Describe() { return "bool"; }
};

template <class T>
struct Marshal<T, std::enable_if_t<std::is_integral_v<T> && !std::is_same_v<T, bool>>> {
  static Resolved Out(T v) { return Resolved::Int(std::int64_t(v)); }
  static bool Fits(const TypeRef* t, const Executable&) { return bind_detail::IsScalar(t, {"Int"}); }
  static std::string Describe() { return "integer"; }
};

template <class T>
struct Marshal<T, std::enable_if_t<std::is_floating_point_v<T>>> {
  static Resolved Out(T v) { return Resolved::Float(double(v)); }
  static bool Fits(const TypeRef* t, const Executable&) { return bind_detail::IsScalar(t, {"Float"}); }
  static std::string Describe() { return "floating-point number"; }
};

template <>
struct Marshal<std::string> {
  static Resolved Out(const std::string& v) { return Resolved::StringView(v); }
  // Text serves String and ID, and enum types by value name.
  static bool Fits(const TypeRef* t, const Executable&) {
    const TypeRef* leaf = bind_detail::Leaf(t);
    return bind_detail::IsScalar(t, {"String", "ID"}) || (leaf && leaf->named->kind == TypeKind::Enum);
  }
  static std::string Describe() { return "text"; }
};

// A text that outlives the completion (schema-owned or static).
template <>
struct Marshal<std::string_view> {
  static Resolved Out(std::string_view v) { return Resolved::StringView(v); }
  static bool Fits(const TypeRef* t, const Executable& ex) { return Marshal<std::string>::Fits(t, ex); }
  static std::string Describe() { return "text"; }
};

template <class T>
struct Marshal<std::optional<T>> {
  static Resolved Out(const std::optional<T>& v) { return v ? Marshal<T>::Out(*v) : Resolved::Null(); }
  static bool Fits(const TypeRef* t, const Executable& ex) { return Marshal<T>::Fits(t, ex); }
  static std::string Describe() { return "optional " + Marshal<T>::Describe(); }
};

// A record reached through a reference stands for an object of the type
// bound to it; an empty reference is null.
template <class T>
struct Marshal<std::shared_ptr<T>, std::enable_if_t<std::is_class_v<T> && !bind_detail::IsChannel<T>::value>> {
  static Resolved Out(const std::shared_ptr<T>& v) {
    return Resolved::Object(v.get(), TypeKeyOf<std::remove_cv_t<T>>());
  }
  static bool Fits(const TypeRef* t, const Executable& ex) {
    return bind_detail::FitsObject(t, ex, TypeKeyOf<std::remove_cv_t<T>>());
  }
  static std::string Describe() { return "object reference"; }
};

template <class T>
struct Marshal<const T*, std::enable_if_t<std::is_class_v<T>>> {
  static Resolved Out(const T* v) { return Resolved::Object(v, TypeKeyOf<T>()); }
  static bool Fits(const TypeRef* t, const Executable& ex) { return bind_detail::FitsObject(t, ex, TypeKeyOf<T>()); }
  static std::string Describe() { return "object pointer"; }
};

template <class T>
struct Marshal<std::vector<T>> {
  static Resolved Out(const std::vector<T>& v) {
    auto at = [](const void* p, std::size_t i) { return Marshal<T>::Out((*static_cast<const std::vector<T>*>(p))[i]); };
    return Resolved::List(&v, v.size(), at);
  }
  static bool Fits(const TypeRef* t, const Executable& ex) {
    t = t->Nullable();
    return t->IsList() && Marshal<T>::Fits(t->ofType, ex);
  }
  static std::string Describe() { return "list of " + Marshal<T>::Describe(); }
};

namespace bind_detail {

// An event source over a queue that no thread waits on: the queue wakes it
// (Watch) and a pool worker hands what is queued to the handler, one call
// at a time; the stream ends once the queue is closed and empty.
class QueueSource : public EventSource, public std::enable_shared_from_this<QueueSource> {
 public:
  void Start(const Context& ctx, WorkerPool& pool, EventHandler handler) override;
  void Stop() override;

 protected:
  virtual std::optional<Resolved> TakeNext() = 0;
  virtual bool Closed() const = 0;
  // wake runs whenever a value is queued or the queue closes; null withdraws it.
  virtual void Watch(std::function<void()> wake) = 0;

 private:
  void Kick();
  void Run();
  void Drain();
  void Finish();

  std::atomic<WorkerPool*> pool_{nullptr};
  std::mutex mu_;  // the members below, between Start and Finish
  EventHandler handler_;
  DoneHook hook_;
  std::shared_ptr<QueueSource> self_;  // a started stream keeps itself
  // Kicks not yet answered: the first posts the run, which takes them all.
  std::atomic<std::size_t> pending_{0};
  std::atomic<bool> stopping_{false};
  bool ended_ = false;  // in runs only
};

}  // namespace bind_detail

// A subscription's queue: the resolver owns it and closes it to end the stream.
template <class T>
class ChannelSource final : public bind_detail::QueueSource {
 public:
  explicit ChannelSource(std::shared_ptr<utils::Channel<T>> ch) : ch_(std::move(ch)) {}

 protected:
  std::optional<Resolved> TakeNext() override {
    auto v = ch_->TryReceive();
    if (!v) return std::nullopt;
    if constexpr (bind_detail::IsShared<T>::value) {
      // The record itself is kept, so the subscribers it was sent to share
      // one owner and its completion can be shared between them.
      Resolved r = Marshal<T>::Out(*v);
      if (*v) r.Keep(std::shared_ptr<const void>(std::move(*v)));
      return r;
    }
    auto holder = std::make_shared<const T>(std::move(*v));
    Resolved r = Marshal<T>::Out(*holder);
    r.Keep(holder);
    return r;
  }
  bool Closed() const override { return ch_->IsClosed(); }
  void Watch(std::function<void()> wake) override { ch_->OnReady(std::move(wake)); }

 private:
  std::shared_ptr<utils::Channel<T>> ch_;
};

template <class T>
struct Marshal<std::shared_ptr<utils::Channel<T>>> {
  static Resolved Out(const std::shared_ptr<utils::Channel<T>>& ch) {
    if (!ch) return Resolved::Null();
    return Resolved::Stream(std::make_shared<ChannelSource<T>>(ch));
  }
  static bool Fits(const TypeRef* t, const Executable& ex) { return Marshal<T>::Fits(t, ex); }
  static std::string Describe() { return "queue of " + Marshal<T>::Describe(); }
};

namespace bind_detail {

template <class R>
struct Unwrap {
  using Value = R;
  static bool Failed(const R&) { return false; }
  static const R& Get(const R& r) { return r; }
  static std::string Message(const R&) { return {}; }
};
template <class V>
struct Unwrap<utils::Result<V>> {
  using Value = V;
  static bool Failed(const utils::Result<V>& r) { return !r.ok(); }
  static const V& Get(const utils::Result<V>& r) { return r.value(); }
  static std::string Message(const utils::Result<V>& r) { return r.error().message(); }
};

// Completes a value that the resolver returned by value: it must outlive
// the completion, so it is moved into a holder that the result keeps.
template <class R>
Resolved FromReturned(R&& r) {
  using U = Unwrap<std::decay_t<R>>;
  using V = typename U::Value;
  if (U::Failed(r)) return Resolved::Error(U::Message(r));
  if constexpr (std::is_same_v<V, Resolved>) {
    return U::Get(r);
  } else if constexpr (std::is_arithmetic_v<V> || std::is_same_v<V, std::string_view> || std::is_pointer_v<V>) {
    return Marshal<V>::Out(U::Get(r));
  } else {
    auto holder = std::make_shared<const V>(std::move(const_cast<V&>(U::Get(r))));
    Resolved out = Marshal<V>::Out(*holder);
    out.Keep(holder);
    return out;
  }
}

}  // namespace bind_detail

template <class T>
class ObjectBinder {
 public:
  // T = void binds a root type whose resolvers take no source record.
  ObjectBinder(Bindings& b, std::string type) : b_(b), type_(std::move(type)) {
    if constexpr (!std::is_void_v<T>) b_.ObjectKey(type_, TypeKeyOf<T>());
  }

  template <class M, class C = T>
  ObjectBinder& Field(std::string name, M C::*member) {
    b_.Field(
        type_, std::move(name),
        [member](const void* src, FieldContext&) { return Marshal<M>::Out(static_cast<const T*>(src)->*member); },
        &Marshal<M>::Fits, Marshal<M>::Describe());
    return *this;
  }

  // fn(const T&, FieldContext&) or, for T = void, fn(FieldContext&); it may
  // return a marshallable value, utils::Result of one, or a Resolved.
  template <class F>
  ObjectBinder& Resolve(std::string name, F fn) {
    using R = std::decay_t<decltype(Call(fn, nullptr, std::declval<FieldContext&>()))>;
    using V = typename bind_detail::Unwrap<R>::Value;
    b_.Field(
        type_, std::move(name),
        [fn](const void* src, FieldContext& fc) { return bind_detail::FromReturned(Call(fn, src, fc)); },
        &Marshal<V>::Fits, Marshal<V>::Describe());
    return *this;
  }

 private:
  template <class F>
  static auto Call(const F& fn, const void* src, FieldContext& fc) {
    if constexpr (std::is_void_v<T>) {
      (void)src;
      return fn(fc);
    } else {
      return fn(*static_cast<const T*>(src), fc);
    }
  }

  Bindings& b_;
  std::string type_;
};

}  // namespace olvaris::gqlengine
