// Divide: an edge (m, Y) of a set X says X contains m(Y), and Y is the union of h(Z) over its own
// edges (h, Z); so the edges (m o h, Z) may take the place of (m, Y) and every set stays what it
// was. The rewrite is planned completely before the tile is touched, so that a Divide that cannot
// be done leaves the tile as it was.
#include <cmath>
#include <cstdint>
#include <vector>

#include "core/NumberSystem.h"
#include "core/Tile.h"

namespace {

// Beyond this a digit's products with the lattice matrices are no longer exact in doubles.
constexpr double kMaxExactDigit = 4503599627370496.0;  // 2^52
// Residue classes are found in 64-bit integers: products of an expansion entry and a digit must
// fit. Larger entries and digits are far beyond any tile of the program.
constexpr double kMaxExpansionEntry = 1 << 20;
constexpr double kMaxClassDigit = 1099511627776.0;  // 2^40
constexpr int kMaxDigitCount = 10000;

// The maps and edges that replace the edges (m, Y) for one target Y.
struct CDivideFamily {
  const CIfsSet* target = nullptr;
  std::vector<CIfsMap> maps;  // m o h: element, power, digit and geometry
  struct CPiece {
    int map;  // into maps
    CIfsSet* target;
  };
  std::vector<CPiece> edges;  // in the order they replace an edge (m, Y)
};

struct CDividePlan {
  std::vector<CDivideFamily> families;
  int newMaps = 0;
};

bool IsClassDigit(double v) { return std::fabs(v) <= kMaxClassDigit && v == std::floor(v); }

// When Y's edges are one map (element 0, power 1, digit e) onto Y for every residue class of E,
// Y is the standard set of that digit set: its edges in the order of the classes in E's digit set
// (zero first), as a fresh tile made them; empty otherwise.
std::vector<const CIfsEdge*> StandardOrder(const CNumberSystem& system, const CIfsSet& y) {
  const CMatrix2& e = system.expansion;
  const double entries[4] = {e.a, e.b, e.c, e.d};
  for (double v : entries)
    if (!(std::fabs(v) <= kMaxExpansionEntry) || v != std::floor(v)) return {};
  const int64_t a = static_cast<int64_t>(e.a), b = static_cast<int64_t>(e.b);
  const int64_t c = static_cast<int64_t>(e.c), d = static_cast<int64_t>(e.d);
  const int64_t det = a * d - b * c;
  if (det == 0 || det > kMaxDigitCount || det < -kMaxDigitCount) return {};
  const int64_t n = det < 0 ? -det : det;
  std::vector<CVector2> classes(static_cast<size_t>(n < 100 ? 100 : n));
  if (CNumberSystem::DigitSet(e, CMatrix2::Identity(), classes.data()) != n) return {};

  std::vector<const CIfsEdge*> order(static_cast<size_t>(n), nullptr);
  int64_t count = 0;
  for (const CIfsEdge* edge = y.edges; edge; edge = edge->next, ++count) {
    const CIfsMap& map = *edge->map;
    if (count >= n || edge->target != &y || map.element != 0 || map.power != 1) return {};
    if (!IsClassDigit(map.digit.x) || !IsClassDigit(map.digit.y)) return {};
    const int64_t x = static_cast<int64_t>(map.digit.x), yy = static_cast<int64_t>(map.digit.y);
    // v lies in the class of w when adj(E) (v - w) is divisible by det E.
    int64_t found = -1;
    for (int64_t j = 0; j < n && found < 0; ++j) {
      const int64_t dx = x - static_cast<int64_t>(classes[static_cast<size_t>(j)].x);
      const int64_t dy = yy - static_cast<int64_t>(classes[static_cast<size_t>(j)].y);
      if ((d * dx - b * dy) % det == 0 && (a * dy - c * dx) % det == 0) found = j;
    }
    if (found < 0 || order[static_cast<size_t>(found)]) return {};
    order[static_cast<size_t>(found)] = edge;
  }
  if (count != n) return {};
  return order;
}

bool PlanDivide(const CTile& tile, const CIfsMap* m, CDividePlan& plan, const char** whyNot) {
  auto fail = [whyNot](const char* reason) {
    if (whyNot) *whyNot = reason;
    return false;
  };
  if (!tile.IsExact()) return fail("the tile has no exact lattice number system");
  if (!m) return fail("the tile has no current map");
  const CNumberSystem& system = *tile.numberSystem;
  const CIfsMap* listed = tile.maps;
  while (listed && listed != m) listed = listed->next;
  if (!listed) return fail("the map is not one of the tile's maps");

  for (const CIfsSet* set = tile.sets; set; set = set->next) {
    for (const CIfsEdge* edge = set->edges; edge; edge = edge->next) {
      if (edge->map != m) continue;
      const CIfsSet* y = edge->target;
      bool known = false;
      for (const CDivideFamily& family : plan.families) known |= family.target == y;
      if (known) continue;
      if (!y) return fail("an edge of the map has no target set");
      if (!y->edges) return fail("a set the map leads to has no edges");

      std::vector<const CIfsEdge*> order = StandardOrder(system, *y);
      if (order.empty())
        for (const CIfsEdge* h = y->edges; h; h = h->next) order.push_back(h);

      CDivideFamily family;
      family.target = y;
      // One new map per map of Y's edges: edges of Y that share a map share its composition.
      std::vector<const CIfsMap*> composedFrom;
      for (const CIfsEdge* h : order) {
        int index = -1;
        for (size_t i = 0; i < composedFrom.size(); ++i)
          if (composedFrom[i] == h->map) index = static_cast<int>(i);
        if (index < 0) {
          CIfsMap composed;
          if (!system.ComposeMaps(composed, *m, *h->map))
            return fail(
                "a composition with the edges of its target set is not a map of the "
                "number system");
          if (!(std::fabs(composed.digit.x) <= kMaxExactDigit &&
                std::fabs(composed.digit.y) <= kMaxExactDigit))
            return fail("a new digit is not finite or too large to stay exact");
          if (!system.MapGeometry(composed))
            return fail("a new map's power is beyond the number system's tables");
          index = static_cast<int>(family.maps.size());
          family.maps.push_back(composed);
          composedFrom.push_back(h->map);
        }
        family.edges.push_back({index, h->target});
      }
      plan.newMaps += static_cast<int>(family.maps.size());
      plan.families.push_back(std::move(family));
    }
  }
  if (plan.families.empty()) return fail("no edge uses the map");
  return true;
}

int CountMaps(const CIfsMap* map) {
  int n = 0;
  for (; map; map = map->next) ++n;
  return n;
}

}  // namespace

int CTile::MapsAfterDivide(const CIfsMap* map) const {
  CDividePlan plan;
  if (!PlanDivide(*this, map ? map : currentMap, plan, nullptr)) return -1;
  return CountMaps(maps) - 1 + plan.newMaps;
}

// The new maps take the old map's place in the list, family by family in the order the edges
// (sets in list order, then their edges) first lead to each target, each family in the reverse of
// the order its edges use them, as a fresh tile lists its maps. Each edge (m, Y) becomes Y's
// family in that order of edges: for a standard set, by residue class of the digit with the
// zero class first; otherwise in the order of Y's own edges. A divided current map leaves the
// first new map current.
bool CTile::Divide(CIfsMap* map, const char** whyNot) {
  CIfsMap* old = map ? map : currentMap;
  CDividePlan plan;
  if (!PlanDivide(*this, old, plan, whyNot)) return false;

  CIfsMap** place = &maps;
  while (*place != old) place = &(*place)->next;
  std::vector<std::vector<CIfsMap*>> made(plan.families.size());
  CIfsMap* following = old->next;
  for (size_t f = plan.families.size(); f-- > 0;) {
    const CDivideFamily& family = plan.families[f];
    for (const CIfsMap& composed : family.maps) {
      auto* fresh = new CIfsMap(composed);
      fresh->next = following;
      following = fresh;
      made[f].push_back(fresh);
    }
  }
  *place = following;
  if (currentMap == old) currentMap = following;

  for (CIfsSet* set = sets; set; set = set->next) {
    CIfsEdge** link = &set->edges;
    while (*link) {
      CIfsEdge* edge = *link;
      if (edge->map != old) {
        link = &edge->next;
        continue;
      }
      size_t f = 0;
      while (plan.families[f].target != edge->target) ++f;
      CIfsEdge* after = edge->next;
      for (const CDivideFamily::CPiece& piece : plan.families[f].edges) {
        auto* fresh = new CIfsEdge();
        fresh->map = made[f][static_cast<size_t>(piece.map)];
        fresh->target = piece.target;
        *link = fresh;
        link = &fresh->next;
      }
      *link = after;
      delete edge;
    }
  }
  delete old;

  NumberMaps();
  Analyse();
  LocateSets();
  boundaryDirty = true;
  return true;
}
