#pragma once
// The tile document: a graph-directed IFS written in a lattice number system.
//
// Lists of maps, sets and edges are singly linked and built by prepending; list order is
// behaviour (indices, text output, tie-breaks).
#include <memory>
#include <string>

#include "core/Matrix2.h"
#include "core/NumberSystem.h"

struct CIfsSet;
struct CSetComponent;

struct CIfsMap {
  int element = 0;
  int power = 0;
  CVector2 digit;
  CIfsMap* next = nullptr;
  int used = 0;
  int index = 0;
  CAffineMap2 geometry;  // plane form, from CNumberSystem::MapGeometry
  double ratio = 0.0;    // sqrt |det m|
};

struct CIfsEdge {
  CIfsMap* map = nullptr;     // not owned
  CIfsSet* target = nullptr;  // not owned
  CIfsEdge* next = nullptr;
  int mapIndex = 0;     // only while copying or reading
  int targetIndex = 0;  // only while copying or reading
};

struct CIfsSet {
  CIfsSet* next = nullptr;
  CIfsEdge* edges = nullptr;  // owned
  CSetComponent* component = nullptr;
  int index = 0;
  int mark = 0;  // scratch of the graph algorithms
  int level = 0;
  CIfsSet* pathLink = nullptr;
  int edgeCount = 0;
  double weight = 0.0;
  double image = 0.0;
  CVector2 centre;
  double radius = 0.0;
};

// Why a component has no rate (rate -1).
enum class RateFailure {
  kNone,
  kNotComputed,    // no number system, or the analysis stopped at an earlier component
  kPowerZero,      // every inner map has power 0: the set equations do not depend on x
  kPowerLimit,     // a power of 100 or more
  kNegativeCycle,  // a cycle of negative power: M(x) grows without bound as x goes to 0
  kIsometryCycle,  // a cycle of power 0 grows on its own: no x in (0, 1] balances it
  kUnsettled,      // neither the iteration nor the Perron root settled
};

struct CSetComponent {
  double rate = -1.0;
  CIfsSet* firstSet = nullptr;
  bool discsValid = false;
  RateFailure rateFailure = RateFailure::kNotComputed;
};

// The boundary dimension, or why there is none.
struct CDimensionOutcome {
  bool known = false;
  double value = -1.0;          // when known
  long double precise = -1.0L;  // the same to more digits, for the 15 decimals shown
  const char* reason = "";      // when not: a short phrase without digits, for "dim=" and messages
};

// Work allowance of the radius computations, counted in compositions evaluated. A reader shares
// one among all tiles of a file, so that a file of many hard blocks still opens in a few seconds;
// a tile that finds it spent gets only what its size warrants.
struct CRadiusBudget {
  static constexpr long long kPerFile = 20000000;
  long long remaining = kPerFile;
};

struct CTilePosition {
  double s = -1.0;  // view width in world units; <= 0: not placed yet
  double x = 0.0;
  double y = 0.0;
};

// What a copy of a tile takes over. Maps, sets and edges are always copied, in list order,
// each with its fields (a set without its component, edges and path link).
struct CTileCopyOptions {
  // How edges and the current map and set find their copies: by index, as a text read back
  // would (a tile without sets then gets one set of every map, and indexes that name nothing
  // fail the copy), or as they are, by position, whatever the indexes say.
  bool byPosition = false;
  // With byPosition: the components as they stand, each set in its own.
  bool components = false;
  bool name = false;
  bool position = false;
  bool boundaryDirty = false;  // else the copy's boundary is out of date
  // A number system of its own, so that the copy may be changed or freed on any thread;
  // otherwise it shares the tile's.
  bool ownNumberSystem = false;
  // A tile without a current map gives its copy the first map; a copy left without a current
  // set gets the first set.
  bool firstWhereNoCurrent = false;
  // Analyse and LocateSets the copy when it has sets.
  bool analyse = false;
};

class CTile {
 public:
  std::unique_ptr<char[]> name;  // may be null
  CIfsMap* maps = nullptr;       // owned
  CIfsSet* sets = nullptr;       // owned, with their edges
  std::unique_ptr<CSetComponent[]> components;
  int componentCount = 0;
  CTile* next = nullptr;  // tile library link, not owned
  CIfsMap* currentMap = nullptr;
  CIfsSet* currentSet = nullptr;
  bool boundaryDirty = true;
  std::unique_ptr<CTile> boundary;
  CTilePosition position;
  CNumberSystem* numberSystem = nullptr;  // shared by reference count
  // Not owned; set by a reader while it reads the tile, null otherwise.
  CRadiusBudget* radiusBudget = nullptr;

  CTile() = default;
  ~CTile();
  CTile(const CTile&) = delete;
  CTile& operator=(const CTile&) = delete;

  const char* Name() const { return name.get(); }

  // Releases whatever the tile holds, then the defaults.
  void Init();
  // Keeps position, next, boundaryDirty and radiusBudget.
  void Clear();
  // Attaching the system already held keeps its one reference.
  void AttachNumberSystem(CNumberSystem* system);
  void DetachNumberSystem();
  void SetName(const char* text, int length = -1);
  bool IsExact() const;
  void CreateFromCatalogue(int digits, int index);
  // Null where indexes name nothing (by index). Never the library link, the boundary or the
  // radius budget.
  std::unique_ptr<CTile> Copy(const CTileCopyOptions& options = {}) const;
  bool ResolveIndexes();
  // A current map that goes leaves currentMap null.
  void RemoveUnusedMaps();
  void NumberMaps();
  void NumberSets();

  // Set-graph analysis.
  void Analyse();
  bool LocateSets();

  // Graph transformations.
  void EliminateSets();
  void Simplify();
  bool NormalisePowers();

  // Replaces the map (null: the current map) in every edge (map, Y) by the compositions with Y's
  // own edges, so that every set stays the same; for a standard set Y the new maps are one power
  // finer, one per digit. False, the tile unchanged and the reason in whyNot when given, where
  // that cannot be done.
  bool Divide(CIfsMap* map = nullptr, const char** whyNot = nullptr);
  // How many maps the tile would have after Divide of the map (null: the current map); -1 where
  // Divide would fail.
  int MapsAfterDivide(const CIfsMap* map = nullptr) const;
  // Called on a boundary tile: the dimension, -1 where there is none.
  double BoundaryDimension() const;
  // Called on a boundary tile: the dimension, or why there is none.
  CDimensionOutcome BoundaryDimensionOutcome() const;
};

// List helpers.
void FreeMapList(CIfsMap* head);
void FreeEdgeList(CIfsEdge* head);
void FreeSetList(CIfsSet* head);
CIfsMap* ReverseMapList(CIfsMap* head);
CIfsSet* ReverseSetList(CIfsSet* head);
CIfsEdge* ReverseEdgeList(CIfsEdge* head);
CIfsMap* FindMap(CIfsMap* head, int index);
CIfsSet* FindSet(CIfsSet* head, int index);
bool SameMap(const CIfsMap& a, const CIfsMap& b);

// Set-graph analysis helpers.
// Levels: every strongly connected part is one layer; the list comes back sorted by level.
CIfsSet* LayerSets(CIfsSet* head);
// The rate of the component whose first set is given, -1 with the reason in failure where it
// has none. Where the iteration does not settle, the rate is the x in (0, 1] where the Perron
// root of the component's matrix of x^power is 1, and the weights are its Perron vector.
double ComponentRate(CIfsSet* first, RateFailure* failure = nullptr);
void PropagateRate(CIfsSet* first, CSetComponent* components);
bool ComputeCentres(CSetComponent& component, double tolerance);
// Without a budget the walk and its fallback get their own allowances.
bool ComputeRadii(CSetComponent& component, double threshold, CRadiusBudget* budget = nullptr);

// Graph transformations.
CIfsSet* PruneDegenerateLayers(CIfsSet* head);

// "%.15f" of the outcome's value, rounded from its long double.
std::string DimensionDigits(const CDimensionOutcome& outcome);

// Boundary dimension of a GIFS with rate x and expansion of that determinant and trace; -1 for a
// rate that gives none (below 1e-5, or not a number).
double BoxDimension(double rate, double determinant, double trace);
// The phrase BoundaryDimensionOutcome gives for a component without a rate.
const char* RateFailureText(RateFailure failure);
