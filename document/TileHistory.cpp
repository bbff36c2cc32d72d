/*
 * Keeps undo steps per tile, keyed by the tile's address, by swapping whole tile contents instead
 * of replaying edits. BeginEdit holds a snapshot aside, and EndEdit turns it into a step of that
 * tile's record or drops it when the text is unchanged. Undo and Redo move the record's done count
 * and swap the tile with the step's snapshot. The modified state comes from comparing that count
 * with the one at the last save.
 */
#include "document/TileHistory.h"

#include <optional>
#include <utility>

#include "core/Tile.h"
#include "formats/SaveFormats.h"

void SwapTileContents(CTile& a, CTile& b) {
  using std::swap;
  // The chains and the current pointers into them change hands together; a currentMap left behind
  // would point into the other tile's maps. The tiles keep their addresses, so records keyed by
  // them still fit.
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

CTileUndoHistory::CTileUndoHistory() = default;
CTileUndoHistory::~CTileUndoHistory() = default;

// Creates an empty record on first use, unlike Find, which the const queries use so that asking
// about a tile adds nothing.
CTileUndoHistory::CRecord* CTileUndoHistory::RecordOf(const CTile* tile) {
  return tile ? &records[tile] : nullptr;
}

const CTileUndoHistory::CRecord* CTileUndoHistory::Find(const CTile* tile) const {
  auto found = records.find(tile);
  return found == records.end() ? nullptr : &found->second;
}

void CTileUndoHistory::Changed() const {
  if (changed) changed();
}

void CTileUndoHistory::BeginEdit(CTile& tile, const std::string& name) {
  editTile = &tile;
  editBefore = SnapshotTile(tile);
  editName = name;
}

bool CTileUndoHistory::EndEdit() {
  CTile* tile = editTile;
  std::unique_ptr<CTile> before = std::move(editBefore);
  editTile = nullptr;
  if (!tile || !before) return false;
  // The pending edit is already cleared, so a second EndEdit records nothing. Where the old state
  // cannot be written as text, the step is recorded without a comparison.
  const std::optional<std::string> was = InternalText(*before);
  if (was && was == InternalText(*tile)) return false;
  CRecord& record = *RecordOf(tile);
  // A new edit drops the redoable steps: with 5 steps and done 3, two go and the new one makes 4.
  // A clean of 5 becomes -1, while a clean of 2 stays reachable by undo.
  record.steps.resize(record.done);
  // The saved state was among the steps redo would have taken: no undo reaches it again.
  if (record.clean > static_cast<long long>(record.done)) record.clean = -1;
  record.steps.push_back(CStep{editName, std::move(before)});
  record.done = record.steps.size();
  Changed();
  return true;
}

void CTileUndoHistory::CancelEdit() {
  editTile = nullptr;
  editBefore.reset();
}

void CTileUndoHistory::SetCurrentTile(CTile* tile) {
  current = tile;
  Changed();
}

void CTileUndoHistory::Clear() {
  CancelEdit();
  current = nullptr;
  records.clear();
  Changed();
}

void CTileUndoHistory::Forget(const CTile* tile) {
  if (editTile == tile) CancelEdit();
  if (current == tile) current = nullptr;
  records.erase(tile);
  Changed();
}

bool CTileUndoHistory::CanUndo() const {
  const CRecord* record = Find(current);
  return record && record->done > 0;
}

bool CTileUndoHistory::CanRedo() const {
  const CRecord* record = Find(current);
  return record && record->done < record->steps.size();
}

std::string CTileUndoHistory::UndoText() const {
  return CanUndo() ? Find(current)->steps[Find(current)->done - 1].name : std::string();
}

std::string CTileUndoHistory::RedoText() const {
  return CanRedo() ? Find(current)->steps[Find(current)->done].name : std::string();
}

void CTileUndoHistory::Exchange(CTile& tile, CStep& step) {
  if (aboutToRestore) aboutToRestore(&tile);
  SwapTileContents(tile, *step.other);
  if (restored) restored(&tile);
}

bool CTileUndoHistory::Undo() {
  if (!CanUndo()) return false;
  CRecord& record = *RecordOf(current);
  // The count drops first, so it indexes the step to take back: from done 3, Undo swaps steps[2]
  // and leaves done at 2. The step then holds the edited state, and Redo swaps that same steps[2]
  // back.
  --record.done;
  Exchange(*current, record.steps[record.done]);
  Changed();
  return true;
}

bool CTileUndoHistory::Redo() {
  if (!CanRedo()) return false;
  CRecord& record = *RecordOf(current);
  CStep& step = record.steps[record.done];
  ++record.done;
  Exchange(*current, step);
  Changed();
  return true;
}

bool CTileUndoHistory::IsModified() const {
  for (const auto& [tile, record] : records)
    if (record.added || record.clean != static_cast<long long>(record.done)) return true;
  return false;
}

void CTileUndoHistory::MarkAdded(const CTile* tile) {
  RecordOf(tile)->added = true;
  Changed();
}

void CTileUndoHistory::MarkSaved(const CTile* tile) {
  CRecord& record = *RecordOf(tile);
  record.clean = static_cast<long long>(record.done);
  record.added = false;
  Changed();
}

void CTileUndoHistory::MarkAllSaved() {
  // Tiles without a record need no visit, since IsModified looks only at records.
  for (auto& [tile, record] : records) {
    record.clean = static_cast<long long>(record.done);
    record.added = false;
  }
  Changed();
}

std::string CTileUndoHistory::FilePath(const CTile* tile) const {
  const CRecord* record = Find(tile);
  return record ? record->path : std::string();
}

void CTileUndoHistory::SetFilePath(const CTile* tile, const std::string& path) {
  RecordOf(tile)->path = path;
  Changed();
}
