// The marker pass and the build pass on several threads against the same steps on one thread:
// markers, their order, their neighbour counts, the tile left behind and the picture must be
// identical.
#include <gtest/gtest.h>

#include <algorithm>
#include <cstdint>
#include <cstring>
#include <memory>
#include <string>
#include <thread>
#include <vector>

#include "RendererSupport.h"
#include "core/Tile.h"
#include "formats/FileReader.h"
#include "render/RasterImage.h"
#include "render/TileRenderer.h"

namespace {

uint64_t Bits(double v) {
  uint64_t b = 0;
  std::memcpy(&b, &v, sizeof b);
  return b;
}

// Everything the marker pass may touch in a tile, bit for bit.
std::vector<uint64_t> TileState(const CTile& tile) {
  std::vector<uint64_t> s;
  auto add = [&](double v) { s.push_back(Bits(v)); };
  for (const CIfsMap* m = tile.maps; m; m = m->next) {
    s.push_back(static_cast<uint64_t>(m->element));
    s.push_back(static_cast<uint64_t>(m->power));
    s.push_back(static_cast<uint64_t>(m->index));
    add(m->digit.x);
    add(m->digit.y);
    add(m->geometry.m.a);
    add(m->geometry.m.b);
    add(m->geometry.m.c);
    add(m->geometry.m.d);
    add(m->geometry.t.x);
    add(m->geometry.t.y);
    add(m->ratio);
  }
  for (const CIfsSet* set = tile.sets; set; set = set->next) {
    s.push_back(static_cast<uint64_t>(set->index));
    s.push_back(static_cast<uint64_t>(set->level));
    add(set->centre.x);
    add(set->centre.y);
    add(set->radius);
    add(set->weight);
    s.push_back(set->component && set->component->discsValid ? 1 : 0);
  }
  add(tile.position.s);
  add(tile.position.x);
  add(tile.position.y);
  return s;
}

struct MarkerRecord {
  uint64_t x, y;
  int column, row, neighbours, mapIndex;
  bool operator==(const MarkerRecord&) const = default;
};

std::vector<MarkerRecord> Markers(const CTileRenderer& renderer) {
  std::vector<MarkerRecord> out;
  for (int i = 0; i < renderer.markers.Count(); ++i) {
    const DigitMarker& m = renderer.markers[i];
    out.push_back({Bits(m.digit.x), Bits(m.digit.y), m.column, m.row, m.neighbours,
                   m.map ? m.map->index : -1});
  }
  return out;
}

// How the tile of a case is made in a fresh renderer.
struct TileSource {
  const char* label;
  int digits;        // catalogue tile of that many digits ...
  int index;         // ... and entry, when file is null
  const char* file;  // else the tile at position `index` of this data file
  bool inexact;      // taken as an imported tile (a non-zero tolerance)
  int width, height;
};

bool MakeTile(CTileRenderer& renderer, const TileSource& source) {
  if (source.file) {
    if (!UseDataTile(renderer, source.file, source.index)) return false;
  } else {
    UseCatalogueTile(renderer, source.digits, source.index);
  }
  if (source.inexact && renderer.currentTile->numberSystem)
    renderer.currentTile->numberSystem->tolerance = 1e-9;
  return renderer.ResizeBuffers(source.width, source.height);
}

const TileSource kSources[] = {
    {"startup", 3, 0, nullptr, false, 800, 600},
    {"startup_wide", 3, 0, nullptr, false, 1280, 800},
    {"two_digits", 2, 0, nullptr, false, 640, 480},
    {"four_digits_entry1", 4, 1, nullptr, false, 500, 400},
    {"five_digits", 5, 0, nullptr, false, 800, 600},
    {"seven_digits", 7, 0, nullptr, false, 800, 600},
    {"nine_digits", 9, 0, nullptr, false, 1280, 800},
    {"nine_digits_entry2", 9, 2, nullptr, false, 700, 500},
    {"startup_inexact", 3, 0, nullptr, true, 800, 600},
    {"triple_file", 0, 0, "boundary_three_tiles.ifs", false, 800, 600},
    {"broken_file", 0, 1, "boundary_three_tiles.ifs", false, 800, 600},
    {"gosper_file", 0, 2, "boundary_three_tiles.ifs", false, 600, 600},
    {"twin_file", 0, 0, "render_twin.ifs", false, 400, 300},
};

class ParallelMarkers : public ::testing::TestWithParam<TileSource> {};

TEST_P(ParallelMarkers, SameMarkersCountsAndTileAsOneThread) {
  const TileSource& source = GetParam();
  CTileRenderer sequential;
  ASSERT_TRUE(MakeTile(sequential, source));
  sequential.workerThreads = 1;
  const std::vector<uint64_t> before = TileState(*sequential.currentTile);
  sequential.UpdateDigitMarkers();
  const std::vector<MarkerRecord> expected = Markers(sequential);
  const std::vector<uint64_t> after = TileState(*sequential.currentTile);
  ASSERT_FALSE(expected.empty());

  for (int threads : {2, 3, 8, 0}) {
    CTileRenderer parallel;
    ASSERT_TRUE(MakeTile(parallel, source));
    parallel.workerThreads = threads;
    EXPECT_EQ(TileState(*parallel.currentTile), before);
    parallel.UpdateDigitMarkers();
    EXPECT_EQ(Markers(parallel), expected) << threads << " threads";
    EXPECT_EQ(TileState(*parallel.currentTile), after) << threads << " threads";
    // Every marker refers to the shared tile's current map, never to a copy.
    for (int i = 0; i < parallel.markers.Count(); ++i)
      EXPECT_EQ(parallel.markers[i].map, parallel.currentTile->currentMap);
  }
}

INSTANTIATE_TEST_SUITE_P(Tiles, ParallelMarkers, ::testing::ValuesIn(kSources),
                         [](const ::testing::TestParamInfo<TileSource>& info) {
                           return std::string(info.param.label);
                         });

TEST(ParallelMarkersCounts, SomeCandidatesFailAndSomeSucceed) {
  // The start-up tile's markers hold both valid and invalid digits, so identity above compares
  // real searches, not only failures.
  CTileRenderer renderer;
  ASSERT_TRUE(renderer.ResizeBuffers(800, 600));
  renderer.UpdateDigitMarkers();
  int valid = 0;
  int invalid = 0;
  for (int i = 0; i < renderer.markers.Count(); ++i)
    (renderer.markers[i].neighbours >= 0 ? valid : invalid) += 1;
  EXPECT_GT(valid, 0);
  EXPECT_GT(invalid, 0);
}

TEST(ParallelMarkersCounts, WorkerBuildersSearchWithTheEmbeddedBuildersItemLimit) {
  // The embedded builder keeps the item limit of its last boundary; the workers must use it.
  for (int limit : {1, 5, 300}) {
    CTileRenderer sequential;
    CTileRenderer parallel;
    ASSERT_TRUE(sequential.ResizeBuffers(800, 600));
    ASSERT_TRUE(parallel.ResizeBuffers(800, 600));
    sequential.workerThreads = 1;
    parallel.workerThreads = 4;
    sequential.boundaryBuilder.SetItemLimit(limit);
    parallel.boundaryBuilder.SetItemLimit(limit);
    sequential.UpdateDigitMarkers();
    parallel.UpdateDigitMarkers();
    EXPECT_EQ(Markers(parallel), Markers(sequential)) << limit;
  }
}

TEST(ParallelMarkersStop, AStopBeforeThePassLeavesEveryCountUncomputed) {
  for (int threads : {1, 4}) {
    CTileRenderer renderer;
    ASSERT_TRUE(renderer.ResizeBuffers(800, 600));
    renderer.workerThreads = threads;
    const std::vector<uint64_t> before = TileState(*renderer.currentTile);
    renderer.stopRequested = true;
    renderer.UpdateDigitMarkers();
    ASSERT_GT(renderer.markers.Count(), 0);
    for (int i = 0; i < renderer.markers.Count(); ++i)
      EXPECT_EQ(renderer.markers[i].neighbours, -1) << threads << " " << i;
    EXPECT_EQ(TileState(*renderer.currentTile), before) << threads;
  }
}

TEST(ParallelMarkersStop, AStopDuringThePassEndsIt) {
  // Stop set from another thread while the searches run: the pass returns, and the counts it
  // did compute are those of the full pass.
  CTileRenderer full;
  ASSERT_TRUE(full.ResizeBuffers(1280, 800));
  full.workerThreads = 1;
  full.UpdateDigitMarkers();
  CTileRenderer stopped;
  ASSERT_TRUE(stopped.ResizeBuffers(1280, 800));
  stopped.workerThreads = 4;
  std::thread stopper([&stopped] { stopped.stopRequested = true; });
  stopped.UpdateDigitMarkers();
  stopper.join();
  // The stop may also cut the candidate walk short: what is there is a prefix of the full list.
  ASSERT_LE(stopped.markers.Count(), full.markers.Count());
  for (int i = 0; i < stopped.markers.Count(); ++i) {
    EXPECT_EQ(stopped.markers[i].column, full.markers[i].column) << i;
    EXPECT_EQ(stopped.markers[i].row, full.markers[i].row) << i;
    if (stopped.markers[i].neighbours != -1) {
      EXPECT_EQ(stopped.markers[i].neighbours, full.markers[i].neighbours) << i;
    }
  }
}

TEST(ParallelMarkersStop, AStopOnceThePictureIsShownEndsTheCounting) {
  // Stopped from the first hook: the picture stands, no count is searched or reported. Stopped
  // from the first report: no batch follows it, and what was counted is what the full pass
  // counts.
  CTileRenderer full;
  ASSERT_TRUE(full.ResizeBuffers(1280, 800));
  full.RunBuildPass(kBuildRelayout);
  for (bool atPicture : {true, false}) {
    for (int threads : {1, 4}) {
      CTileRenderer renderer;
      ASSERT_TRUE(renderer.ResizeBuffers(1280, 800));
      renderer.workerThreads = threads;
      int batches = 0;
      int batchesAfterStop = 0;
      CBuildPassHooks hooks;
      hooks.pictureReady = [&](const CBuildPassOutcome&) {
        if (atPicture) renderer.stopRequested = true;
      };
      int reportedBeforeStop = 0;
      hooks.markersCounted = [&](int first, int count) {
        if (renderer.stopRequested) ++batchesAfterStop;
        ++batches;
        reportedBeforeStop = first + count;
        renderer.stopRequested = true;
      };
      renderer.RunBuildPass(kBuildRelayout, &hooks);
      EXPECT_TRUE(renderer.imageReady) << atPicture << " " << threads;
      EXPECT_EQ(batchesAfterStop, 0) << atPicture << " " << threads;
      EXPECT_EQ(batches, atPicture ? 0 : 1) << threads;
      ASSERT_EQ(renderer.markers.Count(), full.markers.Count());
      int counted = 0;
      for (int i = 0; i < renderer.markers.Count(); ++i) {
        EXPECT_EQ(renderer.markers[i].column, full.markers[i].column) << i;
        if (renderer.markers[i].neighbours == -1) continue;
        ++counted;
        EXPECT_EQ(renderer.markers[i].neighbours, full.markers[i].neighbours) << i;
      }
      if (atPicture) {
        EXPECT_EQ(counted, 0) << threads;
      }
      // A later pass that keeps the list (Build, a moved digit) counts what the stop left, and
      // reports the whole list again in order (nothing when nothing was left).
      renderer.stopRequested = false;
      int reported = 0;
      bool contiguous = true;
      CBuildPassHooks resumed;
      resumed.markersCounted = [&](int first, int count) {
        contiguous = contiguous && first == reported;
        reported = first + count;
      };
      renderer.RunBuildPass(kBuildRebuild, &resumed);
      EXPECT_TRUE(contiguous) << atPicture << " " << threads;
      // Stopped at the picture, nothing was searched; stopped later, the searches in flight may
      // have finished the list.
      if (atPicture || reportedBeforeStop == full.markers.Count())
        EXPECT_EQ(reported, atPicture ? full.markers.Count() : 0) << threads;
      else
        EXPECT_TRUE(reported == 0 || reported == full.markers.Count()) << reported;
      for (int i = 0; i < renderer.markers.Count(); ++i)
        EXPECT_EQ(renderer.markers[i].neighbours, full.markers[i].neighbours) << i;
      // Nothing is left: the next pass counts nothing.
      int again = 0;
      resumed.markersCounted = [&](int, int count) { again += count; };
      renderer.RunBuildPass(kBuildRebuild, &resumed);
      EXPECT_EQ(again, 0);
    }
  }
}

TEST(ParallelMarkersPass, AMapChangedWithoutLocatingIsLocatedBeforeTheRender) {
  // As the rotations page changes an element: the geometry only, then a relayout. The pass must
  // draw with the discs of the changed maps, as a tile located afresh has them.
  for (int threads : {1, 4}) {
    CTileRenderer renderer;
    renderer.workerThreads = threads;
    ASSERT_TRUE(renderer.ResizeBuffers(320, 200));
    renderer.RunBuildPass(kBuildRelayout);
    // Told that its sets are located: a later change of the maps is still seen.
    renderer.SetsLocated(renderer.currentTile);
    CTileRenderer fresh;
    ASSERT_TRUE(fresh.ResizeBuffers(320, 200));
    for (CTileRenderer* r : {&renderer, &fresh}) {
      CTile& tile = *r->currentTile;
      tile.maps->element = 1;
      ASSERT_TRUE(tile.numberSystem->MapGeometry(*tile.maps));
    }
    fresh.currentTile->LocateSets();
    const std::vector<uint64_t> located = TileState(*fresh.currentTile);
    fresh.markers.enabled = false;
    fresh.Render();
    renderer.markers.enabled = false;
    renderer.RunBuildPass(kBuildRelayout);
    EXPECT_NE(TileState(*renderer.currentTile), located) << "markers off: nothing located";
    renderer.markers.enabled = true;
    renderer.RunBuildPass(kBuildRelayout);
    EXPECT_EQ(TileState(*renderer.currentTile), located) << threads;
    renderer.markers.enabled = false;
    CRasterImage a;
    CRasterImage b;
    ASSERT_TRUE(renderer.ComposeImage(a));
    ASSERT_TRUE(fresh.ComposeImage(b));
    EXPECT_TRUE(std::equal(a.Pixels(), a.Pixels() + 320 * 200, b.Pixels())) << threads;
  }
}

TEST(ParallelMarkersSettings, WorkerCountFollowsTheSetting) {
  CTileRenderer renderer;
  renderer.workerThreads = 1;
  EXPECT_EQ(renderer.WorkerCount(), 1);
  renderer.workerThreads = 3;
  EXPECT_EQ(renderer.WorkerCount(), 3);
  renderer.workerThreads = 64;
  EXPECT_EQ(renderer.WorkerCount(), kMaxWorkerThreads);
  renderer.workerThreads = 0;
  EXPECT_GE(renderer.WorkerCount(), 1);
  EXPECT_LE(renderer.WorkerCount(), kMaxWorkerThreads);
}

// The build pass against its steps one after another, as the view ran them.
struct PassCase {
  const char* label;
  int digits;
  BuildRequest code;
  bool boundary;
  bool markersEnabled;
  bool markersEmpty;  // the list was emptied before the pass
};

struct PassResult {
  std::vector<uint32_t> pixels;
  bool composed = false;
  std::vector<MarkerRecord> markers;
  std::vector<uint64_t> tile;
  CBuildPassOutcome outcome;
};

void Prepare(CTileRenderer& renderer, const PassCase& c) {
  UseCatalogueTile(renderer, c.digits);
  ASSERT_TRUE(renderer.ResizeBuffers(640, 400));
  // A first pass as after the first paint, so that a list and a picture exist.
  renderer.UpdateDigitMarkers();
  renderer.Render();
  renderer.boundaryMode = c.boundary;
  renderer.markers.enabled = c.markersEnabled;
  if (c.markersEmpty) renderer.markers.Clear();
  renderer.currentTile->boundaryDirty = true;
}

PassResult StepByStep(const PassCase& c) {
  CTileRenderer renderer;
  renderer.workerThreads = 1;
  Prepare(renderer, c);
  PassResult result;
  CTile* tile = renderer.currentTile;
  if (c.code == kBuildMapsMoved) tile->LocateSets();
  if (c.code == kBuildRelayout || (renderer.markers.enabled && renderer.markers.Count() == 0))
    renderer.UpdateDigitMarkers();
  if (c.code != kBuildRecompose) {
    if (renderer.boundaryMode) {
      result.outcome.boundaryBuilt = renderer.boundaryBuilder.Build(tile, tile->currentSet);
      if (tile->boundary) {
        result.outcome.hasDimension = true;
        result.outcome.dimension = tile->boundary->BoundaryDimension();
      }
    }
    renderer.Render();
  }
  CRasterImage raster;
  result.composed = renderer.ComposeImage(raster);
  if (result.composed) result.pixels.assign(raster.Pixels(), raster.Pixels() + 640 * 400);
  result.markers = Markers(renderer);
  result.tile = TileState(*tile);
  return result;
}

// What the hooks of a pass saw, checked against the markers the pass ends with.
struct HookLog {
  int pictures = 0;
  bool pictureBeforeCounts = true;
  bool composedInHooks = true;
  std::vector<MarkerRecord> atPicture;  // the markers as pictureReady saw them
  int reported = 0;                     // markers [0, reported) reported, batch after batch
  bool contiguous = true;
  std::vector<MarkerRecord> reportedCounts;  // each reported marker as its batch saw it
  bool restUncounted = true;                 // markers after a batch still held -1
};

CBuildPassHooks LogHooks(CTileRenderer& renderer, HookLog& log) {
  CBuildPassHooks hooks;
  hooks.pictureReady = [&renderer, &log](const CBuildPassOutcome&) {
    ++log.pictures;
    log.pictureBeforeCounts = log.pictureBeforeCounts && log.reported == 0;
    log.atPicture = Markers(renderer);
    CRasterImage raster;
    log.composedInHooks = log.composedInHooks && renderer.ComposeImage(raster);
  };
  hooks.markersCounted = [&renderer, &log](int first, int count) {
    log.contiguous = log.contiguous && first == log.reported && count > 0;
    log.reported = first + count;
    const std::vector<MarkerRecord> now = Markers(renderer);
    for (int i = first; i < first + count; ++i) log.reportedCounts.push_back(now[i]);
    for (size_t i = static_cast<size_t>(first + count); i < now.size(); ++i)
      log.restUncounted = log.restUncounted && now[i].neighbours == -1;
    // A compose while the pool counts keeps to this thread.
    CRasterImage raster;
    log.composedInHooks = log.composedInHooks && renderer.ComposeImage(raster);
  };
  return hooks;
}

PassResult InOnePass(const PassCase& c, int threads, HookLog* log = nullptr) {
  CTileRenderer renderer;
  renderer.workerThreads = threads;
  Prepare(renderer, c);
  PassResult result;
  const CBuildPassHooks hooks = log ? LogHooks(renderer, *log) : CBuildPassHooks{};
  result.outcome = renderer.RunBuildPass(c.code, log ? &hooks : nullptr);
  CRasterImage raster;
  result.composed = renderer.ComposeImage(raster);
  if (result.composed) result.pixels.assign(raster.Pixels(), raster.Pixels() + 640 * 400);
  result.markers = Markers(renderer);
  result.tile = TileState(*renderer.currentTile);
  return result;
}

class BuildPass : public ::testing::TestWithParam<PassCase> {};

TEST_P(BuildPass, SameResultAsTheStepsOneAfterAnother) {
  const PassCase& c = GetParam();
  const PassResult expected = StepByStep(c);
  for (int threads : {1, 2, 8}) {
    const PassResult got = InOnePass(c, threads);
    EXPECT_EQ(got.composed, expected.composed) << threads;
    EXPECT_TRUE(got.pixels == expected.pixels) << threads;
    EXPECT_EQ(got.markers, expected.markers) << threads;
    EXPECT_EQ(got.tile, expected.tile) << threads;
    EXPECT_EQ(got.outcome.boundaryBuilt, expected.outcome.boundaryBuilt) << threads;
    EXPECT_EQ(got.outcome.hasDimension, expected.outcome.hasDimension) << threads;
    EXPECT_EQ(Bits(got.outcome.dimension), Bits(expected.outcome.dimension)) << threads;
  }
}

TEST_P(BuildPass, HooksSeeThePictureFirstThenTheCountsInListOrder) {
  const PassCase& c = GetParam();
  const PassResult expected = StepByStep(c);
  // Whether the pass lays out and counts markers, and whether it draws.
  const bool counts = c.markersEnabled && (c.code == kBuildRelayout || c.markersEmpty);
  for (int threads : {1, 2, 8}) {
    HookLog log;
    const PassResult got = InOnePass(c, threads, &log);
    EXPECT_TRUE(got.pixels == expected.pixels) << threads;
    EXPECT_EQ(got.markers, expected.markers) << threads;
    EXPECT_EQ(got.tile, expected.tile) << threads;
    EXPECT_EQ(log.pictures, expected.composed ? 1 : 0) << threads;
    EXPECT_TRUE(log.pictureBeforeCounts) << threads;
    EXPECT_TRUE(log.composedInHooks) << threads;
    EXPECT_TRUE(log.contiguous) << threads;
    EXPECT_TRUE(log.restUncounted) << threads;
    if (counts) {
      // Positions are there with the picture, the counts not yet; every count is reported once,
      // as it ends.
      ASSERT_EQ(log.atPicture.size(), expected.markers.size()) << threads;
      for (size_t i = 0; i < expected.markers.size(); ++i) {
        MarkerRecord uncounted = expected.markers[i];
        uncounted.neighbours = -1;
        EXPECT_EQ(log.atPicture[i], uncounted) << threads << " " << i;
      }
      EXPECT_EQ(log.reported, static_cast<int>(expected.markers.size())) << threads;
      EXPECT_EQ(log.reportedCounts, expected.markers) << threads;
    } else {
      EXPECT_EQ(log.reported, 0) << threads;
    }
  }
}

const PassCase kPasses[] = {
    {"relayout", 3, kBuildRelayout, false, true, false},
    {"relayout_boundary", 3, kBuildRelayout, true, true, false},
    {"relayout_nine_boundary", 9, kBuildRelayout, true, true, false},
    {"rebuild_markers_emptied", 3, kBuildRebuild, false, true, true},
    {"rebuild_boundary_markers_kept", 5, kBuildRebuild, true, true, false},
    {"maps_moved", 3, kBuildMapsMoved, false, true, false},
    {"relayout_zoom_mode", 3, kBuildRelayout, false, false, true},
    {"recompose_only", 3, kBuildRecompose, false, true, false},
    {"recompose_refills_empty_list", 7, kBuildRecompose, false, true, true},
};

INSTANTIATE_TEST_SUITE_P(Codes, BuildPass, ::testing::ValuesIn(kPasses),
                         [](const ::testing::TestParamInfo<PassCase>& info) {
                           return std::string(info.param.label);
                         });

}  // namespace
