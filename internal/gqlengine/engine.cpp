// The engine: requests in, responses out, with the parsed and validated
// documents kept by their text (least recently used dropped first, within
// the cache's count and byte budget).
#include "internal/gqlengine/execution.h"

namespace olvaris::gqlengine {

Engine::Engine(std::shared_ptr<const Executable> exe, EngineOptions opts) : exe_(std::move(exe)), opts_(opts) {}
Engine::~Engine() = default;

std::shared_ptr<const PreparedDocument> Engine::Cached(const std::string& text) {
  std::lock_guard lk(cacheMu_);
  auto it = cacheIndex_.find(text);
  if (it == cacheIndex_.end()) return nullptr;
  lru_.splice(lru_.begin(), lru_, it->second);
  return it->second->doc;
}

void Engine::Store(const std::string& text, std::shared_ptr<const PreparedDocument> doc) {
  if (opts_.cacheSize == 0) return;
  const std::size_t cost =
      opts_.cacheCost ? opts_.cacheCost(text, *doc) : sizeof(CacheEntry) + text.size() + DocumentBytes(*doc);
  if (cost > opts_.cacheBytes / kOperationCacheLargestShare) return;
  std::lock_guard lk(cacheMu_);
  if (cacheIndex_.count(text)) return;
  lru_.push_front(CacheEntry{text, std::move(doc), cost});
  cacheIndex_[lru_.front().text] = lru_.begin();
  cacheBytes_ += cost;
  while (lru_.size() > opts_.cacheSize || cacheBytes_ > opts_.cacheBytes) {
    cacheBytes_ -= lru_.back().cost;
    cacheIndex_.erase(lru_.back().text);
    lru_.pop_back();
  }
}

std::size_t Engine::CachedDocuments() const {
  std::lock_guard lk(cacheMu_);
  return lru_.size();
}

std::size_t Engine::CachedBytes() const {
  std::lock_guard lk(cacheMu_);
  return cacheBytes_;
}

WorkerPool& Engine::PoolOf(const Executable& exe) {
  return exe.Options().pool ? *exe.Options().pool : WorkerPool::Shared();
}

namespace {

// Parsing and validating recurse once per level of nesting (the parser's
// selection sets, values and types; the validator's walk and the
// overlapping-fields levels), and everything else in them uses explicit
// stacks. A document within these bounds is therefore prepared on the
// calling thread when that thread has kHereStack left: the deepest such
// document needs about 35 KiB of it. Larger or deeper ones go to the pool,
// whose stack its owner sets; the hop costs more than preparing a small
// document.
constexpr std::size_t kHereBytes = 64 << 10;
constexpr int kHereDepth = 64;
#if defined(__has_feature)
#if __has_feature(address_sanitizer)
#define OLVARIS_GQL_ASAN 1
#endif
#endif
#if defined(__SANITIZE_ADDRESS__) || defined(OLVARIS_GQL_ASAN)
constexpr std::size_t kHereStack = std::size_t(2) << 20;  // instrumented frames are several times larger
#else
constexpr std::size_t kHereStack = 256 << 10;
#endif

}  // namespace

Engine::Prepared Engine::Prepare(const Request& req) {
  // A cached document needs no parsing or validation, and what is left
  // (the variables, bounded in depth) is safe on any thread.
  if (auto doc = Cached(req.query)) return Choose(req, std::move(doc));
  const int validationDepth = opts_.validation.maxDepth;
  if (req.query.size() <= kHereBytes && validationDepth > 0 && validationDepth <= kHereDepth &&
      StackRoom() >= kHereStack) {
    // A parser allowed to go deeper stops at kHereDepth here; only a
    // document that deep goes on to the pool.
    ParseOptions parse = opts_.parse;
    const bool clipped = parse.maxDepth == 0 || parse.maxDepth > kHereDepth;
    if (clipped) parse.maxDepth = kHereDepth;
    auto r = gqlengine::Prepare(exe_->schema(), req.query, opts_.validation, parse);
    if (!(clipped && r.tooDeep)) return Finish(req, std::move(r));
  }
  Prepared p;
  PoolOf(*exe_).Call(
      [&] { p = Finish(req, gqlengine::Prepare(exe_->schema(), req.query, opts_.validation, opts_.parse)); });
  return p;
}

Engine::Prepared Engine::Finish(const Request& req, PrepareResult r) {
  if (!r.document) {
    Prepared p;
    p.errors = std::move(r.errors);
    return p;
  }
  Store(req.query, r.document);
  return Choose(req, std::move(r.document));
}

Engine::Prepared Engine::Choose(const Request& req, std::shared_ptr<const PreparedDocument> doc) {
  Prepared p;
  auto selected = doc->SelectOperation(req.operationName);
  if (!selected) {
    p.errors.emplace_back(selected.error().message());
    return p;
  }
  const ast::Definition* def = *selected;
  auto op = std::make_shared<Operation>();
  op->document = std::move(doc);
  op->definition = def;
  p.errors = CoerceVariables(*op->document, *def, req.variables, op->variables,
                             opts_.parse.maxDepth ? opts_.parse.maxDepth : 64);
  if (p.errors.empty()) p.operation = std::move(op);
  return p;
}

// Execution of a validated operation recurses no deeper than the nesting
// limit, so it runs on the caller's thread; a hop to the pool per request
// would cost more than the whole of a small query.
Response Engine::Execute(const Context& ctx, const Operation& op) { return ExecuteHere(ctx, op); }

Response Engine::ExecuteHere(const Context& ctx, const Operation& op) {
  Response r;
  Execution ex(*exe_, op, ctx);
  const NamedType* root = exe_->schema().RootType(op.Kind());
  if (!root || op.Kind() == ast::OperationType::Subscription) {
    r.errors.emplace_back("unsupported GraphQL operation");
    return r;
  }
  auto data = op.Kind() == ast::OperationType::Query ? ex.ExecuteQuery(root) : ex.ExecuteMutation(root);
  r.data = data ? std::move(*data) : std::string("null");
  r.errors = ex.TakeErrors();
  if (ex.Over()) {
    r.data = "null";
    r.errors.emplace_back(ResponseLimitMessage(exe_->Options()));
  }
  return r;
}

Response Engine::Run(const Context& ctx, const Request& req) {
  auto p = Prepare(req);
  Response r;
  if (!p.operation)
    r.errors = std::move(p.errors);
  else
    r = ExecuteHere(ctx, *p.operation);
  return r;
}

}  // namespace olvaris::gqlengine
