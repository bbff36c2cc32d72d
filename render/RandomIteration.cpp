#include "render/RandomIteration.h"

#include <algorithm>
#include <atomic>
#include <cmath>
#include <unordered_map>

#include "render/SubtreeCounter.h"

namespace tile_render {
namespace {

constexpr double kBudgetPerPixel = 256.0;  // at the Medium threshold of 1 pixel
constexpr int64_t kSamplesPerPixel[kQualityCount] = {4, 8, 16, 32, 64};
// A sample ends when its piece is smaller than this many pixels: within half a pixel of a point
// of the attractor.
constexpr double kSampleRadius = 0.5;
// Samples of one seeded chunk; chunks are taken by whichever thread is free.
constexpr int64_t kChunkSamples = int64_t{1} << 14;
// Samples of one round: the integer sums of a cell stay below 2^32 (255 per sample).
constexpr int64_t kRoundSamples = int64_t{1} << 24;
constexpr uint64_t kRandomSeed = 0x243F6A8885A308D3ull;
// Pieces the budget's count looks at before it asks the estimate whether to go on.
constexpr int64_t kQuickCountPieces = int64_t{1} << 22;
// Random paths of the estimate, and how far beyond the budget it must lie to be believed.
constexpr int kEstimateProbes = 1024;
constexpr double kClearlyOver = 64.0;

// splitmix64: one state step and a mix per number.
inline uint64_t NextRandom(uint64_t& state) {
  uint64_t z = (state += 0x9E3779B97F4A7C15ull);
  z = (z ^ (z >> 30)) * 0xBF58476D1CE4E5B9ull;
  z = (z ^ (z >> 27)) * 0x94D049BB133111EBull;
  return z ^ (z >> 31);
}

struct Edge {
  CMatrix2 m;
  CVector2 t;
  double ratio = 0.0;
  int target = 0;
  uint32_t mapIndex = 0;
  // Alias table of the edges of its set: with probability keep (of 2^32) this edge, else alias.
  uint32_t keep = 0;
  int alias = 0;
};

struct Node {
  const CIfsSet* set = nullptr;
  int firstEdge = 0;
  int edgeCount = 0;
};

// The sets reachable from start with their edges and alias tables, and for colour depth k >= 2
// the place of each piece among the pieces of level k: offsets[(j - 1) * edges + e] is the number
// of level-k pieces under the siblings before edge e when e is taken at level j.
struct System {
  std::vector<Node> nodes;
  std::vector<Edge> edges;
  std::vector<uint32_t> offsets;
};

// Weight of an edge as the Fractint export weights a map: rate^power, here times the weight of
// the set it leads to so that sets of a graph share as their measures do.
double EdgeWeight(const CIfsSet& from, const CIfsEdge& e) {
  const double rate = from.component ? from.component->rate : -1.0;
  if (rate > 0.0 && std::isfinite(rate)) {
    const double w = std::exp2(e.map->power * std::log2(rate)) *
                     (e.target->weight > 0.0 ? e.target->weight : 0.0);
    if (std::isfinite(w)) return w;
  }
  return -1.0;
}

// Vose's alias method over the weights of one set's edges.
void BuildAlias(Edge* edges, const std::vector<double>& weights) {
  const int n = static_cast<int>(weights.size());
  std::vector<double> scaled(weights);
  double sum = 0.0;
  for (double w : weights) sum += w;
  for (double& w : scaled) w = w * n / sum;
  std::vector<int> small;
  std::vector<int> large;
  for (int i = 0; i < n; ++i) (scaled[static_cast<size_t>(i)] < 1.0 ? small : large).push_back(i);
  auto keepOf = [](double p) {
    const double k = std::clamp(p, 0.0, 1.0) * 4294967296.0;
    return k >= 4294967295.0 ? 0xFFFFFFFFu : static_cast<uint32_t>(k);
  };
  while (!small.empty() && !large.empty()) {
    const int s = small.back();
    small.pop_back();
    const int l = large.back();
    edges[s].keep = keepOf(scaled[static_cast<size_t>(s)]);
    edges[s].alias = l;
    scaled[static_cast<size_t>(l)] -= 1.0 - scaled[static_cast<size_t>(s)];
    if (scaled[static_cast<size_t>(l)] < 1.0) {
      large.pop_back();
      small.push_back(l);
    }
  }
  for (int i : large) edges[i].keep = 0xFFFFFFFFu, edges[i].alias = i;
  for (int i : small) edges[i].keep = 0xFFFFFFFFu, edges[i].alias = i;
}

System BuildSystem(CIfsSet* start, int depth) {
  System system;
  std::unordered_map<const CIfsSet*, int> index;
  std::vector<const CIfsSet*> order{start};
  index.emplace(start, 0);
  for (size_t i = 0; i < order.size(); ++i)
    for (const CIfsEdge* e = order[i]->edges; e; e = e->next)
      if (index.emplace(e->target, static_cast<int>(order.size())).second)
        order.push_back(e->target);
  for (const CIfsSet* set : order) {
    Node node;
    node.set = set;
    node.firstEdge = static_cast<int>(system.edges.size());
    std::vector<double> rated;
    std::vector<double> areas;
    bool useRate = true;
    double areaSum = 0.0;
    for (const CIfsEdge* e = set->edges; e; e = e->next) {
      Edge edge;
      edge.m = e->map->geometry.m;
      edge.t = e->map->geometry.t;
      edge.ratio = e->map->ratio;
      edge.target = index[e->target];
      edge.mapIndex = static_cast<uint32_t>(e->map->index);
      system.edges.push_back(edge);
      const double w = EdgeWeight(*set, *e);
      if (!(w >= 0.0)) useRate = false;
      rated.push_back(w);
      const double area = std::fabs(edge.m.Det());
      areas.push_back(std::isfinite(area) ? area : 0.0);
      areaSum += areas.back();
    }
    node.edgeCount = static_cast<int>(system.edges.size()) - node.firstEdge;
    if (node.edgeCount > 0) {
      double ratedSum = 0.0;
      for (double w : rated) ratedSum += w;
      std::vector<double> weights;
      if (useRate && ratedSum > 0.0 && std::isfinite(ratedSum))
        weights = rated;
      else if (areaSum > 0.0 && std::isfinite(areaSum))
        weights = areas;
      else
        weights.assign(static_cast<size_t>(node.edgeCount), 1.0);
      BuildAlias(&system.edges[static_cast<size_t>(node.firstEdge)], weights);
    }
    system.nodes.push_back(node);
  }
  if (depth >= 2) {
    // paths[n][s]: pieces n levels below a piece of set s, modulo 2^32 as the colour counter.
    const size_t sets = system.nodes.size();
    std::vector<std::vector<uint32_t>> paths(static_cast<size_t>(depth),
                                             std::vector<uint32_t>(sets, 0));
    std::fill(paths[0].begin(), paths[0].end(), 1u);
    for (int n = 1; n < depth; ++n)
      for (size_t s = 0; s < sets; ++s) {
        const Node& node = system.nodes[s];
        uint32_t sum = 0;
        for (int k = 0; k < node.edgeCount; ++k)
          sum += paths[static_cast<size_t>(n - 1)][static_cast<size_t>(
              system.edges[static_cast<size_t>(node.firstEdge + k)].target)];
        paths[static_cast<size_t>(n)][s] = sum;
      }
    const size_t edgeCount = system.edges.size();
    system.offsets.assign(static_cast<size_t>(depth) * edgeCount, 0);
    for (int j = 1; j <= depth; ++j)
      for (const Node& node : system.nodes) {
        uint32_t before = 0;
        for (int k = 0; k < node.edgeCount; ++k) {
          const size_t e = static_cast<size_t>(node.firstEdge + k);
          system.offsets[static_cast<size_t>(j - 1) * edgeCount + e] = before;
          before +=
              paths[static_cast<size_t>(depth - j)][static_cast<size_t>(system.edges[e].target)];
        }
      }
  }
  return system;
}

// A thread's samples of one chunk into the round's integer sums: two 64-bit lanes per cell,
// red | green << 32 and blue | hits << 32.
void DrawChunk(const WalkView& v, const System& system, int64_t chunk, int64_t count,
               uint64_t* sums, CWalkBox& box) {
  uint64_t state = kRandomSeed ^ (static_cast<uint64_t>(chunk) * 0xD1B54A32D192ED03ull);
  const Node* const nodes = system.nodes.data();
  const Edge* const edges = system.edges.data();
  const size_t edgeTotal = system.edges.size();
  const uint32_t* const offsets = system.offsets.data();
  const int depth = v.depth;
  const double stopPixels = std::min(kSampleRadius, v.threshold);
  // Samples wait in a batch with their cells prefetched, so that the cache misses overlap.
  constexpr int kBatch = 32;
  struct Pending {
    uint64_t* cell;
    uint64_t redGreen;
    uint64_t blueHits;
  };
  Pending pending[kBatch];
  int queued = 0;
  auto flush = [&] {
    for (int q = 0; q < queued; ++q) {
      std::atomic_ref<uint64_t>(pending[q].cell[0])
          .fetch_add(pending[q].redGreen, std::memory_order_relaxed);
      std::atomic_ref<uint64_t>(pending[q].cell[1])
          .fetch_add(pending[q].blueHits, std::memory_order_relaxed);
    }
    queued = 0;
  };
  for (int64_t i = 0; i < count; ++i) {
    CMatrix2 l = CMatrix2::Identity();
    double tx = 0.0;
    double ty = 0.0;
    double scale = 1.0;
    int node = 0;
    // Above the colour level a piece keeps the count of the pieces before it, as in the walk.
    uint32_t counter = 0;
    for (int level = 0;; ++level) {
      const CIfsSet* set = nodes[node].set;
      const double cx = (l.a * set->centre.x + l.b * set->centre.y) + tx;
      const double cy = (l.c * set->centre.x + l.d * set->centre.y) + ty;
      const double r = set->radius * scale;
      const double rPixels = r * v.p;
      if (rPixels < stopPixels || level == kRenderStackSize - 1) {
        box.Widen(cx, cy, r);
        const int column = RoundHalfAway(v.halfWidth + (cx - v.cx) * v.p);
        const int row = RoundHalfAway(v.halfHeight - (cy - v.cy) * v.p);
        if (static_cast<unsigned>(column) < static_cast<unsigned>(v.gridWidth) &&
            static_cast<unsigned>(row) < static_cast<unsigned>(v.gridHeight)) {
          const uint32_t colour = v.colours[counter % kPaletteSize];
          Pending& p = pending[queued];
          p.cell = sums + 2 * (static_cast<int64_t>(v.gridHeight - 1 - row) * v.gridWidth + column);
          __builtin_prefetch(p.cell, 1);
          p.redGreen = RasterRed(colour) | static_cast<uint64_t>(RasterGreen(colour)) << 32;
          p.blueHits = RasterBlue(colour) | uint64_t{1} << 32;
          if (++queued == kBatch) flush();
        }
        break;
      }
      const Node& n = nodes[node];
      // Outside the window, or a set without pieces: no sample, as the walk leaves it.
      if (n.edgeCount == 0 ||
          !(cx - r <= v.right && cy - r <= v.top && cx + r >= v.left && cy + r >= v.bottom)) {
        box.Widen(cx, cy, r);
        break;
      }
      const uint64_t u = NextRandom(state);
      int k = static_cast<int>(((u >> 32) * static_cast<uint64_t>(n.edgeCount)) >> 32);
      const Edge* e = &edges[n.firstEdge + k];
      if (static_cast<uint32_t>(u) >= e->keep) e = &edges[n.firstEdge + e->alias];
      const int childLevel = level + 1;
      if (depth == 1 && childLevel == 1) {
        counter = e->mapIndex;
      } else if (depth >= 2 && childLevel <= depth) {
        counter += offsets[static_cast<size_t>(childLevel - 1) * edgeTotal +
                           static_cast<size_t>(e - edges)];
        if (childLevel == depth) ++counter;
      }
      const double ntx = (l.a * e->t.x + l.b * e->t.y) + tx;
      const double nty = (l.c * e->t.x + l.d * e->t.y) + ty;
      l = Product(l, e->m);
      tx = ntx;
      ty = nty;
      scale *= e->ratio;
      node = e->target;
    }
  }
  flush();
}

// Knuth's estimate of the leaves of the walk (an unbiased mean over random paths, each weighing
// the product of the branchings it passed), from a fixed seed.
double EstimatedLeaves(const WalkView& v, CIfsSet* start) {
  uint64_t state = kRandomSeed;
  double total = 0.0;
  for (int probe = 0; probe < kEstimateProbes; ++probe) {
    RenderFrame frame = RootFrame(start);
    double weight = 1.0;
    for (int level = 0;; ++level) {
      const CIfsSet* set = frame.set;
      const CMatrix2& l = frame.linear;
      const double cx = (l.a * set->centre.x + l.b * set->centre.y) + frame.translation.x;
      const double cy = (l.c * set->centre.x + l.d * set->centre.y) + frame.translation.y;
      const double r = set->radius * frame.scale;
      if (r * v.p < v.threshold || level == kRenderStackSize - 1) break;
      if (!set->edges ||
          !(cx - r <= v.right && cy - r <= v.top && cx + r >= v.left && cy + r >= v.bottom)) {
        weight = 0.0;
        break;
      }
      int n = 0;
      for (const CIfsEdge* e = set->edges; e; e = e->next) ++n;
      int k = static_cast<int>(((NextRandom(state) >> 32) * static_cast<uint64_t>(n)) >> 32);
      const CIfsEdge* e = set->edges;
      while (k-- > 0) e = e->next;
      weight *= n;
      const CIfsMap* map = e->map;
      frame.translation =
          CVector2((l.a * map->geometry.t.x + l.b * map->geometry.t.y) + frame.translation.x,
                   (l.c * map->geometry.t.x + l.d * map->geometry.t.y) + frame.translation.y);
      frame.linear = Product(l, map->geometry.m);
      frame.scale *= map->ratio;
      frame.set = e->target;
    }
    total += weight;
  }
  return total / kEstimateProbes;
}

}  // namespace

int64_t WalkLeafBudget(int gridWidth, int gridHeight, double threshold) {
  const double pixels = static_cast<double>(gridWidth) * gridHeight;
  const double budget = kBudgetPerPixel * pixels / (threshold * threshold);
  return budget < 9.0e18 ? static_cast<int64_t>(budget) : INT64_MAX;
}

int64_t RandomSamplesPerPixel(int quality) {
  return kSamplesPerPixel[std::clamp(quality, 0, kQualityCount - 1)];
}

bool WalkWithinBudget(const WalkView& v, CIfsSet* start, int64_t budget, bool& stopped) {
  stopped = false;
  // One set whose maps keep no more area than it has (the sum of ratio^2 at most 1): the squared
  // radii of the leaves, an antichain of the tree, add up to at most the start's, and a leaf is
  // at least the threshold times the smallest ratio (its parent was not a leaf).
  bool oneSet = start->edges != nullptr;
  double area = 0.0;
  double smallest = HUGE_VAL;
  for (const CIfsEdge* e = start->edges; e && oneSet; e = e->next) {
    oneSet = e->target == start;
    area += e->map->ratio * e->map->ratio;
    smallest = std::min(smallest, e->map->ratio);
  }
  if (oneSet && area <= 1.0 + 1e-9 && smallest > 0.0) {
    // (1 + 1e-9) per level over at most kRenderStackSize levels is below 1.01.
    const double rPixels = start->radius * v.p;
    const double most =
        1.01 * (rPixels * rPixels) / (v.threshold * v.threshold * smallest * smallest) + 1.0;
    if (most <= static_cast<double>(budget)) return true;
  }
  const std::unordered_map<const CIfsSet*, double> hulls = SetHulls(start);
  CSubtreeCounter counter(v, hulls);
  counter.SetLeafLimit(budget);
  counter.SetWorkLimit(kQuickCountPieces);
  SubtreeCount count;
  bool counted = counter.Count(RootFrame(start), 0, count);
  if (!counted && counter.WorkPassed()) {
    // A large tree: a walk far beyond the budget shows in a sampled estimate, and is not
    // counted to the end; anything closer is.
    if (EstimatedLeaves(v, start) > kClearlyOver * static_cast<double>(budget)) return false;
    counter.SetWorkLimit(INT64_MAX);
    counted = counter.Count(RootFrame(start), 0, count);
  }
  if (counted) return true;
  if (counter.LimitPassed()) return false;
  stopped = true;
  return true;
}

bool DrawByRandomIteration(const WalkView& v, CIfsSet* start, int64_t samples, int threads,
                           CWorkerPool& pool, const CCellRows& rows, int gridHeight,
                           std::vector<uint64_t>& scratch, WalkState& total, bool& stopped) {
  stopped = false;
  total = WalkState{};
  const int gridWidth = rows.gridWidth;
  const int64_t cellCount = static_cast<int64_t>(gridWidth) * gridHeight;
  const System system = BuildSystem(start, v.depth);
  scratch.assign(2 * static_cast<size_t>(cellCount), 0);
  const int parts = PartsFor(cellCount, threads);
  pool.Run(parts, threads, [&](int k) {
    rows.Clear(static_cast<int>(PartBegin(gridHeight, parts, k)),
               static_cast<int>(PartBegin(gridHeight, parts, k + 1)));
  });
  // Every cell may be written: a stopped draw leaves them for the next render to clear.
  for (int y = 0; y < gridHeight; ++y) {
    rows.spans[2 * y] = 0;
    rows.spans[2 * y + 1] = gridWidth - 1;
  }
  CRenderBox boxes[kMaxWorkerThreads + 1];
  int64_t chunkBase = 0;
  for (int64_t done = 0; done < samples;) {
    const int64_t round = std::min(kRoundSamples, samples - done);
    const int64_t chunks = (round + kChunkSamples - 1) / kChunkSamples;
    std::atomic<int64_t> next{0};
    pool.Run(threads, threads, [&](int, int slot) {
      CWalkBox box(boxes[slot]);
      for (int64_t c = next.fetch_add(1, std::memory_order_relaxed); c < chunks;
           c = next.fetch_add(1, std::memory_order_relaxed)) {
        if (v.stop->load(std::memory_order_relaxed)) break;
        const int64_t count = std::min(kChunkSamples, round - c * kChunkSamples);
        DrawChunk(v, system, chunkBase + c, count, scratch.data(), box);
      }
      boxes[slot] = box.Box();
    });
    if (v.stop->load(std::memory_order_relaxed)) {
      stopped = true;
      return false;
    }
    // The round's integer sums into the cells, round after round in the same order.
    pool.Run(parts, threads, [&](int k) {
      const int64_t from = PartBegin(gridHeight, parts, k) * gridWidth;
      const int64_t to = PartBegin(gridHeight, parts, k + 1) * gridWidth;
      for (int64_t i = from; i < to; ++i) {
        uint64_t* s = scratch.data() + 2 * i;
        if (s[1] == 0) continue;
        RenderCell& cell = rows.grid[i];
        cell.red += static_cast<float>(static_cast<uint32_t>(s[0]));
        cell.green += static_cast<float>(static_cast<uint32_t>(s[0] >> 32));
        cell.blue += static_cast<float>(static_cast<uint32_t>(s[1]));
        cell.hits += static_cast<uint32_t>(s[1] >> 32);
        s[0] = 0;
        s[1] = 0;
      }
    });
    chunkBase += chunks;
    done += round;
  }
  for (const CRenderBox& b : boxes) {
    total.box.minX = std::min(total.box.minX, b.minX);
    total.box.minY = std::min(total.box.minY, b.minY);
    total.box.maxX = std::max(total.box.maxX, b.maxX);
    total.box.maxY = std::max(total.box.maxY, b.maxY);
  }
  total.leaves = samples;
  return true;
}

}  // namespace tile_render
