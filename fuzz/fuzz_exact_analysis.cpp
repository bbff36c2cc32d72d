// The certified analysis of every tile Open yields, as info --exact and the properties window
// ask for it, with small budgets: the polynomial, the rates, the Perron bounds, the neighbour
// list and connectedness each stop where the work budget is spent, and what they give must still
// be written out whole.
#include <cstddef>
#include <cstdint>
#include <memory>
#include <string>
#include <vector>

#include "core/Tile.h"
#include "exact/ExactAnalysis.h"
#include "formats/FileReader.h"

namespace {

// The analysis of one tile takes the neighbour search and the boundary besides what its budget
// bounds: a few small tiles a run keep every run short.
constexpr size_t kMaxExactBytes = 4096;
constexpr size_t kMaxExactTiles = 4;

CExactOptions SmallBudgets() {
  CExactOptions options;
  options.digits = 20;
  options.maxPolynomialSets = 40;
  options.maxPolynomialDegree = 160;
  options.workBudget = int64_t{1} << 26;
  return options;
}

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
  if (size > kMaxExactBytes) return 0;
  std::string text(reinterpret_cast<const char*>(data), size);
  std::vector<std::unique_ptr<CTile>> tiles = ReadTiles(text);
  const CExactOptions options = SmallBudgets();
  size_t count = 0;
  for (const auto& tile : tiles) {
    if (++count > kMaxExactTiles) break;
    CExactAnalysis result = AnalyseExact(*tile, options);
    if (result.ok && result.dimension >= 0) CompareWithDouble(result, result.dimension);
    const std::string written =
        ExactInfoLines(result) + NeighbourTable(result) + ExactFactsText(result);
    (void)written;
  }
  return 0;
}
