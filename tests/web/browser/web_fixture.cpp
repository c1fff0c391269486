// web_fixture - what the browser test compares the page with, made by the
// native build:
//   web_fixture splash OUT   the splash as the headless platform presents it,
//                            640 x 480 RGB bytes as the desktop display shows
//                            them (SDL's conversion to a 32-bit screen)
//   web_fixture scores OUT   a score file of this build whose tables hold
//                            nothing but zero scores, so any game ranks
//   web_fixture reset OUT    the file a tampered one is replaced with
//   web_fixture replay OUT   a recorded game that ranked: its replay in OUT,
//                            its name and score (as the score table keeps
//                            them, one a line) in OUT.entry, and its last frame played
//                            back natively, as splash's, in OUT.rgb
#include <SDL.h>

#include <cstdio>
#include <memory>
#include <string>
#include <string_view>
#include <vector>

#include "game/program.h"
#include "game/replay.h"
#include "platform/headless/headless.h"
#include "platform/input.h"
#include "scores/score_file.h"
#include "tests/game/recorded_games.h"

namespace {

bool WriteBytes(const std::string& path, const std::string& bytes) {
  FILE* f = std::fopen(path.c_str(), "wb");
  if (f == nullptr) return false;
  const bool ok = std::fwrite(bytes.data(), 1, bytes.size(), f) == bytes.size();
  return std::fclose(f) == 0 && ok;
}

// A frame as RGB bytes as the desktop display shows it; empty when SDL
// cannot convert it.
std::string ShownRgb(const cylindrix::Canvas& c) {
  using cylindrix::Canvas;
  std::string rgb;
  std::vector<uint32_t> shown(static_cast<size_t>(Canvas::kWidth) * Canvas::kHeight);
  if (SDL_ConvertPixels(Canvas::kWidth, Canvas::kHeight, SDL_PIXELFORMAT_RGB565, c.Pixels(), Canvas::kWidth * 2,
                        SDL_PIXELFORMAT_XRGB8888, shown.data(), Canvas::kWidth * 4) != 0) {
    return rgb;
  }
  for (uint32_t p : shown) {
    rgb.push_back(static_cast<char>(p >> 16 & 0xFF));
    rgb.push_back(static_cast<char>(p >> 8 & 0xFF));
    rgb.push_back(static_cast<char>(p & 0xFF));
  }
  return rgb;
}

std::string SplashRgb() {
  using namespace cylindrix;
  HeadlessPlatform hp;
  std::string rgb;
  hp.display.on_present = [&](int frame, const Canvas& c) {
    if (frame == 1) rgb = ShownRgb(c);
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

// The first game of a greedy player (20 s of clicks, then hurried to its
// end) that ranks and is named.
bool WriteReplay(const std::string& out) {
  using namespace cylindrix;
  for (uint32_t seed = 1; seed < 20; ++seed) {
    for (auto& game : testing::RecordGames(seed, 1, testing::Player::Greedy, 600, false)) {
      if (!game.named) continue;
      auto replay = std::make_unique<Replay>();
      std::string reason;
      if (!DecodeReplay(game.bytes, *replay, reason)) {
        std::fprintf(stderr, "web_fixture: the recorded game is not a replay: %s\n", reason.c_str());
        return false;
      }
      HeadlessPlatform hp;
      auto program = std::make_unique<Program>(hp.Lend());
      PrepareForPlayback(*program);
      const ReplayCheck played = PlayReplay(*program, *replay);
      if (!played.reached || hp.display.last == nullptr) {
        std::fprintf(stderr, "web_fixture: the recorded game did not play back: %s\n", played.reason.c_str());
        return false;
      }
      const std::string entry = played.name + "\n" + std::to_string(played.score) + "\n";
      const std::string rgb = ShownRgb(*hp.display.last);
      return !rgb.empty() && WriteBytes(out, std::string(game.bytes.begin(), game.bytes.end())) &&
             WriteBytes(out + ".entry", entry) && WriteBytes(out + ".rgb", rgb);
    }
  }
  std::fprintf(stderr, "web_fixture: no recorded game was named\n");
  return false;
}

}  // namespace

int main(int argc, char** argv) {
  if (argc != 3) {
    std::fprintf(stderr, "usage: web_fixture splash|scores|reset|replay OUT\n");
    return 2;
  }
  const std::string_view what = argv[1];
  std::string bytes;
  if (what == "splash") bytes = SplashRgb();
  if (what == "scores") bytes = ZeroScores();
  if (what == "reset") bytes = cylindrix::ScoreFileBytes(cylindrix::ResetDefaults());
  if (what == "replay") return WriteReplay(argv[2]) ? 0 : 1;
  if (bytes.empty() || !WriteBytes(argv[2], bytes)) {
    std::fprintf(stderr, "web_fixture: cannot make %s\n", argv[1]);
    return 1;
  }
  return 0;
}
