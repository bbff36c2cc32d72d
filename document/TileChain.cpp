#include "document/TileChain.h"

#include "core/Tile.h"
#include "formats/SaveFormats.h"

CTile* ChainTileAt(CTile* first, int position) {
  if (position < 0) return nullptr;
  CTile* tile = first;
  for (int i = 0; tile && i < position; ++i) tile = tile->next;
  return tile;
}

int ChainIndexOf(const CTile* first, const CTile* tile) {
  int position = 0;
  for (const CTile* t = first; t && t != tile; t = t->next) ++position;
  return position;
}

CTile* ChainNextOf(CTile* first, CTile* tile) {
  if (!tile) return first;
  return tile->next ? tile->next : first;
}

CTile* ChainPreviousOf(CTile* first, CTile* tile) {
  if (!first) return nullptr;
  CTile* last = first;
  for (CTile* t = first; t; t = t->next) {
    if (t->next == tile) return t;
    last = t;
  }
  return last;
}

void ChainAppend(CTile*& first, CTile* chain) {
  if (!chain) return;
  CTile** end = &first;
  while (*end) end = &(*end)->next;
  *end = chain;
}

void ChainReverse(CTile*& first) {
  CTile* reversed = nullptr;
  CTile* tile = first;
  while (tile) {
    CTile* next = tile->next;
    tile->next = reversed;
    reversed = tile;
    tile = next;
  }
  first = reversed;
}

void ChainFree(CTile*& first) {
  while (first) {
    CTile* next = first->next;
    delete first;
    first = next;
  }
}

std::optional<std::string> ShownTileText(CTile* tile, bool boundaryMode, int format) {
  if (!tile) return std::nullopt;
  if (boundaryMode && tile->boundary) {
    // The written view is the one on screen.
    tile->boundary->position = tile->position;
    tile = tile->boundary.get();
  }
  return GetIfsText(*tile, format);
}
