/*
 * Rate-limits the protected routes per client host. RateLimiter is a Guard, so its Check runs at
 * Admit on the header, or at Serve when nothing admitted first. It takes the host's bucket from a
 * shared ClientTable and spends one token. The table's lock covers only the lookup, while each
 * bucket locks itself. A cleanup loop sweeps idle hosts away.
 */
#include "internal/http/ratelimit.h"

#include <algorithm>

#include "internal/tasks/taskgroup.h"

namespace olvaris::http {

namespace bhttp = beast::http;

TokenBucket::TokenBucket(double rate, double burst, Clock::time_point now)
    : rate_(rate), burst_(burst), tokens_(burst), last_(now) {}

bool TokenBucket::Allow(Clock::time_point now) {
  std::lock_guard lk(mu_);
  // Refill only moves forward: a time not after last_ adds nothing. Example: with the bucket
  // empty, 100 ms later it holds 0 + 0.1 × 10 = 1 token.
  if (now > last_) {
    const double elapsed = std::chrono::duration<double>(now - last_).count();
    tokens_ = std::min(burst_, tokens_ + elapsed * rate_);
    last_ = now;
  }
  // A refusal takes nothing, so refused requests do not delay the refill.
  if (tokens_ < 1) return false;
  tokens_ -= 1;
  return true;
}

std::shared_ptr<TokenBucket> ClientTable::clientByIp(const std::string& host) {
  // The clock is read before locking, so now_ never runs under mu_.
  const auto now = now_();
  std::lock_guard lk(mu_);
  auto it = clients_.find(host);
  if (it != clients_.end()) {
    it->second.lastSeen = now;
    return it->second.limiter;
  }
  // A new or swept-and-returning host starts full (20). Anyone still holding the old shared_ptr
  // keeps the old bucket.
  auto bucket = std::make_shared<TokenBucket>(kRate, kBurst, now);
  clients_.emplace(host, ClientEntry{bucket, now});
  return bucket;
}

void ClientTable::Sweep() {
  const auto now = now_();
  std::lock_guard lk(mu_);
  // Only idle time strictly over 180 s removes a host: at 180 s it stays, at 181 s it goes.
  std::erase_if(clients_, [&](const auto& e) { return now - e.second.lastSeen > kIdleLimit; });
}

std::size_t ClientTable::Size() const {
  std::lock_guard lk(mu_);
  return clients_.size();
}

ClientTable& Clients() {
  // Built on first use; later calls return the same table.
  static ClientTable table;
  return table;
}

// Sweeps after each kSweepEvery wait for as long as tasks::SleepFor returns true.
void resetClientsRateLimit(std::stop_token stop, ClientTable& table) {
  while (tasks::SleepFor(stop, ClientTable::kSweepEvery)) table.Sweep();
}

std::optional<std::string> SplitHost(std::string_view hostPort) {
  // The last colon parts host from port: "[::1]:5000" gives "[::1]" then "::1", while "::1:5000"
  // leaves "::1", whose colon refuses it.
  const auto colon = hostPort.rfind(':');
  if (colon == std::string_view::npos) return std::nullopt;
  std::string_view host = hostPort.substr(0, colon);
  if (host.starts_with('[')) {
    if (!host.ends_with(']')) return std::nullopt;
    host = host.substr(1, host.size() - 2);
  } else if (host.find(':') != std::string_view::npos || host.find(']') != std::string_view::npos) {
    return std::nullopt;  // a bare IPv6 address without brackets
  }
  return std::string(host);
}

namespace {

class RateLimiter : public Guard {
 public:
  RateLimiter(HandlerPtr next, ClientTable& table) : Guard(std::move(next)), table_(table) {}

 protected:
  std::optional<Response> Check(const Request& req, RequestContext& ctx) override {
    auto host = SplitHost(ctx.remoteAddress);
    // Refused before the table is touched, so an unsplittable peer adds no entry.
    if (!host) return PlainError(req, bhttp::status::internal_server_error);
    auto bucket = table_.clientByIp(*host);
    // The bucket guards itself; the table lock is already released.
    if (!bucket->Allow(table_.Now())) return PlainError(req, bhttp::status::too_many_requests);
    return std::nullopt;
  }

 private:
  ClientTable& table_;
};

}  // namespace

HandlerPtr rateLimitMiddleware(HandlerPtr next, ClientTable& table) {
  return std::make_shared<RateLimiter>(std::move(next), table);
}

}  // namespace olvaris::http
