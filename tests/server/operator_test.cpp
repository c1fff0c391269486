// What an operator meets on the command line: the package's settings file
// read with --config, --version and --help, the admin commands refusing to
// create a database, and backup and restore of a live SQLite list.
#include <gtest/gtest.h>
#include <sqlite3.h>
#include <sys/stat.h>

#include <algorithm>

#include <atomic>
#include <filesystem>
#include <fstream>
#include <sstream>
#include <thread>

#include "build_settings.h"
#include "cluster.h"
#include "server/pages.h"
#include "server/settings.h"
#include "server/settings_files.h"

namespace cylindrix::server::testing {
namespace {

std::string ReadText(const std::string& path) {
  std::ifstream in(path);
  return std::string(std::istreambuf_iterator<char>(in), {});
}

struct Outcome {
  int status = -1;  // exit status, or -1 when it did not exit
  std::string output;  // stdout and stderr together
};

// The server binary with these arguments and extra environment entries;
// one that has not ended after 60 s (waiting on a FIFO, say) is killed.
Outcome RunBinary(const std::string& dir, std::vector<std::string> args, std::vector<std::string> env = {}) {
  args.insert(args.begin(), CYLINDRIX_SERVER_BINARY);
  std::string log = dir + "/run.log";
  std::filesystem::remove(log);
  pid_t pid = Spawn(args, log, nullptr, env);
  int status = 0;
  for (auto give_up = Clock::now() + std::chrono::seconds(60); waitpid(pid, &status, WNOHANG) == 0;) {
    if (Clock::now() > give_up) {
      kill(pid, SIGKILL);
      waitpid(pid, &status, 0);
      return {-1, ReadText(log) + "(killed: it did not end)"};
    }
    std::this_thread::sleep_for(std::chrono::milliseconds(10));
  }
  return {WIFEXITED(status) ? WEXITSTATUS(status) : -1, ReadText(log)};
}

// Lines of text.
std::size_t LineCount(const std::string& text) { return static_cast<std::size_t>(std::count(text.begin(), text.end(), '\n')); }

// Runs `sql` on the SQLite file at `path`, making it when missing.
void RunSql(const std::string& path, const char* sql) {
  sqlite3* db = nullptr;
  ASSERT_EQ(sqlite3_open(path.c_str(), &db), SQLITE_OK);
  char* message = nullptr;
  EXPECT_EQ(sqlite3_exec(db, sql, nullptr, nullptr, &message), SQLITE_OK) << (message ? message : "");
  sqlite3_free(message);
  sqlite3_close(db);
}

TEST(OperatorSettings, ConfigFilesTakeKeyValueAndEnvironmentLines) {
  struct Case {
    const char* text;
    bool ok;
    int port;
    const char* database;
  } cases[] = {
      {"Port = 81\nDatabase = a.sqlite\n", true, 81, "a.sqlite"},
      {"CYLINDRIX_SERVER_PORT=82\nCYLINDRIX_SERVER_DATABASE=/var/lib/x/scores.sqlite\n", true, 82,
       "/var/lib/x/scores.sqlite"},
      {"# comment\nCYLINDRIX_SERVER_PORT=\"83\"\nDatabase = 'b'\n", true, 83, "'b'"},
      {"CYLINDRIX_SERVER_DATABASE='postgresql://u@h/d'\n", true, 80, "postgresql://u@h/d"},
      {"CYLINDRIX_SERVER_THREADS=2\r\nCYLINDRIX_SERVER_PORT=84\r\n", true, 84, "cylindrix-scores.sqlite"},
      {"CYLINDRIX_SERVER_PORT=99999\n", false, 0, ""},
      {"CYLINDRIX_SERVER_NO_SUCH_KEY=1\n", false, 0, ""},
      {"CYLINDRIX_SERVER_Port=85\n", false, 0, ""},
      {"PORT = 86\n", false, 0, ""},
      {"CYLINDRIX_SERVER_PORT 87\n", false, 0, ""},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.text);
    Settings settings = DefaultSettings();
    std::string error;
    ASSERT_EQ(ApplyConfigText(c.text, settings, &error), c.ok) << error;
    if (!c.ok) {
      EXPECT_NE(error.find("line"), std::string::npos) << error;
      continue;
    }
    EXPECT_EQ(settings.port, c.port);
    EXPECT_EQ(settings.database, c.database);
  }
}

// The package's settings file is read by systemd for the service, and by
// the server and admin started by hand: all must see one value. Lines of
// the environment file's form follow systemd's reading; "Key = value" lines
// hold a "#" that follows no blank.
TEST(OperatorSettings, EnvironmentLinesAreReadAsSystemdReadsThem) {
  struct Case {
    const char* text;
    const char* database;  // nullptr: refused
  } cases[] = {
      {"CYLINDRIX_SERVER_DATABASE=postgresql://app:Xy9#z@db/c\n", "postgresql://app:Xy9#z@db/c"},
      {"CYLINDRIX_SERVER_DATABASE=/x/a #b  \n", "/x/a #b"},
      {"  CYLINDRIX_SERVER_DATABASE =  'a #b'  \n", "a #b"},
      {"CYLINDRIX_SERVER_DATABASE=\"q\\\"\\\\\\$\\x#\"\n", "q\"\\$\\x#"},
      {"CYLINDRIX_SERVER_DATABASE=a\\\nb\nCYLINDRIX_SERVER_PORT=81\n", "ab"},
      {"CYLINDRIX_SERVER_DATABASE=a\\ \n", "a "},
      {"CYLINDRIX_SERVER_DATABASE='a\nb'\nCYLINDRIX_SERVER_PORT=81\n", "a\nb"},
      {"CYLINDRIX_SERVER_DATABASE=\"a\" 'b'c\n", "abc"},
      {"; a comment\n#CYLINDRIX_SERVER_DATABASE=x\nCYLINDRIX_SERVER_DATABASE=y", "y"},
      {"Database = /x/a#b.sqlite\n", "/x/a#b.sqlite"},
      {"Database = /x/a.sqlite # the list\n", "/x/a.sqlite"},
      {"Database = /x/a.sqlite\t# the list\n", "/x/a.sqlite"},
      {"Database =# nothing\n", nullptr},
      // systemd 252 reads the next line as more of the comment, later ones as a line.
      {"# a comment \\\nCYLINDRIX_SERVER_DATABASE=x\n", nullptr},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.text);
    Settings settings = DefaultSettings();
    std::string error;
    ASSERT_EQ(ApplyConfigText(c.text, settings, &error), c.database != nullptr) << error;
    if (c.database) {
      EXPECT_EQ(settings.database, c.database);
    } else {
      EXPECT_NE(error.find("line 1"), std::string::npos) << error;
    }
  }
}

// With no settings named, the server and admin find the package's files one
// way, and take the many servers' list only where the single service is
// plainly off; where that cannot be told they name both files.
TEST(OperatorSettings, PackageFilesLeadToTheListTheServersServe) {
  ScratchDir dir;
  const std::string package = dir.path + "/package.env", cluster = dir.path + "/cluster.env";
  const std::string single = dir.path + "/scores.sqlite";  // where LiveServer keeps its list
  const std::string shared = "postgresql://u@127.0.0.1:1/c";
  std::ofstream(package) << "CYLINDRIX_SERVER_DATABASE=" << single << "\nCYLINDRIX_SERVER_PORT=81\n";
  struct Found {
    int status = -1;
    Settings settings = DefaultSettings();
    SettingsSource source;
    std::string error;
  };
  auto find = [&](std::vector<std::string> configs, std::vector<std::string> environment) {
    Found found;
    found.status = FindSettings({configs, environment, package, cluster}, found.settings, &found.source, &found.error);
    return found;
  };
  using Files = std::vector<std::string>;

  Found alone = find({}, {});
  ASSERT_EQ(alone.status, 0) << alone.error;
  EXPECT_EQ(alone.settings.database, single);
  EXPECT_EQ(alone.source.files, Files{package});
  EXPECT_EQ(alone.source.database_from, package);

  std::ofstream(cluster) << "CYLINDRIX_SERVER_DATABASE=" << shared << "\n";
  Found many = find({}, {});
  ASSERT_EQ(many.status, 0) << many.error;
  EXPECT_EQ(many.settings.database, shared);
  EXPECT_EQ(many.settings.port, 81);
  EXPECT_EQ(many.source.files, (Files{package, cluster}));

  {
    LiveServer server(dir.path);
    ASSERT_TRUE(server.Start()) << server.Log();
    Found doubt = find({}, {});
    EXPECT_EQ(doubt.status, 1);
    EXPECT_EQ(doubt.error, package + " and " + cluster +
                               " name different lists, and a server may run on either: name the settings with "
                               "--config FILE");
    // Named settings are never second-guessed.
    Found named = find({cluster}, {});
    ASSERT_EQ(named.status, 0) << named.error;
    EXPECT_EQ(named.source.files, Files{cluster});
    EXPECT_EQ(named.settings.database, shared);
    Found environment = find({}, {"CYLINDRIX_SERVER_DATABASE=" + single});
    ASSERT_EQ(environment.status, 0) << environment.error;
    EXPECT_TRUE(environment.source.files.empty());
    EXPECT_EQ(environment.source.database_from, "CYLINDRIX_SERVER_DATABASE");
  }
  // Both naming one list is no doubt; a package file that cannot be read is.
  std::ofstream(cluster) << "CYLINDRIX_SERVER_TRUSTED_PROXIES=127.0.0.1\n";
  EXPECT_EQ(find({}, {}).settings.database, single);
  std::filesystem::remove(package);
  std::filesystem::create_directory(package);
  Found unreadable = find({}, {});
  EXPECT_EQ(unreadable.status, 1);
  EXPECT_NE(unreadable.error.find(package + ": not a regular file"), std::string::npos) << unreadable.error;
}

TEST(OperatorSettings, ThePackagesSettingsFileNamesTheServicesDatabase) {
  std::string text = ReadText(std::string(std::getenv("CYLINDRIX_SOURCE_DIR")) + "/server/cylindrix-server.env.in");
  ASSERT_NE(text.find("@CYLINDRIX_SOLUTION_MULTIPLIER@"), std::string::npos);
  auto fill = [&](const std::string& key, const std::string& value) { text.replace(text.find(key), key.size(), value); };
  fill("@CYLINDRIX_SOLUTION_MULTIPLIER@", "1234567");
  fill("@CYLINDRIX_SOLUTION_ADDEND@", "-7");
  Settings settings = DefaultSettings();
  std::string error;
  ASSERT_TRUE(ApplyConfigText(text, settings, &error)) << error;
  EXPECT_EQ(settings.database, "/var/lib/cylindrix-server/scores.sqlite");
  EXPECT_EQ(settings.solution_multiplier, 1234567);
  EXPECT_EQ(settings.solution_addend, -7);
}

TEST(OperatorCommandLine, VersionHelpAndUsage) {
  ScratchDir dir;
  Outcome version = RunBinary(dir.path, {"--version"});
  EXPECT_EQ(version.status, 0);
  EXPECT_EQ(version.output, std::string("cylindrix-server ") + cylindrix::settings::kVersion + "\n");
  Outcome help = RunBinary(dir.path, {"--help"});
  EXPECT_EQ(help.status, 0);
  for (const char* piece : {"--config FILE", "--version", "admin list", "admin backup FILE", "admin restore FILE",
                            "/etc/cylindrix-server.env", "cylindrix-server(8)"}) {
    EXPECT_NE(help.output.find(piece), std::string::npos) << piece << "\n" << help.output;
  }
  for (std::vector<std::string> bad : {std::vector<std::string>{"--no-such-option"}, {"serve"}, {"--config"}}) {
    Outcome run = RunBinary(dir.path, bad);
    EXPECT_EQ(run.status, 2) << bad[0];
    EXPECT_NE(run.output.find("usage:"), std::string::npos) << run.output;
  }
  // A settings file that is not there is named.
  Outcome missing = RunBinary(dir.path, {"--config", dir.path + "/none.conf", "admin", "list"});
  EXPECT_EQ(missing.status, 2);
  EXPECT_NE(missing.output.find("none.conf: cannot read"), std::string::npos) << missing.output;
}

// A --config that names no settings file is refused before anything is
// opened or bound, for the server and for admin alike; so is one too long.
TEST(OperatorCommandLine, ConfigMustNameASettingsFile) {
  ScratchDir dir;
  const std::string fifo = dir.path + "/fifo";
  ASSERT_EQ(mkfifo(fifo.c_str(), 0600), 0);
  const std::string big = dir.path + "/big.conf";
  std::ofstream(big) << std::string(70 * 1024, '#') << "\n";
  const std::vector<std::string> env = {"CYLINDRIX_SERVER_PORT=0", "CYLINDRIX_SERVER_DATABASE=" + dir.path + "/s.sqlite"};
  struct Case {
    std::string path;
    const char* says;
  } cases[] = {{dir.path, "not a regular file"},
               {"/dev/zero", "not a regular file"},
               {fifo, "not a regular file"},
               {big, "over 64 KiB"}};
  for (const Case& c : cases) {
    for (std::vector<std::string> args : {std::vector<std::string>{"--config", c.path},
                                          {"--config", c.path, "admin", "list"}}) {
      SCOPED_TRACE(c.path + (args.size() > 2 ? " admin" : " server"));
      Outcome run = RunBinary(dir.path, args, env);
      EXPECT_EQ(run.status, 2);
      EXPECT_EQ(run.output, "cylindrix-server: " + c.path + ": " + c.says +
                                (c.path == big ? ": not a settings file\n" : ": name a settings file\n"));
    }
  }
  EXPECT_FALSE(std::filesystem::exists(dir.path + "/s.sqlite"));

  // A misspelt setting in the environment is named, and the rest goes on.
  std::ofstream(dir.path + "/s.sqlite");
  Outcome misspelt = RunBinary(dir.path, {"admin", "list"}, {"CYLINDRIX_SERVER_DATABSE=/elsewhere", env[1]});
  EXPECT_NE(misspelt.output.find("cylindrix-server: warning: CYLINDRIX_SERVER_DATABSE is no setting"),
            std::string::npos)
      << misspelt.output;

  // The example file names a database relative to the working folder:
  // the message says so, and which file named it.
  const std::string example = std::string(std::getenv("CYLINDRIX_SOURCE_DIR")) + "/server/cylindrix-server.conf.example";
  Outcome relative = RunBinary(dir.path, {"--config", example, "admin", "list"});
  EXPECT_EQ(relative.status, 1);
  EXPECT_NE(relative.output.find("no database at cylindrix-scores.sqlite (Database in " + example +
                                 ", from the working folder " + std::filesystem::current_path().string()),
            std::string::npos)
      << relative.output;
}

TEST(OperatorCommandLine, AdminNeverCreatesADatabase) {
  ScratchDir dir;
  const std::string database = dir.path + "/scores.sqlite";
  std::ofstream(dir.path + "/settings.env") << "CYLINDRIX_SERVER_DATABASE=" << database << "\n";
  for (std::vector<std::string> args : {std::vector<std::string>{"admin", "list"},
                                        {"admin", "hide", "1", "--reason", "x"},
                                        {"admin", "audit"},
                                        {"admin", "backup", dir.path + "/copy.sqlite"}}) {
    SCOPED_TRACE(args[1]);
    args.insert(args.begin(), {"--config", dir.path + "/settings.env"});
    Outcome run = RunBinary(dir.path, args);
    EXPECT_EQ(run.status, 1);
    EXPECT_EQ(run.output, "cylindrix-server: admin: no database at " + database + " (Database in " + dir.path +
                              "/settings.env; the server makes it when it starts)\n");
    EXPECT_FALSE(std::filesystem::exists(database));
    EXPECT_FALSE(std::filesystem::exists(dir.path + "/copy.sqlite"));
  }
  // The working folder gets nothing either (the default database is relative).
  EXPECT_EQ(std::distance(std::filesystem::directory_iterator(dir.path), {}), 2) << "settings.env and run.log only";
}

// The rows of a SQLite file, read directly.
int RowCount(const std::string& path) {
  sqlite3* db = nullptr;
  int count = -1;
  if (sqlite3_open_v2(path.c_str(), &db, SQLITE_OPEN_READONLY, nullptr) == SQLITE_OK) {
    sqlite3_stmt* statement = nullptr;
    if (sqlite3_prepare_v2(db, "SELECT count(*) FROM scores", -1, &statement, nullptr) == SQLITE_OK &&
        sqlite3_step(statement) == SQLITE_ROW) {
      count = sqlite3_column_int(statement, 0);
    }
    sqlite3_finalize(statement);
  }
  sqlite3_close(db);
  return count;
}

// The bodies of what the game, a browser and a tool get.
std::vector<std::string> Served(int port) {
  std::vector<std::string> bodies;
  for (const char* request : {"GET http://localhost/cylindrix/getScores.php HTTP/1.0\r\n\n\r\n",
                              "GET / HTTP/1.0\r\n\r\n", "GET /api/v1/scores HTTP/1.0\r\n\r\n"}) {
    Answer answer = Exchange(port, request);
    std::size_t body = answer.bytes.find("\r\n\r\n");
    bodies.push_back(Status(answer) == 200 && body != std::string::npos ? answer.bytes.substr(body + 4) : "");
  }
  return bodies;
}

TEST(OperatorBackups, BackupUnderPostsAndRestoreServeTheSameBytes) {
  ScratchDir dir;
  const std::string database = dir.path + "/scores.sqlite";
  const std::vector<std::string> env = {"CYLINDRIX_SERVER_DATABASE=" + database};
  auto server = std::make_unique<LiveServer>(dir.path, std::map<std::string, std::string>{{"PostBurst", "1000"},
                                                                                        {"ChallengeBurst", "1000"}});
  ASSERT_TRUE(server->Start()) << server->Log();

  // A stream of posts, each acknowledged only once committed.
  std::atomic<int> acknowledged{0}, refused{0};
  std::atomic<bool> stop{false};
  std::thread poster([&] {
    for (int i = 0; i < 500 && !stop; ++i) {
      (PostScore(server->Port(), "STREAM" + std::to_string(i), 1000 + i * 37 % 500) == "0" ? acknowledged : refused)++;
    }
  });
  while (acknowledged < 10 && refused == 0) std::this_thread::sleep_for(std::chrono::milliseconds(5));
  const int before = acknowledged;
  Outcome backup = RunBinary(dir.path, {"admin", "backup", dir.path + "/during.sqlite"}, env);
  const int after = acknowledged;
  // A few more after it, then the stream ends.
  for (auto until = std::chrono::steady_clock::now() + std::chrono::seconds(60);
       acknowledged < after + 5 && refused == 0 && std::chrono::steady_clock::now() < until;) {
    std::this_thread::sleep_for(std::chrono::milliseconds(5));
  }
  stop = true;
  poster.join();
  EXPECT_EQ(backup.status, 0) << backup.output;
  EXPECT_EQ(refused, 0) << "every post of the stream was stored";
  EXPECT_GT(acknowledged - after, 0) << "posts went on after the backup";
  // A copy as of one commit: every post acknowledged before it began, and no
  // more than were acknowledged once it ended (a post may be committed and
  // not yet answered).
  const int copied = RowCount(dir.path + "/during.sqlite");
  EXPECT_GE(copied, before);
  EXPECT_LE(copied, after + 1);
  struct stat copy_stat {};
  ASSERT_EQ(stat((dir.path + "/during.sqlite").c_str(), &copy_stat), 0);
  EXPECT_EQ(copy_stat.st_mode & 0777, 0600u) << "the copy holds client addresses";

  // A quiet copy, and what the server serves from the list it holds.
  ASSERT_EQ(RunBinary(dir.path, {"admin", "backup", dir.path + "/quiet.sqlite"}, env).status, 0);
  const std::vector<std::string> served = Served(server->Port());
  ASSERT_EQ(served.size(), 3u);
  ASSERT_NE(served[0].find("STREAM"), std::string::npos) << served[0];

  // Not while the server runs on it.
  Outcome busy = RunBinary(dir.path, {"admin", "restore", dir.path + "/quiet.sqlite"}, env);
  EXPECT_EQ(busy.status, 1);
  EXPECT_NE(busy.output.find("stop the server first"), std::string::npos) << busy.output;
  EXPECT_EQ(Served(server->Port()), served);
  ASSERT_EQ(WEXITSTATUS(server->Stop(SIGTERM)), 0);

  // The list lost (with a log of its own beside it), and restored.
  std::filesystem::remove(database);
  std::ofstream(database + "-wal") << "a write-ahead log of other contents";
  chmod((dir.path).c_str(), 0755);
  Outcome restore = RunBinary(dir.path, {"admin", "restore", dir.path + "/quiet.sqlite"}, env);
  ASSERT_EQ(restore.status, 0) << restore.output;
  EXPECT_NE(restore.output.find("mode 600"), std::string::npos) << restore.output;
  EXPECT_FALSE(std::filesystem::exists(database + "-wal"));
  server = std::make_unique<LiveServer>(dir.path);
  ASSERT_TRUE(server->Start()) << server->Log();
  EXPECT_EQ(Served(server->Port()), served);
  ASSERT_EQ(WEXITSTATUS(server->Stop(SIGTERM)), 0);

  // The copy taken under the stream restores over the list, keeping the
  // owner and mode of the file it replaces, and serves what it holds.
  chmod(database.c_str(), 0640);
  restore = RunBinary(dir.path, {"admin", "restore", dir.path + "/during.sqlite"}, env);
  ASSERT_EQ(restore.status, 0) << restore.output;
  EXPECT_NE(restore.output.find("mode 640"), std::string::npos) << restore.output;
  server = std::make_unique<LiveServer>(dir.path);
  ASSERT_TRUE(server->Start()) << server->Log();
  EXPECT_EQ(GameLines(Exchange(server->Port(), GameGet("getScores.php"))).size(),
            std::min<std::size_t>(copied, kListLength));

  // A file that is not a score list is refused, and the list stays.
  std::ofstream(dir.path + "/junk.sqlite") << "not a database at all";
  ASSERT_EQ(WEXITSTATUS(server->Stop(SIGTERM)), 0);
  Outcome junk = RunBinary(dir.path, {"admin", "restore", dir.path + "/junk.sqlite"}, env);
  EXPECT_EQ(junk.status, 1);
  EXPECT_NE(junk.output.find("junk.sqlite"), std::string::npos) << junk.output;
  EXPECT_EQ(RowCount(database), copied);

  // So is a sound SQLite file that holds some other data.
  sqlite3* other = nullptr;
  ASSERT_EQ(sqlite3_open((dir.path + "/other.sqlite").c_str(), &other), SQLITE_OK);
  ASSERT_EQ(sqlite3_exec(other, "CREATE TABLE notes (text TEXT); INSERT INTO notes VALUES ('x')", nullptr, nullptr,
                         nullptr),
            SQLITE_OK);
  sqlite3_close(other);
  Outcome wrong = RunBinary(dir.path, {"admin", "restore", dir.path + "/other.sqlite"}, env);
  EXPECT_EQ(wrong.status, 1);
  EXPECT_NE(wrong.output.find("other.sqlite: not a sound score database"), std::string::npos) << wrong.output;
  EXPECT_EQ(RowCount(database), copied);
}

// A copy never goes over the list a server runs on, whatever name reaches
// it; posts answered "0" stay, and the server starts again on the file.
TEST(OperatorBackups, NoCopyOverTheLiveList) {
  ScratchDir dir;
  const std::string database = dir.path + "/scores.sqlite";
  const std::vector<std::string> env = {"CYLINDRIX_SERVER_DATABASE=" + database};
  auto server = std::make_unique<LiveServer>(dir.path);
  ASSERT_TRUE(server->Start()) << server->Log();
  ASSERT_EQ(PostScore(server->Port(), "BEFORE", 100), "0");
  ASSERT_TRUE(std::filesystem::exists(database + "-wal") && std::filesystem::exists(database + "-shm"));
  std::filesystem::create_symlink(database, dir.path + "/link.sqlite");
  std::filesystem::create_hard_link(database, dir.path + "/hard.sqlite");
  for (const std::string& target : {database, database + "-wal", database + "-shm", dir.path + "/./scores.sqlite-wal",
                                    dir.path + "/link.sqlite", dir.path + "/hard.sqlite"}) {
    SCOPED_TRACE(target);
    Outcome run = RunBinary(dir.path, {"admin", "backup", target}, env);
    EXPECT_EQ(run.status, 1);
    EXPECT_EQ(LineCount(run.output), 1u) << run.output;
    EXPECT_NE(run.output.find("is the live database"), std::string::npos) << run.output;
  }
  ASSERT_EQ(PostScore(server->Port(), "AFTER", 200), "0");
  ASSERT_EQ(WEXITSTATUS(server->Stop(SIGTERM)), 0);
  server = std::make_unique<LiveServer>(dir.path);
  ASSERT_TRUE(server->Start()) << server->Log();
  std::vector<std::string> lines = GameLines(Exchange(server->Port(), GameGet("getScores.php")));
  ASSERT_EQ(lines.size(), 2u);
  EXPECT_EQ(lines[0].substr(0, 5), "AFTER");
  EXPECT_EQ(lines[1].substr(0, 6), "BEFORE");

  // A copy is one file, and stays one when it is read.
  std::filesystem::create_directory(dir.path + "/copies");
  ASSERT_EQ(RunBinary(dir.path, {"admin", "backup", dir.path + "/copies/one.sqlite"}, env).status, 0);
  EXPECT_EQ(RowCount(dir.path + "/copies/one.sqlite"), 2);
  std::vector<std::string> names;
  for (const auto& entry : std::filesystem::directory_iterator(dir.path + "/copies")) {
    names.push_back(entry.path().filename().string());
  }
  EXPECT_EQ(names, std::vector<std::string>{"one.sqlite"});
}

// Restore opens the copy as the server would before it replaces anything,
// replaces only a score list, and follows a link to one.
TEST(OperatorBackups, RestoreChecksTheCopyAndWhatItReplaces) {
  ScratchDir dir;
  const std::string database = dir.path + "/scores.sqlite";
  const std::vector<std::string> env = {"CYLINDRIX_SERVER_DATABASE=" + database};
  {
    LiveServer server(dir.path);
    ASSERT_TRUE(server.Start()) << server.Log();
    ASSERT_EQ(PostScore(server.Port(), "KEPT", 100), "0");
    ASSERT_EQ(WEXITSTATUS(server.Stop(SIGTERM)), 0);
  }
  const std::string good = dir.path + "/good.sqlite";
  ASSERT_EQ(RunBinary(dir.path, {"admin", "backup", good}, env).status, 0);
  std::filesystem::copy_file(good, dir.path + "/newer.sqlite");
  RunSql(dir.path + "/newer.sqlite", "PRAGMA user_version = 99");
  RunSql(dir.path + "/narrow.sqlite",
         "CREATE TABLE scores(id INTEGER PRIMARY KEY, name TEXT, score INTEGER); PRAGMA user_version = 3;");
  ASSERT_EQ(mkfifo((dir.path + "/fifo").c_str(), 0600), 0);
  const std::string list = ReadText(database);
  for (const char* copy : {"newer.sqlite", "narrow.sqlite", "fifo"}) {
    SCOPED_TRACE(copy);
    Outcome run = RunBinary(dir.path, {"admin", "restore", dir.path + "/" + copy}, env);
    EXPECT_EQ(run.status, 1);
    EXPECT_EQ(LineCount(run.output), 1u) << run.output;
    EXPECT_NE(run.output.find(copy), std::string::npos) << run.output;
    EXPECT_EQ(ReadText(database), list);
  }

  // Database naming a settings file, or nothing that is a file.
  const std::string settings = dir.path + "/settings.env";
  std::ofstream(settings) << "CYLINDRIX_SERVER_PORT=8080\n";
  for (const std::string& target : {settings, dir.path + "/fifo", dir.path}) {
    SCOPED_TRACE(target);
    Outcome run = RunBinary(dir.path, {"admin", "restore", good}, {"CYLINDRIX_SERVER_DATABASE=" + target});
    EXPECT_EQ(run.status, 1);
    EXPECT_EQ(LineCount(run.output), 1u) << run.output;
    EXPECT_NE(run.output.find("will not replace"), std::string::npos) << run.output;
  }
  EXPECT_EQ(ReadText(settings), "CYLINDRIX_SERVER_PORT=8080\n");

  // A link is followed: the file it names is replaced, the link stays.
  const std::string link = dir.path + "/link.sqlite";
  std::filesystem::create_symlink(database, link);
  RunSql(database, "DELETE FROM scores");
  Outcome restore = RunBinary(dir.path, {"admin", "restore", good}, {"CYLINDRIX_SERVER_DATABASE=" + link});
  ASSERT_EQ(restore.status, 0) << restore.output;
  EXPECT_TRUE(std::filesystem::is_symlink(link));
  EXPECT_EQ(RowCount(database), 1);
  LiveServer server(dir.path);
  ASSERT_TRUE(server.Start()) << server.Log();
  std::vector<std::string> lines = GameLines(Exchange(server.Port(), GameGet("getScores.php")));
  ASSERT_EQ(lines.size(), 1u);
  EXPECT_EQ(lines[0].substr(0, 4), "KEPT");
}

// What admin refuses rather than make something of it: an empty name to
// ban, a file that holds no list, and a FIFO anywhere a file is read.
TEST(OperatorCommandLine, AdminRefusesWhatIsNoList) {
  ScratchDir dir;
  const std::string empty = dir.path + "/empty.sqlite";
  std::ofstream(empty).flush();
  const std::string fifo = dir.path + "/fifo";
  ASSERT_EQ(mkfifo(fifo.c_str(), 0600), 0);
  struct Case {
    std::string database;
    std::vector<std::string> args;
    int status;
  } cases[] = {
      {empty, {"ban", "name", "", "--reason", "x"}, 2},
      {empty, {"ban", "name", "CHEAT", "--reason", "x"}, 1},
      {empty, {"list"}, 1},
      {fifo, {"list"}, 1},
      {fifo, {"backup", dir.path + "/copy.sqlite"}, 1},
      {dir.path + "/none.sqlite", {"restore", fifo}, 1},
  };
  for (Case& c : cases) {
    SCOPED_TRACE(c.database + " " + c.args[0]);
    c.args.insert(c.args.begin(), "admin");
    Outcome run = RunBinary(dir.path, c.args, {"CYLINDRIX_SERVER_DATABASE=" + c.database});
    EXPECT_EQ(run.status, c.status);
    EXPECT_EQ(LineCount(run.output), 1u) << run.output;
  }
  EXPECT_EQ(std::filesystem::file_size(empty), 0u);
  EXPECT_FALSE(std::filesystem::exists(dir.path + "/copy.sqlite"));
  EXPECT_FALSE(std::filesystem::exists(dir.path + "/none.sqlite"));
}

TEST(OperatorBackups, PostgresListsPointToItsOwnTools) {
  ScratchDir dir;
  for (const char* command : {"backup", "restore"}) {
    Outcome run = RunBinary(dir.path, {"admin", command, dir.path + "/x"},
                        {"CYLINDRIX_SERVER_DATABASE=postgresql://nobody@127.0.0.1:1/none"});
    EXPECT_EQ(run.status, 2) << command;
    EXPECT_NE(run.output.find("pg_dump"), std::string::npos) << run.output;
  }
}

// A change to a PostgreSQL list that no server is connected to is made, and
// says so in one line: the operator may have meant the list the servers
// serve. The servers are known by their sessions' application_name in that
// database, as a role without rights over the servers' sessions sees them.
TEST(OperatorCommandLine, AdminSaysWhenNoServerIsConnectedToAPostgresList) {
  PostgresCluster cluster;
  ASSERT_TRUE(cluster.Start()) << cluster.Why();
  const std::string served = cluster.NewDatabase("served"), other = cluster.NewDatabase("other");
  ASSERT_FALSE(served.empty());
  ASSERT_FALSE(other.empty());
  // An operator's role of its own, not a superuser, that may change the
  // lists but not see the servers' sessions whole.
  ASSERT_EQ(cluster.Sql("CREATE ROLE operator LOGIN"), "");
  ScratchDir dir;
  Outcome run;
  auto admin = [&](const std::string& uri, const char* command) {
    run = RunBinary(dir.path, {"admin", command, "1", "--reason", "x"}, {"CYLINDRIX_SERVER_DATABASE=" + uri});
    return run.status;
  };
  const std::string note = "cylindrix-server: admin: note: no server is connected to ";
  const std::string named = "?application_name=cylindrix-a";
  for (const std::string& uri : {served, other}) {
    LiveServer server(dir.path, {{"Database", uri}});
    ASSERT_TRUE(server.Start()) << server.Log();
    std::string first;  // once the server has reached its database
    for (auto give_up = Clock::now() + kEventLimit; first != "0" && Clock::now() < give_up;) {
      first = PostScore(server.Port(), "FIRST", 100);
    }
    ASSERT_EQ(first, "0") << server.Log();
    server.Stop(SIGTERM);
  }
  for (const char* name : {"served", "other"}) {
    ASSERT_EQ(cluster.Sql("GRANT ALL ON SCHEMA public TO operator; GRANT ALL ON ALL TABLES IN SCHEMA public TO operator; "
                          "GRANT ALL ON ALL SEQUENCES IN SCHEMA public TO operator",
                          name),
              "");
  }
  const std::string at = "@127.0.0.1:" + std::to_string(cluster.Port()) + "/served";
  const std::string as_operator = "postgresql://operator" + at;
  const std::string with_password = "postgresql://cylindrix:s3cret" + at;  // unused by this cluster

  struct Row {
    const char* what;
    std::string server;  // the running server's database, or none
    std::string admin;   // the admin command's
    bool noted;
  } rows[] = {
      {"no server running", "", served, true},
      {"no server running, a password in the URI", "", with_password, true},
      {"a server on that database", served, served, false},
      {"a server on another database of the cluster", other, served, true},
      {"the servers named in the URI, and admin given the same URI", served + named, served + named, false},
      {"the servers named in the URI, admin not", served + named, served, true},
      {"a role that cannot see the servers' sessions whole", served, as_operator, false},
  };
  bool hidden = false;
  for (const Row& row : rows) {
    SCOPED_TRACE(row.what);
    std::unique_ptr<LiveServer> server;
    if (!row.server.empty()) {
      server = std::make_unique<LiveServer>(dir.path, std::map<std::string, std::string>{{"Database", row.server}});
      ASSERT_TRUE(server->Start()) << server->Log();
      // Connected once it serves the list it read.
      for (auto give_up = Clock::now() + kEventLimit;
           Status(Exchange(server->Port(), GameGet("getScores.php"))) != 200 && Clock::now() < give_up;) {
        std::this_thread::sleep_for(std::chrono::milliseconds(20));
      }
    }
    ASSERT_EQ(admin(row.admin, hidden ? "unhide" : "hide"), 0) << run.output;
    hidden = !hidden;
    EXPECT_NE(run.output.find(": done\n"), std::string::npos) << run.output;
    if (row.noted) {
      EXPECT_NE(run.output.find(note), std::string::npos) << run.output;
      EXPECT_EQ(LineCount(run.output), 2u) << run.output;
    } else {
      EXPECT_EQ(run.output.find("note"), std::string::npos) << run.output;
    }
    EXPECT_EQ(run.output.find("s3cret"), std::string::npos) << run.output;
  }
}

}  // namespace
}  // namespace cylindrix::server::testing
