// The portable mixer, driven through the headless backend: timing of rates,
// volume, loops, ends, stops, saturation, and the channel bookkeeping.
#include <gtest/gtest.h>

#include <atomic>
#include <chrono>
#include <cmath>
#include <cstdlib>
#include <thread>
#include <vector>

#include "platform/headless/headless_mixer.h"
#include "platform/ogg_decode.h"

namespace cylindrix {
namespace {

constexpr int kRate = 44100;

std::vector<float> Constant(size_t n, float v) { return std::vector<float>(n, v); }

// Frames of output, from `from` on, until the first silent one.
size_t SoundingFrames(const std::vector<int16_t>& out, size_t from = 0) {
  size_t n = 0;
  while (from + n < out.size() && out[from + n] != 0) ++n;
  return n;
}

TEST(Mixer, RateScalesTheLengthOfAClip) {
  struct Case {
    int clip_rate;
    float rate;
    size_t expected;  // output frames at 44,100 Hz
  };
  const Case cases[] = {
      {kRate, 1.0f, 4410}, {kRate, 2.0f, 2205}, {kRate, 0.5f, 8820}, {kRate, 8.0f, 552},
      {kRate, 0.1f, 44100}, {8000, 1.0f, 24310},  // an 8 kHz clip is stretched to the device rate
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(testing::Message() << "clip rate " << c.clip_rate << ", rate " << c.rate);
    HeadlessMixer m(kRate);
    const SoundId s = m.LoadPcm(Constant(4410, 0.5f), c.clip_rate, false);
    const ChannelId ch = m.Play(s);
    m.SetRate(ch, c.rate);
    m.Render(static_cast<int>(c.expected * 2 + 100));
    EXPECT_NEAR(static_cast<double>(SoundingFrames(m.output)), static_cast<double>(c.expected), 2.0);
    EXPECT_FALSE(m.IsPlaying(ch));
  }
}

TEST(Mixer, VolumeScalesAndGlidesToANewLevel) {
  HeadlessMixer m(kRate);
  const SoundId s = m.LoadPcm(Constant(kRate, 0.25f), kRate, false);
  const ChannelId ch = m.NewChannel();
  m.SetVolume(ch, 0.5f);
  m.PlayOn(ch, s);
  m.Render(100);
  EXPECT_NEAR(m.output[0], 0.125 * 32767, 1.0);  // set before the start: no glide
  EXPECT_NEAR(m.output[99], 0.125 * 32767, 1.0);

  m.SetVolume(ch, 2.0f);
  m.Render(200);
  EXPECT_GT(m.output[110], m.output[99]);  // on the way up
  EXPECT_LT(m.output[110], 0.5 * 32767);
  EXPECT_NEAR(m.output[299], 0.5 * 32767, 1.0);
}

TEST(Mixer, InterpolatesLinearlyBetweenSamples) {
  HeadlessMixer m(kRate);
  const SoundId s = m.LoadPcm({0.0f, 0.4f, 0.2f, 0.6f}, kRate, false);
  const ChannelId ch = m.Play(s);
  m.SetRate(ch, 0.5f);
  m.Render(8);
  const double q = 32767;
  const double expected[8] = {0.0, 0.2, 0.4, 0.3, 0.2, 0.4, 0.6, 0.3};  // the end leads into silence
  for (int i = 0; i < 8; ++i) EXPECT_NEAR(m.output[i], expected[i] * q, 1.0) << "frame " << i;
}

TEST(Mixer, LoopingClipWrapsAndKeepsPlaying) {
  HeadlessMixer m(kRate);
  std::vector<float> ramp(100);
  for (size_t i = 0; i < ramp.size(); ++i) ramp[i] = static_cast<float>(i) / 200.0f;
  const ChannelId ch = m.Play(m.LoadPcm(ramp, kRate, true));
  m.Render(1000);
  EXPECT_TRUE(m.IsPlaying(ch));
  for (int i : {0, 1, 50, 98, 99})
    for (int lap : {1, 5, 9}) EXPECT_EQ(m.output[lap * 100 + i], m.output[i]) << "lap " << lap << " frame " << i;
}

TEST(Mixer, OneShotReportsNotPlayingOnlyAfterItsLastFrame) {
  HeadlessMixer m(kRate);
  const ChannelId ch = m.Play(m.LoadPcm(Constant(1000, 0.5f), kRate, false));
  EXPECT_TRUE(m.IsPlaying(ch));  // at once, before anything is mixed
  m.Render(999);
  EXPECT_TRUE(m.IsPlaying(ch));
  m.Render(2);
  EXPECT_FALSE(m.IsPlaying(ch));
}

TEST(Mixer, StoppedChannelFallsSilentAndCanPlayAgain) {
  HeadlessMixer m(kRate);
  const SoundId s = m.LoadPcm(Constant(kRate, 0.5f), kRate, true);
  const ChannelId ch = m.Play(s);
  m.SetRate(ch, 1.5f);
  m.Render(100);
  m.Stop(ch);
  EXPECT_FALSE(m.IsPlaying(ch));
  m.Render(1000);
  EXPECT_NE(m.output[100], 0);  // a short fade, not a click
  for (size_t i = 100 + MixerCore::kRampFrames; i < m.output.size(); ++i) ASSERT_EQ(m.output[i], 0) << i;

  m.PlayOn(ch, s);  // a stopped channel keeps its rate
  EXPECT_TRUE(m.IsPlaying(ch));
  EXPECT_FLOAT_EQ(m.State(ch).rate, 1.5f);
}

TEST(Mixer, LoudSumsSaturateInsteadOfWrapping) {
  HeadlessMixer m(kRate);
  const SoundId up = m.LoadPcm(Constant(500, 0.5f), kRate, false);
  const SoundId down = m.LoadPcm(Constant(500, -0.5f), kRate, false);
  for (int i = 0; i < 6; ++i) m.Play(up);  // many voices: +3.0
  m.Render(600);
  EXPECT_EQ(m.output[10], 32767);
  EXPECT_EQ(m.output[550], 0);
  const ChannelId loud = m.NewChannel();  // one voice turned up: -4.0
  m.SetVolume(loud, 8.0f);
  m.PlayOn(loud, down);
  m.Render(100);
  EXPECT_EQ(m.output[610], -32767);

  // Volumes beyond any sense, and NaN, are tamed rather than trusted.
  const ChannelId wild = m.Play(up);
  m.SetVolume(wild, 1e30f);
  m.SetRate(wild, std::nanf(""));
  EXPECT_FLOAT_EQ(m.State(wild).volume, MixerCore::kMaxVolume);
  EXPECT_FLOAT_EQ(m.State(wild).rate, 1.0f);
  m.Render(100);
  EXPECT_EQ(m.output[790], 32767);
}

TEST(Mixer, PlayOnAnIdleChannelKeepsItsVolumeAndRate) {
  HeadlessMixer m(kRate);
  const SoundId s = m.LoadPcm(Constant(1000, 0.5f), kRate, false);
  const ChannelId ch = m.NewChannel();
  EXPECT_FALSE(m.IsPlaying(ch));
  m.SetRate(ch, 2.0f);
  m.SetVolume(ch, 0.5f);
  m.PlayOn(ch, s);
  m.Render(2000);
  EXPECT_NEAR(static_cast<double>(SoundingFrames(m.output)), 500.0, 2.0);
  EXPECT_NEAR(m.output[10], 0.25 * 32767, 1.0);

  const ChannelId fresh = m.Play(s);  // Play always starts at 1.0 and 1.0
  EXPECT_FLOAT_EQ(m.State(fresh).rate, 1.0f);
  EXPECT_FLOAT_EQ(m.State(fresh).volume, 1.0f);
}

TEST(Mixer, UnknownSoundsAndChannelsAreHarmless) {
  HeadlessMixer m(kRate);
  const ChannelId ch = m.Play(kNoSound);
  EXPECT_NE(ch, kNoChannel);
  EXPECT_FALSE(m.IsPlaying(ch));
  for (ChannelId bad : {kNoChannel, 12345}) {
    m.SetVolume(bad, 0.5f);
    m.SetRate(bad, 2.0f);
    m.PlayOn(bad, 0);
    m.Stop(bad);
    EXPECT_FALSE(m.IsPlaying(bad));
  }
  EXPECT_EQ(m.Load({}, false), kNoSound);
  const uint8_t junk[] = {'O', 'g', 'g', 'S', 0, 2, 1, 2, 3};
  EXPECT_EQ(m.Load(junk, false), kNoSound);
  EXPECT_EQ(m.StoredChannels(), 0u);
}

// A new one-shot channel every game frame for an hour must not grow the mixer.
TEST(Mixer, FinishedOneShotChannelsDoNotAccumulate) {
  HeadlessMixer m(kRate);
  m.record = false;
  const SoundId s = m.LoadPcm(Constant(3000, 0.1f), kRate, false);
  ChannelId first = kNoChannel, last = kNoChannel;
  for (int frame = 0; frame < 30 * 3600; ++frame) {
    last = m.NewChannel();
    m.SetRate(last, 1.0f + 0.05f * static_cast<float>(frame % 20));
    m.PlayOn(last, s);
    if (first == kNoChannel) first = last;
    m.Advance(1470);
  }
  EXPECT_LE(m.StoredChannels(), 4u);
  EXPECT_EQ(last - first, 30 * 3600 - 1);  // ids are never reused
  EXPECT_FALSE(m.IsPlaying(first));
  EXPECT_TRUE(m.IsPlaying(last));

  // Plays dropped for want of a voice leave idle channels with a rate of
  // their own; those are capped too, the oldest forgotten first.
  std::vector<ChannelId> burst;
  for (int i = 0; i < 5000; ++i) {
    burst.push_back(m.Play(s));
    m.SetRate(burst.back(), 1.5f);
  }
  EXPECT_LE(m.StoredChannels(), MixerCore::kMaxVoices + MixerCore::kMaxIdleStored);
  EXPECT_FLOAT_EQ(m.State(burst.back()).rate, 1.5f);
  EXPECT_FLOAT_EQ(m.State(burst[300]).rate, 1.0f);  // forgotten: back to the default
  EXPECT_FALSE(m.IsPlaying(burst[300]));
}

TEST(Mixer, AdvanceEndsOneShotsAndKeepsLoopsWithoutSound) {
  HeadlessMixer m(kRate);
  const ChannelId once = m.Play(m.LoadPcm(Constant(1000, 0.5f), kRate, false));
  const ChannelId loop = m.Play(m.LoadPcm(Constant(1000, 0.5f), kRate, true));
  m.Advance(999);
  EXPECT_TRUE(m.IsPlaying(once));
  m.Advance(5000000);
  EXPECT_FALSE(m.IsPlaying(once));
  EXPECT_TRUE(m.IsPlaying(loop));
}

// Commands from one thread while another mixes: every one-shot still ends
// and is reported exactly once (run under the sanitizers too).
TEST(Mixer, GameAndAudioThreadsMeetOnlyAtTheQueue) {
  MixerCore m(kRate);
  const SoundId s = m.LoadPcm(Constant(200, 0.1f), kRate, false);
  std::atomic<bool> stop{false};
  std::thread audio([&] {
    std::vector<int16_t> out(2 * 512);
    while (!stop.load()) m.Mix(out.data(), 512, 2);
  });
  for (int i = 0; i < 3000; ++i) {
    const ChannelId ch = m.Play(s);
    m.SetRate(ch, 1.0f + static_cast<float>(i % 7));
    if (i % 3 == 0) m.Stop(ch);
  }
  bool all_ended = false;
  for (int tries = 0; tries < 2000 && !all_ended; ++tries) {
    all_ended = m.PlayingChannels().empty();
    if (!all_ended) std::this_thread::sleep_for(std::chrono::milliseconds(1));
  }
  stop = true;
  audio.join();
  EXPECT_TRUE(all_ended);
}

TEST(OggDecode, RefusesWhatIsNotAVorbisStream) {
  const std::vector<uint8_t> inputs[] = {
      {},
      {'O', 'g', 'g', 'S'},
      std::vector<uint8_t>(4096, 0xFF),
  };
  for (const auto& in : inputs) EXPECT_FALSE(DecodeOgg(in).has_value()) << in.size() << " bytes";
}

}  // namespace
}  // namespace cylindrix
