#include "render/TileRenderer.h"

#include <algorithm>
#include <chrono>
#include <climits>
#include <cmath>
#include <condition_variable>
#include <cstddef>
#include <cstdlib>
#include <cstring>
#include <functional>
#include <memory>
#include <mutex>
#include <new>
#include <system_error>
#include <thread>
#include <unordered_map>
#include <vector>

#ifdef __linux__
#include <sched.h>
#include <sys/mman.h>
#endif

#include "core/NumericCast.h"

#if defined(__SSE2__)
#include <emmintrin.h>
#endif

const double kQualityThresholds[kQualityCount] = {4.0, 2.0, 1.0, 0.5, 0.25};
const char* const kQualityNames[kQualityCount] = {"Very Low", "Low", "Medium", "High", "Very High"};

namespace {

constexpr uint64_t kJitterMultiplier = 762939453125ull;  // 5^17
constexpr uint64_t kJitterMask = (1ull << 40) - 1;
constexpr double kJitterScale = 1.0 / 1099511627776.0;  // 2^-40
constexpr uint32_t kOriginColour = MakeRasterColour(128, 128, 128);
constexpr double kMarkerSpacingSquared = 0.0025;
constexpr int kExpansionRounds = 5;
// Rings of the marker spiral; far beyond any window a finite view can show in lattice units.
constexpr int kMaxSpiralRing = 1 << 14;

// The markers placed so far by cells of twice the spacing, so that whether a candidate is
// crowded is a look at the cells around it rather than at every marker: a marker closer than
// the spacing lies in one of the nine, rounding of the cell numbers included. Positions beyond
// exact cell numbers share one list that is scanned.
class CMarkerSpacing {
 public:
  void Add(const CVector2& digit, int index) {
    int64_t x, y;
    if (Cell(digit, x, y))
      cells[{x, y}].push_back(index);
    else
      far.push_back(index);
  }
  bool Crowded(const CVector2& candidate, const CDigitMarkerList& markers) const {
    auto close = [&](int k) {
      const CVector2& other = markers[k].digit;
      const double dx = other.x - candidate.x;
      const double dy = other.y - candidate.y;
      return dx * dx + dy * dy < kMarkerSpacingSquared;
    };
    int64_t x, y;
    if (!Cell(candidate, x, y)) {
      for (int k = 0; k < markers.Count(); ++k)
        if (close(k)) return true;
      return false;
    }
    for (int64_t i = x - 1; i <= x + 1; ++i)
      for (int64_t j = y - 1; j <= y + 1; ++j) {
        auto found = cells.find({i, j});
        if (found == cells.end()) continue;
        for (int k : found->second)
          if (close(k)) return true;
      }
    if (std::max(std::llabs(x), std::llabs(y)) >= kLastCell - 2)
      for (int k : far)
        if (close(k)) return true;
    return false;
  }

 private:
  static constexpr int64_t kLastCell = int64_t{1} << 52;
  static bool Cell(const CVector2& p, int64_t& x, int64_t& y) {
    const double side = 2 * std::sqrt(kMarkerSpacingSquared);
    const double fx = std::floor(p.x / side), fy = std::floor(p.y / side);
    if (!(std::fabs(fx) < kLastCell && std::fabs(fy) < kLastCell)) return false;
    x = static_cast<int64_t>(fx);
    y = static_cast<int64_t>(fy);
    return true;
  }
  struct CellHash {
    size_t operator()(const std::pair<int64_t, int64_t>& c) const {
      return std::hash<int64_t>()(c.first * 0x9E3779B97F4A7C15ll ^ c.second);
    }
  };
  std::unordered_map<std::pair<int64_t, int64_t>, std::vector<int>, CellHash> cells;
  std::vector<int> far;
};

double LengthSquared(const CVector2& v) { return v.x * v.x + v.y * v.y; }

// Truncation of a pixel offset that may lie far outside any window; the clamp keeps sums with
// half a window size inside the int range and off-screen values off-screen.
int ClampedPixel(double v) {
  if (!(v > -1.0e9)) return -1000000000;
  if (v > 1.0e9) return 1000000000;
  return TruncToInt32(v);
}

bool PixelInGrid(int column, int row, int gridWidth, int gridHeight) {
  return column >= 0 && column < gridWidth && row >= 0 && row < gridHeight;
}

// RoundHalfAway, here where the traversal can inline it.
inline int RoundPixel(double x) { return x >= 0.0 ? TruncToInt32(x + 0.5) : TruncToInt32(x - 0.5); }
// x * y with the terms in the order of CMatrix2::MultiplyBy, so that products are bit for bit
// those of the out-of-line form.
inline CMatrix2 Product(const CMatrix2& x, const CMatrix2& y) {
  return CMatrix2(x.a * y.a + x.b * y.c, x.a * y.b + x.b * y.d, x.c * y.a + x.d * y.c,
                  x.c * y.b + x.d * y.d);
}

// Grids smaller than this are not worth a thread per part.
constexpr int64_t kCellsPerPart = 1 << 16;
constexpr int kPartsPerThread = 4;
constexpr int kMaxParts = kPartsPerThread * kMaxWorkerThreads;
// Integer hit sums convert to the double sums of one pass in cell order only while every partial
// sum of squares is exact in a double: below 2^26 samples the total square is below 2^52.
constexpr int64_t kExactSampleBound = int64_t{1} << 26;
// Steps of the traversal between two looks at the stop flag.
constexpr int kStopCheckInterval = 1024;

// Part k of [0, n) cut into parts runs of nearly equal length.
int64_t PartBegin(int64_t n, int parts, int k) { return n * k / parts; }

// Parts of a cell pass: several per thread, so that a thread that starts late holds up little.
int PartsFor(int64_t n, int workers) {
  const int64_t wanted = n / kCellsPerPart;
  if (workers <= 1) return 1;
  return static_cast<int>(std::clamp<int64_t>(wanted, 1, int64_t{kPartsPerThread} * workers));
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
RenderFrame RootFrame(CIfsSet* start) {
  RenderFrame frame;
  frame.linear = CMatrix2::Identity();
  frame.translation = CVector2(0, 0);
  frame.scale = 1.0;
  frame.edge = nullptr;
  frame.set = start;
  return frame;
}

// The window of a render on a grid of cells.
WalkView MakeWalkView(double cx, double cy, double viewWidth, int gridWidth, int gridHeight,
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
uint64_t JitterAfter(uint64_t state, int64_t n) {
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
  // A leaf: its sample (with kPlot) and its place in the box.
  auto leaf = [&](double centreX, double centreY, double r, double rPixels) {
    ++leaves;
    if constexpr (kPlot) {
      // Below 2^40, so the signed conversion (one instruction) is exact.
      const double u = static_cast<double>(static_cast<int64_t>(jitterState)) * kJitterScale;
      jitterState = (jitterState * kJitterMultiplier) & kJitterMask;
      const double jitter = (u - 0.5) * rPixels * 1.5;
      const int column = RoundPixel(v.halfWidth + (centreX - v.cx) * v.p + jitter);
      const int row = RoundPixel(v.halfHeight - (centreY - v.cy) * v.p + jitter);
      if (static_cast<unsigned>(column) < static_cast<unsigned>(v.gridWidth) &&
          static_cast<unsigned>(row) < static_cast<unsigned>(v.gridHeight))
        plot(column, row, colour, red, green, blue);
    }
    box.Widen(centreX, centreY, r);
  };
  // The colour counter as a piece at that level is entered.
  auto enter = [&](int level, const CIfsMap* map) {
    if (v.depth == 1 && level == 1) {
      const uint32_t before = counter;
      counter = static_cast<uint32_t>(map->index);
      if (counter != before) setColour();
    } else if (v.depth >= 2 && level == v.depth) {
      ++counter;
      ++levelPushes;
      setColour();
    }
  };
  int f = 0;
  for (;;) {
    if (--untilStopCheck < 0) {
      if (v.stop->load(std::memory_order_relaxed)) return end(WalkEnd::kStopped);
      untilStopCheck = kStopCheckInterval;
    }
    RenderFrame& frame = frames[f];
    const CIfsSet* set = frame.set;
    const CMatrix2& l = frame.linear;
    const double centreX = (l.a * set->centre.x + l.b * set->centre.y) + frame.translation.x;
    const double centreY = (l.c * set->centre.x + l.d * set->centre.y) + frame.translation.y;
    const double r = set->radius * frame.scale;
    const double rPixels = r * v.p;
    // The level of the piece that has just ended, from which the walk goes on to the next
    // sibling; -1 when it descends into frame.edge.
    int ended = f;
    if (rPixels < v.threshold) {
      leaf(centreX, centreY, r, rPixels);
    } else if (centreX - r <= v.right && centreY - r <= v.top && centreX + r >= v.left &&
               centreY + r >= v.bottom && set->edges) {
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
          const double childScale = frame.scale * map->ratio;
          const double childR = target->radius * childScale;
          const double childPixels = childR * v.p;
          if (!(childPixels < v.threshold)) break;
          enter(childLevel, map);
          if (childLevel == kRenderStackSize - 1) return end(WalkEnd::kStackFull);
          if (--untilStopCheck < 0) {
            if (v.stop->load(std::memory_order_relaxed)) return end(WalkEnd::kStopped);
            untilStopCheck = kStopCheckInterval;
          }
          const CMatrix2 cl = Product(l, map->geometry.m);
          const CVector2& mt = map->geometry.t;
          const double tx = (l.a * mt.x + l.b * mt.y) + frame.translation.x;
          const double ty = (l.c * mt.x + l.d * mt.y) + frame.translation.y;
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
    }
    const RenderFrame& parent = frames[f];
    const CIfsMap* map = parent.edge->map;
    RenderFrame& child = frames[f + 1];
    const CMatrix2& pl = parent.linear;
    child.linear = Product(pl, map->geometry.m);
    const CVector2& mt = map->geometry.t;
    child.translation = CVector2((pl.a * mt.x + pl.b * mt.y) + parent.translation.x,
                                 (pl.c * mt.x + pl.d * mt.y) + parent.translation.y);
    child.scale = parent.scale * map->ratio;
    child.edge = nullptr;
    child.set = parent.edge->target;
    const int childLevel = f + 1;
    enter(childLevel, map);
    if (childLevel == kRenderStackSize - 1) return end(WalkEnd::kStackFull);
    ++f;
  }
  return end(WalkEnd::kDone);
}

constexpr int kMinWalkThreads = 2;
// Bands of rows per thread, taken by whichever thread is free: a thread held up by a dense band
// is made up for by the others.
constexpr int kBandsPerThread = 4;
constexpr int kMinBandRows = 8;
// Each band walks the top of the tree and the edges of its neighbours again: beyond this many,
// that costs more than the finer shares save.
constexpr int kMaxBands = 16;

}  // namespace

// What a render keeps for the next one: where its samples fell, to place the bands.
struct CRenderScratch {
  std::vector<int64_t> rowHits;  // by stored row
  std::vector<double> reach;     // by level, see BandReach
};

namespace {

struct NoPlot {
  void operator()(int, int, uint32_t, float, float, float) const {}
};

// Largest singular value of m, a little enlarged so that rounding never makes it smaller.
double NormBound(const CMatrix2& m) {
  const double f = m.a * m.a + m.b * m.b + m.c * m.c + m.d * m.d;
  const double det = m.a * m.d - m.b * m.c;
  const double root = std::sqrt(std::max(0.0, f * f - 4.0 * det * det));
  return std::sqrt((f + root) / 2.0) * (1.0 + 1e-12) + 1e-300;
}

// Counts the walk below a piece as Walk<false> does, without walking whole subtrees again when it
// need not. Below a piece whose every descendant disc lies inside the window, nothing is culled:
// the walk then depends only on the set, the piece's scale (the stop test reads only it and each
// child's scale is the parent's times the map's ratio) and its level, so such subtrees are counted
// once per (set, exact scale, level) and looked up after. The hull of a set bounds the discs of
// all its descendants relative to its own disc's centre, in units of the frame's norm; without a
// finite hull (maps that do not contract in norm) every piece is counted by walking.
class CSubtreeCounter {
 public:
  CSubtreeCounter(const WalkView& v, const std::unordered_map<const CIfsSet*, double>& hulls)
      : v(v), hulls(hulls) {}

  // False when stopRequested ended the count.
  bool Count(const RenderFrame& frame, int level, SubtreeCount& out) {
    out = CountPiece(frame, level);
    return !stopped;
  }
  // Subtrees counted from the memo rather than walked.
  int64_t Lookups() const { return lookups; }

 private:
  struct Key {
    const CIfsSet* set;
    uint64_t scaleBits;
    int level;
    bool operator==(const Key& o) const {
      return set == o.set && scaleBits == o.scaleBits && level == o.level;
    }
  };
  struct KeyHash {
    size_t operator()(const Key& k) const {
      uint64_t h = reinterpret_cast<uintptr_t>(k.set) * 0x9E3779B97F4A7C15ull;
      h ^= k.scaleBits + 0x9E3779B97F4A7C15ull + (h << 6) + (h >> 2);
      h ^= static_cast<uint64_t>(k.level) * 0xC2B2AE3D27D4EB4Full;
      return static_cast<size_t>(h ^ (h >> 29));
    }
  };

  bool Stopping() {
    if (--untilStopCheck < 0) {
      untilStopCheck = kStopCheckInterval;
      if (v.stop->load(std::memory_order_relaxed)) stopped = true;
    }
    return stopped;
  }

  // True when every disc below the piece lies well inside the window, rounding included.
  bool WhollyInside(const RenderFrame& frame, double centreX, double centreY) const {
    const auto found = hulls.find(frame.set);
    if (found == hulls.end()) return false;
    const double reach = found->second * NormBound(frame.linear) * (1.0 + 1e-6);
    if (!std::isfinite(reach)) return false;
    const double margin =
        1e-9 * (std::fabs(v.left) + std::fabs(v.right) + std::fabs(v.bottom) + std::fabs(v.top) +
                std::fabs(centreX) + std::fabs(centreY) + reach);
    return centreX - reach - margin > v.left && centreX + reach + margin < v.right &&
           centreY - reach - margin > v.bottom && centreY + reach + margin < v.top;
  }

  // The count of a piece with nothing culled below it.
  SubtreeCount CountInside(const CIfsSet* set, double scale, int level) {
    SubtreeCount result;
    if (Stopping()) return result;
    const double rPixels = set->radius * scale * v.p;
    if (rPixels < v.threshold) {
      result.leaves = 1;
      return result;
    }
    if (!set->edges) return result;
    uint64_t bits = 0;
    std::memcpy(&bits, &scale, sizeof bits);
    const Key key{set, bits, level};
    const auto found = memo.find(key);
    if (found != memo.end()) {
      ++lookups;
      return found->second;
    }
    const int childLevel = level + 1;
    for (const CIfsEdge* e = set->edges; e; e = e->next) {
      if (v.depth >= 2 && childLevel == v.depth) ++result.levelPushes;
      if (childLevel == kRenderStackSize - 1) {
        result.stackFull = true;
        break;
      }
      const SubtreeCount child = CountInside(e->target, scale * e->map->ratio, childLevel);
      if (stopped) return result;
      result.leaves += child.leaves;
      result.levelPushes += child.levelPushes;
      if (child.stackFull) {
        result.stackFull = true;
        break;
      }
    }
    memo.emplace(key, result);
    return result;
  }

  // The count of any piece, walking it as Walk does until its subtrees lie inside the window.
  SubtreeCount CountPiece(const RenderFrame& frame, int level) {
    SubtreeCount result;
    if (Stopping()) return result;
    const CIfsSet* set = frame.set;
    const CMatrix2& l = frame.linear;
    const double centreX = (l.a * set->centre.x + l.b * set->centre.y) + frame.translation.x;
    const double centreY = (l.c * set->centre.x + l.d * set->centre.y) + frame.translation.y;
    const double r = set->radius * frame.scale;
    const double rPixels = r * v.p;
    if (rPixels < v.threshold) {
      result.leaves = 1;
      return result;
    }
    if (!(centreX - r <= v.right && centreY - r <= v.top && centreX + r >= v.left &&
          centreY + r >= v.bottom && set->edges))
      return result;
    if (WhollyInside(frame, centreX, centreY)) return CountInside(set, frame.scale, level);
    const int childLevel = level + 1;
    for (const CIfsEdge* e = set->edges; e; e = e->next) {
      const CIfsMap* map = e->map;
      RenderFrame child;
      child.linear = Product(l, map->geometry.m);
      const CVector2& mt = map->geometry.t;
      child.translation = CVector2((l.a * mt.x + l.b * mt.y) + frame.translation.x,
                                   (l.c * mt.x + l.d * mt.y) + frame.translation.y);
      child.scale = frame.scale * map->ratio;
      child.set = e->target;
      if (v.depth >= 2 && childLevel == v.depth) ++result.levelPushes;
      if (childLevel == kRenderStackSize - 1) {
        result.stackFull = true;
        break;
      }
      const SubtreeCount below = CountPiece(child, childLevel);
      if (stopped) return result;
      result.leaves += below.leaves;
      result.levelPushes += below.levelPushes;
      if (below.stackFull) {
        result.stackFull = true;
        break;
      }
    }
    return result;
  }

  const WalkView& v;
  const std::unordered_map<const CIfsSet*, double>& hulls;
  std::unordered_map<Key, SubtreeCount, KeyHash> memo;
  int64_t lookups = 0;
  int untilStopCheck = 0;
  bool stopped = false;
};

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

// A covered cell's colour sums become their mean over its hits.
inline void AverageColour(RenderCell& cell) {
  const float hits = static_cast<float>(cell.hits);
  cell.red /= hits;
  cell.green /= hits;
  cell.blue /= hits;
}

// Row work on the cells, stored rows [from, to): a band does it on its own rows while their cells
// are in its caches, a cell pass on a part of the grid.
struct CCellRows {
  RenderCell* grid;
  int* spans;
  int gridWidth;
  bool dirty;  // every cell needs clearing, not only those in the spans

  // Clears what the last render wrote and empties the spans.
  void Clear(int from, int to) const {
    for (int y = from; y < to; ++y) {
      RenderCell* line = grid + static_cast<int64_t>(y) * gridWidth;
      int* span = spans + 2 * y;
      if (dirty)
        std::fill(line, line + gridWidth, RenderCell{});
      else if (span[0] <= span[1])
        std::fill(line + span[0], line + span[1] + 1, RenderCell{});
      span[0] = INT_MAX;
      span[1] = -1;
    }
  }
  // Turns the colour sums of the covered cells into means and adds up their hits (exact
  // integers, so parts may be summed in any order), with each row's hits.
  void Average(int from, int to, int64_t* rowHits, int64_t& covered, uint64_t& sum,
               uint64_t& squares) const {
    for (int y = from; y < to; ++y) {
      RenderCell* line = grid + static_cast<int64_t>(y) * gridWidth;
      const uint64_t before = sum;
      for (int x = spans[2 * y]; x <= spans[2 * y + 1]; ++x) {
        RenderCell& cell = line[x];
        if (cell.hits == 0) continue;
        AverageColour(cell);
        ++covered;
        sum += cell.hits;
        squares += static_cast<uint64_t>(cell.hits) * cell.hits;
      }
      rowHits[y] = static_cast<int64_t>(sum - before);
    }
  }
};

// Hit statistics of a part of the grid.
struct CHitSums {
  int64_t covered = 0;
  uint64_t sum = 0;
  uint64_t squares = 0;
  bool done = false;
};

// cell.red += red, ... and ++cell.hits in one load and one store of the cell: the colour lanes
// take the same single-precision sums, the hit lane an integer step.
inline void AddSample(RenderCell& cell, float red, float green, float blue) {
#if defined(__SSE2__)
  static_assert(sizeof(RenderCell) == 16 && offsetof(RenderCell, hits) == 12);
  float* at = &cell.red;
  const __m128 sums = _mm_loadu_ps(at);
  const __m128 added = _mm_add_ps(sums, _mm_setr_ps(red, green, blue, 0.0f));
  const __m128i counted = _mm_add_epi32(_mm_castps_si128(sums), _mm_setr_epi32(0, 0, 0, 1));
  const __m128i hitLane = _mm_setr_epi32(0, 0, 0, -1);
  const __m128i merged = _mm_or_si128(_mm_andnot_si128(hitLane, _mm_castps_si128(added)),
                                      _mm_and_si128(hitLane, counted));
  _mm_storeu_ps(at, _mm_castsi128_ps(merged));
#else
  ++cell.hits;
  cell.red += red;
  cell.green += green;
  cell.blue += blue;
#endif
}

// Writes samples into the cells in the order they come, a batch at a time: each cell is
// prefetched when its sample arrives and written when the batch is full, so that the cache misses
// of a batch overlap instead of stalling the walk one after another.
class CCellWriter {
 public:
  CCellWriter(RenderCell* grid, int* spans, int gridWidth)
      : grid(grid), spans(spans), gridWidth(gridWidth) {}
  CCellWriter(const CCellWriter&) = delete;
  CCellWriter& operator=(const CCellWriter&) = delete;

  void Add(int column, int stored, float red, float green, float blue) {
    RenderCell* cell = grid + column + static_cast<int64_t>(stored) * gridWidth;
    __builtin_prefetch(cell, 1);
    pending[count] = Sample{cell, column, stored, red, green, blue};
    if (++count == kBatch) Flush();
  }
  void Flush() {
    for (int i = 0; i < count; ++i) {
      const Sample& s = pending[i];
      int* span = spans + 2 * s.stored;
      if (s.column < span[0]) span[0] = s.column;
      if (s.column > span[1]) span[1] = s.column;
      AddSample(*s.cell, s.red, s.green, s.blue);
    }
    count = 0;
  }

 private:
  static constexpr int kBatch = 32;
  struct Sample {
    RenderCell* cell;
    int column;
    int stored;
    float red;
    float green;
    float blue;
  };
  RenderCell* grid;
  int* spans;
  int gridWidth;
  int count = 0;
  Sample pending[kBatch];
};

// The skip of a walk that plots only a band of rows: a piece none of whose leaves can land in the
// band is counted instead of walked. Leaf centres lie within the piece's hull, at most
// reach[level] times its radius (see BandReach), and a sample within 0.75 of its leaf's radius of
// that; the limits carry a threshold and a pixel of margin.
class CBandSkip {
 public:
  CBandSkip(const double* reach, CSubtreeCounter& counter, double yBottom, double yTop)
      : reach(reach), counter(&counter), yBottom(yBottom), yTop(yTop) {}

  SkipOutcome operator()(const RenderFrame& frame, int level, double centreY, double r,
                         SubtreeCount& skipped) const {
    const double extent = r * reach[level];
    const double slack = 1e-9 * (std::fabs(centreY) + extent);
    if (!(centreY - extent - slack > yTop || centreY + extent + slack < yBottom))
      return SkipOutcome::kWalk;
    if (!counter->Count(frame, level, skipped)) return SkipOutcome::kSkipped;  // stopping anyway
    if (skipped.stackFull) return SkipOutcome::kStackFull;
    return SkipOutcome::kSkipped;
  }

 private:
  const double* reach;
  CSubtreeCounter* counter;
  double yBottom;
  double yTop;
};

// For each level, a factor that bounds a piece's hull by its radius: the hull is H(s) |L| and
// |L| <= scale Q^level, where Q is the largest |m| / sqrt|det m| of the maps, so the factor is
// max H(s) / radius(s) times Q^level (enlarged for rounding). False when no factor is finite at
// the root (a set of radius 0, a singular map).
bool BandReach(const std::unordered_map<const CIfsSet*, double>& hulls, double* reach) {
  double k = 0.0;
  double q = 1.0;
  for (const auto& [set, hull] : hulls) {
    if (!(set->radius > 0.0)) return false;
    k = std::max(k, hull / set->radius);
    for (const CIfsEdge* e = set->edges; e; e = e->next) {
      if (!(e->map->ratio > 0.0)) return false;
      q = std::max(q, NormBound(e->map->geometry.m) / e->map->ratio);
    }
  }
  double factor = k * (1.0 + 1e-9);
  if (!std::isfinite(factor) || !std::isfinite(q)) return false;
  for (int level = 0; level < kRenderStackSize; ++level) {
    reach[level] = factor;
    factor = std::isfinite(factor) ? factor * q * (1.0 + 1e-15) : HUGE_VAL;
  }
  return true;
}

// First row of each band and the end, bands + 1 values: equal shares of the hits of the last
// render when it had this height, else of the rows.
std::vector<int> BandRows(const std::vector<int64_t>& rowHits, int gridHeight, int bands) {
  std::vector<int> first(static_cast<size_t>(bands) + 1, gridHeight);
  first[0] = 0;
  int64_t total = 0;
  const bool weighted = static_cast<int>(rowHits.size()) == gridHeight;
  if (weighted)
    for (int64_t h : rowHits) total += h + 1;
  if (!weighted || total <= gridHeight) {
    for (int k = 1; k < bands; ++k)
      first[static_cast<size_t>(k)] = static_cast<int>(PartBegin(gridHeight, bands, k));
    return first;
  }
  // Rows top-down, as the walk numbers them; rowHits is by stored row.
  int k = 1;
  int64_t sum = 0;
  for (int row = 0; row < gridHeight && k < bands; ++row) {
    sum += rowHits[static_cast<size_t>(gridHeight - 1 - row)] + 1;
    while (k < bands && sum * bands >= total * k) first[static_cast<size_t>(k++)] = row + 1;
  }
  return first;
}

// The walk of a render on several threads with the result of the walk on one. The rows are cut
// into bands; each band walks the whole tree in walk order but plots only its own rows and counts
// (mostly looks up, see CSubtreeCounter) the subtrees that cannot reach them, so every leaf it
// plots has the jitter and colour of the walk on one thread, and every cell, written by one band
// only, sums its colours in the same order. A band clears its rows before it walks (cleared) and,
// below the exact bound, averages them after (hits). The bands must all end on the same leaf
// count, jitter and colour counter; if not, or if the stack fills, the cells are cleared again and
// false is returned, as when the tree does not allow bands (no hull bounds it, a grid too low).
// False with stopped when stopRequested ended it, the cells then holding part of the walk (their
// row spans tell the next render what to clear). side, when given, is taken up by every thread
// once the bands are gone.
bool WalkInBands(const WalkView& v, CIfsSet* start, int threads, CWorkerPool& pool,
                 CRenderScratch& scratch, const CCellRows& rows, int gridHeight,
                 const std::function<bool(int)>* side, WalkState& total, bool& stopped,
                 bool& cleared, CHitSums& hits, int& bandCount) {
  stopped = false;
  bandCount = 1;
  cleared = false;
  hits = CHitSums{};
  const int gridWidth = rows.gridWidth;
  if (threads < kMinWalkThreads || gridWidth < 1) return false;
  const int bands = std::min({gridHeight / kMinBandRows, kBandsPerThread * threads, kMaxBands});
  if (bands < 2) return false;
  const std::unordered_map<const CIfsSet*, double> hulls = SetHulls(start);
  if (hulls.empty()) return false;
  std::vector<double>& reach = scratch.reach;
  reach.resize(kRenderStackSize);
  if (!BandReach(hulls, reach.data())) return false;
  const std::vector<int> firstRow = BandRows(scratch.rowHits, gridHeight, bands);
  scratch.rowHits.resize(static_cast<size_t>(gridHeight));
  int64_t* const rowHits = scratch.rowHits.data();

  struct BandWalk {
    WalkState state;
    WalkEnd end = WalkEnd::kDone;
    CHitSums hits;
  };
  std::vector<BandWalk> walks(static_cast<size_t>(bands));
  auto walkBand = [&](int k) {
    const int lo = firstRow[static_cast<size_t>(k)];
    const int hi = firstRow[static_cast<size_t>(k) + 1];
    // Stored rows are bottom-up.
    const int storedFrom = gridHeight - hi;
    const int storedTo = gridHeight - lo;
    rows.Clear(storedFrom, storedTo);
    const double margin = 1.0 + v.threshold;
    const double yTop = k == 0 ? HUGE_VAL : v.cy + (v.halfHeight - lo + margin) / v.p;
    const double yBottom = k == bands - 1 ? -HUGE_VAL : v.cy + (v.halfHeight - hi - margin) / v.p;
    CSubtreeCounter counter(v, hulls);
    const CBandSkip skip(reach.data(), counter, yBottom, yTop);
    RenderFrame frames[kRenderStackSize];
    frames[0] = RootFrame(start);
    CCellWriter writer(rows.grid, rows.spans, gridWidth);
    auto plot = [&](int column, int row, uint32_t, float red, float green, float blue) {
      if (row >= lo && row < hi) writer.Add(column, gridHeight - 1 - row, red, green, blue);
    };
    // A state of its own, away from the other bands' cache lines.
    WalkState state;
    const WalkEnd end = Walk<true>(v, frames, state, plot, skip);
    writer.Flush();
    BandWalk& walk = walks[static_cast<size_t>(k)];
    walk.state = state;
    walk.end = end;
    // Every band counts all the leaves; below the exact bound the statistics of its rows can be
    // added up later in any order.
    if (end == WalkEnd::kDone && state.leaves < kExactSampleBound) {
      CHitSums sums;
      rows.Average(storedFrom, storedTo, rowHits, sums.covered, sums.sum, sums.squares);
      sums.done = true;
      walk.hits = sums;
    }
  };
  // Every thread walks bands while there are any, then takes up the side work, whose small items
  // fill the time the last bands leave.
  std::atomic<int> nextBand{0};
  pool.Run(threads, threads, [&](int, int slot) {
    for (int k = nextBand.fetch_add(1, std::memory_order_relaxed); k < bands;
         k = nextBand.fetch_add(1, std::memory_order_relaxed))
      walkBand(k);
    if (side)
      while ((*side)(slot)) {
      }
  });
  // Every band has cleared its rows, whatever happened after.
  cleared = true;
  if (v.stop->load(std::memory_order_relaxed)) {
    stopped = true;
    return false;
  }
  const WalkState& first = walks[0].state;
  bool agree = true;
  bool averaged = true;
  total = WalkState{};
  for (const BandWalk& walk : walks) {
    const WalkState& s = walk.state;
    // At colour depth 1 the counter is set, not counted, so a band that counts the root instead
    // of walking it ends on another value with the same walk.
    agree = agree && walk.end == WalkEnd::kDone && s.leaves == first.leaves &&
            s.jitter == first.jitter && s.levelPushes == first.levelPushes &&
            (v.depth == 1 || s.counter == first.counter);
    averaged = averaged && walk.hits.done;
    total.box.minX = std::min(total.box.minX, s.box.minX);
    total.box.minY = std::min(total.box.minY, s.box.minY);
    total.box.maxX = std::max(total.box.maxX, s.box.maxX);
    total.box.maxY = std::max(total.box.maxY, s.box.maxY);
  }
  if (!agree || (!averaged && first.leaves < kExactSampleBound)) {
    // Cells averaged by some bands but not others cannot be told apart: cleared, not kept.
    const CCellRows written{rows.grid, rows.spans, gridWidth, false};
    written.Clear(0, gridHeight);
    return false;
  }
  if (averaged) {
    hits.done = true;
    for (const BandWalk& walk : walks) {
      hits.covered += walk.hits.covered;
      hits.sum += walk.hits.sum;
      hits.squares += walk.hits.squares;
    }
  }
  total.leaves = first.leaves;
  total.levelPushes = first.levelPushes;
  total.jitter = first.jitter;
  total.counter = first.counter;
  bandCount = bands;
  return true;
}

// A private copy of a tile for the neighbour searches of the marker pass: the same maps, sets,
// edges and components in the same order, with the same current map and set; only the number
// system is shared (read only). Links are followed by position, so nothing depends on indexes.
std::unique_ptr<CTile> CopyForSearch(const CTile& from) {
  auto copy = std::make_unique<CTile>();
  copy->Init();
  if (from.numberSystem) copy->AttachNumberSystem(from.numberSystem);
  copy->position = from.position;
  copy->boundaryDirty = from.boundaryDirty;
  std::vector<const CIfsMap*> mapsFrom;
  std::vector<CIfsMap*> mapsTo;
  CIfsMap** mapTail = &copy->maps;
  for (const CIfsMap* m = from.maps; m; m = m->next) {
    auto* c = new CIfsMap(*m);
    c->next = nullptr;
    *mapTail = c;
    mapTail = &c->next;
    mapsFrom.push_back(m);
    mapsTo.push_back(c);
    if (m == from.currentMap) copy->currentMap = c;
  }
  std::vector<const CIfsSet*> setsFrom;
  std::vector<CIfsSet*> setsTo;
  CIfsSet** setTail = &copy->sets;
  for (const CIfsSet* s = from.sets; s; s = s->next) {
    auto* c = new CIfsSet(*s);
    c->next = nullptr;
    c->edges = nullptr;
    c->component = nullptr;
    c->pathLink = nullptr;
    c->builderScratch = nullptr;
    *setTail = c;
    setTail = &c->next;
    setsFrom.push_back(s);
    setsTo.push_back(c);
    if (s == from.currentSet) copy->currentSet = c;
  }
  auto mapOf = [&](const CIfsMap* m) -> CIfsMap* {
    for (size_t i = 0; i < mapsFrom.size(); ++i)
      if (mapsFrom[i] == m) return mapsTo[i];
    return nullptr;
  };
  auto setOf = [&](const CIfsSet* s) -> CIfsSet* {
    for (size_t i = 0; i < setsFrom.size(); ++i)
      if (setsFrom[i] == s) return setsTo[i];
    return nullptr;
  };
  const int components = from.components ? from.componentCount : 0;
  if (components > 0) {
    copy->components = std::make_unique<CSetComponent[]>(static_cast<size_t>(components));
    copy->componentCount = components;
    for (int i = 0; i < components; ++i) {
      copy->components[static_cast<size_t>(i)] = from.components[static_cast<size_t>(i)];
      copy->components[static_cast<size_t>(i)].firstSet =
          setOf(from.components[static_cast<size_t>(i)].firstSet);
    }
  }
  for (size_t i = 0; i < setsFrom.size(); ++i) {
    const CIfsSet* s = setsFrom[i];
    CIfsSet* c = setsTo[i];
    const CSetComponent* base = from.components.get();
    if (s->component && base && s->component >= base && s->component < base + components)
      c->component = &copy->components[static_cast<size_t>(s->component - base)];
    CIfsEdge** edgeTail = &c->edges;
    for (const CIfsEdge* e = s->edges; e; e = e->next) {
      auto* edge = new CIfsEdge(*e);
      edge->next = nullptr;
      edge->map = mapOf(e->map);
      edge->target = setOf(e->target);
      *edgeTail = edge;
      edgeTail = &edge->next;
    }
  }
  return copy;
}

}  // namespace

// One thread's share of the neighbour searches: its own tile copy and builder. The builder is
// kept from pass to pass, so that its pools are grown once.
struct CTileRenderer::MarkerWorker {
  std::unique_ptr<CTile> tile;
  CIfsMap* map = nullptr;
  CBoundaryBuilder builder;
};

CTileRenderer::CTileRenderer() {
  CTile* tile = new CTile;
  tile->Init();
  tile->CreateFromCatalogue(3, 0);
  tiles = tile;
  currentTile = tile;
  BuildPalette();
}

CTileRenderer::~CTileRenderer() { FreeTiles(); }

void CTileRenderer::FreeTiles() {
  CTile* tile = tiles;
  while (tile) {
    CTile* next = tile->next;
    delete tile;
    tile = next;
  }
  tiles = nullptr;
  currentTile = nullptr;
}

void CTileRenderer::BuildPalette() { BuildPalette(palette.data()); }

void CTileRenderer::BuildPalette(uint32_t* out) {
  static constexpr int kFixed[7][3] = {{200, 200, 200}, {0, 0, 255},   {255, 0, 0},  {0, 255, 0},
                                       {255, 255, 0},   {0, 255, 255}, {255, 0, 255}};
  int n = 0;
  for (const auto& c : kFixed) out[n++] = MakeRasterColour(c[0], c[1], c[2]);
  auto append = [&](int r, int g, int b) {
    if (n < kPaletteSize) out[n++] = MakeRasterColour(r, g, b);
  };
  for (int step = 128; step >= 1 && n < kPaletteSize; step /= 2) {
    const int count = 256 / step;
    for (int a = 0; a <= count && n < kPaletteSize; ++a) {
      for (int b = 0; b <= count && n < kPaletteSize; ++b) {
        if (a % 2 == 0 && b % 2 == 0) continue;
        const int u = std::min(a * step, 255);
        const int v = std::min(b * step, 255);
        append(255, u, v);
        if (u != 255) append(u, 255, v);
        if (v != 255) append(u, v, 255);
      }
    }
  }
}

// The product wraps modulo 2^64, a multiple of 2^40, so its low 40 bits are exact.
uint64_t CTileRenderer::NextJitterState(uint64_t state) {
  return (state * kJitterMultiplier) & kJitterMask;
}

int CTileRenderer::WorkerCount() const {
  if (workerThreads > 0) return std::min(workerThreads, kMaxWorkerThreads);
  unsigned cores = std::thread::hardware_concurrency();
#ifdef __linux__
  // Only the cores this process may run on count (taskset, container limits).
  cpu_set_t allowed;
  if (sched_getaffinity(0, sizeof allowed, &allowed) == 0) {
    const int n = CPU_COUNT(&allowed);
    if (n > 0) cores = static_cast<unsigned>(n);
  }
#endif
  if (cores == 0) return 1;
  return static_cast<int>(std::min<unsigned>(cores, kMaxWorkerThreads));
}

double CTileRenderer::Threshold(int q) {
  if (q < 0) q = 0;
  if (q >= kQualityCount) q = kQualityCount - 1;
  return kQualityThresholds[q];
}

namespace {

// Cells of a large grid on huge pages where the system offers them: the walk writes all over the
// grid, and with small pages nearly every sample would miss the address cache. A small grid keeps
// to cache lines.
RenderCell* AllocateCells(size_t count) {
  constexpr size_t kHugePage = size_t{2} << 20;
  constexpr size_t kLine = 64;
  if (count > (SIZE_MAX - kHugePage) / sizeof(RenderCell)) return nullptr;
  const size_t wanted = count * sizeof(RenderCell);
  const size_t alignment = wanted >= kHugePage ? kHugePage : kLine;
  const size_t bytes = (wanted + alignment - 1) / alignment * alignment;
  void* memory = std::aligned_alloc(alignment, bytes);
  if (!memory) return nullptr;
#ifdef __linux__
  if (alignment == kHugePage) madvise(memory, bytes, MADV_HUGEPAGE);
#endif
  RenderCell* cells = static_cast<RenderCell*>(memory);
  std::uninitialized_default_construct_n(cells, count);
  return cells;
}

}  // namespace

bool CTileRenderer::ResizeBuffers(int newWidth, int newHeight, bool force) {
  bool ok = newWidth >= 0 && newHeight >= 0;
  int64_t n = ok ? static_cast<int64_t>(newWidth) * newHeight : 0;
  // The slack must fit an int as well.
  if (n > static_cast<int64_t>(INT_MAX) / 4 * 3) ok = false;
  if (!ok) {
    newWidth = 0;
    newHeight = 0;
    n = 0;
  }
  if (newWidth != width || newHeight != height || n > cellCapacity || force) imageReady = false;
  if (n > cellCapacity || force) {
    cells.reset();
    cellCapacity = 0;
    if (n > 0) {
      const int64_t room = n + n / 3;
      cells.reset(AllocateCells(static_cast<size_t>(room)));
      if (cells) {
        cellCapacity = static_cast<int>(room);
      } else {
        ok = false;
        newWidth = 0;
        newHeight = 0;
      }
    }
  }
  if (newWidth != width || newHeight != height || cellsDirty) {
    cellsDirty = true;
    rowSpans.assign(2 * static_cast<size_t>(newHeight), 0);
  }
  width = newWidth;
  height = newHeight;
  return ok;
}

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
  std::vector<RenderFrame> frames(kRenderStackSize);
  frames[0] = frame;
  WalkState s;
  const WalkEnd end = Walk<false>(v, frames.data(), s, NoPlot{}, NoSkip{});
  result.leaves = s.leaves;
  result.levelPushes = s.levelPushes;
  result.stackFull = end == WalkEnd::kStackFull;
  return result;
}

void CTileRenderer::Render() { RenderWith(nullptr); }

void CTileRenderer::RenderWith(const std::function<bool(int)>* side) {
  imageReady = false;
  CTile* tile = currentTile;
  if (!tile || !tile->currentSet || !tile->currentSet->component ||
      !tile->currentSet->component->discsValid) {
    return;
  }
  CIfsSet* start = tile->currentSet;
  if (boundaryMode && tile->boundary && tile->boundary->currentSet) {
    // Its sets carry the discs of the tile's sets they were made from.
    start = tile->boundary->currentSet;
  }
  const double viewWidth = tile->position.s;
  const double cx = tile->position.x;
  const double cy = tile->position.y;
  if (!(viewWidth > 0.0) || !std::isfinite(viewWidth) || !std::isfinite(cx) || !std::isfinite(cy)) {
    return;
  }
  const int gridWidth = width;
  const int gridHeight = height;
  const int64_t cellCount = static_cast<int64_t>(gridWidth) * gridHeight;
  if (cellCount > cellCapacity) return;
  RenderCell* const grid = cells.get();
  const int workers = WorkerCount();
  const int parts = PartsFor(cellCount, workers);
  int* const spans = rowSpans.data();
  // Only what the last render wrote needs clearing; after a resize, everything.
  const CCellRows rows{grid, spans, gridWidth, cellsDirty};
  const int lastRow = gridHeight - 1;
  const WalkView view = MakeWalkView(cx, cy, viewWidth, gridWidth, gridHeight, Threshold(quality),
                                     colourDepth, palette.data(), &stopRequested);
  if (!scratch) scratch = std::make_unique<CRenderScratch>();
  WalkState walk;
  bool stopped = false;
  bool cleared = false;
  CHitSums bandHits;
  const bool walked = WalkInBands(view, start, workers, pool, *scratch, rows, gridHeight, side,
                                  walk, stopped, cleared, bandHits, walkBands);
  if (cleared) cellsDirty = false;
  if (!walked) {
    if (stopped) return;
    if (!cleared) {
      pool.Run(parts, workers, [&](int k) {
        rows.Clear(static_cast<int>(PartBegin(gridHeight, parts, k)),
                   static_cast<int>(PartBegin(gridHeight, parts, k + 1)));
      });
      cellsDirty = false;
    }
    walk = WalkState{};
    RenderFrame frames[kRenderStackSize];
    frames[0] = RootFrame(start);
    CCellWriter writer(grid, spans, gridWidth);
    auto plot = [&](int column, int row, uint32_t, float red, float green, float blue) {
      writer.Add(column, lastRow - row, red, green, blue);
    };
    const WalkEnd end = Walk<true>(view, frames, walk, plot, NoSkip{});
    writer.Flush();
    if (end == WalkEnd::kStopped) return;
  }
  boundingBox = walk.box;
  const int64_t samples = walk.leaves;

  // Averages and hit statistics: cells are independent, and the integer sums of a part add up
  // to what one pass in cell order gives while they stay exact.
  std::vector<int64_t>& rowHits = scratch->rowHits;
  rowHits.resize(static_cast<size_t>(gridHeight));
  int64_t covered = 0;
  double sum = 0.0;
  double sumSquares = 0.0;
  const int statParts = samples < kExactSampleBound ? parts : 1;
  if (bandHits.done) {
    covered = bandHits.covered;
    sum = static_cast<double>(bandHits.sum);
    sumSquares = static_cast<double>(bandHits.squares);
  } else if (statParts > 1) {
    CHitSums partHits[kMaxParts];
    pool.Run(statParts, workers, [&](int k) {
      CHitSums& h = partHits[k];
      rows.Average(static_cast<int>(PartBegin(gridHeight, statParts, k)),
                   static_cast<int>(PartBegin(gridHeight, statParts, k + 1)), rowHits.data(),
                   h.covered, h.sum, h.squares);
    });
    uint64_t s = 0;
    uint64_t q = 0;
    for (int k = 0; k < statParts; ++k) {
      covered += partHits[k].covered;
      s += partHits[k].sum;
      q += partHits[k].squares;
    }
    sum = static_cast<double>(s);
    sumSquares = static_cast<double>(q);
  } else {
    // In cell order, as the sums of doubles depend on it once they are no longer exact.
    for (int y = 0; y < gridHeight; ++y) {
      RenderCell* line = grid + static_cast<int64_t>(y) * gridWidth;
      int64_t hits = 0;
      for (int x = spans[2 * y]; x <= spans[2 * y + 1]; ++x) {
        RenderCell& cell = line[x];
        if (cell.hits == 0) continue;
        AverageColour(cell);
        ++covered;
        hits += cell.hits;
        const double h = static_cast<double>(cell.hits);
        sum += h;
        sumSquares += h * h;
      }
      rowHits[static_cast<size_t>(y)] = hits;
    }
  }
  meanHits = 0.0;
  hitDeviation = 0.0;
  if (covered > 0) {
    meanHits = sum / static_cast<double>(covered);
    const double variance = sumSquares / static_cast<double>(covered) - meanHits * meanHits;
    hitDeviation = variance > 0.0 ? std::sqrt(variance) : 0.0;
  }
  sampleCount = samples;
  imageReady = true;
}

bool CTileRenderer::ComposeImage(CRasterImage& raster) {
  if (!imageReady) return false;
  if (!raster.Resize(width, height)) return false;
  const int64_t cellCount = static_cast<int64_t>(width) * height;
  const RenderCell* grid = cells.get();
  uint32_t* pixels = raster.Pixels();
  const double b = brightness;
  const double weight = hitDeviation > 0.0 ? contrast / hitDeviation : 0.0;
  auto channel = [](double value) {
    const int v = TruncToInt32(value);
    return v < 0 ? 0 : (v > 255 ? 255 : v);
  };
  const bool shaded = hitDeviation > 0.0;
  const double mean = meanHits;
  // Every pixel depends on its own cell only. While the pool counts markers, a compose (from a
  // hook of the pass) keeps to the calling thread.
  const int workers = countingInPool ? 1 : WorkerCount();
  const int parts = PartsFor(cellCount, workers);
  const int* const spans = rowSpans.data();
  const int gridWidth = width;
  pool.Run(parts, workers, [&](int k) {
    const int end = static_cast<int>(PartBegin(height, parts, k + 1));
    for (int y = static_cast<int>(PartBegin(height, parts, k)); y < end; ++y) {
      const RenderCell* cellLine = grid + static_cast<int64_t>(y) * gridWidth;
      uint32_t* line = pixels + static_cast<int64_t>(y) * gridWidth;
      // No sample reached the cells outside the row's span.
      const int first = std::min(spans[2 * y], gridWidth);
      const int last = spans[2 * y + 1];
      std::fill(line, line + first, 0u);
      for (int x = first; x <= last; ++x) {
        const RenderCell& cell = cellLine[x];
        if (cell.hits == 0) {
          line[x] = 0;
          continue;
        }
        const double factor = shaded ? b + weight * (static_cast<double>(cell.hits) - mean) : b;
        const uint32_t rgb = MakeRasterColour(
            channel(factor * cell.red), channel(factor * cell.green), channel(factor * cell.blue));
        line[x] = (line[x] & 0xFF000000u) | rgb;
      }
      std::fill(line + std::max(last + 1, first), line + gridWidth, 0u);
    }
  });
  if (!markers.enabled) return true;

  for (int i = 0; i < markers.Count(); ++i) {
    const DigitMarker& marker = markers[i];
    const uint32_t colour =
        marker.map ? palette[static_cast<uint32_t>(marker.map->index) % kPaletteSize] : 0u;
    if (marker.neighbours < 0) {
      raster.FillRect(marker.column, marker.row, 1, 1, colour);
    } else {
      raster.FillRect(ClampedPixel(static_cast<double>(marker.column) - 1.0),
                      ClampedPixel(static_cast<double>(marker.row) - 1.0), 3, 3, colour);
    }
  }

  const CTile* tile = currentTile;
  if (tile && tile->position.s > 0.0) {
    const double p = width / tile->position.s;
    const int length = std::max(ClampedPixel(p), 0);
    const int ox = width / 2 + ClampedPixel(-tile->position.x * p);
    const int oy = height / 2 + ClampedPixel(tile->position.y * p);
    raster.FillRect(ox, oy - length, 1, length, kOriginColour);
    raster.FillRect(ox, oy, length, 1, kOriginColour);
  }
  return true;
}

void CTileRenderer::UpdateDigitMarkers() {
  if (!StartMarkerSearches()) return;
  CountMarkers(nullptr);
}

// The pass one candidate after another on the tile itself, restoring its map at the end.
void CTileRenderer::UpdateDigitMarkersSequential() {
  CTile* tile = currentTile;
  CIfsMap* map = tile->currentMap;
  const CIfsMap saved = *map;
  for (int i = 0; i < markers.Count(); ++i) {
    DigitMarker& marker = markers[i];
    map->digit = marker.digit;
    tile->numberSystem->MapGeometry(*map);
    if (stopRequested.load(std::memory_order_relaxed)) break;
    if (const auto found = boundaryBuilder.FindNeighboursAfterDigitChange(tile))
      marker.neighbours = *found;
  }
  *map = saved;
  tile->LocateSets();
}

bool CTileRenderer::StartMarkerSearches() {
  CTile* tile = currentTile;
  if (!tile || !tile->numberSystem) return false;
  ComputeMarkerPositions(tile, width, height);
  if (!tile->currentMap || markers.Count() == 0) return false;
  // Slot 0 is the calling thread's, which reports the counts and searches only while no other
  // thread does; the others search.
  const int searchers = std::min(WorkerCount(), markers.Count());
  const int slots = searchers > 1 ? searchers + 1 : 1;
  // Each slot searches on its own copy with its own builder, with the item limit the embedded
  // builder would have searched with; the current tile is never changed.
  const int itemLimit = boundaryBuilder.ItemLimit();
  while (static_cast<int>(markerWorkers.size()) < slots)
    markerWorkers.push_back(std::make_unique<MarkerWorker>());
  bool copied = true;
  for (int k = 0; k < slots; ++k) {
    MarkerWorker& worker = *markerWorkers[static_cast<size_t>(k)];
    worker.tile = CopyForSearch(*tile);
    worker.map = worker.tile->currentMap;
    worker.builder.SetItemLimit(itemLimit);
    if (!worker.map) copied = false;
  }
  if (!copied) {
    ReleaseMarkerCopies();
    UpdateDigitMarkersSequential();
    return false;
  }
  searchThreads = slots;
  // What the one-by-one pass leaves: the tile's own map, untouched here, located again.
  tile->LocateSets();
  return true;
}

// The state of one counting job. A search's result goes to its slot here, not to the marker: the
// markers are written by the reporting thread only, in list order, so that whoever reads them
// between two reports reads nothing that is being written.
struct CTileRenderer::MarkerCounting {
  static constexpr int kPending = INT_MIN;
  static constexpr int kNoCount = INT_MIN + 1;  // the search gave no count: the marker keeps -1

  explicit MarkerCounting(int n) : results(new std::atomic<int>[static_cast<size_t>(n)]), n(n) {
    for (int i = 0; i < n; ++i) results[i].store(kPending, std::memory_order_relaxed);
  }
  std::unique_ptr<std::atomic<int>[]> results;
  int n;
  std::atomic<int> next{0};
  std::atomic<int> searching{0};  // slots other than 0 inside their search loop
  std::mutex lock;
  std::condition_variable changed;  // a searching slot has left its loop
};

bool CTileRenderer::RunMarkerSearch(MarkerCounting& counting, int slot) {
  if (slot >= searchThreads || stopRequested.load(std::memory_order_relaxed)) return false;
  const int i = counting.next.fetch_add(1);
  if (i >= counting.n) return false;
  MarkerWorker& worker = *markerWorkers[static_cast<size_t>(slot)];
  CTile* copy = worker.tile.get();
  worker.map->digit = markers[i].digit;
  copy->numberSystem->MapGeometry(*worker.map);
  if (stopRequested.load(std::memory_order_relaxed)) return false;
  const auto found = worker.builder.FindNeighboursAfterDigitChange(copy);
  counting.results[i].store(found ? *found : MarkerCounting::kNoCount, std::memory_order_release);
  return true;
}

namespace {
// Between two reports of counts at least this long, so that the view repaints in batches.
constexpr auto kCountReportInterval = std::chrono::milliseconds(25);
}  // namespace

void CTileRenderer::CountMarkers(const CBuildPassHooks* hooks) {
  MarkerCounting job(markers.Count());
  int reported = 0;  // markers [0, reported) hold their counts
  auto lastReport = std::chrono::steady_clock::now();
  // Moves the counts that have come, in list order, into the markers; reports them when it is
  // time (or when all have come).
  auto collect = [&](bool force) {
    int upTo = reported;
    while (upTo < job.n) {
      const int result = job.results[upTo].load(std::memory_order_acquire);
      if (result == MarkerCounting::kPending) break;
      if (result != MarkerCounting::kNoCount) markers[upTo].neighbours = result;
      ++upTo;
    }
    if (upTo == reported) return;
    const auto now = std::chrono::steady_clock::now();
    if (!force && upTo < job.n && now - lastReport < kCountReportInterval) return;
    const int first = reported;
    reported = upTo;
    lastReport = now;
    if (hooks && hooks->markersCounted) hooks->markersCounted(first, upTo - first);
  };
  auto report = [&](int, int slot) {
    if (slot != 0) {
      job.searching.fetch_add(1);
      while (RunMarkerSearch(job, slot)) {
      }
      {
        std::lock_guard<std::mutex> hold(job.lock);
        job.searching.fetch_sub(1);
      }
      job.changed.notify_one();
      return;
    }
    // The calling thread: reports, and searches itself only while no other thread does (none
    // was to be had, or they have not started yet).
    for (;;) {
      collect(false);
      if (reported == job.n) return;
      const bool others = job.searching.load() > 0;
      if (!others) {
        if (RunMarkerSearch(job, 0)) continue;
        // Nothing left to claim, or stopping: the others have ended too unless they are about
        // to start, and then they find nothing left.
        if (job.searching.load() == 0) return;
      }
      std::unique_lock<std::mutex> hold(job.lock);
      job.changed.wait_for(hold, kCountReportInterval, [&] { return job.searching.load() == 0; });
    }
  };
  countingInPool = true;
  pool.Run(searchThreads, searchThreads, report);
  countingInPool = false;
  // Every search has ended: what has come is reported; a stopped pass reports no gap.
  collect(true);
  for (int i = reported; i < job.n; ++i) {
    const int result = job.results[i].load(std::memory_order_acquire);
    if (result != MarkerCounting::kPending && result != MarkerCounting::kNoCount)
      markers[i].neighbours = result;
  }
  ReleaseMarkerCopies();
}

// The copies hold the shared number system; they let go of it here, on the build thread.
void CTileRenderer::ReleaseMarkerCopies() {
  for (auto& worker : markerWorkers) {
    worker->tile.reset();
    worker->map = nullptr;
  }
  searchThreads = 0;
}

CBuildPassOutcome CTileRenderer::RunBuildPass(int code, const CBuildPassHooks* hooks) {
  CBuildPassOutcome outcome;
  CTile* tile = currentTile;
  if (code == kBuildMapsMoved && tile) tile->LocateSets();
  bool searching = false;
  if (code == kBuildRelayout || (markers.enabled && markers.Count() == 0))
    searching = StartMarkerSearches();
  if (code == kBuildRebuild || code == kBuildMapsMoved || code == kBuildRelayout) {
    if (boundaryMode && tile) {
      outcome.boundaryBuilt = boundaryBuilder.Build(tile, tile->currentSet) != nullptr;
      if (tile->boundary) {
        outcome.hasDimension = true;
        outcome.dimension = tile->boundary->BoundaryDimension();
      }
    }
    RenderWith(nullptr);
  }
  // The picture first: the counts come after it.
  if (imageReady && hooks && hooks->pictureReady) hooks->pictureReady(outcome);
  if (searching) CountMarkers(hooks);
  return outcome;
}

void CTileRenderer::ComputeMarkerPositions(CTile* tile, int gridWidth, int gridHeight) {
  if (!markers.enabled || gridWidth < 1 || gridHeight < 1) {
    markers.Clear();
    return;
  }
  if (!tile || !tile->numberSystem) return;
  markers.Clear();
  CIfsMap* map = tile->currentMap;
  const double viewWidth = tile->position.s;
  const double cx = tile->position.x;
  const double cy = tile->position.y;
  // Without a current map or a placed view there is nothing to place markers by.
  if (!map || !(viewWidth > 0.0) || !std::isfinite(viewWidth)) return;
  const double p = gridWidth / viewWidth;
  const double viewHeight = gridHeight * viewWidth / gridWidth;
  const int halfWidth = gridWidth / 2;
  const int halfHeight = gridHeight / 2;
  const CMatrix2 m = map->geometry.m;
  auto columnOf = [&](const CVector2& pos) { return TruncToInt32(halfWidth + (pos.x - cx) * p); };
  auto rowOf = [&](const CVector2& pos) { return TruncToInt32(halfHeight - (pos.y - cy) * p); };

  if (tile->IsExact()) {
    const CMatrix2& u = tile->numberSystem->basis;
    CMatrix2 q = m * u;
    q.Invert();  // a singular product keeps its adjugate
    const CVector2 centre = q * CVector2(cx, cy);
    const double centreX = RoundHalfAway(centre.x);
    const double centreY = RoundHalfAway(centre.y);
    const double r = 4.0 * std::max(LengthSquared(q * CVector2(viewWidth / 2, viewHeight / 2)),
                                    LengthSquared(q * CVector2(viewWidth / 2, -viewHeight / 2)));
    // An infinite bound (a view of astronomic width) leaves the other ends of the walk.
    if (!(r > 0.0)) return;
    // Beyond this ring no candidate can land in the grid (the window widened by a pixel, plus
    // the rounding of the centre), so leaving there changes nothing.
    const double margin = 1.0 / p;
    const double reach =
        std::sqrt(std::max(
            LengthSquared(q * CVector2(viewWidth / 2 + margin, viewHeight / 2 + margin)),
            LengthSquared(q * CVector2(viewWidth / 2 + margin, -viewHeight / 2 - margin)))) +
        2.0;
    const int ringLimit = reach < kMaxSpiralRing ? TruncToInt32(reach) + 1 : kMaxSpiralRing;
    static_assert(2 * kMaxSpiralRing + 1 < INT_MAX / 2, "spiral runs stay within int");
    {
      // Ring k lies within k sqrt 2 lattice steps of the spiral's centre, and a step moves a
      // candidate by at most |m u| p pixels: when the centre's pixel is farther from the grid
      // than the last ring can come (a view far off, a centre out of reach of exact
      // integers), no ring can land in it.
      const CVector2 at = m * (u * CVector2(centreX, centreY));
      const double column = halfWidth + (at.x - cx) * p;
      const double row = halfHeight - (at.y - cy) * p;
      const double outsideX = std::max({0.0, -column, column - gridWidth});
      const double outsideY = std::max({0.0, -row, row - gridHeight});
      const double step = std::sqrt((m * u).SpectralNormSquared()) * p;
      const double comes = (static_cast<double>(ringLimit) + 2) * 1.5 * step + 2;
      if (!(std::hypot(outsideX, outsideY) <= comes)) return;
    }
    auto visit = [&](int x, int y) {
      const CVector2 d(centreX + x, centreY + y);
      const CVector2 pos = m * (u * d);
      const int column = columnOf(pos);
      const int row = rowOf(pos);
      if (PixelInGrid(column, row, gridWidth, gridHeight)) {
        DigitMarker marker;
        marker.digit = d;
        marker.column = column;
        marker.row = row;
        marker.neighbours = -1;
        marker.map = map;
        markers.Append(marker);
      }
    };
    visit(0, 0);
    // Anticlockwise square spiral: runs of 1, 1, 2, 2, 3, 3 ... steps turning left each time.
    int x = 0;
    int y = 0;
    int dx = 1;
    int dy = 0;
    for (int run = 1; run <= 2 * ringLimit + 1; ++run) {
      if (markers.IsFull() || stopRequested.load(std::memory_order_relaxed)) return;
      for (int leg = 0; leg < 2; ++leg) {
        for (int s = 0; s < run; ++s) {
          x += dx;
          y += dy;
          if (static_cast<double>(x) * x + static_cast<double>(y) * y >= r) return;
          visit(x, y);
        }
        const int turn = dx;
        dx = -dy;
        dy = turn;
      }
    }
    return;
  }

  const CMatrix2& e = tile->numberSystem->expansion;
  CMarkerSpacing spacing;
  for (CIfsMap* each = tile->maps; each && !markers.IsFull(); each = each->next) {
    DigitMarker marker;
    marker.digit = each->digit;
    if (markers.Append(marker)) spacing.Add(each->digit, markers.Count() - 1);
  }
  int cursor = 0;
  for (int round = 0; round < kExpansionRounds; ++round) {
    for (CIfsMap* each = tile->maps; each; each = each->next) {
      const int end = markers.Count();
      for (int j = cursor; j < end && !markers.IsFull(); ++j) {
        const CVector2 ed = e * markers[j].digit;
        const CVector2 candidate(ed.x + each->digit.x, ed.y + each->digit.y);
        if (!std::isfinite(candidate.x) || !std::isfinite(candidate.y)) continue;
        // Only whether some marker lies closer than the spacing matters, not which one.
        if (spacing.Crowded(candidate, markers)) continue;
        DigitMarker marker;
        marker.digit = candidate;
        if (markers.Append(marker)) spacing.Add(candidate, markers.Count() - 1);
      }
      cursor = end;
    }
  }
  int kept = 0;
  for (int i = 0; i < markers.Count(); ++i) {
    DigitMarker marker = markers[i];
    const CVector2 pos = m * marker.digit;
    marker.column = columnOf(pos);
    marker.row = rowOf(pos);
    marker.neighbours = -1;
    marker.map = map;
    if (PixelInGrid(marker.column, marker.row, gridWidth, gridHeight)) markers[kept++] = marker;
  }
  markers.Truncate(kept);
}

DigitMarker* CTileRenderer::NearestMarker(int x, int y) {
  constexpr int64_t kMaxDelta = INT32_MAX;
  DigitMarker* best = nullptr;
  int64_t bestDistance = 0;
  for (int i = 0; i < markers.Count(); ++i) {
    // Clamped so that the sum of squares cannot overflow; no window is that wide.
    const int64_t dx =
        std::clamp<int64_t>(static_cast<int64_t>(markers[i].column) - x, -kMaxDelta, kMaxDelta);
    const int64_t dy =
        std::clamp<int64_t>(static_cast<int64_t>(markers[i].row) - y, -kMaxDelta, kMaxDelta);
    const int64_t d = dx * dx + dy * dy;
    if (!best || d < bestDistance) {
      best = &markers[i];
      bestDistance = d;
    }
  }
  return best;
}
