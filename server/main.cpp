// main.cpp - cylindrix-server: the game's online score list.
//
//   cylindrix-server [--config FILE]...
//   cylindrix-server [--config FILE]... admin COMMAND ...   (see admin.h)
//   cylindrix-server --help | --version
//
// Settings come from each FILE in turn (or the package's files, see
// settings_files.h) and then from CYLINDRIX_SERVER_* environment
// variables; see README.md.
#include <unistd.h>

#include <cerrno>
#include <csignal>
#include <filesystem>
#include <cstring>
#include <fstream>
#include <iostream>

#include "build_settings.h"
#include "server/admin.h"
#include "server/challenges.h"
#include "server/http_server.h"
#include "server/keeper.h"
#include "server/limits.h"
#include "server/replays.h"
#include "server/scoreboard.h"
#include "server/settings.h"
#include "server/settings_files.h"
#include "server/store.h"

extern char** environ;

namespace {

bool WritePortFile(const std::string& path, unsigned short port) {
  // Written aside and renamed, so a reader never sees half a number.
  std::string temporary = path + ".tmp";
  {
    std::ofstream out(temporary, std::ios::trunc);
    out << port << "\n";
    if (!out.flush()) return false;
  }
  return std::rename(temporary.c_str(), path.c_str()) == 0;
}

std::string UsageText() {
  return "usage: cylindrix-server [--config FILE]...\n"
         "       cylindrix-server [--config FILE]... admin COMMAND [ARGUMENT...]\n"
         "       cylindrix-server --help | --version\n";
}

std::string HelpText() {
  return UsageText() +
         "The online score list of the Cylindrix game: serves the game's list,\n"
         "challenges and posts over HTTP, and a leaderboard page at /.\n"
         "\n"
         "  --config FILE  read settings from FILE: \"Key = value\" lines or\n"
         "                 CYLINDRIX_SERVER_KEY=value lines (as in\n"
         "                 /etc/cylindrix-server.env); the environment's\n"
         "                 CYLINDRIX_SERVER_* variables win over the file\n"
         "  --help         show this text and exit\n"
         "  --version      show the version and exit\n"
         "\n"
         "Without --config, and with no CYLINDRIX_SERVER_DATABASE in the\n"
         "environment, the server and its operator's commands read\n"
         "/etc/cylindrix-server.env, then /etc/cylindrix-server-cluster.env\n"
         "when they exist.\n"
         "\n"
         "Operator's commands, on the database the settings name:\n"
         "\n" +
         cylindrix::server::AdminUsage() +
         "\n"
         "The settings and the commands are described in cylindrix-server(8).\n";
}

}  // namespace

int main(int argc, char** argv) {
  using namespace cylindrix::server;
  Settings settings = DefaultSettings();
  std::string error;
  std::vector<std::string> admin;  // the admin command's words, after "admin"
  bool is_admin = false;
  SettingsSearch search;
  for (int i = 1; i < argc; ++i) {
    if (is_admin && std::strcmp(argv[i], "--config") != 0) {
      admin.emplace_back(argv[i]);
      continue;
    }
    if (!is_admin && (std::strcmp(argv[i], "--help") == 0 || std::strcmp(argv[i], "-h") == 0)) {
      std::cout << HelpText();
      return 0;
    }
    if (!is_admin && std::strcmp(argv[i], "--version") == 0) {
      std::cout << "cylindrix-server " << cylindrix::settings::kVersion << "\n";
      return 0;
    }
    if (!is_admin && std::strcmp(argv[i], "admin") == 0) {
      is_admin = true;
    } else if (std::strcmp(argv[i], "--config") == 0 && i + 1 < argc) {
      search.configs.emplace_back(argv[++i]);
    } else {
      std::cerr << "cylindrix-server: unexpected argument '" << argv[i] << "'\n" << UsageText();
      return 2;
    }
  }
  for (char** entry = environ; *entry; ++entry) search.environment.emplace_back(*entry);
  for (const std::string& name : UnknownEnvironmentNames(search.environment)) {
    std::cerr << "cylindrix-server: warning: " << name << " is no setting (ignored; see cylindrix-server(8))\n";
  }
  SettingsSource source;
  if (int status = FindSettings(search, settings, &source, &error); status != 0) {
    std::cerr << "cylindrix-server: " << error << "\n";
    return status;
  }
  // Checked before any connection is tried: libpq's messages would quote it.
  if (!ReadableDatabaseUri(settings.database, &error)) {
    std::cerr << "cylindrix-server: " << error << "\n";
    return 2;
  }
  if (is_admin) return RunAdmin(settings, admin, std::cout, std::cerr, source);
  // A client that goes away mid-reply must not end the server.
  std::signal(SIGPIPE, SIG_IGN);

  int fit = FitOpenFileLimit(settings.max_connections);
  if (fit < settings.max_connections) {
    std::cerr << "cylindrix-server: the open-file limit allows " << fit << " connections: MaxConnections lowered from "
              << settings.max_connections << " to " << fit << "\n";
    settings.max_connections = fit;
  }

  // Several servers share a PostgreSQL database, which then also keeps their
  // challenges; one server keeps its scores in a SQLite file and its
  // challenges in memory.
  const bool shared = IsPostgresUri(settings.database);
  const std::string shown = LoggableDatabase(settings.database);
  std::unique_ptr<ScoreStore> store;
  if (shared) {
    PostgresOptions options;
    options.uri = settings.database;
    options.limits = ChallengeLimitsOf(settings);
    store = OpenPostgresStore(options);
  } else {
    store = OpenSqliteStore({settings.database, settings.busy_timeout_ms}, &error);
    if (!store) {
      std::cerr << "cylindrix-server: " << shown << ": " << error << "\n";
      return 1;
    }
  }
  Metrics metrics;
  ChallengeBook memory_challenges(ChallengeLimitsOf(settings));
  ChallengePool& challenges = store->SharedChallenges() ? *store->SharedChallenges() : memory_challenges;
  // The scoreboard is built before the keeper can call on it, and the judge
  // only runs on the keeper's thread once posts arrive.
  Scoreboard* board = nullptr;
  ScoreKeeper keeper(
      *store, std::chrono::milliseconds(settings.busy_timeout_ms),
      [](const std::string& line) { std::cerr << ("cylindrix-server: " + line + "\n") << std::flush; },
      [&board](uint32_t challenge, uint32_t solution) { return board->Meets(challenge, solution); },
      [&metrics](std::chrono::steady_clock::duration took) { metrics.TimeStore(took); });
  keeper.Configure(settings.seasons, {}, std::chrono::hours(24) * settings.address_retention_days);
  keeper.ListVerifiedOnly(settings.listing_verified);
  if (!keeper.Start(&error)) {
    if (!shared) {
      std::cerr << "cylindrix-server: " << shown << ": " << error << "\n";
      return 1;
    }
    // The database may come later: reads get 503 until a first list is in.
    keeper.StartWithoutList();
  }
  Scoreboard scoreboard(keeper, challenges, settings);
  std::error_code web_error;
  if (!std::filesystem::is_directory(settings.web_root, web_error)) {
    std::cerr << "cylindrix-server: no folder at WebRoot " << settings.web_root
              << ": /play/ answers 404 until the browser edition is there (package cylindrix-web)" << std::endl;
  }
  board = &scoreboard;
  // Replays are checked on threads of their own; the list is read again
  // whenever a check changes an entry's mark.
  auto replays = std::make_unique<ReplayDesk>(
      *store, ReplayLimitsOf(settings), metrics, [&keeper] { keeper.Refresh(); },
      [](const std::string& line) { std::cerr << ("cylindrix-server: " + line + "\n") << std::flush; });
  scoreboard.AttachReplays(replays.get());
  store->Watch([&keeper](const std::vector<ScoreRow>& stored) { keeper.Learn(stored); });
  int status = RunHttpServer(settings, scoreboard, keeper, *store, metrics, [&](unsigned short port) {
    std::cout << "cylindrix-server: listening on " << settings.address << ":" << port << ", scores in " << shown
              << std::endl;
    if (!settings.port_file.empty() && !WritePortFile(settings.port_file, port)) {
      std::cerr << "cylindrix-server: cannot write " << settings.port_file << "\n";
    }
  });
  replays.reset();  // its checkers use the store and the keeper
  // The store's watcher calls on the keeper: it goes first.
  keeper.Stop();
  store.reset();
  if (status == 0) std::cout << "cylindrix-server: stopped" << std::endl;
  return status;
}
