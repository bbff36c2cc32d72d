#pragma once
// The desktop's face of the document's undo history (document/TileHistory.h) and of its one
// notification: the same history with Qt's strings, and the document's changes as Qt signals,
// for the frame, the menus and the title.
#include <QObject>
#include <QString>

#include "document/TileDocument.h"
#include "document/TileHistory.h"

class CTile;

class CTileHistory : public QObject {
  Q_OBJECT

 public:
  // The face of a document's history, telling what the document tells.
  explicit CTileHistory(CTileDocument& document, QObject* parent = nullptr);
  ~CTileHistory() override;

  // What the edits of document/TileEdits.h take: they own the snapshot and the step.
  CTileUndoHistory& Core() { return *core; }

  void Clear() { core->Clear(); }

  bool CanUndo() const { return core->CanUndo(); }
  bool CanRedo() const { return core->CanRedo(); }
  QString UndoText() const { return QString::fromStdString(core->UndoText()); }
  QString RedoText() const { return QString::fromStdString(core->RedoText()); }
  // Through the document: it tells what was restored.
  void Undo() { document->Undo(); }
  void Redo() { document->Redo(); }

  bool IsModified() const { return core->IsModified(); }
  void MarkSaved(const CTile* tile) { core->MarkSaved(tile); }
  void MarkAllSaved() { core->MarkAllSaved(); }

  QString FilePath(const CTile* tile) const { return QString::fromStdString(core->FilePath(tile)); }
  void SetFilePath(const CTile* tile, const QString& path) {
    core->SetFilePath(tile, path.toStdString());
  }

 signals:
  // Before and after undo or redo exchange a tile's contents (delivered directly, so that a
  // build working on the tile can be stopped first).
  void aboutToRestore(CTile* tile);
  void restored(CTile* tile);
  // Undo or redo became possible or impossible, a step was added or the saved state changed
  // (told after every change of the document but the settings).
  void changed();
  // Every change of the document, as it tells it (delivered directly, in the document's order,
  // before changed).
  void documentChanged(const CDocumentEvent& event);

 private:
  CTileUndoHistory* core;
  CTileDocument* document;
  int listenKey = -1;
};
