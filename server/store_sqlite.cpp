// store_sqlite.cpp - the scores in one SQLite file.
//
// WAL journal with synchronous=FULL: a commit returns only after the log is
// synced, so an acknowledged post survives a crash of the server or the
// machine. One connection, used under a mutex; readers see the last commit.
// Every statement is prepared with bound parameters.
//
// Opening checks the file before the server starts on it: PRAGMA
// quick_check (O(size of the file), a second or so for a million rows), and
// a write that is committed, so a damaged or unwritable file is refused at
// start and not found out by the first post.
#include <sqlite3.h>

#include <algorithm>
#include <mutex>

#include "server/store.h"

namespace cylindrix::server {

namespace {

// Schema steps, applied in order; PRAGMA user_version counts those done.
constexpr const char* kMigrations[] = {
    "CREATE TABLE scores ("
    "  id INTEGER PRIMARY KEY AUTOINCREMENT,"
    "  name TEXT NOT NULL,"
    "  score INTEGER NOT NULL,"
    "  posted_at INTEGER NOT NULL DEFAULT (strftime('%s','now')));"
    "CREATE INDEX scores_rank ON scores(score DESC, id ASC);",
};
constexpr int kLatest = static_cast<int>(std::size(kMigrations));

class SqliteStore : public ScoreStore {
 public:
  ~SqliteStore() override {
    sqlite3_finalize(insert_);
    sqlite3_finalize(top_);
    sqlite3_close(db_);
  }

  bool Open(const SqliteOptions& options, std::string* error) {
    if (sqlite3_open_v2(options.path.c_str(), &db_, SQLITE_OPEN_READWRITE | SQLITE_OPEN_CREATE, nullptr) !=
        SQLITE_OK) {
      return Fail(error, "cannot open the database");
    }
    sqlite3_busy_timeout(db_, options.busy_timeout_ms);
    // SQLite falls back to reading only when the file is write-protected.
    if (sqlite3_db_readonly(db_, "main") == 1) {
      *error = "the database file cannot be written (read-only)";
      return false;
    }
    if (!Exec("PRAGMA journal_mode=WAL") || !Exec("PRAGMA synchronous=FULL")) {
      return Fail(error, "cannot set up the journal");
    }
    if (!QuickCheck(error)) return false;
    int version = 0;
    if (!ReadVersion(&version)) return Fail(error, "cannot read the schema version");
    if (version > kLatest) {
      *error = "the database was written by a newer version of the server (schema " + std::to_string(version) +
               "; this one knows up to " + std::to_string(kLatest) + ")";
      return false;
    }
    if (!Migrate(version)) return Fail(error, "cannot create or migrate the schema");
    // The write probe: a committed transaction that rewrites the version.
    if (!Exec("BEGIN IMMEDIATE") || !SetVersion() || !Exec("COMMIT")) {
      Fail(error, "cannot write to the database");
      Exec("ROLLBACK");
      return false;
    }
    if (sqlite3_prepare_v2(db_, "INSERT INTO scores(name, score) VALUES(?1, ?2)", -1, &insert_, nullptr) !=
            SQLITE_OK ||
        sqlite3_prepare_v2(db_, "SELECT name, score FROM scores ORDER BY score DESC, id ASC LIMIT ?1", -1, &top_,
                           nullptr) != SQLITE_OK) {
      return Fail(error, "cannot prepare the statements");
    }
    return true;
  }

  bool AddAll(const std::vector<ScoreRow>& rows, std::chrono::milliseconds patience, std::string* error) override {
    std::lock_guard lock(mutex_);
    sqlite3_busy_timeout(db_, static_cast<int>(std::max<std::chrono::milliseconds::rep>(0, patience.count())));
    if (!Exec("BEGIN IMMEDIATE")) return Fail(error, "cannot begin");
    for (const ScoreRow& row : rows) {
      sqlite3_reset(insert_);
      sqlite3_bind_text(insert_, 1, row.name.data(), static_cast<int>(row.name.size()), SQLITE_TRANSIENT);
      sqlite3_bind_int(insert_, 2, row.score);
      int rc = sqlite3_step(insert_);
      sqlite3_reset(insert_);
      if (rc != SQLITE_DONE) {
        Fail(error, "cannot insert");
        Exec("ROLLBACK");
        return false;
      }
    }
    // One synced commit for the whole group.
    if (Exec("COMMIT")) return true;
    Fail(error, "cannot commit");
    Exec("ROLLBACK");
    return false;
  }

  bool ReadTop(int count, std::vector<ScoreRow>* rows, std::string* error) override {
    std::lock_guard lock(mutex_);
    std::vector<ScoreRow> read;
    sqlite3_reset(top_);
    sqlite3_bind_int(top_, 1, count);
    int rc;
    while ((rc = sqlite3_step(top_)) == SQLITE_ROW) {
      const auto* text = reinterpret_cast<const char*>(sqlite3_column_text(top_, 0));
      int bytes = sqlite3_column_bytes(top_, 0);
      read.push_back({std::string(text ? text : "", static_cast<std::size_t>(bytes)), sqlite3_column_int(top_, 1)});
    }
    if (rc != SQLITE_DONE) {
      Fail(error, "cannot read the scores");
      sqlite3_reset(top_);
      return false;
    }
    sqlite3_reset(top_);
    *rows = std::move(read);
    return true;
  }

 private:
  bool Fail(std::string* error, const char* what) {
    if (error) *error = std::string(what) + ": " + (db_ ? sqlite3_errmsg(db_) : "out of memory");
    return false;
  }

  bool Exec(const char* sql) { return sqlite3_exec(db_, sql, nullptr, nullptr, nullptr) == SQLITE_OK; }

  // The first line of PRAGMA quick_check: "ok" when the file is sound.
  bool QuickCheck(std::string* error) {
    sqlite3_stmt* statement = nullptr;
    std::string verdict;
    int rc = sqlite3_prepare_v2(db_, "PRAGMA quick_check(1)", -1, &statement, nullptr);
    if (rc == SQLITE_OK) rc = sqlite3_step(statement);
    if (rc == SQLITE_ROW) {
      const auto* text = reinterpret_cast<const char*>(sqlite3_column_text(statement, 0));
      verdict = text ? text : "";
    } else {
      verdict = sqlite3_errmsg(db_);
    }
    sqlite3_finalize(statement);
    if (verdict == "ok") return true;
    std::replace(verdict.begin(), verdict.end(), '\n', ' ');  // one line in the log
    *error = "the database is damaged (quick_check: " + verdict + ")";
    return false;
  }

  bool ReadVersion(int* version) {
    sqlite3_stmt* statement = nullptr;
    bool ok = sqlite3_prepare_v2(db_, "PRAGMA user_version", -1, &statement, nullptr) == SQLITE_OK &&
              sqlite3_step(statement) == SQLITE_ROW;
    if (ok) *version = sqlite3_column_int(statement, 0);
    sqlite3_finalize(statement);
    return ok;
  }

  bool SetVersion() { return Exec(("PRAGMA user_version=" + std::to_string(kLatest)).c_str()); }

  bool Migrate(int version) {
    if (version == kLatest) return true;
    if (!Exec("BEGIN IMMEDIATE")) return false;
    // Read again under the write lock: another process may have migrated.
    bool ok = ReadVersion(&version) && version <= kLatest;
    for (int step = version; ok && step < kLatest; ++step) ok = Exec(kMigrations[step]);
    if (ok) ok = SetVersion();
    if (!ok) {
      Exec("ROLLBACK");
      return false;
    }
    return Exec("COMMIT");
  }

  std::mutex mutex_;
  sqlite3* db_ = nullptr;
  sqlite3_stmt* insert_ = nullptr;
  sqlite3_stmt* top_ = nullptr;
};

}  // namespace

std::unique_ptr<ScoreStore> OpenSqliteStore(const SqliteOptions& options, std::string* error) {
  auto store = std::make_unique<SqliteStore>();
  if (!store->Open(options, error)) return nullptr;
  return store;
}

}  // namespace cylindrix::server
