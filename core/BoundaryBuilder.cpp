#include "core/BoundaryBuilder.h"

#include <algorithm>
#include <cmath>
#include <new>
#include <unordered_map>
#include <utility>

#include "core/LatticeTiling.h"
#include "core/NumberSystem.h"
#include "core/PerronRoots.h"
#include "core/Tile.h"

namespace {

// A grid wider than this can never fit the state table: (2 * 633 + 1)^2 states alone exceed it.
constexpr double kMaxGridHalfSize = 1000.0;

// The largest |t.x| and |t.y| of a type (G, K, t, a, b) with K < powerBound whose discs meet:
// P_G C^K (U t + c_b) lies within n_K r_b + r_a of c_a, so t = E^K G^-1 U^-1 w - U^-1 c_b with
// |w - c_a| <= n_K r_b + r_a. Bounded per coordinate, with a margin for rounding; infinite when
// the basis cannot be inverted.
// From the discs' figures: the largest |c|, the largest r, the largest |(U^-1 c)| per axis.
void MeetingReachFrom(const CNumberSystem& system, int powerBound, double largestCentre,
                      double largestRadius, const double basisShift[2], double reach[2]) {
  reach[0] = reach[1] = HUGE_VAL;
  CMatrix2 inverseBasis = system.basis;
  if (!inverseBasis.Invert()) return;
  double found[2] = {0.0, 0.0};
  for (int k = 0; k < powerBound && k < kPowerCount; ++k) {
    const CPowerRecord& power = system.powers[k];
    const double disc = largestCentre + power.contractionNorm * largestRadius + largestRadius;
    for (int g = 0; g < system.elementCount; ++g) {
      const int inverse = system.elements[static_cast<size_t>(g)].inverse;
      if (inverse < 0 || inverse >= system.elementCount) return;
      CMatrix2 m = power.latticePower;
      m.MultiplyBy(system.elements[static_cast<size_t>(inverse)].latticeMatrix);
      m.MultiplyBy(inverseBasis);
      const double rows[2] = {std::sqrt(m.a * m.a + m.b * m.b), std::sqrt(m.c * m.c + m.d * m.d)};
      for (int axis = 0; axis < 2; ++axis)
        found[axis] = std::max(found[axis], rows[axis] * disc + basisShift[axis]);
    }
  }
  for (int axis = 0; axis < 2; ++axis)
    if (std::isfinite(found[axis])) reach[axis] = found[axis] * (1.0 + 1e-9) + 1e-9;
}

void MeetingReach(const CTile& tile, int powerBound, double reach[2]) {
  reach[0] = reach[1] = HUGE_VAL;
  const CNumberSystem& system = *tile.numberSystem;
  CMatrix2 inverseBasis = system.basis;
  if (!inverseBasis.Invert()) return;
  double largestCentre = 0.0;
  double largestRadius = 0.0;
  double basisShift[2] = {0.0, 0.0};  // largest |(U^-1 c_b).x|, |(U^-1 c_b).y|
  for (const CIfsSet* set = tile.sets; set; set = set->next) {
    largestCentre = std::max(largestCentre, set->centre.Length());
    largestRadius = std::max(largestRadius, set->radius);
    const CVector2 shifted = inverseBasis * set->centre;
    basisShift[0] = std::max(basisShift[0], std::fabs(shifted.x));
    basisShift[1] = std::max(basisShift[1], std::fabs(shifted.y));
  }
  MeetingReachFrom(system, powerBound, largestCentre, largestRadius, basisShift, reach);
}

// The spread of the translations a grid must hold, for discs that reach `reach` from the origin.
double GridSpread(const CNumberSystem& system, int powerBound, double reach) {
  return 2.0 * reach * std::sqrt(system.powers[powerBound - 1].latticePower.SpectralNormSquared());
}

// The half sizes of an exact tile's grid; false when they are too large.
bool ExactGridHalfSizes(double spread, const double meeting[2], int& columns, int& rows) {
  const double x = std::min(spread, meeting[0]);
  const double y = std::min(spread, meeting[1]);
  if (!(x + 0.5 < kMaxGridHalfSize) || !(y + 0.5 < kMaxGridHalfSize)) return false;
  columns = TruncToInt32(x + 0.5) + 1;
  rows = TruncToInt32(y + 0.5) + 1;
  return true;
}

// The states of a grid of these half sizes, multiplied step by step so that no product can
// overflow before it is found too large; false when they exceed the table.
bool GridStates(int elements, int powerBound, int halfColumns, int halfRows, int sets,
                int64_t& states) {
  const int64_t width = 2 * static_cast<int64_t>(halfColumns) + 1;
  const int64_t height = 2 * static_cast<int64_t>(halfRows) + 1;
  states = sets > 0 ? std::max(elements, 0) : 0;
  const int64_t factors[] = {powerBound, width, height, sets, sets};
  for (int64_t factor : factors) {
    states *= factor;
    if (states / 4 > CBoundaryBuilder::kStateBytes) return false;
  }
  return true;
}

}  // namespace

NeighbourPiece CBoundaryBuilder::PieceOf(const CIfsEdge& edge) {
  NeighbourPiece piece;
  piece.element = edge.map->element;
  piece.power = edge.map->power;
  piece.digit = edge.map->digit;
  piece.set = edge.target;
  return piece;
}

NeighbourPiece CBoundaryBuilder::PieceOf(const NeighbourType& type) {
  NeighbourPiece piece;
  piece.element = type.element;
  piece.power = type.K;
  piece.digit = type.t;
  piece.set = type.b;
  return piece;
}

bool CBoundaryBuilder::RelativeType(const NeighbourPiece& left, const NeighbourPiece& right,
                                    NeighbourType& out) const {
  const NeighbourPiece* l = &left;
  const NeighbourPiece* r = &right;
  bool reversed = r->power < l->power || (r->power == l->power && l->set->mark < r->set->mark);
  if (reversed) std::swap(l, r);
  out.a = l->set;
  out.b = r->set;
  // Powers of tiles read from text may be negative, so the difference is not bounded by 30.
  int64_t k = static_cast<int64_t>(r->power) - l->power;
  out.K = k > kPowerCount ? kPowerCount : static_cast<int>(k);
  out.element = 0;
  out.t = CVector2(0, 0);
  const CNumberSystem* system = tile ? tile->numberSystem : nullptr;
  if (!system) return reversed;
  int count = system->elementCount;
  if (l->element < 0 || l->element >= count || r->element < 0 || r->element >= count) {
    // No such group element: a position no search can refine (TestState kills it).
    out.element = -1;
    return reversed;
  }
  int inverseLeft = system->elements[l->element].inverse;
  out.element = system->Conjugate(system->elements[inverseLeft].product[r->element], l->power);
  if (out.element < 0 || out.element >= count || out.K >= kPowerCount) return reversed;
  if (latticeMode) {
    LatticeTranslation(*l, *r, out);
    return reversed;
  }
  CVector2 v = system->elements[system->elements[out.element].inverse].latticeMatrix * l->digit;
  v = system->powers[out.K].latticePower * v;
  out.t = CVector2(r->digit.x - v.x, r->digit.y - v.y);
  return reversed;
}

bool CBoundaryBuilder::LatticeTranslation(const NeighbourPiece& left, const NeighbourPiece& right,
                                          NeighbourType& out) const {
  // t = d_r - E^K g^-1 d_l in integers; a translation out of exact reach is no type at all.
  // Where every product stays below 2^52 the doubles of the tables compute it exactly.
  constexpr double kExact = 4503599627370496.0;  // 2^52
  const double largest = std::max(std::fabs(left.digit.x), std::fabs(left.digit.y));
  if (largest <= arithmetic.ExactReach(out.element, out.K) && std::fabs(right.digit.x) < kExact &&
      std::fabs(right.digit.y) < kExact) {
    const CNumberSystem& system = *tile->numberSystem;
    const int inverse = system.elements[static_cast<size_t>(out.element)].inverse;
    CVector2 v = system.elements[static_cast<size_t>(inverse)].latticeMatrix * left.digit;
    v = system.powers[out.K].latticePower * v;
    out.t = CVector2(right.digit.x - v.x, right.digit.y - v.y);
    if (!(std::fabs(out.t.x) <= kExact && std::fabs(out.t.y) <= kExact)) out.t = CVector2(NAN, NAN);
    return true;
  }
  out.t = CVector2(NAN, NAN);
  LatticePoint l, r, v;
  if (!CLatticeArithmetic::ToInteger(left.digit.x, l.x) ||
      !CLatticeArithmetic::ToInteger(left.digit.y, l.y) ||
      !CLatticeArithmetic::ToInteger(right.digit.x, r.x) ||
      !CLatticeArithmetic::ToInteger(right.digit.y, r.y) ||
      !arithmetic.InverseThenExpand(out.element, out.K, l, v))
    return false;
  int64_t x, y;
  if (__builtin_sub_overflow(r.x, v.x, &x) || __builtin_sub_overflow(r.y, v.y, &y)) return false;
  const int64_t limit = int64_t{1} << 52;
  if (x > limit || x < -limit || y > limit || y < -limit) return false;
  out.t = CVector2(static_cast<double>(x), static_cast<double>(y));
  return true;
}

bool CBoundaryBuilder::PrepareChildSteps() {
  // Small enough to clear for every search: the digit markers set up one for each candidate.
  constexpr int64_t kMaxChildSteps = 4096;
  childSteps.clear();
  firstEdge.assign(static_cast<size_t>(setCount), 0);
  childElements = tile->numberSystem->elementCount;
  edgeList.clear();
  edgeTotal.assign(static_cast<size_t>(setCount), 0);
  int64_t edges = 0;
  for (CIfsSet* set = tile->sets; set; set = set->next) {
    if (set->mark < 0 || set->mark >= setCount) return false;
    firstEdge[static_cast<size_t>(set->mark)] = static_cast<int>(edges);
    for (CIfsEdge* edge = set->edges; edge; edge = edge->next) {
      if (++edges > kMaxChildSteps) return false;
      edgeList.push_back(edge);
      ++edgeTotal[static_cast<size_t>(set->mark)];
    }
  }
  int64_t size = edges;
  for (int64_t factor : {int64_t{childElements}, int64_t{powerBound}, int64_t{setCount}}) {
    size *= factor;
    if (factor <= 0 || size > kMaxChildSteps) return false;
  }
  childSteps.assign(static_cast<size_t>(size), ChildStep());
  stepEdges = static_cast<size_t>(edges);
  return true;
}

bool CBoundaryBuilder::ChildType(const SearchFrame& parent, NeighbourType& out) {
  const NeighbourType& type = parent.type;
  const CIfsEdge& edge = *parent.cursor;
  if (!latticeMode || childSteps.empty() || !type.a || !type.b || type.element < 0 ||
      type.element >= childElements || type.K < 0 || type.K >= powerBound || type.a->mark < 0 ||
      type.a->mark >= setCount || type.b->mark < 0 || type.b->mark >= setCount)
    return RelativeType(PieceOf(edge), PieceOf(type), out);
  const size_t index = StepIndex(type) + static_cast<size_t>(parent.cursorOrdinal);
  if (index >= childSteps.size()) return RelativeType(PieceOf(edge), PieceOf(type), out);
  constexpr double kExact = 4503599627370496.0;  // 2^52, as LatticeTranslation
  ChildStep& step = childSteps[index];
  if (!step.known) {
    step.known = true;
    NeighbourType first;
    step.reversed = RelativeType(PieceOf(edge), PieceOf(type), first);
    const CNumberSystem& system = *tile->numberSystem;
    // Only steps that reach LatticeTranslation are kept; the rest return early there.
    step.cached =
        first.element >= 0 && first.element < system.elementCount && first.K < kPowerCount;
    if (step.cached) {
      step.type = first;
      step.type.t = CVector2(0, 0);
      const int inverse = system.elements[static_cast<size_t>(first.element)].inverse;
      step.inverse = system.elements[static_cast<size_t>(inverse)].latticeMatrix;
      step.power = system.powers[first.K].latticePower;
      step.reach = arithmetic.ExactReach(first.element, first.K);
      const CVector2& digit = edge.map->digit;
      if (step.reversed) {
        step.exact = std::fabs(digit.x) < kExact && std::fabs(digit.y) < kExact;
        step.shift = digit;
      } else {
        step.exact = std::max(std::fabs(digit.x), std::fabs(digit.y)) <= step.reach;
        if (step.exact) {
          CVector2 v = step.inverse * digit;
          step.shift = step.power * v;
        }
      }
      PrepareFilter(step, edge);
    }
  }
  if (StepChild(step, type, out)) return step.reversed;
  return RelativeType(PieceOf(edge), PieceOf(type), out);
}

namespace {
double RowNorm(const CMatrix2& m) {
  return std::max(std::fabs(m.a) + std::fabs(m.b), std::fabs(m.c) + std::fabs(m.d));
}
}  // namespace

void CBoundaryBuilder::PrepareFilter(ChildStep& step, const CIfsEdge& edge) const {
  step.filter = false;
  if (!step.cached || !step.exact || !step.type.a || !step.type.b) return;
  const CMeetingBound::Form form =
      bound.FormOf(step.type.element, step.type.K, step.type.a->mark, step.type.b->mark);
  if (!form.valid) return;
  // The child's translation t' = L t + o.
  CMatrix2 L = CMatrix2::Identity();
  CVector2 o(-step.shift.x, -step.shift.y);
  if (step.reversed) {
    L = step.power * step.inverse;
    L.Scale(-1);
    o = edge.map->digit;
  }
  const CMatrix2 m = form.m * L;
  const CVector2 mo = form.m * o;
  step.filterMatrix = m;
  step.filterShift = CVector2(mo.x + form.shift.x, mo.y + form.shift.y);
  step.filterBox = form.box;
  step.filterReach[0] = form.reach[0];
  step.filterReach[1] = form.reach[1];
  const double normed = RowNorm(form.m);
  step.filterSize = normed * RowNorm(L);
  step.filterConst = normed * (std::fabs(o.x) + std::fabs(o.y)) + std::fabs(form.shift.x) +
                     std::fabs(form.shift.y) + form.reach[0] + form.reach[1] + 1;
  step.filter = std::isfinite(m.a) && std::isfinite(m.b) && std::isfinite(m.c) &&
                std::isfinite(m.d) && std::isfinite(step.filterShift.x) &&
                std::isfinite(step.filterShift.y) && std::isfinite(step.filterSize) &&
                std::isfinite(step.filterConst);
}

bool CBoundaryBuilder::ReversedType(const NeighbourType& type, NeighbourType& out) const {
  const CNumberSystem* system = tile ? tile->numberSystem : nullptr;
  if (!system || type.element < 0 || type.element >= system->elementCount) return false;
  out = NeighbourType();
  out.element = system->elements[static_cast<size_t>(type.element)].inverse;
  out.K = 0;
  out.a = type.b;
  out.b = type.a;
  if (latticeMode) {
    LatticePoint t, v;
    out.t = CVector2(NAN, NAN);
    if (CLatticeArithmetic::ToInteger(type.t.x, t.x) &&
        CLatticeArithmetic::ToInteger(type.t.y, t.y) &&
        arithmetic.ApplyElement(type.element, t, v) && v.x != INT64_MIN && v.y != INT64_MIN)
      out.t = CVector2(-static_cast<double>(v.x), -static_cast<double>(v.y));
    return true;
  }
  const CVector2 v = system->elements[static_cast<size_t>(type.element)].latticeMatrix * type.t;
  out.t = CVector2(-v.x, -v.y);
  return true;
}

int CBoundaryBuilder::CellIndex(double x, double y) const {
  double column = gridHalfSize + gridScale * x;
  double row = gridHalfRows + gridScale * y;
  // Also rejects NaN and values too large to round.
  if (!(column >= 0 && column <= 2.0 * gridHalfSize + 1) ||
      !(row >= 0 && row <= 2.0 * gridHalfRows + 1))
    return -1;
  int c = RoundHalfAway(column);
  int r = RoundHalfAway(row);
  if (c > 2 * gridHalfSize || r > 2 * gridHalfRows) return -1;
  return r * (2 * gridHalfSize + 1) + c;
}

int CBoundaryBuilder::StateAt(const StateReference& ref) const {
  return static_cast<int>((stateTable[static_cast<size_t>(ref.word)] >> ref.shift) & 3u);
}

int CBoundaryBuilder::LatticeState(SearchFrame& frame, bool mark) {
  const NeighbourType& type = frame.type;
  const int elementCount = tile->numberSystem->elementCount;
  if (frame.tested) {
    // Its parent's opening tested it: in range, integral and not dead by the balls or hulls.
    if (type.element == 0 && type.K == 0 && type.t.x == 0 && type.t.y == 0 && type.a == type.b)
      return -1;
  } else if (const int quick = QuickState(type); quick != 0) {
    return quick;
  }
  const int64_t x = static_cast<int64_t>(type.t.x), y = static_cast<int64_t>(type.t.y);
  if (latticeGrid) {
    const int64_t column = x - gridOrigin[0], row = y - gridOrigin[1];
    if (column < 0 || column >= gridWidth || row < 0 || row >= gridHeight) return 1;
    int64_t index = (row * gridWidth + column) * elementCount + type.element;
    index = index * powerBound + type.K;
    index = index * setCount + type.a->mark;
    index = index * setCount + type.b->mark;
    frame.state.word = static_cast<int>(index / 16);
    frame.state.shift = static_cast<int>(2 * (index % 16));
    const int state = StateAt(frame.state);
    if (state == 0 && mark) {
      stateTable[static_cast<size_t>(frame.state.word)] |= 3u << frame.state.shift;
      ++storedTypes;
    }
    return state;
  }
  const CTypeTable::Key key =
      CTypeTable::MakeKey(x, y, type.element, type.K, type.a->mark, type.b->mark);
  const int id = mark ? types.Insert(key) : types.Find(key);
  if (id < 0) {
    if (mark) typeTableFull = true;
    frame.state = StateReference();
    return mark ? 1 : 0;
  }
  frame.state.word = id / 16;
  frame.state.shift = 2 * (id % 16);
  if (static_cast<size_t>(frame.state.word) >= stateTable.size())
    stateTable.resize(stateTable.size() + stateTable.size() / 2 + 1024, 0u);
  int state = StateAt(frame.state);
  if (state == 0 && mark) {
    stateTable[static_cast<size_t>(frame.state.word)] |= 3u << frame.state.shift;
    ++storedTypes;
  }
  return state;
}

int CBoundaryBuilder::TestState(SearchFrame& frame, bool mark) {
  if (latticeMode) return LatticeState(frame, mark);
  const NeighbourType& type = frame.type;
  int cell = CellIndex(type.t.x, type.t.y);
  if (cell < 0) return 1;
  if (type.K < 0 || type.K >= powerBound) return 1;
  int elementCount = tile && tile->numberSystem ? tile->numberSystem->elementCount : 0;
  if (type.element < 0 || type.element >= elementCount || !type.a || !type.b) return 1;
  if (type.a->mark < 0 || type.a->mark >= setCount || type.b->mark < 0 || type.b->mark >= setCount)
    return 1;
  if (type.element == 0 && type.K == 0 && cell == centreCell && type.a == type.b) return -1;
  int64_t index = static_cast<int64_t>(elementCount) * cell + type.element;
  index = index * powerBound + type.K;
  index = index * setCount + type.a->mark;
  index = index * setCount + type.b->mark;
  if (index < 0 || index / 16 >= static_cast<int64_t>(stateTable.size())) return 1;
  frame.state.word = static_cast<int>(index / 16);
  frame.state.shift = static_cast<int>(2 * (index % 16));
  int state = StateAt(frame.state);
  if (state == 0 && mark)
    stateTable[static_cast<size_t>(frame.state.word)] |= 3u << frame.state.shift;
  return state;
}

void CBoundaryBuilder::MarkDead(const SearchFrame& frame) {
  if (frame.state.word < 0 || frame.state.word >= static_cast<int>(stateTable.size())) return;
  stateTable[static_cast<size_t>(frame.state.word)] &= ~(2u << frame.state.shift);
}

bool CBoundaryBuilder::DiscsMeet(const NeighbourType& type) const {
  const CNumberSystem* system = tile ? tile->numberSystem : nullptr;
  if (!system || !type.a || !type.b) return false;
  if (latticeMode || latticeBounds)
    return std::isfinite(type.t.x) && std::isfinite(type.t.y) &&
           bound.MayMeet(type.element, type.K, type.t.x, type.t.y, type.a->mark, type.b->mark);
  if (type.K < 0 || type.K >= kPowerCount) return false;
  if (type.element < 0 || type.element >= system->elementCount) return false;
  const CPowerRecord& power = system->powers[type.K];
  CVector2 v = system->basis * type.t;
  v = CVector2(v.x + type.b->centre.x, v.y + type.b->centre.y);
  v = system->elements[type.element].planeMatrix * (power.planeContraction * v);
  double dx = v.x - type.a->centre.x;
  double dy = v.y - type.a->centre.y;
  double reach = power.contractionNorm * type.b->radius + type.a->radius;
  return dx * dx + dy * dy <= reach * reach;
}

bool CBoundaryBuilder::SetupLattice() {
  const CNumberSystem& system = *tile->numberSystem;
  // Keys hold the element in 16 bits and each set number in 21.
  if (!system.IsExact() || system.elementCount > 65535 || setCount >= (1 << 21)) return false;
  if (!arithmetic.Prepare(system)) return false;
  for (const CIfsMap* map = tile->maps; map; map = map->next) {
    int64_t x, y;
    if (!CLatticeArithmetic::ToInteger(map->digit.x, x) ||
        !CLatticeArithmetic::ToInteger(map->digit.y, y))
      return false;
  }
  if (!bound.Prepare(*tile, system, powerBound)) return false;
  types.Clear();
  storedTypes = 0;
  // Where every type that can meet fits a table of the disc search's size, states are indexed
  // arithmetically as there; elsewhere the table of types grows as the search needs.
  latticeGrid = false;
  int64_t box[4];
  if (bound.TranslationBox(box)) {
    const int64_t width = box[1] - box[0] + 1, height = box[3] - box[2] + 1;
    int64_t states = std::max(system.elementCount, 0);
    const int64_t factors[] = {powerBound, width, height, setCount, setCount};
    bool fits = width > 0 && height > 0;
    for (int64_t factor : factors) {
      if (!fits) break;
      states *= factor;
      fits = states / 4 <= gridBytes;
    }
    // Beyond ten disc tables of states (a digit far from the tile, as the markers of a wide
    // view try) the search would take seconds: a limit of the design, failed as the disc
    // search fails it, not a time sink.
    if (!fits && static_cast<double>(system.elementCount) * powerBound *
                         static_cast<double>(width) * static_cast<double>(height) * setCount *
                         setCount >
                     kMaxLatticeStates)
      return false;
    if (fits) {
      latticeGrid = true;
      gridOrigin[0] = box[0];
      gridOrigin[1] = box[2];
      gridWidth = width;
      gridHeight = height;
      stateTable.assign(static_cast<size_t>((states + 15) / 16), 0u);
      return true;
    }
  }
  stateTable.clear();
  return true;
}

bool CBoundaryBuilder::Setup(CTile* searched) {
  tile = searched;
  itemCount = 0;
  linkCount = 0;
  setCount = 0;
  powerBound = 0;
  latticeMode = false;
  latticeBounds = false;
  typeTableFull = false;
  childSteps.clear();  // they belong to one lattice search
  if (!tile || !tile->numberSystem) return false;
  const CNumberSystem& system = *tile->numberSystem;
  int n = 0;
  int largestPower = 0;
  for (CIfsSet* set = tile->sets; set; set = set->next) {
    set->mark = n++;
    for (CIfsEdge* edge = set->edges; edge; edge = edge->next)
      largestPower = std::max(largestPower, edge->map->power);
  }
  if (largestPower >= kMaxPowerBound) return false;
  setCount = n;
  powerBound = largestPower + 1;
  if (latticeSearch && SetupLattice()) {
    latticeMode = true;
    PrepareChildSteps();
    return true;
  }
  double reach = 0.0;
  for (CIfsSet* set = tile->sets; set; set = set->next) {
    double extent = set->centre.Length() + set->radius;
    if (!std::isfinite(extent)) return false;  // no disc, nothing to search with
    reach = std::max(reach, extent);
  }
  double spread = GridSpread(system, powerBound, reach);
  if (!std::isfinite(spread)) return false;
  if (system.IsExact()) {
    // The grid need only hold the translations whose discs can meet: any other type is dead
    // wherever it lies, so a grid that holds those finds the same neighbours. Their range is
    // an ellipse, often much longer than wide, hence a half size per axis.
    double meeting[2];
    MeetingReach(*tile, powerBound, meeting);
    if (!ExactGridHalfSizes(spread, meeting, gridHalfSize, gridHalfRows)) return false;
    gridScale = 1.0;
  } else {
    // An inexact grid spans the reachable range; without any range there is no grid. Where
    // the maps are contractions in a norm of the lattice coordinates, the range and the test of
    // meeting come from them, so that no choice of plane coordinates changes the result.
    if (latticeSearch && bound.Prepare(*tile, system, powerBound)) {
      latticeBounds = true;
      spread = bound.TranslationReach();
    }
    if (!(spread > 0) || !std::isfinite(spread)) return false;
    gridHalfSize = 100;
    gridHalfRows = 100;
    gridScale = 100.0 / spread;
  }
  centreCell = CellIndex(0, 0);
  int64_t states = 0;
  if (!GridStates(system.elementCount, powerBound, gridHalfSize, gridHalfRows, n, states))
    return false;
  size_t words = static_cast<size_t>((states + 15) / 16);
  stateTable.assign(words, 0u);
  return true;
}

NeighbourCount CBoundaryBuilder::SearchAll(CTile* searched, CIfsSet* firstSet, bool setUp,
                                           bool counting) {
  if (!setUp && !Setup(searched)) return {NeighbourStatus::kCannotSearch, 0};
  countOnly = counting;
  hullState = 0;
  itemCount = 0;
  linkCount = 0;
  for (CIfsSet* set = firstSet; set; set = set->next) {
    for (CIfsEdge* first = set->edges; first; first = first->next) {
      for (CIfsEdge* second = first->next; second; second = second->next) {
        NeighbourType type;
        RelativeType(PieceOf(*first), PieceOf(*second), type);
        if (!Search(type)) return {stopped, itemCount};
      }
    }
  }
  // The seeds name every pair of pieces in one order only, and each refinement turns the pair
  // round, so a neighbour can be reached while its reverse is not (6 digits, entry 9, reaches
  // half of them). Both orientations of every type of equal powers, items added meanwhile too.
  for (int i = 0; i < itemCount; ++i) {
    const NeighbourType& type = items[static_cast<size_t>(i)].frame.type;
    if (type.K != 0) continue;
    NeighbourType reversed;
    // A recorded type's element is always in the group's tables.
    if (!ReversedType(type, reversed)) return {NeighbourStatus::kLimitReached, itemCount};
    if (!Search(reversed)) return {stopped, itemCount};
  }
  return {NeighbourStatus::kCounted, itemCount};
}

NeighbourCount CBoundaryBuilder::FindNeighbours(CTile* searched, CIfsSet* firstSet) {
  overlapReason.clear();
  outOfMemory = false;
  try {
    if (searched && (!PiecesCanFillMeasure(*searched) || PiecesOverfillMeasure(*searched)))
      return {NeighbourStatus::kNotATile, 0};
    return RefuseOverlap(searched, SearchAll(searched, firstSet));
  } catch (const std::bad_alloc&) {
    // A limit like the pools' sizes, met earlier: whether it is a tile is not known.
    outOfMemory = true;
    const int found = itemCount;
    itemCount = 0;
    linkCount = 0;
    return {NeighbourStatus::kOutOfMemory, found};
  }
}

NeighbourCount CBoundaryBuilder::RefuseOverlap(const CTile* searched, NeighbourCount count) {
  // The search follows only what the pairs of pieces of one set reach; a lattice translate
  // that overlaps the tile in positive measure need not be among them.
  if (!count.Counted() || count.items == 0 || !searched) return count;
  overlapReason = LatticeOverlapReason(*searched, overlapScratch);
  return overlapReason.empty() ? count : NeighbourCount{NeighbourStatus::kOverlap, count.items};
}

bool CBoundaryBuilder::DiscGridCannotFit(const CTile& searched) {
  // Setup's grid grows with every disc's distance from the origin and radius. A disc that holds
  // a set reaches at least as far as the set's points, and its radius is at least half the
  // distance of two of them: the fixed points of a set's maps onto itself give both, and the
  // grid they give, a little smaller still, is one that no located discs can undercut.
  const CNumberSystem* system = searched.numberSystem;
  if (!system || !system->IsExact() || system->elementCount <= 0) return false;
  int n = 0, largestPower = 0;
  double farthest = 0.0, widest = 0.0;
  for (const CIfsSet* set = searched.sets; set; set = set->next, ++n) {
    std::vector<CVector2> points;
    for (const CIfsEdge* edge = set->edges; edge; edge = edge->next) {
      if (!edge->map) return false;
      largestPower = std::max(largestPower, edge->map->power);
      CVector2 p;
      if (edge->target == set && edge->map->geometry.FixedPoint(p) && std::isfinite(p.x) &&
          std::isfinite(p.y))
        points.push_back(p);
    }
    for (size_t i = 0; i < points.size(); ++i) {
      farthest = std::max(farthest, points[i].Length());
      for (size_t j = 0; j < i; ++j)
        widest = std::max(widest, std::hypot(points[i].x - points[j].x, points[i].y - points[j].y));
    }
  }
  if (n == 0 || largestPower >= kMaxPowerBound) return false;
  const int powers = largestPower + 1;
  // Made smaller by far more than the rounding of the points: every disc's figures are larger.
  constexpr double kBelow = 1 - 1e-9;
  const double reach = farthest * kBelow, radius = widest / 2 * kBelow;
  const double spread = GridSpread(*system, powers, reach);
  if (!std::isfinite(spread)) return false;
  // The largest |c| + r is at least reach and the largest r at least radius (reach >= radius,
  // as the points lie within reach of the origin); the basis shifts are at least 0.
  const double noShift[2] = {0.0, 0.0};
  double meeting[2];
  MeetingReachFrom(*system, powers, reach - radius, radius, noShift, meeting);
  int halfColumns = 0, halfRows = 0;
  int64_t states = 0;
  return !ExactGridHalfSizes(spread, meeting, halfColumns, halfRows) ||
         !GridStates(system->elementCount, powers, halfColumns, halfRows, n, states);
}

NeighbourCount CBoundaryBuilder::FindNeighboursAfterDigitChange(CTile* searched) {
  overlapReason.clear();
  outOfMemory = false;
  if (!searched) return {NeighbourStatus::kNotLocated, 0};
  try {
    // The measure does not depend on the digits: a set that cannot be a tile needs no search.
    if (!PiecesCanFillMeasure(*searched) || PiecesOverfillMeasure(*searched))
      return {NeighbourStatus::kNotATile, 0};
    if (latticeSearch && searched->numberSystem && searched->IsExact()) {
      const std::optional<NeighbourCount> count = CountInLatticeGrid(searched);
      if (count) return RefuseOverlap(searched, *count);
    }
    // Locating the sets of a far digit takes far longer than the disc search takes to fail.
    if (DiscGridCannotFit(*searched)) return {NeighbourStatus::kCannotSearch, 0};
    if (!searched->LocateSets()) return {NeighbourStatus::kNotLocated, 0};
    return RefuseOverlap(searched, SearchAll(searched, searched->sets, false, true));
  } catch (const std::bad_alloc&) {
    // No count: the marker is not counted, which says nothing of the tile.
    outOfMemory = true;
    const int found = itemCount;
    itemCount = 0;
    linkCount = 0;
    return {NeighbourStatus::kOutOfMemory, found};
  }
}

std::optional<NeighbourCount> CBoundaryBuilder::CountInLatticeGrid(CTile* searched) {
  // Indexed or hashed, a type's state is the same two bits, and the search the same but for the
  // hash table's limit of types: a search in the larger grid that met as many is searched again
  // in the hash table, so that it fails where it failed. The grid's memory is kept for the next
  // candidate; hashing every type cost more than the search around it.
  gridBytes = kCountGridBytes;
  const bool setUp = Setup(searched) && latticeMode;
  gridBytes = kStateBytes;
  if (!setUp) return std::nullopt;
  NeighbourCount count = SearchAll(searched, searched->sets, true, true);
  if (latticeGrid && storedTypes >= CTypeTable::kMaxTypes) {
    if (!Setup(searched) || !latticeMode) return std::nullopt;
    count = SearchAll(searched, searched->sets, true, true);
  }
  return count;
}

bool CBoundaryBuilder::RecordPath(int top) {
  int j = top - 1;
  for (; j >= 0 && stack[static_cast<size_t>(j)].item < 0; --j) {
    SearchFrame& frame = stack[static_cast<size_t>(j)];
    if (itemCount >= kItemPoolSize || itemCount >= itemLimit) return false;
    int slots = std::max(frame.type.a->edgeCount, 0);
    if (static_cast<size_t>(itemCount) >= items.size())
      items.resize(std::min<size_t>(kItemPoolSize, items.size() + 1024));
    NeighbourItem& item = items[static_cast<size_t>(itemCount)];
    item = NeighbourItem();
    item.frame = frame;
    item.firstLink = linkCount;
    item.linkSlots = slots;
    frame.item = itemCount++;
    // The link pool is full once it reaches its size (compared so that nothing overflows).
    if (slots >= kLinkPoolSize - linkCount) return false;
    linkCount += slots;
    if (static_cast<size_t>(linkCount) > links.size())
      links.resize(std::min<size_t>(kLinkPoolSize, static_cast<size_t>(linkCount) + 4096));
  }
  int stop = j < 0 ? 0 : j;
  for (int k = top - 1; k >= stop; --k) {
    const SearchFrame& frame = stack[static_cast<size_t>(k)];
    NeighbourItem& item = items[static_cast<size_t>(frame.item)];
    // More steps than the set has edges means edgeCount is stale: refuse rather than overrun.
    if (item.linkCount >= item.linkSlots) return false;
    NeighbourLink& link = links[static_cast<size_t>(item.firstLink + item.linkCount)];
    link.state = stack[static_cast<size_t>(k + 1)].state;
    link.map = frame.reversed ? nullptr : frame.cursor->map;
    ++item.linkCount;
  }
  return true;
}

int CBoundaryBuilder::QuickState(const NeighbourType& type) {
  if (type.K < 0 || type.K >= powerBound) return 1;
  const int elementCount = tile->numberSystem->elementCount;
  if (type.element < 0 || type.element >= elementCount || !type.a || !type.b) return 1;
  if (type.a->mark < 0 || type.a->mark >= setCount || type.b->mark < 0 || type.b->mark >= setCount)
    return 1;
  if (const int identity = IntegralState(type); identity != 0) return identity;
  // Where the balls cannot meet the type is dead, and nothing is stored.
  if (!bound.MayMeet(type.element, type.K, type.t.x, type.t.y, type.a->mark, type.b->mark))
    return 1;
  return HullsKill(type) ? 1 : 0;
}

int CBoundaryBuilder::IntegralState(const NeighbourType& type) {
  int64_t x, y;
  if (!CLatticeArithmetic::ToInteger(type.t.x, x) || !CLatticeArithmetic::ToInteger(type.t.y, y))
    return 1;
  return type.element == 0 && type.K == 0 && x == 0 && y == 0 && type.a == type.b ? -1 : 0;
}

bool CBoundaryBuilder::HullsKill(const NeighbourType& type) {
  return countOnly && hullState > 0 &&
         !hulls.MayMeet(type.element, type.K, type.t.x, type.t.y, type.a->mark, type.b->mark);
}

bool CBoundaryBuilder::StepChild(const ChildStep& step, const NeighbourType& type,
                                 NeighbourType& out) {
  // The arithmetic of LatticeTranslation where it stays in doubles, the same operations.
  constexpr double kExact = 4503599627370496.0;  // 2^52, as LatticeTranslation
  if (!step.known || !step.cached || !step.exact) return false;
  const CVector2& t = type.t;
  if (step.reversed) {
    if (!(std::max(std::fabs(t.x), std::fabs(t.y)) <= step.reach)) return false;
    CVector2 v = step.inverse * t;
    v = step.power * v;
    out.t = CVector2(step.shift.x - v.x, step.shift.y - v.y);
  } else {
    if (!(std::fabs(t.x) < kExact && std::fabs(t.y) < kExact)) return false;
    out.t = CVector2(t.x - step.shift.x, t.y - step.shift.y);
  }
  // Field by field: a copy of the whole type compiles to a string move.
  out.element = step.type.element;
  out.K = step.type.K;
  out.a = step.type.a;
  out.b = step.type.b;
  if (!(std::fabs(out.t.x) <= kExact && std::fabs(out.t.y) <= kExact)) out.t = CVector2(NAN, NAN);
  return true;
}

size_t CBoundaryBuilder::StepIndex(const NeighbourType& type) const {
  return ((static_cast<size_t>(type.element) * static_cast<size_t>(powerBound) +
           static_cast<size_t>(type.K)) *
              static_cast<size_t>(setCount) +
          static_cast<size_t>(type.b->mark)) *
             stepEdges +
         static_cast<size_t>(firstEdge[static_cast<size_t>(type.a->mark)]);
}

int64_t CBoundaryBuilder::StepBase(const NeighbourType& type) const {
  if (childSteps.empty() || type.element < 0 || type.element >= childElements || type.K < 0 ||
      type.K >= powerBound || !type.a || type.a->mark < 0 || type.a->mark >= setCount || !type.b ||
      type.b->mark < 0 || type.b->mark >= setCount)
    return -1;
  const size_t index = StepIndex(type);
  return index < childSteps.size() ? static_cast<int64_t>(index) : -1;
}

int CBoundaryBuilder::CountState(const NeighbourType& type) {
  // A cached step's type is in range but for its power; the balls were tested by the form.
  if (type.K < 0 || type.K >= powerBound) return 1;
  if (const int identity = IntegralState(type); identity != 0) return identity;
  return HullsKill(type) ? 1 : 0;
}

bool CBoundaryBuilder::FirstLiveChild(SearchFrame& frame) {
  // A child that dies at its tests is dead before any state is read or stored: skipping it
  // changes nothing but the time. The rest are followed in edge order, as all were.
  const NeighbourType& type = frame.type;
  if (countOnly && hullState == 0 && storedTypes >= kHullAfterTypes)
    hullState = hulls.Prepare(*tile, *tile->numberSystem, bound, powerBound) ? 1 : -1;
  frame.stepBase = StepBase(type);
  const bool table = frame.stepBase >= 0;
  const int count = table ? edgeTotal[static_cast<size_t>(type.a->mark)] : 0;
  if (!table || count > 64) {
    // Too many to keep, or no steps: every child is followed, and each tests itself.
    frame.cursor = type.a->edges;
    frame.cursorOrdinal = 0;
    frame.live = ~uint64_t{0};
    return true;
  }
  CIfsEdge* const* edges =
      &edgeList[static_cast<size_t>(firstEdge[static_cast<size_t>(type.a->mark)])];
  const ChildStep* steps = &childSteps[static_cast<size_t>(frame.stepBase)];
  // A count alone needs no more than some valid test of meeting: a child its step's form of
  // the balls rejects is skipped at once, without a branch, and the rest are tested without
  // the balls again.
  uint64_t may = count == 64 ? ~uint64_t{0} : (uint64_t{1} << count) - 1;
  if (countOnly) {
    const double tx = type.t.x, ty = type.t.y;
    const double size = std::fabs(tx) + std::fabs(ty);
    uint64_t kept = 0;
    for (int ordinal = 0; ordinal < count; ++ordinal) {
      const ChildStep& step = steps[ordinal];
      const CMatrix2& m = step.filterMatrix;
      const double dx = m.a * tx + m.b * ty + step.filterShift.x;
      const double dy = m.c * tx + m.d * ty + step.filterShift.y;
      const double slack = 1e-7 * (step.filterSize * size + step.filterConst);
      const double rx = step.filterReach[0] + slack, ry = step.filterReach[1] + slack;
      const bool inside = step.filterBox ? (std::fabs(dx) <= rx) & (std::fabs(dy) <= ry)
                                         : dx * dx + dy * dy <= rx * rx;
      kept |= static_cast<uint64_t>(inside | !step.filter) << ordinal;
    }
    may &= kept;
  }
  uint64_t live = 0;
  NeighbourType child;
  for (uint64_t rest = may; rest; rest &= rest - 1) {
    const int ordinal = __builtin_ctzll(rest);
    const ChildStep& step = steps[ordinal];
    if (countOnly && step.filter && StepChild(step, type, child)) {
      if (CountState(child) != 1) live |= uint64_t{1} << ordinal;
      continue;
    }
    frame.cursor = edges[ordinal];
    frame.cursorOrdinal = ordinal;
    ChildType(frame, child);
    if (QuickState(child) != 1) live |= uint64_t{1} << ordinal;
  }
  frame.live = live;
  if (!live) return false;
  frame.cursorOrdinal = __builtin_ctzll(live);
  frame.cursor = edges[frame.cursorOrdinal];
  return true;
}

bool CBoundaryBuilder::NextChild(SearchFrame& frame) {
  if (frame.live == ~uint64_t{0}) {
    if (!frame.cursor->next) return false;
    frame.cursor = frame.cursor->next;
    ++frame.cursorOrdinal;
    return true;
  }
  const uint64_t later = frame.live & ((~uint64_t{0} << 1) << frame.cursorOrdinal);
  if (!later) return false;
  const int to = __builtin_ctzll(later);
  while (frame.cursorOrdinal < to) {
    frame.cursor = frame.cursor->next;
    ++frame.cursorOrdinal;
  }
  return true;
}

bool CBoundaryBuilder::Search(const NeighbourType& start) {
  stopped = NeighbourStatus::kLimitReached;
  if (stack.empty()) stack.resize(64);
  int top = 0;
  stack[0] = SearchFrame();
  stack[0].type = start;
  for (;;) {
    SearchFrame& frame = stack[static_cast<size_t>(top)];
    int s = TestState(frame, true);
    if (s == -1 || typeTableFull) {
      if (s == -1) stopped = NeighbourStatus::kCoincide;
      return false;
    }
    bool dead = true;
    if (s == 0) {
      // A set without edges is empty and meets nothing. The lattice state has tested the balls.
      if (frame.type.a->edges && (latticeMode || DiscsMeet(frame.type))) {
        dead = false;
        frame.cursor = frame.type.a->edges;
        frame.cursorOrdinal = 0;
        frame.live = ~uint64_t{0};
        if (latticeMode && !FirstLiveChild(frame)) {
          // Every child dies at its tests: as if each had been visited, the frame is dead,
          // and one too deep fails where its first child would have.
          if (top + 1 >= kStackSize - 1) return false;
          MarkDead(frame);
          dead = true;
        }
      } else {
        MarkDead(frame);
      }
    }
    frame.item = -1;
    if (dead) {
      if (top == 0) return true;
      if (s == 3 && !RecordPath(top)) return false;
      --top;
      while (!NextChild(stack[static_cast<size_t>(top)])) {
        SearchFrame& below = stack[static_cast<size_t>(top)];
        if (below.item < 0) MarkDead(below);
        if (top == 0) return true;
        --top;
      }
    }
    if (top + 1 >= kStackSize - 1) {
      SearchFrame& parent = stack[static_cast<size_t>(top)];
      NeighbourType child;
      parent.reversed = ChildType(parent, child);
      return false;
    }
    if (static_cast<size_t>(top) + 1 >= stack.size())
      stack.resize(std::min<size_t>(kStackSize, stack.size() * 2));
    // The child is made in its frame: a copy would read it back at once, in wider words than
    // it was written in.
    SearchFrame& parent = stack[static_cast<size_t>(top)];
    SearchFrame& next = stack[static_cast<size_t>(top) + 1];
    const ChildStep* step = parent.live != ~uint64_t{0} && countOnly
                                ? StepAt(parent.stepBase, parent.cursorOrdinal)
                                : nullptr;
    if (step && StepChild(*step, parent.type, next.type))
      parent.reversed = step->reversed;
    else
      parent.reversed = ChildType(parent, next.type);
    next.state = StateReference();
    next.cursor = nullptr;
    next.cursorOrdinal = 0;
    next.item = -1;
    next.reversed = false;
    next.tested = parent.live != ~uint64_t{0};
    ++top;
  }
}

void CBoundaryBuilder::Keep(SearchResult& into) {
  into.items.swap(items);
  into.links.swap(links);
  into.stateTable.swap(stateTable);
  into.itemCount = itemCount;
  into.linkCount = linkCount;
  into.latticeMode = latticeMode;
  items.clear();
  links.clear();
  stateTable.clear();
}

void CBoundaryBuilder::Restore(SearchResult& from) {
  items.swap(from.items);
  links.swap(from.links);
  stateTable.swap(from.stateTable);
  itemCount = from.itemCount;
  linkCount = from.linkCount;
  latticeMode = from.latticeMode;
}

bool CBoundaryBuilder::SameResult(const SearchResult& other) const {
  if (other.itemCount != itemCount) return false;
  // Links name their targets by state, which each search numbers its own way: compare the
  // items they lead to.
  auto targets = [](const std::vector<NeighbourItem>& list, int count) {
    std::vector<std::pair<int64_t, int>> byState;
    for (int i = 0; i < count; ++i)
      byState.emplace_back(list[static_cast<size_t>(i)].frame.state.Index(), i);
    std::sort(byState.begin(), byState.end());
    return byState;
  };
  const auto mine = targets(items, itemCount);
  const auto theirs = targets(other.items, other.itemCount);
  auto itemAt = [](const std::vector<std::pair<int64_t, int>>& byState, int64_t state) {
    auto found = std::lower_bound(byState.begin(), byState.end(), std::make_pair(state, -1));
    return found != byState.end() && found->first == state ? found->second : -1;
  };
  for (int i = 0; i < itemCount; ++i) {
    const NeighbourItem& a = items[static_cast<size_t>(i)];
    const NeighbourItem& b = other.items[static_cast<size_t>(i)];
    const NeighbourType& s = a.frame.type;
    const NeighbourType& t = b.frame.type;
    if (s.element != t.element || s.K != t.K || s.t.x != t.t.x || s.t.y != t.t.y || s.a != t.a ||
        s.b != t.b || a.linkCount != b.linkCount)
      return false;
    for (int l = 0; l < a.linkCount; ++l) {
      const NeighbourLink& x = links[static_cast<size_t>(a.firstLink + l)];
      const NeighbourLink& y = other.links[static_cast<size_t>(b.firstLink + l)];
      if (x.map != y.map || itemAt(mine, x.state.Index()) != itemAt(theirs, y.state.Index()))
        return false;
    }
  }
  return true;
}

CIfsSet* CBoundaryBuilder::Build(CTile* source, CIfsSet* root) {
  outOfMemory = false;
  if (!source) return nullptr;
  if (source->boundary && !source->boundaryDirty) return source->boundary->currentSet;
  const bool discSearchOnly = !latticeSearch;
  try {
    return BuildBoundary(source, root);
  } catch (const std::bad_alloc&) {
    // Whatever of the boundary tile was made goes, and the next Build searches again: a tile
    // half built from a search that ran out would be drawn as if it were the boundary.
    outOfMemory = true;
    latticeSearch = !discSearchOnly;
    itemCount = 0;
    linkCount = 0;
    source->boundary.reset();
    source->boundaryDirty = true;
    return nullptr;
  }
}

CIfsSet* CBoundaryBuilder::BuildBoundary(CTile* source, CIfsSet* root) {
  source->boundaryDirty = false;
  if (!source->numberSystem || !root) return nullptr;
  CNumberSystem* system = source->numberSystem;
  itemLimit = source->IsExact() ? kExactItemLimit : kInexactItemLimit;
  // A set of measure zero is all boundary and no tile: the search's pairs would describe
  // overlaps, not a boundary, and for gaskets they grow into thousands of sets.
  if (!PiecesCanFillMeasure(*source) || PiecesOverfillMeasure(*source)) return nullptr;
  // A tile that overlaps a translate of its lattice has no boundary in that lattice.
  overlapReason = LatticeOverlapReason(*source);
  if (!overlapReason.empty()) {
    // An earlier boundary belonged to other digits: none is shown for a tile that has none.
    source->boundary.reset();
    return nullptr;
  }
  const NeighbourCount found = SearchAll(source, source->sets);
  if (!found.Counted() || found.items == 0) return nullptr;
  if (latticeMode) {
    // Where the disc search finds the same types and steps, its states pick the root's
    // neighbours as they always did; where it differs, the search in integers decides.
    SearchResult exact;
    Keep(exact);
    latticeSearch = false;
    const NeighbourCount disc = SearchAll(source, source->sets);
    const bool same = disc.Counted() && disc.items > 0 && SameResult(exact);
    latticeSearch = true;
    if (!same) Restore(exact);
  }

  if (!source->boundary) {
    source->boundary = std::make_unique<CTile>();
    source->boundary->Init();
  }
  CTile& boundary = *source->boundary;
  boundary.Clear();

  // The item each boundary set was made for; only sets still in the list are looked up, and
  // the table is cut down to them once the degenerate layers are gone.
  std::unordered_map<const CIfsSet*, NeighbourItem*> itemOfSet;
  itemOfSet.reserve(static_cast<size_t>(itemCount));
  for (int i = 0; i < itemCount; ++i) {
    NeighbourItem& item = items[static_cast<size_t>(i)];
    CIfsSet* set = new CIfsSet();
    set->next = boundary.sets;
    boundary.sets = set;
    item.set = set;
    itemOfSet.emplace(set, &item);
    set->centre = item.frame.type.a->centre;
    set->radius = item.frame.type.a->radius;
  }

  // Targets by state, so each link finds its item without a scan.
  std::vector<std::pair<int64_t, int>> byState;
  byState.reserve(static_cast<size_t>(itemCount));
  for (int i = 0; i < itemCount; ++i)
    byState.emplace_back(items[static_cast<size_t>(i)].frame.state.Index(), i);
  std::sort(byState.begin(), byState.end());

  for (int i = 0; i < itemCount; ++i) {
    NeighbourItem& item = items[static_cast<size_t>(i)];
    for (int l = 0; l < item.linkCount; ++l) {
      const NeighbourLink& link = links[static_cast<size_t>(item.firstLink + l)];
      auto found =
          std::lower_bound(byState.begin(), byState.end(), std::make_pair(link.state.Index(), -1));
      if (found == byState.end() || found->first != link.state.Index()) return nullptr;
      CIfsEdge* edge = new CIfsEdge();
      edge->next = item.set->edges;
      item.set->edges = edge;
      if (link.map) {
        edge->map = link.map;
      } else {
        CIfsMap* map = new CIfsMap();
        map->element = item.frame.type.element;
        map->power = item.frame.type.K;
        map->digit = item.frame.type.t;
        map->next = boundary.maps;
        boundary.maps = map;
        edge->map = map;
      }
      edge->target = items[static_cast<size_t>(found->second)].set;
    }
  }

  // The boundary gets its own copies of the tile's maps.
  std::vector<std::pair<CIfsMap*, CIfsMap*>> copies;
  for (CIfsMap* map = source->maps; map; map = map->next) {
    CIfsMap* copy = new CIfsMap();
    copy->element = map->element;
    copy->power = map->power;
    copy->digit = map->digit;
    copy->next = boundary.maps;
    boundary.maps = copy;
    copies.emplace_back(map, copy);
  }
  std::sort(copies.begin(), copies.end());
  for (CIfsSet* set = boundary.sets; set; set = set->next) {
    for (CIfsEdge* edge = set->edges; edge; edge = edge->next) {
      auto found = std::lower_bound(copies.begin(), copies.end(),
                                    std::make_pair(edge->map, static_cast<CIfsMap*>(nullptr)));
      if (found != copies.end() && found->first == edge->map) edge->map = found->second;
    }
  }

  boundary.sets = PruneDegenerateLayers(LayerSets(boundary.sets));
  if (!boundary.sets) return nullptr;
  {
    // A pruned set is freed, and a set made later may take its address.
    std::unordered_map<const CIfsSet*, NeighbourItem*> kept;
    for (const CIfsSet* set = boundary.sets; set; set = set->next)
      if (auto found = itemOfSet.find(set); found != itemOfSet.end()) kept.insert(*found);
    itemOfSet.swap(kept);
  }

  CIfsSet* rootSet = new CIfsSet();
  rootSet->next = boundary.sets;
  boundary.sets = rootSet;
  CIfsMap* identity = new CIfsMap();
  identity->next = boundary.maps;
  boundary.maps = identity;

  // The root gathers, smallest K first, neighbours that each touch an earlier chosen one and
  // are in no unvisited or identical position to any chosen one. A candidate's verdict against
  // a chosen neighbour never changes and the chosen ones only grow, so each pair is judged once.
  std::vector<const NeighbourItem*> chosenItems;
  std::vector<int> judged(static_cast<size_t>(itemCount), 0);
  std::vector<char> touches(static_cast<size_t>(itemCount), 0);
  std::vector<char> rejected(static_cast<size_t>(itemCount), 0);
  for (;;) {
    NeighbourItem* best = nullptr;
    for (CIfsSet* set = rootSet->next; set; set = set->next) {
      const auto found = itemOfSet.find(set);
      NeighbourItem* candidate = found == itemOfSet.end() ? nullptr : found->second;
      if (!candidate || candidate->linkCount < 0) continue;
      const NeighbourType& type = candidate->frame.type;
      if (type.a != root || type.K >= powerBound) continue;
      if (best && type.K >= best->frame.type.K) continue;
      const size_t number = static_cast<size_t>(candidate - items.data());
      for (int& next = judged[number];
           next < static_cast<int>(chosenItems.size()) && !rejected[number]; ++next) {
        const NeighbourItem* chosen = chosenItems[static_cast<size_t>(next)];
        SearchFrame between;
        RelativeType(PieceOf(type), PieceOf(chosen->frame.type), between.type);
        if (!DiscsMeet(between.type)) continue;
        int s = TestState(between, false);
        if (s == 0 || s == -1)
          rejected[number] = 1;
        else if (s == 3)
          touches[number] = 1;
      }
      const bool acceptable = chosenItems.empty() || touches[number];
      if (!rejected[number] && acceptable) best = candidate;
    }
    if (!best) break;
    best->linkCount = -1;
    chosenItems.push_back(best);
    CIfsEdge* edge = new CIfsEdge();
    edge->map = identity;
    edge->target = best->set;
    edge->next = rootSet->edges;
    rootSet->edges = edge;
  }
  rootSet->centre = root->centre;
  rootSet->radius = root->radius;

  CIfsSet* rest = LayerSets(rootSet->next);
  rootSet->next = nullptr;
  if (rest) {
    CIfsSet* last = rest;
    while (last->next) last = last->next;
    last->next = rootSet;
    boundary.sets = rest;
  } else {
    boundary.sets = rootSet;
  }

  boundary.AttachNumberSystem(system);
  boundary.currentSet = rootSet;
  boundary.Simplify();
  for (CIfsMap* map = boundary.maps; map; map = map->next)
    if (!system->MapGeometry(*map)) return nullptr;
  boundary.SetName(source->Name());
  boundary.currentMap = boundary.maps;
  return rootSet;
}

bool PiecesOverfillMeasure(const CTile& tile) {
  const CNumberSystem* system = tile.numberSystem;
  const CIfsSet* set = tile.sets;
  if (!system || !set || set->next) return false;
  const double det = std::fabs(system->expansion.Det());
  if (!(det > 1) || !std::isfinite(det)) return false;
  double weight = 0;
  for (const CIfsEdge* edge = set->edges; edge; edge = edge->next)
    if (edge->map && edge->target == set)
      weight += std::pow(det, -std::clamp(edge->map->power, -60, 60));
  return weight > 1 + 1e-9;
}

bool PiecesCanFillMeasure(const CTile& tile) {
  const CNumberSystem* system = tile.numberSystem;
  if (!system) return true;
  const double det = std::fabs(system->expansion.Det());
  if (!(det > 1) || !std::isfinite(det)) return true;  // not a contraction: nothing to judge
  WeightedGraph graph;
  int n = 0;
  for (const CIfsSet* set = tile.sets; set; set = set->next) ++n;
  graph.rows.resize(static_cast<size_t>(n));
  std::vector<const CIfsSet*> sets;
  for (const CIfsSet* set = tile.sets; set; set = set->next) sets.push_back(set);
  // Set numbers by pointer: the marks may be stale here.
  std::vector<std::pair<const CIfsSet*, int>> byPointer;
  for (int i = 0; i < n; ++i) byPointer.emplace_back(sets[static_cast<size_t>(i)], i);
  std::sort(byPointer.begin(), byPointer.end());
  bool anyEdge = false;
  for (int i = 0; i < n; ++i) {
    for (const CIfsEdge* edge = sets[static_cast<size_t>(i)]->edges; edge; edge = edge->next) {
      if (!edge->map) continue;
      auto found = std::lower_bound(byPointer.begin(), byPointer.end(),
                                    std::make_pair(static_cast<const CIfsSet*>(edge->target), -1));
      const int j = found != byPointer.end() && found->first == edge->target ? found->second : -1;
      if (j < 0) continue;
      const int power = std::clamp(edge->map->power, -60, 60);
      graph.rows[static_cast<size_t>(i)].emplace_back(j, std::pow(det, -power));
      anyEdge = true;
    }
  }
  if (!anyEdge) return false;
  const StrongParts parts = FindStrongParts(graph);
  // Parts only reach earlier parts: whether each reaches one that carries measure, in one pass.
  std::vector<char> carries(parts.members.size(), 0);
  for (size_t p = 0; p < parts.members.size(); ++p) {
    if (parts.cyclic[p] && PartPerronRoot(graph, parts, static_cast<int>(p)) >= 1 - 1e-9)
      carries[p] = 1;
    for (int v : parts.members[p])
      for (const auto& [w, weight] : graph.rows[static_cast<size_t>(v)])
        if (carries[static_cast<size_t>(parts.partOf[static_cast<size_t>(w)])]) carries[p] = 1;
  }
  for (int i = 0; i < n; ++i)
    if (sets[static_cast<size_t>(i)]->edges &&
        !carries[static_cast<size_t>(parts.partOf[static_cast<size_t>(i)])])
      return false;
  return true;
}

int NeighbourCount::SignedCount() const {
  switch (status) {
    case NeighbourStatus::kCounted:
      return items;
    case NeighbourStatus::kCoincide:
    case NeighbourStatus::kLimitReached:
      return -1 - items;
    case NeighbourStatus::kOutOfMemory:
      return std::min(-2, -1 - items);
    case NeighbourStatus::kNotATile:
    case NeighbourStatus::kOverlap:
    case NeighbourStatus::kCannotSearch:
    case NeighbourStatus::kNotLocated:
      break;
  }
  return -1;
}
