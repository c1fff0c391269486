// sdl_floor - the floor the game's figures are held against: a bare SDL2
// program that shows a 640 x 480 RGB565 frame 30 times a second on the same
// schedule as the game (frame n due 33n + n/3 ms after the start), waiting
// with SDL_Delay and nothing else running.
//
// usage: sdl_floor SECONDS [surface|renderer|scaled]
//   surface   the window surface with SDL_FRAMEBUFFER_ACCELERATION=0 (default)
//   renderer  SDL's default paths: a renderer and a streaming texture
//   scaled    the window surface covering the whole screen, the frame
//             scaled to fill its height at 4:3 with SDL_BlitScaled
// A borderless 640 x 480 window at the top-left corner: on the benchmark's
// 640 x 480 virtual screen with no window manager it covers the screen, as
// the game's full-screen window does, without asking for a mode. Scaled, a
// borderless window the size of the screen.
#include <SDL.h>

#include <cstdint>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <vector>

int main(int argc, char** argv) {
  if (argc < 2) {
    std::fprintf(stderr, "usage: sdl_floor SECONDS [surface|renderer]\n");
    return 2;
  }
  const int seconds = std::atoi(argv[1]);
  const bool renderer_path = argc > 2 && std::strcmp(argv[2], "renderer") == 0;
  const bool scaled = argc > 2 && std::strcmp(argv[2], "scaled") == 0;
  if (!renderer_path) SDL_SetHint(SDL_HINT_FRAMEBUFFER_ACCELERATION, "0");
  if (SDL_Init(SDL_INIT_VIDEO) != 0) {
    std::fprintf(stderr, "sdl_floor: %s\n", SDL_GetError());
    return 1;
  }
  SDL_Rect screen{0, 0, 640, 480};
  if (scaled) SDL_GetDisplayBounds(0, &screen);
  SDL_Window* window = SDL_CreateWindow("sdl floor", 0, 0, screen.w, screen.h, SDL_WINDOW_BORDERLESS);
  // The frame's place when scaled: the screen's height at 4:3, centred.
  SDL_Rect place{(screen.w - screen.h * 4 / 3) / 2, 0, screen.h * 4 / 3, screen.h};
  if (window == nullptr) {
    std::fprintf(stderr, "sdl_floor: %s\n", SDL_GetError());
    return 1;
  }
  // Two busy frames, shown in turn.
  std::vector<uint16_t> frames[2];
  for (int f = 0; f < 2; ++f) {
    frames[f].resize(640 * 480);
    for (int i = 0; i < 640 * 480; ++i) frames[f][i] = static_cast<uint16_t>(i * 2654435761u >> (9 + f));
  }
  SDL_Renderer* renderer = nullptr;
  SDL_Texture* texture = nullptr;
  if (renderer_path) {
    renderer = SDL_CreateRenderer(window, -1, 0);
    texture = renderer != nullptr ? SDL_CreateTexture(renderer, SDL_PIXELFORMAT_RGB565, SDL_TEXTUREACCESS_STREAMING, 640, 480)
                                  : nullptr;
    if (texture == nullptr) {
      std::fprintf(stderr, "sdl_floor: %s\n", SDL_GetError());
      return 1;
    }
  }
  uint32_t due = SDL_GetTicks();
  int remainder = 0;
  for (int n = 0; n < seconds * 30; ++n) {
    SDL_Event e;
    while (SDL_PollEvent(&e) != 0) {
    }
    const uint16_t* frame = frames[n % 2].data();
    if (renderer_path) {
      SDL_UpdateTexture(texture, nullptr, frame, 640 * 2);
      SDL_RenderClear(renderer);
      SDL_RenderCopy(renderer, texture, nullptr, nullptr);
    }
    due += 33;
    remainder += 10;
    if (remainder >= 30) {
      remainder -= 30;
      due += 1;
    }
    const auto wait = static_cast<int32_t>(due - SDL_GetTicks());
    if (wait > 0) {
      SDL_Delay(static_cast<uint32_t>(wait));
    } else {
      due = SDL_GetTicks();
    }
    if (renderer_path) {
      SDL_RenderPresent(renderer);
    } else {
      SDL_Surface* s = SDL_GetWindowSurface(window);
      if (s == nullptr) return 1;
      SDL_Surface* src = SDL_CreateRGBSurfaceWithFormatFrom(const_cast<uint16_t*>(frame), 640, 480, 16, 640 * 2,
                                                            SDL_PIXELFORMAT_RGB565);
      if (scaled) {
        SDL_BlitScaled(src, nullptr, s, &place);
      } else {
        SDL_BlitSurface(src, nullptr, s, nullptr);
      }
      SDL_FreeSurface(src);
      SDL_UpdateWindowSurface(window);
    }
  }
  if (texture != nullptr) SDL_DestroyTexture(texture);
  if (renderer != nullptr) SDL_DestroyRenderer(renderer);
  SDL_DestroyWindow(window);
  SDL_Quit();
  return 0;
}
