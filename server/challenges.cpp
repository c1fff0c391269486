// challenges.cpp - the book of open challenges.
#include "server/challenges.h"

#include <sys/random.h>

#include <cerrno>

namespace cylindrix::server {

bool SecureRandom(void* buffer, std::size_t size) {
  auto* bytes = static_cast<unsigned char*>(buffer);
  while (size > 0) {
    ssize_t got = getrandom(bytes, size, 0);
    if (got < 0) {
      if (errno == EINTR) continue;
      return false;
    }
    bytes += got;
    size -= static_cast<std::size_t>(got);
  }
  return true;
}

ChallengeBook::ChallengeBook(std::chrono::milliseconds lifetime, int per_address, std::size_t total)
    : lifetime_(lifetime), per_address_(per_address), total_(total) {}

std::optional<Challenge> ChallengeBook::Issue(const std::string& address, SteadyTime now) {
  unsigned char random[20];
  if (!SecureRandom(random, sizeof random)) return std::nullopt;
  Challenge challenge;
  static constexpr char kHex[] = "0123456789abcdef";
  for (int i = 0; i < 16; ++i) {
    challenge.record_id.push_back(kHex[random[i] >> 4]);
    challenge.record_id.push_back(kHex[random[i] & 15]);
  }
  challenge.value = (uint32_t{random[16]} | uint32_t{random[17]} << 8 | uint32_t{random[18]} << 16 |
                     uint32_t{random[19]} << 24) & 0x7FFFFFFFu;

  std::lock_guard lock(mutex_);
  PurgeLocked(now);
  int& held = per_address_open_[address];
  if (held >= per_address_ || open_.size() >= total_) {
    if (held == 0) per_address_open_.erase(address);
    return std::nullopt;
  }
  ++held;
  open_.emplace(challenge.record_id, Entry{challenge.value, now + lifetime_, address});
  by_expiry_.emplace_back(now + lifetime_, challenge.record_id);
  // Redeemed ids wait in by_expiry_ until their time comes; when they
  // outnumber the open ones, drop them, so memory follows the open count
  // and not the rate of challenges.
  if (by_expiry_.size() > 2 * open_.size() + 1024) {
    std::erase_if(by_expiry_, [&](const auto& item) { return !open_.contains(item.second); });
  }
  return challenge;
}

ChallengeBook::Outcome ChallengeBook::Redeem(const std::string& record_id, SteadyTime now, uint32_t* value) {
  std::lock_guard lock(mutex_);
  auto it = open_.find(record_id);
  if (it == open_.end()) return Outcome::kUnknown;
  bool expired = now >= it->second.expires;
  *value = it->second.value;
  EraseLocked(it);
  return expired ? Outcome::kExpired : Outcome::kOpen;
}

std::size_t ChallengeBook::open() const {
  std::lock_guard lock(mutex_);
  return open_.size();
}

void ChallengeBook::EraseLocked(std::unordered_map<std::string, Entry>::iterator it) {
  auto held = per_address_open_.find(it->second.address);
  if (held != per_address_open_.end() && --held->second <= 0) per_address_open_.erase(held);
  open_.erase(it);
}

void ChallengeBook::PurgeLocked(SteadyTime now) {
  while (!by_expiry_.empty() && by_expiry_.front().first <= now) {
    auto it = open_.find(by_expiry_.front().second);
    if (it != open_.end() && it->second.expires <= now) EraseLocked(it);
    by_expiry_.pop_front();
  }
}

}  // namespace cylindrix::server
