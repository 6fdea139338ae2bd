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

Engine::Prepared Engine::Prepare(const Request& req) {
  // A cached document needs no parsing or validation, and what is left
  // (the variables, bounded in depth) is safe on any thread.
  Prepared p;
  if (Cached(req.query)) return PrepareHere(req);
  PoolOf(*exe_).Call([&] { p = PrepareHere(req); });
  return p;
}

Engine::Prepared Engine::PrepareHere(const Request& req) {
  Prepared p;
  auto doc = Cached(req.query);
  if (!doc) {
    auto r = gqlengine::Prepare(exe_->schema(), req.query, opts_.validation, opts_.parse);
    if (!r.document) {
      p.errors = std::move(r.errors);
      return p;
    }
    doc = r.document;
    Store(req.query, doc);
  }
  auto selected = doc->SelectOperation(req.operationName);
  if (!selected) {
    p.errors.emplace_back(selected.error().message());
    return p;
  }
  const ast::Definition* def = *selected;
  auto op = std::make_shared<Operation>();
  op->document = doc;
  op->definition = def;
  p.errors =
      CoerceVariables(*doc, *def, req.variables, op->variables, opts_.parse.maxDepth ? opts_.parse.maxDepth : 64);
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
