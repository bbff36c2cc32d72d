"""Tiles as pictures in notebooks, a census's rows, the tile of a row, galleries and the plot."""
import base64
import json
import os
import re
import shutil
import sqlite3
import subprocess
import sys
from fractions import Fraction

import numpy
import pytest

import quiltor
from quiltor import census, census_view

from conftest import read_png_rgb

N, INDEX, WINDOW = 3, 0, 2
PNG_SIGNATURE = b"\x89PNG\r\n\x1a\n"


@pytest.fixture(scope="module")
def db(tmp_path_factory):
    path = str(tmp_path_factory.mktemp("view") / "census.sqlite")
    census.run_census(N, INDEX, WINDOW, path, workers=1, progress=False, certified=(10, 30, 300))
    return path


def stored(path):
    """The tiles table as the test reads it: dicts in the order of the digits."""
    connection = sqlite3.connect(path)
    connection.row_factory = sqlite3.Row
    try:
        return [dict(r) for r in connection.execute("SELECT * FROM tiles ORDER BY digits")]
    finally:
        connection.close()


def pixels_of(data):
    width, height, rows = read_png_rgb(data)
    return numpy.frombuffer(b"".join(rows), dtype=numpy.uint8).reshape(height, width, 3)


def plain(value):
    """A pandas value as the database holds it (missing: None)."""
    try:
        import pandas
        if value is pandas.NA or (isinstance(value, float) and value != value):
            return None
    except ImportError:
        pass
    return value.item() if hasattr(value, "item") else value


def same_class(v, w):
    """v ~ w iff E^-1 (v - w) is integral, E the expansion of 3/0."""
    a, b, c, d = (Fraction(round(x)) for x in quiltor.catalogue(N)[INDEX]["expansion"])
    det = a * d - b * c
    x, y = v[0] - w[0], v[1] - w[1]
    return ((d * x - b * y) / det).denominator == 1 and ((-c * x + a * y) / det).denominator == 1


def test_a_tile_shows_itself_as_a_small_png_of_its_picture():
    tile = quiltor.new(2, 0)
    data = tile._repr_png_()
    assert data[:8] == PNG_SIGNATURE
    assert numpy.array_equal(pixels_of(data), tile.render(240, 180, markers=False))


def test_the_signature_from_the_command_line():
    done = subprocess.run(
        [sys.executable, "-c", "import quiltor; print(quiltor.new(2,0)._repr_png_()[:8])"],
        capture_output=True, text=True, check=True)
    assert done.stdout == "b'\\x89PNG\\r\\n\\x1a\\n'\n"


@pytest.mark.parametrize("options, cli_options", [
    ({"boundary": True}, ["--boundary", "--no-markers"]),
    ({}, ["--no-markers"]),
    ({"markers": True, "width": 200, "height": 150}, ["--size", "200x150"]),
])
def test_show_draws_what_the_tool_draws(cli, tmp_path, options, cli_options):
    tile = quiltor.new(3, 0)
    picture = tile.show(**options)
    assert picture._repr_png_()[:8] == PNG_SIGNATURE
    path = tmp_path / "tile.ifs"
    path.write_bytes(tile.text().encode("latin-1"))
    size = ["--size", "240x180"] if "width" not in options else []
    cli("render", str(path), "-o", str(tmp_path / "t.png"), *size, *cli_options)
    assert numpy.array_equal(picture.pixels, pixels_of((tmp_path / "t.png").read_bytes()))
    assert numpy.array_equal(pixels_of(picture.png), picture.pixels)


def test_png_encodes_any_picture_and_refuses_what_is_none():
    rng = numpy.random.default_rng(7)
    for shape in [(1, 1, 3), (3, 5, 3), (64, 17, 3)]:
        pixels = rng.integers(0, 256, size=shape, dtype=numpy.uint8)
        assert numpy.array_equal(pixels_of(quiltor.png(pixels)), pixels)
    for shape in [(4, 4), (4, 4, 4), (0, 4, 3)]:
        with pytest.raises(ValueError):
            quiltor.png(numpy.zeros(shape, dtype=numpy.uint8))


def test_a_tile_that_cannot_be_drawn_shows_as_text(monkeypatch):
    def cannot(self, *args, **kwargs):
        raise ValueError("nothing could be drawn")

    monkeypatch.setattr(quiltor.Tile, "render", cannot)
    assert quiltor.new(2, 0)._repr_png_() is None


def test_load_gives_every_row_as_stored(db):
    expected = stored(db)
    assert len(expected) == 15
    for rows in (census_view.load(db), census_view.load(db, pandas=False)):
        records = rows.to_dict("records") if hasattr(rows, "to_dict") else rows
        assert len(records) == len(expected)
        for got, want in zip(records, expected):
            got = {k: plain(v) for k, v in got.items()}
            assert got["n"] == N and got["index"] == INDEX
            v, e = want["vertex_neighbours"], want["edge_neighbours"]
            assert got["neighbours_by_kind"] == (v + e if v is not None else None)
            assert "members" not in got
            for column, value in want.items():
                if column != "members":
                    assert got[column] == value, column
    with_members = census_view.load(db, pandas=False, members=True)
    assert [json.loads(r["members"]) for r in with_members] == \
        [json.loads(r["members"]) for r in expected]


def test_load_gives_dicts_without_pandas(db, monkeypatch):
    monkeypatch.setitem(sys.modules, "pandas", None)
    rows = census_view.load(db)
    assert isinstance(rows, list) and isinstance(rows[0], dict)
    assert [r["digits"] for r in rows] == [r["digits"] for r in stored(db)]


def test_the_tile_of_a_row_is_the_tile_the_census_analysed(db):
    enumeration = census.Enumeration(N, INDEX, WINDOW)
    standard = [(round(x), round(y)) for x, y in quiltor.new(N, INDEX).digits]
    for row in census_view.load(db, pandas=False):
        leader = [tuple(v) for v in json.loads(row["digits"])]
        tile = census_view.tile(row)
        assert tile.name == f"census {N}/{INDEX}"
        # Map i takes the leader's digit of the class of the standard tile's digit i.
        digits = [(round(x), round(y)) for x, y in tile.digits]
        assert digits == [next(v for v in leader if same_class(v, s)) for s in standard]
        assert census_view.map_order(N, INDEX, leader) == enumeration.map_order(leader)
        result = tile.analyse()
        assert result.neighbours == row["neighbours"]
        # Its geometry comes from its text; the census's from the catalogue tile's numbers.
        assert result.dimension == pytest.approx(row["dimension"], abs=1e-12)
        # The view is placed on the tile: nothing reaches the picture's edges.
        picture = tile.render(240, 180, markers=False)
        edges = [picture[0], picture[-1], picture[:, 0], picture[:, -1]]
        assert not any(e.any() for e in edges), row["digits"]
        assert picture.any()


def test_map_order_refuses_digits_that_are_no_digit_set():
    with pytest.raises(ValueError, match="residue class of another"):
        census_view.map_order(N, INDEX, [(0, 0), (3, 0), (1, 0)])
    with pytest.raises(ValueError, match="no digit in the residue class"):
        census_view.map_order(N, INDEX, [(0, 0), (1, 0)])


def test_a_gallery_lays_out_thumbnails_with_captions(db):
    frame = census_view.load(db)
    head = frame.head(5)
    g = quiltor.gallery(head, columns=3)
    assert len(g) == 5
    page = g._repr_html_()
    assert "repeat(3," in page
    images = re.findall(r'src="data:image/png;base64,([^"]+)"', page)
    assert len(images) == 5
    first = census_view.tile(head.iloc[0]).render(160, 120, markers=False)
    assert numpy.array_equal(pixels_of(base64.b64decode(images[0])), first)
    for (_, row), caption in zip(head.iterrows(), re.findall(r"<figcaption[^>]*>([^<]*)<", page)):
        digits = " ".join(f"({x},{y})" for x, y in json.loads(row["digits"]))
        assert caption.startswith(digits)
        assert f"dim {row['dimension']:.4f}" in caption
        assert f"{row['neighbours_by_kind']} nb" in caption
    sheet = pixels_of(g._repr_png_())
    assert sheet.shape == (2 * 120 + 4, 3 * 160 + 2 * 4, 3)
    assert numpy.array_equal(sheet[:120, :160], first)
    assert (sheet[120:124] == 255).all()

    tiles = [quiltor.new(2, 0), quiltor.new(3, 0)]
    named = quiltor.gallery(tiles, columns=2, captions=["twin dragon", "terdragon"], width=80,
                            height=60, boundary=True)
    assert [p.caption for p in named.pictures] == ["twin dragon", "terdragon"]
    assert numpy.array_equal(named.pictures[0].pixels,
                             tiles[0].render(80, 60, boundary=True, markers=False))
    assert [p.caption for p in quiltor.gallery(tiles).pictures] == ["default", "default"]
    with pytest.raises(ValueError, match="1 captions for 2 tiles"):
        quiltor.gallery(tiles, captions=["one"])


def test_the_plot_is_written_as_png(db, tmp_path):
    pytest.importorskip("matplotlib")
    path = tmp_path / "plot.png"
    figure = census_view.plot(db, str(path))
    assert path.read_bytes()[:8] == PNG_SIGNATURE
    rows = stored(db)
    # One panel for each connectedness the census found.
    kinds = {r["connected"] for r in rows if r["valid"] == 1}
    assert len(figure.axes) == len(kinds)
    titles = sorted(a.get_title() for a in figure.axes)
    counts = {1: "connected", 0: "not connected"}
    assert titles == sorted(f"{counts[k]} ({sum(r['connected'] == k for r in rows)})"
                            for k in kinds)
    # Every tile is in one bar of its panel.
    heights = sum(p.get_height() for a in figure.axes for p in a.patches)
    assert heights == sum(1 for r in rows if r["valid"] == 1 and r["dimension"] is not None)

    out = tmp_path / "main.png"
    assert census_view.plot_main([str(out), db]) == 0
    assert out.read_bytes()[:8] == PNG_SIGNATURE
    done = subprocess.run([sys.executable, "-m", "quiltor.census_view", "--plot",
                           str(tmp_path / "m.png"), db], capture_output=True, check=True)
    assert (tmp_path / "m.png").read_bytes()[:8] == PNG_SIGNATURE
    assert done.stderr == b""


def test_what_is_no_census_is_told(db, tmp_path, capsys):
    text = tmp_path / "text.sqlite"
    text.write_bytes(b"default{\r\n}\r\nno database at all, only some text of a tile file\r\n")
    other = tmp_path / "other.sqlite"
    sqlite3.connect(other).execute("CREATE TABLE things (a INTEGER)").connection.close()
    v3 = tmp_path / "v3.sqlite"
    shutil.copy(db, v3)
    with sqlite3.connect(v3) as c:
        c.execute("UPDATE census SET value = '3' WHERE key = 'version'")
    cases = [
        (tmp_path / "missing.sqlite", "no such file"),
        (text, "is not a census database"),
        (other, "is not a census database: it has no census and tiles tables"),
        (v3, "holds a census of schema version 3; this module reads versions 1 and 2"),
    ]
    for path, says in cases:
        with pytest.raises(ValueError, match=re.escape(says)):
            census_view.load(path)
        assert census_view.plot_main([str(tmp_path / "x.png"), str(path)]) == 2
        assert says in capsys.readouterr().err
    assert not (tmp_path / "missing.sqlite").exists()


def test_schema_one_has_no_lattice_columns(db, tmp_path):
    v1 = tmp_path / "v1.sqlite"
    shutil.copy(db, v1)
    with sqlite3.connect(v1) as c:
        c.execute("UPDATE census SET value = '1' WHERE key = 'version'")
        c.execute("ALTER TABLE tiles DROP COLUMN lattice_index")
        c.execute("ALTER TABLE tiles DROP COLUMN measure")
    rows = census_view.load(v1, pandas=False)
    assert len(rows) == 15
    assert all(r["lattice_index"] is None and r["measure"] is None for r in rows)
    assert census_view.tile(rows[0]).analyse().neighbours == rows[0]["neighbours"]


def test_loading_writes_nothing(db, tmp_path):
    copy = tmp_path / "census.sqlite"
    shutil.copy(db, copy)
    os.chmod(copy, 0o444)
    before = copy.read_bytes()
    census_view.load(copy)
    census_view.tile(census_view.load(copy, pandas=False)[0])
    assert copy.read_bytes() == before
    assert sorted(os.listdir(tmp_path)) == ["census.sqlite"]
