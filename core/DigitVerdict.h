#pragma once
// Verdicts on a tile that need no neighbour search, for the digit markers: whether an exact
// argument settles that the neighbour search would find the tile no tile.
class CTile;
struct CDigitTile;

// True when the tile is a one-set digit tile whose digits are no complete residue system
// modulo E in their lattice Z[E, D], and either the search's test of overlaps
// (LatticeOverlapReason) would reach its verdict for it or two of its pieces coincide: then
// FindNeighbours and FindNeighboursAfterDigitChange give a negative count. False says nothing.
bool DigitsSettleNoTile(const CTile& tile);

// Whether two different strings of digits of one length have the same sum: two pieces of T
// coincide, and the neighbour search meets the identity type. False where none was found within
// a bounded walk, which says nothing.
bool PiecesCoincide(const CDigitTile& tile);
