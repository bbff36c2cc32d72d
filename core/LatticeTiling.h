#pragma once
// How a one-set digit tile T = E^-1 (T + D) lies among the translates T + t by its lattice
// Z[E, D]: the integer contact graph of those translates, the ones that overlap T in positive
// measure, the measure of T, and the sublattices by which it tiles.
//
// A state t of the contact graph is a lattice translation with T and T + t meeting; x in
// T n (T + t) with x = E^-1 (x' + d) and x - t = E^-1 (x' - t' + d') gives x' in T n (T + t')
// for t' = E t + d' - d, so the edges t -> E t + d' - d, counted once per digit pair, describe
// every intersection, and the states are exactly the lattice points of T - T that start an
// infinite walk. As the pieces E^-1 (T + d) of a set of positive measure overlap only in
// measure zero (|D| = |det E|), mu(T n (T + t)) = |det E|^-1 sum over the edges of the child's
// measure: a strongly connected part whose Perron root reaches |det E| carries measure, every
// other part none. With D a complete residue system modulo E in its lattice, T + Z[E, D] covers
// the plane k times almost everywhere, mu(T) = k [Z^2 : Z[E, D]], and k is the largest number
// of translates that share a set of positive measure.
#include <cstdint>
#include <optional>
#include <string>
#include <utility>
#include <vector>

#include "core/LatticeGraph.h"

class CTile;

struct CIntMatrix2 {
  int64_t a = 1, b = 0, c = 0, d = 1;  // row by row, acting on columns
};

// A lattice in Z^2 in row Hermite normal form: the rows (a, b) and (0, c) are a basis,
// a, c > 0 and 0 <= b < c.
struct CLatticeBasis {
  int64_t a = 1, b = 0, c = 1;
  int64_t Index() const { return a * c; }
  bool Contains(LatticePoint p) const;
  // "a,b,0,c", the way expansions are written.
  std::string Text() const;
  // From "a,b,0,c" (any integer basis of rank 2, reduced to the normal form); false otherwise.
  static bool Parse(const std::string& text, CLatticeBasis& out);
  bool operator==(const CLatticeBasis& o) const { return a == o.a && b == o.b && c == o.c; }
};

// The normal form of the lattice the points span; none where their rank is below 2 or the
// numbers grow too large.
std::optional<CLatticeBasis> SpannedLattice(const std::vector<LatticePoint>& points);

// A one-set tile whose maps all have element 0 and one power p, with integer digits: T =
// E^-p (T + D), written here with E^p as the expansion.
struct CDigitTile {
  CIntMatrix2 expansion;
  std::vector<LatticePoint> digits;  // in map-list order
};
std::optional<CDigitTile> DigitTileOf(const CTile& tile);

struct CContactGraph {
  std::vector<LatticePoint> states;  // 0 among them
  int zero = -1;
  // By state: (child, number of digit pairs leading there).
  std::vector<std::vector<std::pair<int, int>>> edges;
  int Find(LatticePoint p) const;  // -1 when not a state
};

struct CLatticeNeighbour {
  LatticePoint t;
  bool edge = false;  // the intersection has positive dimension
  double growth = 1;  // the largest Perron root it reaches (1 for a vertex)
};

struct CTilingLattice {
  CLatticeBasis lattice;
  std::vector<CLatticeNeighbour> neighbours;  // in lattice order (x, then y)
  int vertices = 0;
  int edges = 0;
};

struct CLatticeTiling {
  bool ok = false;
  std::string reason;          // why not ok
  CLatticeBasis lattice;       // Z[E, D]
  bool residueSystem = false;  // D is a complete residue system modulo E in Z[E, D]
  CContactGraph graph;
  // Translations t != 0 of the lattice with mu(T n (T + t)) > 0, in lattice order.
  std::vector<LatticePoint> overlaps;
  // With residueSystem: the covering multiplicity k and mu(T) = k [Z^2 : Z[E, D]] in cells of
  // Z^2; 0 where they could not be had (measureReason says why).
  int64_t multiplicity = 0;
  int64_t measure = 0;
  std::string measureReason;
  // The sublattices of index k in Z[E, D] that meet no overlap, each a tiling of T (for a tile
  // without overlaps, Z[E, D] itself).
  std::vector<CTilingLattice> tilings;
};

struct CLatticeTilingLimits {
  int64_t maxStates = 4000000;  // lattice points searched for the contact graph
  double maxWork = 4e7;         // those points times the digits' differences
  int maxConfigurationSize = 16;
  int64_t maxConfigurations = 200000;
};

// The contact graph and the overlaps alone (what validity needs).
CLatticeTiling FindLatticeOverlaps(const CDigitTile& tile, const CLatticeTilingLimits& limits = {});
// Everything above: overlaps, measure and the tiling sublattices.
CLatticeTiling AnalyseLatticeTiling(const CDigitTile& tile,
                                    const CLatticeTilingLimits& limits = {});
// The neighbours of T in the tiling by a sublattice of Z[E, D], by kind.
CTilingLattice NeighboursIn(const CLatticeTiling& tiling, const CLatticeBasis& sublattice);

// The overlap to name (the shortest; of t and -t the one pointing up, or right), among those in
// a lattice when one is given.
std::optional<LatticePoint> FirstOverlap(const std::vector<LatticePoint>& overlaps,
                                         const CLatticeBasis* within = nullptr);

// Why a tile is no tile of its lattice, for the neighbour search: "overlaps T + (1, 0) in
// positive measure", or empty when it has no overlap or is not a one-set digit tile.
std::string LatticeOverlapReason(const CTile& tile);

// The overlap test's buffers, kept by a caller that tests tile after tile (one per thread), so
// that the contact graph of each is built in memory already mapped. Nothing in it outlives a
// test: any scratch gives the same verdict as none.
struct CLatticeScratch {
  std::vector<unsigned char> grid;  // the living candidates of the box
  std::vector<LatticePoint> states;
  std::vector<int> edgeStart, edgeTarget, edgeCount;
  std::vector<int> queue, xStart;
  std::vector<int> rowStart, rowTarget, rowCount;
  std::vector<char> toZero, carries;
  std::vector<std::pair<LatticePoint, int>> differences;
};
// LatticeOverlapReason with the contact graph built in the scratch's buffers.
std::string LatticeOverlapReason(const CTile& tile, CLatticeScratch& scratch);

// Whether the digits are a complete residue system modulo E in Z[E, D]; none where they span no
// lattice of the plane.
std::optional<bool> DigitsFormResidueSystem(const CDigitTile& tile);
// Whether FindLatticeOverlaps reaches a verdict (ok) within the limits, found without building
// the contact graph: the lattice exists and the points of T - T are few enough to search.
bool LatticeOverlapsDecided(const CDigitTile& tile, const CLatticeTilingLimits& limits = {});
