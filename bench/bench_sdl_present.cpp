// Cost of showing one frame through the SDL backend: the RGB565 upload to the
// streaming texture, the copy to the centred place on the output and the
// present. By default on SDL's dummy video driver (software renderer, a
// 1024 x 768 output, no screen); set SDL_VIDEODRIVER=x11 and DISPLAY to time
// a real or virtual X server instead.
#include <SDL.h>
#include <benchmark/benchmark.h>

#include <memory>

#include "platform/canvas.h"
#include "platform/headless/headless.h"
#include "platform/input.h"
#include "platform/sdl/sdl_platform.h"

namespace cylindrix {
namespace {

void BM_Present(benchmark::State& state) {
  SDL_SetHintWithPriority(SDL_HINT_VIDEODRIVER, "dummy", SDL_HINT_DEFAULT);  // env wins
  Input input;
  CapturedConsole console;
  auto display = std::make_unique<SdlDisplay>(input, console);
  if (!display->Open()) {
    state.SkipWithError(SDL_GetError());
    return;
  }
  auto canvas = std::make_unique<Canvas>();
  // A busy picture, so no part of the path can shortcut a blank one.
  for (int i = 0; i < 200; ++i) {
    canvas->SetColour(i * 37 % 256, i * 91 % 256, i * 53 % 256);
    canvas->FillRect(i * 3 % 640, i * 7 % 480, 40, 30);
  }
  for (auto _ : state) display->Present(*canvas);
  SDL_RendererInfo info{};
  SDL_GetRendererInfo(SDL_GetRenderer(display->Window()), &info);
  state.SetLabel(std::string(SDL_GetCurrentVideoDriver()) + "/" + info.name);
  display.reset();
  SDL_Quit();
}
BENCHMARK(BM_Present)->Unit(benchmark::kMicrosecond);

}  // namespace
}  // namespace cylindrix
