// keeper.h - the storage thread, and the best entries kept in memory.
//
// Everything that talks to the ScoreStore runs on the keeper's own thread:
// posts are committed there in groups (whatever is queued while one commit
// syncs goes into the next commit together, so many posts share one sync of
// the disk), and after every commit the best kListLength entries are read
// back and published. Network threads never wait for the database: they take
// the published list with Top(), which is always the last good one. A read
// that fails is logged, leaves the list in place (with the rows just
// committed merged in) and is tried again later, backing off to a minute.
//
// A store that others write too (several servers on one database) changes
// without a commit of ours: whoever learns of that, a timer or a note from
// the database, calls Refresh() or Learn(). When such a store announces
// every write (ScoreStore::Announcing) and the list was read while it did,
// the keeper merges its own committed rows into the list instead of
// reading it back. Such a store may also keep the challenge
// pool: a post then names its record ids, and they are used up in the
// transaction that stores it (ScoreStore::Settle).
//
// Thread-safe. A waiter's Done runs on the storage thread.
#pragma once

#include <atomic>
#include <chrono>
#include <condition_variable>
#include <deque>
#include <functional>
#include <memory>
#include <mutex>
#include <optional>
#include <string>
#include <thread>
#include <vector>

#include "server/pages.h"
#include "server/seasons.h"
#include "server/store.h"

namespace cylindrix::server {

// A post waiting to be stored.
struct PendingPost {
  // The row to store; none for a post refused already, which only uses its
  // record ids up.
  std::optional<ScoreRow> row;
  // With the challenge pool in the store: every record id the post named,
  // and the solution it sent. The row is stored when one of them is open
  // and the solution meets it.
  std::vector<std::string> claims;
  uint32_t solution = 0;
  // When its answer is due (the end of its request): the store gives up
  // waiting, and finding out what became of a lost commit, by then. None:
  // the keeper's patience after it was queued.
  std::optional<std::chrono::steady_clock::time_point> answer_by;
};

// What became of a pending post with a row. Unknown: its commit may have
// gone through, but the store could not tell in time.
enum class Settled { Stored, NotStored, Stale, NotMet, Unknown };

class ScoreKeeper {
 public:
  struct Waiter {
    virtual ~Waiter() = default;
    virtual void Done(Settled settled) = 0;
  };
  // Takes one line of diagnostics, without its line end.
  using LogLine = std::function<void(const std::string&)>;
  // Whether `solution` meets `challenge`.
  using Judge = std::function<bool(uint32_t challenge, uint32_t solution)>;
  // Told how long each commit took.
  using Timing = std::function<void(std::chrono::steady_clock::duration)>;

  // `patience`: how long a post may wait for the database, counted from
  // when it was queued; after that it is refused. `judge` is needed only
  // for posts with claims.
  ScoreKeeper(ScoreStore& store, std::chrono::milliseconds patience, LogLine log, Judge judge = {},
              Timing timing = {});
  ~ScoreKeeper();
  ScoreKeeper(const ScoreKeeper&) = delete;
  ScoreKeeper& operator=(const ScoreKeeper&) = delete;

  // Seconds since 1970 (UTC), from the system clock unless a test sets it.
  using WallClock = std::function<int64_t()>;
  // Before Start: the season schedule, the clock, and how long an entry
  // keeps its client's full address.
  void Configure(SeasonSchedule schedule, WallClock wall, std::chrono::seconds retention);
  // Before Start: list verified entries only (Listing = verified).
  void ListVerifiedOnly(bool verified_only) { verified_only_ = verified_only; }
  // The season running now.
  int64_t CurrentSeason() const;
  // Reads from the store directly: from any thread, never a network
  // thread.
  bool Read(const ScoreQuery& query, std::vector<ScoreRow>* rows, std::string* error);
  // The same for views of the list not kept in memory (past seasons, a
  // name search, further pages): on the store's connections for views, so
  // they never hold up posts, and cut off after the store's time limit.
  bool ReadView(const ScoreQuery& query, std::vector<ScoreRow>* rows, std::string* error);

  // Reads the best entries for the first time and starts the thread. False,
  // with the store's message, when that read fails.
  bool Start(std::string* error);
  // Starts the thread without a list (Top() stays null, and reads are
  // refused, until a Refresh reads one): for a database that does not
  // answer yet.
  void StartWithoutList();

  // Queues a row. waiter->Done(stored) follows once its commit has ended
  // and, when it was stored, the list holding it has been published.
  // Returns the post's ticket for Withdraw.
  uint64_t Commit(PendingPost post, std::unique_ptr<Waiter> waiter);
  // Takes a post that no commit has taken up yet off the queue, its waiter
  // destroyed without Done: true when it was still queued (so it is known
  // not stored), false when a commit has it or is done with it.
  bool Withdraw(uint64_t ticket);

  // Asks for the best entries to be read again, at once.
  void Refresh();
  // Rows another server has just stored: merged into the list at once (so
  // a player who posted there and reads here finds the entry); the list is
  // read again to be exact within kExactAfterLearning, once for all the
  // rows learned meanwhile.
  void Learn(const std::vector<ScoreRow>& stored);
  static constexpr std::chrono::milliseconds kExactAfterLearning{1000};

  // The last good list; null only before Start has succeeded.
  std::shared_ptr<const TopList> Top() const;

  // Finishes the commit under way and ends the thread; posts still queued
  // are dropped, their waiters destroyed without Done.
  void Stop();

 private:
  struct Item {
    PendingPost post;
    std::unique_ptr<Waiter> waiter;
    std::chrono::steady_clock::time_point queued;
    uint64_t ticket = 0;
  };
  static constexpr std::size_t kMostPerCommit = 512;

  void Run();
  void CommitGroup(std::vector<Item>& group);
  // Asks for a read of the list no later than `due`.
  void RefreshBy(std::chrono::steady_clock::time_point due);
  // Publishes the list with `rows` merged in (when given, only while the
  // list is that season's).
  void Merge(const std::vector<ScoreRow>& rows, std::optional<int64_t> season = std::nullopt);
  // The rows of `rows` the list shows (all, or the verified ones only).
  std::vector<ScoreRow> Listed(const std::vector<ScoreRow>& rows) const;
  // Reads the best entries and publishes them; on failure publishes
  // `fallback` (when given), logs and puts the next try off.
  void ReadBack(const std::vector<ScoreRow>* fallback);

  // The best entries of the current season and the bans, or false with the
  // store's message.
  bool ReadList(std::vector<ScoreRow>* rows, Bans* bans, int64_t* season, std::string* error);
  void Publish(std::vector<ScoreRow> rows, Bans bans, int64_t season, std::vector<int64_t> seasons);
  // Reduces the addresses past the retention time to their prefix, every
  // few minutes.
  void ForgetOldAddresses();

  ScoreStore& store_;
  SeasonSchedule schedule_ = SeasonSchedule::None;
  WallClock wall_;
  std::chrono::seconds retention_{30 * 86400};
  bool verified_only_ = false;
  int64_t forgotten_at_ = 0;
  uint64_t read_while_announcing_ = 0;  // Announcing() before the last good read; storage thread only
  std::vector<int64_t> seasons_read_;  // by the last ReadList; storage thread only  // when addresses were last reduced; storage thread only
  const std::chrono::milliseconds patience_;
  const LogLine log_;
  const Judge judge_;
  const Timing timing_;

  // Guarded by mutex_: the queue and the thread's wake-up state.
  std::mutex mutex_;
  std::condition_variable wake_;
  std::deque<Item> queue_;
  uint64_t tickets_ = 0;  // handed out so far
  bool stopped_ = false;
  bool refresh_wanted_ = false;
  std::chrono::steady_clock::time_point refresh_due_;
  std::chrono::milliseconds retry_delay_{0};  // after a failed read; storage thread only

  std::atomic<uint64_t> learned_{0};  // counts Learn's publications
  std::mutex merge_mutex_;  // one merge at a time, so none is lost
  mutable std::mutex top_mutex_;  // guards top_ alone, held for a pointer copy
  std::shared_ptr<const TopList> top_;

  std::thread thread_;
};

}  // namespace cylindrix::server
