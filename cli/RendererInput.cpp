/*
 * Turns command-line arguments into a checked window size and into tiles read from a file,
 * reporting each bad value as it is found. LoadTiles does the reading and bounds the position;
 * LoadRendererTiles builds on it and relinks the tiles as the renderer's own list. Callers must
 * stop on a status other than kExitOk, since the outputs may then be only partly set.
 */
#include "cli/RendererInput.h"

#include <memory>
#include <vector>

#include "cli/CliTiles.h"
#include "core/Tile.h"
#include "formats/FileReader.h"
#include "render/RenderLimits.h"
#include "render/TileRenderer.h"

int ParseWindowSize(const CliArgs& args, const std::string& command, int& width, int& height) {
  width = 800;
  height = 600;
  if (!args.HasValue("--size")) return kExitOk;
  const std::string text = args.Value("--size");
  if (!ParseSize(text, width, height)) {
    return CliUsageError(command + ": --size must be WxH with positive W and H, not '" + text +
                         "'");
  }
  // Parsing accepts positive sides of a size that can't be drawn, so the limits are a separate
  // check with its own message.
  if (!WindowFits(width, height)) {
    return CliUsageError(command + ": --size " + text + " is too large (at most " +
                         std::to_string(kMaxWindowSide) + " a side and " +
                         std::to_string(kMaxWindowPixels) + " pixels)");
  }
  return kExitOk;
}

std::string TileLabel(const CTile& tile, int position) {
  // Only a null name gives way to the number; an empty one is returned empty.
  if (tile.Name()) return tile.Name();
  return "tile " + std::to_string(position);
}

int LoadTiles(const CliArgs& args, const std::string& command,
              std::vector<std::unique_ptr<CTile>>& tiles, int& position) {
  position = 0;
  if (args.HasValue("--tile")) {
    const std::string text = args.Value("--tile");
    if (!ParseInt(text, position) || position < 0) {
      return CliUsageError(command + ": --tile must be a tile position from 0, not '" + text + "'");
    }
  }
  const std::string& path = args.positional[0];
  std::string data;
  std::string error;
  if (!ReadInputFile(path, data, error)) return CliUsageError(command + ": " + error);
  tiles = ReadTiles(data);
  if (tiles.empty()) {
    CliError(command + ": " + path + ": No tile found in file. " + WhyNoTile(data));
    return kExitFailed;
  }
  // With 3 tiles, positions 0 to 2 pass and 3 is refused, so later walks to this position stay
  // inside the list.
  if (position >= static_cast<int>(tiles.size())) {
    return CliUsageError(command + ": " + path + " holds " + std::to_string(tiles.size()) +
                         (tiles.size() == 1 ? " tile" : " tiles") + "; there is no tile " +
                         std::to_string(position) + " (positions count from 0)");
  }
  return kExitOk;
}

int LoadRendererTiles(const CliArgs& args, const std::string& command, CTileRenderer& renderer,
                      int& position) {
  std::vector<std::unique_ptr<CTile>> read;
  const int status = LoadTiles(args, command, read, position);
  if (status != kExitOk) return status;
  // The old tiles go only after the new ones have loaded, so a failed read leaves the renderer's
  // library as it was.
  renderer.FreeTiles();
  CTile* last = nullptr;
  for (std::unique_ptr<CTile>& tile : read) {
    // Ownership passes from the unique_ptr to the renderer's linked list; clearing next makes each
    // tile the end of the list until another follows.
    CTile* t = tile.release();
    t->next = nullptr;
    if (last) {
      last->next = t;
    } else {
      renderer.tiles = t;
    }
    last = t;
  }
  CTile* current = renderer.tiles;
  for (int i = 0; i < position; ++i) current = current->next;
  renderer.currentTile = current;
  return kExitOk;
}
