#pragma once
// The undo history of the library: one stack per tile, so that choosing another tile and coming
// back keeps what can be undone; an edit is a snapshot of the tile before it, and undo and redo
// exchange the tile's contents with that snapshot, so both directions restore exact values.
#include <QObject>
#include <QString>
#include <QUndoGroup>
#include <QUndoStack>
#include <map>
#include <memory>

class CTile;

// Exchanges everything a tile holds except its library link and its reader's budget.
void SwapTileContents(CTile& a, CTile& b);
// A copy of the tile as it stands, name, view and analysis included; null when it has no maps
// to copy.
std::unique_ptr<CTile> SnapshotTile(const CTile& tile);

class CTileHistory : public QObject {
  Q_OBJECT

 public:
  explicit CTileHistory(QObject* parent = nullptr);
  ~CTileHistory() override;

  // Takes the snapshot of the tile before an edit named name ("Set Digit", "Divide", ...).
  void BeginEdit(CTile& tile, const QString& name);
  // Records the edit begun last as one undo step, unless it left the tile's text as it was.
  void EndEdit();
  // Forgets the edit begun last.
  void CancelEdit();

  // The stack of the tile becomes the one Undo and Redo work on.
  void SetCurrentTile(CTile* tile);
  // Drops every tile's history and file name (the tiles are about to be freed).
  void Clear();

  bool CanUndo() const;
  bool CanRedo() const;
  QString UndoText() const;
  QString RedoText() const;
  void Undo();
  void Redo();

  // Some tile was changed since it was read or last saved, or was added (New, Paste) since.
  bool IsModified() const;
  // The tile joined the library after the last read or save: it exists nowhere else yet.
  void MarkAdded(const CTile* tile);
  // The tile's present state is the saved one.
  void MarkSaved(const CTile* tile);
  // Every tile's present state is the saved one.
  void MarkAllSaved();

  // The file a tile was read from or last written to; empty for none.
  QString FilePath(const CTile* tile) const;
  void SetFilePath(const CTile* tile, const QString& path);

  QUndoStack* StackOf(const CTile* tile);

 signals:
  // Before and after undo or redo exchange a tile's contents (delivered directly, so that a
  // build working on the tile can be stopped first).
  void aboutToRestore(CTile* tile);
  void restored(CTile* tile);
  // Undo or redo became possible or impossible, a step was added or the saved state changed.
  void changed();

 private:
  friend class CTileEditCommand;
  struct CRecord {
    std::unique_ptr<QUndoStack> stack;
    QString path;
    bool added = false;
  };
  CRecord& RecordOf(const CTile* tile);

  QUndoGroup group;
  std::map<const CTile*, CRecord> records;
  CTile* editTile = nullptr;
  std::unique_ptr<CTile> editBefore;
  QString editName;
};
