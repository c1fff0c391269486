// canvas.cpp - the software renderer.
//
// Every shape is filled a row at a time: for the centre line of each screen
// row the placed shape is solved for the run of pixel centres inside it, and
// that run is painted in one go (a fill, or a blend loop the compiler
// vectorises). Rotation, scale and the tie rule therefore cost a few
// arithmetic operations per row, not per pixel; only rotated or mirrored text
// is sampled pixel by pixel.
#include "platform/canvas.h"

#include <algorithm>
#include <cmath>
#include <numbers>
#include <utility>

#include "platform/font.h"

namespace cylindrix {
namespace {

constexpr int kW = Canvas::kWidth;
constexpr int kH = Canvas::kHeight;

// How a primitive changes a pixel, worked out once per primitive.
struct Paint {
  enum class Kind { kSkip, kOpaque, kAlpha, kAdd } kind = Kind::kSkip;
  uint16_t opaque = 0;                     // kOpaque: the packed colour
  uint16_t src_r = 0, src_g = 0, src_b = 0;  // kAlpha: s*A + 128; kAdd: (s*A + 128) >> 8
  uint16_t keep = 0;                       // kAlpha: 256 - A
};

Paint MakePaint(Rgb colour, double alpha, Blend blend) {
  Paint p;
  if (blend == Blend::None) {
    if (alpha >= 0.5) {
      p.kind = Paint::Kind::kOpaque;
      p.opaque = Canvas::Pack565(colour.r, colour.g, colour.b);
    }
    return p;
  }
  const int a = static_cast<int>(std::lround(alpha * 256.0));  // alpha is clamped to 0-1
  if (a <= 0) return p;
  if (blend == Blend::Alpha) {
    if (a >= 256) {
      p.kind = Paint::Kind::kOpaque;
      p.opaque = Canvas::Pack565(colour.r, colour.g, colour.b);
      return p;
    }
    p.kind = Paint::Kind::kAlpha;
    p.src_r = static_cast<uint16_t>(colour.r * a + 128);
    p.src_g = static_cast<uint16_t>(colour.g * a + 128);
    p.src_b = static_cast<uint16_t>(colour.b * a + 128);
    p.keep = static_cast<uint16_t>(256 - a);
    return p;
  }
  p.src_r = static_cast<uint16_t>((colour.r * a + 128) >> 8);
  p.src_g = static_cast<uint16_t>((colour.g * a + 128) >> 8);
  p.src_b = static_cast<uint16_t>((colour.b * a + 128) >> 8);
  if (p.src_r | p.src_g | p.src_b) p.kind = Paint::Kind::kAdd;  // adding black changes nothing
  return p;
}

// The blend loops keep every intermediate within 16 bits
// (d * keep + s * A + 128 <= 255 * 256 + 128), so the vectoriser can work on
// eight pixels at a time.
void BlendAlphaRun(uint16_t* px, int n, const Paint& p) {
  const uint16_t keep = p.keep, sr = p.src_r, sg = p.src_g, sb = p.src_b;
  for (int i = 0; i < n; ++i) {
    const uint16_t d = px[i];
    uint16_t r = static_cast<uint16_t>(d >> 11);
    uint16_t g = static_cast<uint16_t>((d >> 5) & 63);
    uint16_t b = static_cast<uint16_t>(d & 31);
    r = static_cast<uint16_t>((r << 3) | (r >> 2));
    g = static_cast<uint16_t>((g << 2) | (g >> 4));
    b = static_cast<uint16_t>((b << 3) | (b >> 2));
    r = static_cast<uint16_t>(static_cast<uint16_t>(r * keep + sr) >> 8);
    g = static_cast<uint16_t>(static_cast<uint16_t>(g * keep + sg) >> 8);
    b = static_cast<uint16_t>(static_cast<uint16_t>(b * keep + sb) >> 8);
    px[i] = static_cast<uint16_t>(((r >> 3) << 11) | ((g >> 2) << 5) | (b >> 3));
  }
}

void BlendAddRun(uint16_t* px, int n, const Paint& p) {
  const uint16_t sr = p.src_r, sg = p.src_g, sb = p.src_b;
  for (int i = 0; i < n; ++i) {
    const uint16_t d = px[i];
    uint16_t r = static_cast<uint16_t>(d >> 11);
    uint16_t g = static_cast<uint16_t>((d >> 5) & 63);
    uint16_t b = static_cast<uint16_t>(d & 31);
    r = static_cast<uint16_t>((r << 3) | (r >> 2));
    g = static_cast<uint16_t>((g << 2) | (g >> 4));
    b = static_cast<uint16_t>((b << 3) | (b >> 2));
    r = std::min<uint16_t>(255, static_cast<uint16_t>(r + sr));
    g = std::min<uint16_t>(255, static_cast<uint16_t>(g + sg));
    b = std::min<uint16_t>(255, static_cast<uint16_t>(b + sb));
    px[i] = static_cast<uint16_t>(((r >> 3) << 11) | ((g >> 2) << 5) | (b >> 3));
  }
}

// Paints pixels [x0, x1) of row y, already clipped to the screen.
void PaintRun(uint16_t* pixels, int y, int x0, int x1, const Paint& p) {
  if (x0 >= x1) return;
  uint16_t* row = pixels + y * kW + x0;
  const int n = x1 - x0;
  switch (p.kind) {
    case Paint::Kind::kSkip: break;
    case Paint::Kind::kOpaque: std::fill_n(row, n, p.opaque); break;
    case Paint::Kind::kAlpha: BlendAlphaRun(row, n, p); break;
    case Paint::Kind::kAdd: BlendAddRun(row, n, p); break;
  }
}

// A real screen coordinate turned into an int within [lo, hi]; NaN gives lo.
int ClampToInt(double v, int lo, int hi) {
  if (!(v >= lo)) return lo;
  if (!(v <= hi)) return hi;
  return static_cast<int>(v);
}

// First pixel whose centre is at or right of x (the same formula serves for
// rows): pixel i has its centre at i + 0.5.
int FirstCentreFrom(double x, int limit) { return ClampToInt(std::ceil(x - 0.5), 0, limit); }

// The placement of local coordinates: screen = anchor + R(rotation) * S(scale) * local.
struct Frame {
  double x, y;    // anchor
  double c, s;    // cos and sin of the rotation
  double sx, sy;  // scale

  double ScreenY(double lx, double ly) const { return y + lx * sx * s + ly * sy * c; }
};

// Within one screen row, the pixel centres xc with lo <= xc < hi.
struct Run {
  double lo = -1.0, hi = kW + 1.0;
  bool Empty() const { return !(lo < hi); }
};

// Narrows run to the centres where b0 <= k * xc + m < b1 holds. When k is 0
// the condition does not depend on x; then dm (how m grows down the screen)
// settles a tie so that top edges count and bottom edges do not.
void Restrict(Run& run, double k, double m, double dm, double b0, double b1) {
  if (k == 0.0) {
    const bool inside = dm >= 0.0 ? (b0 <= m && m < b1) : (b0 < m && m <= b1);
    if (!inside) run.hi = run.lo;
    return;
  }
  double t0 = (b0 - m) / k, t1 = (b1 - m) / k;
  if (t0 > t1) std::swap(t0, t1);
  run.lo = std::max(run.lo, t0);
  run.hi = std::min(run.hi, t1);
}

// A local box [x0, x1) x [y0, y1) (bounds in either order) as placed by a frame.
struct Box {
  double x0, y0, x1, y1;
};

// Rows whose centres can fall inside the placed box: [*first, *end).
void BoxRows(const Frame& f, const Box& b, int* first, int* end) {
  const double ys[4] = {f.ScreenY(b.x0, b.y0), f.ScreenY(b.x1, b.y0), f.ScreenY(b.x0, b.y1),
                        f.ScreenY(b.x1, b.y1)};
  const double top = std::min(std::min(ys[0], ys[1]), std::min(ys[2], ys[3]));
  const double bottom = std::max(std::max(ys[0], ys[1]), std::max(ys[2], ys[3]));
  *first = FirstCentreFrom(top, kH);
  *end = ClampToInt(std::floor(bottom - 0.5) + 1.0, 0, kH);
}

// In row centre yc, with p = local x * sx and q = local y * sy of the point
// (xc, yc): p = c * xc + (v * s - X * c), q = -s * xc + (v * c + X * s).
Run BoxRun(const Frame& f, const Box& b, double yc) {
  const double v = yc - f.y;
  Run run;
  const double p0 = b.x0 * f.sx, p1 = b.x1 * f.sx, q0 = b.y0 * f.sy, q1 = b.y1 * f.sy;
  Restrict(run, f.c, v * f.s - f.x * f.c, f.s, std::min(p0, p1), std::max(p0, p1));
  Restrict(run, -f.s, v * f.c + f.x * f.s, f.c, std::min(q0, q1), std::max(q0, q1));
  return run;
}

void FillBox(uint16_t* pixels, const Frame& f, const Box& b, const Paint& paint) {
  int first, end;
  BoxRows(f, b, &first, &end);
  for (int y = first; y < end; ++y) {
    const Run run = BoxRun(f, b, y + 0.5);
    if (run.Empty()) continue;
    PaintRun(pixels, y, FirstCentreFrom(run.lo, kW), FirstCentreFrom(run.hi, kW), paint);
  }
}

bool Finite(double a, double b, double c, double d) {
  return std::isfinite(a) && std::isfinite(b) && std::isfinite(c) && std::isfinite(d);
}

}  // namespace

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
  // Effects switch between one angle and 0 many times a frame.
  if (degrees != cached_degrees_) {
    const double radians = degrees * std::numbers::pi / 180.0;
    cached_degrees_ = degrees;
    cached_cos_ = std::cos(radians);
    cached_sin_ = std::sin(radians);
  }
  cos_ = cached_cos_;
  sin_ = cached_sin_;
}

void Canvas::SetLineWidth(double pixels) { line_width_ = pixels; }

void Canvas::FillRect(double x, double y, double w, double h) {
  if (!Finite(x, y, w, h) || !Finite(sx_, sy_, cos_, sin_)) return;
  const Paint paint = MakePaint(colour_, alpha_, blend_);
  if (paint.kind == Paint::Kind::kSkip) return;
  FillBox(pixels_.data(), Frame{x, y, cos_, sin_, sx_, sy_}, Box{0, 0, w, h}, paint);
}

void Canvas::FillOval(double x, double y, double w, double h) {
  if (!Finite(x, y, w, h) || !Finite(sx_, sy_, cos_, sin_)) return;
  const Paint paint = MakePaint(colour_, alpha_, blend_);
  if (paint.kind == Paint::Kind::kSkip) return;
  const Frame f{x, y, cos_, sin_, sx_, sy_};
  // In scaled local coordinates (p, q) the ellipse has centre (pc, qc) and
  // radii (rp, rq); along a row p and q are linear in x, so the inside is
  // where a quadratic in x is at or below 0.
  const double pc = w * 0.5 * sx_, qc = h * 0.5 * sy_;
  const double rp = std::abs(pc), rq = std::abs(qc);
  if (!(rp > 0.0) || !(rq > 0.0)) return;
  int first, end;
  BoxRows(f, Box{0, 0, w, h}, &first, &end);
  for (int py = first; py < end; ++py) {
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
    PaintRun(pixels_.data(), py, FirstCentreFrom(lo, kW), FirstCentreFrom(hi, kW), paint);
  }
}

void Canvas::Line(double x1, double y1, double x2, double y2) {
  if (!Finite(x1, y1, x2, y2) || !Finite(sx_, sy_, cos_, sin_) || !std::isfinite(line_width_))
    return;
  if (!(line_width_ > 0.0)) return;
  const Paint paint = MakePaint(colour_, alpha_, blend_);
  if (paint.kind == Paint::Kind::kSkip) return;
  const double lx = (x2 - x1) * sx_, ly = (y2 - y1) * sy_;
  const double dx = lx * cos_ - ly * sin_, dy = lx * sin_ + ly * cos_;
  const double length = std::hypot(dx, dy);
  if (!(length > 0.0) || !std::isfinite(length)) return;
  // A box [0, length) x [0, width) in a frame whose x axis runs along the
  // segment and whose y axis is its normal, anchored half a width off P1.
  const double ux = dx / length, uy = dy / length;
  const double half = line_width_ * 0.5;
  const Frame band{x1 + uy * half, y1 - ux * half, ux, uy, 1.0, 1.0};
  FillBox(pixels_.data(), band, Box{0, 0, length, line_width_}, paint);
}

void Canvas::Text(std::string_view text, double x, double y) {
  if (!Finite(x, y, sx_, sy_) || !Finite(cos_, sin_, 0, 0)) return;
  if (sx_ == 0.0 || sy_ == 0.0) return;
  const Paint paint = MakePaint(colour_, alpha_, blend_);
  if (paint.kind == Paint::Kind::kSkip) return;
  uint16_t* pixels = pixels_.data();
  const bool upright = cos_ == 1.0 && sin_ == 0.0 && sx_ > 0.0 && sy_ > 0.0;
  const Frame f{x, y, cos_, sin_, sx_, sy_};
  int i = 0;  // cell index: codes outside 32-127 take no room
  for (unsigned char ch : text) {
    if (ch < kFontFirstCode || ch > kFontLastCode) continue;
    const uint8_t* glyph = kFontGlyphs[ch - kFontFirstCode];
    const int cell = i++;
    if (upright) {
      // Glyph column k spans the pixel centres in [x + k*sx, x + (k+1)*sx),
      // glyph row j those in [y + j*sy, y + (j+1)*sy), so each run of set
      // bits in a glyph row is one block of whole pixels.
      const double cell_x = x + 8.0 * cell * sx_;
      if (cell_x >= kW) break;
      if (cell_x + 8.0 * sx_ < 0.0) continue;
      for (int j = 0; j < kFontRows; ++j) {
        const int row0 = FirstCentreFrom(y + j * sy_, kH);
        const int row1 = FirstCentreFrom(y + (j + 1) * sy_, kH);
        unsigned bits = glyph[j];
        if (row0 >= row1) continue;
        for (int k = 0; bits != 0;) {
          if (!(bits & 0x80u)) {
            bits = (bits << 1) & 0xFFu;
            ++k;
            continue;
          }
          const int start = k;
          while (bits & 0x80u) {
            bits = (bits << 1) & 0xFFu;
            ++k;
          }
          const int col0 = FirstCentreFrom(x + (8 * cell + start) * sx_, kW);
          const int col1 = FirstCentreFrom(x + (8 * cell + k) * sx_, kW);
          for (int py = row0; py < row1; ++py) PaintRun(pixels, py, col0, col1, paint);
        }
      }
      continue;
    }
    // Turned or mirrored: sample the glyph under each pixel centre of the
    // placed cell, through the inverse of the placement.
    const Box box{8.0 * cell, 0, 8.0 * cell + 8.0, kFontRows};
    int first, end;
    BoxRows(f, box, &first, &end);
    for (int py = first; py < end; ++py) {
      const double yc = py + 0.5;
      const Run run = BoxRun(f, box, yc);
      if (run.Empty()) continue;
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

int Canvas::TextWidth(std::string_view text) {
  int width = 0;
  for (unsigned char ch : text)
    if (ch >= kFontFirstCode && ch <= kFontLastCode) width += kGlyphWidth;
  return width;
}

void Canvas::Clear() { pixels_.fill(0); }

Rgb Canvas::PixelRgb(int x, int y) const { return Unpack565(Pixel(x, y)); }

uint16_t Canvas::Pack565(int r, int g, int b) {
  return static_cast<uint16_t>(((r >> 3) << 11) | ((g >> 2) << 5) | (b >> 3));
}

Rgb Canvas::Unpack565(uint16_t pixel) {
  const int r = pixel >> 11, g = (pixel >> 5) & 63, b = pixel & 31;
  return {(r << 3) | (r >> 2), (g << 2) | (g >> 4), (b << 3) | (b >> 2)};
}

}  // namespace cylindrix
