#pragma once
// A fixed-size pool of PostgreSQL connections. Connections are opened on
// demand; Close waits for connections in use to come back.
#include <chrono>
#include <condition_variable>
#include <memory>
#include <mutex>
#include <vector>

#include "internal/db/pq.h"
#include "internal/sqlc/dbtx.h"
#include "internal/utils/error.h"

namespace olvaris::db {

// The text of Errc::ClosedPool.
inline constexpr std::string_view kClosedPoolText = "closed pool";

// The pool's own failures, told apart with Error::Is.
enum class Errc {
  ClosedPool = 1,  // work refused once Close has begun
};
std::error_code make_error_code(Errc e);

}  // namespace olvaris::db

template <>
struct std::is_error_code_enum<olvaris::db::Errc> : std::true_type {};

namespace olvaris::db {

struct PoolOptions {
  int maxConns = 0;  // 0: the larger of 4 and the number of processors
  std::chrono::seconds maxConnLifetime{3600};
  // Idle connections are checked for a lost session before reuse after this.
  std::chrono::seconds healthCheckAfterIdle{1};
};

class Pool : public sqlc::DBTX {
 public:
  Pool(ConnectParams params, PoolOptions opts = {});
  ~Pool() override;
  Pool(const Pool&) = delete;
  Pool& operator=(const Pool&) = delete;

  // A connection on loan; given back when destroyed (a broken one is closed).
  class Lease {
   public:
    Lease() = default;
    Lease(Lease&& o) noexcept : pool_(o.pool_), conn_(std::move(o.conn_)) { o.pool_ = nullptr; }
    Lease& operator=(Lease&& o) noexcept;
    ~Lease() { Release(); }
    Conn* operator->() const { return conn_.get(); }
    Conn& operator*() const { return *conn_; }
    void Release();

   private:
    friend class Pool;
    Lease(Pool* p, std::unique_ptr<Conn> c) : pool_(p), conn_(std::move(c)) {}
    Pool* pool_ = nullptr;
    std::unique_ptr<Conn> conn_;
  };

  // Waits while every connection is in use; fails once the pool is closed.
  utils::Result<Lease> Acquire();

  // One statement on a pooled connection.
  utils::Result<std::unique_ptr<sqlc::Rows>> Run(const sqlc::Statement& st, const sqlc::Args& args) override;
  // All calls on one pooled connection (Conn::RunEach).
  std::vector<utils::Result<std::unique_ptr<sqlc::Rows>>> RunEach(const std::vector<sqlc::Call>& calls) override;

  // Refuses new work, waits for loans to come back and closes every
  // connection. Safe to call more than once and from several tasks.
  void Close();

  struct Stats {
    int total = 0;  // open or opening
    int idle = 0;
    int maxConns = 0;
  };
  Stats GetStats() const;

 private:
  void GiveBack(std::unique_ptr<Conn> c);

  const ConnectParams params_;
  const PoolOptions opts_;
  const int max_;
  mutable std::mutex mu_;
  std::condition_variable cv_;
  std::vector<std::unique_ptr<Conn>> idle_;
  int total_ = 0;
  bool closed_ = false;
  bool closeDone_ = false;
};

}  // namespace olvaris::db
