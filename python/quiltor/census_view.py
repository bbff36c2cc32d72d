"""What a census found, for a notebook or a report: its classes as rows, the tile of a row, and
the distribution of the dimensions.

    from quiltor import census_view
    rows = census_view.load("census.sqlite")          # a pandas.DataFrame (dicts without pandas)
    six = rows[(rows.connected == 1) & (rows.neighbours_by_kind == 6)]
    quiltor.gallery(six, columns=5)                    # thumbnails with captions
    census_view.tile(six.iloc[0])                      # the tile of a row, drawn in Jupyter
    census_view.plot("census.sqlite", "dimensions.png")

The database is opened read only. Its schema versions 1 and 2 are read (version 1 has no
lattice_index or measure); any other version, and a file that is no census, raise ValueError.
"""
import argparse
import json
import os
import sqlite3
import sys
from urllib.parse import quote

READ_VERSIONS = ("1", "2")

# The tiles table's columns a row carries, in this order; members only when asked for.
COLUMNS = ["digits", "class_size", "valid", "neighbours", "vertex_neighbours", "edge_neighbours",
           "connected", "dimension", "dimension_certified", "growth_polynomial", "boundary_sets",
           "lattice_index", "measure", "shard"]


def _connect(path):
    """A read-only connection to a census this module reads, and its census table."""
    path = os.fspath(path)
    if not os.path.isfile(path):
        raise ValueError(f"{path}: no such file")
    # SQLite's own read-only mode: nothing done through this connection can write the file.
    uri = "file:" + quote(os.path.abspath(path)) + "?mode=ro"
    db = sqlite3.connect(uri, uri=True)
    try:
        tables = {name for (name,) in db.execute(
            "SELECT name FROM sqlite_master WHERE type = 'table'")}
    except sqlite3.DatabaseError as e:
        db.close()
        raise ValueError(f"{path} is not a census database ({e})") from None
    if not {"census", "tiles"} <= tables:
        db.close()
        raise ValueError(f"{path} is not a census database: it has no census and tiles tables")
    info = dict(db.execute("SELECT key, value FROM census"))
    version = info.get("version")
    if not version:
        db.close()
        raise ValueError(f"{path} is not a census database: its census table names no version")
    if version not in READ_VERSIONS:
        db.close()
        raise ValueError(f"{path} holds a census of schema version {version}; this module reads "
                         f"versions {' and '.join(READ_VERSIONS)}")
    try:
        info["n"], info["index"] = int(info["n"]), int(info["index"])
    except (KeyError, ValueError):
        db.close()
        raise ValueError(f"{path}: the census table names no catalogue entry (n and index)")
    return db, info


def info(db):
    """The census table of a census database: its parameters (n and index as ints)."""
    connection, parameters = _connect(db)
    connection.close()
    return parameters


def load(db, *, members=False, pandas=None):
    """The classes of a census, one row each in the order of their digits (the table's key).

    A row holds the tiles table's columns (digits as stored, the leader's JSON text; members only
    with members=True; lattice_index and measure None in schema 1), n and index of the catalogue
    entry, and neighbours_by_kind (vertex plus edge neighbours: the tiles it touches; None where
    not known). `neighbours` is the census's own: the search's count, as quiltor-cli info prints
    it. A pandas.DataFrame when pandas is installed (pandas=False: a list of dicts)."""
    connection, parameters = _connect(db)
    try:
        present = {row[1] for row in connection.execute("PRAGMA table_info(tiles)")}
        wanted = COLUMNS + (["members"] if members else [])
        select = ", ".join(c if c in present else f"NULL AS {c}" for c in wanted)
        cursor = connection.execute(f"SELECT {select} FROM tiles ORDER BY digits")
        names = [d[0] for d in cursor.description]
        rows = []
        for values in cursor:
            row = dict(zip(names, values))
            v, e = row["vertex_neighbours"], row["edge_neighbours"]
            row["neighbours_by_kind"] = v + e if v is not None and e is not None else None
            row["n"], row["index"] = parameters["n"], parameters["index"]
            rows.append(row)
    finally:
        connection.close()
    if pandas is False:
        return rows
    try:
        import pandas as pd
    except ImportError:
        if pandas:
            raise
        return rows
    columns = COLUMNS + (["members"] if members else []) + ["neighbours_by_kind", "n", "index"]
    frame = pd.DataFrame(rows, columns=columns)
    # Counts that may be NULL stay whole numbers.
    for c in ("valid", "vertex_neighbours", "edge_neighbours", "connected", "boundary_sets",
              "lattice_index", "measure", "neighbours_by_kind"):
        frame[c] = frame[c].astype("Int64")
    return frame


def _digits(value):
    if isinstance(value, str):
        value = json.loads(value)
    return [(int(x), int(y)) for x, y in value]


def map_order(n, index, digits):
    """The digits (any order, one per residue class modulo E) in the order of the catalogue
    tile's maps: the order in which the census analysed them."""
    import quiltor
    standard = quiltor.new(n, index)
    expansion = standard.expansion
    if not standard.exact_lattice or expansion is None:
        raise ValueError(f"catalogue entry {index} of {n} digits has no exact lattice")
    a, b, c, d = (round(v) for v in expansion)
    det = abs(a * d - b * c)

    def residue(v):
        x, y = v
        return ((d * x - b * y) % det, (-c * x + a * y) % det)

    by_class = {}
    for v in _digits(digits):
        if residue(v) in by_class:
            raise ValueError(f"digit {v} is in the residue class of another digit")
        by_class[residue(v)] = v
    order = []
    for x, y in standard.digits:
        key = residue((round(x), round(y)))
        if key not in by_class:
            raise ValueError(f"no digit in the residue class of {(round(x), round(y))}")
        order.append(by_class[key])
    if len(order) != len(by_class):
        raise ValueError(f"a digit set of this expansion has {len(order)} digits, not "
                         f"{len(by_class)}")
    return order


def _without_position(text):
    lines = text.split("\r\n")
    if "position" not in lines:
        return text
    start = lines.index("position")
    end = start + 1
    while end < len(lines) and not lines[end].startswith("-"):
        end += 1
    return "\r\n".join(lines[:start] + lines[end + 1:])


def tile(row, n=None, index=None):
    """The tile of a census row (a dict or a pandas row of load(), or anything with "digits" and,
    unless given here, "n" and "index"): catalogue entry (n, index) with the leader's digits in
    map order, its view placed on it, as the desktop's census browser opens it."""
    import quiltor
    n = int(row["n"] if n is None else n)
    index = int(row["index"] if index is None else index)
    standard = quiltor.Tile.from_digits(n, index, map_order(n, index, row["digits"]),
                                        name=f"census {n}/{index}")
    # Read back without the catalogue tile's view, the view is placed on this tile; once more
    # from its text, it is what its file opens as.
    placed = quiltor.read(_without_position(standard.text()).encode("latin-1"))[0]
    return quiltor.read(placed.text().encode("latin-1"))[0]


def caption(row):
    """A row in a few words: its digits, neighbours by kind and dimension."""
    digits = " ".join(f"({x},{y})" for x, y in _digits(row["digits"]))
    parts = [digits]
    v, e = row.get("vertex_neighbours"), row.get("edge_neighbours")
    if _known(v) and _known(e):
        parts.append(f"{int(v) + int(e)} nb")
    if _known(row.get("dimension")):
        parts.append(f"dim {float(row['dimension']):.4f}")
    return " · ".join(parts)


def _known(value):
    if value is None:
        return False
    try:
        import pandas as pd
        return not pd.isna(value)
    except ImportError:
        return value == value


def _items(items):
    """(tile or picture, caption or None) for each item of a gallery."""
    import quiltor
    try:
        import pandas as pd
        if isinstance(items, pd.DataFrame):
            items = [r for _, r in items.iterrows()]
    except ImportError:
        pass
    out = []
    for item in items:
        if isinstance(item, (quiltor.Tile, quiltor.Picture)):
            out.append((item, None))
        else:
            out.append((tile(item), caption(item)))
    return out


def _rows(source):
    if isinstance(source, (str, bytes, os.PathLike)):
        return load(source, pandas=False)
    try:
        import pandas as pd
        if isinstance(source, pd.DataFrame):
            return [dict(r) for _, r in source.iterrows()]
    except ImportError:
        pass
    return [dict(r) for r in source]


def plot(source, path=None, *, bins=40, most=8):
    """The distribution of the boundary dimensions of a census's tiles, split by connectedness
    (one panel each) and by neighbour count (vertex plus edge neighbours, stacked: the `most` - 1
    smallest counts each on its own, the larger ones together). source: a database, or rows of load(). Written as PNG to path when given (the
    Agg backend: no display is needed); returns the matplotlib Figure."""
    import matplotlib
    from matplotlib.backends.backend_agg import FigureCanvasAgg
    from matplotlib.figure import Figure
    rows = _rows(source)
    described = ""
    if isinstance(source, (str, bytes, os.PathLike)):
        p = info(source)
        described = f"census {p['n']}/{p['index']}, window {p.get('window', '?')}: "
    tiles = [r for r in rows if _known(r.get("dimension")) and _known(r.get("valid")) and
             int(r["valid"]) == 1]
    panels = [("connected", 1), ("not connected", 0), ("connectedness not known", None)]

    def connected(r):
        return int(r["connected"]) if _known(r.get("connected")) else None

    def neighbours(r):
        v, e = r.get("vertex_neighbours"), r.get("edge_neighbours")
        return int(v) + int(e) if _known(v) and _known(e) else None

    panels = [(name, key) for name, key in panels if any(connected(r) == key for r in tiles)]
    # The fewest neighbours are the rare, interesting tiles: each of the smallest counts on its
    # own, the rest together.
    known = sorted({neighbours(r) for r in tiles if neighbours(r) is not None})
    own = known if len(known) <= most else known[:most - 1]
    rest = known[len(own)] if len(own) < len(known) else None
    groups = own + ([rest] if rest is not None else []) + [None]

    def group(r):
        k = neighbours(r)
        if k is None or k in own:
            return k
        return rest

    def label(g):
        if g is None:
            return "neighbours not known"
        return f"{'≥ ' if g == rest else ''}{g} neighbours"

    figure = Figure(figsize=(max(6.0, 4.2 * len(panels)), 3.6), layout="constrained")
    # Drawn by Agg whatever backend pyplot has, so that no display is needed.
    FigureCanvasAgg(figure)
    if not tiles:
        axis = figure.add_subplot()
        axis.text(0.5, 0.5, "no tile with a dimension", ha="center", va="center")
        axis.set_axis_off()
    else:
        low = min(float(r["dimension"]) for r in tiles)
        high = max(float(r["dimension"]) for r in tiles)
        if high - low < 1e-9:
            low, high = low - 0.05, high + 0.05
        edges = [low + (high - low) * i / bins for i in range(bins + 1)]
        axes = figure.subplots(1, len(panels), sharey=True, squeeze=False)[0]
        colours = matplotlib.colormaps["tab10"]
        for axis, (name, key) in zip(axes, panels):
            mine = [r for r in tiles if connected(r) == key]
            data, labels, shades = [], [], []
            for i, g in enumerate(groups):
                values = [float(r["dimension"]) for r in mine if group(r) == g]
                if not values:
                    continue
                data.append(values)
                labels.append(label(g))
                shades.append("0.6" if g is None else colours(i % 10))
            axis.hist(data, bins=edges, stacked=True, label=labels, color=shades)
            axis.set_title(f"{name} ({len(mine)})")
            axis.set_xlabel("boundary dimension")
            axis.legend(fontsize="small")
        axes[0].set_ylabel("classes")
    figure.suptitle(f"{described}{len(tiles)} tiles by boundary dimension")
    if path is not None:
        figure.savefig(path, format="png", dpi=100)
    return figure


def plot_main(argv=None):
    """quiltor-census --plot FILE.png DB: the arguments after --plot."""
    parser = argparse.ArgumentParser(
        prog="quiltor-census --plot",
        description="Draws the distribution of the boundary dimensions of a census's tiles, one "
                    "panel for the connected ones and one for the others, stacked by neighbour "
                    "count (vertex plus edge neighbours), into a PNG file.")
    parser.add_argument("png", metavar="FILE.png", help="the picture to write")
    parser.add_argument("db", metavar="DB", help="the census database (read only)")
    parser.add_argument("--bins", type=int, default=40, help="bins of the histogram (default 40)")
    args = parser.parse_args(argv)
    if args.bins < 1:
        parser.error("--bins must be 1 or more")
    try:
        plot(args.db, args.png, bins=args.bins)
    except ValueError as e:
        print(f"quiltor-census: {e}", file=sys.stderr)
        return 2
    except OSError as e:
        print(f"quiltor-census: {args.png}: {e.strerror}", file=sys.stderr)
        return 2
    return 0


if __name__ == "__main__":
    arguments = sys.argv[1:]
    if arguments[:1] == ["--plot"]:
        arguments = arguments[1:]
    sys.exit(plot_main(arguments))
