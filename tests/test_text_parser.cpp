// Line and number primitives of the text reader.
#include <gtest/gtest.h>

#include <cmath>
#include <cstring>
#include <string>
#include <vector>

#include "formats/TextParser.h"

namespace {

using Parser = CIfsTextParser;

// Reads one line with a fresh parser and copies out the n numbers it reports, since the array
// belongs to the parser and goes with it. A count of 0 sets no limit.
std::vector<double> Numbers(const std::string& line, int count = 0) {
  Parser parser;
  const int n = parser.ReadNumbers(line.c_str(), count);
  return std::vector<double>(parser.numbers.get(), parser.numbers.get() + n);
}

TEST(TextParser, StartsWithTenPlaces) {
  Parser parser;
  EXPECT_EQ(parser.capacity, 10);
  EXPECT_NE(parser.numbers, nullptr);
}

TEST(TextParser, CharacterClasses) {
  // The NUL is added as a char, because a string built from a literal would end before it.
  for (char c : std::string("\r\n") + '\0') EXPECT_TRUE(Parser::IsLineEnd(c));
  for (char c : std::string(" \t")) EXPECT_TRUE(Parser::IsBlank(c));
  for (char c : std::string("0123456789.eE-+")) EXPECT_TRUE(Parser::IsNumberChar(c)) << c;
  for (char c : std::string("xs=(),^*/ \tU")) EXPECT_FALSE(Parser::IsNumberChar(c)) << c;
  EXPECT_FALSE(Parser::IsLineEnd(' '));
  EXPECT_FALSE(Parser::IsBlank('\r'));
}

TEST(TextParser, LineBoundaries) {
  // The text mixes CRLF and lone LF, has two empty lines in a row and a line that starts with a
  // blank, which belongs to that line. The last line has no line end, only the NUL.
  const char* text = "first\r\nsecond line\r\n\r\n\n third\nlast";
  const char* second = std::strstr(text, "second");
  const char* third = std::strstr(text, " third");
  const char* last = std::strstr(text, "last");
  const char* end = text + std::strlen(text);

  EXPECT_EQ(Parser::LineStart(text + 3, text), text);
  EXPECT_EQ(Parser::LineStart(second + 7, text), second);
  EXPECT_EQ(Parser::LineStart(second, text), second);
  // Never before begin, even inside a line.
  EXPECT_EQ(Parser::LineStart(second + 7, second + 3), second + 3);

  EXPECT_EQ(Parser::LineEnd(text), text + 5);
  EXPECT_EQ(*Parser::LineEnd(second), '\r');
  EXPECT_EQ(Parser::LineEnd(last), end);
  EXPECT_EQ(Parser::LineEnd(end), end);

  EXPECT_EQ(Parser::NextLine(text), second);
  EXPECT_EQ(Parser::NextLine(second), third);  // the empty lines are skipped
  EXPECT_EQ(Parser::NextLine(third), last);
  EXPECT_EQ(Parser::NextLine(last), end);  // from the last line: the terminating NUL
  EXPECT_EQ(Parser::NextLine(end), end);
}

// A null position gives null even when the other arguments are usable, so calls can be chained
// without a check between them; ReadNumbers reports 0 numbers instead.
TEST(TextParser, NullPositionsGiveNull) {
  EXPECT_EQ(Parser::LineStart(nullptr, "x"), nullptr);
  EXPECT_EQ(Parser::LineEnd(nullptr), nullptr);
  EXPECT_EQ(Parser::NextLine(nullptr), nullptr);
  EXPECT_EQ(Parser::FindInLine(nullptr, "x"), nullptr);
  EXPECT_EQ(Parser::ReadNumber(nullptr, nullptr, nullptr), nullptr);
  Parser parser;
  EXPECT_EQ(parser.ReadNumbers(nullptr, 0), 0);
}

TEST(TextParser, FindInLineStaysInItsLine) {
  const char* text = "A=U*matrix(1,2,3,4)\r\nmatrix";
  EXPECT_EQ(Parser::FindInLine(text, "matrix"), text + 4);
  // The search starts one past the 'm' of the first match, so the remaining "atrix" does not match
  // and the line end stops the search.
  EXPECT_EQ(Parser::FindInLine(text + 5, "matrix"), nullptr);  // the next line does not count
  EXPECT_EQ(Parser::FindInLine(text, "4)"), text + 17);
  // The wanted text would have to run over the line end, which is not part of the line.
  EXPECT_EQ(Parser::FindInLine(text, "4)\r"), nullptr);
  EXPECT_EQ(Parser::FindInLine("", "x"), nullptr);
}

TEST(TextParser, ReadNumberFindsAndConverts) {
  struct Case {
    const char* text;
    double value;
    size_t after;  // offset of the result
  };
  // The result lies past the whole run of number characters, not just past what was converted:
  // "1-2" gives 1 but moves to offset 3, so a following call would not find -2. A lone 'e' starts
  // no number, so "e5" reads as 5, while a lone "." does and reads as 0. A value too large becomes
  // infinity.
  const Case cases[] = {
      {"x=-0.5", -0.5, 6}, {"m12(s3)", 12, 3}, {"A^-1", -1, 4},        {".5", 0.5, 2},
      {"1e-3", 0.001, 4},  {"U^(-1)", -1, 5},  {"1-2", 1, 3},          {"1.2.3", 1.2, 5},
      {"+7)", 7, 2},       {"ab 3e", 3, 5},    {"s=2\r\nx", 2, 3},     {".", 0, 1},
      {"e5", 5, 2},        {"-.e", 0, 3},      {"1e999", HUGE_VAL, 5},
  };
  for (const Case& c : cases) {
    const char* end = c.text + std::strlen(c.text);
    // No case expects -99, so a call that leaves the output unwritten fails.
    double value = -99;
    const char* after = Parser::ReadNumber(c.text, end, &value);
    ASSERT_NE(after, nullptr) << c.text;
    EXPECT_EQ(after - c.text, static_cast<long>(c.after)) << c.text;
    EXPECT_EQ(value, c.value) << c.text;
    // Without an output the same position comes back.
    EXPECT_EQ(Parser::ReadNumber(c.text, end, nullptr), after) << c.text;
  }
}

TEST(TextParser, ReadNumberSignOnlyWhenNotAtFrom) {
  const char* text = "-5";
  double value = 0;
  // The number starts at the digit; its sign lies before from and is not taken.
  EXPECT_EQ(Parser::ReadNumber(text + 1, text + 2, &value), text + 2);
  EXPECT_EQ(value, 5);
  EXPECT_EQ(Parser::ReadNumber(text, text + 2, &value), text + 2);
  EXPECT_EQ(value, -5);
}

TEST(TextParser, ReadNumberRespectsTheRange) {
  const char* text = "12345 sets 6";
  double value = 0;
  // The end cuts through the digits: 123 is read although 45 follows in memory.
  EXPECT_EQ(Parser::ReadNumber(text, text + 3, &value), text + 3);
  EXPECT_EQ(value, 123);
  // The range holds " sets " and stops just before the 6. Its 'e' is a number character but does
  // not make a number.
  EXPECT_EQ(Parser::ReadNumber(text + 5, text + 11, &value), nullptr);
  EXPECT_EQ(Parser::ReadNumber(text, text, &value), nullptr);
  EXPECT_EQ(Parser::ReadNumber("sets", "sets" + 4, &value), nullptr);
}

TEST(TextParser, ReadNumbersOfALine) {
  struct Case {
    const char* line;
    std::vector<double> numbers;
  };
  // Nothing is evaluated: 1/2 gives 1 and 2, and sqrt(3)/2 gives 3 and 2. Digits in names count
  // too, so m2(x) starts its line with 2. A sign is taken only where it touches the number, so the
  // '+' before m1 does not reach its 1.
  const Case cases[] = {
      {"x=", {}},
      {"sets current=s0", {0}},
      {"s0=m0(s0)+m1(s0)", {0, 0, 0, 1, 0}},
      {"m2(x)=s^3*A^-1(x+U(2,-1))", {2, 3, -1, 2, -1}},
      {"A=U*matrix(2,1,-1,1)^(-1)*U^(-1)", {2, 1, -1, 1, -1, -1}},
      {"U=matrix(1,1/2,0,sqrt(3)/2)", {1, 1, 2, 0, 3, 2}},
      {"y=1\r\n2 3", {1}},  // only the line at the start counts
      {"", {}},
  };
  for (const Case& c : cases) EXPECT_EQ(Numbers(c.line), c.numbers) << c.line;
}

TEST(TextParser, ReadNumbersStopsAtTheCount) {
  // The fifth number, the exponent -1, is left unread. A count above what the line holds, as in
  // the next check, gives just the numbers that are there.
  EXPECT_EQ(Numbers("matrix(1,2,3,4)^(-1)", 4), (std::vector<double>{1, 2, 3, 4}));
  EXPECT_EQ(Numbers("1 2", 4), (std::vector<double>{1, 2}));
  EXPECT_EQ(Numbers("1 2 3", 1), (std::vector<double>{1}));
}

TEST(TextParser, ArrayGrowsToTheNeededSizeAndNeverShrinks) {
  Parser parser;
  std::string line;
  // 25 numbers are more than the ten places a new parser has, so this read must grow the array.
  for (int i = 0; i < 25; ++i) line += std::to_string(i) + " ";
  EXPECT_EQ(parser.ReadNumbers(line.c_str(), 0), 25);
  EXPECT_EQ(parser.capacity, 25);
  for (int i = 0; i < 25; ++i) EXPECT_EQ(parser.numbers[i], i);
  // A shorter line writes again from index 0 and keeps the larger array, so the return value, not
  // the capacity, tells how many entries belong to this line.
  EXPECT_EQ(parser.ReadNumbers("7 8", 0), 2);
  EXPECT_EQ(parser.capacity, 25);
  EXPECT_EQ(parser.numbers[0], 7);
  EXPECT_EQ(parser.numbers[1], 8);
}

TEST(TextParser, TooManyNumbersOnALineReadAsNone) {
  std::string line;
  line.reserve(2 * Parser::kNumberLimit);
  // The limit itself is already too many: kNumberLimit - 1 numbers are read, while kNumberLimit or
  // more give 0 when no count is set.
  for (int i = 0; i < Parser::kNumberLimit - 1; ++i) line += "1,";
  Parser parser;
  EXPECT_EQ(parser.ReadNumbers(line.c_str(), 0), Parser::kNumberLimit - 1);
  // The line ends in a comma, so this digit is a new number and brings the total to exactly
  // kNumberLimit.
  line += "1";
  EXPECT_EQ(parser.ReadNumbers(line.c_str(), 0), 0);
  line += ",1";
  EXPECT_EQ(parser.ReadNumbers(line.c_str(), 0), 0);
  // A limited count still reads the first numbers.
  EXPECT_EQ(parser.ReadNumbers(line.c_str(), 3), 3);
}

// AllIntegral(n) looks at the first n numbers of the latest read and asks whether each is a whole
// number within the int range. With n zero or negative there is nothing to fail, so it is true.
TEST(TextParser, AllIntegral) {
  Parser parser;
  EXPECT_TRUE(parser.AllIntegral(0));
  EXPECT_TRUE(parser.AllIntegral(-3));
  const struct {
    const char* line;
    bool integral;
  } cases[] = {
      {"1 -2 3", true},      {"1 2.5 3", false},   {"2147483647 -2147483648", true},
      {"2147483648", false},  // outside the int range
      {"1e999", false},      {"-0.0 4.000", true},
  };
  for (const auto& c : cases) {
    const int n = parser.ReadNumbers(c.line, 0);
    // A read that found nothing would make AllIntegral true for the wrong reason, so it stops the
    // test here.
    ASSERT_GT(n, 0) << c.line;
    EXPECT_EQ(parser.AllIntegral(n), c.integral) << c.line;
  }
  ASSERT_EQ(parser.ReadNumbers("1 2.5", 0), 2);
  // The 2.5 lies beyond the first number and must not count.
  EXPECT_TRUE(parser.AllIntegral(1));
}

TEST(TextParser, NeverWritesIntoTheText) {
  const std::string original = "m0(x)=A(x+U(0,1))\r\ns=2.5e3";
  std::string text = original;
  Parser parser;
  EXPECT_EQ(parser.ReadNumbers(text.c_str(), 0), 3);
  // "2.5e3" is one number, exponent included, which is why a single 2500 is expected.
  EXPECT_EQ(parser.ReadNumbers(Parser::NextLine(text.c_str()), 0), 1);
  EXPECT_EQ(parser.numbers[0], 2500);
  EXPECT_EQ(text, original);
}

}  // namespace
