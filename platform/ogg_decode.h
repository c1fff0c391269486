// ogg_decode.h - Ogg Vorbis bytes in memory to mono PCM, with libvorbisfile.
//
// The input is read through callbacks over the given bytes; nothing touches
// the disk. Multi-channel streams are mixed down to mono. The input is
// treated as untrusted: a stream that is not Vorbis, is cut short in its
// headers, reports an absurd rate or decodes to more than kMaxDecodedFrames
// is refused rather than partly kept.
#pragma once

#include <cstdint>
#include <optional>
#include <span>
#include <vector>

namespace cylindrix {

struct DecodedClip {
  std::vector<float> samples;  // mono, nominally -1.0..1.0
  int rate = 0;                // samples per second
};

// Ten minutes at 48,000 Hz.
inline constexpr size_t kMaxDecodedFrames = 10 * 60 * 48000;

std::optional<DecodedClip> DecodeOgg(std::span<const uint8_t> ogg);

}  // namespace cylindrix
