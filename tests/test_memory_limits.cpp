// The engine where memory runs out: every allocation past an allowance fails, on whichever
// thread asks, through a replacement of the global operator new in this test program; the tool
// under a limit of its address space. Each either does what it was asked or says that memory
// ran out, and the tile, the builder and the renderer work as before once memory is back.
#include <fcntl.h>
#include <gtest/gtest.h>
#include <sys/resource.h>
#include <sys/wait.h>
#include <unistd.h>

#include <atomic>
#include <cstdint>
#include <cstdio>
#include <cstdlib>
#include <new>
#include <string>
#include <vector>

#include "RendererSupport.h"
#include "TestSupport.h"
#include "core/BoundaryBuilder.h"
#include "core/Tile.h"
#include "exact/ExactAnalysis.h"
#include "formats/SaveFormats.h"
#include "render/RasterImage.h"
#include "render/TileRenderer.h"
#include "render/WorkerPool.h"

namespace {

// The allowance of the replaced operator new: while armed, bytes beyond it are refused.
std::atomic<bool> allowanceArmed{false};
std::atomic<int64_t> allowanceLeft{0};
std::atomic<int64_t> allowanceRefused{0};

void* Allocate(std::size_t size) {
  if (allowanceArmed.load(std::memory_order_relaxed) &&
      allowanceLeft.fetch_sub(static_cast<int64_t>(size), std::memory_order_relaxed) <
          static_cast<int64_t>(size)) {
    allowanceRefused.fetch_add(1, std::memory_order_relaxed);
    throw std::bad_alloc();
  }
  if (void* p = std::malloc(size ? size : 1)) return p;
  throw std::bad_alloc();
}

}  // namespace

// Every form that pairs with the replaced delete, so that none mixes with a runtime's own (the
// sanitizers' say so); the aligned forms stay the runtime's, new and delete alike.
void* operator new(std::size_t size) { return Allocate(size); }
void* operator new[](std::size_t size) { return Allocate(size); }
void* operator new(std::size_t size, const std::nothrow_t&) noexcept {
  try {
    return Allocate(size);
  } catch (const std::bad_alloc&) {
    return nullptr;
  }
}
void* operator new[](std::size_t size, const std::nothrow_t& tag) noexcept {
  return operator new(size, tag);
}
void operator delete(void* p) noexcept { std::free(p); }
void operator delete[](void* p) noexcept { std::free(p); }
void operator delete(void* p, std::size_t) noexcept { std::free(p); }
void operator delete[](void* p, std::size_t) noexcept { std::free(p); }
void operator delete(void* p, const std::nothrow_t&) noexcept { std::free(p); }
void operator delete[](void* p, const std::nothrow_t&) noexcept { std::free(p); }

namespace {

// Arms the allowance for its scope.
class CAllowance {
 public:
  explicit CAllowance(int64_t bytes) {
    allowanceRefused.store(0);
    allowanceLeft.store(bytes);
    allowanceArmed.store(true);
  }
  ~CAllowance() { allowanceArmed.store(false); }
  CAllowance(const CAllowance&) = delete;
  CAllowance& operator=(const CAllowance&) = delete;
  static int64_t Refused() { return allowanceRefused.load(); }
};

// From none at all to enough for most of a search.
const int64_t kAllowances[] = {0, 1 << 8, 1 << 12, 1 << 14, 1 << 16, 1 << 18, 1 << 20, 1 << 22};

std::string InternalText(CTile& tile) {
  const std::optional<std::string> text = GetIfsText(tile, kFormatInternal);
  return text ? *text : std::string();
}

TilePtr LocatedTile(int digits, int index) {
  TilePtr tile = CatalogueTile(digits, index);
  tile->LocateSets();
  return tile;
}

TEST(MemoryLimits, APartThatThrowsOnAPoolThreadReachesTheCallerAndThePoolGoesOn) {
  CWorkerPool pool;
  for (int throwing : {0, 3, 17}) {
    std::vector<std::atomic<int>> ran(32);
    bool caught = false;
    try {
      pool.Run(32, 4, [&](int k, int) {
        ran[static_cast<size_t>(k)].fetch_add(1);
        if (k == throwing) throw std::bad_alloc();
      });
    } catch (const std::bad_alloc&) {
      caught = true;
    }
    EXPECT_TRUE(caught) << throwing;
    for (const std::atomic<int>& n : ran) EXPECT_LE(n.load(), 1);
    // The next job runs every part once, on the same threads.
    std::vector<std::atomic<int>> again(32);
    pool.Run(32, 4, [&](int k, int) { again[static_cast<size_t>(k)].fetch_add(1); });
    for (const std::atomic<int>& n : again) EXPECT_EQ(n.load(), 1);
  }
}

TEST(MemoryLimits, TheNeighbourSearchSaysMemoryRanOutAndSearchesAgainAfterwards) {
  struct Case {
    int digits, index;
  };
  for (const Case c : {Case{3, 0}, Case{7, 1}, Case{9, 4}}) {
    TilePtr tile = LocatedTile(c.digits, c.index);
    CBoundaryBuilder reference;
    const int expected = reference.FindNeighbours(tile.get(), tile->sets).SignedCount();
    ASSERT_GT(expected, 0);
    for (const int64_t bytes : kAllowances) {
      CBoundaryBuilder builder;
      int found = 0;
      int64_t refused = 0;
      {
        CAllowance allowance(bytes);
        found = builder.FindNeighbours(tile.get(), tile->sets).SignedCount();
        refused = CAllowance::Refused();
      }
      SCOPED_TRACE(std::to_string(c.digits) + "/" + std::to_string(c.index) + " with " +
                   std::to_string(bytes) + " bytes");
      // A refused allocation is either reported or made no difference to the count.
      if (builder.OutOfMemory()) {
        EXPECT_GT(refused, 0);
        EXPECT_LE(found, -2);
      } else {
        EXPECT_EQ(found, expected);
      }
      if (bytes == 0) {
        EXPECT_TRUE(builder.OutOfMemory());
      }
      EXPECT_EQ(builder.FindNeighbours(tile.get(), tile->sets).SignedCount(), expected);
      EXPECT_FALSE(builder.OutOfMemory());
    }
  }
}

TEST(MemoryLimits, ABoundaryThatRanOutOfMemoryIsNoneAndIsBuiltWholeLater) {
  TilePtr fresh = LocatedTile(7, 1);
  CBoundaryBuilder reference;
  ASSERT_TRUE(reference.Build(fresh.get(), fresh->currentSet));
  const std::string expected = InternalText(*fresh->boundary);
  ASSERT_FALSE(expected.empty());
  int failures = 0;
  for (const int64_t bytes : kAllowances) {
    SCOPED_TRACE(std::to_string(bytes) + " bytes");
    TilePtr tile = LocatedTile(7, 1);
    const std::string before = InternalText(*tile);
    CBoundaryBuilder builder;
    CIfsSet* root = nullptr;
    {
      CAllowance allowance(bytes);
      root = builder.Build(tile.get(), tile->currentSet);
    }
    if (builder.OutOfMemory()) {
      ++failures;
      EXPECT_EQ(root, nullptr);
      // Nothing half built is left to be drawn, and the next Build searches again.
      EXPECT_FALSE(tile->boundary);
      EXPECT_TRUE(tile->boundaryDirty);
    } else {
      ASSERT_NE(root, nullptr);
    }
    EXPECT_EQ(InternalText(*tile), before);
    ASSERT_TRUE(builder.Build(tile.get(), tile->currentSet));
    EXPECT_EQ(InternalText(*tile->boundary), expected);
  }
  EXPECT_GT(failures, 0);
}

// The first build of a window of the view: markers, boundary, picture and counts on several
// threads, as the composed picture and the markers give them.
struct PassResult {
  CBuildPassOutcome outcome;
  std::vector<uint32_t> pixels;
  std::vector<int> counts;  // INT32_MIN for a marker not counted
};

PassResult RunPass(CTileRenderer& renderer) {
  PassResult r;
  renderer.markers.Clear();
  r.outcome = renderer.RunBuildPass(kBuildRelayout);
  CRasterImage raster;
  if (renderer.ComposeImage(raster))
    r.pixels.assign(raster.Pixels(), raster.Pixels() + renderer.Width() * renderer.Height());
  for (int i = 0; i < renderer.markers.Count(); ++i)
    r.counts.push_back(renderer.markers[i].counted ? renderer.markers[i].neighbours : INT32_MIN);
  return r;
}

void PrepareRenderer(CTileRenderer& renderer, bool boundary) {
  UseCatalogueTile(renderer, 7, 1);
  renderer.currentTile->LocateSets();
  renderer.workerThreads = 4;
  renderer.boundaryMode = boundary;
  ASSERT_TRUE(renderer.ResizeBuffers(160, 120));
}

TEST(MemoryLimits, ABuildPassOnSeveralThreadsSaysWhatMemoryLeftUndone) {
  for (const bool boundary : {false, true}) {
    CTileRenderer reference;
    PrepareRenderer(reference, boundary);
    const PassResult expected = RunPass(reference);
    ASSERT_FALSE(expected.pixels.empty());
    ASSERT_FALSE(expected.counts.empty());
    int reported = 0;
    for (const int64_t bytes : kAllowances) {
      SCOPED_TRACE(std::string(boundary ? "boundary, " : "") + std::to_string(bytes) + " bytes");
      CTileRenderer renderer;
      PrepareRenderer(renderer, boundary);
      const std::string tileBefore = InternalText(*renderer.currentTile);
      PassResult limited;
      {
        CAllowance allowance(bytes);
        limited.outcome = renderer.RunBuildPass(kBuildRelayout);
      }
      if (limited.outcome.outOfMemory) {
        ++reported;
        const std::string said =
            std::string(limited.outcome.failure) + " " + limited.outcome.markerNote;
        EXPECT_NE(said.find("not enough memory"), std::string::npos) << said;
      } else {
        // Whatever was refused, the pass did all it was asked.
        CRasterImage raster;
        ASSERT_TRUE(renderer.ComposeImage(raster));
        EXPECT_TRUE(std::equal(expected.pixels.begin(), expected.pixels.end(), raster.Pixels()));
        for (int i = 0; i < renderer.markers.Count(); ++i) {
          EXPECT_TRUE(renderer.markers[i].counted) << i;
          EXPECT_EQ(renderer.markers[i].neighbours, expected.counts[static_cast<size_t>(i)]);
        }
      }
      // The library is intact and the renderer works as before.
      EXPECT_EQ(InternalText(*renderer.currentTile), tileBefore);
      const PassResult after = RunPass(renderer);
      EXPECT_FALSE(after.outcome.outOfMemory);
      EXPECT_EQ(after.pixels, expected.pixels);
      EXPECT_EQ(after.counts, expected.counts);
    }
    EXPECT_GT(reported, 0);
  }
}

TEST(MemoryLimits, TheCertifiedAnalysisSaysMemoryRanOut) {
  TilePtr tile = LocatedTile(5, 3);
  const CExactAnalysis expected = AnalyseExact(*tile);
  ASSERT_TRUE(expected.ok);
  int failures = 0;
  for (const int64_t bytes : kAllowances) {
    SCOPED_TRACE(std::to_string(bytes) + " bytes");
    CExactAnalysis limited;
    {
      CAllowance allowance(bytes);
      limited = AnalyseExact(*tile);
    }
    if (limited.outOfMemory) {
      ++failures;
      EXPECT_FALSE(limited.ok);
      // The words too need memory, which the allowance here never gives back.
      EXPECT_TRUE(limited.error.empty() ||
                  limited.error.find("not enough memory") != std::string::npos)
          << limited.error;
    } else {
      EXPECT_EQ(limited.dimensionText, expected.dimensionText);
    }
  }
  EXPECT_GT(failures, 0);
}

#if !defined(__SANITIZE_ADDRESS__) && !defined(__SANITIZE_THREAD__)
// quiltor-cli in a child whose address space is limited to that many bytes: its status, or -1
// when a signal ended it, and what it wrote to standard error.
CliResult RunLimited(const std::vector<std::string>& args, rlim_t bytes) {
  CliResult r;
  char errPath[] = "/tmp/quiltor-limit-XXXXXX";
  const int err = mkstemp(errPath);
  if (err < 0) return r;
  const pid_t child = fork();
  if (child == 0) {
    const rlimit limit{bytes, bytes};
    setrlimit(RLIMIT_AS, &limit);
    dup2(err, 2);
    const int null = open("/dev/null", O_WRONLY);
    dup2(null, 1);
    std::vector<char*> argv;
    argv.push_back(const_cast<char*>(QUILTOR_CLI_PATH));
    for (const std::string& a : args) argv.push_back(const_cast<char*>(a.c_str()));
    argv.push_back(nullptr);
    execv(QUILTOR_CLI_PATH, argv.data());
    _exit(127);
  }
  int status = 0;
  waitpid(child, &status, 0);
  close(err);
  r.status = WIFEXITED(status) ? WEXITSTATUS(status) : -1;
  r.err = ReadFile(errPath);
  std::remove(errPath);
  return r;
}
#endif

TEST(MemoryLimits, TheToolUnderAMemoryLimitSaysSoAndNeverAborts) {
#if defined(__SANITIZE_ADDRESS__) || defined(__SANITIZE_THREAD__)
  GTEST_SKIP() << "the sanitizers' shadow memory needs an unlimited address space";
#else
  const std::string file = std::string(QUILTOR_TEST_DATA) + "/render_twin.ifs";
  // The least address space the tool starts in: the libraries it loads.
  rlim_t base = 0;
  for (rlim_t mb = 8; mb <= 1024 && !base; mb += 8)
    if (RunLimited({"--version"}, mb << 20).status == 0) base = mb << 20;
  ASSERT_GT(base, 0u);
  const std::vector<std::vector<std::string>> commands = {
      {"render", file, "-o", "/dev/null", "--size", "800x600"},
      {"render", file, "-o", "/dev/null", "--size", "800x600", "--boundary"},
      {"markers", file},
  };
  int limited = 0;
  for (const auto& command : commands) {
    for (rlim_t extra = 0; extra <= (rlim_t{256} << 20); extra += rlim_t{16} << 20) {
      const CliResult r = RunLimited(command, base + extra);
      SCOPED_TRACE(command[0] + " with " + std::to_string((base + extra) >> 20) + " MB: " + r.err);
      // A message and a status, never a signal or the runtime's "terminate called".
      EXPECT_GE(r.status, 0);
      EXPECT_EQ(r.err.find("terminate called"), std::string::npos);
      if (r.status == 0) continue;
      ++limited;
      EXPECT_EQ(r.status, 1);
      const bool said = r.err.find("not enough memory") != std::string::npos ||
                        r.err.find("no room for a window") != std::string::npos;
      EXPECT_TRUE(said);
      EXPECT_EQ(r.err.find("no valid bounding discs"), std::string::npos);
    }
  }
  EXPECT_GT(limited, 0);
#endif
}

}  // namespace
