// The stores themselves: one table of checks run against a SQLite file and
// against a throwaway PostgreSQL cluster, and the challenge pool that the
// PostgreSQL store keeps for several servers.
#include <gtest/gtest.h>

#include "cluster.h"
#include "server/store.h"

namespace cylindrix::server::testing {
namespace {

// Opens a store of the kind under test, on the same database each time.
class Stores : public ::testing::TestWithParam<const char*> {
 protected:
  void SetUp() override {
    if (Postgres()) {
      ASSERT_TRUE(cluster_.Start()) << cluster_.why();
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
  ASSERT_TRUE(cluster.Start()) << cluster.why();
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
      std::chrono::milliseconds(2000), &error))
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
  EXPECT_EQ(cluster.Sql("SELECT version FROM schema_version", "shared"), "3");
}

TEST(PostgresStore, PasswordsNeverReachTheLog) {
  struct Case {
    const char* setting;
    const char* shown;
  } cases[] = {
      {"postgresql://scores:s3cret@db.example:5432/cylindrix", "postgresql://scores:***@db.example:5432/cylindrix"},
      {"postgres://scores@db/cylindrix?password=s3cret&sslmode=require",
       "postgres://scores@db/cylindrix?password=***&sslmode=require"},
      {"postgresql://db/cylindrix", "postgresql://db/cylindrix"},
      {"scores.sqlite", "scores.sqlite"},
  };
  for (const Case& c : cases) {
    EXPECT_EQ(LoggableDatabase(c.setting), c.shown);
    EXPECT_EQ(IsPostgresUri(c.setting), std::string(c.setting).rfind("postgres", 0) == 0) << c.setting;
  }
}

}  // namespace
}  // namespace cylindrix::server::testing
