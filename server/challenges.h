// challenges.h - open challenges: issued with a record id, used once.
//
// Each challenge is a random number the game must answer with
// challenge * SolutionMultiplier + SolutionAddend. Its record id is used up
// the moment a post names it, whether the post then succeeds or not, and it
// expires after the lifetime.
//
// ChallengePool is what the scoreboard needs; ChallengeBook keeps the pool
// in this process's memory (a pool shared by several servers would keep it
// in their database).
#pragma once

#include <chrono>
#include <cstdint>
#include <deque>
#include <map>
#include <mutex>
#include <optional>
#include <set>
#include <string>
#include <string_view>
#include <unordered_map>

namespace cylindrix::server {

using SteadyTime = std::chrono::steady_clock::time_point;

// Fills the buffer from the kernel's cryptographic random source.
bool SecureRandom(void* buffer, std::size_t size);

struct Challenge {
  std::string record_id;  // 32 lower-case hex digits
  uint32_t value = 0;     // 0 .. 2^31-1, so it reads the same signed or unsigned
};

// A fresh record id and challenge from the kernel's random source.
std::optional<Challenge> NewChallenge();

// The network a client address belongs to, as a text: its /24 for IPv4
// ("192.0.2.0/24"), its /64 for IPv6, the IPv4 one for an IPv4-mapped IPv6
// address. Anything that is not an address stands for itself.
std::string NetworkPrefix(std::string_view address);

class ChallengePool {
 public:
  enum class Outcome { Open, Unknown, Expired };
  virtual ~ChallengePool() = default;
  // A fresh challenge for the client at `address`, or nothing when it may
  // not have one now. Thread-safe, as is Redeem.
  virtual std::optional<Challenge> Issue(const std::string& address, SteadyTime now) = 0;
  // Uses the record id up. Open gives the challenge's value in *value.
  virtual Outcome Redeem(const std::string& record_id, SteadyTime now, uint32_t* value) = 0;
  // Challenges issued and not yet used or expired.
  virtual std::size_t Open() const = 0;
  // A pool kept in the database shared by several servers: Issue waits for
  // the database (keep it off the network threads), and record ids are used
  // up by ScoreStore::Settle, in the transaction that stores the post,
  // rather than by Redeem.
  virtual bool InStore() const { return false; }
  // False while such a database does not answer (Issue then fails).
  virtual bool Reachable() const { return true; }
};

struct ChallengeLimits {
  std::chrono::milliseconds lifetime{180000};
  int per_address = 8;      // open challenges one address may hold
  int per_prefix = 1024;    // open challenges one network prefix may hold
  std::size_t total = 100000;
};

// The pool in memory. An address at its cap, or a prefix at its cap, gets
// nothing until one of its challenges is used or expires. When the whole
// pool is full, the prefix holding the most open challenges gives up its
// oldest one for the newcomer: churn from a few networks cannot keep a new
// player out. Expired challenges are purged as new ones are issued. Times
// come from the caller, so tests can move them on.
class ChallengeBook : public ChallengePool {
 public:
  explicit ChallengeBook(const ChallengeLimits& limits);

  std::optional<Challenge> Issue(const std::string& address, SteadyTime now) override;
  Outcome Redeem(const std::string& record_id, SteadyTime now, uint32_t* value) override;

  std::size_t Open() const override;

 private:
  struct Entry {
    uint32_t value;
    SteadyTime expires;
    std::string address;
    std::string prefix;
    uint64_t serial;  // issue order
  };
  struct Prefix {
    std::map<uint64_t, std::string> by_age;  // serial -> record id, oldest first
  };
  using OpenMap = std::unordered_map<std::string, Entry>;

  void PurgeLocked(SteadyTime now);
  void EraseLocked(OpenMap::iterator it);
  void SetLoadLocked(const std::string& prefix, std::size_t before, std::size_t after);

  const ChallengeLimits limits_;
  mutable std::mutex mutex_;
  OpenMap open_;
  std::unordered_map<std::string, int> per_address_open_;
  std::unordered_map<std::string, Prefix> prefixes_;
  std::set<std::pair<std::size_t, std::string>> load_;  // (open challenges, prefix), heaviest last
  std::deque<std::pair<SteadyTime, std::string>> by_expiry_;  // issue order = expiry order
  uint64_t next_serial_ = 0;
};

}  // namespace cylindrix::server
