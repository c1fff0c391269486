// Replays against the real server on both stores: taken for a stored post,
// checked off the request path, refused with a reason, limits answered, and
// the list that shows verified entries only.
#include <gtest/gtest.h>
#include <sqlite3.h>

#include <fstream>
#include <iterator>
#include <sstream>
#include <thread>

#include "cluster.h"
#include "game_client.h"
#include "live_server.h"
#include "online/replay_keep.h"
#include "online/sync.h"
#include "scores/score_entry.h"
#include "scores/score_file.h"
#include "server/admin.h"
#include "server/form.h"
#include "server/paths.h"
#include "server/replay_check.h"
#include "server/replays.h"
#include "server/settings.h"

#include "tests/game/recorded_games.h"

namespace cylindrix::server::testing {
namespace {

using std::chrono::milliseconds;

TEST(Base64Url, StrictDecodingAsATable) {
  struct Case {
    const char* text;
    bool ok;
    std::vector<uint8_t> bytes;
  } cases[] = {
      {"", true, {}},
      {"AA", true, {0}},
      {"_-8", true, {0xff, 0xef}},
      {"AAEC", true, {0, 1, 2}},
      {"AAECAw", true, {0, 1, 2, 3}},
      {"A", false, {}},       // a lone character holds no byte
      {"AB", false, {}},      // bits set past the end: a second text for the same byte
      {"AA==", false, {}},    // padding
      {"+/8", false, {}},     // the other alphabet
      {"AA AA", false, {}},
      {"AA\nAA", false, {}},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.text);
    auto decoded = Base64UrlDecode(c.text);
    ASSERT_EQ(decoded.has_value(), c.ok);
    if (!c.ok) continue;
    EXPECT_EQ(*decoded, c.bytes);
    EXPECT_EQ(Base64UrlEncode(*decoded), c.text);
  }
  std::vector<uint8_t> all(256 * 3 + 1);
  for (std::size_t i = 0; i < all.size(); ++i) all[i] = static_cast<uint8_t>(i * 7);
  EXPECT_EQ(Base64UrlDecode(Base64UrlEncode(all)), all);
}

// A list written before replays were kept (schema 3, as released) keeps its
// entries, unverified, and takes replays after the migration.
TEST(ReplayStore, AListFromBeforeReplaysIsMigratedWithItsEntries) {
  ScratchDir dir;
  const std::string path = dir.path + "/old.sqlite";
  sqlite3* db = nullptr;
  ASSERT_EQ(sqlite3_open(path.c_str(), &db), SQLITE_OK);
  ASSERT_EQ(sqlite3_exec(db,
                         "CREATE TABLE scores (id INTEGER PRIMARY KEY AUTOINCREMENT, name TEXT NOT NULL,"
                         " score INTEGER NOT NULL, posted_at INTEGER NOT NULL DEFAULT (strftime('%s','now')),"
                         " address TEXT NOT NULL DEFAULT '', prefix TEXT NOT NULL DEFAULT '',"
                         " season BIGINT NOT NULL DEFAULT 0, hidden INTEGER NOT NULL DEFAULT 0);"
                         "CREATE TABLE bans (kind TEXT NOT NULL, value TEXT NOT NULL, PRIMARY KEY (kind, value));"
                         "CREATE TABLE audit (id INTEGER PRIMARY KEY AUTOINCREMENT, at INTEGER NOT NULL,"
                         " action TEXT NOT NULL, target TEXT NOT NULL, reason TEXT NOT NULL);"
                         "CREATE INDEX scores_season_rank ON scores(season, score DESC, id, hidden, name, prefix);"
                         "CREATE INDEX scores_rank_all ON scores(score DESC, id, hidden, name, prefix);"
                         "INSERT INTO scores(name, score, address, prefix) VALUES"
                         " ('OLD.................', 700, '203.0.113.7', '203.0.113.0/24');"
                         "PRAGMA user_version = 3;",
                         nullptr, nullptr, nullptr),
            SQLITE_OK);
  sqlite3_close(db);

  std::string error;
  auto store = OpenSqliteStore({path, 1000}, &error);
  ASSERT_TRUE(store) << error;
  auto rows = ReadRows(*store);
  ASSERT_EQ(rows.size(), 1u);
  EXPECT_EQ(rows[0].name, "OLD.................");
  EXPECT_EQ(rows[0].score, 700);
  EXPECT_FALSE(rows[0].verified);
  ScoreRow row;
  bool found = true;
  ASSERT_TRUE(store->FindByRecordId("", &row, &found, &error)) << error;
  EXPECT_FALSE(found) << "an entry from before has no record id to name it by";

  ScoreRow posted("NEW.................", 900);
  posted.record_id = "0123456789abcdef0123456789abcdef";
  ASSERT_TRUE(store->AddAll({posted}, milliseconds(1000), &error)) << error;
  ASSERT_TRUE(store->FindByRecordId(posted.record_id, &row, &found, &error)) << error;
  ASSERT_TRUE(found);
  bool added = false;
  ASSERT_TRUE(store->AddReplay(row.id, "AAEC", &added, &error)) << error;
  EXPECT_TRUE(added);
  ASSERT_TRUE(store->MarkReplay(row.id, true, "", 1000, &error)) << error;
  ScoreQuery verified;
  verified.season = 0;
  verified.verified_only = true;
  ASSERT_TRUE(store->Read(verified, &rows, &error)) << error;
  ASSERT_EQ(rows.size(), 1u);
  EXPECT_EQ(rows[0].name, "NEW.................");
  EXPECT_TRUE(rows[0].verified);
}

// Only the best `kept` checked replays of a season keep their bytes; one
// still waiting for its check keeps them whatever its rank, or the check
// would find nothing to play.
TEST(ReplayStore, OnlyTheBestKeptOfASeasonKeepTheirBytesAndQueuedOnesWaitForTheirCheck) {
  ScratchDir dir;
  std::string error;
  auto store = OpenSqliteStore({dir.path + "/kept.sqlite", 1000}, &error);
  ASSERT_TRUE(store) << error;
  struct Posted {
    const char* name;
    int score;
    int64_t id = 0;
  } posted[] = {{"HIGH................", 900}, {"MID.................", 500}, {"LOW.................", 100}};
  for (int i = 0; i < 3; ++i) {
    ScoreRow row(posted[i].name, posted[i].score);
    row.record_id = std::string(31, '0') + std::to_string(i);
    ASSERT_TRUE(store->AddAll({row}, milliseconds(1000), &error)) << error;
    bool found = false;
    ASSERT_TRUE(store->FindByRecordId(row.record_id, &row, &found, &error)) << error;
    ASSERT_TRUE(found);
    posted[i].id = row.id;
    bool added = false;
    ASSERT_TRUE(store->AddReplay(row.id, "AAEC", &added, &error)) << error;
    ASSERT_TRUE(added);
  }
  auto bytes_and_state = [&](int i) {
    ScoreRow row;
    StoredReplay replay;
    bool found = false;
    EXPECT_TRUE(store->ReadReplay(posted[i].id, &row, &replay, &found, &error)) << error;
    return replay.replay + "/" + replay.state;
  };

  ASSERT_TRUE(store->MarkReplay(posted[0].id, true, "", 1, &error)) << error;
  EXPECT_EQ(bytes_and_state(0), "AAEC/verified");
  EXPECT_EQ(bytes_and_state(1), "AAEC/queued") << "a replay waiting for its check keeps its bytes";
  EXPECT_EQ(bytes_and_state(2), "AAEC/queued");

  ASSERT_TRUE(store->MarkReplay(posted[2].id, false, "the playback scored 0", 1, &error)) << error;
  ASSERT_TRUE(store->MarkReplay(posted[1].id, true, "", 1, &error)) << error;
  EXPECT_EQ(bytes_and_state(0), "AAEC/verified") << "the season's best keeps its bytes";
  EXPECT_EQ(bytes_and_state(1), "/verified") << "past the best one only the state stays";
  EXPECT_EQ(bytes_and_state(2), "/refused");
}

// The game's replay request, exactly as its client frames it.
std::string GameReplayPost(const std::string& body) {
  return "POST http://localhost/cylindrix/replay.php HTTP/1.0\r\nHost: Varnook\r\nContent-Length: " +
         std::to_string(body.size() + 5) + "\r\nContent-Type: application/x-www-form-urlencoded\r\n\r\n" + body +
         "\r\n\n\r\n";
}

std::string SendReplay(int port, const std::string& record_id, const std::string& text) {
  return ResultCode(Exchange(port, GameReplayPost("recID=" + record_id + "&replay=" + text)));
}

std::string Body(const Answer& answer) {
  std::size_t end = answer.bytes.find("\r\n\r\n");
  return end == std::string::npos ? std::string() : answer.bytes.substr(end + 4);
}

Answer Get(int port, const std::string& target) {
  return Exchange(port, "GET " + target + " HTTP/1.0\r\n\r\n");
}

// The body served at `target` once it holds `text` (asked again for up to
// 60 s), or the last one.
std::string Served(int port, const std::string& target, const std::string& text) {
  std::string body;
  for (auto give_up = Clock::now() + std::chrono::seconds(60); Clock::now() < give_up;) {
    body = Body(Get(port, target));
    if (body.find(text) != std::string::npos) break;
    std::this_thread::sleep_for(milliseconds(50));
  }
  return body;
}

// The replay of a real game played through the program that ranked and
// was named, its player ending it after `frames` frames; empty when none of
// the first seeds made one.
std::vector<uint8_t> NamedGame(int frames) {
  for (uint32_t seed = 1; seed < 20; ++seed) {
    for (auto& game : cylindrix::testing::RecordGames(seed, 1, cylindrix::testing::Player::Greedy, frames, false)) {
      if (game.named) return std::move(game.bytes);
    }
  }
  return {};
}

// A database of the kind under test, shared by the server and the test.
class Replays : public ::testing::TestWithParam<const char*> {
 protected:
  void SetUp() override {
    if (std::string(GetParam()) == "postgres") {
      ASSERT_TRUE(cluster_.Start()) << cluster_.Why();
      database_ = cluster_.NewDatabase("scores");
      ASSERT_FALSE(database_.empty());
    } else {
      database_ = dir_.path + "/scores.sqlite";
    }
  }
  std::unique_ptr<ScoreStore> Open() {
    if (std::string(GetParam()) == "postgres") {
      PostgresOptions options;
      options.uri = database_;
      return OpenPostgresStore(options);
    }
    std::string error;
    auto store = OpenSqliteStore({database_, 1000}, &error);
    EXPECT_TRUE(store) << error;
    return store;
  }
  LiveServer Server(std::map<std::string, std::string> settings = {}) {
    settings["Database"] = database_;
    return LiveServer(dir_.path, settings);
  }
  // Posts `name` and `score` as the game does; the record id it used.
  static std::string Post(int port, const std::string& name, int score) {
    Challenge c = GetChallenge(port);
    EXPECT_GE(c.value, 0);
    EXPECT_EQ(PostAnswer(port, c, name, score), "0");
    return c.record_id;
  }
  // The entry stored under `record_id`, and its replay's state once it is
  // no longer queued (waiting kEventLimit at most); state empty without a replay.
  std::pair<ScoreRow, StoredReplay> Settled(ScoreStore& store, const std::string& record_id) {
    ScoreRow row;
    bool found = false;
    std::string error;
    EXPECT_TRUE(store.FindByRecordId(record_id, &row, &found, &error)) << error;
    EXPECT_TRUE(found) << record_id;
    std::vector<std::pair<int64_t, StoredReplay>> states;
    for (auto give_up = Clock::now() + kEventLimit; Clock::now() < give_up;) {
      EXPECT_TRUE(store.ReadReplayStates({row.id}, &states, &error)) << error;
      if (states.empty() || states[0].second.state != "queued") break;
      std::this_thread::sleep_for(milliseconds(20));
    }
    return {row, states.empty() ? StoredReplay{} : states[0].second};
  }
  std::string Admin(const std::vector<std::string>& args, int* status) {
    Settings settings = DefaultSettings();
    settings.database = database_;
    std::ostringstream out, err;
    *status = RunAdmin(settings, args, out, err);
    return out.str() + err.str();
  }

  ScratchDir dir_;
  PostgresCluster cluster_;
  std::string database_;
};

TEST_P(Replays, AForgedPostWithoutAReplayStaysUnverifiedAndAVerifiedListLeavesItOut) {
  {
    LiveServer server = Server();
    ASSERT_TRUE(server.Start()) << server.Log();
    // The constants of the build and one multiplication: a post like any other.
    Post(server.Port(), "CHEAT", 9999999);
    Answer list = Get(server.Port(), "/cylindrix/getScores.php");
    EXPECT_NE(Head(list).find("\r\nCylindrix-Replays: 1"), std::string::npos) << Head(list);
    EXPECT_EQ(GameLines(list), std::vector<std::string>{"CHEAT...............,9999999"});
    std::string json = Body(Get(server.Port(), "/api/v1/scores"));
    EXPECT_NE(json.find("\"name\":\"CHEAT\",\"score\":9999999,"), std::string::npos) << json;
    EXPECT_NE(json.find("\"verified\":false"), std::string::npos) << json;
    EXPECT_EQ(json.find("\"verified\":true"), std::string::npos) << json;
    std::string page = Body(Get(server.Port(), "/"));
    EXPECT_NE(page.find(">CHEAT<"), std::string::npos);
    EXPECT_EQ(page.find("?watch="), std::string::npos);
  }
  LiveServer server = Server({{"Listing", "verified"}});
  ASSERT_TRUE(server.Start()) << server.Log();
  // A forged post made while only verified entries are listed is not listed either.
  Post(server.Port(), "CHEAT TOO", 9999998);
  EXPECT_TRUE(GameLines(Get(server.Port(), "/cylindrix/getScores.php")).empty());
  for (const char* target : {"/api/v1/scores", "/", "/api/v1/scores?season=all", "/?name=CHEAT"}) {
    SCOPED_TRACE(target);
    std::string body = Body(Get(server.Port(), target));
    EXPECT_NE(body.find(target[1] == 'a' ? "\"scores\":[]" : "No "), std::string::npos) << body;
    EXPECT_EQ(body.find("\"name\":\"CHEAT"), std::string::npos);
    EXPECT_EQ(body.find("class=\"name\">CHEAT"), std::string::npos);
  }
}

TEST_P(Replays, AGarbageReplayIsRefusedWithItsReasonAndNotServed) {
  LiveServer server = Server();
  ASSERT_TRUE(server.Start()) << server.Log();
  const std::string record_id = Post(server.Port(), "FORGER", 500000);
  const std::string garbage = "bm90IGEgcmVwbGF5IGF0IGFsbA";  // "not a replay at all"
  EXPECT_EQ(SendReplay(server.Port(), record_id, garbage), "0");
  auto store = Open();
  ASSERT_TRUE(store);
  auto [row, replay] = Settled(*store, record_id);
  EXPECT_EQ(replay.state, "refused");
  EXPECT_FALSE(replay.reason.empty());
  // A post takes one replay.
  EXPECT_EQ(SendReplay(server.Port(), record_id, garbage), "2");

  EXPECT_EQ(Status(Get(server.Port(), "/api/v1/replays/" + std::to_string(row.id))), 404);
  std::string json = Body(Get(server.Port(), "/api/v1/scores"));
  EXPECT_NE(json.find("\"name\":\"FORGER\""), std::string::npos) << json;
  EXPECT_NE(json.find("\"id\":null,\"verified\":false}"), std::string::npos) << json;
  std::string metrics = Body(Get(server.Port(), "/metrics"));
  EXPECT_NE(metrics.find("\ncylindrix_replay_checks_total 1\n"), std::string::npos) << metrics;
  EXPECT_NE(metrics.find("\ncylindrix_replays_refused_total 1\n"), std::string::npos) << metrics;
  EXPECT_NE(metrics.find("\ncylindrix_replays_queued 0\n"), std::string::npos) << metrics;

  // The operator sees why, checks again, and can take the bytes as sent.
  int status = 0;
  std::string listed = Admin({"list"}, &status);
  EXPECT_EQ(status, 0);
  EXPECT_NE(listed.find("\trefused: " + replay.reason + "\n"), std::string::npos) << listed;
  std::string verified = Admin({"verify", std::to_string(row.id)}, &status);
  EXPECT_EQ(status, 0) << verified;
  EXPECT_NE(verified.find("refused: "), std::string::npos) << verified;
  const std::string file = dir_.path + "/entry.replay";
  std::string written = Admin({"replay", std::to_string(row.id), file}, &status);
  EXPECT_EQ(status, 0) << written;
  std::ifstream in(file, std::ios::binary);
  std::string bytes((std::istreambuf_iterator<char>(in)), std::istreambuf_iterator<char>());
  EXPECT_EQ(bytes, "not a replay at all");
  EXPECT_NE(Admin({"replay", "999", file}, &status).find("has no replay"), std::string::npos);
  EXPECT_EQ(status, 1);
}

// Each limit and refusal answers with its code and leaves the entry as it was.
TEST_P(Replays, LimitsAndRefusalsAreAnsweredAndTheEntryStaysAsItWas) {
  LiveServer server = Server({{"ReplayBytes", "30"}, {"ReplayBurst", "6"}, {"ReplaysPerMinute", "0.001"}});
  ASSERT_TRUE(server.Start()) << server.Log();
  const std::string record_id = Post(server.Port(), "LIMITED", 1000);
  const std::string fits(40, 'A');  // 30 bytes
  struct Case {
    std::string body;
    const char* code;
  } cases[] = {
      {"recID=nosuchrecord&replay=" + fits, "7"},
      {"recID=" + record_id + "&replay=" + std::string(44, 'A'), "3"},  // 33 bytes
      {"recID=" + record_id + "&replay=" + std::string(400000, 'A'), "3"},
      {"recID=" + record_id + "&replay=AA%3D%3D", "9"},
      {"recID=" + record_id + "&replay=", "9"},
      {"replay=" + fits, "9"},
      {"recID=" + record_id + "&replay=" + fits, "1"},  // the seventh from this address
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.body.substr(0, 60));
    EXPECT_EQ(ResultCode(Exchange(server.Port(), GameReplayPost(c.body))), c.code);
  }
  // Past what any replay needs, the request itself is refused.
  EXPECT_EQ(Status(Exchange(server.Port(), "POST /cylindrix/replay.php HTTP/1.0\r\nContent-Length: " +
                                                std::to_string(kReplayBodyLimit + 1) + "\r\n\r\nrecID=")),
            413);
  // A post keeps its small body limit.
  EXPECT_EQ(Status(Exchange(server.Port(), GamePost(std::string(4096, 'A')))), 413);
  auto store = Open();
  ASSERT_TRUE(store);
  auto [row, replay] = Settled(*store, record_id);
  EXPECT_EQ(replay.state, "");
  EXPECT_FALSE(row.verified);
  EXPECT_EQ(row.score, 1000);

  // No room in the queue: nothing is kept.
  server.Stop(SIGTERM);
  LiveServer full = Server({{"ReplayQueue", "0"}});
  ASSERT_TRUE(full.Start()) << full.Log();
  EXPECT_EQ(SendReplay(full.Port(), record_id, fits), "4");
  EXPECT_EQ(Settled(*store, record_id).second.state, "");
  EXPECT_EQ(SendReplay(full.Port(), record_id, fits), "4");
}

// A real game's replay, checked by the game's core: verified, listed with
// its Watch link, and served as it was sent; the same replay under a score
// it did not reach is refused.
TEST_P(Replays, ARealGamesReplayGetsItsEntryVerified) {
  const std::vector<uint8_t> bytes = NamedGame(600);
  ASSERT_FALSE(bytes.empty());
  ReplayCheck played = CheckReplay(bytes);
  ASSERT_TRUE(played.reached) << played.reason;
  std::string name(ShownName(played.name));

  LiveServer server = Server({{"Listing", "verified"}});
  ASSERT_TRUE(server.Start()) << server.Log();
  const std::string honest = Post(server.Port(), name, static_cast<int>(played.score));
  const std::string inflated = Post(server.Port(), name, static_cast<int>(played.score) + 1);
  EXPECT_EQ(SendReplay(server.Port(), honest, Base64UrlEncode(bytes)), "0");
  EXPECT_EQ(SendReplay(server.Port(), inflated, Base64UrlEncode(bytes)), "0");
  auto store = Open();
  ASSERT_TRUE(store);
  auto [row, replay] = Settled(*store, honest);
  EXPECT_EQ(replay.state, "verified") << replay.reason;
  auto refused = Settled(*store, inflated).second;
  EXPECT_EQ(refused.state, "refused");
  EXPECT_NE(refused.reason.find("the playback scored"), std::string::npos) << refused.reason;

  // Listed once the list is read again after the check.
  const std::string line = played.name + "," + std::to_string(played.score);
  EXPECT_EQ(Served(server.Port(), "/cylindrix/getScores.php", line), "bof\n" + line + "\n");
  EXPECT_NE(Body(Get(server.Port(), "/api/v1/scores")).find("\"id\":" + std::to_string(row.id) + ",\"verified\":true}"),
            std::string::npos);
  EXPECT_NE(Body(Get(server.Port(), "/")).find("/play/?watch=" + std::to_string(row.id)), std::string::npos);
  Answer served = Get(server.Port(), "/api/v1/replays/" + std::to_string(row.id));
  EXPECT_EQ(Status(served), 200);
  EXPECT_EQ(Body(served), std::string(bytes.begin(), bytes.end()));
}

// Real games played through the program: the results that entered the
// online table wait there with their replays kept beside the score file.
// The game's own sync posts each and sends its replay; every entry gets
// verified. The list holds 100 entries, so the sync's last fetch replaces
// the whole online table: nothing is pending, and no replay is kept.
TEST_P(Replays, TheGamesOwnSyncGetsItsRealResultsVerified) {
  MemoryFiles played;
  cylindrix::testing::RecordGames(4, 3, cylindrix::testing::Player::Greedy, 1500, false, &played);
  ScoreFileRead read = ReadScoreFile(played);
  ASSERT_EQ(read.found, ScoreFileRead::Found::Valid);
  std::vector<std::pair<std::string, int32_t>> pending;
  for (const ScoreEntry& entry : read.tables.online) {
    if (EntryFlag(entry) == '1') pending.emplace_back(EntryName(entry), EntryScore(entry));
  }
  ASSERT_FALSE(pending.empty());
  ASSERT_EQ(pending.size(), ReadKeptReplays(played).size()) << "each result waits with its replay";

  constexpr int kFillers = 100;
  auto store = Open();
  ASSERT_TRUE(store);
  for (int n = 1; n <= kFillers; ++n) {
    std::string name = "FILLER" + std::to_string(n);
    name.resize(kEntryNameLength, '.');
    ASSERT_TRUE(store->Add(name, n));
  }
  for (const auto& [name, score] : pending) ASSERT_GT(score, kFillers) << name;

  LiveServer server = Server();
  ASSERT_TRUE(server.Start()) << server.Log();
  Game game(server.Port());
  auto& files = static_cast<MemoryFiles&>(*game.hp.files);
  files.files = played.files;
  game.program->tables = read.tables;
  SynchroniseScores(*game.program);
  const auto& out = game.hp.console.out;
  EXPECT_EQ(std::count(out.begin(), out.end(), "returned: >0<"), static_cast<long>(pending.size()));
  EXPECT_TRUE(game.Printed("SUCCESS = 1"));
  for (const ScoreEntry& entry : game.program->tables.online) EXPECT_EQ(EntryFlag(entry), '0') << EntryPlain(entry);
  EXPECT_FALSE(files.files.contains(kReplayFileName)) << "nothing is pending: no replay is kept";

  // Checked off the request path: the list marks them once that is done.
  auto marked = [](const std::string& json) {
    std::size_t count = 0;
    for (std::size_t at = 0; (at = json.find("\"verified\":true}", at)) != std::string::npos; ++at) ++count;
    return count;
  };
  std::string json;
  for (auto give_up = Clock::now() + kEventLimit; Clock::now() < give_up;) {
    json = Body(Get(server.Port(), "/api/v1/scores"));
    if (marked(json) == pending.size()) break;
    std::this_thread::sleep_for(milliseconds(50));
  }
  EXPECT_EQ(marked(json), pending.size()) << json;
  std::vector<std::pair<std::string, int32_t>> stored;
  std::vector<int64_t> ids;
  for (const ScoreRow& row : ReadRows(*store)) {
    if (row.name.starts_with("FILLER")) continue;
    stored.emplace_back(row.name, row.score);
    ids.push_back(row.id);
    EXPECT_TRUE(row.verified) << row.name;
  }
  std::sort(pending.begin(), pending.end());
  std::sort(stored.begin(), stored.end());
  EXPECT_EQ(stored, pending);
  std::vector<std::pair<int64_t, StoredReplay>> states;
  std::string error;
  ASSERT_TRUE(store->ReadReplayStates(ids, &states, &error)) << error;
  ASSERT_EQ(states.size(), ids.size());
  for (const auto& [id, state] : states) EXPECT_EQ(state.state, "verified") << id << ": " << state.reason;
}

// Replays taken but not yet checked when their server stopped wait in the
// database as "queued". The next server to start checks them, but not one
// that another server holds a claim on; a claim that lapsed (its server
// gone halfway through a check) is taken over.
TEST_P(Replays, ReplaysLeftQueuedAreCheckedByTheNextServer) {
  const std::vector<uint8_t> bytes = NamedGame(600);
  ASSERT_FALSE(bytes.empty());
  ReplayCheck played = CheckReplay(bytes);
  ASSERT_TRUE(played.reached) << played.reason;
  const std::string name(ShownName(played.name));
  std::vector<std::string> record_ids;
  {
    LiveServer server = Server();
    ASSERT_TRUE(server.Start()) << server.Log();
    for (int i = 0; i < 3; ++i) record_ids.push_back(Post(server.Port(), name, static_cast<int>(played.score)));
  }
  // As the server that took them left them: kept and queued, and the
  // first claimed by a server still checking it, the second by one long gone.
  auto store = Open();
  ASSERT_TRUE(store);
  std::vector<int64_t> ids;
  std::string error;
  for (const std::string& record_id : record_ids) {
    ScoreRow row;
    bool found = false, added = false;
    ASSERT_TRUE(store->FindByRecordId(record_id, &row, &found, &error)) << error;
    ASSERT_TRUE(found);
    ASSERT_TRUE(store->AddReplay(row.id, Base64UrlEncode(bytes), &added, &error)) << error;
    ASSERT_TRUE(added);
    ids.push_back(row.id);
  }
  const int64_t now = std::time(nullptr);
  const int64_t lapsed = now - ReplayDesk::ClaimLapse(ReplayLimitsOf(DefaultSettings())).count();
  bool claimed = false;
  ASSERT_TRUE(store->ClaimReplay(ids[0], now, lapsed, &claimed, &error)) << error;
  EXPECT_TRUE(claimed);
  ASSERT_TRUE(store->ClaimReplay(ids[0], now, lapsed, &claimed, &error)) << error;
  EXPECT_FALSE(claimed) << "a claim is held once";
  ASSERT_TRUE(store->ClaimReplay(ids[1], lapsed - 60, lapsed, &claimed, &error)) << error;
  EXPECT_TRUE(claimed);

  // One checker, taking them in the order they came: the claimed one first.
  LiveServer next = Server({{"ReplayCheckers", "1"}});
  ASSERT_TRUE(next.Start()) << next.Log();
  for (std::size_t i : {1u, 2u}) {
    SCOPED_TRACE(i);
    auto [row, replay] = Settled(*store, record_ids[i]);
    EXPECT_EQ(replay.state, "verified") << replay.reason;
  }
  std::vector<std::pair<int64_t, StoredReplay>> states;
  ASSERT_TRUE(store->ReadReplayStates({ids[0]}, &states, &error)) << error;
  ASSERT_EQ(states.size(), 1u);
  EXPECT_EQ(states[0].second.state, "queued") << "left to the server that claimed it";
  std::string metrics = Body(Get(next.Port(), "/metrics"));
  EXPECT_NE(metrics.find("\ncylindrix_replay_checks_total 2\n"), std::string::npos) << metrics;
}

// The CPU time one check may take, on a real long game: past the smallest
// limit the replay is refused for the time limit and the entry stays as it
// was posted, unverified; the same replay under the normal limit gets its
// entry verified.
TEST_P(Replays, ACheckPastItsCpuTimeIsRefusedForTheTimeLimit) {
  const std::vector<uint8_t> bytes = NamedGame(3000);
  ASSERT_FALSE(bytes.empty());
  ReplayCheck played = CheckReplay(bytes);
  ASSERT_TRUE(played.reached) << played.reason;
  ASSERT_GT(played.frames, 3000u);
  const std::string name(ShownName(played.name));
  const int score = static_cast<int>(played.score);
  auto store = Open();
  ASSERT_TRUE(store);
  {
    LiveServer server = Server({{"ReplayCheckTime", "1"}});
    ASSERT_TRUE(server.Start()) << server.Log();
    const std::string record_id = Post(server.Port(), name, score);
    EXPECT_EQ(SendReplay(server.Port(), record_id, Base64UrlEncode(bytes)), "0");
    auto [row, replay] = Settled(*store, record_id);
    EXPECT_EQ(replay.state, "refused");
    EXPECT_EQ(replay.reason, "time limit");
    auto rows = ReadRows(*store);
    ASSERT_EQ(rows.size(), 1u);
    EXPECT_FALSE(rows[0].verified);
    EXPECT_EQ(rows[0].score, score);
    EXPECT_EQ(rows[0].name, played.name);
    EXPECT_NE(Body(Get(server.Port(), "/api/v1/scores")).find("\"id\":null,\"verified\":false}"), std::string::npos);
  }
  LiveServer server = Server();
  ASSERT_TRUE(server.Start()) << server.Log();
  const std::string record_id = Post(server.Port(), name, score);
  EXPECT_EQ(SendReplay(server.Port(), record_id, Base64UrlEncode(bytes)), "0");
  auto [row, replay] = Settled(*store, record_id);
  EXPECT_EQ(replay.state, "verified") << replay.reason;
}

INSTANTIATE_TEST_SUITE_P(Both, Replays, ::testing::Values("sqlite", "postgres"));

}  // namespace
}  // namespace cylindrix::server::testing
