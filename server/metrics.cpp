// metrics.cpp - counting and the Prometheus text.
#include "server/metrics.h"

#include "server/paths.h"

namespace cylindrix::server {

namespace {
// Indexed by the value of Metrics::Endpoint, so the order must match the enum from GetScores
// through Other, one name for each of the kEndpoints slots.
constexpr const char* kEndpointNames[] = {"getScores", "challenge", "updateScores", "page", "healthz", "metrics",
                                          "other"};
}  // namespace

// Each test is an exact string comparison, so a path with anything appended, such as a query
// string, falls through to Other. Both the page path and the API path count as Page.
Metrics::Endpoint Metrics::EndpointOf(const std::string& path) {
  if (path == kScoresPath) return Endpoint::GetScores;
  if (path == kChallengePath) return Endpoint::Challenge;
  if (path == kPostPath) return Endpoint::Post;
  if (path == kPagePath || path == kApiPath) return Endpoint::Page;
  if (path == kHealthPath) return Endpoint::Health;
  if (path == kMetricsPath) return Endpoint::Metrics;
  return Endpoint::Other;
}

// The slot starts one past kStatuses, at the "other" slot kept last in each row. For example, 404
// lands in slot 2, while 302 matches nothing and lands in slot 10.
void Metrics::CountRequest(Endpoint endpoint, int status) {
  std::size_t slot = std::size(kStatuses);
  for (std::size_t i = 0; i < std::size(kStatuses); ++i) {
    if (kStatuses[i] == status) slot = i;
  }
  requests_[static_cast<std::size_t>(endpoint)][slot].fetch_add(1, std::memory_order_relaxed);
}

// Codes outside the size of posts_ (0..9) are dropped without being counted.
void Metrics::CountPost(int code) {
  if (code >= 0 && code < static_cast<int>(posts_.size())) posts_[code].fetch_add(1, std::memory_order_relaxed);
}

void Metrics::TimeStore(std::chrono::steady_clock::duration took) {
  double seconds = std::chrono::duration<double>(took).count();
  std::size_t bucket = std::size(kBuckets);
  for (std::size_t i = 0; i < std::size(kBuckets); ++i) {
    if (seconds <= kBuckets[i]) {
      bucket = i;
      break;
    }
  }
  store_buckets_[bucket].fetch_add(1, std::memory_order_relaxed);
  // The sum is kept as whole microseconds so that it fits an atomic integer, and any fraction of a
  // microsecond is truncated.
  store_micros_.fetch_add(static_cast<uint64_t>(seconds * 1e6), std::memory_order_relaxed);
}

// The text is built afresh on each call from separate relaxed loads, so the counters shown may be
// read at slightly different moments.
std::string Metrics::Render(std::size_t open_connections, std::size_t open_challenges) const {
  std::string out;
  auto line = [&](const std::string& name, uint64_t value) { out += name + " " + std::to_string(value) + "\n"; };
  out += "# HELP cylindrix_requests_total Requests answered, by endpoint and status.\n";
  out += "# TYPE cylindrix_requests_total counter\n";
  for (std::size_t e = 0; e < kEndpoints; ++e) {
    for (std::size_t s = 0; s < kStatusSlots; ++s) {
      uint64_t n = requests_[e][s].load(std::memory_order_relaxed);
      // Of the 7 × 11 endpoint and status pairs, only those counted at least once are written.
      if (n == 0) continue;
      // The extra last slot has no status of its own and is labelled "other".
      std::string status = s < std::size(kStatuses) ? std::to_string(kStatuses[s]) : "other";
      line(std::string("cylindrix_requests_total{endpoint=\"") + kEndpointNames[e] + "\",status=\"" + status + "\"}",
           n);
    }
  }
  out += "# HELP cylindrix_post_results_total Posts answered, by result code.\n";
  out += "# TYPE cylindrix_post_results_total counter\n";
  for (std::size_t code = 0; code < posts_.size(); ++code) {
    uint64_t n = posts_[code].load(std::memory_order_relaxed);
    if (n) line("cylindrix_post_results_total{code=\"" + std::to_string(code) + "\"}", n);
  }
  out += "# HELP cylindrix_store_seconds Time per commit of a group of posts.\n";
  out += "# TYPE cylindrix_store_seconds histogram\n";
  // Prometheus buckets are cumulative, so each le line carries its own count plus every count
  // below it. The final +Inf total then doubles as _count.
  uint64_t cumulative = 0;
  for (std::size_t i = 0; i < store_buckets_.size(); ++i) {
    cumulative += store_buckets_[i].load(std::memory_order_relaxed);
    std::string le = i < std::size(kBuckets) ? std::to_string(kBuckets[i]) : "+Inf";
    // std::to_string prints six decimals, and the trailing zeros and a bare dot are cut. For
    // example, "0.001000" becomes "0.001" and "1.000000" becomes "1." and then "1". "+Inf" has no
    // trailing zero and stays as it is.
    le.erase(le.find_last_not_of('0') + 1);
    if (!le.empty() && le.back() == '.') le.pop_back();
    line("cylindrix_store_seconds_bucket{le=\"" + le + "\"}", cumulative);
  }
  // The sum is converted back from microseconds to seconds.
  out += "cylindrix_store_seconds_sum " +
         std::to_string(static_cast<double>(store_micros_.load(std::memory_order_relaxed)) / 1e6) + "\n";
  line("cylindrix_store_seconds_count", cumulative);
  out += "# HELP cylindrix_open_connections Connections open now.\n# TYPE cylindrix_open_connections gauge\n";
  line("cylindrix_open_connections", open_connections);
  out += "# HELP cylindrix_open_challenges Challenges issued and not yet used or expired.\n";
  out += "# TYPE cylindrix_open_challenges gauge\n";
  line("cylindrix_open_challenges", open_challenges);
  out += "# HELP cylindrix_replay_checks_total Replays played back to check an entry.\n";
  out += "# TYPE cylindrix_replay_checks_total counter\n";
  line("cylindrix_replay_checks_total", replay_checks_.load(std::memory_order_relaxed));
  out += "# HELP cylindrix_replays_refused_total Checks that did not reach the entry's score and name.\n";
  out += "# TYPE cylindrix_replays_refused_total counter\n";
  line("cylindrix_replays_refused_total", replays_refused_.load(std::memory_order_relaxed));
  out += "# HELP cylindrix_replays_queued Replays waiting for their check.\n# TYPE cylindrix_replays_queued gauge\n";
  line("cylindrix_replays_queued", replays_queued_.load(std::memory_order_relaxed));
  return out;
}

// Every check is counted and refused ones are also counted apart, so the verified checks are
// checks minus refused.
void Metrics::CountReplayCheck(bool verified) {
  replay_checks_.fetch_add(1, std::memory_order_relaxed);
  if (!verified) replays_refused_.fetch_add(1, std::memory_order_relaxed);
}

}  // namespace cylindrix::server
