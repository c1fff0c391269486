// translate.h - the SDL backend's arithmetic, kept free of SDL so it can be
// tested on its own: how the 640 x 480 picture sits on the screen and is
// copied there, where a window pixel lands in game coordinates, which keys
// the game sees, and the UTF-8 of typed text.
#pragma once

#include <algorithm>
#include <cstddef>
#include <cstdint>
#include <cstring>
#include <string_view>
#include <vector>

#include "platform/canvas.h"

namespace cylindrix::sdl {

// The picture the game draws, in pixels.
inline constexpr int kGameWidth = Canvas::kWidth;
inline constexpr int kGameHeight = Canvas::kHeight;

// The picture scaled by a whole factor and centred on an output of the given
// size in pixels. The factor is the largest that fits, and at least 1: an
// output smaller than the picture shows its middle (x, y negative).
struct PictureFit {
  int scale = 1;
  int x = 0, y = 0;  // top-left corner of the picture on the output, pixels
  friend bool operator==(const PictureFit&, const PictureFit&) = default;
};

constexpr PictureFit FitPicture(int output_w, int output_h) {
  int scale = std::max(1, std::min(output_w / kGameWidth, output_h / kGameHeight));
  // Halves truncate toward zero, also when the output is smaller.
  return PictureFit{scale, (output_w - kGameWidth * scale) / 2,
                    (output_h - kGameHeight * scale) / 2};
}

// How a 16-bit RGB565 game pixel becomes a pixel of the screen's format:
// one small table per channel, the three entries ORed together. The backend
// fills them from SDL's own conversion of each channel value, so a picture
// copied through them looks exactly as SDL would have drawn it.
struct PixelTables {
  uint32_t red[32] = {}, green[64] = {}, blue[32] = {};
  int bytes = 4;          // bytes per screen pixel: 2 or 4
  bool identity = false;  // the screen is RGB565 itself: pixels copy unchanged

  uint32_t Convert(uint16_t p) const { return red[p >> 11] | green[(p >> 5) & 63] | blue[p & 31]; }
};

namespace detail {

template <typename Pixel>
void BlitRows(const uint16_t* picture, const PixelTables& tables, uint8_t* screen, int pitch,
              int output_w, int output_h, const PictureFit& fit, const uint64_t* pieces) {
  const int s = fit.scale;
  const int x0 = std::max(0, fit.x), x1 = std::min(output_w, fit.x + kGameWidth * s);
  const int y0 = std::max(0, fit.y), y1 = std::min(output_h, fit.y + kGameHeight * s);
  if (x0 >= x1 || y0 >= y1) return;
  const Pixel* done = nullptr;  // the last output row made, repeated while its source row lasts
  int done_row = -1;
  for (int y = y0; y < y1; ++y) {
    auto* row = reinterpret_cast<Pixel*>(screen + static_cast<ptrdiff_t>(y) * pitch);
    const int source_row = (y - fit.y) / s;
    const uint16_t* in = picture + source_row * kGameWidth;
    // The game columns [g0, g1) of the source row, where they are on screen.
    Canvas::ForEachPieceRun(pieces != nullptr ? pieces[source_row] : Canvas::kAllPieces, [&](int g0, int g1) {
      const int o0 = std::max(x0, fit.x + g0 * s), o1 = std::min(x1, fit.x + g1 * s);
      if (o0 >= o1) return;
      const size_t bytes = static_cast<size_t>(o1 - o0) * sizeof(Pixel);
      if (source_row == done_row) {
        std::memcpy(row + o0, done + o0, bytes);
        return;
      }
      int sx = (o0 - fit.x) / s;
      if (s == 1 && tables.identity) {
        std::memcpy(row + o0, in + sx, bytes);
        return;
      }
      Pixel* out = row + o0;
      int run = s - (o0 - fit.x) % s;  // copies of the first source pixel still visible
      for (int x = o0; x < o1; ++sx, run = s) {
        const auto p = static_cast<Pixel>(tables.identity ? in[sx] : tables.Convert(in[sx]));
        for (int n = std::min(run, o1 - x); n > 0; --n, ++x) *out++ = p;
      }
    });
    done = row;
    done_row = source_row;
  }
}

}  // namespace detail

// Copies the 640 x 480 picture onto a screen buffer of output_w x output_h
// pixels (pitch bytes a row) at fit: every game pixel becomes a fit.scale
// square (nearest neighbour, never blurred); what falls outside the buffer is
// cut off. Pixels outside the picture are left as they are. With `pieces`
// (one mask a game row, in Canvas pieces) only those pieces of each row are
// copied; without, the whole picture.
inline void BlitPicture(const uint16_t* picture, const PixelTables& tables, void* screen, int pitch,
                        int output_w, int output_h, const PictureFit& fit,
                        const uint64_t* pieces = nullptr) {
  auto* bytes = static_cast<uint8_t*>(screen);
  if (tables.bytes == 2) {
    detail::BlitRows<uint16_t>(picture, tables, bytes, pitch, output_w, output_h, fit, pieces);
  } else {
    detail::BlitRows<uint32_t>(picture, tables, bytes, pitch, output_w, output_h, fit, pieces);
  }
}

// Floor division for the mapping below (a pointer left of the picture has a
// negative offset and must not round toward the picture).
constexpr int FloorDiv(int a, int b) { return a >= 0 ? a / b : -((-a + b - 1) / b); }

struct GamePoint {
  int x = 0, y = 0;
  friend bool operator==(const GamePoint&, const GamePoint&) = default;
};

// A pointer position in output pixels, in game pixels. A pointer over the
// black border is held at the nearest edge of the picture.
constexpr GamePoint PointerToGame(const PictureFit& fit, int output_x, int output_y) {
  return GamePoint{std::clamp(FloorDiv(output_x - fit.x, fit.scale), 0, kGameWidth - 1),
                   std::clamp(FloorDiv(output_y - fit.y, fit.scale), 0, kGameHeight - 1)};
}

// The game's virtual-key code for an SDL key code, or -1 for a key the game
// does not know. SDL names letters, digits and the few control keys by their
// ASCII codes; letters become upper case.
constexpr int GameKey(int32_t sdl_key) {
  if (sdl_key >= 'a' && sdl_key <= 'z') return static_cast<int>(sdl_key - 'a' + 'A');
  if (sdl_key >= '0' && sdl_key <= '9') return static_cast<int>(sdl_key);
  switch (sdl_key) {
    case 8:   // Backspace
    case 9:   // Tab
    case 13:  // Return
    case 27:  // Escape
    case 32:  // Space
      return static_cast<int>(sdl_key);
    default:
      return -1;
  }
}

// The code points of UTF-8 text as 16-bit character codes. Code points above
// 0xFFFF, surrogates, overlong forms and malformed bytes are dropped; decoding
// picks up again at the next byte that can start a character.
inline std::vector<uint16_t> DecodeUtf8(std::string_view text) {
  std::vector<uint16_t> codes;
  size_t i = 0;
  while (i < text.size()) {
    auto byte = static_cast<uint8_t>(text[i]);
    int extra = 0;
    uint32_t cp = 0;
    if (byte < 0x80) {
      cp = byte;
    } else if ((byte & 0xE0) == 0xC0) {
      extra = 1;
      cp = byte & 0x1Fu;
    } else if ((byte & 0xF0) == 0xE0) {
      extra = 2;
      cp = byte & 0x0Fu;
    } else if ((byte & 0xF8) == 0xF0) {
      extra = 3;
      cp = byte & 0x07u;
    } else {
      ++i;  // a stray continuation byte or an invalid lead
      continue;
    }
    size_t n = 1;
    bool ok = true;
    for (; n <= static_cast<size_t>(extra); ++n) {
      if (i + n >= text.size() || (static_cast<uint8_t>(text[i + n]) & 0xC0) != 0x80) {
        ok = false;
        break;
      }
      cp = (cp << 6) | (static_cast<uint8_t>(text[i + n]) & 0x3Fu);
    }
    i += n;  // on failure, resume at the byte that broke the sequence
    constexpr uint32_t kMinForLength[] = {0, 0x80, 0x800, 0x10000};
    bool surrogate = cp >= 0xD800 && cp <= 0xDFFF;
    if (ok && cp >= kMinForLength[extra] && !surrogate && cp <= 0xFFFF) {
      codes.push_back(static_cast<uint16_t>(cp));
    }
  }
  return codes;
}

}  // namespace cylindrix::sdl
