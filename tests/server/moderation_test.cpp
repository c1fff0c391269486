// The operator's tools: the admin commands against both databases, a hidden
// entry and a ban reaching every server at once, the game's own client
// taking the ban's code as final, and old addresses reduced to their prefix.
#include <gtest/gtest.h>

#include <algorithm>
#include <fstream>
#include <iostream>
#include <sstream>

#include "cluster.h"
#include "game/program.h"
#include "online/sync.h"
#include "platform/headless/headless.h"
#include "platform/posix/posix_net.h"
#include "scores/score_entry.h"
#include "server/admin.h"
#include "server/form.h"
#include "server/store.h"

namespace cylindrix::server::testing {
namespace {

using std::chrono::milliseconds;

// A database of the kind under test: a SQLite file or a throwaway cluster.
class Databases : public ::testing::TestWithParam<const char*> {
 protected:
  void SetUp() override {
    if (Postgres()) {
      ASSERT_TRUE(cluster_.Start()) << cluster_.Why();
      database_ = cluster_.NewDatabase("scores");
      ASSERT_FALSE(database_.empty());
    } else {
      database_ = dir_.path + "/scores.sqlite";
    }
  }
  bool Postgres() const { return std::string(GetParam()) == "postgres"; }
  std::unique_ptr<ScoreStore> Open() {
    if (Postgres()) {
      PostgresOptions options;
      options.uri = database_;
      return OpenPostgresStore(options);
    }
    std::string error;
    auto store = OpenSqliteStore({database_, 1000}, &error);
    EXPECT_TRUE(store) << error;
    return store;
  }
  Settings AdminSettings() const {
    Settings settings = DefaultSettings();
    settings.database = database_;
    return settings;
  }
  // Names on the list the game and the page get, best first, shown as on the page.
  static std::vector<std::string> Shown(ScoreStore& store) {
    std::vector<ScoreRow> rows;
    std::string error;
    EXPECT_TRUE(store.Read({}, &rows, &error)) << error;
    std::vector<std::string> names;
    for (const ScoreRow& row : rows) names.emplace_back(ShownName(row.name));
    return names;
  }

  ScratchDir dir_;
  PostgresCluster cluster_;
  std::string database_;
};

TEST_P(Databases, AdminCommandsAsATable) {
  auto store = Open();
  ASSERT_TRUE(store);
  std::string error;
  ASSERT_TRUE(store->AddAll({{"CHEAT...............", 9999999, "203.0.113.7"},
                             {"HONEST..............", 5000, "198.51.100.4"},
                             {"OTHER...............", 4000, "203.0.113.99"}},
                            milliseconds(2000), &error))
      << error;
  using V = std::vector<std::string>;
  const V all = {"CHEAT", "HONEST", "OTHER"};
  struct Case {
    V args;
    int status;
    const char* printed;  // a piece of what it prints, on stdout or stderr
    V shown;              // the list afterwards
  } cases[] = {
      {{"list"}, 0, "1\t", all},
      {{"list", "--name", "hon"}, 0, "198.51.100.4", all},
      {{"hide", "1", "--reason", "forged score"}, 0, "done", {"HONEST", "OTHER"}},
      {{"hide", "1", "--reason", "again"}, 1, "nothing to hide", {"HONEST", "OTHER"}},
      {{"list"}, 0, "hidden", {"HONEST", "OTHER"}},
      {{"unhide", "1", "--reason", "mistake"}, 0, "done", all},
      {{"ban", "name", "cheat", "--reason", "cheater"}, 0, "done", {"HONEST", "OTHER"}},
      {{"unban", "name", "CHEAT", "--reason", "appeal"}, 0, "done", all},
      {{"ban", "prefix", "203.0.113.0/24", "--reason", "bot net"}, 0, "203.0.113.0/24", {"HONEST"}},
      {{"list"}, 0, "banned", {"HONEST"}},
      {{"unban", "prefix", "203.0.113.50", "--reason", "cleared"}, 0, "done", all},
      {{"delete", "3", "--reason", "duplicate"}, 0, "done", {"CHEAT", "HONEST"}},
      {{"delete", "999", "--reason", "none such"}, 1, "nothing to delete", {"CHEAT", "HONEST"}},
      {{"hide", "2"}, 2, "--reason", {"CHEAT", "HONEST"}},
      {{"hide", "2 OR 1=1", "--reason", "x"}, 2, "a number", {"CHEAT", "HONEST"}},
      {{"ban", "name", "<script>", "--reason", "x"}, 2, "not a name", {"CHEAT", "HONEST"}},
      {{"ban", "prefix", "example.org", "--reason", "x"}, 2, "not an IPv4", {"CHEAT", "HONEST"}},
      {{"purge"}, 2, "usage", {"CHEAT", "HONEST"}},
      {{"audit"}, 0, "bot net", {"CHEAT", "HONEST"}},
  };
  for (const Case& c : cases) {
    std::ostringstream out, err;
    std::string what;
    for (const auto& a : c.args) what += a + " ";
    EXPECT_EQ(RunAdmin(AdminSettings(), c.args, out, err), c.status) << what << err.str();
    EXPECT_NE((out.str() + err.str()).find(c.printed), std::string::npos) << what << out.str() << err.str();
    EXPECT_EQ(Shown(*store), c.shown) << what;
  }
  // Every action that changed something is in the audit, newest first.
  std::vector<AuditLine> audit;
  ASSERT_TRUE(store->ReadAudit(100, &audit, &error)) << error;
  ASSERT_EQ(audit.size(), 7u);
  EXPECT_EQ(audit[0].action, "delete");
  EXPECT_EQ(audit[0].target, "3");
  EXPECT_EQ(audit[0].reason, "duplicate");
  EXPECT_EQ(audit[2].action, "ban-prefix");
  EXPECT_EQ(audit[6].action, "hide");
  EXPECT_EQ(audit[6].reason, "forged score");
  EXPECT_GT(audit[6].at, 1700000000);
}

TEST_P(Databases, AddressesPastTheRetentionKeepOnlyTheirPrefix) {
  auto store = Open();
  ASSERT_TRUE(store);
  const int64_t now = 1800000000;
  ScoreRow old("OLD.................", 300, "203.0.113.7"), recent("NEW.................", 200, "2001:db8:1:2:3:4:5:6");
  old.posted_at = now - 31 * 86400;
  recent.posted_at = now - 29 * 86400;
  std::string error;
  ASSERT_TRUE(store->AddAll({old, recent}, milliseconds(2000), &error)) << error;
  ASSERT_TRUE(store->Forget(now - 30 * 86400, &error)) << error;
  int changed = 0;
  ASSERT_TRUE(store->Moderate({Moderation::Action::BanPrefix, "203.0.113.0/24", "x"}, &changed, &error)) << error;
  ScoreQuery everything;
  everything.moderated = false;
  std::vector<ScoreRow> rows;
  ASSERT_TRUE(store->Read(everything, &rows, &error)) << error;
  ASSERT_EQ(rows.size(), 2u);
  EXPECT_EQ(rows[0].address, "203.0.113.0/24");
  EXPECT_EQ(rows[0].posted_at, now - 31 * 86400);
  EXPECT_EQ(rows[1].address, "2001:db8:1:2:3:4:5:6");
  // A ban of its network still reaches an entry whose address was reduced.
  EXPECT_EQ(Shown(*store), std::vector<std::string>{"NEW"});
}

// An operator who acts the moment the server is up: the change reaches the
// game's list and the page as it is made, like any later one, and does not
// wait for the re-read every 5 s that would serve it anyway. That re-read
// comes 5 s after the server began to watch at the earliest, so the wait
// ends just before then, however long a busy machine took to start.
TEST_P(Databases, AChangeMadeAsTheServerStartsIsServedAtOnce) {
  {
    auto store = Open();
    ASSERT_TRUE(store);
    std::string error;
    ASSERT_TRUE(store->AddAll({{"EARLY...............", 900}, {"KEPT................", 800}}, milliseconds(2000), &error))
        << error;
  }
  ScratchDir server_dir;
  LiveServer server(server_dir.path, {{"Database", database_}});
  const auto starting = std::chrono::steady_clock::now();
  ASSERT_TRUE(server.Start()) << server.Log();
  std::ostringstream out, err;
  ASSERT_EQ(RunAdmin(AdminSettings(), {"hide", "1", "--reason", "at once"}, out, err), 0) << err.str();
  const auto hidden = std::chrono::steady_clock::now();
  const auto reread = starting + milliseconds(5000);
  if (hidden > reread - milliseconds(500)) GTEST_SKIP() << "the server took too long to start to tell the two apart";
  bool gone = false;
  while (!gone && std::chrono::steady_clock::now() < reread - milliseconds(200)) {
    auto list = GameLines(Exchange(server.Port(), GameGet("getScores.php")));
    auto page = Exchange(server.Port(), "GET / HTTP/1.0\r\n\r\n").bytes;
    gone = list == std::vector<std::string>{"KEPT................,800"} && page.find(">EARLY<") == std::string::npos;
    if (!gone) std::this_thread::sleep_for(milliseconds(20));
  }
  EXPECT_TRUE(gone) << "the hidden entry was still served "
                    << std::chrono::duration_cast<milliseconds>(std::chrono::steady_clock::now() - hidden).count()
                    << " ms after the change, just before the periodic re-read";
}

INSTANTIATE_TEST_SUITE_P(Both, Databases, ::testing::Values("sqlite", "postgres"));

// What the operator types is taken only when it means what it bans, with
// one line when it does not; what the database holds is printed as one field
// a line, whatever bytes it has.
TEST(Admin, BansExactlyWhatItNamesAndPrintsStoredTextEscaped) {
  ScratchDir dir;
  Settings settings = DefaultSettings();
  settings.database = dir.path + "/scores.sqlite";
  std::string error;
  {
    auto store = OpenSqliteStore({settings.database, 1000}, &error);
    ASSERT_TRUE(store) << error;
    ASSERT_TRUE(store->AddAll({{"EVIL\x1b]0;owned\x07\n.......", 500, "10.0.0.7\r\n"}}, milliseconds(2000), &error))
        << error;
  }
  auto run = [&](std::vector<std::string> args, std::string* out_text = nullptr, std::string* err_text = nullptr) {
    std::ostringstream out, err;
    int status = RunAdmin(settings, args, out, err);
    if (out_text) *out_text = out.str();
    if (err_text) *err_text = err.str();
    return status;
  };
  struct Row {
    const char* network;
    int status;
    const char* banned;  // what the line printed names
  } rows[] = {
      {"10.0.0.0/8", 2, ""},          {"10.0.0.0/16", 2, ""},        {"10.0.0.0/25", 2, ""},
      {"10.0.0.0/-24", 2, ""},        {"10.0.0.0/+24", 2, ""},       {"10.0.0.0/024", 2, ""},
      {"10.0.0.0/24x", 2, ""},        {"10.0.0.0/", 2, ""},          {"2001:db8::/48", 2, ""},
      {"2001:db8::/65", 2, ""},       {"::ffff:10.1.0.0/24", 2, ""}, {"10.1.0.0/64", 2, ""},
      {"10.0.0.0/24", 0, "10.0.0.0/24"}, {"10.2.0.9/24", 0, "10.2.0.0/24"}, {"10.3.0.9", 0, "10.3.0.0/24"},
      {"2001:db8:1:2::/64", 0, "2001:db8:1:2::/64"},
  };
  for (const Row& row : rows) {
    SCOPED_TRACE(row.network);
    std::string out, err;
    EXPECT_EQ(run({"ban", "prefix", row.network, "--reason", "test"}, &out, &err), row.status);
    if (row.status == 0) {
      EXPECT_EQ(out, "ban-prefix " + std::string(row.banned) + ": done\n");
    } else {
      EXPECT_EQ(std::count(err.begin(), err.end(), '\n'), 1) << err;
      EXPECT_NE(err.find("/24 (IPv4) or /64 (IPv6)"), std::string::npos) << err;
    }
  }

  // A reason that tries to write a line of its own and talk to the terminal.
  const std::string forged = "spam\n2030-01-01 00:00:00\tunban-prefix\t10.0.0.0/24\tforged\x1b[2J\x9b\\";
  ASSERT_EQ(run({"unban", "prefix", "10.0.0.0/24", "--reason", forged}), 0);
  std::string audit;
  ASSERT_EQ(run({"audit"}, &audit), 0);
  EXPECT_EQ(std::count(audit.begin(), audit.end(), '\n'), 1 + 5) << audit;  // four bans and the unban
  EXPECT_NE(audit.find("\tspam\\n2030-01-01 00:00:00\\tunban-prefix\\t10.0.0.0/24\\tforged\\x1b[2J\\x9b\\\\\n"),
            std::string::npos)
      << audit;
  std::string list;
  ASSERT_EQ(run({"list"}, &list), 0);
  EXPECT_EQ(std::count(list.begin(), list.end(), '\n'), 2) << list;
  EXPECT_NE(list.find("\tEVIL\\x1b]0;owned\\x07\\n\t10.0.0.7\\x0d\\n\t"), std::string::npos) << list;
  for (const std::string& printed : {audit, list}) {
    for (char c : printed) {
      unsigned char byte = static_cast<unsigned char>(c);
      EXPECT_TRUE(byte == '\n' || byte == '\t' || (byte >= 0x20 && byte < 0x7F)) << static_cast<int>(byte);
    }
  }
}


// Two server processes on one database: what an operator does with the
// admin command reaches both at once (each polls for it), and a banned name's post is
// refused with "2", which the game's own client takes as final.
class TwoServers : public Databases {};

bool ListedAtBoth(LiveServer& a, LiveServer& b, const std::string& line) {
  for (LiveServer* s : {&a, &b}) {
    auto list = GameLines(Exchange(s->Port(), GameGet("getScores.php")));
    if (std::find(list.begin(), list.end(), line) == list.end()) return false;
    auto page = Exchange(s->Port(), "GET / HTTP/1.0\r\n\r\n").bytes;
    if (page.find(">" + line.substr(0, line.find('.')) + "<") == std::string::npos) return false;
  }
  return true;
}

// Waits up to `within` for the entry to leave both; true when it did, with
// the time it took in *took.
bool GoneFromBoth(LiveServer& a, LiveServer& b, const std::string& line, milliseconds within, milliseconds* took) {
  auto start = std::chrono::steady_clock::now();
  auto until = start + within;
  do {
    bool gone = true;
    for (LiveServer* s : {&a, &b}) {
      auto list = GameLines(Exchange(s->Port(), GameGet("getScores.php")));
      auto page = Exchange(s->Port(), "GET / HTTP/1.0\r\n\r\n").bytes;
      gone = gone && std::find(list.begin(), list.end(), line) == list.end() &&
             page.find(">" + line.substr(0, line.find('.')) + "<") == std::string::npos;
    }
    *took = std::chrono::duration_cast<milliseconds>(std::chrono::steady_clock::now() - start);
    if (gone) return true;
    std::this_thread::sleep_for(milliseconds(20));
  } while (std::chrono::steady_clock::now() < until);
  return false;
}

TEST_P(TwoServers, HiddenAndBannedLeaveBothAtOnceAndTheGameTakesTheBanAsFinal) {
  ScratchDir a_dir, b_dir;
  LiveServer a(a_dir.path, {{"Database", database_}}), b(b_dir.path, {{"Database", database_}});
  ASSERT_TRUE(a.Start()) << a.Log();
  ASSERT_TRUE(b.Start()) << b.Log();
  ASSERT_EQ(PostScore(a.Port(), "FORGED", 9999999), "0");
  ASSERT_EQ(PostScore(b.Port(), "CHEAT", 8000000), "0");
  auto until = std::chrono::steady_clock::now() + kEventLimit;
  while (!ListedAtBoth(a, b, "CHEAT...............,8000000") && std::chrono::steady_clock::now() < until) {
    std::this_thread::sleep_for(milliseconds(50));
  }
  ASSERT_TRUE(ListedAtBoth(a, b, "FORGED..............,9999999"));
  ASSERT_TRUE(ListedAtBoth(a, b, "CHEAT...............,8000000"));

  // The real binary, as an operator runs it, settings from the environment.
  auto admin = [&](std::vector<std::string> words) {
    std::vector<std::string> argv = {CYLINDRIX_SERVER_BINARY, "admin"};
    argv.insert(argv.end(), words.begin(), words.end());
    int status = WaitExit(Spawn(argv, dir_.path + "/admin.log", nullptr, {"CYLINDRIX_SERVER_DATABASE=" + database_}));
    return WIFEXITED(status) ? WEXITSTATUS(status) : -1;
  };
  ASSERT_EQ(admin({"hide", "1", "--reason", "forged"}), 0)
      << (std::stringstream() << std::ifstream(dir_.path + "/admin.log").rdbuf()).str();
  // The wait ends when the entry is gone; the limit only bounds a failure
  // (the time taken is printed).
  milliseconds took{0};
  EXPECT_TRUE(GoneFromBoth(a, b, "FORGED..............,9999999", kEventLimit, &took));
  std::cout << "hidden entry gone from both servers after " << took.count() << " ms\n";
  ASSERT_EQ(admin({"ban", "name", "CHEAT", "--reason", "cheater"}), 0);
  EXPECT_TRUE(GoneFromBoth(a, b, "CHEAT...............,8000000", kEventLimit, &took));
  std::cout << "banned name gone from both servers after " << took.count() << " ms\n";
  EXPECT_EQ(PostScore(a.Port(), "CHEAT", 100), "2");
  EXPECT_EQ(PostScore(b.Port(), "CHEAT", 100), "2");

  // The game posts its banned entry once, hears "2" and tries no more.
  HeadlessPlatform hp;
  hp.net = std::make_unique<PosixNet>(NetTimeouts{5000, 5000});
  Program program(hp.Lend());
  program.fetched.host = "127.0.0.1";
  program.fetched.port = b.Port();
  program.tables = CreationDefaults();
  hp.display.max_frames = 2000;
  program.tables.online[0] = MakeScoreEntry("CHEAT", 7000, '1');
  SynchroniseScores(program);
  const auto& out = hp.console.out;
  EXPECT_EQ(std::count(out.begin(), out.end(), "returned: >2<"), 1);
  EXPECT_EQ(std::count_if(out.begin(), out.end(), [](const std::string& l) { return l.rfind("returned:", 0) == 0; }),
            1);
  EXPECT_EQ(GameLines(Exchange(b.Port(), GameGet("getScores.php"))).size(), 0u);
}

// A post made at one server shows at the other, as soon as it is listed
// there, with the date and season it was stored with.
TEST_P(TwoServers, APostIsListedAtTheOtherServerWithItsDate) {
  ScratchDir a_dir, b_dir;
  LiveServer a(a_dir.path, {{"Database", database_}}), b(b_dir.path, {{"Database", database_}});
  ASSERT_TRUE(a.Start()) << a.Log();
  ASSERT_TRUE(b.Start()) << b.Log();
  ASSERT_EQ(PostScore(b.Port(), "DATED", 4242), "0");
  auto until = std::chrono::steady_clock::now() + kEventLimit;
  while (!ListedAtBoth(a, b, "DATED...............,4242") && std::chrono::steady_clock::now() < until) {
    std::this_thread::sleep_for(milliseconds(20));
  }
  ASSERT_TRUE(ListedAtBoth(a, b, "DATED...............,4242"));
  auto api = [](LiveServer& s) {
    std::string reply = Exchange(s.Port(), "GET /api/v1/scores HTTP/1.0\r\n\r\n").bytes;
    return reply.substr(reply.find("\r\n\r\n") + 4);
  };
  const std::string at_b = api(b);
  EXPECT_EQ(at_b.find("\"posted\":null"), std::string::npos) << at_b;
  EXPECT_EQ(api(a), at_b);
}

INSTANTIATE_TEST_SUITE_P(Both, TwoServers, ::testing::Values("sqlite", "postgres"));

}  // namespace
}  // namespace cylindrix::server::testing
