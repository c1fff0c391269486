// store_sqlite.cpp - the scores in one SQLite file.
//
// WAL journal with synchronous=FULL: a commit returns only after the log is
// synced, so an acknowledged post survives a crash of the server or the
// machine. One connection for the storage thread's writes and reads of the
// list, used under a mutex; a second one, reading only, for views asked for
// by visitors, so that those never wait for a commit nor hold one up (WAL:
// readers see the last commit and never block the writer). Every statement
// is prepared with bound parameters.
//
// Opening checks the file before the server starts on it: PRAGMA
// quick_check (O(size of the file), a second or so for a million rows), and
// a write that is committed, so a damaged or unwritable file is refused at
// start and not found out by the first post.
//
// The file must stay where it was opened: should the path come to name
// another file (moved over, or removed), commits would go to a file no one
// reads again, and the journal beside the path would no longer fit the file
// there. The watcher notices within a tick; from then on, until a restart,
// nothing is written (posts get "8"), the store says it is unhealthy, and
// the journal is emptied into the old file. A commit that ends after the
// path changed is not called stored.
#include <sqlite3.h>

#include <poll.h>
#include <sys/stat.h>

#include <algorithm>
#include <atomic>
#include <ctime>
#include <iostream>
#include <thread>
#include <unordered_map>
#include <mutex>

#include "server/store.h"

namespace cylindrix::server {

namespace {

// Schema steps, applied in order; PRAGMA user_version counts those done.
const std::string kMigrations[] = {
    "CREATE TABLE scores ("
    "  id INTEGER PRIMARY KEY AUTOINCREMENT,"
    "  name TEXT NOT NULL,"
    "  score INTEGER NOT NULL,"
    "  posted_at INTEGER NOT NULL DEFAULT (strftime('%s','now')));"
    "CREATE INDEX scores_rank ON scores(score DESC, id ASC);",

    std::string(SqlStore::kModerationStep) +
        "CREATE TABLE audit (id INTEGER PRIMARY KEY AUTOINCREMENT, at INTEGER NOT NULL, action TEXT NOT NULL,"
        " target TEXT NOT NULL, reason TEXT NOT NULL);",

    SqlStore::kViewStep,

    SqlStore::kReplayStep,

    SqlStore::kReplayClaimStep,
};
constexpr int kLatest = static_cast<int>(std::size(kMigrations));

class SqliteStore : public SqlStore {
 public:
  ~SqliteStore() override {
    stopping_ = true;
    if (watcher_.joinable()) watcher_.join();
    sqlite3_finalize(insert_);
    for (auto& [sql, statement] : prepared_) sqlite3_finalize(statement);
    for (auto& [sql, statement] : view_prepared_) sqlite3_finalize(statement);
    sqlite3_close(view_db_);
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
    if (sqlite3_prepare_v2(db_,
                           "INSERT INTO scores(name, score, address, prefix, season, posted_at, record_id) "
                           "VALUES(?1, ?2, ?3, ?4, ?5, ?6, ?7)",
                           -1, &insert_, nullptr) != SQLITE_OK) {
      return Fail(error, "cannot prepare the statements");
    }
    if (sqlite3_open_v2(options.path.c_str(), &view_db_, SQLITE_OPEN_READONLY, nullptr) != SQLITE_OK) {
      *error = std::string("cannot open the database for views: ") +
               (view_db_ ? sqlite3_errmsg(view_db_) : "out of memory");
      return false;
    }
    sqlite3_busy_timeout(view_db_, static_cast<int>(kViewTimeLimit.count()));
    // Checked every thousand steps of a statement: a view that runs past
    // its time is interrupted.
    sqlite3_progress_handler(
        view_db_, 1000,
        [](void* self) { return std::chrono::steady_clock::now() > static_cast<SqliteStore*>(self)->view_until_ ? 1 : 0; },
        this);
    path_ = options.path;
    struct stat info {};
    if (stat(path_.c_str(), &info) != 0) return Fail(error, "cannot find the database file again");
    device_ = info.st_dev;
    inode_ = info.st_ino;
    return true;
  }

  bool AddAll(const std::vector<ScoreRow>& rows, std::chrono::milliseconds patience, std::string* error) override {
    std::lock_guard lock(mutex_);
    if (MovedLocked(error)) return false;
    sqlite3_busy_timeout(db_, static_cast<int>(std::max<std::chrono::milliseconds::rep>(0, patience.count())));
    if (!Exec("BEGIN IMMEDIATE")) return Fail(error, "cannot begin");
    for (const ScoreRow& row : rows) {
      sqlite3_reset(insert_);
      sqlite3_bind_text(insert_, 1, row.name.data(), static_cast<int>(row.name.size()), SQLITE_TRANSIENT);
      sqlite3_bind_int(insert_, 2, row.score);
      std::string prefix = row.address.empty() ? std::string() : NetworkPrefix(row.address);
      sqlite3_bind_text(insert_, 3, row.address.data(), static_cast<int>(row.address.size()), SQLITE_TRANSIENT);
      sqlite3_bind_text(insert_, 4, prefix.data(), static_cast<int>(prefix.size()), SQLITE_TRANSIENT);
      sqlite3_bind_int64(insert_, 5, row.season);
      sqlite3_bind_int64(insert_, 6, row.posted_at > 0 ? row.posted_at : static_cast<int64_t>(std::time(nullptr)));
      sqlite3_bind_text(insert_, 7, row.record_id.data(), static_cast<int>(row.record_id.size()), SQLITE_TRANSIENT);
      int rc = sqlite3_step(insert_);
      sqlite3_reset(insert_);
      if (rc != SQLITE_DONE) {
        Fail(error, "cannot insert");
        Exec("ROLLBACK");
        return false;
      }
    }
    // One synced commit for the whole group, stored only if the file is
    // still the one the path names once it is done.
    if (Exec("COMMIT")) return !MovedLocked(error);
    Fail(error, "cannot commit");
    Exec("ROLLBACK");
    return false;
  }

  bool Transact(bool notify, const std::function<bool(const Exec&)>& body, std::string* error) override {
    std::lock_guard lock(mutex_);
    if (notify && MovedLocked(error)) return false;
    // Reads run each statement on its own (WAL: they never wait for a
    // writer); actions take the write lock at once.
    if (notify && !Exec("BEGIN IMMEDIATE")) return Fail(error, "cannot begin");
    std::string failure;
    auto exec = [&](const std::string& sql, const std::vector<Param>& params, Rows* rows, int* changed) {
      return Run(db_, prepared_, sql, params, rows, changed, &failure);
    };
    if (body(exec) && (!notify || Exec("COMMIT"))) return true;
    if (failure.empty()) Fail(&failure, "cannot commit");
    if (notify) Exec("ROLLBACK");
    *error = failure;
    return false;
  }

  bool View(const std::function<bool(const Exec&)>& body, std::string* error) override {
    std::lock_guard lock(view_mutex_);
    view_until_ = std::chrono::steady_clock::now() + kViewTimeLimit;
    std::string failure;
    auto exec = [&](const std::string& sql, const std::vector<Param>& params, Rows* rows, int* changed) {
      return Run(view_db_, view_prepared_, sql, params, rows, changed, &failure);
    };
    if (body(exec)) return true;
    *error = failure;
    return false;
  }

  // Other processes (the admin commands) write the file too: a change of
  // PRAGMA data_version, looked at four times a second on a connection of
  // the watcher's own, and a tick every 5 s pass it on.
  void Watch(std::function<void(const std::vector<ScoreRow>&)> changed) override {
    watcher_ = std::thread([this, changed = std::move(changed)] {
      sqlite3* db = nullptr;
      sqlite3_stmt* version = nullptr;
      if (sqlite3_open_v2(path_.c_str(), &db, SQLITE_OPEN_READONLY, nullptr) != SQLITE_OK ||
          sqlite3_prepare_v2(db, "PRAGMA data_version", -1, &version, nullptr) != SQLITE_OK) {
        sqlite3_close(db);
        return;
      }
      auto read_version = [version](int64_t fallback) {
        int64_t now = fallback;
        if (sqlite3_step(version) == SQLITE_ROW) now = sqlite3_column_int64(version, 0);
        sqlite3_reset(version);
        return now;
      };
      // The list was read before this watch began: a change made in
      // between shows in no later version, so it is read once more now.
      int64_t last = read_version(-1);
      changed({});
      int ticks = 0;
      while (!stopping_) {
        poll(nullptr, 0, 250);
        if (!moved_ && !StillNamed()) {
          std::lock_guard lock(mutex_);
          MovedLocked(nullptr);
        }
        int64_t now = read_version(last);
        bool tick = ++ticks % 20 == 0;
        if ((last >= 0 && now != last) || tick) changed({});
        last = now;
      }
      sqlite3_finalize(version);
      sqlite3_close(db);
    });
  }

  bool Healthy() override { return !moved_; }

 protected:
  const char* Find() const override { return "instr"; }

 private:
  // Whether the path still names the file opened. Reads only what Open
  // set, so needs no lock.
  bool StillNamed() const {
    struct stat info {};
    return stat(path_.c_str(), &info) == 0 && info.st_dev == device_ && info.st_ino == inode_;
  }

  // Under mutex_: whether the path no longer names the file opened (or did
  // not at some moment since), then in *error. The first time it is found,
  // the journal is emptied into the old file before anyone is told.
  bool MovedLocked(std::string* error) {
    if (!moved_ && !StillNamed()) {
      sqlite3_busy_timeout(db_, static_cast<int>(kViewTimeLimit.count()) * 2);  // a view's read may hold it up
      int rc = sqlite3_wal_checkpoint_v2(db_, nullptr, SQLITE_CHECKPOINT_TRUNCATE, nullptr, nullptr);
      std::cerr << "cylindrix-server: the database file " << path_
                << " was replaced or removed while the server ran: nothing more is stored until it is restarted"
                << (rc == SQLITE_OK ? "" : std::string(" (its journal could not be emptied: ") + sqlite3_errmsg(db_) + ")")
                << std::endl;
      moved_ = true;
    }
    if (moved_ && error) *error = "the database file was replaced or removed";
    return moved_;
  }

  bool Fail(std::string* error, const char* what) {
    if (error) *error = std::string(what) + ": " + (db_ ? sqlite3_errmsg(db_) : "out of memory");
    return false;
  }

  bool Exec(const char* sql) { return sqlite3_exec(db_, sql, nullptr, nullptr, nullptr) == SQLITE_OK; }

  // Runs one statement on `db`, prepared once per text in `prepared` (the
  // list's read runs after every commit): its rows into *rows, the count of
  // rows it changed into *changed.
  static bool Run(sqlite3* db, std::unordered_map<std::string, sqlite3_stmt*>& prepared, const std::string& sql,
                  const std::vector<Param>& params, Rows* rows, int* changed, std::string* failure) {
    auto fail = [&](const char* what) {
      *failure = std::string(what) + ": " + sqlite3_errmsg(db);
      return false;
    };
    sqlite3_stmt*& statement = prepared[sql];
    if (!statement && sqlite3_prepare_v2(db, sql.c_str(), -1, &statement, nullptr) != SQLITE_OK) {
      fail("cannot prepare");
      sqlite3_finalize(statement);
      prepared.erase(sql);
      return false;
    }
    for (std::size_t i = 0; i < params.size(); ++i) {
      int index = static_cast<int>(i + 1);
      if (params[i].number) {
        sqlite3_bind_int64(statement, index, std::strtoll(params[i].text.c_str(), nullptr, 10));
      } else {
        sqlite3_bind_text(statement, index, params[i].text.data(), static_cast<int>(params[i].text.size()),
                          SQLITE_TRANSIENT);
      }
    }
    int rc;
    while ((rc = sqlite3_step(statement)) == SQLITE_ROW) {
      if (!rows) continue;
      auto& row = rows->emplace_back();
      for (int c = 0; c < sqlite3_column_count(statement); ++c) {
        const auto* text = reinterpret_cast<const char*>(sqlite3_column_text(statement, c));
        row.emplace_back(text ? text : "", static_cast<std::size_t>(sqlite3_column_bytes(statement, c)));
      }
    }
    if (rc != SQLITE_DONE) fail(rc == SQLITE_INTERRUPT ? "too slow" : "cannot run a statement");
    sqlite3_reset(statement);
    sqlite3_clear_bindings(statement);
    if (rc != SQLITE_DONE) return false;
    if (changed) *changed = sqlite3_changes(db);
    return true;
  }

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
    for (int step = version; ok && step < kLatest; ++step) ok = Exec(kMigrations[step].c_str());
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
  std::unordered_map<std::string, sqlite3_stmt*> prepared_;  // by Transact, under mutex_
  std::mutex view_mutex_;  // guards the three below
  sqlite3* view_db_ = nullptr;
  std::unordered_map<std::string, sqlite3_stmt*> view_prepared_;
  std::chrono::steady_clock::time_point view_until_;  // when the view under way is cut off
  std::string path_;
  dev_t device_ = 0;  // the file opened, which path_ must go on naming
  ino_t inode_ = 0;
  std::atomic<bool> moved_{false};
  std::atomic<bool> stopping_{false};
  std::thread watcher_;
};

}  // namespace

std::unique_ptr<ScoreStore> OpenSqliteStore(const SqliteOptions& options, std::string* error) {
  auto store = std::make_unique<SqliteStore>();
  if (!store->Open(options, error)) return nullptr;
  return store;
}

}  // namespace cylindrix::server
