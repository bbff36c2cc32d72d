"""The census: its classes against an independent enumeration, its database with any number of
workers, after an interruption and after a worker died."""
import json
import math
import os
import resource
import shutil
import signal
import sqlite3
import subprocess
import sys
import tempfile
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


# Hostile databases, arguments and a second run: each is refused in one line with exit status 2,
# before the run touches the database.

def census_command(path, *options, window=1):
    return [sys.executable, "-m", "quiltor.census", str(N), str(INDEX), "--window", str(window),
            "--db", str(path), "--workers", "1", "--quiet", *options]


def refused_in_one_line(done, *words):
    assert done.returncode == 2, (done.returncode, done.stderr)
    lines = done.stderr.splitlines()
    assert len(lines) == 1 and lines[0].startswith("quiltor-census: "), done.stderr
    for word in words:
        assert word in lines[0], lines[0]


@pytest.fixture(scope="module")
def fresh(tmp_path_factory):
    """A census of window 1 made, no shard done yet."""
    path = str(tmp_path_factory.mktemp("fresh") / "fresh.sqlite")
    census.run_census(N, INDEX, 1, path, workers=1, progress=False, max_shards=0)
    return path


def edited(fresh, folder, *statements):
    path = folder / "edited.sqlite"
    path.write_bytes(open(fresh, "rb").read())
    db = sqlite3.connect(path)
    with db:
        for statement in statements:
            db.execute(statement)
    db.close()
    return path


def foreign(folder, *statements):
    path = folder / "foreign.sqlite"
    db = sqlite3.connect(path)
    with db:
        for statement in statements:
            db.execute(statement)
    db.close()
    return path


def noise(fresh, reference, folder):
    path = folder / "noise.sqlite"
    path.write_bytes(bytes((i * 7919) % 251 for i in range(9000)))
    return path


def truncated(fresh, reference, folder):
    path = folder / "cut.sqlite"
    whole = open(reference, "rb").read()
    path.write_bytes(whole[:len(whole) // 2])
    return path


def a_folder(fresh, reference, folder):
    path = folder / "folder"
    path.mkdir()
    return path


def edit(*statements):
    return lambda fresh, reference, folder: edited(fresh, folder, *statements)


def make_foreign(*statements):
    return lambda fresh, reference, folder: foreign(folder, *statements)


HOSTILE = {
    "not a database": (noise, ["not a database"]),
    "truncated": (truncated, ["malformed"]),
    "unrelated": (make_foreign("CREATE TABLE notes (id INTEGER PRIMARY KEY, body TEXT)",
                               "INSERT INTO notes (body) VALUES ('keep me')"),
                  ["not a census database", "notes"]),
    "a tiles table of its own": (make_foreign("CREATE TABLE tiles (name TEXT PRIMARY KEY, t TEXT)",
                                              "INSERT INTO tiles VALUES ('kitchen', 'blue')"),
                                 ["not a census database", "tiles"]),
    "a census table of its own": (make_foreign("CREATE TABLE census (key TEXT PRIMARY KEY, "
                                               "value TEXT)",
                                               "INSERT INTO census VALUES ('town', 'Leeds')"),
                                  ["not a census database"]),
    "a folder": (a_folder, ["cannot open the database"]),
    "unreachable": (lambda fresh, reference, folder: folder / "missing" / "census.sqlite",
                    ["cannot open the database"]),
    "shard size 0": (edit("UPDATE census SET value = '0' WHERE key = 'shard_size'"),
                     ["shard_size"]),
    "shard size -3": (edit("UPDATE census SET value = '-3' WHERE key = 'shard_size'"),
                      ["shard_size"]),
    "shard size not a number": (edit("UPDATE census SET value = 'many' WHERE key = 'shard_size'"),
                                ["shard_size"]),
    "shards that do not add up": (edit("UPDATE census SET value = '2' WHERE key = 'shards'"),
                                  ["shards"]),
    "a parameter gone": (edit("DELETE FROM census WHERE key = 'candidates'"), ["lacks candidates"]),
    "a shard record of no shard": (edit("INSERT INTO shards VALUES (-1, -1, 0, 0)"),
                                   ["shard records"]),
    "a shard record of other candidates": (edit("INSERT INTO shards VALUES (0, 1, 2, 0)"),
                                           ["shard records"]),
}


@pytest.mark.parametrize("case", sorted(HOSTILE))
def test_a_hostile_database_is_refused_untouched_in_one_line(case, fresh, reference, tmp_path):
    make, words = HOSTILE[case]
    path = make(fresh, reference, tmp_path)
    before = path.read_bytes() if path.is_file() else None
    done = subprocess.run(census_command(path), capture_output=True, text=True)
    refused_in_one_line(done, *words)
    if before is not None:
        assert path.read_bytes() == before
    # Nothing appears beside it (a journal, a database where there was none).
    assert not any(p.name.endswith(("-journal", "-wal", "-shm")) for p in tmp_path.iterdir())
    assert not (tmp_path / "missing").exists()


def test_a_read_only_database_is_refused_in_one_line(fresh):
    # As an ordinary user: the superuser may write any file.
    folder = tempfile.mkdtemp(prefix="quiltor-ro-")
    try:
        os.chmod(folder, 0o755)
        path = os.path.join(folder, "census.sqlite")
        shutil.copy(fresh, path)
        os.chmod(path, 0o444)
        before = open(path, "rb").read()
        other = None
        if os.geteuid() == 0:
            def other():
                os.setgid(65534)
                os.setuid(65534)
        done = subprocess.run(census_command(path), capture_output=True, text=True,
                              preexec_fn=other, cwd=folder)
        refused_in_one_line(done, "read-only")
        assert open(path, "rb").read() == before
    finally:
        shutil.rmtree(folder)


def _small_files(limit):
    def apply():
        # Past the limit a write fails with EFBIG instead of ending the process.
        signal.signal(signal.SIGXFSZ, signal.SIG_IGN)
        resource.setrlimit(resource.RLIMIT_FSIZE, (limit, limit))
    return apply


def test_a_full_disk_is_said_in_one_line_and_the_census_resumes_to_the_same_database(tmp_path):
    # Window 3 fills ten pages of 4 KiB; its tables alone six.
    window = 3
    straight = str(tmp_path / "straight.sqlite")
    census.run_census(N, INDEX, window, straight, workers=4, progress=False)
    full = tmp_path / "full.sqlite"
    # No room for the tables, then room for some shards only: the first shards' rows take the
    # first pages of the tiles table and of its index (eight pages in all), a later one a ninth.
    made = subprocess.run(census_command(full, window=window), capture_output=True, text=True,
                          preexec_fn=_small_files(6000))
    refused_in_one_line(made, str(full))
    full.unlink(missing_ok=True)
    part = subprocess.run(census_command(full, window=window), capture_output=True, text=True,
                          preexec_fn=_small_files(36000))
    refused_in_one_line(part, str(full))
    assert 0 < stored_shards(str(full)) < len(dump(straight)["shards"])
    subprocess.run(census_command(full, window=window), check=True, capture_output=True)
    assert dump(str(full)) == dump(straight)


@pytest.mark.parametrize("address", ["tcp://127.0.0.1:1", "no-such-address"])
def test_a_wrong_scheduler_is_said_in_one_line(address, tmp_path):
    env = dict(os.environ, DASK_DISTRIBUTED__COMM__TIMEOUTS__CONNECT="2s")
    done = subprocess.run(census_command(tmp_path / "c.sqlite", "--scheduler", address),
                          capture_output=True, text=True, env=env)
    refused_in_one_line(done, "--scheduler", address)


def test_a_second_run_on_one_database_says_one_is_running(tmp_path):
    path = tmp_path / "busy.sqlite"
    first = subprocess.Popen(census_command(path, window=3), stderr=subprocess.PIPE, text=True)
    try:
        while stored_shards(str(path)) < 1 and first.poll() is None:
            time.sleep(0.05)
        assert first.poll() is None
        second = subprocess.run(census_command(path, window=3), capture_output=True, text=True)
        refused_in_one_line(second, "a census is running on this database")
        # The first goes on: more shards come after the second was refused.
        held = stored_shards(str(path))
        while stored_shards(str(path)) <= held and first.poll() is None:
            time.sleep(0.05)
        assert stored_shards(str(path)) > held
    finally:
        first.send_signal(signal.SIGINT)
        first.communicate()
    # Every stored shard is whole: its record counts the rows it added.
    db = sqlite3.connect(path)
    counted = dict(db.execute("SELECT shard, classes FROM shards"))
    rows = dict(db.execute("SELECT shard, count(*) FROM tiles GROUP BY shard"))
    db.close()
    assert {s: c for s, c in counted.items() if c} == rows


def test_pending_shards_are_made_as_they_are_asked_for():
    # 356 million shards of a window of 1000 hold no list.
    assert list(census.pending_shards(356_000_000, {0, 2}, 3)) == [1, 3, 4]
    todo = census.pending_shards(10**15, set())
    assert [next(todo) for _ in range(3)] == [0, 1, 2]


@pytest.mark.parametrize("n,index,window", [(3, 0, 4), (4, 2, 3), (5, 1, 6), (7, 3, 5),
                                            (13, 0, 4)])
def test_class_digits_are_every_digit_of_the_window_in_order(n, index, window):
    enum = census.Enumeration(n, index, window)
    a, b, c, d = enum.expansion
    det = abs(a * d - b * c)
    box = [(x, y) for x in range(-window, window + 1) for y in range(-window, window + 1)]
    # v and w in one class exactly when E^-1 (v - w) is integral, i.e. adj(E) (v - w) = 0 mod det.
    for choices in enum.class_digits:
        v = choices[0]
        same = [w for w in box if ((d * (w[0] - v[0]) - b * (w[1] - v[1])) % det,
                                   (-c * (w[0] - v[0]) + a * (w[1] - v[1])) % det) == (0, 0)]
        assert [choices[i] for i in range(len(choices))] == same
    with pytest.raises(IndexError):
        enum.class_digits[0][len(enum.class_digits[0])]


@pytest.fixture(scope="module")
def scheduler():
    import logging
    from distributed import LocalCluster
    with LocalCluster(n_workers=1, threads_per_worker=1, processes=True, dashboard_address=None,
                      silence_logs=logging.ERROR) as cluster:
        yield cluster.scheduler_address


def _address_space(limit):
    def apply():
        resource.setrlimit(resource.RLIMIT_AS, (limit, limit))
    return apply


def test_a_window_of_1000_needs_no_memory_for_its_shards(scheduler, tmp_path):
    # The client alone under a limit of 1 GB: the list of all 1.8e12 shards of one candidate each
    # would need terabytes; the candidates of the window far more than the limit as tuples.
    path = tmp_path / "huge.sqlite"
    done = subprocess.run(census_command(path, "--scheduler", scheduler, "--shard-size", "1",
                                         "--max-shards", "1", window=1000),
                          capture_output=True, text=True, preexec_fn=_address_space(1 << 30))
    assert done.returncode == 0, done.stderr
    db = sqlite3.connect(path)
    params = dict(db.execute("SELECT key, value FROM census"))
    shards = list(db.execute("SELECT shard, first, stop FROM shards"))
    db.close()
    assert shards == [(0, 0, 1)]
    # The candidates: the product of the digits of each non-zero class in [-1000, 1000]^2.
    a, b, c, d = expansion()
    det = abs(a * d - b * c)
    counts = {}
    for x in range(-1000, 1001):
        for t in range(det):
            key = ((d * x - b * (t - 1000)) % det, (-c * x + a * (t - 1000)) % det)
            counts[key] = counts.get(key, 0) + len(range(t - 1000, 1001, det))
    assert int(params["candidates"]) == math.prod(v for k, v in counts.items() if k != (0, 0))
