// quiltor-cli convert: every tile of a file rewritten in a save format, or its boundary tile.
#include <memory>
#include <optional>
#include <string>
#include <vector>

#include "cli/CliCommon.h"
#include "cli/CliTiles.h"
#include "core/BoundaryBuilder.h"
#include "core/Tile.h"
#include "formats/FileReader.h"
#include "formats/SaveFormats.h"

namespace {

// How messages name a tile: its name, or its place in the file when it has none.
std::string TileLabel(const CTile& tile, int number) {
  // An empty name counts as none here. Numbers start at 1, so an unnamed first tile is "tile 1".
  if (tile.Name() && *tile.Name()) return tile.Name();
  return "tile " + std::to_string(number);
}

int RunConvert(const CliArgs& args) {
  const std::string& path = args.positional[0];
  SaveFormat format = SaveFormat::kInternal;
  const std::string formatText = args.Value("--format", "internal");
  if (!ParseSaveFormat(formatText, format)) return UnknownFormatError("convert", formatText);
  const bool boundary = args.Has("--boundary");

  std::string data, error;
  if (!ReadInputFile(path, data, error)) return CliUsageError("convert: " + error);
  const std::string where = path == "-" ? std::string("standard input") : path;
  std::vector<CReadResult> read;
  std::vector<std::unique_ptr<CTile>> tiles = ReadTiles(data, &read);
  if (tiles.empty()) {
    CliError("convert: " + where + ": No tile found in file. " + WhyNoTile(data));
    return kExitFailed;
  }

  std::unique_ptr<CBoundaryBuilder> builder;
  if (boundary) builder = std::make_unique<CBoundaryBuilder>();
  std::string out;
  bool failed = false;
  // Tiles are numbered from 0 in the messages, as --tile counts them.
  int number = -1;
  for (const std::unique_ptr<CTile>& tile : tiles) {
    ++number;
    // What Open makes of a block that stops reading is not the tile its text describes.
    if (ReportStoppedReading("convert", where, number, TileName(*tile),
                             read[static_cast<size_t>(number)])) {
      failed = true;
      continue;
    }
    CTile* written = tile.get();
    if (boundary) {
      // As boundary mode builds it: the boundary of the current set, shown in the tile's view.
      if (!builder->Build(tile.get(), tile->currentSet) || !tile->boundary) {
        CliError(where + ": boundary can't be built: " + TileLabel(*tile, number));
        failed = true;
        continue;
      }
      written = tile->boundary.get();
      written->position = tile->position;
    }
    const std::optional<std::string> text = GetIfsText(*written, format);
    if (!text) {
      ReportUnconvertible(TileLabel(*tile, number));
      failed = true;
      continue;
    }
    // A block without maps ("{}") holds no tile: written, it would be an empty block.
    if (!written->maps) {
      CliError("convert: " + where + ": block " + std::to_string(number) +
               " holds no maps, so no tile: " + TileLabel(*tile, number));
      failed = true;
      continue;
    }
    out += *text;
  }

  if (out.size() > static_cast<size_t>(kMaxFileBytes)) {
    CliError("convert: warning: the output is " + std::to_string(out.size()) +
             " bytes, more than the " + std::to_string(kMaxFileBytes) +
             " that Open and this tool read");
  }
  const std::string output = args.Value("-o");
  // A file that would hold nothing is not made: nothing could be converted.
  if (!out.empty() || output.empty() || output == "-") {
    if (!WriteOutputFile(output, out, error)) {
      CliError("convert: " + error);
      return kExitUsage;
    }
  }
  return failed ? kExitFailed : kExitOk;
}

}  // namespace

const CliCommand kConvertCommand = {
    "convert",
    "write every tile of a file in a save format",
    "Usage: quiltor-cli convert FILE [--format internal|fractint|ornavex|lsystem] [--boundary] "
    "[-o OUT]\n"
    "Writes every tile of FILE, in file order, in the save format (default internal) to OUT\n"
    "(default standard output). --boundary writes each tile's boundary tile, built as\n"
    "boundary mode builds it, with the tile's view. A tile the format can't express is\n"
    "reported and left out; the others are still written and the exit status is 1.\n",
    {"--format", "-o"},
    {"--boundary"},
    1,
    1,
    RunConvert};
