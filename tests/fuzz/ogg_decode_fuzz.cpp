// Clips from arbitrary bytes: decoding never crashes, and whatever decodes
// mixes without trouble at a high rate, looping and once.
//
// Random bytes rarely get past the first Ogg page, so half the inputs are
// read as edits to a real clip instead (the chirp, the smallest built-in
// one): a length to cut it to, then (offset, byte) pairs to overwrite. Those
// reach the Vorbis headers and packets with plausible damage.
#include <cstddef>
#include <cstdint>
#include <span>
#include <vector>

#include "built_in_clips.h"
#include "platform/mixer_core.h"

namespace {

std::vector<uint8_t> Damaged(const uint8_t* data, size_t size) {
  const cylindrix::BuiltInClip& chirp = cylindrix::kBuiltInClips[2];
  std::vector<uint8_t> clip(chirp.bytes, chirp.bytes + chirp.size);
  if (size >= 3) {
    const size_t keep = (static_cast<size_t>(data[1]) << 8 | data[2]) % (clip.size() + 1);
    if (data[0] & 2) clip.resize(keep);
  }
  for (size_t i = 3; i + 2 < size && !clip.empty(); i += 3) {
    const size_t at = (static_cast<size_t>(data[i]) << 8 | data[i + 1]) % clip.size();
    clip[at] = data[i + 2];
  }
  return clip;
}

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
  std::vector<uint8_t> bytes(data, data + size);
  if (size > 0 && (data[0] & 1)) bytes = Damaged(data, size);
  cylindrix::MixerCore mixer(44100);
  const cylindrix::SoundId once = mixer.Load(bytes, false);
  const cylindrix::SoundId loop = mixer.Load(bytes, true);
  if (once == cylindrix::kNoSound) return 0;
  mixer.SetRate(mixer.Play(once), 7.5f);
  mixer.SetRate(mixer.Play(loop), 0.1f);
  std::vector<int16_t> out(2 * 4096);
  mixer.Mix(out.data(), 4096, 2);
  mixer.Advance(44100);
  return 0;
}
