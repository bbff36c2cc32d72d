// The growth of small graph-directed parts, against rates worked out by hand.
#include <gtest/gtest.h>

#include <cmath>
#include <string>
#include <vector>

#include "exact/CertifiedGrowth.h"

namespace {

std::string BallText(const arb_t x) {
  char* text = arb_get_str(x, 30, ARB_STR_NO_RADIUS);
  std::string out = text;
  flint_free(text);
  return out;
}

// The root of 2 x^3 + x - 1 near 0.59, by Newton's method in long doubles.
long double TwinDragonRate() {
  long double x = 0.59L;
  for (int i = 0; i < 20; ++i) x -= (2 * x * x * x + x - 1) / (6 * x * x + 1);
  return x;
}

struct Case {
  const char* what;
  std::vector<std::vector<std::pair<int, int>>> rows;  // (target, power)
  const char* polynomial;                              // minimal polynomial of the rate
  long double rate;
};

TEST(ExactGrowth, RatesOfSmallPartsAreRootsOfTheirPolynomials) {
  const Case cases[] = {
      // a -> a, a -> b, b -> a: det(I - M) = 1 - x - x^2, the golden section.
      {"two sets", {{{0, 1}, {1, 1}}, {{0, 1}}}, "x^2 + x - 1", (std::sqrt(5.0L) - 1) / 2},
      // One set, two maps of power 1 and one of power 2: 2x + x^2 = 1.
      {"powers 1, 1, 2", {{{0, 1}, {0, 1}, {0, 2}}}, "x^2 + 2*x - 1", std::sqrt(2.0L) - 1},
      // a -> b of power 0: M = [[x, 1], [x, x]], det = (1 - x)^2 - x.
      {"a power 0",
       {{{0, 1}, {1, 0}}, {{0, 1}, {1, 1}}},
       "x^2 - 3*x + 1",
       (3 - std::sqrt(5.0L)) / 2},
      // Two maps of power 1: x = 1/2, a dyadic rate that bisection can meet exactly.
      {"two maps", {{{0, 1}, {0, 1}}}, "2*x - 1", 0.5L},
      // Three maps of power 1: x = 1/3, a linear factor.
      {"three maps", {{{0, 1}, {0, 1}, {0, 1}}}, "3*x - 1", 1.0L / 3},
      // One set with powers 1, 3, 3: x + 2 x^3 = 1, the twin dragon's rate (x = 1 / rho with
      // rho^3 = rho^2 + 2).
      {"powers 1, 3, 3", {{{0, 1}, {0, 3}, {0, 3}}}, "2*x^3 + x - 1", TwinDragonRate()},
      // A cycle: rate exactly 1.
      {"cycle", {{{1, 1}}, {{0, 2}}}, "x - 1", 1.0L},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.what);
    CPowerGraph graph;
    graph.rows = c.rows;
    const double guess = PartRate(graph);
    EXPECT_NEAR(guess, static_cast<double>(c.rate), 1e-12);
    CPartGrowth exact;
    EncloseRate(graph, guess, CGrowthLimits{}, exact);
    ASSERT_TRUE(exact.ok) << exact.failure;
    ASSERT_TRUE(exact.hasPolynomial);
    EXPECT_EQ(PolynomialText(exact.polynomial.v, "x"), c.polynomial);
    EXPECT_TRUE(arb_is_exact(exact.rate.v) || arb_rel_accuracy_bits(exact.rate.v) >= 150)
        << BallText(exact.rate.v);
    EXPECT_NEAR(static_cast<double>(std::strtold(BallText(exact.rate.v).c_str(), nullptr) - c.rate),
                0.0, 1e-18);

    CGrowthLimits noPolynomial;
    noPolynomial.maxSets = 0;
    CPartGrowth bracket;
    EncloseRate(graph, guess, noPolynomial, bracket);
    ASSERT_TRUE(bracket.ok) << bracket.failure;
    if (c.rate != 1.0L) {
      EXPECT_FALSE(bracket.hasPolynomial);
    }
    // Both enclosures hold the rate: they overlap.
    EXPECT_TRUE(arb_overlaps(exact.rate.v, bracket.rate.v));
  }
}

}  // namespace
