#include "exact/ExactAnalysis.h"

CExactAnalysis AnalyseExact(const CTile&, const CExactOptions&) {
  CExactAnalysis result;
  result.error = "not computed";
  return result;
}
std::string ExactInfoLines(const CExactAnalysis&) { return ""; }
std::string NeighbourTable(const CExactAnalysis&) { return ""; }
std::string ExactFactsText(const CExactAnalysis&) { return ""; }
