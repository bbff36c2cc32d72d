#pragma once
// The export writers: "Fractint" IFS block, "Ornavex" scene script, "LSystem" block.
// Each appends to the writer and returns false when it refuses the tile; a refusal leaves the
// writer's text as it was.
#include <string>

class CTile;
class CIfsTextWriter;

bool WriteFractint(CTile& tile, CIfsTextWriter& writer);
bool WriteOrnavex(CTile& tile, CIfsTextWriter& writer);
bool WriteLSystem(CTile& tile, CIfsTextWriter& writer);

// Replaces every maximal run of "+" and "-" by its net turn modulo n (turns of 360/n degrees),
// written the short way round; a half turn keeps the run's sign.
std::string SimplifyTurns(const std::string& text, int n);
