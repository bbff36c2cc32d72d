// quiltor-cli render: the picture Export Picture writes, into a PNG file.
#include <cmath>
#include <cstdio>
#include <memory>
#include <new>
#include <string>
#include <vector>

#include "cli/CliCommon.h"
#include "cli/PngWriter.h"
#include "cli/RendererInput.h"
#include "core/Tile.h"
#include "render/RasterImage.h"
#include "render/TilePicture.h"

namespace {

// An absent option leaves value untouched, so the caller's initial value serves as the default.
// Both limits are included: with 0 and 4, 4 passes and 5 is refused. After a refusal value may
// already hold the rejected number, so callers must stop on the status.
int ParseSetting(const CliArgs& args, const char* option, int low, int high, int& value) {
  if (!args.HasValue(option)) return kExitOk;
  const std::string text = args.Value(option);
  if (!ParseInt(text, value) || value < low || value > high) {
    return CliUsageError(std::string("render: ") + option + " must be a whole number from " +
                         std::to_string(low) + " to " + std::to_string(high) + ", not '" + text +
                         "'");
  }
  return kExitOk;
}

int ParseReal(const CliArgs& args, const char* option, double& value) {
  if (!args.HasValue(option)) return kExitOk;
  const std::string text = args.Value(option);
  // Text that parses to an infinity or NaN is refused as well; any finite number passes, negative
  // ones included.
  if (!ParseDouble(text, value) || !std::isfinite(value)) {
    return CliUsageError(std::string("render: ") + option + " must be a number, not '" + text +
                         "'");
  }
  return kExitOk;
}

int RunRenderSteps(const CliArgs& args) {
  // A missing -o and an empty file name are refused alike.
  const std::string out = args.Value("-o");
  if (out.empty()) return CliUsageError("render: -o OUT.png is required");
  int width = 0;
  int height = 0;
  int status = ParseWindowSize(args, "render", width, height);
  int quality = 2;
  int depth = 1;
  double brightness = kDefaultBrightness;
  double contrast = kDefaultContrast;
  // Each step runs only while the status is still good, so the first bad option is the only one
  // reported, and the tile file is not read until all the options have passed.
  if (status == kExitOk) status = ParseSetting(args, "--quality", 0, kQualityCount - 1, quality);
  if (status == kExitOk) status = ParseSetting(args, "--depth", 0, kMaxColourDepth, depth);
  if (status == kExitOk) status = ParseReal(args, "--brightness", brightness);
  if (status == kExitOk) status = ParseReal(args, "--contrast", contrast);
  if (status != kExitOk) return status;
  std::vector<std::unique_ptr<CTile>> tiles;
  int position = 0;
  status = LoadTiles(args, "render", tiles, position);
  if (status != kExitOk) return status;
  CRenderSettings settings;
  settings.quality = quality;
  settings.colourDepth = depth;
  settings.brightness = brightness;
  settings.contrast = contrast;
  settings.boundaryMode = args.Has("--boundary");
  // Indexed without a test here, which relies on LoadTiles returning kExitOk only with a position
  // inside the vector.
  CTile& tile = *tiles[static_cast<size_t>(position)];
  const std::string label = TileLabel(tile, position);

  // The view's first build: digit markers, the boundary in boundary mode, render, the markers'
  // counts, compose; the file is written once the counts are in.
  CRasterImage raster;
  const CTilePicture picture =
      DrawTilePicture(tile, settings, width, height, !args.Has("--no-markers"), raster);
  // From here the outcomes are told apart in order, special causes before general ones, so that
  // each failure gets its most exact message. No file has been touched yet.
  if (picture.stop == PictureStop::kNoWindow) {
    CliError("render: no room for a window of " + args.Value("--size", "800x600"));
    return kExitFailed;
  }
  const CBuildPassOutcome& outcome = picture.outcome;
  // Tested before the general failure below, so that in boundary mode the message says the
  // boundary is what is lacking and adds the reason if there is one.
  if (settings.boundaryMode && !outcome.boundaryBuilt) {
    CliError("render: " + label + ": no boundary" +
             (picture.failure.empty() ? std::string() : ": " + picture.failure));
    return kExitFailed;
  }
  if (!picture.failure.empty()) {
    CliError("render: " + label + ": " + picture.failure);
    return kExitFailed;
  }
  // Markers that memory left uncounted would pass for invalid digits in the picture.
  if (outcome.outOfMemory) {
    CliError("render: " + label + ": " + picture.markerNote);
    return kExitFailed;
  }
  // No failure text was given, so drawnAtAll picks the cause: a tile that was drawn but not
  // composed ran out of memory, while one never drawn had nothing to show.
  if (picture.stop == PictureStop::kNotComposed) {
    if (picture.drawnAtAll) {
      CliError("render: " + label + ": not enough memory for a picture of " +
               std::to_string(width) + "x" + std::to_string(height));
      return kExitFailed;
    }
    CliError("render: " + label + ": nothing could be drawn (the tile's sets have no valid " +
             "bounding discs)");
    return kExitFailed;
  }
  // The PNG is encoded whole in memory before the output is written, so a failed encoding leaves
  // an existing file as it was.
  std::string bytes;
  bool noMemory = false;
  if (!EncodePng(raster, bytes, &noMemory)) {
    if (noMemory) {
      CliError("render: " + label + ": not enough memory to encode the picture as PNG");
      return kExitFailed;
    }
    CliError("render: " + out + ": the picture could not be encoded as PNG");
    return kExitFailed;
  }
  std::string error;
  if (!WriteOutputFile(out, bytes, error)) {
    CliError("render: " + error);
    // A file that cannot be written ends with the usage status, unlike the failures above, which
    // return kExitFailed.
    return kExitUsage;
  }
  // Not a failure: the picture is there, but it is not what the walk would have drawn.
  if (outcome.randomIteration) CliError("render: " + label + ": " + kRandomIterationNote);
  // Nor is a marker budget met: the markers beyond it are drawn as not counted.
  if (!picture.markerNote.empty()) CliError("render: " + label + ": " + picture.markerNote);
  // A negative time means there is none to report. A time of 0.0125 seconds is printed as 12.5 ms.
  if (picture.countSeconds >= 0) {
    char text[96];
    std::snprintf(text, sizeof text, ": the counts of %d digit markers took %.1f ms",
                  picture.markersCounted, picture.countSeconds * 1000);
    CliError("render: " + label + text);
  }
  return kExitOk;
}

// Memory that runs out where no step says so (reading the file, locating its sets) ends the
// command with a message, not the program; the message itself must need no memory.
int RunRender(const CliArgs& args) {
  // By the time the handler runs, unwinding has destroyed the tiles, the raster and the encoded
  // bytes of RunRenderSteps.
  try {
    return RunRenderSteps(args);
  } catch (const std::bad_alloc&) {
    std::fputs("quiltor-cli: render: not enough memory\n", stderr);
    return kExitFailed;
  }
}

}  // namespace

// The help states the defaults for size, quality and depth that RunRenderSteps sets, so the two
// must change together.
const CliCommand kRenderCommand = {
    "render",
    "draw a tile into a PNG file",
    "Usage: quiltor-cli render FILE -o OUT.png [--size WxH] [--tile K] [--quality 0-4] "
    "[--depth 0-8] [--brightness B] [--contrast C] [--boundary] [--no-markers]\n"
    "Draws tile K of FILE (its position, counting from 0; default 0) as the view shows it in a\n"
    "window of WxH pixels (default 800x600) with the tile's own view, and writes the picture as\n"
    "a PNG file with 8-bit RGB channels. Settings default to those the program starts with:\n"
    "quality 2 (Medium; 0 Very Low ... 4 Very High), depth 1, brightness 0.5, contrast 0.15.\n"
    "--boundary draws the tile's boundary instead; --no-markers leaves out the digit markers\n"
    "and the origin mark, and with them the wait for the markers' neighbour counts; with\n"
    "markers, the time the counts took goes to standard error.\n",
    {"-o", "--size", "--tile", "--quality", "--depth", "--brightness", "--contrast"},
    {"--boundary", "--no-markers"},
    1,
    1,
    RunRender};
