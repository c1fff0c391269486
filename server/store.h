// store.h - where the posted scores live.
//
// A small interface so the database can change: SQLite for one server
// (store_sqlite.cpp); a shared database for several servers later. The
// server calls a store from its storage thread only (keeper.h), so a slow
// or locked database holds up posts and nothing else; tests may call it
// from any one thread.
#pragma once

#include <chrono>
#include <cstdint>
#include <memory>
#include <string>
#include <vector>

namespace cylindrix::server {

struct ScoreRow {
  std::string name;  // as stored: 20 characters, padding dots included
  int32_t score = 0;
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

}  // namespace cylindrix::server
