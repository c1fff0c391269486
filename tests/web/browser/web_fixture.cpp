// web_fixture - what the browser test compares the page with, made by the
// native build:
//   web_fixture splash OUT   the splash as the headless platform presents it,
//                            640 x 480 RGB bytes as the desktop display shows them
//   web_fixture scores OUT   a score file of this build whose tables hold
//                            nothing but zero scores, so any game ranks
//   web_fixture reset OUT    the file a tampered one is replaced with
#include <cstdio>
#include <memory>
#include <string>
#include <string_view>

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
      for (int y = 0; y < Canvas::kHeight; ++y) {
        for (int x = 0; x < Canvas::kWidth; ++x) {
          const Rgb p = c.PixelRgb(x, y);
          rgb += {static_cast<char>(p.r), static_cast<char>(p.g), static_cast<char>(p.b)};
        }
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
