// store_sqlite.cpp - the scores in one SQLite file.
//
// WAL journal with synchronous=FULL: a commit returns only after the log is
// synced, so an acknowledged post survives a crash of the server or the
// machine. One connection, used under a mutex; readers see the last commit.
// Every statement is prepared with bound parameters.
#include <sqlite3.h>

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
    if (!Exec("PRAGMA journal_mode=WAL") || !Exec("PRAGMA synchronous=FULL")) {
      return Fail(error, "cannot set up the journal");
    }
    if (!Migrate()) return Fail(error, "cannot create or migrate the schema");
    if (sqlite3_prepare_v2(db_, "INSERT INTO scores(name, score) VALUES(?1, ?2)", -1, &insert_, nullptr) !=
            SQLITE_OK ||
        sqlite3_prepare_v2(db_, "SELECT name, score FROM scores ORDER BY score DESC, id ASC LIMIT ?1", -1, &top_,
                           nullptr) != SQLITE_OK) {
      return Fail(error, "cannot prepare the statements");
    }
    return true;
  }

  bool AddAll(const std::vector<ScoreRow>& rows) override {
    std::lock_guard lock(mutex_);
    if (!Exec("BEGIN IMMEDIATE")) return false;
    for (const ScoreRow& row : rows) {
      sqlite3_reset(insert_);
      sqlite3_bind_text(insert_, 1, row.name.data(), static_cast<int>(row.name.size()), SQLITE_TRANSIENT);
      sqlite3_bind_int(insert_, 2, row.score);
      int rc = sqlite3_step(insert_);
      sqlite3_reset(insert_);
      if (rc != SQLITE_DONE) {
        Exec("ROLLBACK");
        return false;
      }
    }
    // One synced commit for the whole group.
    if (Exec("COMMIT")) return true;
    Exec("ROLLBACK");
    return false;
  }

  std::vector<ScoreRow> Top(int count) override {
    std::lock_guard lock(mutex_);
    std::vector<ScoreRow> rows;
    sqlite3_reset(top_);
    sqlite3_bind_int(top_, 1, count);
    while (sqlite3_step(top_) == SQLITE_ROW) {
      const auto* text = reinterpret_cast<const char*>(sqlite3_column_text(top_, 0));
      int bytes = sqlite3_column_bytes(top_, 0);
      rows.push_back({std::string(text ? text : "", static_cast<std::size_t>(bytes)), sqlite3_column_int(top_, 1)});
    }
    sqlite3_reset(top_);
    return rows;
  }

 private:
  bool Fail(std::string* error, const char* what) {
    if (error) *error = std::string(what) + ": " + (db_ ? sqlite3_errmsg(db_) : "out of memory");
    return false;
  }

  bool Exec(const char* sql) { return sqlite3_exec(db_, sql, nullptr, nullptr, nullptr) == SQLITE_OK; }

  bool Migrate() {
    if (!Exec("BEGIN IMMEDIATE")) return false;
    sqlite3_stmt* statement = nullptr;
    int version = -1;
    if (sqlite3_prepare_v2(db_, "PRAGMA user_version", -1, &statement, nullptr) == SQLITE_OK &&
        sqlite3_step(statement) == SQLITE_ROW) {
      version = sqlite3_column_int(statement, 0);
    }
    sqlite3_finalize(statement);
    constexpr int kLatest = static_cast<int>(std::size(kMigrations));
    bool ok = version >= 0 && version <= kLatest;
    for (int step = version; ok && step < kLatest; ++step) ok = Exec(kMigrations[step]);
    if (ok && version < kLatest) ok = Exec(("PRAGMA user_version=" + std::to_string(kLatest)).c_str());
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
