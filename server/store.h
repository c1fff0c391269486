// store.h - where the posted scores live.
//
// A small interface so the database can change: one SQLite file for one
// server (store_sqlite.cpp), or a PostgreSQL database shared by many server
// processes (store_postgres.cpp), which then also keeps the challenge book.
#pragma once

#include <cstdint>
#include <functional>
#include <memory>
#include <optional>
#include <string>
#include <vector>

#include "server/challenges.h"

namespace cylindrix::server {

struct ScoreRow {
  std::string name;  // as stored: 20 characters, padding dots included
  int32_t score = 0;
};

// A post's claim on a challenge, settled by a store that keeps the book.
struct Claim {
  std::string record_id;
  ChallengeBook::Outcome outcome = ChallengeBook::Outcome::kUnknown;
  uint32_t value = 0;  // the challenge, when the outcome is kOpen
};

// The challenge book kept in a database shared by several servers: a
// challenge issued by one can be answered at any other, and using a record
// id up happens in the transaction that stores the post's entry.
class SharedChallenges {
 public:
  virtual ~SharedChallenges() = default;
  // A fresh challenge, or nothing when the address or its network holds its
  // cap of open challenges (*capped set) or the database cannot be reached
  // (*capped cleared). Blocking.
  virtual std::optional<Challenge> Issue(const std::string& address, bool* capped) = 0;
  // In one transaction: uses up every record id named in `claims` (filling
  // in each outcome and value; of two claims on one id only the first finds
  // it open), then stores the rows `keep` picks for those outcomes. False,
  // and nothing used up or stored, when the transaction failed. Blocking.
  virtual bool Settle(std::vector<Claim>& claims,
                      const std::function<std::vector<ScoreRow>(const std::vector<Claim>&)>& keep) = 0;
  // Open challenges in all servers (refreshed every second or so).
  virtual std::size_t open() const = 0;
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

  // Whether the database answered lately (for health checks).
  virtual bool Reachable() { return true; }
  // The shared challenge book, or null when challenges live in the memory
  // of each server.
  virtual SharedChallenges* shared_challenges() { return nullptr; }
  // A store shared with other servers calls `publish` with the best `count`
  // entries whenever they may have changed (its own commits, other servers'
  // commits, and a periodic refresh), from a thread of its own, until it is
  // destroyed. False when the store does not do that (then the caller reads
  // Top after its own commits).
  virtual bool WatchTop(int /*count*/, std::function<void(std::vector<ScoreRow>)> /*publish*/) { return false; }
};

struct SqliteOptions {
  std::string path;
  int busy_timeout_ms = 5000;
};

// Opens (creating or migrating) the SQLite database; null with a message in
// *error when that fails.
std::unique_ptr<ScoreStore> OpenSqliteStore(const SqliteOptions& options, std::string* error);

struct PostgresOptions {
  std::string uri;                  // postgresql://... (libpq connection URI)
  int statement_timeout_ms = 5000;  // a statement running longer fails
  int connections = 4;              // pool of connections for posts and challenges
  int challenge_lifetime_s = 180;
  int open_challenges_per_address = 8;
  int open_challenges_per_prefix = 64;  // per /24 (IPv4) or /64 (IPv6)
  int open_challenges_total = 100000;
};

// Whether the Database setting names a PostgreSQL database rather than a
// SQLite file.
bool IsPostgresUri(const std::string& database);

// The Database setting as it may be logged: any password in it replaced.
std::string LoggableDatabase(const std::string& database);

// A store on a PostgreSQL database. It never fails to open: when the
// database cannot be reached it says so once on stderr and keeps trying in
// the background, and creates or migrates the schema once it answers.
std::unique_ptr<ScoreStore> OpenPostgresStore(const PostgresOptions& options);

// The network an address belongs to for the challenge caps: the /24 of an
// IPv4 address, the /64 of an IPv6 address ("10.1.2.0/24", "2001:db8::/64").
std::string AddressPrefix(const std::string& address);

}  // namespace cylindrix::server
