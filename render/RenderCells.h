#pragma once
// The cell grid of a render and the ways it is written: cleared and averaged by rows, samples
// added in prefetched batches.
#include <algorithm>
#include <climits>
#include <cstddef>
#include <cstdint>

#include "render/RenderTypes.h"

#if defined(__SSE2__)
#include <emmintrin.h>
#endif

namespace tile_render {

// Grids smaller than this are not worth a thread per part.
constexpr int64_t kCellsPerPart = 1 << 16;
constexpr int kPartsPerThread = 4;
constexpr int kMaxParts = kPartsPerThread * kMaxWorkerThreads;
// Integer hit sums convert to the double sums of one pass in cell order only while every partial
// sum of squares is exact in a double: below 2^26 samples the total square is below 2^52.
constexpr int64_t kExactSampleBound = int64_t{1} << 26;

// Part k of [0, n) cut into parts runs of nearly equal length.
inline int64_t PartBegin(int64_t n, int parts, int k) { return n * k / parts; }

// Parts of a cell pass: several per thread, so that a thread that starts late holds up little.
inline int PartsFor(int64_t n, int workers) {
  const int64_t wanted = n / kCellsPerPart;
  if (workers <= 1) return 1;
  return static_cast<int>(std::clamp<int64_t>(wanted, 1, int64_t{kPartsPerThread} * workers));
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

}  // namespace tile_render
