// The stores themselves: one table of checks run against a SQLite file and
// against a throwaway PostgreSQL cluster, and the challenge pool that the
// PostgreSQL store keeps for several servers.
#include <arpa/inet.h>
#include <gtest/gtest.h>
#include <netinet/in.h>
#include <poll.h>
#include <sys/socket.h>
#include <unistd.h>

#include <algorithm>
#include <atomic>
#include <cstring>
#include <thread>

#include "cluster.h"
#include "server/store.h"

namespace cylindrix::server::testing {
namespace {

// Opens a store of the kind under test, on the same database each time.
class Stores : public ::testing::TestWithParam<const char*> {
 protected:
  void SetUp() override {
    if (Postgres()) {
      ASSERT_TRUE(cluster_.Start()) << cluster_.Why();
      uri_ = cluster_.NewDatabase("scores");
      ASSERT_FALSE(uri_.empty());
    }
  }
  bool Postgres() const { return std::string(GetParam()) == "postgres"; }
  std::unique_ptr<ScoreStore> Open() {
    if (Postgres()) {
      PostgresOptions options;
      options.uri = uri_;
      options.limits.per_address = 2;
      options.limits.per_prefix = 3;
      return OpenPostgresStore(options);
    }
    std::string error;
    auto store = OpenSqliteStore({dir_.path + "/s.sqlite", 1000}, &error);
    EXPECT_TRUE(store) << error;
    return store;
  }

  ScratchDir dir_;
  PostgresCluster cluster_;
  std::string uri_;
};

TEST_P(Stores, RankBestFirstTiesInOrderAndKeepRowsAcrossReopening) {
  {
    auto store = Open();
    ASSERT_TRUE(store);
    ASSERT_TRUE(store->Add("B...................", 500));
    ASSERT_TRUE(store->Add("A...................", 900));
    std::string error;
    // A group is stored in its order: C after D on equal scores.
    ASSERT_TRUE(store->AddAll({{"D...................", 500}, {"C...................", 500}},
                              std::chrono::milliseconds(1000), &error))
        << error;
    ASSERT_TRUE(store->Add("X';DROP TABLE scores", 1));  // stored as text, nothing more
    ASSERT_TRUE(store->Add("\"{,}\\\"..............", 2));  // array and quoting characters too
  }
  auto store = Open();  // the schema is already there
  ASSERT_TRUE(store);
  auto rows = ReadRows(*store, 4);
  ASSERT_EQ(rows.size(), 4u);
  EXPECT_EQ(rows[0].name, "A...................");
  EXPECT_EQ(rows[1].name, "B...................");
  EXPECT_EQ(rows[2].name, "D...................");
  EXPECT_EQ(rows[3].name, "C...................");
  EXPECT_EQ(rows[3].score, 500);
  rows = ReadRows(*store, 100);
  ASSERT_EQ(rows.size(), 6u);
  EXPECT_EQ(rows[4].name, "\"{,}\\\"..............");
  EXPECT_EQ(rows[5].name, "X';DROP TABLE scores");
}

// A view runs on a connection of its own and is given up after its time
// limit: a post stored meanwhile does not wait for it.
TEST_P(Stores, AViewThatRunsTooLongIsCutOffAndHoldsUpNoPost) {
  auto store = Open();
  ASSERT_TRUE(store);
  auto* sql = dynamic_cast<SqlStore*>(store.get());
  ASSERT_NE(sql, nullptr);
  const std::string endless = Postgres() ? "SELECT pg_sleep(60)"
                                         : "WITH RECURSIVE c(i) AS (SELECT 1 UNION ALL SELECT i + 1 FROM c) "
                                           "SELECT count(*) FROM c";
  std::atomic<bool> view_done{false};
  bool view_ok = true;
  std::string view_error;
  auto start = Clock::now();
  std::thread view([&] {
    view_ok = sql->View([&](const SqlStore::Exec& exec) { return exec(endless, {}, nullptr, nullptr); }, &view_error);
    view_done = true;
  });
  std::this_thread::sleep_for(std::chrono::milliseconds(200));  // the view is under way
  EXPECT_TRUE(store->Add("POSTED..............", 7));
  EXPECT_FALSE(view_done) << "the post was stored while the view ran";
  view.join();
  double took = std::chrono::duration<double>(Clock::now() - start).count();
  EXPECT_FALSE(view_ok);
  EXPECT_FALSE(view_error.empty());
  EXPECT_GE(took, 1.5);
  EXPECT_LT(took, 60.0) << "cut off after " << ScoreStore::kViewTimeLimit.count() << " ms";
  // The view connection serves the next view as usual.
  ScoreQuery query;
  query.season = 0;
  std::vector<ScoreRow> rows;
  ASSERT_TRUE(store->ReadView(query, &rows, &view_error)) << view_error;
  ASSERT_EQ(rows.size(), 1u);
  EXPECT_EQ(rows[0].name, "POSTED..............");
}

INSTANTIATE_TEST_SUITE_P(SqliteAndPostgres, Stores, ::testing::Values("sqlite", "postgres"),
                         [](const auto& param_info) { return std::string(param_info.param); });

TEST(SqliteStore, RefusesAFolderThatIsNotThere) {
  ScratchDir dir;
  std::string error;
  EXPECT_FALSE(OpenSqliteStore({dir.path + "/no/such/folder/s.sqlite", 1000}, &error));
  EXPECT_FALSE(error.empty());
}

// Two stores on one database stand for two server processes.
TEST(PostgresStore, ChallengesAreSharedUsedOnceWithTheirPostAndCappedAcrossServers) {
  PostgresCluster cluster;
  ASSERT_TRUE(cluster.Start()) << cluster.Why();
  std::string uri = cluster.NewDatabase("shared");
  PostgresOptions options;
  options.uri = uri;
  options.limits.per_address = 2;
  options.limits.per_prefix = 3;
  auto one = OpenPostgresStore(options);
  auto two = OpenPostgresStore(options);
  ChallengePool* pool_one = one->SharedChallenges();
  ChallengePool* pool_two = two->SharedChallenges();
  ASSERT_TRUE(pool_one && pool_two && pool_one->InStore());
  SteadyTime now{};

  auto a = pool_one->Issue("10.0.0.1", now);
  auto b = pool_two->Issue("10.0.0.1", now);
  ASSERT_TRUE(a && b);
  EXPECT_FALSE(pool_two->Issue("10.0.0.1", now)) << "the address holds its 2, issued at two servers";
  EXPECT_TRUE(pool_one->Issue("10.0.0.2", now));
  EXPECT_FALSE(pool_two->Issue("10.0.0.3", now)) << "the /24 holds its 3";
  EXPECT_TRUE(pool_two->Issue("10.0.1.1", now)) << "another network";

  // Settled at the other server: the first claim on an id finds it open,
  // a second claim in the same transaction and a later one find it used.
  std::vector<Claim> claims = {{a->record_id}, {a->record_id}, {"nonsense"}};
  std::vector<ScoreRow> kept;
  std::string error;
  ASSERT_TRUE(two->Settle(
      claims,
      [&](const std::vector<Claim>& done) {
        kept.clear();
        if (done[0].outcome == ChallengePool::Outcome::Open && done[0].value == a->value) {
          kept.push_back({"WINNER..............", 10});
        }
        return kept;
      },
      std::chrono::milliseconds(2000), Clock::now() + std::chrono::seconds(2), &error) == Committed::Yes)
      << error;
  EXPECT_EQ(claims[0].outcome, ChallengePool::Outcome::Open);
  EXPECT_EQ(claims[1].outcome, ChallengePool::Outcome::Unknown);
  EXPECT_EQ(claims[2].outcome, ChallengePool::Outcome::Unknown);
  uint32_t value = 0;
  EXPECT_EQ(pool_one->Redeem(a->record_id, now, &value), ChallengePool::Outcome::Unknown) << "used up";
  EXPECT_EQ(pool_one->Redeem(b->record_id, now, &value), ChallengePool::Outcome::Open);
  EXPECT_EQ(value, b->value);
  EXPECT_TRUE(pool_one->Issue("10.0.0.1", now)) << "used ones free their place";
  auto rows = ReadRows(*one);
  ASSERT_EQ(rows.size(), 1u);
  EXPECT_EQ(rows[0].name, "WINNER..............");

  // Expired challenges are purged by the database, not by the server that
  // issued them; a late answer reads as expired until then.
  cluster.Sql("UPDATE challenges SET expires_at = now() - interval '1 second'", "shared");
  auto late = pool_two->Issue("10.0.9.9", now);
  ASSERT_TRUE(late);
  cluster.Sql("UPDATE challenges SET expires_at = now() - interval '1 second' WHERE record_id = '" +
                  late->record_id + "'",
              "shared");
  EXPECT_EQ(pool_one->Redeem(late->record_id, now, &value), ChallengePool::Outcome::Expired);
  one->Watch([](const std::vector<ScoreRow>&) {});  // purges and counts every second
  auto give_up = Clock::now() + std::chrono::seconds(5);
  while (cluster.Sql("SELECT count(*) FROM challenges", "shared") != "0" && Clock::now() < give_up) {
    std::this_thread::sleep_for(std::chrono::milliseconds(50));
  }
  EXPECT_EQ(cluster.Sql("SELECT count(*) FROM challenges", "shared"), "0");
  EXPECT_EQ(cluster.Sql("SELECT version FROM schema_version", "shared"), "6");
}

// Passes bytes between clients and PostgreSQL on loopback. Once armed, the
// first piece from a client that holds a COMMIT is passed on, and then
// that connection is cut without its answer, as a failing network may.
class CuttingRelay {
 public:
  explicit CuttingRelay(int target) : target_(target) {
    listener_ = socket(AF_INET, SOCK_STREAM, 0);
    sockaddr_in address{};
    address.sin_family = AF_INET;
    address.sin_addr.s_addr = htonl(INADDR_LOOPBACK);
    socklen_t length = sizeof address;
    if (bind(listener_, reinterpret_cast<sockaddr*>(&address), length) == 0 && listen(listener_, 16) == 0 &&
        getsockname(listener_, reinterpret_cast<sockaddr*>(&address), &length) == 0) {
      port_ = ntohs(address.sin_port);
    }
    thread_ = std::thread([this] { Run(); });
  }
  ~CuttingRelay() {
    stop_ = true;
    thread_.join();
    close(listener_);
    for (auto [client, server] : pairs_) close(client), close(server);
  }
  int Port() const { return port_; }
  std::atomic<bool> armed{false};
  // While armed: cut before the COMMIT reaches the database, not after;
  // and hand the store a transaction id the database has not reached yet.
  std::atomic<bool> before_commit{false}, future_txid{false};
  std::atomic<int> cuts{0};

 private:
  void Run() {
    char buffer[65536];
    while (!stop_) {
      std::vector<pollfd> fds = {{listener_, POLLIN, 0}};
      for (auto [client, server] : pairs_) fds.push_back({client, POLLIN, 0}), fds.push_back({server, POLLIN, 0});
      if (poll(fds.data(), fds.size(), 100) <= 0) continue;
      const std::size_t polled = pairs_.size();  // a pair accepted below waits for the next round
      if (fds[0].revents) {
        int client = accept(listener_, nullptr, nullptr);
        int server = Connect(target_);
        if (client >= 0 && server >= 0) {
          pairs_.push_back({client, server});
        } else {
          if (client >= 0) close(client);
          if (server >= 0) close(server);
        }
      }
      for (std::size_t i = 0; i < polled; ++i) {
        auto [client, server] = pairs_[i];
        bool drop = false;
        if (fds[1 + 2 * i].revents) {
          ssize_t n = recv(client, buffer, sizeof buffer, 0);
          const std::string_view piece(buffer, static_cast<std::size_t>(std::max<ssize_t>(n, 0)));
          const bool commit = armed && piece.find("COMMIT") != std::string_view::npos;
          if (armed && future_txid) {
            // Same length, so the message stays well formed.
            const std::size_t at = piece.find("SELECT txid_current()");
            if (at != std::string_view::npos) std::memcpy(buffer + at, "SELECT 99999999999999", 21);
          }
          drop = n <= 0 || (!(commit && before_commit) &&
                            send(server, buffer, static_cast<std::size_t>(n), MSG_NOSIGNAL) != n);
          if (n > 0 && commit) {
            // Past the COMMIT, the database commits meanwhile.
            if (!before_commit) std::this_thread::sleep_for(std::chrono::milliseconds(300));
            armed = false;
            ++cuts;
            drop = true;
          }
        }
        if (!drop && fds[2 + 2 * i].revents) {
          ssize_t n = recv(server, buffer, sizeof buffer, 0);
          drop = n <= 0 || send(client, buffer, static_cast<std::size_t>(n), MSG_NOSIGNAL) != n;
        }
        if (drop) {
          close(client);
          close(server);
          pairs_.erase(pairs_.begin() + static_cast<std::ptrdiff_t>(i));
          break;  // the poll set no longer matches
        }
      }
    }
  }
  int target_;
  int listener_ = -1;
  int port_ = 0;
  std::atomic<bool> stop_{false};
  std::vector<std::pair<int, int>> pairs_;  // relay thread only
  std::thread thread_;
};

// A post whose COMMIT reached the database but whose answer was lost with
// the connection: the store asks again on a new connection and finds it
// committed, so the player hears "stored" and does not post it twice.
TEST(PostgresStore, ACommitWhoseAnswerIsLostIsFoundCommitted) {
  PostgresCluster cluster;
  ASSERT_TRUE(cluster.Start()) << cluster.Why();
  ASSERT_FALSE(cluster.NewDatabase("cut").empty());
  CuttingRelay relay(cluster.Port());
  ASSERT_NE(relay.Port(), 0);
  PostgresOptions options;
  options.uri = "postgresql://cylindrix@127.0.0.1:" + std::to_string(relay.Port()) + "/cut";
  auto store = OpenPostgresStore(options);
  auto challenge = store->SharedChallenges()->Issue("10.0.0.1", SteadyTime{});
  ASSERT_TRUE(challenge);
  relay.armed = true;
  std::vector<Claim> claims = {{challenge->record_id}};
  std::string error;
  Committed stored = store->Settle(
      claims,
      [](const std::vector<Claim>& done) {
        return done[0].outcome == ChallengePool::Outcome::Open ? std::vector<ScoreRow>{{"ONCE................", 5}}
                                                               : std::vector<ScoreRow>{};
      },
      std::chrono::milliseconds(5000), Clock::now() + std::chrono::seconds(5), &error);
  EXPECT_EQ(relay.cuts, 1) << "the answer to the COMMIT was lost";
  EXPECT_EQ(stored, Committed::Yes) << error;
  EXPECT_EQ(claims[0].outcome, ChallengePool::Outcome::Open);
  EXPECT_EQ(cluster.Sql("SELECT count(*) FROM scores WHERE name = 'ONCE................'", "cut"), "1");
}

// A post whose connection went before its COMMIT reached the database:
// asked again, the database says the transaction was aborted, or (as after
// a crash that lost it from the log) that its id is in the future. Either
// way nothing was stored, and the player may post again.
TEST(PostgresStore, ACommitThatNeverReachedTheDatabaseIsNotStored) {
  PostgresCluster cluster;
  ASSERT_TRUE(cluster.Start()) << cluster.Why();
  ASSERT_FALSE(cluster.NewDatabase("lost").empty());
  CuttingRelay relay(cluster.Port());
  ASSERT_NE(relay.Port(), 0);
  relay.before_commit = true;
  PostgresOptions options;
  options.uri = "postgresql://cylindrix@127.0.0.1:" + std::to_string(relay.Port()) + "/lost";
  auto store = OpenPostgresStore(options);
  for (bool future : {false, true}) {
    SCOPED_TRACE(future ? "an id in the future" : "aborted");
    auto challenge = store->SharedChallenges()->Issue("10.0.0.1", SteadyTime{});
    ASSERT_TRUE(challenge);
    relay.future_txid = future;
    relay.armed = true;
    std::vector<Claim> claims = {{challenge->record_id}};
    std::string error;
    Committed stored = store->Settle(
        claims, [](const std::vector<Claim>&) { return std::vector<ScoreRow>{{"LOST................", 5}}; },
        std::chrono::milliseconds(5000), Clock::now() + std::chrono::seconds(20), &error);
    EXPECT_EQ(relay.cuts, future ? 2 : 1) << "the COMMIT never left";
    EXPECT_EQ(stored, Committed::No) << error;
  }
  EXPECT_EQ(cluster.Sql("SELECT count(*) FROM scores", "lost"), "0");
}

// A statement that fails inside a pipelined batch gives its reason, for the
// log line of the scores that were not stored.
TEST(PostgresStore, AFailedBatchSaysWhy) {
  PostgresCluster cluster;
  ASSERT_TRUE(cluster.Start()) << cluster.Why();
  ASSERT_FALSE(cluster.NewDatabase("refusing").empty());
  PostgresOptions options;
  options.uri = cluster.Uri("refusing");
  auto store = OpenPostgresStore(options);
  ASSERT_TRUE(store->Add("FIRST...............", 1));
  ASSERT_NE(cluster.Sql("ALTER TABLE scores ADD CONSTRAINT only_low CHECK (score < 100)", "refusing"), "error");
  std::string error;
  EXPECT_FALSE(store->AddAll({{"HIGH................", 500}}, std::chrono::milliseconds(5000), &error));
  EXPECT_NE(error.find("only_low"), std::string::npos) << error;
  EXPECT_EQ(cluster.Sql("SELECT count(*) FROM scores", "refusing"), "1");
}

// Every password libpq reads in a URI is masked where it stands; a URI it
// cannot read, or would read a password's piece of as the host, shows only
// its scheme and is refused before any connection is tried.
TEST(PostgresStore, PasswordsNeverReachTheLog) {
  struct Case {
    const char* setting;
    const char* shown;
    bool readable;
  } cases[] = {
      {"postgresql://scores:s3cret@db.example:5432/cylindrix", "postgresql://scores:***@db.example:5432/cylindrix", true},
      {"postgres://scores@db/cylindrix?password=s3cret&sslmode=require",
       "postgres://scores@db/cylindrix?password=***&sslmode=require", true},
      {"postgresql://db/cylindrix", "postgresql://db/cylindrix", true},
      {"scores.sqlite", "scores.sqlite", true},
      {"postgresql://cyl:s3cret@db/cyl?password=s3cret2&connect_timeout=3&password=s3cret3",
       "postgresql://cyl:***@db/cyl?password=***&connect_timeout=3&password=***", true},
      {"postgresql://cyl:s3%2Fcr%40et@db/cyl", "postgresql://cyl:***@db/cyl", true},
      {"postgresql://cyl:s3?cret@db/cyl", "postgresql://cyl:***@db/cyl", true},
      {"postgresql://cyl:s3:cret@db/cyl", "postgresql://cyl:***@db/cyl", true},
      {"postgresql://db/cyl?%70assword=s3cret", "postgresql://db/cyl?%70assword=***", true},
      {"postgresql://db/cyl?sslpassword=s3cret&sslmode=require", "postgresql://db/cyl?sslpassword=***&sslmode=require",
       true},
      {"postgresql://cyl:@db/cyl", "postgresql://cyl:@db/cyl", true},
      {"postgresql://cyl@h1:5432,h2:5433/cyl?password=s3cret", "postgresql://cyl@h1:5432,h2:5433/cyl?password=***",
       true},
      {"postgresql://cyl:S3cr3tPw/@127.0.0.1:1/cyl", "postgresql://***", false},
      {"postgresql://cyl:s3@cret@db/cyl", "postgresql://***", false},
      {"postgresql://cyl:s3%zzcret@db/cyl", "postgresql://***", false},
      {"postgresql://db/cyl?PASSWORD=s3cret", "postgresql://***", false},
      // A user:PASSWORD whose "@" was lost: libpq would take the password for a port.
      {"postgresql://app:s3cret", "postgresql://***", false},
      {"postgresql://app:s3cret/cyl", "postgresql://***", false},
      {"postgresql://h1:5432,app:s3cret/cyl", "postgresql://***", false},
      {"postgresql://app:1234/cyl", "postgresql://app:***/cyl", true},
      {"postgresql://h1:5432,[::1]:5433/cyl?sslmode=require", "postgresql://h1:***,[::1]:***/cyl?sslmode=require", true},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.setting);
    std::string shown = LoggableDatabase(c.setting);
    EXPECT_EQ(shown, c.shown);
    EXPECT_EQ(shown.find("cret"), std::string::npos);
    EXPECT_EQ(shown.find("3cr3tPw"), std::string::npos);
    std::string error;
    EXPECT_EQ(ReadableDatabaseUri(c.setting, &error), c.readable);
    EXPECT_EQ(error.find("cret"), std::string::npos) << error;
    EXPECT_EQ(IsPostgresUri(c.setting), std::string(c.setting).rfind("postgres", 0) == 0);
  }
}

}  // namespace
}  // namespace cylindrix::server::testing
