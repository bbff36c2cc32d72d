// The text buffer, the number rule every format shares, and the format dispatch with its
// refusals.
#include <gtest/gtest.h>

#include <cmath>
#include <limits>
#include <optional>
#include <string>

#include "TestSupport.h"
#include "core/Catalogue.h"
#include "core/NumberSystem.h"
#include "core/Tile.h"
#include "formats/SaveFormats.h"
#include "formats/TextWriter.h"

namespace {

// A new writer is made for each call, so the result holds the digits of this one number and
// nothing from an earlier case.
std::string Real(double value) {
  CIfsTextWriter writer;
  writer.AppendReal(value);
  return writer.text;
}

TEST(TextWriter, StartsEmptyWithTheSharedSettings) {
  CIfsTextWriter writer;
  EXPECT_EQ(writer.Length(), 0);
  EXPECT_EQ(writer.text, "");
  EXPECT_EQ(writer.separator, ',');
  EXPECT_STREQ(writer.numberFormat, "%.6f");
  EXPECT_STREQ(writer.lineEnd, "\r\n");
}

// A whole value that fits a 32-bit int prints without decimals; other finite values get six
// decimals. So 2147483647 stays bare, while 2147483648.0 is just as whole but too large and ends
// in ".000000". Rounding happens after that choice: 2.9999999 is not whole and gives "3.000000",
// not "3". Likewise -0.0 equals 0 and prints "0", but -1e-7 takes the decimal path and keeps its
// sign.
TEST(TextWriter, NumberRule) {
  const struct {
    double value;
    const char* text;
  } cases[] = {
      {0, "0"},
      {-0.0, "0"},
      {2, "2"},
      {-3, "-3"},
      {0.5, "0.500000"},
      {-0.25, "-0.250000"},
      {1.0 / 3, "0.333333"},
      {2.0 / 3, "0.666667"},
      {0.8660254037844386, "0.866025"},
      {2.9999999, "3.000000"},
      {1e-7, "0.000000"},
      {-1e-7, "-0.000000"},
      {2147483647, "2147483647"},
      {-2147483648.0, "-2147483648"},
      {2147483648.0, "2147483648.000000"},
      {1234.5678901, "1234.567890"},
      {-2147483649.0, "-2147483649.000000"},
      {4294967296.0, "4294967296.000000"},
      {1e20, "100000000000000000000.000000"},
  };
  for (const auto& c : cases) EXPECT_EQ(Real(c.value), c.text) << c.value;
}

TEST(TextWriter, HugeAndNonFiniteRealsFitTheBuffer) {
  const std::string largest = Real(std::numeric_limits<double>::max());
  // The largest double has 309 digits before the point; the point and six decimals bring it to 316
  // characters, and a minus sign to 317. A fixed buffer sized for everyday numbers would overflow
  // here.
  EXPECT_EQ(largest.size(), 316u);
  EXPECT_EQ(largest.substr(0, 6), "179769");
  EXPECT_EQ(largest.substr(largest.size() - 7), ".000000");
  EXPECT_EQ(Real(-std::numeric_limits<double>::max()).size(), 317u);
  // Infinities and NaN have no int value, so they must go past the whole-number path and print as
  // words.
  EXPECT_EQ(Real(HUGE_VAL), "inf");
  EXPECT_EQ(Real(-HUGE_VAL), "-inf");
  EXPECT_EQ(Real(std::nan("")), "nan");
}

TEST(TextWriter, AppendsChainAndTrackTheLength) {
  CIfsTextWriter writer;
  writer.AppendText("m").AppendInt(12).AppendChar('(').AppendInt(-7).AppendText(")");
  // Empty and null text add nothing and still return the writer, so the chain goes on after them.
  // The 17 below is 7 for "m12(-7)", 2 for the line end and 8 for "0.500000".
  writer.AppendLineEnd().AppendText("").AppendText(nullptr).AppendReal(0.5);
  EXPECT_EQ(writer.text, "m12(-7)\r\n0.500000");
  EXPECT_EQ(writer.Length(), 17);
  // The smallest int is written as a subtraction because 2147483648 alone does not fit an int. It
  // has no positive counterpart either, so printing it by negating first would overflow.
  writer.AppendInt(-2147483647 - 1);
  EXPECT_EQ(writer.text, "m12(-7)\r\n0.500000-2147483648");
}

TEST(TextWriter, AppendMatrixUsesTheSeparatorBetweenEntries) {
  const CMatrix2 m(1, 0.5, -0.5, 1);
  CIfsTextWriter comma;
  comma.AppendMatrix(m);
  EXPECT_EQ(comma.text, "1,0.500000,-0.500000,1");
  CIfsTextWriter blank;
  // The separator is read from the writer when the matrix is written, and it stands between
  // entries only: nothing precedes the closing bracket.
  blank.separator = ' ';
  blank.AppendText("(").AppendMatrix(m).AppendText(")");
  EXPECT_EQ(blank.text, "(1 0.500000 -0.500000 1)");
  CIfsTextWriter order;
  order.AppendMatrix(CMatrix2(2, 1, -1, 1));  // storage order: a, b, c, d
  EXPECT_EQ(order.text, "2,1,-1,1");
}

TEST(TextWriter, BufferGrowsPastTheFirstEstimate) {
  CIfsTextWriter writer;
  std::string expected;
  for (int i = 0; i < 5000; ++i) {
    // Adding 0.25 to a small whole number is exact in a double, so the six decimals are exactly
    // ".250000". The 5000 entries come to 58890 characters.
    writer.AppendReal(i + 0.25).AppendChar(' ');
    expected += std::to_string(i) + ".250000 ";
  }
  EXPECT_EQ(writer.text, expected);
  EXPECT_EQ(writer.Length(), static_cast<int>(expected.size()));
}

// --- GetIfsText ---

// A stored place outside the panel's list names no format; a value cast from one writes nothing.
TEST(GetIfsText, FormatsOutsideTheRangeGiveTheEmptyText) {
  TilePtr tile = CatalogueTile(3, 0);
  for (int format : {4, -1, 5, 1000}) {
    EXPECT_EQ(SaveFormatAt(format), std::nullopt) << format;
    const std::optional<std::string> text = GetIfsText(*tile, static_cast<SaveFormat>(format));
    ASSERT_TRUE(text.has_value()) << format;
    EXPECT_EQ(*text, "") << format;
  }
  // An unknown format gives the empty text even with no number system, while a refused format
  // gives no value at all. Callers can thus tell "nothing to write" from "cannot write".
  tile->DetachNumberSystem();
  EXPECT_EQ(GetIfsText(*tile, static_cast<SaveFormat>(4)), std::optional<std::string>(""));
  // Place and format must convert both ways without loss for each place in the list.
  for (int place = 0; place < kSaveFormatCount; ++place)
    EXPECT_EQ(SaveFormatPlace(*SaveFormatAt(place)), place);
  // Names are matched with case, so "LSystem" finds no format.
  EXPECT_EQ(SaveFormatNamed("lsystem"), kFormatLSystem);
  EXPECT_EQ(SaveFormatNamed("LSystem"), std::nullopt);
}

TEST(GetIfsText, EveryFormatWritesAnExactTileOfTheHexagonalGroup) {
  TilePtr tile = CatalogueTile(3, 0);
  ASSERT_NE(tile->numberSystem, nullptr);
  // The sign of the order does not matter to the LSystem, which needs an absolute value of 4 or 6;
  // -6 passes.
  ASSERT_EQ(tile->numberSystem->order, -6);
  for (SaveFormat format : kSaveFormats) {
    const std::optional<std::string> text = GetIfsText(*tile, format);
    ASSERT_TRUE(text.has_value()) << SaveFormatPlace(format);
    EXPECT_FALSE(text->empty()) << SaveFormatPlace(format);
  }
  EXPECT_EQ(GetIfsText(*tile, kFormatInternal)->substr(0, 10), "default{\r\n");
  // The three brackets belong to the three maps, and each undoes its own turns: "-G+" goes one
  // step of 60 degrees out and back, "++G--" two.
  EXPECT_EQ(GetIfsText(*tile, kFormatLSystem),
            std::optional<std::string>("default{\r\n\tAngle 6\r\n\tAxiom A\r\n"
                                       "\tA=[-G+AF][++G--AF][AF]\r\n\tF=\r\n\tG=GG++G--\r\n}\r\n"));
}

TEST(GetIfsText, WithoutNumberSystemOnlyTheExportsOfPlaneMapsWrite) {
  TilePtr tile = CatalogueTile(3, 0);
  // Both texts are taken while the system is still attached, to have something to compare with
  // after it is gone.
  const std::string fractint = *GetIfsText(*tile, kFormatFractint);
  const std::string ornavex = *GetIfsText(*tile, kFormatOrnavex);
  tile->DetachNumberSystem();
  ASSERT_EQ(tile->numberSystem, nullptr);
  EXPECT_EQ(GetIfsText(*tile, kFormatInternal), std::nullopt);
  EXPECT_EQ(GetIfsText(*tile, kFormatLSystem), std::nullopt);
  const std::optional<std::string> f = GetIfsText(*tile, kFormatFractint);
  const std::optional<std::string> o = GetIfsText(*tile, kFormatOrnavex);
  ASSERT_TRUE(f.has_value());
  ASSERT_TRUE(o.has_value());
  EXPECT_EQ(f->substr(0, 10), "default{\r\n");
  EXPECT_EQ(o->substr(0, 16), "camera position ");
  EXPECT_EQ(*o, ornavex);  // the script needs only the plane maps
  EXPECT_FALSE(fractint.empty());
}

TEST(GetIfsText, AnInexactSystemRefusesOnlyTheLSystem) {
  TilePtr tile = CatalogueTile(3, 0);
  const std::string exactText = *GetIfsText(*tile, kFormatInternal);
  // Exactness is judged from the tolerance at the time of the call, so changing this field alone
  // is enough to switch the LSystem off.
  tile->numberSystem->tolerance = 1e-7;
  EXPECT_EQ(GetIfsText(*tile, kFormatLSystem), std::nullopt);
  const std::optional<std::string> text = GetIfsText(*tile, kFormatInternal);
  ASSERT_TRUE(text.has_value());
  EXPECT_EQ(*text, exactText);  // integral digits print alike either way
  EXPECT_TRUE(GetIfsText(*tile, kFormatFractint).has_value());
  EXPECT_TRUE(GetIfsText(*tile, kFormatOrnavex).has_value());
  // Negative zero compares equal to 0, so the sign bit must not make the system inexact.
  tile->numberSystem->tolerance = -0.0;  // exactly 0 is exact
  EXPECT_TRUE(GetIfsText(*tile, kFormatLSystem).has_value());
}

TEST(GetIfsText, LSystemNeedsFourOrSixRotations) {
  // Every catalogue entry of a few digit counts: the LSystem refuses exactly the groups whose
  // absolute order is not 4 or 6; the internal format writes them all.
  int refused = 0, written = 0;
  for (int digits = 2; digits <= 6; ++digits) {
    CCandidateCatalogue catalogue;
    catalogue.Build(digits);
    for (int i = 0; i < catalogue.count; ++i) {
      TilePtr tile = CatalogueTile(digits, i);
      ASSERT_NE(tile->numberSystem, nullptr);
      const int n = std::abs(tile->numberSystem->order);
      const std::optional<std::string> text = GetIfsText(*tile, kFormatLSystem);
      if (n == 4 || n == 6) {
        ++written;
      } else {
        ++refused;
        EXPECT_EQ(text, std::nullopt) << digits << " digits, entry " << i;
      }
      EXPECT_TRUE(GetIfsText(*tile, kFormatInternal).has_value()) << digits << "/" << i;
    }
  }
  // Both counts must be above zero, or the loop could pass without having met one of the two kinds
  // of group.
  EXPECT_GT(refused, 0);
  EXPECT_GT(written, 0);
}

TEST(GetIfsText, FractintRefusesATileWithTwoSets) {
  TilePtr tile = CatalogueTile(2, 0);
  // A second set with the same equation as the first.
  CIfsSet* second = new CIfsSet();
  second->index = 1;
  for (const CIfsEdge* e = tile->sets->edges; e; e = e->next) {
    CIfsEdge* copy = new CIfsEdge();
    copy->map = e->map;
    // The copied edges lead back to the second set itself, which is why the internal text below
    // reads s1=m0(s1)+m1(s1).
    copy->target = second;
    // Pushing each copy at the front turns the order round, and the ReverseEdgeList call after the
    // loop restores it.
    copy->next = second->edges;
    second->edges = copy;
  }
  second->edges = ReverseEdgeList(second->edges);
  // From here the tile owns the second set and its edges and frees them with its own.
  tile->sets->next = second;
  EXPECT_EQ(GetIfsText(*tile, kFormatFractint), std::nullopt);
  const std::optional<std::string> ornavex = GetIfsText(*tile, kFormatOrnavex);
  ASSERT_TRUE(ornavex.has_value());
  EXPECT_NE(ornavex->find("set s1=m"), std::string::npos);
  const std::optional<std::string> internal = GetIfsText(*tile, kFormatInternal);
  ASSERT_TRUE(internal.has_value());
  EXPECT_NE(internal->find("\r\ns1=m0(s1)+m1(s1)\r\n"), std::string::npos);
}

}  // namespace
