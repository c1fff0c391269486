/*
 * Renders the headless mix into memory on demand and saves the recorded samples as a 16-bit mono
 * WAV file.
 */
#include "platform/headless/headless_mixer.h"

#include <cstdio>

namespace cylindrix {

void HeadlessMixer::Render(int frames) {
  if (frames <= 0) return;
  const auto n = static_cast<size_t>(frames);
  if (record) {
    // Grows output first and mixes straight into its new tail; without recording, the reused
    // scratch buffer takes the samples and they are dropped.
    output.resize(output.size() + n);
    Mix(output.data() + output.size() - n, frames, 1);
  } else {
    scratch_.resize(n);
    Mix(scratch_.data(), frames, 1);
  }
}

namespace {

void Put(std::string& s, uint32_t v, int bytes) {
  for (int i = 0; i < bytes; ++i) s.push_back(static_cast<char>((v >> (8 * i)) & 0xFF));
}

}  // namespace

bool HeadlessMixer::WriteWav(const std::string& path) const {
  const auto data_bytes = static_cast<uint32_t>(output.size() * 2);
  const auto rate = static_cast<uint32_t>(DeviceRate());
  std::string h = "RIFF";
  // The RIFF size is the file length minus 8: 1,470 samples give 2,940 data bytes and 2,976 here.
  Put(h, 36 + data_bytes, 4);
  h += "WAVEfmt ";
  Put(h, 16, 4);
  Put(h, 1, 2);  // PCM
  Put(h, 1, 2);  // mono
  Put(h, rate, 4);
  Put(h, rate * 2, 4);  // bytes a second
  Put(h, 2, 2);         // bytes a frame
  Put(h, 16, 2);
  h += "data";
  Put(h, data_bytes, 4);
  std::string body;
  body.reserve(data_bytes);
  // Each sample goes out little-endian.
  for (int16_t s : output) Put(body, static_cast<uint16_t>(s), 2);
  FILE* f = std::fopen(path.c_str(), "wb");
  if (!f) return false;
  bool ok = std::fwrite(h.data(), 1, h.size(), f) == h.size();
  ok = std::fwrite(body.data(), 1, body.size(), f) == body.size() && ok;
  return std::fclose(f) == 0 && ok;
}

}  // namespace cylindrix
