// settings.h - the server's settings, from a config file and the environment.
//
// Config file lines read "Key = value" ("#" starts a comment at the start
// of a line or after a blank), or CYLINDRIX_SERVER_KEY=value as in the
// package's settings file, which systemd reads as an environment file: those
// lines are read exactly as systemd reads them ("#" only starts a comment
// line; quotes and backslashes as systemd takes them). Each key can
// also come from the environment as CYLINDRIX_SERVER_ followed by the key in
// upper case with "_" between words (SolutionMultiplier ->
// CYLINDRIX_SERVER_SOLUTION_MULTIPLIER); the environment wins over the file.
//
// SolutionMultiplier and SolutionAddend are secrets of a deployment: they
// are never printed, not even in an error message about their own value.
#pragma once

#include <cstdint>
#include <string>
#include <vector>

#include "server/seasons.h"

namespace cylindrix::server {

struct Settings {
  std::string address = "0.0.0.0";  // Address: where to listen
  int port = 80;                     // Port: 0 picks a free port (see PortFile)
  std::string port_file;             // PortFile: the port listened on is written here
  // Database: a SQLite file, or a PostgreSQL connection URI
  // (postgresql://... or postgres://...) shared by several servers
  std::string database = "cylindrix-scores.sqlite";
  int busy_timeout_ms = 5000;        // BusyTimeout: milliseconds to wait for a locked database
  int32_t solution_multiplier = 0;   // SolutionMultiplier: the game's build default
  int32_t solution_addend = 0;       // SolutionAddend: the game's build default
  int challenge_lifetime_s = 180;    // ChallengeLifetime: seconds a record id stays valid
  int open_challenges_per_address = 8;    // OpenChallengesPerAddress
  int open_challenges_per_prefix = 1024;  // OpenChallengesPerPrefix: per /24 (IPv4) or /64 (IPv6)
  int open_challenges_total = 100000;     // OpenChallengesTotal
  // A game synchronising posts each of up to 100 pending entries with a
  // challenge of its own, one after another: the bursts let all of them
  // through (with room for retries), the refill holds a flood to 120 an hour.
  double challenges_per_minute = 2;       // ChallengesPerMinute: token refill, per address
  double challenge_burst = 120;           // ChallengeBurst: bucket size, per address
  double posts_per_minute = 2;            // PostsPerMinute
  double post_burst = 120;                // PostBurst
  // Views of the list that are read from the database (past seasons, name
  // searches, further pages), per address: a person browsing stays well
  // inside, a loop of searches is held to one a second.
  double views_per_minute = 60;           // ViewsPerMinute
  double view_burst = 60;                 // ViewBurst
  int max_connections = 1024;             // MaxConnections: open connections in all
  int max_connections_per_address = 16;   // MaxConnectionsPerAddress
  int max_connections_per_prefix = 256;   // MaxConnectionsPerPrefix: per /24 (IPv4) or /64 (IPv6)
  int request_timeout_s = 10;             // RequestTimeout: seconds for a whole request
  int threads = 2;                        // Threads: network threads
  std::string trusted_proxies;            // TrustedProxies: peers whose PROXY header is believed
  SeasonSchedule seasons = SeasonSchedule::None;  // Seasons: none, daily, weekly or monthly
  int address_retention_days = 30;        // AddressRetention: days an entry keeps its client's full address
  // WebRoot: the folder of the browser edition's files, served under /play/
  // (where the cylindrix-web package installs them)
  std::string web_root = "/usr/share/cylindrix-web/play";

  // Replays: what the list shows, and the limits on taking and checking them.
  bool listing_verified = false;          // Listing: all (verified entries marked) or verified (only those)
  int replay_bytes = 512 * 1024;          // ReplayBytes: the largest replay taken, in bytes
  double replays_per_minute = 2;          // ReplaysPerMinute: token refill, per address
  double replay_burst = 120;              // ReplayBurst: bucket size, per address
  int replay_queue = 256;                 // ReplayQueue: replays waiting for a check at most
  int replay_check_ms = 10000;            // ReplayCheckTime: CPU milliseconds one check may take
  int replay_checkers = 0;                // ReplayCheckers: threads checking (0: one per core but one)
  int replays_kept = 1000;                // ReplaysKept: replays kept for the best entries of each season
};

// The defaults, the solution constants being the game's build defaults.
Settings DefaultSettings();

// Applies a config file's text. False with a message naming the line when a
// line is malformed, a key unknown or a value out of range.
bool ApplyConfigText(const std::string& text, Settings& settings, std::string* error);

// Applies every CYLINDRIX_SERVER_* variable of `environment` (entries
// "NAME=value"). False with a message when a value is bad.
bool ApplyEnvironment(const std::vector<std::string>& environment, Settings& settings, std::string* error);

// The CYLINDRIX_SERVER_* names in `environment` that are no setting (a
// misspelt one, say), in order.
std::vector<std::string> UnknownEnvironmentNames(const std::vector<std::string>& environment);

}  // namespace cylindrix::server
