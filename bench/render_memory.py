#!/usr/bin/env python3
"""What Tile.render keeps: the growth of the resident set over many renders, after a warm-up, and
the time of one render, for a few window sizes.

    PYTHONPATH=build/python /usr/bin/python3 bench/render_memory.py [--renders 1000] [N INDEX]

Each size runs in a fresh interpreter, so that one size's pages do not hide another's growth.
"""
import argparse
import subprocess
import sys

_MEASURE = """\
import os, sys, time, quiltor
n, index, width, height, renders = map(int, sys.argv[1:])
page = os.sysconf("SC_PAGE_SIZE")
def resident():
    with open("/proc/self/statm") as f:
        return int(f.read().split()[1]) * page
tile = quiltor.new(n, index)
for _ in range(50):
    tile.render(width, height)
before = resident()
started = time.perf_counter()
for _ in range(renders):
    tile.render(width, height)
seconds = time.perf_counter() - started
print(resident() - before, seconds / renders)
"""

SIZES = [(64, 48), (320, 240), (800, 600)]


def main():
    parser = argparse.ArgumentParser(description=__doc__.splitlines()[0])
    parser.add_argument("n", type=int, nargs="?", default=3)
    parser.add_argument("index", type=int, nargs="?", default=0)
    parser.add_argument("--renders", type=int, default=1000)
    args = parser.parse_args()
    print(f"tile {args.n} {args.index}, {args.renders} renders after 50 of warm-up")
    print("window\tgrowth MB\tms per render")
    for width, height in SIZES:
        done = subprocess.run([sys.executable, "-c", _MEASURE, str(args.n), str(args.index),
                               str(width), str(height), str(args.renders)],
                              capture_output=True, text=True, check=True)
        growth, seconds = done.stdout.split()
        print(f"{width}x{height}\t{int(growth) / 2**20:.2f}\t{float(seconds) * 1000:.2f}")
    return 0


if __name__ == "__main__":
    sys.exit(main())
