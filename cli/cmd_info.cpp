#include "cli/CliCommon.h"

namespace {

int RunInfo(const CliArgs&) { return CliUsageError("info: not available in this build"); }

}  // namespace

const CliCommand kInfoCommand = {
    "info", "describe every tile of a file",
    "Usage: quiltor-cli info FILE\n",
    {}, {}, 1, 1, RunInfo};
