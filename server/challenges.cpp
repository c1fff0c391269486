// challenges.cpp - the book of open challenges.
#include "server/challenges.h"

#include <arpa/inet.h>
#include <sys/random.h>

#include <cerrno>
#include <cstring>

namespace cylindrix::server {

// getrandom may hand back fewer bytes than asked, so the loop moves on by what it got until the
// buffer is full. EINTR is retried; any other error returns false, and the buffer may then be
// partly filled.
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

std::optional<Challenge> NewChallenge() {
  // Twenty bytes: the first 16 become the 32 hex digits of the record id, and the last 4 become
  // the value.
  unsigned char random[20];
  if (!SecureRandom(random, sizeof random)) return std::nullopt;
  Challenge challenge;
  static constexpr char kHex[] = "0123456789abcdef";
  for (int i = 0; i < 16; ++i) {
    // The high nibble is written first, so the byte 0xA7 becomes "a7".
    challenge.record_id.push_back(kHex[random[i] >> 4]);
    challenge.record_id.push_back(kHex[random[i] & 15]);
  }
  // Bytes 16 to 19 are joined low byte first, and the top bit is cleared. For example, four 0xff
  // bytes give 0x7FFFFFFF.
  challenge.value = (uint32_t{random[16]} | uint32_t{random[17]} << 8 | uint32_t{random[18]} << 16 |
                     uint32_t{random[19]} << 24) & 0x7FFFFFFFu;
  return challenge;
}

std::string NetworkPrefix(std::string_view address) {
  std::string text(address);
  unsigned char bytes[16];
  char out[INET6_ADDRSTRLEN];
  if (inet_pton(AF_INET6, text.c_str(), bytes) == 1) {
    static constexpr unsigned char kMapped[12] = {0, 0, 0, 0, 0, 0, 0, 0, 0, 0, 0xff, 0xff};
    if (std::memcmp(bytes, kMapped, sizeof kMapped) == 0) {
      bytes[15] = 0;
      inet_ntop(AF_INET, bytes + 12, out, sizeof out);
      return std::string(out) + "/24";
    }
    // Only the first 64 bits are kept, so "2001:db8::1" becomes "2001:db8::/64".
    std::memset(bytes + 8, 0, 8);
    inet_ntop(AF_INET6, bytes, out, sizeof out);
    return std::string(out) + "/64";
  }
  if (inet_pton(AF_INET, text.c_str(), bytes) == 1) {
    bytes[3] = 0;
    inet_ntop(AF_INET, bytes, out, sizeof out);
    return std::string(out) + "/24";
  }
  return text;
}

ChallengeBook::ChallengeBook(const ChallengeLimits& limits) : limits_(limits) {}

std::optional<Challenge> ChallengeBook::Issue(const std::string& address, SteadyTime now) {
  // The random bytes are read before the lock is taken, so getrandom never runs while mutex_ is
  // held.
  auto challenge = NewChallenge();
  if (!challenge) return std::nullopt;
  std::string prefix = NetworkPrefix(address);

  std::lock_guard lock(mutex_);
  // Expired challenges are purged first, so they no longer count against the address, prefix or
  // total caps checked next.
  PurgeLocked(now);
  auto held = per_address_open_.find(address);
  if (held != per_address_open_.end() && held->second >= limits_.per_address) return std::nullopt;
  auto network = prefixes_.find(prefix);
  std::size_t prefix_open = network == prefixes_.end() ? 0 : network->second.by_age.size();
  if (prefix_open >= static_cast<std::size_t>(limits_.per_prefix)) return std::nullopt;
  // load_ is ordered by (count, prefix), so rbegin is the prefix with the most open challenges.
  // The first entry of its by_age map has the lowest serial, which is its oldest challenge. Each
  // EraseLocked updates load_, so the next turn sees the new heaviest prefix.
  while (open_.size() >= limits_.total && !load_.empty()) {
    // Full: the heaviest prefix gives up its oldest challenge.
    const std::string& heaviest = load_.rbegin()->second;
    EraseLocked(open_.find(prefixes_.at(heaviest).by_age.begin()->second));
  }
  if (open_.size() >= limits_.total) return std::nullopt;  // a total of 0

  uint64_t serial = next_serial_++;
  ++per_address_open_[address];
  Prefix& book = prefixes_[prefix];
  book.by_age.emplace(serial, challenge->record_id);
  // This moves the prefix's load entry to its new count. A prefix going from 3 to 4 has (3,p)
  // erased and (4,p) inserted.
  SetLoadLocked(prefix, book.by_age.size() - 1, book.by_age.size());
  open_.emplace(challenge->record_id, Entry{challenge->value, now + limits_.lifetime, address, prefix, serial});
  // Every challenge gets the same lifetime, so appending keeps the deque in expiry order, and
  // PurgeLocked can stop at the first entry that has not yet expired.
  by_expiry_.emplace_back(now + limits_.lifetime, challenge->record_id);
  // Redeemed ids wait in by_expiry_ until their time comes; when they
  // outnumber the open ones, drop them, so memory follows the open count
  // and not the rate of challenges.
  if (by_expiry_.size() > 2 * open_.size() + 1024) {
    // This only happens past a threshold. With 100 open challenges, the deque is swept only once
    // it holds more than 1224 entries.
    std::erase_if(by_expiry_, [&](const auto& item) { return !open_.contains(item.second); });
  }
  return challenge;
}

ChallengePool::Outcome ChallengeBook::Redeem(const std::string& record_id, SteadyTime now, uint32_t* value) {
  std::lock_guard lock(mutex_);
  auto it = open_.find(record_id);
  // Unknown covers ids that were never issued, ids already redeemed and ids already purged.
  if (it == open_.end()) return Outcome::Unknown;
  // An expired challenge still gives its value and is still erased, so its id cannot be redeemed
  // twice.
  bool expired = now >= it->second.expires;
  *value = it->second.value;
  EraseLocked(it);
  return expired ? Outcome::Expired : Outcome::Open;
}

std::size_t ChallengeBook::Open() const {
  std::lock_guard lock(mutex_);
  return open_.size();
}

// The entry is read by reference, so open_.erase(it) has to come last: after it, entry would
// dangle.
void ChallengeBook::EraseLocked(OpenMap::iterator it) {
  const Entry& entry = it->second;
  auto held = per_address_open_.find(entry.address);
  // An address whose count falls to 0 is removed, so the map holds only addresses with open
  // challenges.
  if (held != per_address_open_.end() && --held->second <= 0) per_address_open_.erase(held);
  auto network = prefixes_.find(entry.prefix);
  if (network != prefixes_.end()) {
    std::size_t before = network->second.by_age.size();
    network->second.by_age.erase(entry.serial);
    SetLoadLocked(entry.prefix, before, network->second.by_age.size());
    // An empty prefix is dropped here, just as SetLoadLocked drops it from load_ when after is 0.
    if (network->second.by_age.empty()) prefixes_.erase(network);
  }
  open_.erase(it);
}

void ChallengeBook::SetLoadLocked(const std::string& prefix, std::size_t before, std::size_t after) {
  // A count of 0 has no entry in load_, so a brand-new prefix has nothing to erase.
  if (before > 0) load_.erase({before, prefix});
  if (after > 0) load_.emplace(after, prefix);
}

void ChallengeBook::PurgeLocked(SteadyTime now) {
  while (!by_expiry_.empty() && by_expiry_.front().first <= now) {
    auto it = open_.find(by_expiry_.front().second);
    // A deque entry can outlive its challenge after Redeem, so it is simply popped when the id is
    // no longer open.
    if (it != open_.end() && it->second.expires <= now) EraseLocked(it);
    by_expiry_.pop_front();
  }
}

}  // namespace cylindrix::server
