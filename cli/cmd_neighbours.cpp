// quiltor-cli neighbours: the neighbours of an exact tile, with the kind of each contact.
#include <memory>
#include <string>
#include <vector>

#include "cli/CliCommon.h"
#include "cli/CliTiles.h"
#include "cli/ExactModule.h"
#include "cli/cmd_exact.h"
#include "core/Tile.h"
#include "exact/ExactAnalysis.h"

// Lists the neighbours of one exact tile as text on standard output, with refusals and remarks
// going through CliError. ChosenTile reads the file into the caller's vector and hands back a bare
// pointer into it; RunNeighbours labels that tile and passes it to the exact module. The output
// then takes one of three paths: the neighbours in a sublattice the user names, those in each
// sublattice the analysis found, or the table for the tile's own lattice. This extern declaration
// gives the const object below external linkage, which main.cpp needs to refer to it.
extern const CliCommand kNeighboursCommand;

// The tile at --tile (from 0, default 0), or null after reporting why there is none; shared
// with the graph command.
CTile* ChosenTile(const CliArgs& args, const char* command,
                  std::vector<std::unique_ptr<CTile>>& tiles, int& position, int& status) {
  position = 0;
  // Without --tile the position stays 0. A negative number is refused here because the cast to
  // size_t at the end would turn it into a huge index.
  if (args.HasValue("--tile") && (!ParseInt(args.Value("--tile"), position) || position < 0)) {
    status = CliUsageError(std::string(command) + ": --tile must be a tile position from 0, not '" +
                           args.Value("--tile") + "'");
    return nullptr;
  }
  if (!ReadCliTiles(command, args.positional[0], tiles, status)) return nullptr;
  // The upper limit is known only once the file is read. With 3 tiles, position 2 passes and 3 is
  // refused; an empty list refuses even 0.
  if (position >= static_cast<int>(tiles.size())) {
    status = CliUsageError(std::string(command) + ": " + args.positional[0] + " has " +
                           std::to_string(tiles.size()) + (tiles.size() == 1 ? " tile" : " tiles") +
                           "; there is no tile " + std::to_string(position));
    return nullptr;
  }
  // The vector keeps ownership, so the pointer is good only while the caller's tiles live and are
  // not changed.
  return tiles[static_cast<size_t>(position)].get();
}

// For path t.txt, position 2 and a TileName of Fern this gives: t.txt: tile 2 "Fern".
std::string ExactTileLabel(const CTile& tile, const std::string& path, int position) {
  return path + ": tile " + std::to_string(position) + " \"" + TileName(tile) + "\"";
}

namespace {

int RunNeighbours(const CliArgs& args) {
  std::vector<std::unique_ptr<CTile>> tiles;
  int position = 0, status = kExitOk;
  CTile* tile = ChosenTile(args, "neighbours", tiles, position, status);
  if (!tile) return status;
  const std::string label = ExactTileLabel(*tile, args.positional[0], position);
  // Tested before the module is opened, so such a tile gets this message whether or not the module
  // can be opened.
  if (!tile->numberSystem) {
    CliError("neighbours: " + label + ": the tile has no lattice number system");
    return kExitFailed;
  }
  CExactModule module;
  if (!OpenExactModule("neighbours", module)) return kExitFailed;
  // A named lattice returns before analyseExact runs, so none of the tests further down apply to
  // it; in.ok alone decides.
  if (args.HasValue("--lattice")) {
    const CLatticeAnalysis in = module->analyseInLattice(*tile, args.Value("--lattice"));
    if (!in.ok) {
      CliError("neighbours: " + label + ": " + in.error);
      return kExitFailed;
    }
    return WriteStandardOutput("neighbours", module->neighbourList(in.neighbours), kExitOk);
  }
  const CExactAnalysis facts = module->analyseExact(*tile);
  // This must come before the plain test of Counted, which would refuse the same tile. If the
  // overlap text or the list of tilings is empty, the tile falls through to that refusal.
  if (!facts.search.Counted() && !facts.lattice.overlap.empty() && !facts.lattice.tilings.empty()) {
    // No tile of its own lattice, but of each of these sublattices: the neighbours there.
    CliError("neighbours: " + label + ": the tile " + facts.lattice.overlap +
             ": no tile of its lattice " + facts.lattice.lattice +
             "; its neighbours in each sublattice it tiles by follow");
    // Collected first and written once, so a sublattice that fails late leaves no partial list on
    // standard output.
    std::string out;
    for (const CExactTiling& l : facts.lattice.tilings) {
      const CLatticeAnalysis in = module->analyseInLattice(*tile, l.lattice);
      if (!in.ok) {
        CliError("neighbours: " + label + ": " + in.error);
        return kExitFailed;
      }
      out += "lattice\t" + in.lattice + "\tvertex=" + std::to_string(in.vertices) +
             " edge=" + std::to_string(in.edges) + "\n" + module->neighbourList(in.neighbours);
    }
    return WriteStandardOutput("neighbours", out, kExitOk);
  }
  if (!facts.search.Counted()) {
    CliError("neighbours: " + label + ": not a valid tile (the neighbour search returns " +
             std::to_string(facts.search.SignedCount()) + ")");
    return kExitFailed;
  }
  // The search did count here, so the tile is valid, yet without a neighbour table the command
  // still ends in failure.
  if (!facts.hasNeighbours) {
    CliError("neighbours: " + label + ": neighbours are listed for exact tiles of one set only");
    return kExitFailed;
  }
  return WriteStandardOutput("neighbours", module->neighbourTable(facts), kExitOk);
}

}  // namespace

const CliCommand kNeighboursCommand = {
    "neighbours",
    "list the neighbours of a tile with the kind and dimension of each contact",
    "Usage: quiltor-cli neighbours FILE [--tile K] [--lattice a,b,c,d]\n"
    "For tile K of FILE (counting from 0, default 0; \"-\" for standard input), an exact tile\n"
    "of one set: one line per lattice translation t != 0 where T and T + t meet, with the\n"
    "fields lattice x, lattice y, plane x, plane y, kind (vertex: an intersection of dimension\n"
    "0; edge: a contact of positive dimension), the dimension of the intersection (unknown\n"
    "where the boundary's dimension counts its projections' own growth) and its points\n"
    "(points=N for a finite set; points=infinite for every edge and for a vertex whose\n"
    "refinements pass through two cycles), separated by tabs, in lattice order.\n"
    "A tile of digits that overlaps a translate of its lattice Z[E, D] in positive measure is\n"
    "no tile of that lattice; its neighbours are then listed for each sublattice by which it\n"
    "tiles, each after a line \"lattice<TAB>a,b,0,c<TAB>vertex=N edge=M\" (the sublattice's\n"
    "Hermite normal form, rows (a, b) and (0, c)). --lattice lists them for one such\n"
    "sublattice, given by any basis a,b,c,d (rows (a, b) and (c, d)).\n"
    "Exit status 1 for a tile that is not valid, not exact or has several sets, or for a\n"
    "lattice by which the tile does not tile.\n",
    {"--tile", "--lattice"},
    {},
    1,
    1,
    RunNeighbours};
