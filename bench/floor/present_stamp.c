/* present_stamp - an LD_PRELOAD library that stamps every present of an SDL2
 * program: SDL_UpdateWindowSurface, SDL_UpdateWindowSurfaceRects and
 * SDL_RenderPresent are timed on CLOCK_MONOTONIC around the real call. At
 * exit the stamps go to the file named by PRESENT_STAMP_FILE, one line per
 * present: "start_ns end_ns". Nothing is written while the program runs. */
#define _GNU_SOURCE
#include <dlfcn.h>
#include <stdint.h>
#include <stdio.h>
#include <stdlib.h>
#include <string.h>
#include <time.h>

#define MAX_STAMPS 200000

static int64_t stamps[MAX_STAMPS][2];
static int count;

static int64_t now_ns(void) {
  struct timespec t;
  clock_gettime(CLOCK_MONOTONIC, &t);
  return (int64_t)t.tv_sec * 1000000000 + t.tv_nsec;
}

static void record(int64_t start, int64_t end) {
  if (count < MAX_STAMPS) {
    stamps[count][0] = start;
    stamps[count][1] = end;
    ++count;
  }
}

/* The real function by name; copied through memcpy, since ISO C has no
 * conversion from dlsym's object pointer to a function pointer. */
#define LOOK_UP(real, name)             \
  do {                                  \
    void *found = dlsym(RTLD_NEXT, name); \
    memcpy(&(real), &found, sizeof found); \
  } while (0)

int SDL_UpdateWindowSurface(void *window) {
  static int (*real)(void *);
  if (!real) LOOK_UP(real, "SDL_UpdateWindowSurface");
  int64_t start = now_ns();
  int rc = real(window);
  record(start, now_ns());
  return rc;
}

int SDL_UpdateWindowSurfaceRects(void *window, const void *rects, int n) {
  static int (*real)(void *, const void *, int);
  if (!real) LOOK_UP(real, "SDL_UpdateWindowSurfaceRects");
  int64_t start = now_ns();
  int rc = real(window, rects, n);
  record(start, now_ns());
  return rc;
}

void SDL_RenderPresent(void *renderer) {
  static void (*real)(void *);
  if (!real) LOOK_UP(real, "SDL_RenderPresent");
  int64_t start = now_ns();
  real(renderer);
  record(start, now_ns());
}

__attribute__((destructor)) static void write_stamps(void) {
  const char *path = getenv("PRESENT_STAMP_FILE");
  if (!path) return;
  FILE *f = fopen(path, "w");
  if (!f) return;
  for (int i = 0; i < count; ++i) fprintf(f, "%lld %lld\n", (long long)stamps[i][0], (long long)stamps[i][1]);
  fclose(f);
}
