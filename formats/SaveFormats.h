#pragma once
// A tile's text in one of the save formats: the choice of writer, above the writers and the
// buffer they share.
#include <optional>
#include <string>

#include "core/SaveFormat.h"

class CTile;

// The format at a place of that list; none outside it.
std::optional<SaveFormat> SaveFormatAt(int place);
int SaveFormatPlace(SaveFormat format);
// The format a name of quiltor-cli's --format and Python's text() names (internal, fractint,
// ornavex, lsystem); none for any other text.
std::optional<SaveFormat> SaveFormatNamed(const std::string& name);

// The tile as text in a save format; nullopt when the format cannot express the tile. A value
// that names no format gives the empty text.
std::optional<std::string> GetIfsText(CTile& tile, SaveFormat format);
