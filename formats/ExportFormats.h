#pragma once
// The export writers: "Fractint" IFS block, "Ornavex" scene script, "LSystem" block.
// Each appends to the writer and returns false when it refuses the tile part-way.
class CTile;
class CIfsTextWriter;

bool WriteFractint(CTile& tile, CIfsTextWriter& writer);
bool WriteOrnavex(CTile& tile, CIfsTextWriter& writer);
bool WriteLSystem(CTile& tile, CIfsTextWriter& writer);
