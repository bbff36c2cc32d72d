#pragma once
// The export writers: "Fractint" IFS block, "Ornavex" scene script, "LSystem" block.
// Each returns false, leaving out unspecified, when the format cannot express the tile.
#include <string>

class CTile;

bool WriteFractintText(CTile& tile, std::string& out);
bool WriteOrnavexText(CTile& tile, std::string& out);
bool WriteLSystemText(CTile& tile, std::string& out);
