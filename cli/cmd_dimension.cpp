#include "cli/CliCommon.h"

namespace {

int RunDimension(const CliArgs&) { return CliUsageError("dimension: not available in this build"); }

}  // namespace

const CliCommand kDimensionCommand = {
    "dimension", "print the boundary dimension of every tile of a file",
    "Usage: quiltor-cli dimension FILE\n",
    {}, {}, 1, 1, RunDimension};
