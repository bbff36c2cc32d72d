// quiltor-cli info: the facts of each tile of a file, one block of tab-separated lines each.
#include <cmath>
#include <cstdio>
#include <iostream>
#include <memory>
#include <string>
#include <vector>

#include "cli/CliCommon.h"
#include "cli/CliTiles.h"
#include "cli/ExactModule.h"
#include "core/BoundaryBuilder.h"
#include "core/NumberSystem.h"
#include "core/Tile.h"
#include "exact/ExactAnalysis.h"
#include "formats/ReadResult.h"

namespace {

// Integers as integers, anything else as the tile texts write reals.
std::string Real(double x) {
  char text[64];
  // A value that survives the trip through int is printed whole: 3.0 gives 3, while 2.5 gives
  // 2.500000. A double beyond the int range equals no int, so it takes the second form.
  if (static_cast<double>(TruncToInt32(x)) == x)
    std::snprintf(text, sizeof text, "%d", TruncToInt32(x));
  else
    std::snprintf(text, sizeof text, "%.6f", x);
  return text;
}

// Walks the next links to the end; a null list counts as 0.
int Count(const CIfsMap* map) {
  int n = 0;
  for (; map; map = map->next) ++n;
  return n;
}

int Count(const CIfsSet* set) {
  int n = 0;
  for (; set; set = set->next) ++n;
  return n;
}

// Builds the blocks of all tiles in one string and writes it at the end. A tile that fails only
// sets status to kExitFailed and the loop goes on, so one bad tile hides no other; status is never
// set back to kExitOk.
int RunInfo(const CliArgs& args) {
  const std::string& path = args.positional[0];
  std::vector<std::unique_ptr<CTile>> tiles;
  int status = kExitOk;
  std::vector<CReadResult> read;
  // read runs parallel to tiles: read[number] says how the reading of that tile's block ended.
  if (!ReadCliTiles("info", path, tiles, status, &read)) return status;
  // One builder serves every tile, for the neighbours as well as for the dimension.
  auto builder = std::make_unique<CBoundaryBuilder>();
  const bool exact = args.Has("--exact");
  CExactModule module;
  // Opened before the first block is built, so a missing module ends the command with nothing
  // printed. Without --exact the table pointer stays null, so module may be used only where exact
  // is true.
  if (exact && !OpenExactModule("info", module)) return kExitFailed;
  std::string out;
  // Tiles are numbered from 0 in the messages, as --tile counts them.
  int number = -1;
  for (const auto& tile : tiles) {
    ++number;
    const std::string name = TileName(*tile);
    // The block is described as Open reads it, after what stopped its reading.
    if (ReportStoppedReading("info", path, number, name, read[static_cast<size_t>(number)]))
      status = kExitFailed;
    out += "name\t" + name + "\n";
    out += "maps\t" + std::to_string(Count(tile->maps)) + "\n";
    out += "sets\t" + std::to_string(Count(tile->sets)) + "\n";
    // A tile without a number system still gets the three keys, with none as value, so the lines
    // of a block keep their places.
    const CNumberSystem* system = tile->numberSystem;
    if (system) {
      const CMatrix2& e = system->expansion;
      // The determinant is negative for an expansion that reflects: 0,2,1,0 has determinant -2 and
      // 2 digits.
      out += "digits\t" + Real(std::fabs(e.Det())) + "\n";
      out += "expansion\t" + Real(e.a) + "," + Real(e.b) + "," + Real(e.c) + "," + Real(e.d) + "\n";
      out += "order\t" + std::to_string(system->order) + "\n";
    } else {
      out += "digits\tnone\nexpansion\tnone\norder\tnone\n";
    }
    out += std::string("exact\t") + (tile->IsExact() ? "yes" : "no") + "\n";
    // Asked about the first set of the list. The count is signed: a negative one marks a tile that
    // is not valid and does not change the exit status by itself.
    out += "neighbours\t" +
           std::to_string(builder->FindNeighbours(tile.get(), tile->sets).SignedCount()) + "\n";
    const std::string where =
        "info: " + path + ": tile " + std::to_string(number) + " \"" + name + "\": ";
    // Called directly and not through the module, so these lines appear without --exact too. When
    // the facts are not known, both lines are left out instead of saying none.
    const CExactLattice lattice = LatticeFacts(*tile);
    if (lattice.known) {
      out += "lattice-index\t" + std::to_string(lattice.index) + "\n";
      // A measure that is not positive stands for one that could not be found; the reason goes to
      // standard error and the exit status stays as it is.
      if (lattice.measure > 0) {
        out += "measure\t" + std::to_string(lattice.measure) + "\n";
      } else {
        out += "measure\tnone\n";
        CliError(where + "the measure is not known: " + lattice.measureWhy);
      }
    }
    if (exact) {
      // Before the boundary is built on the tile itself: the analysis copies the tile as read.
      const CExactAnalysis facts = module->analyseExact(*tile);
      bool known = false;
      // Three outcomes: no text means the boundary can't be built, text with known false is a
      // reason in words, and text with known true is the number. The first two fail the command.
      if (const auto dimension =
              BoundaryDimensionText(*builder, *tile, "info", path, number, &known)) {
        out += "dimension\t" + *dimension + "\n";
        if (!known) status = kExitFailed;
      } else {
        out += "dimension\tno boundary\n";
        status = kExitFailed;
      }
      // The facts were computed before the boundary was built but are printed after the dimension,
      // the order the usage text gives.
      out += module->exactInfoLines(facts);
      // --lattice is looked at only in this branch, since its analysis needs the open module.
      if (args.HasValue("--lattice")) {
        const CLatticeAnalysis in = module->analyseInLattice(*tile, args.Value("--lattice"));
        // An analysis may succeed and still lack the dimension: its lines are printed, the reason
        // goes to standard error and the status is kept. Only a refused lattice fails the command,
        // and the rest of the block is still written.
        if (in.ok) {
          out += module->latticeInfoLines(in);
          if (!in.dimensionWhy.empty()) CliError(where + in.dimensionWhy);
        } else {
          CliError(where + in.error);
          status = kExitFailed;
        }
      }
      // Warnings alone leave the exit status unchanged.
      for (const std::string& warning : facts.warnings) CliError(where + warning);
      // A certified value that the double misses is a fault of the program, not of the input.
      if (facts.certified && !facts.agrees) status = kExitFailed;
    } else if (bool known = false; const auto dimension = BoundaryDimensionText(
                                       *builder, *tile, "info", path, number, &known)) {
      // The same three outcomes as with --exact, without the module's lines.
      out += "dimension\t" + *dimension + "\n";
      if (!known) status = kExitFailed;
    } else {
      out += "dimension\tno boundary\n";
      status = kExitFailed;
    }
    // The empty line closes every block, after a failure too, so a reader can split the output on
    // it.
    out += "\n";
  }
  return WriteStandardOutput("info", out, status);
}

}  // namespace

// The first list names the options read with a value, the second the bare flags, matching HasValue
// and Has above.
const CliCommand kInfoCommand = {
    "info",
    "describe every tile of a file",
    "Usage: quiltor-cli info FILE [--exact [--lattice a,b,c,d]]\n"
    "For each tile of FILE (\"-\" for standard input), in file order, a block of key<TAB>value\n"
    "lines: name, maps, sets, digits (|det E|), expansion, order, exact (yes or no),\n"
    "neighbours (negative when it is not a valid tile, the reason on standard error),\n"
    "lattice-index and measure (for an exact tile of one set whose maps are x -> E^-k (x + d):\n"
    "[Z^2 : Z[E, D]] and the tile's Lebesgue measure with the cell of Z^2 as unit, a multiple\n"
    "of the index, equal to it exactly when the tile tiles by Z[E, D]), dimension (or \"no\n"
    "boundary\"), followed by an empty line. A tile that overlaps a translate of Z[E, D] in\n"
    "positive measure is no tile of it: neighbours is negative.\n"
    "--exact adds, after dimension: growth-polynomial (the irreducible integer polynomial of\n"
    "the boundary's rate x and of the growth factor rho = 1/x, or none when it could not be\n"
    "found in bounded time), dimension-certified (an enclosure proved with ball arithmetic:\n"
    "midpoint +/- radius, at least 40 correct digits from a polynomial; none where the\n"
    "dimension counts the projections' own growth), neighbour-kinds (vertex=N edge=M, or\n"
    "none for a tile that is not exact or has several sets) and connected (yes, no or\n"
    "unknown); for a tile that overlaps, tiling-lattices (the Hermite normal forms a,b,0,c of\n"
    "the sublattices of Z[E, D] by which it tiles, each with vertex=N edge=M). --lattice\n"
    "analyses the tile in the tiling by one of them (any basis a,b,c,d, rows (a, b) and\n"
    "(c, d)): tiling-lattice, lattice-neighbours, lattice-neighbour-kinds and\n"
    "lattice-dimension (the boundary's dimension in that tiling). Warnings go to standard\n"
    "error; a certified dimension that the double misses by more than 1e-9 is a fault (exit\n"
    "status 1).\n",
    {"--lattice"},
    {"--exact"},
    1,
    1,
    RunInfo};
