#include "ui/TileHistory.h"

CTileHistory::CTileHistory(CTileUndoHistory& core, QObject* parent) : QObject(parent), core(&core) {
  Connect();
}

CTileHistory::CTileHistory(QObject* parent)
    : QObject(parent), own(std::make_unique<CTileUndoHistory>()), core(own.get()) {
  Connect();
}

CTileHistory::~CTileHistory() {
  core->aboutToRestore = nullptr;
  core->restored = nullptr;
  core->changed = nullptr;
}

void CTileHistory::Connect() {
  // A blocked object tells nothing, as Qt's own signals do.
  core->aboutToRestore = [this](CTile* tile) { emit aboutToRestore(tile); };
  core->restored = [this](CTile* tile) { emit restored(tile); };
  core->changed = [this] { emit changed(); };
}
