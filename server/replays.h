// replays.h - replays of posted results: taken, checked and served.
//
// After a post is stored, the game sends the replay of that game to
// kReplayPath, naming the post by its record id. The desk ties it to the
// entry stored under that id, keeps it in the store (so that every server
// on a shared database can check and serve it), and queues it for a check.
// A bounded pool of checker threads plays each queued replay back with the
// game's own core (replay_check.h), off the request path, within a CPU
// time limit; an entry whose playback reaches its stored score and name is
// marked verified, any other is refused with the reason kept.
//
// The checkers also take up the replays waiting in the store that no server
// is checking: at start, and every kSweepEvery while they are idle. So a
// replay left queued by a server that stopped is checked by the next server
// to start, or by any other server on the database. A server checks a
// replay only under its claim in the store (ClaimReplay), which lapses
// after ClaimLapse, so that two servers do not check one replay twice.
//
// The answer to a replay's post is the marker line and one result code
// (ReplayResult). A replay refused at the door (a limit, an unknown record
// id) changes nothing in the store.
//
// Thread-safe. Take and Serve wait on the database: never call them on a
// network thread.
#pragma once

#include <atomic>
#include <chrono>
#include <condition_variable>
#include <cstdint>
#include <deque>
#include <functional>
#include <mutex>
#include <optional>
#include <span>
#include <string>
#include <string_view>
#include <thread>
#include <vector>

#include "server/limits.h"
#include "server/metrics.h"
#include "server/settings.h"
#include "server/store.h"

namespace cylindrix::server {

// Result codes of a replay's post.
enum class ReplayResult {
  Taken = 0,      // kept and queued for its check
  TooMany = 1,    // too many replays from this address
  HasOne = 2,     // the entry has a replay already
  TooLarge = 3,   // over ReplayBytes
  QueueFull = 4,  // too many replays wait for a check: none is kept
  Unknown = 7,    // no entry was stored under that record id
  NotStored = 8,  // the database failed
  Malformed = 9,  // a field missing, or not base64url
};

struct ReplayLimits {
  std::size_t most_bytes = 512 * 1024;  // the largest replay taken, decoded
  double per_minute = 2;                // replays per address: token refill
  double burst = 120;                   // and bucket size
  std::size_t queue = 256;              // replays waiting for a check at most
  std::chrono::milliseconds cpu{10000};  // CPU time one check may take
  int checkers = 1;                     // checking threads
  int kept = 1000;                      // replays kept for the best entries of each season
};
// The limits the settings ask for; ReplayCheckers 0 becomes one thread per
// core but one (at least one).
ReplayLimits ReplayLimitsOf(const Settings& settings);

// Strict base64url without padding (RFC 4648 section 5): any other byte,
// a length that leaves a lone character, or bits set past the end refuse
// the text.
std::optional<std::vector<uint8_t>> Base64UrlDecode(std::string_view text);
std::string Base64UrlEncode(std::span<const uint8_t> bytes);

// What a check concluded about one entry.
struct ReplayVerdict {
  bool verified = false;
  std::string reason;  // when not verified: one line for the operator
};
// Plays `bytes` back and compares the result with the stored entry `row`
// (score and padded name). Gives up with "time limit" after `cpu` of the
// calling thread's CPU time, or when `stop` (if given) returns true.
ReplayVerdict CheckEntry(const ScoreRow& row, std::span<const uint8_t> bytes, std::chrono::milliseconds cpu,
                         const std::function<bool()>& stop = {});

// Checks the replay the store keeps for entry `id` now, on the calling
// thread, and records the outcome (admin verify). False with the reason in
// *error when there is nothing to check or the store fails.
bool CheckStoredReplay(ScoreStore& store, int64_t id, const ReplayLimits& limits, ReplayVerdict* verdict,
                       std::string* error);

class ReplayDesk {
 public:
  static constexpr std::chrono::seconds kSweepEvery{30};
  // How long a claim holds: ten times the CPU time a check may take, and at
  // least five minutes (checks yield to the network threads, so a check on
  // a busy machine can take much longer than its CPU time).
  static std::chrono::seconds ClaimLapse(const ReplayLimits& limits);

  using LogLine = std::function<void(const std::string&)>;
  // `changed` is called after an entry's mark changed (to read the list
  // again). Starts the checker threads.
  ReplayDesk(ScoreStore& store, const ReplayLimits& limits, Metrics& metrics, std::function<void()> changed,
             LogLine log);
  // Ends the threads: a check under way stops at its next poll and gives
  // its claim up; replays still queued stay "queued" in the store, for the
  // next server.
  ~ReplayDesk();
  ReplayDesk(const ReplayDesk&) = delete;
  ReplayDesk& operator=(const ReplayDesk&) = delete;

  // A replay's post (its form body, from `address`).
  ReplayResult Take(std::string_view body, const std::string& address, SteadyTime now);
  // The replay bytes of verified entry `id` into *bytes; *found false when
  // it has none (not verified, or no longer kept).
  bool Serve(int64_t id, std::vector<uint8_t>* bytes, bool* found, std::string* error);

 private:
  void Check();
  // Checks entry `id` under a claim, unless it is checked or claimed already.
  void CheckOne(int64_t id);
  // Adds the store's unclaimed queued replays to the queue; under mutex_,
  // which it lets go while it reads.
  void Sweep(std::unique_lock<std::mutex>& lock);

  ScoreStore& store_;
  const ReplayLimits limits_;
  Metrics& metrics_;
  const std::function<void()> changed_;
  const LogLine log_;
  RateLimiter rate_;

  std::atomic<bool> stopping_{false};
  std::mutex mutex_;  // guards the four below
  std::condition_variable wake_;
  std::deque<int64_t> queue_;  // entry ids waiting for their check
  std::size_t reserved_ = 0;   // places held by replays being stored
  std::chrono::steady_clock::time_point next_sweep_;  // past at start: the first checker sweeps
  std::vector<std::thread> threads_;
};

}  // namespace cylindrix::server
