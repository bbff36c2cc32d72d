// Graph transformations that keep the attractors of the sets.
#include <cstdint>
#include <vector>

#include "core/Tile.h"

namespace {

constexpr int64_t kEliminationStartScore = 100000;
// Rewrites of non-positive powers before a graph counts as one that never settles (a cycle of
// power-0 maps keeps producing new sets).
constexpr int kNormaliseRewritesPerSet = 16;
constexpr int kNormaliseRewriteFloor = 1000;
constexpr int kNormalisePassLimit = 10000;

CIfsMap* NewMap(int element, int power, const CVector2& digit) {
  auto* map = new CIfsMap();
  map->element = element;
  map->power = power;
  map->digit = digit;
  return map;
}

}  // namespace

bool CNumberSystem::ComposeMaps(CIfsMap& out, const CIfsMap& a, const CIfsMap& b) const {
  if (b.power < 0) return false;
  if (b.power >= kPowerCount) return false;
  auto valid = [this](int i) {
    return i >= 0 && i < elementCount && static_cast<size_t>(i) < elements.size();
  };
  if (!valid(a.element) || !valid(b.element)) return false;
  const int64_t power = static_cast<int64_t>(a.power) + b.power;
  if (a.power == INT32_MIN || power > INT32_MAX) return false;
  const CGroupElement& ga = elements[static_cast<size_t>(a.element)];
  const int conjugate = Conjugate(b.element, -a.power);
  if (!valid(conjugate) || static_cast<size_t>(conjugate) >= ga.product.size()) return false;
  const int element = ga.product[static_cast<size_t>(conjugate)];
  const int inverse = elements[static_cast<size_t>(b.element)].inverse;
  if (!valid(inverse)) return false;
  CVector2 digit = elements[static_cast<size_t>(inverse)].latticeMatrix * a.digit;
  digit = powers[b.power].latticePower * digit;
  digit.x += b.digit.x;
  digit.y += b.digit.y;
  // Written last: out may be a or b.
  out.element = element;
  out.power = static_cast<int>(power);
  out.digit = digit;
  return true;
}

void CTile::EliminateSets() {
  if (!numberSystem) return;
  for (CIfsSet* s = sets; s; s = s->next) s->mark = 0;
  for (CIfsSet* s = sets; s; s = s->next)
    for (CIfsEdge* e = s->edges; e; e = e->next)
      if (e->target != s) ++e->target->mark;

  std::vector<CIfsMap> composed;
  for (;;) {
    CIfsSet* chosen = nullptr;
    int64_t best = kEliminationStartScore;
    for (CIfsSet* s = sets; s; s = s->next) {
      if (s->mark <= 0) continue;
      int64_t o = 0;
      bool selfLoop = false;
      for (CIfsEdge* e = s->edges; e; e = e->next) {
        ++o;
        if (e->target == s) selfLoop = true;
      }
      if (selfLoop) continue;
      const int64_t score = (o - 1) * s->mark - o;
      if (score < best && score < 0) {
        best = score;
        chosen = s;
      }
    }
    if (!chosen) return;
    for (CIfsEdge* h = chosen->edges; h; h = h->next) --h->target->mark;

    for (CIfsSet* e = sets; e; e = e->next) {
      if (e == chosen) continue;
      CIfsEdge** link = &e->edges;
      while (*link) {
        CIfsEdge* x = *link;
        if (x->target != chosen) {
          link = &x->next;
          continue;
        }
        // All compositions first: an edge whose run cannot be made stays as it was, so the
        // graph keeps its attractors when elimination stops here.
        composed.clear();
        for (CIfsEdge* h = chosen->edges; h; h = h->next) {
          CIfsMap c;
          if (!numberSystem->ComposeMaps(c, *x->map, *h->map)) return;
          composed.push_back(c);
        }
        CIfsEdge* rest = x->next;
        if (composed.empty()) {
          // The eliminated set is empty, and so is every image of it.
          *link = rest;
          delete x;
          continue;
        }
        CIfsEdge* run = x;
        size_t i = 0;
        for (CIfsEdge* h = chosen->edges; h; h = h->next, ++i) {
          CIfsMap* map = nullptr;
          for (CIfsMap* m = maps; m; m = m->next)
            if (SameMap(*m, composed[i])) {
              map = m;
              break;
            }
          if (!map) {
            map = NewMap(composed[i].element, composed[i].power, composed[i].digit);
            map->next = maps;
            maps = map;
          }
          CIfsEdge* edge = i == 0 ? x : new CIfsEdge();
          edge->map = map;
          edge->target = h->target;
          ++h->target->mark;
          if (i > 0) {
            run->next = edge;
            run = edge;
          }
        }
        run->next = rest;
        link = &run->next;
      }
    }
    chosen->mark = 0;
  }
}

void CTile::Simplify() {
  EliminateSets();
  for (CIfsSet* s = sets; s; s = s->next) s->mark = 0;
  for (CIfsSet* s = sets; s; s = s->next)
    for (CIfsEdge* e = s->edges; e; e = e->next) e->target->mark = 1;
  if (currentSet) currentSet->mark = 1;
  CIfsSet** link = &sets;
  while (*link) {
    CIfsSet* s = *link;
    if (s->mark == 0) {
      *link = s->next;
      FreeEdgeList(s->edges);
      delete s;
    } else {
      link = &s->next;
    }
  }
  RemoveUnusedMaps();
  Analyse();
  NumberSets();
  NumberMaps();
}

CIfsSet* PruneDegenerateLayers(CIfsSet* head) {
  // One walk up the layers does it all, since edges lead only to the same or lower levels:
  // when a layer is reached, everything that its edges can lose is already known. mark is 1
  // for a set that goes, 0 otherwise. A set that loses its last edge goes, and so, once a
  // layer has gone, does a set that had none; the edges into every set that goes are removed
  // first, so nothing is left pointing at a freed set.
  for (CIfsSet* s = head; s; s = s->next) s->mark = 0;
  bool pruned = false;
  for (CIfsSet* layer = head; layer;) {
    const int level = layer->level;
    CIfsSet* after = layer;
    while (after && after->level == level) after = after->next;
    if (pruned) {
      bool changed = true;
      while (changed) {
        changed = false;
        for (CIfsSet* s = layer; s != after; s = s->next) {
          if (s->mark == 1) continue;
          CIfsEdge** link = &s->edges;
          while (*link) {
            CIfsEdge* e = *link;
            if (e->target->mark == 1) {
              *link = e->next;
              delete e;
            } else {
              link = &e->next;
            }
          }
          if (!s->edges) {
            s->mark = 1;
            changed = true;
          }
        }
      }
    }
    bool degenerate = false;
    for (CIfsSet* s = layer; s != after; s = s->next) {
      if (s->mark == 1) continue;
      if (!s->edges || s->edges->next || s->edges->target->level != level) {
        degenerate = false;
        break;
      }
      degenerate = true;
    }
    if (degenerate) {
      for (CIfsSet* s = layer; s != after; s = s->next) s->mark = 1;
      pruned = true;
    }
    layer = after;
  }
  CIfsSet** link = &head;
  while (*link) {
    CIfsSet* s = *link;
    if (s->mark == 1) {
      *link = s->next;
      FreeEdgeList(s->edges);
      delete s;
    } else {
      link = &s->next;
    }
  }
  return head;
}

bool CTile::NormalisePowers() {
  if (!numberSystem) return false;
  CNumberSystem& ns = *numberSystem;
  // A map outside the group or the tabulated powers has no geometry: refused before the
  // rewrites, which would otherwise carry it along.
  for (CIfsSet* s = sets; s; s = s->next)
    for (CIfsEdge* e = s->edges; e; e = e->next)
      if (e->map->element < 0 || e->map->element >= ns.elementCount ||
          e->map->power <= -kPowerCount || e->map->power >= kPowerCount)
        return false;

  // Non-positive powers: X_q = E^-b (E^b X_q), with a new set for E^b X_q.
  int setCount = 0;
  for (CIfsSet* s = sets; s; s = s->next) ++setCount;
  const long rewriteLimit =
      static_cast<long>(kNormaliseRewritesPerSet) * setCount + kNormaliseRewriteFloor;
  for (long rewrite = 0;; ++rewrite) {
    CIfsEdge* found = nullptr;
    for (CIfsSet* s = sets; s && !found; s = s->next)
      for (CIfsEdge* e = s->edges; e; e = e->next)
        if (e->map->power <= 0) {
          found = e;
          break;
        }
    if (!found) break;
    if (rewrite >= rewriteLimit) return false;
    const int a = found->map->power;
    if (a <= 1 - kPowerCount) return false;  // E^b is not tabulated
    const int b = 1 - a;
    CIfsSet* q = found->target;
    const CMatrix2& eb = ns.powers[b].latticePower;

    auto* n = new CIfsSet();
    n->next = sets;
    sets = n;
    for (CIfsSet* s = sets; s; s = s->next) {
      for (CIfsEdge* r = s->edges; r; r = r->next) {
        if (r->target != q) continue;
        r->target = n;
        CIfsMap* map = NewMap(r->map->element, r->map->power + b, eb * r->map->digit);
        map->next = maps;
        maps = map;
        r->map = map;
      }
    }
    n->edges = q->edges;
    for (CIfsEdge* r = n->edges; r; r = r->next) {
      CIfsMap* map = NewMap(ns.Conjugate(r->map->element, b), r->map->power - b, r->map->digit);
      map->next = maps;
      maps = map;
      r->map = map;
    }
    n->edges = ReverseEdgeList(n->edges);
    auto* edge = new CIfsEdge();
    CIfsMap* contraction = NewMap(0, b, CVector2(0, 0));
    contraction->next = maps;
    maps = contraction;
    edge->map = contraction;
    edge->target = n;
    q->edges = edge;
  }

  // Powers above 1: a map of power k >= 2 is E^-1 after its conjugate of power k - 1.
  for (int pass = 0;; ++pass) {
    if (pass >= kNormalisePassLimit) return false;
    bool changed = false;
    for (CIfsSet* s = sets; s; s = s->next) {
      CIfsEdge* keep = nullptr;
      CIfsEdge** keepTail = &keep;
      CIfsEdge* moved = nullptr;
      CIfsEdge** movedTail = &moved;
      for (CIfsEdge* e = s->edges; e;) {
        CIfsEdge* next = e->next;
        e->next = nullptr;
        if (e->map->power < 2) {
          *keepTail = e;
          keepTail = &e->next;
        } else {
          *movedTail = e;
          movedTail = &e->next;
        }
        e = next;
      }
      s->edges = keep;
      if (!moved) continue;
      changed = true;
      auto* n = new CIfsSet();
      n->next = sets;
      sets = n;
      n->edges = moved;
      CIfsMap* step = NewMap(0, 1, CVector2(0, 0));
      step->next = maps;
      maps = step;
      auto* edge = new CIfsEdge();
      edge->map = step;
      edge->target = n;
      edge->next = s->edges;
      s->edges = edge;
      for (CIfsEdge* r = moved; r; r = r->next) {
        CIfsMap* map = NewMap(ns.Conjugate(r->map->element, 1), r->map->power - 1, r->map->digit);
        map->next = maps;
        maps = map;
        r->map = map;
      }
    }
    if (!changed) break;
  }

  RemoveUnusedMaps();
  maps = ReverseMapList(maps);
  sets = ReverseSetList(sets);
  bool present = false;
  for (CIfsMap* m = maps; m; m = m->next)
    if (m == currentMap) present = true;
  if (!present) currentMap = maps;
  NumberMaps();
  NumberSets();
  for (CIfsMap* m = maps; m; m = m->next)
    if (!ns.MapGeometry(*m)) return false;
  return true;
}
