#include "cli/CliTiles.h"

#include <algorithm>
#include <cstdio>

#include "cli/CliCommon.h"
#include "core/BoundaryBuilder.h"
#include "core/Tile.h"
#include "formats/FileReader.h"
#include "formats/TextWriter.h"

bool ParseSaveFormat(const std::string& text, int& format) {
  static constexpr const char* kNames[] = {"internal", "fractint", "ornavex", "lsystem"};
  for (int i = 0; i < 4; ++i) {
    if (text == kNames[i]) {
      format = i;
      return true;
    }
  }
  return false;
}

int UnknownFormatError(const std::string& command, const std::string& text) {
  return CliUsageError(command + ": unknown format '" + text +
                       "' (internal, fractint, ornavex or lsystem)");
}

void ReportUnconvertible(const std::string& label) {
  CliError("Unable convert this set to current text format: " + label);
}

std::string TileName(const CTile& tile) { return tile.Name() ? tile.Name() : ""; }

bool ReadCliTiles(const std::string& command, const std::string& path,
                  std::vector<std::unique_ptr<CTile>>& tiles, int& status) {
  std::string data;
  std::string error;
  if (!ReadInputFile(path, data, error)) {
    status = CliUsageError(command + ": " + error);
    return false;
  }
  tiles = ReadTiles(data);
  if (tiles.empty()) {
    CliError(command + ": " + path + ": No tile found in file. " + WhyNoTile(data));
    status = kExitFailed;
    return false;
  }
  return true;
}

std::string WhyNoTile(const std::string& data) {
  const size_t nul = data.find('\0');
  if (nul != std::string::npos) {
    // A byte order mark, or most bytes of one parity zero: two bytes a character.
    size_t even = 0, odd = 0;
    for (size_t i = 0; i < data.size(); ++i)
      if (data[i] == '\0') ++(i % 2 ? odd : even);
    const bool mark = data.size() >= 2 && ((static_cast<unsigned char>(data[0]) == 0xFF &&
                                            static_cast<unsigned char>(data[1]) == 0xFE) ||
                                           (static_cast<unsigned char>(data[0]) == 0xFE &&
                                            static_cast<unsigned char>(data[1]) == 0xFF));
    if (mark || (data.size() >= 8 && std::max(even, odd) * 5 >= data.size() * 2))
      return "It is not 8-bit text (two bytes a character, as UTF-16 writes).";
    return "It holds a NUL byte at offset " + std::to_string(nul) + ", where reading stops.";
  }
  size_t from = 0;
  int block = 0;
  for (size_t brace = data.find('{'); brace != std::string::npos; brace = data.find('{', from)) {
    ++block;
    const size_t start = data.find_last_of("\r\n", brace);
    const std::string header = data.substr(start == std::string::npos ? 0 : start + 1,
                                           brace - (start == std::string::npos ? 0 : start + 1));
    const size_t close = data.find('}', brace + 1);
    if (header.find(';') != std::string::npos || header.find("--") != std::string::npos ||
        header.find("//") != std::string::npos) {
      from = brace + 1;  // a comment line, no block
      --block;
      continue;
    }
    if (header.size() > 32)
      return "The name of block " + std::to_string(block) + " is longer than 32 characters.";
    if (close == std::string::npos) return "Block " + std::to_string(block) + " is not closed.";
    from = close + 1;
  }
  return block == 0 ? "It holds no block NAME{ ... }." : "";
}

std::optional<std::string> BoundaryDimensionText(CBoundaryBuilder& builder, CTile& tile,
                                                 const std::string& command,
                                                 const std::string& path, int number) {
  if (builder.Build(&tile, tile.currentSet) && tile.boundary) {
    char text[64];
    std::snprintf(text, sizeof text, "%.15f", tile.boundary->BoundaryDimension());
    return std::string(text);
  }
  CliError(command + ": " + path + ": tile " + std::to_string(number) + " \"" + TileName(tile) +
           "\": the boundary can't be built");
  return std::nullopt;
}
