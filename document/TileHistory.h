#pragma once
// The undo history of a library: one list of steps per tile, so that choosing another tile and
// coming back keeps what can be undone. An edit is a snapshot of the tile before it; undo and
// redo exchange the tile's contents with the step's snapshot, so both directions restore exact
// values. No toolkit: the desktop wraps it in Qt signals.
#include <functional>
#include <map>
#include <memory>
#include <string>
#include <vector>

class CTile;

// Exchanges everything a tile holds except its library link and its reader's budget.
void SwapTileContents(CTile& a, CTile& b);
// A copy of the tile as it stands, name, view and analysis included; null when it has no maps
// to copy.
std::unique_ptr<CTile> SnapshotTile(const CTile& tile);

class CTileUndoHistory {
 public:
  CTileUndoHistory();
  ~CTileUndoHistory();
  CTileUndoHistory(const CTileUndoHistory&) = delete;
  CTileUndoHistory& operator=(const CTileUndoHistory&) = delete;

  // Takes the snapshot of the tile before an edit named name ("Set Digit", "Divide", ...).
  void BeginEdit(CTile& tile, const std::string& name);
  // Records the edit begun last as one undo step, unless it left the tile's text as it was;
  // true when a step was recorded.
  bool EndEdit();
  // Forgets the edit begun last.
  void CancelEdit();

  // The tile whose steps Undo and Redo work on; null: none.
  void SetCurrentTile(CTile* tile);
  CTile* CurrentTile() const { return current; }
  // Drops every tile's history and file name (the tiles are about to be freed).
  void Clear();
  // Drops one tile's (it leaves the library).
  void Forget(const CTile* tile);

  bool CanUndo() const;
  bool CanRedo() const;
  // The name of the step Undo or Redo would take; empty for none.
  std::string UndoText() const;
  std::string RedoText() const;
  // False where there was nothing to undo or redo.
  bool Undo();
  bool Redo();

  // Some tile was changed since it was read or last saved, or was added (New, Paste) since.
  bool IsModified() const;
  // The tile joined the library after the last read or save: it exists nowhere else yet.
  void MarkAdded(const CTile* tile);
  // The tile's present state is the saved one.
  void MarkSaved(const CTile* tile);
  // Every tile's present state is the saved one.
  void MarkAllSaved();

  // The file a tile was read from or last written to; empty for none.
  std::string FilePath(const CTile* tile) const;
  void SetFilePath(const CTile* tile, const std::string& path);

  // Told before and after undo or redo exchange a tile's contents (so that a build working on
  // the tile can be stopped first), and after every change of what can be undone, redone or
  // saved. Each may be left empty.
  std::function<void(CTile*)> aboutToRestore;
  std::function<void(CTile*)> restored;
  std::function<void()> changed;

 private:
  struct CStep {
    std::string name;
    std::unique_ptr<CTile> other;  // the tile's other state: before the edit, or after it
  };
  struct CRecord {
    std::vector<CStep> steps;
    size_t done = 0;  // steps [0, done) are undoable, [done, size) redoable
    // The number of done steps of the saved state; -1 when that state can no longer be reached.
    long long clean = 0;
    std::string path;
    bool added = false;
  };
  CRecord* RecordOf(const CTile* tile);
  const CRecord* Find(const CTile* tile) const;
  void Exchange(CTile& tile, CStep& step);
  void Changed() const;

  std::map<const CTile*, CRecord> records;
  CTile* current = nullptr;
  CTile* editTile = nullptr;
  std::unique_ptr<CTile> editBefore;
  std::string editName;
};
