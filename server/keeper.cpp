// keeper.cpp - the storage thread.
#include "server/keeper.h"

#include <algorithm>
#include <ctime>

namespace cylindrix::server {

namespace {
using Clock = std::chrono::steady_clock;
// Delay before the first read when started without a list and after a commit of unknown outcome,
// and the floor of the read backoff: a failed read after a success waits 1000 ms, then 2000, 4000
// and so on up to kLongestRetry.
constexpr std::chrono::milliseconds kFirstRetry{1000};
constexpr std::chrono::milliseconds kLongestRetry{60000};
// Compared with wall-clock seconds in ForgetOldAddresses, so Forget runs at most once per ten
// minutes after it succeeds.
constexpr int64_t kForgetEvery = 600;  // seconds between reducing old addresses
// The store gives up this long before a post's answer is due, so that its
// outcome (known, as a rule) reaches the post in time.
constexpr std::chrono::milliseconds kStoreSlack{250};
}  // namespace

ScoreKeeper::ScoreKeeper(ScoreStore& store, std::chrono::milliseconds patience, LogLine log, Judge judge,
                         Timing timing)
    : store_(store), patience_(patience), log_(std::move(log)), judge_(std::move(judge)), timing_(std::move(timing)) {}

// Joining the storage thread here keeps Run from touching members while they are being destroyed.
ScoreKeeper::~ScoreKeeper() { Stop(); }

void ScoreKeeper::Configure(SeasonSchedule schedule, WallClock wall, std::chrono::seconds retention) {
  schedule_ = schedule;
  wall_ = std::move(wall);
  retention_ = retention;
}

// Falls back to std::time when no wall clock was configured, the same rule CommitGroup and
// ForgetOldAddresses use.
int64_t ScoreKeeper::CurrentSeason() const {
  return SeasonOf(schedule_, wall_ ? wall_() : static_cast<int64_t>(std::time(nullptr)));
}

// The season is written out before any read, so the caller has it even when a read fails. The
// reads short-circuit: bans are read only after the rows, and past seasons only when there is a
// schedule.
bool ScoreKeeper::ReadList(std::vector<ScoreRow>* rows, Bans* bans, int64_t* season, std::string* error) {
  ScoreQuery query;
  query.season = *season = CurrentSeason();
  query.limit = kListLength;
  query.verified_only = verified_only_;
  seasons_read_.clear();
  return store_.Read(query, rows, error) && store_.ReadBans(bans, error) &&
         (schedule_ == SeasonSchedule::None || store_.ReadSeasons(&seasons_read_, error));
}

bool ScoreKeeper::Read(const ScoreQuery& query, std::vector<ScoreRow>* rows, std::string* error) {
  return store_.Read(query, rows, error);
}

bool ScoreKeeper::ReadView(const ScoreQuery& query, std::vector<ScoreRow>* rows, std::string* error) {
  return store_.ReadView(query, rows, error);
}

// The first list must be read before the thread starts; on failure no thread runs and `error` says
// why.
bool ScoreKeeper::Start(std::string* error) {
  std::vector<ScoreRow> rows;
  Bans bans;
  int64_t season = 0;
  if (!ReadList(&rows, &bans, &season, error)) return false;
  Publish(std::move(rows), std::move(bans), season, seasons_read_);
  thread_ = std::thread([this] { Run(); });
  return true;
}

// No list is published here, so Top() stays null and Merge does nothing until a read succeeds, the
// first one after kFirstRetry.
void ScoreKeeper::StartWithoutList() {
  {
    std::lock_guard lock(mutex_);
    refresh_wanted_ = true;
    refresh_due_ = Clock::now() + kFirstRetry;
  }
  thread_ = std::thread([this] { Run(); });
}

// Tickets are pre-incremented, so the first is 1 and 0 is never handed out.
uint64_t ScoreKeeper::Commit(PendingPost post, std::unique_ptr<Waiter> waiter) {
  uint64_t ticket = 0;
  {
    std::lock_guard lock(mutex_);
    ticket = ++tickets_;
    queue_.push_back({std::move(post), std::move(waiter), Clock::now(), ticket});
  }
  wake_.notify_one();
  return ticket;
}

// A post can be withdrawn only while still queued; once Run has taken it into a group this returns
// false and its waiter will get Done. `dropped` is declared before the lock, so the waiter is
// destroyed after the lock is released.
bool ScoreKeeper::Withdraw(uint64_t ticket) {
  std::unique_ptr<Waiter> dropped;  // destroyed outside the lock
  std::lock_guard lock(mutex_);
  auto it = std::find_if(queue_.begin(), queue_.end(), [ticket](const Item& item) { return item.ticket == ticket; });
  if (it == queue_.end()) return false;
  dropped = std::move(it->waiter);
  queue_.erase(it);
  return true;
}

void ScoreKeeper::Refresh() { RefreshBy(Clock::now()); }

void ScoreKeeper::RefreshBy(Clock::time_point due) {
  {
    std::lock_guard lock(mutex_);
    // An earlier pending deadline wins: with a read due in 5 s, RefreshBy(now) moves it to now,
    // but RefreshBy(now + 10 s) leaves it at 5 s.
    refresh_due_ = refresh_wanted_ ? std::min(refresh_due_, due) : due;
    refresh_wanted_ = true;
  }
  wake_.notify_one();
}

// An empty list asks for a full read at once. Otherwise the rows are merged now, and the count
// lets a read already running see that a merge happened during it.
void ScoreKeeper::Learn(const std::vector<ScoreRow>& stored) {
  if (stored.empty()) {
    Refresh();
    return;
  }
  ++learned_;
  Merge(stored);
  RefreshBy(Clock::now() + kExactAfterLearning);
}

std::vector<ScoreRow> ScoreKeeper::Listed(const std::vector<ScoreRow>& rows) const {
  std::vector<ScoreRow> listed;
  for (const ScoreRow& row : rows) {
    if (!verified_only_ || row.verified) listed.push_back(row);
  }
  return listed;
}

void ScoreKeeper::Merge(const std::vector<ScoreRow>& rows, std::optional<int64_t> season) {
  // Rows just posted are not verified yet: a list of verified entries
  // takes them only once a check marks them, with a read of the list.
  std::vector<ScoreRow> listed = Listed(rows);
  std::lock_guard lock(merge_mutex_);
  // Merging only into a list of the same season keeps rows of one season out of another's list;
  // merge_mutex_ orders this against ReadBack's publication.
  if (auto last = Top(); last && (!season || last->season == *season)) Publish(MergeTop(last->rows, listed), last->bans, last->season, last->seasons);
}

std::shared_ptr<const TopList> ScoreKeeper::Top() const {
  std::lock_guard lock(top_mutex_);
  return top_;
}

// Stop is idempotent. Items still queued after the join are dropped without their waiters getting
// Done.
void ScoreKeeper::Stop() {
  {
    std::lock_guard lock(mutex_);
    if (stopped_) return;
    stopped_ = true;
  }
  wake_.notify_one();
  if (thread_.joinable()) thread_.join();
  queue_.clear();
}

// Queued posts take priority over a due read. The lock is released during store work so Commit and
// Withdraw never wait on the database.
void ScoreKeeper::Run() {
  std::unique_lock lock(mutex_);
  while (!stopped_) {
    if (!queue_.empty()) {
      std::vector<Item> group;
      while (!queue_.empty() && group.size() < kMostPerCommit) {
        group.push_back(std::move(queue_.front()));
        queue_.pop_front();
      }
      lock.unlock();
      CommitGroup(group);
      lock.lock();
    } else if (refresh_wanted_ && Clock::now() >= refresh_due_) {
      refresh_wanted_ = false;
      lock.unlock();
      ReadBack(nullptr);
      lock.lock();
    } else if (refresh_wanted_) {
      wake_.wait_until(lock, refresh_due_);
    } else {
      wake_.wait(lock);
    }
  }
}

void ScoreKeeper::CommitGroup(std::vector<Item>& group) {
  // The group waits no longer than its longest-waiting post may.
  auto now = Clock::now();
  auto patience = patience_;
  auto answer_by = Clock::time_point::max();
  std::vector<Claim> claims;
  std::vector<std::size_t> claimed_by;  // index in the group of each claim
  for (std::size_t i = 0; i < group.size(); ++i) {
    // A post's deadline is its answer_by less kStoreSlack, else its queue time plus patience_.
    // Example: patience_ 2000 ms, a post queued 500 ms ago without answer_by gives patience
    // min(2000, 1500, 1500) = 1500 ms.
    auto due = group[i].post.answer_by ? *group[i].post.answer_by - kStoreSlack : group[i].queued + patience_;
    answer_by = std::min(answer_by, due);
    patience = std::min({patience,
                         std::chrono::duration_cast<std::chrono::milliseconds>(group[i].queued + patience_ - now),
                         std::chrono::duration_cast<std::chrono::milliseconds>(due - now)});
    // Claims of all posts are flattened into one list; claimed_by maps each back to its post.
    for (const std::string& id : group[i].post.claims) {
      claims.push_back({id, ChallengePool::Outcome::Unknown, 0});
      claimed_by.push_back(i);
    }
  }
  std::vector<Settled> settled(group.size(), Settled::NotStored);
  const int64_t wall = wall_ ? wall_() : static_cast<int64_t>(std::time(nullptr));
  const int64_t season = SeasonOf(schedule_, wall);
  std::vector<ScoreRow> rows;
  // Given the outcome of the claims, which rows to store.
  auto keep = [&](const std::vector<Claim>& done) {
    std::vector<const Claim*> open(group.size(), nullptr);
    for (std::size_t k = 0; k < done.size(); ++k) {
      // A post's first Open claim is the one judged. A post with claims but none Open is Stale,
      // and without a judge every such post is NotMet.
      if (done[k].outcome == ChallengePool::Outcome::Open && !open[claimed_by[k]]) open[claimed_by[k]] = &done[k];
    }
    rows.clear();
    for (std::size_t i = 0; i < group.size(); ++i) {
      const PendingPost& post = group[i].post;
      // Posts without a row stay NotStored.
      if (!post.row) continue;
      if (!post.claims.empty()) {
        if (!open[i]) {
          settled[i] = Settled::Stale;
          continue;
        }
        if (!judge_ || !judge_(open[i]->value, post.solution)) {
          settled[i] = Settled::NotMet;
          continue;
        }
      }
      settled[i] = Settled::Stored;
      rows.push_back(*post.row);
      // All rows of the group share one wall reading for their time and season.
      rows.back().posted_at = wall;
      rows.back().season = season;
    }
    return rows;
  };
  std::string error;
  auto start = Clock::now();
  const Committed committed =
      store_.Settle(claims, keep, std::max(patience, std::chrono::milliseconds(0)), answer_by, &error);
  if (timing_) timing_(Clock::now() - start);
  if (committed == Committed::Yes) {
    auto top = Top();
    const uint64_t announcing = store_.Announcing();
    // If the store's announcing value is unchanged since the last read, the held list needs only
    // these rows; otherwise, or on a season change, the list is read back with these rows as
    // fallback.
    if (top && top->season == season && announcing != 0 && announcing == read_while_announcing_) {
      // The list held is current but for these rows: anyone else's are
      // merged in as they are announced.
      if (!rows.empty()) Merge(rows, season);
    } else if (!rows.empty() || (top && top->season != season)) {
      ReadBack(&rows);
    }
  } else if (committed == Committed::Unknown) {
    // Whatever was to be stored may be: its rows reach the list with the
    // next read, if they are there.
    std::size_t count = 0;
    for (Settled& s : settled) {
      if (s != Settled::Stored) continue;
      // Posts reported Stale or NotMet keep that outcome; only would-be stored ones become
      // Unknown.
      s = Settled::Unknown;
      ++count;
    }
    log_("cannot tell whether " + std::to_string(count) + (count == 1 ? " score was" : " scores were") +
         " stored: " + error);
    RefreshBy(Clock::now() + kFirstRetry);
  } else {
    std::size_t count = 0;
    // Every post with a row is reported NotStored here, even one keep marked Stale or NotMet.
    for (std::size_t i = 0; i < group.size(); ++i) {
      if (!group[i].post.row) continue;
      settled[i] = Settled::NotStored;
      ++count;
    }
    log_("cannot store " + std::to_string(count) + (count == 1 ? " score: " : " scores: ") + error);
  }
  for (std::size_t i = 0; i < group.size(); ++i) group[i].waiter->Done(settled[i]);
}

void ScoreKeeper::ReadBack(const std::vector<ScoreRow>* fallback) {
  std::vector<ScoreRow> rows;
  Bans bans;
  int64_t season = 0;
  std::string error;
  // Both values are taken before the read so changes made during it can be detected.
  uint64_t learned = learned_;
  const uint64_t announcing = store_.Announcing();
  if (ReadList(&rows, &bans, &season, &error)) {
    retry_delay_ = std::chrono::milliseconds(0);
    read_while_announcing_ = announcing;
    {
      std::lock_guard lock(merge_mutex_);  // no merge may slip in between the test and the publication
      // With no Learn during the read, the read is published as is. Otherwise it is published only
      // merged with the fallback into the held list. Without a fallback nothing is published and
      // the read Learn scheduled corrects the list.
      if (learned_ == learned) {
        Publish(std::move(rows), std::move(bans), season, seasons_read_);
      } else if (auto last = Top(); last && fallback && last->season == season) {
        // Rows learned during the read may be missing from it: keep them,
        // add ours, and let the read that Learn asked for make it exact.
        Publish(MergeTop(last->rows, Listed(*fallback)), std::move(bans), season, seasons_read_);
      }
    }
    // Old addresses are reduced only after a successful read; a failed Forget is retried on the
    // next one since forgotten_at_ stays unchanged.
    ForgetOldAddresses();
    return;
  }
  log_("cannot read the scores: " + error);
  // The season comes from the failed ReadList, so the fallback is merged only into a list of that
  // season.
  if (fallback) Merge(*fallback, season);
  retry_delay_ = std::clamp(2 * retry_delay_, kFirstRetry, kLongestRetry);
  std::lock_guard lock(mutex_);
  refresh_wanted_ = true;
  refresh_due_ = Clock::now() + retry_delay_;
}

void ScoreKeeper::ForgetOldAddresses() {
  const int64_t now = wall_ ? wall_() : static_cast<int64_t>(std::time(nullptr));
  if (now - forgotten_at_ < kForgetEvery) return;
  std::string error;
  // Addresses older than the retention period, counted back from now, are reduced.
  if (store_.Forget(now - retention_.count(), &error)) {
    forgotten_at_ = now;
  } else {
    log_("cannot reduce old addresses to their prefix: " + error);
  }
}

void ScoreKeeper::Publish(std::vector<ScoreRow> rows, Bans bans, int64_t season, std::vector<int64_t> seasons) {
  // The list is built before taking top_mutex_, so readers of Top() are held only for the pointer
  // swap; lists already handed out stay valid.
  std::shared_ptr<const TopList> top = MakeTopList(std::move(rows), std::move(bans), season, std::move(seasons));
  std::lock_guard lock(top_mutex_);
  top_ = std::move(top);
}

}  // namespace cylindrix::server
