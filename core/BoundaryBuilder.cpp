#include "core/BoundaryBuilder.h"

#include <algorithm>
#include <cmath>
#include <utility>

#include "core/NumberSystem.h"
#include "core/Tile.h"

namespace {

// A grid wider than this can never fit the state table: (2 * 633 + 1)^2 states alone exceed it.
constexpr double kMaxGridHalfSize = 1000.0;

// Items are paired with their boundary sets through the sets' builder scratch.
NeighbourItem* ItemOfSet(const CIfsSet* set) {
  return static_cast<NeighbourItem*>(set->builderScratch);
}

void ClearScratch(CIfsSet* sets) {
  for (CIfsSet* set = sets; set; set = set->next) set->builderScratch = nullptr;
}

// The largest |t.x| and |t.y| of a type (G, K, t, a, b) with K < powerBound whose discs meet:
// P_G C^K (U t + c_b) lies within n_K r_b + r_a of c_a, so t = E^K G^-1 U^-1 w - U^-1 c_b with
// |w - c_a| <= n_K r_b + r_a. Bounded per coordinate, with a margin for rounding; infinite when
// the basis cannot be inverted.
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
  CVector2 v = system->elements[system->elements[out.element].inverse].latticeMatrix * l->digit;
  v = system->powers[out.K].latticePower * v;
  out.t = CVector2(r->digit.x - v.x, r->digit.y - v.y);
  return reversed;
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

int CBoundaryBuilder::TestState(SearchFrame& frame, bool mark) {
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

bool CBoundaryBuilder::Setup(CTile* searched) {
  tile = searched;
  itemCount = 0;
  linkCount = 0;
  setCount = 0;
  powerBound = 0;
  if (!tile || !tile->numberSystem) return false;
  const CNumberSystem& system = *tile->numberSystem;
  int n = 0;
  int largestPower = 0;
  double reach = 0.0;
  for (CIfsSet* set = tile->sets; set; set = set->next) {
    set->mark = n++;
    for (CIfsEdge* edge = set->edges; edge; edge = edge->next)
      largestPower = std::max(largestPower, edge->map->power);
    double extent = set->centre.Length() + set->radius;
    if (!std::isfinite(extent)) return false;  // no disc, nothing to search with
    reach = std::max(reach, extent);
  }
  if (largestPower >= kMaxPowerBound) return false;
  setCount = n;
  powerBound = largestPower + 1;
  double spread =
      2.0 * reach * std::sqrt(system.powers[powerBound - 1].latticePower.SpectralNormSquared());
  if (!std::isfinite(spread)) return false;
  if (system.IsExact()) {
    // The grid need only hold the translations whose discs can meet: any other type is dead
    // wherever it lies, so a grid that holds those finds the same neighbours. Their range is
    // an ellipse, often much longer than wide, hence a half size per axis.
    double meeting[2];
    MeetingReach(*tile, powerBound, meeting);
    const double columns = std::min(spread, meeting[0]);
    const double rows = std::min(spread, meeting[1]);
    if (!(columns + 0.5 < kMaxGridHalfSize) || !(rows + 0.5 < kMaxGridHalfSize)) return false;
    gridHalfSize = TruncToInt32(columns + 0.5) + 1;
    gridHalfRows = TruncToInt32(rows + 0.5) + 1;
    gridScale = 1.0;
  } else {
    // An inexact grid spans the reachable range; without any range there is no grid.
    if (!(spread > 0)) return false;
    gridHalfSize = 100;
    gridHalfRows = 100;
    gridScale = 100.0 / spread;
  }
  centreCell = CellIndex(0, 0);
  const int64_t width = 2 * static_cast<int64_t>(gridHalfSize) + 1;
  const int64_t height = 2 * static_cast<int64_t>(gridHalfRows) + 1;
  // Multiplied step by step, so that no product can overflow before it is found too large.
  int64_t states = n > 0 ? std::max(system.elementCount, 0) : 0;
  const int64_t factors[] = {powerBound, width, height, n, n};
  for (int64_t factor : factors) {
    states *= factor;
    if (states / 4 > kStateBytes) return false;
  }
  size_t words = static_cast<size_t>((states + 15) / 16);
  stateTable.assign(words, 0u);
  return true;
}

int CBoundaryBuilder::FindNeighbours(CTile* searched, CIfsSet* firstSet) {
  if (!Setup(searched)) return -1;
  itemCount = 0;
  linkCount = 0;
  for (CIfsSet* set = firstSet; set; set = set->next) {
    for (CIfsEdge* first = set->edges; first; first = first->next) {
      for (CIfsEdge* second = first->next; second; second = second->next) {
        NeighbourType type;
        RelativeType(PieceOf(*first), PieceOf(*second), type);
        if (!Search(type)) return -1 - itemCount;
      }
    }
  }
  return itemCount;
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

bool CBoundaryBuilder::Search(const NeighbourType& start) {
  if (stack.empty()) stack.resize(64);
  int top = 0;
  stack[0] = SearchFrame();
  stack[0].type = start;
  for (;;) {
    SearchFrame& frame = stack[static_cast<size_t>(top)];
    int s = TestState(frame, true);
    if (s == -1) return false;
    bool dead = true;
    if (s == 0) {
      // A set without edges is empty and meets nothing.
      if (frame.type.a->edges && DiscsMeet(frame.type)) {
        dead = false;
        frame.cursor = frame.type.a->edges;
      } else {
        MarkDead(frame);
      }
    }
    frame.item = -1;
    if (dead) {
      if (top == 0) return true;
      if (s == 3 && !RecordPath(top)) return false;
      --top;
      while (!stack[static_cast<size_t>(top)].cursor->next) {
        SearchFrame& below = stack[static_cast<size_t>(top)];
        if (below.item < 0) MarkDead(below);
        if (top == 0) return true;
        --top;
      }
      SearchFrame& below = stack[static_cast<size_t>(top)];
      below.cursor = below.cursor->next;
    }
    SearchFrame& parent = stack[static_cast<size_t>(top)];
    NeighbourType child;
    parent.reversed = RelativeType(PieceOf(*parent.cursor), PieceOf(parent.type), child);
    if (top + 1 >= kStackSize - 1) return false;
    ++top;
    if (static_cast<size_t>(top) >= stack.size()) {
      stack.resize(std::min<size_t>(kStackSize, stack.size() * 2));
    }
    stack[static_cast<size_t>(top)] = SearchFrame();
    stack[static_cast<size_t>(top)].type = child;
  }
}

CIfsSet* CBoundaryBuilder::Build(CTile* source, CIfsSet* root) {
  if (!source) return nullptr;
  if (source->boundary && !source->boundaryDirty) return source->boundary->currentSet;
  source->boundaryDirty = false;
  if (!source->numberSystem || !root) return nullptr;
  CNumberSystem* system = source->numberSystem;
  itemLimit = source->IsExact() ? kExactItemLimit : kInexactItemLimit;
  if (FindNeighbours(source, source->sets) <= 0) return nullptr;

  // Both orientations of every type of equal powers.
  for (int i = 0; i < itemCount; ++i) {
    const NeighbourType& type = items[static_cast<size_t>(i)].frame.type;
    if (type.K != 0) continue;
    NeighbourType reversed;
    reversed.element = system->elements[type.element].inverse;
    CVector2 v = system->elements[type.element].latticeMatrix * type.t;
    reversed.t = CVector2(-v.x, -v.y);
    reversed.K = 0;
    reversed.a = type.b;
    reversed.b = type.a;
    if (!Search(reversed)) return nullptr;
  }

  if (!source->boundary) {
    source->boundary = std::make_unique<CTile>();
    source->boundary->Init();
  }
  CTile& boundary = *source->boundary;
  boundary.Clear();

  for (int i = 0; i < itemCount; ++i) {
    NeighbourItem& item = items[static_cast<size_t>(i)];
    CIfsSet* set = new CIfsSet();
    set->next = boundary.sets;
    boundary.sets = set;
    item.set = set;
    set->builderScratch = &item;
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
      if (found == byState.end() || found->first != link.state.Index()) {
        ClearScratch(boundary.sets);
        return nullptr;
      }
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

  CIfsSet* rootSet = new CIfsSet();
  rootSet->next = boundary.sets;
  boundary.sets = rootSet;
  CIfsMap* identity = new CIfsMap();
  identity->next = boundary.maps;
  boundary.maps = identity;

  // The root gathers, smallest K first, neighbours that each touch an earlier chosen one and
  // are in no unvisited or identical position to any chosen one.
  for (;;) {
    NeighbourItem* best = nullptr;
    for (CIfsSet* set = rootSet->next; set; set = set->next) {
      NeighbourItem* candidate = ItemOfSet(set);
      if (!candidate || candidate->linkCount < 0) continue;
      const NeighbourType& type = candidate->frame.type;
      if (type.a != root || type.K >= powerBound) continue;
      if (best && type.K >= best->frame.type.K) continue;
      bool acceptable = rootSet->edges == nullptr;
      bool rejected = false;
      for (CIfsEdge* edge = rootSet->edges; edge && !rejected; edge = edge->next) {
        const NeighbourItem* chosen = ItemOfSet(edge->target);
        SearchFrame between;
        RelativeType(PieceOf(type), PieceOf(chosen->frame.type), between.type);
        if (!DiscsMeet(between.type)) continue;
        int s = TestState(between, false);
        if (s == 0 || s == -1)
          rejected = true;
        else if (s == 3)
          acceptable = true;
      }
      if (!rejected && acceptable) best = candidate;
    }
    if (!best) break;
    best->linkCount = -1;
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
  ClearScratch(boundary.sets);

  boundary.AttachNumberSystem(system);
  boundary.currentSet = rootSet;
  boundary.Simplify();
  for (CIfsMap* map = boundary.maps; map; map = map->next)
    if (!system->MapGeometry(*map)) return nullptr;
  boundary.SetName(source->Name());
  boundary.currentMap = boundary.maps;
  return rootSet;
}
