/*
 * Pins down the arithmetic that the plane geometry rests on, from conversion of doubles to
 * integers up to affine maps and matrix search. The groups of tests build on one another: the
 * similarity basis depends on the matrix class, and the affine maps use the matrix product.
 * Results that binary floating point holds exactly are compared with EXPECT_EQ, rounded ones
 * within a tolerance. Outputs are often filled with junk beforehand, so that a test can tell a
 * written value from an untouched one.
 */
#include <gtest/gtest.h>

#include <cmath>
#include <cstdint>
#include <cstring>
#include <limits>
#include <string>

#include "core/Matrix2.h"
#include "core/NumericCast.h"

namespace {

const double kNaN = std::numeric_limits<double>::quiet_NaN();
const double kInf = std::numeric_limits<double>::infinity();

// Compares entry by entry, so eps is an absolute bound on each entry and not a bound on a matrix
// norm.
void ExpectMatrixNear(const CMatrix2& expected, const CMatrix2& actual, double eps = 1e-12) {
  EXPECT_NEAR(expected.a, actual.a, eps);
  EXPECT_NEAR(expected.b, actual.b, eps);
  EXPECT_NEAR(expected.c, actual.c, eps);
  EXPECT_NEAR(expected.d, actual.d, eps);
}

// ---------------------------------------------------------------------------------------------
// Numeric helpers

TEST(TruncToInt32Test, TruncatesTowardsZeroAndMapsUnrepresentableToMin) {
  // A plain cast of an out-of-range double to int is undefined in C++, so the helper must give
  // such input a fixed result. INT32_MIN is therefore ambiguous: it is the true value for
  // -2147483648.9 and also the mark for NaN, infinities and overflow. The fraction is dropped
  // before the range counts, which is why 2147483647.9 still gives INT32_MAX.
  struct Case {
    double x;
    int32_t expected;
  };
  const Case cases[] = {
      {0.0, 0},
      {-0.0, 0},
      {1.9, 1},
      {-1.9, -1},
      {2147483647.0, INT32_MAX},
      {2147483647.9, INT32_MAX},
      {-2147483648.0, INT32_MIN},
      {-2147483648.9, INT32_MIN},
      {2147483648.0, INT32_MIN},
      {-2147483649.0, INT32_MIN},
      {1e300, INT32_MIN},
      {-1e300, INT32_MIN},
      {kInf, INT32_MIN},
      {-kInf, INT32_MIN},
      {kNaN, INT32_MIN},
  };
  for (const Case& c : cases) EXPECT_EQ(c.expected, TruncToInt32(c.x)) << c.x;
}

// The constant-evaluated form takes the other branch of the helper: the same values.
static_assert(TruncToInt32(-1.9) == -1 && TruncToInt32(2147483647.9) == INT32_MAX &&
              TruncToInt32(-2147483648.9) == INT32_MIN && TruncToInt32(2147483648.0) == INT32_MIN &&
              TruncToInt32(-2147483649.0) == INT32_MIN);

// The walk rounds a sample's pixel without a branch; it must give the integer of rounding half
// away from zero by its sign for every value, halves, signed zeros, NaN and values beyond the int
// range among them.
TEST(RoundHalfAwayTest, RoundsHalfAwayFromZeroWithoutABranch) {
  // The reference form. NaN fails x >= 0.0 and takes the second arm, where it stays NaN and
  // becomes INT32_MIN; -0.0 passes the comparison and gives 0.
  auto byBranch = [](double x) { return x >= 0.0 ? TruncToInt32(x + 0.5) : TruncToInt32(x - 0.5); };
  const double nan = std::numeric_limits<double>::quiet_NaN();
  // Some values depend on how the sum itself rounds. 0.49999999999999994 + 0.5 rounds to 1.0 in
  // double, so the reference yields 1, and the branch-free form has to agree. Near the limit,
  // 2147483647.4 gives INT32_MAX while 2147483647.5 reaches 2147483648 and gives INT32_MIN.
  const double cases[] = {0.0,
                          -0.0,
                          0.5,
                          -0.5,
                          1.5,
                          -1.5,
                          2.5,
                          -2.5,
                          0.49999999999999994,
                          -0.49999999999999994,
                          1919.5,
                          -1e-300,
                          1e-300,
                          2147483646.5,
                          2147483647.4,
                          2147483647.5,
                          -2147483648.4,
                          -2147483648.5,
                          4e9,
                          -4e9,
                          nan,
                          -nan,
                          std::numeric_limits<double>::infinity(),
                          -std::numeric_limits<double>::infinity()};
  for (double x : cases) EXPECT_EQ(byBranch(x), RoundHalfAway(x)) << x;
}

TEST(ISqrtTest, IntegerSquareRoot) {
  struct Case {
    int x;
    int expected;
  };
  // The root is rounded down: 396 lies between 19 * 19 = 361 and 400, so it gives 19. 46340 is the
  // largest root possible, because 46341 squared exceeds INT32_MAX; code that squares a trial root
  // in int must not go that far.
  const Case cases[] = {{0, 0},
                        {1, 1},
                        {2, 1},
                        {3, 1},
                        {4, 2},
                        {15, 3},
                        {16, 4},
                        {99, 9},
                        {396, 19},
                        {400, 20},
                        {48, 6},
                        {49, 7},
                        {50, 7},
                        {2147395600, 46340},
                        {INT32_MAX, 46340}};
  for (const Case& c : cases) EXPECT_EQ(c.expected, ISqrt(c.x)) << c.x;
}

TEST(ISqrtTest, ExactForEverySquareInTheCatalogueRange) {
  for (int r = 0; r <= 2000; ++r) {
    EXPECT_EQ(r, ISqrt(r * r));
    // Checks both sides of the step: 49 gives 7 and 48 gives 6. Zero is left out because 0 - 1 is
    // negative, which the next test covers.
    if (r > 0) {
      EXPECT_EQ(r - 1, ISqrt(r * r - 1));
    }
  }
}

TEST(ISqrtTest, NegativeHasNoRoot) {
  // -1 cannot be mistaken for a root, since the smallest real root is 0.
  EXPECT_EQ(-1, ISqrt(-1));
  EXPECT_EQ(-1, ISqrt(INT32_MIN));
}

TEST(RoundHalfAwayTest, RoundsHalvesAwayFromZero) {
  struct Case {
    double x;
    int expected;
  };
  const Case cases[] = {{0.0, 0},     {0.5, 1},
                        {-0.5, -1},   {1.25, 1},
                        {-1.5, -2},   {2.5, 3},
                        {-2.5, -3},   {-0.4, 0},
                        {0.49999, 0}, {1.75, 2},
                        {-1.75, -2},  {19.0, 19},
                        {-7.0, -7},   {2147483646.4, 2147483646}};
  for (const Case& c : cases) EXPECT_EQ(c.expected, RoundHalfAway(c.x)) << c.x;
}

TEST(RoundHalfAwayTest, UnrepresentableGivesInt32Min) {
  // The last value is a half that rounds away from zero to 2147483648, one beyond the int range;
  // the others are out of range before rounding.
  const double cases[] = {kNaN, kInf, -kInf, 1e10, -1e10, 2147483647.5};
  for (double x : cases) EXPECT_EQ(INT32_MIN, RoundHalfAway(x)) << x;
}

// ---------------------------------------------------------------------------------------------
// Matrix algebra

TEST(MatrixAlgebraTest, SetScalarAndIdentity) {
  // Starts with four nonzero entries, so SetScalar has to clear the off-diagonal ones too.
  CMatrix2 m(7, 8, 9, 10);
  m.SetScalar(-1);
  EXPECT_EQ(CMatrix2(-1, 0, 0, -1), m);
  m.SetScalar(1);
  EXPECT_EQ(CMatrix2::Identity(), m);
  m.Set(1, 2, 3, 4);
  EXPECT_EQ(CMatrix2(1, 2, 3, 4), m);
}

TEST(MatrixAlgebraTest, AdjugateDetTrace) {
  CMatrix2 m(1, 2, 3, 4);
  EXPECT_EQ(-2.0, m.Det());
  EXPECT_EQ(5.0, m.Trace());
  // Swaps the diagonal entries and negates the other two without dividing by the determinant, so
  // it works for singular matrices as well.
  m.Adjugate();
  EXPECT_EQ(CMatrix2(4, -2, -3, 1), m);
}

TEST(MatrixAlgebraTest, InvertSingularKeepsAdjugate) {
  CMatrix2 m(1, 2, 2, 4);
  // The determinant is 4 - 4 = 0. On failure the matrix is already overwritten by its adjugate, so
  // a caller who still needs the original must keep a copy.
  EXPECT_FALSE(m.Invert());
  EXPECT_EQ(CMatrix2(4, -2, -2, 1), m);
}

TEST(MatrixAlgebraTest, InvertRegular) {
  CMatrix2 m(2, 1, 1, 1);
  ASSERT_TRUE(m.Invert());
  // Determinant 1 makes the division exact, hence EXPECT_EQ. The next matrix has determinant 5,
  // whose quotients round, so its products are compared within a tolerance.
  EXPECT_EQ(CMatrix2(1, -1, -1, 2), m);

  const CMatrix2 e(1, -1, 5, 0);
  CMatrix2 inv = e;
  ASSERT_TRUE(inv.Invert());
  ExpectMatrixNear(CMatrix2::Identity(), e * inv);
  ExpectMatrixNear(CMatrix2::Identity(), inv * e);
}

TEST(MatrixAlgebraTest, MultiplyOrder) {
  // b is chosen so that it does not commute with the other factor: MultiplyBy puts b on the right
  // and gives (2, 1, 1, 1), PreMultiplyBy puts it on the left and gives (1, 1, 1, 2).
  const CMatrix2 b(1, 0, 1, 1);
  CMatrix2 right(1, 1, 0, 1);
  right.MultiplyBy(b);
  EXPECT_EQ(CMatrix2(2, 1, 1, 1), right);
  CMatrix2 left(1, 1, 0, 1);
  left.PreMultiplyBy(b);
  EXPECT_EQ(CMatrix2(1, 1, 1, 2), left);
  EXPECT_EQ(CMatrix2(2, 1, 1, 1), CMatrix2(1, 1, 0, 1) * b);
}

TEST(MatrixAlgebraTest, MultiplyBySelf) {
  CMatrix2 m(1, 2, 3, 4);
  // The argument is the object itself, so the old entries must be read before any is overwritten.
  // Storing the first entry 7 too early would make the second 7*2 + 2*4 = 22 instead of 1*2 + 2*4
  // = 10.
  m.MultiplyBy(m);
  EXPECT_EQ(CMatrix2(7, 10, 15, 22), m);
  CMatrix2 p(1, 2, 3, 4);
  p.PreMultiplyBy(p);
  EXPECT_EQ(CMatrix2(7, 10, 15, 22), p);
}

TEST(MatrixAlgebraTest, ScaleAndDivide) {
  CMatrix2 m(1, -2, 3, 4);
  m.Scale(-2);
  EXPECT_EQ(CMatrix2(-2, 4, -6, -8), m);
  m.DivideBy(4);
  EXPECT_EQ(CMatrix2(-0.5, 1, -1.5, -2), m);
  // Division per entry: 1/3 is exactly what 1.0 / 3.0 gives.
  CMatrix2 t(1, 2, 3, 0);
  t.DivideBy(3);
  EXPECT_EQ(1.0 / 3.0, t.a);
  EXPECT_EQ(2.0 / 3.0, t.b);
  EXPECT_EQ(1.0, t.c);
}

TEST(MatrixAlgebraTest, DistanceSquared) {
  EXPECT_EQ(0.0, CMatrix2(1, 2, 3, 4).DistanceSquared(CMatrix2(1, 2, 3, 4)));
  // The result is a sum of squares, here 30, with no root taken. It also relies on CMatrix2()
  // being the zero matrix.
  EXPECT_EQ(1.0 + 4.0 + 9.0 + 16.0, CMatrix2(1, 2, 3, 4).DistanceSquared(CMatrix2()));
}

TEST(MatrixAlgebraTest, SpectralNormSquared) {
  struct Case {
    CMatrix2 m;
    double expected;
  };
  // The expected value is the larger eigenvalue of the transpose times the matrix. For (1, 1, 0,
  // 1) that product is (1, 1, 1, 2) with trace 3 and determinant 1, hence (3 + sqrt(5)) / 2. For
  // diag(3, 4) it is 4 squared.
  const Case cases[] = {
      {CMatrix2(3, 0, 0, 4), 16.0}, {CMatrix2(0, -1, 1, 0), 1.0},
      {CMatrix2(2, 0, 0, 2), 4.0},   // e = 0 branch
      {CMatrix2(1, -1, 1, 1), 2.0},  // e = 0 branch
      {CMatrix2(0, 0, 0, 0), 0.0},  {CMatrix2(1, 1, 0, 1), (3.0 + std::sqrt(5.0)) / 2.0},
  };
  for (const Case& c : cases) EXPECT_NEAR(c.expected, c.m.SpectralNormSquared(), 1e-12);
}

TEST(MatrixAlgebraTest, ApplyLeavesSourceAndHandlesAliasing) {
  const CMatrix2 m(1, 2, 3, 4);
  const CVector2 v(1, -1);
  CVector2 w;
  CVector2& r = m.Apply(v, w);
  EXPECT_EQ(&w, &r);
  EXPECT_EQ(-1.0, w.x);
  EXPECT_EQ(-1.0, w.y);
  EXPECT_EQ(1.0, v.x);
  EXPECT_EQ(-1.0, v.y);

  CVector2 u(2, 1);
  // Source and target are the same vector. Writing x = 4 before computing y would give 3*4 + 4*1 =
  // 16 instead of 3*2 + 4*1 = 10.
  m.Apply(u, u);
  EXPECT_EQ(4.0, u.x);
  EXPECT_EQ(10.0, u.y);

  CVector2 p(2, 1);
  CVector2& q = m.ApplyInPlace(p);
  EXPECT_EQ(&p, &q);
  EXPECT_EQ(4.0, p.x);
  EXPECT_EQ(10.0, p.y);

  // Multiplying by (0, 1) picks out the second column (2, 4), which fixes the row-by-row order of
  // the constructor arguments.
  const CVector2 s = m * CVector2(0, 1);
  EXPECT_EQ(2.0, s.x);
  EXPECT_EQ(4.0, s.y);
}

TEST(VectorTest, FromIntsAndLength) {
  const CVector2 v = CVector2::FromInts(3, -4);
  EXPECT_EQ(3.0, v.x);
  EXPECT_EQ(-4.0, v.y);
  EXPECT_EQ(5.0, v.Length());
}

TEST(MatrixPredicateTest, IsScalar) {
  // The diagonal entries differ by 1e-7, enough to fail at tolerance 0 but not at 1e-6.
  const CMatrix2 nearly(2, 0, 0, 2.0000001);
  EXPECT_FALSE(nearly.IsScalar(0));
  EXPECT_TRUE(nearly.IsScalar(1e-6));
  EXPECT_TRUE(CMatrix2(2, 0, 0, 2).IsScalar(0));
  // The zero matrix counts as scalar even though it has no size to scale by, so it needs care
  // wherever the entries are divided by a norm.
  EXPECT_TRUE(CMatrix2(0, 0, 0, 0).IsScalar(0));
  EXPECT_TRUE(CMatrix2(0, 0, 0, 0).IsScalar(1e-6));
  EXPECT_FALSE(CMatrix2(2, 0, 1e-3, 2).IsScalar(1e-6));
  EXPECT_FALSE(CMatrix2(2, 1e-3, 0, 2).IsScalar(1e-6));
  EXPECT_FALSE(CMatrix2(2, 0, 0, -2).IsScalar(1e-6));
  // Tolerance applies to the scaled copy: a large scalar with a small absolute deviation.
  EXPECT_TRUE(CMatrix2(1e6, 0, 0, 1e6 + 0.1).IsScalar(1e-6));
}

TEST(MatrixPredicateTest, IsInteger) {
  struct Case {
    CMatrix2 m;
    bool expected;
  };
  // Whole numbers are not enough, the entries must also fit an int: 2147483648.0 has no fraction
  // and is still refused, while both ends of the range pass.
  const Case cases[] = {
      {CMatrix2(1, -2, 3, 0), true},
      {CMatrix2(-2147483648.0, 2147483647.0, 0, 0), true},
      {CMatrix2(1.5, 0, 0, 1), false},
      {CMatrix2(1, 0, 0, -0.25), false},
      {CMatrix2(2147483648.0, 0, 0, 1), false},
      {CMatrix2(kNaN, 0, 0, 1), false},
      {CMatrix2(1, kInf, 0, 1), false},
      {CMatrix2(1, 0, -kInf, 1), false},
  };
  for (const Case& c : cases) {
    EXPECT_EQ(c.expected, c.m.IsInteger()) << c.m.a << "," << c.m.b << "," << c.m.c << "," << c.m.d;
  }
}

// ---------------------------------------------------------------------------------------------
// Classification

TEST(ClassifyTest, ReferenceTable) {
  struct Case {
    CMatrix2 m;
    MatrixClass expected;
  };
  // Where several classes fit, the special one wins: diag(2, 2) is scalar and diag(1, -1)
  // conformal, not merely diagonal. Conformal covers complex eigenvalues and opposite real ones,
  // such as (1, 1, 0, -1) with 1 and -1. A double eigenvalue without a full set of eigenvectors is
  // a shear, (0, 1, 0, 0) included. The 1e-100 row shows that size alone does not make a matrix
  // zero.
  const Case cases[] = {
      {CMatrix2(2, 0, 0, 2), kScalar},
      {CMatrix2(1, 0, 0, -1), kConformal},
      {CMatrix2(2, 0, 0, 3), kDiagonal},
      {CMatrix2(0, -1, 1, 0), kConformal},
      {CMatrix2(2, 1, 1, 2), kRealSplit},
      {CMatrix2(2, 1, 0, 2), kShear},
      {CMatrix2(0, 0, 0, 0), kZero},
      {CMatrix2(-3, 0, 0, -3), kScalar},
      {CMatrix2(1, -1, 1, 1), kConformal},
      {CMatrix2(2, 1, -1, 1), kConformal},
      {CMatrix2(1, 1, 0, -1), kConformal},
      {CMatrix2(2, 1, 1, -1), kRealSplit},
      {CMatrix2(1, -1, 0, 1), kShear},
      {CMatrix2(0, 1, 0, 0), kShear},
      {CMatrix2(1e-100, 0, 0, 1e-100), kScalar},
  };
  for (const Case& c : cases) {
    EXPECT_EQ(c.expected, c.m.Classify(1e-8))
        << c.m.a << "," << c.m.b << "," << c.m.c << "," << c.m.d;
  }
}

TEST(ClassifyTest, UnclassifiedAtTraceEqualToTolerance) {
  // Spectral norm exactly 1, trace exactly 0.5, distinct real eigenvalues 1 and -0.5.
  const CMatrix2 m(0.25, 0.75, 0.75, 0.25);
  EXPECT_EQ(1.0, m.SpectralNormSquared());
  // At exactly 0.5 the trace is neither below the tolerance, which would mean conformal, nor above
  // it, which would mean a real split. The two lines below move the tolerance to either side. The
  // entries are binary fractions, so the equality is exact.
  EXPECT_EQ(kUnclassified, m.Classify(0.5));
  EXPECT_EQ(kRealSplit, m.Classify(0.25));
  EXPECT_EQ(kConformal, m.Classify(0.75));
}

TEST(ClassifyTest, NonFiniteEntriesAreUnclassified) {
  EXPECT_EQ(kUnclassified, CMatrix2(kNaN, 0, 0, 1).Classify(1e-8));
  EXPECT_EQ(kUnclassified, CMatrix2(1, kNaN, 1, 1).Classify(1e-8));
}

// ---------------------------------------------------------------------------------------------
// Similarity basis

struct BasisCase {
  CMatrix2 m;
  CMatrix2 basis;
  const char* text;
};

TEST(SimilarityBasisTest, ComplexEigenvalueExamples) {
  const double r3 = std::sqrt(3.0) / 2.0;
  // With D = 4 det - trace^2 the basis is (1, (d - a) / 2c, 0, sqrt(D) / 2|c|). For (1, -1, 5, 0),
  // D is 20 - 1 = 19 and 2c is 10, giving -1/10 and sqrt(19)/10. The text is not reduced: 0/2 and
  // sqrt(4)/2 stay as they are.
  const BasisCase cases[] = {
      {CMatrix2(1, -1, 1, 1), CMatrix2(1, 0, 0, 1), "1,0/2,0,sqrt(4)/2"},
      {CMatrix2(2, 1, -1, 1), CMatrix2(1, 0.5, 0, r3), "1,1/2,0,sqrt(3)/2"},
      {CMatrix2(1, -1, 5, 0), CMatrix2(1, -0.1, 0, std::sqrt(19.0) / 10.0),
       "1,-1/10,0,sqrt(19)/10"},
      {CMatrix2(0, -1, 1, -1), CMatrix2(1, -0.5, 0, r3), "1,-1/2,0,sqrt(3)/2"},
      {CMatrix2(0, -1, 2, 0), CMatrix2(1, 0, 0, std::sqrt(8.0) / 4.0), "1,0/4,0,sqrt(8)/4"},
      // c < 0: numerator a - d keeps the denominator positive.
      {CMatrix2(1, 1, -1, 2), CMatrix2(1, -0.5, 0, r3), "1,-1/2,0,sqrt(3)/2"},
  };
  for (const BasisCase& c : cases) {
    CMatrix2 u(9, 9, 9, 9);
    char text[kBasisTextSize];
    // Leaves no terminator in the buffer, so the string comparison only works if the function
    // writes its own.
    std::memset(text, 'x', sizeof text);
    c.m.SimilarityBasis(u, text);
    ExpectMatrixNear(c.basis, u);
    EXPECT_STREQ(c.text, text);
  }
}

TEST(SimilarityBasisTest, Order3RotationBecomesRotationBy120Degrees) {
  const CMatrix2 m(0, -1, 1, -1);
  CMatrix2 u;
  // A null text pointer is allowed when only the matrix is wanted.
  m.SimilarityBasis(u, nullptr);
  CMatrix2 inv = u;
  ASSERT_TRUE(inv.Invert());
  // The basis takes lattice coordinates to the plane, so it stands on the left and its inverse on
  // the right. The result has -0.5 = cos(120 degrees) on the diagonal.
  const CMatrix2 plane = u * m * inv;
  const double r3 = std::sqrt(3.0) / 2.0;
  ExpectMatrixNear(CMatrix2(-0.5, -r3, r3, -0.5), plane);
}

TEST(SimilarityBasisTest, FallsBackToIdentityWithEmptyText) {
  const CMatrix2 cases[] = {
      CMatrix2(1, 2, 2, 4),     // singular
      CMatrix2(0, 0, 0, 0),     // zero
      CMatrix2(2, 0, 0, 2),     // scalar
      CMatrix2(2, 0, 0, 3),     // diagonal
      CMatrix2(2, 1, 0, 2),     // shear
      CMatrix2(1, 0, 0, -1),    // diagonal reflection: conformal, basis identity
      CMatrix2(kNaN, 1, 1, 1),  // unclassified
  };
  // Both outputs start with junk, so the fallback has to write the identity and clear the text
  // rather than return early.
  for (const CMatrix2& m : cases) {
    CMatrix2 u(9, 9, 9, 9);
    char text[kBasisTextSize] = "junk";
    m.SimilarityBasis(u, text);
    EXPECT_EQ(CMatrix2::Identity(), u) << m.a << "," << m.b << "," << m.c << "," << m.d;
    EXPECT_STREQ("", text);
  }
}

TEST(SimilarityBasisTest, NonIntegerComplexGivesBasisButNoText) {
  // Here D is 5 - 1 = 4 and the basis is the identity, the same as the fallback. The second matrix
  // below tells the two apart: its entry (0 - 0.5) / 4 = -0.125 can only come from a computed
  // basis.
  const CMatrix2 m(0.5, -1, 1, 0.5);
  CMatrix2 u;
  char text[kBasisTextSize] = "junk";
  m.SimilarityBasis(u, text);
  ExpectMatrixNear(CMatrix2(1, 0, 0, 1), u);
  EXPECT_STREQ("", text);

  const CMatrix2 n(0.5, -1, 2, 0);
  n.SimilarityBasis(u, text);
  EXPECT_NEAR(-0.125, u.b, 1e-15);
  EXPECT_STREQ("", text);
}

TEST(SimilarityBasisTest, TextThatWouldNotFitIsLeftEmpty) {
  // det 100000: the exact text would need far more than the buffer holds.
  const CMatrix2 m(0, -1, 100000, 0);
  CMatrix2 u;
  // Eight spare bytes behind the permitted size act as a guard: the one at kBasisTextSize must
  // still hold its x after the call.
  char text[kBasisTextSize + 8];
  std::memset(text, 'x', sizeof text);
  m.SimilarityBasis(u, text);
  EXPECT_STREQ("", text);
  EXPECT_EQ('x', text[kBasisTextSize]);
  // Only the text is given up; the basis is still computed, from D = 400000 and 2c = 200000.
  EXPECT_NEAR(std::sqrt(400000.0) / 200000.0, u.d, 1e-15);

  // Radicand beyond the int range.
  const CMatrix2 big(0, -100000, 100000, 0);
  big.SimilarityBasis(u, text);
  EXPECT_STREQ("", text);
}

TEST(SimilarityBasisTest, PlaneFormOfIntegerMatrices) {
  // Complex eigenvalues become similarities, opposite equal eigenvalues scaled reflections,
  // other distinct real eigenvalues symmetric matrices.
  for (int a = -3; a <= 3; ++a) {
    for (int b = -3; b <= 3; ++b) {
      for (int c = -3; c <= 3; ++c) {
        for (int d = -3; d <= 3; ++d) {
          const CMatrix2 m(a, b, c, d);
          // Singular matrices get the identity as basis, so they would not show the forms checked
          // here; the class test below drops scalar, diagonal and shear matrices for the same
          // reason.
          if (m.Det() == 0) continue;
          const MatrixClass k = m.Classify(1e-8);
          if (k != kConformal && k != kRealSplit) continue;
          CMatrix2 u;
          m.SimilarityBasis(u, nullptr);
          CMatrix2 inv = u;
          ASSERT_TRUE(inv.Invert());
          const CMatrix2 p = u * m * inv;
          // The negated discriminant of the characteristic polynomial: positive means complex
          // eigenvalues, negative means distinct real ones.
          const double delta = 4 * m.Det() - m.Trace() * m.Trace();
          SCOPED_TRACE(testing::Message() << a << "," << b << "," << c << "," << d);
          // A rotation times a scale has equal diagonal entries and opposite off-diagonal ones.
          // (0, -1, 1, -1) has delta 4 - 1 = 3 and becomes the turn by 120 degrees.
          if (delta > 0) {
            EXPECT_NEAR(p.a, p.d, 1e-9);
            EXPECT_NEAR(p.b, -p.c, 1e-9);
          } else if (k == kRealSplit) {
            EXPECT_NEAR(p.b, p.c, 1e-9);
          } else {
            // Scaled reflection: symmetric with trace 0.
            EXPECT_NEAR(p.b, p.c, 1e-9);
            EXPECT_NEAR(0.0, p.Trace(), 1e-9);
          }
        }
      }
    }
  }
}

// ---------------------------------------------------------------------------------------------
// Affine maps

TEST(AffineMapTest, ComposeAppliesOtherFirst) {
  CAffineMap2 f;
  f.m = CMatrix2(0, -1, 1, 0);
  f.t = CVector2(1, 2);
  CAffineMap2 g;
  g.m = CMatrix2(2, 1, 0, 1);
  g.t = CVector2(-3, 5);
  const CVector2 x(0.5, -1.5);
  // g takes x to (-3.5, 3.5) and f takes that to (-2.5, -1.5). The other order would end at (4.5,
  // 7.5), so a swapped composition is caught.
  const CVector2 expected = f.Apply(g.Apply(x));
  CAffineMap2 h = f;
  h.Compose(g);
  const CVector2 got = h.Apply(x);
  EXPECT_DOUBLE_EQ(expected.x, got.x);
  EXPECT_DOUBLE_EQ(expected.y, got.y);
  EXPECT_EQ(f.m * g.m, h.m);
}

TEST(AffineMapTest, SetIdentity) {
  CAffineMap2 f;
  f.m = CMatrix2(3, 4, 5, 6);
  f.t = CVector2(7, 8);
  f.SetIdentity();
  EXPECT_EQ(CMatrix2::Identity(), f.m);
  EXPECT_EQ(0.0, f.t.x);
  EXPECT_EQ(0.0, f.t.y);
}

TEST(AffineMapTest, FixedPoint) {
  CAffineMap2 f;
  f.m = CMatrix2(0.5, 0, 0, 0.5);
  f.t = CVector2(1, 2);
  CVector2 p;
  // Solves p = M p + t, that is (I - M) p = t: here t / 0.5 = (2, 4). For the second map the
  // solution is (2, 0), checked by applying the map again.
  ASSERT_TRUE(f.FixedPoint(p));
  EXPECT_DOUBLE_EQ(2.0, p.x);
  EXPECT_DOUBLE_EQ(4.0, p.y);

  f.m = CMatrix2(0.5, -0.5, 0.5, 0.5);
  f.t = CVector2(1, -1);
  ASSERT_TRUE(f.FixedPoint(p));
  const CVector2 q = f.Apply(p);
  EXPECT_NEAR(p.x, q.x, 1e-12);
  EXPECT_NEAR(p.y, q.y, 1e-12);
}

TEST(AffineMapTest, FixedPointFailsWithEigenvalueOne) {
  // An eigenvalue 1 makes I - M singular. For (3, 2, 1, 2), with eigenvalues 4 and 1, it is (-2,
  // -2, -1, -1) with determinant 2 - 2 = 0.
  const CMatrix2 cases[] = {CMatrix2::Identity(), CMatrix2(1, 5, 0, 0.5), CMatrix2(3, 2, 1, 2)};
  for (const CMatrix2& m : cases) {
    CAffineMap2 f;
    f.m = m;
    f.t = CVector2(1, 1);
    // Marker values: a failed call must leave the caller's point as it was.
    CVector2 p(7, 8);
    EXPECT_FALSE(f.FixedPoint(p));
    EXPECT_EQ(7.0, p.x);
    EXPECT_EQ(8.0, p.y);
  }
}

// ---------------------------------------------------------------------------------------------
// Nearest matrix and direction distance

TEST(FindNearestMatrixTest, ExactMatchWithZeroToleranceTakesLaterIndex) {
  const CMatrix2 x(1, -1, 1, 1);
  const CMatrix2 list[] = {CMatrix2(0, 0, 0, 0), x, CMatrix2(1, 0, 0, 1), x, CMatrix2(2, 2, 2, 2)};
  // Both the bound and the comparison with the best match so far include equality: distance 0 is
  // accepted at tolerance 0, and the copy at index 3 replaces the one at index 1. With a count of
  // 1 only the zero matrix is searched, and -1 means no match.
  EXPECT_EQ(3, FindNearestMatrix(x, list, 5, 0.0));
  EXPECT_EQ(1, FindNearestMatrix(x, list, 3, 0.0));
  EXPECT_EQ(-1, FindNearestMatrix(x, list, 1, 0.0));
  EXPECT_EQ(-1, FindNearestMatrix(x, list, 0, 1.0));
}

TEST(FindNearestMatrixTest, NearestWithinTolerance) {
  const CMatrix2 x(1, 0, 0, 1);
  const CMatrix2 list[] = {CMatrix2(1.3, 0, 0, 1), CMatrix2(1.1, 0, 0, 1), CMatrix2(1, 0.2, 0, 1)};
  EXPECT_EQ(1, FindNearestMatrix(x, list, 3, 0.5));    // 0.1 beats 0.3 and 0.2
  // The tolerance is a distance, not its square: the squared distance 0.09 would slip under 0.29,
  // but 0.3 does not.
  EXPECT_EQ(-1, FindNearestMatrix(x, list, 1, 0.29));  // 0.3 is too far
  EXPECT_EQ(0, FindNearestMatrix(x, list, 1, 0.31));
  // Equal distances: the later index wins.
  const CMatrix2 tie[] = {CMatrix2(1, 0.5, 0, 1), CMatrix2(1, -0.5, 0, 1)};
  EXPECT_EQ(1, FindNearestMatrix(x, tie, 2, 1.0));
  const CMatrix2 nan[] = {CMatrix2(kNaN, 0, 0, 1)};
  // A NaN distance must not match, however large the tolerance.
  EXPECT_EQ(-1, FindNearestMatrix(x, nan, 1, 1e9));
}

TEST(DirectionDistanceTest, Examples) {
  struct Case {
    CVector2 u;
    CVector2 v;
    double expected;
  };
  // Length and sign of the vectors do not matter: both are reduced to unit length and the nearer
  // of v and -v counts, so results lie between 0 and sqrt(2). At 45 degrees the distance is sqrt(2
  // - 2 cos 45) = 0.765, and (-1, 0) against (1, 1), 135 degrees apart, gives the same after the
  // flip. A zero vector has no direction and yields -1, which callers must test for before
  // comparing distances.
  const Case cases[] = {
      {CVector2(1, 0), CVector2(-2, 0), 0.0},
      {CVector2(1, 0), CVector2(0, 3), std::sqrt(2.0)},
      {CVector2(1, 1), CVector2(3, 3), 0.0},
      {CVector2(-1, -1), CVector2(3, 3), 0.0},
      {CVector2(0, 0), CVector2(1, 0), -1.0},
      {CVector2(1, 0), CVector2(0, 0), -1.0},
      {CVector2(1, 0), CVector2(1, 1), std::sqrt(2.0 - std::sqrt(2.0))},
      {CVector2(-1, 0), CVector2(1, 1), std::sqrt(2.0 - std::sqrt(2.0))},
  };
  for (const Case& c : cases) {
    EXPECT_NEAR(c.expected, DirectionDistance(c.u, c.v), 1e-12)
        << c.u.x << "," << c.u.y << " / " << c.v.x << "," << c.v.y;
  }
}

}  // namespace
