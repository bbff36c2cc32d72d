/*
 * Pins down which expansion matrices a digit count yields and the symmetry group stored with each.
 * Exact lists cover the small counts, rules are checked for every count from 2 to 50, and 51 to 99
 * show what survives when the list overflows. A built list holds the kind 0 entries first, then at
 * most one Jordan block (kind 2), then the entries with two different real eigenvalues (kind 1),
 * and similarCount marks the end of the first group. The function that makes a matrix from a
 * determinant and a trace is tested on its own. The last tests run the command-line tool and
 * compare its tab-separated records with fixed text or with a catalogue built in the test process.
 */
#include <gtest/gtest.h>
#include <sys/wait.h>
#include <unistd.h>

#include <climits>
#include <cmath>
#include <cstdio>
#include <fstream>
#include <sstream>
#include <string>
#include <vector>

#include "TestSupport.h"
#include "core/CandidateText.h"
#include "core/Catalogue.h"

namespace {

const CMatrix2 kS4(0, -1, 1, 0);
const CMatrix2 kR4(1, 0, 0, -1);
// Not a rotation matrix in the usual basis but one in hexagonal lattice coordinates: trace 1 and
// determinant 1 give M^2 = M - I, hence M^3 = -I and order 6. Its entries stay integers, so exact
// comparison works.
const CMatrix2 kS6(1, 1, -1, 0);
const CMatrix2 kR6(1, 1, 0, -1);
const CMatrix2 kS2(-1, 0, 0, -1);
const CMatrix2 kI(1, 0, 0, 1);

std::string MatrixText(const CMatrix2& m) {
  std::ostringstream s;
  s << "(" << m.a << ", " << m.b << ", " << m.c << ", " << m.d << ")";
  return s.str();
}

// The sign of order tells whether the group has a reflection: -4 is a rotation of order 4 with
// one, 2 is the half turn alone, and then reflection holds the identity. kind is 0 for
// self-similar, 1 for two real eigenvalues and 2 for a Jordan block. code is three characters
// wide, so a group without a reflection ends in a blank.
struct RefEntry {
  CMatrix2 expansion;
  const char* code;  // as the group list shows it
  CMatrix2 rotation;
  CMatrix2 reflection;
  int order;
  int kind;
};

struct RefList {
  int digits;
  int count;
  int similarCount;
  std::vector<RefEntry> entries;
};

// The order of entries matters, since the test compares them index by index. The list is a
// function-local static, so it is built on the first call, after the matrix constants above have
// been initialised.
const std::vector<RefList>& ReferenceLists() {
  static const std::vector<RefList> lists = {
      {2,
       3,
       3,
       {
           {CMatrix2(1, -1, 1, 1), "S4+", kS4, kR4, -4, 0},
           {CMatrix2(1, -1, 2, 0), "S2 ", kS2, kI, 2, 0},
           {CMatrix2(0, -1, 2, 0), "S2+", kS2, kR4, -2, 0},
       }},
      {3,
       4,
       3,
       {
           {CMatrix2(2, 1, -1, 1), "S6+", kS6, kR6, -6, 0},
           {CMatrix2(1, -1, 2, 1), "S2 ", kS2, kI, 2, 0},
           {CMatrix2(1, -1, 3, 0), "S2 ", kS2, kI, 2, 0},
           {CMatrix2(2, 1, 1, -1), "A2 ", kS2, kI, 2, 1},
       }},
      {4,
       7,
       4,
       {
           {CMatrix2(2, 0, 0, 2), "S4+", kS4, kR4, -4, 0},
           {CMatrix2(2, 0, 0, 2), "S6+", kS6, kR6, -6, 0},
           {CMatrix2(2, -1, 2, 1), "S2 ", kS2, kI, 2, 0},
           {CMatrix2(1, -2, 2, 0), "S2 ", kS2, kI, 2, 0},
           {CMatrix2(2, 1, 0, 2), "J2 ", kS2, kI, 2, 2},
           {CMatrix2(1, 2, 2, 0), "A2 ", kS2, kI, 2, 1},
           {CMatrix2(2, 2, 2, 0), "A2 ", kS2, kI, 2, 1},
       }},
  };
  return lists;
}

TEST(CatalogueReferenceTest, FullListsForTwoToFourDigits) {
  for (const RefList& ref : ReferenceLists()) {
    SCOPED_TRACE(testing::Message() << ref.digits << " digits");
    CCandidateCatalogue c;
    ASSERT_TRUE(c.Build(ref.digits));
    // Must be an ASSERT: the loop below indexes the reference entries up to ref.count and reads as
    // many from the catalogue.
    ASSERT_EQ(ref.count, c.count);
    EXPECT_EQ(ref.similarCount, c.similarCount);
    for (int i = 0; i < ref.count; ++i) {
      SCOPED_TRACE(testing::Message() << "entry " << i);
      const RefEntry& r = ref.entries[i];
      const CTileCandidate& e = c.entries[i];
      EXPECT_EQ(r.expansion, e.expansion) << MatrixText(e.expansion);
      EXPECT_EQ(r.code, CandidateGroupText(e));
      EXPECT_EQ(r.rotation, e.rotation) << MatrixText(e.rotation);
      EXPECT_EQ(r.reflection, e.reflection) << MatrixText(e.reflection);
      EXPECT_EQ(r.order, e.order);
      EXPECT_EQ(r.kind, e.kind);
      // The expansions here are exact integer matrices, so the entries carry no tolerance at all.
      EXPECT_EQ(0.0, e.tolerance);
    }
  }
}

TEST(CatalogueReferenceTest, FiveDigits) {
  CCandidateCatalogue c;
  ASSERT_TRUE(c.Build(5));
  ASSERT_EQ(9, c.count);
  EXPECT_EQ(5, c.similarCount);
  const char* codes[] = {"S4 ", "S2 ", "S2 ", "S2+", "S4 ", "A2 ", "A2 ", "A2 ", "A2 "};
  for (int i = 0; i < 9; ++i) EXPECT_EQ(codes[i], CandidateGroupText(c.entries[i])) << i;
  EXPECT_EQ(CMatrix2(2, -1, 1, 2), c.entries[0].expansion);
  // The mirror image of entry 0: (2,-1,1,2) times kR4 is (2,1,1,-2), with determinant -5. It keeps
  // the rotation of order 4 but has no reflection of its own, hence the identity below.
  EXPECT_EQ(CMatrix2(2, 1, 1, -2), c.entries[4].expansion);
  EXPECT_EQ(kS4, c.entries[4].rotation);
  EXPECT_EQ(kI, c.entries[4].reflection);
  // The trace-0 entry and its reflection.
  EXPECT_EQ(CMatrix2(1, -2, 3, -1), c.entries[3].expansion);
  // From (1, 0, -2a/b, -1) with a = 1 and b = -2, which makes the third entry 1. This reflection R
  // turns the expansion E into its negative: ER = (-1,2,2,1) and RE = (1,-2,-2,-1). As -E is kS2
  // times E, R still fits the group.
  EXPECT_EQ(CMatrix2(1, 0, 1, -1), c.entries[3].reflection);
  EXPECT_EQ(-2, c.entries[3].order);
}

TEST(CatalogueReferenceTest, SixDigits) {
  CCandidateCatalogue c;
  ASSERT_TRUE(c.Build(6));
  EXPECT_EQ(10, c.count);
  EXPECT_EQ(5, c.similarCount);
  // Index 5 is the first entry after the five self-similar ones. Trace 5 and determinant 6 give
  // eigenvalues 2 and 3, and a diagonal matrix commutes with kR4, so this self-affine entry has a
  // reflection too.
  EXPECT_EQ(CMatrix2(2, 0, 0, 3), c.entries[5].expansion);
  EXPECT_EQ("A2+", CandidateGroupText(c.entries[5]));
  EXPECT_EQ(kR4, c.entries[5].reflection);
  EXPECT_EQ(-2, c.entries[5].order);
  EXPECT_EQ(1, c.entries[5].kind);
}

TEST(CatalogueReferenceTest, TwentyFiveDigitsStartsWithBothScalarGroups) {
  CCandidateCatalogue c;
  ASSERT_TRUE(c.Build(25));
  EXPECT_EQ(49, c.count);
  EXPECT_EQ(CMatrix2(5, 0, 0, 5), c.entries[0].expansion);
  EXPECT_EQ("S4+", CandidateGroupText(c.entries[0]));
  EXPECT_EQ(CMatrix2(5, 0, 0, 5), c.entries[1].expansion);
  EXPECT_EQ("S6+", CandidateGroupText(c.entries[1]));
}

// Build goes by the size of the number and ignores its sign. The command-line tool is stricter and
// refuses -3.
TEST(CatalogueBuildTest, NegativeDigitCountGivesSameList) {
  CCandidateCatalogue pos;
  CCandidateCatalogue neg;
  ASSERT_TRUE(pos.Build(3));
  ASSERT_TRUE(neg.Build(-3));
  ASSERT_EQ(pos.count, neg.count);
  EXPECT_EQ(pos.similarCount, neg.similarCount);
  for (int i = 0; i < pos.count; ++i) {
    EXPECT_EQ(pos.entries[i].expansion, neg.entries[i].expansion);
    EXPECT_EQ(pos.entries[i].order, neg.entries[i].order);
    EXPECT_EQ(pos.entries[i].kind, neg.entries[i].kind);
  }
}

// A refused count must leave the earlier list as it was, unlike an overflow, which also returns
// false but replaces the list. INT_MIN is here because its absolute value does not fit in an int.
TEST(CatalogueBuildTest, OutOfRangeRefusedAndLeavesCatalogueUntouched) {
  CCandidateCatalogue c;
  ASSERT_TRUE(c.Build(4));
  const int digits[] = {1, 0, -1, 100, -100, INT_MAX, INT_MIN};
  for (int n : digits) {
    EXPECT_FALSE(c.Build(n)) << n;
    EXPECT_EQ(7, c.count) << n;
    EXPECT_EQ(4, c.similarCount) << n;
    // The Jordan block of the 4-digit list, checked to show that the entries survive as well as
    // the counts.
    EXPECT_EQ(CMatrix2(2, 1, 0, 2), c.entries[4].expansion) << n;
  }
}

TEST(CatalogueBuildTest, RebuildReplacesEarlierList) {
  CCandidateCatalogue c;
  ASSERT_TRUE(c.Build(25));
  ASSERT_TRUE(c.Build(2));
  EXPECT_EQ(3, c.count);
  EXPECT_EQ(3, c.similarCount);
  EXPECT_EQ(CMatrix2(1, -1, 1, 1), c.entries[0].expansion);
}

// A multiple of the identity commutes with every matrix, so it fits both the square and the
// hexagonal lattice and has to appear once with each group. The square root of a perfect square is
// exact, so comparing with k by == is sound.
TEST(CatalogueBuildTest, ScalarListedOnceWithEachLattice) {
  const int squares[] = {4, 9, 16, 25, 36, 49};
  for (int n : squares) {
    CCandidateCatalogue c;
    ASSERT_TRUE(c.Build(n));
    const double k = std::sqrt(static_cast<double>(n));
    int square = 0;
    int hexagonal = 0;
    for (int i = 0; i < c.count; ++i) {
      if (!(c.entries[i].expansion == CMatrix2(k, 0, 0, k))) continue;
      if (c.entries[i].order == -4) ++square;
      if (c.entries[i].order == -6) ++hexagonal;
    }
    EXPECT_EQ(1, square) << n;
    EXPECT_EQ(1, hexagonal) << n;
  }
}

TEST(CatalogueBuildTest, TraceZeroEntry) {
  struct Case {
    int digits;
    bool present;
    CMatrix2 expansion;
    CMatrix2 reflection;
  };
  // The absent cases are those where N is a square (4 and 9) or 3N is one (3 gives 9, 12 gives
  // 36).
  const Case cases[] = {
      {2, true, CMatrix2(0, -1, 2, 0), CMatrix2(1, 0, 0, -1)},
      {5, true, CMatrix2(1, -2, 3, -1), CMatrix2(1, 0, 1, -1)},
      {3, false, CMatrix2(), CMatrix2()},
      {4, false, CMatrix2(), CMatrix2()},
      {9, false, CMatrix2(), CMatrix2()},
      {12, false, CMatrix2(), CMatrix2()},  // 3N = 36
  };
  for (const Case& t : cases) {
    CCandidateCatalogue c;
    ASSERT_TRUE(c.Build(t.digits));
    int found = -1;
    for (int i = 0; i < c.count; ++i) {
      // Order -2 alone would not do: for 6 digits the self-affine (2,0,0,3) has it too, so kind 0
      // is required as well.
      if (c.entries[i].order == -2 && c.entries[i].kind == 0) found = i;
    }
    EXPECT_EQ(t.present, found >= 0) << t.digits;
    // Without this a missing entry would be read at index -1.
    if (found < 0 || !t.present) continue;
    EXPECT_EQ(t.expansion, c.entries[found].expansion) << t.digits;
    EXPECT_EQ(t.reflection, c.entries[found].reflection) << t.digits;
    EXPECT_EQ(kS2, c.entries[found].rotation);
  }
}

bool IsIntegerMatrix(const CMatrix2& m) { return m.IsInteger(); }

// Moduli of the two eigenvalues, larger first.
void EigenModuli(const CMatrix2& m, double& big, double& small) {
  const double t = m.Trace();
  const double d = m.Det();
  const double disc = t * t - 4 * d;
  // A complex pair has equal moduli whose product is the determinant. The root is real, since a
  // negative discriminant means 4d > t^2 >= 0.
  if (disc < 0) {
    big = small = std::sqrt(d);
    return;
  }
  const double r = std::sqrt(disc);
  // The moduli are needed because a negative determinant gives roots of opposite sign: trace 1 and
  // determinant -3 give about 2.303 and -1.303, so big is 2.303 and small 1.303.
  const double l1 = std::fabs((t + r) / 2);
  const double l2 = std::fabs((t - r) / 2);
  big = std::max(l1, l2);
  small = std::min(l1, l2);
}

// 50 is the largest count whose whole list fits the capacity, so every stage can be checked here.
TEST(CatalogueBuildTest, EveryEntryFor2To50DigitsIsExpandingWithDeterminantN) {
  for (int n = 2; n <= 50; ++n) {
    SCOPED_TRACE(testing::Message() << n << " digits");
    CCandidateCatalogue c;
    ASSERT_TRUE(c.Build(n));
    ASSERT_GT(c.count, 0);
    ASSERT_LE(c.count, kCatalogueCapacity);
    ASSERT_LE(c.similarCount, c.count);
    double lastDominant = 0;
    bool sawJordan = false;
    for (int i = 0; i < c.count; ++i) {
      SCOPED_TRACE(testing::Message() << "entry " << i);
      const CTileCandidate& e = c.entries[i];
      EXPECT_TRUE(IsIntegerMatrix(e.expansion)) << MatrixText(e.expansion);
      EXPECT_EQ(static_cast<double>(n), std::fabs(e.expansion.Det())) << MatrixText(e.expansion);
      EXPECT_EQ(0.0, e.tolerance);
      // Holds in both directions: no kind 0 entry after the first similarCount, and no other kind
      // before it.
      EXPECT_EQ(i < c.similarCount, e.kind == 0);
      EXPECT_TRUE(IsIntegerMatrix(e.reflection));
      if (e.order > 0) {
        EXPECT_EQ(kI, e.reflection);
      } else {
        // A reflection has determinant -1 and is its own inverse. Both are tested exactly, as the
        // entries are integers.
        EXPECT_EQ(-1.0, e.reflection.Det());
        EXPECT_EQ(kI, e.reflection * e.reflection);
      }
      const int order = e.order < 0 ? -e.order : e.order;
      // Any order other than 4 or 6 must come with the half turn.
      EXPECT_EQ(order == 4 ? kS4 : order == 6 ? kS6 : kS2, e.rotation);
      double big = 0;
      double small = 0;
      EigenModuli(e.expansion, big, small);
      // The smaller modulus decides: the determinant alone would also admit a matrix that shrinks
      // in one direction.
      EXPECT_GT(small, 1.0) << MatrixText(e.expansion);
      if (e.kind == 2) {
        sawJordan = true;
        // Fixing the index to the first place after the self-similar entries also means there can
        // be only one Jordan block.
        EXPECT_EQ(i, c.similarCount);
      }
      if (e.kind == 1) {
        const double disc = e.expansion.Trace() * e.expansion.Trace() - 4 * e.expansion.Det();
        EXPECT_GT(disc, 0.0) << MatrixText(e.expansion);
        // Real-eigenvalue entries are sorted by their larger modulus, across both signs of the
        // determinant. The slack absorbs rounding in the square roots.
        EXPECT_GE(big, lastDominant - 1e-9) << MatrixText(e.expansion);
        lastDominant = big;
      }
    }
    const int root = ISqrt(n);
    // A Jordan block repeats one integer eigenvalue k, so its determinant is k^2 and it exists
    // just for square N.
    EXPECT_EQ(root * root == n, sawJordan);
  }
}

// The bounds keep both eigenvalues beyond 1 in modulus. With determinant N, trace N+1 would make 1
// an eigenvalue; with determinant -N, trace N-1 would make -1 one. For 6 digits this gives traces
// 5 and 6, and 2, 3 and 4; trace 1 drops out because 24 + 1 = 25 is a square (roots 3 and -2).
TEST(CatalogueBuildTest, RealEigenvalueStageListsEveryTraceOnce) {
  // Determinant N: traces q+1 .. N; determinant -N: traces 1 .. N-2 without integer roots.
  for (int n = 2; n <= 50; ++n) {
    CCandidateCatalogue c;
    ASSERT_TRUE(c.Build(n));
    std::vector<int> positive;
    std::vector<int> negative;
    for (int i = 0; i < c.count; ++i) {
      if (c.entries[i].kind != 1) continue;
      const int t = TruncToInt32(c.entries[i].expansion.Trace());
      (c.entries[i].expansion.Det() > 0 ? positive : negative).push_back(t);
    }
    std::vector<int> wantPositive;
    for (int t = ISqrt(4 * n) + 1; t <= n; ++t) wantPositive.push_back(t);
    std::vector<int> wantNegative;
    for (int t = 1; t <= n - 2; ++t) {
      const int r = ISqrt(4 * n + t * t);
      if (r * r != 4 * n + t * t) wantNegative.push_back(t);
    }
    // Comparing whole vectors checks order as well as content: within one sign of the determinant
    // the traces must rise, with no duplicates.
    EXPECT_EQ(wantPositive, positive) << n;
    EXPECT_EQ(wantNegative, negative) << n;
  }
}

TEST(CatalogueBuildTest, MirrorImagesFollowTheirSimilarities) {
  for (int n = 2; n <= 50; ++n) {
    CCandidateCatalogue c;
    ASSERT_TRUE(c.Build(n));
    std::vector<CMatrix2> rotationOnly;
    std::vector<CMatrix2> mirrored;
    for (int i = 0; i < c.similarCount; ++i) {
      const CTileCandidate& e = c.entries[i];
      // Positive orders only: an entry of order -4 or -6 already contains a reflection, so it gets
      // no separate mirror image.
      if (e.order != 4 && e.order != 6) continue;
      if (e.expansion.Det() > 0) {
        CMatrix2 m = e.expansion;
        m.MultiplyBy(e.order == 4 ? kR4 : kR6);
        rotationOnly.push_back(m);
      } else {
        mirrored.push_back(e.expansion);
        EXPECT_EQ(kI, e.reflection);
      }
    }
    // Pairs the two lists one to one and in the same order, so a mirror image that is missing,
    // extra or out of place fails.
    EXPECT_EQ(rotationOnly, mirrored) << n;
  }
}

// Here false means that the list is cut short, not that it is empty. The real-eigenvalue stage is
// dropped as a whole, so no partly filled stage remains. The Jordan block appears for 64 and 81,
// the squares in this range.
TEST(CatalogueOverflowTest, FiftyOneAndMoreKeepTheCompleteSteps) {
  for (int n = 51; n <= 99; ++n) {
    SCOPED_TRACE(testing::Message() << n << " digits");
    CCandidateCatalogue c;
    EXPECT_FALSE(c.Build(n));
    const int root = ISqrt(n);
    const bool square = root * root == n;
    // Everything up to the Jordan block, nothing of the real-eigenvalue stage.
    EXPECT_EQ(c.similarCount + (square ? 1 : 0), c.count);
    EXPECT_GT(c.similarCount, 0);
    for (int i = 0; i < c.count; ++i) {
      EXPECT_EQ(static_cast<double>(n), std::fabs(c.entries[i].expansion.Det())) << i;
      EXPECT_NE(1, c.entries[i].kind) << i;
    }
  }
}

TEST(CatalogueOverflowTest, OverflowAfterSmallBuildDoesNotKeepOldCount) {
  CCandidateCatalogue c;
  ASSERT_TRUE(c.Build(50));
  const int full = c.count;
  EXPECT_FALSE(c.Build(51));
  EXPECT_LT(c.count, full);
  // 51 is not a square, so all 15 are self-similar entries.
  EXPECT_EQ(15, c.count);
}

TEST(MatrixForTraceDetTest, Examples) {
  struct Case {
    int det;
    int trace;
    CMatrix2 expected;
  };
  const Case cases[] = {
      {2, 1, CMatrix2(1, -1, 2, 0)},   {-3, 1, CMatrix2(2, 1, 1, -1)},
      {3, -1, CMatrix2(-1, 1, -3, 0)}, {2, 0, CMatrix2(0, -1, 2, 0)},
      {5, 0, CMatrix2(1, -2, 3, -1)},  {-4, 2, CMatrix2(2, 2, 2, 0)},
  };
  for (const Case& t : cases) {
    // Filled with a value that no expected matrix contains, so an entry left unwritten shows up.
    CMatrix2 m(99, 99, 99, 99);
    MatrixForTraceDet(t.det, t.trace, m);
    EXPECT_EQ(t.expected, m) << t.det << " " << t.trace << " " << MatrixText(m);
  }
}

TEST(MatrixForTraceDetTest, NegativeTraceNegatesWithoutNegativeZero) {
  CMatrix2 m;
  MatrixForTraceDet(3, -1, m);
  // The matrix for trace 1 is (1,-1,3,0), and plain negation would turn its last entry into -0.0.
  // That equals 0 under ==, so only the sign bit reveals it.
  EXPECT_FALSE(std::signbit(m.d));
}

TEST(MatrixForTraceDetTest, GivesTraceAndDeterminantOverTheCatalogueRange) {
  for (int det = -99; det <= 99; ++det) {
    if (det == 0) continue;
    for (int trace = -40; trace <= 40; ++trace) {
      // Halves are not integers, so the IsInteger check below also catches a matrix that was not
      // written.
      CMatrix2 m(0.5, 0.5, 0.5, 0.5);
      MatrixForTraceDet(det, trace, m);
      ASSERT_TRUE(m.IsInteger()) << det << " " << trace;
      EXPECT_EQ(static_cast<double>(trace), m.Trace()) << det << " " << trace;
      EXPECT_EQ(static_cast<double>(det), m.Det()) << det << " " << trace;
      if (trace == 0) {
        // b divides 2a, so (1, 0, -2a/b, -1) is an integer reflection.
        ASSERT_NE(0.0, m.b);
        const int a = TruncToInt32(m.a);
        const int b = TruncToInt32(m.b);
        EXPECT_EQ(0, (2 * a) % b) << det;
      }
    }
  }
}

TEST(MatrixForTraceDetTest, NoMatrixLeavesOutputUnchanged) {
  // Start of the search beyond its limit.
  CMatrix2 m(7, 8, 9, 10);
  // Four different start values make a partial write or a swap visible.
  MatrixForTraceDet(300000, 0, m);
  EXPECT_EQ(CMatrix2(7, 8, 9, 10), m);
  MatrixForTraceDet(INT_MAX, 0, m);
  EXPECT_EQ(CMatrix2(7, 8, 9, 10), m);
}

// ---------------------------------------------------------------------------------------------
// quiltor-cli catalogue

CliResult RunCli(const std::string& args) {
  // One file per process: ctest may run these tests side by side.
  const std::string errPath = ScratchPath("catalogue_stderr.txt");
  return RunCliCapture(args, errPath);
}

// Fields are index, group, expansion, group size and type. The size is the rotation order, doubled
// when there is a reflection: S4+ gives 8, S2 gives 2. The tool prints the group without its
// padding blank and counts J2 as self-affine.
TEST(CatalogueCliTest, ReferenceListsExactly) {
  struct Case {
    const char* args;
    const char* out;
  };
  const Case cases[] = {
      {"catalogue 2",
       "0\tS4+\t1,-1,1,1\t8\tself-similar\n"
       "1\tS2\t1,-1,2,0\t2\tself-similar\n"
       "2\tS2+\t0,-1,2,0\t4\tself-similar\n"},
      {"catalogue 3",
       "0\tS6+\t2,1,-1,1\t12\tself-similar\n"
       "1\tS2\t1,-1,2,1\t2\tself-similar\n"
       "2\tS2\t1,-1,3,0\t2\tself-similar\n"
       "3\tA2\t2,1,1,-1\t2\tself-affine\n"},
      {"catalogue 4",
       "0\tS4+\t2,0,0,2\t8\tself-similar\n"
       "1\tS6+\t2,0,0,2\t12\tself-similar\n"
       "2\tS2\t2,-1,2,1\t2\tself-similar\n"
       "3\tS2\t1,-2,2,0\t2\tself-similar\n"
       "4\tJ2\t2,1,0,2\t2\tself-affine\n"
       "5\tA2\t1,2,2,0\t2\tself-affine\n"
       "6\tA2\t2,2,2,0\t2\tself-affine\n"},
  };
  for (const Case& t : cases) {
    const CliResult r = RunCli(t.args);
    EXPECT_EQ(0, r.status) << t.args;
    EXPECT_EQ(t.out, r.out) << t.args;
    EXPECT_EQ("", r.err) << t.args;
  }
}

// An empty cell between two tabs is kept, but one after a trailing tab is lost, and the final
// newline adds no row. Tests that index into a row rely on the tool printing all five fields.
std::vector<std::vector<std::string>> SplitRecords(const std::string& out) {
  std::vector<std::vector<std::string>> rows;
  std::istringstream lines(out);
  std::string line;
  while (std::getline(lines, line)) {
    std::vector<std::string> fields;
    std::istringstream cells(line);
    std::string cell;
    while (std::getline(cells, cell, '\t')) fields.push_back(cell);
    rows.push_back(fields);
  }
  return rows;
}

TEST(CatalogueCliTest, FiveAndSixDigits) {
  const CliResult five = RunCli("catalogue 5");
  ASSERT_EQ(0, five.status);
  const auto rows = SplitRecords(five.out);
  ASSERT_EQ(9u, rows.size());
  const char* codes[] = {"S4", "S2", "S2", "S2+", "S4", "A2", "A2", "A2", "A2"};
  const char* sizes[] = {"4", "2", "2", "4", "4", "2", "2", "2", "2"};
  for (size_t i = 0; i < rows.size(); ++i) {
    ASSERT_EQ(5u, rows[i].size()) << i;
    EXPECT_EQ(std::to_string(i), rows[i][0]);
    EXPECT_EQ(codes[i], rows[i][1]) << i;
    EXPECT_EQ(sizes[i], rows[i][3]) << i;
    EXPECT_EQ(i < 5 ? "self-similar" : "self-affine", rows[i][4]) << i;
  }
  EXPECT_EQ("2,-1,1,2", rows[0][2]);
  EXPECT_EQ("2,1,1,-2", rows[4][2]);
  EXPECT_EQ("1,-2,3,-1", rows[3][2]);

  const CliResult six = RunCli("catalogue 6");
  ASSERT_EQ(0, six.status);
  const auto rows6 = SplitRecords(six.out);
  ASSERT_EQ(10u, rows6.size());
  EXPECT_EQ((std::vector<std::string>{"5", "A2+", "2,0,0,3", "4", "self-affine"}), rows6[5]);
  EXPECT_EQ("self-similar", rows6[4][4]);
}

TEST(CatalogueCliTest, TwentyFiveDigits) {
  const CliResult r = RunCli("catalogue 25");
  ASSERT_EQ(0, r.status);
  const auto rows = SplitRecords(r.out);
  ASSERT_EQ(49u, rows.size());
  EXPECT_EQ((std::vector<std::string>{"0", "S4+", "5,0,0,5", "8", "self-similar"}), rows[0]);
  EXPECT_EQ((std::vector<std::string>{"1", "S6+", "5,0,0,5", "12", "self-similar"}), rows[1]);
}

// Covers counts out of range, text that is not a whole number, a number too large for 32 bits, and
// a missing or surplus argument. Each must give status 2, nothing on standard output and a
// prefixed message.
TEST(CatalogueCliTest, BadDigitCountIsUsageError) {
  const char* args[] = {"catalogue 1",           "catalogue 100", "catalogue 0",  "catalogue -3",
                        "catalogue x",           "catalogue 2.5", "catalogue ''", "catalogue 3x",
                        "catalogue 99999999999", "catalogue",     "catalogue 3 4"};
  for (const char* a : args) {
    const CliResult r = RunCli(a);
    EXPECT_EQ(2, r.status) << a;
    EXPECT_EQ("", r.out) << a;
    EXPECT_EQ(0u, r.err.find("quiltor-cli: ")) << a << ": " << r.err;
    // back() on an empty string is undefined, so an empty message is replaced by a blank and fails
    // the comparison instead.
    EXPECT_EQ('\n', r.err.empty() ? ' ' : r.err.back()) << a;
  }
}

// An overflow is no error for the tool: it exits with 0, prints what Build kept and warns on
// standard error. The expected number of rows comes from the same Build call made here, with 64
// adding the Jordan block case.
TEST(CatalogueCliTest, OverflowPrintsUsableEntriesAndWarns) {
  const int digits[] = {51, 64, 99};
  for (int n : digits) {
    CCandidateCatalogue c;
    EXPECT_FALSE(c.Build(n));
    const CliResult r = RunCli("catalogue " + std::to_string(n));
    EXPECT_EQ(0, r.status) << n;
    const auto rows = SplitRecords(r.out);
    EXPECT_EQ(static_cast<size_t>(c.count), rows.size()) << n;
    EXPECT_EQ(0u, r.err.find("quiltor-cli: ")) << r.err;
    EXPECT_NE(std::string::npos, r.err.find("warning")) << r.err;
  }
}

}  // namespace
