#pragma once
// The boundary of a tile's current set as a GIFS of its own, found through the tile's
// neighbour graph. The same neighbour search tells whether a tile is valid at all.
#include <cstdint>
#include <optional>
#include <string>
#include <vector>

#include "core/LatticeGraph.h"
#include "core/LatticeTiling.h"
#include "core/Matrix2.h"

class CTile;
struct CIfsMap;
struct CIfsSet;
struct CIfsEdge;

// A map (element, power, digit) together with the set it is applied to.
struct NeighbourPiece {
  int element = 0;
  int power = 0;
  CVector2 digit;
  CIfsSet* set = nullptr;
};

// X_a next to h(X_b), h: x -> G E^-K (x + t) in lattice coordinates.
struct NeighbourType {
  int element = 0;
  int K = 0;
  CVector2 t;
  CIfsSet* a = nullptr;
  CIfsSet* b = nullptr;
};

// Where a type's two-bit state lives in the state table.
struct StateReference {
  int word = -1;
  int shift = 0;
  int64_t Index() const { return static_cast<int64_t>(word) * 16 + shift / 2; }
};

struct SearchFrame {
  NeighbourType type;
  StateReference state;
  CIfsEdge* cursor = nullptr;    // the edge of set a being followed
  int cursorOrdinal = 0;         // its place in the list of set a's edges
  int item = -1;                 // recorded item, -1 until recorded
  bool reversed = false;         // the step to the next frame was reversed
  uint64_t live = ~uint64_t{0};  // by ordinal, the children that may live; all ones: unknown
  bool tested = false;           // its parent found it may live
  int64_t stepBase = -1;         // the child step of its first edge, or -1
};

struct NeighbourLink {
  StateReference state;    // of the successor type
  CIfsMap* map = nullptr;  // the refinement step's map; null when the step was reversed
};

struct NeighbourItem {
  SearchFrame frame;
  int firstLink = 0;  // run of reserved slots in the link pool
  int linkSlots = 0;
  int linkCount = 0;       // -1 once selected for the root
  CIfsSet* set = nullptr;  // the boundary set made for it
};

// How a neighbour search ended.
enum class NeighbourStatus {
  kCounted,       // the search finished: items is the count
  kNotATile,      // the pieces cannot fill a set of positive measure, or they overfill it
  kOverlap,       // the tile overlaps a translate of its lattice in positive measure
  kCannotSearch,  // no grid of translations to search on (the sets have no discs, or too large)
  kCoincide,      // two pieces coincide: the search met the identity type
  kLimitReached,  // an item, link or type table, or the search's stack, is full
  kOutOfMemory,   // memory ran out: whether it is a tile is not known
  kNotLocated,    // the sets of the changed digit could not be located: nothing is known
};

// The count of a neighbour search with how it ended.
struct NeighbourCount {
  NeighbourStatus status = NeighbourStatus::kCannotSearch;
  int items = 0;  // kCounted: the count; a search that stopped: the items recorded until then

  bool Counted() const { return status == NeighbourStatus::kCounted; }
  // Whether the search said something of the tile: false where memory ran out or the sets of
  // a changed digit could not be located.
  bool Known() const {
    return status != NeighbourStatus::kOutOfMemory && status != NeighbourStatus::kNotLocated;
  }
  // The one number that quiltor-cli info prints, the census stores and the markers show: the
  // count; -1 where there was no search, the tile is none or it overlaps; -1 - items where the
  // search stopped (pieces coincide, a limit); -2 or less where memory ran out.
  int SignedCount() const;
};

// Whether the sets can have positive measure: every set with edges reaches a strongly connected
// part of the set graph whose Perron root, with edge weights |det E|^-power, is at least 1.
// Below 1 everywhere they reach, the measures shrink by that factor with every refinement.
bool PiecesCanFillMeasure(const CTile& tile);
// Whether the pieces of a one-set tile weigh more than the set (total |det E|^-power above 1):
// then they overlap in positive measure, or the set has none; either way it is no tile.
bool PiecesOverfillMeasure(const CTile& tile);

class CBoundaryBuilder {
 public:
  static constexpr int kItemPoolSize = 100000;
  static constexpr int kLinkPoolSize = 300000;
  static constexpr int kStackSize = 5000;  // frames 0 ... 4998 are usable
  static constexpr int kStateBytes = 400000;
  static constexpr int kExactItemLimit = 20000;
  static constexpr int kInexactItemLimit = 300;
  static constexpr int kMaxPowerBound = 30;
  // Most states of the translation box a search in lattice integers takes on.
  static constexpr double kMaxLatticeStates = 16000000;

  CBoundaryBuilder() = default;

  // The boundary tile's root set, or null.
  CIfsSet* Build(CTile* tile, CIfsSet* root);
  // The neighbour items: every type with an infinite path of refinements that is reached from
  // the pairs of pieces of one set or is the reverse of one of equal powers. For a one-set tile
  // these are its neighbours and the contacts of a neighbour with a first-level piece.
  NeighbourCount FindNeighbours(CTile* tile, CIfsSet* firstSet);
  // FindNeighbours of a tile whose digits changed since its sets were located, as the digit
  // markers ask it: the search in lattice integers needs no discs, so only the disc search
  // locates the sets first (kNotLocated when that fails). As only the count is asked for, it
  // also prunes by the sets' hulls, which changes nothing but the time. kCannotSearch without
  // locating where no discs that hold the sets could give the disc search a grid that fits its
  // table.
  NeighbourCount FindNeighboursAfterDigitChange(CTile* tile);
  // Why the last FindNeighbours, FindNeighboursAfterDigitChange or Build found the tile no tile
  // of its lattice by an overlap ("overlaps T + (1, 0) in positive measure"); empty otherwise.
  const std::string& OverlapReason() const { return overlapReason; }
  // Whether the last FindNeighbours, FindNeighboursAfterDigitChange or Build gave up because
  // memory ran out: the searches then end kOutOfMemory, Build null with no boundary tile left
  // (the next Build searches again).
  bool OutOfMemory() const { return outOfMemory; }
  static constexpr const char* kNoMemoryReason = "not enough memory for the neighbour search";
  // Whether Setup's disc grid is too large for every choice of discs that hold the sets.
  static bool DiscGridCannotFit(const CTile& tile);

  bool Setup(CTile* tile);
  // False with the reason in the status the searches return.
  bool Search(const NeighbourType& start);
  // The right piece seen in the frame of the left one; returns the reversed flag.
  bool RelativeType(const NeighbourPiece& left, const NeighbourPiece& right,
                    NeighbourType& out) const;
  // Grid cell of a translation, or -1 outside the grid (or not finite).
  int CellIndex(double x, double y) const;
  // 0 unvisited, 1 dead, 3 open or alive, -1 the identity type.
  int TestState(SearchFrame& frame, bool mark);
  void MarkDead(const SearchFrame& frame);
  bool DiscsMeet(const NeighbourType& type) const;

  // Exact tiles are searched in lattice integers, with bounds derived from the maps in lattice
  // coordinates; off, every tile gets the disc search on the translation grid (kept for tiles
  // that are not exact and as the benchmarks' yardstick).
  void SetLatticeSearch(bool on) { latticeSearch = on; }
  // Whether the last Setup chose the search in lattice integers.
  bool LatticeMode() const { return latticeMode; }
  // Distinct types the last lattice search met.
  int TypeCount() const { return storedTypes; }
  const CMeetingBound& Bound() const { return bound; }

  int ItemCount() const { return itemCount; }
  int LinkCount() const { return linkCount; }
  int ItemLimit() const { return itemLimit; }
  void SetItemLimit(int limit) { itemLimit = limit; }
  const NeighbourItem* Items() const { return items.data(); }
  const NeighbourLink* Links() const { return links.data(); }
  // Half sizes of the translation grid: columns (x) and rows (y).
  int GridHalfSize() const { return gridHalfSize; }
  int GridHalfRows() const { return gridHalfRows; }
  double GridScale() const { return gridScale; }
  int PowerBound() const { return powerBound; }
  int CentreCell() const { return centreCell; }

 private:
  static NeighbourPiece PieceOf(const CIfsEdge& edge);
  // Build once it is known to search: what a std::bad_alloc interrupts, Build undoes.
  CIfsSet* BuildBoundary(CTile* tile, CIfsSet* root);
  // The count, or kOverlap (with overlapReason) where a search that succeeded met a tile that
  // overlaps a translate of its lattice in positive measure.
  NeighbourCount RefuseOverlap(const CTile* searched, NeighbourCount count);
  // The count of a search in lattice integers, set up with the larger table of states; none
  // where the tile gets no such search.
  std::optional<NeighbourCount> CountInLatticeGrid(CTile* searched);
  static NeighbourPiece PieceOf(const NeighbourType& type);
  int StateAt(const StateReference& ref) const;
  bool RecordPath(int top);
  bool SetupLattice();
  // The search of FindNeighbours without the measure test: the seeds, then the reverse of every
  // type of equal powers that was found alive.
  NeighbourCount SearchAll(CTile* tile, CIfsSet* firstSet, bool setUp = false,
                           bool counting = false);
  bool ReversedType(const NeighbourType& type, NeighbourType& out) const;
  bool LatticeTranslation(const NeighbourPiece& left, const NeighbourPiece& right,
                          NeighbourType& out) const;
  int LatticeState(SearchFrame& frame, bool mark);
  // A lattice type's state as far as it is known without the table: 1 dead by its tests, -1
  // the identity, 0 to be looked up.
  int QuickState(const NeighbourType& type);
  // Marks which children of a frame being opened may live and puts the cursor on the first;
  // false when none may.
  bool FirstLiveChild(SearchFrame& frame);
  // Moves the cursor to the frame's next child that may live; false at the end.
  static bool NextChild(SearchFrame& frame);
  // The type one refinement step leads to, RelativeType (PieceOf (cursor), PieceOf (type)):
  // in lattice mode from what the steps of that edge, element, power and set keep.
  bool ChildType(const SearchFrame& parent, NeighbourType& out);
  // What RelativeType finds of a step that does not depend on the parent's translation, for
  // one edge of set a and one element, power and set b of the parent's type.
  struct ChildStep {
    // The balls' test of the child as an affine form of the parent's translation, for the
    // children a frame skips: looser than MayMeet by far more than their different rounding.
    // First, as the one part read for every child.
    bool known = false;
    bool filter = false;
    bool filterBox = false;
    CMatrix2 filterMatrix;
    CVector2 filterShift;
    double filterReach[2] = {0, 0};
    double filterSize = 0;   // bounds the products of MayMeet's steps, per unit of |t|
    double filterConst = 0;  // and the rest of them
    bool cached = false;     // false: the step is made by RelativeType itself
    bool reversed = false;
    bool exact = false;  // the fixed side's digit allows the translation in doubles
    NeighbourType type;  // everything but the translation
    CMatrix2 inverse;    // the lattice matrix of the type's element's inverse
    CMatrix2 power;      // E^K in the lattice
    double reach = 0.0;  // ExactReach of the type's element and power
    CVector2 shift;      // not reversed: E^K g^-1 of the edge's digit; reversed: the digit
  };
  void PrepareFilter(ChildStep& step, const CIfsEdge& edge) const;
  // The child a known step makes in doubles, as ChildType does; false where it cannot.
  static bool StepChild(const ChildStep& step, const NeighbourType& type, NeighbourType& out);
  // Where the steps of a type's edges begin in the table, or -1; the step of one edge.
  int64_t StepBase(const NeighbourType& type) const;
  const ChildStep* StepAt(int64_t base, int ordinal) const {
    if (base < 0) return nullptr;
    const size_t index = static_cast<size_t>(base) + static_cast<size_t>(ordinal);
    return index < childSteps.size() ? &childSteps[index] : nullptr;
  }
  // The step of a type's first edge; the edges of set a follow it, so that a frame's steps lie
  // together. The type's numbers must be in range.
  size_t StepIndex(const NeighbourType& type) const;
  // QuickState of a child made by a step whose form of the balls it passed.
  int CountState(const NeighbourType& type);
  // 1 for a translation that is not an integer, -1 for the identity type, else 0.
  static int IntegralState(const NeighbourType& type);
  // Whether a count's hulls rule the type out.
  bool HullsKill(const NeighbourType& type);
  bool PrepareChildSteps();
  // The items, links and states of one search, so that Build can keep either of two.
  struct SearchResult {
    std::vector<NeighbourItem> items;
    std::vector<NeighbourLink> links;
    std::vector<uint32_t> stateTable;
    int itemCount = 0;
    int linkCount = 0;
    bool latticeMode = false;
  };
  void Keep(SearchResult& into);
  void Restore(SearchResult& from);
  bool SameResult(const SearchResult& other) const;

  std::string overlapReason;
  CLatticeScratch overlapScratch;  // the overlap test's buffers, reused tile after tile
  bool outOfMemory = false;
  NeighbourStatus stopped = NeighbourStatus::kLimitReached;  // why the last Search failed
  bool latticeSearch = true;
  bool latticeMode = false;
  bool typeTableFull = false;
  bool latticeBounds = false;  // an inexact tile's search meets by the lattice bound
  bool latticeGrid = false;    // states indexed over the translation box, as the disc search's
  int64_t gridOrigin[2] = {0, 0};
  int64_t gridWidth = 0;
  int64_t gridHeight = 0;
  int storedTypes = 0;
  // The largest table of states indexed arithmetically, in bytes; larger boxes key their types
  // in the hash table. A count alone (FindNeighboursAfterDigitChange) takes tables up to just
  // below the lattice search's own limit of states, which so decides as before which tiles get
  // that search.
  int64_t gridBytes = kStateBytes;
  static constexpr int64_t kCountGridBytes = static_cast<int64_t>(kMaxLatticeStates) / 4 - 1;
  CLatticeArithmetic arithmetic;
  CMeetingBound bound;
  CTypeTable types;
  // Searches that give a count alone also prune by the hulls, once they have met enough types
  // to pay for them: what dies there meets nothing, so no item or count changes. The states
  // that Build reads again keep every type the balls let through.
  static constexpr int kHullAfterTypes = 256;
  CHullBound hulls;
  bool countOnly = false;
  int hullState = 0;  // 0 not tried, 1 in use, -1 refused
  int itemLimit = kExactItemLimit;
  int centreCell = 0;
  int gridHalfSize = 0;
  int gridHalfRows = 0;
  double gridScale = 1.0;
  int powerBound = 0;
  int setCount = 0;
  CTile* tile = nullptr;
  std::vector<NeighbourItem> items;
  std::vector<NeighbourLink> links;
  int itemCount = 0;
  int linkCount = 0;
  std::vector<SearchFrame> stack;
  std::vector<uint32_t> stateTable;
  // Lattice mode: the steps by (element, K, set b, first edge of set a + ordinal), cleared by
  // every Setup; empty where the table would be too large.
  std::vector<ChildStep> childSteps;
  std::vector<int> firstEdge;  // by set mark
  int childElements = 0;
  size_t stepEdges = 0;             // edges of all sets
  std::vector<CIfsEdge*> edgeList;  // by first edge of the set + ordinal
  std::vector<int> edgeTotal;       // edges by set mark
};
