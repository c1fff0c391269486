// store.h - where the posted scores live.
//
// A small interface so the database can change: one SQLite file for one
// server (store_sqlite.cpp), or a PostgreSQL database shared by several
// server processes (store_postgres.cpp), which also keeps their challenge
// pool. The server writes through its storage thread only (keeper.h), so a
// slow or locked database holds up posts and nothing else; views of the
// list not kept in memory are read on the store's connections for views
// (ReadView), from threads of their own, never the network threads. Both
// stores are safe for concurrent callers.
#pragma once

#include <chrono>
#include <cstdint>
#include <functional>
#include <memory>
#include <optional>
#include <string>
#include <utility>
#include <vector>

#include "server/challenges.h"

namespace cylindrix::server {

struct ScoreRow {
  ScoreRow() = default;
  ScoreRow(std::string name_, int32_t score_, std::string address_ = {})
      : name(std::move(name_)), score(score_), address(std::move(address_)) {}

  std::string name;  // as stored: 20 characters, padding dots included
  int32_t score = 0;
  std::string address;    // the client's address (its network prefix once past the retention time)
  int64_t posted_at = 0;  // seconds since 1970, UTC; 0 when storing: the database's clock
  int64_t season = 0;     // the season it was posted in (0: no seasons)
  int64_t id = 0;         // as read back
  bool hidden = false;    // as read back
  std::string record_id;  // the record id of the post that stored it (empty before replays were kept)
  bool verified = false;  // its replay played back to its score and name; as read back
};

// Which rows to read.
struct ScoreQuery {
  std::optional<int64_t> season;  // none: every season (the all-time list)
  std::string name;               // only names holding this text (upper case); empty: all
  int offset = 0;
  int limit = 100;
  bool moderated = true;  // leave hidden entries and banned names and networks out
  bool verified_only = false;  // leave entries without a verified replay out
};

// An entry's replay as the store keeps it.
struct StoredReplay {
  std::string replay;  // base64url, as the game sent it; empty once no longer kept
  std::string state;   // "queued", "verified" or "refused"
  std::string reason;  // why it was refused
};

// An operator's action on the list, kept in the audit table.
struct Moderation {
  enum class Action { Hide, Unhide, Delete, BanName, UnbanName, BanPrefix, UnbanPrefix };
  Action action = Action::Hide;
  std::string target;  // an entry's id, a padded name or a network prefix
  std::string reason;
};

struct AuditLine {
  int64_t at = 0;
  std::string action, target, reason;
};

struct Bans {
  std::vector<std::string> names;     // padded names
  std::vector<std::string> prefixes;  // network prefixes (NetworkPrefix)
  bool Refuses(const std::string& name, const std::string& address) const;
};

// The words of an action as the audit table keeps them ("hide", "ban-name", ...).
const char* ActionName(Moderation::Action action);

// How a transaction ended, as far as the store can tell.
enum class Committed { Yes, No, Unknown };

// A post's claim on a challenge, for a store that keeps the challenge pool.
struct Claim {
  std::string record_id;
  ChallengePool::Outcome outcome = ChallengePool::Outcome::Unknown;
  uint32_t value = 0;  // the challenge, when the outcome is Open
};

class ScoreStore {
 public:
  virtual ~ScoreStore() = default;
  // Stores the rows in one transaction, in order: all or none. True only
  // once they are safely on disk. Waits at most `patience` for a lock held
  // by someone else. On failure, the database's own message in *error.
  virtual bool AddAll(const std::vector<ScoreRow>& rows, std::chrono::milliseconds patience, std::string* error) = 0;
  // The best `count` rows into *rows, best first; equal scores in the order
  // they were stored. False with the database's message in *error (and
  // *rows untouched) when they cannot be read.
  bool ReadTop(int count, std::vector<ScoreRow>* rows, std::string* error) {
    ScoreQuery query;
    query.season = 0;
    query.limit = count;
    return Read(query, rows, error);
  }

  // The rows `query` asks for, best first; equal scores in the order they
  // were stored.
  virtual bool Read(const ScoreQuery& query, std::vector<ScoreRow>* rows, std::string* error) = 0;
  // The same for a view a visitor asked for: on connections of its own, so
  // that views never hold up posts, challenges or the list's own reads,
  // and given up after kViewTimeLimit.
  virtual bool ReadView(const ScoreQuery& query, std::vector<ScoreRow>* rows, std::string* error) {
    return Read(query, rows, error);
  }
  static constexpr std::chrono::milliseconds kViewTimeLimit{2000};
  // The names and networks banned.
  virtual bool ReadBans(Bans* bans, std::string* /*error*/) {
    *bans = {};
    return true;
  }
  // Carries out an operator's action and writes it to the audit table, in
  // one transaction, then tells every server on the database. *affected:
  // how many entries or bans it changed (nothing is audited when none).
  virtual bool Moderate(const Moderation& /*moderation*/, int* /*affected*/, std::string* error) {
    return Unsupported(error);
  }
  // The latest `limit` lines of the audit table, newest first.
  virtual bool ReadAudit(int /*limit*/, std::vector<AuditLine>* /*lines*/, std::string* error) {
    return Unsupported(error);
  }
  // Reduces the addresses of entries posted before `before` (seconds since
  // 1970) to their network prefix.
  virtual bool Forget(int64_t /*before*/, std::string* /*error*/) { return true; }
  // The seasons that hold entries, newest first.
  virtual bool ReadSeasons(std::vector<int64_t>* /*seasons*/, std::string* error) { return Unsupported(error); }

  // For a store that keeps the challenge pool: in one transaction, uses up
  // every record id of `claims` (filling in each outcome and value; of two
  // claims on one id only the first finds it open), then stores the rows
  // `keep` picks for those outcomes. No, with nothing used up or stored,
  // when the transaction failed; Unknown when it may have committed (the
  // connection lost with its COMMIT sent) and that could not be found out
  // by `answer_by`. Other stores leave the claims unknown and store what
  // `keep` picks.
  virtual Committed Settle(std::vector<Claim>& claims,
                           const std::function<std::vector<ScoreRow>(const std::vector<Claim>&)>& keep,
                           std::chrono::milliseconds patience, std::chrono::steady_clock::time_point /*answer_by*/,
                           std::string* error) {
    std::vector<ScoreRow> rows = keep(claims);
    return rows.empty() || AddAll(rows, patience, error) ? Committed::Yes : Committed::No;
  }

  // Replays (replay_store.cpp). The entry a post stored under `record_id`
  // into *row, *found false when there is none.
  virtual bool FindByRecordId(const std::string& /*record_id*/, ScoreRow* /*row*/, bool* /*found*/,
                              std::string* error) {
    return Unsupported(error);
  }
  // Keeps `replay` for entry `entry_id`, queued for its check; *added false
  // when the entry has one already.
  virtual bool AddReplay(int64_t /*entry_id*/, const std::string& /*replay*/, bool* /*added*/, std::string* error) {
    return Unsupported(error);
  }
  // The entry `entry_id` and its replay; *found false when either is missing.
  virtual bool ReadReplay(int64_t /*entry_id*/, ScoreRow* /*row*/, StoredReplay* /*replay*/, bool* /*found*/,
                          std::string* error) {
    return Unsupported(error);
  }
  // Records a check's outcome: the entry verified or not, the reason kept,
  // in one transaction that every server hears of; then keeps the replays
  // of only the best `kept` entries of the entry's season.
  virtual bool MarkReplay(int64_t /*entry_id*/, bool /*verified*/, const std::string& /*reason*/, int /*kept*/,
                          std::string* error) {
    return Unsupported(error);
  }
  // A server checks a queued replay under its claim, so that of the servers
  // on one database only one checks it. The entries (at most `limit`, the
  // longest waiting first) whose replays wait for a check and are not
  // claimed since `claimed_before` (seconds since 1970).
  virtual bool ReadQueuedReplays(int64_t /*claimed_before*/, int /*limit*/, std::vector<int64_t>* /*ids*/,
                                 std::string* error) {
    return Unsupported(error);
  }
  // Claims the check of entry `entry_id`'s replay at `now`: *claimed false
  // when it is no longer queued or claimed since `claimed_before`.
  virtual bool ClaimReplay(int64_t /*entry_id*/, int64_t /*now*/, int64_t /*claimed_before*/, bool* /*claimed*/,
                           std::string* error) {
    return Unsupported(error);
  }
  // Gives up the claim on a replay still queued (a check cut short).
  virtual bool ReleaseReplay(int64_t /*entry_id*/, std::string* error) { return Unsupported(error); }
  // The states and reasons (not the replays) of the entries in `ids` that have one.
  virtual bool ReadReplayStates(const std::vector<int64_t>& /*ids*/, std::vector<std::pair<int64_t, StoredReplay>>* /*states*/,
                                std::string* error) {
    return Unsupported(error);
  }

  // The challenge pool kept in this store (shared by every server on it), or
  // null when each server keeps its own in memory.
  virtual ChallengePool* SharedChallenges() { return nullptr; }
  // Whether the database answered lately (for health checks).
  virtual bool Healthy() { return true; }
  // Calls `changed` from a thread of its own when others (other servers,
  // the admin commands) may have written (on a note from the database, a
  // change seen in the file, and every few seconds), until it is destroyed,
  // with the rows another server just stored when the note carried them
  // (else none).
  virtual void Watch(std::function<void(const std::vector<ScoreRow>& stored)> /*changed*/) {}
  // While every server writing to this store announces what it stored
  // through Watch, and Watch hears it: a number other than 0 that changes
  // whenever announcements may have been missed (a lost connection). A list
  // read while it stays the same can be kept current by merging in the
  // keeper's own rows instead of reading the list back after every commit.
  virtual uint64_t Announcing() const { return 0; }

  static bool Unsupported(std::string* error) {
    *error = "not supported by this store";
    return false;
  }

  // One row, waiting up to 5 s; for tests and tools.
  bool Add(const std::string& name, int32_t score) {
    std::string error;
    return AddAll({{name, score}}, std::chrono::milliseconds(5000), &error);
  }
};

// A store speaking SQL: the reads and the operators' actions written once
// for both databases. Statements use ?1, ?2, ... for their parameters.
class SqlStore : public ScoreStore {
 public:
  struct Param {
    std::string text;
    bool number = false;
  };
  using Rows = std::vector<std::vector<std::string>>;
  // Runs one statement: its rows into *rows, the count of rows it changed
  // into *changed (either may be null).
  using Exec = std::function<bool(const std::string& sql, const std::vector<Param>& params, Rows* rows, int* changed)>;
  // Runs `body`: with `notify` in one transaction, committed when it
  // returns true, and every server on the database hears of the commit;
  // without (reads, housekeeping), a store may run each statement on its own.
  virtual bool Transact(bool notify, const std::function<bool(const Exec&)>& body, std::string* error) = 0;
  // Runs the reads of `body` for a view (see ReadView).
  virtual bool View(const std::function<bool(const Exec&)>& body, std::string* error) {
    return Transact(false, body, error);
  }

  bool Read(const ScoreQuery& query, std::vector<ScoreRow>* rows, std::string* error) override;
  bool ReadView(const ScoreQuery& query, std::vector<ScoreRow>* rows, std::string* error) override;
  bool ReadBans(Bans* bans, std::string* error) override;
  bool Moderate(const Moderation& moderation, int* affected, std::string* error) override;
  bool ReadAudit(int limit, std::vector<AuditLine>* lines, std::string* error) override;
  bool Forget(int64_t before, std::string* error) override;
  bool ReadSeasons(std::vector<int64_t>* seasons, std::string* error) override;
  bool FindByRecordId(const std::string& record_id, ScoreRow* row, bool* found, std::string* error) override;
  bool AddReplay(int64_t entry_id, const std::string& replay, bool* added, std::string* error) override;
  bool ReadReplay(int64_t entry_id, ScoreRow* row, StoredReplay* replay, bool* found, std::string* error) override;
  bool MarkReplay(int64_t entry_id, bool verified, const std::string& reason, int kept, std::string* error) override;
  bool ReadReplayStates(const std::vector<int64_t>& ids, std::vector<std::pair<int64_t, StoredReplay>>* states,
                        std::string* error) override;
  bool ReadQueuedReplays(int64_t claimed_before, int limit, std::vector<int64_t>* ids, std::string* error) override;
  bool ClaimReplay(int64_t entry_id, int64_t now, int64_t claimed_before, bool* claimed, std::string* error) override;
  bool ReleaseReplay(int64_t entry_id, std::string* error) override;

  // The schema steps both databases share, for their migrations.
  static const char* const kModerationStep;
  static const char* const kViewStep;
  static const char* const kReplayStep;
  static const char* const kReplayClaimStep;

 protected:
  // The text search function: instr (SQLite) or strpos (PostgreSQL).
  virtual const char* Find() const = 0;

 private:
  // Read and ReadView: the rows of `query` through `run` (Transact or View).
  bool ReadThrough(const ScoreQuery& query, std::vector<ScoreRow>* rows, std::string* error,
                   const std::function<bool(const std::function<bool(const Exec&)>&, std::string*)>& run);
};

struct SqliteOptions {
  std::string path;
  int busy_timeout_ms = 5000;  // how long opening waits for a lock held elsewhere
};

// Opens (creating or migrating) the SQLite database and checks it: a
// damaged file, one that cannot be written, or one from a newer version of
// the server is refused. Null with one line saying why in *error.
std::unique_ptr<ScoreStore> OpenSqliteStore(const SqliteOptions& options, std::string* error);

// How the servers name their sessions to PostgreSQL (the application_name
// pg_stat_activity shows) unless the URI names them otherwise.
inline constexpr char kServerApplicationName[] = "cylindrix-server";
// The name of the admin commands' sessions.
inline constexpr char kAdminApplicationName[] = "cylindrix-server admin";

struct PostgresOptions {
  std::string uri;                  // postgresql://... (a libpq connection URI)
  int connections = 4;              // pool of connections for posts, reads and challenges
  ChallengeLimits limits;           // for the pool of challenges in the database
  // The sessions' application_name whatever the URI says; empty: the URI's,
  // or kServerApplicationName. Others than the servers name themselves,
  // so that they are not taken for one.
  std::string application_name;
};

// Whether the Database setting names a PostgreSQL database rather than a
// SQLite file.
bool IsPostgresUri(const std::string& database);

// The Database setting as it may be logged: every password libpq reads in a
// URI masked ("postgresql://scores:***@db/cylindrix"); a URI that libpq
// cannot read, or that ReadableDatabaseUri refuses, shows only its scheme.
std::string LoggableDatabase(const std::string& database);

// False with one line in *error (not quoting the setting) when a PostgreSQL
// URI cannot be used as it stands: libpq cannot read it, or a "/" or "@" in
// its user name or password is not percent-encoded, so that libpq would read
// part of the password as the host, port or database. A SQLite path passes.
bool ReadableDatabaseUri(const std::string& database, std::string* error);

// Whether some process serves a list, as far as can be seen.
enum class Served { No, Yes, Unknown };

// Whether a server is connected to the PostgreSQL database `uri` names now:
// a session in that database under the name the servers take with that URI
// (see PostgresOptions). Unknown, with the reason in *why, when the database
// cannot be asked, or when it hides sessions there from this role and none
// of those it shows is a server's.
Served PostgresServerConnected(const std::string& uri, std::string* why);

// A store on a PostgreSQL database. It opens whether or not the database
// answers: until it does, it says so once on stderr, fails what it is asked
// and keeps trying in the background; it creates or migrates the schema
// once it answers.
std::unique_ptr<ScoreStore> OpenPostgresStore(const PostgresOptions& options);

}  // namespace cylindrix::server
