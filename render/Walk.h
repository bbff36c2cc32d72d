#pragma once
// The walk of a render: the depth-first traversal over the compositions of a tile's maps that
// stops at pieces smaller than the pixel threshold, one jittered sample per leaf.
#include <atomic>
#include <cstdint>

#include "core/Matrix2.h"
#include "core/NumericCast.h"
#include "core/Tile.h"
#include "render/RasterImage.h"
#include "render/TileRenderer.h"

#if defined(__SSE2__)
#include <emmintrin.h>
#endif

namespace tile_render {

constexpr uint64_t kJitterMultiplier = 762939453125ull;  // 5^17
constexpr uint64_t kJitterMask = (1ull << 40) - 1;
constexpr double kJitterScale = 1.0 / 1099511627776.0;  // 2^-40
// Steps of the traversal between two looks at the stop flag.
constexpr int kStopCheckInterval = 1024;

// x * y with the terms in the order of CMatrix2::MultiplyBy, so that products are bit for bit
// those of the out-of-line form.
inline CMatrix2 Product(const CMatrix2& x, const CMatrix2& y) {
  return CMatrix2(x.a * y.a + x.b * y.c, x.a * y.b + x.b * y.d, x.c * y.a + x.d * y.c,
                  x.c * y.b + x.d * y.d);
}

// What every walk of the tree in one render shares: the view and the settings.
struct WalkView {
  double p = 0.0;
  double left = 0.0;
  double right = 0.0;
  double bottom = 0.0;
  double top = 0.0;
  double halfWidth = 0.0;
  double halfHeight = 0.0;
  int gridWidth = 0;
  int gridHeight = 0;
  double cx = 0.0;
  double cy = 0.0;
  double threshold = 0.0;
  int depth = 0;  // the colour depth
  const uint32_t* colours = nullptr;
  const std::atomic<bool>* stop = nullptr;
};

// Where a walk stands: jitter state, colour counter, what it has seen so far.
struct WalkState {
  uint64_t jitter = CTileRenderer::kJitterSeed;
  uint32_t counter = 0;
  int64_t leaves = 0;
  int64_t levelPushes = 0;  // pushes that made a piece at the colour depth's level (depth >= 2)
  CRenderBox box;
  int untilStopCheck = 0;
};

enum class WalkEnd { kDone, kStackFull, kStopped };

// The first frame of a walk: the start set itself.
inline RenderFrame RootFrame(CIfsSet* start) {
  RenderFrame frame;
  frame.linear = CMatrix2::Identity();
  frame.translation = CVector2(0, 0);
  frame.scale = 1.0;
  frame.edge = nullptr;
  frame.set = start;
  return frame;
}

// The window of a render on a grid of cells.
inline WalkView MakeWalkView(double cx, double cy, double viewWidth, int gridWidth, int gridHeight,
                             double threshold, int depth, const uint32_t* colours,
                             const std::atomic<bool>* stop) {
  const double viewHeight = gridHeight * viewWidth / gridWidth;
  WalkView view;
  view.p = gridWidth / viewWidth;
  view.left = cx - viewWidth / 2;
  view.right = cx + viewWidth / 2;
  view.bottom = cy - viewHeight / 2;
  view.top = cy + viewHeight / 2;
  view.halfWidth = gridWidth / 2;
  view.halfHeight = gridHeight / 2;
  view.gridWidth = gridWidth;
  view.gridHeight = gridHeight;
  view.cx = cx;
  view.cy = cy;
  view.threshold = threshold;
  view.depth = depth;
  view.colours = colours;
  view.stop = stop;
  return view;
}

// state * 5^(17 n) mod 2^40: the jitter state n leaves further on.
inline uint64_t JitterAfter(uint64_t state, int64_t n) {
  uint64_t factor = kJitterMultiplier;
  while (n > 0) {
    if (n & 1) state = (state * factor) & kJitterMask;
    factor = (factor * factor) & kJitterMask;
    n >>= 1;
  }
  return state;
}

// Leaves, colour steps and whether the stack fills, of the walk below one piece.
struct SubtreeCount {
  int64_t leaves = 0;
  int64_t levelPushes = 0;
  bool stackFull = false;
};

// The box of a walk as two pairs (min x, min y) and (max x, max y), widened as std::min(box, v)
// and std::max(box, v) do (the box is kept on ties and against NaN), two lanes at a time.
struct CWalkBox {
#if defined(__SSE2__)
  __m128d low;
  __m128d high;
  explicit CWalkBox(const CRenderBox& b)
      : low(_mm_setr_pd(b.minX, b.minY)), high(_mm_setr_pd(b.maxX, b.maxY)) {}
  void Widen(double x, double y, double r) {
    const __m128d c = _mm_setr_pd(x, y);
    const __m128d rr = _mm_set1_pd(r);
    low = _mm_min_pd(_mm_sub_pd(c, rr), low);
    high = _mm_max_pd(_mm_add_pd(c, rr), high);
  }
  CRenderBox Box() const {
    CRenderBox b;
    b.minX = _mm_cvtsd_f64(low);
    b.minY = _mm_cvtsd_f64(_mm_unpackhi_pd(low, low));
    b.maxX = _mm_cvtsd_f64(high);
    b.maxY = _mm_cvtsd_f64(_mm_unpackhi_pd(high, high));
    return b;
  }
#else
  CRenderBox box;
  explicit CWalkBox(const CRenderBox& b) : box(b) {}
  void Widen(double x, double y, double r) {
    box.minX = std::min(box.minX, x - r);
    box.minY = std::min(box.minY, y - r);
    box.maxX = std::max(box.maxX, x + r);
    box.maxY = std::max(box.maxY, y + r);
  }
  CRenderBox Box() const { return box; }
#endif
};

// What a walk does with a piece it would descend into.
enum class SkipOutcome { kWalk, kSkipped, kStackFull };

struct NoSkip {
  SkipOutcome operator()(const RenderFrame&, int, double, double, SubtreeCount&) const {
    return SkipOutcome::kWalk;
  }
};

// The depth-first walk of the pieces below frames[0], the root of the tree. With kPlot each leaf
// takes the next jitter value and, when it lands in the grid, goes to plot(column, row, colour,
// red, green, blue). Each piece it would descend into first goes to skip(frame, level, centreY,
// radius, count), which may count the whole subtree instead: the walk then takes its leaves and
// colour steps as if it had walked them (it leaves no trace in the box).
template <bool kPlot, class Plot, class Skip>
WalkEnd Walk(const WalkView& v, RenderFrame* frames, WalkState& state, const Plot& plot,
             const Skip& skip) {
  // Locals, so that the compiler keeps them in registers across the cell writes.
  uint64_t jitterState = state.jitter;
  uint32_t counter = state.counter;
  int64_t leaves = state.leaves;
  int64_t levelPushes = state.levelPushes;
  int untilStopCheck = state.untilStopCheck;
  CWalkBox box(state.box);
  auto end = [&](WalkEnd how) {
    state.jitter = jitterState;
    state.counter = counter;
    state.leaves = leaves;
    state.levelPushes = levelPushes;
    state.untilStopCheck = untilStopCheck;
    state.box = box.Box();
    return how;
  };
  uint32_t colour = v.colours[counter % kPaletteSize];
  float red = static_cast<float>(RasterRed(colour));
  float green = static_cast<float>(RasterGreen(colour));
  float blue = static_cast<float>(RasterBlue(colour));
  auto setColour = [&] {
    colour = v.colours[counter % kPaletteSize];
    red = static_cast<float>(RasterRed(colour));
    green = static_cast<float>(RasterGreen(colour));
    blue = static_cast<float>(RasterBlue(colour));
  };
  // The view in locals: the cell writes of plot may alias anything, and would make the compiler
  // read the view again after each of them.
  const double p = v.p, cx = v.cx, cy = v.cy, halfWidth = v.halfWidth, halfHeight = v.halfHeight;
  const double threshold = v.threshold;
  const double left = v.left, right = v.right, bottom = v.bottom, top = v.top;
  const unsigned gridWidth = static_cast<unsigned>(v.gridWidth);
  const unsigned gridHeight = static_cast<unsigned>(v.gridHeight);
  const int depth = v.depth;
  // A leaf: its sample (with kPlot) and its place in the box.
  auto leaf = [&](double centreX, double centreY, double r, double rPixels) {
    ++leaves;
    if constexpr (kPlot) {
      // Below 2^40, so the signed conversion (one instruction) is exact.
      const double u = static_cast<double>(static_cast<int64_t>(jitterState)) * kJitterScale;
      jitterState = (jitterState * kJitterMultiplier) & kJitterMask;
      const double jitter = (u - 0.5) * rPixels * 1.5;
      const int column = RoundHalfAway(halfWidth + (centreX - cx) * p + jitter);
      const int row = RoundHalfAway(halfHeight - (centreY - cy) * p + jitter);
      if (static_cast<unsigned>(column) < gridWidth && static_cast<unsigned>(row) < gridHeight)
        plot(column, row, colour, red, green, blue);
    }
    box.Widen(centreX, centreY, r);
  };
  // The colour counter as a piece at that level is entered.
  auto enter = [&](int level, const CIfsMap* map) {
    if (depth == 1 && level == 1) {
      const uint32_t before = counter;
      counter = static_cast<uint32_t>(map->index);
      if (counter != before) setColour();
    } else if (depth >= 2 && level == depth) {
      ++counter;
      ++levelPushes;
      setColour();
    }
  };
  int f = 0;
  // The piece at frames[f], also in locals: a child is walked straight after it is made, and
  // reading it back from its frame would put a store and a load on every step down.
  CMatrix2 l = frames[0].linear;
  CVector2 translation = frames[0].translation;
  double scale = frames[0].scale;
  CIfsSet* set = frames[0].set;
  for (;;) {
    if (--untilStopCheck < 0) {
      if (v.stop->load(std::memory_order_relaxed)) return end(WalkEnd::kStopped);
      untilStopCheck = kStopCheckInterval;
    }
    RenderFrame& frame = frames[f];
    const double centreX = (l.a * set->centre.x + l.b * set->centre.y) + translation.x;
    const double centreY = (l.c * set->centre.x + l.d * set->centre.y) + translation.y;
    const double r = set->radius * scale;
    const double rPixels = r * p;
    // The level of the piece that has just ended, from which the walk goes on to the next
    // sibling; -1 when it descends into frame.edge.
    int ended = f;
    if (rPixels < threshold) {
      leaf(centreX, centreY, r, rPixels);
    } else if (centreX - r <= right && centreY - r <= top && centreX + r >= left &&
               centreY + r >= bottom && set->edges) {
      // A set without edges has no pieces to descend into: it ends here like a leaf.
      SubtreeCount skipped;
      const SkipOutcome outcome = skip(frame, f, centreY, r, skipped);
      if (outcome == SkipOutcome::kWalk) {
        // Children that are leaves are done here, as the walk would do them one by one, without
        // a frame of their own; the first that is not is descended into.
        ended = -1;
        const int childLevel = f + 1;
        for (CIfsEdge* e = set->edges;; e = e->next) {
          frame.edge = e;
          const CIfsMap* map = e->map;
          const CIfsSet* target = e->target;
          const double childScale = scale * map->ratio;
          const double childR = target->radius * childScale;
          const double childPixels = childR * p;
          if (!(childPixels < threshold)) break;
          enter(childLevel, map);
          if (childLevel == kRenderStackSize - 1) return end(WalkEnd::kStackFull);
          if (--untilStopCheck < 0) {
            if (v.stop->load(std::memory_order_relaxed)) return end(WalkEnd::kStopped);
            untilStopCheck = kStopCheckInterval;
          }
          const CMatrix2 cl = Product(l, map->geometry.m);
          const CVector2& mt = map->geometry.t;
          const double tx = (l.a * mt.x + l.b * mt.y) + translation.x;
          const double ty = (l.c * mt.x + l.d * mt.y) + translation.y;
          const CVector2& c = target->centre;
          leaf((cl.a * c.x + cl.b * c.y) + tx, (cl.c * c.x + cl.d * c.y) + ty, childR, childPixels);
          if (!e->next) {
            ended = childLevel;
            break;
          }
        }
      } else if (outcome == SkipOutcome::kStackFull) {
        return end(WalkEnd::kStackFull);
      } else {
        // Counted, not walked: it leaves no trace in the box.
        leaves += skipped.leaves;
        levelPushes += skipped.levelPushes;
        if constexpr (kPlot) jitterState = JitterAfter(jitterState, skipped.leaves);
        if (skipped.levelPushes != 0) {
          counter += static_cast<uint32_t>(skipped.levelPushes);
          setColour();
        }
      }
    } else {
      box.Widen(centreX, centreY, r);
    }
    if (ended >= 0) {
      if (ended == 0) break;
      f = ended;
      do {
        --f;
      } while (f > 0 && !frames[f].edge->next);
      frames[f].edge = frames[f].edge->next;
      if (!frames[f].edge) break;
      // The parent is an earlier piece, long since stored.
      const RenderFrame& parent = frames[f];
      l = parent.linear;
      translation = parent.translation;
      scale = parent.scale;
    }
    const CIfsEdge* edge = frames[f].edge;
    const CIfsMap* map = edge->map;
    const CVector2& mt = map->geometry.t;
    const CMatrix2 childLinear = Product(l, map->geometry.m);
    translation = CVector2((l.a * mt.x + l.b * mt.y) + translation.x,
                           (l.c * mt.x + l.d * mt.y) + translation.y);
    l = childLinear;
    scale = scale * map->ratio;
    set = edge->target;
    RenderFrame& child = frames[f + 1];
    child.linear = l;
    child.translation = translation;
    child.scale = scale;
    child.edge = nullptr;
    child.set = set;
    const int childLevel = f + 1;
    enter(childLevel, map);
    if (childLevel == kRenderStackSize - 1) return end(WalkEnd::kStackFull);
    ++f;
  }
  return end(WalkEnd::kDone);
}

struct NoPlot {
  void operator()(int, int, uint32_t, float, float, float) const {}
};

}  // namespace tile_render
