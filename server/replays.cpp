// replays.cpp - taking, checking and serving replays.
#include "server/replays.h"

#include <sys/resource.h>
#include <sys/syscall.h>
#include <unistd.h>

#include <algorithm>
#include <ctime>

#include "server/form.h"
#include "server/replay_check.h"

namespace cylindrix::server {

namespace {

// Each character's index here is its six-bit value, so this table and Sextet are inverses: 'a'
// sits at index 26 and Sextet('a') is 26.
constexpr char kAlphabet[] = "ABCDEFGHIJKLMNOPQRSTUVWXYZabcdefghijklmnopqrstuvwxyz0123456789-_";

// Any character outside the alphabet, padding '=' included, gives -1, which makes Base64UrlDecode
// refuse the whole text.
int Sextet(char c) {
  if (c >= 'A' && c <= 'Z') return c - 'A';
  if (c >= 'a' && c <= 'z') return c - 'a' + 26;
  if (c >= '0' && c <= '9') return c - '0' + 52;
  if (c == '-') return 62;
  if (c == '_') return 63;
  return -1;
}

// The CPU time the calling thread has used.
std::chrono::nanoseconds ThreadCpu() {
  // Only this thread's own CPU time counts. Time spent waiting for the lock, or yielding to busier
  // threads, does not use up a check's budget.
  timespec now{};
  clock_gettime(CLOCK_THREAD_CPUTIME_ID, &now);
  return std::chrono::seconds(now.tv_sec) + std::chrono::nanoseconds(now.tv_nsec);
}

}  // namespace

ReplayLimits ReplayLimitsOf(const Settings& settings) {
  ReplayLimits limits;
  limits.most_bytes = static_cast<std::size_t>(settings.replay_bytes);
  limits.per_minute = settings.replays_per_minute;
  limits.burst = settings.replay_burst;
  limits.queue = static_cast<std::size_t>(settings.replay_queue);
  limits.cpu = std::chrono::milliseconds(settings.replay_check_ms);
  limits.checkers = settings.replay_checkers;
  // For example, 8 cores give 7 checkers. If hardware_concurrency reports 0, max keeps it at 1.
  if (limits.checkers == 0) {
    // The network threads keep a core of their own.
    limits.checkers = std::max(1, static_cast<int>(std::thread::hardware_concurrency()) - 1);
  }
  limits.kept = settings.replays_kept;
  return limits;
}

std::optional<std::vector<uint8_t>> Base64UrlDecode(std::string_view text) {
  // A length leaving one character past a multiple of 4 gives only 6 bits, less than a byte.
  if (text.size() % 4 == 1) return std::nullopt;
  std::vector<uint8_t> bytes;
  bytes.reserve(text.size() / 4 * 3 + 2);
  uint32_t bits = 0;
  int held = 0;
  for (char c : text) {
    int value = Sextet(c);
    if (value < 0) return std::nullopt;
    bits = (bits << 6) | static_cast<uint32_t>(value);
    held += 6;
    // Each time 8 bits are held, the top byte goes out and the rest are masked off. Decoding "QQ"
    // (16, 16) gives 1040 in 12 bits, emits 1040>>4 = 65 and leaves 0 in the 4 low bits.
    if (held >= 8) {
      held -= 8;
      bytes.push_back(static_cast<uint8_t>(bits >> held));
      bits &= (1u << held) - 1;
    }
  }
  // Leftover bits must be zero. "QR" leaves 1 and is refused, so only "QQ" stands for the byte 65.
  if (bits != 0) return std::nullopt;  // one text per byte string
  return bytes;
}

std::string Base64UrlEncode(std::span<const uint8_t> bytes) {
  std::string text;
  // ceil(n * 4 / 3) characters. For example, 2 bytes give (8 + 2) / 3 = 3.
  text.reserve((bytes.size() * 4 + 2) / 3);
  uint32_t bits = 0;
  int held = 0;
  for (uint8_t byte : bytes) {
    bits = (bits << 8) | byte;
    held += 8;
    // Bits above the held ones are never masked. Only the low held + 6 bits reach the output, and
    // the rest shift out of the 32-bit word.
    while (held >= 6) {
      held -= 6;
      text.push_back(kAlphabet[(bits >> held) & 63]);
    }
  }
  // The last partial group is filled with zero bits on the right. Byte 65 gives 'Q' from its top 6
  // bits, then (65 << 4) & 63 = 16, another 'Q', which is the text the decoder accepts.
  if (held > 0) text.push_back(kAlphabet[(bits << (6 - held)) & 63]);
  return text;
}

ReplayVerdict CheckEntry(const ScoreRow& row, std::span<const uint8_t> bytes, std::chrono::milliseconds cpu,
                         const std::function<bool()>& stop) {
  // The budget runs from this thread's CPU clock now. The checker polls the lambda, which ends the
  // playback on the deadline or on `stop`.
  const auto until = ThreadCpu() + cpu;
  ReplayCheck check = CheckReplay(bytes, [&] { return ThreadCpu() < until && !(stop && stop()); });
  ReplayVerdict verdict;
  // Only the first mismatch is reported, in this order: no result, then score, then name.
  if (!check.reached) {
    verdict.reason = check.reason.empty() ? "the playback did not reach a result" : check.reason;
  } else if (check.score != row.score) {
    verdict.reason = "the playback scored " + std::to_string(check.score) + ", the entry says " +
                     std::to_string(row.score);
  } else if (check.name != row.name) {
    verdict.reason = "the playback's name is not the entry's";
  } else {
    verdict.verified = true;
  }
  // One line, whatever the checker said.
  std::replace_if(verdict.reason.begin(), verdict.reason.end(), [](char c) { return c == '\n' || c == '\r'; }, ' ');
  return verdict;
}

// This takes no claim in the store and passes no stop, so only the CPU limit can cut it short.
bool CheckStoredReplay(ScoreStore& store, int64_t id, const ReplayLimits& limits, ReplayVerdict* verdict,
                       std::string* error) {
  ScoreRow row;
  StoredReplay replay;
  bool found = false;
  if (!store.ReadReplay(id, &row, &replay, &found, error)) return false;
  // An empty replay text on a found entry means MarkReplay has cleared it, past the season's best
  // `kept`.
  if (!found || replay.replay.empty()) {
    *error = found ? "the replay of entry " + std::to_string(id) + " is no longer kept"
                   : "entry " + std::to_string(id) + " has no replay";
    return false;
  }
  auto bytes = Base64UrlDecode(replay.replay);
  if (bytes) {
    *verdict = CheckEntry(row, *bytes, limits.cpu);
  } else {
    *verdict = {false, "not base64url"};
  }
  // Besides the mark, MarkReplay trims other replays of the season past `kept` and drops replays
  // whose entry is gone.
  return store.MarkReplay(id, verdict->verified, verdict->reason, limits.kept, error);
}

ReplayDesk::ReplayDesk(ScoreStore& store, const ReplayLimits& limits, Metrics& metrics,
                       std::function<void()> changed, LogLine log)
    : store_(store),
      limits_(limits),
      metrics_(metrics),
      changed_(std::move(changed)),
      log_(std::move(log)),
      rate_(limits.per_minute, limits.burst) {
  // The threads start in the body, after every member is initialized, because Check reads queue_,
  // next_sweep_ and stopping_ at once. A non-positive checkers value still starts one thread.
  for (int i = 0; i < std::max(1, limits_.checkers); ++i) threads_.emplace_back([this] { Check(); });
}

ReplayDesk::~ReplayDesk() {
  {
    // stopping_ is set under mutex_ so that a checker between its test of stopping_ and its wait
    // cannot miss the notify.
    std::lock_guard lock(mutex_);
    stopping_ = true;
  }
  wake_.notify_all();
  for (std::thread& thread : threads_) thread.join();
}

ReplayResult ReplayDesk::Take(std::string_view body, const std::string& address, SteadyTime now) {
  // Every post spends a token, even one refused later as malformed.
  if (!rate_.Take(address, now)) return ReplayResult::TooMany;
  auto form = ParseForm(body);
  if (!form || !form->contains("recID") || !form->contains("replay")) return ReplayResult::Malformed;
  const std::string& text = form->at("replay");
  // Measured before decoding: base64url holds 3 bytes in 4 characters.
  if (text.size() > (limits_.most_bytes * 4 + 2) / 3) return ReplayResult::TooLarge;
  auto bytes = Base64UrlDecode(text);
  if (!bytes || bytes->empty()) return ReplayResult::Malformed;
  if (bytes->size() > limits_.most_bytes) return ReplayResult::TooLarge;
  {
    std::lock_guard lock(mutex_);
    // reserved_ holds a place while the database is written outside the lock, so concurrent posts
    // cannot together overfill the queue.
    if (queue_.size() + reserved_ >= limits_.queue) return ReplayResult::QueueFull;
    ++reserved_;
  }
  // The place is held while the replay is stored, and given up if it is not.
  auto release = [this] {
    std::lock_guard lock(mutex_);
    --reserved_;
  };
  ScoreRow row;
  bool found = false, added = false;
  std::string error;
  if (!store_.FindByRecordId(form->at("recID"), &row, &found, &error) ||
      (found && !store_.AddReplay(row.id, text, &added, &error))) {
    release();
    log_("cannot keep a replay: " + error);
    return ReplayResult::NotStored;
  }
  // AddReplay adds nothing when the entry already has a replay (HasOne). An unknown or empty
  // record id finds nothing (Unknown). Neither case writes to the store.
  if (!found || !added) {
    release();
    return found ? ReplayResult::HasOne : ReplayResult::Unknown;
  }
  {
    // The reservation is dropped and the id queued under one lock, so no other post sees the place
    // free in between.
    std::lock_guard lock(mutex_);
    --reserved_;
    // A sweep may have found it in the store already.
    if (std::find(queue_.begin(), queue_.end(), row.id) == queue_.end()) queue_.push_back(row.id);
    metrics_.SetReplaysQueued(queue_.size());
  }
  wake_.notify_one();
  return ReplayResult::Taken;
}

bool ReplayDesk::Serve(int64_t id, std::vector<uint8_t>* bytes, bool* found, std::string* error) {
  ScoreRow row;
  StoredReplay replay;
  if (!store_.ReadReplay(id, &row, &replay, found, error)) return false;
  // Both marks must agree and the bytes must still be kept. A stored text that no longer decodes
  // reads as not found, not as an error.
  if (*found && (!row.verified || replay.state != "verified" || replay.replay.empty())) *found = false;
  if (!*found) return true;
  auto decoded = Base64UrlDecode(replay.replay);
  *found = decoded.has_value();
  if (decoded) *bytes = std::move(*decoded);
  return true;
}

std::chrono::seconds ReplayDesk::ClaimLapse(const ReplayLimits& limits) {
  // With the default 10 s of CPU, 100 s is under the floor, so the claim holds five minutes. With
  // 60 s of CPU it holds 600 s.
  return std::max<std::chrono::seconds>(std::chrono::minutes(5),
                                        std::chrono::ceil<std::chrono::seconds>(limits.cpu * 10));
}

void ReplayDesk::Check() {
  // Checks yield to the network threads when the machine is busy.
  setpriority(PRIO_PROCESS, static_cast<id_t>(syscall(SYS_gettid)), 10);
  std::unique_lock lock(mutex_);
  // An idle checker sweeps when a sweep is due, or else sleeps until then. Take, Sweep and the
  // destructor wake it.
  while (!stopping_) {
    if (queue_.empty()) {
      if (std::chrono::steady_clock::now() >= next_sweep_) {
        Sweep(lock);
      } else {
        wake_.wait_until(lock, next_sweep_);
      }
      continue;
    }
    int64_t id = queue_.front();
    queue_.pop_front();
    metrics_.SetReplaysQueued(queue_.size());
    // The lock is released during the check so that posts and the other checkers carry on.
    lock.unlock();
    CheckOne(id);
    lock.lock();
  }
}

void ReplayDesk::Sweep(std::unique_lock<std::mutex>& lock) {
  // The other checkers wait for the next sweep meanwhile.
  next_sweep_ = std::chrono::steady_clock::now() + kSweepEvery;
  // The min keeps this unsigned subtraction from wrapping. With queue 256, 250 queued and 3
  // reserved, room is 3.
  const std::size_t room = limits_.queue - std::min(limits_.queue, queue_.size() + reserved_);
  if (room == 0) return;
  lock.unlock();
  const auto now = std::chrono::seconds(std::time(nullptr));
  std::vector<int64_t> ids;
  std::string error;
  const int most = static_cast<int>(std::min<std::size_t>(room, 1000));
  const bool read = store_.ReadQueuedReplays((now - ClaimLapse(limits_)).count(), most, &ids, &error);
  if (!read) log_("cannot read the replays waiting for a check: " + error);
  lock.lock();
  // More may wait: the next sweep comes once these are checked.
  if (static_cast<int>(ids.size()) == most) next_sweep_ = {};
  for (int64_t id : ids) {
    // While the lock was released, posts may have filled the queue or queued the same ids.
    if (queue_.size() + reserved_ >= limits_.queue) break;
    if (std::find(queue_.begin(), queue_.end(), id) == queue_.end()) queue_.push_back(id);
  }
  metrics_.SetReplaysQueued(queue_.size());
  if (!queue_.empty()) wake_.notify_all();
}

void ReplayDesk::CheckOne(int64_t id) {
  const auto now = std::chrono::seconds(std::time(nullptr));
  const std::string entry = "entry " + std::to_string(id);
  bool claimed = false;
  std::string error;
  // A claim older than ClaimLapse counts as lapsed, and this claim takes it over.
  if (!store_.ClaimReplay(id, now.count(), (now - ClaimLapse(limits_)).count(), &claimed, &error)) {
    log_("cannot claim the check of " + entry + ": " + error);
    return;
  }
  if (!claimed) return;  // checked already, or another server checks it
  ScoreRow row;
  StoredReplay replay;
  bool found = false;
  bool marked = false;
  if (!store_.ReadReplay(id, &row, &replay, &found, &error)) {
    log_("cannot read the replay of " + entry + ": " + error);
  } else if (found && replay.state == "queued") {
    auto bytes = Base64UrlDecode(replay.replay);
    ReplayVerdict verdict = bytes ? CheckEntry(row, *bytes, limits_.cpu, [this] { return stopping_.load(); })
                                  : ReplayVerdict{false, "not base64url"};
    // A check cut short by stopping_ may be incomplete, so its verdict is dropped and not counted.
    if (!stopping_) {  // else cut short: left queued
      metrics_.CountReplayCheck(verdict.verified);
      marked = store_.MarkReplay(id, verdict.verified, verdict.reason, limits_.kept, &error);
      if (marked && changed_) changed_();
      if (!marked) log_("cannot record the check of " + entry + ": " + error);
    }
  }
  // Unchecked: the next sweep, here or on another server, takes it up.
  if (!marked && !store_.ReleaseReplay(id, &error)) log_("cannot give up the check of " + entry + ": " + error);
}

}  // namespace cylindrix::server
