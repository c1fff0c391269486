// limits.h - per-address token buckets and connection caps.
//
// Thread-safe. Times come from the caller.
#pragma once

#include <chrono>
#include <cstddef>
#include <mutex>
#include <string>
#include <unordered_map>

#include "server/challenges.h"

namespace cylindrix::server {

// One token bucket per address: `burst` tokens at most, refilled at
// `per_minute` tokens a minute. A request takes one token or is refused.
class RateLimiter {
 public:
  RateLimiter(double per_minute, double burst);
  bool Take(const std::string& address, SteadyTime now);

 private:
  struct Bucket {
    double tokens;
    SteadyTime last;
  };
  void ForgetFullLocked(SteadyTime now);

  const double per_second_;
  const double burst_;
  std::mutex mutex_;
  std::unordered_map<std::string, Bucket> buckets_;
  std::size_t sweep_at_;  // table size that triggers the next sweep
};

// Open connections in all and per address.
class ConnectionCaps {
 public:
  ConnectionCaps(std::size_t total, std::size_t per_address);
  // False, and nothing counted, when either cap is reached.
  bool Enter(const std::string& address);
  void Leave(const std::string& address);
  std::size_t Open() const;

 private:
  const std::size_t total_;
  const std::size_t per_address_;
  mutable std::mutex mutex_;
  std::size_t open_ = 0;
  std::unordered_map<std::string, std::size_t> by_address_;
};

// Open files the server needs besides its connections: standard streams,
// the listening socket, the database with its journal files, Asio's own.
inline constexpr int kFilesBesideConnections = 32;

// Raises this process's soft limit on open files so that `connections`
// connections fit beside kFilesBesideConnections, as far as the hard limit
// allows. Returns how many connections fit: `connections`, or fewer when
// the hard limit is lower.
int FitOpenFileLimit(int connections);

}  // namespace cylindrix::server
