// quiltor-cli catalogue: the expanding matrices of the catalogue for a number of digits.
#include <cstdio>
#include <iostream>
#include <string>

#include "cli/CliCommon.h"
#include "core/CandidateText.h"
#include "core/Catalogue.h"

namespace {

// One tab-separated line, its columns in the order the usage text promises; index must be below
// catalogue.count.
std::string CatalogueLine(const CCandidateCatalogue& catalogue, int index) {
  const CTileCandidate& entry = catalogue.entries[index];
  return std::to_string(index) + "\t" + CandidateGroupCode(entry) + "\t" +
         CandidateExpansionText(entry) + "\t" + std::to_string(CandidateGroupSize(entry.order)) +
         "\t" + CandidateTileWord(catalogue, index) + "\n";
}

int RunCatalogue(const CliArgs& args) {
  const std::string& text = args.positional[0];
  int digits = 0;
  if (!ParseInt(text, digits)) {
    return CliUsageError("catalogue: N must be a whole number from 2 to 99, not '" + text + "'");
  }
  // A number out of range gets its own message, apart from text that is no number: 100 is answered
  // here, abc above.
  if (digits < 2 || digits > 99) {
    return CliUsageError("catalogue: N must be from 2 to 99, not " + std::to_string(digits));
  }
  CCandidateCatalogue catalogue;
  // A false result is no failure: the entries counted in catalogue.count are still listed, and
  // complete only decides on the warning below.
  const bool complete = catalogue.Build(digits);
  std::string out;
  for (int i = 0; i < catalogue.count; ++i) out += CatalogueLine(catalogue, i);
  // The list is written before the warning, so when writing fails that status is returned and the
  // warning is not given.
  const int status = WriteStandardOutput("catalogue", out, kExitOk);
  if (status != kExitOk) return status;
  // An overflowing catalogue still ends with kExitOk; the warning goes through CliError, so the
  // listing itself holds nothing but entries.
  if (!complete) {
    CliError("warning: catalogue " + std::to_string(digits) + " needs more than " +
             std::to_string(kCatalogueCapacity) + " places; only the " +
             std::to_string(catalogue.count) + " complete entries are listed");
  }
  return kExitOk;
}

}  // namespace

const CliCommand kCatalogueCommand = {
    "catalogue",
    "list the catalogue of expanding matrices for N digits",
    "Usage: quiltor-cli catalogue N\n"
    "Lists the catalogue of expanding matrices for N digits (2 to 99), one entry a line:\n"
    "index, group code, expansion a,b,c,d, group size, self-similar or self-affine.\n"
    "From 51 digits on the catalogue overflows: the usable entries are listed and a warning\n"
    "goes to standard error.\n",
    {},
    {},
    1,
    1,
    RunCatalogue};
