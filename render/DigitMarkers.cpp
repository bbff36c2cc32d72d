#include <algorithm>
#include <atomic>
#include <chrono>
#include <climits>
#include <cmath>
#include <condition_variable>
#include <cstdio>
#include <cstdlib>
#include <memory>
#include <mutex>
#include <new>
#include <unordered_map>
#include <utility>
#include <vector>

#include "core/NumericCast.h"
#include "render/MarkerCounter.h"
#include "render/MarkerSearch.h"
#include "render/TileRenderer.h"

namespace {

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

bool PixelInGrid(int column, int row, int gridWidth, int gridHeight) {
  return column >= 0 && column < gridWidth && row >= 0 && row < gridHeight;
}

// A private copy of a tile for the neighbour searches of the marker pass: the same maps, sets,
// edges and components in the same order, with the same current map and set; only the number
// system is shared (read only). Links are followed by position, so nothing depends on indexes.
std::unique_ptr<CTile> CopyForSearch(const CTile& from) {
  CTileCopyOptions options;
  options.byPosition = true;
  options.components = true;
  options.position = true;
  options.boundaryDirty = true;
  return from.Copy(options);
}

}  // namespace

void CTileRenderer::UpdateDigitMarkers() {
  markerNote[0] = '\0';
  markersOutOfMemory = false;
  bool positioned = false;
  try {
    positioned = StartMarkerSearches();
  } catch (const std::bad_alloc&) {
    // A list cut short would pass for the whole one.
    markers.Clear();
    markersOutOfMemory = true;
    std::snprintf(markerNote.data(), markerNote.size(), "%s", kNoMemoryForMarkers);
    return;
  }
  if (positioned) CountMarkers(nullptr, false);
}

int CTileRenderer::MarkersWithinBudget(const CTile& tile) {
  int64_t pieces = 0;
  for (const CIfsSet* set = tile.sets; set; set = set->next)
    for (const CIfsEdge* edge = set->edges; edge; edge = edge->next) ++pieces;
  if (pieces == 0) return CDigitMarkerList::kMaxMarkers;
  return static_cast<int>(std::min<int64_t>(CDigitMarkerList::kMaxMarkers, kMarkerBudget / pieces));
}

void CTileRenderer::NoteUncounted(int allowed) {
  // Those the budget leaves out are told apart below.
  int uncounted = 0;
  for (int i = 0; i < markers.Count() && i < allowed; ++i)
    if (!markers[i].counted) ++uncounted;
  char* const note = markerNote.data();
  const size_t size = markerNote.size();
  note[0] = '\0';
  size_t used = 0;
  if (markersOutOfMemory) {
    const int n =
        std::snprintf(note, size, "%s: %d %s not counted", CBoundaryBuilder::kNoMemoryReason,
                      uncounted, uncounted == 1 ? "marker" : "markers");
    used = n > 0 ? std::min(static_cast<size_t>(n), size - 1) : 0;
  }
  if (allowed < markers.Count()) {
    int64_t pieces = 0;
    for (const CIfsSet* set = currentTile->sets; set; set = set->next)
      for (const CIfsEdge* edge = set->edges; edge; edge = edge->next) ++pieces;
    std::snprintf(note + used, size - used,
                  "%smarkers past the first %d of %d not counted: the marker budget of %lld "
                  "pieces x candidates is met by a tile of %lld pieces",
                  used ? "; " : "", allowed, markers.Count(), static_cast<long long>(kMarkerBudget),
                  static_cast<long long>(pieces));
  }
}

// The pass one candidate after another on the tile itself, restoring its map at the end.
void CTileRenderer::UpdateDigitMarkersSequential(const std::vector<int>& order) {
  CTile* tile = currentTile;
  CIfsMap* map = tile->currentMap;
  const CIfsMap saved = *map;
  for (int i : order) {
    DigitMarker& marker = markers[i];
    map->digit = marker.digit;
    tile->numberSystem->MapGeometry(*map);
    if (stopRequested.load(std::memory_order_relaxed)) break;
    const CMarkerResult found = markerCounter.Decide(boundaryBuilder, tile);
    if (found.count) marker.neighbours = *found.count;
    if (found.outOfMemory)
      markersOutOfMemory = true;
    else
      marker.counted = true;
  }
  *map = saved;
  locatedTile = nullptr;
  LocateCurrentSets(tile);
}

bool CTileRenderer::StartMarkerSearches() {
  CTile* tile = currentTile;
  if (!tile || !tile->numberSystem) return false;
  ComputeMarkerPositions(tile, width, height);
  if (!tile->currentMap || markers.Count() == 0) return false;
  // What the one-by-one pass leaves: the tile's own map, untouched by the searches on copies,
  // located again.
  LocateCurrentSets(tile);
  return true;
}

bool CTileRenderer::CopyForSearches() {
  CTile* tile = currentTile;
  // Slot 0 is the calling thread's, which reports the counts and searches only while no other
  // thread does; the others search.
  const int searchers = std::min(WorkerCount(), markers.Count());
  const int slots = searchers > 1 ? searchers + 1 : 1;
  // Each slot searches on its own copy with its own builder, with the item limit the embedded
  // builder would have searched with; the current tile is never changed.
  const int itemLimit = boundaryBuilder.ItemLimit();
  bool copied = true;
  try {
    while (static_cast<int>(markerWorkers.size()) < slots)
      markerWorkers.push_back(std::make_unique<MarkerWorker>());
    for (int k = 0; k < slots; ++k) {
      MarkerWorker& worker = *markerWorkers[static_cast<size_t>(k)];
      worker.tile = CopyForSearch(*tile);
      worker.map = worker.tile->currentMap;
      worker.builder.SetItemLimit(itemLimit);
      if (!worker.map) copied = false;
    }
  } catch (const std::bad_alloc&) {
    // Fewer copies than slots would leave slots without a tile: one after another instead.
    copied = false;
  }
  if (!copied) {
    ReleaseMarkerCopies();
    return false;
  }
  searchThreads = slots;
  return true;
}

// The state of one counting job. A search's result goes to its slot here, not to the marker: the
// markers are written by the reporting thread only, in list order, so that whoever reads them
// between two reports reads nothing that is being written.
struct CTileRenderer::MarkerCounting {
  static constexpr int kPending = INT_MIN;
  static constexpr int kNoCount = INT_MIN + 1;  // the search gave no count: the marker keeps -1

  static constexpr int kKept = INT_MIN + 2;      // counted by an earlier pass, not searched
  static constexpr int kNoMemory = INT_MIN + 3;  // the search ran out of memory: not counted

  // Searches the markers of order (indexes in list order) among n.
  MarkerCounting(int n, std::vector<int> order)
      : results(new std::atomic<int>[static_cast<size_t>(n)]), n(n), order(std::move(order)) {
    for (int i = 0; i < n; ++i) results[i].store(kKept, std::memory_order_relaxed);
    for (int i : this->order) results[i].store(kPending, std::memory_order_relaxed);
  }
  std::unique_ptr<std::atomic<int>[]> results;
  int n;
  std::vector<int> order;
  std::atomic<int> next{0};
  std::atomic<int> searching{0};  // slots other than 0 inside their search loop
  std::mutex lock;
  std::condition_variable changed;  // a searching slot has left its loop
};

bool CTileRenderer::RunMarkerSearch(MarkerCounting& counting, int slot) {
  if (slot >= searchThreads || stopRequested.load(std::memory_order_relaxed)) return false;
  const int k = counting.next.fetch_add(1);
  if (k >= static_cast<int>(counting.order.size())) return false;
  const int i = counting.order[static_cast<size_t>(k)];
  MarkerWorker& worker = *markerWorkers[static_cast<size_t>(slot)];
  CTile* copy = worker.tile.get();
  worker.map->digit = markers[i].digit;
  copy->numberSystem->MapGeometry(*worker.map);
  if (stopRequested.load(std::memory_order_relaxed)) return false;
  const CMarkerResult found = markerCounter.Decide(worker.builder, copy);
  const int result = found.count         ? *found.count
                     : found.outOfMemory ? MarkerCounting::kNoMemory
                                         : MarkerCounting::kNoCount;
  counting.results[i].store(result, std::memory_order_release);
  return true;
}

namespace {
// Between two reports of counts at least this long, so that the view repaints in batches.
constexpr auto kCountReportInterval = std::chrono::milliseconds(25);
}  // namespace

void CTileRenderer::CountMarkers(const CBuildPassHooks* hooks, bool resume) {
  markerNote[0] = '\0';
  markersOutOfMemory = false;
  // Markers beyond the budget are never searched, so a list kept from a stopped count holds
  // none of them.
  const int allowed = MarkersWithinBudget(*currentTile);
  try {
    std::vector<int> order;
    if (resume) {
      order.swap(uncountedMarkers);
    } else {
      for (int i = 0; i < markers.Count() && i < allowed; ++i) order.push_back(i);
    }
    uncountedMarkers.clear();
    // Candidates counted before for the unchanged tile keep their counts (they do not depend
    // on the window); only the others are searched.
    markerCounter.UseTile(*currentTile, boundaryBuilder.ItemLimit());
    std::vector<int> searched;
    for (int i : order) {
      DigitMarker& marker = markers[i];
      const std::optional<int> kept = markerCounter.Kept(marker.map, marker.digit);
      if (kept) {
        marker.neighbours = *kept;
        marker.counted = true;
      } else {
        searched.push_back(i);
      }
    }
    if (!CopyForSearches()) {
      UpdateDigitMarkersSequential(searched);
    } else {
      CountMarkersOnCopies(hooks, searched);
    }
    for (int i : searched)
      if (markers[i].counted)
        markerCounter.Keep(markers[i].map, markers[i].digit, markers[i].neighbours);
  } catch (const std::bad_alloc&) {
    // What was counted is kept; the rest is not counted.
    countingInPool = false;
    ReleaseMarkerCopies();
    markersOutOfMemory = true;
  }
  NoteUncounted(allowed);
}

void CTileRenderer::CountMarkersOnCopies(const CBuildPassHooks* hooks, std::vector<int> order) {
  MarkerCounting job(markers.Count(), std::move(order));
  // A result into its marker, on this thread only.
  auto store = [&](int i, int result) {
    if (result == MarkerCounting::kKept) return;
    if (result == MarkerCounting::kNoMemory) {
      markersOutOfMemory = true;
      return;
    }
    if (result != MarkerCounting::kNoCount) markers[i].neighbours = result;
    markers[i].counted = true;
  };
  int reported = 0;  // markers [0, reported) hold their counts
  auto lastReport = std::chrono::steady_clock::now();
  // Moves the counts that have come, in list order, into the markers; reports them when it is
  // time (or when all have come).
  auto collect = [&](bool force) {
    // Once stopped, the hooks hear nothing more; the counts that came are still kept.
    const bool tell = !stopRequested.load(std::memory_order_relaxed);
    int upTo = reported;
    while (upTo < job.n) {
      const int result = job.results[upTo].load(std::memory_order_acquire);
      if (result == MarkerCounting::kPending) break;
      store(upTo, result);
      ++upTo;
    }
    if (upTo == reported) return;
    const auto now = std::chrono::steady_clock::now();
    if (!force && upTo < job.n && now - lastReport < kCountReportInterval) return;
    const int first = reported;
    reported = upTo;
    lastReport = now;
    if (tell && hooks && hooks->markersCounted) hooks->markersCounted(first, upTo - first);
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
  // Every search has ended: what has come is reported; a stopped pass reports no gap, and leaves
  // the markers it did not count to the next pass that keeps the list.
  collect(true);
  for (int i = reported; i < job.n; ++i) {
    const int result = job.results[i].load(std::memory_order_acquire);
    if (result == MarkerCounting::kPending)
      uncountedMarkers.push_back(i);
    else
      store(i, result);
  }
  uncountedTile = currentTile;
  uncountedListSize = markers.Count();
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

void CTileRenderer::ComputeMarkerPositions(CTile* tile, int gridWidth, int gridHeight) {
  uncountedMarkers.clear();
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
    // Along a leg of the spiral a candidate's pixel moves by a fixed step, so only the stretch of
    // the leg whose pixels may lie in the grid is visited: the grid widened by two pixels and by
    // far more than the rounding of either form. Every other step would land outside anyway.
    const CMatrix2 mu = m * u;
    auto legRange = [&](int x, int y, int dx, int dy, int run, int& first, int& last) {
      first = 1;
      last = run;
      const CVector2 at = mu * CVector2(centreX + x, centreY + y);
      const CVector2 step = mu * CVector2(dx, dy);
      const double axes[2][3] = {{halfWidth + (at.x - cx) * p, step.x * p, 1.0 * gridWidth},
                                 {halfHeight - (at.y - cy) * p, -step.y * p, 1.0 * gridHeight}};
      double lo = 1.0, hi = run;
      for (const auto& axis : axes) {
        const double start = axis[0], per = axis[1], size = axis[2];
        const double margin = 2.0 + 1e-6 * (std::fabs(start) + std::fabs(per) * run + size);
        if (!std::isfinite(start) || !std::isfinite(per) || !std::isfinite(margin)) return;
        if (per == 0.0) {
          if (start < -margin || start > size + margin) hi = 0.0;
          continue;
        }
        double a = (-margin - start) / per, b = (size + margin - start) / per;
        if (a > b) std::swap(a, b);
        lo = std::max(lo, a);
        hi = std::min(hi, b);
      }
      if (!(lo <= hi)) {
        first = 1;
        last = 0;
        return;
      }
      first = std::max(1, TruncToInt32(std::floor(lo)));
      last = std::min(run, TruncToInt32(std::ceil(hi)));
    };
    int x = 0;
    int y = 0;
    int dx = 1;
    int dy = 0;
    for (int run = 1; run <= 2 * ringLimit + 1; ++run) {
      if (markers.IsFull() || stopRequested.load(std::memory_order_relaxed)) return;
      for (int leg = 0; leg < 2; ++leg) {
        int first, last;
        legRange(x, y, dx, dy, run, first, last);
        // The spiral ends at its first step outside the radius. Along a leg the squared distance
        // is convex in the step (and exact: the ring limit keeps it below 2^32), so on a stretch
        // that is not visited the test is needed at its ends only.
        auto outside = [&](int step) {
          const double px = x + static_cast<double>(step) * dx;
          const double py = y + static_cast<double>(step) * dy;
          return px * px + py * py >= r;
        };
        if (first > last) {
          if (outside(1) || outside(run)) return;
        } else {
          if (first > 1 && (outside(1) || outside(first - 1))) return;
          for (int step = first; step <= last; ++step) {
            if (outside(step)) return;
            visit(x + step * dx, y + step * dy);
          }
          if (last < run && (outside(last + 1) || outside(run))) return;
        }
        x += run * dx;
        y += run * dy;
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
