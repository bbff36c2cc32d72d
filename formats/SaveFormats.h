#pragma once
// A tile's text in one of the save formats: the choice of writer, above the writers and the
// buffer they share.
#include <optional>
#include <string>

class CTile;

enum SaveFormat {
  kFormatInternal = 0,
  kFormatFractint = 1,
  kFormatOrnavex = 2,
  kFormatLSystem = 3,
};

// The tile as text in a save format; nullopt when the format cannot express the tile.
// A format number outside 0 ... 3 gives the empty text.
std::optional<std::string> GetIfsText(CTile& tile, int format);
