#pragma once
// The walk of a render: the depth-first traversal over the compositions of a tile's maps that
// stops at pieces smaller than the pixel threshold, one jittered sample per leaf.
#include <atomic>
#include <cstdint>
#include <memory>
#include <unordered_map>
#include <vector>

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

class CWalkGraph;

// What every walk of the tree in one render shares: the view, the settings and the steps.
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
  // The steps of the start set's tree, made once for all its walks; null: each walk makes its own.
  const CWalkGraph* graph = nullptr;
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

// Two doubles, operated on lane by lane: each lane takes exactly the operation its scalar would,
// so a column of a matrix, a translation or a point costs one instruction where it cost two.
struct CLanes {
#if defined(__SSE2__)
  __m128d v;
  static CLanes Of(double low, double high) { return {_mm_setr_pd(low, high)}; }
  static CLanes Both(double x) { return {_mm_set1_pd(x)}; }
  static CLanes Load(const CVector2& p) { return {_mm_loadu_pd(&p.x)}; }
  double Low() const { return _mm_cvtsd_f64(v); }
  double High() const { return _mm_cvtsd_f64(_mm_unpackhi_pd(v, v)); }
  friend CLanes operator+(CLanes x, CLanes y) { return {_mm_add_pd(x.v, y.v)}; }
  friend CLanes operator-(CLanes x, CLanes y) { return {_mm_sub_pd(x.v, y.v)}; }
  friend CLanes operator*(CLanes x, CLanes y) { return {_mm_mul_pd(x.v, y.v)}; }
  // Whether low <= x.low, high <= x.high, false against NaN as the scalar comparison is.
  bool AtMost(CLanes x) const { return _mm_movemask_pd(_mm_cmple_pd(v, x.v)) == 3; }
  // RoundHalfAway of each lane: the sign of the lane on 0.5, added, truncated.
  void Round(int& low, int& high) const {
    const __m128d half = _mm_or_pd(_mm_and_pd(v, _mm_set1_pd(-0.0)), _mm_set1_pd(0.5));
    TruncToInt32(_mm_add_pd(v, half), low, high);
  }
#else
  double low;
  double high;
  static CLanes Of(double low, double high) { return {low, high}; }
  static CLanes Both(double x) { return {x, x}; }
  static CLanes Load(const CVector2& p) { return {p.x, p.y}; }
  double Low() const { return low; }
  double High() const { return high; }
  friend CLanes operator+(CLanes x, CLanes y) { return {x.low + y.low, x.high + y.high}; }
  friend CLanes operator-(CLanes x, CLanes y) { return {x.low - y.low, x.high - y.high}; }
  friend CLanes operator*(CLanes x, CLanes y) { return {x.low * y.low, x.high * y.high}; }
  bool AtMost(CLanes x) const { return low <= x.low && high <= x.high; }
  void Round(int& l, int& h) const {
    l = RoundHalfAway(low);
    h = RoundHalfAway(high);
  }
#endif
};

// The box of a walk as two pairs (min x, min y) and (max x, max y), widened as std::min(box, v)
// and std::max(box, v) do (the box is kept on ties and against NaN), two lanes at a time.
struct CWalkBox {
#if defined(__SSE2__)
  __m128d low;
  __m128d high;
  explicit CWalkBox(const CRenderBox& b)
      : low(_mm_setr_pd(b.minX, b.minY)), high(_mm_setr_pd(b.maxX, b.maxY)) {}
  void Widen(CLanes c, double r) {
    const __m128d rr = _mm_set1_pd(r);
    low = _mm_min_pd(_mm_sub_pd(c.v, rr), low);
    high = _mm_max_pd(_mm_add_pd(c.v, rr), high);
  }
  void Widen(double x, double y, double r) { Widen(CLanes::Of(x, y), r); }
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
  void Widen(CLanes c, double r) {
    box.minX = std::min(box.minX, c.low - r);
    box.minY = std::min(box.minY, c.high - r);
    box.maxX = std::max(box.maxX, c.low + r);
    box.maxY = std::max(box.maxY, c.high + r);
  }
  void Widen(double x, double y, double r) { Widen(CLanes::Of(x, y), r); }
  CRenderBox Box() const { return box; }
#endif
};

struct CWalkStep;

// A piece's place: its linear part by columns, (a, c) and (b, d), and its translation. Each lane
// of a product below is the scalar expression of Product and of the translation, term by term.
struct CPlace {
  CLanes first;
  CLanes second;
  CLanes translation;

  static CPlace Of(const RenderFrame& frame) {
    const CMatrix2& l = frame.linear;
    return {CLanes::Of(l.a, l.c), CLanes::Of(l.b, l.d), CLanes::Load(frame.translation)};
  }
  void Store(RenderFrame& frame) const {
    frame.linear = CMatrix2(first.Low(), second.Low(), first.High(), second.High());
    frame.translation = CVector2(translation.Low(), translation.High());
  }
  // (l.a x + l.b y) + t.x, (l.c x + l.d y) + t.y, for x and y in both lanes.
  CLanes Apply(CLanes x, CLanes y) const { return (first * x + second * y) + translation; }
  // The place of the piece this one maps by the step's map m: linear part Product(l, m.m),
  // translation l m.t + t.
  inline CPlace Then(const CWalkStep& s) const;
};

// An edge as the walk takes it: the map's entries, its translation and the target's centre each
// in both lanes, as the products take them, and what a step needs beside.
struct alignas(16) CWalkStep {
  CLanes a, b, c, d;        // the map's linear part
  CLanes tx, ty;            // its translation
  CLanes centreX, centreY;  // the target set's centre
  double ratio = 0.0;
  double radius = 0.0;               // the target set's
  const CWalkStep* next = nullptr;   // the next edge of the same set
  const CWalkStep* below = nullptr;  // the target set's first edge, null when it has none
  const CIfsMap* map = nullptr;
  CIfsSet* target = nullptr;

  // The step of an edge, unlinked.
  static CWalkStep Of(const CIfsEdge& e) {
    const CAffineMap2& g = e.map->geometry;
    CWalkStep step;
    step.a = CLanes::Both(g.m.a);
    step.b = CLanes::Both(g.m.b);
    step.c = CLanes::Both(g.m.c);
    step.d = CLanes::Both(g.m.d);
    step.tx = CLanes::Both(g.t.x);
    step.ty = CLanes::Both(g.t.y);
    step.centreX = CLanes::Both(e.target->centre.x);
    step.centreY = CLanes::Both(e.target->centre.y);
    step.ratio = e.map->ratio;
    step.radius = e.target->radius;
    step.map = e.map;
    step.target = e.target;
    return step;
  }
};

inline CPlace CPlace::Then(const CWalkStep& s) const {
  return {first * s.a + second * s.c, first * s.b + second * s.d, Apply(s.tx, s.ty)};
}

// The steps of every set reachable from a start set, each set's edges together in their order.
class CWalkGraph {
 public:
  void Build(CIfsSet* start);
  // The first step of a set of the tree, null when it has none (or is not of the tree).
  const CWalkStep* First(const CIfsSet* set) const {
    const auto found = firstStep.find(set);
    return found == firstStep.end() ? nullptr : found->second;
  }

 private:
  std::vector<CWalkStep> steps;
  std::unordered_map<const CIfsSet*, const CWalkStep*> firstStep;
};

// A piece of the walk: its place, scale and set, as a frame when the skip needs one.
struct WalkPiece {
  CPlace place;
  double scale;
  CIfsSet* set;

  RenderFrame Frame() const {
    RenderFrame frame;
    place.Store(frame);
    frame.scale = scale;
    frame.edge = nullptr;
    frame.set = set;
    return frame;
  }
};

// Where a walk keeps, at each level, the step it follows and the piece it came from: made once
// and kept by a thread that walks many small pieces, for which making it would cost more than
// the walk.
class CWalkLevels {
 public:
  struct Level {
    WalkPiece piece;
    const CWalkStep* at;
  };
  // Only the levels a walk reaches are written.
  Level* Get() {
    if (!levels) levels = std::make_unique_for_overwrite<Level[]>(kRenderStackSize);
    return levels.get();
  }

 private:
  std::unique_ptr<Level[]> levels;
};

// What a walk does with a piece it would descend into.
enum class SkipOutcome { kWalk, kSkipped, kStackFull };

struct NoSkip {
  SkipOutcome operator()(const WalkPiece&, int, double, double, SubtreeCount&) const {
    return SkipOutcome::kWalk;
  }
};

// The depth-first walk of the pieces below root, a piece at rootLevel (0 for the start set, whose
// walk is the whole tree's; a deeper piece has been entered already). With kPlot each leaf takes
// the next jitter value and, when it lands in the grid, goes to plot(column, row, colour, red,
// green, blue). Each piece it would descend into first goes to skip(piece, level, centreY, radius,
// count), which may count the whole subtree instead: the walk then takes its leaves and colour
// steps as if it had walked them (it leaves no trace in the box).
template <bool kPlot, class Plot, class Skip>
WalkEnd Walk(const WalkView& v, const RenderFrame& root, int rootLevel, WalkState& state,
             const Plot& plot, const Skip& skip, CWalkLevels* kept = nullptr) {
  // Locals, so that the compiler keeps them in registers across the cell writes.
  uint64_t jitterState = state.jitter;
  uint32_t counter = state.counter;
  int64_t leaves = state.leaves;
  int64_t levelPushes = state.levelPushes;
  int untilStopCheck = state.untilStopCheck;
  CWalkBox box(state.box);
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
  const double p = v.p;
  const double threshold = v.threshold;
  // A pixel is half + (centre - view centre) (p, -p) + jitter: the row's lane adds the negated
  // product, which is the scalar's subtraction exactly.
  const CLanes half = CLanes::Of(v.halfWidth, v.halfHeight);
  const CLanes viewCentre = CLanes::Of(v.cx, v.cy);
  const CLanes perUnit = CLanes::Of(p, -p);
  const CLanes viewLow = CLanes::Of(v.left, v.bottom);
  const CLanes viewHigh = CLanes::Of(v.right, v.top);
  const unsigned gridWidth = static_cast<unsigned>(v.gridWidth);
  const unsigned gridHeight = static_cast<unsigned>(v.gridHeight);
  const int depth = v.depth;
  // A leaf: its sample (with kPlot) and its place in the box.
  auto leaf = [&](CLanes centre, double r, double rPixels) {
    ++leaves;
    if constexpr (kPlot) {
      // Below 2^40, so the signed conversion (one instruction) is exact.
      const double u = static_cast<double>(static_cast<int64_t>(jitterState)) * kJitterScale;
      jitterState = (jitterState * kJitterMultiplier) & kJitterMask;
      const double jitter = (u - 0.5) * rPixels * 1.5;
      int column, row;
      ((half + (centre - viewCentre) * perUnit) + CLanes::Both(jitter)).Round(column, row);
      if (static_cast<unsigned>(column) < gridWidth && static_cast<unsigned>(row) < gridHeight)
        plot(column, row, colour, red, green, blue);
    }
    box.Widen(centre, r);
  };
  auto end = [&](WalkEnd how) {
    state.jitter = jitterState;
    state.counter = counter;
    state.leaves = leaves;
    state.levelPushes = levelPushes;
    state.untilStopCheck = untilStopCheck;
    state.box = box.Box();
    return how;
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
  // The walk follows its own steps, laid out for the products, and keeps at each level the step
  // it follows and the piece it came from.
  CWalkGraph own;
  if (!v.graph) own.Build(root.set);
  const CWalkGraph& graph = v.graph ? *v.graph : own;
  using Level = CWalkLevels::Level;
  CWalkLevels ownLevels;
  Level* const levels = (kept ? kept : &ownLevels)->Get();
  if (rootLevel < 0 || rootLevel >= kRenderStackSize - 1) return WalkEnd::kStackFull;
  int f = rootLevel;
  // The piece at level f, also in locals: a child is walked straight after it is made, and
  // reading it back from memory would put a store and a load on every step down.
  CPlace place = CPlace::Of(root);
  double scale = root.scale;
  CIfsSet* set = root.set;
  levels[static_cast<size_t>(f)].piece = WalkPiece{place, scale, set};
  const CWalkStep* steps = graph.First(set);
  CLanes setX = CLanes::Both(set->centre.x), setY = CLanes::Both(set->centre.y);
  double setRadius = set->radius;
  for (;;) {
    if (--untilStopCheck < 0) {
      if (v.stop->load(std::memory_order_relaxed)) return end(WalkEnd::kStopped);
      untilStopCheck = kStopCheckInterval;
    }
    Level& level = levels[static_cast<size_t>(f)];
    const CLanes centre = place.Apply(setX, setY);
    const double r = setRadius * scale;
    const double rPixels = r * p;
    // The level of the piece that has just ended, from which the walk goes on to the next
    // sibling; -1 when it descends into the piece of level.at.
    int ended = f;
    if (rPixels < threshold) {
      leaf(centre, r, rPixels);
    } else if ((centre - CLanes::Both(r)).AtMost(viewHigh) &&
               viewLow.AtMost(centre + CLanes::Both(r)) && steps) {
      // A set without edges has no pieces to descend into: it ends here like a leaf.
      SubtreeCount skipped;
      const SkipOutcome outcome = skip(level.piece, f, centre.High(), r, skipped);
      if (outcome == SkipOutcome::kWalk) {
        // Children that are leaves are done here, as the walk would do them one by one, without
        // a frame of their own; the first that is not is descended into.
        ended = -1;
        const int childLevel = f + 1;
        for (const CWalkStep* e = steps;; e = e->next) {
          level.at = e;
          const double childScale = scale * e->ratio;
          const double childR = e->radius * childScale;
          const double childPixels = childR * p;
          if (!(childPixels < threshold)) break;
          enter(childLevel, e->map);
          if (childLevel == kRenderStackSize - 1) return end(WalkEnd::kStackFull);
          if (--untilStopCheck < 0) {
            if (v.stop->load(std::memory_order_relaxed)) return end(WalkEnd::kStopped);
            untilStopCheck = kStopCheckInterval;
          }
          leaf(place.Then(*e).Apply(e->centreX, e->centreY), childR, childPixels);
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
      box.Widen(centre, r);
    }
    if (ended >= 0) {
      if (ended == rootLevel) break;
      f = ended;
      do {
        --f;
      } while (f > rootLevel && !levels[static_cast<size_t>(f)].at->next);
      Level& parent = levels[static_cast<size_t>(f)];
      parent.at = parent.at->next;
      if (!parent.at) break;
      // The parent is an earlier piece, long since stored.
      place = parent.piece.place;
      scale = parent.piece.scale;
    }
    const CWalkStep* e = levels[static_cast<size_t>(f)].at;
    place = place.Then(*e);
    scale = scale * e->ratio;
    set = e->target;
    steps = e->below;
    setX = e->centreX;
    setY = e->centreY;
    setRadius = e->radius;
    const int childLevel = f + 1;
    levels[static_cast<size_t>(childLevel)].piece = WalkPiece{place, scale, set};
    enter(childLevel, e->map);
    if (childLevel == kRenderStackSize - 1) return end(WalkEnd::kStackFull);
    ++f;
  }
  return end(WalkEnd::kDone);
}

inline void CWalkGraph::Build(CIfsSet* start) {
  steps.clear();
  firstStep.clear();
  // Sets in the order they are met, each with the index of its first step.
  std::vector<const CIfsSet*> sets{start};
  std::unordered_map<const CIfsSet*, size_t> index{{start, 0}};
  std::vector<size_t> first, targets;
  for (size_t k = 0; k < sets.size(); ++k) {
    first.push_back(steps.size());
    for (const CIfsEdge* e = sets[k]->edges; e; e = e->next) {
      steps.push_back(CWalkStep::Of(*e));
      const auto [at, added] = index.emplace(e->target, sets.size());
      if (added) sets.push_back(e->target);
      targets.push_back(at->second);
    }
  }
  first.push_back(steps.size());
  // Linked only now that the steps no longer move.
  for (size_t k = 0; k < sets.size(); ++k) {
    firstStep.emplace(sets[k], first[k] < first[k + 1] ? &steps[first[k]] : nullptr);
    for (size_t i = first[k]; i < first[k + 1]; ++i) {
      CWalkStep& step = steps[i];
      step.next = i + 1 < first[k + 1] ? &steps[i + 1] : nullptr;
      const size_t t = targets[i];
      step.below = first[t] < first[t + 1] ? &steps[first[t]] : nullptr;
    }
  }
}

struct NoPlot {
  void operator()(int, int, uint32_t, float, float, float) const {}
};

}  // namespace tile_render
