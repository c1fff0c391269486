// What an operator meets on the command line: the package's settings file
// read with --config, --version and --help, the admin commands refusing to
// create a database, and backup and restore of a live SQLite list.
#include <gtest/gtest.h>
#include <sqlite3.h>
#include <sys/stat.h>

#include <atomic>
#include <filesystem>
#include <fstream>
#include <sstream>
#include <thread>

#include "build_settings.h"
#include "cluster.h"
#include "server/pages.h"
#include "server/settings.h"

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

// The server binary with these arguments and extra environment entries.
Outcome RunBinary(const std::string& dir, std::vector<std::string> args, std::vector<std::string> env = {}) {
  args.insert(args.begin(), CYLINDRIX_SERVER_BINARY);
  std::string log = dir + "/run.log";
  std::filesystem::remove(log);
  int status = WaitExit(Spawn(args, log, nullptr, env));
  return {WIFEXITED(status) ? WEXITSTATUS(status) : -1, ReadText(log)};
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
    EXPECT_EQ(run.output, "cylindrix-server: admin: no database at " + database +
                              " (the server makes it; name the server's settings with --config FILE)\n");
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
  for (int i = 0; i < 1000 && acknowledged < after + 5 && refused == 0; ++i) {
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

TEST(OperatorBackups, PostgresListsPointToItsOwnTools) {
  ScratchDir dir;
  for (const char* command : {"backup", "restore"}) {
    Outcome run = RunBinary(dir.path, {"admin", command, dir.path + "/x"},
                        {"CYLINDRIX_SERVER_DATABASE=postgresql://nobody@127.0.0.1:1/none"});
    EXPECT_EQ(run.status, 2) << command;
    EXPECT_NE(run.output.find("pg_dump"), std::string::npos) << run.output;
  }
}

}  // namespace
}  // namespace cylindrix::server::testing
