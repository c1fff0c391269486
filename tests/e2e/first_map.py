#!/usr/bin/env python3
"""Reads what `xev -root -event substructure` printed while a program started,
and prints one line for each top-level window that was shown and then changed
size or place while showing: "0xID shown at WxH+X+Y, then WxH+X+Y". Nothing
when every window was shown at its final size and place.

usage: first_map.py XEV_OUTPUT
"""
import re
import sys

# Each event is a header line and one or two continuation lines.
text = open(sys.argv[1], encoding="utf-8", errors="replace").read()
events = re.split(r"\n(?=\S)", text)
geometry = {}  # window -> (w, h, x, y) as last configured
shown = {}     # window -> geometry when mapped
moved = []
for event in events:
    kind = event.split(" ", 1)[0]
    window = re.search(r"\bwindow (0x[0-9a-f]+), \(", event) or re.search(r"event 0x[0-9a-f]+, window (0x[0-9a-f]+)", event)
    if window is None:
        continue
    window = window.group(1)
    if kind in ("CreateNotify", "ConfigureNotify"):
        m = re.search(r"\((-?\d+),(-?\d+)\), width (\d+), height (\d+)", event)
        if m is None:
            continue
        g = (int(m.group(3)), int(m.group(4)), int(m.group(1)), int(m.group(2)))
        geometry[window] = g
        if window in shown and g != shown[window]:
            moved.append((window, shown[window], g))
    elif kind == "MapNotify" and "override YES" not in event:
        shown[window] = geometry.get(window)
    elif kind == "UnmapNotify":
        shown.pop(window, None)

fmt = lambda g: "?" if g is None else f"{g[0]}x{g[1]}+{g[2]}+{g[3]}"
for window, first, then in moved:
    print(f"{window} shown at {fmt(first)}, then {fmt(then)}")
