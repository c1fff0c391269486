// headless_mixer.h - the mixer with no device: the mix is rendered into
// memory when a test says so.
//
// Nothing plays by itself: time in the mix moves only by Render, so a test
// decides how much sound lies between two game steps (1,470 frames at
// 44,100 Hz is one game frame). IsPlaying answers for what has been rendered.
//
//   HeadlessPlatform hp;
//   auto mixer = std::make_unique<HeadlessMixer>();
//   HeadlessMixer& m = *mixer;
//   hp.mixer = std::move(mixer);
//   hp.display.on_present = [&](int, const Canvas&) { m.Render(1470); };
#pragma once

#include <cstdint>
#include <string>
#include <vector>

#include "platform/mixer_core.h"

namespace cylindrix {

class HeadlessMixer : public MixerCore {
 public:
  explicit HeadlessMixer(int device_rate = 44100) : MixerCore(device_rate) {}

  // Mixes the next `frames` mono sample frames; appends them to `output`
  // while `record` is set.
  void Render(int frames);
  // Writes `output` as a 16-bit mono PCM WAV file.
  bool WriteWav(const std::string& path) const;

  std::vector<int16_t> output;
  bool record = true;

 private:
  std::vector<int16_t> scratch_;
};

}  // namespace cylindrix
