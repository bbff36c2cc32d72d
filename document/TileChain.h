#pragma once
// The library's chain of tiles (linked through CTile::next, in library order, which is
// behaviour), as the document and the desktop's library walk it, and the text of the tile shown.
#include <optional>
#include <string>

#include "core/SaveFormat.h"

class CTile;

// Walks that many links from first; null past the end or for a negative position.
CTile* ChainTileAt(CTile* first, int position);
// Number of tiles before it; the chain's length for a tile not in it.
int ChainIndexOf(const CTile* first, const CTile* tile);
// Successor, first after the last tile; first for null.
CTile* ChainNextOf(CTile* first, CTile* tile);
// Predecessor, the last tile before the first one (or one not in the chain); the tile itself in
// a chain of one.
CTile* ChainPreviousOf(CTile* first, CTile* tile);
// Adds a chain at the end, in its order, in one walk.
void ChainAppend(CTile*& first, CTile* chain);
void ChainReverse(CTile*& first);
// Deletes every tile (each made with new); first becomes null.
void ChainFree(CTile*& first);

// The name New offers: the first of tile1, tile2, ... that no tile of the chain is called yet
// (of n tiles, one of the first n + 1 names is free).
std::string FreeTileName(const CTile* first);

// The tile as Copy and Save As write it in that save format: in boundary mode its boundary tile
// where it has one (with the tile's view); nullopt for no tile or a format that cannot express
// it.
std::optional<std::string> ShownTileText(CTile* tile, bool boundaryMode, SaveFormat format);
