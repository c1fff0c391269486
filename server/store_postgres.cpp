// store_postgres.cpp - the scores and the challenge book in one PostgreSQL
// database, shared by any number of server processes.
//
// Every connection runs with synchronous_commit on: a post is answered only
// after its commit is flushed on the database server. Posts arriving
// together are settled in one transaction (the caller groups them), so they
// share one flush. Statements are prepared once per connection, with bound
// parameters only.
//
// Threads: callers (the storage thread, the threads issuing challenges)
// borrow connections from a small pool; views of the list that visitors ask
// for have a pool of their own, whose statements end after kViewTimeLimit,
// so they never hold up a post or a challenge. One more connection, owned by the
// watcher thread, LISTENs for the notes other servers' commits send, with
// the rows each stored, and passes them on (with a tick every few seconds
// anyway); it also purges expired challenges and counts the open ones.
//
// Open challenges live in an UNLOGGED table: fast to write, and emptied if
// the database crashes, which costs players nothing but a "7" and a retry.
#include <libpq-fe.h>
#include <poll.h>
#include <sys/eventfd.h>
#include <unistd.h>

#include <algorithm>
#include <atomic>
#include <charconv>
#include <condition_variable>
#include <cstring>
#include <ctime>
#include <iostream>
#include <mutex>
#include <thread>
#include <unordered_map>
#include <unordered_set>

#include "server/store.h"

namespace cylindrix::server {

namespace {

// Schema steps, applied in order; schema_version counts those done. Step 1
// is the table of the SQLite store; step 2 the shared challenge book.
const std::string kMigrations[] = {
    "CREATE TABLE scores ("
    "  id BIGSERIAL PRIMARY KEY,"
    "  name TEXT NOT NULL,"
    "  score INTEGER NOT NULL,"
    "  posted_at BIGINT NOT NULL DEFAULT (extract(epoch FROM now())::bigint));"
    "CREATE INDEX scores_rank ON scores(score DESC, id ASC);",

    "CREATE UNLOGGED TABLE challenges ("
    "  record_id TEXT PRIMARY KEY,"
    "  value BIGINT NOT NULL,"
    "  address TEXT NOT NULL,"
    "  prefix TEXT NOT NULL,"
    "  issued_at TIMESTAMPTZ NOT NULL DEFAULT clock_timestamp(),"
    "  expires_at TIMESTAMPTZ NOT NULL);"
    "CREATE INDEX challenges_expiry ON challenges(expires_at);"
    "CREATE INDEX challenges_prefix ON challenges(prefix, address);",

    std::string(SqlStore::kModerationStep) +
        "CREATE TABLE audit (id BIGSERIAL PRIMARY KEY, at BIGINT NOT NULL, action TEXT NOT NULL,"
        " target TEXT NOT NULL, reason TEXT NOT NULL);",

    SqlStore::kViewStep,

    SqlStore::kReplayStep,

    SqlStore::kReplayClaimStep,
};

// Any number, the same in every server: the lock taken while migrating.
constexpr const char* kMigrationLock = "SELECT pg_advisory_xact_lock(7215327461)";
constexpr const char* kChannel = "cylindrix_scores";
constexpr auto kRefreshEvery = std::chrono::seconds(5);
constexpr auto kMaintainEvery = std::chrono::seconds(1);
constexpr int kViewConnections = 2;

struct Statement {
  const char* name;
  const char* sql;
};
constexpr Statement kStatements[] = {
    {"insert",
     "INSERT INTO scores(name, score, address, prefix, season, posted_at, record_id) SELECT n, s, a, p, se, at, r "
     "FROM unnest($1::text[], $2::int[], $3::text[], $4::text[], $5::bigint[], $6::bigint[], $7::text[]) "
     "WITH ORDINALITY AS t(n, s, a, p, se, at, r, i) ORDER BY i"},
    {"redeem",
     "DELETE FROM challenges WHERE record_id = ANY($1::text[]) RETURNING record_id, value, expires_at <= now()"},
    // Counted after the caller took the lock of the prefix, so the count
    // sees every challenge issued before.
    {"issue",
     "INSERT INTO challenges(record_id, value, address, prefix, expires_at) "
     "SELECT $1, $2::bigint, $3, $4, now() + make_interval(secs => $5::int) "
     "WHERE (SELECT count(*) FROM challenges WHERE prefix = $4 AND address = $3 AND expires_at > now()) < $6::int "
     "  AND (SELECT count(*) FROM challenges WHERE prefix = $4 AND expires_at > now()) < $7::int"},
    {"purge", "DELETE FROM challenges WHERE expires_at <= now()"},
    {"notify", "SELECT pg_notify('cylindrix_scores', $1)"},
    {"count", "SELECT count(*) FROM challenges"},
    // A new table of scores has no statistics until autovacuum's next round
    // (up to a minute): till then the planner takes it for a few rows and
    // reads the whole season to sort it, for every read of the list.
    {"unanalysed",
     "SELECT 1 FROM pg_stat_user_tables WHERE relid = 'scores'::regclass AND last_analyze IS NULL "
     "AND last_autoanalyze IS NULL AND n_mod_since_analyze >= 1000"},
    // Over the total: the network holding the most gives up its oldest.
    {"evict",
     "DELETE FROM challenges WHERE record_id IN (SELECT record_id FROM challenges WHERE prefix = "
     "(SELECT prefix FROM challenges GROUP BY prefix ORDER BY count(*) DESC LIMIT 1) ORDER BY issued_at LIMIT $1::int)"},
};

// The note sent with a commit: the best rows it stored (no more than a list
// holds), a line "SCORE NAME\tPOSTED\tSEASON" each; empty when a name would
// not fit a line.
std::string NoteOf(std::vector<ScoreRow> rows, int64_t now) {
  std::stable_sort(rows.begin(), rows.end(), [](const ScoreRow& a, const ScoreRow& b) { return a.score > b.score; });
  if (rows.size() > 100) rows.resize(100);
  std::string note;
  for (const ScoreRow& row : rows) {
    if (row.name.find_first_of("\t\n") != std::string::npos || row.name.size() > 64) return "";
    // When and in which season, as stored: a listener shows the row with
    // its date before its next read of the list.
    note += std::to_string(row.score) + " " + row.name + "\t" + std::to_string(row.posted_at > 0 ? row.posted_at : now) +
            "\t" + std::to_string(row.season) + "\n";
  }
  return note;
}

// Appends the rows of a note ("SCORE NAME\tPOSTED\tSEASON" lines; a line
// of a server before dates were noted has no tab) to *rows; a malformed
// note adds nothing.
void RowsOfNote(std::string_view note, std::vector<ScoreRow>* rows) {
  std::vector<ScoreRow> found;
  while (!note.empty()) {
    std::size_t end = note.find('\n');
    std::size_t blank = note.find(' ');
    if (end == std::string_view::npos || blank == std::string_view::npos || blank > end) return;
    int32_t score = 0;
    auto parsed = std::from_chars(note.data(), note.data() + blank, score);
    if (parsed.ec != std::errc() || parsed.ptr != note.data() + blank) return;
    std::string_view rest = note.substr(blank + 1, end - blank - 1);
    std::size_t tab = rest.find('\t');
    ScoreRow row(std::string(rest.substr(0, tab)), score);
    if (tab != std::string_view::npos) {
      std::string_view when = rest.substr(tab + 1);
      std::size_t second = when.find('\t');
      if (second == std::string_view::npos) return;
      auto at = std::from_chars(when.data(), when.data() + second, row.posted_at);
      auto in = std::from_chars(when.data() + second + 1, when.data() + when.size(), row.season);
      if (at.ec != std::errc() || at.ptr != when.data() + second || in.ec != std::errc() ||
          in.ptr != when.data() + when.size()) {
        return;
      }
    }
    found.push_back(std::move(row));
    note.remove_prefix(end + 1);
  }
  rows->insert(rows->end(), found.begin(), found.end());
}

// FNV-1a: the same 63-bit number for a text in every process, for advisory locks.
int64_t LockKey(std::string_view text) {
  uint64_t hash = 1469598103934665603ull;
  for (unsigned char c : text) hash = (hash ^ c) * 1099511628211ull;
  return static_cast<int64_t>(hash >> 1);
}

// A text[] literal: every element quoted, quotes and backslashes escaped.
std::string TextArray(const std::vector<std::string>& items) {
  std::string out = "{";
  for (std::size_t i = 0; i < items.size(); ++i) {
    if (i) out += ',';
    out += '"';
    for (char c : items[i]) {
      if (c == '"' || c == '\\') out += '\\';
      out += c;
    }
    out += '"';
  }
  return out + "}";
}

std::string FirstLine(const char* message) {
  std::string text = message ? message : "";
  std::size_t end = text.find('\n');
  return end == std::string::npos ? text : text.substr(0, end);
}

// One result, cleared when it goes out of scope.
class Result {
 public:
  explicit Result(PGresult* result) : result_(result) {}
  ~Result() { PQclear(result_); }
  Result(Result&& other) noexcept : result_(std::exchange(other.result_, nullptr)) {}
  Result(const Result&) = delete;
  Result& operator=(const Result&) = delete;
  Result& operator=(Result&&) = delete;
  bool Ok() const {
    auto status = PQresultStatus(result_);
    return status == PGRES_COMMAND_OK || status == PGRES_TUPLES_OK;
  }
  int Rows() const { return PQntuples(result_); }
  int Columns() const { return PQnfields(result_); }
  const char* at(int row, int column) const { return PQgetvalue(result_, row, column); }
  std::size_t Affected() const { return static_cast<std::size_t>(std::atoll(PQcmdTuples(result_))); }

 private:
  PGresult* result_;
};

// Starts a session on the database `uri` names. Later keywords win: the
// URI's own connect_timeout and application_name override ours, and a
// `forced_name` (when not empty; libpq skips empty values) overrides the URI's.
PGconn* ConnectTo(const std::string& uri, const std::string& forced_name) {
  const char* keys[] = {"connect_timeout", "application_name", "dbname", "application_name", nullptr};
  const char* values[] = {"5", kServerApplicationName, uri.c_str(), forced_name.c_str(), nullptr};
  return PQconnectdbParams(keys, values, 1);
}

// The application_name the servers take with `uri`: the URI's, or ours.
std::string ServerApplicationName(const std::string& uri) {
  std::string name = kServerApplicationName;
  PQconninfoOption* options = PQconninfoParse(uri.c_str(), nullptr);
  for (PQconninfoOption* o = options; o && o->keyword; ++o) {
    if (std::strcmp(o->keyword, "application_name") == 0 && o->val && *o->val) name = o->val;
  }
  PQconninfoFree(options);
  return name;
}

class Connection {
 public:
  ~Connection() { PQfinish(conn_); }

  // Connects, sets the session up and prepares the statements. False with
  // the database's message in *error.
  bool Open(const PostgresOptions& options, std::string* error) {
    conn_ = ConnectTo(options.uri, options.application_name);
    if (PQstatus(conn_) != CONNECTION_OK) {
      *error = FirstLine(PQerrorMessage(conn_));
      return false;
    }
    if (!Exec("SET synchronous_commit = on; SET client_min_messages = warning")) return Fail(error);
    return true;
  }

  bool Prepare(std::string* error) {
    for (const Statement& statement : kStatements) {
      Result result(PQprepare(conn_, statement.name, statement.sql, 0, nullptr));
      if (!result.Ok()) return Fail(error);
    }
    return true;
  }

  bool Exec(const char* sql) { return Result(PQexec(conn_, sql)).Ok(); }

  // One statement of a batch: SQL text, or the name of a prepared one.
  struct Query {
    const char* text;
    bool prepared = false;
    std::vector<const char*> params = {};
  };
  // Sends the statements together and waits once for all their results
  // (libpq's pipeline mode): one round trip, however many statements. The
  // server runs them in order and skips the rest after one fails. Their
  // results, in order, go to *results; true when every one succeeded.
  bool Batch(const std::vector<Query>& queries, std::vector<Result>* results) {
    results->clear();
    failure_.clear();
    if (!PQenterPipelineMode(conn_)) return false;
    bool sent = true;
    for (const Query& query : queries) {
      const int count = static_cast<int>(query.params.size());
      sent = query.prepared
                 ? PQsendQueryPrepared(conn_, query.text, count, query.params.data(), nullptr, nullptr, 0)
                 : PQsendQueryParams(conn_, query.text, count, nullptr, query.params.data(), nullptr, nullptr, 0);
      if (!sent) break;
    }
    if (!sent || !PQpipelineSync(conn_)) {
      PQexitPipelineMode(conn_);  // fails on a broken connection, which is dropped anyway
      return false;
    }
    // Each statement's result is followed by a null; the sync ends the batch.
    bool ok = true;
    int nulls = 0;  // two in a row: the connection broke
    for (;;) {
      PGresult* result = PQgetResult(conn_);
      if (!result) {
        if (++nulls > 1 || PQstatus(conn_) != CONNECTION_OK) return false;
        continue;
      }
      nulls = 0;
      if (PQresultStatus(result) == PGRES_PIPELINE_SYNC) {
        PQclear(result);
        break;
      }
      if (!results->emplace_back(result).Ok()) {
        // In a pipeline the connection keeps no message of its own: the
        // reason is the failed statement's (those after it are only
        // skipped, with none).
        if (ok) failure_ = FirstLine(PQresultErrorMessage(result));
        ok = false;
      }
    }
    PQexitPipelineMode(conn_);
    return ok && results->size() == queries.size();
  }

  PGresult* Run(const char* name, std::initializer_list<const char*> params) {
    std::vector<const char*> values(params);
    return PQexecPrepared(conn_, name, static_cast<int>(values.size()), values.data(), nullptr, nullptr, 0);
  }

  // Lost, or left in pipeline mode by a batch that broke off: not to be
  // used again.
  bool Broken() const { return PQstatus(conn_) != CONNECTION_OK || PQpipelineStatus(conn_) != PQ_PIPELINE_OFF; }
  // Ends a transaction a failed batch left open.
  void RollBackOpen() {
    auto status = PQtransactionStatus(conn_);
    if (!Broken() && (status == PQTRANS_INTRANS || status == PQTRANS_INERROR)) Exec("ROLLBACK");
  }
  // Why the last statement or batch failed.
  std::string Message() const {
    std::string message = FirstLine(PQerrorMessage(conn_));
    return message.empty() ? failure_ : message;
  }
  PGconn* Raw() { return conn_; }

  // Schema steps not yet done, under a lock shared by every server.
  bool Migrate(std::string* error) {
    if (!Exec("BEGIN") || !Exec(kMigrationLock) ||
        !Exec("CREATE TABLE IF NOT EXISTS schema_version (version INTEGER NOT NULL)")) {
      Exec("ROLLBACK");
      return Fail(error);
    }
    Result current(PQexec(conn_, "SELECT version FROM schema_version"));
    int version = current.Ok() && current.Rows() > 0 ? std::atoi(current.at(0, 0)) : 0;
    bool ok = current.Ok() && (current.Rows() > 0 || Exec("INSERT INTO schema_version VALUES (0)"));
    constexpr int kLatest = static_cast<int>(std::size(kMigrations));
    if (ok && version > kLatest) {
      Exec("ROLLBACK");
      *error = "the database has schema version " + std::to_string(version) + ", newer than this server's " +
               std::to_string(kLatest) + ": run a newer server";
      return false;
    }
    for (int step = version; ok && step < kLatest; ++step) ok = Exec(kMigrations[step].c_str());
    if (ok && version < kLatest) ok = Exec(("UPDATE schema_version SET version = " + std::to_string(kLatest)).c_str());
    if (!ok || !Exec("COMMIT")) {
      std::string message = Message();
      Exec("ROLLBACK");
      *error = "cannot create or migrate the schema: " + message;
      return false;
    }
    return true;
  }

 private:
  bool Fail(std::string* error) {
    *error = Message();
    return false;
  }
  PGconn* conn_ = nullptr;
  std::string failure_;  // the reason the last batch failed, when a statement gave one
};

class PostgresStore : public SqlStore, public ChallengePool {
 public:
  explicit PostgresStore(const PostgresOptions& options) : options_(options), wake_fd_(eventfd(0, EFD_CLOEXEC)) {}

  ~PostgresStore() override {
    stopping_ = true;
    uint64_t one = 1;
    if (write(wake_fd_, &one, sizeof one) < 0) {
      // Nothing to do: the watcher wakes every second anyway.
    }
    if (watcher_.joinable()) watcher_.join();
    close(wake_fd_);
  }

  bool AddAll(const std::vector<ScoreRow>& rows, std::chrono::milliseconds patience, std::string* error) override {
    std::vector<Claim> none;
    return Settle(none, [&](const std::vector<Claim>&) { return rows; }, patience,
                  std::chrono::steady_clock::now() + patience, error) == Committed::Yes;
  }

  bool Transact(bool notify, const std::function<bool(const Exec&)>& body, std::string* error) override {
    auto conn = Borrow(error);
    if (!conn) return false;
    const Exec exec = ExecOn(*conn);
    // Reads run each statement on its own: one round trip.
    bool ok = notify ? conn->Exec("BEGIN") && body(exec) &&
                           conn->Exec((std::string("NOTIFY ") + kChannel + "; COMMIT").c_str())
                     : body(exec);
    if (!ok) {
      Failed(*conn, error);
      if (notify) conn->Exec("ROLLBACK");
    }
    Return(std::move(conn));
    return ok;
  }

  Committed Settle(std::vector<Claim>& claims,
                   const std::function<std::vector<ScoreRow>(const std::vector<Claim>&)>& keep,
                   std::chrono::milliseconds patience, std::chrono::steady_clock::time_point answer_by,
                   std::string* error) override {
    auto conn = Borrow(error, answer_by);
    if (!conn) return Committed::No;
    // Two round trips at most: the claims are used up first, when there are
    // any, since which rows to keep depends on them; then the rows, the note
    // and the commit go together. A statement waiting on a lock gives up
    // when the post's patience ends.
    const std::string timeout = std::to_string(std::max<int64_t>(1, patience.count()));
    // The transaction's id, known before its COMMIT is sent when there is
    // a first round trip: should the connection break with the COMMIT
    // sent, a new one asks whether it committed after all.
    std::vector<Connection::Query> opening = {{"BEGIN"},
                                              {"SELECT set_config('statement_timeout', $1, true)", false,
                                               {timeout.c_str()}},
                                              {"SELECT txid_current()"}};
    std::vector<Result> results;
    bool ok = true;
    std::string ids, txid;
    if (!claims.empty()) {
      std::vector<std::string> named;
      for (const Claim& claim : claims) named.push_back(claim.record_id);
      ids = TextArray(named);
      opening.push_back({"redeem", true, {ids.c_str()}});
      ok = conn->Batch(opening, &results);
      if (ok) {
        TakeClaims(results.back(), claims);
        txid = results[2].at(0, 0);
      }
      opening.clear();
    }
    std::vector<ScoreRow> rows;
    if (ok) rows = keep(claims);
    std::string arrays[7];
    std::string columns_of_first[7];
    std::string note;
    std::vector<Connection::Query> closing = opening;
    if (ok && !rows.empty()) {
      std::vector<std::string> columns[7];
      const auto now = static_cast<int64_t>(std::time(nullptr));
      for (const ScoreRow& row : rows) {
        columns[0].push_back(row.name);
        columns[1].push_back(std::to_string(row.score));
        columns[2].push_back(row.address);
        columns[3].push_back(row.address.empty() ? std::string() : NetworkPrefix(row.address));
        columns[4].push_back(std::to_string(row.season));
        columns[5].push_back(std::to_string(row.posted_at > 0 ? row.posted_at : now));
        columns[6].push_back(row.record_id);
      }
      for (int i = 0; i < 7; ++i) {
        arrays[i] = TextArray(columns[i]);
        columns_of_first[i] = columns[i][0];
      }
      closing.push_back({"insert", true,
                         {arrays[0].c_str(), arrays[1].c_str(), arrays[2].c_str(), arrays[3].c_str(),
                          arrays[4].c_str(), arrays[5].c_str(), arrays[6].c_str()}});
    }
    if (ok && (!claims.empty() || !rows.empty())) {  // else no transaction was begun
      closing.push_back({"COMMIT"});
      const std::size_t commit_at = closing.size() - 1;
      if (!rows.empty()) {
        // The note goes in a transaction of its own, right after, in the
        // same round trip: a commit that notifies holds the database's one
        // lock on the queue of notes until it is flushed, and would keep
        // the other servers' commits from sharing its flush. Unsynced: it
        // stores nothing. A note lost to a crash in between is made up for
        // by the listeners' periodic reads.
        note = NoteOf(rows, static_cast<int64_t>(std::time(nullptr)));
        closing.insert(closing.end(), {{"BEGIN"},
                                       {"SET LOCAL synchronous_commit = off"},
                                       {"notify", true, {note.c_str()}},
                                       {"COMMIT"}});
      }
      conn->Batch(closing, &results);
      ok = results.size() > commit_at && results[commit_at].Ok();
      if (ok) conn->RollBackOpen();  // the note failed
      // Without claims the id came in this one round trip, if at all.
      if (txid.empty() && results.size() > 2 && results[2].Ok() && results[2].Rows() == 1) txid = results[2].at(0, 0);
      if (!ok && conn->Broken()) {
        // The COMMIT may have been carried out with its answer lost (the
        // connection or the whole database went): a post must not be
        // called not stored, and tried again, while it may be on the list.
        Failed(*conn, error);
        Return(std::move(conn));
        std::vector<std::string> first;  // the first row stored, as the insert had it
        if (!rows.empty()) first = {columns_of_first[1], columns_of_first[0], columns_of_first[2], columns_of_first[4],
                                    columns_of_first[5]};
        Committed committed = txid.empty() ? Committed::Unknown : CommittedAfterAll(txid, first, answer_by);
        if (committed == Committed::Unknown) *error += "; whether it was committed is not known yet";
        return committed;
      }
    }
    if (!ok) {
      Failed(*conn, error);
      conn->RollBackOpen();
      for (Claim& claim : claims) claim.outcome = Outcome::Unknown;
    }
    Return(std::move(conn));
    return ok ? Committed::Yes : Committed::No;
  }

  bool View(const std::function<bool(const Exec&)>& body, std::string* error) override {
    auto conn = Borrow(error, std::chrono::steady_clock::now() + kViewTimeLimit, &views_);
    if (!conn) return false;
    bool ok = body(ExecOn(*conn));
    if (!ok) Failed(*conn, error);
    Return(std::move(conn), &views_);
    return ok;
  }

  ChallengePool* SharedChallenges() override { return this; }
  const char* Find() const override { return "strpos"; }
  bool Healthy() override { return reachable_; }
  uint64_t Announcing() const override { return listening_; }

  void Watch(std::function<void(const std::vector<ScoreRow>&)> changed) override {
    changed_ = std::move(changed);
    watcher_ = std::thread([this] { WatchLoop(); });
  }

  std::optional<Challenge> Issue(const std::string& address, SteadyTime) override {
    auto challenge = NewChallenge();
    if (!challenge) return std::nullopt;
    std::string prefix = NetworkPrefix(address);
    std::string error;
    auto conn = Borrow(&error);
    if (!conn) return std::nullopt;
    // Issues within one network take turns, so its caps hold across
    // servers; the lock is held only while the database runs the batch. A
    // challenge need not survive a crash: no synced commit.
    std::string lock = std::to_string(LockKey(prefix));
    std::string value = std::to_string(challenge->value);
    std::string lifetime = std::to_string(
        std::max<int64_t>(1, std::chrono::duration_cast<std::chrono::seconds>(options_.limits.lifetime).count()));
    std::string per_address = std::to_string(options_.limits.per_address);
    std::string per_prefix = std::to_string(options_.limits.per_prefix);
    std::vector<Result> results;
    bool ran = conn->Batch({{"BEGIN"},
                            {"SET LOCAL synchronous_commit = off"},
                            {"SELECT pg_advisory_xact_lock($1::bigint)", false, {lock.c_str()}},
                            {"issue", true,
                             {challenge->record_id.c_str(), value.c_str(), address.c_str(), prefix.c_str(),
                              lifetime.c_str(), per_address.c_str(), per_prefix.c_str()}},
                            {"COMMIT"}},
                           &results);
    bool issued = ran && results[3].Affected() == 1;
    if (!ran) conn->RollBackOpen();
    if (!issued) Failed(*conn, &error);
    Return(std::move(conn));
    if (!issued) return std::nullopt;
    return challenge;
  }

  // For callers outside a post's transaction; posts use Settle.
  Outcome Redeem(const std::string& record_id, SteadyTime, uint32_t* value) override {
    std::vector<Claim> claims = {{record_id, Outcome::Unknown, 0}};
    std::string error;
    if (Settle(claims, [](const std::vector<Claim>&) { return std::vector<ScoreRow>{}; },
               std::chrono::milliseconds(5000), std::chrono::steady_clock::now() + std::chrono::seconds(5),
               &error) != Committed::Yes) {
      return Outcome::Unknown;
    }
    *value = claims[0].value;
    return claims[0].outcome;
  }

  std::size_t Open() const override { return open_count_; }
  bool InStore() const override { return true; }
  bool Reachable() const override { return reachable_; }

 private:
  // After a connection broke with a COMMIT sent: whether transaction `txid`
  // committed, asked on a new connection, again and again (the database
  // may be restarting) until `answer_by`. `first` is the first row it
  // stored (score, name, address, season, posted_at), if any.
  //
  // After a crash the database may hand the id of a transaction that never
  // reached its log to a new one, which may commit: the id then reads as
  // "in the future" until it is handed out again, and "committed" for the
  // new transaction. So a committed id counts only with its row there.
  Committed CommittedAfterAll(const std::string& txid, const std::vector<std::string>& first,
                              std::chrono::steady_clock::time_point answer_by) {
    constexpr auto kPause = std::chrono::milliseconds(100);
    while (std::chrono::steady_clock::now() + kPause < answer_by) {
      std::string error, said;
      bool found = false;
      if (auto conn = Borrow(&error, answer_by)) {
        const char* values[] = {txid.c_str()};
        Result status(
            PQexecParams(conn->Raw(), "SELECT txid_status($1::bigint)", 1, nullptr, values, nullptr, nullptr, 0));
        if (status.Ok() && status.Rows() == 1) said = status.at(0, 0);
        if (!status.Ok() && !conn->Broken()) said = "unknown";  // in the future: it never reached the log
        if (said == "committed" && !first.empty()) {
          const char* row[] = {first[0].c_str(), first[1].c_str(), first[2].c_str(), first[3].c_str(),
                               first[4].c_str()};
          Result there(PQexecParams(conn->Raw(),
                                    "SELECT 1 FROM scores WHERE score = $1::int AND name = $2 AND address = $3 "
                                    "AND season = $4::bigint AND posted_at = $5::bigint LIMIT 1",
                                    5, nullptr, row, nullptr, nullptr, 0));
          if (!there.Ok()) said.clear();  // ask again
          found = there.Ok() && there.Rows() == 1;
        }
        Return(std::move(conn));
      }
      if (said == "committed") return found || first.empty() ? Committed::Yes : Committed::No;
      // Aborted, or gone from the log long ago; after a crash a transaction
      // that did not commit reads as aborted.
      if (!said.empty() && said != "in progress") return Committed::No;
      std::this_thread::sleep_for(kPause);
    }
    return Committed::Unknown;
  }

  // The outcome of every claim from what "redeem" deleted.
  static void TakeClaims(const Result& result, std::vector<Claim>& claims) {
    std::unordered_map<std::string, std::pair<uint32_t, bool>> found;
    for (int i = 0; i < result.Rows(); ++i) {
      found[result.at(i, 0)] = {static_cast<uint32_t>(std::strtoul(result.at(i, 1), nullptr, 10)),
                                result.at(i, 2)[0] == 't'};
    }
    for (Claim& claim : claims) {
      auto it = found.find(claim.record_id);
      if (it == found.end()) {
        claim.outcome = Outcome::Unknown;
        continue;
      }
      claim.value = it->second.first;
      claim.outcome = it->second.second ? Outcome::Expired : Outcome::Open;
      found.erase(it);  // a second claim on the same id finds it used
    }
  }

  // The statements of a Transact or a View, run on `conn`.
  static Exec ExecOn(Connection& conn) {
    return [&conn](const std::string& sql, const std::vector<Param>& params, Rows* rows, int* changed) {
      // ?1 -> $1
      std::string text = sql;
      std::replace(text.begin(), text.end(), '?', '$');
      std::vector<const char*> values;
      for (const Param& param : params) values.push_back(param.text.c_str());
      Result result(PQexecParams(conn.Raw(), text.c_str(), static_cast<int>(values.size()), nullptr, values.data(),
                                 nullptr, nullptr, 0));
      if (!result.Ok()) return false;
      if (rows) {
        for (int r = 0; r < result.Rows(); ++r) {
          auto& row = rows->emplace_back();
          for (int c = 0; c < result.Columns(); ++c) row.emplace_back(result.at(r, c));
        }
      }
      if (changed) *changed = static_cast<int>(result.Affected());
      return true;
    };
  }

  // Connections kept open for reuse, up to `size` lent out at once.
  struct Pool {
    explicit Pool(int size_) : size(size_) {}
    const int size;
    std::condition_variable free;
    std::vector<std::unique_ptr<Connection>> idle;
    int busy = 0;
  };

  // A connection from `pool` (the main one when null), or a new one; null
  // with the reason in *error when the database cannot be reached (said
  // once per outage), or when none is free by `by`.
  std::unique_ptr<Connection> Borrow(std::string* error, std::chrono::steady_clock::time_point by = {},
                                     Pool* pool = nullptr) {
    if (!pool) pool = &main_;
    {
      std::unique_lock lock(pool_mutex_);
      auto free = [&] { return !pool->idle.empty() || pool->busy < pool->size; };
      if (by == std::chrono::steady_clock::time_point{}) {
        pool->free.wait(lock, free);
      } else if (!pool->free.wait_until(lock, by, free)) {
        *error = "no connection to the database free in time";
        return nullptr;
      }
      ++pool->busy;
      if (!pool->idle.empty()) {
        auto conn = std::move(pool->idle.back());
        pool->idle.pop_back();
        return conn;
      }
    }
    auto conn = std::make_unique<Connection>();
    bool ready = Ready(*conn, error);
    // A view's statements end after its time limit, and only read; the
    // limit is set first, so that preparing the statements, which waits
    // for a lock on the table as a read does, ends after it too.
    const std::string view_session = "SET statement_timeout = " + std::to_string(kViewTimeLimit.count()) +
                                     "; SET default_transaction_read_only = on";
    if (ready && pool == &views_ && !conn->Exec(view_session.c_str())) {
      *error = conn->Message();
      ready = false;
    }
    ready = ready && conn->Prepare(error);
    if (ready) {
      NoteReachable();
      std::lock_guard lock(pool_mutex_);
      own_backends_.insert(PQbackendPID(conn->Raw()));
      return conn;
    }
    NoteUnreachable(*error);
    Return(nullptr, pool);
    return nullptr;
  }

  void Return(std::unique_ptr<Connection> conn, Pool* pool = nullptr) {
    if (!pool) pool = &main_;
    {
      std::lock_guard lock(pool_mutex_);
      --pool->busy;
      if (conn && !conn->Broken()) {
        pool->idle.push_back(std::move(conn));
      } else if (conn) {
        own_backends_.erase(PQbackendPID(conn->Raw()));
      }
    }
    pool->free.notify_one();
  }

  // Opens the connection and makes sure the schema is there.
  bool Ready(Connection& conn, std::string* error) {
    if (!conn.Open(options_, error)) return false;
    if (migrated_) return true;
    std::lock_guard lock(migrate_mutex_);
    if (!migrated_ && !conn.Migrate(error)) return false;
    migrated_ = true;
    return true;
  }

  // After a failed statement: its message in *error; a connection that
  // broke marks the database unreachable (and is dropped on return).
  void Failed(Connection& conn, std::string* error) {
    *error = conn.Message();
    if (conn.Broken()) NoteUnreachable(*error);
  }

  void NoteReachable() {
    reachable_ = true;
    if (said_unreachable_.exchange(false)) std::cerr << "cylindrix-server: the database answers again" << std::endl;
  }

  void NoteUnreachable(const std::string& message) {
    reachable_ = false;
    if (!said_unreachable_.exchange(true)) {
      std::cerr << "cylindrix-server: cannot reach the database (" << message
                << "); posts are refused and it is tried again until it answers" << std::endl;
    }
  }

  // The watcher: LISTEN, pass notes and ticks on, purge and count the
  // challenges every second, reconnect with backoff.
  void WatchLoop() {
    auto backoff = std::chrono::milliseconds(100);
    while (!stopping_) {
      Connection conn;
      std::string error;
      std::string listen = std::string("LISTEN ") + kChannel;
      if (!Ready(conn, &error) || !conn.Prepare(&error) || !conn.Exec(listen.c_str())) {
        if (error.empty()) error = conn.Message();
        if (error.find("newer than") != std::string::npos) std::cerr << "cylindrix-server: " << error << std::endl;
        NoteUnreachable(error);
        Sleep(backoff);
        backoff = std::min(backoff * 2, std::chrono::milliseconds(5000));
        continue;
      }
      NoteReachable();
      backoff = std::chrono::milliseconds(100);
      listening_ = ++sessions_;
      changed_({});  // whatever happened while we were away
      WatchConnected(conn);
      listening_ = 0;
    }
  }

  void WatchConnected(Connection& conn) {
    auto next_tick = std::chrono::steady_clock::now() + kRefreshEvery;
    auto next_maintain = std::chrono::steady_clock::now();
    while (!stopping_ && !conn.Broken()) {
      auto now = std::chrono::steady_clock::now();
      if (now >= next_tick) {
        changed_({});
        next_tick = now + kRefreshEvery;
      }
      if (now >= next_maintain) {
        if (!Maintain(conn)) break;
        next_maintain = now + kMaintainEvery;
      }
      auto until = std::min(next_tick, next_maintain);
      auto wait = std::chrono::duration_cast<std::chrono::milliseconds>(until - std::chrono::steady_clock::now());
      pollfd fds[2] = {{PQsocket(conn.Raw()), POLLIN, 0}, {wake_fd_, POLLIN, 0}};
      poll(fds, 2, static_cast<int>(std::max<int64_t>(0, wait.count())));
      if (fds[0].revents != 0 && !PQconsumeInput(conn.Raw())) break;
      // Notes are taken whether or not the socket spoke: one that came in
      // with the answers to Maintain's statements is already read and
      // queued by libpq, and would otherwise wait for the next tick.
      // Notes from our own commits are skipped: the keeper reads back
      // after those anyway.
      bool noted = false;
      std::vector<ScoreRow> stored;
      while (PGnotify* notify = PQnotifies(conn.Raw())) {
        bool ours = false;
        {
          std::lock_guard lock(pool_mutex_);
          ours = own_backends_.contains(notify->be_pid);
        }
        if (!ours) {
          noted = true;
          RowsOfNote(notify->extra, &stored);
        }
        PQfreemem(notify);
      }
      if (noted) changed_(stored);
    }
    if (!stopping_) NoteUnreachable(conn.Message());
  }

  bool Maintain(Connection& conn) {
    if (!Result(conn.Run("purge", {})).Ok()) return false;
    Result count(conn.Run("count", {}));
    if (!count.Ok()) return false;
    auto open = static_cast<std::size_t>(std::atoll(count.at(0, 0)));
    if (open > options_.limits.total) {
      std::string excess = std::to_string(open - options_.limits.total);
      Result evicted(conn.Run("evict", {excess.c_str()}));
      if (evicted.Ok()) open -= std::min(open, evicted.Affected());
    }
    open_count_ = open;
    if (!analysed_) {
      Result unanalysed(conn.Run("unanalysed", {}));
      if (!unanalysed.Ok()) return false;
      // Whether it works or not (another owner), once is enough.
      if (unanalysed.Rows() > 0) analysed_ = conn.Exec("ANALYZE scores") || !conn.Broken();
    }
    return true;
  }

  void Sleep(std::chrono::milliseconds time) {
    pollfd fd{wake_fd_, POLLIN, 0};
    poll(&fd, 1, static_cast<int>(time.count()));
  }

  const PostgresOptions options_;
  const int wake_fd_;
  std::atomic<bool> stopping_{false};
  std::atomic<bool> reachable_{false};
  std::atomic<bool> said_unreachable_{false};
  std::atomic<bool> migrated_{false};
  std::atomic<std::size_t> open_count_{0};
  bool analysed_ = false;  // the watcher's
  uint64_t sessions_ = 0;   // the watcher's: LISTEN sessions so far
  std::atomic<uint64_t> listening_{0};  // the session listening now, 0 when none
  std::mutex migrate_mutex_;

  std::mutex pool_mutex_;  // guards both pools and own_backends_
  Pool main_{options_.connections};  // posts, challenges, the list's reads
  Pool views_{kViewConnections};     // views visitors ask for
  std::unordered_set<int> own_backends_;  // server processes of our pools' connections

  std::function<void(const std::vector<ScoreRow>&)> changed_;
  std::thread watcher_;
};

}  // namespace

bool IsPostgresUri(const std::string& database) {
  return database.rfind("postgresql://", 0) == 0 || database.rfind("postgres://", 0) == 0;
}

Served PostgresServerConnected(const std::string& uri, std::string* why) {
  // A session of its own, named so that it is not counted, and left out
  // too in case the URI's name is what the servers use.
  PGconn* conn = ConnectTo(uri, kAdminApplicationName);
  Served served = Served::Unknown;
  if (PQstatus(conn) != CONNECTION_OK) {
    *why = FirstLine(PQerrorMessage(conn));
  } else {
    // A role that may not see another role's sessions still sees their
    // database and, in PostgreSQL 15, their application_name; where a
    // version or a setting hides that, the field reads NULL.
    const std::string name = ServerApplicationName(uri);
    const char* params[] = {name.c_str()};
    Result result(PQexecParams(conn,
                               "SELECT count(*) FILTER (WHERE application_name = $1),"
                               " count(*) FILTER (WHERE application_name IS NULL)"
                               " FROM pg_stat_activity WHERE datname = current_database() AND pid <> pg_backend_pid()",
                               1, nullptr, params, nullptr, nullptr, 0));
    if (!result.Ok() || result.Rows() != 1) {
      *why = FirstLine(PQerrorMessage(conn));
    } else if (std::atoll(result.at(0, 0)) > 0) {
      served = Served::Yes;
    } else if (std::atoll(result.at(0, 1)) > 0) {
      *why = "the database hides other sessions' names from this role";
    } else {
      served = Served::No;
    }
  }
  PQfinish(conn);
  return served;
}

std::unique_ptr<ScoreStore> OpenPostgresStore(const PostgresOptions& options) {
  return std::make_unique<PostgresStore>(options);
}

}  // namespace cylindrix::server
