"""The module against quiltor-cli, which drives the same engine, and against published values."""
import math
import os
import re
import subprocess
import sys
import threading

import numpy as np
import pytest

import quiltor
from conftest import DATA, read_png_rgb

# Digit count and catalogue entry: similar and affine entries, square and hexagonal lattices.
TILES = [(2, 0), (3, 0), (3, 1), (4, 0), (4, 2), (5, 0), (5, 3), (7, 1)]


def info_blocks(text):
    blocks = []
    for block in text.decode().strip("\n").split("\n\n"):
        blocks.append(dict(line.split("\t", 1) for line in block.split("\n")))
    return blocks


@pytest.mark.parametrize("n,index", TILES)
def test_results_equal_the_tools(cli, n, index):
    text = cli("new", str(n), str(index))
    tile = quiltor.new(n, index)
    assert tile.text().encode("latin-1") == text
    assert tile.text("fractint").encode("latin-1") == cli("new", str(n), str(index), "--format",
                                                           "fractint")
    (info,) = info_blocks(cli("info", "-", stdin=text))
    assert tile.neighbours() == int(info["neighbours"])
    assert "%.15f" % tile.dimension() == info["dimension"]
    assert ",".join("%d" % v for v in tile.expansion) == info["expansion"]
    assert len(tile.maps) == int(info["maps"]) == n
    assert tile.boundary().text().encode("latin-1") == cli("convert", "-", "--boundary",
                                                           stdin=text)


def test_catalogue_equals_the_tools(cli):
    for n in (3, 10):
        lines = cli("catalogue", str(n)).decode().splitlines()
        ours = ["\t".join([str(e["index"]), e["code"], e["expansion_text"], str(e["group_size"]),
                           e["kind"]]) for e in quiltor.catalogue(n)]
        assert ours == lines


def test_twin_dragon_dimension_is_the_published_one():
    # The twin dragon's boundary has dimension 2 log2(l), l the real root of x^3 - x^2 - 2.
    l = 1.5
    for _ in range(60):
        l -= (l**3 - l**2 - 2) / (3 * l**2 - 2 * l)
    assert quiltor.new(2, 0).dimension() == pytest.approx(2 * math.log2(l), abs=1e-12)


def test_file_read_as_open_reads_it(cli):
    path = os.path.join(DATA, "boundary_three_tiles.ifs")
    blocks = info_blocks(cli("info", path, check=False))
    tiles = quiltor.read(path)
    assert [t.name for t in tiles] == [b["name"] for b in blocks]
    assert [t.neighbours() for t in tiles] == [int(b["neighbours"]) for b in blocks]
    with open(path, "rb") as f:
        assert [t.text() for t in quiltor.read(f.read())] == [t.text() for t in tiles]
    for b, t in zip(blocks, tiles):
        if b["dimension"] == "no boundary":
            with pytest.raises(ValueError, match="boundary can't be built"):
                t.dimension()
        else:
            assert "%.15f" % t.dimension() == b["dimension"]


@pytest.mark.parametrize("call,message", [
    (lambda: quiltor.read("no tile here, no brace"), "no tile here"),
    (lambda: quiltor.read(b"just words"), "No tile found in file."),
    (lambda: quiltor.new(1, 0), "from 2 to 99"),
    (lambda: quiltor.new(3, 99), "catalogue entry"),
    (lambda: quiltor.new(3, 0, name="a;b"), "would not be read back"),
    (lambda: quiltor.new(3, 0).text("svg"), "unknown format"),
    (lambda: quiltor.Tile.from_digits(3, 0, [(0, 0), (1, 0)]), "has 3 digits"),
    (lambda: quiltor.Tile.from_digits(3, 0, [(0, 0), (1, 0), (4, 0)]), "residue class"),
    (lambda: quiltor.Tile.from_digits(3, 0, [(0, 0), (1, 0), (0.5, 0)]), "whole"),
    (lambda: quiltor.new(2, 0).render(0, 10), "window"),
])
def test_bad_input_raises_value_error(call, message):
    with pytest.raises(ValueError, match=message):
        call()


@pytest.mark.parametrize("find,replace,why", [
    ("+m1(s0)", "+m7(s0)", "set s0 uses map m7, which is not among the maps"),
    ("m1(x)=A(", "m1(x)=A^30(", "map m1 is no contraction of this number system"),
    ("A=U*matrix(", "A=U*matrox(", 'expected the line of A (the expansion) as "matrix(a,b,c,d)"'),
    ("matrix(1,-1,1,1)", "matrix(0,0,0,0)", "these matrices make no lattice number system"),
    ("info", "inf", 'no "info" section'),
])
def test_a_block_that_stops_reading_says_where_and_why(find, replace, why):
    twin = quiltor.new(2, 0, name="twin").text()
    broken = twin.replace(find, replace, 1)
    text = twin + "\r\n" + broken
    # The start of the line that holds the change; without "info", reading ends at the closing
    # brace.
    at = len(twin) + 2 + (broken.index(replace) if replace != "inf" else len(broken) - 1)
    at = text.rfind("\n", 0, at) + 1 if replace != "inf" else at
    line = text[:at].count("\n") + 1
    column = at - (text.rfind("\n", 0, at) + 1) + 1
    said = f'tile 1 "twin": reading stopped at line {line}, column {column}: {why}'
    with pytest.raises(ValueError, match=re.escape(said)):
        quiltor.read(text.encode("latin-1"))
    with pytest.raises(ValueError, match=re.escape(said)):
        quiltor.read(text)
    assert [t.name for t in quiltor.read(twin + "\r\n" + twin)] == ["twin", "twin"]


def test_tile_from_digits():
    standard = quiltor.new(3, 0)
    assert quiltor.Tile.from_digits(3, 0, standard.digits).text() == standard.text()
    # E = [[2,1],[-1,1]] (det 3): 0, (1,0), (2,0) are one per class of Z^2 / E Z^2, since
    # E^-1 (1,0) and E^-1 (2,0) are not integral and their difference is not either.
    tile = quiltor.Tile.from_digits(3, 0, [(0, 0), (1, 0), (2, 0)])
    assert sorted(tile.digits) == [(0, 0), (1, 0), (2, 0)]
    assert tile.analyse().valid


def test_tiles_outlive_what_made_them():
    tiles = quiltor.read(os.path.join(DATA, "render_two_tiles.ifs"))
    last = tiles[-1]
    expected = last.text()
    del tiles
    boundary = quiltor.new(2, 0).boundary()
    assert last.text() == expected
    assert boundary.set_count > 0 and "{" in boundary.text()


def test_threads_share_nothing():
    tiles = [quiltor.new(n, i) for n, i in TILES]
    expected = [quiltor.new(n, i).dimension() for n, i in TILES]
    results = [None] * len(tiles)

    def work(k):
        results[k] = tiles[k].dimension()

    threads = [threading.Thread(target=work, args=(k,)) for k in range(len(tiles))]
    for t in threads:
        t.start()
    for t in threads:
        t.join()
    assert results == expected


def test_first_renders_on_several_threads_finish():
    # In a fresh interpreter, so that no earlier picture has set NumPy's tables up.
    script = ("import threading, quiltor\n"
              "tiles = [quiltor.new(4, i) for i in range(3)]\n"
              "threads = [threading.Thread(target=t.render, args=(60, 40)) for t in tiles]\n"
              "[t.start() for t in threads]\n"
              "[t.join() for t in threads]\n"
              "print('done')\n")
    # The timeout only keeps a deadlock from stopping the suite.
    done = subprocess.run([sys.executable, "-c", script], capture_output=True, text=True,
                          timeout=300)
    assert done.returncode == 0 and done.stdout == "done\n"


@pytest.mark.parametrize("options,kwargs", [
    (["--no-markers"], {}),
    (["--quality", "1", "--depth", "3"], {"quality": 1, "depth": 3, "markers": True}),
    (["--boundary", "--no-markers"], {"boundary": True}),
])
def test_render_equals_the_tools_png(cli, tmp_path, options, kwargs):
    source = os.path.join(DATA, "render_twin.ifs")
    out = tmp_path / "picture.png"
    cli("render", source, "-o", str(out), "--size", "120x90", *options)
    width, height, rows = read_png_rgb(out.read_bytes())
    expected = np.frombuffer(b"".join(rows), dtype=np.uint8).reshape(height, width, 3)
    picture = quiltor.read(source)[0].render(120, 90, **kwargs)
    assert picture.shape == (90, 120, 3) and picture.dtype == np.uint8
    assert np.array_equal(picture, expected)


def test_boundary_tile_draws_as_the_tools_written_boundary(cli, tmp_path):
    source = os.path.join(DATA, "render_twin.ifs")
    written = tmp_path / "boundary.ifs"
    written.write_bytes(cli("convert", source, "--boundary"))
    out = tmp_path / "boundary.png"
    cli("render", str(written), "-o", str(out), "--size", "100x80", "--no-markers")
    width, height, rows = read_png_rgb(out.read_bytes())
    expected = np.frombuffer(b"".join(rows), dtype=np.uint8).reshape(height, width, 3)
    assert np.array_equal(quiltor.read(source)[0].boundary().render(100, 80), expected)


def test_eight_bit_names_are_latin_1(cli):
    text = cli("new", "3", "0", "--name", b"caf\xe9")
    tile = quiltor.new(3, 0, name="caf\u00e9")
    assert tile.name == "caf\u00e9"
    assert tile.text().encode("latin-1") == text
    assert quiltor.read(text)[0].name == "caf\u00e9"
    with pytest.raises(ValueError, match="8-bit"):
        quiltor.new(3, 0, name="\u20ac")


def test_divide_keeps_the_tile_and_equals_the_tool(cli):
    # E = (0, -1, 2, 0) with digits (0, 1), (0, 0): the current map's digit d = (0, 1) gives
    # e + E d = e + (-1, 0) at power 2 for E's digits e = (0, 0), (0, 1), listed in reverse.
    text = cli("new", "2", "2")
    tile = quiltor.new(2, 2)
    dimension, neighbours = tile.dimension(), tile.exact()["neighbours"]
    assert tile.divide() is None
    assert tile.maps == [(0, 2, (-1, 1)), (0, 2, (-1, 0)), (0, 1, (0, 0))]
    assert tile.text().encode("latin-1") == cli("divide", "-", stdin=text)
    assert tile.dimension() == pytest.approx(dimension, abs=1e-12)
    assert [n["lattice"] for n in tile.exact()["neighbours"]] == [n["lattice"] for n in neighbours]
    # A map by its place in maps, as --map chooses it.
    other = quiltor.new(3, 0)
    other.divide(map=2)
    assert other.text().encode("latin-1") == cli("divide", "-", "--map", "2",
                                                 stdin=cli("new", "3", "0"))


@pytest.mark.parametrize("make,kwargs,message", [
    (lambda: quiltor.read(b"odd {\r\n0.3 -0.2 0.2 0.3 0 0 0.5\r\n0.41 0.1 -0.1 0.41 0.7 0.1 0.5"
                          b"\r\n}\r\n")[0], {}, "can't be divided: the tile has no exact lattice"),
    (lambda: quiltor.new(3, 0), {"map": 3}, "has 3 maps; there is no map 3"),
    (lambda: quiltor.new(3, 0), {"map": -1}, "there is no map -1"),
])
def test_divide_that_cannot_be_done_raises_and_changes_nothing(make, kwargs, message):
    tile = make()
    before = tile.maps, tile.text("fractint")
    with pytest.raises(ValueError, match=message):
        tile.divide(**kwargs)
    assert (tile.maps, tile.text("fractint")) == before


def test_a_tile_that_overlaps_its_lattice_is_no_tile_and_says_so():
    # E = (2, 1, 0, 2): T and T + (1, 0) share a set of positive measure; T has measure 3 and
    # tiles by three sublattices of index 3.
    tile = quiltor.Tile.from_digits(4, 4, [(-1, 1), (-4, 1), (0, 0), (3, 0)])
    result = tile.analyse()
    assert not result.valid and result.neighbours == -1
    assert result.overlap == "overlaps T + (1, 0) in positive measure"
    assert (result.lattice_index, result.measure) == (1, 3)
    facts = tile.lattice()
    assert [t["lattice"] for t in facts["tiling_lattices"]] == ["1,1,0,3", "1,2,0,3", "3,0,0,1"]
    assert [t["vertex_neighbours"] + t["edge_neighbours"] for t in facts["tiling_lattices"]] == \
        [8, 6, 6]
    with pytest.raises(ValueError, match="overlaps T"):
        tile.exact()
    # A non-primitive digit set tiles by its sublattice: index 5, measure 15 for this one, which
    # overlaps too; the twin dragon tiles Z^2.
    wide = quiltor.Tile.from_digits(4, 4, [(2, -5), (3, 0), (-6, 0), (5, -5)]).lattice()
    assert (wide["lattice_index"], wide["measure"]) == (5, 15)
    twin = quiltor.new(2, 0)
    assert twin.lattice()["overlap"] is None
    assert (twin.exact()["lattice_index"], twin.exact()["measure"]) == (1, 1)


def test_points_of_vertex_intersections():
    # 5/0: T n (T + (-1, 1)) holds (-1, 0), (-2/5, 1/5), (-18/25, -1/25), ...: infinitely many
    # points of dimension 0; T n (T + (2, 0)) is one point.
    tile = quiltor.Tile.from_digits(5, 0, [(-1, -1), (1, -1), (0, 0), (1, 1), (0, -1)])
    by = {n["lattice"]: n for n in tile.exact()["neighbours"]}
    assert by[(-1, 1)]["kind"] == "vertex" and by[(-1, 1)]["points"] is None
    assert by[(2, 0)]["kind"] == "vertex" and by[(2, 0)]["points"] == 1
    assert by[(1, 0)]["kind"] == "edge" and not by[(1, 0)]["finite"]


def test_a_megabyte_without_a_tile_says_why_at_once():
    # Every brace follows a ";" on one long line: no block, and the reason is found in one pass
    # (it once searched back to the line's start for every brace).
    with pytest.raises(ValueError, match=r"No tile found in file\. It holds no block"):
        quiltor.read(b";{" * 500000)


def _near_misses(count):
    # Sheared twin dragons with a third map off the lattice: every recognition phase runs.
    text = []
    for i in range(count):
        s = 0.4 + 0.001 * i
        a, b, c, d = 0.5 * (1 - s), 0.5 * (1 + s * s), -0.5, 0.5 * (1 + s)
        maps = [(0, 0), (0.5 - 0.5 * s, -0.5), (math.sqrt(2) / 5, math.pi / 7)]
        text.append("near%d {\r\n" % i + "".join(
            "%.9f %.9f %.9f %.9f %.9f %.9f 0.1\r\n" % (a, b, c, d, e, f) for e, f in maps) + "}\r\n")
    return "".join(text).encode("latin-1")


def test_reading_lets_other_threads_run():
    # With a switch interval of a microsecond a thread that holds the GIL lets the other run for
    # a few microseconds at a time; a read without the GIL lets it run throughout.
    texts = [_near_misses(100), b";{" * 500000 + _near_misses(1).replace(b"{", b"(")]
    previous = sys.getswitchinterval()
    sys.setswitchinterval(1e-6)
    try:
        for text in texts:
            counter = [0]
            moved = []
            done = threading.Event()

            def read():
                before = counter[0]
                try:
                    quiltor.read(text)
                except ValueError:
                    pass
                moved.append(counter[0] - before)
                done.set()

            reader = threading.Thread(target=read)
            reader.start()
            while not done.is_set():
                counter[0] += 1
            reader.join()
            assert moved[0] > 10000, moved
    finally:
        sys.setswitchinterval(previous)


# The growth of a fresh interpreter's resident set over renders, after a warm-up, in bytes.
_RENDER_GROWTH = """\
import os, quiltor
page = os.sysconf("SC_PAGE_SIZE")
def resident():
    with open("/proc/self/statm") as f:
        return int(f.read().split()[1]) * page
tile = quiltor.new(3, 0)
for _ in range(50):
    tile.render(320, 240)
before = resident()
for _ in range(1000):
    tile.render(320, 240)
print(resident() - before)
"""


def test_renders_give_their_memory_back():
    done = subprocess.run([sys.executable, "-c", _RENDER_GROWTH], capture_output=True, text=True,
                          check=True)
    growth = int(done.stdout)
    print(f"1000 renders of 320x240 grew the process by {growth / 2**20:.2f} MB")
    assert growth < 10 * 2**20


# Renders under a limit of the address space: room for nothing, then for the cells but not for
# the picture; then, the limit lifted, a render as before.
_RENDER_UNDER_A_LIMIT = """\
import resource, quiltor
tile = quiltor.new(3, 0)
before = tile.render(80, 60, threads=1)
def address_space():
    with open("/proc/self/status") as f:
        for line in f:
            if line.startswith("VmSize:"):
                return int(line.split()[1]) * 1024
side = 8192
cells = (side * side + side * side // 3) * 16
for extra in (64 << 20, cells + (64 << 20)):
    resource.setrlimit(resource.RLIMIT_AS, (address_space() + extra, resource.RLIM_INFINITY))
    try:
        tile.render(side, side, threads=1)
        print("drawn")
    except MemoryError as e:
        print("MemoryError:", e)
    resource.setrlimit(resource.RLIMIT_AS, (resource.RLIM_INFINITY, resource.RLIM_INFINITY))
print("same" if (tile.render(80, 60, threads=1) == before).all() else "changed")
"""


def test_a_render_that_memory_cannot_hold_raises_memory_error():
    done = subprocess.run([sys.executable, "-c", _RENDER_UNDER_A_LIMIT], capture_output=True,
                          text=True)
    assert done.returncode == 0, done.stderr
    assert done.stdout.splitlines() == [
        "MemoryError: no room for a window of 8192x8192",
        "MemoryError: default: not enough memory for a picture of 8192x8192",
        "same"]


def test_the_module_and_the_tool_have_the_projects_one_version(cli):
    cmake = open(os.path.join(os.path.dirname(__file__), "..", "..", "CMakeLists.txt")).read()
    project = re.search(r"project\(Quiltor VERSION ([0-9.]+)", cmake).group(1)
    assert quiltor.__version__ == project
    assert cli("--version").decode() == "quiltor-cli " + project + "\n"
