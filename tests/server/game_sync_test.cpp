// The game's own client synchronising against the real server: fetch, post,
// fetch, and the posted entry comes back with its padded name.
#include <gtest/gtest.h>

#include <algorithm>

#include "game/program.h"
#include "game_client.h"
#include "live_server.h"
#include "online/sync.h"
#include "platform/headless/headless.h"
#include "platform/posix/posix_net.h"
#include "scores/score_entry.h"
#include "scores/score_file.h"

namespace cylindrix::server::testing {
namespace {

TEST(GameAgainstServer, SynchronisePostsAndFetchesThePaddedEntryBack) {
  ScratchDir dir;
  LiveServer server(dir.path);  // the solution constants are the game's build defaults
  ASSERT_TRUE(server.Start()) << server.Log();
  ASSERT_EQ(PostScore(server.Port(), "EARLIER", 30000), "0");

  Game game(server.Port());
  game.program->tables.online[7] = MakeScoreEntry("JOHN", 12000, '1');
  game.program->tables.online[9] = MakeScoreEntry("ABCDEFGHIJ123", 45000, '1');
  SynchroniseScores(*game.program);

  EXPECT_TRUE(game.Printed("returned: >0<"));
  EXPECT_TRUE(game.Printed("SUCCESS = 1"));
  const auto& online = game.program->tables.online;
  struct Want {
    const char* name;
    int32_t score;
  } want[] = {{"ABCDEFGHIJ123.......", 45000}, {"EARLIER.............", 30000}, {"JOHN................", 12000}};
  for (int i = 0; i < 3; ++i) {
    EXPECT_EQ(EntryName(online[i]), want[i].name) << i;
    EXPECT_EQ(EntryScore(online[i]), want[i].score) << i;
    EXPECT_EQ(EntryFlag(online[i]), '0') << i;
  }
  EXPECT_EQ(GameLines(Exchange(server.Port(), GameGet("getScores.php"))),
            (std::vector<std::string>{"ABCDEFGHIJ123.......,45000", "EARLIER.............,30000",
                                      "JOHN................,12000"}));

  // The same result pending again is already on the list, name for name:
  // the game's duplicate test keeps it back, so nothing new is posted.
  Game again(server.Port());
  again.program->tables.online[20] = MakeScoreEntry("JOHN", 12000, '1');
  SynchroniseScores(*again.program);
  EXPECT_FALSE(again.Printed("returned: >0<"));
  EXPECT_EQ(GameLines(Exchange(server.Port(), GameGet("getScores.php"))).size(), 3u);
}

// A game holding 100 pending results posts them all, each with a challenge
// of its own, one after another, from one address: the server's default
// limits let every one through.
TEST(GameAgainstServer, AHundredPendingEntriesAllReachTheListWithTheDefaults) {
  ScratchDir dir;
  LiveServer server(dir.path);
  ASSERT_TRUE(server.Start()) << server.Log();
  Game game(server.Port());
  for (int j = 0; j < 100; ++j) game.program->tables.online[j] = MakeScoreEntry("P" + std::to_string(j), 5000 - j, '1');
  SynchroniseScores(*game.program);

  const auto& out = game.hp.console.out;
  EXPECT_EQ(std::count(out.begin(), out.end(), "returned: >0<"), 100);
  EXPECT_TRUE(game.Printed("SUCCESS = 1"));
  auto list = GameLines(Exchange(server.Port(), GameGet("getScores.php")));
  ASSERT_EQ(list.size(), 100u);
  EXPECT_EQ(list.front(), "P0..................,5000");
  EXPECT_EQ(list.back(), "P99.................,4901");
  for (int j = 0; j < 100; ++j) EXPECT_EQ(EntryFlag(game.program->tables.online[j]), '0') << j;
}

}  // namespace
}  // namespace cylindrix::server::testing
