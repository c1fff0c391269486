// A finished game through the program's own loops: the result ranks, the
// name is typed, the file is saved and the title screen shows the new line.
#include <gtest/gtest.h>

#include <memory>
#include <string>

#include "game/board.h"
#include "game/program.h"
#include "platform/headless/headless.h"
#include "scores/ranking.h"
#include "scores/score_file.h"

namespace cylindrix {
namespace {

TEST(GameToTitle, RankedResultIsNamedSavedAndShown) {
  HeadlessPlatform hp;
  auto& files = static_cast<MemoryFiles&>(*hp.files);
  auto program = std::make_unique<Program>(hp.Lend());
  Program& p = *program;
  hp.display.max_frames = 6000;
  enum class Stage { Title, Playing, Over, Naming, Back } stage = Stage::Title;
  int over_at = 0, title_frames = 0;
  int score_at_title = -1;
  hp.display.on_present = [&](int frame, const Canvas&) {
    switch (stage) {
      case Stage::Title:  // click to start, then hold the hurry key
        if (p.incoming.speed > 0) {
          stage = Stage::Playing;
          hp.input.OnKey(Key::Space, true);
        } else {
          hp.input.OnButton(Button::Left, true);
          hp.input.OnButton(Button::Left, false);
        }
        break;
      case Stage::Playing:
        if (p.board.top_row_count > 0 && p.incoming.scroll_offset == 0) {
          stage = Stage::Over;
          over_at = frame;
          hp.input.OnKey(Key::Space, false);
          AddScore(p, 30000);  // a result worth keeping
          hp.input.OnButton(Button::Left, true);
          hp.input.OnButton(Button::Left, false);
        }
        break;
      case Stage::Over:  // typed characters are flushed until the name entry opens
        if (frame > over_at + 51) stage = Stage::Naming;
        break;
      case Stage::Naming:
        if (p.rank.player_name.empty()) {
          for (char ch : std::string("zed")) hp.input.OnChar(static_cast<uint8_t>(ch));
          hp.input.OnChar(13);
        }
        if (files.commits >= 2) {  // created at start-up, saved after the name entry (the kept replay follows)
          stage = Stage::Back;
          score_at_title = CurrentScore(p);
        }
        break;
      case Stage::Back:
        if (++title_frames == 3) hp.input.OnKey(Key::Escape, true);
        break;
    }
  };
  EXPECT_EQ(RunProgram(p), 0);
  ASSERT_EQ(stage, Stage::Back);

  const int score = CurrentScore(p);
  EXPECT_EQ(score, score_at_title);
  EXPECT_GE(score, 30000);
  const ScoreTables defaults = CreationDefaults();
  EXPECT_EQ(p.rank.local_rank, 0);
  EXPECT_EQ(p.rank.online_rank, RankIn(defaults.online, 30000));
  EXPECT_EQ(p.rank.player_name, "ZED");
  const std::string field = std::string(7 - std::to_string(score).size(), '0') + std::to_string(score);
  EXPECT_EQ(EntryPlain(p.tables.local[0]), "ZED................." + field + "0");
  EXPECT_EQ(EntryPlain(p.tables.online[p.rank.online_rank]), "ZED................." + field + "1");
  EXPECT_EQ(files.files[kScoreFileName], ScoreFileBytes(p.tables));
  EXPECT_EQ(hp.console.out, (std::vector<std::string>{"no score file - let's make one!", " ",
                                                       EntryPlain(p.tables.local[0]), " ",
                                                       EntryPlain(p.tables.online[p.rank.online_rank])}));
}

}  // namespace
}  // namespace cylindrix
