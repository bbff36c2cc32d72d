#include "render/SubtreeCounter.h"

#include <algorithm>
#include <array>
#include <vector>

namespace tile_render {

// For every set reachable from start, a radius about its disc's centre that holds the discs of
// all its descendants, at unit frame norm: the least H with H(s) >= radius(s) and
// H(s) >= |centre(s) - map(centre(t))| + |map| H(t) for each edge, enlarged and checked. Empty
// when there is none (a cycle that does not contract in norm).
std::unordered_map<const CIfsSet*, double> SetHulls(CIfsSet* start) {
  std::unordered_map<const CIfsSet*, double> hulls;
  std::vector<const CIfsSet*> sets;
  sets.push_back(start);
  hulls.emplace(start, start->radius);
  for (size_t i = 0; i < sets.size(); ++i) {
    for (const CIfsEdge* e = sets[i]->edges; e; e = e->next) {
      if (hulls.emplace(e->target, e->target->radius).second) sets.push_back(e->target);
    }
  }
  auto bound = [&](const CIfsSet* s, const CIfsEdge* e, double targetHull) {
    const CAffineMap2& g = e->map->geometry;
    const CVector2& c = e->target->centre;
    const double x = g.m.a * c.x + g.m.b * c.y + g.t.x - s->centre.x;
    const double y = g.m.c * c.x + g.m.d * c.y + g.t.y - s->centre.y;
    return std::sqrt(x * x + y * y) + NormBound(g.m) * targetHull;
  };
  bool settled = false;
  for (int round = 0; round < 2000 && !settled; ++round) {
    settled = true;
    for (const CIfsSet* s : sets) {
      double h = hulls[s];
      for (const CIfsEdge* e = s->edges; e; e = e->next)
        h = std::max(h, bound(s, e, hulls[e->target]));
      if (!std::isfinite(h)) return {};
      if (h > hulls[s] * (1.0 + 1e-12)) settled = false;
      hulls[s] = h;
    }
  }
  for (auto& entry : hulls) entry.second = entry.second * (1.0 + 1e-6) + 1e-12;
  // Edges that do not contract (the identity maps of a boundary tile) leave no room for the
  // enlargement: raise along them, as far as the longest chain of them reaches.
  for (size_t round = 0; round <= sets.size(); ++round) {
    bool raised = false;
    for (const CIfsSet* s : sets) {
      double h = hulls[s];
      for (const CIfsEdge* e = s->edges; e; e = e->next)
        h = std::max(h, bound(s, e, hulls[e->target]));
      if (!std::isfinite(h)) return {};
      if (h > hulls[s]) raised = true;
      hulls[s] = h;
    }
    if (!raised) break;
  }
  // Only a bound that holds for every edge proves that nothing escapes it.
  for (const CIfsSet* s : sets) {
    for (const CIfsEdge* e = s->edges; e; e = e->next) {
      if (!(bound(s, e, hulls[e->target]) <= hulls[s])) return {};
    }
    if (!(s->radius <= hulls[s])) return {};
  }
  return hulls;
}

}  // namespace tile_render

using namespace tile_render;

CWalkCount CountRenderWalk(CIfsSet* start, double cx, double cy, double viewWidth, int gridWidth,
                           int gridHeight, int quality, int colourDepth, bool memoised) {
  CWalkCount result;
  if (!start || gridWidth < 1 || gridHeight < 1 || !(viewWidth > 0.0)) return result;
  const std::array<uint32_t, kPaletteSize> colours{};
  const std::atomic<bool> stop{false};
  const WalkView v =
      MakeWalkView(cx, cy, viewWidth, gridWidth, gridHeight, CTileRenderer::Threshold(quality),
                   colourDepth, colours.data(), &stop);
  const RenderFrame frame = RootFrame(start);
  if (memoised) {
    const std::unordered_map<const CIfsSet*, double> hulls = SetHulls(start);
    CSubtreeCounter counter(v, hulls);
    SubtreeCount c;
    counter.Count(frame, 0, c);
    result.leaves = c.leaves;
    result.levelPushes = c.levelPushes;
    result.stackFull = c.stackFull;
    result.lookups = counter.Lookups();
    return result;
  }
  WalkState s;
  const WalkEnd end = Walk<false>(v, frame, 0, s, NoPlot{}, NoSkip{});
  result.leaves = s.leaves;
  result.levelPushes = s.levelPushes;
  result.stackFull = end == WalkEnd::kStackFull;
  return result;
}
