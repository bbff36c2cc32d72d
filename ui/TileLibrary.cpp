#include "ui/TileLibrary.h"

#include <QAction>
#include <QMenu>
#include <QMenuBar>

#include "core/Tile.h"
#include "formats/SaveFormats.h"
#include "ui/Resources.h"
#include "ui/TileView.h"

CTile* CTileLibrary::TileAt(int position) const {
  if (position < 0) return nullptr;
  CTile* tile = renderer->tiles;
  for (int i = 0; tile && i < position; ++i) tile = tile->next;
  return tile;
}

int CTileLibrary::IndexOf(const CTile* tile) const {
  int position = 0;
  for (const CTile* t = renderer->tiles; t && t != tile; t = t->next) ++position;
  return position;
}

int CTileLibrary::Count() const { return IndexOf(nullptr); }

CTile* CTileLibrary::NextOf(CTile* tile) const {
  if (!tile) return renderer->tiles;
  return tile->next ? tile->next : renderer->tiles;
}

CTile* CTileLibrary::PreviousOf(CTile* tile) const {
  CTile* first = renderer->tiles;
  if (!first) return nullptr;
  CTile* last = first;
  for (CTile* t = first; t; t = t->next) {
    if (t->next == tile) return t;
    last = t;
  }
  // The first tile (or one not in the library): wrap to the last.
  return last;
}

void CTileLibrary::Append(CTile* tile) {
  if (!tile) return;
  tile->next = nullptr;
  if (!renderer->tiles) {
    renderer->tiles = tile;
    return;
  }
  CTile* last = renderer->tiles;
  while (last->next) last = last->next;
  last->next = tile;
}

void CTileLibrary::AppendChain(CTile* first) {
  if (!first) return;
  CTile** end = &renderer->tiles;
  while (*end) end = &(*end)->next;
  *end = first;
}

void CTileLibrary::Reverse() {
  CTile* reversed = nullptr;
  CTile* tile = renderer->tiles;
  while (tile) {
    CTile* next = tile->next;
    tile->next = reversed;
    reversed = tile;
    tile = next;
  }
  renderer->tiles = reversed;
}

void CTileLibrary::FreeAll() { renderer->FreeTiles(); }

void CTileLibrary::Replace(CTile* chain) {
  FreeAll();
  renderer->tiles = chain;
  renderer->currentTile = chain;
}

std::optional<std::string> CTileLibrary::CurrentTileText() const {
  CTile* tile = renderer->currentTile;
  if (!tile) return std::nullopt;
  if (renderer->boundaryMode && tile->boundary) {
    // The written view is the one on screen.
    tile->boundary->position = tile->position;
    tile = tile->boundary.get();
  }
  return GetIfsText(*tile, renderer->saveFormat);
}

void CTileLibrary::RebuildTileMenu(QMenuBar* menuBar) const {
  if (!menuBar) return;
  QMenu* menu = nullptr;
  const QList<QAction*> bar = menuBar->actions();
  for (qsizetype i = bar.size() - 1; i >= 0 && !menu; --i) {
    QMenu* sub = bar[i]->menu();
    if (!sub || sub->actions().isEmpty()) continue;
    if (sub->actions().first()->data().toInt() == ID_TILE_FIRST) menu = sub;
  }
  if (!menu) return;
  const QList<QAction*> items = menu->actions();
  for (qsizetype i = items.size() - 1; i >= 0; --i) {
    menu->removeAction(items[i]);
    items[i]->deleteLater();
  }
  int position = 0;
  for (const CTile* tile = renderer->tiles; tile && position <= ID_TILE_LAST - ID_TILE_FIRST;
       tile = tile->next, ++position) {
    const char* name = tile->Name();
    QAction* item = menu->addAction(QString::fromLatin1(name ? name : ""));
    item->setData(ID_TILE_FIRST + position);
    item->setCheckable(true);
    item->setChecked(tile->IsExact());
  }
}
