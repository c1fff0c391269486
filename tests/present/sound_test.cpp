// The sound cues, through the game's own steps on the headless platform with
// a mixer that renders into memory, and the nine built-in clips themselves.
#include <gtest/gtest.h>

#include <memory>
#include <string>

#include "game/program.h"
#include "platform/headless/headless.h"
#include "platform/headless/headless_mixer.h"
#include "platform/ogg_decode.h"
#include "present/sound.h"

namespace cylindrix {
namespace {

constexpr int kFrame = 1470;  // mixed frames in one game frame at 44,100 Hz

class SoundTest : public testing::Test {
 protected:
  SoundTest() {
    auto m = std::make_unique<HeadlessMixer>();
    mixer = m.get();
    hp.mixer = std::move(m);
    program = std::make_unique<Program>(hp.Lend());
    RegisterSounds(*program);
    LoadSounds(*program);
  }
  MixerCore::ChannelState State(ChannelId c) { return mixer->State(c); }

  HeadlessPlatform hp;
  HeadlessMixer* mixer = nullptr;
  std::unique_ptr<Program> program;
};

TEST_F(SoundTest, NineClipsDecodeToTheirRatesAndLengths) {
  struct Clip {
    const char* name;
    int rate;
    double seconds;
  };
  const Clip clips[] = {
      {"media\\snd_column.ogg", 44100, 1.98}, {"media\\snd_newline.ogg", 44100, 0.36},
      {"media\\snd_newblock.ogg", 44100, 0.07}, {"media\\back.ogg", 8000, 114.66},
      {"media\\block1.ogg", 44100, 2.08},     {"media\\block2.ogg", 44100, 1.68},
      {"media\\block3.ogg", 44100, 1.62},     {"media\\block4.ogg", 44100, 2.04},
      {"media\\cursor.ogg", 44100, 1.50},
  };
  ASSERT_EQ(program->sounds.resources.size(), 9u);
  for (size_t i = 0; i < 9; ++i) {
    const Clip& c = clips[i];
    SCOPED_TRACE(c.name);
    EXPECT_EQ(program->sounds.resources[i].name, c.name);  // registered in this order
    std::optional<DecodedClip> d = DecodeOgg(FindSoundResource(program->sounds, c.name));
    ASSERT_TRUE(d.has_value());
    EXPECT_EQ(d->rate, c.rate);
    EXPECT_NEAR(static_cast<double>(d->samples.size()) / d->rate, c.seconds, 0.02 * c.seconds);
    float peak = 0;
    for (float v : d->samples) peak = std::max(peak, std::abs(v));
    EXPECT_GT(peak, 0.2f);  // not silence
    EXPECT_LT(peak, 1.0f);  // and room left before the clamp
  }
  // Loaded in the same order, the two loops as loops, the blocks by colour.
  EXPECT_NE(program->sounds.music, kNoSound);
  EXPECT_EQ(mixer->SoundRate(program->sounds.music), 8000);
  for (int colour = 1; colour <= 4; ++colour) EXPECT_NE(program->sounds.block[colour], kNoSound);
  EXPECT_EQ(program->sounds.block[0], kNoSound);
}

// The seams of the two loops, as the mixer plays them: the step from one
// output sample to the next is no bigger around the seam than anywhere else.
TEST_F(SoundTest, LoopingClipsJoinWithoutAStep) {
  for (const char* name : {"media\\back.ogg", "media\\cursor.ogg"}) {
    SCOPED_TRACE(name);
    HeadlessMixer m;
    std::optional<DecodedClip> d = DecodeOgg(FindSoundResource(program->sounds, name));
    ASSERT_TRUE(d.has_value());
    const size_t lap = d->samples.size() * 44100 / static_cast<size_t>(d->rate);
    m.Play(m.LoadPcm(std::move(d->samples), d->rate, true));
    m.Render(static_cast<int>(lap + 2000));
    const std::vector<int16_t>& out = m.output;
    int inside = 0, seam = 0;
    for (size_t i = 1; i < out.size(); ++i) {
      const bool near_seam = i + 200 > lap && i < lap + 200;
      int& largest = near_seam ? seam : inside;
      largest = std::max(largest, std::abs(out[i] - out[i - 1]));
    }
    EXPECT_GT(inside, 0);
    EXPECT_LE(seam, inside);
  }
}

TEST_F(SoundTest, MusicAtStartUpStopsAtTitleEndAndRestartsWithTheGame) {
  StartUpMusic(*program);
  const ChannelId first = program->sounds.music_channel;
  EXPECT_TRUE(mixer->IsPlaying(first));
  EXPECT_EQ(State(first).sound, program->sounds.music);
  mixer->Render(kFrame * 30);

  TitleEndSound(*program);  // no hum yet before the first game
  EXPECT_FALSE(mixer->IsPlaying(first));
  GameSoundsStart(*program);
  EXPECT_NE(program->sounds.music_channel, first);
  EXPECT_TRUE(mixer->IsPlaying(program->sounds.music_channel));
  EXPECT_TRUE(mixer->IsPlaying(program->sounds.hum_channel));
  EXPECT_EQ(State(program->sounds.hum_channel).sound, program->sounds.hum);
  EXPECT_NE(program->sounds.column_channel, kNoChannel);
  EXPECT_FALSE(mixer->IsPlaying(program->sounds.column_channel));

  MusicRate(*program, 0.101f);  // the first push
  EXPECT_FLOAT_EQ(State(program->sounds.music_channel).rate, 1.303f);
  MusicRate(*program, 0.102f);
  EXPECT_FLOAT_EQ(State(program->sounds.music_channel).rate, 1.306f);

  const ChannelId hum = program->sounds.hum_channel;
  TitleEndSound(*program);
  EXPECT_FALSE(mixer->IsPlaying(hum));
  GameSoundsStart(*program);  // the next game starts the music from the top, at 1.0
  EXPECT_FLOAT_EQ(State(program->sounds.music_channel).rate, 1.0f);
  EXPECT_FLOAT_EQ(State(program->sounds.music_channel).volume, 1.0f);
}

TEST_F(SoundTest, HumFollowsThePointerInBothForms) {
  GameSoundsStart(*program);
  const ChannelId hum = program->sounds.hum_channel;
  struct Case {
    int x, y;
    float play_rate, game_over_rate, volume;
  };
  const Case cases[] = {
      {320, 0, 0.4f, 0.48f, 0.3f},     {0, 480, 0.48f, 0.4f, 0.06f}, {640, 240, 0.48f, 0.56f, 0.18f},
      {100, 100, 0.455f, 0.425f, 0.25f},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(testing::Message() << "pointer " << c.x << "," << c.y);
    hp.input.OnPointer(c.x, c.y);
    HumControlPlay(*program);
    EXPECT_FLOAT_EQ(State(hum).rate, c.play_rate);
    EXPECT_FLOAT_EQ(State(hum).volume, c.volume);
    HumControlGameOver(*program);
    EXPECT_FLOAT_EQ(State(hum).rate, c.game_over_rate);
    EXPECT_FLOAT_EQ(State(hum).volume, c.volume);
  }
  // The play form leaves a hum that is not playing alone; the game-over form does not.
  TitleEndSound(*program);
  hp.input.OnPointer(0, 0);
  HumControlPlay(*program);
  EXPECT_FLOAT_EQ(State(hum).rate, 0.425f);  // as the last case left it
  HumControlGameOver(*program);
  EXPECT_FLOAT_EQ(State(hum).rate, 0.4f);
}

TEST_F(SoundTest, DroneFadesInOverTwentyFramesAndOutAgain) {
  GameSoundsStart(*program);
  program->board.empty_column_count = 5;
  ColumnSoundStep(*program);
  const ChannelId drone = program->sounds.column_channel;
  EXPECT_TRUE(mixer->IsPlaying(drone));
  EXPECT_EQ(State(drone).sound, program->sounds.column);
  EXPECT_FLOAT_EQ(State(drone).rate, 1.5f);
  EXPECT_FLOAT_EQ(State(drone).volume, 1.0f);  // its first frame at full volume
  // 0.05 a frame; the channel hears each value a frame later.
  for (int frame = 2; frame <= 20; ++frame) {
    mixer->Render(kFrame);
    ColumnSoundStep(*program);
    EXPECT_NEAR(program->sounds.column_volume, 0.05 * frame, 1e-5) << frame;
    EXPECT_NEAR(State(drone).volume, 0.05 * (frame - 1), 1e-5) << frame;
  }
  EXPECT_EQ(program->sounds.column_volume, 1.00000012f);  // 1.0000001 as a 32-bit float, and stays there
  mixer->Render(kFrame);
  ColumnSoundStep(*program);
  EXPECT_EQ(program->sounds.column_volume, 1.00000012f);
  EXPECT_EQ(State(program->sounds.column_channel).volume, 1.00000012f);

  // The clip ends after 1.98 s / 1.5; the step starts it again at once.
  for (int frame = 0; frame < 60; ++frame) {
    mixer->Render(kFrame);
    ColumnSoundStep(*program);
    ASSERT_TRUE(mixer->IsPlaying(program->sounds.column_channel)) << frame;
  }
  EXPECT_NE(program->sounds.column_channel, drone);

  program->board.empty_column_count = 0;
  int frames = 0;
  while (mixer->IsPlaying(program->sounds.column_channel) && frames < 100) {
    mixer->Render(kFrame);
    ColumnSoundStep(*program);
    ++frames;
  }
  EXPECT_EQ(frames, 20);
  EXPECT_LT(program->sounds.column_volume, 0.0f);
  EXPECT_GT(program->sounds.column_volume, -1e-6f);
}

TEST_F(SoundTest, BlockSoundPlaysOnAFreshChannelAtColumnRateAndGroupVolume) {
  struct Case {
    int colour, column, count;
    float rate, volume;
  };
  const Case cases[] = {{1, 0, 2, 0.5f, 0.2f}, {2, 7, 20, 0.675f, 1.1f}, {3, 19, 18, 0.975f, 1.0f},
                        {4, 10, 5, 0.75f, 0.35f}};
  for (const Case& c : cases) {
    SCOPED_TRACE(testing::Message() << "colour " << c.colour);
    const std::vector<ChannelId> before = mixer->PlayingChannels();
    BlockSound(*program, c.colour, c.column, c.count);
    const std::vector<ChannelId> after = mixer->PlayingChannels();
    ASSERT_EQ(after.size(), before.size() + 1);  // earlier block sounds play on
    const ChannelId ch = after.back();
    EXPECT_EQ(State(ch).sound, program->sounds.block[c.colour]);
    EXPECT_FLOAT_EQ(State(ch).rate, c.rate);
    EXPECT_FLOAT_EQ(State(ch).volume, c.volume);
  }
  for (int bad : {0, 5, -1}) {
    BlockSound(*program, bad, 3, 4);
    EXPECT_EQ(mixer->PlayingChannels().size(), 4u);
  }
}

TEST_F(SoundTest, ChirpClimbsAlongTheRowAndEachOnePlaysOut) {
  std::vector<ChannelId> chirps;
  for (int p = 1; p <= 19; ++p) {
    NewBlockSound(*program, p);
    const ChannelId ch = program->sounds.new_block_channel;
    EXPECT_FLOAT_EQ(State(ch).rate, 1.0f + 0.05f * static_cast<float>(p));
    EXPECT_EQ(State(ch).sound, program->sounds.new_block);
    chirps.push_back(ch);
    mixer->Render(kFrame / 2);
  }
  EXPECT_FLOAT_EQ(State(chirps.back()).rate, 1.95f);
  EXPECT_TRUE(mixer->IsPlaying(chirps[17]));  // the one before was not cut off

  NewLineSound(*program);
  const ChannelId line = program->sounds.new_line_channel;
  EXPECT_TRUE(mixer->IsPlaying(line));
  EXPECT_FLOAT_EQ(State(line).rate, 1.0f);
  mixer->Render(kFrame * 12);  // 0.36 s and a little more
  EXPECT_FALSE(mixer->IsPlaying(line));
  for (ChannelId c : chirps) EXPECT_FALSE(mixer->IsPlaying(c));
}

// A clip that cannot be decoded leaves its sound silent; the game goes on.
TEST(SoundLoading, AClipThatDoesNotDecodeIsSilentAndHarmless) {
  HeadlessPlatform hp;
  auto m = std::make_unique<HeadlessMixer>();
  HeadlessMixer& mixer = *m;
  hp.mixer = std::move(m);
  auto program = std::make_unique<Program>(hp.Lend());
  RegisterSounds(*program);
  static const uint8_t kBroken[] = {'O', 'g', 'g', 'S', 0, 0};
  program->sounds.resources[3].ogg = kBroken;  // the music
  LoadSounds(*program);
  EXPECT_EQ(program->sounds.music, kNoSound);
  EXPECT_NE(program->sounds.hum, kNoSound);
  StartUpMusic(*program);
  EXPECT_FALSE(mixer.IsPlaying(program->sounds.music_channel));
  MusicRate(*program, 0.2f);
  TitleEndSound(*program);
  GameSoundsStart(*program);
  EXPECT_TRUE(mixer.IsPlaying(program->sounds.hum_channel));
}

}  // namespace
}  // namespace cylindrix
