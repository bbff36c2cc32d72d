/*
 * Walks and relinks a singly linked chain of tiles through their next pointers. No length or tail
 * is stored, so positions, predecessors and the end are found by walking from the head. Functions
 * that may change the head take it by reference.
 */
#include "document/TileChain.h"

#include <cstdlib>
#include <cstring>
#include <vector>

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
    // No link leads to the head, so for it the walk runs out and gives the last tile, closing the
    // ring that ChainNextOf follows forwards.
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

std::string FreeTileName(const CTile* first) {
  std::vector<bool> taken;
  for (const CTile* tile = first; tile; tile = tile->next) taken.push_back(false);
  // One slot more than there are tiles, so one stays free even if each tile claims another: tile1
  // and tile3 mark slots 1 and 3 of three, giving tile2.
  taken.push_back(false);
  for (const CTile* tile = first; tile; tile = tile->next) {
    const char* name = tile->Name();
    if (!name || std::strncmp(name, "tile", 4) != 0 || name[4] < '1' || name[4] > '9') continue;
    char* end = nullptr;
    const unsigned long n = std::strtoul(name + 4, &end, 10);
    // Trailing characters or a number beyond the slots claim nothing; the leading digit 1 to 9
    // keeps n - 1 from wrapping.
    if (*end == '\0' && n <= taken.size()) taken[n - 1] = true;
  }
  for (size_t n = 1; n <= taken.size(); ++n)
    if (!taken[n - 1]) return "tile" + std::to_string(n);
  return std::string();
}

std::optional<std::string> ShownTileText(CTile* tile, bool boundaryMode, SaveFormat format) {
  if (!tile) return std::nullopt;
  if (boundaryMode && tile->boundary) {
    // The written view is the one on screen.
    tile->boundary->position = tile->position;
    tile = tile->boundary.get();
  }
  return GetIfsText(*tile, format);
}
