/*
 * Checks the functions that turn catalogue entries into readable text: the group code, the number
 * of group elements, the index of the largest group and the multi-line description. A test either
 * fills a catalogue through Build or sets count, similarCount and entries by hand to reach cases
 * that are easier to state directly. The functions read entries only within count, so hand-made
 * catalogues must set it first. The expected code lists also fix the order of the entries, because
 * later tests pick entries by index.
 */
#include <gtest/gtest.h>

#include <string>
#include <vector>

#include "core/CandidateText.h"
#include "core/Catalogue.h"

namespace {

CTileCandidate Candidate(int kind, int order) {
  CTileCandidate c;
  c.kind = kind;
  c.order = order;
  return c;
}

// Build's result is ignored, so a refused digit count yields an empty list from this fresh
// catalogue, not a failure at this point.
std::vector<std::string> GroupList(int digits) {
  CCandidateCatalogue c;
  c.Build(digits);
  std::vector<std::string> codes;
  for (int i = 0; i < c.count; ++i) codes.push_back(CandidateGroupText(c.entries[i]));
  return codes;
}

TEST(CandidateGroupSizeTest, SignedOrders) {
  struct Case {
    int order;
    int size;
  };
  // A positive order counts rotations alone. A negative one adds a reflection, which doubles the
  // group: -6 gives 2 * 6 = 12. Order 0 stays 0.
  const Case cases[] = {{4, 4}, {-4, 8}, {6, 6}, {-6, 12}, {2, 2}, {-2, 4}, {0, 0}, {1, 1}};
  for (const Case& c : cases) EXPECT_EQ(c.size, CandidateGroupSize(c.order)) << c.order;
}

TEST(CandidateGroupTextTest, LetterOrderAndReflectionMark) {
  struct Case {
    int kind;
    int order;
    const char* text;
  };
  // The digit is the order without its sign. The third character is a blank for a positive order
  // and '+' otherwise, so order 0 also ends in '+'. A kind outside 0 to 2 gives '?'.
  const Case cases[] = {
      {0, -4, "S4+"}, {0, -6, "S6+"}, {0, 2, "S2 "}, {0, -2, "S2+"}, {0, 4, "S4 "}, {0, 6, "S6 "},
      {1, 2, "A2 "},  {1, -2, "A2+"}, {2, 2, "J2 "}, {0, 0, "S0+"},  {7, 2, "?2 "}, {-1, -2, "?2+"},
  };
  for (const Case& c : cases) {
    EXPECT_EQ(c.text, CandidateGroupText(Candidate(c.kind, c.order))) << c.kind << " " << c.order;
  }
}

TEST(CandidateGroupTextTest, GroupListsForTwoToFourDigits) {
  EXPECT_EQ((std::vector<std::string>{"S4+", "S2 ", "S2+"}), GroupList(2));
  EXPECT_EQ((std::vector<std::string>{"S6+", "S2 ", "S2 ", "A2 "}), GroupList(3));
  EXPECT_EQ((std::vector<std::string>{"S4+", "S6+", "S2 ", "S2 ", "J2 ", "A2 ", "A2 "}),
            GroupList(4));
  EXPECT_EQ(
      (std::vector<std::string>{"S4 ", "S2 ", "S2 ", "S2+", "S4 ", "A2 ", "A2 ", "A2 ", "A2 "}),
      GroupList(5));
}

TEST(CandidateGroupTextTest, TwentyFiveDigits) {
  const std::vector<std::string> codes = GroupList(25);
  ASSERT_EQ(49u, codes.size());
  EXPECT_EQ("S4+", codes[0]);
  EXPECT_EQ("S6+", codes[1]);
}

TEST(LargestGroupIndexTest, FirstEntryWithLargestGroup) {
  struct Case {
    int digits;
    int index;
  };
  // For 4 digits S4+ has 8 elements and S6+ has 12, so index 1 wins. For 5 digits the largest size
  // is 4, shared by S4, S2+ and a second S4, and index 0 stays.
  const Case cases[] = {{2, 0}, {3, 0}, {4, 1}, {25, 1}, {5, 0}};
  for (const Case& c : cases) {
    CCandidateCatalogue cat;
    ASSERT_TRUE(cat.Build(c.digits));
    EXPECT_EQ(c.index, LargestGroupIndex(cat)) << c.digits;
  }
}

TEST(LargestGroupIndexTest, TiesKeepTheFirst) {
  CCandidateCatalogue cat;
  cat.count = 3;
  cat.entries[0].order = 2;
  cat.entries[1].order = -2;
  cat.entries[2].order = 4;  // same size as -2
  // The sizes are 2, 4, 4, and only a strictly larger group displaces the current best.
  EXPECT_EQ(1, LargestGroupIndex(cat));
  cat.entries[2].order = -4;
  EXPECT_EQ(2, LargestGroupIndex(cat));
}

TEST(LargestGroupIndexTest, EmptyCatalogue) {
  CCandidateCatalogue cat;
  EXPECT_EQ(-1, LargestGroupIndex(cat));
  EXPECT_FALSE(cat.Build(1));
  EXPECT_EQ(-1, LargestGroupIndex(cat));
}

TEST(CandidateDescriptionTest, Examples) {
  struct Case {
    int digits;
    int index;
    const char* text;
  };
  // The polynomial is x^2 - trace*x + determinant. Entry 0 for 3 digits, (2, 1, -1, 1), has trace
  // 3 and determinant 3. A coefficient of 1 is not written, and a zero trace drops the whole term,
  // as in x^2+2.
  const Case cases[] = {
      {3, 0,
       "Tile: self-similar with 3 digits\r\nChar. polynomial: x^2-3*x+3\r\n"
       "Symmetry group: 12 elements\r\n"},
      {2, 0,
       "Tile: self-similar with 2 digits\r\nChar. polynomial: x^2-2*x+2\r\n"
       "Symmetry group: 8 elements\r\n"},
      {2, 2,
       "Tile: self-similar with 2 digits\r\nChar. polynomial: x^2+2\r\n"
       "Symmetry group: 4 elements\r\n"},
      {3, 3,
       "Tile: self-affine with 3 digits\r\nChar. polynomial: x^2-x-3\r\n"
       "Symmetry group: 2 elements\r\n"},
      {4, 4,
       "Tile: self-affine with 4 digits\r\nChar. polynomial: x^2-4*x+4\r\n"
       "Symmetry group: 2 elements\r\n"},
      {2, 1,
       "Tile: self-similar with 2 digits\r\nChar. polynomial: x^2-x+2\r\n"
       "Symmetry group: 2 elements\r\n"},
      {5, 4,
       "Tile: self-similar with 5 digits\r\nChar. polynomial: x^2-5\r\n"
       "Symmetry group: 4 elements\r\n"},
      {6, 5,
       "Tile: self-affine with 6 digits\r\nChar. polynomial: x^2-5*x+6\r\n"
       "Symmetry group: 4 elements\r\n"},
  };
  for (const Case& c : cases) {
    CCandidateCatalogue cat;
    ASSERT_TRUE(cat.Build(c.digits));
    EXPECT_EQ(c.text, CandidateDescription(cat, c.index, c.digits))
        << c.digits << " digits, entry " << c.index;
  }
}

TEST(CandidateDescriptionTest, WordFollowsSimilarCount) {
  CCandidateCatalogue cat;
  ASSERT_TRUE(cat.Build(4));
  for (int i = 0; i < cat.count; ++i) {
    const std::string word = i < 4 ? "self-similar" : "self-affine";
    EXPECT_EQ(word, CandidateTileWord(cat, i)) << i;
    EXPECT_EQ(0u, CandidateDescription(cat, i, 4).find("Tile: " + word + " with 4 digits\r\n"));
  }
}

TEST(CandidateDescriptionTest, NoEntryGivesEmptyText) {
  CCandidateCatalogue cat;
  EXPECT_EQ("", CandidateDescription(cat, 0, 0));
  ASSERT_TRUE(cat.Build(2));
  EXPECT_EQ("", CandidateDescription(cat, -1, 2));
  // Two digits give three entries, so 3 is the first index past the end.
  EXPECT_EQ("", CandidateDescription(cat, 3, 2));
  cat.count = 1000;  // a count no catalogue can hold is never read past its places
  EXPECT_EQ("", CandidateDescription(cat, kCatalogueCapacity, 2));
}

TEST(CandidateDescriptionTest, NegativeTraceKeepsItsLinearTerm) {
  struct Case {
    CMatrix2 e;
    const char* polynomial;
  };
  // (-2, 1, 1, -1) has trace -3 and determinant 1, hence +3*x+1. The digit argument below is 3
  // throughout, so the constant term has to come from the matrix and not from the digit count.
  const Case cases[] = {
      {CMatrix2(-1, 1, -3, 0), "Char. polynomial: x^2+x+3\r\n"},
      {CMatrix2(-2, 0, 0, -2), "Char. polynomial: x^2+4*x+4\r\n"},
      {CMatrix2(-2, 1, 1, -1), "Char. polynomial: x^2+3*x+1\r\n"},
      {CMatrix2(0, 1, 1, 0), "Char. polynomial: x^2-1\r\n"},
  };
  for (const Case& c : cases) {
    CCandidateCatalogue cat;
    cat.count = 1;
    cat.similarCount = 1;
    cat.entries[0].expansion = c.e;
    cat.entries[0].order = 2;
    const std::string text = CandidateDescription(cat, 0, 3);
    EXPECT_NE(std::string::npos, text.find(c.polynomial)) << text;
  }
}

}  // namespace
