// store.h - where the posted scores live.
//
// A small interface so the database can change: SQLite for one server
// (store_sqlite.cpp); a shared database for several servers later.
#pragma once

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
  // Stores the entries in one transaction, in order: all or none. True only
  // once they are safely on disk. Thread-safe.
  virtual bool AddAll(const std::vector<ScoreRow>& rows) = 0;
  bool Add(const std::string& name, int32_t score) { return AddAll({{name, score}}); }
  // The best `count` entries, best first; equal scores in the order they
  // were stored. Thread-safe.
  virtual std::vector<ScoreRow> Top(int count) = 0;
};

struct SqliteOptions {
  std::string path;
  int busy_timeout_ms = 5000;
};

// Opens (creating or migrating) the SQLite database; null with a message in
// *error when that fails.
std::unique_ptr<ScoreStore> OpenSqliteStore(const SqliteOptions& options, std::string* error);

}  // namespace cylindrix::server
