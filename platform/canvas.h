// canvas.h - the drawing layer: our own software renderer into a 640 x 480
// RGB565 framebuffer.
//
// Every primitive is given in local coordinates and placed at an anchor (X, Y):
//   x' = X + lx*sx*cos r - ly*sy*sin r,   y' = Y + lx*sx*sin r + ly*sy*cos r
// with r the rotation in degrees (positive turns clockwise on the screen), so
// scale and rotation pivot on the anchor. A pixel is covered when its centre
// (px + 0.5, py + 0.5) lies inside the placed shape.
//
// Drawing state at construction: colour white, alpha 1.0, Blend::None (pixels
// of alpha below 0.5 are skipped, the others drawn opaque), scale (1, 1),
// rotation 0, line width 1. Colour components are clamped to 0-255 and alpha
// to 0.0-1.0, so an alpha at or below 0 draws nothing.
//
// Ties: a pixel centre that lies exactly on the boundary counts when the edge
// is a left edge of the shape in its row, or a top edge (a horizontal edge
// with the shape below it); it does not count on right and bottom edges. So
// an unrotated, unscaled rect (x, y, w, h) with integer values covers exactly
// columns x..x+w-1 and rows y..y+h-1, and shapes that share an edge neither
// overlap nor leave a gap. Everything is clipped to the screen.
//
// Lines: the end points are placed by the formula; the line is then the band
// of the line width, in screen pixels, centred on the segment between them,
// cut square at the end points, with no caps (a line of length 0 or of width
// 0 or less draws nothing).
//
// Text: each char is a character code 0-255 (read as unsigned). Each glyph
// pixel is a 1 x 1 local square placed by the formula, so scale (2, 2)
// doubles the glyphs and (4, 6) makes 4 x 6 blocks. Turned or mirrored text
// is sampled at the pixel centres, its ties decided in glyph space.
//
// A primitive with a coordinate, scale, rotation or line width that is not a
// finite number draws nothing.
//
// Blending arithmetic, per channel in 8-bit space: the destination pixel is
// widened as Unpack565 does (r5 << 3 | r5 >> 2, g6 << 2 | g6 >> 4, ...), the
// alpha is taken in steps of 1/256 as A = round(alpha * 256), and
//   Alpha:    c = (s * A + d * (256 - A) + 128) >> 8
//   Additive: c = min(255, d + ((s * A + 128) >> 8))
//   None:     c = s when alpha >= 0.5, otherwise the pixel is left alone
// then packed back by truncation (c >> 3, c >> 2, c >> 3). So alpha 1 draws
// the colour exactly, and an alpha below 1/512 draws nothing.
//
// Not thread-safe; the game draws from its one thread.
#pragma once

#include <array>
#include <bit>
#include <cstdint>
#include <memory>
#include <string_view>

namespace cylindrix {

enum class Blend {
  None,      // initial mode: alpha < 0.5 skips the pixel, otherwise opaque
  Alpha,     // dst = src * a + dst * (1 - a)
  Additive,  // dst = dst + src * a, saturating
};

struct Rgb {
  int r = 0, g = 0, b = 0;
  friend bool operator==(const Rgb&, const Rgb&) = default;
};

class PictureMemory;

// Memory a display lends a canvas to draw in: the screen's own pixels, when
// they are RGB565 at 640 x 480, so that showing a frame copies nothing. The
// display keeps one end and gives the canvas the other; either may end the
// loan (Canvas::DrawInOwnMemory, PixelLoan::Recall), and a canvas that goes
// away ends it by itself, so neither side is left holding the other.
class PixelLoan {
 public:
  explicit PixelLoan(uint16_t* memory) : memory_(memory) {}
  PixelLoan(const PixelLoan&) = delete;
  PixelLoan& operator=(const PixelLoan&) = delete;
  bool Lent() const { return borrower_ != nullptr; }
  // The borrower, if any, goes back to its own memory, taking the picture
  // with it. Call while the lent memory is still there.
  void Recall();

 private:
  friend class PictureMemory;
  uint16_t* memory_;
  PictureMemory* borrower_ = nullptr;
};

// Where a canvas's picture lives: its own memory, or a display's while lent.
// A copy is always in its own memory; assigning copies the picture to
// wherever the assigned one draws.
class PictureMemory {
 public:
  static constexpr int kPixels = 640 * 480;
  PictureMemory() = default;
  PictureMemory(const PictureMemory& other);
  PictureMemory& operator=(const PictureMemory& other);
  ~PictureMemory();
  uint16_t* At() const { return at_; }
  void Borrow(const std::shared_ptr<PixelLoan>& loan);
  void GiveBack();
  bool Holds(const PixelLoan& loan) const { return loan_.get() == &loan; }

 private:
  std::array<uint16_t, kPixels> own_{};
  uint16_t* at_ = own_.data();
  std::shared_ptr<PixelLoan> loan_;  // set while at_ is lent memory
};

class Canvas {
 public:
  static constexpr int kWidth = 640;
  static constexpr int kHeight = 480;
  static constexpr int kGlyphWidth = 8;   // pixels, also the advance
  static constexpr int kGlyphHeight = 16;  // pixels

  Canvas();

  // Drawing state.
  void SetColour(int r, int g, int b);  // each clamped to 0-255
  void SetAlpha(double alpha);          // clamped to 0.0-1.0
  void SetBlend(Blend blend);
  void SetScale(double sx, double sy);
  void SetRotation(double degrees);
  void SetLineWidth(double pixels);

  Rgb Colour() const { return colour_; }
  double Alpha() const { return alpha_; }
  Blend BlendMode() const { return blend_; }
  double ScaleX() const { return sx_; }
  double ScaleY() const { return sy_; }
  double Rotation() const { return rotation_; }
  double LineWidth() const { return line_width_; }

  // Off, the primitives below draw nothing and cost next to nothing; the
  // drawing state still changes as set. A playback that needs only the
  // game's outcome runs with drawing off.
  void SetDrawing(bool on) { drawing_ = on; }
  bool Drawing() const { return drawing_; }

  // Primitives, in the current state.
  void FillRect(double x, double y, double w, double h);
  // The ellipse inscribed in the rectangle (x, y, w, h).
  void FillOval(double x, double y, double w, double h);
  // From (x1, y1) to (x2, y2) at the current line width.
  void Line(double x1, double y1, double x2, double y2);
  // Character i occupies the local cell (8i, 0)-(8i + 8, 16). Codes outside
  // 32-127 draw nothing and take no room.
  void Text(std::string_view text, double x, double y);
  // Unscaled width in pixels: 8 per character with a code 32-127.
  static int TextWidth(std::string_view text);
  // The text centred on the middle column of the screen at the current
  // horizontal scale: drawn at x = 320 - floor(w * sx / 2), w its unscaled
  // width. So 320 - w/2 at scale 1, 320 - w at scale 2, 320 - 2w at scale 4.
  void TextCentred(std::string_view text, double y);

  // Fill the whole framebuffer with black. Leaves the drawing state alone.
  void Clear();

  // The framebuffer, row-major, kWidth * kHeight RGB565 pixels.
  const uint16_t* Pixels() const { return memory_.At(); }

  // Draws from now on in the memory of `loan` (kWidth * kHeight pixels,
  // row-major, no padding), the picture so far copied there; a canvas that
  // borrowed it before goes back to its own. A display lends its screen
  // memory this way, so that presenting copies nothing.
  void DrawInto(const std::shared_ptr<PixelLoan>& loan) { memory_.Borrow(loan); }
  // Back in the canvas's own memory, the picture copied back.
  void DrawInOwnMemory() { memory_.GiveBack(); }
  bool DrawsInto(const PixelLoan& loan) const { return memory_.Holds(loan); }

  // Where row y was drawn on since the last Clear (or since construction),
  // in pieces of kPieceWidth pixels: bit c stands for the pixels
  // [c * kPieceWidth, (c + 1) * kPieceWidth). Every pixel outside those
  // pieces is black, so a display that showed the last frame need only
  // send the pieces drawn in this frame or in that one.
  static constexpr int kPieceWidth = 16;
  static constexpr int kPieces = kWidth / kPieceWidth;
  static_assert(kWidth % kPieceWidth == 0 && kPieces < 64);
  static constexpr uint64_t kAllPieces = (uint64_t{1} << kPieces) - 1;
  uint64_t DrawnPieces(int y) const { return drawn_[y]; }
  // Calls f(x0, x1) for each run of consecutive pieces in `pieces`, as the
  // pixels [x0, x1) of a row, from left to right.
  template <class F>
  static void ForEachPieceRun(uint64_t pieces, F f) {
    for (int c = 0; (pieces >> c) != 0;) {
      c += std::countr_zero(pieces >> c);
      const int end = c + std::countr_one(pieces >> c);
      f(c * kPieceWidth, end * kPieceWidth);
      c = end;
    }
  }
  uint16_t Pixel(int x, int y) const { return memory_.At()[y * kWidth + x]; }
  // The pixel widened to 8 bits a channel, the way blending reads it.
  Rgb PixelRgb(int x, int y) const;

  static uint16_t Pack565(int r, int g, int b);
  static Rgb Unpack565(uint16_t pixel);

 private:
  static_assert(PictureMemory::kPixels == kWidth * kHeight);
  PictureMemory memory_;
  std::array<uint64_t, kHeight> drawn_{};
  Rgb colour_{255, 255, 255};
  double alpha_ = 1.0;
  Blend blend_ = Blend::None;
  double sx_ = 1.0, sy_ = 1.0;
  double rotation_ = 0.0;
  double line_width_ = 1.0;
  bool drawing_ = true;
  // cos and sin of rotation_, worked out when it is set (exact for
  // multiples of 90 degrees); the last other angle is kept for reuse.
  double cos_ = 1.0, sin_ = 0.0;
  double cached_degrees_ = 0.0, cached_cos_ = 1.0, cached_sin_ = 0.0;
};

}  // namespace cylindrix
