#pragma once
// Pieces the tile commands share: save format names and the per-tile boundary.
#include <memory>
#include <optional>
#include <string>
#include <vector>

enum class SaveFormat;
class CBoundaryBuilder;
class CTile;
struct CReadResult;

// Parses a save format name (internal, fractint, ornavex, lsystem).
bool ParseSaveFormat(const std::string& text, SaveFormat& format);
// Reports an unknown --format value for COMMAND and returns kExitUsage.
int UnknownFormatError(const std::string& command, const std::string& text);
// Reports a tile the chosen save format can't express; label names the tile.
void ReportUnconvertible(const std::string& label);

// The tile's name, empty when it has none.
std::string TileName(const CTile& tile);

// Reads the tiles of PATH for COMMAND. On failure reports it and returns false with the exit
// status in status. With results, how each tile's block read (ReadTiles).
bool ReadCliTiles(const std::string& command, const std::string& path,
                  std::vector<std::unique_ptr<CTile>>& tiles, int& status,
                  std::vector<CReadResult>* results = nullptr);

// Builds the boundary of the tile's current set and returns its dimension as %.15f, or, where it
// has none, the reason (reported for tile number of PATH, and known set false); when it can't be
// built, reports that and returns nothing.
std::optional<std::string> BoundaryDimensionText(CBoundaryBuilder& builder, CTile& tile,
                                                 const std::string& command,
                                                 const std::string& path, int number,
                                                 bool* known = nullptr);
