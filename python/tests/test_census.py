"""The census: its classes against an independent enumeration, its database with any number of
workers, after an interruption and after a worker died."""
import json
import math
import os
import signal
import sqlite3
import subprocess
import sys
import time
from fractions import Fraction
from itertools import product

import pytest

import quiltor
from quiltor import census

N, INDEX, WINDOW = 3, 0, 2


def dump(path):
    db = sqlite3.connect(path)
    try:
        return {table: sorted(db.execute(f"SELECT * FROM {table}"))
                for table in ("census", "tiles", "shards")}
    finally:
        db.close()


@pytest.fixture(scope="module")
def reference(tmp_path_factory):
    path = str(tmp_path_factory.mktemp("census") / "one.sqlite")
    census.run_census(N, INDEX, WINDOW, path, workers=1, progress=False)
    return path


def expansion():
    a, b, c, d = (round(v) for v in quiltor.catalogue(N)[INDEX]["expansion"])
    return a, b, c, d


def inverse(m):
    a, b, c, d = (Fraction(v) for v in m)
    det = a * d - b * c
    return (d / det, -b / det, -c / det, a / det)


def apply(m, v):
    return (m[0] * v[0] + m[1] * v[1], m[2] * v[0] + m[3] * v[1])


def candidates():
    """Every {0, d1, d2} with digits in the window, one per class: v ~ w iff E^-1 (v - w) is
    integral."""
    e_inv = inverse(expansion())
    same = lambda v, w: all(x.denominator == 1 for x in apply(e_inv, (v[0] - w[0], v[1] - w[1])))
    box = [(x, y) for x in range(-WINDOW, WINDOW + 1) for y in range(-WINDOW, WINDOW + 1)]
    found = set()
    for p, q in product(box, repeat=2):
        digits = [(0, 0), p, q]
        if all(not same(digits[i], digits[j]) for i in range(3) for j in range(i)):
            found.add(tuple(sorted(digits)))
    return found


def test_classes_against_an_independent_enumeration(reference):
    db = sqlite3.connect(reference)
    db.row_factory = sqlite3.Row
    rows = list(db.execute("SELECT * FROM tiles"))
    db.close()
    members = {}
    for row in rows:
        listed = [tuple(map(tuple, m)) for m in json.loads(row["members"])]
        assert len(listed) == row["class_size"]
        assert tuple(map(tuple, json.loads(row["digits"]))) == min(listed)
        for m in listed:
            assert m not in members
            members[m] = row["digits"]
    # Every candidate lies in exactly one class.
    assert set(members) == candidates()
    # D and D + (E - I) t, with t = (I - E)^-1 d putting the zero digit at d, land in one class.
    a, b, c, d = expansion()
    i_minus_e_inv = inverse((1 - a, -b, -c, 1 - d))
    moved_pairs = 0
    for digits in candidates():
        for v in digits:
            t = apply(i_minus_e_inv, v)
            assert all(x.denominator == 1 for x in t)
            shift = apply((a - 1, b, c, d - 1), t)
            moved = tuple(sorted((x + shift[0], y + shift[1]) for x, y in digits))
            if moved != digits and moved in members:
                assert members[moved] == members[digits]
                moved_pairs += 1
        # -I commutes with E and maps the tile of D onto that of -D.
        negated = tuple(sorted((-x, -y) for x, y in digits))
        assert members[negated] == members[digits]
    assert moved_pairs > 0


def test_every_class_knows_its_lattice_and_measure(reference):
    # Window 2 of 3/0 holds no digit set that overlaps: every valid class tiles by its lattice,
    # so its measure is the lattice's index; the primitive ones tile Z^2.
    db = sqlite3.connect(reference)
    rows = list(db.execute("SELECT digits, valid, lattice_index, measure FROM tiles"))
    db.close()
    assert rows
    for digits, valid, index, measure in rows:
        assert valid == 1 and measure == index, digits
        differences = [(x, y) for x, y in json.loads(digits)]
        minors = 0
        a, b, c, d = expansion()
        vectors = differences + [(a * x + b * y, c * x + d * y) for x, y in differences]
        for p in vectors:
            for q in vectors:
                minors = math.gcd(minors, abs(p[0] * q[1] - p[1] * q[0]))
        assert index == minors, digits


def test_the_fudgeflakes_class_has_the_published_dimension(reference):
    # Digits 0, -1 and w = (-1 + i sqrt 3) / 2 at the corners of a unit triangle give the
    # fudgeflake, whose boundary is made of Koch curves: dimension log 4 / log 3.
    digits = [(-1, 0), (-1, 1), (0, 0)]  # lattice coordinates of the basis 1, w + 1
    db = sqlite3.connect(reference)
    found = [r for r in db.execute("SELECT members, valid, dimension FROM tiles")
             if digits in [sorted(map(tuple, m)) for m in json.loads(r[0])]]
    db.close()
    assert len(found) == 1 and found[0][1] == 1
    assert found[0][2] == pytest.approx(math.log(4) / math.log(3), abs=1e-12)


def test_equivalent_digit_sets_give_one_tile_moved():
    a, b, c, d = expansion()
    digits = [(0, 0), (1, 0), (0, 1)]  # classes (1, 1) and (2, 2) of adj(E) v mod 3
    t = apply(inverse((1 - a, -b, -c, 1 - d)), (1, 0))
    shift = tuple(int(x) for x in apply((a - 1, b, c, d - 1), t))
    moved = [(x + shift[0], y + shift[1]) for x, y in digits]
    one = quiltor.Tile.from_digits(N, INDEX, census.Enumeration(N, INDEX, 5).map_order(digits))
    two = quiltor.Tile.from_digits(N, INDEX, census.Enumeration(N, INDEX, 5).map_order(moved))
    assert (0, 0) in moved
    assert (one.neighbours(), one.dimension()) == (two.neighbours(), two.dimension())


def test_schema_is_the_documented_one(reference):
    db = sqlite3.connect(reference)
    help_text = subprocess.run([sys.executable, "-m", "quiltor.census", "--help"],
                               capture_output=True, text=True, check=True).stdout
    for table in ("census", "tiles", "shards"):
        columns = [r[1] for r in db.execute(f"PRAGMA table_info({table})")]
        assert columns
        for column in columns:
            assert column in help_text, (table, column)
    params = dict(db.execute("SELECT key, value FROM census"))
    db.close()
    assert (params["n"], params["index"], params["window"]) == (str(N), str(INDEX), str(WINDOW))
    assert int(params["candidates"]) == len(candidates())


def test_four_workers_give_the_same_database(reference, tmp_path):
    four = str(tmp_path / "four.sqlite")
    census.run_census(N, INDEX, WINDOW, four, workers=4, progress=False)
    assert dump(four) == dump(reference)


def stored_shards(path):
    try:
        db = sqlite3.connect(path)
        try:
            return db.execute("SELECT count(*) FROM shards").fetchone()[0]
        finally:
            db.close()
    except sqlite3.Error:
        return 0


def test_an_interrupted_census_resumes_to_the_same_database(tmp_path):
    # A window of 3 gives the one worker enough to do that Ctrl-C finds it at work.
    window = 3
    straight = str(tmp_path / "straight.sqlite")
    census.run_census(N, INDEX, window, straight, workers=4, progress=False)
    resumed = str(tmp_path / "resumed.sqlite")
    command = [sys.executable, "-m", "quiltor.census", str(N), str(INDEX), "--window",
               str(window), "--db", resumed]
    run = subprocess.Popen(command + ["--workers", "1"], stderr=subprocess.PIPE, text=True)
    while stored_shards(resumed) < 2 and run.poll() is None:
        time.sleep(0.05)
    run.send_signal(signal.SIGINT)
    error = run.communicate()[1]
    assert run.returncode == 130 and "interrupted" in error
    first = stored_shards(resumed)
    total = len(dump(straight)["shards"])
    assert 2 <= first < total
    subprocess.run(command + ["--workers", "4", "--max-shards", "5"], check=True,
                   capture_output=True)
    assert stored_shards(resumed) == first + 5
    done = subprocess.run(command + ["--workers", "4"], check=True, capture_output=True,
                          text=True)
    assert "shards" in done.stderr  # the progress bar
    assert dump(resumed) == dump(straight)
    # Another census refuses the database.
    other = subprocess.run(command[:5] + ["--window", "1", "--db", resumed], capture_output=True,
                           text=True)
    assert other.returncode == 2 and "another census" in other.stderr


def test_a_worker_killed_mid_census_loses_nothing(reference, tmp_path):
    import logging
    from distributed import Client, LocalCluster
    path = str(tmp_path / "killed.sqlite")
    killed = []
    with LocalCluster(n_workers=2, threads_per_worker=1, processes=True,
                      dashboard_address=None, silence_logs=logging.ERROR) as cluster, \
            Client(cluster) as client:
        def kill_one(result):
            if not killed:
                # The worker with the most shards assigned to it, while shards remain.
                busy = client.processing()
                pids = client.run(os.getpid)
                address = max(sorted(pids), key=lambda a: len(busy.get(a, ())))
                killed.append((pids[address], len(busy.get(address, ()))))
                os.kill(pids[address], signal.SIGKILL)
        # The census connects to the running cluster as --scheduler makes it.
        census.run_census(N, INDEX, WINDOW, path, scheduler=cluster.scheduler_address,
                          progress=False, on_shard=kill_one)
    assert killed and killed[0][1] > 0
    assert dump(path) == dump(reference)
