// quiltor-cli new: the standard digit tile of a catalogue entry, in a save format.
#include <cstdio>
#include <optional>
#include <string>

#include "cli/CliCommon.h"
#include "cli/CliTiles.h"
#include "core/Catalogue.h"
#include "core/Tile.h"
#include "formats/FileReader.h"
#include "formats/SaveFormats.h"

namespace {

int RunNew(const CliArgs& args) {
  // Both positionals are read without a size test, which relies on the argument count having been
  // checked before the call.
  const std::string& digitsText = args.positional[0];
  const std::string& indexText = args.positional[1];
  int digits = 0;
  if (!ParseInt(digitsText, digits) || digits < 2 || digits > 99) {
    return CliUsageError("new: N must be a whole number from 2 to 99, not '" + digitsText + "'");
  }
  CCandidateCatalogue catalogue;
  // The index can be judged only against the catalogue built for this digit count. With a count of
  // 12, index 11 passes and 12 is refused with the range 0 to 11.
  catalogue.Build(digits);
  int index = 0;
  if (!ParseInt(indexText, index) || index < 0 || index >= catalogue.count) {
    return CliUsageError("new: INDEX must be a catalogue entry of " + std::to_string(digits) +
                         " digits (0 to " + std::to_string(catalogue.count - 1) + "), not '" +
                         indexText + "'");
  }
  SaveFormat format = SaveFormat::kInternal;
  const std::string formatText = args.Value("--format", "internal");
  if (!ParseSaveFormat(formatText, format)) return UnknownFormatError("new", formatText);
  const std::string name = args.Value("--name", "default");
  // A null result means the name is acceptable; otherwise the result is the reason, which ends the
  // message.
  if (const char* problem = TileNameProblem(name)) {
    // Shown with its control characters escaped: the message must not carry them out raw.
    std::string shown;
    // The loop variable is unsigned because a signed char would make bytes from 0x80 negative, and
    // they would pass the test for control characters. A tab becomes the four characters \x09,
    // which fit the buffer with their terminator.
    for (unsigned char c : name) {
      if (c < 0x20 || c == 0x7F) {
        char escape[8];
        std::snprintf(escape, sizeof escape, "\\x%02X", c);
        shown += escape;
      } else {
        shown += static_cast<char>(c);
      }
    }
    return CliUsageError("new: the name '" + shown + "' would not be read back: " + problem);
  }

  CTile tile;
  tile.Init();
  tile.CreateFromCatalogue(digits, index);
  tile.SetName(name.c_str(), static_cast<int>(name.size()));
  const std::optional<std::string> text = GetIfsText(tile, format);
  // Nothing has been written yet, so a tile that the format cannot hold leaves standard output
  // empty.
  if (!text) {
    ReportUnconvertible(name);
    return kExitFailed;
  }
  return WriteStandardOutput("new", *text, kExitOk);
}

}  // namespace

// The help repeats the limits 2 to 99 and the defaults that RunNew holds, so a change there
// belongs here too.
const CliCommand kNewCommand = {
    "new",
    "write the standard digit tile of a catalogue entry",
    "Usage: quiltor-cli new N INDEX [--name NAME] [--format internal|fractint|ornavex|lsystem]\n"
    "Creates the standard digit tile of catalogue entry INDEX for N digits (2 to 99) as the\n"
    "program creates its start-up tile, names it NAME (default \"default\") and writes it in\n"
    "the save format (default internal) to standard output.\n",
    {"--name", "--format"},
    {},
    2,
    2,
    RunNew};
