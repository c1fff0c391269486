// Challenges, limits, the store and the post checks, without a network.
#include <gtest/gtest.h>

#include <unistd.h>

#include <atomic>
#include <filesystem>
#include <map>
#include <mutex>
#include <thread>

#include "server/challenges.h"
#include "live_server.h"
#include "server/form.h"
#include "server/limits.h"
#include "server/scoreboard.h"
#include "server/settings.h"
#include "server/store.h"

namespace cylindrix::server {
namespace {

using std::chrono::milliseconds;
using std::chrono::seconds;

const SteadyTime kStart{seconds(1000)};

using testing::ReadRows;
using testing::ScratchDir;

ChallengeLimits Limits(std::chrono::milliseconds lifetime, int per_address, std::size_t total) {
  return {lifetime, per_address, 1000000, total};
}

TEST(ChallengeBook, RecordIdsAreSingleUseExpireAndAreCappedPerAddress) {
  ChallengeBook book(Limits(seconds(60), 2, 1000));
  auto a = book.Issue("1.1.1.1", kStart);
  auto b = book.Issue("1.1.1.1", kStart);
  ASSERT_TRUE(a && b);
  EXPECT_EQ(a->record_id.size(), 32u);
  EXPECT_NE(a->record_id, b->record_id);
  EXPECT_LT(a->value, 0x80000000u);
  EXPECT_FALSE(book.Issue("1.1.1.1", kStart)) << "third open challenge of one address";
  EXPECT_TRUE(book.Issue("2.2.2.2", kStart)) << "another address is not held back";

  uint32_t value = 0;
  EXPECT_EQ(book.Redeem(a->record_id, kStart + seconds(59), &value), ChallengeBook::Outcome::Open);
  EXPECT_EQ(value, a->value);
  EXPECT_EQ(book.Redeem(a->record_id, kStart + seconds(59), &value), ChallengeBook::Outcome::Unknown) << "replay";
  EXPECT_EQ(book.Redeem("nonsense", kStart, &value), ChallengeBook::Outcome::Unknown);
  EXPECT_EQ(book.Redeem(b->record_id, kStart + seconds(60), &value), ChallengeBook::Outcome::Expired);
  EXPECT_TRUE(book.Issue("1.1.1.1", kStart + seconds(60))) << "redeemed ones free their place";

  // Thousands issued and redeemed around one left open: it stays open.
  ChallengeBook busy(Limits(seconds(60), 100, 100000));
  auto kept = busy.Issue("k", kStart);
  ASSERT_TRUE(kept);
  for (int i = 0; i < 5000; ++i) {
    auto c = busy.Issue("x", kStart);
    ASSERT_TRUE(c);
    ASSERT_EQ(busy.Redeem(c->record_id, kStart, &value), ChallengeBook::Outcome::Open);
  }
  EXPECT_EQ(busy.Redeem(kept->record_id, kStart + seconds(59), &value), ChallengeBook::Outcome::Open);

  // Expired challenges are purged when new ones are issued, freeing places.
  ChallengeBook small(Limits(seconds(10), 1, 1));
  ASSERT_TRUE(small.Issue("x", kStart));
  EXPECT_TRUE(small.Issue("y", kStart + seconds(10)));
  EXPECT_EQ(small.Open(), 1u);
}

TEST(NetworkPrefix, IPv4By24IPv6By64) {
  struct Row {
    const char* address;
    const char* prefix;
  } rows[] = {
      {"192.0.2.77", "192.0.2.0/24"},
      {"127.1.2.3", "127.1.2.0/24"},
      {"2001:db8:1:2:3:4:5:6", "2001:db8:1:2::/64"},
      {"::1", "::/64"},
      {"::ffff:192.0.2.77", "192.0.2.0/24"},
      {"not an address", "not an address"},
  };
  for (const Row& row : rows) EXPECT_EQ(NetworkPrefix(row.address), row.prefix) << row.address;
}

TEST(ChallengeBook, NetworksAreCappedAndAFullPoolTakesFromTheHeaviest) {
  ChallengeBook book({seconds(60), 2, 4, 6});
  uint32_t value = 0;
  auto first = book.Issue("10.0.1.1", kStart);
  ASSERT_TRUE(first);
  ASSERT_TRUE(book.Issue("10.0.1.1", kStart));
  ASSERT_TRUE(book.Issue("10.0.1.2", kStart));
  ASSERT_TRUE(book.Issue("10.0.1.2", kStart));
  EXPECT_FALSE(book.Issue("10.0.1.3", kStart)) << "the /24 holds its cap";
  auto v6_oldest = book.Issue("2001:db8::1", kStart);
  ASSERT_TRUE(v6_oldest);
  ASSERT_TRUE(book.Issue("2001:db8::2", kStart));
  EXPECT_EQ(book.Open(), 6u);

  // Full: the newcomer's place comes from the oldest of the heaviest /24.
  ASSERT_TRUE(book.Issue("10.0.3.1", kStart));
  EXPECT_EQ(book.Open(), 6u);
  EXPECT_EQ(book.Redeem(first->record_id, kStart, &value), ChallengePool::Outcome::Unknown);
  EXPECT_EQ(book.Redeem(v6_oldest->record_id, kStart, &value), ChallengePool::Outcome::Open);
}

// 8 challenges from each of 12,500 addresses fill the default pool; a new
// player from elsewhere still gets one.
TEST(ChallengeBook, ChurnFromManyAddressesCannotShutOutANewPlayer) {
  ChallengeBook book{ChallengeLimits{}};
  for (int i = 0; i < 12500; ++i) {
    std::string address = "10." + std::to_string(i / 65536) + "." + std::to_string(i / 256 % 256) + "." +
                          std::to_string(i % 256);
    for (int k = 0; k < 8; ++k) book.Issue(address, kStart);
  }
  EXPECT_LE(book.Open(), 100000u);
  auto fresh = book.Issue("198.51.100.7", kStart);
  ASSERT_TRUE(fresh);
  uint32_t value = 0;
  EXPECT_EQ(book.Redeem(fresh->record_id, kStart, &value), ChallengePool::Outcome::Open);
}

TEST(Limits, TokenBucketsRefill) {
  RateLimiter limiter(60, 3);  // one token a second, three at most
  for (int i = 0; i < 3; ++i) EXPECT_TRUE(limiter.Take("a", kStart));
  EXPECT_FALSE(limiter.Take("a", kStart));
  EXPECT_TRUE(limiter.Take("b", kStart)) << "buckets are per address";
  EXPECT_FALSE(limiter.Take("a", kStart + milliseconds(900)));
  EXPECT_TRUE(limiter.Take("a", kStart + milliseconds(1900)));
  EXPECT_FALSE(limiter.Take("a", kStart + milliseconds(1900)));
  for (int i = 0; i < 3; ++i) EXPECT_TRUE(limiter.Take("a", kStart + seconds(100))) << "refilled to the burst";
  EXPECT_FALSE(limiter.Take("a", kStart + seconds(100)));

  // A sweep of the table of buckets forgets only full ones: an address that
  // used its tokens up stays refused however many others come by.
  for (int i = 0; i < 10000; ++i) limiter.Take("other" + std::to_string(i), kStart + seconds(100));
  EXPECT_FALSE(limiter.Take("a", kStart + seconds(100)));
}

// Each connection in a row enters in turn; every one that got in has its
// whole request at once, so none may be shed.
TEST(Limits, ConnectionCapsCountPerAddressPerNetworkAndInAll) {
  ConnectionCaps caps(/*total=*/7, /*per_address=*/2, /*per_prefix=*/3);
  struct Row {
    const char* address;
    bool enters;
    const char* why;
  } rows[] = {
      {"10.0.0.1", true, ""},
      {"10.0.0.1", true, ""},
      {"10.0.0.1", false, "two per address"},
      {"10.0.0.2", true, "a third in 10.0.0.0/24"},
      {"10.0.0.3", false, "three per /24"},
      {"::ffff:10.0.0.4", false, "an IPv4-mapped address counts in its /24"},
      {"10.0.1.1", true, "the next /24"},
      {"2001:db8:0:1::1", true, ""},
      {"2001:db8:0:1:ffff::2", true, ""},
      {"2001:db8:0:1:8000::3", true, "a third in the /64"},
      {"2001:db8:0:1::4", false, "three per /64"},
      {"2001:db8:0:2::1", false, "seven in all"},
  };
  std::vector<std::shared_ptr<CappedConnection>> held;
  for (const Row& row : rows) {
    SCOPED_TRACE(std::string(row.address) + " " + row.why);
    auto connection = std::make_shared<CappedConnection>(row.address, true, nullptr, kStart);
    EXPECT_EQ(caps.Enter(connection, kStart), row.enters);
    if (!row.enters) continue;
    EXPECT_TRUE(connection->RequestComplete());
    held.push_back(connection);
  }
  EXPECT_EQ(caps.Open(), 7u);
  caps.Leave(*held[0]);
  auto again = std::make_shared<CappedConnection>("10.0.0.1", true, nullptr, kStart);
  EXPECT_TRUE(caps.Enter(again, kStart)) << "a freed place is taken again";
  EXPECT_EQ(caps.Open(), 7u);
  EXPECT_EQ(caps.Shed(), 0u);
}

// A full house makes room by shedding the connection that has sent the
// least of a request for the longest, lingering ones first; never one with
// its whole request, nor a balancer's own.
TEST(Limits, AFullHouseShedsTheSlowestRequestFirst) {
  ConnectionCaps caps(/*total=*/5, /*per_address=*/8, /*per_prefix=*/8);
  std::map<std::string, int> shed_calls;
  auto make = [&](const std::string& address, SteadyTime since, bool per_address = true) {
    return std::make_shared<CappedConnection>(address, per_address, [&shed_calls, address] { ++shed_calls[address]; },
                                              since);
  };
  auto slow = make("10.0.1.1", kStart);                   // 10 bytes in 10 s
  auto whole = make("10.0.2.1", kStart);                  // its request in, answering
  auto late = make("10.0.3.1", kStart + seconds(1));      // nothing in 9 s
  auto busy = make("10.0.4.1", kStart);                   // 5,000 bytes in 10 s
  auto balancer = make("10.0.5.1", kStart, false);        // a balancer's, carrying many players
  for (const auto& c : {slow, whole, late, busy, balancer}) ASSERT_TRUE(caps.Enter(c, kStart));
  slow->Received(10);
  busy->Received(5000);
  ASSERT_TRUE(whole->RequestComplete());
  const SteadyTime now = kStart + seconds(10);

  struct Row {
    const char* newcomer;
    std::shared_ptr<CappedConnection> shed;  // null: the newcomer is refused
    const char* why;
  } rows[] = {
      {"10.1.0.1", slow, "10 bytes in 10 s"},
      {"10.1.0.2", late, "nothing in 9 s, after it"},
      {"10.1.0.3", busy, "5,000 bytes in 10 s, last"},
  };
  std::vector<std::shared_ptr<CappedConnection>> newcomers;
  for (const Row& row : rows) {
    SCOPED_TRACE(std::string(row.newcomer) + ": " + row.why);
    auto newcomer = make(row.newcomer, now);
    ASSERT_TRUE(caps.Enter(newcomer, now));
    EXPECT_TRUE(row.shed->WasShed());
    EXPECT_FALSE(row.shed->RequestComplete()) << "a shed connection cannot take its place back";
    EXPECT_EQ(shed_calls[row.shed->Address()], 1);
    EXPECT_EQ(caps.Open(), 5u);
    ASSERT_TRUE(newcomer->RequestComplete());
    newcomers.push_back(newcomer);
  }
  caps.Leave(*slow);
  EXPECT_EQ(caps.Open(), 5u) << "a shed connection is uncounted once";

  // Only the whole request, the balancer's and the newcomers are left.
  EXPECT_FALSE(caps.Enter(make("10.1.0.4", now), now));
  EXPECT_FALSE(whole->WasShed());
  EXPECT_FALSE(balancer->WasShed());
  // The next request of a kept-alive connection may be shed again until
  // its header is in; but a connection answered that only lingers to close
  // makes room first, before even a reader that has sent nothing for long.
  newcomers[0]->StartRequest(now);
  whole->Linger();
  auto fifth = make("10.1.0.5", now);
  EXPECT_TRUE(caps.Enter(fifth, now + seconds(30)));
  EXPECT_TRUE(whole->WasShed());
  EXPECT_FALSE(newcomers[0]->WasShed());
  ASSERT_TRUE(fifth->RequestComplete());
  EXPECT_EQ(caps.Shed(), 4u);
  EXPECT_TRUE(caps.Enter(make("10.1.0.6", now), now + seconds(31)));
  EXPECT_TRUE(newcomers[0]->WasShed());
}

// Views may wait as many at once as the view threads serve in about a
// second, at least one a thread and never more than the cap; past that
// they are turned away until one leaves.
TEST(Limits, TheViewQueueHoldsAboutASecondOfViews) {
  struct Row {
    const char* why;
    std::chrono::milliseconds took;  // each view so far; 0: none ran yet
    std::size_t room;
  } rows[] = {
      {"nothing known yet: the cap", milliseconds(0), 50},
      {"250 ms a view on two threads", milliseconds(250), 8},
      {"1 ms a view: the cap", milliseconds(1), 50},
      {"2 s a view: one a thread", milliseconds(2000), 2},
  };
  for (const Row& row : rows) {
    SCOPED_TRACE(row.why);
    ViewQueue queue(/*threads=*/2, /*most=*/50);
    for (int i = 0; i < 3 && row.took.count() > 0; ++i) {
      ASSERT_TRUE(queue.Enter());
      queue.Leave(row.took);
    }
    EXPECT_EQ(queue.Room(), row.room);
    for (std::size_t i = 0; i < row.room; ++i) ASSERT_TRUE(queue.Enter()) << i;
    EXPECT_FALSE(queue.Enter());
    queue.Leave({});  // given up before it ran: the time learned stays
    EXPECT_TRUE(queue.Enter());
    EXPECT_EQ(queue.Room(), row.room);
  }
}

// Stores nothing; reads fail once `reads_left` is used up.
class FailingStore : public ScoreStore {
 public:
  bool AddAll(const std::vector<ScoreRow>&, std::chrono::milliseconds, std::string* error) override {
    *error = "disk on fire";
    return false;
  }
  bool Read(const ScoreQuery&, std::vector<ScoreRow>* rows, std::string* error) override {
    if (reads_left == 0) {
      *error = "disk on fire";
      return false;
    }
    --reads_left;
    *rows = {{"KEPT................", 5}};
    return true;
  }
  // The connection lost with its COMMIT sent, and the outcome never found.
  Committed Settle(std::vector<Claim>& claims, const std::function<std::vector<ScoreRow>(const std::vector<Claim>&)>& keep,
                   std::chrono::milliseconds patience, std::chrono::steady_clock::time_point answer_by,
                   std::string* error) override {
    if (!commit_unknown) return ScoreStore::Settle(claims, keep, patience, answer_by, error);
    keep(claims);
    *error = "the connection went with its COMMIT";
    return Committed::Unknown;
  }
  int reads_left = 1;
  bool commit_unknown = false;
};

struct PostFixture {
  explicit PostFixture(SeasonSchedule schedule = SeasonSchedule::None, ScoreKeeper::WallClock wall = {}) {
    settings = DefaultSettings();
    settings.solution_multiplier = 214013;
    settings.solution_addend = 2531011;
    settings.post_burst = 1000;
    settings.challenge_burst = 1000;
    std::string error;
    store = OpenSqliteStore({dir.path + "/s.sqlite", 1000}, &error);
    keeper = std::make_unique<ScoreKeeper>(*store, milliseconds(1000), [this](const std::string& line) {
      log.push_back(line);
    });
    keeper->Configure(schedule, std::move(wall), std::chrono::hours(24 * 30));
    EXPECT_TRUE(keeper->Start(&error)) << error;
    challenges = std::make_unique<ChallengeBook>(ChallengeLimitsOf(settings));
    scoreboard = std::make_unique<Scoreboard>(*keeper, *challenges, settings);
  }
  // Gets a challenge and returns a post body answering it.
  std::string Body(const std::string& name, const std::string& score, int64_t solution_offset = 0) {
    Request request{"GET", "/cylindrix/challenge.php", "", 10, false, "", "", "", ""};
    Reply reply = scoreboard->Handle(request, "1.2.3.4", kStart);
    std::string text = *reply.body;  // "bof\nID\nCHALLENGE\n"
    std::size_t first = text.find('\n') + 1, second = text.find('\n', first);
    record_id = text.substr(first, second - first);
    uint32_t challenge = static_cast<uint32_t>(std::stoul(text.substr(second + 1)));
    int32_t solution = static_cast<int32_t>(ExpectedSolution(challenge, 214013u, 2531011u) +
                                            static_cast<uint32_t>(solution_offset));
    return "recID=" + record_id + "&solution=" + std::to_string(solution) + "&name=" + name +
           "&level=0&score=" + score + "\r\n\n\r\n";
  }
  ScratchDir dir;
  Settings settings;
  std::unique_ptr<ScoreStore> store;
  std::vector<std::string> log;
  std::unique_ptr<ScoreKeeper> keeper;
  std::unique_ptr<ChallengeBook> challenges;
  std::unique_ptr<Scoreboard> scoreboard;
  std::string record_id;
};

TEST(Scoreboard, PostResultCodes) {
  PostFixture f;
  struct Case {
    const char* what;
    std::string name, score;
    int64_t solution_offset;
    PostResult result;
  } cases[] = {
      {"a genuine post", "JOHN................", "12000", 0, PostResult::Stored},
      {"short name, padded when stored", "ANN", "7", 0, PostResult::Stored},
      {"wrong solution", "JOHN................", "12000", 1, PostResult::NotMet},
      {"quote in the name", "O'NEIL", "1", 0, PostResult::Impossible},
      {"markup in the name", "<SCRIPT>", "1", 0, PostResult::Impossible},
      {"the marker in the name", "bof", "1", 0, PostResult::Impossible},
      {"comma in the name", "A,B", "1", 0, PostResult::Impossible},
      {"name of 21 characters", "ABCDEFGHIJKLMNOPQRSTU", "1", 0, PostResult::Impossible},
      {"score too high", "JOHN", "10000000", 0, PostResult::Impossible},
      {"negative score", "JOHN", "-1", 0, PostResult::Impossible},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.what);
    std::string body = f.Body(c.name, c.score, c.solution_offset);
    EXPECT_EQ(f.scoreboard->Post(body, "1.2.3.4", kStart), c.result);
    // Whatever happened, the record id is used up.
    std::string replay = "recID=" + f.record_id + "&solution=0&name=JOHN&score=1";
    EXPECT_EQ(f.scoreboard->Post(replay, "1.2.3.4", kStart), PostResult::Stale);
  }
  auto rows = ReadRows(*f.store, 100);
  ASSERT_GE(rows.size(), 2u);
  EXPECT_EQ(rows[0].name, "JOHN................");
  EXPECT_EQ(rows[0].score, 12000);
  EXPECT_EQ(rows[1].name, "ANN.................");
}

TEST(Scoreboard, RecordIdsAreUsedUpByFailedPostsAndExpire) {
  PostFixture f;
  std::string wrong = f.Body("JOHN", "100", 1);
  EXPECT_EQ(f.scoreboard->Post(wrong, "1.2.3.4", kStart), PostResult::NotMet);
  std::string right_answer_same_id = f.Body("JOHN", "100");
  right_answer_same_id.replace(6, 32, wrong.substr(6, 32));
  EXPECT_EQ(f.scoreboard->Post(right_answer_same_id, "1.2.3.4", kStart), PostResult::Stale) << "used up";

  std::string body = f.Body("JOHN", "100");
  EXPECT_EQ(f.scoreboard->Post(body, "1.2.3.4", kStart), PostResult::Stored);
  EXPECT_EQ(f.scoreboard->Post(body, "1.2.3.4", kStart), PostResult::Stale) << "replayed";

  body = f.Body("JOHN", "100");
  auto late = kStart + seconds(f.settings.challenge_lifetime_s);
  EXPECT_EQ(f.scoreboard->Post(body, "1.2.3.4", late), PostResult::Stale) << "expired";
  EXPECT_EQ(f.scoreboard->Post("recID=&solution=1&name=A&score=1", "1.2.3.4", kStart), PostResult::Stale);
  EXPECT_EQ(f.scoreboard->Post("solution=1&name=A&score=1", "1.2.3.4", kStart), PostResult::Impossible);
  EXPECT_EQ(f.scoreboard->Post("%zz", "1.2.3.4", kStart), PostResult::Impossible);
  EXPECT_EQ(ReadRows(*f.store, 100).size(), 1u);
}

TEST(Scoreboard, RefusesWhatItCannotStoreAndPostsBeyondTheRate) {
  PostFixture f;
  FailingStore failing;
  std::vector<std::string> failing_log;
  ScoreKeeper failing_keeper(failing, milliseconds(100), [&](const std::string& line) { failing_log.push_back(line); });
  std::string error;
  ASSERT_TRUE(failing_keeper.Start(&error));
  ChallengeBook pool(ChallengeLimitsOf(f.settings));
  Scoreboard broken(failing_keeper, pool, f.settings);
  Request challenge{"GET", "/cylindrix/challenge.php", "", 10, false, "", "", "", ""};
  std::string text = *broken.Handle(challenge, "a", kStart).body;
  std::size_t first = text.find('\n') + 1, second = text.find('\n', first);
  uint32_t value = static_cast<uint32_t>(std::stoul(text.substr(second + 1)));
  std::string body = "recID=" + text.substr(first, second - first) +
                     "&solution=" + std::to_string(ExpectedSolution(value, 214013u, 2531011u)) + "&name=A&score=5";
  EXPECT_EQ(broken.Post(body, "a", kStart), PostResult::NotStored) << "unsigned solution accepted, store failed";
  EXPECT_EQ(failing_log, std::vector<std::string>{"cannot store 1 score: disk on fire"});

  // A commit whose outcome stays unknown may have stored the entry: "5"
  // stops the game, where a retry could post it twice.
  failing.commit_unknown = true;
  text = *broken.Handle(challenge, "a", kStart).body;
  first = text.find('\n') + 1, second = text.find('\n', first);
  value = static_cast<uint32_t>(std::stoul(text.substr(second + 1)));
  body = "recID=" + text.substr(first, second - first) +
         "&solution=" + std::to_string(ExpectedSolution(value, 214013u, 2531011u)) + "&name=A&score=5";
  EXPECT_EQ(broken.Post(body, "a", kStart), PostResult::Unconfirmed);

  f.settings.post_burst = 1;
  f.settings.posts_per_minute = 1;
  Scoreboard strict(*f.keeper, *f.challenges, f.settings);
  EXPECT_EQ(strict.Post("recID=x&solution=1&name=A&score=1", "a", kStart), PostResult::Stale);
  EXPECT_EQ(strict.Post("recID=x&solution=1&name=A&score=1", "a", kStart), PostResult::TooMany);
}

TEST(Scoreboard, ListAndPageShowTheStoredEntries) {
  PostFixture f;
  ASSERT_EQ(f.scoreboard->Post(f.Body("ZED", "800"), "a", kStart), PostResult::Stored);
  ASSERT_EQ(f.scoreboard->Post(f.Body("JOE", "12000"), "a", kStart), PostResult::Stored);
  Request get{"GET", "/cylindrix/getScores.php", "", 10, false, "", "", "", ""};
  EXPECT_EQ(*f.scoreboard->Handle(get, "a", kStart).body, "bof\nJOE.................,12000\nZED.................,800\n");
  get.path = "/";
  std::string page = *f.scoreboard->Handle(get, "a", kStart).body;
  EXPECT_NE(page.find("<td class=\"name\">JOE</td><td class=\"score\">12000</td>"), std::string::npos);
  EXPECT_NE(page.find("<link rel=\"icon\" href=\"/favicon.ico\" type=\"image/png\">"), std::string::npos);
  // The icon the page names: the game's own, a 32 x 32 PNG.
  get.path = "/favicon.ico";
  Reply icon = f.scoreboard->Handle(get, "a", kStart);
  EXPECT_EQ(icon.status, 200);
  EXPECT_STREQ(icon.content_type, "image/png");
  ASSERT_TRUE(icon.body);
  ASSERT_GE(icon.body->size(), 24u);
  EXPECT_EQ(icon.body->substr(0, 16), std::string("\x89PNG\r\n\x1a\n\0\0\0\x0dIHDR", 16));
  EXPECT_EQ(icon.body->substr(16, 8), std::string("\0\0\0\x20\0\0\0\x20", 8));
  get.path = "/nothing";
  EXPECT_EQ(f.scoreboard->Handle(get, "a", kStart).status, 404);
  get.path = "/cylindrix/updateScores.php";
  EXPECT_EQ(f.scoreboard->Handle(get, "a", kStart).status, 405);

  Listing hostile;
  hostile.rows = {{"<A&\"B'>..............", 1}};
  std::string escaped = LeaderboardPage(hostile);
  EXPECT_NE(escaped.find("&lt;A&amp;&quot;B&#39;&gt;"), std::string::npos);
  EXPECT_EQ(escaped.find("<A&"), std::string::npos);
}

// Reads that fail after a commit: the list served is the last good one with
// the new row merged in, never an empty one, and each failure is logged.
TEST(ScoreKeeper, AFailedReadKeepsTheLastGoodListAndIsLogged) {
  ScratchDir dir;
  std::string error;
  auto sqlite = OpenSqliteStore({dir.path + "/s.sqlite", 1000}, &error);
  ASSERT_TRUE(sqlite) << error;
  ASSERT_TRUE(sqlite->Add("OLD.................", 50));
  struct FlakyStore : ScoreStore {
    explicit FlakyStore(ScoreStore& store) : real(store) {}
    bool AddAll(const std::vector<ScoreRow>& rows, std::chrono::milliseconds patience, std::string* e) override {
      return real.AddAll(rows, patience, e);
    }
    bool Read(const ScoreQuery& query, std::vector<ScoreRow>* rows, std::string* e) override {
      if (fail_reads) {
        *e = "disk I/O error";
        return false;
      }
      return real.Read(query, rows, e);
    }
    ScoreStore& real;
    std::atomic<bool> fail_reads{false};
  } flaky(*sqlite);
  std::mutex log_mutex;
  std::vector<std::string> log;
  ScoreKeeper keeper(flaky, milliseconds(1000), [&](const std::string& line) {
    std::lock_guard lock(log_mutex);
    log.push_back(line);
  });
  ASSERT_TRUE(keeper.Start(&error)) << error;
  flaky.fail_reads = true;
  Settings settings = DefaultSettings();
  ChallengeBook pool(ChallengeLimitsOf(settings));
  Scoreboard scoreboard(keeper, pool, settings);
  Request challenge{"GET", "/cylindrix/challenge.php", "", 10, false, "", "", "", ""};
  std::string text = *scoreboard.Handle(challenge, "a", kStart).body;
  std::size_t first = text.find('\n') + 1, second = text.find('\n', first);
  uint32_t value = static_cast<uint32_t>(std::stoul(text.substr(second + 1)));
  std::string body = "recID=" + text.substr(first, second - first) + "&solution=" +
                     std::to_string(ExpectedSolution(value, 214013u, 2531011u)) + "&name=NEW&score=70";
  EXPECT_EQ(scoreboard.Post(body, "a", kStart), PostResult::Stored);
  Request list{"GET", "/cylindrix/getScores.php", "", 10, false, "", "", "", ""};
  EXPECT_EQ(*scoreboard.Handle(list, "a", kStart).body, "bof\nNEW.................,70\nOLD.................,50\n");
  {
    std::lock_guard lock(log_mutex);
    EXPECT_EQ(log, std::vector<std::string>{"cannot read the scores: disk I/O error"});
  }
  // Reads work again: the retry (a second later) or a refresh picks the
  // database's list up again.
  flaky.fail_reads = false;
  ASSERT_TRUE(sqlite->Add("OUTSIDE.............", 90));
  keeper.Refresh();
  bool seen = false;
  for (auto until = std::chrono::steady_clock::now() + std::chrono::seconds(60);
       !seen && std::chrono::steady_clock::now() < until;) {
    seen = keeper.Top()->rows.size() == 3;
    if (!seen) std::this_thread::sleep_for(milliseconds(10));
  }
  EXPECT_TRUE(seen);
  EXPECT_EQ(keeper.Top()->rows.front().name, "OUTSIDE.............");
}

TEST(Settings, FileAndEnvironmentWithSecretsNeverEchoed) {
  Settings s = DefaultSettings();
  EXPECT_EQ(s.solution_multiplier, 214013);
  EXPECT_EQ(s.solution_addend, 2531011);
  EXPECT_EQ(s.port, 80);
  std::string error;
  ASSERT_TRUE(ApplyConfigText("# comment\nPort = 8080\nSolutionMultiplier = 4294967295  # -1\n\n", s, &error));
  EXPECT_EQ(s.port, 8080);
  EXPECT_EQ(s.solution_multiplier, -1);
  ASSERT_TRUE(ApplyEnvironment({"CYLINDRIX_SERVER_PORT=81", "CYLINDRIX_SERVER_SOLUTION_ADDEND=-7", "OTHER=1"}, s,
                               &error));
  EXPECT_EQ(s.port, 81);
  EXPECT_EQ(s.solution_addend, -7);

  EXPECT_FALSE(ApplyConfigText("SolutionAddend = 12345secret", s, &error));
  EXPECT_EQ(error.find("12345secret"), std::string::npos) << error;
  EXPECT_FALSE(ApplyEnvironment({"CYLINDRIX_SERVER_SOLUTION_MULTIPLIER=99999999999"}, s, &error));
  EXPECT_EQ(error.find("99999999999"), std::string::npos) << error;
  EXPECT_FALSE(ApplyConfigText("Port = 70000", s, &error));
  EXPECT_FALSE(ApplyConfigText("Colour = blue", s, &error));
  EXPECT_FALSE(ApplyConfigText("Port 80", s, &error));
}

// Weekly seasons under a virtual clock: at Monday 00:00 UTC the list the
// game fetches starts empty, the ended season stays in the archive as it
// was, and the all-time list holds both.
TEST(Seasons, AWeeklyResetArchivesTheListAndTheGameGetsTheNewSeason) {
  // 2026-12-13 (a Sunday) 23:59:59 UTC, then a second later.
  const int64_t sunday = 1797206399;
  const int64_t last_week = 1796601600;  // Monday 2026-12-07 00:00 UTC
  EXPECT_EQ(SeasonOf(SeasonSchedule::Weekly, sunday), last_week);
  EXPECT_EQ(SeasonOf(SeasonSchedule::Weekly, sunday + 1), sunday + 1);
  EXPECT_EQ(DateOf(sunday), "2026-12-13");
  EXPECT_EQ(SeasonOf(SeasonSchedule::Daily, sunday), sunday + 1 - 86400);
  EXPECT_EQ(DateOf(SeasonOf(SeasonSchedule::Monthly, sunday)), "2026-12-01");
  EXPECT_EQ(SeasonOf(SeasonSchedule::None, sunday), 0);

  std::atomic<int64_t> now{sunday - 3600};
  PostFixture f(SeasonSchedule::Weekly, [&now] { return now.load(); });
  auto list = [&] {
    Request request{"GET", "/cylindrix/getScores.php", "", 10, false, "", "", "", ""};
    return *f.scoreboard->Handle(request, "1.2.3.4", kStart).body;
  };
  ASSERT_EQ(f.scoreboard->Post(f.Body("OLD", "500"), "1.2.3.4", kStart), PostResult::Stored);
  ASSERT_EQ(f.scoreboard->Post(f.Body("OLDER", "400"), "1.2.3.4", kStart), PostResult::Stored);
  EXPECT_EQ(list(), "bof\nOLD.................,500\nOLDER...............,400\n");

  now = sunday + 1;
  f.keeper->Refresh();
  for (auto until = std::chrono::steady_clock::now() + std::chrono::seconds(60);
       f.keeper->Top()->season != sunday + 1 && std::chrono::steady_clock::now() < until;) {
    std::this_thread::sleep_for(milliseconds(10));
  }
  EXPECT_EQ(list(), "bof\n");
  ASSERT_EQ(f.scoreboard->Post(f.Body("NEW", "100"), "1.2.3.4", kStart), PostResult::Stored);
  EXPECT_EQ(list(), "bof\nNEW.................,100\n");

  // The ended season, read back: intact, with its posting times.
  ScoreQuery archive;
  archive.season = last_week;
  std::vector<ScoreRow> rows;
  std::string error;
  ASSERT_TRUE(f.store->Read(archive, &rows, &error)) << error;
  ASSERT_EQ(rows.size(), 2u);
  EXPECT_EQ(rows[0].name, "OLD.................");
  EXPECT_EQ(rows[0].posted_at, sunday - 3600);
  EXPECT_EQ(rows[0].address, "1.2.3.4");
  ASSERT_TRUE(f.store->Read({}, &rows, &error)) << error;
  EXPECT_EQ(rows.size(), 3u);
  std::vector<int64_t> seasons;
  ASSERT_TRUE(f.store->ReadSeasons(&seasons, &error)) << error;
  EXPECT_EQ(seasons, (std::vector<int64_t>{sunday + 1, last_week}));

  // A week on, with no refresh in between: the first commit of the new
  // season reads the list afresh.
  now = sunday + 7 * 86400 + 5;
  ASSERT_EQ(f.scoreboard->Post(f.Body("LATE", "50"), "1.2.3.4", kStart), PostResult::Stored);
  EXPECT_EQ(list(), "bof\nLATE................,50\n");
}

// The page's and the API's query: what is refused, what is escaped, and
// that a view read from the store is served like the list in memory.
TEST(Scoreboard, ListViewsByQuery) {
  PostFixture f;
  ASSERT_EQ(f.scoreboard->Post(f.Body("JOE", "12000"), "1.2.3.4", kStart), PostResult::Stored);
  ASSERT_EQ(f.scoreboard->Post(f.Body("ANN", "500"), "1.2.3.4", kStart), PostResult::Stored);
  struct Case {
    const char* path;
    const char* query;
    int status;
    const char* holds;  // a piece of the body
  } cases[] = {
      {"/api/v1/scores", "", 200, "\"position\":2,\"name\":\"ANN\",\"score\":500"},
      {"/api/v1/scores", "name=ann", 200, "\"scores\":[{\"position\":1,\"name\":\"ANN\""},
      {"/api/v1/scores", "offset=1&limit=1", 200, "\"scores\":[{\"position\":2,\"name\":\"ANN\""},
      {"/api/v1/scores", "season=all&limit=1", 200, "\"season\":null"},
      {"/api/v1/scores", "season=0", 200, "\"season\":0"},
      {"/api/v1/scores", "season=12345", 404, ""},
      {"/", "season=12345", 404, "No season began at 12345"},
      {"/", "season=12345", 404, "<p class=\"what\">Season 12345</p>"},  // headed by what was asked for
      {"/", "name=jo", 200, "value=\"JO\""},
      {"/", "offset=1&limit=1", 200, "<td class=\"rank\">2</td><td class=\"name\">ANN</td>"},
      {"/", "name=%3Cscript%3E", 400, "value=\"&lt;script&gt;\"><button type=\"submit\">Find</button></form>\n<p class=\"notice\">Names hold only"},
      {"/", "name=%C3%A9&season=all", 400, "value=\"\xC3\xA9\""},
      {"/", "name=%3Cscript%3E&limit=0", 400, "Bad query"},
      {"/api/v1/scores", "name=%3Cscript%3E", 400, "Bad query"},
      {"/", "name=zzz", 200, "No name here holds &ldquo;ZZZ&rdquo;."},
      {"/", "offset=5", 200, "Nothing past entry 5."},
      {"/api/v1/scores", "limit=101", 400, ""},
      {"/api/v1/scores", "offset=-1", 400, ""},
      {"/api/v1/scores", "season=next", 400, ""},
      {"/api/v1/scores", "limit=%ZZ", 400, ""},
  };
  for (const Case& c : cases) {
    Request get{"GET", c.path, c.query, 11, true, "", "", "", ""};
    Reply reply = f.scoreboard->Handle(get, "a", kStart);
    EXPECT_EQ(reply.status, c.status) << c.path << "?" << c.query;
    ASSERT_TRUE(reply.body) << c.path << "?" << c.query;
    EXPECT_NE(reply.body->find(c.holds), std::string::npos) << c.path << "?" << c.query << "\n" << *reply.body;
    EXPECT_EQ(reply.body->find("<script>"), std::string::npos) << c.path << "?" << c.query;
    if (c.status == 200) {
      // Revalidation: the same tag gets 304 and no body; another tag the body.
      get.if_none_match = "\"x\", " + reply.etag;
      Reply again = f.scoreboard->Handle(get, "a", kStart);
      EXPECT_EQ(again.status, 304);
      EXPECT_FALSE(again.body);
      EXPECT_EQ(ResponseHead(again, 11, true).find("Content-Length"), std::string::npos);
    }
  }
  // A new entry changes the tag of the list in memory.
  Request api{"GET", "/api/v1/scores", "", 11, true, "", "", "", ""};
  std::string before = f.scoreboard->Handle(api, "a", kStart).etag;
  ASSERT_EQ(f.scoreboard->Post(f.Body("NEW", "1"), "1.2.3.4", kStart), PostResult::Stored);
  EXPECT_NE(f.scoreboard->Handle(api, "a", kStart).etag, before);
}

}  // namespace
}  // namespace cylindrix::server
