// challenges.h - open challenges: issued with a record id, used once.
//
// Each challenge is a random number the game must answer with
// challenge * SolutionMultiplier + SolutionAddend. Its record id is used up
// the moment a post names it, whether the post then succeeds or not, and it
// expires after the lifetime. Every address may hold a few open challenges
// at a time; expired ones are purged as new ones are issued.
//
// Thread-safe. Times come from the caller, so tests can move them on.
#pragma once

#include <chrono>
#include <cstdint>
#include <deque>
#include <mutex>
#include <optional>
#include <string>
#include <unordered_map>

namespace cylindrix::server {

using SteadyTime = std::chrono::steady_clock::time_point;

// Fills the buffer from the kernel's cryptographic random source.
bool SecureRandom(void* buffer, std::size_t size);

struct Challenge {
  std::string record_id;  // 32 lower-case hex digits
  uint32_t value = 0;     // 0 .. 2^31-1, so it reads the same signed or unsigned
};

class ChallengeBook {
 public:
  enum class Outcome { kOpen, kUnknown, kExpired };

  ChallengeBook(std::chrono::milliseconds lifetime, int per_address, std::size_t total);

  // A fresh challenge, or nothing when the address (or the whole book) holds
  // its cap of open challenges or the random source failed.
  std::optional<Challenge> Issue(const std::string& address, SteadyTime now);

  // Uses the record id up. kOpen gives the challenge's value in *value.
  Outcome Redeem(const std::string& record_id, SteadyTime now, uint32_t* value);

  std::size_t open() const;

 private:
  struct Entry {
    uint32_t value;
    SteadyTime expires;
    std::string address;
  };
  void PurgeLocked(SteadyTime now);
  void EraseLocked(std::unordered_map<std::string, Entry>::iterator it);

  const std::chrono::milliseconds lifetime_;
  const int per_address_;
  const std::size_t total_;
  mutable std::mutex mutex_;
  std::unordered_map<std::string, Entry> open_;
  std::unordered_map<std::string, int> per_address_open_;
  std::deque<std::pair<SteadyTime, std::string>> by_expiry_;  // issue order = expiry order
};

}  // namespace cylindrix::server
