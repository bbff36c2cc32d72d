/*
 * Checks how IFS texts in several notations become tiles. The first tests call ClassifyLine and
 * ReadForeign directly with a CIfsTextParser; the later ones pass whole texts to ReadTiles and
 * walk the linked maps, sets and edges of the tiles it returns. Some tests send a tile back
 * through GetIfsText and compare strings, so they hold only while reader and writer agree. Tiles
 * made by hand get Init() before use, while those from ReadTiles are used as they come and live as
 * long as the returned vector.
 */
#include <gtest/gtest.h>

#include <cmath>
#include <cstdio>
#include <memory>
#include <optional>
#include <string>
#include <vector>

#include "TestSupport.h"
#include "core/NumberSystem.h"
#include "core/Tile.h"
#include "formats/FileReader.h"
#include "formats/SaveFormats.h"
#include "formats/TextParser.h"

namespace {

using tile_lists::CountMaps;
using tile_lists::CountSets;

// Name() may be null, and a std::string must not be built from null, so a nameless tile is listed
// as "(none)".
std::vector<std::string> Names(const std::vector<std::unique_ptr<CTile>>& tiles) {
  std::vector<std::string> names;
  for (const auto& t : tiles) names.push_back(t->Name() ? t->Name() : "(none)");
  return names;
}

// Each line has seven numbers: four for the matrix, two for the translation, and a seventh that
// the map checks below leave out. The text ends in a newline, so another block can be appended
// directly.
const char kGasket[] =
    "gasket {\n"
    "0.5 0 0 0.5 0 0 0.33\n"
    "0.5 0 0 0.5 0.5 0 0.33\n"
    "0.5 0 0 0.5 0.25 0.5 0.34\n"
    "}\n";

// --- ClassifyLine ---

TEST(FileReader, ClassifyLine) {
  // The expected codes are 0 for a blank or comment line, 1 for an opening brace, 2 for a closing
  // one, 3 for a map line and -1 for the rest.
  struct Case {
    const char* text;  // the line is the first line of the text
    int expected;
  };
  // With both braces in a line the first one decides: "} {" gives 2, and "a { ; }" gives 1. A
  // brace after ";" opens nothing, yet numbers after ";" do count: "1 2 3 ; 4 5 6" reaches six and
  // gives 3. Six numbers are not enough when a script word stands in the line or in a later one,
  // as with "build".
  const Case cases[] = {
      {"", 0},
      {"   \t", 0},
      {"; 1 2 3 4 5 6", 0},
      {"  ;comment", 0},
      {"{", 1},
      {"name {", 1},
      {"  }", 2},
      {"} {", 2},
      {"a { ; }", 1},
      {"1 2 ; {", -1},
      {"1 2 3 4 5 6", 3},
      {"0.5 0 0 0.5 0 0 ; note 7", 3},
      {"1 2 3 ; 4 5 6", 3},  // the whole line counts
      {"1 2 3 4 5", -1},
      {"x=1 y=2", -1},
      {"m0:=affine2d(0.5,0,0,0.5,0,0);", -1},
      {"1 2 3 4 5 6\n; offset", 3},  // a comment is no script
      {"1 2 3 4 5 6\nbuild s0;", -1},
      {"1 2 3 4 5 6\n1 2 3 4 5 6\n", 3},
      {"settle 1 2 3 4 5 6", -1},
  };
  // One parser serves all the cases, so a result may not depend on what an earlier line left in
  // it.
  CIfsTextParser parser;
  for (const Case& c : cases) EXPECT_EQ(c.expected, ClassifyLine(parser, c.text)) << c.text;
  EXPECT_EQ(0, ClassifyLine(parser, nullptr));
}

TEST(FileReader, ClassifyLineScriptWordsOnlyCountFromTheLineOn) {
  // "set" in an earlier line does not make a later line a script line.
  const char text[] = "set s0\n1 2 3 4 5 6\n";
  CIfsTextParser parser;
  // Here the text starts at the "set" line itself, which is no map line.
  EXPECT_EQ(-1, ClassifyLine(parser, text));
  // From the second line on there is no script word left, so the six numbers count.
  EXPECT_EQ(3, ClassifyLine(parser, CIfsTextParser::NextLine(text)));
}

// The number count has an upper limit as well as the lower one of six: 200,000 numbers in a line
// give -1, not 3.
TEST(FileReader, ClassifyLineWithTooManyNumbers) {
  std::string line;
  for (int i = 0; i < 200000; ++i) line += "1 ";
  CIfsTextParser parser;
  EXPECT_EQ(-1, ClassifyLine(parser, line.c_str()));
}

// --- ReadForeign ---

TEST(FileReader, GasketBlock) {
  std::vector<std::unique_ptr<CTile>> tiles = ReadTiles(std::string(kGasket));
  ASSERT_EQ(1u, tiles.size());
  const CTile& tile = *tiles[0];
  EXPECT_STREQ("gasket", tile.Name());
  // The count has to be right before the loop runs, because translations has just three entries to
  // index.
  ASSERT_EQ(3, CountMaps(tile));
  const CVector2 translations[] = {{0, 0}, {0.5, 0}, {0.25, 0.5}};
  int i = 0;
  for (const CIfsMap* m = tile.maps; m; m = m->next, ++i) {
    EXPECT_EQ(i, m->index);
    EXPECT_NEAR(translations[i].x, m->geometry.t.x, 1e-9);
    EXPECT_NEAR(translations[i].y, m->geometry.t.y, 1e-9);
    EXPECT_NEAR(0.5, m->geometry.m.a, 1e-9);
    EXPECT_NEAR(0.5, m->geometry.m.d, 1e-9);
    EXPECT_NEAR(0.5, m->ratio, 1e-9);
  }
  ASSERT_EQ(1, CountSets(tile));
  EXPECT_EQ(0, tile.sets->index);
  EXPECT_EQ(tile.sets, tile.currentSet);
  EXPECT_EQ(tile.maps, tile.currentMap);
  i = 0;
  const CIfsMap* map = tile.maps;
  // A bare list of maps becomes one set equation, s0=m0(s0)+m1(s0)+m2(s0). Edge and map lists are
  // walked in step: edge k must point to the very map object k, and lead back to the same set.
  for (const CIfsEdge* e = tile.sets->edges; e; e = e->next, ++i, map = map->next) {
    EXPECT_EQ(map, e->map);
    EXPECT_EQ(tile.sets, e->target);
  }
  EXPECT_EQ(3, i);
  EXPECT_GT(tile.position.s, 0);  // located
}

// The name is what stands before the first "{", with outer blanks cut and inner ones kept, as in
// "a b". Only blanks before the brace, or no brace, leave it null. The result is -1 for every text
// here, even those without a closing brace.
TEST(FileReader, ReadForeignName) {
  struct Case {
    const char* text;
    const char* name;  // null: none
  };
  const Case cases[] = {{"  gasket \t{\n}", "gasket"},
                        {"{\n1 2 3 4 5 6\n", nullptr},
                        {"   {", nullptr},
                        {"a b{", "a b"},
                        {"no brace\n1 0 0 1 0 0", nullptr}};
  CIfsTextParser parser;
  for (const Case& c : cases) {
    // A new tile for each case keeps a name set by the case before from passing for this one's.
    CTile tile;
    tile.Init();
    EXPECT_EQ(-1, ReadForeign(parser, c.text, tile)) << c.text;
    if (c.name)
      EXPECT_STREQ(c.name, tile.Name()) << c.text;
    else
      EXPECT_EQ(nullptr, tile.Name()) << c.text;
  }
}

// Two of the four inner lines count as maps: the one with a trailing comment and the one with ten
// numbers, whose surplus does no harm. The comment line and the line with three numbers are passed
// over.
TEST(FileReader, CommentAndMapLines) {
  const char text[] =
      "t {\n"
      "; 1 2 3 4 5 6\n"
      "0.5 0 0 0.5 0 0 ; note 7\n"
      "0.5 0 0 0.5 1 0 0.5 9 9 9\n"
      "only 1 2 3\n"
      "}\n";
  std::vector<std::unique_ptr<CTile>> tiles = ReadTiles(std::string(text));
  ASSERT_EQ(1u, tiles.size());
  EXPECT_EQ(2, CountMaps(*tiles[0]));
}

// Each line is judged together with the text after it. The first map line still has "set" ahead of
// it and is dropped; the last has none.
TEST(FileReader, ALaterScriptWordHidesEarlierMapLines) {
  const char text[] =
      "t {\n"
      "0.5 0 0 0.5 0 0\n"
      "set s0=m0(s0);\n"
      "0.5 0 0 0.5 1 0\n"
      "}\n";
  std::vector<std::unique_ptr<CTile>> tiles = ReadTiles(std::string(text));
  ASSERT_EQ(1u, tiles.size());
  const CTile& tile = *tiles[0];
  // Only the line after the script's "set" line is read.
  ASSERT_EQ(1, CountMaps(tile));
  // The fifth number tells the two map lines apart: 0 in the dropped one, 1 in the one kept.
  EXPECT_EQ(1, tile.maps->geometry.t.x);
}

// A closed block gives a tile even when no line in it is a map, so callers must look at maps
// before they rely on any.
TEST(FileReader, BlockWithoutMapsGivesOneEmptySet) {
  std::vector<std::unique_ptr<CTile>> tiles = ReadTiles(std::string("empty {\nnothing here\n}"));
  ASSERT_EQ(1u, tiles.size());
  const CTile& tile = *tiles[0];
  EXPECT_STREQ("empty", tile.Name());
  EXPECT_EQ(nullptr, tile.maps);
  ASSERT_EQ(1, CountSets(tile));
  EXPECT_EQ(nullptr, tile.sets->edges);
  EXPECT_EQ(nullptr, tile.numberSystem);
}

TEST(FileReader, NonLatticeIfsKeepsNoNumberSystem) {
  // A fern-like block: a singular map, no common expansion.
  const char text[] =
      "fern {\n"
      "0 0 0 0.16 0 0 0.01\n"
      "0.85 0.04 -0.04 0.85 0 1.6 0.85\n"
      "0.2 -0.26 0.23 0.22 0 1.6 0.07\n"
      "-0.15 0.28 0.26 0.24 0 0.44 0.07\n"
      "}\n";
  std::vector<std::unique_ptr<CTile>> tiles = ReadTiles(std::string(text));
  ASSERT_EQ(1u, tiles.size());
  const CTile& tile = *tiles[0];
  // Without a number system the maps keep the numbers of the text, which the checks below compare
  // to 1e-12.
  EXPECT_EQ(nullptr, tile.numberSystem);
  ASSERT_EQ(4, CountMaps(tile));
  EXPECT_NEAR(0.85, tile.maps->next->geometry.m.a, 1e-12);
  EXPECT_NEAR(1.6, tile.maps->next->geometry.t.y, 1e-12);
  // The ratio is the square root of 0.7225 + 0.0016 = 0.7241, about 0.851.
  EXPECT_NEAR(std::sqrt(0.85 * 0.85 + 0.04 * 0.04), tile.maps->next->ratio, 1e-12);
  // It can still be written as Fractint and Ornavex, not as internal text or LSystem.
  CTile& writable = *tiles[0];
  EXPECT_TRUE(GetIfsText(writable, kFormatFractint));
  EXPECT_TRUE(GetIfsText(writable, kFormatOrnavex));
  EXPECT_FALSE(GetIfsText(writable, kFormatInternal));
  EXPECT_FALSE(GetIfsText(writable, kFormatLSystem));
}

TEST(FileReader, NearLatticeMapsGetADerivedInexactSystem) {
  // Twin dragon maps, one of them 0.03 off: too far for the recognition (0.01), close enough
  // for the derived group (0.1). Its translation is off the lattice.
  const char text[] =
      "near {\n"
      "0.5 0.5 -0.5 0.5 0 0\n"
      "0.53 0.5 -0.5 0.5 0.5 -0.45\n"
      "}\n";
  std::vector<std::unique_ptr<CTile>> tiles = ReadTiles(std::string(text));
  ASSERT_EQ(1u, tiles.size());
  const CTile& tile = *tiles[0];
  ASSERT_NE(nullptr, tile.numberSystem);
  // Having a number system does not make a tile exact; code that needs exactness must ask
  // IsExact() as well.
  EXPECT_FALSE(tile.IsExact());
  EXPECT_EQ(0.1, tile.numberSystem->tolerance);
  EXPECT_EQ(CMatrix2::Identity(), tile.numberSystem->basis);
  // The maps are the lattice maps of the system, E^-1 = (1, -1; 1, 1)^-1, with the translations
  // of the text: what the tile's internal text says.
  for (const CIfsMap* m = tile.maps; m; m = m->next) {
    EXPECT_EQ(1, m->power);
    // The inverse is half of (1, 1; -1, 1), so both maps get the same matrix and the 0.53 of the
    // text becomes 0.5. Only the translations, checked after the loop, stay as written.
    EXPECT_NEAR(0.5, m->geometry.m.a, 1e-12);
    EXPECT_NEAR(0.5, m->geometry.m.b, 1e-12);
    EXPECT_NEAR(-0.5, m->geometry.m.c, 1e-12);
    EXPECT_NEAR(0.5, m->geometry.m.d, 1e-12);
  }
  EXPECT_NEAR(0.5, tile.maps->next->geometry.t.x, 1e-12);
  EXPECT_NEAR(-0.45, tile.maps->next->geometry.t.y, 1e-12);
}

// The texts cover values beyond the range of a double, subnormal ones, products that overflow
// (1e300 times 1e300), identical maps and maps that do not contract. Only one tile with one set is
// required; how many maps survive is left open.
TEST(FileReader, HostileNumbersDoNotCrash) {
  const char* const texts[] = {
      "inf {\n1e999 0 0 1e999 0 0\n-1e999 0 0 0.5 1e999 -1e999\n}",
      "tiny {\n1e-320 0 0 1e-320 0 0\n0.5 0 0 0.5 1e300 1e300\n}",
      "big {\n1e300 1e300 1e300 1e300 1e300 1e300\n0.5 0 0 0.5 0 0\n}",
      "same {\n0.5 0 0 0.5 0 0\n0.5 0 0 0.5 0 0\n0.5 0 0 0.5 0 0\n0.5 0 0 0.5 0 0\n}",
      "ident {\n1 0 0 1 0 0\n1 0 0 1 1 0\n}",
  };
  for (const char* text : texts) {
    std::vector<std::unique_ptr<CTile>> tiles = ReadTiles(std::string(text));
    ASSERT_EQ(1u, tiles.size()) << text;
    EXPECT_EQ(1, CountSets(*tiles[0])) << text;
  }
}

// The rotation s turns by about 0.0001 radians, so repeating it would take some 62,832 steps for
// one full turn.
TEST(FileReader, RotationOfTinyAngleGivesABoundedGroup) {
  // An internal block whose rotation has no small order: the group read from it stays small
  // enough to be tabulated, whatever becomes of the block.
  const char text[] =
      "t{\nsets current=s0\ns0=m0(s0)+m1(s0)\nmaps current=m0\nm0(x)=A(x+U(0,0))\n"
      "m1(x)=A(x+U(1,0))\ninfo\nA=U*matrix(1,-1,1,1)^(-1)*U^(-1)\n"
      "s=U*matrix(0.99999999,-0.0001,0.0001,0.99999999)*U^(-1)\n"
      "r=U*matrix(1,0,0,-1)*U^(-1)\nU=matrix(1,0,0,1)\n}\n";
  std::vector<std::unique_ptr<CTile>> tiles = ReadTiles(std::string(text));
  ASSERT_EQ(1u, tiles.size());
  if (tiles[0]->numberSystem) {
    EXPECT_LE(tiles[0]->numberSystem->elementCount, 198);
  }
}

// All the maps share one matrix, and their translations are fractional parts of multiples, which
// scatter: i=1 gives 0.707107 and 0.318310, i=2 gives 0.414213 and 0.636620.
TEST(FileReader, ManyMapsWithoutLatticeAreReadAll) {
  std::string text = "many {\n";
  const int count = 3000;
  for (int i = 0; i < count; ++i) {
    // A line takes 30 characters, since each printed fraction is eight wide, so the buffer has
    // ample room.
    char line[128];
    std::snprintf(line, sizeof line, "0.5 0 0 0.5 %.6f %.6f\n", std::fmod(i * 0.7071067, 1.0),
                  std::fmod(i * 0.3183098, 1.0));
    text += line;
  }
  text += "}\n";
  std::vector<std::unique_ptr<CTile>> tiles = ReadTiles(text);
  ASSERT_EQ(1u, tiles.size());
  EXPECT_EQ(count, CountMaps(*tiles[0]));
}

// --- ReadTiles ---

TEST(FileReader, BlocksComeInFileOrder) {
  // Six-number, internal and empty blocks are mixed in one text, so the order must come from their
  // places and not from their formats.
  const std::string text = std::string(kGasket) + "\r\n" + kTwinInternal + "\r\nthird {\n}\n";
  std::vector<std::unique_ptr<CTile>> tiles = ReadTiles(text);
  EXPECT_EQ((std::vector<std::string>{"gasket", "twin", "third"}), Names(tiles));
}

TEST(FileReader, InternalBlockIsReadAsInternal) {
  std::vector<std::unique_ptr<CTile>> tiles = ReadTiles(std::string(kTwinInternal));
  ASSERT_EQ(1u, tiles.size());
  CTile& tile = *tiles[0];
  EXPECT_STREQ("twin", tile.Name());
  ASSERT_TRUE(tile.numberSystem);
  EXPECT_EQ(-4, tile.numberSystem->order);
  EXPECT_TRUE(tile.IsExact());
  EXPECT_EQ(2, tile.position.s);
  // Written again it is the same text, brace included.
  EXPECT_EQ(std::string(kTwinInternal), GetIfsText(tile, kFormatInternal));
}

// The body is the same and valid each time, so the header alone decides. Its length up to the
// brace, blank included, may be 32 but not 33. A doubled "--" or a leading "//" refuses it, while
// a single "-" or "/" does not.
TEST(FileReader, HeadersThatOpenNoBlock) {
  const std::string body = "\n0.5 0 0 0.5 0 0\n0.5 0 0 0.5 0.5 0\n}\n";
  const std::string header32(31, 'h');  // 31 characters and a blank: 32
  const std::string header33(32, 'h');
  struct Case {
    std::string header;
    size_t tiles;
  };
  const Case cases[] = {
      {"; old version {", 0}, {"// test {", 0}, {"a--b {", 0}, {header32 + " {", 1},
      {header33 + " {", 0},   {"a-b {", 1},     {"a/b {", 1}};
  for (const Case& c : cases) {
    std::vector<std::unique_ptr<CTile>> tiles = ReadTiles(c.header + body);
    EXPECT_EQ(c.tiles, tiles.size()) << c.header;
  }
}

TEST(FileReader, CommentHeaderBraceIsSkippedAndTheNextBlockRead) {
  const std::string text = "; old {\nreal {\n0.5 0 0 0.5 0 0\n0.5 0 0 0.5 0.5 0\n}\n";
  std::vector<std::unique_ptr<CTile>> tiles = ReadTiles(text);
  // The comment's brace opens nothing; the next brace opens "real", whose block ends at the
  // first "}".
  EXPECT_EQ((std::vector<std::string>{"real"}), Names(tiles));
}

TEST(FileReader, NoBlockFound) {
  // A block that is never closed gives no tile at all, even when it has a good map line.
  const char* const texts[] = {"", "no braces at all\n", "a {\n0.5 0 0 0.5 0 0\n", "a {\nb {\n",
                               "camera position (0,0,-0.783572);\n"};
  for (const char* text : texts) EXPECT_TRUE(ReadTiles(std::string(text)).empty()) << text;
  // The typed pointer selects the overload for a char buffer, where null gives an empty list.
  char* null = nullptr;
  EXPECT_TRUE(ReadTiles(null).empty());
}

TEST(FileReader, TextIsRestored) {
  std::string text = std::string(kGasket) + kTwinInternal;
  // The reader gets a writable copy, so text stays untouched for the comparison. The terminator
  // has to be added because the range copied from the string leaves it out.
  std::vector<char> buffer(text.begin(), text.end());
  buffer.push_back('\0');
  std::vector<std::unique_ptr<CTile>> tiles = ReadTiles(buffer.data());
  EXPECT_EQ(2u, tiles.size());
  // This string stops at the first zero byte, so one left behind at the end of a block would
  // shorten it and fail the test.
  EXPECT_EQ(text, std::string(buffer.data()));
}

// None of these lines has six numbers, so the block yields a named tile without maps, not an empty
// result.
TEST(FileReader, LSystemBlockOpensWithoutMaps) {
  const char text[] =
      "twin{\r\n\tAngle 4\r\n\tAxiom A\r\n\tA=[AF][GAF]\r\n\tF=\r\n\tG=G+G-\r\n}\r\n";
  std::vector<std::unique_ptr<CTile>> tiles = ReadTiles(std::string(text));
  ASSERT_EQ(1u, tiles.size());
  EXPECT_STREQ("twin", tiles[0]->Name());
  EXPECT_EQ(nullptr, tiles[0]->maps);
}

TEST(FileReader, FractintRoundTripOfTheStartUpTile) {
  CTile original;
  original.Init();
  original.CreateFromCatalogue(3, 0);
  const std::optional<std::string> text = GetIfsText(original, kFormatFractint);
  // The text is optional and must be present before it is dereferenced below.
  ASSERT_TRUE(text);
  std::vector<std::unique_ptr<CTile>> tiles = ReadTiles(*text);
  ASSERT_EQ(1u, tiles.size());
  CTile& read = *tiles[0];
  EXPECT_TRUE(read.IsExact());
  // Recognised exactly, so it writes the same Fractint block again.
  EXPECT_EQ(text, GetIfsText(read, kFormatFractint));
}

}  // namespace

// A file's blocks say each whether it read; one of the internal format that stops reading says
// where in the file, while a block of six coefficients is no such failure.
TEST(FileReader, ABlockThatStopsReadingSaysWhereInTheFile) {
  const std::string good =
      "one{\nsets current=s0\ns0=m0(s0)+m1(s0)\nmaps current=m0\n"
      "m0(x)=A(x+U(0,1))\nm1(x)=A(x+U(0,0))\ninfo\n"
      "A=U*matrix(1,-1,1,1)^(-1)*U^(-1)\ns=U*matrix(0,-1,1,0)*U^(-1)\n"
      "r=U*matrix(1,0,0,-1)*U^(-1)\nU=matrix(1,0/2,0,sqrt(4)/2)\n}\n";
  const std::string foreign = "two {\n 0.5 0 0 0.5 0 0 1\n 0.5 0 0 0.5 0.5 0 1\n}\n";
  std::string broken = good;
  // The longer name moves everything after it, so the expected offset is searched for in the
  // changed text.
  broken.replace(broken.find("one"), 3, "three");
  broken.replace(broken.find("m1(s0)"), 6, "m5(s0)");
  const std::string text = good + foreign + "  " + broken;
  std::vector<CReadResult> results;
  // Results run parallel to the tiles, one for each block, and a block that fails still has its
  // tile.
  const auto tiles = ReadTiles(text, &results);
  ASSERT_EQ(tiles.size(), 3u);
  ASSERT_EQ(results.size(), 3u);
  EXPECT_TRUE(results[0].ok);
  EXPECT_TRUE(results[1].ok);
  ASSERT_FALSE(results[2].ok);
  // 12 lines of the first block, 4 of the second; the set line is the third of the third.
  EXPECT_EQ(results[2].line, 12 + 4 + 3);
  EXPECT_EQ(results[2].column, 1);
  // The offset counts from zero over the whole text: both earlier blocks, the two blanks, then 23
  // characters to "s0=" ("three{" and the "sets" line with their newlines). The blanks shift the
  // offset but not the column, as they stand in the header line.
  EXPECT_EQ(results[2].offset,
            static_cast<int>(good.size() + foreign.size() + 2 + broken.find("s0=")));
  EXPECT_EQ(results[2].why, "set s0 uses map m5, which is not among the maps");
  // Read as Open reads it all the same.
  EXPECT_STREQ(tiles[2]->Name(), "three");
}
