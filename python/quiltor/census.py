"""quiltor-census: every digit set of an expansion matrix within a window, analysed and stored.

The candidates of catalogue entry INDEX for N digits are the digit sets with the zero digit for
the zero class of Z^2 / E Z^2 and one digit with lattice coordinates in [-R, R]^2 for each other
class. They are numbered in mixed radix (the first non-zero class varies fastest, each class's
digits in the order (x, y)) and cut into shards of consecutive numbers; Dask workers analyse
shards, and the client writes the shards that finished together into the SQLite database in one
transaction, each shard whole with its record.
A run that finds shards already stored skips them.

Equivalent digit sets give the same tile up to a lattice motion: D and D + (E - I) t give the
tile moved by t, and a lattice symmetry g commuting with E maps the tile of D onto that of g D.
Each class is stored once, by its leader (the smallest member within the window, digits sorted),
with the number of its members in the window.

A run holds the database alone (an exclusive lock on the file; a second run says that one is
running), works only on a database that is its own (the marker row format = quiltor-census in
its census table; a database that is not one is refused untouched), checks the parameters it
reads there, and reports a fault of the database or of the scheduler in one line with exit
status 2. The shards are handed out as workers free up, so that neither the client nor the
cluster holds a list of them: memory does not grow with the window.
"""
import argparse
import bisect
import contextlib
import errno
import fcntl
import itertools
import json
import math
import os
import sqlite3
import sys
import time

# quiltor.census.load (the classes as rows) and quiltor.census.tile (the tile of a row).
from .census_view import load, tile  # noqa: F401

SCHEMA_VERSION = "2"
# The row of the census table that makes a database a census's own.
FORMAT_KEY, FORMAT = "format", "quiltor-census"

SCHEMA = """\
census     key TEXT PRIMARY KEY, value TEXT: the run's parameters (format = quiltor-census,
           version, n, index, expansion, window, certified, shard_size, candidates, shards);
           a database holds one census.
tiles      one row per class of equivalent digit sets:
  digits            TEXT PRIMARY KEY  the leader, JSON [[x,y],...] sorted, lattice coordinates
  class_size        INTEGER  members of the class within the window (candidates it stands for)
  members           TEXT     JSON list of those members, each as digits
  shard             INTEGER  the shard that found the leader
  valid             INTEGER  1 a tile, 0 not a tile (the pieces cannot fill a set of positive
                             measure, or the tile overlaps a translate of its lattice Z[E, D]
                             in positive measure), NULL unknown (the search reached a limit)
  neighbours        INTEGER  the neighbour search's count as quiltor-cli info prints it (the
                             neighbours and their contacts with first-level pieces); -1 not a
                             tile, below -1 the search reached a limit
  dimension         REAL     boundary dimension (NULL when the boundary can't be built)
  boundary_sets     INTEGER  sets of the boundary system (NULL likewise)
  dimension_certified TEXT   enclosure "midpoint +/- radius" (NULL when not certified)
  growth_polynomial TEXT     irreducible polynomial of the boundary's growth (NULL: none found)
  vertex_neighbours INTEGER  neighbours meeting the tile in points (NULL: not known)
  edge_neighbours   INTEGER  neighbours meeting it in a curve (NULL: not known)
  connected         INTEGER  1 connected, 0 not (NULL: not known)
  lattice_index     INTEGER  [Z^2 : Z[E, D]], 1 for a primitive digit set (NULL: not known)
  measure           INTEGER  the tile's Lebesgue measure in cells of Z^2: lattice_index for a
                             tile of its lattice, a larger multiple of it for one that
                             overlaps (NULL: not known)
shards     shard INTEGER PRIMARY KEY, first INTEGER, stop INTEGER (candidate numbers
           first <= k < stop), classes INTEGER (rows it added to tiles)
"""

TILE_COLUMNS = ["digits", "class_size", "members", "shard", "valid", "neighbours", "dimension",
                "boundary_sets", "dimension_certified", "growth_polynomial", "vertex_neighbours",
                "edge_neighbours", "connected", "lattice_index", "measure"]
SHARD_COLUMNS = ["shard", "first", "stop", "classes"]
CENSUS_KEYS = {"version", "n", "index", "expansion", "window", "certified", "shard_size",
               "candidates", "shards"}


class CensusError(Exception):
    """A fault of the database, the scheduler or the parameters: told in one line, exit status 2."""


def _int_matrix(m):
    a, b, c, d = (round(v) for v in m)
    if any(abs(v - w) > 1e-9 for v, w in zip(m, (a, b, c, d))):
        return None
    return a, b, c, d


class _ClassDigits:
    """The digits of one residue class within the window [-w, w]^2, in the order (x, y), as a
    sequence worked out on demand: along a column the class recurs every `period` rows, and the
    columns repeat with x modulo det, so a window of any size costs memory of the order of det."""

    def __init__(self, enum, key):
        w, det = enum.window, enum.det
        a, b, c, d = enum.expansion
        self.window = w
        # One row up moves the residue by (-b, a); it comes back after `period` rows.
        step = (-b % det, a % det)
        period = 1
        while (period * step[0] % det, period * step[1] % det) != (0, 0):
            period += 1
        self.period = period
        # Column -w + r + det m, for r < det: the first row of the class (offset from -w), and how
        # many rows of the window hold it.
        self.first, counts = [], []
        for r in range(min(det, 2 * w + 1)):
            x = -w + r
            first = next((t for t in range(period) if enum.residue((x, -w + t)) == key), None)
            count = 0 if first is None or first > 2 * w else (2 * w - first) // period + 1
            self.first.append(first)
            counts.append(count)
        self.starts = [0] + list(itertools.accumulate(counts))  # within one run of det columns
        self.per_run = self.starts[-1]
        self.runs, self.rest = divmod(2 * w + 1, det)
        self.det = det
        self.length = self.runs * self.per_run + self.starts[self.rest]

    def __len__(self):
        return self.length

    def __getitem__(self, i):
        if not 0 <= i < self.length:
            raise IndexError(i)
        run, i = divmod(i, self.per_run) if self.per_run else (0, i)
        if run > self.runs or (run == self.runs and i >= self.starts[self.rest]):
            raise IndexError(i)
        r = bisect.bisect_right(self.starts, i) - 1
        x = -self.window + r + self.det * run
        return x, -self.window + self.first[r] + self.period * (i - self.starts[r])


class Enumeration:
    """The candidates of one census and their classes; the same on the client and the workers."""

    def __init__(self, n, index, window):
        import quiltor
        standard = quiltor.new(n, index)
        expansion = _int_matrix(standard.expansion) if standard.exact_lattice else None
        if expansion is None:
            raise ValueError(f"catalogue entry {index} of {n} digits has no exact lattice")
        if window < 0:
            raise ValueError("the window must be 0 or more")
        self.n, self.index, self.window = n, index, window
        self.expansion = expansion
        a, b, c, d = expansion
        self.det = abs(a * d - b * c)
        # Lattice symmetries of the tile's group that commute with E.
        self.symmetries = []
        for g in standard.group:
            gi = _int_matrix(g)
            if gi and _mul(gi, expansion) == _mul(expansion, gi) and gi not in self.symmetries:
                self.symmetries.append(gi)
        # (I - E)^-1 = adj(I - E) / det(I - E); E has no eigenvalue 1.
        p, q, r, s = 1 - a, -b, -c, 1 - d
        self.shift_det = p * s - q * r
        self.shift_adj = (s, -q, -r, p)
        # The standard tile's maps in list order, by class: a candidate's digit takes the place of
        # the standard digit of its class.
        self.map_keys = [self.residue((round(x), round(y))) for x, y in standard.digits]
        self.class_keys = sorted(k for k in set(self.map_keys) if k != (0, 0))
        # The digits of each non-zero class within the window, classes in the order of their key.
        classes = {k: _ClassDigits(self, k) for k in self.class_keys}
        self.class_digits = [classes[k] for k in self.class_keys]
        for k, standard_digit in zip(self.map_keys, standard.digits):
            if k != (0, 0) and not len(classes[k]):
                raise ValueError(f"the window [-{window}, {window}]^2 holds no digit of the "
                                 f"residue class of {tuple(round(v) for v in standard_digit)}")
        self.total = math.prod(len(c) for c in self.class_digits)

    def residue(self, v):
        a, b, c, d = self.expansion
        x, y = v
        return ((d * x - b * y) % self.det, (-c * x + a * y) % self.det)

    def candidate(self, k):
        """Digit set number k: the zero digit, then one digit per non-zero class."""
        digits = [(0, 0)]
        for choices in self.class_digits:
            k, i = divmod(k, len(choices))
            digits.append(choices[i])
        return digits

    def in_window(self, digits):
        w = self.window
        return all(-w <= x <= w and -w <= y <= w for x, y in digits)

    def orbit(self, digits):
        """Every digit set equivalent to digits that holds the zero digit, each sorted."""
        out = set()
        for g in self.symmetries:
            moved = [_apply(g, v) for v in digits]
            for d in moved:
                # D' = gD + (E - I) t with t = (I - E)^-1 d puts the zero digit where d was.
                tx, ty = _apply(self.shift_adj, d)
                if tx % self.shift_det or ty % self.shift_det:
                    continue
                t = (tx // self.shift_det, ty // self.shift_det)
                a, b, c, e = self.expansion
                shift = ((a - 1) * t[0] + b * t[1], c * t[0] + (e - 1) * t[1])
                out.add(tuple(sorted((x + shift[0], y + shift[1]) for x, y in moved)))
        return out

    def map_order(self, digits):
        by_class = {self.residue(v): v for v in digits}
        return [by_class[k] for k in self.map_keys]


def _mul(m, k):
    a, b, c, d = m
    e, f, g, h = k
    return (a * e + b * g, a * f + b * h, c * e + d * g, c * f + d * h)


def _apply(m, v):
    a, b, c, d = m
    return (a * v[0] + b * v[1], c * v[0] + d * v[1])


def _digits_text(digits):
    return json.dumps([list(v) for v in digits], separators=(",", ":"))


# The certified analysis of a census: decimal digits of the dimension's enclosure, and the largest
# boundary part and degree whose polynomial is found exactly (bigger ones get interval iteration).
DEFAULT_CERTIFIED = (20, 30, 300)


def analyse_digits(enum, digits, certified=DEFAULT_CERTIFIED):
    """The columns of a class whose leader is digits (sorted), class size and shard aside.
    certified: (digits, polynomial sets, polynomial degree) of the certified analysis, or None."""
    import quiltor
    tile = quiltor.Tile.from_digits(enum.n, enum.index, enum.map_order(digits))
    result = tile.analyse()
    # Below -1 the search gave up at a limit: whether it is a tile is not known.
    valid = 1 if result.neighbours >= 0 else (0 if result.neighbours == -1 else None)
    row = {"valid": valid, "neighbours": result.neighbours,
           "dimension": result.dimension, "boundary_sets": result.boundary_sets,
           "dimension_certified": None, "growth_polynomial": None, "vertex_neighbours": None,
           "edge_neighbours": None, "connected": None,
           "lattice_index": result.lattice_index, "measure": result.measure}
    if certified and result.valid and result.dimension is not None:
        try:
            exact = tile.exact(*certified)
        except ValueError:
            exact = None
        if exact:
            if exact["certified"]:
                row["dimension_certified"] = exact["dimension_certified"]
            if exact["has_polynomial"]:
                row["growth_polynomial"] = exact["growth_polynomial"]
            if exact["neighbours"] is not None:
                row["vertex_neighbours"] = exact["vertex_neighbours"]
                row["edge_neighbours"] = exact["edge_neighbours"]
            if exact["connected"] is not None:
                row["connected"] = int(exact["connected"])
    return row


_enumerations = {}


def run_shard(n, index, window, shard, first, stop, certified=DEFAULT_CERTIFIED):
    """The rows of the classes whose leaders are candidates first <= k < stop."""
    started = time.perf_counter()
    key = (n, index, window)
    if key not in _enumerations:
        _enumerations[key] = Enumeration(n, index, window)
    enum = _enumerations[key]
    rows = []
    for k in range(first, stop):
        digits = enum.candidate(k)
        mine = tuple(sorted(digits))
        members = sorted(m for m in enum.orbit(digits) if enum.in_window(m))
        if members[0] != mine:
            continue
        row = analyse_digits(enum, mine, certified)
        row.update(digits=_digits_text(mine), class_size=len(members),
                   members=json.dumps([[list(v) for v in m] for m in members],
                                      separators=(",", ":")),
                   shard=shard)
        rows.append(row)
    return {"shard": shard, "first": first, "stop": stop, "rows": rows,
            "seconds": time.perf_counter() - started, "candidates": stop - first}


# Candidates a shard holds at least: some tens of milliseconds of work for a worker (a few
# classes analysed), against the few milliseconds the client spends on a shard (its commit,
# mostly, shared with the shards that come back with it), while a small census still has enough
# shards to keep eight workers evenly busy.
MIN_SHARD = 16


def default_shard_size(total):
    # Fixed by the census alone, so that any number of workers writes the same database. A few
    # hundred shards keep every worker of a large cluster busy and each shard's write small; a
    # small census gets fewer shards rather than shards too small to be worth the round trip.
    return max(1, min(5000, total, max(MIN_SHARD, math.ceil(total / 400))))


def _certified_text(certified):
    return ",".join(map(str, certified)) if certified else "none"


def _one_line(text):
    return " ".join(str(text).split())


@contextlib.contextmanager
def _database_lock(path):
    """The database file held alone for the run (a lock of the file's own, beside SQLite's):
    another run finds it held and says so before it touches anything. Made when missing."""
    try:
        fd = os.open(path, os.O_RDWR | os.O_CREAT, 0o666)
    except OSError as e:
        # A read-only file can still be locked (and is then refused as read-only).
        if e.errno not in (errno.EACCES, errno.EROFS):
            raise CensusError(f"{path}: cannot open the database ({e.strerror})") from None
        try:
            fd = os.open(path, os.O_RDONLY)
        except OSError as e:
            raise CensusError(f"{path}: cannot open the database ({e.strerror})") from None
    try:
        try:
            fcntl.flock(fd, fcntl.LOCK_EX | fcntl.LOCK_NB)
        except BlockingIOError:
            raise CensusError(f"{path}: a census is running on this database (another "
                              f"quiltor-census holds it); wait for it to end") from None
        except OSError as e:
            raise CensusError(f"{path}: cannot lock the database ({e.strerror})") from None
        yield
    finally:
        # Only after SQLite has let go of the file: closing another descriptor of it would drop
        # SQLite's own locks.
        os.close(fd)


def _columns(db, table):
    return [r[1] for r in db.execute(f"PRAGMA table_info({table})")]


def _check_own(db, path):
    """True for a census database, False for an empty one; anything else is refused as it is."""
    tables = {r[0] for r in db.execute("SELECT name FROM sqlite_master WHERE type = 'table'")}
    if not tables:
        return False
    own = False
    if "census" in tables and _columns(db, "census") == ["key", "value"]:
        stored = dict(db.execute("SELECT key, value FROM census"))
        # Schema 2 was written without the marker before it had one: the same tables.
        own = stored.get(FORMAT_KEY) == FORMAT or (
            FORMAT_KEY not in stored and stored.get("version") == SCHEMA_VERSION
            and tables == {"census", "tiles", "shards"})
    if not own:
        raise CensusError(f"{path} is not a census database (it holds the tables "
                          f"{', '.join(sorted(tables))}); it is left as it is")
    if tables != {"census", "tiles", "shards"} or _columns(db, "tiles") != TILE_COLUMNS or \
            _columns(db, "shards") != SHARD_COLUMNS:
        raise CensusError(f"{path}: the census's tables are not the ones it writes (tables "
                          f"{', '.join(sorted(tables))})")
    return True


def _stored_parameters(db, path, enum, wanted):
    """The stored census's shard size, its parameters checked against the run's and themselves."""
    stored = dict(db.execute("SELECT key, value FROM census"))
    missing = sorted(CENSUS_KEYS - set(stored))
    if missing:
        raise CensusError(f"{path}: the census table lacks {', '.join(missing)}")
    for k, v in wanted.items():
        if stored.get(k) != v:
            raise CensusError(f"{path} holds another census ({k} {stored.get(k)}, not {v})")
    text = stored["shard_size"]
    if not (text.isdigit() and int(text) >= 1):
        raise CensusError(f"{path}: the census table's shard_size '{text}' is not a whole "
                          f"number of 1 or more")
    shard_size = int(text)
    shards = math.ceil(enum.total / shard_size)
    if stored["shards"] != str(shards):
        raise CensusError(f"{path}: the census table's shards '{stored['shards']}' is not the "
                          f"{shards} shards of {shard_size} that {enum.total} candidates make")
    # Every record names a shard of this census, with its own candidates.
    wrong = db.execute("SELECT count(*) FROM shards WHERE shard < 0 OR shard >= ? OR "
                       "first != shard * ? OR stop != min(?, (shard + 1) * ?) OR classes < 0",
                       (shards, shard_size, enum.total, shard_size)).fetchone()[0]
    if wrong:
        raise CensusError(f"{path}: {wrong} shard records do not belong to a census of shards "
                          f"of {shard_size}")
    return shard_size


def open_database(path, enum, shard_size, certified=DEFAULT_CERTIFIED):
    """The database with its tables; refuses one made for another census, one that is no census
    (untouched), and one whose parameters are not a census's. The caller holds the lock."""
    # SQLite finds out only at the first write, after the cluster has started; the journal is
    # made beside the database.
    folder = os.path.dirname(os.path.abspath(path))
    if not os.access(path, os.W_OK) or not os.access(folder, os.W_OK | os.X_OK):
        raise CensusError(f"{path}: the database is read-only (it or its folder cannot be "
                          f"written)")
    try:
        db = sqlite3.connect(path, isolation_level=None)
    except sqlite3.Error as e:
        raise CensusError(f"{path}: cannot open the database ({e})") from None
    try:
        # A file that is no database, or a damaged one, is found before anything is written.
        check = db.execute("PRAGMA quick_check").fetchall()
        if check != [("ok",)]:
            raise CensusError(f"{path}: the database is damaged ({_one_line(check[0][0])})")
        wanted = {"version": SCHEMA_VERSION, "n": str(enum.n), "index": str(enum.index),
                  "expansion": ",".join(map(str, enum.expansion)), "window": str(enum.window),
                  "candidates": str(enum.total), "certified": _certified_text(certified)}
        # Held from the look at the tables to the end of their making.
        db.execute("BEGIN IMMEDIATE")
        if _check_own(db, path):
            db.execute("COMMIT")
            stored = _stored_parameters(db, path, enum, wanted)
            if shard_size is not None and shard_size != stored:
                raise CensusError(f"{path} was cut into shards of {stored}, not {shard_size}")
            return db, stored
        shard_size = shard_size or default_shard_size(enum.total)
        wanted[FORMAT_KEY] = FORMAT
        wanted["shard_size"] = str(shard_size)
        wanted["shards"] = str(math.ceil(enum.total / shard_size))
        db.execute("CREATE TABLE census (key TEXT PRIMARY KEY, value TEXT)")
        db.execute("CREATE TABLE tiles (digits TEXT PRIMARY KEY, "
                   "class_size INTEGER NOT NULL, members TEXT NOT NULL, shard INTEGER NOT NULL, "
                   "valid INTEGER, neighbours INTEGER NOT NULL, dimension REAL, "
                   "boundary_sets INTEGER, dimension_certified TEXT, growth_polynomial TEXT, "
                   "vertex_neighbours INTEGER, edge_neighbours INTEGER, connected INTEGER, "
                   "lattice_index INTEGER, measure INTEGER)")
        db.execute("CREATE TABLE shards (shard INTEGER PRIMARY KEY, "
                   "first INTEGER NOT NULL, stop INTEGER NOT NULL, classes INTEGER NOT NULL)")
        db.executemany("INSERT INTO census VALUES (?, ?)", sorted(wanted.items()))
        db.execute("COMMIT")
        return db, shard_size
    except BaseException:
        if db.in_transaction:
            with contextlib.suppress(sqlite3.Error):
                db.execute("ROLLBACK")
        db.close()
        raise


def write_shards(db, results):
    """The rows and records of shards that came back together, in one transaction: each shard is
    stored whole with its record or not at all, and a commit costs the client about as much as
    the shard's rows, so one for many shards keeps it free for the next."""
    db.execute("BEGIN IMMEDIATE")
    try:
        db.executemany(
            f"INSERT OR REPLACE INTO tiles ({', '.join(TILE_COLUMNS)}) "
            f"VALUES ({', '.join('?' * len(TILE_COLUMNS))})",
            [tuple(row[c] for c in TILE_COLUMNS) for result in results for row in result["rows"]])
        db.executemany("INSERT INTO shards VALUES (?, ?, ?, ?)",
                       [(result["shard"], result["first"], result["stop"], len(result["rows"]))
                        for result in results])
        db.execute("COMMIT")
    except BaseException:
        if db.in_transaction:
            with contextlib.suppress(sqlite3.Error):
                db.execute("ROLLBACK")
        raise


class Progress:
    """Shards and tiles done, tiles per second and the time left, on standard error."""

    def __init__(self, shards, tiles, stream=sys.stderr, enabled=True):
        self.shards, self.tiles, self.stream, self.enabled = shards, tiles, stream, enabled
        self.done_shards = self.done_tiles = 0
        self.start = time.monotonic()
        self.last = 0.0
        self.tty = enabled and hasattr(stream, "isatty") and stream.isatty()

    def add(self, tiles, final=False):
        self.done_shards += 1
        self.done_tiles += tiles
        now = time.monotonic()
        if not self.enabled or (not final and now - self.last < (0.2 if self.tty else 10)):
            return
        self.last = now
        elapsed = max(now - self.start, 1e-9)
        rate = self.done_tiles / elapsed
        left = (self.tiles - self.done_tiles) / rate if rate > 0 else float("inf")
        width = 30
        filled = int(width * self.done_tiles / self.tiles) if self.tiles else width
        bar = "#" * filled + "-" * (width - filled)
        eta = "--:--" if math.isinf(left) else time.strftime("%H:%M:%S", time.gmtime(left))
        text = (f"[{bar}] shards {self.done_shards}/{self.shards} tiles "
                f"{self.done_tiles}/{self.tiles} {rate:.1f} tiles/s left {eta}")
        self.stream.write(("\r" + text) if self.tty else text + "\n")
        self.stream.flush()

    def close(self):
        if self.tty:
            self.stream.write("\n")
            self.stream.flush()


def _local_cluster(workers):
    import logging
    import warnings
    from distributed import LocalCluster
    # Workers' own logs stay quiet: a heartbeat that meets the closing scheduler is logged as an
    # error at every shutdown. A failing shard still reaches the client with its exception.
    # The scheduler's HTTP server takes another port where its usual one is held (another
    # cluster on the host) and says so as a warning, which is no fault of the census.
    with warnings.catch_warnings():
        warnings.filterwarnings("ignore", message="Port .* is already in use")
        return LocalCluster(n_workers=workers, threads_per_worker=1, processes=True,
                            dashboard_address=None, silence_logs=logging.CRITICAL)


def default_workers():
    try:
        return len(os.sched_getaffinity(0))
    except AttributeError:
        return os.cpu_count() or 1


def pending_shards(shards, done, max_shards=None):
    """The shards not stored yet, in order, made one at a time as they are asked for (at most
    max_shards): their list is never held, whatever the window."""
    todo = (s for s in range(shards) if s not in done)
    return todo if max_shards is None else itertools.islice(todo, max_shards)


def _shard_candidates(enum, shard_size, s):
    return min(enum.total, (s + 1) * shard_size) - s * shard_size


def _cluster_faults():
    """What the client raises when the scheduler or the cluster fails (not a shard's own error)."""
    import asyncio
    import concurrent.futures
    faults = [OSError, TimeoutError, asyncio.TimeoutError, asyncio.CancelledError,
              concurrent.futures.CancelledError]
    with contextlib.suppress(ImportError):
        from distributed.scheduler import KilledWorker
        faults.append(KilledWorker)
    return tuple(faults)


def run_census(n, index, window, db_path, *, client=None, workers=None, scheduler=None,
               shard_size=None, max_shards=None, progress=True, on_shard=None,
               certified=DEFAULT_CERTIFIED):
    """Runs (or resumes) a census; returns its statistics. client: a distributed.Client to use;
    otherwise one for scheduler (an address), else for a LocalCluster of `workers` processes.
    CensusError for a fault of the database, the scheduler or the stored parameters."""
    enum = Enumeration(n, index, window)
    certified = tuple(certified) if certified else None
    with _database_lock(db_path):
        try:
            db, shard_size = open_database(db_path, enum, shard_size, certified)
        except sqlite3.Error as e:
            raise CensusError(f"{db_path}: {_one_line(e)}") from None
        try:
            return _run_shards(enum, db, db_path, client, workers, scheduler, shard_size,
                               max_shards, progress, on_shard, certified)
        except sqlite3.Error as e:
            # A full disk, a file changed under the run: the shards written so far stay whole.
            raise CensusError(f"{db_path}: {_one_line(e)}") from None
        finally:
            db.close()


def _run_shards(enum, db, db_path, client, workers, scheduler, shard_size, max_shards, progress,
                on_shard, certified):
    from distributed import Client, as_completed

    n, index, window = enum.n, enum.index, enum.window
    done = {s for (s,) in db.execute("SELECT shard FROM shards")}
    shards = math.ceil(enum.total / shard_size)
    if max_shards is None:
        count = shards - len(done)
        tiles = enum.total - sum(_shard_candidates(enum, shard_size, s) for s in done)
    else:
        planned = list(pending_shards(shards, done, max_shards))  # at most max_shards
        count = len(planned)
        tiles = sum(_shard_candidates(enum, shard_size, s) for s in planned)
    # busy: seconds the workers spent in their shards; client: seconds the client spent handing
    # shards out and storing them (not waiting for them); start: seconds to start the local
    # cluster or reach the scheduler. wall counts all of them.
    stats = {"candidates": 0, "classes": 0, "shards": count, "busy": 0.0, "workers": 0,
             "client": 0.0, "start": 0.0}
    started = time.perf_counter()
    if not count:
        stats["wall"] = 0.0
        return stats
    cluster = own = None
    faults = _cluster_faults()
    try:
        if client is None:
            if scheduler:
                try:
                    own = Client(scheduler)
                except (ValueError, TypeError) + faults as e:
                    raise CensusError(f"--scheduler {scheduler}: no scheduler there "
                                      f"({_one_line(e)})") from None
            else:
                cluster = _local_cluster(workers or default_workers())
                own = Client(cluster)
            client = own
        stats["start"] = time.perf_counter() - started
        where = f"the scheduler {scheduler}" if scheduler else "the cluster"
        try:
            stats["workers"] = len(client.scheduler_info().get("workers", {}))
            bar = Progress(count, tiles, enabled=progress)
            # Keys name the census fully: another census on the same cluster never shares them.
            prefix = f"census-{n}-{index}-{window}-{_certified_text(certified)}-{shard_size}"

            def submit(batch):
                # One call for the whole batch: the function goes by reference (its module and
                # name) and Dask looks at the calling code once per call, not once per shard.
                return client.map(run_shard, [n] * len(batch), [index] * len(batch),
                                  [window] * len(batch), batch,
                                  [s * shard_size for s in batch],
                                  [s * shard_size + _shard_candidates(enum, shard_size, s)
                                   for s in batch],
                                  [certified] * len(batch), pure=False,
                                  key=[f"{prefix}-shard-{s}" for s in batch])

            # A few shards a worker in flight keep every worker busy. They are topped up in one
            # call once half of them are back, and the shards that came back together are
            # stored together.
            todo = pending_shards(shards, done, max_shards)
            ahead = max(4, 4 * max(1, stats["workers"]))
            tick = time.perf_counter()
            # Results are fetched as the shards finish, beside the client's own work.
            running = as_completed(submit(list(itertools.islice(todo, ahead))), with_results=True)
            stats["client"] += time.perf_counter() - tick
            for batch in running.batches():
                tick = time.perf_counter()
                # The first of a batch raises its shard's error itself; the others would come as
                # the exception: future.result() raises it as a lone shard's would.
                results = [result if future.status == "finished" else future.result()
                           for future, result in batch]
                write_shards(db, results)
                for future, _ in batch:
                    future.release()
                if running.count() <= ahead // 2:
                    following = list(itertools.islice(todo, ahead - running.count()))
                    if following:
                        running.update(submit(following))
                stats["client"] += time.perf_counter() - tick
                for result in results:
                    stats["candidates"] += result["candidates"]
                    stats["classes"] += len(result["rows"])
                    stats["busy"] += result["seconds"]
                    bar.add(result["candidates"], final=stats["candidates"] == bar.tiles)
                    if on_shard:
                        on_shard(result)
            bar.close()
        except faults as e:
            raise CensusError(f"{where} failed: {_one_line(e) or type(e).__name__}; the shards "
                              f"stored so far are kept") from None
    finally:
        if own is not None:
            with contextlib.suppress(Exception):
                own.close()
        if cluster is not None:
            with contextlib.suppress(Exception):
                cluster.close()
    stats["wall"] = time.perf_counter() - started
    return stats


def main(argv=None):
    argv = sys.argv[1:] if argv is None else list(argv)
    # quiltor-census --plot FILE.png DB: its own arguments, as N, INDEX and --db are required here.
    if argv[:1] == ["--plot"]:
        from .census_view import plot_main
        return plot_main(argv[1:])
    parser = argparse.ArgumentParser(
        prog="quiltor-census",
        description="Enumerates every digit set of catalogue entry INDEX for N digits: the zero\n"
                    "digit for the zero class of Z^2 / E Z^2 and one digit in [-R, R]^2 for each\n"
                    "other class. Digit sets D, D + (E - I) t and g D (g a lattice symmetry\n"
                    "commuting with E) give one tile, moved or turned: of each such class one is\n"
                    "analysed and stored in the SQLite database, with the class's size. The work\n"
                    "goes in shards to a Dask cluster (a local one by default); a stopped census\n"
                    "started again with the same arguments skips the shards already stored.\n"
                    "Progress goes to standard error.",
        epilog="quiltor-census --plot FILE.png DB draws the distribution of the dimensions of "
               "the census in DB into FILE.png.\n\nDatabase schema:\n" + SCHEMA,
        formatter_class=argparse.RawDescriptionHelpFormatter)
    parser.add_argument("n", type=int, metavar="N", help="number of digits (2 to 99)")
    parser.add_argument("index", type=int, metavar="INDEX", help="catalogue entry")
    parser.add_argument("--window", "-R", type=int, required=True, metavar="R",
                        help="digits have lattice coordinates in [-R, R]")
    parser.add_argument("--db", required=True, help="SQLite database (created when missing)")
    parser.add_argument("--workers", type=int, metavar="K",
                        help="worker processes of the local cluster (default: one per core)")
    parser.add_argument("--scheduler", metavar="tcp://HOST:PORT",
                        help="use this running Dask cluster instead of a local one")
    parser.add_argument("--shard-size", type=int, metavar="S",
                        help="candidates per shard (default: the census's own, about 400 "
                             "shards; fixed by the database once it is made)")
    parser.add_argument("--max-shards", type=int, metavar="K",
                        help="stop after K more shards (the rest is done by a later run)")
    parser.add_argument("--certified", metavar="D,S,G", default=_certified_text(DEFAULT_CERTIFIED),
                        help="certified analysis of each tile: D correct decimal digits of the "
                             "dimension, the growth polynomial of boundary parts of up to S sets "
                             "and degree G (larger ones by interval iteration); 'none' leaves it "
                             "out (default %(default)s; fixed by the database once it is made)")
    parser.add_argument("--stats", action="store_true",
                        help="print the wall time and the tiles analysed per second per worker")
    parser.add_argument("--quiet", action="store_true", help="no progress bar")
    args = parser.parse_args(argv)
    if args.workers is not None and args.workers < 1:
        parser.error("--workers must be 1 or more")
    if args.shard_size is not None and args.shard_size < 1:
        parser.error("--shard-size must be 1 or more")
    if args.max_shards is not None and args.max_shards < 0:
        parser.error("--max-shards must be 0 or more")
    if args.certified == "none":
        certified = None
    else:
        try:
            certified = tuple(int(v) for v in args.certified.split(","))
        except ValueError:
            certified = ()
        if len(certified) != 3 or not 1 <= certified[0] <= 1000 or min(certified) < 0:
            parser.error("--certified must be D,S,G (D from 1 to 1000, S and G 0 or more) "
                         "or none")
    try:
        stats = run_census(args.n, args.index, args.window, args.db, workers=args.workers,
                           scheduler=args.scheduler, shard_size=args.shard_size,
                           max_shards=args.max_shards, progress=not args.quiet,
                           certified=certified)
    except (CensusError, ValueError) as e:
        print(f"quiltor-census: {_one_line(e)}", file=sys.stderr)
        return 2
    except KeyboardInterrupt:
        # Every stored shard was written whole; the next run goes on from there.
        print("\nquiltor-census: interrupted; run it again to go on", file=sys.stderr)
        return 130
    if args.stats:
        wall = stats["wall"]
        per_worker = stats["candidates"] / stats["busy"] if stats["busy"] > 0 else 0.0
        print(f"workers\t{stats['workers']}\nshards\t{stats['shards']}\n"
              f"candidates\t{stats['candidates']}\nclasses\t{stats['classes']}\n"
              f"wall seconds\t{wall:.3f}\n"
              f"busy seconds\t{stats['busy']:.3f}\n"
              f"client seconds\t{stats['client']:.3f}\n"
              f"tiles per second\t{stats['candidates'] / wall if wall > 0 else 0.0:.1f}\n"
              f"tiles per second per worker\t{per_worker:.1f}")
    return 0


if __name__ == "__main__":
    sys.exit(main())
