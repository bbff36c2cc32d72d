#include "cli/CliCommon.h"

namespace {

int RunNew(const CliArgs&) { return CliUsageError("new: not available in this build"); }

}  // namespace

const CliCommand kNewCommand = {
    "new", "write the standard digit tile of a catalogue entry",
    "Usage: quiltor-cli new N INDEX [--name NAME] [--format F]\n",
    {"--name", "--format"}, {}, 2, 2, RunNew};
