// store.h - where the posted scores live.
//
// A small interface so the database can change: one SQLite file for one
// server (store_sqlite.cpp), or a PostgreSQL database shared by several
// server processes (store_postgres.cpp), which also keeps their challenge
// pool. The
// server calls a store from its storage thread only (keeper.h), so a slow
// or locked database holds up posts and nothing else; tests may call it
// from any one thread.
#pragma once

#include <chrono>
#include <cstdint>
#include <functional>
#include <memory>
#include <string>
#include <vector>

#include "server/challenges.h"

namespace cylindrix::server {

struct ScoreRow {
  std::string name;  // as stored: 20 characters, padding dots included
  int32_t score = 0;
};

// A post's claim on a challenge, for a store that keeps the challenge pool.
struct Claim {
  std::string record_id;
  ChallengePool::Outcome outcome = ChallengePool::Outcome::kUnknown;
  uint32_t value = 0;  // the challenge, when the outcome is kOpen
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
  virtual bool ReadTop(int count, std::vector<ScoreRow>* rows, std::string* error) = 0;

  // For a store that keeps the challenge pool: in one transaction, uses up
  // every record id of `claims` (filling in each outcome and value; of two
  // claims on one id only the first finds it open), then stores the rows
  // `keep` picks for those outcomes. False, with nothing used up or stored,
  // when the transaction failed. Other stores leave the claims unknown and
  // store what `keep` picks.
  virtual bool Settle(std::vector<Claim>& claims,
                      const std::function<std::vector<ScoreRow>(const std::vector<Claim>&)>& keep,
                      std::chrono::milliseconds patience, std::string* error) {
    std::vector<ScoreRow> rows = keep(claims);
    return rows.empty() || AddAll(rows, patience, error);
  }

  // The challenge pool kept in this store (shared by every server on it), or
  // null when each server keeps its own in memory.
  virtual ChallengePool* challenge_pool() { return nullptr; }
  // Whether the database answered lately (for health checks).
  virtual bool Healthy() { return true; }
  // A store others write too calls `changed` from a thread of its own when
  // they may have (on a note from the database, and every few seconds),
  // until it is destroyed, with the rows another server just stored when
  // the note carried them (else none). Others never call it.
  virtual void Watch(std::function<void(const std::vector<ScoreRow>& stored)> /*changed*/) {}

  // One row, waiting up to 5 s; for tests and tools.
  bool Add(const std::string& name, int32_t score) {
    std::string error;
    return AddAll({{name, score}}, std::chrono::milliseconds(5000), &error);
  }
};

struct SqliteOptions {
  std::string path;
  int busy_timeout_ms = 5000;  // how long opening waits for a lock held elsewhere
};

// Opens (creating or migrating) the SQLite database and checks it: a
// damaged file, one that cannot be written, or one from a newer version of
// the server is refused. Null with one line saying why in *error.
std::unique_ptr<ScoreStore> OpenSqliteStore(const SqliteOptions& options, std::string* error);

struct PostgresOptions {
  std::string uri;                  // postgresql://... (a libpq connection URI)
  int connections = 4;              // pool of connections for posts, reads and challenges
  ChallengeLimits limits;           // for the pool of challenges in the database
};

// Whether the Database setting names a PostgreSQL database rather than a
// SQLite file.
bool IsPostgresUri(const std::string& database);

// The Database setting as it may be logged: any password in it masked.
std::string LoggableDatabase(const std::string& database);

// A store on a PostgreSQL database. It opens whether or not the database
// answers: until it does, it says so once on stderr, fails what it is asked
// and keeps trying in the background; it creates or migrates the schema
// once it answers.
std::unique_ptr<ScoreStore> OpenPostgresStore(const PostgresOptions& options);

}  // namespace cylindrix::server
