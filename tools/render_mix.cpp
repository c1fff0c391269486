// render_mix.cpp - plays the game on the headless platform with a scripted
// player and writes everything it sounded to a WAV file, to listen to or to
// measure:
//
//   render_mix /tmp/mix.wav [seconds of play, default 60]
//   sox /tmp/mix.wav -n stat
//   sox /tmp/mix.wav -n spectrogram -o /tmp/mix.png
//
// The player starts a game, moves the pointer about (the hum follows it),
// clicks a block every few frames, holds the space bar now and then to hurry
// the incoming row, and confirms any name entry with Enter. The mix keeps
// pace with the virtual clock, so the splash and the pacing waits are in it.
#include <cstdio>
#include <cstdlib>
#include <memory>
#include <string>

#include "game/program.h"
#include "platform/headless/headless.h"
#include "platform/headless/headless_mixer.h"
#include "platform/input.h"

int main(int argc, char** argv) {
  using namespace cylindrix;
  if (argc < 2) {
    std::fprintf(stderr, "usage: render_mix <out.wav> [seconds]\n");
    return 2;
  }
  const int seconds = argc > 2 ? std::atoi(argv[2]) : 60;
  HeadlessPlatform hp;
  auto owned = std::make_unique<HeadlessMixer>();
  HeadlessMixer& mixer = *owned;
  hp.mixer = std::move(owned);

  uint32_t mixed_ms = hp.clock.Millis();
  uint32_t seed = 12345;
  auto random = [&seed](int n) {
    seed = seed * 1103515245u + 12345u;
    return static_cast<int>((seed >> 8) % static_cast<uint32_t>(n));
  };
  int x = 320, y = 240, tx = 320, ty = 240;  // the pointer and where it is heading
  const int last_frame = 30 * (seconds + 3);
  hp.display.on_present = [&](int frame, const Canvas&) {
    const uint32_t now = hp.clock.Millis();
    mixer.Render(static_cast<int>(static_cast<uint64_t>(now - mixed_ms) * 44100 / 1000));
    mixed_ms = now;
    Input& in = hp.input;
    if (frame >= last_frame) {
      // Leave the game, or end the game-over pause and the name entry, and
      // then the program. A click made at a title screen's flip starts a
      // game before Escape is read, so clicks come only every fourth frame.
      if (frame % 4) {
        in.OnKey(Key::Escape, true);
        in.OnKey(Key::Escape, false);
      } else {
        in.OnButton(Button::Left, true);
        in.OnButton(Button::Left, false);
      }
      in.OnChar(13);  // Enter, as a typed character
      return;
    }
    // Drift towards a new target now and then, so the hum moves.
    if (frame % 45 == 0) {
      tx = random(640);
      ty = 32 + random(416);
    }
    x += (tx - x) / 6;
    y += (ty - y) / 6;
    in.OnPointer(x, y);
    if (frame % 9 == 0) {
      in.OnButton(Button::Left, true);
      in.OnButton(Button::Left, false);
    }
    const bool hurry = frame % 600 > 480;
    if (in.KeyHeld(Key::Space) != hurry) in.OnKey(Key::Space, hurry);
    if (frame % 50 == 0) {
      in.OnChar('A');
      in.OnChar(13);
    }
  };
  hp.display.max_frames = last_frame + 30 * 60;
  auto program = std::make_unique<Program>(hp.Lend());
  RunProgram(*program);
  if (!mixer.WriteWav(argv[1])) {
    std::fprintf(stderr, "render_mix: cannot write %s\n", argv[1]);
    return 1;
  }
  std::printf("%d frames, %.1f s of sound in %s\n", hp.display.frames,
              static_cast<double>(mixer.output.size()) / 44100.0, argv[1]);
  return 0;
}
