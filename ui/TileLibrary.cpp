#include "ui/TileLibrary.h"

#include <QAction>
#include <QMenu>
#include <QMenuBar>

#include "core/Tile.h"
#include "document/TileChain.h"
#include "ui/Resources.h"
#include "ui/TileView.h"

CTile* CTileLibrary::TileAt(int position) const { return ChainTileAt(renderer->tiles, position); }

int CTileLibrary::IndexOf(const CTile* tile) const { return ChainIndexOf(renderer->tiles, tile); }

int CTileLibrary::Count() const { return IndexOf(nullptr); }

CTile* CTileLibrary::NextOf(CTile* tile) const { return ChainNextOf(renderer->tiles, tile); }

CTile* CTileLibrary::PreviousOf(CTile* tile) const {
  return ChainPreviousOf(renderer->tiles, tile);
}

void CTileLibrary::Append(CTile* tile) {
  if (!tile) return;
  tile->next = nullptr;
  ChainAppend(renderer->tiles, tile);
}

void CTileLibrary::AppendChain(CTile* first) { ChainAppend(renderer->tiles, first); }

void CTileLibrary::Reverse() { ChainReverse(renderer->tiles); }

void CTileLibrary::FreeAll() { renderer->FreeTiles(); }

void CTileLibrary::Replace(CTile* chain) {
  FreeAll();
  renderer->tiles = chain;
  renderer->currentTile = chain;
}

std::optional<std::string> CTileLibrary::CurrentTileText() const {
  return ShownTileText(renderer->currentTile, renderer->boundaryMode, renderer->saveFormat);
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
