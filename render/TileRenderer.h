#pragma once
// Draws the current tile: a depth-first walk over the compositions of its maps that stops at
// pieces smaller than a pixel threshold, one jittered sample per piece into accumulator cells,
// then density shading into a raster. Also computes the digit markers of the current map.
#include <array>
#include <atomic>
#include <cstdint>
#include <cstdlib>
#include <functional>
#include <memory>
#include <vector>

#include "core/BoundaryBuilder.h"
#include "core/Matrix2.h"
#include "core/SaveFormat.h"
#include "core/Tile.h"
#include "render/BuildRequest.h"
#include "render/MarkerCounter.h"
#include "render/RasterImage.h"
#include "render/RenderSettings.h"
#include "render/RenderTypes.h"
#include "render/WorkerPool.h"

struct DigitMarker {
  CVector2 digit;  // candidate digit, in the coordinates of a map's digit
  int column = 0;
  int row = 0;
  int neighbours = -1;  // negative: the tile is not valid with that digit (or not computed)
  CIfsMap* map = nullptr;
  // The count is in (neighbours may still be negative: not valid). A marker whose count never
  // came (the marker budget was met, memory ran out) is not counted, which says nothing of the
  // tile; the pass says why.
  bool counted = false;
};

class CDigitMarkerList {
 public:
  static constexpr int kSlots = 10000;
  static constexpr int kMaxMarkers = 9999;

  CDigitMarkerList() : store(new DigitMarker[kSlots]) {}
  CDigitMarkerList(const CDigitMarkerList&) = delete;
  CDigitMarkerList& operator=(const CDigitMarkerList&) = delete;

  int Count() const { return count; }
  bool IsFull() const { return count >= kMaxMarkers; }
  DigitMarker& operator[](int i) { return store[i]; }
  const DigitMarker& operator[](int i) const { return store[i]; }
  // False (and nothing stored) once kMaxMarkers are held.
  bool Append(const DigitMarker& marker) {
    if (IsFull()) return false;
    store[count++] = marker;
    return true;
  }
  void Clear() { count = 0; }
  // Keeps the first n markers.
  void Truncate(int n) {
    if (n >= 0 && n < count) count = n;
  }

  // Cleared by the view while its zoom-in mode is on.
  bool enabled = true;

 private:
  std::unique_ptr<DigitMarker[]> store;
  int count = 0;
};

// Short names of the build requests.
constexpr BuildRequest kBuildRecompose = BuildRequest::kRecompose;
constexpr BuildRequest kBuildRebuild = BuildRequest::kRebuild;
constexpr BuildRequest kBuildMapsMoved = BuildRequest::kMapsMoved;
constexpr BuildRequest kBuildRelayout = BuildRequest::kRelayout;

// What a build pass found that the view shows outside the picture.
struct CBuildPassOutcome {
  bool boundaryTried = false;  // boundary mode and the pass asked the builder for the boundary
  bool boundaryBuilt = false;  // boundary mode and the boundary builder returned a root set
  bool hasDimension = false;   // boundary mode and the tile has a boundary tile
  double dimension = 0.0;      // its dimension; -1 where it has none
  long double dimensionPrecise = 0.0L;  // the same to more digits, for "dim=%.15Lf"
  // Where it has none: why, shown after "dim=" instead; lives until the next pass.
  const char* dimensionReason = "";
  // The picture was drawn by random iteration: the walk to pixel size would have had no end
  // worth waiting for (an overlapping system). The view and the tool say so with
  // kRandomIterationNote.
  bool randomIteration = false;
  // Why the pass left its picture or its boundary undone ("not enough memory for the neighbour
  // search", "not enough memory to draw the tile"); empty when it did what it was asked. Texts
  // that need no memory: they are set where memory ran out.
  const char* failure = "";
  // Why markers were left uncounted: their budget met (not a failure), or memory run out;
  // lives until the next pass.
  const char* markerNote = "";
  // Some step of the pass ran out of memory (failure or markerNote says which).
  bool outOfMemory = false;
};

inline constexpr char kNoMemoryToLocate[] = "not enough memory to locate the tile's sets";
inline constexpr char kNoMemoryForMarkers[] = "not enough memory for the digit markers";
inline constexpr char kNoMemoryForDimension[] = "not enough memory for the boundary's dimension";
inline constexpr char kNoMemoryToDraw[] = "not enough memory to draw the tile";

inline constexpr char kRandomIterationNote[] = "drawn by random iteration";

// What a build pass tells its caller while it runs, so that the picture is shown before the
// digit markers' neighbour counts, and the counts as they come. Both are called on the thread
// that runs the pass (the build thread), never at the same time, and may be left empty.
//
// What the hooks may touch: the renderer's cells through ComposeImage (it composes on the
// calling thread alone while the counting runs), BoundingBox, the statistics and the markers.
// Every marker's position, digit and map are set when pictureReady is called; its count is -1
// until it is counted (also -1, or another negative value, when the tile is not valid with that
// digit). Counts are written on the build thread only, just before markersCounted reports them,
// so the hooks read no count that is being written. The other threads (the view's) read none of
// this while a pass runs; they may set stopRequested, which ends the counting after the searches
// in flight, and the settings, as at any time.
struct CBuildPassHooks {
  // Build thread, after the render: the cells are complete and composable, the marker positions
  // are set; outcome holds the boundary facts (dimension) and whether random iteration drew it.
  // Not called when the render was stopped or could not draw; called before the counts also for
  // a pass without a render (kRecompose) whose cells hold a complete picture.
  std::function<void(const CBuildPassOutcome&)> pictureReady;
  // Build thread: the counts of markers [first, first + count) are final, in list order. The
  // batches follow one another without gaps, from 0; a stopped pass reports no further batch.
  // A list kept from a stopped pass (Build, a moved digit) is counted on where it was left, and
  // its batches again run from 0 to the end.
  std::function<void(int first, int count)> markersCounted;
};

// Leaves and colour steps of a render's walk below start, for the window at (cx, cy) of width
// viewWidth on a grid: counted by walking every piece, or (memoised) as a band of the parallel
// render counts the subtrees it skips, looking up those it has counted when nothing below them is
// cut off by the window. The two agree; lookups tells how many subtrees the memo answered.
struct CWalkCount {
  int64_t leaves = 0;
  int64_t levelPushes = 0;
  bool stackFull = false;
  int64_t lookups = 0;
};
CWalkCount CountRenderWalk(CIfsSet* start, double cx, double cy, double viewWidth, int gridWidth,
                           int gridHeight, int quality, int colourDepth, bool memoised);

struct CRenderScratch;

// The tile a program starts with: the catalogue's first entry of 3 digits, named "default",
// located. The desktop's document holds it; a renderer made on its own starts with one too.
std::unique_ptr<CTile> MakeStartupTile();

class CTileRenderer {
 public:
  CTileRenderer();
  ~CTileRenderer();
  CTileRenderer(const CTileRenderer&) = delete;
  CTileRenderer& operator=(const CTileRenderer&) = delete;

  // The tiles the renderer owns: a chain through CTile::next (each made with new), at first the
  // start-up tile; empty where another owner (the desktop's document) lends the tiles. currentTile
  // is the tile the passes draw: a member of the chain, or a lent tile (LendTile, RunBuildPass
  // (tile, settings)), which the lender keeps.
  CTile* tiles = nullptr;
  CTile* currentTile = nullptr;

  bool imageReady = false;
  std::atomic<bool> stopRequested{false};
  bool boundaryMode = false;
  CBoundaryBuilder boundaryBuilder;
  CDigitMarkerList markers;
  // Decides the markers' candidates and keeps their counts for the unchanged tile.
  CMarkerCounter markerCounter;

  // The settings, read at the next Render or compose. The front ends hand them over as one value
  // (UseSettings, or per pass); the engine's tests set them one by one.
  int quality = 2;
  std::array<uint32_t, kPaletteSize> palette{};
  double brightness = kDefaultBrightness;
  double contrast = kDefaultContrast;
  int colourDepth = 1;
  SaveFormat saveFormat = SaveFormat::kInternal;
  // Threads of the marker pass, the cell passes and the compose: 0 one per core (at most
  // kMaxWorkerThreads), 1 everything on the calling thread. Results do not depend on it.
  int workerThreads = 0;

  // The neighbour counts of one marker list search at most this many pieces (edges of the
  // tile's sets) times candidates: a search costs at least its pairs of pieces, and a tile of
  // thousands of maps would keep the markers counting for minutes. The markers are counted in
  // list order (the spiral's, nearest the map's own digit first) while the budget lasts; every
  // tile of up to 26 maps has all 9999 counted.
  static constexpr int64_t kMarkerBudget = int64_t{1} << 18;
  // How many of a tile's markers the budget lets be counted.
  static int MarkersWithinBudget(const CTile& tile);

  CRenderSettings Settings() const;
  void UseSettings(const CRenderSettings& settings);
  // The format Copy and Save As write the tile in.
  void SetSaveFormat(SaveFormat format) { saveFormat = format; }

  // Fills `palette`.
  void BuildPalette();
  static void BuildPalette(uint32_t* out);  // kPaletteSize entries
  // Threshold in pixels of a quality (clamped to the table).
  static double Threshold(int quality);
  // The jitter generator: state * 5^17 mod 2^40, restarted from kJitterSeed by every render.
  static constexpr uint64_t kJitterSeed = kRenderJitterSeed;
  static uint64_t NextJitterState(uint64_t state);

  // Cell grid of the view's window size; cells are not cleared. Returns false (empty grid) for a
  // negative size, one too large to hold, or a failed allocation.
  bool ResizeBuffers(int newWidth, int newHeight, bool force = false);
  int Width() const { return width; }
  int Height() const { return height; }
  int CellCapacity() const { return cellCapacity; }
  // Bottom-up, as the raster; valid after a completed Render.
  const RenderCell* Cells() const { return cells.get(); }

  void Render();
  // False, with the raster untouched, unless the last Render completed.
  bool ComposeImage(CRasterImage& raster);

  // The work of one build request before the compose: sets located again (kMapsMoved), the
  // digit markers' positions (kRelayout, or an enabled empty list), the boundary in boundary mode
  // and the render (all but kRecompose), then the markers' neighbour counts: each step spread
  // over the worker threads. The picture never waits for the counts; hooks, when given, hear of the
  // picture and of the counts as they come. Markers, order, counts and pictures do not depend on
  // the hooks.
  CBuildPassOutcome RunBuildPass(BuildRequest request, const CBuildPassHooks* hooks = nullptr);
  // The same pass on that tile with those settings: the tile becomes currentTile, lent for the
  // pass and as long as the caller wants the cells and markers of it; the caller keeps it. A tile
  // and settings the renderer holds already are not written again, so that another thread may
  // read them meanwhile.
  CBuildPassOutcome RunBuildPass(BuildRequest request, CTile* tile, const CRenderSettings& settings,
                                 const CBuildPassHooks* hooks = nullptr);
  // Lends the tile the next passes draw, and whose markers and box the renderer keeps, until
  // another is lent; the lender keeps it and lends it again (or returns it) before freeing it.
  // Only while no pass runs.
  void LendTile(CTile* tile) { currentTile = tile; }
  // Gives a lent tile back: the renderer draws nothing until it is given another.
  void ReturnTile() { currentTile = nullptr; }
  // Threads a pass uses now: workerThreads, or the core count (at most kMaxWorkerThreads).
  int WorkerCount() const;
  // Tells the renderer that LocateSets has just run on the tile after the last change of its
  // maps (a new tile, a tile read or built from text): its next passes do not locate its sets
  // again, which for a large self-affine tile takes longer than the picture, until its maps,
  // sets or discs change. Without it a pass locates them once more, as the marker pass always
  // has (the rotations page changes a map's geometry and leaves that to the pass).
  void SetsLocated(const CTile* tile);

  void UpdateDigitMarkers();
  // Why the last count of the markers left some uncounted (the budget, memory); empty when every
  // marker was counted.
  const char* MarkerNote() const { return markerNote.data(); }
  // Some of those ran out of memory.
  bool MarkersOutOfMemory() const { return markersOutOfMemory; }
  // Why the last Render drew nothing for want of memory; empty otherwise.
  const char* RenderFailure() const { return renderFailure; }
  void ComputeMarkerPositions(CTile* tile, int gridWidth, int gridHeight);
  // Smallest squared pixel distance, the earlier on ties; null for an empty list.
  DigitMarker* NearestMarker(int x, int y);

  // World extent of the leaves of the last Render.
  const CRenderBox& BoundingBox() const { return boundingBox; }
  double MeanHits() const { return meanHits; }
  double HitDeviation() const { return hitDeviation; }
  // Leaves of the last Render's walk, one sample each, in the grid or outside it.
  int64_t SampleCount() const { return sampleCount; }
  // Bands of rows the walk of the last Render was shared out in; 1 when it walked the tree once.
  int WalkBands() const { return walkBands; }
  // Pieces of the tree the last walk was shared out in; 0 when it was not.
  int WalkPieces() const { return walkPieces; }
  // The last Render drew by random iteration: its walk would have passed the leaf budget.
  bool DrawnByRandomIteration() const { return drawnByRandomIteration; }

  // Frees every tile of the library; both pointers become null.
  void FreeTiles();

 private:
  struct MarkerWorker;
  struct MarkerCounting;
  // Marker positions, before the render; true when searches are to run (CountMarkers).
  bool StartMarkerSearches();
  // Private copies of the tile for the searches, one per pool slot; false when none can be had.
  bool CopyForSearches();
  // The neighbour counts of the markers (with resume, of those a stopped count left), on the
  // copies, reported to hooks in list order; on the tile itself, one after another, where no copy
  // can be had.
  void CountMarkers(const CBuildPassHooks* hooks, bool resume);
  // The counts of the markers of order (indexes in list order, within the budget) on the copies.
  void CountMarkersOnCopies(const CBuildPassHooks* hooks, std::vector<int> order);
  // One search on the copy of that pool slot; false when none is left or stopRequested.
  bool RunMarkerSearch(MarkerCounting& counting, int slot);
  void ReleaseMarkerCopies();
  void UpdateDigitMarkersSequential(const std::vector<int>& order);
  // markerNote from how many markers the budget allowed and whether a search ran out of memory.
  void NoteUncounted(int allowed);
  // Render's walk; Render undoes what a std::bad_alloc interrupts.
  void RenderWalk();
  // RunBuildPass's steps; step names the one under way, counting says the picture is done and
  // the markers are being counted.
  void RunPassSteps(BuildRequest code, const CBuildPassHooks* hooks, CBuildPassOutcome& outcome,
                    const char*& step, bool& counting);
  // LocateSets on the tile, unless its maps, sets and discs are just as the renderer's last
  // LocateSets on it left them: the discs are then what it would compute again (a pure function
  // of what the snapshot holds), and relocating a large self-affine tile takes longer than
  // drawing it.
  void LocateCurrentSets(CTile* tile);

  struct CellRelease {
    void operator()(RenderCell* p) const { std::free(p); }
  };

  std::unique_ptr<RenderCell[], CellRelease> cells;
  int cellCapacity = 0;
  int width = 0;
  int height = 0;
  CRenderBox boundingBox;
  double meanHits = 0.0;
  double hitDeviation = 0.0;
  int64_t sampleCount = 0;
  int walkBands = 1;
  int walkPieces = 0;
  bool drawnByRandomIteration = false;
  const char* renderFailure = "";
  // Written without allocating: it may have to say that memory ran out.
  std::array<char, 384> markerNote{};
  bool markersOutOfMemory = false;
  // Per stored row, the first and last column a sample of the last Render reached (first > last:
  // none). Cells outside these spans are zero unless cellsDirty.
  std::vector<int> rowSpans;
  bool cellsDirty = true;
  std::unique_ptr<CRenderScratch> scratch;                   // of a render on several threads
  std::vector<std::unique_ptr<MarkerWorker>> markerWorkers;  // by pool slot
  int searchThreads = 0;        // slots with a copy, while searches may run
  bool countingInPool = false;  // a compose meanwhile keeps to its thread
  // The markers a stopped count left uncounted, of a list of that size on that tile: a later pass
  // that keeps the list counts them (the counts do not depend on the current map's digit).
  std::vector<int> uncountedMarkers;
  const CTile* uncountedTile = nullptr;
  int uncountedListSize = 0;
  // What the last LocateCurrentSets left, and on which tile.
  const CTile* locatedTile = nullptr;
  std::vector<uint64_t> locatedState;
  CWorkerPool pool;
};
