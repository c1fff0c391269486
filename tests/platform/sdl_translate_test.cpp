// The SDL backend's arithmetic: picture placement, pointer mapping, key codes, UTF-8.
#include "platform/sdl/translate.h"

#include <gtest/gtest.h>

#include <algorithm>
#include <cmath>
#include <cstring>
#include <string>
#include <vector>

namespace cylindrix::sdl {
namespace {

struct FitCase {
  int w, h;
  PictureSize size;
  PictureFit want;
};

constexpr PictureSize kWhole = PictureSize::Whole, kFill = PictureSize::Fill;

const FitCase kFits[] = {
    {640, 480, kWhole, {0, 0, 640, 480}},          // the game's own mode
    {800, 600, kWhole, {80, 60, 640, 480}},        // too small for 2x: centred at 1x
    {1280, 960, kWhole, {0, 0, 1280, 960}},        // exactly 2x
    {1920, 1080, kWhole, {320, 60, 1280, 960}},    // height limits the factor
    {1366, 768, kWhole, {363, 144, 640, 480}},     // odd margin: the half truncates
    {2560, 1440, kWhole, {320, 0, 1920, 1440}},
    {1279, 959, kWhole, {319, 239, 640, 480}},     // one pixel short of 2x
    {320, 240, kWhole, {-160, -120, 640, 480}},    // smaller than the picture: its middle shows
    {640, 480, kFill, {0, 0, 640, 480}},
    {800, 600, kFill, {0, 0, 800, 600}},           // 1.25
    {1366, 768, kFill, {171, 0, 1024, 768}},       // 1.6
    {1920, 1080, kFill, {240, 0, 1440, 1080}},     // 2.25
    {2560, 1440, kFill, {320, 0, 1920, 1440}},     // exactly 3x
    {1280, 1024, kFill, {0, 32, 1280, 960}},       // narrower than 4:3: the width limits
    {1000, 701, kFill, {33, 0, 934, 701}},         // the width truncates
    {320, 240, kFill, {-160, -120, 640, 480}},     // too small to fill: as the whole fit
    {639, 700, kFill, {-0, 110, 640, 480}},
};

std::string Name(const FitCase& c) {
  return std::to_string(c.w) + "x" + std::to_string(c.h) + (c.size == kFill ? " fill" : " whole");
}

TEST(PictureFitTest, WholeOrFilledCentred) {
  for (const FitCase& c : kFits) {
    SCOPED_TRACE(Name(c));
    PictureFit f = FitPicture(c.w, c.h, c.size);
    EXPECT_EQ(f, c.want);
    EXPECT_EQ(f.WholeScale() > 0, f.w % kGameWidth == 0 && f.w * kGameHeight == f.h * kGameWidth);
  }
}

// The game pixel under the middle of each output pixel, worked out in
// floating point along a row and a column crossing the whole picture and
// its borders: at a whole factor that is the game pixel the output pixel
// shows; the corners of the picture land on the corners of the game.
TEST(PictureFitTest, PointerMapsToTheGamePixelUnderItsMiddle) {
  for (const FitCase& c : kFits) {
    SCOPED_TRACE(Name(c));
    const PictureFit f = c.want;
    auto expect_axis = [](int offset, int size, int source) {
      const double at = (offset + 0.5) * source / size;
      return std::clamp(static_cast<int>(std::floor(at)), 0, source - 1);
    };
    int wrong = 0;
    for (int x = f.x - 3; x < f.x + f.w + 3; ++x) {
      const GamePoint p = PointerToGame(f, x, f.y + f.h / 2);
      wrong += p.x != expect_axis(x - f.x, f.w, kGameWidth) || p.y != expect_axis(f.h / 2, f.h, kGameHeight);
    }
    for (int y = f.y - 3; y < f.y + f.h + 3; ++y) {
      wrong += PointerToGame(f, f.x, y).y != expect_axis(y - f.y, f.h, kGameHeight);
    }
    EXPECT_EQ(wrong, 0);
    if (const int s = f.WholeScale(); s > 0) {
      for (int k : {0, 1, s - 1, s, 2 * s - 1, 639 * s, 640 * s - 1}) {
        EXPECT_EQ(PointerToGame(f, f.x + k, f.y).x, k / s) << k;
      }
    }
    EXPECT_EQ(PointerToGame(f, f.x, f.y), (GamePoint{0, 0}));
    EXPECT_EQ(PointerToGame(f, f.x + f.w - 1, f.y + f.h - 1), (GamePoint{639, 479}));
    EXPECT_EQ(PointerToGame(f, f.x + f.w - 1, f.y), (GamePoint{639, 0}));
    EXPECT_EQ(PointerToGame(f, f.x, f.y + f.h - 1), (GamePoint{0, 479}));
  }
}

TEST(PictureFitTest, PointerOnTheBorderStaysOnTheNearestEdge) {
  PictureFit f = FitPicture(1920, 1080, kWhole);  // picture at (320, 60), 1280 x 960
  struct Case {
    int x, y;
    GamePoint want;
  } cases[] = {
      {0, 0, {0, 0}},          {319, 59, {0, 0}},  // one pixel before the picture
      {1919, 1079, {639, 479}}, {1600, 1020, {639, 479}},
      {100, 500, {0, 220}},    {1000, 5, {340, 0}},
      {-50, -50, {0, 0}},  // a grab can report positions outside the window
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(std::to_string(c.x) + "," + std::to_string(c.y));
    EXPECT_EQ(PointerToGame(f, c.x, c.y), c.want);
  }
}

// The game pixels under one output pixel along one axis, and their shares
// of it (summing to 1); none outside the picture.
struct Cover {
  int count = 0;
  int game[2] = {};
  double share[2] = {};
  Cover(int offset, int size, int source) {
    const double from = static_cast<double>(offset) * source / size;
    const double to = static_cast<double>(offset + 1) * source / size;
    for (int g = static_cast<int>(std::floor(from)); g < to; ++g) {
      const double part = std::min(to, g + 1.0) - std::max(from, static_cast<double>(g));
      if (g < 0 || g >= source || part < 1e-9) continue;
      EXPECT_LT(count, 2) << "more than two game pixels under one output pixel";
      if (count == 2) break;
      game[count] = g;
      share[count++] = part * size / source;
    }
  }
};

// The picture copy against a reference worked out in floating point, on
// every fit above, into 16- and 32-bit buffers, whole or piece by piece.
// Each output pixel inside the picture that shows a game pixel of a piece
// given for its row holds the area average of the game pixels under it:
// exactly the game pixel's colour where it lies inside one (always, at a
// whole factor), and within the rounding of the mix (2 steps of an 8-bit
// channel, 1 of a 16-bit pixel's) on an edge between game pixels. Every
// other pixel is left untouched.
TEST(BlitPictureTest, EveryOutputPixelHoldsTheAreaAverageUnderIt) {
  std::vector<uint16_t> picture(kGameWidth * kGameHeight);
  for (size_t i = 0; i < picture.size(); ++i) picture[i] = static_cast<uint16_t>(i * 2654435761u >> 7);
  PixelTables wide;  // a made-up 32-bit layout: blue, green, red bytes and an alpha byte
  for (uint32_t c = 0; c < 64; ++c) {
    if (c < 32) wide.red[c] = (c << 3 | c >> 2) << 16 | 0xFF000000u;
    wide.green[c] = (c << 2 | c >> 4) << 8 | 0xFF000000u;
    if (c < 32) wide.blue[c] = (c << 3 | c >> 2) | 0xFF000000u;
  }
  PixelTables same;
  same.bytes = 2;
  same.identity = true;
  // Channels of a screen pixel: (shift, bits).
  const std::vector<std::pair<int, int>> wide_channels = {{0, 8}, {8, 8}, {16, 8}, {24, 8}};
  const std::vector<std::pair<int, int>> same_channels = {{0, 5}, {5, 6}, {11, 5}};
  constexpr uint32_t kUntouched = 0x12345678;
  struct Shape {
    int w, h;
    PictureFit fit;
  };
  const Shape shapes[] = {
      {640, 480, FitPicture(640, 480, kWhole)},     {800, 600, FitPicture(800, 600, kWhole)},
      {320, 240, FitPicture(320, 240, kWhole)},
      {700, 500, {-5, -7, 1920, 1440}},             // 3x, cut off mid-square on the top and left
      {1000, 800, {100, 50, 1280, 960}},            // 2x, cut off on the right and bottom
      {800, 600, FitPicture(800, 600, kFill)},      {1366, 768, FitPicture(1366, 768, kFill)},
      {1920, 1080, FitPicture(1920, 1080, kFill)},  {1000, 701, FitPicture(1000, 701, kFill)},
      {700, 500, {5, 3, 690, 491}},                 // barely larger than the picture
  };
  // Rows with no pieces, every piece, the two end pieces, and runs of all lengths.
  std::vector<uint64_t> some(kGameHeight);
  for (int y = 0; y < kGameHeight; ++y) {
    const uint64_t mixed = (static_cast<uint64_t>(y) * 0x9E3779B97F4A7C15u >> 11) & Canvas::kAllPieces;
    some[y] = y % 4 == 0 ? 0 : y % 4 == 1 ? Canvas::kAllPieces : y % 4 == 2 ? (uint64_t{1} | uint64_t{1} << 39) : mixed;
  }
  struct Choice {
    const PixelTables* tables;
    const uint64_t* pieces;
  };
  for (Choice choice : {Choice{&wide, nullptr}, Choice{&wide, some.data()}, Choice{&same, some.data()}}) {
    const PixelTables& tables = *choice.tables;
    const uint64_t* pieces = choice.pieces;
    const auto& channels = tables.bytes == 2 ? same_channels : wide_channels;
    const int tolerance = tables.bytes == 2 ? 1 : 2;
    for (const Shape& c : shapes) {
      const PictureFit f = c.fit;
      SCOPED_TRACE(std::to_string(c.w) + "x" + std::to_string(c.h) + " picture " + std::to_string(f.w) + "x" +
                   std::to_string(f.h) + " bytes " + std::to_string(tables.bytes) + (pieces != nullptr ? " by pieces" : ""));
      const int pitch = c.w * tables.bytes + 12;  // rows padded, as a screen's may be
      std::vector<uint8_t> screen(static_cast<size_t>(pitch) * c.h);
      auto at = [&](int x, int y) { return &screen[static_cast<size_t>(y) * pitch + static_cast<size_t>(x) * tables.bytes]; };
      for (int y = 0; y < c.h; ++y) {
        for (int x = 0; x < c.w; ++x) std::memcpy(at(x, y), &kUntouched, tables.bytes);
      }
      BlitPicture(picture.data(), tables, screen.data(), pitch, c.w, c.h, f, pieces);
      const uint32_t untouched = tables.bytes == 2 ? (kUntouched & 0xFFFF) : kUntouched;
      std::vector<Cover> across, down;
      for (int x = 0; x < c.w; ++x) across.emplace_back(x - f.x, f.w, kGameWidth);
      for (int y = 0; y < c.h; ++y) down.emplace_back(y - f.y, f.h, kGameHeight);
      int wrong = 0;
      for (int y = 0; y < c.h && wrong < 5; ++y) {
        for (int x = 0; x < c.w && wrong < 5; ++x) {
          uint32_t got = 0;
          std::memcpy(&got, at(x, y), tables.bytes);
          const Cover& cx = across[x];
          const Cover& cy = down[y];
          bool made = false;
          for (int j = 0; j < cy.count; ++j) {
            for (int i = 0; i < cx.count; ++i) {
              made = made || pieces == nullptr || (pieces[cy.game[j]] >> (cx.game[i] / Canvas::kPieceWidth) & 1) != 0;
            }
          }
          if (!made) {
            if (got != untouched) {
              ADD_FAILURE() << "at " << x << "," << y << ": " << got << " written outside the pieces";
              ++wrong;
            }
            continue;
          }
          const bool one = cx.count == 1 && cy.count == 1;
          for (auto [shift, bits] : channels) {
            const uint32_t mask = (1u << bits) - 1;
            double want = 0;
            for (int j = 0; j < cy.count; ++j) {
              for (int i = 0; i < cx.count; ++i) {
                const uint16_t p = picture[cy.game[j] * kGameWidth + cx.game[i]];
                const uint32_t v = tables.identity ? p : tables.Convert(p);
                want += cx.share[i] * cy.share[j] * (v >> shift & mask);
              }
            }
            const int diff = std::abs(static_cast<int>(got >> shift & mask) - static_cast<int>(std::lround(want)));
            if (diff > (one ? 0 : tolerance)) {
              ADD_FAILURE() << "at " << x << "," << y << " channel at bit " << shift << ": " << (got >> shift & mask)
                            << " not " << want;
              ++wrong;
            }
          }
        }
      }
    }
  }
}

// Only pieces whose pixels differ from the kept row are reported, among the
// candidates only, and the kept row then matches those pieces.
TEST(ChangedPiecesTest, ReportsAndKeepsOnlyCandidatesThatDiffer) {
  constexpr int w = Canvas::kPieceWidth;
  std::vector<uint16_t> row(kGameWidth, 0x1234), kept(kGameWidth, 0x1234);
  row[5 * w + 3] = 1;         // piece 5 changed, a candidate
  row[7 * w] = 2;             // piece 7 changed, not a candidate
  row[39 * w + w - 1] = 3;    // the last pixel of the last piece, a candidate
  const uint64_t candidates = uint64_t{1} << 5 | uint64_t{1} << 6 | uint64_t{1} << 39;
  EXPECT_EQ(ChangedPieces(row.data(), kept.data(), candidates), uint64_t{1} << 5 | uint64_t{1} << 39);
  EXPECT_EQ(kept[5 * w + 3], 1);
  EXPECT_EQ(kept[39 * w + w - 1], 3);
  EXPECT_EQ(kept[7 * w], 0x1234);
  EXPECT_EQ(ChangedPieces(row.data(), kept.data(), candidates), 0u);  // sent once, then the same
}

// The rectangles sent after a piece-by-piece copy hold every pixel the copy
// wrote, and lie inside both the output and the picture.
TEST(PieceRectsTest, HoldEveryPixelTheCopyMadeAndNothingOutside) {
  std::vector<uint16_t> picture(kGameWidth * kGameHeight);
  for (size_t i = 0; i < picture.size(); ++i) picture[i] = static_cast<uint16_t>(i * 2654435761u >> 7 | 1);
  PixelTables same;
  same.bytes = 2;
  same.identity = true;
  std::vector<uint64_t> sparse(kGameHeight, 0), mixed(kGameHeight);
  sparse[0] = 1;                       // top-left corner
  sparse[kGameHeight - 1] = uint64_t{1} << 39;  // bottom-right corner
  sparse[100] = uint64_t{1} << 3 | uint64_t{1} << 5 | uint64_t{1} << 30;  // a gap joined, one not
  for (int y = 0; y < kGameHeight; ++y) {
    mixed[y] = y % 3 == 0 ? 0 : (static_cast<uint64_t>(y) * 0x9E3779B97F4A7C15u >> 11) & Canvas::kAllPieces;
  }
  struct Shape {
    int w, h;
    PictureFit fit;
  };
  const Shape shapes[] = {
      {640, 480, FitPicture(640, 480, kWhole)},    {1920, 1080, FitPicture(1920, 1080, kWhole)},
      {1920, 1080, FitPicture(1920, 1080, kFill)}, {1366, 768, FitPicture(1366, 768, kFill)},
      {1000, 701, FitPicture(1000, 701, kFill)},   {700, 500, {-5, -7, 1920, 1440}},
      {320, 240, FitPicture(320, 240, kFill)},
  };
  for (const auto* pieces : {sparse.data(), mixed.data()}) {
    for (const Shape& c : shapes) {
      SCOPED_TRACE(std::to_string(c.w) + "x" + std::to_string(c.h) + " picture " + std::to_string(c.fit.w) +
                   (pieces == sparse.data() ? " sparse" : " mixed"));
      std::vector<uint16_t> screen(static_cast<size_t>(c.w) * c.h, 0);
      BlitPicture(picture.data(), same, screen.data(), c.w * 2, c.w, c.h, c.fit, pieces);
      std::vector<OutputRect> rects = {{1, 2, 3, 4}};  // emptied first
      PieceRects(pieces, c.w, c.h, c.fit, rects);
      std::vector<uint8_t> covered(screen.size(), 0);
      for (const OutputRect& r : rects) {
        ASSERT_GT(r.w, 0);
        ASSERT_GT(r.h, 0);
        ASSERT_GE(r.x, std::max(0, c.fit.x));
        ASSERT_GE(r.y, std::max(0, c.fit.y));
        ASSERT_LE(r.x + r.w, std::min(c.w, c.fit.x + c.fit.w));
        ASSERT_LE(r.y + r.h, std::min(c.h, c.fit.y + c.fit.h));
        for (int y = r.y; y < r.y + r.h; ++y) std::fill_n(&covered[static_cast<size_t>(y) * c.w + r.x], r.w, 1);
      }
      int missed = 0;
      for (size_t i = 0; i < screen.size() && missed < 5; ++i) {
        if (screen[i] != 0 && covered[i] == 0) {
          ADD_FAILURE() << "pixel " << i % c.w << "," << i / c.w << " made but not sent";
          ++missed;
        }
      }
    }
  }
  // One piece at the filled 1920 x 1080 picture's corner: its 16 x 1 game
  // pixels on 36 x 3 output pixels (2.25 each way, rounded out); pieces 3
  // and 5 of a row joined across their one-piece gap, 30 alone.
  std::vector<uint64_t> one(kGameHeight, 0);
  one[0] = 1;
  one[100] = uint64_t{1} << 3 | uint64_t{1} << 5 | uint64_t{1} << 30;
  const PictureFit fill = FitPicture(1920, 1080, kFill);
  std::vector<OutputRect> rects;
  PieceRects(one.data(), 1920, 1080, fill, rects);
  EXPECT_EQ(rects, (std::vector<OutputRect>{{240, 0, 36, 3}, {240 + 108, 225, 108, 3}, {240 + 1080, 225, 36, 3}}));
  PieceRects(std::vector<uint64_t>(kGameHeight, 0).data(), 1920, 1080, fill, rects);
  EXPECT_TRUE(rects.empty());
}

// A copier given only the changed pieces of each frame leaves the screen
// just as a fresh copy of that frame would, over frames that change a few
// pixels, the edges of pieces, thousands and nothing, and after the fit,
// the tables or a whole-scale copy in between made it start again.
TEST(PictureCopierTest, FrameAfterFrameMatchesAFreshCopy) {
  PixelTables same;
  same.bytes = 2;
  same.identity = true;
  PixelTables wide;
  for (uint32_t c = 0; c < 64; ++c) {
    if (c < 32) wide.red[c] = (c << 3 | c >> 2) << 16;
    wide.green[c] = (c << 2 | c >> 4) << 8;
    if (c < 32) wide.blue[c] = c << 3 | c >> 2;
  }
  constexpr int kW = 1366, kH = 768;
  const PictureFit fill = FitPicture(kW, kH, kFill), other = FitPicture(1000, 701, kFill);
  const PictureFit whole = FitPicture(kW, kH, kWhole);
  std::vector<uint16_t> picture(kGameWidth * kGameHeight, 0);
  std::vector<uint32_t> screen(size_t{kW} * kH, 0), fresh(size_t{kW} * kH, 0);
  PictureCopier copier;
  std::vector<uint64_t> changed(kGameHeight);
  uint32_t seed = 1;
  auto next = [&] { return seed = seed * 1664525u + 1013904223u; };
  struct Step {
    const PixelTables* tables;
    PictureFit fit;
    int pixels;  // game pixels changed at random places
  };
  const Step steps[] = {{&wide, fill, 0},    {&wide, fill, 40},   {&wide, fill, 1},   {&wide, fill, 0},
                        {&wide, fill, 3000}, {&same, fill, 40},   {&same, fill, 5},   {&wide, other, 40},
                        {&wide, other, 7},   {&wide, whole, 30},  {&wide, other, 9},  {&wide, other, 2}};
  bool first = true;
  for (size_t k = 0; k < std::size(steps); ++k) {
    const Step& step = steps[k];
    SCOPED_TRACE("step " + std::to_string(k));
    std::fill(changed.begin(), changed.end(), 0);
    for (int n = 0; n < step.pixels; ++n) {
      // Piece edges and row ends more often than chance would pick them.
      const int y = static_cast<int>(next() % kGameHeight);
      int x = static_cast<int>(next() % kGameWidth);
      if (n % 3 == 0) x = x / Canvas::kPieceWidth * Canvas::kPieceWidth + (n % 2 == 0 ? 0 : Canvas::kPieceWidth - 1);
      picture[y * kGameWidth + x] = static_cast<uint16_t>(next() >> 8);
      changed[y] |= uint64_t{1} << (x / Canvas::kPieceWidth);
    }
    const int bytes = step.tables->bytes;
    copier.Copy(picture.data(), *step.tables, screen.data(), kW * bytes, kW, kH, step.fit, first ? nullptr : changed.data());
    first = false;
    std::fill(fresh.begin(), fresh.end(), 0);
    BlitPicture(picture.data(), *step.tables, fresh.data(), kW * bytes, kW, kH, step.fit);
    // Compare the picture's area only: the screen keeps earlier frames' pixels elsewhere.
    int wrong = 0;
    for (int y = std::max(0, step.fit.y); y < std::min(kH, step.fit.y + step.fit.h) && wrong < 5; ++y) {
      for (int x = std::max(0, step.fit.x); x < std::min(kW, step.fit.x + step.fit.w) && wrong < 5; ++x) {
        uint32_t a = 0, b = 0;
        std::memcpy(&a, reinterpret_cast<uint8_t*>(screen.data()) + (static_cast<size_t>(y) * kW + x) * bytes, bytes);
        std::memcpy(&b, reinterpret_cast<uint8_t*>(fresh.data()) + (static_cast<size_t>(y) * kW + x) * bytes, bytes);
        if (a != b) {
          ADD_FAILURE() << "at " << x << "," << y << ": " << a << " not " << b;
          ++wrong;
        }
      }
    }
    // A change of fit or tables makes the caller send everything, as the
    // display does when its surface changes.
    if (k + 1 < std::size(steps) && (steps[k + 1].fit != step.fit || steps[k + 1].tables != step.tables)) first = true;
  }
}

TEST(GameKeyTest, LettersUpperCaseControlKeysByCodeOthersUnknown) {
  struct Case {
    int32_t sdl;
    int want;
  } cases[] = {
      {'a', 'A'}, {'p', 'P'}, {'s', 'S'}, {'z', 'Z'}, {'0', '0'}, {'9', '9'},
      {27, 27},   {13, 13},   {8, 8},     {32, 32},   {9, 9},
      {'A', -1},  // SDL never sends upper case; not a letter key
      {'-', -1},  {127, -1},  {0, -1},    {0x4000003A, -1},  // F1
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.sdl);
    EXPECT_EQ(GameKey(c.sdl), c.want);
  }
}

TEST(DecodeUtf8Test, DecodesTheBasicPlaneAndDropsEverythingElse) {
  struct Case {
    const char* what;
    std::string in;
    std::vector<uint16_t> want;
  } cases[] = {
      {"ascii", "Ab 1", {'A', 'b', ' ', '1'}},
      {"two bytes", "\xc3\xa9", {0xE9}},
      {"three bytes", "x\xe2\x82\xacy", {'x', 0x20AC, 'y'}},
      {"highest kept", "\xef\xbf\xbf", {0xFFFF}},
      {"above 0xFFFF dropped", "a\xf0\x9f\x98\x80" "b", {'a', 'b'}},
      {"overlong dropped", "\xc0\x80\xe0\x80\x80z", {'z'}},
      {"surrogate dropped", "\xed\xa0\x80q", {'q'}},
      {"stray continuation", "\x80\xbfk", {'k'}},
      {"truncated then ascii", "\xe2\x82" "A", {'A'}},
      {"truncated at end", "B\xe2\x82", {'B'}},
      {"invalid lead", "\xf8\xff" "c", {'c'}},
      {"empty", "", {}},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.what);
    EXPECT_EQ(DecodeUtf8(c.in), c.want);
  }
}

}  // namespace
}  // namespace cylindrix::sdl
