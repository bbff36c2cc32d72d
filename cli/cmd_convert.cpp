#include "cli/CliCommon.h"

namespace {

int RunConvert(const CliArgs&) { return CliUsageError("convert: not available in this build"); }

}  // namespace

const CliCommand kConvertCommand = {
    "convert", "write every tile of a file in a save format",
    "Usage: quiltor-cli convert FILE [--format internal|fractint|ornavex|lsystem] [--boundary] [-o OUT]\n",
    {"--format", "-o"}, {"--boundary"}, 1, 1, RunConvert};
