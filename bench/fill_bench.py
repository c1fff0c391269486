#!/usr/bin/env python3
"""The cost of filling a large screen: on a 1920 x 1080 x 24 virtual screen,
side by side in one run, the CPU of

  game (filled)        the game on its title screen, the picture filling the
                       screen's height (1440 x 1080, an area average)
  game (--whole-scale) the same at the largest whole scale (1280 x 960)
  floor (scaled)       a bare SDL2 program (bench/floor/sdl_floor.cpp) that
                       scales a 640 x 480 picture to 1440 x 1080 with
                       SDL_BlitScaled into its window surface each frame, 30
                       frames a second

usage: bench/fill_bench.py build/cylindrix [--tools build/bench] [--seconds 20] [--rounds 3]

CPU as in floor_bench.py: the scheduler's count for all threads over
--seconds of title screen (of floor frames), in --rounds rounds in which the
three take turns; the medians and the ratios of the game's filled picture to
the other two are printed. Needs Xvfb and xdpyinfo. Nothing here is a test:
no figure fails it.
"""
import os
import shutil
import statistics
import sys
import tempfile

import floor_bench


def main():
    parser = floor_bench.game_arguments(__doc__, "rounds, the three taking turns")
    args = parser.parse_args()
    args.game = os.path.abspath(args.game)
    args.floor = os.path.join(args.tools, "sdl_floor")
    args.stamp = os.path.abspath(os.path.join(args.tools, "libpresent_stamp.so"))
    for tool in ("Xvfb", "xdpyinfo"):
        if shutil.which(tool) is None:
            sys.exit(f"fill_bench: {tool} is not installed")
    args.work = tempfile.mkdtemp(prefix="fill_bench.")
    load_before = floor_bench.load_average()
    xvfb, display = floor_bench.start_xvfb("1920x1080x24")
    env = {k: v for k, v in os.environ.items() if k not in ("SDL_VIDEODRIVER", "LD_PRELOAD")}
    env["DISPLAY"] = display
    filled, whole, floors = [], [], []
    try:
        for _ in range(max(args.rounds, 1)):
            filled.append(floor_bench.measure_game(args, env, session=False, name="game (filled)"))
            whole.append(floor_bench.measure_game(args, env, session=False, options=("--whole-scale",),
                                                  name="game (--whole-scale)"))
            floors.append(floor_bench.measure_floor(args, env, "scaled"))
    finally:
        xvfb.kill()
        xvfb.wait()
        shutil.rmtree(args.work, ignore_errors=True)
    load_after = floor_bench.load_average()

    print(f"game: {args.game}")
    print(f"load average before: {load_before}; after: {load_after}; {os.cpu_count()} cores")
    print(f"Xvfb {display} 1920x1080x24; {args.seconds:g} s of title screen (floor frames) measured\n")
    print("CPU on the title screen by round, % of a core (filled / whole scale / floor): "
          + "; ".join(f"{f.cpu:.2f} / {w.cpu:.2f} / {s.cpu:.2f}" for f, w, s in zip(filled, whole, floors)))
    to_whole = statistics.median(f.cpu / w.cpu for f, w in zip(filled, whole))
    to_floor = statistics.median(f.cpu / s.cpu for f, s in zip(filled, floors))
    print()
    print("| Figure | game (filled) | game (--whole-scale) | floor (SDL_BlitScaled) |")
    print("|---|---|---|---|")
    cpu = [statistics.median(r.cpu for r in runs) for runs in (filled, whole, floors)]
    print("| CPU on the title screen, % of a core (median) | " + " | ".join(f"{v:.2f}" for v in cpu) + " |")
    present = [statistics.median(r.present_med for r in runs) for runs in (filled, whole, floors)]
    print("| One present, median ms | " + " | ".join(f"{v:.2f}" for v in present) + " |")
    print(f"\nfilled / whole scale: {to_whole:.2f} (median of the rounds' ratios)")
    print(f"filled / floor: {to_floor:.2f}")


if __name__ == "__main__":
    main()
