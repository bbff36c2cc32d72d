#include "cli/CliCommon.h"

namespace {

int RunRender(const CliArgs&) { return CliUsageError("render: not available in this build"); }

}  // namespace

const CliCommand kRenderCommand = {
    "render", "draw a tile into a PNG file",
    "Usage: quiltor-cli render FILE -o OUT.png [--size WxH] [--tile K] [--quality 0-4] [--depth 0-8] [--brightness B] [--contrast C] [--boundary] [--no-markers]\n",
    {"-o", "--size", "--tile", "--quality", "--depth", "--brightness", "--contrast"}, {"--boundary", "--no-markers"}, 1, 1, RunRender};
