/*
 * Turns each request on a tile into one change that either holds as a whole or is put back. The
 * edits begin on the history while the tile is still unchanged, make the change, mark the boundary
 * stale, then end or cancel through Finish. A null history is allowed and only means that no step
 * is recorded. The last two functions fill fresh tiles and involve no history.
 */
#include "document/TileEdits.h"

#include "core/Tile.h"
#include "document/TileHistory.h"
#include "formats/TextParser.h"

namespace {

// A map's plane form with what it was made from, to put back where a step fails.
struct CMapState {
  int element;
  CVector2 digit;
  CAffineMap2 geometry;
  double ratio;
  explicit CMapState(const CIfsMap& map)
      : element(map.element), digit(map.digit), geometry(map.geometry), ratio(map.ratio) {}
  void Restore(CIfsMap& map) const {
    map.element = element;
    map.digit = digit;
    map.geometry = geometry;
    map.ratio = ratio;
  }
};

// The edit begun on the history ends as a step, or is forgotten where it failed.
void Finish(CTileUndoHistory* history, bool done) {
  if (!history) return;
  if (done)
    history->EndEdit();
  else
    history->CancelEdit();
}

}  // namespace

TileChange EditSetDigit(CTile& tile, CIfsMap& map, CVector2 digit, CTileUndoHistory* history) {
  if (!tile.numberSystem) return TileChange::kNone;
  // MapGeometry works from the digit already stored in the map, so the old digit and plane form
  // are kept here to put back when it fails.
  const CMapState was(map);
  if (history) history->BeginEdit(tile, "Set Digit");
  map.digit = digit;
  const bool done = tile.numberSystem->MapGeometry(map);
  if (!done) was.Restore(map);
  if (done) tile.boundaryDirty = true;
  Finish(history, done);
  return done ? TileChange::kDigitMoved : TileChange::kNone;
}

TileChange EditSetElement(CTile& tile, CIfsMap& map, int element, CTileUndoHistory* history) {
  if (!tile.numberSystem) return TileChange::kNone;
  // With the element unchanged there is no geometry to compute, no step to record and no boundary
  // to mark stale; at most the current map moves.
  if (element == map.element) {
    if (&map == tile.currentMap) return TileChange::kNone;
    tile.currentMap = &map;
    return TileChange::kCurrentMap;
  }
  const CMapState was(map);
  if (history) history->BeginEdit(tile, "Set Rotation");
  map.element = element;
  const bool done = tile.numberSystem->MapGeometry(map);
  if (done) {
    tile.currentMap = &map;
    tile.boundaryDirty = true;
  } else {
    was.Restore(map);
  }
  Finish(history, done);
  return done ? TileChange::kMapChanged : TileChange::kNone;
}

TileChange EditDivide(CTile& tile, CIfsMap* map, int mapLimit, CTileUndoHistory* history,
                      const char** whyNot) {
  // Checked before BeginEdit, so a refusal has nothing to cancel. With mapLimit 10 a result of 10
  // maps passes and 11 is refused. With mapLimit 0 the count is not tested and Divide alone
  // decides.
  const int after = tile.MapsAfterDivide(map);
  if (mapLimit > 0 && (after < 0 || after > mapLimit)) {
    if (whyNot) *whyNot = after < 0 ? "the maps cannot be divided" : "too many maps";
    return TileChange::kNone;
  }
  if (history) history->BeginEdit(tile, "Divide");
  // Divide leaves the tile as it was where it fails.
  const bool done = tile.Divide(map, whyNot);
  if (done) tile.boundaryDirty = true;
  Finish(history, done);
  return done ? TileChange::kMapsReplaced : TileChange::kNone;
}

TileChange EditBuildFromText(CTile& tile, const std::string& text, CTileUndoHistory* history,
                             CReadResult* read) {
  // Read into a scratch tile first: a text that does not read must not cost the tile.
  CIfsTextParser parser;
  {
    CTile trial;
    trial.Init();
    CReadResult result = parser.ReadInternal(text.c_str(), trial);
    if (read) *read = result;
    if (!result.ok) return TileChange::kNone;
  }
  if (history) history->BeginEdit(tile, "Build");
  // The same text has just been read into the scratch tile, so this result is not looked at and
  // the step counts as done.
  parser.ReadInternal(text.c_str(), tile);
  tile.boundaryDirty = true;
  Finish(history, true);
  return TileChange::kMapsReplaced;
}

std::unique_ptr<CTile> NewCatalogueTile(int digits, int index, const std::string& name) {
  auto tile = std::make_unique<CTile>();
  tile->Init();
  tile->CreateFromCatalogue(digits, index);
  if (!tile->sets) return nullptr;
  tile->SetName(name.c_str());
  tile->currentMap = tile->maps;
  tile->currentSet = tile->sets;
  return tile;
}

bool PlaceDigits(CTile& tile, const std::vector<CVector2>& digits) {
  if (!tile.numberSystem) return false;
  size_t i = 0;
  for (CIfsMap* m = tile.maps; m; m = m->next, ++i) {
    // Three maps with two digits stop here at i = 2, the first two maps already changed; with four
    // digits the loop ends at i = 3 and the check after it fails.
    if (i >= digits.size()) return false;
    m->digit = digits[i];
    if (!tile.numberSystem->MapGeometry(*m)) return false;
  }
  if (i != digits.size()) return false;
  tile.NumberMaps();
  tile.Analyse();
  tile.currentSet = tile.sets;
  tile.currentMap = tile.maps;
  tile.LocateSets();
  tile.boundaryDirty = true;
  return true;
}
