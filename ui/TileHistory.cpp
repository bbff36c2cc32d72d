#include "ui/TileHistory.h"

CTileHistory::CTileHistory(CTileDocument& document, QObject* parent)
    : QObject(parent), core(&document.History()), document(&document) {
  // The document keeps the history's restored and changed for its own notification; only the
  // warning before a restore comes from the history itself.
  core->aboutToRestore = [this](CTile* tile) { emit aboutToRestore(tile); };
  listenKey = document.Listen([this](const CDocumentEvent& event) {
    // A blocked object tells nothing, as Qt's own signals do.
    emit documentChanged(event);
    if (event.change == DocumentChange::kRestored) emit restored(event.tile);
    if (event.change != DocumentChange::kSettings) emit changed();
  });
}

CTileHistory::CTileHistory(QObject* parent)
    : QObject(parent), own(std::make_unique<CTileUndoHistory>()), core(own.get()) {
  Connect();
}

CTileHistory::~CTileHistory() {
  core->aboutToRestore = nullptr;
  if (document) {
    document->StopListening(listenKey);
    return;
  }
  core->restored = nullptr;
  core->changed = nullptr;
}

void CTileHistory::Connect() {
  // A blocked object tells nothing, as Qt's own signals do.
  core->aboutToRestore = [this](CTile* tile) { emit aboutToRestore(tile); };
  core->restored = [this](CTile* tile) { emit restored(tile); };
  core->changed = [this] { emit changed(); };
}
