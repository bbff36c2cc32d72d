/*
 * Unit tests that build number systems from an expansion matrix, a rotation, a reflection and a
 * signed order, then compare the resulting tables with plain matrix arithmetic done in the test.
 * Most tests follow one path: Candidate or the catalogue supplies the input, BuildFromCandidate
 * fills elements, powers and basis, and the lookups, geometry and map functions are then queried
 * on that same object. BuildFromCandidate has to succeed before those queries mean anything, which
 * is why it sits in ASSERT_TRUE. DigitSet is static and takes only an expansion and a basis, so
 * its tests can also run without a built system.
 */
#include <gtest/gtest.h>

#include <climits>
#include <cmath>
#include <cstring>
#include <set>
#include <sstream>
#include <string>
#include <utility>
#include <vector>

#include "core/Catalogue.h"
#include "core/NumberSystem.h"
#include "core/Tile.h"

namespace {

// Matrices are written row by row and act on column vectors. The trailing digit of a rotation is
// its order: kS4 squared is kS2, and kS6 has determinant 1 and trace 1, so its sixth power is kI.
// kR4 and kR6 square to kI and have determinant -1; each is paired with the rotation of the same
// digit.
const CMatrix2 kI(1, 0, 0, 1);
const CMatrix2 kS4(0, -1, 1, 0);
const CMatrix2 kR4(1, 0, 0, -1);
const CMatrix2 kS6(1, 1, -1, 0);
const CMatrix2 kR6(1, 1, 0, -1);
const CMatrix2 kS2(-1, 0, 0, -1);
const double kPi = 3.14159265358979323846;

std::string Text(const CMatrix2& m) {
  std::ostringstream s;
  s << "(" << m.a << ", " << m.b << ", " << m.c << ", " << m.d << ")";
  return s.str();
}

std::string Text(const CVector2& v) {
  std::ostringstream s;
  s << "(" << v.x << ", " << v.y << ")";
  return s.str();
}

// Leaves kind at its default. The default tolerance 0 asks for exact matching, so inputs with
// rounded entries have to pass a positive one. A negative order asks for the reflected elements
// too: order -4 gives the four rotations followed by the same four times r.
CTileCandidate Candidate(const CMatrix2& e, const CMatrix2& s, const CMatrix2& r, int order,
                         double tolerance = 0.0) {
  CTileCandidate c;
  c.expansion = e;
  c.rotation = s;
  c.reflection = r;
  c.order = order;
  c.tolerance = tolerance;
  return c;
}

// Takes the matrix by value because Invert works in place; the caller's matrix stays as it was.
// Callers pass matrices with nonzero determinant.
CMatrix2 Inverse(CMatrix2 m) {
  m.Invert();
  return m;
}

CMatrix2 Rotation(double angle) {
  return CMatrix2(std::cos(angle), -std::sin(angle), std::sin(angle), std::cos(angle));
}

// The tolerance is absolute and applies to each entry separately, so callers comparing very large
// or very small matrices must scale it themselves. A NaN entry fails the check, since no
// comparison with NaN holds.
void ExpectMatrixNear(const CMatrix2& expected, const CMatrix2& actual, double tolerance = 1e-9,
                      const std::string& what = "") {
  EXPECT_NEAR(expected.a, actual.a, tolerance) << what;
  EXPECT_NEAR(expected.b, actual.b, tolerance) << what;
  EXPECT_NEAR(expected.c, actual.c, tolerance) << what;
  EXPECT_NEAR(expected.d, actual.d, tolerance) << what;
}

// The residue class of a lattice point modulo E Z^2: F v mod n, component by component.
std::pair<long long, long long> ResidueKey(const CMatrix2& e, const CVector2& v) {
  // With F the adjugate, F E = det(E) I, so v lies in E Z^2 exactly when both components of F v
  // are divisible by n = |det E|. For E = (2, 1, -1, 1), F is (1, -1, 1, 2) and n is 3: the digit
  // (0, 1) gives (-1, 2), folded to (2, 2), while (0, -1) gives (1, -2), folded to (1, 1). The
  // determinant must be at least 1 in size, or the remainder divides by zero.
  CMatrix2 f = e;
  f.Adjugate();
  const CVector2 w = f * v;
  const long long n = TruncToInt32(std::fabs(e.Det()));
  long long x = static_cast<long long>(std::llround(w.x)) % n;
  long long y = static_cast<long long>(std::llround(w.y)) % n;
  // The C++ remainder takes the sign of the dividend, so -1 % 3 is -1; adding n makes equal
  // classes give equal keys.
  if (x < 0) x += n;
  if (y < 0) y += n;
  return {x, y};
}

// One step of conjugation by E taken |j| times, forward or backward.
int WalkConjugate(const CNumberSystem& ns, int i, int j) {
  // Entry kConjugateWindow of conjugates is the element itself, the next one is E g E^-1 and the
  // previous one E^-1 g E. Walking with just these two entries gives a reference that depends
  // neither on the rest of the window nor on the period reduction in Conjugate. The index i is not
  // checked here, so it must name an existing element.
  const int step = j > 0 ? kConjugateWindow + 1 : kConjugateWindow - 1;
  const int count = j > 0 ? j : -j;
  for (int s = 0; s < count; ++s) i = ns.elements[i].conjugates[step];
  return i;
}

// --- GroupSize ---

TEST(GroupSize, SignedOrderGivesElementCount) {
  // A positive order counts the rotations alone, a negative one doubles its magnitude for the
  // reflections. INT_MIN has no positive counterpart in int, so it is expected to give 0, as an
  // empty group does, while INT_MAX passes through unchanged.
  const struct {
    int order;
    int size;
  } cases[] = {{4, 4},  {-4, 8}, {6, 6},       {-6, 12},          {2, 2}, {-2, 4}, {1, 1},
               {-1, 2}, {0, 0},  {INT_MIN, 0}, {INT_MAX, INT_MAX}};
  for (const auto& c : cases) {
    CNumberSystem ns;
    ns.order = c.order;
    EXPECT_EQ(c.size, ns.GroupSize()) << "order " << c.order;
  }
}

TEST(IsExact, ToleranceExactlyZero) {
  CNumberSystem ns;
  EXPECT_TRUE(ns.IsExact());
  // Even the tiniest positive tolerance makes the system inexact; the test is for equality with
  // zero, not for smallness.
  ns.tolerance = 1e-300;
  EXPECT_FALSE(ns.IsExact());
}

// --- BuildFromCandidate: the catalogue's groups ---

TEST(BuildFromCandidate, TwoDigitSquareGroupOfEight) {
  CNumberSystem ns;
  ASSERT_TRUE(ns.BuildFromCandidate(Candidate(CMatrix2(1, -1, 1, 1), kS4, kR4, -4)));
  EXPECT_EQ(8, ns.elementCount);
  ASSERT_EQ(8u, ns.elements.size());
  // The order of elements is part of the contract: indices 0 to 3 are S^0 to S^3 and indices 4 to
  // 7 are S^k R. Element 5, for instance, is S R = (0, 1, 1, 0). Later tests rely on these
  // indices.
  const CMatrix2 expected[8] = {
      CMatrix2(1, 0, 0, 1),  CMatrix2(0, -1, 1, 0), CMatrix2(-1, 0, 0, -1), CMatrix2(0, 1, -1, 0),
      CMatrix2(1, 0, 0, -1), CMatrix2(0, 1, 1, 0),  CMatrix2(-1, 0, 0, 1),  CMatrix2(0, -1, -1, 0)};
  for (int i = 0; i < 8; ++i) EXPECT_EQ(expected[i], ns.elements[i].latticeMatrix) << i;

  // E turns by 45 degrees, so it commutes with the rotations and leaves 0 to 3 fixed. Conjugating
  // a reflection turns it by twice that angle, a quarter turn, which multiplies it by S on the
  // left: 4 goes to 5, and 7 wraps to 4. Hence the period 4 for reflections. Each reflection is
  // its own inverse, while S and S^3 swap.
  const int forward[8] = {0, 1, 2, 3, 5, 6, 7, 4};
  const int backward[8] = {0, 1, 2, 3, 7, 4, 5, 6};
  const int periods[8] = {1, 1, 1, 1, 4, 4, 4, 4};
  const int inverses[8] = {0, 3, 2, 1, 4, 5, 6, 7};
  for (int i = 0; i < 8; ++i) {
    const CGroupElement& g = ns.elements[i];
    EXPECT_EQ(forward[i], g.conjugates[6]) << i;
    EXPECT_EQ(backward[i], g.conjugates[4]) << i;
    EXPECT_EQ(i, g.conjugates[5]) << i;
    EXPECT_EQ(periods[i], g.forwardPeriod) << i;
    EXPECT_EQ(periods[i], g.backwardPeriod) << i;
    EXPECT_EQ(inverses[i], g.inverse) << i;
  }
  // The window holds the first five steps of the cycle 4 -> 5 -> 6 -> 7 -> 4.
  const int window4[11] = {7, 4, 5, 6, 7, 4, 5, 6, 7, 4, 5};
  for (int k = 0; k < 11; ++k) EXPECT_EQ(window4[k], ns.elements[4].conjugates[k]) << k;
}

TEST(BuildFromCandidate, ThreeDigitHexagonalGroupOfTwelve) {
  CNumberSystem ns;
  ASSERT_TRUE(ns.BuildFromCandidate(Candidate(CMatrix2(2, 1, -1, 1), kS6, kR6, -6)));
  ASSERT_EQ(12, ns.elementCount);
  // g runs through S^k, so the loop checks the layout without a written table: rotation k at index
  // k, its product with R at index 6 + k.
  CMatrix2 g = kI;
  for (int k = 0; k < 6; ++k) {
    EXPECT_EQ(g, ns.elements[k].latticeMatrix) << k;
    EXPECT_EQ(g * kR6, ns.elements[6 + k].latticeMatrix) << k;
    g = g * kS6;
  }
  for (int i = 0; i < 6; ++i) {
    EXPECT_EQ(i, ns.elements[i].conjugates[6]) << i;
    EXPECT_EQ(1, ns.elements[i].forwardPeriod) << i;
  }
  for (int i = 6; i < 12; ++i) {
    EXPECT_EQ(i == 11 ? 6 : i + 1, ns.elements[i].conjugates[6]) << i;
    EXPECT_EQ(6, ns.elements[i].forwardPeriod) << i;
    EXPECT_EQ(6, ns.elements[i].backwardPeriod) << i;
  }
  // Steps are reduced by the period 6. Seven steps forward equal one, 6 to 7; seven steps back
  // equal one, 6 to 11; six steps either way return to 6. Five forward equal one back, which is
  // why 5 gives 11 and -5 gives 7.
  EXPECT_EQ(7, ns.Conjugate(6, 7));
  EXPECT_EQ(11, ns.Conjugate(6, -7));
  EXPECT_EQ(6, ns.Conjugate(6, 6));
  EXPECT_EQ(6, ns.Conjugate(6, -6));
  EXPECT_EQ(11, ns.Conjugate(6, 5));
  EXPECT_EQ(7, ns.Conjugate(6, -5));
}

TEST(BuildFromCandidate, TablesAgreeWithMatrixArithmetic) {
  for (int n = 2; n <= 12; ++n) {
    CCandidateCatalogue catalogue;
    ASSERT_TRUE(catalogue.Build(n));
    for (int e = 0; e < catalogue.count; ++e) {
      const CTileCandidate& c = catalogue.entries[e];
      CNumberSystem ns;
      ASSERT_TRUE(ns.BuildFromCandidate(c)) << n << "/" << e;
      const std::string what = std::to_string(n) + "/" + std::to_string(e);
      // The inverse has fractional entries in general, so the conjugation checks below allow a
      // small error, while products and inverses of elements are compared exactly.
      CMatrix2 ei = Inverse(c.expansion);
      for (int i = 0; i < ns.elementCount; ++i) {
        const CGroupElement& g = ns.elements[i];
        ASSERT_EQ(static_cast<size_t>(ns.elementCount), g.product.size()) << what;
        EXPECT_EQ(kI, ns.elements[g.inverse].latticeMatrix * g.latticeMatrix) << what;
        for (int j = 0; j < ns.elementCount; ++j) {
          // product[j] holds the index of g times element j, in that order. The order matters
          // because reflections do not commute with most rotations: in the group of eight, S R is
          // element 5 but R S is element 7.
          EXPECT_EQ(g.latticeMatrix * ns.elements[j].latticeMatrix,
                    ns.elements[g.product[j]].latticeMatrix)
              << what << " " << i << "*" << j;
        }
        ExpectMatrixNear(c.expansion * g.latticeMatrix * ei,
                         ns.elements[g.conjugates[6]].latticeMatrix, 1e-9, what);
        ExpectMatrixNear(ei * g.latticeMatrix * c.expansion,
                         ns.elements[g.conjugates[4]].latticeMatrix, 1e-9, what);
        EXPECT_LE(g.forwardPeriod, 6) << what;
        EXPECT_LE(g.backwardPeriod, 6) << what;
      }
    }
  }
}

TEST(BuildFromCandidate, CopiesTheCandidateFields) {
  CTileCandidate c = Candidate(CMatrix2(1, -1, 2, 0), kS2, kI, 2);
  c.kind = 1;
  CNumberSystem ns;
  // A value set before the build must survive it, since the reference count belongs to the object
  // and not to the candidate it is filled from.
  ns.referenceCount = 3;
  ASSERT_TRUE(ns.BuildFromCandidate(c));
  EXPECT_EQ(c.expansion, ns.expansion);
  EXPECT_EQ(c.rotation, ns.rotation);
  EXPECT_EQ(c.reflection, ns.reflection);
  EXPECT_EQ(2, ns.order);
  EXPECT_EQ(1, ns.kind);
  EXPECT_EQ(0.0, ns.tolerance);
  EXPECT_EQ(3, ns.referenceCount);
  EXPECT_EQ(2, ns.elementCount);
}

TEST(BuildFromCandidate, RebuildReplacesTheElements) {
  CNumberSystem ns;
  ASSERT_TRUE(ns.BuildFromCandidate(Candidate(CMatrix2(2, 1, -1, 1), kS6, kR6, -6)));
  // Going from twelve elements to two on the same object shows that neither the element list nor a
  // product row keeps entries of the larger group.
  ASSERT_TRUE(ns.BuildFromCandidate(Candidate(CMatrix2(1, -1, 2, 0), kS2, kI, 2)));
  EXPECT_EQ(2, ns.elementCount);
  ASSERT_EQ(2u, ns.elements.size());
  EXPECT_EQ(2u, ns.elements[1].product.size());
  EXPECT_EQ(kS2, ns.elements[1].latticeMatrix);
}

TEST(BuildFromCandidate, Failures) {
  const struct {
    const char* what;
    CTileCandidate candidate;
  } cases[] = {
      // S has no finite order: its inverse is not among I, S, S^2, S^3.
      {"rotation of infinite order", Candidate(CMatrix2(1, -1, 1, 1), CMatrix2(1, 1, 0, 1), kI, 4)},
      // The cyclic part stops at S^2, so the inverse of S is missing.
      {"group does not close", Candidate(CMatrix2(2, 0, 0, 2), kS4, kI, 3)},
      // The square group is not normalised by the hexagonal expansion.
      {"expansion does not normalise", Candidate(CMatrix2(2, 1, -1, 1), kS4, kR4, -4)},
      {"order 0 has no element", Candidate(CMatrix2(2, 0, 0, 2), kS2, kI, 0)},
      {"singular expansion", Candidate(CMatrix2(1, 2, 2, 4), kS2, kI, 2)},
      {"oversized group", Candidate(CMatrix2(2, 0, 0, 2), kI, kI, kMaxGroupSize + 1)},
      {"order INT_MIN", Candidate(CMatrix2(2, 0, 0, 2), kI, kI, INT_MIN)},
  };
  // A fresh system for each case keeps the failures independent. The cases cover groups that are
  // not closed, an expansion that does not map the group to itself, a determinant of 0 (1*4 -
  // 2*2), and orders whose group size is zero or above kMaxGroupSize.
  for (const auto& c : cases) {
    CNumberSystem ns;
    EXPECT_FALSE(ns.BuildFromCandidate(c.candidate)) << c.what;
  }
}

TEST(BuildFromCandidate, ToleranceDecidesMatching) {
  // A rotation of order 4 that is off by 1e-7: it closes only within a tolerance.
  const CMatrix2 s(1e-7, -1, 1, 0);
  CNumberSystem exact;
  EXPECT_FALSE(exact.BuildFromCandidate(Candidate(CMatrix2(2, 0, 0, 2), s, kI, 4)));
  CNumberSystem loose;
  EXPECT_TRUE(loose.BuildFromCandidate(Candidate(CMatrix2(2, 0, 0, 2), s, kI, 4, 1e-3)));
  EXPECT_EQ(4, loose.elementCount);
}

TEST(BuildFromCandidate, NonPermutingConjugationIsRefused) {
  // Within the tolerance S = diag(1, 1.001) and I are one group, but conjugating by a quarter
  // turn gives diag(1.001, 1), nearer to I: both elements go to 0, and the orbit of 1 never
  // comes back.
  CNumberSystem ns;
  EXPECT_FALSE(ns.BuildFromCandidate(
      Candidate(CMatrix2(0, -2, 2, 0), CMatrix2(1.0, 0, 0, 1.001), kI, 2, 1.0)));
}

TEST(BuildFromCandidate, LatticePowers) {
  CNumberSystem ns;
  const CMatrix2 e(2, 1, -1, 1);
  ASSERT_TRUE(ns.BuildFromCandidate(Candidate(e, kS6, kR6, -6)));
  // Entry 0 is the identity and entry k is E^k. The powers of an integer matrix are integers, so
  // they can be compared exactly as long as they fit in a double's 53 bits.
  CMatrix2 p = kI;
  for (int k = 0; k < kPowerCount; ++k) {
    EXPECT_EQ(p, ns.powers[k].latticePower) << k;
    p.PreMultiplyBy(e);
  }
}

// --- Groups beyond the record window ---

// The dihedral group of 16 elements in the plane, with an expansion turning by 22.5 degrees so
// that the reflections have conjugation period 8.
CTileCandidate OctagonalCandidate() {
  // The rotation by 45 degrees has irrational entries, so products match elements only up to
  // rounding and the candidate needs a positive tolerance. The expansion's turn of 22.5 degrees
  // moves a reflection by 45 degrees, one element along; eight such steps close the cycle, more
  // than the five steps stored on each side of the window.
  return Candidate(Rotation(kPi / 8) * CMatrix2(2, 0, 0, 2), Rotation(kPi / 4), kR4, -8, 1e-6);
}

TEST(LargeGroup, ProductRowsAreSizedToTheGroup) {
  CNumberSystem ns;
  ASSERT_TRUE(ns.BuildFromCandidate(OctagonalCandidate()));
  ASSERT_EQ(16, ns.elementCount);
  for (int i = 0; i < 16; ++i) {
    ASSERT_EQ(16u, ns.elements[i].product.size());
    for (int j = 0; j < 16; ++j) {
      ExpectMatrixNear(ns.elements[i].latticeMatrix * ns.elements[j].latticeMatrix,
                       ns.elements[ns.elements[i].product[j]].latticeMatrix, 1e-9);
    }
  }
  for (int i = 8; i < 16; ++i) {
    EXPECT_EQ(8, ns.elements[i].forwardPeriod) << i;
    EXPECT_EQ(8, ns.elements[i].backwardPeriod) << i;
  }
}

TEST(LargeGroup, ConjugateBeyondTheWindow) {
  CNumberSystem ns;
  const CTileCandidate c = OctagonalCandidate();
  ASSERT_TRUE(ns.BuildFromCandidate(c));
  const CMatrix2 ei = Inverse(c.expansion);
  for (int i = 0; i < ns.elementCount; ++i) {
    CMatrix2 forward = ns.elements[i].latticeMatrix;
    CMatrix2 backward = forward;
    // Forty steps are five full periods of the reflections. Each result is checked twice: against
    // the nearest element to the matrix conjugated step by step, and against the single-step walk
    // through the table. An error in the stored steps would show in the first check even if the
    // walk repeated it.
    for (int j = 1; j <= 40; ++j) {
      forward = c.expansion * forward * ei;
      backward = ei * backward * c.expansion;
      EXPECT_EQ(ns.FindElement(forward), ns.Conjugate(i, j)) << i << " " << j;
      EXPECT_EQ(ns.FindElement(backward), ns.Conjugate(i, -j)) << i << " " << -j;
      EXPECT_EQ(WalkConjugate(ns, i, j), ns.Conjugate(i, j)) << i << " " << j;
      EXPECT_EQ(WalkConjugate(ns, i, -j), ns.Conjugate(i, -j)) << i << " " << -j;
    }
  }
}

// --- Conjugate ---

TEST(Conjugate, AgreesWithRepeatedStepsForEveryCatalogueGroup) {
  for (int n = 2; n <= 12; ++n) {
    CCandidateCatalogue catalogue;
    ASSERT_TRUE(catalogue.Build(n));
    for (int e = 0; e < catalogue.count; ++e) {
      CNumberSystem ns;
      ASSERT_TRUE(ns.BuildFromCandidate(catalogue.entries[e]));
      for (int i = 0; i < ns.elementCount; ++i) {
        for (int j = -20; j <= 20; ++j) {
          EXPECT_EQ(WalkConjugate(ns, i, j), ns.Conjugate(i, j))
              << n << "/" << e << " element " << i << " j " << j;
        }
      }
    }
  }
}

TEST(Conjugate, ExtremeArguments) {
  CNumberSystem ns;
  ASSERT_TRUE(ns.BuildFromCandidate(Candidate(CMatrix2(1, -1, 1, 1), kS4, kR4, -4)));
  // Period 4: INT_MAX = 3 mod 4, INT_MIN = 0 mod 4.
  EXPECT_EQ(7, ns.Conjugate(4, INT_MAX));
  // INT_MIN cannot be negated in int, so the reduction to a period must not start by taking its
  // absolute value. It is a multiple of 4, hence element 4 maps to itself; INT_MAX leaves 3, so 4
  // moves on to 7.
  EXPECT_EQ(4, ns.Conjugate(4, INT_MIN));
  EXPECT_EQ(1, ns.Conjugate(1, INT_MIN));
  // An element index outside 0 to 7 gives -1 whatever the step count, even for zero steps.
  EXPECT_EQ(-1, ns.Conjugate(-1, 0));
  EXPECT_EQ(-1, ns.Conjugate(8, 3));
  EXPECT_EQ(-1, ns.Conjugate(INT_MAX, 7));
}

// --- FindElement ---

TEST(FindElement, NearestWithinTolerance) {
  CNumberSystem exact;
  ASSERT_TRUE(exact.BuildFromCandidate(Candidate(CMatrix2(1, -1, 1, 1), kS4, kR4, -4)));
  EXPECT_EQ(5, exact.FindElement(CMatrix2(0, 1, 1, 0)));
  // With tolerance 0 a difference of 1e-12 in one entry is already a miss. A NaN entry must also
  // end in -1 and not in some default index.
  EXPECT_EQ(-1, exact.FindElement(CMatrix2(0, 1, 1, 1e-12)));
  EXPECT_EQ(-1, exact.FindElement(CMatrix2(NAN, 0, 0, 1)));

  CNumberSystem loose;
  ASSERT_TRUE(loose.BuildFromCandidate(Candidate(CMatrix2(2, 0, 0, 2), kS4, kR4, -4, 0.5)));
  // The distance is taken over all four entries: 0.1 from element 5 lies within 0.5, 0.6 does not.
  EXPECT_EQ(5, loose.FindElement(CMatrix2(0.1, 1, 1, 0)));
  EXPECT_EQ(-1, loose.FindElement(CMatrix2(0.6, 1, 1, 0)));
  // Halfway between elements 0 and 4 (distance 1 to each, beyond 0.5) is none of them.
  EXPECT_EQ(-1, loose.FindElement(CMatrix2(1, 0, 0, 0)));
}

// --- ComputeBasis and UpdateGeometry ---

TEST(ComputeBasis, CatalogueBasesAndTexts) {
  // The expected basis is (1, p, 0, q), which turns the shape matrix (a, b, c, d) into a rotation
  // times a scale. The values agree with p = (d - a) / 2c and q = sqrt(4 det - trace^2) / 2|c|.
  // For (1, -1, 5, 0) that is -1/10 and sqrt(20 - 1)/10. A scalar expansion fits every basis, so
  // there the rotation supplies the shape. The Jordan block has 4 det - trace^2 = 0 and gets the
  // identity with an empty text.
  const struct {
    const char* what;
    CTileCandidate candidate;
    CMatrix2 basis;
    const char* text;
  } cases[] = {
      {"twin", Candidate(CMatrix2(1, -1, 1, 1), kS4, kR4, -4), kI, "1,0/2,0,sqrt(4)/2"},
      {"hexagonal", Candidate(CMatrix2(2, 1, -1, 1), kS6, kR6, -6),
       CMatrix2(1, 0.5, 0, std::sqrt(3.0) / 2), "1,1/2,0,sqrt(3)/2"},
      {"scalar, square", Candidate(CMatrix2(2, 0, 0, 2), kS4, kR4, -4), kI, "1,0/2,0,sqrt(4)/2"},
      {"scalar, hexagonal", Candidate(CMatrix2(2, 0, 0, 2), kS6, kR6, -6),
       CMatrix2(1, 0.5, 0, std::sqrt(3.0) / 2), "1,1/2,0,sqrt(3)/2"},
      {"five digits", Candidate(CMatrix2(1, -1, 5, 0), kS2, kI, 2),
       CMatrix2(1, -0.1, 0, std::sqrt(19.0) / 10), "1,-1/10,0,sqrt(19)/10"},
      {"Jordan block", Candidate(CMatrix2(2, 1, 0, 2), kS2, kI, 2), kI, ""},
  };
  for (const auto& c : cases) {
    CNumberSystem ns;
    ASSERT_TRUE(ns.BuildFromCandidate(c.candidate)) << c.what;
    ExpectMatrixNear(c.basis, ns.basis, 1e-12, c.what);
    EXPECT_STREQ(c.text, ns.basisText) << c.what;
    CMatrix2 u;
    // Starting from a nonempty text shows that ComputeBasis overwrites it even when the result is
    // the empty string, as for the Jordan block.
    char text[kBasisTextSize] = "junk";
    ns.ComputeBasis(u, text);
    EXPECT_EQ(ns.basis, u) << c.what;
    EXPECT_STREQ(c.text, text) << c.what;
    // The text output is optional; passing null must not change the computed basis.
    ns.ComputeBasis(u, nullptr);
    EXPECT_EQ(ns.basis, u) << c.what;
  }
}

TEST(ComputeBasis, EveryCatalogueTextFits) {
  for (int n = 2; n <= 99; ++n) {
    CCandidateCatalogue catalogue;
    catalogue.Build(n);
    for (int e = 0; e < catalogue.count; ++e) {
      CNumberSystem ns;
      ASSERT_TRUE(ns.BuildFromCandidate(catalogue.entries[e])) << n << "/" << e;
      // A shape matrix with complex eigenvalues always has its exact text.
      const CMatrix2& shaped = ns.expansion.IsScalar(0.0) ? ns.rotation : ns.expansion;
      // A positive delta means complex eigenvalues, since the discriminant of the characteristic
      // polynomial is trace^2 - 4 det. Entries with real eigenvalues may have an empty text, so
      // just the length is checked for them.
      const double delta = 4 * shaped.Det() - shaped.Trace() * shaped.Trace();
      if (delta > 0) {
        EXPECT_NE('\0', ns.basisText[0]) << n << "/" << e;
      }
      EXPECT_LT(std::strlen(ns.basisText), static_cast<size_t>(kBasisTextSize));
    }
  }
}

TEST(UpdateGeometry, PlaneMatricesAndContractionPowers) {
  CNumberSystem ns;
  const CMatrix2 e(2, 1, -1, 1);
  ASSERT_TRUE(ns.BuildFromCandidate(Candidate(e, kS6, kR6, -6)));
  const CMatrix2 u = ns.basis;
  const CMatrix2 v = Inverse(u);
  for (int i = 0; i < ns.elementCount; ++i) {
    ExpectMatrixNear(u * ns.elements[i].latticeMatrix * v, ns.elements[i].planeMatrix, 1e-12);
  }
  // In the hexagonal basis S is the rotation by -60 degrees and E a similarity of ratio sqrt 3.
  ExpectMatrixNear(Rotation(-kPi / 3), ns.elements[1].planeMatrix, 1e-12);
  // The inverse expansion is carried into the plane in the same way as the elements, by U on the
  // left and U^-1 on the right. Its powers then form the table: entry k is the k-th power of entry
  // 1, and as E scales lengths by sqrt 3 here, the norm is 3^(-k/2), for example 1/3 at k = 2.
  const CMatrix2 c = u * Inverse(e) * v;
  EXPECT_EQ(kI, ns.powers[0].planeContraction);
  EXPECT_EQ(1.0, ns.powers[0].contractionNorm);
  CMatrix2 ck = kI;
  for (int k = 1; k < kPowerCount; ++k) {
    ck = ck * c;
    ExpectMatrixNear(ck, ns.powers[k].planeContraction, 1e-12);
    EXPECT_NEAR(std::pow(3.0, -0.5 * k), ns.powers[k].contractionNorm, 1e-12) << k;
  }
}

TEST(UpdateGeometry, ExplicitBasisReplacesTheBasis) {
  CNumberSystem ns;
  ASSERT_TRUE(ns.BuildFromCandidate(Candidate(CMatrix2(1, -1, 1, 1), kS4, kR4, -4)));
  const CMatrix2 b(2, 1, 0, 1);
  // A basis passed by pointer is used as it stands, and both plane tables are recomputed from it.
  // Passing null afterwards goes back to the basis and text that ComputeBasis derives from the
  // expansion.
  ns.UpdateGeometry(&b);
  EXPECT_EQ(b, ns.basis);
  const CMatrix2 v = Inverse(b);
  ExpectMatrixNear(b * kS4 * v, ns.elements[1].planeMatrix, 1e-12);
  ExpectMatrixNear(b * Inverse(ns.expansion) * v, ns.powers[1].planeContraction, 1e-12);
  ns.UpdateGeometry(nullptr);
  EXPECT_EQ(kI, ns.basis);
  EXPECT_STREQ("1,0/2,0,sqrt(4)/2", ns.basisText);
  EXPECT_EQ(kS4, ns.elements[1].planeMatrix);
}

TEST(UpdateGeometry, TextStaysOnlyWithTheBasisItDescribes) {
  const CMatrix2 hex(1, 0.5, 0, std::sqrt(3.0) / 2);
  // The text spells out exact numbers, so it must be cleared once the basis differs from them.
  // Twice the hexagonal basis has the same shape but other entries, and loses the text; an error
  // of 1e-15 is rounding and keeps it. NaN must count as different.
  const struct {
    const char* what;
    CMatrix2 basis;
    bool keeps;
  } cases[] = {
      {"the same basis", hex, true},
      {"the same basis up to rounding", CMatrix2(1, 0.5 + 1e-15, 0, std::sqrt(3.0) / 2), true},
      {"a scaled basis", CMatrix2(2, 1, 0, std::sqrt(3.0)), false},
      {"the identity", kI, false},
      {"NaN", CMatrix2(NAN, 0, 0, 1), false},
  };
  for (const auto& c : cases) {
    CNumberSystem ns;
    ASSERT_TRUE(ns.BuildFromCandidate(Candidate(CMatrix2(2, 1, -1, 1), kS6, kR6, -6)));
    ns.UpdateGeometry(&c.basis);
    EXPECT_STREQ(c.keeps ? "1,1/2,0,sqrt(3)/2" : "", ns.basisText) << c.what;
  }
}

// --- MapGeometry ---

struct GeometryCase {
  int element;
  int power;
  CVector2 digit;
};

TEST(MapGeometry, PlaneMapFromElementPowerAndDigit) {
  CNumberSystem ns;
  const CMatrix2 e(2, 1, -1, 1);
  ASSERT_TRUE(ns.BuildFromCandidate(Candidate(e, kS6, kR6, -6)));
  const CMatrix2 u = ns.basis;
  const CMatrix2 v = Inverse(u);
  // The powers run from -29 to 29, the ends of the table, and include 0. Elements 7, 11 and 6 are
  // reflections, for which the order of g and E^-k makes a difference.
  const GeometryCase cases[] = {{0, 1, CVector2(0, 0)},   {0, 1, CVector2(0, -1)},
                                {7, 2, CVector2(1, 2)},   {3, 0, CVector2(-2, 1)},
                                {11, 29, CVector2(1, 0)}, {5, -1, CVector2(1, 1)},
                                {6, -29, CVector2(0, 1)}};
  for (const GeometryCase& c : cases) {
    CIfsMap map;
    map.element = c.element;
    map.power = c.power;
    map.digit = c.digit;
    ASSERT_TRUE(ns.MapGeometry(map)) << c.element << " " << c.power;
    // g E^-k in lattice coordinates, carried into the plane.
    CMatrix2 lattice = ns.elements[c.element].latticeMatrix;
    const int k = c.power < 0 ? -c.power : c.power;
    // A positive power multiplies by E^-1 and a negative one by E, always on the right of the
    // element. For power 0 the loop does not run and the element stands alone.
    for (int s = 0; s < k; ++s) lattice = lattice * (c.power > 0 ? Inverse(e) : e);
    const CMatrix2 plane = u * lattice * v;
    // The ratio spans about 1.2e-7 at power 29 to 8.3e6 at power -29. Multiplying the tolerances
    // by it turns them into relative ones; a fixed tolerance would be meaningless at one end and
    // too strict at the other.
    const double scale = std::pow(3.0, -0.5 * c.power);
    ExpectMatrixNear(plane, map.geometry.m, 1e-10 * scale);
    // The translation is the linear part applied to the digit in plane coordinates, so the digit
    // is moved first and contracted afterwards.
    const CVector2 t = plane * (u * c.digit);
    EXPECT_NEAR(t.x, map.geometry.t.x, 1e-9 * scale);
    EXPECT_NEAR(t.y, map.geometry.t.y, 1e-9 * scale);
    EXPECT_NEAR(scale, map.ratio, 1e-12 * scale);
  }
}

TEST(MapGeometry, PowerMinusOneIsTheExpansionTimesTheElement) {
  CNumberSystem ns;
  const CMatrix2 e(2, 1, -1, 1);
  ASSERT_TRUE(ns.BuildFromCandidate(Candidate(e, kS6, kR6, -6)));
  CIfsMap map;
  map.element = 8;
  map.power = -1;
  map.digit = CVector2(1, -1);
  ASSERT_TRUE(ns.MapGeometry(map));
  const CMatrix2 expansion = ns.basis * e * Inverse(ns.basis);
  // Element 8 is a reflection and does not commute with the expansion, so swapping the two factors
  // would give a different matrix.
  ExpectMatrixNear(ns.elements[8].planeMatrix * expansion, map.geometry.m, 1e-12);
  EXPECT_NEAR(std::sqrt(3.0), map.ratio, 1e-12);
}

TEST(MapGeometry, ExplicitOutputsLeaveTheMap) {
  CNumberSystem ns;
  ASSERT_TRUE(ns.BuildFromCandidate(Candidate(CMatrix2(1, -1, 1, 1), kS4, kR4, -4)));
  CIfsMap map;
  map.element = 1;
  map.power = 1;
  map.digit = CVector2(1, 0);
  // Marks the map's own ratio, so that a write into the map would be noticed when separate outputs
  // are given.
  map.ratio = 7;
  CAffineMap2 geometry;
  double ratio = 0;
  ASSERT_TRUE(ns.MapGeometry(map, &geometry, &ratio));
  EXPECT_EQ(CMatrix2(0, 0, 0, 0), map.geometry.m);
  EXPECT_EQ(7, map.ratio);
  // The basis is the identity here, so the result is S4 E^-1 = (0, -1, 1, 0)(0.5, 0.5, -0.5, 0.5)
  // = (0.5, -0.5, 0.5, 0.5). Applied to the digit (1, 0) it gives the translation (0.5, 0.5), and
  // the ratio is 1/sqrt(2).
  ExpectMatrixNear(CMatrix2(0.5, -0.5, 0.5, 0.5), geometry.m, 1e-15);
  EXPECT_NEAR(0.5, geometry.t.x, 1e-15);
  EXPECT_NEAR(0.5, geometry.t.y, 1e-15);
  EXPECT_NEAR(std::sqrt(0.5), ratio, 1e-15);

  CAffineMap2 only;
  // With a geometry output but no ratio output, the ratio is dropped and not stored in the map.
  ASSERT_TRUE(ns.MapGeometry(map, &only));
  EXPECT_EQ(7, map.ratio);
  EXPECT_EQ(geometry.m, only.m);
}

TEST(MapGeometry, FailuresLeaveTheOutputUntouched) {
  CNumberSystem ns;
  ASSERT_TRUE(ns.BuildFromCandidate(Candidate(CMatrix2(1, -1, 1, 1), kS4, kR4, -4)));
  const struct {
    int element;
    int power;
  } cases[] = {{0, 30}, {0, -30}, {0, INT_MIN}, {0, INT_MAX}, {8, 1}, {-1, 1}, {INT_MIN, 0}};
  for (const auto& c : cases) {
    CIfsMap map;
    map.element = c.element;
    map.power = c.power;
    map.geometry.m = CMatrix2(9, 9, 9, 9);
    map.geometry.t = CVector2(9, 9);
    map.ratio = 9;
    EXPECT_FALSE(ns.MapGeometry(map)) << c.element << " " << c.power;
    EXPECT_EQ(CMatrix2(9, 9, 9, 9), map.geometry.m);
    EXPECT_EQ(9, map.geometry.t.x);
    EXPECT_EQ(9, map.ratio);
  }
  CNumberSystem empty;
  CIfsMap map;
  // A system that was never built has no elements, so even a default map is refused.
  EXPECT_FALSE(empty.MapGeometry(map));
}

// --- AssignLatticeData ---

// Maps linked in vector order.
struct MapList {
  std::vector<CIfsMap> maps;
  explicit MapList(size_t n) : maps(n) {
    // The links are addresses inside the vector, so the list must not be resized after
    // construction, and a copied MapList would still link to the original's maps. The last map
    // keeps its default next.
    for (size_t k = 0; k + 1 < n; ++k) maps[k].next = &maps[k + 1];
  }
  CIfsMap* head() { return &maps[0]; }
};

TEST(AssignLatticeData, StrictToleranceOnTheGroupPart) {
  const struct {
    double offset;
    bool found;
  } cases[] = {{0.05, true}, {0.0999, true}, {0.1, false}, {0.2, false}};
  for (const auto& c : cases) {
    CNumberSystem ns;
    ASSERT_TRUE(ns.BuildFromCandidate(Candidate(CMatrix2(2, 0, 0, 2), kS4, kR4, -4, 0.1)));
    MapList list(2);
    // Group part S4 + offset in a zero entry; E = 2 I makes E^-1 and back exact.
    list.maps[0].geometry.m = CMatrix2(0.5 * c.offset, -0.5, 0.5, 0);
    list.maps[0].geometry.t = CVector2(0.25, 0.5);
    list.maps[0].power = 1;
    list.maps[1].geometry.m = CMatrix2(0.5, 0, 0, -0.5);
    list.maps[1].power = 1;
    EXPECT_EQ(c.found, ns.AssignLatticeData(list.head())) << c.offset;
    if (c.found) {
      EXPECT_EQ(1, list.maps[0].element);
      EXPECT_EQ(4, list.maps[1].element);
      // The digit comes from solving t = m * digit, the reverse of what MapGeometry does in the
      // identity basis. Exact equality requires the same order of operations as this expression.
      const CVector2 digit = Inverse(list.maps[0].geometry.m) * list.maps[0].geometry.t;
      EXPECT_EQ(digit.x, list.maps[0].digit.x);
      EXPECT_EQ(digit.y, list.maps[0].digit.y);
      EXPECT_EQ(kI, ns.basis);
    }
  }
}

TEST(AssignLatticeData, FirstElementWithinToleranceWinsOverTheNearest) {
  CNumberSystem ns;
  ASSERT_TRUE(ns.BuildFromCandidate(Candidate(CMatrix2(2, 0, 0, 2), kS4, kR4, -4, 0.01)));
  // The tolerance is raised after the build, because a value of 2.5 during the build would also
  // govern how the group's products are matched.
  ns.tolerance = 2.5;
  MapList list(1);
  // Group part (0.5, 0, 0, -0.9): 0.51 from element 4, but element 0 (1.96 away) comes first.
  list.maps[0].geometry.m = CMatrix2(0.25, 0, 0, -0.45);
  list.maps[0].power = 1;
  ASSERT_TRUE(ns.AssignLatticeData(list.head()));
  EXPECT_EQ(0, list.maps[0].element);
  // Below 1.0 the elements 0 to 3 drop out, the nearest of them being element 2 at about 1.5, so
  // element 4 is now the first to match. FindElement would choose the nearest in both cases.
  ns.tolerance = 1.0;
  ASSERT_TRUE(ns.AssignLatticeData(list.head()));
  EXPECT_EQ(4, list.maps[0].element);
}

TEST(AssignLatticeData, FailuresKeepEarlierMaps) {
  CNumberSystem ns;
  ASSERT_TRUE(ns.BuildFromCandidate(Candidate(CMatrix2(2, 0, 0, 2), kS4, kR4, -4, 0.1)));
  MapList list(3);
  list.maps[0].geometry.m = CMatrix2(0, -0.5, 0.5, 0);
  list.maps[0].power = 1;
  // The value 9 lies outside the group of eight, so it shows whether a map was written. The walk
  // stops at the second map, 0.4 away from the identity: the first keeps its new element, and the
  // third stays untouched although it would match element 0.
  list.maps[0].element = 9;
  list.maps[1].geometry.m = CMatrix2(0.3, 0, 0, 0.5);  // group part (0.6, 0, 0, 1)
  list.maps[1].power = 1;
  list.maps[1].element = 9;
  list.maps[2].geometry.m = CMatrix2(0.5, 0, 0, 0.5);
  list.maps[2].power = 1;
  list.maps[2].element = 9;
  EXPECT_FALSE(ns.AssignLatticeData(list.head()));
  EXPECT_EQ(1, list.maps[0].element);
  EXPECT_EQ(9, list.maps[1].element);
  EXPECT_EQ(9, list.maps[2].element);

  // Powers beyond the tables have no group part.
  MapList far(1);
  far.maps[0].geometry.m = CMatrix2(0.5, 0, 0, 0.5);
  far.maps[0].power = 30;
  EXPECT_FALSE(ns.AssignLatticeData(far.head()));
  far.maps[0].power = INT_MIN;
  EXPECT_FALSE(ns.AssignLatticeData(far.head()));

  // An exact system matches nothing strictly within tolerance 0.
  CNumberSystem exact;
  ASSERT_TRUE(exact.BuildFromCandidate(Candidate(CMatrix2(2, 0, 0, 2), kS4, kR4, -4)));
  MapList one(1);
  one.maps[0].geometry.m = CMatrix2(0.5, 0, 0, 0.5);
  one.maps[0].power = 1;
  EXPECT_FALSE(exact.AssignLatticeData(one.head()));
}

TEST(AssignLatticeData, MapGeometryReproducesTheMaps) {
  // A real-split expansion gets a non-identity basis at the build; after the assignment the
  // plane tables are those of the identity basis the maps were given in.
  const CMatrix2 e(2, 1, 1, 2);
  // E has the real eigenvalues 3 and 1, so no basis makes it a similarity. That is why the text is
  // empty and why the assignment has to switch the plane tables to the identity basis.
  const CMatrix2 ei = Inverse(e);
  CNumberSystem ns;
  ASSERT_TRUE(ns.BuildFromCandidate(Candidate(e, kS2, kI, 2, 0.01)));
  ASSERT_NE(kI, ns.basis);
  MapList list(3);
  const GeometryCase cases[] = {
      {0, 1, CVector2(1, 0)}, {1, 1, CVector2(0, 1)}, {1, 2, CVector2(2, -1)}};
  for (int k = 0; k < 3; ++k) {
    CMatrix2 m = ns.elements[cases[k].element].latticeMatrix;
    for (int s = 0; s < cases[k].power; ++s) m = m * ei;
    // The maps are built in lattice coordinates as g E^-k, with translation m * digit. Reading
    // back element and digit and then calling MapGeometry closes the circle, which works only if
    // the tables use those same coordinates.
    list.maps[k].geometry.m = m;
    list.maps[k].geometry.t = m * cases[k].digit;
    list.maps[k].power = cases[k].power;
  }
  ASSERT_TRUE(ns.AssignLatticeData(list.head()));
  EXPECT_EQ(kI, ns.basis);
  EXPECT_STREQ("", ns.basisText);
  for (int k = 0; k < 3; ++k) {
    CIfsMap& map = list.maps[k];
    EXPECT_EQ(cases[k].element, map.element);
    EXPECT_NEAR(cases[k].digit.x, map.digit.x, 1e-12);
    EXPECT_NEAR(cases[k].digit.y, map.digit.y, 1e-12);
    CAffineMap2 g;
    ASSERT_TRUE(ns.MapGeometry(map, &g));
    ExpectMatrixNear(map.geometry.m, g.m, 1e-12);
    EXPECT_NEAR(map.geometry.t.x, g.t.x, 1e-12);
    EXPECT_NEAR(map.geometry.t.y, g.t.y, 1e-12);
  }
}

TEST(AssignLatticeData, SimilarityKeepsItsBasisAndText) {
  CNumberSystem ns;
  ASSERT_TRUE(ns.BuildFromCandidate(Candidate(CMatrix2(1, -1, 1, 1), kS4, kR4, -4, 0.01)));
  const CPowerRecord before = ns.powers[3];
  MapList list(1);
  // The matrix is E^-1 itself, so the group part is the identity and the element is 0. The basis
  // was already the identity, so the text stays and the contraction powers come out equal to the
  // last bit.
  list.maps[0].geometry.m = CMatrix2(0.5, 0.5, -0.5, 0.5);
  list.maps[0].power = 1;
  ASSERT_TRUE(ns.AssignLatticeData(list.head()));
  EXPECT_EQ(0, list.maps[0].element);
  EXPECT_STREQ("1,0/2,0,sqrt(4)/2", ns.basisText);
  EXPECT_EQ(before.planeContraction, ns.powers[3].planeContraction);
}

// --- DigitSet ---

std::vector<CVector2> Digits(const CMatrix2& e, const CMatrix2& u) {
  // The buffer holds 200 digits, and DigitSet receives no size, so |det E| must not exceed that in
  // any caller. The large filler values would stand out if a slot were counted but not written.
  std::vector<CVector2> out(200, CVector2(1e9, 1e9));
  const int n = CNumberSystem::DigitSet(e, u, out.data());
  out.resize(n < 0 ? 0 : static_cast<size_t>(n));
  return out;
}

std::string Text(const std::vector<CVector2>& digits) {
  std::string s;
  for (const CVector2& d : digits) s += Text(d);
  return s;
}

// Exact comparison, in order; -0 and 0 are the same digit.
void ExpectDigits(const std::vector<CVector2>& expected, const std::vector<CVector2>& actual,
                  const std::string& what) {
  // A fatal assertion leaves just this helper, not the calling test; here that is enough to keep
  // the loop from reading past the shorter list.
  ASSERT_EQ(expected.size(), actual.size()) << what << " " << Text(actual);
  for (size_t k = 0; k < expected.size(); ++k) {
    EXPECT_TRUE(expected[k].x == actual[k].x && expected[k].y == actual[k].y)
        << what << ": expected " << Text(expected) << ", got " << Text(actual);
  }
}

TEST(DigitSet, WorkedExamples) {
  const CMatrix2 hex(1, 0.5, 0, std::sqrt(3.0) / 2);
  // Several digits of a class can be equally short, so these cases also fix which one is chosen
  // and in what order. The basis decides too: for 2I, (1, 1) and (-1, 1) tie in the square metric,
  // but in the hexagonal one (-1, 1) has length 1 and (1, 1) has length sqrt 3.
  const struct {
    const char* what;
    CMatrix2 e;
    CMatrix2 u;
    std::vector<CVector2> digits;
  } cases[] = {
      {"twin", CMatrix2(1, -1, 1, 1), kI, {{0, 0}, {0, 1}}},
      {"hexagonal three", CMatrix2(2, 1, -1, 1), hex, {{0, 0}, {0, -1}, {0, 1}}},
      {"2I square", CMatrix2(2, 0, 0, 2), kI, {{0, 0}, {0, -1}, {-1, 0}, {1, 1}}},
      {"2I hexagonal", CMatrix2(2, 0, 0, 2), hex, {{0, 0}, {0, -1}, {1, 0}, {-1, 1}}},
      {"Jordan block", CMatrix2(2, 1, 0, 2), kI, {{0, 0}, {1, 0}, {0, -1}, {0, 1}}},
  };
  for (const auto& c : cases) ExpectDigits(c.digits, Digits(c.e, c.u), c.what);
}

TEST(DigitSet, BasesFromComputeBasisGiveTheExamples) {
  CNumberSystem ns;
  ASSERT_TRUE(ns.BuildFromCandidate(Candidate(CMatrix2(2, 1, -1, 1), kS6, kR6, -6)));
  ExpectDigits({{0, 0}, {0, -1}, {0, 1}}, Digits(ns.expansion, ns.basis), "hexagonal three");
  ASSERT_TRUE(ns.BuildFromCandidate(Candidate(CMatrix2(2, 0, 0, 2), kS6, kR6, -6)));
  ExpectDigits({{0, 0}, {0, -1}, {1, 0}, {-1, 1}}, Digits(ns.expansion, ns.basis), "2I hexagonal");
  ASSERT_TRUE(ns.BuildFromCandidate(Candidate(CMatrix2(2, 0, 0, 2), kS4, kR4, -4)));
  ExpectDigits({{0, 0}, {0, -1}, {-1, 0}, {1, 1}}, Digits(ns.expansion, ns.basis), "2I square");
}

void ExpectOnePerClass(const CMatrix2& e, const std::vector<CVector2>& digits,
                       const std::string& what) {
  const int n = TruncToInt32(std::fabs(e.Det()));
  // The size is asserted before digits[0] is read. E Z^2 has |det E| classes, so n digits with n
  // distinct keys cover each class exactly once.
  ASSERT_EQ(static_cast<size_t>(n), digits.size()) << what;
  EXPECT_EQ(0.0, digits[0].x) << what;
  EXPECT_EQ(0.0, digits[0].y) << what;
  std::set<std::pair<long long, long long>> classes;
  for (const CVector2& d : digits) {
    EXPECT_EQ(std::round(d.x), d.x) << what;
    EXPECT_EQ(std::round(d.y), d.y) << what;
    classes.insert(ResidueKey(e, d));
  }
  EXPECT_EQ(static_cast<size_t>(n), classes.size()) << what << " " << Text(digits);
}

TEST(DigitSet, TwentyOneDigitsReachTheFarCorner) {
  const CMatrix2 e(15, 9, 9, 4);
  // The determinant 15*4 - 9*9 is negative, so the digit count has to come from its absolute
  // value.
  ASSERT_EQ(-21.0, e.Det());
  const std::vector<CVector2> digits = Digits(e, kI);
  ExpectOnePerClass(e, digits, "E = (15, 9, 9, 4)");
}

TEST(DigitSet, EveryCatalogueEntryHasOneDigitPerClass) {
  for (int n = 2; n <= 50; ++n) {
    CCandidateCatalogue catalogue;
    ASSERT_TRUE(catalogue.Build(n)) << n;
    for (int k = 0; k < catalogue.count; ++k) {
      CNumberSystem ns;
      ASSERT_TRUE(ns.BuildFromCandidate(catalogue.entries[k])) << n << "/" << k;
      const std::string what =
          std::to_string(n) + "/" + std::to_string(k) + " " + Text(catalogue.entries[k].expansion);
      ExpectOnePerClass(ns.expansion, Digits(ns.expansion, ns.basis), what);
    }
  }
}

TEST(DigitSet, DigitsAreShortestInTheirClass) {
  // No other point of a digit's class is shorter in the plane metric (up to the tie margin).
  const CMatrix2 hex(1, 0.5, 0, std::sqrt(3.0) / 2);
  const struct {
    CMatrix2 e;
    CMatrix2 u;
  } cases[] = {{CMatrix2(2, 1, -1, 1), hex},
               {CMatrix2(2, -1, 1, 2), kI},
               {CMatrix2(1, -1, 5, 0), kI},
               {CMatrix2(3, 0, 0, 3), kI},
               {CMatrix2(2, 1, 1, -1), kI}};
  for (const auto& c : cases) {
    const std::vector<CVector2> digits = Digits(c.e, c.u);
    for (const CVector2& d : digits) {
      const double length = (c.u * d).x * (c.u * d).x + (c.u * d).y * (c.u * d).y;
      // Adding E (x, y) to a digit stays in its class, so the loop compares each digit with 168
      // other members and with itself. Lengths are squared, measured after applying the basis, and
      // the margin 1e-5 applies to the squared values.
      for (int x = -6; x <= 6; ++x) {
        for (int y = -6; y <= 6; ++y) {
          const CVector2 s = c.e * CVector2(x, y);
          const CVector2 p = c.u * CVector2(d.x + s.x, d.y + s.y);
          EXPECT_GE(p.x * p.x + p.y * p.y, length - 1e-5) << Text(c.e) << Text(d);
        }
      }
    }
  }
}

TEST(DigitSet, DegenerateExpansions) {
  CVector2 out[4];
  EXPECT_EQ(0, CNumberSystem::DigitSet(CMatrix2(1, 2, 2, 4), kI, out));
  // The determinant 0.25 truncates to zero digits, the same outcome as for a singular matrix or
  // NaN. A null output also returns 0 and nothing is written.
  EXPECT_EQ(0, CNumberSystem::DigitSet(CMatrix2(0.5, 0, 0, 0.5), kI, out));
  EXPECT_EQ(0, CNumberSystem::DigitSet(CMatrix2(NAN, 0, 0, 2), kI, out));
  EXPECT_EQ(0, CNumberSystem::DigitSet(CMatrix2(2, 0, 0, 2), kI, nullptr));
  // A unimodular matrix has the one digit zero.
  EXPECT_EQ(1, CNumberSystem::DigitSet(CMatrix2(2, 1, 1, 1), kI, out));
  EXPECT_EQ(0.0, out[0].x);
  EXPECT_EQ(0.0, out[0].y);
}

TEST(DigitSet, NonIntegerExpansionStaysWithinItsCount) {
  // |det| 2.25 truncates to 2: never more than 2 digits are written.
  CVector2 out[3] = {CVector2(7, 7), CVector2(7, 7), CVector2(7, 7)};
  const int n = CNumberSystem::DigitSet(CMatrix2(1.5, 0, 0, 1.5), kI, out);
  EXPECT_LE(n, 2);
  EXPECT_GE(n, 1);
  EXPECT_EQ(0.0, out[0].x);
  EXPECT_EQ(7.0, out[2].x);
}

}  // namespace
