"""Quiltor's engine from Python: the catalogue, tiles, their analysis and pictures.

    import quiltor
    tile = quiltor.new(2, 0)          # the twin dragon
    tile.dimension()                  # boundary dimension, as quiltor-cli dimension prints it
    tile.neighbours()                 # what the neighbour search returns (negative: no tile)
    picture = tile.render(400, 300)   # NumPy array, height x width x 3, uint8
    tile.divide()                     # the current map divided, as the Divide button does
    tile.show(boundary=True)          # a picture of the boundary; a tile shows itself in Jupyter
    quiltor.gallery(tiles, columns=4) # thumbnails with captions, for a notebook

Bad input raises ValueError with the engine's message.
"""
import base64
import html
import os
import struct
import zlib

from ._engine import Analysis, Tile, MAX_FILE_BYTES, __version__, catalogue, new, read_text

__all__ = ["Analysis", "Tile", "Picture", "catalogue", "gallery", "new", "png", "read",
           "MAX_FILE_BYTES"]

# What a tile shows in a notebook: small enough for a page of them.
PICTURE_SIZE = (240, 180)
THUMBNAIL_SIZE = (160, 120)


def read(path_or_text):
    """Every tile of an .ifs file or text, in file order, as Open reads them.

    A path (str or os.PathLike) is read as a file of at most MAX_FILE_BYTES bytes; bytes, and a
    str holding a block ("{") that names no file, are taken as the text itself. Texts are 8-bit:
    a str is encoded as Latin-1, and tile texts and names come back the same way. A block of the
    internal format that stops reading raises ValueError with its tile number, name, line and
    column in the text and the reason, as the desktop's Build and quiltor-cli say it.
    """
    if isinstance(path_or_text, (bytes, bytearray)):
        return read_text(bytes(path_or_text))
    if isinstance(path_or_text, str) and "{" in path_or_text and not os.path.isfile(path_or_text):
        return read_text(path_or_text.encode("latin-1"))
    path = os.fspath(path_or_text)
    if os.path.isdir(path):
        raise ValueError(f"{path}: is a directory")
    try:
        with open(path, "rb") as f:
            data = f.read(MAX_FILE_BYTES + 1)
    except OSError as e:
        raise ValueError(f"{path}: {e.strerror}") from None
    if len(data) > MAX_FILE_BYTES:
        raise ValueError(f"{path}: more than {MAX_FILE_BYTES} bytes, the most Open reads")
    try:
        return read_text(data)
    except ValueError as e:
        raise ValueError(f"{path}: {e}") from None


def png(pixels):
    """PNG bytes of an RGB picture: a height x width x 3 array of bytes, as Tile.render gives."""
    import numpy
    rgb = numpy.ascontiguousarray(pixels, dtype=numpy.uint8)
    if rgb.ndim != 3 or rgb.shape[2] != 3 or rgb.shape[0] < 1 or rgb.shape[1] < 1:
        raise ValueError(f"a picture is height x width x 3 bytes, not {rgb.shape}")
    height, width = rgb.shape[:2]
    # Every row with filter 0 (none) in front of its bytes.
    rows = numpy.zeros((height, width * 3 + 1), dtype=numpy.uint8)
    rows[:, 1:] = rgb.reshape(height, width * 3)

    def chunk(kind, body):
        return (struct.pack(">I", len(body)) + kind + body +
                struct.pack(">I", zlib.crc32(kind + body) & 0xFFFFFFFF))

    header = struct.pack(">IIBBBBB", width, height, 8, 2, 0, 0, 0)
    return (b"\x89PNG\r\n\x1a\n" + chunk(b"IHDR", header) +
            chunk(b"IDAT", zlib.compress(rows.tobytes(), 6)) + chunk(b"IEND", b""))


class Picture:
    """A drawn tile: pixels (height x width x 3 bytes), its PNG bytes, and a caption. Shows itself
    in Jupyter."""

    def __init__(self, pixels, caption=None):
        self.pixels = pixels
        self.caption = caption
        self._png = None

    @property
    def png(self):
        if self._png is None:
            self._png = png(self.pixels)
        return self._png

    @property
    def size(self):
        return self.pixels.shape[1], self.pixels.shape[0]

    def save(self, path):
        with open(path, "wb") as f:
            f.write(self.png)

    def _repr_png_(self):
        return self.png

    def __repr__(self):
        width, height = self.size
        return f"<quiltor.Picture {width}x{height}{' ' + repr(self.caption) if self.caption else ''}>"


def _show(self, width=None, height=None, *, boundary=False, caption=None, **options):
    """The tile drawn as quiltor-cli render draws it, without the digit markers unless asked
    (markers=True), as a Picture; boundary=True draws its boundary. Other options as render's."""
    default_width, default_height = PICTURE_SIZE
    options.setdefault("markers", False)
    pixels = self.render(width or default_width, height or default_height, boundary=boundary,
                         **options)
    return Picture(pixels, self.name if caption is None else caption)


def _tile_png(self):
    # A tile that cannot be drawn shows as text.
    try:
        return _show(self).png
    except ValueError:
        return None


Tile.show = _show
Tile._repr_png_ = _tile_png


class Gallery:
    """Thumbnails with captions in rows of `columns`: HTML in Jupyter, or one PNG (no captions)."""

    def __init__(self, pictures, columns):
        self.pictures = pictures
        self.columns = max(1, int(columns))

    def __len__(self):
        return len(self.pictures)

    def _repr_html_(self):
        cells = []
        for p in self.pictures:
            width, height = p.size
            image = base64.b64encode(p.png).decode("ascii")
            caption = html.escape(p.caption or "")
            cells.append(
                f'<figure style="margin:0;text-align:center">'
                f'<img src="data:image/png;base64,{image}" width="{width}" height="{height}" '
                f'alt="{caption}"><figcaption style="font-size:11px;font-family:monospace;'
                f'max-width:{width}px;overflow-wrap:anywhere">{caption}</figcaption></figure>')
        return (f'<div class="quiltor-gallery" style="display:grid;grid-template-columns:'
                f'repeat({self.columns}, max-content);gap:8px">' + "".join(cells) + "</div>")

    def _repr_png_(self):
        import numpy
        if not self.pictures:
            return None
        gap = 4
        width = max(p.size[0] for p in self.pictures)
        height = max(p.size[1] for p in self.pictures)
        columns = min(self.columns, len(self.pictures))
        rows = -(-len(self.pictures) // columns)
        sheet = numpy.full((rows * height + (rows - 1) * gap, columns * width + (columns - 1) * gap,
                            3), 255, dtype=numpy.uint8)
        for k, p in enumerate(self.pictures):
            y, x = divmod(k, columns)
            h, w = p.pixels.shape[:2]
            sheet[y * (height + gap):y * (height + gap) + h,
                  x * (width + gap):x * (width + gap) + w] = p.pixels
        return png(sheet)

    def __repr__(self):
        return f"<quiltor.Gallery of {len(self.pictures)} in {self.columns} columns>"


def gallery(items, columns=4, *, captions=None, width=None, height=None, boundary=False,
            threads=None):
    """Thumbnails of tiles laid out in rows of `columns`, each with its caption.

    items: tiles, Pictures, or census rows (dicts, or a pandas DataFrame of quiltor.census_view.load,
    rebuilt with quiltor.census_view.tile). captions: one text per item; by default a tile's name,
    or a row's digits, neighbours and dimension. The tiles are drawn side by side on `threads`
    threads (default: one per core), each drawing on one."""
    from concurrent.futures import ThreadPoolExecutor
    from . import census_view
    w, h = THUMBNAIL_SIZE
    w, h = width or w, height or h
    entries = census_view._items(items)
    if captions is not None:
        captions = list(captions)
        if len(captions) != len(entries):
            raise ValueError(f"{len(captions)} captions for {len(entries)} tiles")

    def draw(k):
        item, caption = entries[k]
        if captions is not None:
            caption = captions[k]
        if isinstance(item, Picture):
            return Picture(item.pixels, caption if caption is not None else item.caption)
        return _show(item, w, h, boundary=boundary, caption=caption, threads=1)

    workers = threads or os.cpu_count() or 1
    with ThreadPoolExecutor(max_workers=max(1, workers)) as pool:
        pictures = list(pool.map(draw, range(len(entries))))
    return Gallery(pictures, columns)
