#pragma once
// The certified analysis of a tile: the growth of its boundary as an algebraic number, the
// boundary dimension as a ball with guaranteed digits, the neighbours one by one with the kind
// and dimension of each contact, connectedness, and the graphs as Graphviz DOT.
//
// Everything is computed on a private copy of the tile, so a caller may run it on any thread
// as long as the tile is not changed during the call. No FLINT or Arb type appears here.
#include <atomic>
#include <cstdint>
#include <memory>
#include <string>
#include <vector>

#include "core/BoundaryBuilder.h"

class CTile;

struct CExactOptions {
  // Largest strongly connected part of the boundary whose polynomial is computed exactly.
  int maxPolynomialSets = 200;
  // Largest size of the matrix whose characteristic polynomial gives det(I - M(x)): the sets
  // times the largest power.
  int maxPolynomialDegree = 600;
  // Decimal digits of the dimension's enclosure that must be correct.
  int digits = 45;
  // The work the analysis may do after the neighbour search and the boundary (which have limits
  // of their own), in units of about a nanosecond of arithmetic (CWorkBudget in
  // exact/CertifiedGrowth.h): a step that would go past it is left out, and the warnings say
  // which ("... over the work budget"). Some two seconds by default: a polynomial of degree up
  // to about 360 is still sought, and no 200-byte file keeps the analysis for minutes.
  int64_t workBudget = int64_t{1} << 31;
  // Set by another thread to stop early (the result then says "cancelled").
  const std::atomic<bool>* cancel = nullptr;
};

// One lattice translation t != 0 with T and T + t meeting.
struct CExactNeighbour {
  int64_t latticeX = 0;
  int64_t latticeY = 0;
  double planeX = 0;
  double planeY = 0;
  bool edge = false;     // positive dimension; otherwise dimension 0 ("vertex")
  double dimension = 0;  // -1: not known (where the boundary's is not either)
  // The points T and T + t share: a number for a finite set, -1 for infinitely many (every
  // edge, and a vertex whose walks pass through two cycles), -2 where they were not counted.
  int64_t points = -2;
  const char* Kind() const { return edge ? "edge" : "vertex"; }
};

// A sublattice of Z[E, D] by which the tile tiles, with its neighbours there by kind.
struct CExactTiling {
  std::string lattice;  // row Hermite normal form "a,b,0,c"
  int vertices = 0;
  int edges = 0;
};

// The lattice of an exact one-set tile of digits, T = E^-p (T + D): Z[E, D], the measure and,
// where T overlaps translates of it, the sublattices by which T tiles.
struct CExactLattice {
  bool known = false;  // false: not such a tile, or its contact graph was too large (why)
  std::string why;
  std::string lattice;  // Z[E, D], "a,b,0,c"
  int64_t index = 0;    // [Z^2 : Z[E, D]]
  int64_t measure = 0;  // in cells of Z^2; 0 where it could not be had (measureWhy)
  std::string measureWhy;
  std::string overlap;                // "overlaps T + (1, 0) in positive measure", or empty
  std::vector<CExactTiling> tilings;  // only where T overlaps
};

// The tile analysed in the tiling by one sublattice of Z[E, D].
struct CLatticeAnalysis {
  bool ok = false;
  std::string error;  // why not: not a digit tile, not a sublattice, T does not tile by it ...
  std::string lattice;
  std::vector<CExactNeighbour> neighbours;  // in lattice order
  int vertices = 0;
  int edges = 0;
  double dimension = -1;  // of the boundary in this tiling; -1: not known (dimensionWhy)
  std::string dimensionWhy;
};

CExactLattice LatticeFacts(const CTile& tile);
CLatticeAnalysis AnalyseInLattice(const CTile& tile, const std::string& lattice);
// The lines that `info --exact --lattice` adds.
std::string LatticeInfoLines(const CLatticeAnalysis& analysis);

struct CExactAnalysis {
  // False when nothing could be analysed (no number system, no boundary); error says why.
  bool ok = false;
  std::string error;
  // Memory ran out (error says where, when there was memory for the words); nothing of the
  // analysis is kept.
  bool outOfMemory = false;
  // Some step was left out for the work budget (a warning names it).
  bool overBudget = false;
  bool cancelled = false;
  std::string name;  // the tile's, empty when it has none

  // The rate x of the boundary's root, in (0, 1], and the growth factor rho = 1 / x.
  bool hasPolynomial = false;                   // false: interval iteration only ("none")
  std::string ratePolynomial;                   // irreducible in Z[x], e.g. "2*x^3 + x - 1"
  std::string growthPolynomial;                 // its reversal, in rho
  std::vector<std::string> rateCoefficients;    // ascending powers, decimal integers
  std::vector<std::string> growthCoefficients;  // ascending powers, decimal integers
  std::string rateEnclosure;                    // Arb ball text "[mid +/- rad]"
  std::string growthEnclosure;                  // Arb ball text

  // The boundary dimension: the ball and the program's double.
  bool certified = false;             // the enclosure is proved (Arb balls throughout)
  std::string dimensionMidpoint;      // decimal digits
  std::string dimensionRadius;        // e.g. "1.2e-48"
  std::string dimensionText;          // "midpoint +/- radius"
  double dimension = -1;              // what the status bar shows
  std::string dimensionShown;         // and its digits there, "%.15f" rounded from more digits
  bool agrees = false;                // the double lies within 1e-9 of the enclosure
  int correctDigits = 0;              // guaranteed significant digits of the enclosure
  std::string method;                 // "polynomial", "interval iteration" or "none"
  std::vector<std::string> warnings;  // faults worth a loud line

  // Sizes.
  int boundarySets = 0;   // sets of the boundary tile, root included
  int partSets = 0;       // sets of the strongly connected part that decides the growth
  NeighbourCount search;  // what the neighbour search returns (FindNeighbours)

  // The neighbours of the current set, in lattice order (x, then y).
  bool hasNeighbours = false;  // exact one-set tiles only; false: listed nowhere
  std::vector<CExactNeighbour> neighbours;
  int vertexNeighbours = 0;
  int edgeNeighbours = 0;
  int contacts = 0;  // search items that are contacts of a neighbour with a first-level piece

  CExactLattice lattice;

  // Connectedness: every set's pieces form a connected graph, two pieces joined where they meet.
  bool connectedKnown = false;
  bool connected = false;
  std::string connectedTested;  // what was tested

  // Graphviz DOT of the tile's set graph and of its boundary system.
  std::string setGraphDot;
  std::string boundaryDot;
};

// A copy of the tile that shares nothing with it (its own number system), analysed and located
// unless analyse is false; null when its edges do not resolve.
std::unique_ptr<CTile> CopyTileAlone(const CTile& tile, bool analyse = true);

CExactAnalysis AnalyseExact(const CTile& tile, const CExactOptions& options = {});

// Sets agrees from a program double and the enclosure's text: the value must lie within
// 1e-9 of the ball. Otherwise adds a warning that begins with "FAULT".
void CompareWithDouble(CExactAnalysis& result, double programValue);

// Graphviz DOT of a tile's sets and edges (edges labelled with map index, element, power when it
// is not 1, and digit); the current set is drawn with a double circle.
std::string SetGraphDot(const CTile& tile, const std::string& title);
// The boundary system of the tile, built as boundary mode builds it, as DOT (graph name: the
// tile's name and " boundary"); empty when it can't be built.
std::string BoundarySystemDot(const CTile& tile);

// The lines "key<TAB>value" that `info --exact` adds, each ended by a line feed.
std::string ExactInfoLines(const CExactAnalysis& result);
// The neighbour table: lattice x, lattice y, plane x, plane y, kind, dimension or "unknown",
// points=N or points=infinite (tabs).
std::string NeighbourTable(const std::vector<CExactNeighbour>& neighbours);
std::string NeighbourTable(const CExactAnalysis& result);
// The facts as plain text for people (the properties window and its Copy button).
std::string ExactFactsText(const CExactAnalysis& result);
