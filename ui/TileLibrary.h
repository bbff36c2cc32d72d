#pragma once
// The desktop's face of the document's library: what the Tile menu lists, what Previous and Next
// set step through, and the source of the text that Copy and Save As write. The tiles and their
// order are the document's.
#include <optional>
#include <string>

class CTile;
class CTileDocument;
class QMenuBar;

class CTileLibrary {
 public:
  explicit CTileLibrary(CTileDocument& document) : document(&document) {}

  // Walks that many links from the first tile; null past the end or for a negative position.
  // Loops over the library walk the chain itself: a loop of TileAt would walk it again for
  // every tile.
  CTile* TileAt(int position) const;
  // Number of tiles before it; the library's length for a tile not in it.
  int IndexOf(const CTile* tile) const;
  int Count() const;
  // Successor, the first tile after the last one.
  CTile* NextOf(CTile* tile) const;
  // Predecessor, the last tile before the first one; the tile itself in a one-tile library.
  CTile* PreviousOf(CTile* tile) const;
  // Adds the tile (made with new) at the end as Paste adds one, and makes it current; the
  // document owns it from now on.
  void Append(CTile* tile);

  // The current tile (in boundary mode its boundary tile, when it has one) in the document's
  // save format; nullopt when there is no tile or the format cannot express it.
  std::optional<std::string> CurrentTileText() const;

  // Refills the Tile menu of the menu bar: one item per tile, checked when the tile is exact.
  void RebuildTileMenu(QMenuBar* menuBar) const;

 private:
  CTileDocument* document;
};
