#include "online/sync.h"

#include <gtest/gtest.h>

#include <algorithm>
#include <cstring>
#include <string>
#include <vector>

#include "online/exchange.h"
#include "online/protocol.h"
#include "rig.h"
#include "scores/score_entry.h"
#include "scripted_server.h"

namespace cylindrix {
namespace {

using testing::Answer;
using testing::ClosedPort;
using testing::Contains;
using testing::Reply;
using testing::Response;
using testing::Rig;
using testing::ScriptedServer;

// A server list of n entries "S<k>" scoring low + (n - 1 - k) * 10, best first.
std::vector<std::string> ServerList(int n, int low) {
  std::vector<std::string> body = {"<!-- bof -->"};
  for (int k = 0; k < n; ++k) body.push_back("S" + std::to_string(k) + "," + std::to_string(low + (n - 1 - k) * 10));
  return body;
}

// The name as an entry holds it: padded with dots to 20 characters.
std::string Padded(std::string name) {
  name.resize(20, '.');
  return name;
}

std::vector<Reply> PostReplies() {
  return {Answer(Response({"bof", "R", "3"})), Answer(Response({"bof", "0"}))};
}

// The names posted, in order, read from the update requests' bodies.
std::vector<std::string> PostedNames(const std::vector<std::string>& requests) {
  std::vector<std::string> names;
  for (const std::string& r : requests) {
    size_t at = r.find("&name=");
    if (at != std::string::npos) names.push_back(r.substr(at + 6, 20));
  }
  return names;
}

TEST(SynchroniseScores, TheWholeRunHasANetworkTimeLimit) {
  // The first answer never finishes its last line: a byte every 5 ms, so no
  // silence ends it, and a connection may stay open for a minute. Only the
  // run's limit ends the reading, with the lines read so far. After it no
  // connection opens: the pending entry's post and the second fetch each
  // meet the prompt (given up), nothing is saved, and the server's second
  // connection is never used.
  ScriptedServer server({testing::Trickle(Response({"bof", "A,5"}) + "B", "x", 5),
                         Answer(Response({"bof", "R", "3"}))},
                        2000);
  Rig rig(server.Port(), NetTimeouts{2000, 1000, 60000});
  Program& p = *rig.program;
  p.fetched.sync_net_millis = 400;
  p.tables.online[50] = MakeScoreEntry("PEND", 12345, '1');
  rig.PressOnEveryFrame(Key::Letter('N'));

  SynchroniseScores(p);

  EXPECT_EQ(server.Requests().size(), 1u);
  EXPECT_EQ(p.fetched.rows[0].name, "A");
  EXPECT_EQ(p.fetched.rows[0].score, "5");
  EXPECT_TRUE(p.fetched.rows[1].name.starts_with("Bx"));
  EXPECT_TRUE(Contains(rig.Out(), "SUCCESS = 0"));
  EXPECT_FALSE(Contains(rig.Out(), "SAVING SCORES TO DISK!!!"));
  EXPECT_EQ(EntryFlag(p.tables.online[50]), '1');

  // The limit belongs to that run: the next one has its own.
  std::vector<Reply> script = {Answer(Response(ServerList(40, 1000)))};
  for (const Reply& r : PostReplies()) script.push_back(r);
  script.push_back(Answer(Response(ServerList(40, 1000))));
  ScriptedServer good(script);
  p.fetched.port = good.Port();
  SynchroniseScores(p);
  EXPECT_EQ(PostedNames(good.Requests()), std::vector<std::string>{Padded("PEND")});
  EXPECT_TRUE(Contains(rig.Out(), "SAVING SCORES TO DISK!!!"));
}

TEST(SynchroniseScores, AYAtTheRetryPromptGivesAFreshAllowance) {
  // The first fetch uses up the run's time on a list that never ends. The
  // second fetch then cannot open and asks; the Y answered gets a fresh
  // allowance (made long here, so that only a refused open can fail what
  // follows), and the second fetch is served and saved. Any later prompt
  // is answered N.
  ScriptedServer server({testing::Trickle(Response({"bof", "A,5"}) + "B", "x", 5),
                         Answer(Response(ServerList(40, 1000)))});
  Rig rig(server.Port(), NetTimeouts{2000, 1000, 60000});
  Program& p = *rig.program;
  p.fetched.sync_net_millis = 400;
  int prompts = 0;
  rig.hp.display.on_present = [&](int, const Canvas& c) {
    if (!testing::TextBandLit(c, 350)) return;  // "Retry? Y/N"
    const bool first = prompts++ == 0;
    if (first) p.fetched.sync_net_millis = 60000;
    const KeyCode key = Key::Letter(first ? 'Y' : 'N');
    rig.hp.input.OnKey(key, true);
    rig.hp.input.OnKey(key, false);
  };

  SynchroniseScores(p);

  EXPECT_EQ(prompts, 1);
  EXPECT_EQ(server.Requests().size(), 2u);
  EXPECT_TRUE(Contains(rig.Out(), "SAVING SCORES TO DISK!!!"));
  EXPECT_EQ(EntryName(p.tables.online[0]), Padded("S0"));
}

TEST(SynchroniseScores, ShortListPostsEveryPendingScoreAndSaves) {
  std::vector<Reply> script = {Answer(Response(ServerList(40, 1000)))};
  for (const Reply& r : PostReplies()) script.push_back(r);
  script.push_back(Answer(Response(ServerList(40, 1000))));
  ScriptedServer server(script);
  Rig rig(server.Port());
  Program& p = *rig.program;
  p.rank.online_rank = 3;
  p.tables.online[45] = MakeScoreEntry("AMY", 300, '1');
  p.tables.online[60] = MakeScoreEntry("ZERO", 0, '1');  // not above the threshold 0
  const auto before = p.tables;

  SynchroniseScores(p);

  EXPECT_EQ(PostedNames(server.Requests()), std::vector<std::string>{Padded("AMY")});
  for (int k = 0; k < 40; ++k) {
    EXPECT_EQ(EntryName(p.tables.online[k]), Padded("S" + std::to_string(k)));
    EXPECT_EQ(EntryFlag(p.tables.online[k]), '0');
  }
  for (int k = 40; k < 100; ++k) EXPECT_EQ(p.tables.online[k], before.online[k]) << k;
  EXPECT_EQ(p.tables.local, before.local);
  EXPECT_EQ(p.rank.online_rank, 100);

  // Standard output ends with the save listing, and it matches the file.
  const std::string& file = rig.Memory().files.at("cylindrix.hsf");
  ASSERT_EQ(file.size(), kScoreFileSize);
  const std::vector<std::string>& out = rig.Out();
  ASSERT_GE(out.size(), 128u);  // the listing and the line before it
  const size_t first = out.size() - 127;
  EXPECT_EQ(out[first - 1], "SUCCESS = 1");
  EXPECT_EQ(out[first], "SAVING SCORES TO DISK!!!");
  for (int e = 0; e < 125; ++e) {
    ScoreEntry written;
    std::memcpy(written.scrambled.data(), file.data() + e * kEntryLength, kEntryLength);
    EXPECT_EQ(out[first + 1 + e], EntryPlain(written)) << e;
  }
  int64_t checksum = 0;
  for (int b = 7; b >= 0; --b) checksum = checksum * 256 + static_cast<unsigned char>(file[3500 + b]);
  EXPECT_EQ(out.back(), "Running Total = " + std::to_string(static_cast<int32_t>(checksum)));
}

TEST(SynchroniseScores, FullListPostsOnlyWhatBeatsItsLastScoreWeakestFirst) {
  // The list's last score is 5000: 5001 goes up, 5000 does not. Two
  // candidates are posted weakest (highest index) first.
  std::vector<Reply> script = {Answer(Response(ServerList(100, 5000)))};
  for (int i = 0; i < 3; ++i) {
    for (const Reply& r : PostReplies()) script.push_back(r);
  }
  script.push_back(Answer(Response(ServerList(100, 5000))));
  ScriptedServer server(script);
  Rig rig(server.Port());
  Program& p = *rig.program;
  p.tables.online[3] = MakeScoreEntry("THREE", 9000, '1');
  p.tables.online[10] = MakeScoreEntry("TEN", 5001, '1');
  p.tables.online[20] = MakeScoreEntry("EQUAL", 5000, '1');
  p.tables.online[30] = MakeScoreEntry("SETTLED", 8000, '0');
  p.tables.online[40] = MakeScoreEntry("LOW", 10, '1');
  p.tables.online[50] = MakeScoreEntry("ALSO", 6000, '1');

  SynchroniseScores(p);

  EXPECT_EQ(PostedNames(server.Requests()),
            (std::vector<std::string>{Padded("ALSO"), Padded("TEN"),
                                      Padded("THREE")}));
  for (int k = 0; k < 100; ++k) EXPECT_EQ(EntryName(p.tables.online[k]).substr(0, 1), "S") << k;
  EXPECT_TRUE(std::find(rig.hp.console.debug.begin(), rig.hp.console.debug.end(),
                        "20 not high enough - " + Padded("EQUAL") + " 5000") != rig.hp.console.debug.end());
}

TEST(SynchroniseScores, EntryAlreadyOnTheListIsNotPostedAgain) {
  struct Case {
    std::string row;
    bool posted;
  } cases[] = {
      {Padded("JOHN") + ",12000", false},
      {Padded("JOHN") + ",012000", true},
      {"JOHN,12000", true},
  };
  for (const Case& c : cases) {
    std::vector<Reply> script = {Answer(Response({"bof", "A,20000", c.row}))};
    if (c.posted) script.insert(script.end(), {PostReplies()[0], PostReplies()[1]});
    script.push_back(Answer(Response({"bof"})));
    ScriptedServer server(script);
    Rig rig(server.Port());
    rig.program->tables.online[0] = MakeScoreEntry("JOHN", 12000, '1');

    SynchroniseScores(*rig.program);

    EXPECT_EQ(PostedNames(server.Requests()).size(), c.posted ? 1u : 0u) << c.row;
    const bool reported = std::find(rig.hp.console.debug.begin(), rig.hp.console.debug.end(),
                                    "0 EXISTS - " + Padded("JOHN") + " 12000") !=
                          rig.hp.console.debug.end();
    EXPECT_EQ(reported, !c.posted) << c.row;
  }
}

TEST(SynchroniseScores, GivingUpAtEitherFetchSavesNothing) {
  {  // first fetch: nothing changes
    Rig rig(ClosedPort());
    rig.PressOnEveryFrame(Key::Letter('N'));
    Program& p = *rig.program;
    p.rank.online_rank = 3;
    p.tables.online[10] = MakeScoreEntry("PENDING", 99999, '1');
    const auto before = p.tables;
    SynchroniseScores(p);
    EXPECT_TRUE(rig.Memory().files.empty());
    EXPECT_EQ(p.tables.online, before.online);
    EXPECT_EQ(p.rank.online_rank, 3);
    ASSERT_TRUE(rig.hp.display.last);
    EXPECT_TRUE(testing::TextBandLit(*rig.hp.display.last, 400));  // "----- failed -----"
    EXPECT_GE(rig.hp.clock.TotalSlept(), 2000u);
  }
  {  // second fetch: the post was made, the flag stays pending
    std::vector<Reply> script = {Answer(Response(ServerList(10, 100)))};
    for (const Reply& r : PostReplies()) script.push_back(r);
    ScriptedServer server(script);
    Rig rig(server.Port());
    rig.PressOnEveryFrame(Key::Letter('N'));
    Program& p = *rig.program;
    p.tables.online[10] = MakeScoreEntry("PENDING", 99999, '1');
    const auto before = p.tables;
    SynchroniseScores(p);
    EXPECT_EQ(PostedNames(server.Requests()).size(), 1u);
    EXPECT_TRUE(rig.Memory().files.empty());
    EXPECT_EQ(p.tables.online, before.online);
    ASSERT_FALSE(rig.Out().empty());
    EXPECT_EQ(rig.Out().back(), "SUCCESS = 0");
  }
}

}  // namespace
}  // namespace cylindrix

namespace cylindrix {
namespace {

TEST(SynchroniseScores, RunsFromTheTitleScreenOnS) {
  ScriptedServer server({Answer(Response(ServerList(10, 100))), Answer(Response(ServerList(10, 100)))});
  Rig rig(server.Port());
  rig.hp.display.on_present = [&](int frame, const Canvas&) {
    // S once on the title screen; Escape from then on, which every network
    // step and the title screen's flush after the run throw away, until the
    // title screen comes back and takes it.
    if (frame < 5) return;
    const KeyCode key = frame == 5 ? Key::Letter('S') : Key::Escape;
    rig.hp.input.OnKey(key, true);
    rig.hp.input.OnKey(key, false);
  };
  EXPECT_EQ(RunProgram(*rig.program), 0);
  EXPECT_TRUE(std::find(rig.Out().begin(), rig.Out().end(), "SAVING SCORES TO DISK!!!") != rig.Out().end());
  EXPECT_EQ(EntryName(rig.program->tables.online[0]), Padded("S0"));
  EXPECT_EQ(server.Requests().size(), 2u);
}

}  // namespace
}  // namespace cylindrix

namespace cylindrix {
namespace {

TEST(SynchroniseScores, ClickMadeMeanwhileStartsAGameAndLocalRankStays) {
  // S on title frame 5; the synchronisation shows its wait screen as frame 6,
  // and a click made then is still pending when it returns: the same title
  // pass starts the game, so frame 7 is the first play frame. The run leaves
  // LocalRank alone and clears OnlineRank. Escape then ends the game and, on
  // the title screen, the program.
  ScriptedServer server({Answer(Response(ServerList(10, 100))), Answer(Response(ServerList(10, 100)))});
  Rig rig(server.Port());
  Program& p = *rig.program;
  p.rank.local_rank = 3;
  p.rank.online_rank = 7;
  int first_play_frame = 0;
  int local_rank_in_play = -1, online_rank_in_play = -1;
  rig.hp.display.on_present = [&](int frame, const Canvas&) {
    if (p.incoming.speed > 0 && first_play_frame == 0) {
      first_play_frame = frame;
      local_rank_in_play = p.rank.local_rank;
      online_rank_in_play = p.rank.online_rank;
    }
    if (frame == 5) rig.hp.input.OnKey(Key::Letter('S'), true);
    if (frame == 5) rig.hp.input.OnKey(Key::Letter('S'), false);
    if (frame == 6) {
      rig.hp.input.OnButton(Button::Left, true);
      rig.hp.input.OnButton(Button::Left, false);
    }
    if (first_play_frame > 0) {
      rig.hp.input.OnKey(Key::Escape, true);
      rig.hp.input.OnKey(Key::Escape, false);
    }
  };
  EXPECT_EQ(RunProgram(p), 0);
  EXPECT_EQ(server.Requests().size(), 2u);
  EXPECT_EQ(first_play_frame, 7);
  EXPECT_EQ(local_rank_in_play, 3);
  EXPECT_EQ(online_rank_in_play, 100);
}

}  // namespace
}  // namespace cylindrix

namespace cylindrix {
namespace {

TEST(SynchroniseScores, NextRunAfterGivingUpAtTheSecondFetch) {
  // Run 1 posts the pending entry, then the second fetch finds no server and
  // the player gives up: the flag stays "1". Run 2 considers the entry again:
  // a list that now holds it keeps it back, a list without it has it posted
  // once more. Either way run 2 completes and saves.
  std::vector<std::string> with_it = ServerList(10, 100);
  with_it.insert(with_it.begin() + 1, Padded("PENDING") + ",99999");
  struct Case {
    const char* what;
    std::vector<std::string> list;
    size_t posted;
  } cases[] = {{"the list holds it", with_it, 0}, {"the list lacks it", ServerList(10, 100), 1}};
  for (const Case& c : cases) {
    SCOPED_TRACE(c.what);
    std::vector<Reply> first = {Answer(Response(ServerList(10, 100)))};
    for (const Reply& r : PostReplies()) first.push_back(r);
    ScriptedServer gone_after_posting(first);
    Rig rig(gone_after_posting.Port());
    rig.PressOnEveryFrame(Key::Letter('N'));
    Program& p = *rig.program;
    p.tables.online[10] = MakeScoreEntry("PENDING", 99999, '1');
    SynchroniseScores(p);
    ASSERT_EQ(PostedNames(gone_after_posting.Requests()).size(), 1u);
    ASSERT_EQ(EntryFlag(p.tables.online[10]), '1');
    ASSERT_TRUE(rig.Memory().files.empty());

    std::vector<Reply> second = {Answer(Response(c.list))};
    if (c.posted > 0) {
      for (const Reply& r : PostReplies()) second.push_back(r);
    }
    second.push_back(Answer(Response(c.list)));
    ScriptedServer back(second);
    p.fetched.port = back.Port();
    SynchroniseScores(p);
    EXPECT_EQ(PostedNames(back.Requests()).size(), c.posted);
    EXPECT_EQ(rig.Out().back().rfind("Running Total = ", 0), 0u);
    EXPECT_EQ(rig.Memory().files.count(kScoreFileName), 1u);
  }
}

}  // namespace
}  // namespace cylindrix
