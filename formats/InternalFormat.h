#pragma once
// The program's own text form of a tile: name, view, set graph, symbolic maps and the lattice
// number system that gives the symbols their meaning.
#include "formats/ReadResult.h"

class CTile;
class CIfsTextWriter;
class CIfsTextParser;

// The tolerance of a number system derived from six-coefficient maps whose group no catalogue
// entry holds. Such a system's text gives matrices whose group closes only within it.
constexpr double kDerivedTolerance = 0.1;

// Appends the tile in the internal format. False, with nothing appended, when the tile has no
// number system.
bool WriteInternal(const CTile& tile, CIfsTextWriter& writer);

// Reads text (NUL-terminated; never written to) as one internal-format tile into tile, which is
// cleared first (its view position survives). The U line is read when it holds a basis of the
// written number system other than the one the system computes for itself (a recognised or
// derived basis); a damaged or singular one is replaced by the computed basis. Succeeds when the
// tile was read completely (maps with geometry, resolved sets, analysed and located); otherwise
// says where in text and why reading stopped, and the tile holds what was read until then.
CReadResult ReadInternal(CIfsTextParser& parser, const char* text, CTile& tile);
