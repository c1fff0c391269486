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

// How the picture is sized on an output larger than it.
enum class PictureSize {
  Whole,  // the largest whole factor: every game pixel an exact square
  Fill,   // the output's height (or width, if narrower than 4:3) at 4:3
};

// Where the picture sits on an output, and how large it is there, in pixels.
struct PictureFit {
  int x = 0, y = 0;                     // top-left corner of the picture on the output
  int w = kGameWidth, h = kGameHeight;  // its size on the output
  // The whole factor the picture is scaled by, or 0 when it is not one.
  constexpr int WholeScale() const {
    return w % kGameWidth == 0 && h == w / kGameWidth * kGameHeight ? w / kGameWidth : 0;
  }
  friend bool operator==(const PictureFit&, const PictureFit&) = default;
};

// The picture centred on an output of the given size. Whole: the largest
// whole factor that fits, and at least 1. Fill: as large as fits at 4:3
// (1024 x 768 on 1366 x 768, 1440 x 1080 on 1920 x 1080), and the whole fit
// where that would be smaller than the picture. An output smaller than the
// picture shows its middle at 1x (x, y negative).
constexpr PictureFit FitPicture(int output_w, int output_h, PictureSize size) {
  if (size == PictureSize::Fill) {
    int w = output_w, h = output_h;
    if (int64_t{w} * kGameHeight > int64_t{h} * kGameWidth) {
      w = h * kGameWidth / kGameHeight;
    } else {
      h = w * kGameHeight / kGameWidth;
    }
    if (w >= kGameWidth && h >= kGameHeight) return PictureFit{(output_w - w) / 2, (output_h - h) / 2, w, h};
  }
  const int scale = std::max(1, std::min(output_w / kGameWidth, output_h / kGameHeight));
  // Halves truncate toward zero, also when the output is smaller.
  return PictureFit{(output_w - kGameWidth * scale) / 2, (output_h - kGameHeight * scale) / 2,
                    kGameWidth * scale, kGameHeight * scale};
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
  friend bool operator==(const PixelTables&, const PixelTables&) = default;
};

namespace detail {

// The picture at a whole factor: each game pixel a fit.WholeScale() square.
template <typename Pixel>
void BlitWholeRows(const uint16_t* picture, const PixelTables& tables, uint8_t* screen, int pitch,
                   int output_w, int output_h, const PictureFit& fit, const uint64_t* pieces) {
  const int s = fit.WholeScale();
  const int x0 = std::max(0, fit.x), x1 = std::min(output_w, fit.x + fit.w);
  const int y0 = std::max(0, fit.y), y1 = std::min(output_h, fit.y + fit.h);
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

// Mixes two screen pixels channel by channel: (a * (256 - w) + b * w) / 256,
// rounded to nearest. Four-byte pixels hold one 8-bit channel a byte, so
// their bytes are mixed two at a time whatever the order; two-byte pixels
// channel by channel through the masks, their alpha bits (set in every
// converted pixel) taken from a.
struct Mixer {
  uint32_t channels[3] = {};  // two-byte pixels: each channel's bits
  uint32_t alpha = 0;

  explicit Mixer(const PixelTables& t) {
    if (t.identity) {
      channels[0] = 0xF800;
      channels[1] = 0x07E0;
      channels[2] = 0x001F;
      return;
    }
    alpha = t.red[0] & t.green[0] & t.blue[0];
    channels[0] = t.red[31] & ~alpha;
    channels[1] = t.green[63] & ~alpha;
    channels[2] = t.blue[31] & ~alpha;
  }
  uint32_t operator()(uint32_t a, uint32_t b, uint32_t w) const {
    const uint32_t v = 256 - w;
    const uint32_t even = ((a & 0x00FF00FFu) * v + (b & 0x00FF00FFu) * w + 0x00800080u) >> 8 & 0x00FF00FFu;
    const uint32_t odd = ((a >> 8 & 0x00FF00FFu) * v + (b >> 8 & 0x00FF00FFu) * w + 0x00800080u) & 0xFF00FF00u;
    return even | odd;
  }
  uint16_t operator()(uint16_t a, uint16_t b, uint32_t w) const {
    const uint32_t v = 256 - w;
    uint32_t out = a & alpha;
    for (uint32_t m : channels) {
      // Rounding by half of the channel's lowest bit; what the shift leaves
      // below that bit is masked off.
      out |= ((a & m) * v + (b & m) * w + (m & (~m + 1)) * 128) >> 8 & m;
    }
    return static_cast<uint16_t>(out);
  }
};

// Mixes rows of four-byte pixels as Mixer does, byte by byte: every byte is
// a channel of its own, and (a * (256 - w) + b * w + 128) / 256 stays below
// 65,536, so 16-bit arithmetic is exact. Blocks of a fixed 16 bytes let the
// compiler turn the loop into vector code.
inline void MixRowBytes(const uint8_t* a, const uint8_t* b, uint8_t* out, size_t n, uint32_t w) {
  const auto wb = static_cast<uint16_t>(w), va = static_cast<uint16_t>(256 - w);
  auto one = [&](size_t j) {
    const auto sum = static_cast<uint16_t>(static_cast<uint16_t>(a[j] * va) + static_cast<uint16_t>(b[j] * wb) + 128);
    return static_cast<uint8_t>(sum >> 8);
  };
  size_t j = 0;
  for (; j + 16 <= n; j += 16) {
    uint8_t block[16];
    for (size_t k = 0; k < 16; ++k) block[k] = one(j + k);
    std::memcpy(out + j, block, 16);
  }
  for (; j < n; ++j) out[j] = one(j);
}

// One axis of a picture scaled by a factor of 1 or more that need not be
// whole: `source` game pixels onto `size` output pixels. Output pixel i
// covers the game pixels [i * source / size, (i + 1) * source / size): all
// of one game pixel, or parts of two neighbours. Positions are counted in
// units of 1 / size of a game pixel.
struct AxisStep {
  int source = kGameWidth, size = kGameWidth;
  int first = 0;  // the game pixel the output pixel starts in
  int offset = 0;  // where in it, [0, size)

  AxisStep(int source_pixels, int output_pixels, int i)
      : source(source_pixels), size(output_pixels), first(static_cast<int>(int64_t{i} * source / size)),
        offset(static_cast<int>(int64_t{i} * source - int64_t{first} * size)) {}
  // The share of game pixel first + 1 in the output pixel, in 256ths; 0
  // when the output pixel lies inside one game pixel.
  uint32_t NextShare() const {
    const int over = offset + source - size;
    return over <= 0 ? 0 : static_cast<uint32_t>((over * 256 + source / 2) / source);
  }
  void Advance() {
    offset += source;
    if (offset >= size) {
      offset -= size;
      ++first;
    }
  }
};

// How the game columns fall on the output columns of a picture at a factor
// that is not whole, worked out once for a fit, and room for two game rows
// scaled across.
struct AreaColumns {
  PictureFit fit;
  bool valid = false;
  // For game column c: the pixels of a scaled row that lie inside it,
  // [begin[c], end[c]), counted from the picture's left edge, and the share
  // in 256ths of column c + 1 in the pixel at end[c], 0 when no pixel
  // straddles the two.
  std::vector<int> begin, end;
  std::vector<uint32_t> edge;
  std::vector<uint32_t> rows;  // two rows of fit.w screen pixels

  template <typename Pixel>
  Pixel* Row(int slot) {
    return reinterpret_cast<Pixel*>(rows.data()) + static_cast<size_t>(slot) * fit.w;
  }
  void Plan(const PictureFit& f) {
    if (valid && f == fit) return;
    fit = f;
    valid = true;
    begin.assign(kGameWidth, 0);
    end.assign(kGameWidth, 0);
    edge.assign(kGameWidth, 0);
    // Output pixels in order: those inside one column, then perhaps one
    // that reaches into the next.
    AxisStep across(kGameWidth, fit.w, 0);
    for (int i = 0, c = -1; i < fit.w; ++i, across.Advance()) {
      if (across.first != c) {
        c = across.first;
        begin[c] = end[c] = i;
      }
      const uint32_t share = across.NextShare();
      if (share == 0) {
        end[c] = i + 1;
      } else {
        edge[c] = share;
      }
    }
    rows.assign(static_cast<size_t>(fit.w) * 2, 0);
  }
};

// The picture at a factor that is not whole, every output pixel the area
// average of the game pixels under it. Each game row is scaled across once,
// into one of two rows kept aside (a game row and the next are all an output
// row needs); an output row inside one game row is then a copy of it, and
// one on an edge between two a mix of the two.
template <typename Pixel>
void BlitAreaRows(const uint16_t* picture, const PixelTables& tables, uint8_t* screen, int pitch,
                  int output_w, int output_h, const PictureFit& fit, const uint64_t* pieces, AreaColumns& plan) {
  const int x0 = std::max(0, fit.x), x1 = std::min(output_w, fit.x + fit.w);
  const int y0 = std::max(0, fit.y), y1 = std::min(output_h, fit.y + fit.h);
  if (x0 >= x1 || y0 >= y1) return;
  const Mixer mix(tables);
  plan.Plan(fit);
  // Output columns [o0, o1) that show any of the game columns [g0, g1).
  auto columns = [&](int g0, int g1, int& o0, int& o1) {
    o0 = std::max(x0, fit.x + static_cast<int>(int64_t{g0} * fit.w / kGameWidth));
    o1 = std::min(x1, fit.x + static_cast<int>((int64_t{g1} * fit.w + kGameWidth - 1) / kGameWidth));
    return o0 < o1;
  };
  auto mask = [&](int r) {
    return r < 0 || r >= kGameHeight ? 0 : pieces != nullptr ? pieces[r] : Canvas::kAllPieces;
  };
  auto convert = [&](uint16_t p) { return static_cast<Pixel>(tables.identity ? p : tables.Convert(p)); };
  const int* begin = plan.begin.data();
  const int* end = plan.end.data();
  const uint32_t* edge = plan.edge.data();
  // Game rows scaled across, in slot r % 2; held[slot] says which. A game
  // column at a time: its converted pixel into the output pixels inside it,
  // and the mix of it and the next one into the pixel on their edge (no mix
  // where the two are one colour, as most neighbours are).
  int held[2] = {-1, -1};
  auto scaled_row = [&](int r) {
    Pixel* out = plan.Row<Pixel>(r % 2);
    if (held[r % 2] == r) return out;
    held[r % 2] = r;
    const uint16_t* in = picture + r * kGameWidth;
    auto edge_after = [&](int c, Pixel p) {
      if (edge[c] != 0) out[end[c]] = in[c] == in[c + 1] ? p : mix(p, convert(in[c + 1]), edge[c]);
    };
    // Every column an output row of this game row may be asked for.
    Canvas::ForEachPieceRun(mask(r - 1) | mask(r) | mask(r + 1), [&](int g0, int g1) {
      if (g0 > 0) edge_after(g0 - 1, convert(in[g0 - 1]));  // the edge into the run's first column
      for (int c = g0; c < g1; ++c) {
        const Pixel p = convert(in[c]);
        for (int i = begin[c]; i < end[c]; ++i) out[i] = p;
        edge_after(c, p);
      }
    });
    return out;
  };
  AxisStep down(kGameHeight, fit.h, y0 - fit.y);
  for (int y = y0; y < y1; ++y, down.Advance()) {
    auto* row = reinterpret_cast<Pixel*>(screen + static_cast<ptrdiff_t>(y) * pitch);
    const int r = down.first;
    const uint32_t row_share = down.NextShare();
    const uint64_t wanted = mask(r) | (row_share != 0 ? mask(r + 1) : 0);
    if (wanted == 0) continue;
    // Scaled rows start at the picture's left edge, fit.x on the output.
    const Pixel* upper = scaled_row(r);
    const Pixel* lower = row_share != 0 ? scaled_row(r + 1) : nullptr;
    Canvas::ForEachPieceRun(wanted, [&](int g0, int g1) {
      int o0 = 0, o1 = 0;
      if (!columns(g0, g1, o0, o1)) return;
      const int h0 = o0 - fit.x, h1 = o1 - fit.x;  // the same columns in the scaled rows
      if (lower == nullptr) {
        std::memcpy(row + o0, upper + h0, static_cast<size_t>(h1 - h0) * sizeof(Pixel));
      } else if constexpr (sizeof(Pixel) == 4) {
        MixRowBytes(reinterpret_cast<const uint8_t*>(upper + h0), reinterpret_cast<const uint8_t*>(lower + h0),
                    reinterpret_cast<uint8_t*>(row + o0), static_cast<size_t>(h1 - h0) * 4, row_share);
      } else {
        for (int i = h0; i < h1; ++i) {
          row[fit.x + i] = upper[i] == lower[i] ? upper[i] : mix(upper[i], lower[i], row_share);
        }
      }
    });
  }
}

}  // namespace detail

// Copies the 640 x 480 picture onto a screen buffer of output_w x output_h
// pixels (pitch bytes a row) at fit; what falls outside the buffer is cut
// off, and pixels outside the picture are left as they are. With `pieces`
// (one mask a game row, in Canvas pieces) only the output pixels that show
// those pieces of each row are made; without, the whole picture.
//
// At a whole factor every game pixel becomes a square of its own colour
// (nearest neighbour). At any other factor, each output pixel is the area
// average of the game pixels its square covers: the picture enlarged by a
// whole factor and then averaged down comes to the same. A factor of 1 or
// more puts at most two game pixels across and two down under an output
// pixel, so only the output pixels on an edge between game pixels mix two
// colours (in the screen's own channels), and every other one shows its
// game pixel exactly: the picture is never blurred.
//
// A copier keeps what it worked out for a fit from one copy to the next.
class PictureCopier {
 public:
  void Copy(const uint16_t* picture, const PixelTables& tables, void* screen, int pitch, int output_w, int output_h,
            const PictureFit& fit, const uint64_t* pieces = nullptr) {
    auto* bytes = static_cast<uint8_t*>(screen);
    const bool whole = fit.WholeScale() > 0;
    if (whole) {
      (tables.bytes == 2 ? detail::BlitWholeRows<uint16_t> : detail::BlitWholeRows<uint32_t>)(
          picture, tables, bytes, pitch, output_w, output_h, fit, pieces);
    } else {
      (tables.bytes == 2 ? detail::BlitAreaRows<uint16_t> : detail::BlitAreaRows<uint32_t>)(
          picture, tables, bytes, pitch, output_w, output_h, fit, pieces, plan_);
    }
  }

 private:
  detail::AreaColumns plan_;
};

// One copy, with nothing kept.
inline void BlitPicture(const uint16_t* picture, const PixelTables& tables, void* screen, int pitch,
                        int output_w, int output_h, const PictureFit& fit,
                        const uint64_t* pieces = nullptr) {
  PictureCopier().Copy(picture, tables, screen, pitch, output_w, output_h, fit, pieces);
}

// The pieces among `candidates` of one game row whose pixels differ from
// `kept`, the row as the screen shows it; those pieces are copied into
// `kept`, so it follows the screen. A piece drawn again just as it was
// (text that stays put, most of a still picture) need not be sent.
inline uint64_t ChangedPieces(const uint16_t* row, uint16_t* kept, uint64_t candidates) {
  constexpr size_t kBytes = Canvas::kPieceWidth * sizeof(uint16_t);
  uint64_t changed = 0;
  Canvas::ForEachPieceRun(candidates, [&](int x0, int x1) {
    for (int x = x0; x < x1; x += Canvas::kPieceWidth) {
      if (std::memcmp(row + x, kept + x, kBytes) == 0) continue;
      std::memcpy(kept + x, row + x, kBytes);
      changed |= uint64_t{1} << (x / Canvas::kPieceWidth);
    }
  });
  return changed;
}

// The picture a screen shows, kept to find what the next frame changes.
class ShownPicture {
 public:
  // The pieces of each row of `canvas` that differ from the picture shown,
  // into send[0, kGameHeight); the canvas is then the picture shown. Only
  // pieces drawn in the canvas or in the last picture can differ (the rest
  // is black in both: Canvas::DrawnPieces). With `everything`, the screen's
  // picture is unknown and every piece is sent.
  void Take(const Canvas& canvas, bool everything, uint64_t* send) {
    const uint16_t* pixels = canvas.Pixels();
    if (everything) std::memcpy(kept_.data(), pixels, kept_.size() * sizeof(uint16_t));
    for (int y = 0; y < kGameHeight; ++y) {
      const uint64_t drawn = canvas.DrawnPieces(y);
      const size_t row = static_cast<size_t>(y) * kGameWidth;
      send[y] = everything ? Canvas::kAllPieces : ChangedPieces(pixels + row, kept_.data() + row, drawn | drawn_[y]);
      drawn_[y] = drawn;
    }
  }

 private:
  std::vector<uint16_t> kept_ = std::vector<uint16_t>(size_t{kGameWidth} * kGameHeight);
  std::vector<uint64_t> drawn_ = std::vector<uint64_t>(kGameHeight);  // the pieces drawn in the picture shown
};

// A rectangle of output pixels.
struct OutputRect {
  int x = 0, y = 0, w = 0, h = 0;
  friend bool operator==(const OutputRect&, const OutputRect&) = default;
};

// Into `rects` (emptied first), rectangles of the output that between them
// hold every output pixel showing a game pixel of `pieces` (one mask a game
// row), cut to the output and the picture: what has to be sent to the
// screen after a copy made those pieces. The rows are taken in bands of kBandRows; in a band, each
// run of pieces is one rectangle, runs closer than kGapPieces joined, so a
// frame is a few dozen rectangles at most.
inline constexpr int kBandRows = 16;
inline constexpr int kGapPieces = 3;
inline void PieceRects(const uint64_t* pieces, int output_w, int output_h, const PictureFit& fit,
                       std::vector<OutputRect>& rects) {
  const int x0 = std::max(0, fit.x), x1 = std::min(output_w, fit.x + fit.w);
  const int y0 = std::max(0, fit.y), y1 = std::min(output_h, fit.y + fit.h);
  // The output span [o0, o1) that shows the game pixels [g0, g1) of an
  // axis of `source` game pixels drawn `size` output pixels long.
  auto span = [](int g0, int g1, int source, int size, int& o0, int& o1) {
    o0 = static_cast<int>(int64_t{g0} * size / source);
    o1 = static_cast<int>((int64_t{g1} * size + source - 1) / source);
  };
  rects.clear();
  for (int band = 0; band < kGameHeight; band += kBandRows) {
    uint64_t any = 0;
    int r0 = -1, r1 = -1;  // the band's first and past-last rows with pieces
    for (int r = band; r < std::min(kGameHeight, band + kBandRows); ++r) {
      if (pieces[r] == 0) continue;
      any |= pieces[r];
      if (r0 < 0) r0 = r;
      r1 = r + 1;
    }
    if (any == 0) continue;
    // Close the gaps of fewer than kGapPieces pieces between runs.
    for (int c = 1; c < Canvas::kPieces; ++c) {
      if ((any >> c & 1) != 0 || (any >> (c - 1) & 1) == 0) continue;
      int end = c;
      while (end < Canvas::kPieces && (any >> end & 1) == 0) ++end;
      if (end < Canvas::kPieces && end - c < kGapPieces) {
        for (int g = c; g < end; ++g) any |= uint64_t{1} << g;
      }
      c = end;
    }
    int oy0 = 0, oy1 = 0;
    span(r0, r1, kGameHeight, fit.h, oy0, oy1);
    oy0 = std::max(y0, fit.y + oy0);
    oy1 = std::min(y1, fit.y + oy1);
    if (oy0 >= oy1) continue;
    Canvas::ForEachPieceRun(any, [&](int g0, int g1) {
      int ox0 = 0, ox1 = 0;
      span(g0, g1, kGameWidth, fit.w, ox0, ox1);
      ox0 = std::max(x0, fit.x + ox0);
      ox1 = std::min(x1, fit.x + ox1);
      if (ox0 < ox1) rects.push_back(OutputRect{ox0, oy0, ox1 - ox0, oy1 - oy0});
    });
  }
}

// Floor division for the mapping below (a pointer left of the picture has a
// negative offset and must not round toward the picture).
constexpr int64_t FloorDiv(int64_t a, int64_t b) { return a >= 0 ? a / b : -((-a + b - 1) / b); }

struct GamePoint {
  int x = 0, y = 0;
  friend bool operator==(const GamePoint&, const GamePoint&) = default;
};

// A pointer position in output pixels, in game pixels: the game pixel under
// the middle of the output pixel, so at a whole factor exactly the one it
// shows, and otherwise the one with the larger share of it. A pointer over
// the black border is held at the nearest edge of the picture.
constexpr GamePoint PointerToGame(const PictureFit& fit, int output_x, int output_y) {
  auto axis = [](int offset, int size, int source) {
    return static_cast<int>(std::clamp<int64_t>(FloorDiv((2 * int64_t{offset} + 1) * source, 2 * int64_t{size}), 0,
                                                source - 1));
  };
  return GamePoint{axis(output_x - fit.x, fit.w, kGameWidth), axis(output_y - fit.y, fit.h, kGameHeight)};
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
