#include "platform/ogg_decode.h"

#include <vorbis/vorbisfile.h>

#include <algorithm>
#include <cmath>
#include <cstdio>
#include <cstring>

namespace cylindrix {

namespace {

struct MemoryStream {
  std::span<const uint8_t> bytes;
  size_t pos = 0;
};

size_t ReadBytes(void* out, size_t size, size_t count, void* source) {
  auto* s = static_cast<MemoryStream*>(source);
  if (size == 0) return 0;
  const size_t items = std::min(count, (s->bytes.size() - s->pos) / size);
  if (items == 0) return 0;  // also keeps an empty span's null pointer out of memcpy
  std::memcpy(out, s->bytes.data() + s->pos, items * size);
  s->pos += items * size;
  return items;
}

int SeekBytes(void* source, ogg_int64_t offset, int whence) {
  auto* s = static_cast<MemoryStream*>(source);
  const auto size = static_cast<ogg_int64_t>(s->bytes.size());
  ogg_int64_t base = 0;
  switch (whence) {
    case SEEK_SET: base = 0; break;
    case SEEK_CUR: base = static_cast<ogg_int64_t>(s->pos); break;
    case SEEK_END: base = size; break;
    default: return -1;
  }
  if (offset < -base || offset > size - base) return -1;  // stays inside the bytes, no overflow
  s->pos = static_cast<size_t>(base + offset);
  return 0;
}

long TellBytes(void* source) { return static_cast<long>(static_cast<MemoryStream*>(source)->pos); }

}  // namespace

std::optional<DecodedClip> DecodeOgg(std::span<const uint8_t> ogg) {
  MemoryStream stream{ogg, 0};
  const ov_callbacks callbacks{ReadBytes, SeekBytes, nullptr, TellBytes};
  OggVorbis_File file;
  if (ov_open_callbacks(&stream, &file, nullptr, 0, callbacks) != 0) return std::nullopt;

  DecodedClip clip;
  const vorbis_info* info = ov_info(&file, -1);
  bool ok = info != nullptr && info->rate >= 1000 && info->rate <= 192000;
  if (ok) clip.rate = static_cast<int>(info->rate);
  while (ok) {
    float** pcm = nullptr;
    int link = 0;
    const long frames = ov_read_float(&file, &pcm, 4096, &link);
    if (frames == 0) break;  // end of stream
    if (frames == OV_HOLE) continue;  // a gap in the data; decoding goes on after it
    if (frames < 0) {
      ok = false;
      break;
    }
    // A chained stream may change its channel count (not its rate: a clip
    // has one rate) from link to link.
    const vorbis_info* li = ov_info(&file, link);
    if (li == nullptr || li->channels < 1 || li->rate != clip.rate ||
        clip.samples.size() + static_cast<size_t>(frames) > kMaxDecodedFrames) {
      ok = false;
      break;
    }
    const int channels = li->channels;
    for (long i = 0; i < frames; ++i) {
      float sum = 0;
      for (int c = 0; c < channels; ++c) sum += pcm[c][i];
      sum /= static_cast<float>(channels);
      clip.samples.push_back(std::isfinite(sum) ? sum : 0.0f);  // a broken stream must not poison the mix
    }
  }
  ov_clear(&file);
  if (!ok || clip.samples.empty()) return std::nullopt;
  return clip;
}

}  // namespace cylindrix
