// Cost of showing one frame through the SDL backend, the picture filling
// the output's height or at a whole scale: the copy of the RGB565 picture to
// its centred place in the window surface (or, on the fallback
// path, the texture upload and copy) and the present. By default on SDL's
// dummy video driver (a 1024 x 768 output, no screen); set
// SDL_VIDEODRIVER=x11 and DISPLAY to time a real or virtual X server instead.
#include <SDL.h>
#include <benchmark/benchmark.h>

#include <bit>
#include <memory>
#include <vector>
#include <string>

#include "platform/canvas.h"
#include "platform/headless/headless.h"
#include "platform/input.h"
#include "platform/sdl/sdl_platform.h"
#include "platform/sdl/translate.h"
#include "game/program.h"
#include "present/stars.h"
#include "present/title.h"
#include "scores/score_file.h"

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
  // Two busy pictures in turn, every pixel differing, so no part of the
  // path can shortcut a blank or an unchanged one.
  std::unique_ptr<Canvas> canvases[2] = {std::make_unique<Canvas>(), std::make_unique<Canvas>()};
  for (int k = 0; k < 2; ++k) {
    canvases[k]->SetColour(16 + 64 * k, 40, 80);
    canvases[k]->FillRect(0, 0, 640, 480);
    for (int i = 0; i < 200; ++i) {
      canvases[k]->SetColour((i * 37 + 64 * k) % 256, i * 91 % 256, i * 53 % 256);
      canvases[k]->FillRect(i * 3 % 640, i * 7 % 480, 40, 30);
    }
  }
  int turn = 0;
  for (auto _ : state) display->Present(*canvases[turn++ % 2]);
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

// What a title frame costs the window surface path on a 1920 x 1080 x 24
// screen, without SDL or a screen: finding the changed pieces, copying them
// scaled into a screen buffer and working out the rectangles to send. The
// title is drawn (untimed) frame after frame, its stars moving, as the game
// draws it.
void BM_TitleFramePieces(benchmark::State& state) {
  const bool whole = state.range(0) != 0;
  constexpr int kW = 1920, kH = 1080;
  sdl::PixelTables tables;
  if (!PixelTablesFor(SDL_PIXELFORMAT_RGB888, tables)) {
    state.SkipWithError("no pixel tables for RGB888");
    return;
  }
  const sdl::PictureFit fit = sdl::FitPicture(kW, kH, whole ? sdl::PictureSize::Whole : sdl::PictureSize::Fill);
  std::vector<uint32_t> screen(size_t{kW} * kH);
  HeadlessPlatform hp;
  auto program = std::make_unique<Program>(hp.Lend());
  program->tables = CreationDefaults();
  program->canvas.SetBlend(Blend::Alpha);
  TitleStarSetUp(*program);
  sdl::ShownPicture shown;
  sdl::PictureCopier copier;
  std::vector<sdl::OutputRect> rects;
  std::vector<uint64_t> send(sdl::kGameHeight);
  bool first = true;
  int64_t pieces = 0;
  for (auto _ : state) {
    state.PauseTiming();
    program->canvas.Clear();
    DrawTitleFrame(*program);
    state.ResumeTiming();
    shown.Take(program->canvas, first, send.data());
    first = false;
    copier.Copy(program->canvas.Pixels(), tables, screen.data(), kW * 4, kW, kH, fit, send.data());
    sdl::PieceRects(send.data(), kW, kH, fit, rects);
    benchmark::DoNotOptimize(rects.data());
    for (uint64_t m : send) pieces += std::popcount(m);
  }
  state.counters["pieces"] = benchmark::Counter(static_cast<double>(pieces), benchmark::Counter::kAvgIterations);
  state.SetLabel(whole ? "whole scale 1280x960" : "filled 1440x1080");
}
BENCHMARK(BM_TitleFramePieces)->Arg(0)->Arg(1)->Unit(benchmark::kMicrosecond);

}  // namespace
}  // namespace cylindrix
