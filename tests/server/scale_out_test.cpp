// Several server processes on one PostgreSQL database, behind HAProxy: all
// real processes on loopback ports (see cluster.h).
#include <gtest/gtest.h>

#include <algorithm>
#include <atomic>
#include <cstdio>
#include <iostream>
#include <map>
#include <mutex>
#include <set>

#include "cluster.h"
#include "game/program.h"
#include "game_client.h"
#include "online/sync.h"
#include "platform/headless/headless.h"
#include "platform/posix/posix_net.h"
#include "scores/score_entry.h"
#include "scores/score_file.h"
#include "server/form.h"
#include "server/proxy.h"

namespace cylindrix::server::testing {
namespace {

using std::chrono::milliseconds;
using std::chrono::seconds;

// Limits opened up: the load comes from a few loopback addresses.
const std::map<std::string, std::string> kOpen = {
    {"ChallengeBurst", "100000"},        {"PostBurst", "100000"},          {"OpenChallengesPerAddress", "100000"},
    {"OpenChallengesPerPrefix", "100000"}, {"MaxConnections", "5000"},     {"MaxConnectionsPerAddress", "5000"},
    {"MaxConnectionsPerPrefix", "5000"}, {"TrustedProxies", "127.0.0.1"},
};

// The answer to a challenge, posted to `port`; the result code or "".
std::string AnswerAt(int port, const Challenge& c, const std::string& name, int score, const char* source = "127.0.0.1") {
  std::string body = PostBody(c.record_id, GameSolution(c.value, 214013, 2531011), name, std::to_string(score));
  int fd = Connect(port, source);
  if (fd < 0) return "";
  std::string request = GamePost(body);
  Answer answer;
  if (SendAll(fd, request)) answer = ReadAll(fd, milliseconds(10000));
  close(fd);
  auto lines = GameLines(answer);
  return lines.empty() ? "" : lines[0];
}

// Challenge and post through one port (the balancer), from `source`.
std::string PostVia(int port, const std::string& name, int score, const char* source = "127.0.0.1") {
  int fd = Connect(port, source);
  if (fd < 0) return "";
  Answer got;
  if (SendAll(fd, GameGet("challenge.php"))) got = ReadAll(fd, milliseconds(10000));
  close(fd);
  auto lines = GameLines(got);
  if (lines.size() < 2) return "";
  return AnswerAt(port, {lines[0], std::stoll(lines[1])}, name, score, source);
}

// A database, two server processes on it and HAProxy in front of them.
struct TwoServers {
  explicit TwoServers(std::map<std::string, std::string> settings = kOpen) : settings_(std::move(settings)) {}

  bool Start() {
    if (!cluster.Start()) return Fail("postgres: " + cluster.Why());
    uri = cluster.NewDatabase("scores");
    if (uri.empty()) return Fail("cannot create the database");
    settings_["Database"] = uri;
    for (int i = 0; i < 2; ++i) {
      dirs.push_back(std::make_unique<ScratchDir>());
      servers.push_back(std::make_unique<LiveServer>(dirs.back()->path, settings_));
      if (!servers.back()->Start()) return Fail("server: " + servers.back()->Log());
    }
    balancer = std::make_unique<Balancer>(balancer_dir.path, std::vector<int>{servers[0]->Port(), servers[1]->Port()});
    if (!balancer->Start()) return Fail("haproxy: " + (balancer ? balancer->Log() : ""));
    return true;
  }
  bool Fail(std::string text) {
    why = std::move(text);
    return false;
  }
  int Rows() { return std::atoi(cluster.Sql("SELECT count(*) FROM scores", "scores").c_str()); }
  std::set<std::string> StoredNames() {
    std::set<std::string> names;
    PostgresOptions options;
    options.uri = uri;
    auto store = OpenPostgresStore(options);
    for (const ScoreRow& row : ReadRows(*store)) names.insert(row.name.substr(0, row.name.find('.')));
    return names;
  }

  std::map<std::string, std::string> settings_;
  PostgresCluster cluster;
  std::string uri;
  std::vector<std::unique_ptr<ScratchDir>> dirs;
  std::vector<std::unique_ptr<LiveServer>> servers;
  ScratchDir balancer_dir;
  std::unique_ptr<Balancer> balancer;
  std::string why;
};

TEST(ScaleOut, ChallengesCrossServersAndEveryPostIsStoredExactlyOnce) {
  TwoServers set;
  ASSERT_TRUE(set.Start()) << set.why;
  int a = set.servers[0]->Port(), b = set.servers[1]->Port();

  // A challenge taken at one server is answered at the other, once.
  Challenge c = GetChallenge(a);
  ASSERT_GE(c.value, 0);
  EXPECT_EQ(AnswerAt(b, c, "CROSS", 1), "0");
  EXPECT_EQ(AnswerAt(a, c, "AGAIN", 1), "7") << "used up at the other server";

  // The record-id race: one challenge posted at both servers at once.
  constexpr int kRaces = 40;
  int stored = 0, stale = 0;
  for (int i = 0; i < kRaces; ++i) {
    Challenge race = GetChallenge(i % 2 ? a : b);
    std::string first, second;
    std::thread one([&] { first = AnswerAt(a, race, "RACE" + std::to_string(i), 100 + i); });
    std::thread two([&] { second = AnswerAt(b, race, "RACE" + std::to_string(i), 100 + i); });
    one.join();
    two.join();
    stored += (first == "0") + (second == "0");
    stale += (first == "7") + (second == "7");
  }
  EXPECT_EQ(stored, kRaces);
  EXPECT_EQ(stale, kRaces);

  // 200 challenge-and-post pairs at once through HAProxy, spread over both.
  std::vector<std::string> results(200);
  std::vector<std::thread> clients;
  for (int i = 0; i < 200; ++i) {
    clients.emplace_back([&, i] {
      std::string source = "127.0.1." + std::to_string(1 + i % 50);
      results[i] = PostVia(set.balancer->Port(), "P" + std::to_string(i), 1000 + i, source.c_str());
    });
  }
  for (std::thread& t : clients) t.join();
  for (int i = 0; i < 200; ++i) EXPECT_EQ(results[i], "0") << i;
  EXPECT_EQ(set.Rows(), 1 + kRaces + 200);
  EXPECT_EQ(set.StoredNames().size(), static_cast<std::size_t>(1 + kRaces + 200));

  // Both servers serve the same list, each from its own memory.
  auto give_up = Clock::now() + seconds(10);
  std::vector<std::string> list_a, list_b;
  do {
    list_a = GameLines(Exchange(a, GameGet("getScores.php")));
    list_b = GameLines(Exchange(b, GameGet("getScores.php")));
  } while ((list_a != list_b || list_a.size() != 100) && Clock::now() < give_up);
  EXPECT_EQ(list_a.size(), 100u);
  EXPECT_EQ(list_a, list_b);
  EXPECT_EQ(list_a.front(), "P199................,1199");

  // /metrics counts them; /healthz answers the balancer's checks.
  Answer metrics = Exchange(a, "GET /metrics HTTP/1.0\r\n\r\n");
  EXPECT_NE(metrics.bytes.find("cylindrix_post_results_total{code=\"0\"}"), std::string::npos) << metrics.bytes;
  EXPECT_NE(metrics.bytes.find("cylindrix_store_seconds_bucket{le=\"+Inf\"}"), std::string::npos);
  EXPECT_EQ(metrics.bytes.find("scores"), std::string::npos) << "no database name, nothing secret";
  EXPECT_EQ(Status(Exchange(b, "GET /healthz HTTP/1.0\r\n\r\n")), 200);
  // The counters are the operator's: each server answers them on its own
  // address, the balancer to nobody, however the request names the path.
  for (const char* request : {"GET /metrics HTTP/1.0\r\n\r\n", "GET /metrics?x=1 HTTP/1.0\r\n\r\n",
                              "GET http://localhost/metrics HTTP/1.1\r\nHost: localhost\r\nConnection: close\r\n\r\n",
                              "HEAD /metrics HTTP/1.0\r\n\r\n"}) {
    Answer denied = Exchange(set.balancer->Port(), request);
    EXPECT_EQ(Status(denied), 403) << request << denied.bytes;
    EXPECT_EQ(denied.bytes.find("cylindrix_"), std::string::npos) << request;
  }
  EXPECT_EQ(Status(Exchange(set.balancer->Port(), GameGet("getScores.php"))), 200);
}

// Posting threads through HAProxy until told to stop; what was acknowledged.
struct Load {
  Load(int port, int threads, const char* tag) {
    for (int t = 0; t < threads; ++t) {
      workers.emplace_back([this, port, t, tag] {
        std::string source = "127.0.2." + std::to_string(1 + t);
        for (int i = 0; i < 100000 && !stop; ++i) {
          std::string name = std::string(tag) + std::to_string(t) + "-" + std::to_string(i);
          std::string result = PostVia(port, name, i, source.c_str());
          {
            std::lock_guard lock(mutex);
            ++answers[result];
            if (result == "0") acknowledged.push_back(name);
            if (result == "8") refused.push_back(name);
          }
          if (result.empty()) std::this_thread::sleep_for(milliseconds(20));  // refused: no challenge now
        }
      });
    }
  }
  void Finish() {
    stop = true;
    for (std::thread& t : workers) t.join();
    workers.clear();
  }
  std::size_t Acknowledged() {
    std::lock_guard lock(mutex);
    return acknowledged.size();
  }
  int Count(const std::string& result) {
    std::lock_guard lock(mutex);
    return answers[result];
  }
  void WaitFor(std::size_t more, seconds limit) {
    std::size_t target = Acknowledged() + more;
    auto give_up = Clock::now() + limit;
    while (Acknowledged() < target && Clock::now() < give_up) std::this_thread::sleep_for(milliseconds(10));
  }

  std::atomic<bool> stop{false};
  std::mutex mutex;
  std::map<std::string, int> answers;
  std::vector<std::string> acknowledged;
  std::vector<std::string> refused;  // answered "8"
  std::vector<std::thread> workers;
};

TEST(ScaleOut, ServerKilledUnderLoadLosesNothingAndTheBalancerMovesOn) {
  TwoServers set;
  ASSERT_TRUE(set.Start()) << set.why;
  Load load(set.balancer->Port(), 8, "K");
  load.WaitFor(150, seconds(30));
  int status = set.servers[0]->Stop(SIGKILL);
  EXPECT_TRUE(WIFSIGNALED(status));
  std::size_t at_kill = load.Acknowledged();
  load.WaitFor(300, seconds(30));  // the other server takes them all
  load.Finish();
  EXPECT_GE(load.Acknowledged(), at_kill + 300) << "answers: 0=" << load.Count("0") << " none=" << load.Count("");

  std::set<std::string> stored = set.StoredNames();
  for (const std::string& name : load.acknowledged) EXPECT_TRUE(stored.count(name)) << name << " was acknowledged";
}

TEST(ScaleOut, DatabaseStoppedUnderLoadRefusesPostsServesReadsAndComesBack) {
  TwoServers set;
  ASSERT_TRUE(set.Start()) << set.why;
  int a = set.servers[0]->Port();
  Load load(set.balancer->Port(), 6, "D");
  load.WaitFor(100, seconds(30));
  std::vector<Challenge> taken;
  for (int i = 0; i < 10; ++i) taken.push_back(GetChallenge(a));
  set.cluster.Stop();
  // While it is down: posts get "8", challenges 503, the list is still
  // served from memory.
  for (std::size_t i = 0; i < taken.size(); ++i) {
    EXPECT_EQ(AnswerAt(a, taken[i], "DOWN" + std::to_string(i), 5), "8") << i;
  }
  EXPECT_EQ(Status(Exchange(a, GameGet("challenge.php"))), 503);
  Answer list = Exchange(a, GameGet("getScores.php"));
  EXPECT_EQ(Status(list), 200);
  EXPECT_FALSE(GameLines(list).empty());
  EXPECT_EQ(Status(Exchange(a, "GET /healthz HTTP/1.0\r\n\r\n")), 503);
  // Once HAProxy's checks have failed on both (2 s), its unchecked backup
  // lines keep the reads flowing through it.
  std::this_thread::sleep_for(milliseconds(3000));
  Answer balanced = Exchange(set.balancer->Port(), GameGet("getScores.php"), kEventLimit);
  EXPECT_EQ(Status(balanced), 200) << set.balancer->Log();
  EXPECT_FALSE(GameLines(balanced).empty());

  ASSERT_TRUE(set.cluster.Start()) << set.cluster.Why();  // the same port and files
  std::size_t before = load.Acknowledged();
  load.WaitFor(50, seconds(60));
  load.Finish();
  EXPECT_GE(load.Acknowledged(), before + 50) << "posts stored again after the restart";
  EXPECT_EQ(Status(Exchange(a, "GET /healthz HTTP/1.0\r\n\r\n")), 200);

  std::set<std::string> stored = set.StoredNames();
  for (const std::string& name : load.acknowledged) EXPECT_TRUE(stored.count(name)) << name << " was acknowledged";
  std::string log = set.servers[0]->Log();
  EXPECT_NE(log.find("cannot reach the database"), std::string::npos) << log;
}

// The database goes down at once under posting threads (commits under way
// lose their answers) and comes back 2 s later: a post answered "8" is one
// the database does not have, so the game's retry makes no duplicate.
TEST(ScaleOut, DatabaseCrashedUnderLoadAnswersEightOnlyForPostsNotStored) {
  TwoServers set;
  ASSERT_TRUE(set.Start()) << set.why;
  Load load(set.balancer->Port(), 16, "C");
  load.WaitFor(150, seconds(30));
  set.cluster.Crash();
  std::this_thread::sleep_for(milliseconds(2000));
  ASSERT_TRUE(set.cluster.Start()) << set.cluster.Why();
  load.WaitFor(50, seconds(30));
  load.Finish();
  std::set<std::string> stored = set.StoredNames();
  for (const std::string& name : load.refused) EXPECT_FALSE(stored.count(name)) << name << " was answered 8";
  for (const std::string& name : load.acknowledged) EXPECT_TRUE(stored.count(name)) << name << " was acknowledged";
  std::cout << "answers: 0=" << load.Count("0") << " 5=" << load.Count("5") << " 8=" << load.Count("8")
            << " none=" << load.Count("") << "\n";
}

TEST(ScaleOut, StartsWithoutTheDatabaseAndServesOnceItAnswers) {
  PostgresCluster cluster;
  ASSERT_TRUE(cluster.Start()) << cluster.Why();
  // With a password (the throwaway cluster trusts loopback and ignores it),
  // which must not show in the log.
  std::string uri = cluster.NewDatabase("later");
  ASSERT_EQ(uri.find("cylindrix@"), uri.find("//") + 2);
  uri.insert(uri.find('@'), ":hunter2");
  cluster.Stop();
  ScratchDir dir;
  auto settings = kOpen;
  settings["Database"] = uri;
  LiveServer server(dir.path, settings);
  ASSERT_TRUE(server.Start()) << server.Log();
  EXPECT_EQ(Status(Exchange(server.Port(), GameGet("getScores.php"))), 503) << "no list loaded yet";
  EXPECT_EQ(Status(Exchange(server.Port(), "GET /healthz HTTP/1.0\r\n\r\n")), 503);
  EXPECT_EQ(PostScore(server.Port(), "EARLY", 1), "") << "no challenge without the database";

  ASSERT_TRUE(cluster.Start()) << cluster.Why();
  auto give_up = Clock::now() + seconds(15);
  while (Status(Exchange(server.Port(), GameGet("getScores.php"))) != 200 && Clock::now() < give_up) {
    std::this_thread::sleep_for(milliseconds(100));
  }
  EXPECT_EQ(Status(Exchange(server.Port(), GameGet("getScores.php"))), 200);
  EXPECT_EQ(PostScore(server.Port(), "LATE", 2), "0");
  std::string log = server.Log();
  std::size_t said = 0;
  for (std::size_t at = 0; (at = log.find("cannot reach the database", at)) != std::string::npos; ++at) ++said;
  EXPECT_EQ(said, 1u) << "one line for the outage, not one per retry:\n" << log;
  EXPECT_EQ(log.find("hunter2"), std::string::npos) << log;
  EXPECT_NE(log.find("postgresql://cylindrix:***@"), std::string::npos) << log;
}

// However the password stands in the URI, neither the start line, nor the
// line about an unreachable database, nor an admin command's error shows it;
// a URI whose password libpq would read as a host or port is refused first.
TEST(ScaleOut, PasswordsStayOutOfStartLinesAndAdminErrors) {
  struct Row {
    const char* database;
    bool starts;
    const char* shown;  // a piece of the start line
  } rows[] = {
      {"postgresql://cyl:S3cr3tPw/@127.0.0.1:1/cyl", false, ""},
      {"postgresql://cyl:S3cr3tPw@127.0.0.1:1/cyl?password=S3cr3tPw2", true, "cyl:***@127.0.0.1:1/cyl?password=***"},
      {"postgresql://cyl@127.0.0.1:1/cyl?%70assword=S3cr3tPw", true, "cyl@127.0.0.1:1/cyl?%70assword=***"},
  };
  for (const Row& row : rows) {
    SCOPED_TRACE(row.database);
    ScratchDir dir;
    LiveServer server(dir.path, {{"Database", row.database}});
    EXPECT_EQ(server.Start(), row.starts);
    if (row.starts) {
      std::this_thread::sleep_for(milliseconds(300));  // time to say it cannot reach the database
      server.Stop(SIGTERM);
      EXPECT_NE(server.Log().find(row.shown), std::string::npos) << server.Log();
    } else {
      EXPECT_TRUE(WIFEXITED(server.ExitStatus()) && WEXITSTATUS(server.ExitStatus()) == 2) << server.Log();
    }
    EXPECT_EQ(server.Log().find("3cr3tPw"), std::string::npos) << server.Log();

    std::string log = dir.path + "/admin.log";
    int status = WaitExit(Spawn({CYLINDRIX_SERVER_BINARY, "admin", "list"}, log, nullptr,
                                {std::string("CYLINDRIX_SERVER_DATABASE=") + row.database}));
    std::ifstream in(log);
    std::string said(std::istreambuf_iterator<char>(in), {});
    EXPECT_TRUE(WIFEXITED(status) && WEXITSTATUS(status) != 0) << said;
    EXPECT_FALSE(said.empty());
    EXPECT_EQ(said.find("3cr3tPw"), std::string::npos) << said;
  }
}

TEST(ScaleOut, ForwardedAddressesAreBelievedOnlyFromTrustedProxies) {
  // Two posts per address; the balancer names each player in X-Forwarded-For.
  auto settings = kOpen;
  settings["PostBurst"] = "2";
  settings["PostsPerMinute"] = "0.001";
  TwoServers set(settings);
  ASSERT_TRUE(set.Start()) << set.why;
  int port = set.balancer->Port();
  for (const char* source : {"127.0.3.1", "127.0.3.2"}) {
    EXPECT_EQ(PostVia(port, "A", 1, source), "0") << source;
    EXPECT_EQ(PostVia(port, "B", 2, source), "0") << source;
    EXPECT_EQ(PostVia(port, "C", 3, source), "1") << source << ": its own bucket, seen through the balancer";
  }

  // Straight to a server from a peer not in TrustedProxies: a PROXY header
  // is not believed (it is no request at all), nor is X-Forwarded-For.
  int server = set.servers[0]->Port();
  std::string header(kProxySignature);
  header += std::string("\x21\x11\x00\x0c", 4);
  header += std::string("\x0a\x09\x09\x09\x7f\x00\x00\x01\x30\x39\x00\x50", 12);  // from 10.9.9.9
  int fd = Connect(server, "127.0.3.9");
  ASSERT_GE(fd, 0);
  SendAll(fd, header + GameGet("challenge.php"));
  Answer refused = ReadAll(fd, kEventLimit);
  close(fd);
  EXPECT_EQ(Status(refused), 400) << refused.bytes;

  // A post from `source` naming `claimed` in X-Forwarded-For, after
  // `prefix` (a PROXY header, or nothing).
  auto forwarded = [&](const char* source, const std::string& claimed, const std::string& prefix = "") {
    Challenge c = GetChallenge(server);
    std::string body = PostBody(c.record_id, GameSolution(c.value, 214013, 2531011), "X", "1");
    std::string request = "POST /cylindrix/updateScores.php HTTP/1.1\r\nHost: x\r\nConnection: close\r\n"
                          "X-Forwarded-For: " + claimed + "\r\nContent-Type: application/x-www-form-urlencoded\r\n"
                          "Content-Length: " + std::to_string(body.size()) + "\r\n\r\n" + body;
    int client = Connect(server, source);
    SendAll(client, prefix + request);
    auto lines = GameLines(ReadAll(client, kEventLimit));
    close(client);
    return lines.empty() ? "" : lines[0];
  };
  EXPECT_EQ(forwarded("127.0.3.8", "10.0.0.1"), "0");
  EXPECT_EQ(forwarded("127.0.3.8", "10.0.0.2"), "0");
  EXPECT_EQ(forwarded("127.0.3.8", "10.0.0.3"), "1") << "the header changed nothing: one bucket for 127.0.3.8";

  // From the balancer's own address (HAProxy in HTTP mode): the last
  // address of the header is the player, with a bucket of its own.
  EXPECT_EQ(forwarded("127.0.0.1", "10.0.0.1"), "0");
  EXPECT_EQ(forwarded("127.0.0.1", "10.0.0.2"), "0");
  EXPECT_EQ(forwarded("127.0.0.1", "10.0.0.1"), "0");
  EXPECT_EQ(forwarded("127.0.0.1", "10.6.6.6, 10.0.0.1"), "1") << "the balancer's entry is the last one";
  EXPECT_EQ(forwarded("127.0.0.1", "10.0.0.1, 10.0.0.4"), "0");
  // On a connection a PROXY header named, the header is the player's own.
  std::string proxied(kProxySignature);
  proxied += std::string("\x21\x11\x00\x0c", 4);
  proxied += std::string("\x0a\x09\x09\x08\x7f\x00\x00\x01\x30\x39\x00\x50", 12);  // from 10.9.9.8
  EXPECT_EQ(forwarded("127.0.0.1", "10.1.0.1", proxied), "0");
  EXPECT_EQ(forwarded("127.0.0.1", "10.1.0.2", proxied), "0");
  EXPECT_EQ(forwarded("127.0.0.1", "10.1.0.3", proxied), "1") << "one bucket for 10.9.9.8";
}

// A chunked request may end in a trailer, which HAProxy passes on as it
// came, past the line that sets X-Forwarded-For. The balancer refuses
// chunked requests; a server that gets one anyway (from a balancer that lets
// it through) takes no field from its trailer.
TEST(ScaleOut, TrailersNameNobody) {
  ScratchDir dir, balancer_dir;
  LiveServer server(dir.path, {{"TrustedProxies", "127.0.0.1"}});
  ASSERT_TRUE(server.Start()) << server.Log();
  Balancer balancer(balancer_dir.path, {server.Port()});
  ASSERT_TRUE(balancer.Start()) << balancer.Log();
  const std::string trailer = "0\r\nX-Forwarded-For: 10.9.9.9\r\n\r\n";
  const std::string chunked_get =
      "GET /cylindrix/challenge.php HTTP/1.1\r\nHost: x\r\nConnection: close\r\nTransfer-Encoding: chunked\r\n\r\n" +
      trailer;
  auto chunked_post = [&](const Challenge& c, const std::string& name) {
    std::string body = PostBody(c.record_id, GameSolution(c.value, 214013, 2531011), name, "7");
    char size[16];
    std::snprintf(size, sizeof size, "%zx", body.size());
    return "POST /cylindrix/updateScores.php HTTP/1.1\r\nHost: x\r\nConnection: close\r\n"
           "Content-Type: application/x-www-form-urlencoded\r\nTransfer-Encoding: chunked\r\n\r\n" +
           std::string(size) + "\r\n" + body + "\r\n" + trailer;
  };

  // Through the balancer: refused, while the game's own requests pass.
  EXPECT_EQ(Status(Exchange(balancer.Port(), chunked_get, kEventLimit, "127.0.7.1")), 400);
  Challenge through = GetChallenge(balancer.Port(), "127.0.7.1");
  ASSERT_GE(through.value, 0);
  EXPECT_EQ(Status(Exchange(balancer.Port(), chunked_post(through, "VIA"), kEventLimit, "127.0.7.1")), 400);
  EXPECT_EQ(PostVia(balancer.Port(), "GAME", 5, "127.0.7.2"), "0");

  // Straight from the trusted peer: the trailer is read past, not believed.
  auto lines = GameLines(Exchange(server.Port(), chunked_get));
  ASSERT_EQ(lines.size(), 2u);
  auto posted = GameLines(Exchange(server.Port(), chunked_post({lines[0], std::stoll(lines[1])}, "DIRECT")));
  ASSERT_FALSE(posted.empty());
  EXPECT_EQ(posted[0], "0");

  server.Stop(SIGTERM);
  std::string error;
  auto store = OpenSqliteStore({server.Database(), 1000}, &error);
  ASSERT_TRUE(store) << error;
  std::map<std::string, std::string> stored;  // name -> address
  for (const ScoreRow& row : ReadRows(*store)) stored[std::string(ShownName(row.name))] = row.address;
  EXPECT_EQ(stored, (std::map<std::string, std::string>{{"GAME", "127.0.7.2"}, {"DIRECT", "127.0.0.1"}}));
}

TEST(ScaleOut, TheGameSynchronisesThroughTheBalancer) {
  TwoServers set;
  ASSERT_TRUE(set.Start()) << set.why;
  ASSERT_EQ(PostScore(set.servers[1]->Port(), "EARLIER", 30000), "0");

  // Round robin: the game's challenges and posts land on both servers.
  Game game(set.balancer->Port());
  for (int i = 0; i < 6; ++i) game.program->tables.online[10 + i] = MakeScoreEntry("PLAYER" + std::to_string(i), 1000 * (i + 1), '1');
  SynchroniseScores(*game.program);
  EXPECT_TRUE(game.Printed("SUCCESS = 1"));
  const auto& online = game.program->tables.online;
  EXPECT_EQ(EntryName(online[0]), "EARLIER.............");
  for (int i = 0; i < 6; ++i) {
    EXPECT_EQ(EntryName(online[1 + i]), "PLAYER" + std::to_string(5 - i) + std::string(13, '.')) << i;
    EXPECT_EQ(EntryScore(online[1 + i]), 1000 * (6 - i)) << i;
    EXPECT_EQ(EntryFlag(online[1 + i]), '0') << i;
  }
  EXPECT_EQ(set.Rows(), 7);
}

}  // namespace
}  // namespace cylindrix::server::testing
