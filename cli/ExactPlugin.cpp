// The module quiltor-cli opens for the certified analysis: the table of its entry points, the
// only symbol it exports.
#include "cli/ExactModule.h"

namespace {

// Each table entry needs one plain function with the signature its field declares, and this
// wrapper supplies it for AnalyseExact.
CExactAnalysis Analyse(const CTile& tile) { return AnalyseExact(tile); }
// NeighbourTable is overloaded; this wrapper picks the version for a bare list and the next one
// the version for a whole result.
std::string Neighbours(const std::vector<CExactNeighbour>& n) { return NeighbourTable(n); }
std::string NeighboursOf(const CExactAnalysis& result) { return NeighbourTable(result); }

// Filled by position, so the order must follow the fields of CExactEntryPoints.
constexpr CExactEntryPoints kEntryPoints = {kExactModuleVersion,
                                            sizeof(CExactEntryPoints),
                                            Analyse,
                                            AnalyseInLattice,
                                            LatticeInfoLines,
                                            ExactInfoLines,
                                            Neighbours,
                                            NeighboursOf,
                                            SetGraphDot,
                                            BoundarySystemDot};

}  // namespace

extern "C" __attribute__((visibility("default"))) const CExactEntryPoints*
QuiltorExactEntryPoints() {
  // The table has static storage, so the pointer holds while the module stays open.
  return &kEntryPoints;
}
