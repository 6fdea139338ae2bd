/*
 * Pools database connections. Acquire reuses the most recently returned idle connection or opens a
 * new one up to max_, and otherwise waits on cv_. A Lease hands its connection back through
 * GiveBack. total_ counts every connection that is leased, idle or still opening. Close rejects
 * new requests and waits until all counted connections are idle.
 */
#include "internal/db/pool.h"

#include <algorithm>
#include <thread>

namespace olvaris::db {
namespace {

// hardware_concurrency may return 0, so the floor is 4: 2 CPUs give 4, and 16 give 16.
int DefaultMax() {
  const int cpus = static_cast<int>(std::thread::hardware_concurrency());
  return std::max(4, cpus);
}

std::string ErrcText(int c) {
  if (Errc(c) == Errc::ClosedPool) return std::string(kClosedPoolText);
  return "db pool error " + std::to_string(c);
}

}  // namespace

std::error_code make_error_code(Errc e) {
  static const utils::CodeCategory category("db pool", ErrcText);
  return {int(e), category};
}

Pool::Pool(ConnectParams params, PoolOptions opts)
    : params_(std::move(params)), opts_(opts), max_(opts.maxConns > 0 ? opts.maxConns : DefaultMax()) {}

Pool::~Pool() { Close(); }

Pool::Lease& Pool::Lease::operator=(Lease&& o) noexcept {
  if (this != &o) {
    Release();
    pool_ = o.pool_;
    conn_ = std::move(o.conn_);
    o.pool_ = nullptr;
  }
  return *this;
}

void Pool::Lease::Release() {
  if (pool_ && conn_) pool_->GiveBack(std::move(conn_));
  pool_ = nullptr;
  conn_.reset();
}

utils::Result<Pool::Lease> Pool::Acquire() {
  std::unique_lock lk(mu_);
  for (;;) {
    if (closed_) return utils::Error(Errc::ClosedPool);
    if (!idle_.empty()) {
      std::unique_ptr<Conn> c = std::move(idle_.back());
      idle_.pop_back();
      lk.unlock();
      const auto now = std::chrono::steady_clock::now();
      // A connection past maxConnLifetime is dropped. One idle for at least healthCheckAfterIdle
      // must also pass Healthy, which is checked without holding the lock.
      bool ok = now - c->Created() < opts_.maxConnLifetime;
      if (ok && now - c->LastUsed() >= opts_.healthCheckAfterIdle) ok = c->Healthy();
      if (ok) return Lease(this, std::move(c));
      c.reset();  // closes it outside the lock
      lk.lock();
      --total_;
      cv_.notify_all();
      continue;
    }
    if (total_ < max_) {
      // The slot is reserved before unlocking, so parallel opens cannot exceed max_.
      ++total_;
      lk.unlock();
      auto c = Conn::Open(params_);
      lk.lock();
      // If the pool closed while the connection was opening, the new connection is discarded and
      // its slot freed.
      if (!c || closed_) {
        --total_;
        cv_.notify_all();
        if (!c) return c.error();
        lk.unlock();
        c->reset();
        return utils::Error(Errc::ClosedPool);
      }
      return Lease(this, std::move(*c));
    }
    cv_.wait(lk);
  }
}

void Pool::GiveBack(std::unique_ptr<Conn> c) {
  std::unique_lock lk(mu_);
  if (closed_ || c->Broken()) {
    --total_;
    cv_.notify_all();
    lk.unlock();
    c.reset();
    return;
  }
  idle_.push_back(std::move(c));
  cv_.notify_all();
}

utils::Result<std::unique_ptr<sqlc::Rows>> Pool::Run(const sqlc::Statement& st, const sqlc::Args& args) {
  auto lease = Acquire();
  if (!lease) return lease.error();
  return (*lease)->Run(st, args);
}

std::vector<utils::Result<std::unique_ptr<sqlc::Rows>>> Pool::RunEach(const std::vector<sqlc::Call>& calls) {
  auto lease = Acquire();
  if (!lease) {
    std::vector<utils::Result<std::unique_ptr<sqlc::Rows>>> out;
    for (std::size_t i = 0; i < calls.size(); ++i) out.push_back(lease.error());
    return out;
  }
  return (*lease)->RunEach(calls);
}

void Pool::Close() {
  std::vector<std::unique_ptr<Conn>> toClose;
  {
    std::unique_lock lk(mu_);
    closed_ = true;
    cv_.notify_all();
    // A repeated Close returns at closeDone_. toClose closes the idle connections after the lock
    // is released.
    cv_.wait(lk, [&] { return closeDone_ || total_ == static_cast<int>(idle_.size()); });
    if (closeDone_) return;
    closeDone_ = true;
    toClose = std::move(idle_);
    idle_.clear();
    total_ = 0;
    cv_.notify_all();
  }
}

Pool::Stats Pool::GetStats() const {
  std::lock_guard lk(mu_);
  return Stats{total_, static_cast<int>(idle_.size()), max_};
}

}  // namespace olvaris::db
