#pragma once
// What the commands of the exact analysis (neighbours, graph) share.
#include <memory>
#include <string>
#include <vector>

#include "cli/CliCommon.h"

class CTile;

// The tile at --tile (counting from 0, default 0) of the file read, or null after reporting why
// there is none, with the exit status in status.
CTile* ChosenTile(const CliArgs& args, const char* command,
                  std::vector<std::unique_ptr<CTile>>& tiles, int& position, int& status);
// "PATH: tile K \"name\"" for messages.
std::string ExactTileLabel(const CTile& tile, const std::string& path, int position);
