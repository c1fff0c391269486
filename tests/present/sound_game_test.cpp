// The sound cues inside a real game: RunProgram on the headless platform with
// a rendering mixer and a scripted player.
#include <gtest/gtest.h>

#include <algorithm>
#include <memory>
#include <vector>

#include "game/board.h"
#include "game/program.h"
#include "platform/headless/headless.h"
#include "platform/headless/headless_mixer.h"
#include "platform/input.h"
#include "present/sound.h"

namespace cylindrix {
namespace {

void Click(Input& in) {
  in.OnButton(Button::Left, true);
  in.OnButton(Button::Left, false);
}

void Press(Input& in, KeyCode key) {
  in.OnKey(key, true);
  in.OnKey(key, false);
}

// Two side by side blocks of one colour in the field: a group to clear.
bool FindPair(const BoardState& b, int& column, int& row) {
  for (int r = kFirstFieldRow; r <= kLastFieldRow; ++r)
    for (int c = 0; c < kColumns; ++c) {
      const int v = b.board[c][r];
      if (v != 0 && b.board[(c + 1) % kColumns][r] == v && b.vanish[c][r] == 0) {
        column = c;
        row = r;
        return true;
      }
    }
  return false;
}

// One game: a click on a group, then the hurry input held through a whole
// row and its push; Escape; a second game; Escape twice.
TEST(SoundInGame, BlockSoundChirpsAndMusicRateFollowThePlay) {
  HeadlessPlatform hp;
  auto owned = std::make_unique<HeadlessMixer>();
  HeadlessMixer& mixer = *owned;
  hp.mixer = std::move(owned);
  hp.display.max_frames = 3000;
  mixer.record = false;
  auto program = std::make_unique<Program>(hp.Lend());
  Program& p = *program;
  Sounds& s = p.sounds;

  enum class Phase { Title, ClickGroup, CheckBlock, Hurry, SecondTitle, SecondGame, Quit } phase = Phase::Title;
  int clicked_column = -1, clicked_colour = 0;
  std::vector<ChannelId> before;
  std::vector<float> chirp_rates;
  ChannelId last_chirp = kNoChannel, first_music = kNoChannel;
  float rate_after_push = 0, speed_after_push = 0;
  float second_game_music_rate = 0;
  bool block_checked = false;

  hp.display.on_present = [&](int frame, const Canvas&) {
    mixer.Render(1470);
    Input& in = hp.input;
    switch (phase) {
      case Phase::Title:
        if (frame < 2) break;  // the splash: clicks made there are flushed
        Click(in);
        phase = Phase::ClickGroup;
        break;
      case Phase::ClickGroup: {
        if (!mixer.IsPlaying(s.hum_channel)) break;  // the game has not started yet
        first_music = s.music_channel;
        int row = 0;
        ASSERT_TRUE(FindPair(p.board, clicked_column, row));
        clicked_colour = p.board.board[clicked_column][row];
        in.OnPointer(clicked_column * kCellSize + 16, row * kCellSize + 16 + p.incoming.scroll_offset);
        before = mixer.PlayingChannels();
        Click(in);
        phase = Phase::CheckBlock;
        break;
      }
      case Phase::CheckBlock: {
        const std::vector<ChannelId> now = mixer.PlayingChannels();
        for (ChannelId c : now) {
          if (std::find(before.begin(), before.end(), c) != before.end()) continue;
          const MixerCore::ChannelState st = mixer.State(c);
          if (st.sound != s.block[clicked_colour]) continue;
          EXPECT_FLOAT_EQ(st.rate, 0.5f + 0.025f * static_cast<float>(clicked_column));
          EXPECT_FLOAT_EQ(st.volume, 0.1f + 0.05f * static_cast<float>(p.board.group_count));
          EXPECT_GE(p.board.group_count, 2);
          block_checked = true;
        }
        in.OnKey(Key::Space, true);  // hurry from here on
        phase = Phase::Hurry;
        break;
      }
      case Phase::Hurry:
        if (s.new_block_channel != last_chirp) {
          last_chirp = s.new_block_channel;
          chirp_rates.push_back(mixer.State(last_chirp).rate);
        }
        if (p.incoming.speed > 0.1f) {  // pushed
          rate_after_push = mixer.State(s.music_channel).rate;
          speed_after_push = p.incoming.speed;
          in.OnKey(Key::Space, false);
          Press(in, Key::Escape);
          phase = Phase::SecondTitle;
        }
        break;
      case Phase::SecondTitle:
        if (p.incoming.game_ended) {
          Click(in);
          phase = Phase::SecondGame;
        }
        break;
      case Phase::SecondGame:
        if (s.music_channel != first_music && mixer.IsPlaying(s.hum_channel)) {
          second_game_music_rate = mixer.State(s.music_channel).rate;
          Press(in, Key::Escape);
          phase = Phase::Quit;
        }
        break;
      case Phase::Quit:
        Press(in, Key::Escape);
        break;
    }
  };
  EXPECT_EQ(RunProgram(p), 0);

  EXPECT_TRUE(block_checked);
  // A chirp per placed block, climbing by 0.05 along the row, up to 1.95.
  ASSERT_GE(chirp_rates.size(), 19u);
  const size_t start = chirp_rates.size() - 19;
  for (size_t i = 0; i < 19; ++i)
    EXPECT_FLOAT_EQ(chirp_rates[start + i], 1.0f + 0.05f * static_cast<float>(i + 1)) << i;
  EXPECT_FLOAT_EQ(rate_after_push, 1.0f + 3.0f * speed_after_push);
  EXPECT_NEAR(rate_after_push, 1.303f, 1e-5f);
  EXPECT_FLOAT_EQ(second_game_music_rate, 1.0f);
  EXPECT_TRUE(mixer.IsPlaying(s.music_channel));  // the music goes on through the title screen
}

}  // namespace
}  // namespace cylindrix
