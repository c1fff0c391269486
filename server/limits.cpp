// limits.cpp - token buckets and connection caps.
#include "server/limits.h"

#include <sys/resource.h>

#include <algorithm>

namespace cylindrix::server {

namespace {
// Buckets of addresses gone quiet are dropped once the table holds this many.
constexpr std::size_t kBucketsBeforeSweep = 4096;
}  // namespace

RateLimiter::RateLimiter(double per_minute, double burst)
    : per_second_(per_minute / 60.0), burst_(burst), sweep_at_(kBucketsBeforeSweep) {}

bool RateLimiter::Take(const std::string& address, SteadyTime now) {
  std::lock_guard lock(mutex_);
  if (buckets_.size() >= sweep_at_) {
    ForgetFullLocked(now);
    // With many busy addresses a sweep frees little: sweep again only once
    // the table has doubled, so the cost per request stays constant.
    sweep_at_ = std::max(kBucketsBeforeSweep, 2 * buckets_.size());
  }
  auto [it, fresh] = buckets_.try_emplace(address, Bucket{burst_, now});
  Bucket& bucket = it->second;
  if (!fresh) {
    std::chrono::duration<double> elapsed = now - bucket.last;
    bucket.tokens = std::min(burst_, bucket.tokens + std::max(0.0, elapsed.count()) * per_second_);
    bucket.last = std::max(bucket.last, now);
  }
  if (bucket.tokens < 1.0) return false;
  bucket.tokens -= 1.0;
  return true;
}

void RateLimiter::ForgetFullLocked(SteadyTime now) {
  // A bucket that has refilled completely is the same as no bucket.
  std::erase_if(buckets_, [&](const auto& item) {
    std::chrono::duration<double> elapsed = now - item.second.last;
    return item.second.tokens + elapsed.count() * per_second_ >= burst_;
  });
}

ConnectionCaps::ConnectionCaps(std::size_t total, std::size_t per_address)
    : total_(total), per_address_(per_address) {}

bool ConnectionCaps::Enter(const std::string& address) {
  std::lock_guard lock(mutex_);
  if (open_ >= total_) return false;
  std::size_t& held = by_address_[address];
  if (held >= per_address_) return false;
  ++held;
  ++open_;
  return true;
}

void ConnectionCaps::Leave(const std::string& address) {
  std::lock_guard lock(mutex_);
  auto it = by_address_.find(address);
  if (it == by_address_.end()) return;
  --open_;
  if (--it->second == 0) by_address_.erase(it);
}

std::size_t ConnectionCaps::Open() const {
  std::lock_guard lock(mutex_);
  return open_;
}

int FitOpenFileLimit(int connections) {
  rlimit limit{};
  if (getrlimit(RLIMIT_NOFILE, &limit) != 0) return connections;
  rlim_t wanted = static_cast<rlim_t>(connections) + kFilesBesideConnections;
  if (limit.rlim_cur != RLIM_INFINITY && limit.rlim_cur < wanted) {
    rlimit raised = limit;
    raised.rlim_cur = limit.rlim_max == RLIM_INFINITY ? wanted : std::min(wanted, limit.rlim_max);
    if (setrlimit(RLIMIT_NOFILE, &raised) == 0) limit = raised;
  }
  if (limit.rlim_cur == RLIM_INFINITY || limit.rlim_cur >= wanted) return connections;
  rlim_t fit = limit.rlim_cur > static_cast<rlim_t>(kFilesBesideConnections) ? limit.rlim_cur - kFilesBesideConnections : 1;
  return static_cast<int>(std::max<rlim_t>(1, fit));
}

}  // namespace cylindrix::server
