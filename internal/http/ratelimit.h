#pragma once
// Per-client token buckets in front of the protected routes: 10 requests a
// second with a burst of 20 per client host, the table swept of idle hosts.
#include <chrono>
#include <functional>
#include <map>
#include <memory>
#include <mutex>
#include <optional>
#include <stop_token>
#include <string>
#include <string_view>

#include "internal/http/handler.h"

namespace olvaris::http {

using Clock = std::chrono::steady_clock;

// Refills continuously at `rate` per second up to `burst`; starts full.
class TokenBucket {
 public:
  TokenBucket(double rate, double burst, Clock::time_point now);
  // Takes one token when there is one.
  bool Allow(Clock::time_point now);

 private:
  std::mutex mu_;
  const double rate_, burst_;
  double tokens_;
  Clock::time_point last_;
};

class ClientTable {
 public:
  static constexpr double kRate = 10, kBurst = 20;
  static constexpr auto kSweepEvery = std::chrono::seconds(60);
  static constexpr auto kIdleLimit = std::chrono::seconds(180);

  explicit ClientTable(std::function<Clock::time_point()> now = Clock::now) : now_(std::move(now)) {}

  // The host's bucket, made on first use; refreshes the host's last-seen time.
  std::shared_ptr<TokenBucket> clientByIp(const std::string& host);
  // Drops hosts unseen for more than kIdleLimit.
  void Sweep();
  std::size_t Size() const;
  Clock::time_point Now() const { return now_(); }

 private:
  struct ClientEntry {
    std::shared_ptr<TokenBucket> limiter;
    Clock::time_point lastSeen;
  };
  std::function<Clock::time_point()> now_;
  mutable std::mutex mu_;
  std::map<std::string, ClientEntry, std::less<>> clients_;
};

// The process-wide table all protected routes share.
ClientTable& Clients();

// The cleanup task's body: sweeps the table every minute until stopped.
void resetClientsRateLimit(std::stop_token stop, ClientTable& table = Clients());

// Host of "host:port" or "[v6]:port"; nullopt when it does not split.
std::optional<std::string> SplitHost(std::string_view hostPort);

// The rate limiter around `next`: 429 "Too Many Requests" for an empty
// bucket, 500 when the peer's address does not split.
HandlerPtr rateLimitMiddleware(HandlerPtr next, ClientTable& table = Clients());

}  // namespace olvaris::http
