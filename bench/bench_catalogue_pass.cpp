// The view's build pass for a new tile (request code 4) on every catalogue entry of 2 to 25
// digits at 1280x800, Medium, on up to 8 threads: the time to the first composed picture, the
// render and compose alone, and the marker pass that follows the picture (its wall and CPU time).
// The first picture must not wait for the markers: at the end the table lists the entries by
// marker CPU, the slowest ten first, and the largest ratio of first picture to render: the median,
// over seven tries spread over as many rounds of the sweep, of each try's first picture over the
// render alone just before it.
//
// The renderer is told that the new tile's sets are located (SetsLocated), as the view tells it
// after New; with --relocate it is not, and the pass locates them once more. With --picture-only
// the pass is stopped once the picture is composed (Stop Building), for the first-picture ratio
// alone. With --reference-markers the ten slowest marker passes are run again as the reference
// pass does them (one thread, each candidate located and searched from scratch, FindNeighbours),
// side by side on threads of their own, for their CPU time next to the pass's; the counts must
// agree.
//
// With --marker-verdicts DIGITS-DIGITS (no benchmarks are run): every entry of those digit
// counts at 800x600 on up to 8 threads, the marker pass alone, its wall and CPU time, then the
// same pass with every candidate searched (the reference: no exact verdicts), whose validity
// verdicts (count >= 0 or not) must equal the pass's; the counts that differ are all invalid.
// "--marker-verdicts 9-9/16" runs entry 16 alone; --no-reference leaves the reference out.
//
// Run: bench_catalogue_pass [--relocate] [--picture-only] [--reference-markers]
//      [--marker-verdicts 2-25] [--benchmark_filter=digits:7/] ...
#include <benchmark/benchmark.h>
#include <sched.h>
#include <time.h>

#include <algorithm>
#include <chrono>
#include <cmath>
#include <cstdio>
#include <map>
#include <memory>
#include <string>
#include <thread>
#include <vector>

#include "core/BoundaryBuilder.h"
#include "core/Catalogue.h"
#include "core/Tile.h"
#include "render/RasterImage.h"
#include "render/TileRenderer.h"

namespace {

using Clock = std::chrono::steady_clock;

constexpr int kWidth = 1280;
constexpr int kHeight = 800;
constexpr int kQuality = 2;
constexpr int kRounds = 7;  // tries of each entry

int Threads() {
  cpu_set_t set;
  CPU_ZERO(&set);
  if (sched_getaffinity(0, sizeof set, &set) != 0) return 1;
  return std::clamp(CPU_COUNT(&set), 1, kMaxWorkerThreads);
}

double ProcessCpuSeconds() {
  timespec t{};
  clock_gettime(CLOCK_PROCESS_CPUTIME_ID, &t);
  return static_cast<double>(t.tv_sec) + 1e-9 * static_cast<double>(t.tv_nsec);
}

double Seconds(Clock::duration d) { return std::chrono::duration<double>(d).count(); }

double Median(std::vector<double> v) {
  std::sort(v.begin(), v.end());
  return v.empty() ? 0.0 : v[v.size() / 2];
}

struct EntryResult {
  int digits = 0;
  int index = 0;
  int markers = 0;
  double firstPicture = 0.0;   // seconds from the start of the pass to the composed picture
  double render = 0.0;         // Render alone
  double renderCompose = 0.0;  // Render and ComposeImage, no marker work
  // Each try's first picture over the render alone just before it, so that a burst of load that
  // slows both counts once; the medians of these.
  double overRender = 0.0;
  double overRenderCompose = 0.0;
  double markerWall = 0.0;  // from the picture to the end of the pass
  double markerCpu = 0.0;   // CPU seconds of all threads over the same stretch
  std::vector<int> counts;  // the markers' neighbour counts at the end of the pass
};

// A renderer as the view holds it right after New chose the entry: an empty marker list.
std::unique_ptr<CTileRenderer> NewTileRenderer(int digits, int index, int threads, bool located) {
  auto renderer = std::make_unique<CTileRenderer>();
  renderer->currentTile->position.s = -1.0;
  renderer->currentTile->CreateFromCatalogue(digits, index);
  if (located) renderer->SetsLocated(renderer->currentTile);
  renderer->quality = kQuality;
  renderer->workerThreads = threads;
  renderer->ResizeBuffers(kWidth, kHeight);
  return renderer;
}

struct Options {
  bool located = true;
  bool pictureOnly = false;
  bool referenceMarkers = false;
};

double ThreadCpuSeconds() {
  timespec t{};
  clock_gettime(CLOCK_THREAD_CPUTIME_ID, &t);
  return static_cast<double>(t.tv_sec) + 1e-9 * static_cast<double>(t.tv_nsec);
}

// The reference marker pass on this thread: the same markers, each candidate set as the map's
// digit, the sets located and the neighbours searched from scratch. Its CPU seconds, and whether
// every count equals the pass's.
struct ReferenceMarkers {
  double cpu = 0.0;
  bool same = false;
};

ReferenceMarkers ReferenceMarkerPass(const EntryResult& entry) {
  ReferenceMarkers out;
  auto renderer = std::make_unique<CTileRenderer>();
  CTile* tile = renderer->currentTile;
  tile->position.s = -1.0;
  tile->CreateFromCatalogue(entry.digits, entry.index);
  renderer->ComputeMarkerPositions(tile, kWidth, kHeight);
  CBoundaryBuilder builder;
  CIfsMap* map = tile->currentMap;
  const double start = ThreadCpuSeconds();
  out.same = map && renderer->markers.Count() == static_cast<int>(entry.counts.size());
  for (int i = 0; map && i < renderer->markers.Count(); ++i) {
    map->digit = renderer->markers[i].digit;
    tile->numberSystem->MapGeometry(*map);
    const int count =
        tile->LocateSets() ? builder.FindNeighbours(tile, tile->sets).SignedCount() : -1;
    out.same = out.same && i < static_cast<int>(entry.counts.size()) &&
               count == entry.counts[static_cast<size_t>(i)];
  }
  out.cpu = ThreadCpuSeconds() - start;
  return out;
}

// The tries of an entry, in order: each times the render alone (and compose) and, just after
// it, the first picture of the pass.
struct Tries {
  std::vector<double> renders, renderComposes, firstPictures;
};

// The median over the tries of each first picture over its own try's `base`.
double MedianRatio(const std::vector<double>& firstPictures, const std::vector<double>& base) {
  std::vector<double> ratios;
  for (size_t i = 0; i < firstPictures.size() && i < base.size(); ++i)
    ratios.push_back(firstPictures[i] / base[i]);
  return Median(std::move(ratios));
}

// Runs one try of the entry. The tries of an entry are spread over rounds of the whole sweep,
// so that a burst of load on a shared machine falls on one try of an entry rather than on all
// of them; the last round's pass goes on to count the markers, and reports the medians.
void RunEntry(benchmark::State& state, int digits, int index, const Options& options, Tries& tries,
              bool lastRound, std::vector<EntryResult>& results) {
  const bool located = options.located;
  const int threads = Threads();
  EntryResult result;
  result.digits = digits;
  result.index = index;
  for (auto _ : state) {
    // Render alone, on a renderer of its own (warmed by one render first).
    auto plain = NewTileRenderer(digits, index, threads, located);
    plain->markers.enabled = false;
    plain->Render();
    // Composed once already, as the view's raster has shown the picture before.
    CRasterImage plainRaster;
    plain->ComposeImage(plainRaster);
    const Clock::time_point r0 = Clock::now();
    plain->Render();
    const Clock::time_point r1 = Clock::now();
    plain->ComposeImage(plainRaster);
    const Clock::time_point r2 = Clock::now();
    tries.renders.push_back(Seconds(r1 - r0));
    tries.renderComposes.push_back(Seconds(r2 - r0));

    // The pass as the view runs it, with the picture composed as soon as it is ready.
    auto renderer = NewTileRenderer(digits, index, threads, located);
    renderer->Render();  // the same warm caches as the render alone
    CRasterImage raster;
    renderer->ComposeImage(raster);
    renderer->markers.Clear();
    Clock::time_point pictured{};
    double cpuAtPicture = 0.0;
    CBuildPassHooks hooks;
    hooks.pictureReady = [&](const CBuildPassOutcome&) {
      renderer->ComposeImage(raster);
      pictured = Clock::now();
      cpuAtPicture = ProcessCpuSeconds();
      if (options.pictureOnly || !lastRound) renderer->stopRequested = true;
    };
    const Clock::time_point p0 = Clock::now();
    renderer->RunBuildPass(kBuildRelayout, &hooks);
    const Clock::time_point p1 = Clock::now();
    const double cpuAtEnd = ProcessCpuSeconds();
    tries.firstPictures.push_back(Seconds(pictured - p0));
    if (lastRound) {
      result.markerWall = Seconds(p1 - pictured);
      result.markerCpu = cpuAtEnd - cpuAtPicture;
      result.markers = renderer->markers.Count();
      for (int i = 0; i < result.markers; ++i)
        result.counts.push_back(renderer->markers[i].neighbours);
    }
  }
  if (!lastRound) return;
  result.render = Median(tries.renders);
  result.renderCompose = Median(tries.renderComposes);
  result.firstPicture = Median(tries.firstPictures);
  result.overRender = MedianRatio(tries.firstPictures, tries.renders);
  result.overRenderCompose = MedianRatio(tries.firstPictures, tries.renderComposes);
  state.counters["first_ms"] = 1000 * result.firstPicture;
  state.counters["render_ms"] = 1000 * result.render;
  state.counters["render_compose_ms"] = 1000 * result.renderCompose;
  state.counters["first_over_render"] = result.overRender;
  state.counters["markers_ms"] = 1000 * result.markerWall;
  state.counters["markers_cpu_s"] = result.markerCpu;
  state.counters["markers"] = result.markers;
  results.push_back(result);
}

// Prints nothing: the rounds before the last.
class SilentReporter : public benchmark::BenchmarkReporter {
 public:
  bool ReportContext(const Context&) override { return true; }
  void ReportRuns(const std::vector<Run>&) override {}
};

struct MarkerPass {
  double wall = 0.0;
  double cpu = 0.0;
  int64_t searched = 0;
  int64_t settled = 0;
  std::vector<int> counts;
};

// The marker pass of a new tile of that entry at 800x600 after its picture, timed alone.
MarkerPass RunMarkerPass(int digits, int index, bool exactVerdicts) {
  constexpr int kVerdictWidth = 800, kVerdictHeight = 600;
  auto renderer = std::make_unique<CTileRenderer>();
  renderer->currentTile->position.s = -1.0;
  renderer->currentTile->CreateFromCatalogue(digits, index);
  renderer->SetsLocated(renderer->currentTile);
  renderer->quality = kQuality;
  renderer->workerThreads = Threads();
  renderer->ResizeBuffers(kVerdictWidth, kVerdictHeight);
  renderer->markerCounter.SetExactVerdicts(exactVerdicts);
  MarkerPass out;
  Clock::time_point pictured{};
  double cpuAtPicture = 0.0;
  CBuildPassHooks hooks;
  hooks.pictureReady = [&](const CBuildPassOutcome&) {
    pictured = Clock::now();
    cpuAtPicture = ProcessCpuSeconds();
  };
  renderer->RunBuildPass(kBuildRelayout, &hooks);
  out.wall = Seconds(Clock::now() - pictured);
  out.cpu = ProcessCpuSeconds() - cpuAtPicture;
  out.searched = renderer->markerCounter.Searched();
  out.settled = renderer->markerCounter.Settled();
  for (int i = 0; i < renderer->markers.Count(); ++i)
    out.counts.push_back(renderer->markers[i].neighbours);
  return out;
}

int MarkerVerdicts(int fromDigits, int toDigits, int onlyEntry, bool withReference) {
  std::printf(
      "Threads %d, 800x600, Medium: the marker pass / the reference (every candidate "
      "searched)\n",
      Threads());
  std::printf("%7s %6s %8s %9s %9s %10s %10s %12s %12s %9s %8s\n", "digits", "entry", "markers",
              "settled", "searched", "wall s", "CPU s", "ref wall s", "ref CPU s", "verdicts",
              "counts");
  double worstWall = 0.0, cpu = 0.0, referenceCpu = 0.0, referenceWorst = 0.0;
  int entries = 0, verdictsDiffer = 0, countsDiffer = 0;
  for (int digits = fromDigits; digits <= toDigits; ++digits) {
    CCandidateCatalogue catalogue;
    catalogue.Build(digits);
    for (int index = 0; index < catalogue.count; ++index) {
      if (onlyEntry >= 0 && index != onlyEntry) continue;
      const MarkerPass pass = RunMarkerPass(digits, index, true);
      const MarkerPass reference = withReference ? RunMarkerPass(digits, index, false) : pass;
      int verdicts = 0, counts = 0;
      const bool sameList = pass.counts.size() == reference.counts.size();
      for (size_t i = 0; sameList && i < pass.counts.size(); ++i) {
        const int a = pass.counts[i], b = reference.counts[i];
        if ((a >= 0) != (b >= 0)) ++verdicts;
        if (a != b) ++counts;
      }
      if (!sameList) verdicts = -1;
      verdictsDiffer += verdicts != 0;
      countsDiffer += counts;
      worstWall = std::max(worstWall, pass.wall);
      referenceWorst = std::max(referenceWorst, reference.wall);
      cpu += pass.cpu;
      referenceCpu += reference.cpu;
      ++entries;
      std::printf("%7d %6d %8zu %9lld %9lld %10.3f %10.3f %12.3f %12.3f %9s %8d\n", digits, index,
                  pass.counts.size(), static_cast<long long>(pass.settled),
                  static_cast<long long>(pass.searched), pass.wall, pass.cpu, reference.wall,
                  reference.cpu, verdicts == 0 ? "same" : "DIFFER", counts);
      std::fflush(stdout);
    }
  }
  std::printf(
      "\n%d entries: marker pass wall at most %.3f s, CPU %.1f s in all; the reference "
      "at most %.3f s, %.1f s. Entries whose verdicts differ: %d; counts that differ "
      "(of invalid candidates): %d\n",
      entries, worstWall, cpu, referenceWorst, referenceCpu, verdictsDiffer, countsDiffer);
  return verdictsDiffer == 0 ? 0 : 1;
}

}  // namespace

int main(int argc, char** argv) {
  bool withReference = true;
  for (int i = 1; i < argc; ++i)
    if (std::string(argv[i]) == "--no-reference") withReference = false;
  for (int i = 1; i + 1 < argc; ++i) {
    int from = 0, to = 0, entry = -1;
    if (std::string(argv[i]) == "--marker-verdicts" &&
        std::sscanf(argv[i + 1], "%d-%d/%d", &from, &to, &entry) >= 2)
      return MarkerVerdicts(std::max(from, 2), std::min(to, 25), entry, withReference);
  }
  Options options;
  int kept = 1;
  for (int i = 1; i < argc; ++i) {
    const std::string arg = argv[i];
    if (arg == "--relocate")
      options.located = false;
    else if (arg == "--reference-markers")
      options.referenceMarkers = true;
    else if (arg == "--picture-only")
      options.pictureOnly = true;
    else
      argv[kept++] = argv[i];
  }
  argc = kept;
  benchmark::Initialize(&argc, argv);
  std::vector<EntryResult> results;
  std::map<std::pair<int, int>, Tries> tries;
  bool lastRound = false;
  for (int digits = 2; digits <= 25; ++digits) {
    CCandidateCatalogue catalogue;
    catalogue.Build(digits);
    for (int index = 0; index < catalogue.count; ++index) {
      const std::string name =
          "BM_NewTilePass/digits:" + std::to_string(digits) + "/entry:" + std::to_string(index);
      Tries& entryTries = tries[{digits, index}];
      benchmark::RegisterBenchmark(
          name.c_str(),
          [digits, index, &options, &entryTries, &lastRound, &results](benchmark::State& state) {
            RunEntry(state, digits, index, options, entryTries, lastRound, results);
          })
          ->Iterations(1)
          ->Unit(benchmark::kMillisecond)
          ->UseRealTime();
    }
  }
  SilentReporter silent;
  for (int round = 1; round < kRounds; ++round) benchmark::RunSpecifiedBenchmarks(&silent);
  lastRound = true;
  benchmark::RunSpecifiedBenchmarks();
  benchmark::Shutdown();
  if (results.empty()) return 0;

  double worstRatio = 0.0, worstRenderRatio = 0.0;
  const EntryResult* worst = nullptr;
  const EntryResult* worstRender = nullptr;
  for (const EntryResult& r : results) {
    const double ratio = r.overRenderCompose;
    if (ratio > worstRatio) {
      worstRatio = ratio;
      worst = &r;
    }
    const double renderRatio = r.overRender;
    if (renderRatio > worstRenderRatio) {
      worstRenderRatio = renderRatio;
      worstRender = &r;
    }
  }
  std::vector<EntryResult> slowest = results;
  std::sort(slowest.begin(), slowest.end(),
            [](const EntryResult& a, const EntryResult& b) { return a.markerCpu > b.markerCpu; });
  if (slowest.size() > 10) slowest.resize(10);
  std::printf("\nThreads %d. The ten slowest marker passes (CPU of all threads):\n", Threads());
  std::printf("%7s %6s %8s %12s %12s %12s %14s\n", "digits", "entry", "markers", "first ms",
              "render ms", "markers s", "markers CPU s");
  for (const EntryResult& r : slowest)
    std::printf("%7d %6d %8d %12.2f %12.2f %12.3f %14.3f\n", r.digits, r.index, r.markers,
                1000 * r.firstPicture, 1000 * r.renderCompose, r.markerWall, r.markerCpu);
  if (options.referenceMarkers) {
    std::vector<ReferenceMarkers> reference(slowest.size());
    std::vector<std::thread> threads;
    for (size_t k = 0; k < slowest.size(); ++k)
      threads.emplace_back([&, k] { reference[k] = ReferenceMarkerPass(slowest[k]); });
    for (std::thread& t : threads) t.join();
    std::printf("\nThe same ten, marker CPU: the reference pass (one thread) / the pass:\n");
    std::printf("%7s %6s %16s %14s %8s %12s\n", "digits", "entry", "reference CPU s", "pass CPU s",
                "ratio", "same counts");
    for (size_t k = 0; k < slowest.size(); ++k) {
      const EntryResult& r = slowest[k];
      std::printf("%7d %6d %16.3f %14.3f %8.2f %12s\n", r.digits, r.index, reference[k].cpu,
                  r.markerCpu, r.markerCpu > 0.0 ? reference[k].cpu / r.markerCpu : 0.0,
                  reference[k].same ? "yes" : "NO");
    }
  }
  if (worst)
    std::printf(
        "\nLargest first picture / (render + compose), median of paired tries: %.3f (%d digits, "
        "entry %d: %.2f ms / %.2f ms)\n",
        worstRatio, worst->digits, worst->index, 1000 * worst->firstPicture,
        1000 * worst->renderCompose);
  const auto above = std::count_if(results.begin(), results.end(),
                                   [](const EntryResult& r) { return r.overRender > 1.5; });
  std::printf("Entries whose first picture takes more than 1.5 times the render alone: %d of %d\n",
              static_cast<int>(above), static_cast<int>(results.size()));
  if (worstRender)
    std::printf(
        "Largest first picture / render alone, median of paired tries: %.3f (%d digits, entry %d: "
        "%.2f ms / %.2f ms)\n",
        worstRenderRatio, worstRender->digits, worstRender->index, 1000 * worstRender->firstPicture,
        1000 * worstRender->render);
  return 0;
}
