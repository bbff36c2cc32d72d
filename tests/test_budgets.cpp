// Budgets where the work could explode: the digit markers' neighbour counts of a tile of many
// maps, and the certified analysis of small files whose boundary is large. A budget met leaves
// its part out and says so; what is given is still right.
#include <gtest/gtest.h>

#include <algorithm>
#include <cmath>
#include <cstdint>
#include <cstdio>
#include <fstream>
#include <memory>
#include <optional>
#include <string>
#include <vector>

#include "RendererSupport.h"
#include "TestSupport.h"
#include "core/BoundaryBuilder.h"
#include "core/Tile.h"
#include "exact/ExactAnalysis.h"
#include "formats/FileReader.h"
#include "render/TileRenderer.h"

namespace {

// The square tile of side n: E = n I and the n^2 digits of [0, n)^2, one map each, in a view of
// width `view` units on the unit square.
std::string SquareText(int n, double view) {
  std::string text = "square{\r\nposition\r\nx=0.5\r\ny=0.5\r\ns=" + std::to_string(view) +
                     "\r\nsets current=s0\r\ns0=";
  for (int i = 0; i < n * n; ++i) text += (i ? "+m" : "m") + std::to_string(i) + "(s0)";
  text += "\r\nmaps current=m0\r\n";
  for (int i = 0; i < n * n; ++i)
    text += "m" + std::to_string(i) + "(x)=A(x+U(" + std::to_string(i / n) + "," +
            std::to_string(i % n) + "))\r\n";
  const std::string e = std::to_string(n);
  text += "info\r\nA=U*matrix(" + e + ",0,0," + e +
          ")^(-1)*U^(-1)\r\ns=U*matrix(0,-1,1,0)*U^(-1)\r\nr=U*matrix(1,0,0,-1)*U^(-1)\r\n"
          "U=matrix(1,0,0,1)\r\n}\r\n";
  return text;
}

TEST(MarkerBudget, ATileOfManyMapsCountsItsNearestMarkersAndLeavesTheRestNotCounted) {
  struct Case {
    int side;
    double view;
  };
  // 100 and 10,000 maps, in views wide enough for the full list of markers.
  for (const Case c : {Case{10, 15.0}, Case{100, 1.5}}) {
    SCOPED_TRACE("side " + std::to_string(c.side));
    CTileRenderer renderer;
    renderer.FreeTiles();
    std::vector<std::unique_ptr<CTile>> read = ReadTiles(SquareText(c.side, c.view));
    ASSERT_EQ(read.size(), 1u);
    CTile* tile = read[0].release();
    renderer.tiles = renderer.currentTile = tile;
    tile->LocateSets();
    ASSERT_TRUE(renderer.ResizeBuffers(800, 600));
    const CBuildPassOutcome outcome = renderer.RunBuildPass(kBuildRelayout);
    const int markers = renderer.markers.Count();
    // One map a piece: 2^18 pieces x candidates are this many candidates.
    const int allowed = static_cast<int>((int64_t{1} << 18) / (c.side * c.side));
    ASSERT_GT(markers, allowed);
    EXPECT_EQ(CTileRenderer::MarkersWithinBudget(*tile), allowed);
    EXPECT_FALSE(outcome.outOfMemory);
    EXPECT_NE(std::string(outcome.markerNote).find("marker budget"), std::string::npos)
        << outcome.markerNote;
    // The counted ones are what a search of their own gives (an invalid one may show another
    // negative count where an exact argument settled it); the rest say nothing.
    CBoundaryBuilder builder;
    std::unique_ptr<CTile> copy = tile->Copy();
    for (int i = 0; i < markers; ++i) {
      const DigitMarker& marker = renderer.markers[i];
      ASSERT_EQ(marker.counted, i < allowed) << i;
      if (!marker.counted) {
        EXPECT_EQ(marker.neighbours, -1);
        continue;
      }
      if (i % 7 != 0) continue;  // a sample: every search takes a moment
      copy->currentMap->digit = marker.digit;
      copy->numberSystem->MapGeometry(*copy->currentMap);
      const NeighbourCount own = builder.FindNeighboursAfterDigitChange(copy.get());
      ASSERT_TRUE(own.Known());
      if (own.SignedCount() >= 0)
        EXPECT_EQ(marker.neighbours, own.SignedCount()) << i;
      else
        EXPECT_LT(marker.neighbours, 0) << i;
    }
  }
}

TEST(MarkerBudget, TheToolPrintsTheMarkersNotCountedAsSuchAndWhy) {
  const std::string path = ScratchPath("square10000.ifs");
  {
    std::ofstream out(path, std::ios::binary);
    out << SquareText(100, 1.5);
  }
  const CliResult r = RunCliCapture("markers '" + path + "'", path + ".err");
  std::remove(path.c_str());
  EXPECT_EQ(r.status, 0) << r.err;
  EXPECT_NE(r.err.find("marker budget of 262144 pieces x candidates"), std::string::npos) << r.err;
  std::vector<std::string> lines;
  for (size_t at = 0; at < r.out.size();) {
    const size_t end = r.out.find('\n', at);
    lines.push_back(r.out.substr(at, end - at));
    at = end == std::string::npos ? r.out.size() : end + 1;
  }
  ASSERT_GT(lines.size(), 26u);
  for (size_t i = 0; i < lines.size(); ++i) {
    const std::string count = lines[i].substr(lines[i].rfind('\t') + 1);
    if (i < 26)
      EXPECT_NE(count, "not-counted") << i;
    else
      EXPECT_EQ(count, "not-counted") << i;
  }
}

TEST(MarkerBudget, ATileOfTheNewDialogHasEveryMarkerCounted) {
  for (int digits : {2, 9, 25}) {
    TilePtr tile = CatalogueTile(digits, 0);
    // 26 maps times the 9999 markers a list holds at most fit the budget.
    EXPECT_EQ(CTileRenderer::MarkersWithinBudget(*tile), CDigitMarkerList::kMaxMarkers);
  }
}

// Small files (190 to 264 bytes) whose boundary grows at a rate with a polynomial of degree
// about 500: its characteristic polynomial took 9 to 18 s.
const char* const kLargeBoundaries[] = {
    "t{\nsets\ns0=m0(s0)+m1(s0)+m2(s0)\nmaps\nm0(x)=A(x+U(0,0))\nm1(x)=A(x+U(-1,-3))\n"
    "m2(x)=A(x+U(-5,0))\ninfo\nA=U*matrix(1,-1,2,1)^(-1)*U^(-1)\ns=U*matrix(-1,0,0,-1)*U^(-1)\n"
    "r=U*matrix(1,0,0,1)*U^(-1)\n}\n",
    "t{\nsets\ns0=m0(s0)+m1(s0)+m2(s0)+m3(s0)\nmaps\nm0(x)=A(x+U(0,0))\nm1(x)=A(x+U(-3,-2))\n"
    "m2(x)=A(x+U(-2,5))\nm3(x)=A(x+U(5,5))\ninfo\nA=U*matrix(2,0,0,2)^(-1)*U^(-1)\n"
    "s=U*matrix(-1,0,0,-1)*U^(-1)\nr=U*matrix(1,0,0,1)*U^(-1)\n}\n",
    "t{\nsets current=s0\ns0=m0(s0)+m1(s0)+m2(s0)+m3(s0)+m4(s0)\nmaps current=m0\n"
    "m0(x)=A(x+U(0,0))\nm1(x)=A(x+U(-6,0))\nm2(x)=A(x+U(4,1))\nm3(x)=A(x+U(-7,-5))\n"
    "m4(x)=A(x+U(-1,-6))\ninfo\nA=U*matrix(2,1,1,-2)^(-1)*U^(-1)\n"
    "s=U*matrix(-1,0,0,-1)*U^(-1)\nr=U*matrix(1,0,0,1)*U^(-1)\n}\n",
};

// The dimension of a tile's boundary worked out here: the rate x of the boundary system where
// the spectral radius of M(x) (entry i, j: the sum of x^power over the edges i -> j, on the sets
// the root reaches) is 1, by bisection with the power iteration of I + M(x); E's eigenvalues have
// one modulus in these tiles, so the dimension is 2 ln(1/x) / ln |det E|.
double IndependentDimension(CTile& tile) {
  CBoundaryBuilder builder;
  tile.boundaryDirty = true;
  if (!builder.Build(&tile, tile.currentSet) || !tile.boundary) return -1;
  const CTile& boundary = *tile.boundary;
  std::vector<const CIfsSet*> sets = {boundary.currentSet};
  for (size_t k = 0; k < sets.size(); ++k)
    for (const CIfsEdge* e = sets[k]->edges; e; e = e->next)
      if (std::find(sets.begin(), sets.end(), e->target) == sets.end()) sets.push_back(e->target);
  // (target, power) of every edge, by set.
  std::vector<std::vector<std::pair<size_t, int>>> edges(sets.size());
  int top = 0;
  for (size_t i = 0; i < sets.size(); ++i)
    for (const CIfsEdge* e = sets[i]->edges; e; e = e->next) {
      const size_t j =
          static_cast<size_t>(std::find(sets.begin(), sets.end(), e->target) - sets.begin());
      edges[i].emplace_back(j, e->map->power);
      top = std::max(top, e->map->power);
    }
  auto radius = [&](double x) {
    std::vector<double> powers(static_cast<size_t>(top) + 1);
    for (int k = 0; k <= top; ++k) powers[static_cast<size_t>(k)] = std::pow(x, k);
    std::vector<double> v(sets.size(), 1.0), w(sets.size());
    double growth = 0;
    for (int round = 0; round < 3000; ++round) {
      double largest = 0;
      for (size_t i = 0; i < sets.size(); ++i) {
        w[i] = v[i];
        for (const auto& [j, power] : edges[i]) w[i] += powers[static_cast<size_t>(power)] * v[j];
        largest = std::max(largest, w[i]);
      }
      growth = largest;
      for (size_t i = 0; i < sets.size(); ++i) v[i] = w[i] / largest;
    }
    return growth - 1;
  };
  double low = 0, high = 1;
  for (int step = 0; step < 60; ++step) {
    const double mid = (low + high) / 2;
    (radius(mid) >= 1 ? high : low) = mid;
  }
  const double det = std::fabs(tile.numberSystem->expansion.Det());
  return 2 * std::log(1 / high) / std::log(det);
}

bool Says(const CExactAnalysis& r, const std::string& words) {
  for (const std::string& w : r.warnings)
    if (w.find(words) != std::string::npos) return true;
  return false;
}

TEST(ExactBudget, ALargeBoundaryLeavesOutWhatTheBudgetCannotPayForAndSaysWhich) {
  const int64_t kBudgets[] = {0, int64_t{1} << 16, int64_t{1} << 24, CExactOptions().workBudget};
  for (const char* text : kLargeBoundaries) {
    std::vector<std::unique_ptr<CTile>> read = ReadTiles(std::string(text));
    ASSERT_EQ(read.size(), 1u);
    CTile& tile = *read[0];
    tile.Analyse();
    tile.LocateSets();
    const double expected = IndependentDimension(tile);
    ASSERT_GT(expected, 1.0);
    for (const int64_t budget : kBudgets) {
      SCOPED_TRACE(std::string(text).substr(0, 60) + " budget " + std::to_string(budget));
      CExactOptions options;
      options.workBudget = budget;
      const CExactAnalysis r = AnalyseExact(tile, options);
      ASSERT_TRUE(r.ok) << r.error;
      // Every one of these needs more than the budget for its polynomial.
      EXPECT_TRUE(r.overBudget);
      EXPECT_TRUE(Says(r, "over the work budget"));
      EXPECT_FALSE(r.hasPolynomial);
      if (r.certified) {
        const double mid = std::stod(r.dimensionMidpoint);
        const double rad = std::stod(r.dimensionRadius);
        EXPECT_LE(std::fabs(mid - expected), rad + 1e-9) << r.dimensionText;
      }
      if (budget == 0) {
        EXPECT_FALSE(r.certified);
        EXPECT_FALSE(r.hasNeighbours);
        EXPECT_FALSE(r.connectedKnown);
        EXPECT_TRUE(Says(r, "the neighbours were not listed"));
        EXPECT_TRUE(Says(r, "connectedness was not tested"));
      }
    }
    // What the default allows: the enclosure by interval iteration, to some 15 digits.
    const CExactAnalysis r = AnalyseExact(tile);
    EXPECT_TRUE(r.certified);
    EXPECT_EQ(r.method, "interval iteration");
    EXPECT_TRUE(Says(r, "is over the work budget"));
    EXPECT_GE(r.correctDigits, 12);
    EXPECT_TRUE(r.hasNeighbours);
    EXPECT_TRUE(r.connectedKnown);
  }
}

TEST(ExactBudget, TheDefaultBudgetLeavesASmallTilesAnalysisWhole) {
  for (int digits : {2, 3, 5, 7}) {
    TilePtr tile = CatalogueTile(digits, 0);
    tile->LocateSets();
    const CExactAnalysis r = AnalyseExact(*tile);
    ASSERT_TRUE(r.ok) << r.error;
    EXPECT_FALSE(r.overBudget) << digits;
    EXPECT_EQ(r.method, "polynomial") << digits;
    EXPECT_NEAR(std::stod(r.dimensionMidpoint), IndependentDimension(*tile), 1e-9);
  }
}

}  // namespace
