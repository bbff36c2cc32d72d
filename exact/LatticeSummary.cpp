// The lattice facts `info` prints for every tile: they need no FLINT or Arb, so this file is a
// library of its own, and the tool links it without the certified analysis.
#include "core/LatticeTiling.h"
#include "core/Tile.h"
#include "exact/ExactAnalysis.h"

CExactLattice LatticeFacts(const CTile& tile) {
  CExactLattice out;
  const auto digits = DigitTileOf(tile);
  if (!digits) {
    out.why = "not a one-set tile of digits";
    return out;
  }
  const CLatticeTiling tiling = AnalyseLatticeTiling(*digits);
  if (!tiling.ok) {
    out.why = tiling.reason;
    return out;
  }
  out.known = true;
  out.lattice = tiling.lattice.Text();
  out.index = tiling.lattice.Index();
  out.measure = tiling.measure;
  out.measureWhy = tiling.measureReason;
  out.overlap = LatticeOverlapReason(tile);
  if (!tiling.overlaps.empty())
    for (const CTilingLattice& l : tiling.tilings)
      out.tilings.push_back({l.lattice.Text(), l.vertices, l.edges});
  return out;
}
