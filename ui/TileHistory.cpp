#include "ui/TileHistory.h"

#include <QUndoCommand>
#include <optional>
#include <string>
#include <utility>

#include "core/Tile.h"
#include "formats/SaveFormats.h"

void SwapTileContents(CTile& a, CTile& b) {
  using std::swap;
  swap(a.name, b.name);
  swap(a.maps, b.maps);
  swap(a.sets, b.sets);
  swap(a.components, b.components);
  swap(a.componentCount, b.componentCount);
  swap(a.currentMap, b.currentMap);
  swap(a.currentSet, b.currentSet);
  swap(a.boundary, b.boundary);
  swap(a.position, b.position);
  swap(a.numberSystem, b.numberSystem);
  // A boundary built before the exchange may belong to either side's maps.
  a.boundaryDirty = true;
  b.boundaryDirty = true;
}

std::unique_ptr<CTile> SnapshotTile(const CTile& tile) {
  std::unique_ptr<CTile> copy = tile.Copy();
  if (!copy) return nullptr;
  copy->SetName(tile.Name());
  copy->position = tile.position;
  copy->Analyse();
  copy->LocateSets();
  // The view is the tile's own, not the one LocateSets would place.
  copy->position = tile.position;
  return copy;
}

namespace {

std::optional<std::string> InternalText(const CTile& tile) {
  return GetIfsText(const_cast<CTile&>(tile), kFormatInternal);
}

}  // namespace

// One edit of a tile: the other state of the tile waits here and changes places with the live
// tile's contents on every undo and redo.
class CTileEditCommand : public QUndoCommand {
 public:
  CTileEditCommand(CTileHistory& history, CTile& tile, std::unique_ptr<CTile> other,
                   const QString& name)
      : QUndoCommand(name), history(history), tile(tile), other(std::move(other)) {}

  void undo() override { Exchange(); }
  void redo() override {
    // Pushed after the edit was made: the first redo has nothing to do.
    if (pushed) {
      pushed = false;
      return;
    }
    Exchange();
  }

 private:
  void Exchange() {
    emit history.aboutToRestore(&tile);
    SwapTileContents(tile, *other);
    emit history.restored(&tile);
  }

  CTileHistory& history;
  CTile& tile;
  std::unique_ptr<CTile> other;
  bool pushed = true;
};

CTileHistory::CTileHistory(QObject* parent) : QObject(parent) {
  connect(&group, &QUndoGroup::canUndoChanged, this, &CTileHistory::changed);
  connect(&group, &QUndoGroup::canRedoChanged, this, &CTileHistory::changed);
  connect(&group, &QUndoGroup::undoTextChanged, this, &CTileHistory::changed);
  connect(&group, &QUndoGroup::redoTextChanged, this, &CTileHistory::changed);
  connect(&group, &QUndoGroup::cleanChanged, this, &CTileHistory::changed);
  connect(&group, &QUndoGroup::indexChanged, this, &CTileHistory::changed);
}

CTileHistory::~CTileHistory() {
  group.setActiveStack(nullptr);
  records.clear();
}

CTileHistory::CRecord& CTileHistory::RecordOf(const CTile* tile) {
  CRecord& record = records[tile];
  if (!record.stack) {
    record.stack = std::make_unique<QUndoStack>();
    group.addStack(record.stack.get());
  }
  return record;
}

QUndoStack* CTileHistory::StackOf(const CTile* tile) { return RecordOf(tile).stack.get(); }

void CTileHistory::BeginEdit(CTile& tile, const QString& name) {
  editTile = &tile;
  editBefore = SnapshotTile(tile);
  editName = name;
}

void CTileHistory::EndEdit() {
  CTile* tile = editTile;
  std::unique_ptr<CTile> before = std::move(editBefore);
  editTile = nullptr;
  if (!tile || !before) return;
  const std::optional<std::string> was = InternalText(*before);
  if (was && was == InternalText(*tile)) return;
  StackOf(tile)->push(new CTileEditCommand(*this, *tile, std::move(before), editName));
}

void CTileHistory::CancelEdit() {
  editTile = nullptr;
  editBefore.reset();
}

void CTileHistory::SetCurrentTile(CTile* tile) {
  group.setActiveStack(tile ? StackOf(tile) : nullptr);
  emit changed();
}

void CTileHistory::Clear() {
  CancelEdit();
  group.setActiveStack(nullptr);
  records.clear();
  emit changed();
}

bool CTileHistory::CanUndo() const { return group.canUndo(); }
bool CTileHistory::CanRedo() const { return group.canRedo(); }
QString CTileHistory::UndoText() const { return group.undoText(); }
QString CTileHistory::RedoText() const { return group.redoText(); }
void CTileHistory::Undo() { group.undo(); }
void CTileHistory::Redo() { group.redo(); }

bool CTileHistory::IsModified() const {
  for (const auto& [tile, record] : records)
    if (record.added || (record.stack && !record.stack->isClean())) return true;
  return false;
}

void CTileHistory::MarkAdded(const CTile* tile) {
  RecordOf(tile).added = true;
  emit changed();
}

void CTileHistory::MarkSaved(const CTile* tile) {
  CRecord& record = RecordOf(tile);
  record.stack->setClean();
  record.added = false;
  emit changed();
}

void CTileHistory::MarkAllSaved() {
  for (auto& [tile, record] : records) {
    if (record.stack) record.stack->setClean();
    record.added = false;
  }
  emit changed();
}

QString CTileHistory::FilePath(const CTile* tile) const {
  auto found = records.find(tile);
  return found == records.end() ? QString() : found->second.path;
}

void CTileHistory::SetFilePath(const CTile* tile, const QString& path) {
  // No undo stack yet: a tile gets one when it is edited or made current, so that opening many
  // tiles does not fill the undo group (whose list of stacks is searched on every change).
  records[tile].path = path;
  emit changed();
}
