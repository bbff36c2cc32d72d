/*
 * Gives the tile commands their shared steps: format names, reading a file's tiles, and the
 * dimension of a tile's boundary as text. ReadCliTiles fills the list of tiles, and
 * BoundaryDimensionText then works on one tile at a time with a builder the caller supplies. Both
 * report their own failures, while ParseSaveFormat prints nothing and leaves the message to
 * UnknownFormatError.
 */
#include "cli/CliTiles.h"

#include <algorithm>
#include <cstdio>

#include "cli/CliCommon.h"
#include "core/BoundaryBuilder.h"
#include "core/Tile.h"
#include "formats/FileReader.h"
#include "formats/SaveFormats.h"

bool ParseSaveFormat(const std::string& text, SaveFormat& format) {
  const std::optional<SaveFormat> named = SaveFormatNamed(text);
  if (named) format = *named;
  return named.has_value();
}

int UnknownFormatError(const std::string& command, const std::string& text) {
  return CliUsageError(command + ": unknown format '" + text +
                       "' (internal, fractint, ornavex or lsystem)");
}

void ReportUnconvertible(const std::string& label) {
  CliError("Unable convert this set to current text format: " + label);
}

// Name() may be null, and a std::string must not be built from a null pointer.
std::string TileName(const CTile& tile) { return tile.Name() ? tile.Name() : ""; }

bool ReadCliTiles(const std::string& command, const std::string& path,
                  std::vector<std::unique_ptr<CTile>>& tiles, int& status,
                  std::vector<CReadResult>* results) {
  std::string data;
  std::string error;
  // An unreadable file gives status 2, a file read but without tiles gives 1; on success status is
  // left as it was.
  if (!ReadInputFile(path, data, error)) {
    status = CliUsageError(command + ": " + error);
    return false;
  }
  tiles = ReadTiles(data, results);
  if (tiles.empty()) {
    CliError(command + ": " + path + ": No tile found in file. " + WhyNoTile(data));
    status = kExitFailed;
    return false;
  }
  return true;
}

std::optional<std::string> BoundaryDimensionText(CBoundaryBuilder& builder, CTile& tile,
                                                 const std::string& command,
                                                 const std::string& path, int number, bool* known) {
  const std::string where =
      command + ": " + path + ": tile " + std::to_string(number) + " \"" + TileName(tile) + "\": ";
  // Cleared first, so known ends up true only for a boundary that has a dimension. A returned
  // reason and an empty result both leave it false; the optional tells those two apart.
  if (known) *known = false;
  if (builder.Build(&tile, tile.currentSet) && tile.boundary) {
    const CDimensionOutcome outcome = tile.boundary->BoundaryDimensionOutcome();
    if (!outcome.known) {
      CliError(where + "no dimension: " + outcome.reason);
      return std::string(outcome.reason);
    }
    if (known) *known = true;
    return DimensionDigits(outcome);
  }
  if (!builder.OverlapReason().empty())
    CliError(where + "no boundary: the tile " + builder.OverlapReason() +
             ", no tile of its lattice");
  else
    CliError(where + "the boundary can't be built");
  return std::nullopt;
}
