#pragma once
// The edits of a tile, each with its whole protocol: the undo snapshot, the change, the maps'
// plane forms, the boundary marked stale, the undo step. Each fails as a unit: where a step
// fails, the tile is as it was and no undo step is left. What follows an edit outside the tile
// (the digit markers, a build) is told by its TileChange.
#include <memory>
#include <string>
#include <vector>

#include "core/Matrix2.h"
#include "formats/ReadResult.h"

class CTile;
class CTileUndoHistory;
struct CIfsMap;

// What an edit changed, so that whoever shows the tile knows what to redo.
enum class TileChange {
  kNone,          // nothing (the edit failed or changed nothing)
  kDigitMoved,    // a map's digit: the markers stay, the sets are located again
  kMapChanged,    // a map's element (and the current map): the markers are laid out again
  kMapsReplaced,  // maps went and came (Divide, Build): the markers named maps that are gone
  kCurrentMap,    // another current map: the markers of that one
};

// Set Digit: the map gets that digit. Fails where the number system has no map for it.
TileChange EditSetDigit(CTile& tile, CIfsMap& map, CVector2 digit, CTileUndoHistory* history);
// Set Rotation: the map gets that group element and becomes the current map; choosing the
// element it has makes it the current map only. Fails where the element gives no map.
TileChange EditSetElement(CTile& tile, CIfsMap& map, int element, CTileUndoHistory* history);
// Divide of the map (null: the current map) of an exact tile into at most mapLimit maps (0: no
// limit). Fails, with why in whyNot when given, where Divide cannot or the tile would have more.
TileChange EditDivide(CTile& tile, CIfsMap* map, int mapLimit, CTileUndoHistory* history,
                      const char** whyNot = nullptr);
// Build: the tile becomes what the text in the internal format says, read as Open reads it (its
// sets located). Fails where the text does not read, and then says where and why in read when
// given.
TileChange EditBuildFromText(CTile& tile, const std::string& text, CTileUndoHistory* history,
                             CReadResult* read = nullptr);

// New's tile: the standard digit tile of a catalogue entry with that name, its first map and set
// current; null where the catalogue has no such entry (the tile would be empty, neither drawn
// nor written).
std::unique_ptr<CTile> NewCatalogueTile(int digits, int index, const std::string& name);

// A fresh tile of the catalogue gets its maps' digits in map order (one per map), as New gives
// them: analysed, located, the first map and set current. False where a digit gives no map or
// the counts differ (the tile is then to be dropped).
bool PlaceDigits(CTile& tile, const std::vector<CVector2>& digits);
