// The SDL backend's arithmetic: picture placement, pointer mapping, key codes, UTF-8.
#include "platform/sdl/translate.h"

#include <gtest/gtest.h>

#include <cstring>
#include <string>
#include <vector>

namespace cylindrix::sdl {
namespace {

struct FitCase {
  int w, h;
  PictureFit want;
};

const FitCase kFits[] = {
    {640, 480, {1, 0, 0}},        // the game's own mode
    {800, 600, {1, 80, 60}},      // too small for 2x: centred at 1x
    {1280, 960, {2, 0, 0}},       // exactly 2x
    {1920, 1080, {2, 320, 60}},   // height limits the factor
    {1366, 768, {1, 363, 144}},   // odd margin: the half truncates
    {2560, 1440, {3, 320, 0}},
    {1279, 959, {1, 319, 239}},   // one pixel short of 2x
    {320, 240, {1, -160, -120}},  // smaller than the picture: its middle shows
};

TEST(PictureFitTest, LargestWholeFactorCentred) {
  for (const FitCase& c : kFits) {
    SCOPED_TRACE(std::to_string(c.w) + "x" + std::to_string(c.h));
    PictureFit f = FitPicture(c.w, c.h);
    EXPECT_EQ(f, c.want);
  }
}

// Every output pixel of a game pixel maps back to it, on every fit.
TEST(PictureFitTest, PointerMapsBackToTheGamePixelItCovers) {
  for (const FitCase& c : kFits) {
    PictureFit f = FitPicture(c.w, c.h);
    for (GamePoint g : {GamePoint{0, 0}, GamePoint{639, 479}, GamePoint{320, 240},
                        GamePoint{1, 478}, GamePoint{638, 1}}) {
      for (int dx : {0, f.scale - 1}) {
        for (int dy : {0, f.scale - 1}) {
          SCOPED_TRACE(std::to_string(c.w) + "x" + std::to_string(c.h) + " at " +
                       std::to_string(g.x) + "," + std::to_string(g.y));
          EXPECT_EQ(PointerToGame(f, f.x + g.x * f.scale + dx, f.y + g.y * f.scale + dy), g);
        }
      }
    }
  }
}

TEST(PictureFitTest, PointerOnTheBorderStaysOnTheNearestEdge) {
  PictureFit f = FitPicture(1920, 1080);  // picture at (320, 60), 1280 x 960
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

// The picture copy against a pixel-by-pixel reference on every fit above,
// into 16- and 32-bit buffers, whole or piece by piece: each output pixel
// inside the picture (and, given pieces, inside a piece of its game row)
// holds the converted game pixel it covers, everything else is left
// untouched.
TEST(BlitPictureTest, EveryOutputPixelHoldsTheGamePixelItCovers) {
  std::vector<uint16_t> picture(kGameWidth * kGameHeight);
  for (size_t i = 0; i < picture.size(); ++i) picture[i] = static_cast<uint16_t>(i * 2654435761u >> 7);
  PixelTables wide;  // a made-up 32-bit layout: blue, green, red bytes and an alpha byte
  for (uint32_t c = 0; c < 64; ++c) {
    if (c < 32) wide.red[c] = c << 16 | 0xFF000000u;
    wide.green[c] = c << 8 | 0xFF000000u;
    if (c < 32) wide.blue[c] = c | 0xFF000000u;
  }
  PixelTables same;
  same.bytes = 2;
  same.identity = true;
  constexpr uint32_t kUntouched = 0x12345678;
  std::vector<FitCase> cases;
  for (const FitCase& c : kFits) cases.push_back({c.w, c.h, FitPicture(c.w, c.h)});
  cases.push_back({700, 500, {3, -5, -7}});  // cut off mid-square on the top and left
  cases.push_back({1000, 800, {2, 100, 50}});  // cut off on the right and bottom
  // Rows with no pieces, every piece, the two end pieces, and runs of all lengths.
  std::vector<uint64_t> some(kGameHeight);
  for (int y = 0; y < kGameHeight; ++y) {
    const uint64_t mixed = (static_cast<uint64_t>(y) * 0x9E3779B97F4A7C15u >> 11) & Canvas::kAllPieces;
    some[y] = y % 4 == 0 ? 0 : y % 4 == 1 ? Canvas::kAllPieces : y % 4 == 2 ? (uint64_t{1} | uint64_t{1} << 39) : mixed;
  }
  const uint64_t* const piece_choices[] = {nullptr, some.data()};
  for (const uint64_t* pieces : piece_choices) {
    for (const PixelTables* tables : {&wide, &same}) {
      for (const FitCase& c : cases) {
        SCOPED_TRACE(std::to_string(c.w) + "x" + std::to_string(c.h) + " bytes " + std::to_string(tables->bytes) +
                     (pieces != nullptr ? " by pieces" : ""));
        const int pitch = c.w * tables->bytes + 12;  // rows padded, as a screen's may be
        std::vector<uint8_t> screen(static_cast<size_t>(pitch) * c.h);
        auto pixel = [&](int x, int y) {
          uint32_t v = 0;
          std::memcpy(&v, &screen[static_cast<size_t>(y) * pitch + static_cast<size_t>(x) * tables->bytes], tables->bytes);
          return v;
        };
        for (int y = 0; y < c.h; ++y) {
          for (int x = 0; x < c.w; ++x) {
            std::memcpy(&screen[static_cast<size_t>(y) * pitch + static_cast<size_t>(x) * tables->bytes], &kUntouched, tables->bytes);
          }
        }
        const PictureFit f = c.want;
        BlitPicture(picture.data(), *tables, screen.data(), pitch, c.w, c.h, f, pieces);
        const uint32_t untouched = tables->bytes == 2 ? (kUntouched & 0xFFFF) : kUntouched;
        int wrong = 0;
        for (int y = 0; y < c.h && wrong < 5; ++y) {
          for (int x = 0; x < c.w && wrong < 5; ++x) {
            const int gx = FloorDiv(x - f.x, f.scale), gy = FloorDiv(y - f.y, f.scale);
            const bool inside = gx >= 0 && gx < kGameWidth && gy >= 0 && gy < kGameHeight &&
                                (pieces == nullptr || (pieces[gy] >> (gx / Canvas::kPieceWidth) & 1) != 0);
            const uint16_t p = inside ? picture[gy * kGameWidth + gx] : 0;
            const uint32_t want = !inside ? untouched : tables->identity ? p : tables->Convert(p);
            if (pixel(x, y) != want) {
              ADD_FAILURE() << "at " << x << "," << y << ": " << pixel(x, y) << " not " << want;
              ++wrong;
            }
          }
        }
      }
    }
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
