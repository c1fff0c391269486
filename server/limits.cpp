// limits.cpp - token buckets and connection caps.
#include "server/limits.h"

#include <sys/resource.h>

#include <algorithm>
#include <limits>

namespace cylindrix::server {

namespace {
// Buckets of addresses gone quiet are dropped once the table holds this many.
constexpr std::size_t kBucketsBeforeSweep = 4096;
// Bytes a connection counts as sent when ranked for shedding: about a
// request's header, so that among connections that have sent less, the
// oldest goes first, and one whose body is a moment behind its header (as
// it may be when they come in separate packets) ranks as just opened.
constexpr std::size_t kShedAllowance = 1024;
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

CappedConnection::CappedConnection(std::string address, bool per_address, std::function<void()> shed, SteadyTime now)
    : address_(std::move(address)),
      prefix_(NetworkPrefix(address_)),
      per_address_(per_address),
      shed_(std::move(shed)),
      since_(now.time_since_epoch().count()) {}

void CappedConnection::StartRequest(SteadyTime now) {
  bytes_.store(0, std::memory_order_relaxed);
  since_.store(now.time_since_epoch().count(), std::memory_order_relaxed);
  Stage answering = Stage::Answering;
  stage_.compare_exchange_strong(answering, Stage::Reading);
}

bool CappedConnection::RequestComplete() {
  Stage reading = Stage::Reading;
  return stage_.compare_exchange_strong(reading, Stage::Answering) || reading == Stage::Answering;
}

void CappedConnection::Linger() {
  Stage answering = Stage::Answering;
  stage_.compare_exchange_strong(answering, Stage::Lingering);
}

double CappedConnection::Idleness(SteadyTime now) const {
  if (stage_.load() == Stage::Lingering) return std::numeric_limits<double>::infinity();
  SteadyTime since{SteadyTime::duration(since_.load(std::memory_order_relaxed))};
  std::chrono::duration<double> waited = now - since;
  return std::max(0.0, waited.count()) / static_cast<double>(bytes_.load(std::memory_order_relaxed) + kShedAllowance);
}

bool CappedConnection::TakeToShed() {
  for (Stage stage : {Stage::Reading, Stage::Lingering}) {
    if (stage_.compare_exchange_strong(stage, Stage::Shed)) return true;
  }
  return false;
}

ConnectionCaps::ConnectionCaps(std::size_t total, std::size_t per_address, std::size_t per_prefix)
    : total_(total), per_address_(per_address), per_prefix_(per_prefix) {}

bool ConnectionCaps::Enter(const std::shared_ptr<CappedConnection>& connection, SteadyTime now) {
  std::shared_ptr<CappedConnection> victim;
  {
    std::lock_guard lock(mutex_);
    CappedConnection& c = *connection;
    if (c.per_address_) {
      auto address = by_address_.find(c.address_);
      auto prefix = by_prefix_.find(c.prefix_);
      if ((address != by_address_.end() && address->second >= per_address_) ||
          (prefix != by_prefix_.end() && prefix->second >= per_prefix_)) {
        return false;
      }
    }
    // Full: the most idle of those that may go makes room; one that has just
    // completed its request may slip away first, so try the next.
    while (open_ >= total_) {
      std::size_t worst = sheddable_.size();
      double worst_idleness = -1;
      for (std::size_t i = 0; i < sheddable_.size(); ++i) {
        if (sheddable_[i]->stage_.load() == CappedConnection::Stage::Answering) continue;
        double idleness = sheddable_[i]->Idleness(now);
        if (idleness > worst_idleness) {
          worst = i;
          worst_idleness = idleness;
        }
      }
      if (worst == sheddable_.size()) return false;
      std::shared_ptr<CappedConnection> candidate = sheddable_[worst];
      if (!candidate->TakeToShed()) continue;
      UncountLocked(*candidate);
      ++shed_;
      victim = std::move(candidate);
    }
    ++open_;
    c.counted_ = true;
    if (c.per_address_) {
      ++by_address_[c.address_];
      ++by_prefix_[c.prefix_];
      c.slot_ = sheddable_.size();
      sheddable_.push_back(connection);
    }
  }
  if (victim && victim->shed_) victim->shed_();
  return true;
}

void ConnectionCaps::Leave(CappedConnection& connection) {
  std::lock_guard lock(mutex_);
  UncountLocked(connection);
}

void ConnectionCaps::UncountLocked(CappedConnection& c) {
  if (!c.counted_) return;
  c.counted_ = false;
  --open_;
  if (!c.per_address_) return;
  if (--by_address_[c.address_] == 0) by_address_.erase(c.address_);
  if (--by_prefix_[c.prefix_] == 0) by_prefix_.erase(c.prefix_);
  // The last one takes the place of the one that leaves.
  std::size_t slot = c.slot_;
  if (slot + 1 != sheddable_.size()) {
    sheddable_[slot] = std::move(sheddable_.back());
    sheddable_[slot]->slot_ = slot;
  }
  sheddable_.pop_back();
}

std::size_t ConnectionCaps::Open() const {
  std::lock_guard lock(mutex_);
  return open_;
}

uint64_t ConnectionCaps::Shed() const {
  std::lock_guard lock(mutex_);
  return shed_;
}

ViewQueue::ViewQueue(int threads, std::size_t most)
    : threads_(std::max(1, threads)), most_(std::max<std::size_t>(1, most)) {}

bool ViewQueue::Enter() {
  std::lock_guard lock(mutex_);
  if (inside_ >= RoomLocked()) return false;
  ++inside_;
  return true;
}

void ViewQueue::Leave(std::chrono::steady_clock::duration took) {
  std::lock_guard lock(mutex_);
  if (inside_ > 0) --inside_;
  if (took <= std::chrono::steady_clock::duration::zero()) return;
  // Weighted to the last few views: the cost of views changes with what
  // is asked for, and a flood of costly ones should close the door soon.
  double seconds = std::chrono::duration<double>(took).count();
  mean_seconds_ = mean_seconds_ == 0 ? seconds : 0.75 * mean_seconds_ + 0.25 * seconds;
}

std::size_t ViewQueue::Room() const {
  std::lock_guard lock(mutex_);
  return RoomLocked();
}

std::size_t ViewQueue::RoomLocked() const {
  if (mean_seconds_ == 0) return most_;
  double served = threads_ * std::chrono::duration<double>(kViewBacklog).count() / mean_seconds_;
  // At least one view per thread: those run at once.
  double room = std::min(std::max(served, threads_), static_cast<double>(most_));
  return static_cast<std::size_t>(room);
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
