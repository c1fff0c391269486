#!/usr/bin/env python3
"""The game at the floor of the machine: the real binary under Xvfb against a
bare SDL2 program of our own (bench/floor/sdl_floor.cpp), side by side in one
run, on a 640 x 480 x 16 virtual screen.

usage: bench/floor_bench.py build/cylindrix [--tools build/bench] [--seconds 20] [--rounds 3]

Figures, from /proc and from present_stamp (an LD_PRELOAD library that times
every SDL present call):
  CPU on the title screen   CPU time of all threads (the scheduler's count
                            in /proc/PID/task/*/schedstat) / wall time, over
                            --seconds of title screen (of floor frames); for
                            the game also by thread (the game's own, SDL's
                            sound thread). --rounds times, game and floor
                            taking turns; the median is shown
  peak RSS                  VmHWM; for the game over a whole session with
                            sound on SDL's dummy audio driver: splash, title,
                            a game played by clicks, back to the title
  one present               time inside the SDL present call, median and p99
  start                     program start (just before exec) to the end of the
                            splash's present (the floor: its first frame)
  splash -> title           from the splash's present to the first title
                            frame's, beyond the 3,000 ms wait
  pacing                    |interval - 33.33 ms| between the starts of
                            successive presents from the first title frame

Exit status 0 when every run finished; the figures are printed as a table.
Needs Xvfb, xdotool and xdpyinfo. Nothing here is a test: no figure fails it.
"""
import argparse
import os
import random
import shutil
import statistics
import subprocess
import sys
import tempfile
import time


def load_average():
    with open("/proc/loadavg") as f:
        return " ".join(f.read().split()[:3])


def start_xvfb(screen):
    """A free display from 90 up, ours once it answers and its lock names us."""
    for n in range(90, 141):
        if os.path.exists(f"/tmp/.X{n}-lock"):
            continue
        # -noreset: a desktop's X server keeps running between programs.
        # Without it Xvfb resets whenever its last client leaves, and the
        # program started next waits ~50 ms for the reset (the keymap is
        # compiled again) inside its first XOpenDisplay.
        proc = subprocess.Popen(["Xvfb", f":{n}", "-screen", "0", screen, "-nolisten", "tcp", "-noreset"],
                                stdout=subprocess.DEVNULL, stderr=subprocess.DEVNULL)
        for _ in range(100):
            if proc.poll() is not None:
                break
            ok = subprocess.run(["xdpyinfo"], env={**os.environ, "DISPLAY": f":{n}"},
                                stdout=subprocess.DEVNULL, stderr=subprocess.DEVNULL).returncode == 0
            try:
                with open(f"/tmp/.X{n}-lock") as f:
                    ours = f.read().strip() == str(proc.pid)
            except OSError:
                ours = False
            if ok and ours:
                return proc, f":{n}"
            time.sleep(0.1)
        proc.kill()
        proc.wait()
    sys.exit("floor_bench: no Xvfb could be started")


def thread_cpu_ns(pid):
    """CPU time of each live thread in nanoseconds (the scheduler's own count,
    not the 10 ms ticks of /proc/PID/stat), summed by thread name."""
    used = {}
    try:
        tids = os.listdir(f"/proc/{pid}/task")
    except OSError:
        return used
    for tid in tids:
        try:
            with open(f"/proc/{pid}/task/{tid}/comm") as f:
                name = f.read().strip()
            with open(f"/proc/{pid}/task/{tid}/schedstat") as f:
                ns = int(f.read().split()[0])
        except (OSError, ValueError, IndexError):
            continue
        used[name] = used.get(name, 0) + ns
    return used


def cpu_ns(pid):
    return sum(thread_cpu_ns(pid).values())


def hwm_kb(pid):
    try:
        with open(f"/proc/{pid}/status") as f:
            for line in f:
                if line.startswith("VmHWM:"):
                    return int(line.split()[1])
    except OSError:
        pass
    return 0


def rss_by_mapping(pid, top=8):
    """Resident memory by mapping (a library's file name, [heap], [anon]...)."""
    sizes = {}
    name = None
    try:
        with open(f"/proc/{pid}/smaps") as f:
            for line in f:
                parts = line.split()
                if "-" in parts[0] and len(parts) >= 5 and ":" in parts[3]:
                    name = os.path.basename(parts[5]) if len(parts) > 5 else "[anon]"
                elif parts[0] == "Rss:" and name is not None:
                    sizes[name] = sizes.get(name, 0) + int(parts[1])
    except OSError:
        return []
    return sorted(sizes.items(), key=lambda kv: -kv[1])[:top]


def read_stamps(path):
    try:
        with open(path) as f:
            return [tuple(int(v) for v in line.split()) for line in f if line.strip()]
    except OSError:
        return []


def percentile(values, p):
    if not values:
        return float("nan")
    s = sorted(values)
    return s[min(len(s) - 1, int(round(p / 100 * (len(s) - 1))))]


def pacing(starts):
    intervals = [(b - a) / 1e6 for a, b in zip(starts, starts[1:])]
    dev = [abs(i - 1000 / 30) for i in intervals]
    return dev


class Run:
    def __init__(self, name):
        self.name = name
        self.cpu = self.rss = self.present_med = self.present_p99 = float("nan")
        self.start = self.splash_to_title = float("nan")
        self.pace = []
        self.memory = []
        self.threads = {}


def measure_floor(args, env, mode):
    run = Run(f"floor ({mode})")
    stamp = os.path.join(args.work, f"floor-{mode}.stamps")
    seconds = args.seconds + 4
    e = {**env, "LD_PRELOAD": args.stamp, "PRESENT_STAMP_FILE": stamp}
    t0 = time.monotonic_ns()
    proc = subprocess.Popen([args.floor, str(seconds), mode], env=e)
    time.sleep(2)
    c0, w0 = cpu_ns(proc.pid), time.monotonic()
    peak = 0
    while time.monotonic() - w0 < args.seconds:
        peak = max(peak, hwm_kb(proc.pid))
        time.sleep(0.5)
    c1, w1 = cpu_ns(proc.pid), time.monotonic()
    peak = max(peak, hwm_kb(proc.pid))
    run.memory = rss_by_mapping(proc.pid)
    proc.wait()
    run.cpu = 100 * (c1 - c0) / 1e9 / (w1 - w0)
    run.rss = peak / 1024
    stamps = read_stamps(stamp)
    if stamps:
        run.start = (stamps[0][1] - t0) / 1e6
        durations = [(b - a) / 1e6 for a, b in stamps]
        run.present_med, run.present_p99 = statistics.median(durations), percentile(durations, 99)
        run.pace = pacing([a for a, _ in stamps])
    return run


def measure_game(args, env, session=True, options=(), name="game"):
    """The title screen's figures; with session, also a game played by
    clicks and the way back to the title (for the peak RSS). options: the
    game's command-line options."""
    run = Run(name)
    stamp = os.path.join(args.work, "game.stamps")
    folder = tempfile.mkdtemp(dir=args.work)
    e = {**env, "LD_PRELOAD": args.stamp, "PRESENT_STAMP_FILE": stamp, "SDL_AUDIODRIVER": "dummy"}
    t0 = time.monotonic_ns()
    proc = subprocess.Popen([args.game, *options], env=e, cwd=folder, stdout=subprocess.DEVNULL)
    peak = 0

    def wait(seconds):
        nonlocal peak
        end = time.monotonic() + seconds
        while time.monotonic() < end:
            peak = max(peak, hwm_kb(proc.pid))
            time.sleep(0.2)

    wait(5)  # the splash's 3 s and the loading, then the title screen
    t0_threads, w0 = thread_cpu_ns(proc.pid), time.monotonic()
    wait(args.seconds)
    t1_threads, w1 = thread_cpu_ns(proc.pid), time.monotonic()
    title_end = time.monotonic_ns()
    xdo = lambda *a: subprocess.run(["xdotool", *a], env=env, stdout=subprocess.DEVNULL, stderr=subprocess.DEVNULL)
    if session:
        # A game, played by clicks over the board, then Escape back to the title.
        xdo("mousemove", "320", "240", "click", "1")
        rng = random.Random(1)
        for _ in range(int(args.seconds * 2)):
            xdo("mousemove", str(rng.randrange(0, 640)), str(rng.randrange(300, 470)), "click", "1")
            wait(0.5)
        xdo("key", "Escape")
        wait(2)
    run.memory = rss_by_mapping(proc.pid)
    peak = max(peak, hwm_kb(proc.pid))
    xdo("key", "Escape")
    try:
        proc.wait(timeout=20)
    except subprocess.TimeoutExpired:
        proc.kill()
        proc.wait()
        print("floor_bench: the game did not end on Escape", file=sys.stderr)
    run.threads = {name: 100 * (t - t0_threads.get(name, 0)) / 1e9 / (w1 - w0) for name, t in t1_threads.items()}
    run.cpu = sum(run.threads.values())
    run.rss = peak / 1024
    stamps = read_stamps(stamp)
    if len(stamps) >= 3:
        # Present 0 is the black screen of opening the display, 1 the splash,
        # 2 the first title frame.
        run.start = (stamps[1][1] - t0) / 1e6
        run.splash_to_title = (stamps[2][1] - stamps[1][1]) / 1e6 - 3000
        title = [s for s in stamps[2:] if s[0] < title_end]
        durations = [(b - a) / 1e6 for a, b in title]
        run.present_med, run.present_p99 = statistics.median(durations), percentile(durations, 99)
        run.pace = pacing([a for a, _ in title])
    return run


def game_arguments(doc, rounds_help):
    """The parser both benches share: the game, the tools folder, the
    seconds measured and the rounds."""
    here = os.path.dirname(os.path.abspath(__file__))
    parser = argparse.ArgumentParser(description=doc.split("\n")[0])
    parser.add_argument("game")
    parser.add_argument("--tools", default=os.path.join(here, "..", "build", "bench"),
                        help="folder holding sdl_floor and libpresent_stamp.so")
    parser.add_argument("--seconds", type=float, default=20, help="seconds of title screen measured")
    parser.add_argument("--rounds", type=int, default=3, help=rounds_help)
    return parser


def main():
    parser = game_arguments(__doc__, "title-screen CPU rounds, game and floor taking turns (the first with a whole session)")
    args = parser.parse_args()
    args.game = os.path.abspath(args.game)
    args.floor = os.path.join(args.tools, "sdl_floor")
    args.stamp = os.path.abspath(os.path.join(args.tools, "libpresent_stamp.so"))
    for tool in ("Xvfb", "xdotool", "xdpyinfo"):
        if shutil.which(tool) is None:
            sys.exit(f"floor_bench: {tool} is not installed")
    args.work = tempfile.mkdtemp(prefix="floor_bench.")
    load_before = load_average()
    xvfb, display = start_xvfb("640x480x16")
    env = {k: v for k, v in os.environ.items() if k not in ("SDL_VIDEODRIVER", "LD_PRELOAD")}
    env["DISPLAY"] = display
    try:
        games, floors = [], []
        for r in range(max(args.rounds, 1)):
            games.append(measure_game(args, env, session=r == 0))
            floors.append(measure_floor(args, env, "surface"))
        runs = [games[0], floors[0], measure_floor(args, env, "renderer")]
    finally:
        xvfb.kill()
        xvfb.wait()
        shutil.rmtree(args.work, ignore_errors=True)
    load_after = load_average()

    def fmt(v, unit=""):
        return "-" if v != v else f"{v:.2f}{unit}"

    def pace(run):
        if not run.pace:
            return "-"
        d = run.pace
        return (f"p50 {percentile(d, 50):.2f}, p90 {percentile(d, 90):.2f}, p99 {percentile(d, 99):.2f}, "
                f"max {max(d):.2f} ms")

    print(f"game: {args.game}")
    print(f"load average before: {load_before}; after: {load_after}; {os.cpu_count()} cores")
    print(f"Xvfb {display} 640x480x16; {args.seconds:g} s of title screen (floor frames) measured\n")
    # CPU is the figure a busy machine moves most: the median of the rounds,
    # each round's game and floor measured minutes apart at most.
    for run, rounds in ((runs[0], games), (runs[1], floors)):
        run.cpu = statistics.median(r.cpu for r in rounds)
        names = {name for r in rounds for name in r.threads}
        run.threads = {name: statistics.median(r.threads.get(name, 0.0) for r in rounds) for name in names}
    print("CPU on the title screen by round, % of a core (game / floor = ratio): "
          + "; ".join(f"{g.cpu:.2f} / {f.cpu:.2f} = {g.cpu / f.cpu:.2f}" for g, f in zip(games, floors)))
    print(f"median ratio {statistics.median(g.cpu / f.cpu for g, f in zip(games, floors)):.2f}\n")
    print("| Figure | " + " | ".join(r.name for r in runs) + " |")
    print("|---|" + "---|" * len(runs))
    rows = [
        ("CPU on the title screen, % of a core", lambda r: fmt(r.cpu)),
        ("Peak RSS, MB", lambda r: fmt(r.rss)),
        ("One present, median ms", lambda r: fmt(r.present_med)),
        ("One present, p99 ms", lambda r: fmt(r.present_p99)),
        ("Start: program start -> splash (floor: first frame), ms", lambda r: fmt(r.start)),
        ("Splash -> first title frame beyond 3,000 ms, ms", lambda r: fmt(r.splash_to_title)),
        ("Pacing, |interval - 33.33 ms|", pace),
    ]
    for label, cell in rows:
        print(f"| {label} | " + " | ".join(cell(r) for r in runs) + " |")
    for r in runs:
        if r.threads:
            print(f"\nCPU on the title screen by thread, {r.name} (% of a core, median of the rounds): "
                  + ", ".join(f"{name} {v:.2f}" for name, v in sorted(r.threads.items(), key=lambda kv: -kv[1])))
    for r in runs:
        print(f"\nresident memory by mapping, {r.name} (kB): "
              + ", ".join(f"{name} {kb}" for name, kb in r.memory))


if __name__ == "__main__":
    main()
