#include "cli/CliCommon.h"

namespace {

int RunMarkers(const CliArgs&) { return CliUsageError("markers: not available in this build"); }

}  // namespace

const CliCommand kMarkersCommand = {
    "markers", "print the digit markers of a tile",
    "Usage: quiltor-cli markers FILE [--size WxH] [--tile K]\n",
    {"--size", "--tile"}, {}, 1, 1, RunMarkers};
