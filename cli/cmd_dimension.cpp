// quiltor-cli dimension: each tile's boundary dimension as the status bar shows it.
#include <iostream>
#include <memory>
#include <string>
#include <vector>

#include "cli/CliCommon.h"
#include "cli/CliTiles.h"
#include "core/BoundaryBuilder.h"
#include "core/Tile.h"

namespace {

int RunDimension(const CliArgs& args) {
  const std::string& path = args.positional[0];
  std::vector<std::unique_ptr<CTile>> tiles;
  int status = kExitOk;
  if (!ReadCliTiles("dimension", path, tiles, status)) return status;
  // One builder for all tiles, as the program keeps one.
  auto builder = std::make_unique<CBoundaryBuilder>();
  std::string out;
  int number = -1;  // messages number the tiles from 0, as --tile counts them
  for (const auto& tile : tiles) {
    ++number;
    std::string name = TileName(*tile);
    bool known = false;
    if (const auto dimension =
            BoundaryDimensionText(*builder, *tile, "dimension", path, number, &known)) {
      // A dimension that cannot be had is said in words, never as a number.
      out += name + "\tdim=" + *dimension + "\n";
      if (!known) status = kExitFailed;
    } else {
      out += name + "\tno boundary\n";
      status = kExitFailed;
    }
  }
  return WriteStandardOutput("dimension", out, status);
}

}  // namespace

const CliCommand kDimensionCommand = {
    "dimension",
    "print the boundary dimension of every tile of a file",
    "Usage: quiltor-cli dimension FILE\n"
    "For each tile of FILE (\"-\" for standard input), in file order: its name and the\n"
    "boundary dimension of its current set as dim=%.15f, or \"no boundary\" when the boundary\n"
    "can't be built. A dimension that cannot be computed gives dim= and the reason. Either\n"
    "failure makes the exit status 1 at the end.\n",
    {},
    {},
    1,
    1,
    RunDimension};
