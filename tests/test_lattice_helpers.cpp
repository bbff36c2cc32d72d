/*
 * Tests that take a linked list of plane maps from their determinants to a common expansion and a
 * symmetry group. AssignPowers writes an integer power into the maps and RootExpansion reads it,
 * so a test calls AssignPowers first or sets the powers by hand. CommonDigitCount and
 * DeriveCandidate are given lists without that step. ClassifyGroup needs no list: it turns the
 * rotation and reflection of a candidate into an order and a tolerance. The helpers at the top
 * build the lists and matrices that the tests share.
 */
#include <gtest/gtest.h>

#include <algorithm>
#include <climits>
#include <cmath>
#include <vector>

#include "core/LatticeHelpers.h"
#include "core/Tile.h"

namespace {

// A map list of plane matrices (translations play no part here), linked in the given order.
struct MapList {
  // Sized once in the constructor, because the next pointers aim into this buffer. Moving a
  // MapList, as push_back does for the case tables below, hands over the same buffer and keeps the
  // links valid; a copy gets a buffer of its own, and growth after linking could leave the links
  // dangling.
  std::vector<CIfsMap> maps;

  explicit MapList(std::initializer_list<CMatrix2> matrices) {
    maps.resize(matrices.size());
    size_t i = 0;
    for (const CMatrix2& m : matrices) {
      maps[i].geometry.m = m;
      maps[i].index = static_cast<int>(i);
      ++i;
    }
    // Written as k + 1 < size so that an empty list does not wrap the unsigned size around. The
    // last map keeps the next it was constructed with.
    for (size_t k = 0; k + 1 < maps.size(); ++k) maps[k].next = &maps[k + 1];
  }
  CIfsMap* head() { return maps.empty() ? nullptr : &maps[0]; }
};

CMatrix2 Scalar(double x) { return CMatrix2(x, 0, 0, x); }
CMatrix2 Rotation(double angle) {
  return CMatrix2(std::cos(angle), -std::sin(angle), std::sin(angle), std::cos(angle));
}
// Works on its own copy of m. The result of Invert is dropped, so the argument must be regular; a
// singular one would come back as its adjugate.
CMatrix2 Inverse(CMatrix2 m) {
  m.Invert();
  return m;
}

// Determinant 0.25 + 0.25 = 0.5. The exact inverse is the matrix below, with determinant 2 and
// trace 2.
const CMatrix2 kTwinContraction(0.5, 0.5, -0.5, 0.5);
const CMatrix2 kTwinExpansion(1, -1, 1, 1);
// A quarter turn (determinant 1) and, below it, a reflection (determinant -1). Both preserve area,
// so they add symmetry to a list but no scaling.
const CMatrix2 kS4(0, -1, 1, 0);
const CMatrix2 kR4(1, 0, 0, -1);

void ExpectMatrixNear(const CMatrix2& expected, const CMatrix2& actual, double tolerance = 1e-9) {
  EXPECT_NEAR(expected.a, actual.a, tolerance);
  EXPECT_NEAR(expected.b, actual.b, tolerance);
  EXPECT_NEAR(expected.c, actual.c, tolerance);
  EXPECT_NEAR(expected.d, actual.d, tolerance);
}

// --- AssignPowers ---

TEST(AssignPowers, QuarterAndEighthGivePowersTwoAndThree) {
  MapList list{Scalar(0.5), CMatrix2(0.5, 0, 0, 0.25)};  // det 1/4 and 1/8
  ASSERT_TRUE(AssignPowers(list.head(), 0.01));
  // The logarithms -1.386 and -2.079 stand as 2 : 3, so the powers count factors of the common
  // ratio 1/2.
  EXPECT_EQ(2, list.maps[0].power);
  EXPECT_EQ(3, list.maps[1].power);
  // The ratios hold the logarithms as scratch.
  EXPECT_NEAR(std::log(0.25), list.maps[0].ratio, 1e-12);
  EXPECT_NEAR(std::log(0.125), list.maps[1].ratio, 1e-12);
}

TEST(AssignPowers, EqualDeterminantsGivePowerOne) {
  // The third map has another shape but the same determinant 0.5, and only the determinant matters
  // for the power.
  MapList list{kTwinContraction, kTwinContraction, CMatrix2(0.5, 0, 0, 1)};
  ASSERT_TRUE(AssignPowers(list.head(), 0.01));
  for (const CIfsMap& m : list.maps) EXPECT_EQ(1, m.power);
}

TEST(AssignPowers, ExpansionsGetNegativePowers) {
  MapList list{Scalar(2), CMatrix2(2, 0, 0, 4)};  // det 4 and 8
  ASSERT_TRUE(AssignPowers(list.head(), 0.01));
  // Counted in the base 1/2 again: 4 is (1/2)^-2 and 8 is (1/2)^-3.
  EXPECT_EQ(-2, list.maps[0].power);
  EXPECT_EQ(-3, list.maps[1].power);
}

TEST(AssignPowers, AreaPreservingMapGetsPowerZero) {
  MapList list{kS4, Scalar(0.5)};
  ASSERT_TRUE(AssignPowers(list.head(), 0.01));
  // Determinant 1 has logarithm 0 and fits as power 0. The other map then has the only nonzero
  // logarithm, so its determinant 1/4 is itself the base and gets power 1.
  EXPECT_EQ(0, list.maps[0].power);
  EXPECT_EQ(1, list.maps[1].power);
}

TEST(AssignPowers, Failures) {
  EXPECT_FALSE(AssignPowers(nullptr, 0.01));
  struct Case {
    const char* what;
    MapList list;
  };
  std::vector<Case> cases;
  cases.push_back({"singular", MapList{Scalar(0.5), CMatrix2(1, 2, 2, 4)}});
  cases.push_back({"all area preserving", MapList{kS4, kR4}});
  // Determinants 0.5 and 0.3 have logarithms -0.693 and -1.204, a ratio of about 1.74 that must
  // not be forced into integers.
  cases.push_back({"ratios not integral", MapList{Scalar(std::sqrt(0.5)), CMatrix2(0.3, 0, 0, 1)}});
  // Determinant 1.002 has logarithm 0.002, under the tolerance 0.01, so the map counts as area
  // preserving.
  cases.push_back({"largest log below tolerance", MapList{Scalar(1.001)}});
  cases.push_back({"NaN", MapList{Scalar(0.5), CMatrix2(NAN, 0, 0, 0.5)}});
  cases.push_back({"NaN only", MapList{CMatrix2(NAN, 0, 0, NAN)}});
  cases.push_back({"infinite", MapList{Scalar(0.5), CMatrix2(INFINITY, 0, 0, 1)}});
  for (Case& c : cases) {
    // A power left over from earlier use must not turn a failure into a success.
    c.list.maps[0].power = 7;
    EXPECT_FALSE(AssignPowers(c.list.head(), 0.01)) << c.what;
  }
  // A NaN map does not get a power taken from a NaN ratio.
  MapList nan{Scalar(0.5), CMatrix2(NAN, 0, 0, 0.5)};
  EXPECT_FALSE(AssignPowers(nan.head(), 0.01));
  EXPECT_EQ(0, nan.maps[1].power);
}

// --- RootExpansion ---

TEST(RootExpansion, CombinesPowersTwoAndThreeIntoPowerOne) {
  MapList list{Scalar(0.5), CMatrix2(0.5, 0, 0, 0.25)};
  ASSERT_TRUE(AssignPowers(list.head(), 0.01));
  CMatrix2 e;
  // Power 3 minus power 2 gives 1: diag(0.5, 0.25) times the inverse of Scalar(0.5) is diag(1,
  // 0.5), and its inverse diag(1, 2) is the expansion.
  ASSERT_TRUE(RootExpansion(list.head(), e));
  EXPECT_NEAR(2.0, std::fabs(e.Det()), 1e-12);
  ExpectMatrixNear(CMatrix2(1, 0, 0, 2), e);
}

TEST(RootExpansion, PowerOneMapIsInverted) {
  MapList list{kTwinContraction, kTwinContraction};
  ASSERT_TRUE(AssignPowers(list.head(), 0.01));
  CMatrix2 e;
  ASSERT_TRUE(RootExpansion(list.head(), e));
  ExpectMatrixNear(kTwinExpansion, e);
}

TEST(RootExpansion, NegativePowerMapIsTakenAsIs) {
  MapList list{CMatrix2(2, 1, -1, 1)};
  // Set by hand in place of AssignPowers. The determinant is 2 + 1 = 3, so the matrix already
  // expands and must come back without inversion.
  list.maps[0].power = -1;
  CMatrix2 e;
  ASSERT_TRUE(RootExpansion(list.head(), e));
  ExpectMatrixNear(CMatrix2(2, 1, -1, 1), e);
}

TEST(RootExpansion, Failures) {
  MapList common{Scalar(0.5), Scalar(0.25)};
  // Sums and differences of the powers 2 and 4 are even, so power 1 cannot be reached.
  common.maps[0].power = 2;
  common.maps[1].power = 4;
  CMatrix2 e(9, 9, 9, 9);
  EXPECT_FALSE(RootExpansion(common.head(), e));
  MapList none{kS4, kR4};
  EXPECT_FALSE(RootExpansion(none.head(), e));
  MapList huge{Scalar(0.5)};
  huge.maps[0].power = 1000;
  EXPECT_FALSE(RootExpansion(huge.head(), e));
  EXPECT_FALSE(RootExpansion(nullptr, e));
  // The failing calls above all received this e and must leave the caller's matrix untouched.
  EXPECT_EQ(CMatrix2(9, 9, 9, 9), e);
}

// --- CommonDigitCount ---

TEST(CommonDigitCount, CountsOfLatticeTiles) {
  MapList twin{kTwinContraction, kTwinContraction};
  EXPECT_EQ(2, CommonDigitCount(twin.head(), 0.01));
  // The matrix before inversion has determinant 2 + 1 = 3, which is the digit count expected
  // below.
  const CMatrix2 hex = Inverse(CMatrix2(2, 1, -1, 1));
  MapList startup{hex, hex, hex};
  EXPECT_EQ(3, CommonDigitCount(startup.head(), 0.01));
  MapList square{Scalar(0.5), Scalar(0.5), Scalar(0.5), Scalar(0.5)};
  EXPECT_EQ(4, CommonDigitCount(square.head(), 0.01));
  // Determinants 1/4 and 1/8 share the root 1/2, so the count is 2 although neither map alone has
  // that determinant.
  MapList mixed{Scalar(0.5), CMatrix2(0.5, 0, 0, 0.25)};
  EXPECT_EQ(2, CommonDigitCount(mixed.head(), 0.01));
  MapList withRotation{Scalar(0.5), kS4};
  EXPECT_EQ(4, CommonDigitCount(withRotation.head(), 0.01));
  // A group part with reflection (power 0, real eigenvalues) is accepted.
  MapList withReflection{Scalar(0.5), kR4};
  EXPECT_EQ(4, CommonDigitCount(withReflection.head(), 0.01));
}

TEST(CommonDigitCount, RejectsWhatIsNoLatticeIfs) {
  struct Case {
    const char* what;
    MapList list;
  };
  std::vector<Case> cases;
  cases.push_back(
      {"determinants 0.5 and 0.3", MapList{CMatrix2(0.5, 0, 0, 1), CMatrix2(0.3, 0, 0, 1)}});
  cases.push_back({"count not integral", MapList{Scalar(std::sqrt(1 / 2.5))}});
  // The inverse diag(2.5, 0.8) has the integral determinant 2 but trace 3.3; a matrix that maps a
  // lattice into itself has both integral.
  cases.push_back({"trace not integral", MapList{CMatrix2(0.4, 0, 0, 1.25)}});  // det 1/2
  cases.push_back({"rotation of order 6 at power 0", MapList{Scalar(0.5), Rotation(M_PI / 3)}});
  cases.push_back({"not expanding", MapList{CMatrix2(1, 0, 0, 0.5)}});  // inverse trace 3 > 2
  cases.push_back({"singular", MapList{CMatrix2(0, 0, 0, 0)}});
  cases.push_back({"NaN", MapList{CMatrix2(NAN, NAN, NAN, NAN), Scalar(0.5)}});
  for (Case& c : cases) EXPECT_EQ(0, CommonDigitCount(c.list.head(), 0.01)) << c.what;
  EXPECT_EQ(0, CommonDigitCount(nullptr, 0.01));
}

// --- IsExpandingPoly ---

TEST(IsExpandingPoly, OnlyTheUpperBoundOfTheTraceIsTested) {
  struct Case {
    int d, t;
    bool expected;
  };
  // For x*x - t*x + d the limit is t <= d when d >= 2 and t <= -d - 2 when d <= -2, so d = -3
  // allows 1 but not 2; smaller |d| fails. The pair (5, -9) passes although the polynomial is -3
  // at x = -1. The last two rows guard against overflow: neither -INT_MIN nor INT_MAX + 1 fits an
  // int.
  const Case cases[] = {{2, 2, true},
                        {2, 3, false},
                        {3, 3, true},
                        {-3, 1, true},
                        {-3, 2, false},
                        {1, 0, false},
                        {5, -9, true},
                        {0, 0, false},
                        {-1, -5, false},
                        {-2, 0, true},
                        {-2, 1, false},
                        {INT_MIN, 0, true},
                        {INT_MAX, INT_MAX, true}};
  for (const Case& c : cases) EXPECT_EQ(c.expected, IsExpandingPoly(c.d, c.t)) << c.d << " " << c.t;
}

// --- DeriveCandidate ---

TEST(DeriveCandidate, TwoEqualTwinMaps) {
  MapList list{kTwinContraction, kTwinContraction};
  // A translation on one map only: the linear parts alone decide the result.
  list.maps[0].geometry.t = CVector2(3, 4);
  CTileCandidate c;
  c.kind = 2;
  ASSERT_TRUE(DeriveCandidate(c, list.head(), 0.1));
  EXPECT_EQ(1, list.maps[0].power);
  EXPECT_EQ(1, list.maps[1].power);
  ExpectMatrixNear(kTwinExpansion, c.expansion);
  // Equal maps differ by no symmetry, yet the half turn is expected, giving order 2; -I maps every
  // lattice onto itself.
  ExpectMatrixNear(CMatrix2(-1, 0, 0, -1), c.rotation);
  EXPECT_EQ(CMatrix2::Identity(), c.reflection);
  EXPECT_EQ(2, c.order);
  EXPECT_EQ(0.1, c.tolerance);
  EXPECT_EQ(2, c.kind);  // left as it was
}

TEST(DeriveCandidate, QuarterTurnsGiveTheSquareRotationGroup) {
  MapList list{kTwinContraction, kS4 * kTwinContraction};
  CTileCandidate c;
  ASSERT_TRUE(DeriveCandidate(c, list.head(), 0.1));
  EXPECT_EQ(4, c.order);
  EXPECT_NEAR(0.0, c.rotation.Trace(), 1e-12);
  EXPECT_NEAR(1.0, c.rotation.Det(), 1e-12);
  EXPECT_EQ(CMatrix2::Identity(), c.reflection);
  // The products with the four rotations have traces 2, -2, -2 and 2. Two of them tie, so trace
  // and determinant are checked instead of the entries.
  EXPECT_NEAR(2.0, c.expansion.Trace(), 1e-12);  // largest trace among E times rotations
  EXPECT_NEAR(2.0, c.expansion.Det(), 1e-12);
}

TEST(DeriveCandidate, ReflectionMakesTheOrderNegative) {
  // R4 and the half turn alone make two rotations. Conjugated by the expansion, R4 becomes (0, 1,
  // 1, 0), and the product of these two reflections is a quarter turn, hence four rotations.
  MapList list{kTwinContraction, kR4 * kTwinContraction};
  CTileCandidate c;
  ASSERT_TRUE(DeriveCandidate(c, list.head(), 0.1));
  EXPECT_EQ(-4, c.order);
  EXPECT_NEAR(-1.0, c.reflection.Det(), 1e-12);
  EXPECT_NEAR(0.0, c.rotation.Trace(), 1e-12);
}

TEST(DeriveCandidate, OrientationReversingExpansionIsTurnedByTheReflection) {
  // E = (1, 1, 1, -1) has det -2; with a reflection in the group the expansion is turned into
  // an orientation-preserving one.
  const CMatrix2 e(1, 1, 1, -1);
  const CMatrix2 m = Inverse(e);
  // The factor R4 brings the reflection into the group. E * R4 is (1, -1, 1, 1) with determinant
  // 2, the sign the test asks for.
  MapList list{m, kR4 * m};
  CTileCandidate c;
  ASSERT_TRUE(DeriveCandidate(c, list.head(), 0.1));
  EXPECT_LT(c.order, 0);
  EXPECT_GT(c.expansion.Det(), 0);
  EXPECT_NEAR(2.0, c.expansion.Det(), 1e-12);
}

TEST(DeriveCandidate, Failures) {
  CTileCandidate c;
  // A shear generates no finite group: the list overflows.
  MapList shear{kTwinContraction, CMatrix2(1, 1, 0, 1) * kTwinContraction};
  EXPECT_FALSE(DeriveCandidate(c, shear.head(), 0.1));
  // Nor does a rotation far from every other when the tolerance is tight.
  MapList irrational{kTwinContraction, Rotation(1.0) * kTwinContraction};
  EXPECT_FALSE(DeriveCandidate(c, irrational.head(), 0.001));
  MapList noPowers{kS4};
  EXPECT_FALSE(DeriveCandidate(c, noPowers.head(), 0.1));
  MapList nan{kTwinContraction, CMatrix2(NAN, 0.5, -0.5, 0.5)};
  EXPECT_FALSE(DeriveCandidate(c, nan.head(), 0.1));
  EXPECT_FALSE(DeriveCandidate(c, nullptr, 0.1));
}

// --- ClassifyGroup ---

TEST(ClassifyGroup, OrdersAndTolerances) {
  struct Case {
    const char* what;
    CMatrix2 rotation;
    CMatrix2 reflection;
    int order;
    double tolerance;  // < 0: the deviation of 2 pi / angle from the order
  };
  const double c36 = std::cos(M_PI / 5), s36 = std::sin(M_PI / 5);
  // The trace is 2 cos(angle), so 0, 1 and -1 mean orders 4, 6 and 3, and a reflection makes the
  // order negative. An exact trace gives tolerance 0 even with determinant 2. For trace 3.5 the
  // excess over 2 and the determinant's distance from 1 are both 1.5.
  const Case cases[] = {
      {"quarter turn", kS4, CMatrix2::Identity(), 4, 0},
      {"hexagonal", CMatrix2(1, 1, -1, 0), CMatrix2::Identity(), 6, 0},
      {"order 3", CMatrix2(0, -1, 1, -1), CMatrix2::Identity(), 3, 0},
      {"identity", CMatrix2::Identity(), CMatrix2::Identity(), 1, 0},
      {"half turn", CMatrix2(-1, 0, 0, -1), CMatrix2::Identity(), 2, 0},
      {"with reflection", kS4, kR4, -4, 0},
      {"hexagonal with reflection", CMatrix2(1, 1, -1, 0), CMatrix2(1, 1, 0, -1), -6, 0},
      {"36 degrees", CMatrix2(c36, -s36, s36, c36), CMatrix2::Identity(), 10, -1},
      {"exact trace, det 2", CMatrix2(0, -2, 1, 0), CMatrix2::Identity(), 4, 0},
      {"trace above 2", CMatrix2(2.5, 0, 0, 1), CMatrix2::Identity(), 1, 1.5},
      {"trace below -2", CMatrix2(-2.25, 0, 0, -1), CMatrix2::Identity(), 2, 1.25},
  };
  for (const Case& c : cases) {
    CTileCandidate cand;
    cand.rotation = c.rotation;
    cand.reflection = c.reflection;
    // A nonzero start value shows that the tolerance is replaced, not merely raised.
    cand.tolerance = 5;
    ClassifyGroup(cand);
    EXPECT_EQ(c.order, cand.order) << c.what;
    if (c.tolerance >= 0) {
      EXPECT_DOUBLE_EQ(c.tolerance, cand.tolerance) << c.what;
    } else {
      // Trace 1.618 gives an angle of 0.628 and so x close to 10; rounding leaves a tiny
      // deviation, recomputed here because it cannot be written as a literal.
      const double x = 2 * M_PI / std::fabs(std::acos(c.rotation.Trace() / 2));
      const double expected = std::max(std::fabs(x - c.order), std::fabs(1 - c.rotation.Det()));
      EXPECT_DOUBLE_EQ(expected, cand.tolerance) << c.what;
      EXPECT_LT(cand.tolerance, 1e-9) << c.what;
    }
  }
}

TEST(ClassifyGroup, DeterminantDeviationRaisesTheTolerance) {
  CTileCandidate cand;
  const double c = std::cos(2 * M_PI / 5), s = std::sin(2 * M_PI / 5);
  cand.rotation = CMatrix2(c, -s, s, c);
  cand.rotation.Scale(1.1);  // det 1.21, trace no longer that of a rotation of order 5
  cand.reflection = CMatrix2::Identity();
  ClassifyGroup(cand);
  // The scaled trace 0.68 reads as 5.13 steps per turn, a deviation of 0.13, so the determinant's
  // 0.21 is the larger one.
  EXPECT_GE(cand.tolerance, 0.21 - 1e-12);
}

TEST(ClassifyGroup, HostileRotationsStayBounded) {
  CTileCandidate tiny;
  // The angle is about 0.00014, which would mean an order near 44000; the result must stay within
  // 99.
  tiny.rotation = CMatrix2(0.99999999, 0, 0, 0.99999999);  // trace just below 2
  tiny.reflection = kR4;
  ClassifyGroup(tiny);
  EXPECT_LT(tiny.order, 0);
  EXPECT_GE(tiny.order, -99);
  EXPECT_GT(tiny.tolerance, 0);

  CTileCandidate nan;
  nan.rotation = CMatrix2(NAN, 0, 0, 1);
  nan.reflection = CMatrix2::Identity();
  ClassifyGroup(nan);
  EXPECT_EQ(1, nan.order);
  // NaN compares unequal to 0, so a NaN tolerance passes this check as well.
  EXPECT_NE(0.0, nan.tolerance);  // never taken for an exact system

  CTileCandidate inf;
  inf.rotation = CMatrix2(INFINITY, 0, 0, 1);
  inf.reflection = CMatrix2::Identity();
  ClassifyGroup(inf);
  EXPECT_EQ(1, inf.order);
  EXPECT_NE(0.0, inf.tolerance);
}

}  // namespace
