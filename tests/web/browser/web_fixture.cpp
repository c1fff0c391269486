// web_fixture - what the browser test compares the page with, made by the
// native build:
//   web_fixture splash OUT   the splash as the headless platform presents it,
//                            640 x 480 RGB bytes as the desktop display shows
//                            them (SDL's conversion to a 32-bit screen)
//   web_fixture scores OUT   a score file of this build whose tables hold
//                            nothing but zero scores, so any game ranks
//   web_fixture reset OUT    the file a tampered one is replaced with
#include <SDL.h>

#include <cstdio>
#include <memory>
#include <string>
#include <string_view>
#include <vector>

#include "game/program.h"
#include "platform/headless/headless.h"
#include "platform/input.h"
#include "scores/score_file.h"

namespace {

bool WriteBytes(const std::string& path, const std::string& bytes) {
  FILE* f = std::fopen(path.c_str(), "wb");
  if (f == nullptr) return false;
  const bool ok = std::fwrite(bytes.data(), 1, bytes.size(), f) == bytes.size();
  return std::fclose(f) == 0 && ok;
}

std::string SplashRgb() {
  using namespace cylindrix;
  HeadlessPlatform hp;
  std::string rgb;
  hp.display.on_present = [&](int frame, const Canvas& c) {
    if (frame == 1) {
      std::vector<uint32_t> shown(static_cast<size_t>(Canvas::kWidth) * Canvas::kHeight);
      if (SDL_ConvertPixels(Canvas::kWidth, Canvas::kHeight, SDL_PIXELFORMAT_RGB565, c.Pixels(),
                            Canvas::kWidth * 2, SDL_PIXELFORMAT_XRGB8888, shown.data(), Canvas::kWidth * 4) != 0) {
        return;
      }
      for (uint32_t p : shown) {
        rgb.push_back(static_cast<char>(p >> 16 & 0xFF));
        rgb.push_back(static_cast<char>(p >> 8 & 0xFF));
        rgb.push_back(static_cast<char>(p & 0xFF));
      }
    }
    hp.input.OnKey(Key::Escape, true);  // leaves from the title
    hp.input.OnKey(Key::Escape, false);
  };
  auto program = std::make_unique<Program>(hp.Lend());
  RunProgram(*program);
  return rgb;
}

std::string ZeroScores() {
  using namespace cylindrix;
  ScoreTables tables;
  for (ScoreEntry& e : tables.online) e = MakeScoreEntry("", 0, '0');
  for (ScoreEntry& e : tables.local) e = MakeScoreEntry("", 0, '0');
  return ScoreFileBytes(tables);
}

}  // namespace

int main(int argc, char** argv) {
  if (argc != 3) {
    std::fprintf(stderr, "usage: web_fixture splash|scores|reset OUT\n");
    return 2;
  }
  const std::string_view what = argv[1];
  std::string bytes;
  if (what == "splash") bytes = SplashRgb();
  if (what == "scores") bytes = ZeroScores();
  if (what == "reset") bytes = cylindrix::ScoreFileBytes(cylindrix::ResetDefaults());
  if (bytes.empty() || !WriteBytes(argv[2], bytes)) {
    std::fprintf(stderr, "web_fixture: cannot make %s\n", argv[1]);
    return 1;
  }
  return 0;
}
