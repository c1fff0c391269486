// Cost of showing one frame through the SDL backend, the picture filling
// the output's height or at a whole scale: the copy of the RGB565 picture to
// its centred place in the window surface (or, on the fallback
// path, the texture upload and copy) and the present. By default on SDL's
// dummy video driver (a 1024 x 768 output, no screen); set
// SDL_VIDEODRIVER=x11 and DISPLAY to time a real or virtual X server instead.
#include <SDL.h>
#include <benchmark/benchmark.h>

#include <memory>
#include <string>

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
  auto display = std::make_unique<SdlDisplay>(input, console, SdlDisplayOptions{.whole_scale = state.range(0) != 0});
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
  std::string path = "window surface";
  if (display->Path() == PresentPath::Renderer) {
    SDL_RendererInfo info{};
    SDL_GetRendererInfo(SDL_GetRenderer(display->Window()), &info);
    path = std::string("renderer ") + (info.name != nullptr ? info.name : "?");
  }
  int w = 0, h = 0;
  SDL_GetWindowSize(display->Window(), &w, &h);
  state.SetLabel(std::string(SDL_GetCurrentVideoDriver()) + "/" + path + " " + std::to_string(w) + "x" +
                 std::to_string(h) + (state.range(0) != 0 ? " whole scale" : " filled"));
  display.reset();
  SDL_Quit();
}
// 0: the picture filling the output's height; 1: at the largest whole scale.
BENCHMARK(BM_Present)->Arg(0)->Arg(1)->Unit(benchmark::kMicrosecond);

}  // namespace
}  // namespace cylindrix
