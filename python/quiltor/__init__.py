"""Quiltor's engine from Python: the catalogue, tiles, their analysis and pictures.

    import quiltor
    tile = quiltor.new(2, 0)          # the twin dragon
    tile.dimension()                  # boundary dimension, as quiltor-cli dimension prints it
    tile.neighbours()                 # what the neighbour search returns (negative: no tile)
    picture = tile.render(400, 300)   # NumPy array, height x width x 3, uint8
    tile.divide()                     # the current map divided, as the Divide button does

Bad input raises ValueError with the engine's message.
"""
import os

from ._engine import Analysis, Tile, MAX_FILE_BYTES, catalogue, new, read_text

__all__ = ["Analysis", "Tile", "catalogue", "new", "read", "MAX_FILE_BYTES"]


def read(path_or_text):
    """Every tile of an .ifs file or text, in file order, as Open reads them.

    A path (str or os.PathLike) is read as a file of at most MAX_FILE_BYTES bytes; bytes, and a
    str holding a block ("{") that names no file, are taken as the text itself. Texts are 8-bit:
    a str is encoded as Latin-1, and tile texts and names come back the same way.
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
