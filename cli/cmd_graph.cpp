// quiltor-cli graph: the set graph, or the boundary system, of a tile as Graphviz DOT.
#include <memory>
#include <string>
#include <vector>

#include "cli/CliCommon.h"
#include "cli/CliTiles.h"
#include "cli/ExactModule.h"
#include "cli/cmd_exact.h"
#include "core/Tile.h"

// Declared extern first because a namespace-scope const would otherwise have internal linkage.
extern const CliCommand kGraphCommand;

namespace {

// The tile is chosen before the module is opened, so a bad file or position is reported without
// loading it.
int RunGraph(const CliArgs& args) {
  std::vector<std::unique_ptr<CTile>> tiles;
  int position = 0, status = kExitOk;
  CTile* tile = ChosenTile(args, "graph", tiles, position, status);
  if (!tile) return status;
  const std::string name = TileName(*tile);
  // Must stay open for as long as functions from its table are called; it closes when the command
  // returns.
  CExactModule module;
  if (!OpenExactModule("graph", module)) return kExitFailed;
  // The set graph is written whatever it holds; only the boundary system has a failing case, told
  // by an empty string.
  if (!args.Has("--boundary"))
    return WriteStandardOutput("graph", module->setGraphDot(*tile, name), kExitOk);
  const std::string dot = module->boundarySystemDot(*tile);
  if (dot.empty()) {
    // Nothing goes to standard output in this case, so a reader of the DOT text never gets an
    // empty graph.
    CliError("graph: " + ExactTileLabel(*tile, args.positional[0], position) +
             ": the boundary can't be built");
    return kExitFailed;
  }
  return WriteStandardOutput("graph", dot, kExitOk);
}

}  // namespace

const CliCommand kGraphCommand = {
    "graph",
    "print the set graph or the boundary system as Graphviz DOT",
    "Usage: quiltor-cli graph FILE [--tile K] [--boundary]\n"
    "The set graph of tile K of FILE (counting from 0, default 0) as Graphviz DOT: sets as\n"
    "nodes (the current set with a double circle), one edge per piece, labelled with the map\n"
    "(m and its index), the group element (g), the power (k, when it is not 1) and the digit.\n"
    "--boundary prints the boundary system instead, built as boundary mode builds it (exit\n"
    "status 1 when it can't be built).\n",
    {"--tile"},
    {"--boundary"},
    1,
    1,
    RunGraph};
