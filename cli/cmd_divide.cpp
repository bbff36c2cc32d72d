// quiltor-cli divide: a tile with one map divided, as the property panel's Divide does it.
#include <memory>
#include <optional>
#include <string>
#include <vector>

#include "cli/CliCommon.h"
#include "cli/CliTiles.h"
#include "cli/cmd_exact.h"
#include "core/Tile.h"
#include "document/TileDocument.h"
#include "formats/SaveFormats.h"

// A const at namespace scope has internal linkage unless it is first declared extern; this
// declaration lets other files link to the definition below.
extern const CliCommand kDivideCommand;

namespace {

int RunDivide(const CliArgs& args) {
  int mapPosition = -1;
  // Left out, --map keeps mapPosition at -1, which further down means the tile's current map; a
  // negative number typed by the user is refused here.
  if (args.HasValue("--map") && (!ParseInt(args.Value("--map"), mapPosition) || mapPosition < 0)) {
    return CliUsageError("divide: --map must be a map position from 0, not '" +
                         args.Value("--map") + "'");
  }
  std::vector<std::unique_ptr<CTile>> tiles;
  int position = 0, status = kExitOk;
  // tile points into tiles, which owns it until the document takes it over.
  CTile* tile = ChosenTile(args, "divide", tiles, position, status);
  if (!tile) return status;
  const std::string label = ExactTileLabel(*tile, args.positional[0], position);

  CIfsMap* map = tile->currentMap;
  if (mapPosition >= 0) {
    // Stops at the map wanted or at the end of the list. With 3 maps, --map 2 stops on the last
    // one, while --map 3 ends on null with count at 3, the number the message gives.
    int count = 0;
    map = tile->maps;
    for (; map && count < mapPosition; map = map->next) ++count;
    if (!map) {
      for (; map; map = map->next) ++count;
      return CliUsageError("divide: " + label + " has " + std::to_string(count) +
                           (count == 1 ? " map" : " maps") + "; there is no map " +
                           std::to_string(mapPosition));
    }
  }
  // The tile becomes a document's, whose Divide owns the edit; the tile's address stays.
  CTileDocument document;
  // Moving the unique_ptr changes the owner but not the object, so tile and map still point to it,
  // while its slot in tiles is now null. The document must outlive every later use of tile.
  document.StartWith(std::move(tiles[static_cast<size_t>(position)]));
  const char* why = "";
  // Divide without a map is reached only when --map is absent and the tile has no current map.
  // Either call leaves its reason in why when nothing changes.
  const TileChange change = map ? document.DivideMap(*map, 0, &why) : document.Divide(0, &why);
  if (change == TileChange::kNone) {
    CliError("divide: " + label + ": can't be divided: " + why);
    return kExitFailed;
  }
  // The text is made before the output is opened, so a tile the format can't express leaves OUT
  // untouched.
  const std::optional<std::string> text = GetIfsText(*tile, kFormatInternal);
  if (!text) {
    ReportUnconvertible(TileName(*tile));
    return kExitFailed;
  }
  std::string error;
  // A failed write exits with kExitUsage, unlike a refused division, which gives kExitFailed.
  if (!WriteOutputFile(args.Value("-o"), *text, error)) {
    CliError("divide: " + error);
    return kExitUsage;
  }
  return kExitOk;
}

}  // namespace

const CliCommand kDivideCommand = {
    "divide",
    "write a tile with one of its maps divided into finer ones",
    "Usage: quiltor-cli divide FILE [--tile K] [--map K] [-o OUT]\n"
    "Writes tile K of FILE (counting from 0, default 0; \"-\" for standard input) with one map\n"
    "divided, as the Divide button divides the current map, in the internal format to OUT\n"
    "(default standard output). --map K chooses the map by its place in the map list (counting\n"
    "from 0, as the internal format numbers it); the default is the tile's current map. Every\n"
    "edge of the map is replaced by the map composed with each edge of the set it leads to,\n"
    "so every set stays the same; onto a set of one map per digit, the new maps are one power\n"
    "finer, one per digit. Exit status 1, with the reason, when the map can't be divided.\n",
    {"--tile", "--map", "-o"},
    {},
    1,
    1,
    RunDivide};
