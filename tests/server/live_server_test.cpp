// The real server process on a loopback port, spoken to with raw bytes.
#include <gtest/gtest.h>

#include <atomic>
#include <functional>
#include <mutex>
#include <set>

#include "live_server.h"
#include "server/store.h"

namespace cylindrix::server::testing {
namespace {

using std::chrono::milliseconds;

// A challenge whose answer has the property asked for (tried a few times).
Challenge ChallengeWhere(int port, const std::function<bool(int64_t)>& wanted) {
  for (int i = 0; i < 64; ++i) {
    Challenge c = GetChallenge(port);
    if (c.value >= 0 && wanted(c.value)) return c;
  }
  return {};
}

TEST(LiveServer, RawRequestTable) {
  ScratchDir dir;
  // Secret-looking constants, to show they stay out of the log.
  const uint32_t m = 987654321, a = 123456789;
  LiveServer server(dir.path, {{"SolutionMultiplier", std::to_string(m)},
                               {"SolutionAddend", std::to_string(a)},
                               {"ChallengeLifetime", "1"},
                               {"ChallengeBurst", "1000"},
                               {"PostBurst", "1000"},
                               {"OpenChallengesPerAddress", "1000"}});
  ASSERT_TRUE(server.Start()) << server.Log();
  const int port = server.port();

  auto post = [&](const std::string& name, const std::string& score, int64_t offset = 0) {
    Challenge c = GetChallenge(port);
    return GamePost(PostBody(c.record_id, GameSolution(c.value, m, a) + offset, name, score));
  };
  std::string genuine;  // kept for the replay row
  struct Row {
    const char* what;
    std::function<std::string()> bytes;
    int status;
    std::string result;  // the post's result code; empty for other requests
  };
  const std::vector<Row> rows = {
      {"the game's score list request", [] { return GameGet("getScores.php"); }, 200, ""},
      {"the game's challenge request", [] { return GameGet("challenge.php"); }, 200, ""},
      {"the game's post", [&] { return genuine = post("JOHN................", "12000"); }, 200, "0"},
      {"replayed record id", [&] { return genuine; }, 200, "7"},
      {"unknown record id", [&] { return GamePost(PostBody("0123456789abcdef0123456789abcdef", 1, "JOHN", "5")); },
       200, "7"},
      {"expired record id",
       [&] {
         std::string body = post("LATE", "5");
         std::this_thread::sleep_for(milliseconds(1100));
         return body;
       },
       200, "7"},
      {"wrong solution", [&] { return post("JOHN", "12000", 1); }, 200, "6"},
      {"solution past 32 bits, wrapped",
       [&] {
         Challenge c = ChallengeWhere(port, [&](int64_t v) { return v * m + a > 0xFFFFFFFFLL; });
         return GamePost(PostBody(c.record_id, GameSolution(c.value, m, a), "WRAP", "300"));
       },
       200, "0"},
      {"negative solution sent unsigned",
       [&] {
         Challenge c = ChallengeWhere(port, [&](int64_t v) { return GameSolution(v, m, a) < 0; });
         return GamePost(PostBody(c.record_id, static_cast<uint32_t>(GameSolution(c.value, m, a)), "UNSIGNED", "200"));
       },
       200, "0"},
      {"quote in the name", [&] { return post("O'NEIL", "100"); }, 200, "9"},
      {"SQL in the name", [&] { return post("X');DELETE FROM scores;--", "100"); }, 200, "9"},
      {"markup in the name", [&] { return post("<B>HI</B>", "100"); }, 200, "9"},
      {"the marker in the name", [&] { return post("bof", "100"); }, 200, "9"},
      {"comma in the name", [&] { return post("A,9999999", "100"); }, 200, "9"},
      {"name of 21 characters", [&] { return post("ABCDEFGHIJKLMNOPQRSTU", "100"); }, 200, "9"},
      {"score above 9,999,999", [&] { return post("BIG", "10000000"); }, 200, "9"},
      {"negative score", [&] { return post("NEG", "-1000"); }, 200, "9"},
      {"header over 8 KiB",
       [] { return "GET /cylindrix/getScores.php HTTP/1.0\r\nX-Pad: " + std::string(9000, 'x') + "\r\n\r\n"; }, 431,
       ""},
      {"body over 2 KiB", [] { return GamePost("recID=x&name=" + std::string(3000, 'A')); }, 413, ""},
      {"Content-Length not a number",
       [] { return "POST /cylindrix/updateScores.php HTTP/1.0\r\nContent-Length: 12a\r\n\r\nrecID=x"; }, 400, ""},
      {"not HTTP", [] { return std::string("\x16\x03\x01\x02\x00 hello\r\n\r\n", 16); }, 400, ""},
      {"unknown page", [] { return GameGet("admin.php"); }, 404, ""},
      {"the score list again: the server serves on", [] { return GameGet("getScores.php"); }, 200, ""},
  };
  for (const Row& row : rows) {
    SCOPED_TRACE(row.what);
    Answer answer = Exchange(port, row.bytes(), milliseconds(2000));
    EXPECT_TRUE(answer.closed) << "the connection is closed after the answer";
    EXPECT_EQ(Status(answer), row.status) << answer.bytes;
    EXPECT_EQ(Head(answer).find("bof"), std::string::npos) << "no header holds the marker";
    if (!row.result.empty()) {
      auto lines = GameLines(answer);
      ASSERT_FALSE(lines.empty()) << answer.bytes;
      EXPECT_EQ(lines[0], row.result);
    }
  }
  auto challenge = GameLines(Exchange(port, GameGet("challenge.php")));
  ASSERT_EQ(challenge.size(), 2u);
  EXPECT_EQ(challenge[0].size(), 32u);
  EXPECT_EQ(std::to_string(std::stoll(challenge[1])), challenge[1]);

  auto list = GameLines(Exchange(port, GameGet("getScores.php")));
  EXPECT_EQ(list, (std::vector<std::string>{"JOHN................,12000", "WRAP................,300",
                                            "UNSIGNED............,200"}));
  EXPECT_EQ(server.Log().find(std::to_string(m)), std::string::npos);
  EXPECT_EQ(server.Log().find(std::to_string(a)), std::string::npos);
}

TEST(LiveServer, ToolsMayKeepHttp11ConnectionsOpen) {
  ScratchDir dir;
  LiveServer server(dir.path);
  ASSERT_TRUE(server.Start()) << server.Log();
  int fd = Connect(server.port());
  ASSERT_GE(fd, 0);
  // Two requests in one write: both answered, and the connection stays open.
  ASSERT_TRUE(SendAll(fd, "GET /cylindrix/getScores.php HTTP/1.1\r\nHost: a\r\n\r\n"
                          "GET / HTTP/1.1\r\nHost: a\r\n\r\n"));
  Answer both = ReadAll(fd, milliseconds(500));
  EXPECT_FALSE(both.closed);
  EXPECT_NE(both.bytes.find("HTTP/1.1 200 OK"), std::string::npos);
  EXPECT_NE(both.bytes.find("<title>Cylindrix high scores</title>"), std::string::npos);
  EXPECT_NE(both.bytes.find("Connection: keep-alive"), std::string::npos);
  // "Connection: close" is honoured.
  ASSERT_TRUE(SendAll(fd, "GET /cylindrix/challenge.php HTTP/1.1\r\nHost: a\r\nConnection: close\r\n\r\n"));
  Answer last = ReadAll(fd, milliseconds(2000));
  EXPECT_TRUE(last.closed);
  EXPECT_EQ(GameLines(last).size(), 2u);
  close(fd);
}

TEST(LiveServer, SlowClientsDoNotHoldUpOthersAndRunOutOfTime) {
  ScratchDir dir;
  LiveServer server(dir.path, {{"RequestTimeout", "2"}});
  ASSERT_TRUE(server.Start()) << server.Log();
  int slow = Connect(server.port());
  int silent = Connect(server.port());
  ASSERT_GE(slow, 0);
  ASSERT_GE(silent, 0);
  // The slow client drips its request a byte every 100 ms, on its own thread;
  // it stops when the server closes or after 60 bytes.
  std::thread dripper([&] {
    std::string request = "GET /cylindrix/getScores.php HTTP/1.0\r\nX-Slow: " + std::string(40, 'z') + "\r\n\r\n";
    for (std::size_t i = 0; i < 60 && i < request.size(); ++i) {
      if (!SendAll(slow, request.substr(i, 1))) break;
      std::this_thread::sleep_for(milliseconds(100));
    }
  });
  auto start = Clock::now();
  for (int i = 0; i < 10; ++i) {
    Answer answer = Exchange(server.port(), GameGet("getScores.php"), milliseconds(1000));
    EXPECT_EQ(Status(answer), 200);
    EXPECT_TRUE(answer.closed);
  }
  EXPECT_LT(Clock::now() - start, std::chrono::seconds(2)) << "the others were answered while the slow one dripped";
  Answer late = ReadAll(slow, milliseconds(4000));
  EXPECT_EQ(Status(late), 408);
  EXPECT_TRUE(late.closed);
  Answer quiet = ReadAll(silent, milliseconds(4000));
  EXPECT_TRUE(quiet.closed) << "a client that sends nothing is dropped at the deadline";
  EXPECT_EQ(quiet.bytes, "");
  shutdown(slow, SHUT_RDWR);
  dripper.join();
  close(slow);
  close(silent);
}

TEST(LiveServer, ConnectionCapsInAllAndPerAddress) {
  ScratchDir dir;
  LiveServer server(dir.path, {{"MaxConnections", "5"}, {"MaxConnectionsPerAddress", "3"}});
  ASSERT_TRUE(server.Start()) << server.Log();
  const int port = server.port();
  std::vector<int> held;
  for (const char* source : {"127.0.0.1", "127.0.0.1", "127.0.0.1", "127.0.0.2", "127.0.0.2"}) {
    held.push_back(Connect(port, source));
    ASSERT_GE(held.back(), 0);
  }
  // Each refusal must come at once, not after the request time-out.
  struct Row {
    const char* source;
    const char* what;
  } refused[] = {{"127.0.0.1", "fourth from one address"}, {"127.0.0.3", "sixth in all"}};
  for (const Row& row : refused) {
    int fd = Connect(port, row.source);
    ASSERT_GE(fd, 0);
    SendAll(fd, GameGet("getScores.php"));
    Answer answer = ReadAll(fd, milliseconds(1000));
    close(fd);
    EXPECT_TRUE(answer.closed) << row.what;
    EXPECT_TRUE(Status(answer) == 503 || answer.bytes.empty()) << row.what << ": " << answer.bytes;
  }
  close(held[0]);
  held.erase(held.begin());
  int status = 0;
  for (int i = 0; i < 50 && status != 200; ++i) {  // until the server has seen the close
    std::this_thread::sleep_for(milliseconds(20));
    status = Status(Exchange(port, GameGet("getScores.php"), milliseconds(1000)));
  }
  EXPECT_EQ(status, 200) << "a freed place is taken again";
  for (int fd : held) close(fd);
}

TEST(LiveServer, TwoHundredConcurrentPostsStoreTwoHundredEntries) {
  ScratchDir dir;
  LiveServer server(dir.path, {{"ChallengeBurst", "100000"},
                               {"PostBurst", "100000"},
                               {"OpenChallengesPerAddress", "100000"},
                               {"MaxConnections", "5000"},
                               {"MaxConnectionsPerAddress", "5000"}});
  ASSERT_TRUE(server.Start()) << server.Log();
  std::vector<std::string> results(200);
  std::vector<std::thread> clients;
  for (int i = 0; i < 200; ++i) {
    clients.emplace_back([&, i] { results[i] = PostScore(server.port(), "P" + std::to_string(i), 1000 + i); });
  }
  for (std::thread& t : clients) t.join();
  for (int i = 0; i < 200; ++i) EXPECT_EQ(results[i], "0") << i;
  std::string error;
  auto store = OpenSqliteStore({server.database(), 5000}, &error);
  ASSERT_TRUE(store) << error;
  auto rows = ReadRows(*store);
  EXPECT_EQ(rows.size(), 200u);
  std::set<std::string> names;
  for (const ScoreRow& row : rows) names.insert(row.name);
  EXPECT_EQ(names.size(), 200u);
}

TEST(LiveServer, KilledMidStreamLosesNoAcknowledgedPost) {
  ScratchDir dir;
  std::map<std::string, std::string> settings = {
      {"ChallengeBurst", "100000"}, {"PostBurst", "100000"}, {"OpenChallengesPerAddress", "100000"}};
  LiveServer server(dir.path, settings);
  ASSERT_TRUE(server.Start()) << server.Log();
  std::mutex mutex;
  std::vector<std::string> acknowledged;
  std::atomic<int> sent{0};
  std::atomic<bool> stop{false};
  std::vector<std::thread> clients;
  for (int t = 0; t < 6; ++t) {
    clients.emplace_back([&, t] {
      for (int i = 0; i < 3000 && !stop; ++i) {  // bounded; normally ends at the kill
        std::string name = "K" + std::to_string(t) + "-" + std::to_string(i);
        ++sent;
        std::string result = PostScore(server.port(), name, i);
        if (result == "0") {
          std::lock_guard lock(mutex);
          acknowledged.push_back(name);
        } else if (result.empty()) {
          return;  // the server is gone
        }
      }
    });
  }
  for (int i = 0; i < 1000; ++i) {
    {
      std::lock_guard lock(mutex);
      if (acknowledged.size() >= 150) break;
    }
    std::this_thread::sleep_for(milliseconds(10));
  }
  int status = server.Stop(SIGKILL);
  stop = true;
  for (std::thread& t : clients) t.join();
  EXPECT_TRUE(WIFSIGNALED(status));
  ASSERT_GE(acknowledged.size(), 150u);

  std::string error;
  auto store = OpenSqliteStore({server.database(), 5000}, &error);
  ASSERT_TRUE(store) << error;
  std::set<std::string> stored;
  for (const ScoreRow& row : ReadRows(*store)) stored.insert(std::string(row.name.substr(0, row.name.find('.'))));
  for (const std::string& name : acknowledged) EXPECT_TRUE(stored.count(name)) << name << " was acknowledged";
  EXPECT_LE(stored.size(), static_cast<std::size_t>(sent.load()));

  LiveServer again(dir.path, settings);  // and the database opens again
  ASSERT_TRUE(again.Start()) << again.Log();
  EXPECT_EQ(GameLines(Exchange(again.port(), GameGet("getScores.php"))).size(), std::min<std::size_t>(stored.size(), 100));
}

TEST(LiveServer, StopsCleanlyOnSigtermAndSigint) {
  for (int signal : {SIGTERM, SIGINT}) {
    ScratchDir dir;
    LiveServer server(dir.path);
    ASSERT_TRUE(server.Start()) << server.Log();
    ASSERT_EQ(PostScore(server.port(), "BEFORE", 10), "0");
    int idle = Connect(server.port());  // an open connection must not keep it running
    auto start = Clock::now();
    int status = server.Stop(signal);
    EXPECT_LT(Clock::now() - start, std::chrono::seconds(6));
    EXPECT_TRUE(WIFEXITED(status) && WEXITSTATUS(status) == 0) << status;
    EXPECT_NE(server.Log().find("stopped"), std::string::npos);
    close(idle);
  }
}

}  // namespace
}  // namespace cylindrix::server::testing
