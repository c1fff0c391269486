// metrics.h - counters for /metrics, in the Prometheus text format.
//
// Requests by endpoint and status, post results by code, the time the store
// takes per commit, open connections and open challenges. Nothing secret:
// no addresses, names or settings. Lock-free; thread-safe.
#pragma once

#include <array>
#include <atomic>
#include <chrono>
#include <cstddef>
#include <string>

namespace cylindrix::server {

class Metrics {
 public:
  enum class Endpoint { GetScores, Challenge, Post, Page, Health, Metrics, Other };
  static constexpr std::size_t kEndpoints = static_cast<std::size_t>(Endpoint::Other) + 1;
  static Endpoint EndpointOf(const std::string& path);

  void CountRequest(Endpoint endpoint, int status);
  void CountPost(int code);  // result codes 0..9
  void TimeStore(std::chrono::steady_clock::duration took);
  // Replays: a check done (verified or refused), and how many wait for one.
  void CountReplayCheck(bool verified);
  void SetReplaysQueued(std::size_t queued) { replays_queued_.store(queued, std::memory_order_relaxed); }

  // The text served at /metrics, with the two gauges given.
  std::string Render(std::size_t open_connections, std::size_t open_challenges) const;

 private:
  static constexpr int kStatuses[] = {200, 400, 404, 405, 408, 413, 429, 431, 500, 503};
  static constexpr std::size_t kStatusSlots = std::size(kStatuses) + 1;  // last: any other
  static constexpr double kBuckets[] = {0.001, 0.002, 0.005, 0.01, 0.025, 0.05, 0.1, 0.25, 0.5, 1, 2.5, 5};

  std::array<std::array<std::atomic<uint64_t>, kStatusSlots>, kEndpoints> requests_{};
  std::array<std::atomic<uint64_t>, 10> posts_{};
  std::array<std::atomic<uint64_t>, std::size(kBuckets) + 1> store_buckets_{};  // last: +Inf
  std::atomic<uint64_t> store_micros_{0};
  std::atomic<uint64_t> replay_checks_{0};
  std::atomic<uint64_t> replays_refused_{0};
  std::atomic<std::size_t> replays_queued_{0};
};

}  // namespace cylindrix::server
