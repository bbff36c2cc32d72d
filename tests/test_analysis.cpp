#include <gtest/gtest.h>

#include <algorithm>
#include <cmath>
#include <cstdio>
#include <string>
#include <vector>

#include "TestSupport.h"
#include "core/Catalogue.h"
#include "core/Tile.h"
#include "formats/FileReader.h"
#include "formats/SaveFormats.h"

namespace {

using tile_lists::SetList;

// --- rates and weights ---

struct OneSetRateCase {
  std::string name;
  std::vector<int> powers;
  double rate;
};

class OneSetRate : public ::testing::TestWithParam<OneSetRateCase> {};

TEST_P(OneSetRate, RateSolvesTheSetEquationAndTheOnlyWeightIsOne) {
  const OneSetRateCase& c = GetParam();
  HandTile h(CatalogueSystem(2, 0));
  CIfsSet* s = h.Set();
  for (int k : c.powers) h.Edge(s, h.Map(0, k, CVector2(0, 0)), s);
  h.Finish();
  ASSERT_EQ(1, h.tile.componentCount);
  EXPECT_NEAR(c.rate, h.tile.components[0].rate, 1e-12);
  EXPECT_NEAR(1.0, s->weight, 1e-12);
  double sum = 0;
  for (int k : c.powers) sum += std::pow(c.rate, k);
  EXPECT_NEAR(1.0, sum, 1e-12);
}

INSTANTIATE_TEST_SUITE_P(
    Rates, OneSetRate,
    ::testing::Values(OneSetRateCase{"OneMap", {1}, 1.0}, OneSetRateCase{"TwoMaps", {1, 1}, 0.5},
                      OneSetRateCase{"ThreeMaps", {1, 1, 1}, 1.0 / 3},
                      OneSetRateCase{"FiveMaps", {1, 1, 1, 1, 1}, 0.2},
                      OneSetRateCase{"NineMaps", std::vector<int>(9, 1), 1.0 / 9},
                      OneSetRateCase{"TwoOfPowerOneOneOfPowerTwo", {1, 1, 2}, std::sqrt(2.0) - 1},
                      OneSetRateCase{"FourOfPowerTwo", {2, 2, 2, 2}, 0.5},
                      OneSetRateCase{"PowersOneAndTwo", {1, 2}, (std::sqrt(5.0) - 1) / 2}),
    [](const auto& info) { return info.param.name; });

// The last case needs its rate computed: x^3 + 2x = 1 has one root in (0, 1).
const double kCubicRoot = [] {
  double lo = 0, hi = 1;
  for (int i = 0; i < 200; ++i) {
    const double mid = (lo + hi) / 2;
    (mid * mid * mid + 2 * mid < 1 ? lo : hi) = mid;
  }
  return lo;
}();

TEST(ComponentRate, MixedPowersThreeAndOne) {
  HandTile h(CatalogueSystem(2, 0));
  CIfsSet* s = h.Set();
  for (int k : {3, 1, 1}) h.Edge(s, h.Map(0, k), s);
  h.Finish();
  EXPECT_NEAR(kCubicRoot, h.tile.components[0].rate, 1e-12);
}

TEST(ComponentRate, TwoSetsWithThreeEdgesGiveTheGoldenRatioAndItsWeights) {
  HandTile h(CatalogueSystem(2, 0));
  CIfsSet* a = h.Set();
  CIfsSet* b = h.Set();
  h.Edge(a, h.Map(0, 1), a);
  h.Edge(a, h.Map(0, 1, CVector2(0, 1)), b);
  h.Edge(b, h.Map(0, 1), a);
  h.Finish();
  const double x = (std::sqrt(5.0) - 1) / 2;
  ASSERT_EQ(1, h.tile.componentCount);
  EXPECT_NEAR(x, h.tile.components[0].rate, 1e-12);
  EXPECT_NEAR(0.6180339887, x, 1e-10);
  EXPECT_NEAR(1 / (1 + x), a->weight, 1e-12);
  EXPECT_NEAR(x / (1 + x), b->weight, 1e-12);
  EXPECT_NEAR(1.0, a->weight + b->weight, 1e-12);
}

TEST(ComponentRate, ComponentWithoutInnerEdgesHasRateOne) {
  HandTile h(CatalogueSystem(2, 0));
  CIfsSet* top = h.Set();
  CIfsSet* bottom = h.Set();
  h.Edge(top, h.Map(0, 1), bottom);
  h.Edge(bottom, h.Map(0, 1), bottom);
  h.Finish();
  ASSERT_EQ(2, h.tile.componentCount);
  // Both components have rate 1 (one self-map of power 1 below, nothing inner above).
  EXPECT_NEAR(1.0, h.tile.components[0].rate, 1e-12);
  EXPECT_EQ(1.0, h.tile.components[1].rate);
  EXPECT_EQ(1.0, top->weight);
}

TEST(ComponentRate, InnerEdgesOfPowerZeroOnlyFailInsteadOfDividingZeroByZero) {
  HandTile h(CatalogueSystem(2, 0));
  CIfsSet* s = h.Set();
  h.Edge(s, h.Map(0, 0), s);
  h.Edge(s, h.Map(1, 0), s);
  h.Finish();
  EXPECT_EQ(-1.0, h.tile.components[0].rate);
}

TEST(ComponentRate, PowerLimitFailsTheComponentAndStopsTheAnalysis) {
  HandTile h(CatalogueSystem(2, 0));
  CIfsSet* top = h.Set();
  CIfsSet* bottom = h.Set();
  h.Edge(top, h.Map(0, 1), top);
  h.Edge(top, h.Map(0, 1), top);
  h.Edge(top, h.Map(0, 1), bottom);
  h.Edge(bottom, h.Map(0, 99), bottom);  // K = 100
  h.Edge(bottom, h.Map(0, 1), bottom);
  h.Finish();
  ASSERT_EQ(2, h.tile.componentCount);
  ASSERT_EQ(bottom, h.tile.components[0].firstSet);
  EXPECT_EQ(-1.0, h.tile.components[0].rate);
  EXPECT_EQ(-1.0, h.tile.components[1].rate);  // never computed
}

TEST(ComponentRate, PowerJustBelowTheLimitIsStillComputed) {
  HandTile h(CatalogueSystem(2, 0));
  CIfsSet* s = h.Set();
  h.Edge(s, h.Map(0, 98), s);  // K = 99
  h.Edge(s, h.Map(0, 1), s);
  h.Finish();
  const double x = h.tile.components[0].rate;
  ASSERT_GT(x, 0.0);
  EXPECT_NEAR(1.0, x + std::pow(x, 98), 1e-12);
}

TEST(ComponentRate, NegativePowersWithoutARootInTheUnitIntervalFail) {
  // x^-k >= 1 on (0, 1], so none of these has spectral radius 1 there; each ends, with -1.
  const std::vector<std::vector<int>> cases = {{-1, 1}, {-3, 2, 2}, {-1, -1}, {0, -2}, {-50, 1}};
  for (const auto& powers : cases) {
    HandTile h(CatalogueSystem(2, 0));
    CIfsSet* s = h.Set();
    for (int k : powers) h.Edge(s, h.Map(0, k), s);
    h.Finish();
    EXPECT_EQ(-1.0, h.tile.components[0].rate) << powers[0];
  }
}

TEST(ComponentRate, NegativePowerOfASingleMapGivesRateOne) {
  HandTile h(CatalogueSystem(2, 0));
  CIfsSet* s = h.Set();
  h.Edge(s, h.Map(0, -1), s);
  h.Finish();
  EXPECT_NEAR(1.0, h.tile.components[0].rate, 1e-12);
}

TEST(ComponentRate, NegativePowerBelowTheLimitFails) {
  HandTile h(CatalogueSystem(2, 0));
  CIfsSet* s = h.Set();
  h.Edge(s, h.Map(0, -98), s);  // K = 2 + 98 = 100
  h.Edge(s, h.Map(0, 1), s);
  h.Finish();
  EXPECT_EQ(-1.0, h.tile.components[0].rate);
}

TEST(ComponentRate, ComponentWhoseRoundsSettleSlowlyStillGetsItsRate) {
  // A component of a 14-digit boundary tile: its eigenvector rounds creep towards 1e-15 over
  // more than a thousand rounds.
  const std::vector<std::vector<int>> graph = {
      {0, 0, 1, 0, 1, 0, 3, 0, 1, 0, 3, 1, 0, 1, 3, 0}, {3, 0}, {5, 3}, {1, 2},
      {4, 5, 4, 4, 5, 2, 5, 4, 4, 5, 2, 4, 4, 5, 4, 2}, {2, 4}};
  const size_t n = graph.size();
  HandTile h(CatalogueSystem(2, 0));
  std::vector<CIfsSet*> sets;
  for (size_t i = 0; i < n; ++i) sets.push_back(h.Set());
  CIfsMap* map = h.Map(0, 1);
  for (size_t i = 0; i < n; ++i)
    for (int t : graph[i]) h.Edge(sets[i], map, sets[static_cast<size_t>(t)]);
  h.Finish();
  ASSERT_EQ(1, h.tile.componentCount);
  // With every power 1 the rate is 1 / (Perron root of the edge counts); power iteration on
  // A + I finds the root without the periodicity of A.
  std::vector<double> v(n, 1.0);
  double root = 0;
  for (int it = 0; it < 5000; ++it) {
    std::vector<double> w(v);
    for (size_t i = 0; i < n; ++i)
      for (int t : graph[i]) w[i] += v[static_cast<size_t>(t)];
    double norm = 0;
    for (double x : w) norm = std::max(norm, x);
    root = norm / *std::max_element(v.begin(), v.end()) - 1;
    for (size_t i = 0; i < n; ++i) v[i] = w[i] / norm;
  }
  EXPECT_NEAR(1 / root, h.tile.components[0].rate, 1e-12);
  double total = 0;
  for (CIfsSet* s : sets) total += s->weight;
  EXPECT_NEAR(1.0, total, 1e-12);
}

// A component given by its inner edges (from, to, power), sets made in order.
struct InnerEdge {
  int from, to, power;
};

struct PeriodicCase {
  std::string name;
  int sets;
  std::vector<InnerEdge> edges;
  double rate;
  // The weights from the set equations at that rate, worked by hand: w_s = sum w_t x^k.
  std::vector<double> weights;
};

class PeriodicRate : public ::testing::TestWithParam<PeriodicCase> {};

TEST_P(PeriodicRate, ComponentWhoseSweepsOscillateGetsThePerronRootAndVector) {
  const PeriodicCase& c = GetParam();
  HandTile h(CatalogueSystem(2, 0));
  std::vector<CIfsSet*> sets;
  for (int i = 0; i < c.sets; ++i) sets.push_back(h.Set());
  for (const InnerEdge& e : c.edges)
    h.Edge(sets[static_cast<size_t>(e.from)], h.Map(0, e.power), sets[static_cast<size_t>(e.to)]);
  h.Finish();
  ASSERT_EQ(1, h.tile.componentCount);
  EXPECT_EQ(RateFailure::kNone, h.tile.components[0].rateFailure);
  const double x = h.tile.components[0].rate;
  EXPECT_NEAR(c.rate, x, 1e-12);
  double total = 0;
  for (size_t i = 0; i < sets.size(); ++i) {
    EXPECT_NEAR(c.weights[i], sets[i]->weight, 1e-12) << i;
    total += sets[i]->weight;
  }
  EXPECT_NEAR(1.0, total, 1e-12);
  // The weights solve the set equations at the rate found.
  std::vector<double> image(sets.size(), 0.0);
  for (const InnerEdge& e : c.edges)
    image[static_cast<size_t>(e.from)] +=
        sets[static_cast<size_t>(e.to)]->weight * std::pow(x, e.power);
  for (size_t i = 0; i < sets.size(); ++i) EXPECT_NEAR(sets[i]->weight, image[i], 1e-12) << i;
}

// 2x^3 = 1 on the cycle 0 -> 1 -> 2 -> 3 -> 0 of doubled edges of powers 2, 4, 2, 4 (a part of
// the boundary of 6/4 with the digits (-2,0), (-2,4), (3,0), (-1,-1), (2,2), (3,4)).
const double kCubeRootHalf = std::cbrt(0.5);
std::vector<double> FourCycleWeights() {
  const double x = kCubeRootHalf;
  // w3 = 2x^4 w0, w2 = 2x^2 w3, w1 = 2x^4 w2 (and w0 = 2x^2 w1 closes the cycle).
  std::vector<double> w = {1, 0, 0, 0};
  w[3] = 2 * std::pow(x, 4);
  w[2] = 2 * x * x * w[3];
  w[1] = 2 * std::pow(x, 4) * w[2];
  const double total = w[0] + w[1] + w[2] + w[3];
  for (double& v : w) v /= total;
  return w;
}

INSTANTIATE_TEST_SUITE_P(
    Periodic, PeriodicRate,
    ::testing::Values(
        // x^3 on a cycle of two: rate 1, equal weights.
        PeriodicCase{"TwoCycleOfPowersOneAndTwo", 2, {{0, 1, 1}, {1, 0, 2}}, 1.0, {0.5, 0.5}},
        PeriodicCase{"FourCycleOfDoubledEdges",
                     4,
                     {{0, 1, 2},
                      {0, 1, 2},
                      {1, 2, 4},
                      {1, 2, 4},
                      {2, 3, 2},
                      {2, 3, 2},
                      {3, 0, 4},
                      {3, 0, 4}},
                     kCubeRootHalf,
                     FourCycleWeights()},
        // rho^2 - x rho - x = 0 at rho = 1: x = 1/2; w1 = x^2 w0.
        PeriodicCase{"NegativePowerOnAPositiveCycle",
                     2,
                     {{0, 1, -1}, {1, 0, 2}, {0, 0, 1}},
                     0.5,
                     {0.8, 0.2}},
        // rho^2 = 2x^2: x = 1/sqrt 2; w1 = 2x^3 w0.
        PeriodicCase{"NegativePowerOnADoubledCycle",
                     2,
                     {{0, 1, -1}, {1, 0, 3}, {1, 0, 3}},
                     std::sqrt(0.5),
                     {1 / (1 + std::sqrt(0.5)), std::sqrt(0.5) / (1 + std::sqrt(0.5))}},
        // rho^2 = 2x: x = 1/2; w1 = 2x^3 w0.
        PeriodicCase{"PowerMinusTwoOnADoubledCycle",
                     2,
                     {{0, 1, -2}, {1, 0, 3}, {1, 0, 3}},
                     0.5,
                     {0.8, 0.2}}),
    [](const auto& info) { return info.param.name; });

TEST(ComponentRate, WithoutARateTheComponentSaysWhy) {
  struct Case {
    const char* name;
    int sets;
    std::vector<InnerEdge> edges;
    RateFailure why;
  } cases[] = {
      {"power zero only", 1, {{0, 0, 0}, {0, 0, 0}}, RateFailure::kPowerZero},
      {"power limit", 1, {{0, 0, 99}, {0, 0, 1}}, RateFailure::kPowerLimit},
      // rho(M(x)) >= x^-1 > 1 on (0, 1).
      {"negative loop", 1, {{0, 0, -1}, {0, 0, -1}}, RateFailure::kNegativeCycle},
      {"negative cycle", 2, {{0, 1, -1}, {1, 0, 0}, {0, 0, 1}}, RateFailure::kNegativeCycle},
      // Two loops of power 0 keep rho(M(x)) above 1 for every x.
      {"isometry loops", 1, {{0, 0, 0}, {0, 0, 0}, {0, 0, 1}}, RateFailure::kIsometryCycle},
      // rho(M(0)) = sqrt 2 on the cycle of power 0 with a doubled edge.
      {"isometry cycle",
       2,
       {{0, 1, 0}, {0, 1, 0}, {1, 0, 0}, {0, 0, 1}},
       RateFailure::kIsometryCycle},
  };
  for (const Case& c : cases) {
    HandTile h(CatalogueSystem(2, 0));
    std::vector<CIfsSet*> sets;
    for (int i = 0; i < c.sets; ++i) sets.push_back(h.Set());
    for (const InnerEdge& e : c.edges)
      h.Edge(sets[static_cast<size_t>(e.from)], h.Map(0, e.power), sets[static_cast<size_t>(e.to)]);
    h.Finish();
    ASSERT_EQ(1, h.tile.componentCount) << c.name;
    EXPECT_EQ(-1.0, h.tile.components[0].rate) << c.name;
    EXPECT_EQ(c.why, h.tile.components[0].rateFailure) << c.name;
    RateFailure why = RateFailure::kNone;
    EXPECT_EQ(-1.0, ComponentRate(h.tile.components[0].firstSet, &why)) << c.name;
    EXPECT_EQ(c.why, why) << c.name;
  }
}

TEST(ComponentRate, ComponentsAfterAFailedOneAreNotComputed) {
  HandTile h(CatalogueSystem(2, 0));
  CIfsSet* top = h.Set();
  CIfsSet* bottom = h.Set();
  h.Edge(top, h.Map(0, 1), top);
  h.Edge(top, h.Map(0, 1), bottom);
  h.Edge(bottom, h.Map(0, -1), bottom);
  h.Edge(bottom, h.Map(0, -1), bottom);
  h.Finish();
  ASSERT_EQ(2, h.tile.componentCount);
  EXPECT_EQ(RateFailure::kNegativeCycle, h.tile.components[0].rateFailure);
  EXPECT_EQ(RateFailure::kNotComputed, h.tile.components[1].rateFailure);
  EXPECT_EQ(-1.0, h.tile.components[1].rate);
}

TEST(PropagateRate, ComponentReachingASmallerRateTakesItAndCarriesTheMeasureUp) {
  HandTile h(CatalogueSystem(2, 0));
  CIfsSet* top = h.Set();
  CIfsSet* bottom = h.Set();
  h.Edge(top, h.Map(0, 1), top);
  h.Edge(top, h.Map(0, 1, CVector2(0, 1)), bottom);
  h.Edge(bottom, h.Map(0, 1), bottom);
  h.Edge(bottom, h.Map(0, 1, CVector2(0, 1)), bottom);
  h.Finish();
  ASSERT_EQ(2, h.tile.componentCount);
  EXPECT_EQ(bottom, h.tile.components[0].firstSet);
  EXPECT_EQ(top, h.tile.components[1].firstSet);
  EXPECT_NEAR(0.5, h.tile.components[0].rate, 1e-12);
  EXPECT_NEAR(0.5, h.tile.components[1].rate, 1e-12);
  EXPECT_NEAR(1.0, bottom->weight, 1e-12);
  // w_top = 0.5 w_top + 0.5 w_bottom
  EXPECT_NEAR(1.0, top->weight, 1e-12);
}

TEST(PropagateRate, ComponentWithTheSmallerRateKeepsItsOwn) {
  HandTile h(CatalogueSystem(2, 0));
  CIfsSet* top = h.Set();
  CIfsSet* bottom = h.Set();
  for (int i = 0; i < 3; ++i) h.Edge(top, h.Map(0, 1), top);
  h.Edge(top, h.Map(0, 1), bottom);
  h.Edge(bottom, h.Map(0, 1), bottom);
  h.Edge(bottom, h.Map(0, 1), bottom);
  h.Finish();
  EXPECT_NEAR(0.5, h.tile.components[0].rate, 1e-12);
  // 3x + ... : the own rate is the root of 3x = 1, below the 0.5 it reaches.
  EXPECT_NEAR(1.0 / 3, h.tile.components[1].rate, 1e-12);
  EXPECT_NEAR(1.0, top->weight, 1e-12);
}

TEST(PropagateRate, ComponentWithoutInnerEdgesTakesTheRateBelowWithPowersOfIt) {
  HandTile h(CatalogueSystem(2, 0));
  CIfsSet* root = h.Set();
  CIfsSet* a = h.Set();
  h.Edge(root, h.Map(0, 0), a);
  h.Edge(root, h.Map(0, 2), a);
  for (int i = 0; i < 4; ++i) h.Edge(a, h.Map(0, 1, CVector2(i, 0)), a);
  h.Finish();
  ASSERT_EQ(2, h.tile.componentCount);
  EXPECT_EQ(root, h.tile.components[1].firstSet);
  EXPECT_NEAR(0.25, h.tile.components[1].rate, 1e-12);
  EXPECT_NEAR(1.0 + 0.0625, root->weight, 1e-12);
}

TEST(PropagateRate, StopsAfterBoundedSweepsWhenTheLoweredPartDoesNotShrink) {
  // At the lowered rate 0.5 the top's own part x^-1 = 2 grows without end.
  HandTile h(CatalogueSystem(2, 0));
  CIfsSet* top = h.Set();
  CIfsSet* bottom = h.Set();
  h.Edge(top, h.Map(0, -1), top);
  h.Edge(top, h.Map(0, 1), bottom);
  h.Edge(bottom, h.Map(0, 1), bottom);
  h.Edge(bottom, h.Map(0, 1), bottom);
  h.Finish();
  EXPECT_NEAR(0.5, h.tile.components[0].rate, 1e-12);
  EXPECT_NEAR(0.5, h.tile.components[1].rate, 1e-12);  // lowered, weights as far as they got
}

TEST(Analyse, TileWithoutNumberSystemGetsUnitWeightsAndNoRates) {
  HandTile h(nullptr);
  CIfsSet* a = h.Set();
  CIfsSet* b = h.Set();
  h.Edge(a, h.Map(0, 1), a);
  h.Edge(a, h.Map(0, 1), b);
  h.Edge(b, h.Map(0, 1), b);
  h.Edge(b, h.Map(0, 1), b);
  a->weight = 0.25;
  b->weight = 7;
  h.Finish();
  ASSERT_EQ(2, h.tile.componentCount);
  for (CIfsSet* s : SetList(h.tile)) EXPECT_EQ(1.0, s->weight);
  EXPECT_EQ(-1.0, h.tile.components[0].rate);
  EXPECT_EQ(-1.0, h.tile.components[1].rate);
}

// --- layers ---

TEST(LayerSets, TwoSetCycleWithoutSelfLoopsFormsOneLayer) {
  HandTile h(CatalogueSystem(2, 0));
  CIfsSet* a = h.Set();
  CIfsSet* b = h.Set();
  h.Edge(a, h.Map(0, 1), b);
  h.Edge(b, h.Map(0, 1, CVector2(0, 1)), a);
  h.Finish();
  ASSERT_EQ(1, h.tile.componentCount);
  EXPECT_EQ(0, a->level);
  EXPECT_EQ(0, b->level);
  EXPECT_EQ(a, h.tile.sets);
  EXPECT_EQ(b, a->next);
  EXPECT_NEAR(1.0, h.tile.components[0].rate, 1e-12);
  EXPECT_NEAR(0.5, a->weight, 1e-12);
  EXPECT_NEAR(0.5, b->weight, 1e-12);
}

TEST(LayerSets, ChainIsSortedFromTheBottomUp) {
  HandTile h(CatalogueSystem(2, 0));
  CIfsSet* c = h.Set();
  CIfsSet* b = h.Set();
  CIfsSet* a = h.Set();
  h.Edge(c, h.Map(0, 1), b);
  h.Edge(b, h.Map(0, 1), a);
  h.Edge(a, h.Map(0, 1), a);
  h.Edge(a, h.Map(0, 1), a);
  h.Finish();
  ASSERT_EQ(3, h.tile.componentCount);
  EXPECT_EQ((std::vector<CIfsSet*>{a, b, c}), SetList(h.tile));
  EXPECT_EQ(0, a->level);
  EXPECT_EQ(1, b->level);
  EXPECT_EQ(2, c->level);
  for (int i = 0; i < 3; ++i) {
    EXPECT_EQ(i, h.tile.components[i].firstSet->level);
    EXPECT_EQ(&h.tile.components[i], h.tile.components[i].firstSet->component);
  }
  EXPECT_EQ(1, c->edgeCount);
  EXPECT_EQ(2, a->edgeCount);
}

// Levels of LayerSets for a graph given as edge lists by set position; sets made in order.
std::vector<int> Levels(const std::vector<std::vector<int>>& graph, std::vector<int>* order) {
  CIfsMap map;
  std::vector<CIfsSet> sets(graph.size());
  for (size_t i = 0; i < graph.size(); ++i) {
    sets[i].index = static_cast<int>(i);
    sets[i].next = i + 1 < graph.size() ? &sets[i + 1] : nullptr;
    CIfsEdge** tail = &sets[i].edges;
    for (int t : graph[i]) {
      auto* e = new CIfsEdge();
      e->map = &map;
      e->target = &sets[static_cast<size_t>(t)];
      *tail = e;
      tail = &e->next;
    }
  }
  CIfsSet* head = LayerSets(&sets[0]);
  std::vector<int> levels(graph.size());
  order->clear();
  for (CIfsSet* s = head; s; s = s->next) {
    levels[static_cast<size_t>(s->index)] = s->level;
    order->push_back(s->index);
  }
  for (CIfsSet& s : sets) FreeEdgeList(s.edges);
  return levels;
}

struct LayerCase {
  std::string name;
  std::vector<std::vector<int>> graph;
  std::vector<int> levels;  // by set position
  std::vector<int> order;   // positions in the sorted list
};

class LayerSetsTable : public ::testing::TestWithParam<LayerCase> {};

TEST_P(LayerSetsTable, LevelsAndStableOrder) {
  const LayerCase& c = GetParam();
  std::vector<int> order;
  EXPECT_EQ(c.levels, Levels(c.graph, &order));
  EXPECT_EQ(c.order, order);
}

INSTANTIATE_TEST_SUITE_P(
    Graphs, LayerSetsTable,
    ::testing::Values(LayerCase{"Single", {{0}}, {0}, {0}},
                      LayerCase{"NoEdges", {{}, {}, {}}, {0, 1, 2}, {0, 1, 2}},
                      // 0 -> 1 -> 2 -> 1: the cycle {1, 2} is one layer below 0.
                      LayerCase{"CycleBelowASource", {{1}, {2}, {1}}, {1, 0, 0}, {1, 2, 0}},
                      // Two independent self-loops keep their list order on different levels.
                      LayerCase{"Independent", {{0}, {1}}, {0, 1}, {0, 1}},
                      // 0 -> 2, 1 -> 2, 2 self: the sink first, then the sources in list order.
                      LayerCase{"TwoSourcesOneSink", {{2}, {2}, {2}}, {1, 2, 0}, {2, 0, 1}},
                      // A three-cycle entered from the middle of the list.
                      LayerCase{"ThreeCycle", {{1}, {2}, {0}, {1}}, {0, 0, 0, 1}, {0, 1, 2, 3}},
                      // Back edges that need more than one round: 0 -> 1 -> 2 -> 0 and 2 -> 3 -> 3.
                      LayerCase{
                          "CycleOverAChain", {{1}, {2}, {0, 3}, {3}}, {1, 1, 1, 0}, {3, 0, 1, 2}}),
    [](const auto& info) { return info.param.name; });

TEST(LayerSets, EveryEdgeLeadsToTheSameOrALowerLevelOnALargerGraph) {
  // A pseudo-random graph of 300 sets; checks the invariants and that cycles share levels.
  const int n = 300;
  std::vector<std::vector<int>> graph(n);
  unsigned seed = 12345;
  auto next = [&] {
    seed = seed * 1103515245u + 12345u;
    return static_cast<int>((seed >> 16) % n);
  };
  for (int i = 0; i < n; ++i)
    for (int k = 0; k < 2; ++k) graph[static_cast<size_t>(i)].push_back(next());
  std::vector<int> order;
  const std::vector<int> levels = Levels(graph, &order);
  for (int i = 0; i < n; ++i)
    for (int t : graph[static_cast<size_t>(i)])
      EXPECT_LE(levels[static_cast<size_t>(t)], levels[static_cast<size_t>(i)]);
  for (size_t i = 1; i < order.size(); ++i)
    EXPECT_LE(levels[static_cast<size_t>(order[i - 1])], levels[static_cast<size_t>(order[i])]);
  EXPECT_EQ(0, levels[static_cast<size_t>(order[0])]);
  for (size_t i = 1; i < order.size(); ++i)
    EXPECT_LE(levels[static_cast<size_t>(order[i])], levels[static_cast<size_t>(order[i - 1])] + 1);
}

// --- discs ---

TEST(LocateSets, StartUpTileHasASaneDiscAndView) {
  CTile tile;
  tile.Init();
  tile.CreateFromCatalogue(3, 0);
  ASSERT_NE(nullptr, tile.currentSet);
  ASSERT_EQ(1, tile.componentCount);
  EXPECT_NEAR(1.0 / 3, tile.components[0].rate, 1e-12);
  EXPECT_TRUE(tile.components[0].discsValid);
  const CIfsSet* s = tile.currentSet;
  EXPECT_GT(s->radius, 0.1);
  EXPECT_LT(s->radius, 10.0);
  EXPECT_DOUBLE_EQ(4.0 * s->radius, tile.position.s);
  EXPECT_EQ(s->centre.x, tile.position.x);
  EXPECT_EQ(s->centre.y, tile.position.y);
  // The tile contains the fixed point of every map and the images of the centre: sample the
  // attractor by iterating the maps and check that every point lies in the disc.
  CVector2 p = s->centre;
  std::vector<CIfsMap*> maps;
  for (CIfsMap* m = tile.maps; m; m = m->next) maps.push_back(m);
  unsigned seed = 7;
  double farthest = 0;
  for (int i = 0; i < 20000; ++i) {
    seed = seed * 1103515245u + 12345u;
    p = maps[(seed >> 16) % maps.size()]->geometry.Apply(p);
    if (i > 50) farthest = std::max(farthest, std::hypot(p.x - s->centre.x, p.y - s->centre.y));
  }
  EXPECT_LE(farthest, s->radius * (1 + 1e-9));
  // ... and the disc is not wildly larger than the set.
  EXPECT_GT(farthest, 0.5 * s->radius);
}

TEST(LocateSets, CentreIsTheWeightedBarycentreFixedPoint) {
  // Two maps x/2 and x/2 + (1, 0) on the line: the attractor is [0, 2] x {0}... in plane terms
  // with the maps set directly (no number system).
  HandTile h(nullptr);
  CIfsSet* s = h.Set();
  CIfsMap* f = h.Map(0, 1);
  CIfsMap* g = h.Map(0, 1);
  f->geometry.m = CMatrix2(0.5, 0, 0, 0.5);
  g->geometry.m = CMatrix2(0.5, 0, 0, 0.5);
  g->geometry.t = CVector2(1, 0);
  h.Edge(s, f, s);
  h.Edge(s, g, s);
  h.Finish();
  h.tile.currentSet = s;
  EXPECT_TRUE(h.tile.LocateSets());
  // The attractor is the segment [0, 2]; its barycentre 1 is refined to within the tolerance.
  EXPECT_NEAR(1.0, s->centre.x, 0.3);
  EXPECT_EQ(0.0, s->centre.y);
  const double far = std::max(std::fabs(s->centre.x), std::fabs(2 - s->centre.x));
  EXPECT_GE(s->radius, far - 1e-12);
  EXPECT_LE(s->radius, far + 1.0);
  EXPECT_NEAR(4 * s->radius, h.tile.position.s, 1e-12);
}

TEST(LocateSets, WeaklyContractingSelfAffineTilesGetDiscsThatHoldThem) {
  // Their composition trees are far too large to walk whole (17 digits: some 17^40 leaves).
  struct Case {
    int digits, index;
    CMatrix2 expansion;
  } cases[] = {{5, 8, CMatrix2(4, 1, 1, -1)},
               {10, 16, CMatrix2(8, 2, 3, 2)},
               {17, 32, CMatrix2(16, 1, 1, -1)},
               {25, 48, CMatrix2(23, 5, 5, 0)}};
  for (const Case& c : cases) {
    CTile tile;
    tile.Init();
    tile.CreateFromCatalogue(c.digits, c.index);
    ASSERT_NE(nullptr, tile.numberSystem);
    ASSERT_EQ(c.expansion, tile.numberSystem->expansion) << c.digits;
    ASSERT_TRUE(tile.components[0].discsValid) << c.digits;
    const CIfsSet* s = tile.currentSet;
    std::vector<CIfsMap*> maps;
    for (CIfsMap* m = tile.maps; m; m = m->next) maps.push_back(m);
    CVector2 p = s->centre;
    unsigned seed = 5;
    double farthest = 0;
    for (int i = 0; i < 200000; ++i) {
      seed = seed * 1103515245u + 12345u;
      p = maps[(seed >> 16) % maps.size()]->geometry.Apply(p);
      if (i > 500) farthest = std::max(farthest, std::hypot(p.x - s->centre.x, p.y - s->centre.y));
    }
    EXPECT_LE(farthest, s->radius) << c.digits;
    EXPECT_GT(farthest, s->radius / 3) << c.digits;
    EXPECT_DOUBLE_EQ(4 * s->radius, tile.position.s);
  }
}

TEST(LocateSets, KeepsAPlacedView) {
  CTile tile;
  tile.Init();
  tile.CreateFromCatalogue(3, 0);
  tile.position.s = 2.5;
  tile.position.x = -7;
  tile.position.y = 11;
  EXPECT_TRUE(tile.LocateSets());
  EXPECT_EQ(2.5, tile.position.s);
  EXPECT_EQ(-7, tile.position.x);
  EXPECT_EQ(11, tile.position.y);
}

TEST(LocateSets, PlacesTheViewOnlyWhileNotPlaced) {
  CTile tile;
  tile.Init();
  tile.CreateFromCatalogue(3, 0);
  tile.position.s = 0;  // zero counts as not placed
  EXPECT_TRUE(tile.LocateSets());
  EXPECT_DOUBLE_EQ(4 * tile.currentSet->radius, tile.position.s);
}

// Points of the attractor of a set, by the chaos game over its edges.
std::vector<CVector2> Sample(CIfsSet* start, int count) {
  std::vector<CVector2> points;
  CVector2 p = start->centre;
  CIfsSet* s = start;
  std::vector<CIfsEdge*> path;
  unsigned seed = 99;
  // Walk backwards along random edges and apply the maps of the walk to a point.
  for (int i = 0; i < count; ++i) {
    path.clear();
    s = start;
    for (int depth = 0; depth < 40; ++depth) {
      int n = 0;
      for (CIfsEdge* e = s->edges; e; e = e->next) ++n;
      seed = seed * 1103515245u + 12345u;
      CIfsEdge* e = s->edges;
      for (int k = static_cast<int>((seed >> 16) % static_cast<unsigned>(n)); k > 0; --k)
        e = e->next;
      path.push_back(e);
      s = e->target;
    }
    p = s->centre;
    for (auto it = path.rbegin(); it != path.rend(); ++it) p = (*it)->map->geometry.Apply(p);
    points.push_back(p);
  }
  return points;
}

double Farthest(const std::vector<CVector2>& points, const CVector2& c) {
  double far = 0;
  for (const CVector2& p : points) far = std::max(far, std::hypot(p.x - c.x, p.y - c.y));
  return far;
}

TEST(LocateSets, LowerComponentsKeepTheirDiscsAndUpperDiscsHoldTheirSets) {
  HandTile h(CatalogueSystem(2, 0));
  CIfsSet* top = h.Set();
  CIfsSet* bottom = h.Set();
  // The bottom set is the catalogue's twin dragon, maps in the catalogue's order; the top set
  // is the same attractor, reached through the bottom.
  h.Edge(top, h.Map(0, 1, CVector2(0, 1)), bottom);
  h.Edge(top, h.Map(0, 1), bottom);
  h.Edge(bottom, h.Map(0, 1, CVector2(0, 1)), bottom);
  h.Edge(bottom, h.Map(0, 1), bottom);
  h.Finish();
  h.tile.currentSet = top;
  CTile reference;
  reference.Init();
  reference.CreateFromCatalogue(2, 0);
  EXPECT_TRUE(h.tile.LocateSets());
  ASSERT_TRUE(h.tile.components[0].discsValid);
  ASSERT_TRUE(h.tile.components[1].discsValid);
  // Locating the top set does not move the bottom's disc.
  EXPECT_EQ(reference.currentSet->radius, bottom->radius);
  EXPECT_EQ(reference.currentSet->centre.x, bottom->centre.x);
  EXPECT_EQ(reference.currentSet->centre.y, bottom->centre.y);
  const std::vector<CVector2> points = Sample(bottom, 3000);
  EXPECT_LE(Farthest(points, bottom->centre), bottom->radius * 1.02);
  EXPECT_LE(Farthest(points, top->centre), top->radius * 1.02);
  EXPECT_NEAR(4 * top->radius, h.tile.position.s, 1e-12);
}

TEST(LocateSets, SetWithoutEdgesLeavesItsComponentWithoutDiscs) {
  HandTile h(CatalogueSystem(2, 0));
  CIfsSet* top = h.Set();
  CIfsSet* empty = h.Set();
  CIfsSet* good = h.Set();
  h.Edge(top, h.Map(0, 1), empty);
  h.Edge(top, h.Map(0, 1), good);
  h.Edge(good, h.Map(0, 1), good);
  h.Edge(good, h.Map(0, 1, CVector2(0, 1)), good);
  h.Finish();
  h.tile.currentSet = top;
  EXPECT_TRUE(h.tile.LocateSets());  // the good component has discs
  EXPECT_FALSE(empty->component->discsValid);
  EXPECT_TRUE(good->component->discsValid);
  EXPECT_FALSE(top->component->discsValid);
  EXPECT_EQ(-1.0, h.tile.position.s);  // current set without disc: view not placed
}

TEST(LocateSets, CycleOfPowerZeroMapsFailsWithoutHanging) {
  HandTile h(CatalogueSystem(2, 0));
  CIfsSet* a = h.Set();
  CIfsSet* b = h.Set();
  h.Edge(a, h.Map(0, 0), b);
  h.Edge(b, h.Map(0, 0, CVector2(1, 0)), a);
  h.Edge(b, h.Map(2, 0), a);
  h.Finish();
  h.tile.currentSet = a;
  EXPECT_FALSE(h.tile.LocateSets());
  EXPECT_FALSE(h.tile.components[0].discsValid);
}

TEST(LocateSets, IsometriesThatNeverShrinkFailInTheRadiusFrames) {
  // A rotation of power 0 with a fixed point: centres exist, but no composition shrinks.
  HandTile h(nullptr);
  CIfsSet* s = h.Set();
  CIfsMap* f = h.Map(0, 0);
  CIfsMap* g = h.Map(0, 0);
  f->geometry.m = CMatrix2(0, -1, 1, 0);
  g->geometry.m = CMatrix2(0.5, 0, 0, 0.5);
  h.Edge(s, f, s);
  h.Edge(s, g, s);
  h.Finish();
  h.tile.currentSet = s;
  EXPECT_FALSE(h.tile.LocateSets());
  EXPECT_FALSE(h.tile.components[0].discsValid);
}

TEST(ComputeRadii, NeedsValidCentres) {
  CTile tile;
  tile.Init();
  tile.CreateFromCatalogue(2, 0);
  ASSERT_TRUE(tile.components[0].discsValid);
  tile.components[0].discsValid = false;
  EXPECT_FALSE(ComputeRadii(tile.components[0], 0.12));
  EXPECT_FALSE(tile.components[0].discsValid);
}

TEST(ComputeCentres, FailsWhenALowerComponentHasNoDiscs) {
  HandTile h(CatalogueSystem(2, 0));
  CIfsSet* top = h.Set();
  CIfsSet* bottom = h.Set();
  h.Edge(top, h.Map(0, 1), top);
  h.Edge(top, h.Map(0, 1), bottom);
  h.Edge(bottom, h.Map(0, 1), bottom);
  h.Edge(bottom, h.Map(0, 1, CVector2(0, 1)), bottom);
  h.Finish();
  for (CIfsSet* s = h.tile.sets; s; s = s->next) s->mark = -1;
  ASSERT_EQ(top, h.tile.components[1].firstSet);
  EXPECT_FALSE(ComputeCentres(h.tile.components[1], 0.3));
  EXPECT_FALSE(h.tile.components[1].discsValid);
}

// --- bounds of trees too large to walk, and the radius work of a file ---

// Points of the attractor of a one-set tile whose maps share their linear part A (a standard
// digit tile): x = sum of A^k t_k. The one farthest out in direction u takes, at every k, the
// translation that maximises <u, A^k t>; these are the points a disc must hold.
std::vector<CVector2> ExtremePoints(const CTile& tile, int directions) {
  std::vector<const CIfsMap*> maps;
  for (const CIfsEdge* e = tile.sets->edges; e; e = e->next) maps.push_back(e->map);
  const CMatrix2 a = maps[0]->geometry.m;
  std::vector<CVector2> points;
  for (int j = 0; j < directions; ++j) {
    const double angle = 2 * M_PI * (j + 0.5) / directions;
    CVector2 u(std::cos(angle), std::sin(angle));  // (A^k)^T u
    CMatrix2 power = CMatrix2::Identity();         // A^k
    CVector2 x(0, 0);
    for (int k = 0; k < 4000 && u.Length() > 1e-300; ++k) {
      const CIfsMap* best = maps[0];
      double top = -HUGE_VAL;
      for (const CIfsMap* m : maps) {
        const double v = u.x * m->geometry.t.x + u.y * m->geometry.t.y;
        if (v > top) {
          top = v;
          best = m;
        }
      }
      const CVector2 step = power * best->geometry.t;
      x = CVector2(x.x + step.x, x.y + step.y);
      power.MultiplyBy(a);
      u = CVector2(a.a * u.x + a.c * u.y, a.b * u.x + a.d * u.y);
    }
    points.push_back(x);
  }
  return points;
}

TEST(FallbackDiscs, HoldTheExtremePointsOfWeaklyContractingTilesAndLittleMore) {
  // Random samples of these sets stay far inside (their extreme points need rare digit runs),
  // so the discs are checked against the extreme points themselves.
  struct Case {
    int digits, index;
  } cases[] = {{5, 8}, {10, 16}, {10, 17}, {11, 20}, {12, 16}, {12, 19}, {17, 32}, {25, 48}};
  for (const Case& c : cases) {
    CTile tile;
    tile.Init();
    tile.CreateFromCatalogue(c.digits, c.index);
    ASSERT_TRUE(tile.components[0].discsValid) << c.digits << "/" << c.index;
    const CIfsSet* s = tile.sets;
    double farthest = 0;
    for (const CVector2& p : ExtremePoints(tile, 2048)) {
      const double d = std::hypot(p.x - s->centre.x, p.y - s->centre.y);
      EXPECT_LE(d, s->radius) << c.digits << "/" << c.index;
      farthest = std::max(farthest, d);
    }
    EXPECT_LE(s->radius, 1.001 * farthest) << c.digits << "/" << c.index;
  }
}

TEST(FallbackDiscs, KnownExtentsOfTheWidestStandardTiles) {
  // The distance from the centre to the farthest extreme point, to 1e-6.
  struct Case {
    int digits, index;
    double extent;
  } cases[] = {{10, 17, 17.755344}, {11, 20, 22.550795}, {12, 16, 14.321054}};
  for (const Case& c : cases) {
    CTile tile;
    tile.Init();
    tile.CreateFromCatalogue(c.digits, c.index);
    EXPECT_NEAR(tile.sets->radius, c.extent, 2e-6) << c.digits << "/" << c.index;
  }
}

TEST(FallbackDiscs, HoldEverySetOfAWeaklyContractingCycle) {
  // Two sets that lead to each other through the digits of a weakly contracting expansion.
  HandTile h(CatalogueSystem(10, 17));
  CIfsSet* a = h.Set();
  CIfsSet* b = h.Set();
  const CVector2 digits[] = {{0, 0}, {1, 0}, {0, 1}, {-1, 0}, {0, -1}, {1, 1}, {-1, -1}};
  for (int i = 0; i < 7; ++i) h.Edge(a, h.Map(0, 1, digits[i]), i < 4 ? a : b);
  for (int i = 0; i < 7; ++i) h.Edge(b, h.Map(0, 1, digits[6 - i]), i < 3 ? b : a);
  h.Finish();
  h.tile.currentSet = a;
  ASSERT_TRUE(h.tile.LocateSets());
  ASSERT_EQ(1, h.tile.componentCount);
  // Backward chaos game on the graph: a point of the target set mapped by an edge into it.
  std::vector<std::pair<CIfsSet*, CIfsEdge*>> edges;
  for (CIfsSet* s : {a, b})
    for (CIfsEdge* e = s->edges; e; e = e->next) edges.emplace_back(s, e);
  CIfsSet* at = a;
  CVector2 p = a->centre;
  unsigned seed = 11;
  double reach[2] = {0, 0};
  for (int i = 0; i < 400000; ++i) {
    std::vector<std::pair<CIfsSet*, CIfsEdge*>*> into;
    for (auto& e : edges)
      if (e.second->target == at) into.push_back(&e);
    seed = seed * 1103515245u + 12345u;
    auto* step = into[(seed >> 16) % into.size()];
    p = step->second->map->geometry.Apply(p);
    at = step->first;
    if (i < 1000) continue;
    const int k = at == a ? 0 : 1;
    reach[k] = std::max(reach[k], std::hypot(p.x - at->centre.x, p.y - at->centre.y));
  }
  EXPECT_LE(reach[0], a->radius);
  EXPECT_LE(reach[1], b->radius);
  EXPECT_GT(reach[0], 0.5 * a->radius);
  EXPECT_GT(reach[1], 0.5 * b->radius);
}

TEST(FallbackDiscs, HoldEverySetOfADenseSetGraph) {
  // 100 sets of 100 edges each, all with the maps of the 3-digit tile: every set's attractor
  // is that tile, whose tree of compositions is far too wide to walk here.
  CTile start;
  start.Init();
  start.CreateFromCatalogue(3, 0);
  std::string text = *GetIfsText(start, kFormatInternal);
  std::string sets;
  const int n = 100;
  for (int i = 0; i < n; ++i) {
    sets += "s" + std::to_string(i) + "=";
    for (int j = 0; j < 100; ++j) {
      if (j) sets += "+";
      sets += "m" + std::to_string(j % 3) + "(s" + std::to_string((i * 31 + j * 17) % n) + ")";
    }
    sets += "\r\n";
  }
  const std::string one = "s0=m0(s0)+m1(s0)+m2(s0)\r\n";
  const size_t at = text.find(one);
  ASSERT_NE(std::string::npos, at);
  text.replace(at, one.size(), sets);
  auto tiles = ReadTiles(text);
  ASSERT_EQ(1u, tiles.size());
  const CTile& dense = *tiles[0];
  ASSERT_EQ(1, dense.componentCount);
  ASSERT_TRUE(dense.components[0].discsValid);
  const std::vector<CVector2> points = ExtremePoints(start, 2048);
  for (const CIfsSet* s = dense.sets; s; s = s->next) {
    double farthest = 0;
    for (const CVector2& p : points) {
      const double d = std::hypot(p.x - s->centre.x, p.y - s->centre.y);
      EXPECT_LE(d, s->radius) << s->index;
      farthest = std::max(farthest, d);
    }
    EXPECT_LE(s->radius, 1.001 * farthest) << s->index;
  }
}

struct Disc {
  double x, y, r;
  bool valid;
  bool operator==(const Disc&) const = default;
};

std::vector<Disc> Discs(const CTile& tile) {
  std::vector<Disc> out;
  for (const CIfsSet* s = tile.sets; s; s = s->next)
    out.push_back({s->centre.x, s->centre.y, s->radius, s->component && s->component->discsValid});
  return out;
}

TEST(RadiusBudget, WalksThatFitGiveTheSameDiscsAndSpendTheirWork) {
  struct Case {
    int digits, index;
  } cases[] = {{3, 0}, {5, 1}, {11, 14}, {10, 17}};
  for (const Case& c : cases) {
    CTile alone;
    alone.Init();
    alone.CreateFromCatalogue(c.digits, c.index);
    CTile shared;
    shared.Init();
    shared.CreateFromCatalogue(c.digits, c.index);
    CRadiusBudget budget;
    shared.radiusBudget = &budget;
    shared.LocateSets();
    shared.radiusBudget = nullptr;
    EXPECT_EQ(Discs(alone), Discs(shared)) << c.digits << "/" << c.index;
    EXPECT_LT(budget.remaining, CRadiusBudget::kPerFile) << c.digits << "/" << c.index;
    EXPECT_GT(budget.remaining, 0) << c.digits << "/" << c.index;
  }
}

TEST(RadiusBudget, ASpentBudgetLeavesSimpleTilesAloneAndHardOnesWithoutDiscs) {
  struct Case {
    int digits, index;
    bool keeps;
  } cases[] = {{2, 0, true}, {3, 0, true}, {10, 17, false}, {11, 14, false}};
  for (const Case& c : cases) {
    CTile alone;
    alone.Init();
    alone.CreateFromCatalogue(c.digits, c.index);
    CTile late;
    late.Init();
    late.CreateFromCatalogue(c.digits, c.index);
    CRadiusBudget budget;
    budget.remaining = 0;
    late.radiusBudget = &budget;
    EXPECT_EQ(c.keeps, late.LocateSets()) << c.digits << "/" << c.index;
    late.radiusBudget = nullptr;
    if (c.keeps) {
      EXPECT_EQ(Discs(alone), Discs(late)) << c.digits << "/" << c.index;
    }
    EXPECT_EQ(c.keeps, late.components[0].discsValid);
    // What a component may still spend is bounded by its edges.
    EXPECT_GE(budget.remaining, -128 * c.digits) << c.digits << "/" << c.index;
    // Located again on its own, as the Tile menu does, it gets the full discs.
    late.LocateSets();
    EXPECT_EQ(Discs(alone), Discs(late)) << c.digits << "/" << c.index;
  }
}

TEST(RadiusBudget, AFileOfHardBlocksYieldsAllItsTiles) {
  CTile hard;
  hard.Init();
  hard.CreateFromCatalogue(10, 17);
  const std::string block = *GetIfsText(hard, kFormatInternal) + "\r\n";
  std::string file;
  const int count = 300;
  for (int i = 0; i < count; ++i) file += block;
  auto one = ReadTiles(block);
  ASSERT_EQ(1u, one.size());
  auto tiles = ReadTiles(file);
  ASSERT_EQ(static_cast<size_t>(count), tiles.size());
  for (const auto& tile : tiles) {
    ASSERT_NE(nullptr, tile->numberSystem);
    EXPECT_STREQ("default", tile->Name());
    EXPECT_EQ(10, tile->currentSet->edgeCount);
    EXPECT_EQ(nullptr, tile->radiusBudget);
    EXPECT_EQ(hard.position.s > 0, tile->position.s > 0);
  }
  // The first tiles get what a file of one would give; the budget runs out long before the end.
  EXPECT_EQ(Discs(*one[0]), Discs(*tiles[0]));
  EXPECT_TRUE(tiles[0]->components[0].discsValid);
  CTile& last = *tiles.back();
  EXPECT_FALSE(last.components[0].discsValid);
  last.LocateSets();
  EXPECT_EQ(Discs(*one[0]), Discs(last));
}

TEST(RadiusBudget, OrdinaryFilesReadAsTheirTilesLocateAlone) {
  for (const char* name : {"boundary_three_tiles.ifs", "render_twin.ifs", "render_two_tiles.ifs",
                           "render_undrawable.ifs"}) {
    std::string path = std::string(QUILTOR_TEST_DATA) + "/" + name;
    FILE* f = std::fopen(path.c_str(), "rb");
    ASSERT_NE(nullptr, f) << path;
    std::string text;
    char buffer[4096];
    for (size_t n; (n = std::fread(buffer, 1, sizeof buffer, f)) > 0;) text.append(buffer, n);
    std::fclose(f);
    auto tiles = ReadTiles(text);
    ASSERT_FALSE(tiles.empty()) << name;
    for (auto& tile : tiles) {
      const std::vector<Disc> read = Discs(*tile);
      tile->LocateSets();
      EXPECT_EQ(read, Discs(*tile)) << name;
    }
  }
}

}  // namespace
