// canvas.cpp - the software renderer.
//
// Every shape is filled a row at a time: for the centre line of each screen
// row the placed shape is solved for the run of pixel centres inside it, and
// that run is painted in one go (a fill, or a blend sixteen pixels at a time
// with vector operations). Rotation, scale and the tie rule therefore cost a few
// arithmetic operations per row, not per pixel; only rotated or mirrored text
// is sampled pixel by pixel.
#include "platform/canvas.h"

#include <algorithm>
#include <bit>
#include <cmath>
#include <cstring>
#include <numbers>
#include <utility>

#include "platform/font.h"

namespace cylindrix {
namespace {

constexpr int kW = Canvas::kWidth;
constexpr int kH = Canvas::kHeight;

// Sixteen pixels, or sixteen copies of one channel value: the unit of the
// blend loops (GCC/Clang vector extensions: two SSE2 registers, or one AVX2
// register in the AVX2 clone of those loops).
using Block = uint16_t __attribute__((vector_size(32)));
// Blocks never cross a function boundary: these helpers are always inlined
// (the vector calling convention would differ between the two clones).
#define CYLINDRIX_INLINE inline __attribute__((always_inline))
// Both compilers warn that a 32-byte vector passed by value would use another
// calling convention with AVX on; these helpers are always inlined, so no
// such call is ever made.
#if defined(__clang__)
#pragma clang diagnostic ignored "-Wpsabi"
#elif defined(__GNUC__)
#pragma GCC diagnostic ignored "-Wpsabi"
#endif

CYLINDRIX_INLINE Block Splat(unsigned value) {
  // Through a 64-bit pattern: a plain lane-by-lane build compiles to sixteen
  // inserts on baseline x86-64.
  const uint64_t four = (value & 0xFFFFu) * 0x0001000100010001ull;
  const uint64_t words[4] = {four, four, four, four};
  Block b;
  std::memcpy(&b, words, sizeof b);
  return b;
}

CYLINDRIX_INLINE Block LoadBlock(const uint16_t* px) {
  Block b;
  std::memcpy(&b, px, sizeof b);
  return b;
}

CYLINDRIX_INLINE void StoreBlock(uint16_t* px, Block b) { std::memcpy(px, &b, sizeof b); }

// How a primitive changes a pixel, worked out once per primitive.
struct Paint {
  enum class Kind { Skip, Opaque, Alpha, Add } kind = Kind::Skip;
  uint16_t opaque = 0;                     // Opaque: the packed colour
  uint16_t src_r = 0, src_g = 0, src_b = 0;  // Alpha: s*A + 128; Add: (s*A + 128) >> 8
  uint16_t keep = 0;                       // Alpha: 256 - A
  // The same spread over all lanes, for the blending kinds only (left unset,
  // and unread, for the others: setting 128 bytes costs more than small
  // shapes do).
  Block keep_lanes, src_r_lanes, src_g_lanes, src_b_lanes;
};

void Spread(Paint& p) {
  p.keep_lanes = Splat(p.keep);
  p.src_r_lanes = Splat(p.src_r);
  p.src_g_lanes = Splat(p.src_g);
  p.src_b_lanes = Splat(p.src_b);
}

Paint MakePaint(Rgb colour, double alpha, Blend blend) {
  Paint p;
  if (blend == Blend::None) {
    if (alpha >= 0.5) {
      p.kind = Paint::Kind::Opaque;
      p.opaque = Canvas::Pack565(colour.r, colour.g, colour.b);
    }
    return p;
  }
  // round(alpha * 256); alpha is clamped to 0-1, and std::lround is a library call.
  const int a = static_cast<int>(alpha * 256.0 + 0.5);
  if (a <= 0) return p;
  if (blend == Blend::Alpha) {
    if (a >= 256) {
      p.kind = Paint::Kind::Opaque;
      p.opaque = Canvas::Pack565(colour.r, colour.g, colour.b);
      return p;
    }
    p.kind = Paint::Kind::Alpha;
    p.src_r = static_cast<uint16_t>(colour.r * a + 128);
    p.src_g = static_cast<uint16_t>(colour.g * a + 128);
    p.src_b = static_cast<uint16_t>(colour.b * a + 128);
    p.keep = static_cast<uint16_t>(256 - a);
    Spread(p);
    return p;
  }
  p.src_r = static_cast<uint16_t>((colour.r * a + 128) >> 8);
  p.src_g = static_cast<uint16_t>((colour.g * a + 128) >> 8);
  p.src_b = static_cast<uint16_t>((colour.b * a + 128) >> 8);
  if (p.src_r | p.src_g | p.src_b) p.kind = Paint::Kind::Add;  // adding black changes nothing
  Spread(p);
  return p;
}

// Runs go in blocks of 16 pixels, blended as one vector (GCC/Clang vector
// extensions: two SSE2 registers, or one AVX2 register in the AVX2 clone).
// Every lane stays within 16 bits (d * keep + s * A + 128 <= 255 * 256 + 128).
// The part block at the end is done as a whole block too: a 16-pixel window
// over the tail (moved left when the row ends sooner; rows are 640 pixels) is
// blended, and only the tail's lanes are kept; the window's other pixels are
// written back as they were.
template <Paint::Kind K, class V>
CYLINDRIX_INLINE V BlendLanes(V d, V keep, V src_r, V src_g, V src_b) {
  V r = d >> 11, g = (d >> 5) & 63, b = d & 31;
  r = (r << 3) | (r >> 2);
  g = (g << 2) | (g >> 4);
  b = (b << 3) | (b >> 2);
  if constexpr (K == Paint::Kind::Alpha) {
    r = (r * keep + src_r) >> 8;
    g = (g * keep + src_g) >> 8;
    b = (b * keep + src_b) >> 8;
  } else {
    const V top = V{} + 255;
    r += src_r;
    g += src_g;
    b += src_b;
    V over = reinterpret_cast<V>(r > top);
    r = (r & ~over) | (top & over);
    over = reinterpret_cast<V>(g > top);
    g = (g & ~over) | (top & over);
    over = reinterpret_cast<V>(b > top);
    b = (b & ~over) | (top & over);
  }
  return ((r >> 3) << 11) | ((g >> 2) << 5) | (b >> 3);
}

template <Paint::Kind K>
CYLINDRIX_INLINE Block BlendBlock(Block d, const Paint& p) {
  return BlendLanes<K>(d, p.keep_lanes, p.src_r_lanes, p.src_g_lanes, p.src_b_lanes);
}

// Lane masks: 16 zeros, 16 ones, 16 zeros. Sixteen read from offset
// 16 - first are set from lane `first` on; from 32 - end, below lane `end`.
constexpr uint16_t kLaneMask[48] = {0,      0,      0,      0,      0,      0,      0,      0,
                                    0,      0,      0,      0,      0,      0,      0,      0,
                                    0xFFFF, 0xFFFF, 0xFFFF, 0xFFFF, 0xFFFF, 0xFFFF, 0xFFFF, 0xFFFF,
                                    0xFFFF, 0xFFFF, 0xFFFF, 0xFFFF, 0xFFFF, 0xFFFF, 0xFFFF, 0xFFFF,
                                    0,      0,      0,      0,      0,      0,      0,      0,
                                    0,      0,      0,      0,      0,      0,      0,      0};

template <Paint::Kind K>
CYLINDRIX_INLINE void PaintRunOf(uint16_t* px, int n, const uint16_t* row_end, const Paint& p) {
  int i = 0;
  for (; i + 16 <= n; i += 16) StoreBlock(px + i, BlendBlock<K>(LoadBlock(px + i), p));
  const int m = n - i;
  uint16_t* tail = px + i;
  if (m == 0) return;
  uint16_t* window = row_end - tail >= 16 ? tail : tail - (16 - (row_end - tail));
  const int first = static_cast<int>(tail - window), end = first + m;
  const Block keep = LoadBlock(kLaneMask + 16 - first) & LoadBlock(kLaneMask + 32 - end);
  const Block old = LoadBlock(window);
  StoreBlock(window, (BlendBlock<K>(old, p) & keep) | (old & ~keep));
}

// The blend loops twice over: for AVX2 (sixteen pixels a step) and for any
// x86-64, chosen once at load time.
#if defined(__x86_64__) && defined(__has_attribute)
#if __has_attribute(target_clones)
#define CYLINDRIX_BLEND_CLONES __attribute__((target_clones("avx2", "default")))
#endif
#endif
#ifndef CYLINDRIX_BLEND_CLONES
#define CYLINDRIX_BLEND_CLONES
#endif

// Runs in consecutive rows from y0: row y0 + i covers the pixels
// [runs[i * step][0], runs[i * step][1]), already clipped to the screen. With
// step 0 every row has the same run (an upright rectangle). One call, and one
// dispatch on the paint, for a whole shape.
template <Paint::Kind K>
CYLINDRIX_INLINE void PaintRowsOf(uint16_t* pixels, int y0, int rows, const int (*runs)[2],
                                  int step, const Paint& p) {
  for (int i = 0; i < rows; ++i) {
    const int x0 = runs[i * step][0], x1 = runs[i * step][1];
    if (x0 >= x1) continue;
    uint16_t* row = pixels + (y0 + i) * kW;
    if constexpr (K == Paint::Kind::Opaque) {
      std::fill(row + x0, row + x1, p.opaque);
    } else {
      PaintRunOf<K>(row + x0, x1 - x0, row + kW, p);
    }
  }
}

CYLINDRIX_BLEND_CLONES void BlendAlphaRows(uint16_t* pixels, int y0, int rows,
                                           const int (*runs)[2], int step, const Paint& p) {
  PaintRowsOf<Paint::Kind::Alpha>(pixels, y0, rows, runs, step, p);
}

CYLINDRIX_BLEND_CLONES void BlendAddRows(uint16_t* pixels, int y0, int rows,
                                         const int (*runs)[2], int step, const Paint& p) {
  PaintRowsOf<Paint::Kind::Add>(pixels, y0, rows, runs, step, p);
}

// What the primitives draw on: the framebuffer and, for each row, the
// pieces drawn on since the last Clear (Canvas::DrawnPieces).
struct Target {
  uint16_t* pixels;
  uint64_t* drawn;
};

// The pieces holding the pixels [x0, x1) of a row, x0 < x1.
uint64_t PiecesOf(int x0, int x1) {
  constexpr int kShift = std::countr_zero(unsigned{Canvas::kPieceWidth});
  return (uint64_t{2} << ((x1 - 1) >> kShift)) - (uint64_t{1} << (x0 >> kShift));
}

void PaintRows(Target t, int y0, int rows, const int (*runs)[2], int step, const Paint& p) {
  if (p.kind == Paint::Kind::Skip) return;
  for (int i = 0; i < rows; ++i)
    if (runs[i * step][0] < runs[i * step][1]) t.drawn[y0 + i] |= PiecesOf(runs[i * step][0], runs[i * step][1]);
  switch (p.kind) {
    case Paint::Kind::Skip: break;
    case Paint::Kind::Opaque:
      PaintRowsOf<Paint::Kind::Opaque>(t.pixels, y0, rows, runs, step, p);
      break;
    case Paint::Kind::Alpha: BlendAlphaRows(t.pixels, y0, rows, runs, step, p); break;
    case Paint::Kind::Add: BlendAddRows(t.pixels, y0, rows, runs, step, p); break;
  }
}

// Pixels [x0, x1) of the rows [y0, y1).
void PaintRect(Target t, int x0, int x1, int y0, int y1, const Paint& p) {
  const int run[1][2] = {{x0, x1}};
  if (y0 < y1) PaintRows(t, y0, y1 - y0, run, 0, p);
}

// Pixels [x0, x1) of row y.
void PaintRun(Target t, int y, int x0, int x1, const Paint& p) {
  const int run[1][2] = {{x0, x1}};
  PaintRows(t, y, 1, run, 0, p);
}

// A real screen coordinate turned into an int within [lo, hi]; NaN gives lo.
int ClampToInt(double v, int lo, int hi) {
  if (!(v >= lo)) return lo;
  if (!(v <= hi)) return hi;
  return static_cast<int>(v);
}

// First pixel whose centre is at or right of x (the same formula serves for
// rows): pixel i has its centre at i + 0.5, so this is ceil(x - 0.5) within
// [0, limit]. Written out because std::ceil is a library call on baseline
// x86-64, and this runs twice for every row of every shape.
int FirstCentreFrom(double x, int limit) {
  const double t = x - 0.5;
  if (!(t > 0.0)) return 0;  // also NaN
  if (!(t < limit)) return limit;
  const int i = static_cast<int>(t);
  return i + (i < t);
}

// One past the last pixel whose centre is at or left of x: floor(x - 0.5) + 1
// within [0, limit].
int EndOfCentresThrough(double x, int limit) {
  const double t = x - 0.5;
  if (!(t >= 0.0)) return 0;  // also NaN
  if (!(t < limit)) return limit;
  return static_cast<int>(t) + 1;
}

// The placement of local coordinates: screen = anchor + R(rotation) * S(scale) * local.
struct Frame {
  double x, y;    // anchor
  double c, s;    // cos and sin of the rotation
  double sx, sy;  // scale
};

// Within one screen row, the pixel centres xc with lo <= xc < hi.
struct Run {
  double lo, hi;
};

// A local box [x0, x1) x [y0, y1) (bounds in either order) as placed by a frame.
struct Box {
  double x0, y0, x1, y1;
};

// The placed box solved for the run of pixel centres in each row.
//
// With p = local x * sx and q = local y * sy, the point (X + u, Y + v) has
// p = u c + v s and q = v c - u s. Upright or quarter-turned (s or c is 0,
// the other exactly +-1) the box is a screen rectangle, the same run in
// every row. Otherwise each of the four edges gives x as a linear function
// of v, and a row's run lies between the inner two.
class PlacedBox {
 public:
  PlacedBox(const Frame& f, const Box& b) : f_(f) {
    const double p0 = b.x0 * f.sx, p1 = b.x1 * f.sx, q0 = b.y0 * f.sy, q1 = b.y1 * f.sy;
    const double pmin = std::min(p0, p1), pmax = std::max(p0, p1);
    const double qmin = std::min(q0, q1), qmax = std::max(q0, q1);
    upright_ = f.s == 0.0 || f.c == 0.0;
    if (upright_) {
      double xa = f.x + pmin * f.c - qmin * f.s, xb = f.x + pmax * f.c - qmax * f.s;
      double ya = f.y + pmin * f.s + qmin * f.c, yb = f.y + pmax * f.s + qmax * f.c;
      if (xa > xb) std::swap(xa, xb);
      if (ya > yb) std::swap(ya, yb);
      fixed_ = {xa, xb};
      first_row = FirstCentreFrom(ya, kH);  // top edge in, bottom edge out
      end_row = FirstCentreFrom(yb, kH);
      return;
    }
    // p = pmin and p = pmax: u = (p - v s) / c; q = qmin and q = qmax: u = (v c - q) / s.
    const double ic = 1.0 / f.c, is = 1.0 / f.s;
    p_edge_[0] = pmin * ic;
    p_edge_[1] = pmax * ic;
    p_slope_ = -f.s * ic;
    q_edge_[0] = -qmin * is;
    q_edge_[1] = -qmax * is;
    q_slope_ = f.c * is;
    // Rows whose centres lie between the highest and lowest corner.
    double top = 1e300, bottom = -1e300;
    for (double p : {pmin, pmax})
      for (double q : {qmin, qmax}) {
        const double y = f.y + p * f.s + q * f.c;
        top = std::min(top, y);
        bottom = std::max(bottom, y);
      }
    first_row = FirstCentreFrom(top, kH);
    end_row = EndOfCentresThrough(bottom, kH);
  }

  // The run in the row whose centre line is at yc; empty when !(lo < hi).
  Run At(double yc) const {
    if (upright_) return fixed_;
    const double v = yc - f_.y;
    const double a = p_edge_[0] + p_slope_ * v, b = p_edge_[1] + p_slope_ * v;
    const double c = q_edge_[0] + q_slope_ * v, d = q_edge_[1] + q_slope_ * v;
    return {f_.x + std::max(std::min(a, b), std::min(c, d)),
            f_.x + std::min(std::max(a, b), std::max(c, d))};
  }

  int first_row = 0, end_row = 0;  // rows that can hold a run: [first_row, end_row)
  bool Upright() const { return upright_; }

 private:
  Frame f_;
  bool upright_ = false;
  Run fixed_{0, 0};
  double p_edge_[2] = {0, 0}, q_edge_[2] = {0, 0};
  double p_slope_ = 0, q_slope_ = 0;
};

void FillBox(Target t, const Frame& f, const Box& b, const Paint& paint) {
  const PlacedBox box(f, b);
  if (box.Upright()) {
    const Run run = box.At(0);
    const int x0 = FirstCentreFrom(run.lo, kW), x1 = FirstCentreFrom(run.hi, kW);
    PaintRect(t, x0, x1, box.first_row, box.end_row, paint);
    return;
  }
  // A turned shape touches a new cache line in every row, and small ones (the
  // sparks) are scattered over the screen: work out a batch of rows and ask
  // for their lines first, so the memory fetches overlap instead of queueing;
  // then paint the batch in one call.
  constexpr int kBatch = 16;
  int xs[kBatch][2];
  for (int y0 = box.first_row; y0 < box.end_row; y0 += kBatch) {
    const int n = std::min(kBatch, box.end_row - y0);
    for (int i = 0; i < n; ++i) {
      const Run run = box.At(y0 + i + 0.5);
      xs[i][0] = run.lo < run.hi ? FirstCentreFrom(run.lo, kW) : 0;
      xs[i][1] = run.lo < run.hi ? FirstCentreFrom(run.hi, kW) : 0;
      if (xs[i][0] < xs[i][1]) __builtin_prefetch(t.pixels + (y0 + i) * kW + xs[i][0], 1);
    }
    PaintRows(t, y0, n, xs, 1, paint);
  }
}

// Eight pixels: one glyph row at one pixel a glyph column (an SSE2 register).
using Block8 = uint16_t __attribute__((vector_size(16)));

CYLINDRIX_INLINE Block8 LowHalf(Block b) {
  Block8 h;
  std::memcpy(&h, &b, sizeof h);
  return h;
}

// The lanes of a glyph row's bits: lane k is all ones when bit 7 - k is set.
struct GlyphLanes {
  uint16_t lanes[256][8];
};
constexpr GlyphLanes MakeGlyphLanes() {
  GlyphLanes t{};
  for (int bits = 0; bits < 256; ++bits)
    for (int k = 0; k < 8; ++k) t.lanes[bits][k] = (bits & (0x80 >> k)) ? 0xFFFF : 0;
  return t;
}
constexpr GlyphLanes kGlyphLanes = MakeGlyphLanes();

// A paint spread over the eight lanes of a glyph row, once per text.
struct GlyphPaint {
  Block8 opaque{}, keep{}, src_r{}, src_g{}, src_b{};
};

GlyphPaint SpreadOverGlyphRow(const Paint& p) {
  GlyphPaint g;
  g.opaque = g.opaque + p.opaque;
  if (p.kind == Paint::Kind::Alpha || p.kind == Paint::Kind::Add) {
    g.keep = LowHalf(p.keep_lanes);
    g.src_r = LowHalf(p.src_r_lanes);
    g.src_g = LowHalf(p.src_g_lanes);
    g.src_b = LowHalf(p.src_b_lanes);
  }
  return g;
}

// An upright glyph at one pixel a glyph column, all eight columns on screen
// from col0: every pixel row paints its eight pixels and keeps those whose
// bit is set, without a branch on the bits.
template <Paint::Kind K>
void UnitWidthGlyph(Target t, const uint8_t* glyph, const int* rows, int col0, const GlyphPaint& g) {
  // Only the glyph rows from the first lit one to the last (a space has
  // none, a dot two): read as two 64-bit words, byte j being row j.
  static_assert(kFontRows == 16 && std::endian::native == std::endian::little);
  uint64_t top, bottom;
  std::memcpy(&top, glyph, 8);
  std::memcpy(&bottom, glyph + 8, 8);
  if ((top | bottom) == 0) return;
  const int first = top != 0 ? std::countr_zero(top) / 8 : 8 + std::countr_zero(bottom) / 8;
  const int last = bottom != 0 ? 15 - std::countl_zero(bottom) / 8 : 7 - std::countl_zero(top) / 8;
  const uint64_t pieces = PiecesOf(col0, col0 + 8);
  for (int j = first; j <= last; ++j) {
    Block8 mask;
    std::memcpy(&mask, kGlyphLanes.lanes[glyph[j]], sizeof mask);
    for (int py = rows[j]; py < rows[j + 1]; ++py) {
      t.drawn[py] |= pieces;
      uint16_t* dst = t.pixels + py * kW + col0;
      Block8 old;
      std::memcpy(&old, dst, sizeof old);
      Block8 out;
      if constexpr (K == Paint::Kind::Opaque) {
        out = g.opaque;
      } else {
        out = BlendLanes<K>(old, g.keep, g.src_r, g.src_g, g.src_b);
      }
      out = (out & mask) | (old & ~mask);
      std::memcpy(dst, &out, sizeof out);
    }
  }
}

void UnitWidthGlyph(Target t, const uint8_t* glyph, const int* rows, int col0, const Paint& paint,
                    const GlyphPaint& g) {
  switch (paint.kind) {
    case Paint::Kind::Skip: break;
    case Paint::Kind::Opaque: UnitWidthGlyph<Paint::Kind::Opaque>(t, glyph, rows, col0, g); break;
    case Paint::Kind::Alpha: UnitWidthGlyph<Paint::Kind::Alpha>(t, glyph, rows, col0, g); break;
    case Paint::Kind::Add: UnitWidthGlyph<Paint::Kind::Add>(t, glyph, rows, col0, g); break;
  }
}

// Any other upright glyph (scaled, or cut by an edge): each run of set bits
// in a glyph row is one rectangle of pixels.
void WideGlyph(Target t, const uint8_t* glyph, const int* rows, const int* cols, const Paint& paint) {
  for (int j = 0; j < kFontRows; ++j) {
    const unsigned bits = glyph[j];
    if (bits == 0 || rows[j] >= rows[j + 1]) continue;
    for (int k = 0; k < 8;) {
      if (!(bits & (0x80u >> k))) {
        ++k;
        continue;
      }
      int end = k + 1;
      while (end < 8 && (bits & (0x80u >> end))) ++end;
      PaintRect(t, cols[k], cols[end], rows[j], rows[j + 1], paint);
      k = end;
    }
  }
}

bool Finite(double a, double b, double c, double d) {
  return std::isfinite(a) && std::isfinite(b) && std::isfinite(c) && std::isfinite(d);
}

}  // namespace

void PixelLoan::Recall() {
  if (borrower_ != nullptr) borrower_->GiveBack();
}

PictureMemory::PictureMemory(const PictureMemory& other) { std::copy_n(other.at_, kPixels, own_.data()); }

PictureMemory& PictureMemory::operator=(const PictureMemory& other) {
  if (this != &other) std::copy_n(other.at_, kPixels, at_);
  return *this;
}

PictureMemory::~PictureMemory() {
  if (loan_ != nullptr) loan_->borrower_ = nullptr;
}

void PictureMemory::Borrow(const std::shared_ptr<PixelLoan>& loan) {
  if (loan == loan_) return;
  GiveBack();
  if (loan == nullptr) return;
  loan->Recall();  // one borrower at a time
  std::copy_n(own_.data(), kPixels, loan->memory_);
  loan->borrower_ = this;
  loan_ = loan;
  at_ = loan->memory_;
}

void PictureMemory::GiveBack() {
  if (loan_ == nullptr) return;
  std::copy_n(at_, kPixels, own_.data());
  loan_->borrower_ = nullptr;
  loan_.reset();
  at_ = own_.data();
}

Canvas::Canvas() = default;

void Canvas::SetColour(int r, int g, int b) {
  colour_ = {std::clamp(r, 0, 255), std::clamp(g, 0, 255), std::clamp(b, 0, 255)};
}

void Canvas::SetAlpha(double alpha) {
  alpha_ = std::isnan(alpha) ? 0.0 : std::clamp(alpha, 0.0, 1.0);
}

void Canvas::SetBlend(Blend blend) { blend_ = blend; }

void Canvas::SetScale(double sx, double sy) {
  sx_ = sx;
  sy_ = sy;
}

void Canvas::SetRotation(double degrees) {
  rotation_ = degrees;
  // Effects switch between one angle and 0 many times a frame.
  if (degrees == 0.0 || degrees == cached_degrees_) {
    cos_ = degrees == 0.0 ? 1.0 : cached_cos_;
    sin_ = degrees == 0.0 ? 0.0 : cached_sin_;
    return;
  }
  if (!std::isfinite(degrees)) {  // drawn as nothing: see the primitives
    cos_ = sin_ = std::nan("");
    return;
  }
  // Quarter turns are exact, so a rect turned by 90 degrees keeps its edges
  // on whole pixels.
  double turn = std::fmod(degrees, 360.0);
  if (turn < 0) turn += 360.0;
  if (turn == 0.0 || turn == 90.0 || turn == 180.0 || turn == 270.0) {
    const int quarter = static_cast<int>(turn) / 90;
    constexpr double kCos[4] = {1, 0, -1, 0}, kSin[4] = {0, 1, 0, -1};
    cos_ = kCos[quarter];
    sin_ = kSin[quarter];
    return;
  }
  const double radians = degrees * std::numbers::pi / 180.0;
  cached_degrees_ = degrees;
  cached_cos_ = std::cos(radians);
  cached_sin_ = std::sin(radians);
  cos_ = cached_cos_;
  sin_ = cached_sin_;
}

void Canvas::SetLineWidth(double pixels) { line_width_ = pixels; }

void Canvas::FillRect(double x, double y, double w, double h) {
  if (!drawing_) return;
  if (!Finite(x, y, w, h) || !Finite(sx_, sy_, cos_, sin_)) return;
  const Paint paint = MakePaint(colour_, alpha_, blend_);
  if (paint.kind == Paint::Kind::Skip) return;
  FillBox(Target{memory_.At(), drawn_.data()}, Frame{x, y, cos_, sin_, sx_, sy_}, Box{0, 0, w, h}, paint);
}

void Canvas::FillOval(double x, double y, double w, double h) {
  if (!drawing_) return;
  if (!Finite(x, y, w, h) || !Finite(sx_, sy_, cos_, sin_)) return;
  const Paint paint = MakePaint(colour_, alpha_, blend_);
  if (paint.kind == Paint::Kind::Skip) return;
  const Frame f{x, y, cos_, sin_, sx_, sy_};
  // In scaled local coordinates (p, q) the ellipse has centre (pc, qc) and
  // radii (rp, rq); along a row p and q are linear in x, so the inside is
  // where a quadratic in x is at or below 0.
  const double pc = w * 0.5 * sx_, qc = h * 0.5 * sy_;
  const double rp = std::abs(pc), rq = std::abs(qc);
  if (!(rp > 0.0) || !(rq > 0.0)) return;
  const PlacedBox box(f, Box{0, 0, w, h});
  for (int py = box.first_row; py < box.end_row; ++py) {
    const double v = py + 0.5 - y;
    // u = (p - pc) / rp = a1 * xc + a0, t = (q - qc) / rq = b1 * xc + b0.
    const double a1 = cos_ / rp, a0 = (v * sin_ - x * cos_ - pc) / rp;
    const double b1 = -sin_ / rq, b0 = (v * cos_ + x * sin_ - qc) / rq;
    const double qa = a1 * a1 + b1 * b1, qb = 2.0 * (a1 * a0 + b1 * b0);
    const double qcoef = a0 * a0 + b0 * b0 - 1.0;
    const double disc = qb * qb - 4.0 * qa * qcoef;
    if (!(disc >= 0.0) || !(qa > 0.0)) continue;
    const double root = std::sqrt(disc);
    const double lo = (-qb - root) / (2.0 * qa), hi = (-qb + root) / (2.0 * qa);
    PaintRun(Target{memory_.At(), drawn_.data()}, py, FirstCentreFrom(lo, kW), FirstCentreFrom(hi, kW), paint);
  }
}

void Canvas::Line(double x1, double y1, double x2, double y2) {
  if (!drawing_) return;
  if (!Finite(x1, y1, x2, y2) || !Finite(sx_, sy_, cos_, sin_) || !std::isfinite(line_width_))
    return;
  if (!(line_width_ > 0.0)) return;
  const Paint paint = MakePaint(colour_, alpha_, blend_);
  if (paint.kind == Paint::Kind::Skip) return;
  const double lx = (x2 - x1) * sx_, ly = (y2 - y1) * sy_;
  const double dx = lx * cos_ - ly * sin_, dy = lx * sin_ + ly * cos_;
  const double length = std::hypot(dx, dy);
  if (!(length > 0.0) || !std::isfinite(length)) return;
  // A box [0, length) x [0, width) in a frame whose x axis runs along the
  // segment and whose y axis is its normal, anchored half a width off P1.
  const double ux = dx / length, uy = dy / length;
  const double half = line_width_ * 0.5;
  const Frame band{x1 + uy * half, y1 - ux * half, ux, uy, 1.0, 1.0};
  FillBox(Target{memory_.At(), drawn_.data()}, band, Box{0, 0, length, line_width_}, paint);
}

void Canvas::Text(std::string_view text, double x, double y) {
  if (!drawing_) return;
  if (!Finite(x, y, sx_, sy_) || !Finite(cos_, sin_, 0, 0)) return;
  if (sx_ == 0.0 || sy_ == 0.0) return;
  const Paint paint = MakePaint(colour_, alpha_, blend_);
  if (paint.kind == Paint::Kind::Skip) return;
  const Target pixels{memory_.At(), drawn_.data()};
  const bool upright = cos_ == 1.0 && sin_ == 0.0 && sx_ > 0.0 && sy_ > 0.0;
  const Frame f{x, y, cos_, sin_, sx_, sy_};
  // Upright, glyph row j covers the pixel rows [rows[j], rows[j + 1]) and,
  // in cell i, glyph column k the pixel columns [cols[k], cols[k + 1]), the
  // pixels whose centres lie in [y + j*sy, y + (j+1)*sy) and
  // [x + (8i+k)*sx, x + (8i+k+1)*sx).
  int rows[kFontRows + 1];
  if (upright)
    for (int j = 0; j <= kFontRows; ++j) rows[j] = FirstCentreFrom(y + j * sy_, kH);
  // At scale 1, from an x of at most 32 fractional bits well inside the int
  // range, every x + n is exact, so column k of cell i is unit_col + 8i + k
  // wherever the cell lies wholly on screen.
  const bool unit_x = upright && sx_ == 1.0 && std::abs(x) < 0x1p20 &&
                      std::floor(x * 0x1p32) == x * 0x1p32;
  const int unit_col = unit_x ? static_cast<int>(std::ceil(x - 0.5)) : 0;
  const GlyphPaint lanes = SpreadOverGlyphRow(paint);
  int i = 0;  // cell index: codes outside 32-127 take no room
  for (unsigned char ch : text) {
    if (ch < kFontFirstCode || ch > kFontLastCode) continue;
    const uint8_t* glyph = kFontGlyphs[ch - kFontFirstCode];
    const int cell = i++;
    if (upright) {
      const double cell_x = x + 8.0 * cell * sx_;
      if (cell_x >= kW) break;
      if (cell_x + 8.0 * sx_ < 0.0) continue;
      if (unit_x && unit_col + 8 * cell >= 0 && unit_col + 8 * cell + 8 <= kW) {
        UnitWidthGlyph(pixels, glyph, rows, unit_col + 8 * cell, paint, lanes);
        continue;
      }
      int cols[9];
      for (int k = 0; k <= 8; ++k) cols[k] = FirstCentreFrom(x + (8 * cell + k) * sx_, kW);
      // Eight columns of one pixel each (the steps cannot be 0 and 2).
      if (cols[8] - cols[0] == 8) {
        UnitWidthGlyph(pixels, glyph, rows, cols[0], paint, lanes);
      } else {
        WideGlyph(pixels, glyph, rows, cols, paint);
      }
      continue;
    }
    // Turned or mirrored: sample the glyph under each pixel centre of the
    // placed cell, through the inverse of the placement.
    const PlacedBox box(f, Box{8.0 * cell, 0, 8.0 * cell + 8.0, kFontRows});
    for (int py = box.first_row; py < box.end_row; ++py) {
      const double yc = py + 0.5;
      const Run run = box.At(yc);
      if (!(run.lo < run.hi)) continue;
      const int col1 = FirstCentreFrom(run.hi, kW);
      for (int px = FirstCentreFrom(run.lo, kW); px < col1; ++px) {
        const double u = px + 0.5 - x, v = yc - y;
        const double lx = (u * cos_ + v * sin_) / sx_ - 8.0 * cell;
        const double ly = (v * cos_ - u * sin_) / sy_;
        const int gx = ClampToInt(std::floor(lx), 0, 7);
        const int gy = ClampToInt(std::floor(ly), 0, kFontRows - 1);
        if (glyph[gy] & (0x80u >> gx)) PaintRun(pixels, py, px, px + 1, paint);
      }
    }
  }
}

void Canvas::TextCentred(std::string_view text, double y) {
  Text(text, kWidth / 2 - std::floor(TextWidth(text) * sx_ / 2), y);
}

int Canvas::TextWidth(std::string_view text) {
  int width = 0;
  for (unsigned char ch : text)
    if (ch >= kFontFirstCode && ch <= kFontLastCode) width += kGlyphWidth;
  return width;
}

void Canvas::Clear() {
  // Only the pieces drawn on: the rest is black already.
  for (int y = 0; y < kHeight; ++y) {
    uint16_t* row = memory_.At() + y * kWidth;
    ForEachPieceRun(drawn_[y], [row](int x0, int x1) { std::fill(row + x0, row + x1, uint16_t{0}); });
    drawn_[y] = 0;
  }
}

Rgb Canvas::PixelRgb(int x, int y) const { return Unpack565(Pixel(x, y)); }

uint16_t Canvas::Pack565(int r, int g, int b) {
  return static_cast<uint16_t>(((r >> 3) << 11) | ((g >> 2) << 5) | (b >> 3));
}

Rgb Canvas::Unpack565(uint16_t pixel) {
  const int r = pixel >> 11, g = (pixel >> 5) & 63, b = pixel & 31;
  return {(r << 3) | (r >> 2), (g << 2) | (g >> 4), (b << 3) | (b >> 2)};
}

}  // namespace cylindrix
