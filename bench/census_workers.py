#!/usr/bin/env python3
"""Wall time of one census with 1, 2, 4 and 8 local Dask workers, and the tiles each worker
analyses per second (candidates over the time the workers spent in their shards).

Beside the wall time: the start of the local cluster, the workers' busy time (all workers
together), the client's own time (handing shards out and storing them), and the wall time over
the busy time.

    PYTHONPATH=build/python /usr/bin/python3 bench/census_workers.py [N INDEX R] [--workers 1,2,4,8]

Every run writes a database of its own; they must all be equal before any time is reported.
"""
import argparse
import os
import sqlite3
import sys
import tempfile

from quiltor import census


def dump(path):
    db = sqlite3.connect(path)
    try:
        return [sorted(db.execute(f"SELECT * FROM {t}")) for t in ("census", "tiles", "shards")]
    finally:
        db.close()


def main():
    parser = argparse.ArgumentParser(description=__doc__.splitlines()[0])
    parser.add_argument("n", type=int, nargs="?", default=3)
    parser.add_argument("index", type=int, nargs="?", default=0)
    parser.add_argument("window", type=int, nargs="?", default=5)
    parser.add_argument("--workers", default="1,2,4,8")
    args = parser.parse_args()
    counts = [int(w) for w in args.workers.split(",")]
    enum = census.Enumeration(args.n, args.index, args.window)
    print(f"census {args.n} {args.index} --window {args.window}: {enum.total} candidates, "
          f"{os.cpu_count()} cores", flush=True)
    results, reference = [], None
    with tempfile.TemporaryDirectory() as folder:
        for workers in counts:
            path = os.path.join(folder, f"w{workers}.sqlite")
            stats = census.run_census(args.n, args.index, args.window, path, workers=workers,
                                      progress=False)
            content = dump(path)
            if reference is None:
                reference = content
            elif content != reference:
                print(f"the database of {workers} workers differs from the first", file=sys.stderr)
                return 1
            results.append((workers, stats))
    base = results[0][1]["wall"]
    print("workers\twall s\ttiles/s\ttiles/s per worker\tspeed-up\tstart s\tbusy s\tclient s"
          "\twall / busy")
    for workers, s in results:
        per_worker = s["candidates"] / s["busy"] if s["busy"] else 0.0
        print(f"{workers}\t{s['wall']:.2f}\t{s['candidates'] / s['wall']:.1f}\t{per_worker:.1f}"
              f"\t{base / s['wall']:.2f}\t{s['start']:.2f}\t{s['busy']:.2f}\t{s['client']:.3f}"
              f"\t{s['wall'] / s['busy'] if s['busy'] else 0.0:.2f}")
    print(f"shards: {results[0][1]['shards']}")
    print(f"classes stored: {results[0][1]['classes']}")
    return 0


if __name__ == "__main__":
    sys.exit(main())
