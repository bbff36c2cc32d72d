#pragma once
// What the drawing commands share: the window size option and the tile they draw.
#include <memory>
#include <string>
#include <vector>

#include "cli/CliCommon.h"

class CTile;
class CTileRenderer;

// Window size of --size (default 800x600). Returns kExitOk or the reported usage error.
int ParseWindowSize(const CliArgs& args, const std::string& command, int& width, int& height);

// Reads FILE as Open does, every tile in file order, and checks --tile (counting from 0, default
// 0) against them. Returns kExitOk or the exit status of the reported error.
int LoadTiles(const CliArgs& args, const std::string& command,
              std::vector<std::unique_ptr<CTile>>& tiles, int& position);

// Reads FILE as LoadTiles does, hands all its tiles to the renderer's library in file order and
// makes the tile at position --tile (counting from 0, default 0) current. Returns kExitOk or the
// exit status of the reported error.
int LoadRendererTiles(const CliArgs& args, const std::string& command, CTileRenderer& renderer,
                      int& position);

// The tile's name, or "tile K" for a tile without one.
std::string TileLabel(const CTile& tile, int position);
