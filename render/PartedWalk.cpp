#include "render/PartedWalk.h"

#include <algorithm>
#include <atomic>
#include <memory>
#include <unordered_map>

#include "render/SubtreeCounter.h"

namespace tile_render {
namespace {

constexpr int kBandsPerThread = 2;
constexpr int kMaxBands = 64;
// Pieces per thread the top of the tree is cut into at first, so that a thread held up by a dense
// piece is made up for by the others.
constexpr int kPiecesPerThread = 32;
constexpr size_t kMaxPieces = size_t{1} << 16;
// Samples kept at a time, and the most a piece may have: beyond, it is cut again.
constexpr int64_t kBatchSamples = int64_t{1} << 21;
constexpr int kMaxCutRounds = 64;

// A piece of the tree, walked from the jitter and colour counter its place in walk order gives it.
struct Piece {
  WalkPiece piece;
  int level = 0;
  // Colour steps taken on entering it: its own and, for a first child, those of the pieces above
  // it that were cut (entered before it).
  int64_t entryPushes = 0;
  int64_t setCounter = -1;  // at colour depth 1, the counter its level-1 map sets; -1 none
  bool counted = false;
  SubtreeCount count;
  // Its walk
  WalkState start;
  WalkState end;
};

// Whether Walk descends into the piece (it is no leaf, meets the window and has edges), with the
// same arithmetic as Walk.
bool Descends(const WalkView& v, const Piece& p) {
  const CIfsSet* set = p.piece.set;
  if (!set->edges || p.level + 1 >= kRenderStackSize - 1) return false;
  const CLanes centre =
      p.piece.place.Apply(CLanes::Both(set->centre.x), CLanes::Both(set->centre.y));
  const double r = set->radius * p.piece.scale;
  if (r * v.p < v.threshold) return false;
  return (centre - CLanes::Both(r)).AtMost(CLanes::Of(v.right, v.top)) &&
         CLanes::Of(v.left, v.bottom).AtMost(centre + CLanes::Both(r));
}

// The pieces of p's edges, in walk order, stepped to and entered as Walk does.
void Cut(const WalkView& v, const CWalkGraph& graph, const Piece& p, std::vector<Piece>& out) {
  const CWalkStep* const first = graph.First(p.piece.set);
  for (const CWalkStep* e = first; e; e = e->next) {
    Piece child;
    child.piece.place = p.piece.place.Then(*e);
    child.piece.scale = p.piece.scale * e->ratio;
    child.piece.set = e->target;
    child.level = p.level + 1;
    child.entryPushes = e == first ? p.entryPushes : 0;
    child.setCounter = p.setCounter;
    if (v.depth == 1 && child.level == 1) child.setCounter = e->map->index;
    if (v.depth >= 2 && child.level == v.depth) ++child.entryPushes;
    out.push_back(child);
  }
}

// One pass over the pieces in walk order: each that wanted picks is replaced by its pieces where
// Walk descends into it and the list has room. Returns how many it picked and could not cut.
template <class Wanted>
size_t CutPass(const WalkView& v, const CWalkGraph& graph, std::vector<Piece>& pieces,
               const Wanted& wanted, bool& cut) {
  std::vector<Piece> next;
  size_t uncut = 0;
  cut = false;
  for (const Piece& p : pieces) {
    if (!wanted(p)) {
      next.push_back(p);
    } else if (Descends(v, p) && next.size() < kMaxPieces) {
      Cut(v, graph, p, next);
      cut = true;
    } else {
      next.push_back(p);
      ++uncut;
    }
  }
  pieces.swap(next);
  return uncut;
}

}  // namespace

// The walk of a render on several threads with the result of the walk on one. The top of the tree
// is cut into pieces, in walk order, until there are enough and none has too many leaves. Each is
// counted (see CSubtreeCounter), which gives the jitter and colour counter it starts from in the
// walk on one thread; then, a batch of pieces at a time, the pieces are walked side by side, each
// keeping its samples sorted by band of rows, and every band adds its samples to its cells piece
// by piece in walk order, so that every cell sums its colours in the order of the walk on one
// thread. A band clears its rows before its first samples and, below the exact bound, averages
// them after (hits).
bool WalkInParts(const WalkView& v, CIfsSet* start, const SetHullMap& hulls, int threads,
                 CWorkerPool& pool, CRenderScratch& scratch, const CCellRows& rows, int gridHeight,
                 WalkState& total, bool& stopped, bool& cleared, CHitSums& hits, int& bandCount,
                 int& pieceCount) {
  stopped = false;
  cleared = false;
  bandCount = 1;
  pieceCount = 0;
  hits = CHitSums{};
  const int gridWidth = rows.gridWidth;
  // A sample keeps its column and row in 16 bits each.
  if (threads < kMinWalkThreads || gridWidth < 1 || gridWidth > 0xFFFF || gridHeight > 0xFFFF ||
      !start)
    return false;
  const int bands = std::min({gridHeight / kMinBandRows, kBandsPerThread * threads, kMaxBands});
  if (bands < 2) return false;

  // Counters per thread, kept over the rounds of cutting: what one has counted it looks up.
  std::vector<std::unique_ptr<CSubtreeCounter>> counters(static_cast<size_t>(threads));
  std::vector<CWalkLevels> levels(static_cast<size_t>(threads));
  std::atomic<bool> failed{false};
  auto countAll = [&](std::vector<Piece>& pieces) {
    std::vector<size_t> uncounted;
    for (size_t i = 0; i < pieces.size(); ++i)
      if (!pieces[i].counted) uncounted.push_back(i);
    pool.Run(static_cast<int>(uncounted.size()), threads, [&](int k, int slot) {
      if (failed.load(std::memory_order_relaxed)) return;
      auto& counter = counters[static_cast<size_t>(slot)];
      if (!counter) counter = std::make_unique<CSubtreeCounter>(v, hulls);
      Piece& p = pieces[uncounted[static_cast<size_t>(k)]];
      if (!counter->Count(p.piece.Frame(), p.level, p.count) || p.count.stackFull)
        failed.store(true, std::memory_order_relaxed);
      p.counted = true;
    });
    return !failed.load(std::memory_order_relaxed);
  };

  // The steps the pieces are cut by, and walked by: the render's, else made here.
  CWalkGraph own;
  if (!v.graph) own.Build(start);
  const CWalkGraph& graph = v.graph ? *v.graph : own;
  WalkView view = v;
  view.graph = &graph;

  Piece root;
  const RenderFrame rootFrame = RootFrame(start);
  root.piece = WalkPiece{CPlace::Of(rootFrame), rootFrame.scale, start};
  std::vector<Piece> pieces{root};
  const size_t wanted = static_cast<size_t>(kPiecesPerThread) * threads;
  for (bool cut = true; cut && pieces.size() < wanted;)
    CutPass(
        v, graph, pieces, [](const Piece&) { return true; }, cut);
  auto tooMany = [](const Piece& p) { return p.count.leaves > kBatchSamples; };
  for (int round = 0;; ++round) {
    if (!countAll(pieces)) {
      stopped = v.stop->load(std::memory_order_relaxed);
      return false;
    }
    if (round == kMaxCutRounds) {
      if (std::any_of(pieces.begin(), pieces.end(), tooMany)) return false;
      break;
    }
    bool cut = false;
    if (CutPass(v, graph, pieces, tooMany, cut) > 0) return false;
    if (!cut) break;
  }
  if (pieces.size() < 2) return false;

  // Where each piece starts in the walk on one thread.
  {
    uint64_t jitter = CTileRenderer::kJitterSeed;
    uint32_t counter = 0;
    for (Piece& p : pieces) {
      if (p.setCounter >= 0) counter = static_cast<uint32_t>(p.setCounter);
      counter += static_cast<uint32_t>(p.entryPushes);
      p.start = WalkState{};
      p.start.jitter = jitter;
      p.start.counter = counter;
      jitter = JitterAfter(jitter, p.count.leaves);
      counter += static_cast<uint32_t>(p.count.levelPushes);
    }
  }

  // Bands of rows, stored rows bottom-up as the cells are.
  std::vector<int> firstStored(static_cast<size_t>(bands) + 1);
  for (int b = 0; b <= bands; ++b)
    firstStored[static_cast<size_t>(b)] = static_cast<int>(PartBegin(gridHeight, bands, b));
  std::vector<int32_t> bandOf(static_cast<size_t>(gridHeight));
  for (int b = 0; b < bands; ++b)
    for (int y = firstStored[static_cast<size_t>(b)]; y < firstStored[static_cast<size_t>(b) + 1];
         ++y)
      bandOf[static_cast<size_t>(y)] = b;
  const int lastRow = gridHeight - 1;

  // Samples are kept by the thread that walked them, in a buffer per band, as column, stored row
  // and colour in one word.
  std::vector<std::vector<uint64_t>>& kept = scratch.kept;
  kept.resize(static_cast<size_t>(threads) * static_cast<size_t>(bands));
  for (std::vector<uint64_t>& buffer : kept) buffer.clear();
  // Per piece of a batch: its thread, and where its samples begin and end in each band's buffer.
  std::vector<int> slotOf;
  std::vector<std::pair<size_t, size_t>> ranges;
  bool clearedRows = false;
  size_t next = 0;
  while (next < pieces.size()) {
    // A batch: pieces whose samples fit the buffers together.
    size_t last = next;
    int64_t samples = 0;
    while (last < pieces.size() && samples + pieces[last].count.leaves <= kBatchSamples)
      samples += pieces[last++].count.leaves;
    const int batch = static_cast<int>(last - next);
    slotOf.assign(static_cast<size_t>(batch), 0);
    ranges.assign(static_cast<size_t>(batch) * static_cast<size_t>(bands), {0, 0});
    pool.Run(batch, threads, [&](int k, int slot) {
      if (failed.load(std::memory_order_relaxed)) return;
      Piece& p = pieces[next + static_cast<size_t>(k)];
      std::vector<uint64_t>* buffers = kept.data() + static_cast<size_t>(slot) * bands;
      std::pair<size_t, size_t>* range = ranges.data() + static_cast<size_t>(k) * bands;
      for (int b = 0; b < bands; ++b) range[b].first = buffers[b].size();
      int64_t room = p.count.leaves;
      auto plot = [&](int column, int row, uint32_t colour, float, float, float) {
        if (room-- <= 0) return;  // more samples than counted: failed below
        const int stored = lastRow - row;
        buffers[bandOf[static_cast<size_t>(stored)]].push_back(static_cast<uint64_t>(column) |
                                                               static_cast<uint64_t>(stored) << 16 |
                                                               static_cast<uint64_t>(colour) << 32);
      };
      WalkState state = p.start;
      const WalkEnd end = Walk<true>(view, p.piece.Frame(), p.level, state, plot, NoSkip{},
                                     &levels[static_cast<size_t>(slot)]);
      p.end = state;
      slotOf[static_cast<size_t>(k)] = slot;
      for (int b = 0; b < bands; ++b) range[b].second = buffers[b].size();
      if (end != WalkEnd::kDone || state.leaves != p.count.leaves ||
          state.levelPushes != p.count.levelPushes)
        failed.store(true, std::memory_order_relaxed);
    });
    if (failed.load(std::memory_order_relaxed)) {
      stopped = v.stop->load(std::memory_order_relaxed);
      if (clearedRows && !stopped) {
        const CCellRows written{rows.grid, rows.spans, gridWidth, false};
        written.Clear(0, gridHeight);
      }
      return false;
    }
    const bool firstBatch = !clearedRows;
    pool.Run(bands, threads, [&](int b) {
      if (firstBatch)
        rows.Clear(firstStored[static_cast<size_t>(b)], firstStored[static_cast<size_t>(b) + 1]);
      for (int k = 0; k < batch; ++k) {
        const std::vector<uint64_t>& buffer =
            kept[static_cast<size_t>(slotOf[static_cast<size_t>(k)]) * bands +
                 static_cast<size_t>(b)];
        const std::pair<size_t, size_t> range =
            ranges[static_cast<size_t>(k) * bands + static_cast<size_t>(b)];
        for (size_t i = range.first; i < range.second; ++i) {
          const uint64_t sample = buffer[i];
          const int column = static_cast<int>(sample & 0xFFFF);
          const int stored = static_cast<int>((sample >> 16) & 0xFFFF);
          const uint32_t colour = static_cast<uint32_t>(sample >> 32);
          int* span = rows.spans + 2 * stored;
          if (column < span[0]) span[0] = column;
          if (column > span[1]) span[1] = column;
          AddSample(rows.grid[column + static_cast<int64_t>(stored) * gridWidth],
                    static_cast<float>(RasterRed(colour)), static_cast<float>(RasterGreen(colour)),
                    static_cast<float>(RasterBlue(colour)));
        }
      }
    });
    for (std::vector<uint64_t>& buffer : kept) buffer.clear();
    clearedRows = true;
    cleared = true;
    next = last;
  }

  total = WalkState{};
  for (const Piece& p : pieces) {
    total.leaves += p.end.leaves;
    total.levelPushes += p.entryPushes + p.end.levelPushes;
    total.box.minX = std::min(total.box.minX, p.end.box.minX);
    total.box.minY = std::min(total.box.minY, p.end.box.minY);
    total.box.maxX = std::max(total.box.maxX, p.end.box.maxX);
    total.box.maxY = std::max(total.box.maxY, p.end.box.maxY);
  }
  total.jitter = pieces.back().end.jitter;
  total.counter = pieces.back().end.counter;

  if (total.leaves < kExactSampleBound) {
    scratch.rowHits.resize(static_cast<size_t>(gridHeight));
    std::vector<CHitSums> sums(static_cast<size_t>(bands));
    pool.Run(bands, threads, [&](int b) {
      CHitSums& s = sums[static_cast<size_t>(b)];
      rows.Average(firstStored[static_cast<size_t>(b)], firstStored[static_cast<size_t>(b) + 1],
                   scratch.rowHits.data(), s.covered, s.sum, s.squares);
    });
    hits.done = true;
    for (const CHitSums& s : sums) {
      hits.covered += s.covered;
      hits.sum += s.sum;
      hits.squares += s.squares;
    }
  }
  bandCount = bands;
  pieceCount = static_cast<int>(pieces.size());
  return true;
}

}  // namespace tile_render
