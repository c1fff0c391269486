// The mixer's cost: one second of output with 64 clips sounding at mixed
// rates, and decoding the nine built-in clips at start-up.
#include <benchmark/benchmark.h>

#include <cmath>
#include <span>
#include <vector>

#include "built_in_clips.h"
#include "platform/mixer_core.h"
#include "platform/ogg_decode.h"

namespace cylindrix {
namespace {

void BM_MixOneSecond64Channels(benchmark::State& state) {
  MixerCore mixer(44100);
  // Nine clip shapes, as the game's: a long 8 kHz loop, 44.1 kHz loops and one-shots.
  std::vector<SoundId> sounds;
  for (int i = 0; i < 9; ++i) {
    const int rate = i == 3 ? 8000 : 44100;
    std::vector<float> s(static_cast<size_t>(rate) * (i == 3 ? 60 : 2));
    for (size_t k = 0; k < s.size(); ++k) s[k] = 0.01f * std::sin(0.05f * static_cast<float>(k * (i + 1)));
    sounds.push_back(mixer.LoadPcm(std::move(s), rate, true));  // all looping: 64 stay busy
  }
  for (int c = 0; c < 64; ++c) {
    const ChannelId ch = mixer.Play(sounds[c % 9]);
    mixer.SetRate(ch, 0.1f + 0.125f * static_cast<float>(c));  // 0.1 up to 7.975
    mixer.SetVolume(ch, 0.5f);
  }
  std::vector<int16_t> out(2 * 2048);
  for (auto _ : state) {
    for (int done = 0; done < 44100; done += 2048) {  // as the device asks, 2,048 frames at a time
      mixer.Mix(out.data(), 2048, 2);
      benchmark::DoNotOptimize(out.data());
    }
  }
  state.SetLabel("one second of 44,100 Hz stereo");
}
BENCHMARK(BM_MixOneSecond64Channels)->Unit(benchmark::kMillisecond);

void BM_DecodeNineClips(benchmark::State& state) {
  for (auto _ : state) {
    size_t frames = 0;
    for (const BuiltInClip& clip : kBuiltInClips) {
      auto decoded = DecodeOgg(std::span<const uint8_t>(clip.bytes, clip.size));
      frames += decoded ? decoded->samples.size() : 0;
    }
    benchmark::DoNotOptimize(frames);
  }
}
BENCHMARK(BM_DecodeNineClips)->Unit(benchmark::kMillisecond);

}  // namespace
}  // namespace cylindrix
