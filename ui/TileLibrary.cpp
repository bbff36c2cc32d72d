/*
 * Answers questions about the document's tiles by walking their chain afresh on each call, keeping
 * no list of its own that could fall out of step. The Tile menu is the one copy made, so it shows
 * the library as it stood at the last rebuild.
 */
#include "ui/TileLibrary.h"

#include <QAction>
#include <QMenu>
#include <QMenuBar>
#include <memory>

#include "core/Tile.h"
#include "document/TileChain.h"
#include "document/TileDocument.h"
#include "ui/Resources.h"

CTile* CTileLibrary::TileAt(int position) const { return document->TileAt(position); }

int CTileLibrary::IndexOf(const CTile* tile) const { return document->IndexOf(tile); }

int CTileLibrary::Count() const { return document->Count(); }

CTile* CTileLibrary::NextOf(CTile* tile) const { return ChainNextOf(document->First(), tile); }

CTile* CTileLibrary::PreviousOf(CTile* tile) const {
  return ChainPreviousOf(document->First(), tile);
}

void CTileLibrary::Append(CTile* tile) { document->Add(std::unique_ptr<CTile>(tile)); }

std::optional<std::string> CTileLibrary::CurrentTileText() const { return document->CurrentText(); }

void CTileLibrary::RebuildTileMenu(QMenuBar* menuBar) const {
  if (!menuBar) return;
  QMenu* menu = nullptr;
  const QList<QAction*> bar = menuBar->actions();
  // The menu is recognised by its first item's data rather than its title; an empty menu is passed
  // over.
  for (qsizetype i = bar.size() - 1; i >= 0 && !menu; --i) {
    QMenu* sub = bar[i]->menu();
    if (!sub || sub->actions().isEmpty()) continue;
    if (sub->actions().first()->data().toInt() == ID_TILE_FIRST) menu = sub;
  }
  if (!menu) return;
  const QList<QAction*> items = menu->actions();
  for (qsizetype i = items.size() - 1; i >= 0; --i) {
    menu->removeAction(items[i]);
    // Deleted from the event loop, so that an item whose own signal led here outlives its handler.
    items[i]->deleteLater();
  }
  int position = 0;
  // Item ids are ID_TILE_FIRST plus the position, up to and including ID_TILE_LAST; tiles beyond
  // that range get no item.
  for (const CTile* tile = document->First(); tile && position <= ID_TILE_LAST - ID_TILE_FIRST;
       tile = tile->next, ++position) {
    const char* name = tile->Name();
    QAction* item = menu->addAction(QString::fromLatin1(name ? name : ""));
    item->setData(ID_TILE_FIRST + position);
    item->setCheckable(true);
    item->setChecked(tile->IsExact());
  }
}
