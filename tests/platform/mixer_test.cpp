// The portable mixer, driven through the headless backend: timing of rates,
// volume, loops, ends, stops, saturation, and the channel bookkeeping.
#include <gtest/gtest.h>

#include <atomic>
#include <chrono>
#include <cmath>
#include <cstdlib>
#include <functional>
#include <random>
#include <thread>
#include <vector>

#include "platform/headless/headless_mixer.h"
#include "platform/mixer_core.h"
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
  for (auto until = std::chrono::steady_clock::now() + std::chrono::seconds(60);
       !all_ended && std::chrono::steady_clock::now() < until;) {
    all_ended = m.PlayingChannels().empty();
    if (!all_ended) std::this_thread::sleep_for(std::chrono::milliseconds(1));
  }
  stop = true;
  audio.join();
  EXPECT_TRUE(all_ended);
}

// --- Commands on the game's frames, mixed on a device's schedule ---

constexpr int64_t kMilli = 1'000'000;                 // nanoseconds
constexpr int64_t kGameStart = 5'000 * kMilli;       // the moment of frame 0
constexpr int64_t kDeviceStart = kGameStart - 10 * kMilli;
int64_t FrameMoment(int n) { return kGameStart + n * 1'000'000'000LL / 30; }  // 33n + n/3 ms

// The game and a device's audio thread, in the order of their moments. The
// game runs frame_step for frames 0 to game_frames - 1, each at its frame's
// moment, its commands stamped with it. The device asks for buffer_frames
// of mono sound at a time: two buffers at once when it starts (10 ms before
// frame 0), then one a buffer's duration after the other, each up to 4 ms
// late, and every 25th a whole 20 ms late. Returns the sound, from the device's first frame on, until
// 300 ms after the last game frame.
std::vector<int16_t> PlayOnDeviceSchedule(MixerCore& core, int buffer_frames, int game_frames,
                                          const std::function<void(int)>& frame_step) {
  std::mt19937 random(20);
  std::uniform_int_distribution<int64_t> delay(0, 4 * kMilli);
  const int64_t period = buffer_frames * 1'000'000'000LL / kRate;
  const int64_t device_start = kDeviceStart;
  std::vector<int16_t> out, buffer(static_cast<size_t>(buffer_frames));
  int n = 0, callbacks = 0;
  int64_t callback_at = device_start;
  while (callback_at < FrameMoment(game_frames) + 300 * kMilli) {
    if (n < game_frames && FrameMoment(n) <= callback_at) {
      core.StampCommands(FrameMoment(n));
      frame_step(n++);
      continue;
    }
    core.Mix(buffer.data(), buffer_frames, 1, callback_at);
    out.insert(out.end(), buffer.begin(), buffer.end());
    ++callbacks;
    callback_at = device_start + (callbacks - 1) * period;
    if (callbacks > 1) callback_at += callbacks % 25 == 0 ? 20 * kMilli : delay(random);
  }
  return out;
}

int16_t Pcm(float v) { return static_cast<int16_t>(std::lrintf(v * 32767.0f)); }

double Millis(size_t frames) { return static_cast<double>(frames) * 1000.0 / kRate; }

TEST(MixerTiming, ChirpsOnEveryFrameStartAFrameApartWhateverTheBuffer) {
  // A chirp is one click of 0.25: where two started on one frame the sound
  // would show 0.5.
  std::vector<float> click(100, 0.0f);
  click[0] = 0.25f;
  constexpr int kFrames = 90;
  for (int buffer_frames : {512, 1024, 2048}) {
    SCOPED_TRACE(buffer_frames);
    MixerCore core(kRate, MixerCore::LatencyFrames(buffer_frames));
    const SoundId chirp = core.LoadPcm(click, kRate, false);
    const std::vector<int16_t> out =
        PlayOnDeviceSchedule(core, buffer_frames, kFrames, [&](int) { core.Play(chirp); });
    std::vector<size_t> starts;
    for (size_t i = 0; i < out.size(); ++i) {
      if (out[i] == 0) continue;
      EXPECT_EQ(out[i], Pcm(0.25f)) << "frame " << i;
      starts.push_back(i);
    }
    ASSERT_EQ(starts.size(), static_cast<size_t>(kFrames));
    for (size_t j = 1; j < starts.size(); ++j) {
      const double gap = Millis(starts[j] - starts[j - 1]);
      EXPECT_GE(gap, 32.0) << "chirp " << j;
      EXPECT_LE(gap, 35.0) << "chirp " << j;
    }
    // Device frame x plays x / 44,100 s after the device started. Every
    // chirp plays the same time after its frame, within a millisecond: the
    // latency, which grows with the buffer.
    const auto delay = [&](size_t j) {
      return Millis(starts[j]) - static_cast<double>(FrameMoment(static_cast<int>(j)) - kDeviceStart) / kMilli;
    };
    for (size_t j = 1; j < starts.size(); ++j) EXPECT_NEAR(delay(j), delay(0), 1.0) << "chirp " << j;
    const double buffer_millis = Millis(static_cast<size_t>(buffer_frames));
    EXPECT_GE(delay(0), 2.5 * buffer_millis - 1.0);
    EXPECT_LE(delay(0), 2.5 * buffer_millis + 5.0);
  }
}

TEST(MixerTiming, ADroneStartsAtFullVolumeForItsFirstFrameOnly) {
  // The drone starts at volume 1.0 on frame `start` and is turned down to
  // 0.25 on the next frame, at every phase of the frames against the
  // 2,048-frame buffers.
  constexpr int kBuffer = 2048;
  for (int start = 3; start < 9; ++start) {
    SCOPED_TRACE(start);
    MixerCore core(kRate, MixerCore::LatencyFrames(kBuffer));
    const SoundId drone = core.LoadPcm(Constant(4410, 0.5f), kRate, true);
    ChannelId channel = kNoChannel;
    const std::vector<int16_t> out = PlayOnDeviceSchedule(core, kBuffer, start + 10, [&](int n) {
      if (n == start) channel = core.Play(drone);
      if (n == start + 1) core.SetVolume(channel, 0.25f);
    });
    size_t first = 0;
    while (first < out.size() && out[first] == 0) ++first;
    size_t full = 0;
    while (first + full < out.size() && out[first + full] == Pcm(0.5f)) ++full;
    EXPECT_GE(Millis(full), 32.0);
    EXPECT_LE(Millis(full), 35.0);
    const size_t settled = first + full + MixerCore::kRampFrames;
    ASSERT_LT(settled, out.size());
    EXPECT_LT(out[first + full], Pcm(0.5f));  // gliding down from there
    EXPECT_NEAR(out[settled], Pcm(0.125f), 1.0);
  }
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
