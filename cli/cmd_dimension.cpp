#include <cstdio>
#include <iostream>
#include <memory>
#include <string>
#include <vector>

#include "cli/CliCommon.h"
#include "core/BoundaryBuilder.h"
#include "core/Tile.h"
#include "formats/FileReader.h"

namespace {

std::string TileName(const CTile& tile) { return tile.Name() ? tile.Name() : ""; }

int RunDimension(const CliArgs& args) {
  const std::string& path = args.positional[0];
  std::string data;
  std::string error;
  if (!ReadInputFile(path, data, error)) return CliUsageError("dimension: " + error);
  std::vector<std::unique_ptr<CTile>> tiles = ReadTiles(data);
  if (tiles.empty()) {
    CliError("dimension: " + path + ": No tile found in file.");
    return kExitFailed;
  }
  // One builder for all tiles, as the program keeps one.
  auto builder = std::make_unique<CBoundaryBuilder>();
  std::string out;
  int status = kExitOk;
  int number = 0;
  for (const auto& tile : tiles) {
    ++number;
    std::string name = TileName(*tile);
    if (builder->Build(tile.get(), tile->currentSet) && tile->boundary) {
      char text[64];
      std::snprintf(text, sizeof text, "dim=%.15f", tile->boundary->BoundaryDimension());
      out += name + "\t" + text + "\n";
    } else {
      out += name + "\tno boundary\n";
      CliError("dimension: " + path + ": tile " + std::to_string(number) + " \"" + name +
               "\": the boundary can't be built");
      status = kExitFailed;
    }
  }
  std::cout << out << std::flush;
  return status;
}

}  // namespace

const CliCommand kDimensionCommand = {
    "dimension",
    "print the boundary dimension of every tile of a file",
    "Usage: quiltor-cli dimension FILE\n"
    "For each tile of FILE (\"-\" for standard input), in file order: its name and the\n"
    "boundary dimension of its current set as dim=%.15f, or \"no boundary\" when the boundary\n"
    "can't be built (exit status 1 at the end).\n",
    {},
    {},
    1,
    1,
    RunDimension};
