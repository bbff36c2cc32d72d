#pragma once
// Recognition of a lattice number system in an IFS read as plane maps: finds a catalogue entry,
// a lattice basis, and every map's element, power and digit, so that the tile becomes an exact
// lattice tile.
#include "core/Matrix2.h"

class CTile;
struct CIfsMap;

// Work allowance of the searches, counted in map visits. One file shares one budget, so that a
// file built to make the searches slow (many blocks, many maps) is still read in a few seconds;
// a block that would overdraw it is not recognised and falls back to the derived group.
struct CSearchBudget {
  static constexpr long long kPerFile = 60000000;
  static constexpr long long kPerBlock = 15000000;
  long long remaining = kPerFile;

  bool Spend(long long steps) {
    remaining -= steps;
    return remaining >= 0;
  }
  bool Exhausted() const { return remaining < 0; }
};

// Needs the maps' geometry and an attached number system, whose contents are replaced. On
// success the tile is an exact lattice tile; on failure the maps' powers, elements and digits
// may have changed, their geometry is as it was. Without a budget a fresh one is used.
bool RecogniseLattice(CTile& tile, CSearchBudget* budget = nullptr);

// With the number system as built: do all maps fit the lattice whose coordinates are X·p?
// Sets every map's digit and, on success, element.
bool TryBasis(CTile& tile, const CMatrix2& x);
// Moves the origin to the fixed point of the small map with the shortest translation.
CIfsMap* AnchorAtFixedPoint(CTile& tile);
// On translations already replaced by m^-1·t: a matrix P that makes every digit integral.
bool FindDigitBasis(CTile& tile, CMatrix2& p, const CIfsMap* anchor);
