// quiltor-cli markers: the digit markers of a tile's current map and their neighbour counts.
#include <cstdio>
#include <new>
#include <string>

#include "cli/CliCommon.h"
#include "cli/RendererInput.h"
#include "core/Tile.h"
#include "formats/TextWriter.h"
#include "render/TileRenderer.h"

namespace {

int RunMarkersSteps(const CliArgs& args) {
  int width = 0;
  int height = 0;
  int status = ParseWindowSize(args, "markers", width, height);
  if (status != kExitOk) return status;
  CTileRenderer renderer;
  int position = 0;
  status = LoadRendererTiles(args, "markers", renderer, position);
  if (status != kExitOk) return status;
  if (!renderer.ResizeBuffers(width, height)) {
    CliError("markers: no room for a window of " + args.Value("--size", "800x600"));
    return kExitFailed;
  }
  // As the view's first build after a resize.
  renderer.markers.Clear();
  renderer.UpdateDigitMarkers();
  if (renderer.MarkersOutOfMemory()) {
    CliError("markers: " + TileLabel(*renderer.currentTile, position) + ": " +
             renderer.MarkerNote());
    return kExitFailed;
  }
  if (renderer.markers.Count() == 0) {
    // Say why there is nothing to list: a tile without lattice or map has no markers at all.
    const CTile* tile = renderer.currentTile;
    const std::string label = TileLabel(*tile, position);
    if (!tile->numberSystem) {
      CliError("markers: " + label + ": no markers: the tile has no lattice number system");
      return kExitFailed;
    }
    if (!tile->currentMap) {
      CliError("markers: " + label + ": no markers: the tile has no maps");
      return kExitFailed;
    }
    if (!(tile->position.s > 0)) {
      CliError("markers: " + label + ": no markers: the tile has no view (its sets could not " +
               "be located)");
      return kExitFailed;
    }
    CliError("markers: " + label + ": no markers: no candidate digit falls in the window");
    return WriteStandardOutput("markers", "", kExitOk);
  }

  std::string out;
  for (int i = 0; i < renderer.markers.Count(); ++i) {
    const DigitMarker& marker = renderer.markers[i];
    CIfsTextWriter digit;
    digit.AppendReal(marker.digit.x).AppendChar(',').AppendReal(marker.digit.y);
    out += digit.text;
    out += '\t';
    out += std::to_string(marker.column);
    out += '\t';
    out += std::to_string(marker.row);
    out += '\t';
    // Past the marker budget a marker is not counted, which is no verdict on the tile.
    out += marker.counted ? std::to_string(marker.neighbours) : std::string("not-counted");
    out += '\n';
  }
  if (*renderer.MarkerNote())
    CliError("markers: " + TileLabel(*renderer.currentTile, position) + ": " +
             renderer.MarkerNote());
  return WriteStandardOutput("markers", out, kExitOk);
}

// Memory that runs out where no step says so (reading the file, locating its sets) ends the
// command with a message, not the program; the message itself must need no memory.
int RunMarkers(const CliArgs& args) {
  try {
    return RunMarkersSteps(args);
  } catch (const std::bad_alloc&) {
    std::fputs("quiltor-cli: markers: not enough memory\n", stderr);
    return kExitFailed;
  }
}

}  // namespace

const CliCommand kMarkersCommand = {
    "markers",
    "print the digit markers of a tile",
    "Usage: quiltor-cli markers FILE [--size WxH] [--tile K]\n"
    "Prints the digit markers of the current map of tile K (its position in FILE, counting\n"
    "from 0; default 0) as the view computes them for a window of WxH pixels (default\n"
    "800x600): one line per marker with the candidate digit x,y, the pixel column, the pixel\n"
    "row and the neighbour count (negative: the tile is not valid with that digit), or\n"
    "not-counted for the markers beyond the marker budget (262144 pieces x candidates: a\n"
    "tile of many maps has only the markers nearest its digit counted; the reason goes to\n"
    "standard error).\n",
    {"--size", "--tile"},
    {},
    1,
    1,
    RunMarkers};
