#pragma once
// Verdicts on a tile that need no neighbour search, for the digit markers: whether an exact
// argument settles that the neighbour search would find the tile no tile.
class CTile;

// True when the tile is a one-set digit tile whose digits are no complete residue system
// modulo E in their lattice Z[E, D], and the search's test of overlaps (LatticeOverlapReason)
// would reach its verdict for it: then FindNeighbours and FindNeighboursAfterDigitChange give a
// negative count. False says nothing.
bool DigitsSettleNoTile(const CTile& tile);
