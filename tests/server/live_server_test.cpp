// The real server process on a loopback port, spoken to with raw bytes.
#include <gtest/gtest.h>

#include <sys/socket.h>
#include <sys/stat.h>

#include <algorithm>
#include <atomic>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <functional>
#include <initializer_list>
#include <memory>
#include <mutex>
#include <set>

#include "cluster.h"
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
                               {"ChallengeBurst", "1000"},
                               {"PostBurst", "1000"},
                               {"OpenChallengesPerAddress", "1000"}});
  ASSERT_TRUE(server.Start()) << server.Log();
  const int port = server.Port();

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
    std::function<void(const Answer&)> also = {};
  };
  auto one_answer = [](const Answer& answer) {
    EXPECT_EQ(answer.bytes.find("HTTP/1.", 1), std::string::npos) << "a second answer: " << answer.bytes;
  };
  const std::vector<Row> rows = {
      {"the game's score list request", [] { return GameGet("getScores.php"); }, 200, ""},
      {"the game's challenge request", [] { return GameGet("challenge.php"); }, 200, ""},
      {"the game's post", [&] { return genuine = post("JOHN................", "12000"); }, 200, "0"},
      {"replayed record id", [&] { return genuine; }, 200, "7"},
      {"unknown record id", [&] { return GamePost(PostBody("0123456789abcdef0123456789abcdef", 1, "JOHN", "5")); },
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
      {"Transfer-Encoding gzip, a request smuggled in as its body",
       [] {
         return std::string("POST /cylindrix/updateScores.php HTTP/1.1\r\nHost: x\r\nTransfer-Encoding: gzip\r\n\r\n") +
                "GET /cylindrix/challenge.php HTTP/1.1\r\nHost: x\r\n\r\n";
       },
       400, "", one_answer},
      {"Transfer-Encoding chunked then gzip",
       [] {
         return std::string("POST /cylindrix/updateScores.php HTTP/1.1\r\nHost: x\r\n") +
                "Transfer-Encoding: chunked\r\nTransfer-Encoding: gzip\r\n\r\n0\r\n\r\n";
       },
       400, "", one_answer},
      {"a chunked post", [&] {
         Challenge c = GetChallenge(port);
         std::string body = PostBody(c.record_id, GameSolution(c.value, m, a), "CHUNKED", "50");
         char size[16];
         std::snprintf(size, sizeof size, "%zx", body.size() - 10);
         return "POST /cylindrix/updateScores.php HTTP/1.1\r\nHost: x\r\nTransfer-Encoding: chunked\r\n"
                "Connection: close\r\n\r\n" + std::string(size) + ";ext=1\r\n" + body.substr(0, body.size() - 10) +
                "\r\na\r\n" + body.substr(body.size() - 10) + "\r\n0\r\nX-Trailer: t\r\n\r\n";
       }, 200, "0"},
      {"a broken form still uses its record id up",
       [&] {
         Challenge c = GetChallenge(port);
         std::string body = PostBody(c.record_id, GameSolution(c.value, m, a), "BROKEN", "70");
         EXPECT_EQ(GameLines(Exchange(port, GamePost(body + "&x=%ZZ"))), std::vector<std::string>{"9"});
         return GamePost(body);
       },
       200, "7"},
      {"HEAD: the head of GET, no body", [] { return std::string("HEAD /cylindrix/getScores.php HTTP/1.0\r\n\r\n"); },
       200, "",
       [&](const Answer& answer) {
         Answer get = Exchange(port, "GET /cylindrix/getScores.php HTTP/1.0\r\n\r\n");
         EXPECT_EQ(Head(answer), Head(get)) << "the same length and type as GET's";
         EXPECT_EQ(answer.bytes.size(), Head(answer).size() + 4) << "nothing after the head";
       }},
      {"Expect other than 100-continue",
       [] { return std::string("POST /cylindrix/updateScores.php HTTP/1.1\r\nHost: x\r\nExpect: tea\r\nContent-Length: 3\r\n\r\nx=1"); },
       417, ""},
      {"unknown page", [] { return GameGet("admin.php"); }, 404, ""},
      {"the score list again: the server serves on", [] { return GameGet("getScores.php"); }, 200, ""},
  };
  for (const Row& row : rows) {
    SCOPED_TRACE(row.what);
    Answer answer = Exchange(port, row.bytes());
    EXPECT_TRUE(answer.closed) << "the connection is closed after the answer";
    EXPECT_EQ(Status(answer), row.status) << answer.bytes;
    EXPECT_EQ(Head(answer).find("bof"), std::string::npos) << "no header holds the marker";
    if (!row.result.empty()) {
      auto lines = GameLines(answer);
      ASSERT_FALSE(lines.empty()) << answer.bytes;
      EXPECT_EQ(lines[0], row.result);
    }
    if (row.also) row.also(answer);
  }
  auto challenge = GameLines(Exchange(port, GameGet("challenge.php")));
  ASSERT_EQ(challenge.size(), 2u);
  EXPECT_EQ(challenge[0].size(), 32u);
  EXPECT_EQ(std::to_string(std::stoll(challenge[1])), challenge[1]);

  auto list = GameLines(Exchange(port, GameGet("getScores.php")));
  EXPECT_EQ(list, (std::vector<std::string>{"JOHN................,12000", "WRAP................,300",
                                            "UNSIGNED............,200", "CHUNKED.............,50"}));
  EXPECT_EQ(server.Log().find(std::to_string(m)), std::string::npos);
  EXPECT_EQ(server.Log().find(std::to_string(a)), std::string::npos);
}

// A record id past its lifetime, on a server whose challenges live a
// second (the table's server keeps them long enough for a loaded machine).
TEST(LiveServer, AnExpiredRecordIdIsUnknown) {
  ScratchDir dir;
  LiveServer server(dir.path, {{"ChallengeLifetime", "1"}});
  ASSERT_TRUE(server.Start()) << server.Log();
  Challenge c = GetChallenge(server.Port());
  ASSERT_GE(c.value, 0);
  std::this_thread::sleep_for(milliseconds(1100));
  EXPECT_EQ(PostAnswer(server.Port(), c, "LATE", 5), "7");
}

TEST(LiveServer, ExpectContinueIsAnsweredBeforeTheBodyComes) {
  ScratchDir dir;
  LiveServer server(dir.path);
  ASSERT_TRUE(server.Start()) << server.Log();
  Challenge c = GetChallenge(server.Port());
  std::string body = PostBody(c.record_id, GameSolution(c.value, 214013, 2531011), "PATIENT", "60");
  int fd = Connect(server.Port());
  ASSERT_GE(fd, 0);
  ASSERT_TRUE(SendAll(fd, "POST /cylindrix/updateScores.php HTTP/1.1\r\nHost: x\r\nExpect: 100-continue\r\n"
                          "Connection: close\r\nContent-Length: " + std::to_string(body.size()) + "\r\n\r\n"));
  Answer interim = ReadUntil(fd, "\r\n\r\n");
  EXPECT_EQ(interim.bytes, "HTTP/1.1 100 Continue\r\n\r\n");
  ASSERT_TRUE(SendAll(fd, body));
  Answer final_answer = ReadAll(fd, kEventLimit);
  close(fd);
  EXPECT_EQ(Status(final_answer), 200) << final_answer.bytes;
  EXPECT_EQ(GameLines(final_answer), std::vector<std::string>{"0"});
}

// The game's request ends with bytes past its end, which may come after the
// reply: they must not reset the connection before the game has read the
// reply, so the server reads on until the client closes.
TEST(LiveServer, LateBytesNeverResetAnUnreadReply) {
  ScratchDir dir;
  LiveServer server(dir.path);
  ASSERT_TRUE(server.Start()) << server.Log();
  int fd = Connect(server.Port());
  ASSERT_GE(fd, 0);
  ASSERT_TRUE(SendAll(fd, "GET http://h/cylindrix/getScores.php HTTP/1.0\r\n\n"));  // complete at the LF
  // The reply comes and waits unread.
  for (auto give_up = Clock::now() + kEventLimit; !Answered(fd) && Clock::now() < give_up;) {
    std::this_thread::sleep_for(milliseconds(10));
  }
  ASSERT_TRUE(Answered(fd));
  ASSERT_TRUE(SendAll(fd, "\r\n"));
  std::this_thread::sleep_for(milliseconds(300));
  // Had the server closed, those bytes would have drawn a reset, and this
  // send would fail (a system that drops unread data on a reset, as some
  // do, would have lost the reply too).
  EXPECT_EQ(send(fd, "\r\n", 2, MSG_NOSIGNAL), 2) << std::strerror(errno);
  Answer answer = ReadAll(fd, kEventLimit);
  close(fd);
  EXPECT_EQ(Status(answer), 200) << answer.bytes;
  EXPECT_NE(answer.bytes.find("\r\n\r\nbof\n"), std::string::npos) << "the whole reply";
  EXPECT_TRUE(answer.closed);
}

// Clients that never stop sending, or send just slowly enough: each is cut
// off by a cap or by the deadline, and the server's memory stays small.
TEST(LiveServer, EndlessRequestsAreCutOffAndMemoryStaysBounded) {
  ScratchDir dir;
  const int timeout_s = 2;
  LiveServer server(dir.path, {{"RequestTimeout", std::to_string(timeout_s)}});
  ASSERT_TRUE(server.Start()) << server.Log();
  const std::string chunked =
      "POST /cylindrix/updateScores.php HTTP/1.1\r\nHost: x\r\nTransfer-Encoding: chunked\r\n\r\n";
  struct Row {
    const char* what;
    std::string start;   // sent first
    std::string repeat;  // then sent again and again
    milliseconds pause;  // between repeats
    int status;
  } rows[] = {
      {"a chunk extension that never ends", chunked + "1;a=", std::string(4096, 'a'), milliseconds(0), 413},
      {"a trailer that never ends", chunked + "0\r\nX: ", std::string(4096, 'a'), milliseconds(0), 413},
      {"chunk sizes of leading zeros", chunked, std::string(4096, '0'), milliseconds(0), 413},
      {"a header line that never ends", "GET / HTTP/1.1\r\nX: ", std::string(4096, 'a'), milliseconds(0), 431},
      {"one-byte chunks, steadily", chunked, "1\r\na\r\n", milliseconds(10), 408},
      {"header lines, steadily", "GET / HTTP/1.1\r\n", "X: y\r\n", milliseconds(20), 408},
  };
  for (const Row& row : rows) {
    SCOPED_TRACE(row.what);
    int fd = Connect(server.Port());
    ASSERT_GE(fd, 0);
    std::atomic<bool> stop{false};
    std::thread sender([&] {
      if (!SendAll(fd, row.start)) return;
      auto give_up = Clock::now() + kEventLimit;
      while (!stop && Clock::now() < give_up && SendAll(fd, row.repeat)) std::this_thread::sleep_for(row.pause);
    });
    Answer answer = ReadAll(fd, kEventLimit);
    long rss_kb = server.ResidentKilobytes();
    stop = true;
    shutdown(fd, SHUT_RDWR);
    sender.join();
    close(fd);
    EXPECT_TRUE(answer.closed) << "closed by a cap or the deadline";
    EXPECT_EQ(Status(answer), row.status) << answer.bytes;
    EXPECT_GT(rss_kb, 0);
    EXPECT_LT(rss_kb, 100 * 1024) << "kB resident";
  }
  EXPECT_EQ(Status(Exchange(server.Port(), GameGet("getScores.php"))), 200) << "and it serves on";
}

// True once someone else holds the write lock.
bool WriteLocked(const std::string& database) {
  std::string probe = "sqlite3 -cmd '.timeout 0' '" + database + "' 'BEGIN IMMEDIATE; ROLLBACK;' >/dev/null 2>&1";
  return std::system(probe.c_str()) != 0;
}

// Holds a real write lock on the database from another process (the sqlite3
// shell) until Release(). Held() once the lock is seen taken (within 2 s).
class ForeignLock {
 public:
  explicit ForeignLock(const std::string& database) {
    shell_ = popen(("sqlite3 '" + database + "' >/dev/null 2>&1").c_str(), "w");
    if (!shell_) return;
    // The shell waits for the lock rather than failing at once when it
    // lands on a moment in which the server holds it.
    std::fputs(".timeout 5000\nBEGIN EXCLUSIVE;\nINSERT INTO scores(name, score) VALUES('SHELL...............', 3);\n", shell_);
    std::fflush(shell_);
    for (int i = 0; i < 100 && !held_; ++i) {
      held_ = WriteLocked(database);
      if (!held_) std::this_thread::sleep_for(milliseconds(20));
    }
  }
  ForeignLock(const ForeignLock&) = delete;
  ForeignLock& operator=(const ForeignLock&) = delete;
  ~ForeignLock() { Release(); }
  void Release() {
    if (!shell_) return;
    std::fputs("COMMIT;\n.quit\n", shell_);
    pclose(shell_);
    shell_ = nullptr;
  }
  bool Held() const { return held_; }

 private:
  FILE* shell_ = nullptr;
  bool held_ = false;
};

// The real server with `settings`, one score stored (FIRST, 100), and then
// its database write-locked by another process.
struct LockedServer {
  explicit LockedServer(std::initializer_list<std::pair<const std::string, std::string>> settings)
      : server(dir.path, settings) {}

  ::testing::AssertionResult Ready() {
    if (!server.Start()) return ::testing::AssertionFailure() << "the server did not start: " << server.Log();
    if (std::string first = PostScore(server.Port(), "FIRST", 100); first != "0") {
      return ::testing::AssertionFailure() << "the first post was answered \"" << first << "\"";
    }
    lock = std::make_unique<ForeignLock>(server.Database());
    if (!lock->Held()) return ::testing::AssertionFailure() << "the other process never held the write lock";
    return ::testing::AssertionSuccess();
  }

  ScratchDir dir;
  LiveServer server;
  std::unique_ptr<ForeignLock> lock;
};

// A post (score 200) answering a fresh challenge, allowed `allowed` for the
// answer.
Answer PostAllowing(int port, const std::string& name, milliseconds allowed) {
  Challenge c = GetChallenge(port);
  return Exchange(port, GamePost(PostBody(c.record_id, GameSolution(c.value, 214013, 2531011), name, "200")),
                  allowed);
}

TEST(LiveServer, ALockedDatabaseHoldsUpOnlyThePost) {
  LockedServer locked({{"BusyTimeout", "3000"}});
  ASSERT_TRUE(locked.Ready());
  const int port = locked.server.Port();

  // Posted on its own thread: it waits for the lock, the rest must not.
  std::string result;
  std::atomic<bool> post_answered{false};
  auto post_start = Clock::now();
  std::thread poster([&] {
    result = ResultCode(PostAllowing(port, "LOCKED", kEventLimit));
    post_answered = true;
  });
  std::this_thread::sleep_for(milliseconds(100));
  for (const char* request : {"GET /cylindrix/getScores.php HTTP/1.0\r\n\r\n", "GET / HTTP/1.0\r\n\r\n",
                              "GET /cylindrix/challenge.php HTTP/1.0\r\n\r\n"}) {
    SCOPED_TRACE(request);
    Answer answer = Exchange(port, request, kEventLimit, "127.0.0.2");
    EXPECT_EQ(Status(answer), 200);
    // The event itself, not a time: a view held up by the lock would come
    // back with the post, after its 3 s.
    EXPECT_FALSE(post_answered) << "answered only once the post had given up";
  }
  EXPECT_EQ(GameLines(Exchange(port, GameGet("getScores.php"))), std::vector<std::string>{"FIRST...............,100"});
  poster.join();
  double waited = std::chrono::duration<double>(Clock::now() - post_start).count();
  EXPECT_EQ(result, "8");
  EXPECT_GT(waited, 2.8) << "the post waited for the lock first";
  std::string log = locked.server.Log();
  EXPECT_NE(log.find("cannot store 1 score: cannot begin: database is locked"), std::string::npos) << log;

  // Once the lock is gone the post goes through, and the list read back
  // after it holds the other process's row too.
  locked.lock->Release();
  EXPECT_EQ(PostScore(port, "AFTER", 300), "0");
  EXPECT_EQ(GameLines(Exchange(port, GameGet("getScores.php"))),
            (std::vector<std::string>{"AFTER...............,300", "FIRST...............,100", "SHELL...............,3"}));
}

// However long the database lets a writer wait, a post is answered within
// its RequestTimeout: "8" when the database did not take it (and it is not
// stored later either), or, should the answer be due while the commit is
// still under way, "5" (it may be stored). Views read past the lock
// meanwhile.
TEST(LiveServer, APostWaitingForTheDatabaseIsAnsweredWithinItsRequestTime) {
  LockedServer locked({{"BusyTimeout", "60000"}, {"RequestTimeout", "2"}, {"PostBurst", "100"}});
  ASSERT_TRUE(locked.Ready());
  const int port = locked.server.Port();

  // Two at once: one in the commit that waits, one queued behind it.
  std::string results[2];
  double took[2] = {0, 0};
  std::vector<std::thread> posters;
  for (int i = 0; i < 2; ++i) {
    posters.emplace_back([&, i] {
      Answer answer = PostAllowing(port, "LOCKED" + std::to_string(i), milliseconds(45000));
      results[i] = ResultCode(answer);
      took[i] = answer.seconds;
    });
  }
  Answer view = Exchange(port, "GET /api/v1/scores?offset=0&limit=5 HTTP/1.0\r\n\r\n", kEventLimit, "127.0.0.2");
  EXPECT_EQ(Status(view), 200);
  EXPECT_NE(view.bytes.find("FIRST"), std::string::npos);
  for (std::thread& t : posters) t.join();
  for (int i = 0; i < 2; ++i) {
    EXPECT_TRUE(results[i] == "8" || results[i] == "5") << i << ": " << results[i];
    // Left to the database, the post would wait its 60 s; the margin
    // beyond the request's 2 s is for a loaded machine.
    EXPECT_LT(took[i], 30.0) << i << ": answered by the request's time, not the database's";
  }
  locked.lock->Release();
  EXPECT_EQ(PostScore(port, "AFTER", 300), "0");
  auto list = GameLines(Exchange(port, GameGet("getScores.php")));
  for (int i = 0; i < 2; ++i) {
    bool stored = std::find(list.begin(), list.end(), "LOCKED" + std::to_string(i) + ".............,200") != list.end();
    EXPECT_FALSE(results[i] == "8" && stored) << i << " was answered 8 and is stored";
  }
  EXPECT_NE(std::find(list.begin(), list.end(), "AFTER...............,300"), list.end());
}

// The database file replaced under the running server (moved over, as an
// operator putting back a copy might): the server notices, answers posts
// "8" and /healthz 503 and says so in one line. Every post it answered "0"
// is in the file it had open, and the journal it leaves beside the path
// does not spoil the file now there, even when the server is killed.
TEST(LiveServer, ADatabaseFileReplacedUnderTheServerStoresNothingMore) {
  ScratchDir dir;
  LiveServer server(dir.path, {{"PostBurst", "100000"}, {"ChallengeBurst", "100000"}});
  ASSERT_TRUE(server.Start()) << server.Log();
  const int port = server.Port();
  const std::string copy = dir.path + "/copy.sqlite";
  {
    std::string error;
    auto other = OpenSqliteStore({copy}, &error);
    ASSERT_TRUE(other) << error;
    ASSERT_TRUE(other->Add("COPY", 1));
  }
  // The file the server has open stays reachable under a second name.
  const std::string kept = dir.path + "/kept.sqlite";
  ASSERT_EQ(link(server.Database().c_str(), kept.c_str()), 0);

  std::mutex mutex;
  std::vector<std::pair<int, std::string>> answered;  // score, result code
  std::atomic<int> count{0};
  std::atomic<bool> stop{false};
  std::thread poster([&] {
    for (int score = 1; !stop && score < 5000; ++score) {
      std::string code = PostScore(port, "POSTER", score);
      std::lock_guard lock(mutex);
      answered.emplace_back(score, code);
      ++count;
    }
  });
  auto health = [&] { return Status(Exchange(port, "GET /healthz HTTP/1.0\r\n\r\n")); };
  auto give_up = Clock::now() + kEventLimit;
  while (count < 20 && Clock::now() < give_up) std::this_thread::sleep_for(milliseconds(10));
  EXPECT_EQ(health(), 200);
  ASSERT_EQ(rename(copy.c_str(), server.Database().c_str()), 0);
  const int moved_at = count;
  int status = 200;
  while (status != 503 && Clock::now() < give_up) {
    std::this_thread::sleep_for(milliseconds(50));
    status = health();
  }
  EXPECT_EQ(status, 503) << "healthz while the file is gone";
  while (count < moved_at + 20 && Clock::now() < give_up) std::this_thread::sleep_for(milliseconds(10));
  stop = true;
  poster.join();
  for (int i = 0; i < 3; ++i) EXPECT_EQ(PostScore(port, "AFTER", 9000 + i), "8");
  const std::string log = server.Log();
  std::size_t said = 0;
  for (std::size_t at = log.find("was replaced or removed while the server ran"); at != std::string::npos;
       at = log.find("was replaced or removed while the server ran", at + 1)) {
    ++said;
  }
  EXPECT_EQ(said, 1u) << log;
  server.Stop(SIGKILL);

  std::string error;
  auto old_file = OpenSqliteStore({kept}, &error);
  ASSERT_TRUE(old_file) << error;
  std::set<int> stored;
  for (const ScoreRow& row : ReadRows(*old_file)) stored.insert(row.score);
  int zeros = 0;
  for (const auto& [score, code] : answered) {
    if (code != "0") continue;
    ++zeros;
    EXPECT_TRUE(stored.count(score)) << score << " was answered 0 and is not stored";
  }
  EXPECT_GE(zeros, 20);
  auto new_file = OpenSqliteStore({server.Database()}, &error);
  ASSERT_TRUE(new_file) << "the file moved in opens whole: " << error;
  auto rows = ReadRows(*new_file);
  ASSERT_EQ(rows.size(), 1u);
  EXPECT_EQ(rows[0].score, 1);
}

// Views read from the database are limited per address; the list kept in
// memory, views already cached and other addresses are not held back. The
// cache goes whenever the server reads its list again (after a change of
// the database, and every 5 s), which a busy machine can make fall between
// a view and its second asking: so each round asks from an address of its
// own, for views no round has read, until one round sees the cached view
// served with its address's tokens spent.
TEST(LiveServer, ViewsReadFromTheDatabaseAreLimitedPerAddress) {
  ScratchDir dir;
  // A token comes back once in 100 minutes: none while the test runs.
  LiveServer server(dir.path, {{"ViewBurst", "3"}, {"ViewsPerMinute", "0.01"}});
  ASSERT_TRUE(server.Start()) << server.Log();
  const int port = server.Port();
  ASSERT_EQ(PostScore(port, "ONLY", 100), "0");
  auto status = [&](const std::string& target, const std::string& source) {
    return Status(Exchange(port, "GET " + target + " HTTP/1.0\r\n\r\n", kEventLimit, source.c_str()));
  };
  bool kept = false;
  for (int round = 1; round <= 10 && !kept; ++round) {
    SCOPED_TRACE("round " + std::to_string(round));
    const std::string flood = "127.0.1." + std::to_string(round), other = "127.0.2." + std::to_string(round);
    const std::string n = std::to_string(round), unread = "/?offset=" + std::to_string(100 + round);
    const std::string first = "/?offset=" + n;
    for (const std::string& target : {first, "/api/v1/scores?name=ON&offset=" + n, "/?season=all&offset=" + n}) {
      EXPECT_EQ(status(target, flood), 200) << target;
    }
    EXPECT_EQ(status(unread, flood), 429);
    EXPECT_EQ(status("/api/v1/scores?name=O&offset=" + n, flood), 429);
    kept = status(first, flood) == 200;  // read already, and kept unless the list was read again
    EXPECT_EQ(status("/", flood), 200);
    EXPECT_EQ(status("/cylindrix/getScores.php", flood), 200);
    EXPECT_EQ(status(unread, other), 200);
  }
  EXPECT_TRUE(kept) << "the view read already was read again in every round";
}

// Views that the database is slow to serve (each held up for its whole
// time limit by another session's lock) come in a flood larger than the
// connection cap: as many wait as the view threads serve in about a second,
// the rest are answered 503 with Retry-After at once or once their second
// is up, and the list and page, kept in memory, are served to players while
// the flood lasts. (Only the few views that got a thread run on, each for
// as long as its reads take.)
TEST(LiveServer, AFloodOfSlowViewsIsTurnedAwayAndLeavesRoomForPlayers) {
  PostgresCluster cluster;
  ASSERT_TRUE(cluster.Start()) << cluster.Why();
  const std::string uri = cluster.NewDatabase("views");
  ASSERT_FALSE(uri.empty());
  ScratchDir dir;
  LiveServer server(dir.path, {{"Database", uri},
                               {"MaxConnections", "128"},
                               {"MaxConnectionsPerAddress", "1000"},
                               {"MaxConnectionsPerPrefix", "1000"},
                               {"ViewBurst", "100000"},
                               {"ViewsPerMinute", "100000"}});
  ASSERT_TRUE(server.Start()) << server.Log();
  const int port = server.Port();
  std::string first;  // once the server has reached its database
  for (auto give_up = Clock::now() + kEventLimit; first != "0" && Clock::now() < give_up;) {
    first = PostScore(port, "FIRST", 100);
  }
  ASSERT_EQ(first, "0") << server.Log();
  PGconn* holder = PQconnectdb(uri.c_str());
  ASSERT_EQ(PQstatus(holder), CONNECTION_OK);
  PQclear(PQexec(holder, "BEGIN"));
  PGresult* locked = PQexec(holder, "LOCK TABLE scores IN ACCESS EXCLUSIVE MODE");
  ASSERT_EQ(PQresultStatus(locked), PGRES_COMMAND_OK);
  PQclear(locked);

  const auto sent = Clock::now();
  std::vector<int> flood;
  for (int i = 1; i <= 200; ++i) {
    int fd = Connect(port, "127.0.0.5");
    if (fd < 0) continue;
    SendAll(fd, "GET /api/v1/scores?offset=" + std::to_string(i) + " HTTP/1.0\r\n\r\n");
    flood.push_back(fd);
  }
  // Players meanwhile, from an address of their own.
  for (int i = 0; i < 3; ++i) {
    EXPECT_EQ(Status(Exchange(port, GameGet("getScores.php"), kEventLimit, "127.0.0.9")), 200);
    EXPECT_EQ(Status(Exchange(port, "GET / HTTP/1.0\r\n\r\n", kEventLimit, "127.0.0.9")), 200);
  }
  // Every answer, as it comes.
  std::vector<std::string> answers(flood.size());
  std::vector<double> answered_after(flood.size(), -1);
  auto give_up = sent + std::chrono::seconds(15);
  for (std::size_t open = flood.size(); open > 0 && Clock::now() < give_up;) {
    std::vector<pollfd> polled;
    for (int fd : flood) polled.push_back({fd, POLLIN, 0});
    if (poll(polled.data(), polled.size(), 100) <= 0) continue;
    for (std::size_t i = 0; i < flood.size(); ++i) {
      if (polled[i].revents == 0 || flood[i] < 0) continue;
      char buffer[4096];
      ssize_t n = recv(flood[i], buffer, sizeof buffer, 0);
      if (n > 0) {
        answers[i].append(buffer, static_cast<std::size_t>(n));
        continue;
      }
      answered_after[i] = std::chrono::duration<double>(Clock::now() - sent).count();
      close(flood[i]);
      flood[i] = -1;
      --open;
    }
  }
  int busy = 0, retry_after = 0, within_3s = 0;
  for (std::size_t i = 0; i < answers.size(); ++i) {
    if (flood[i] >= 0) close(flood[i]);
    EXPECT_GE(answered_after[i], 0) << "view " << i << " unanswered";
    if (answers[i].compare(0, 12, "HTTP/1.0 503") == 0 || answers[i].compare(0, 12, "HTTP/1.1 503") == 0) ++busy;
    if (answers[i].find("\r\nRetry-After: 1\r\n") != std::string::npos) ++retry_after;
    if (answered_after[i] >= 0 && answered_after[i] < 3.0) ++within_3s;
  }
  EXPECT_EQ(busy, static_cast<int>(answers.size())) << "the table stays locked: no view can be read";
  EXPECT_GT(retry_after, 100);
  EXPECT_GE(within_3s, static_cast<int>(answers.size()) - 4) << "only views that got a thread wait longer";
  PQfinish(holder);
}

TEST(LiveServer, OpenChallengesAreCappedPerAddressAndNetworkAndAFullPoolMakesRoom) {
  ScratchDir dir;
  LiveServer server(dir.path, {{"OpenChallengesPerAddress", "2"},
                               {"OpenChallengesPerPrefix", "3"},
                               {"OpenChallengesTotal", "6"}});
  ASSERT_TRUE(server.Start()) << server.Log();
  const int port = server.Port();
  struct Row {
    const char* source;
    bool issued;
    const char* what;
  } rows[] = {
      {"127.0.1.1", true, ""},
      {"127.0.1.1", true, ""},
      {"127.0.1.1", false, "third of one address"},
      {"127.0.1.2", true, "another address of the network"},
      {"127.0.1.3", false, "fourth of one /24"},
      {"127.0.2.1", true, ""},
      {"127.0.2.2", true, ""},
      {"127.0.3.1", true, "the pool is full now"},
      {"127.0.4.1", true, "a newcomer to a full pool"},
  };
  std::vector<std::pair<const char*, Challenge>> issued;
  for (const Row& row : rows) {
    SCOPED_TRACE(std::string(row.source) + " " + row.what);
    Answer answer = Exchange(port, GameGet("challenge.php"), kEventLimit, row.source);
    EXPECT_EQ(Status(answer), row.issued ? 200 : 429);
    auto lines = GameLines(answer);
    if (row.issued && lines.size() == 2) issued.emplace_back(row.source, Challenge{lines[0], std::stoll(lines[1])});
  }
  ASSERT_EQ(issued.size(), 7u);
  // The heaviest network, 127.0.1.0/24, gave up its oldest challenge.
  EXPECT_EQ(PostAnswer(port, issued[0].second, "OLDEST", 1, 214013, 2531011, issued[0].first), "7");
  for (std::size_t i = 1; i < issued.size(); ++i) {
    SCOPED_TRACE(issued[i].first);
    EXPECT_EQ(PostAnswer(port, issued[i].second, "KEPT", 2, 214013, 2531011, issued[i].first), "0");
  }
}

TEST(LiveServer, RefusesADamagedUnwritableOrNewerDatabaseAtStart) {
  struct Row {
    const char* what;
    std::function<void(const std::string& database)> spoil;
    const char* says;
    bool unprivileged = false;
  } rows[] = {
      {"pages 2 to 4 overwritten",
       [](const std::string& database) {
         std::fstream file(database, std::ios::in | std::ios::out | std::ios::binary);
         file.seekp(4096);
         std::string junk(3 * 4096, '\x5a');
         file.write(junk.data(), static_cast<std::streamsize>(junk.size()));
       },
       "the database is damaged"},
      {"a read-only file", [](const std::string& database) { chmod(database.c_str(), 0444); },
       "the database file cannot be written", true},
      {"a newer schema",
       [](const std::string& database) {
         std::system(("sqlite3 '" + database + "' 'PRAGMA user_version=99;'").c_str());
       },
       "the database was written by a newer version of the server (schema 99; this one knows up to 5)"},
  };
  for (const Row& row : rows) {
    SCOPED_TRACE(row.what);
    ScratchDir dir;
    chmod(dir.path.c_str(), 0777);  // the unprivileged server writes its log and port file here
    {
      LiveServer server(dir.path, {{"PostBurst", "1000"}, {"ChallengeBurst", "1000"}});
      ASSERT_TRUE(server.Start()) << server.Log();
      for (int i = 0; i < 300; ++i) ASSERT_EQ(PostScore(server.Port(), "FILLER" + std::to_string(i), i), "0");
      ASSERT_EQ(WEXITSTATUS(server.Stop(SIGTERM)), 0);
    }
    std::string database = dir.path + "/scores.sqlite";
    ASSERT_FALSE(std::filesystem::exists(database + "-wal")) << "all in the main file";
    row.spoil(database);
    std::filesystem::remove(dir.path + "/server.log");
    LiveServer again(dir.path, {}, Launch{0, 0, row.unprivileged});
    EXPECT_FALSE(again.Start());
    EXPECT_TRUE(WIFEXITED(again.ExitStatus()) && WEXITSTATUS(again.ExitStatus()) != 0) << again.ExitStatus();
    std::string log = again.Log();
    EXPECT_NE(log.find(row.says), std::string::npos) << log;
    EXPECT_EQ(std::count(log.begin(), log.end(), '\n'), 1) << "one line: " << log;
  }
}

// A network of trusted balancers is read strictly: a signed length is no
// length, and one that trusts every peer starts with a warning.
TEST(LiveServer, TrustedProxiesAreReadStrictly) {
  struct Row {
    const char* trusted;
    bool starts;
    const char* says;
  } rows[] = {
      {"127.0.0.1/-0", false, "bad value in CYLINDRIX_SERVER_TRUSTED_PROXIES"},
      {"10.0.0.0/08", false, "bad value in CYLINDRIX_SERVER_TRUSTED_PROXIES"},
      {"0.0.0.0/0", true, "warning: TrustedProxies: 0.0.0.0/0 trusts every peer"},
      {"127.0.0.1 ::/0", true, "warning: TrustedProxies: ::/0 trusts every peer"},
  };
  for (const Row& row : rows) {
    SCOPED_TRACE(row.trusted);
    ScratchDir dir;
    LiveServer server(dir.path, {{"TrustedProxies", row.trusted}});
    EXPECT_EQ(server.Start(), row.starts);
    if (row.starts) server.Stop(SIGTERM);
    EXPECT_NE(server.Log().find(row.says), std::string::npos) << server.Log();
  }
}

TEST(LiveServer, OpenFileLimitIsRaisedOrTheConnectionCapLowered) {
  {
    SCOPED_TRACE("a hard limit of 100 files: the cap comes down to 68");
    ScratchDir dir;
    LiveServer server(dir.path,
                      {{"MaxConnectionsPerAddress", "1000"}, {"MaxConnectionsPerPrefix", "1000"}, {"RequestTimeout", "600"}},
                      Launch{100, 100});
    ASSERT_TRUE(server.Start()) << server.Log();
    EXPECT_NE(server.Log().find("the open-file limit allows 68 connections: MaxConnections lowered from 1024 to 68"),
              std::string::npos)
        << server.Log();
    // 68 waiting for their bodies fill the house: the 69th makes room by
    // shedding one of them, and only one.
    std::vector<int> held;
    for (int i = 0; i < 68; ++i) {
      held.push_back(Connect(server.Port()));
      SendAll(held.back(), "POST /cylindrix/updateScores.php HTTP/1.0\r\nContent-Length: 10\r\n\r\n");
    }
    std::this_thread::sleep_for(milliseconds(200));
    Answer over = Exchange(server.Port(), GameGet("getScores.php"), kEventLimit);
    EXPECT_EQ(Status(over), 200) << over.bytes;
    int shed = 0;
    for (int fd : held) {
      Answer answer = ReadAll(fd, milliseconds(shed == 0 ? 1000 : 20));
      if (Status(answer) == 503) ++shed;
      close(fd);
    }
    EXPECT_EQ(shed, 1);
  }
  {
    SCOPED_TRACE("a soft limit of 64 under a hard one of 4096: raised, 300 connections fit");
    ScratchDir dir;
    LiveServer server(dir.path,
                      {{"MaxConnections", "300"}, {"MaxConnectionsPerAddress", "1000"}, {"MaxConnectionsPerPrefix", "1000"}},
                      Launch{64, 4096});
    ASSERT_TRUE(server.Start()) << server.Log();
    EXPECT_EQ(server.Log().find("lowered"), std::string::npos) << server.Log();
    std::vector<int> held;
    for (int i = 0; i < 299; ++i) held.push_back(Connect(server.Port()));
    std::this_thread::sleep_for(milliseconds(200));
    Answer last = Exchange(server.Port(), GameGet("getScores.php"), kEventLimit);
    EXPECT_EQ(Status(last), 200) << "the 300th connection is served";
    for (int fd : held) close(fd);
  }
}

TEST(LiveServer, ToolsMayKeepHttp11ConnectionsOpen) {
  ScratchDir dir;
  LiveServer server(dir.path);
  ASSERT_TRUE(server.Start()) << server.Log();
  int fd = Connect(server.Port());
  ASSERT_GE(fd, 0);
  // Two requests in one write: both answered, and the connection stays open.
  ASSERT_TRUE(SendAll(fd, "GET /cylindrix/getScores.php HTTP/1.1\r\nHost: a\r\n\r\n"
                          "GET / HTTP/1.1\r\nHost: a\r\n\r\n"));
  Answer both;
  for (auto until = Clock::now() + kEventLimit;
       !both.closed && Clock::now() < until && both.bytes.find("</html>") == std::string::npos;) {
    Answer more = ReadAll(fd, milliseconds(100));
    both.bytes += more.bytes;
    both.closed = more.closed;
  }
  if (!both.closed) both.closed = ReadAll(fd, milliseconds(500)).closed;  // and stays open
  EXPECT_FALSE(both.closed);
  EXPECT_NE(both.bytes.find("HTTP/1.1 200 OK"), std::string::npos);
  EXPECT_NE(both.bytes.find("<title>Cylindrix high scores</title>"), std::string::npos);
  EXPECT_NE(both.bytes.find("Connection: keep-alive"), std::string::npos);
  // "Connection: close" is honoured.
  ASSERT_TRUE(SendAll(fd, "GET /cylindrix/challenge.php HTTP/1.1\r\nHost: a\r\nConnection: close\r\n\r\n"));
  Answer last = ReadAll(fd, kEventLimit);
  EXPECT_TRUE(last.closed);
  EXPECT_EQ(GameLines(last).size(), 2u);
  close(fd);
}

TEST(LiveServer, SlowClientsDoNotHoldUpOthersAndRunOutOfTime) {
  ScratchDir dir;
  LiveServer server(dir.path, {{"RequestTimeout", "5"}});
  ASSERT_TRUE(server.Start()) << server.Log();
  int slow = Connect(server.Port());
  int silent = Connect(server.Port());
  ASSERT_GE(slow, 0);
  ASSERT_GE(silent, 0);
  // The slow client drips its request a byte every 100 ms, on its own thread;
  // it stops when the server closes or after 60 bytes (past the 5 s).
  std::thread dripper([&] {
    std::string request = "GET /cylindrix/getScores.php HTTP/1.0\r\nX-Slow: " + std::string(40, 'z') + "\r\n\r\n";
    for (std::size_t i = 0; i < 60 && i < request.size(); ++i) {
      if (!SendAll(slow, request.substr(i, 1))) break;
      std::this_thread::sleep_for(milliseconds(100));
    }
  });
  for (int i = 0; i < 10; ++i) {
    Answer answer = Exchange(server.Port(), GameGet("getScores.php"), kEventLimit);
    EXPECT_EQ(Status(answer), 200);
    EXPECT_TRUE(answer.closed);
  }
  EXPECT_FALSE(Answered(slow)) << "the others were answered while the slow one dripped";
  EXPECT_FALSE(Answered(silent));
  Answer late = ReadAll(slow, kEventLimit);
  EXPECT_EQ(Status(late), 408);
  EXPECT_TRUE(late.closed);
  Answer quiet = ReadAll(silent, kEventLimit);
  EXPECT_TRUE(quiet.closed) << "a client that sends nothing is dropped at the deadline";
  EXPECT_EQ(quiet.bytes, "");
  shutdown(slow, SHUT_RDWR);
  dripper.join();
  close(slow);
  close(silent);
}

// Over its address's cap a newcomer is refused at once. When every place
// in all is taken, the connection that has sent the least of a request for
// the longest makes room, with a 503 of its own: a body that does not come
// holds a place no better than a header that does not end.
TEST(LiveServer, ConnectionCapsInAllAndPerAddress) {
  ScratchDir dir;
  // The held connections outlast the test: a refusal comes while they wait.
  LiveServer server(dir.path, {{"MaxConnections", "5"}, {"MaxConnectionsPerAddress", "3"}, {"RequestTimeout", "600"}});
  ASSERT_TRUE(server.Start()) << server.Log();
  const int port = server.Port();
  const std::string waiting_for_body = "POST /cylindrix/updateScores.php HTTP/1.0\r\nContent-Length: 10\r\n\r\n";
  int partial = Connect(port, "127.0.0.2");
  ASSERT_GE(partial, 0);
  ASSERT_TRUE(SendAll(partial, "GET / HTTP/1.1\r\nX-"));
  std::vector<int> held;
  for (const char* source : {"127.0.0.1", "127.0.0.1", "127.0.0.1", "127.0.0.2"}) {
    std::this_thread::sleep_for(milliseconds(100));  // each older than the next
    held.push_back(Connect(port, source));
    ASSERT_GE(held.back(), 0);
    ASSERT_TRUE(SendAll(held.back(), waiting_for_body));
  }
  std::this_thread::sleep_for(milliseconds(100));  // the held requests are read
  // Over the address's cap: refused at once (a second, not the request
  // time-out of ten), shedding nothing.

  Answer fourth = Exchange(port, GameGet("getScores.php"), kEventLimit, "127.0.0.1");
  EXPECT_TRUE(fourth.closed);
  EXPECT_TRUE(Status(fourth) == 503 || fourth.bytes.empty()) << "fourth from one address: " << fourth.bytes;

  // Full in all: each newcomer is served, and the oldest of those that hang
  // goes, header or body alike.
  const int shed_in_turn[] = {partial, held[0], held[1], held[2], held[3]};
  int newer = 10;  // each from an address of its own, under that cap
  for (int victim : shed_in_turn) {
    SCOPED_TRACE(victim == partial ? "the half header" : "a body that never came");
    EXPECT_EQ(Status(Exchange(port, GameGet("getScores.php"), kEventLimit, "127.0.0.3")), 200);
    Answer shed = ReadAll(victim, kEventLimit);
    EXPECT_EQ(Status(shed), 503) << shed.bytes;
    EXPECT_TRUE(shed.closed);
    // Its place is taken by one that hangs too, newer than all the others.
    int next = Connect(port, ("127.0.0." + std::to_string(newer++)).c_str());
    ASSERT_GE(next, 0);
    ASSERT_TRUE(SendAll(next, waiting_for_body));
    held.push_back(next);
    std::this_thread::sleep_for(milliseconds(20));
  }
  for (int fd : held) close(fd);
  close(partial);
}

// Connections from the given sources, `per_source` from each, that hold a
// place without ever finishing a request: each opens with `opening` and
// then, when `drip`, sends one more byte of it a second; each is opened
// again a second after the server closes it. Runs on its own thread while
// it lives.
class Squatters {
 public:
  Squatters(int port, const std::vector<std::string>& sources, int per_source, std::string opening, bool drip)
      : port_(port), opening_(std::move(opening)), drip_(drip) {
    for (const std::string& source : sources) {
      Slot slot;
      slot.source = source;
      slots_.insert(slots_.end(), per_source, slot);
    }
    thread_ = std::thread([this] { Run(); });
  }
  ~Squatters() {
    stop_ = true;
    thread_.join();
    for (Slot& slot : slots_) {
      if (slot.fd >= 0) close(slot.fd);
    }
  }
  // Connections that held a place for a while and were then answered 503:
  // shed to make room for others.
  int Shed() const { return shed_; }

 private:
  struct Slot {
    std::string source;
    int fd = -1;
    Clock::time_point opened, next_byte, retry;
  };

  void Run() {
    char buffer[512];
    std::vector<pollfd> polled;
    std::vector<Slot*> owners;
    while (!stop_) {
      auto now = Clock::now();
      polled.clear();
      owners.clear();
      for (Slot& slot : slots_) {
        if (slot.fd < 0) {
          if (now < slot.retry) continue;
          slot.fd = Connect(port_, slot.source.c_str());
          if (slot.fd < 0 || !SendAll(slot.fd, opening_)) {
            Drop(slot, now);
            continue;
          }
          slot.opened = now;
          slot.next_byte = now + std::chrono::seconds(1);
        } else if (drip_ && now >= slot.next_byte) {
          send(slot.fd, "a", 1, MSG_NOSIGNAL | MSG_DONTWAIT);
          slot.next_byte += std::chrono::seconds(1);
        }
        polled.push_back({slot.fd, POLLIN, 0});
        owners.push_back(&slot);
      }
      if (poll(polled.data(), polled.size(), 20) <= 0) continue;
      now = Clock::now();
      for (std::size_t i = 0; i < polled.size(); ++i) {
        if (polled[i].revents == 0) continue;
        Slot& slot = *owners[i];
        ssize_t n = recv(slot.fd, buffer, sizeof buffer, MSG_DONTWAIT);
        bool refused = n > 12 && std::string_view(buffer, 12) == "HTTP/1.1 503";
        if (refused && now - slot.opened > milliseconds(300)) ++shed_;
        Drop(slot, now);
      }
    }
  }
  static void Drop(Slot& slot, Clock::time_point now) {
    if (slot.fd >= 0) close(slot.fd);
    slot.fd = -1;
    slot.retry = now + std::chrono::seconds(1);
  }

  const int port_;
  const std::string opening_;
  const bool drip_;
  std::vector<Slot> slots_;
  std::atomic<bool> stop_{false};
  std::atomic<int> shed_{0};
  std::thread thread_;
};

// Connections that never finish a request filling the house: at most a
// quarter of it from one network, and when many networks fill it together,
// the slowest of them make room, whether they hang in their header or in
// their body. Players' page loads and the game's challenges and posts are
// served throughout.
TEST(LiveServer, AFullHouseStillServesPlayers) {
  rlimit files{};
  getrlimit(RLIMIT_NOFILE, &files);
  files.rlim_cur = std::max<rlim_t>(files.rlim_cur, std::min<rlim_t>(files.rlim_max, 8192));
  setrlimit(RLIMIT_NOFILE, &files);
  ScratchDir dir;
  LiveServer server(dir.path, {{"MaxConnections", "64"}, {"MaxConnectionsPerAddress", "16"},
                               {"MaxConnectionsPerPrefix", "16"}});
  ASSERT_TRUE(server.Start()) << server.Log();
  auto addresses = [](int networks, int per_network) {
    std::vector<std::string> out;
    for (int n = 0; n < networks; ++n) {
      for (int a = 1; a <= per_network; ++a) out.push_back("127.0." + std::to_string(50 + n) + "." + std::to_string(a));
    }
    return out;
  };
  const std::string slow_header = "GET / HTTP/1.1\r\nX-";
  const std::string stalled_body = "POST /cylindrix/updateScores.php HTTP/1.1\r\nHost: a\r\nContent-Length: 2000\r\n\r\n";
  struct Row {
    const char* what;
    std::vector<std::string> sources;
    const std::string& opening;
    bool drip;   // a byte of the header a second
    bool sheds;  // the house is full, so room is made by shedding
  } rows[] = {
      {"slow headers, 64 addresses of one /24", addresses(1, 64), slow_header, true, false},
      {"slow headers, 100 addresses of one /24", addresses(1, 100), slow_header, true, false},
      {"slow headers, 250 addresses of one /24", addresses(1, 250), slow_header, true, false},
      {"slow headers, 16 addresses of eight /24s", addresses(8, 2), slow_header, true, true},
      {"stalled bodies, 16 addresses of eight /24s", addresses(8, 2), stalled_body, false, true},
  };
  int score = 1000;
  for (const Row& row : rows) {
    SCOPED_TRACE(row.what);
    Squatters attack(server.Port(), row.sources, 16, row.opening, row.drip);
    std::this_thread::sleep_for(milliseconds(1500));  // the house is full, the first refused try again
    for (int i = 0; i < 4; ++i) {
      EXPECT_EQ(Status(Exchange(server.Port(), GameGet("getScores.php"), kEventLimit)), 200);
      EXPECT_EQ(Status(Exchange(server.Port(), "GET / HTTP/1.1\r\nHost: a\r\nConnection: close\r\n\r\n",
                                kEventLimit)),
                200);
      EXPECT_EQ(PostScore(server.Port(), "PLAYER", ++score), "0");
      std::this_thread::sleep_for(milliseconds(100));
    }
    if (row.sheds) {
      EXPECT_GT(attack.Shed(), 0);
    }
  }
}

// Behind HAProxy, whose connections to a server are never shed, requests
// whose bodies never come stay with HAProxy: they take none of the
// server's few places, and players' pages and posts go through.
TEST(LiveServer, StalledBodiesBehindTheBalancerHoldNoPlaceAtTheServer) {
  if (access("/usr/sbin/haproxy", X_OK) != 0) GTEST_SKIP() << "needs haproxy";
  ScratchDir dir;
  LiveServer server(dir.path, {{"MaxConnections", "16"}, {"TrustedProxies", "127.0.0.1"}});
  ASSERT_TRUE(server.Start()) << server.Log();
  ScratchDir balancer_dir;
  Balancer balancer(balancer_dir.path, {server.Port()});
  ASSERT_TRUE(balancer.Start()) << balancer.Log();
  std::vector<std::string> sources;
  for (int n = 0; n < 4; ++n) {
    for (int a = 1; a <= 4; ++a) sources.push_back("127.0." + std::to_string(70 + n) + "." + std::to_string(a));
  }
  Squatters attack(balancer.Port(), sources, 4,
                   "POST /cylindrix/updateScores.php HTTP/1.1\r\nHost: a\r\nContent-Length: 2000\r\n\r\n", false);
  std::this_thread::sleep_for(milliseconds(1500));  // all 64 sent their headers
  for (int i = 0; i < 4; ++i) {
    EXPECT_EQ(Status(Exchange(balancer.Port(), GameGet("getScores.php"))), 200);
    EXPECT_EQ(PostScore(balancer.Port(), "PLAYER", 100 + i), "0");
  }
}

TEST(LiveServer, TwoHundredConcurrentPostsStoreTwoHundredEntries) {
  ScratchDir dir;
  LiveServer server(dir.path, {{"ChallengeBurst", "100000"},
                               {"PostBurst", "100000"},
                               {"OpenChallengesPerAddress", "100000"},
                               {"MaxConnections", "5000"},
                               {"MaxConnectionsPerAddress", "5000"},
                               {"MaxConnectionsPerPrefix", "5000"}});
  ASSERT_TRUE(server.Start()) << server.Log();
  std::vector<std::string> results(200);
  std::vector<std::thread> clients;
  for (int i = 0; i < 200; ++i) {
    clients.emplace_back([&, i] { results[i] = PostScore(server.Port(), "P" + std::to_string(i), 1000 + i); });
  }
  for (std::thread& t : clients) t.join();
  for (int i = 0; i < 200; ++i) EXPECT_EQ(results[i], "0") << i;
  std::string error;
  auto store = OpenSqliteStore({server.Database(), 5000}, &error);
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
        std::string result = PostScore(server.Port(), name, i);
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
  auto store = OpenSqliteStore({server.Database(), 5000}, &error);
  ASSERT_TRUE(store) << error;
  std::set<std::string> stored;
  for (const ScoreRow& row : ReadRows(*store)) stored.insert(std::string(row.name.substr(0, row.name.find('.'))));
  for (const std::string& name : acknowledged) EXPECT_TRUE(stored.count(name)) << name << " was acknowledged";
  EXPECT_LE(stored.size(), static_cast<std::size_t>(sent.load()));

  LiveServer again(dir.path, settings);  // and the database opens again
  ASSERT_TRUE(again.Start()) << again.Log();
  EXPECT_EQ(GameLines(Exchange(again.Port(), GameGet("getScores.php"))).size(), std::min<std::size_t>(stored.size(), 100));
}

TEST(LiveServer, StopsCleanlyOnSigtermAndSigint) {
  for (int signal : {SIGTERM, SIGINT}) {
    ScratchDir dir;
    LiveServer server(dir.path);
    ASSERT_TRUE(server.Start()) << server.Log();
    ASSERT_EQ(PostScore(server.Port(), "BEFORE", 10), "0");
    int idle = Connect(server.Port());  // an open connection must not keep it running
    auto start = Clock::now();
    int status = server.Stop(signal);
    EXPECT_LT(Clock::now() - start, kEventLimit) << "the open connection held it up";
    EXPECT_TRUE(WIFEXITED(status) && WEXITSTATUS(status) == 0) << status;
    EXPECT_NE(server.Log().find("stopped"), std::string::npos);
    close(idle);
  }
}

}  // namespace
}  // namespace cylindrix::server::testing
