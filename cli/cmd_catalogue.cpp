#include "cli/CliCommon.h"

namespace {

int RunCatalogue(const CliArgs&) { return CliUsageError("catalogue: not available in this build"); }

}  // namespace

const CliCommand kCatalogueCommand = {
    "catalogue", "list the catalogue of expanding matrices for N digits",
    "Usage: quiltor-cli catalogue N\n",
    {}, {}, 1, 1, RunCatalogue};
