/*
 * Runs one operation's selection sets and writes the response data as JSON text straight into
 * string buffers. ExecuteQuery and ExecuteMutation start from the root fields. ExecuteSelectionSet
 * runs each field through RunField, which resolves it with Resolve and completes it with Complete,
 * recursing through lists and sub-selections. A failing field or element records an error, has its
 * partial text cut back and is written as null. A failure in a non-null position makes the
 * enclosing call return false, so the parent is nulled instead. Atomic counters bound the fields
 * and bytes, while errors and shared answers sit under mutexes because query root fields may run
 * on pool tasks.
 */
#include "internal/gqlengine/execution.h"

#include <execinfo.h>
#include <unistd.h>

#include <algorithm>
#include <cstdio>

#include "internal/gqlengine/json_writer.h"

namespace olvaris::gqlengine {

namespace {

// Rethrows only to read the message of a std::exception; anything else keeps "unknown failure". It
// writes the message and a backtrace of up to 64 frames to standard error, and gives the client
// only kInternalError.
GqlError DefaultRecover(std::exception_ptr e) {
  std::string what = "unknown failure";
  try {
    if (e) std::rethrow_exception(e);
  } catch (const std::exception& x) {
    what = x.what();
  } catch (...) {
  }
  std::fprintf(stderr, "%s\n\n", what.c_str());
  void* frames[64];
  int n = backtrace(frames, 64);
  backtrace_symbols_fd(frames, n, STDERR_FILENO);
  std::fflush(stderr);
  return GqlError(kInternalError);
}

// Room kept for the next answer at most: one huge answer must not make
// every later one start with megabytes.
constexpr std::size_t kAnswerHintLimit = 1 << 20;

void AppendKey(std::string& out, std::string_view key) {
  out.push_back('"');
  out.append(key);  // response keys are GraphQL names: nothing to escape
  out += "\":";
}

}  // namespace

bool Execution::CountField() { return CountFields(1); }

// Adds n before checking, so a set that crosses the limit still raises the counter. over_ then
// latches and later calls fail at once without counting. Example: with maxFields 10 and 8 already
// counted, n=3 gives 11 > 10, so it returns false.
bool Execution::CountFields(std::size_t n) {
  if (over_.load(std::memory_order_relaxed)) return false;
  if (fields_.fetch_add(n, std::memory_order_relaxed) + n > exe_.Options().maxFields) {
    over_.store(true, std::memory_order_relaxed);
    return false;
  }
  return true;
}

// Never refuses by itself: it only latches over_, which the next CountFields call or Over() check
// then sees.
void Execution::CountBytes(std::size_t n) {
  if (bytes_.fetch_add(n, std::memory_order_relaxed) + n > exe_.Options().maxResponseBytes)
    over_.store(true, std::memory_order_relaxed);
}

// Clears the counters and the latch, then drops every shared answer under sharedMu_, so the next
// event calls again.
void Execution::ResetLimits() {
  fields_ = 0;
  bytes_ = 0;
  over_ = false;
  std::lock_guard lk(sharedMu_);
  shared_.clear();
}

// The map lock is held only to find or make the key's slot. call_once then runs the call outside
// that lock, so askers of other keys go on while askers of this key wait for the first. If the
// call throws, the flag stays unset and the exception propagates, so a later asker calls again.
std::any Execution::SharedAnswer(const std::string& key, const std::function<std::any()>& call) {
  std::shared_ptr<SharedSlot> slot;
  {
    std::lock_guard lk(sharedMu_);
    auto& s = shared_[key];
    if (!s) s = std::make_shared<SharedSlot>();
    slot = s;
  }
  std::call_once(slot->once, [&] { slot->value = call(); });
  return slot->value;
}

// Fills a missing path from fc's chain and a missing location from the field's first node. It
// charges the message size plus 64 bytes against the byte limit before storing the error.
void Execution::Record(const FieldContext* fc, GqlError e) {
  if (!e.path && fc) e.path = fc->GetPath();
  if (e.locations.empty() && fc && !fc->Field().nodes.empty())
    e.locations.push_back(op_.document->doc->LocationOf(fc->Field().nodes.front()->pos));
  CountBytes(e.message.size() + 64);
  std::lock_guard lk(errMu_);
  errors_.push_back(std::move(e));
}

// Scans every recorded error. Complete uses it so that a null already explained by an error at the
// same path gets no second non-null error.
bool Execution::HasErrorAt(const Path& p) {
  std::lock_guard lk(errMu_);
  for (const auto& e : errors_)
    if (e.path && *e.path == p) return true;
  return false;
}

ErrorList Execution::TakeErrors() {
  std::lock_guard lk(errMu_);
  return std::exchange(errors_, {});
}

void Execution::Fail(const FieldContext* fc, std::exception_ptr ep) {
  const auto& rec = exe_.Options().recover;
  GqlError e = rec ? rec(ep) : DefaultRecover(ep);
  Record(fc, std::move(e));
}

bool Execution::ExecuteSelectionSet(const NamedType* type, const void* src, const FieldList& fields,
                                    const FieldContext* parent, std::string& out) {
  // The set's fields are counted at once and its leaves' bytes after them:
  // the shared counters change once per set, not twice per field. Once over
  // a limit the answer is dropped, so the fields left are not run.
  if (!CountFields(fields.size())) return false;
  // Leaf bytes are gathered locally and flushed to the shared counter once more than 64 KiB pile
  // up, then once more at the end.
  constexpr std::size_t kBytesHeld = 64 << 10;
  std::size_t start = out.size();
  std::size_t bytes = 0;
  bool valid = true;
  out.push_back('{');
  for (std::size_t i = 0; i < fields.size(); ++i) {
    const auto& cf = fields[i];
    if (i) out.push_back(',');
    AppendKey(out, cf.responseKey);
    // __typename needs no resolver: it writes the object type's name and counts its bytes.
    if (cf.meta == CollectedField::Meta::Typename) {
      bytes += cf.responseKey.size() + type->name.size();
      AppendJsonString(out, type->name);
      continue;
    }
    // Once over a limit, the remaining fields are not run and are written as null.
    if (Over() || !RunField(type, src, cf, parent, out, bytes)) {
      if (cf.def->type->IsNonNull()) valid = false;
      out += "null";
    }
    if (bytes > kBytesHeld) CountBytes(std::exchange(bytes, 0));
  }
  out.push_back('}');
  if (bytes) CountBytes(bytes);
  // A failed non-null field nulls this whole object. Everything written since start is removed,
  // and false tells the caller to write null in its place.
  if (!valid) out.resize(start);
  return valid;
}

// Appends the field's value; false (nothing appended) for null.
bool Execution::ExecuteField(const NamedType* parentType, const void* src, const CollectedField& cf,
                             const FieldContext* parent, std::string& out) {
  if (!CountField()) return false;
  std::size_t bytes = 0;
  const bool ok = RunField(parentType, src, cf, parent, out, bytes);
  if (bytes) CountBytes(bytes);
  return ok;
}

bool Execution::RunField(const NamedType* parentType, const void* src, const CollectedField& cf,
                         const FieldContext* parent, std::string& out, std::size_t& leafBytes) {
  // fc lives on this stack frame and is the parent of the nested contexts, so their paths are
  // built by walking pointers while the field completes.
  FieldContext fc(*this, parent, parentType->name, &cf);
  if (cf.argumentError) {
    Record(&fc, *cf.argumentError);
    return false;
  }
  // start marks where this field's text begins, so a thrown error can cut the partial output back
  // before the caller writes null.
  std::size_t start = out.size();
  try {
    Resolved v = Resolve(fc, cf, src);
    bool ok = Complete(fc, cf.def->type, cf, v, out);
    // Objects are counted by their fields; a leaf (or a list of leaves)
    // by what it wrote.
    if (cf.def->type->named->IsLeaf()) leafBytes += out.size() - start + cf.responseKey.size();
    return ok;
  } catch (const GqlException& e) {
    out.resize(start);
    // Each of the exception's errors gets this field's path and location unless it carries its
    // own.
    for (const auto& err : e.errors()) Record(&fc, err);
  } catch (...) {
    out.resize(start);
    Fail(&fc, std::current_exception());
  }
  return false;
}

Resolved Execution::Resolve(FieldContext& fc, const CollectedField& cf, const void* src) {
  switch (cf.meta) {
    case CollectedField::Meta::Schema:
      return Resolved::Object(&s_, TypeKeyOf<Schema>());
    case CollectedField::Meta::Type: {
      auto it = cf.args.find("name");
      // __type with a missing, non-string or unknown name resolves to null.
      const NamedType* t = it != cf.args.end() && it->is_string() ? s_.FindType(it->get<std::string>()) : nullptr;
      return t ? Resolved::Object(&t->ref, TypeKeyOf<TypeRef>()) : Resolved::Null();
    }
    default:
      return (*cf.resolver)(src, fc);
  }
}

bool Execution::Complete(const FieldContext& fc, const TypeRef* type, const CollectedField& cf, const Resolved& v,
                         std::string& out) {
  // Errors returned as a value are treated like thrown ones: they are recorded and the field
  // becomes null.
  if (v.GetKind() == Resolved::Kind::Errors) {
    for (const auto& e : v.ErrorsList()) Record(&fc, e);
    return false;
  }
  // For a non-null wrapper, a null records the non-null error unless one already exists at this
  // path. It then returns false so the nearest nullable parent absorbs it; a value instead goes on
  // to complete the inner type.
  if (type->IsNonNull()) {
    if (v.IsNull()) {
      Path p = fc.GetPath();
      if (!HasErrorAt(p)) Record(&fc, GqlError(kNonNullMessage, std::move(p)));
      return false;
    }
    return Complete(fc, type->ofType, cf, v, out);
  }
  if (v.IsNull()) return false;
  if (type->IsList()) return CompleteList(fc, type->ofType, cf, v, out);
  const NamedType* nt = type->named;
  if (nt->IsLeaf()) {
    switch (v.GetKind()) {
      case Resolved::Kind::Bool:
        out += v.AsBool() ? "true" : "false";
        return true;
      case Resolved::Kind::Int:
        AppendJsonInt(out, v.AsInt());
        return true;
      case Resolved::Kind::Float:
        AppendJsonFloat(out, v.AsFloat());
        return true;
      case Resolved::Kind::String:
        AppendJsonString(out, v.Text());
        return true;
      case Resolved::Kind::Raw:
        out += v.Text();
        return true;
      // Written lets the value write its own JSON, while Raw text is inserted as it is, unescaped.
      case Resolved::Kind::Written:
        v.Write(out);
        return true;
      default:
        throw std::logic_error("resolver of " + std::string(fc.ObjectName()) + "." + std::string(cf.name) +
                               " returned no scalar value");
    }
  }
  if (v.GetKind() != Resolved::Kind::Object)
    throw std::logic_error("resolver of " + std::string(fc.ObjectName()) + "." + std::string(cf.name) +
                           " returned no object");
  // An abstract field's value names its concrete type through its key, and that type must be one
  // of the possible types. A concrete field's value must carry exactly the key bound to that type.
  const NamedType* runtime = nt;
  if (nt->IsAbstract()) {
    runtime = exe_.TypeForKey(v.TypeKey());
    if (!runtime || !nt->IsPossibleType(runtime))
      throw std::logic_error("value of " + std::string(cf.name) + " is of no possible type of " + nt->name);
  } else if (exe_.KeyForType(nt) != v.TypeKey()) {
    throw std::logic_error("value of " + std::string(cf.name) + " is no " + nt->name + " record");
  }
  const FieldList& fields = SubFields(cf, runtime);
  return ExecuteSelectionSet(runtime, v.Ptr(), fields, &fc, out);
}

bool Execution::CompleteElement(const FieldContext& fc, const TypeRef* item, const CollectedField& cf,
                                const Resolved& list, std::size_t i, std::string& out) {
  // Each element gets its own context carrying its index, so errors inside it get paths ending in
  // that index.
  FieldContext ec(*this, &fc, fc.ObjectName(), &cf, std::int64_t(i));
  std::size_t start = out.size();
  try {
    return Complete(ec, item, cf, list.At(i), out);
  } catch (const GqlException& e) {
    out.resize(start);
    for (const auto& err : e.errors()) Record(&ec, err);
  } catch (...) {
    out.resize(start);
    Fail(&ec, std::current_exception());
  }
  return false;
}

bool Execution::CompleteList(const FieldContext& fc, const TypeRef* item, const CollectedField& cf, const Resolved& v,
                             std::string& out) {
  if (v.GetKind() != Resolved::Kind::List)
    throw std::logic_error("resolver of " + std::string(cf.name) + " returned no list");
  const std::size_t n = v.Size();
  const bool nonNullItems = item->IsNonNull();
  std::size_t start = out.size();
  // Elements complete on this task, one after another: their fields read
  // members of records the list's resolver already holds, and a hand-over to
  // the pool would cost more than completing the whole list here.
  out.push_back('[');
  bool valid = true;
  for (std::size_t i = 0; i < n; ++i) {
    if (i) out.push_back(',');
    // A failed element becomes null when items are nullable. With non-null items the whole list is
    // cut back and the field fails; for example, [Int!] with one bad element makes the list itself
    // null.
    if (!CompleteElement(fc, item, cf, v, i, out)) {
      if (nonNullItems) valid = false;
      out += "null";
    }
  }
  out.push_back(']');
  if (!valid) out.resize(start);
  return valid;
}

std::optional<std::string> Execution::ExecuteQuery(const NamedType* root) {
  const FieldList& fields = RootFields(root);
  const std::size_t n = fields.size();
  // Several root fields that call resolvers run side by side, each into a
  // buffer of its own; everything else writes straight into the answer.
  std::vector<std::size_t> queued;
  for (std::size_t i = 0; i < n; ++i)
    if (fields[i].meta == CollectedField::Meta::None) queued.push_back(i);
  // Pool tasks are used only when at least two root fields call resolvers. __typename, __schema
  // and __type always run inline below.
  const bool concurrent = parallel_ && queued.size() > 1;
  std::vector<std::string> bufs(concurrent ? n : 0);
  std::vector<char> ok(concurrent ? n : 0, 0);
  if (concurrent) {
    ForkJoin g(Pool());
    // The first queued field runs on this thread while the others go to the pool. Wait joins them
    // all before any buffer or ok flag is read below.
    for (std::size_t k = 1; k < queued.size(); ++k) {
      std::size_t i = queued[k];
      g.Run([&, i] { ok[i] = ExecuteField(root, nullptr, fields[i], nullptr, bufs[i]); });
    }
    ok[queued[0]] = ExecuteField(root, nullptr, fields[queued[0]], nullptr, bufs[queued[0]]);
    g.Wait();
  }
  std::string data;
  // The last answer's size for this document presets the buffer; the stored hint is capped at
  // kAnswerHintLimit.
  std::atomic<std::size_t>& hint = op_.document->answerBytes;
  data.reserve(hint.load(std::memory_order_relaxed));
  data.push_back('{');
  bool valid = true;
  // Fields are written in their collected order, whatever order the concurrent ones finished in.
  for (std::size_t i = 0; i < n; ++i) {
    const auto& cf = fields[i];
    if (i) data.push_back(',');
    AppendKey(data, cf.responseKey);
    bool done;
    if (cf.meta == CollectedField::Meta::Typename) {
      AppendJsonString(data, root->name);
      done = true;
    } else if (concurrent && cf.meta == CollectedField::Meta::None) {
      done = ok[i];
      if (done) data += bufs[i];
    } else {
      done = ExecuteField(root, nullptr, cf, nullptr, data);
    }
    if (!done) {
      if (cf.def->type->IsNonNull()) valid = false;
      data += "null";
    }
  }
  // A null non-null root field leaves no data at all, and the size hint is not updated.
  if (!valid) return std::nullopt;
  data.push_back('}');
  hint.store(std::min(data.size(), kAnswerHintLimit), std::memory_order_relaxed);
  return data;
}

std::optional<std::string> Execution::ExecuteMutation(const NamedType* root) {
  std::string data;
  // Fields run one after another; a failed non-null field still lets the
  // later ones run and then nulls the whole result.
  if (!ExecuteSelectionSet(root, nullptr, RootFields(root), nullptr, data)) return std::nullopt;
  return data;
}

// ---------------------------------------------------------------- field context

const Context& FieldContext::Ctx() const { return ex_.Ctx(); }
const Json& FieldContext::Variables() const { return ex_.Variables(); }

// Walks the parent pointers to the root, then reverses so the path reads from the root. An element
// context contributes its index; any other context contributes its response key.
Path FieldContext::GetPath() const {
  std::vector<const FieldContext*> chain;
  for (const FieldContext* c = this; c; c = c->parent_) chain.push_back(c);
  Path p;
  p.reserve(chain.size());
  for (auto it = chain.rbegin(); it != chain.rend(); ++it) {
    if ((*it)->index_)
      p.emplace_back(*(*it)->index_);
    else
      p.emplace_back(std::string((*it)->field_->responseKey));
  }
  return p;
}

void FieldContext::AddError(GqlError e) const { ex_.Record(this, std::move(e)); }
std::any FieldContext::SharedAnswer(const std::string& key, const std::function<std::any()>& call) const {
  return ex_.SharedAnswer(key, call);
}
bool FieldContext::HasErrorAt(const Path& p) const { return ex_.HasErrorAt(p); }

}  // namespace olvaris::gqlengine
