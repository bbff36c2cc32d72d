#include "ui/TileHistory.h"

CTileHistory::CTileHistory(CTileDocument& document, QObject* parent)
    : QObject(parent), core(&document.History()), document(&document) {
  // The document keeps the history's restored and changed for its own notification; only the
  // warning before a restore comes from the history itself. A blocked object tells nothing, as
  // Qt's own signals do.
  core->aboutToRestore = [this](CTile* tile) { emit aboutToRestore(tile); };
  listenKey = document.Listen([this](const CDocumentEvent& event) {
    emit documentChanged(event);
    if (event.change == DocumentChange::kRestored) emit restored(event.tile);
    if (event.change != DocumentChange::kSettings) emit changed();
  });
}

CTileHistory::~CTileHistory() {
  core->aboutToRestore = nullptr;
  document->StopListening(listenKey);
}
