// The internal text format: the writer, the reader, their round trip, and `quiltor-cli new`.
#include <gtest/gtest.h>
#include <sys/wait.h>
#include <unistd.h>

#include <cmath>
#include <cstdio>
#include <fstream>
#include <memory>
#include <optional>
#include <sstream>
#include <string>
#include <vector>

#include "TestSupport.h"
#include "core/Catalogue.h"
#include "core/NumberSystem.h"
#include "core/NumericCast.h"
#include "core/Tile.h"
#include "formats/FileReader.h"
#include "formats/InternalFormat.h"
#include "formats/SaveFormats.h"
#include "formats/TextParser.h"
#include "formats/TextWriter.h"

namespace {

// Init runs before the tile is handed out, so a test can read into the tile or fill it by hand at
// once.
TilePtr NewTile() {
  TilePtr tile(new CTile());
  tile->Init();
  return tile;
}

// A refused write becomes the text "<null>", so a comparison fails with a readable difference
// instead of touching an empty optional.
std::string Internal(CTile& tile) {
  const std::optional<std::string> text = GetIfsText(tile, kFormatInternal);
  return text ? *text : std::string("<null>");
}

// Joins lines with the writer's line end; none after the last.
std::string Lines(const std::vector<std::string>& lines) {
  std::string text;
  for (size_t i = 0; i < lines.size(); ++i) {
    if (i) text += "\r\n";
    text += lines[i];
  }
  return text;
}

// Runs the free function with a fresh parser, so nothing carries over between calls except what
// the tile itself holds. A reason must be given exactly when the read fails. Several tests ignore
// the returned value because they look at what a failed read left in the tile.
bool Read(const std::string& text, CTile& tile) {
  CIfsTextParser parser;
  const std::string copy = text;
  const CReadResult result = ReadInternal(parser, text.c_str(), tile);
  EXPECT_EQ(text, copy);  // the reader leaves the text as it found it
  EXPECT_EQ(result.ok, result.why.empty());
  return result.ok;
}

// The vector follows the list order, so maps[2] is the third map in the list, whatever its index
// field says. The pointers still belong to the tile and are valid only while its list is
// unchanged.
std::vector<const CIfsMap*> Maps(const CTile& tile) {
  std::vector<const CIfsMap*> maps;
  for (const CIfsMap* m = tile.maps; m; m = m->next) maps.push_back(m);
  return maps;
}

// Sets come in list order too, and the pointers are borrowed from the tile in the same way.
std::vector<const CIfsSet*> Sets(const CTile& tile) {
  std::vector<const CIfsSet*> sets;
  for (const CIfsSet* s = tile.sets; s; s = s->next) sets.push_back(s);
  return sets;
}

// "m0>s0 m1>s0": the edges of a set by the indices of their map and target.
std::string Edges(const CIfsSet& set) {
  // A missing map or target shows as -1, so a dangling edge gives a visible mismatch rather than a
  // null access.
  std::string text;
  for (const CIfsEdge* e = set.edges; e; e = e->next) {
    if (!text.empty()) text += ' ';
    text += "m" + std::to_string(e->map ? e->map->index : -1) + ">s" +
            std::to_string(e->target ? e->target->index : -1);
  }
  return text;
}

// Tests edit this text by position, counted from 0: 0 is the header, 3 to 5 the position, 7 the
// sets header, 8 the set, 10 the maps header, 11 and 12 the maps, 14 the info keyword, 15 to 18
// the matrices A, s, r and U, and 19 the closing brace. Adding or removing a line here shifts all
// those numbers.
const std::vector<std::string> kTwinLines = {
    "twin{",
    "--------------------------",
    "position",
    "x=0",
    "y=0",
    "s=2",
    "--------------------------",
    "sets current=s0",
    "s0=m0(s0)+m1(s0)",
    "--------------------------",
    "maps current=m0",
    "m0(x)=A(x+U(0,0))",
    "m1(x)=A(x+U(1,0))",
    "--------------------------",
    "info",
    "A=U*matrix(1,-1,1,1)^(-1)*U^(-1)",
    "s=U*matrix(0,-1,1,0)*U^(-1)",
    "r=U*matrix(1,0,0,-1)*U^(-1)",
    "U=matrix(1,0/2,0,sqrt(4)/2)",
    "}",
};

// The twin text with its maps section replaced.
std::string TwinWithMaps(const std::vector<std::string>& mapLines,
                         const std::string& setsLine = "s0=m0(s0)+m1(s0)") {
  std::vector<std::string> lines(kTwinLines.begin(), kTwinLines.begin() + 8);
  lines.push_back(setsLine);
  lines.insert(lines.end(), kTwinLines.begin() + 9, kTwinLines.begin() + 11);
  lines.insert(lines.end(), mapLines.begin(), mapLines.end());
  lines.insert(lines.end(), kTwinLines.begin() + 13, kTwinLines.end());
  return Lines(lines);
}

// --- writer ---

TEST(InternalWriter, WorkedExampleTwin) {
  // The tile is put together by hand, without the reader, so a mistake shared by reader and writer
  // cannot hide here.
  TilePtr tile = NewTile();
  CTileCandidate candidate;
  candidate.expansion = CMatrix2(1, -1, 1, 1);
  candidate.rotation = CMatrix2(0, -1, 1, 0);
  candidate.reflection = CMatrix2(1, 0, 0, -1);
  candidate.order = -4;
  CNumberSystem* system = new CNumberSystem();
  tile->AttachNumberSystem(system);
  // The raw pointer is used again after the attach, so the tile has to hold this very object for
  // the rest of the test to mean anything.
  ASSERT_TRUE(system->BuildFromCandidate(candidate));
  // The text fits the trace t of the rotation as 1, t/2, 0, sqrt(4-t*t)/2. Here t = 0 + 0, which
  // gives 0/2 and sqrt(4)/2, with the fractions left unreduced.
  ASSERT_STREQ(system->basisText, "1,0/2,0,sqrt(4)/2");
  CIfsSet* set = new CIfsSet();
  tile->sets = set;
  // Built by prepending, as the tile lists are.
  for (int i = 1; i >= 0; --i) {
    CIfsMap* map = new CIfsMap();
    map->power = 1;
    map->digit = CVector2(i, 0);
    map->index = i;
    ASSERT_TRUE(system->MapGeometry(*map));
    // With i running from 1 down to 0, map 0 is put in last and ends up at the head. The edges are
    // prepended in the same loop, so both lists come out ascending, as "s0=m0(s0)+m1(s0)" expects.
    map->next = tile->maps;
    tile->maps = map;
    CIfsEdge* edge = new CIfsEdge();
    edge->map = map;
    edge->target = set;
    edge->next = set->edges;
    set->edges = edge;
  }
  tile->currentSet = set;
  tile->currentMap = tile->maps;
  tile->position.x = 0;
  tile->position.y = 0;
  tile->position.s = 2;
  tile->SetName("twin");
  EXPECT_EQ(Internal(*tile), Lines(kTwinLines));

  // Without a name the header is just the brace.
  tile->SetName(nullptr);
  EXPECT_EQ(Internal(*tile).substr(0, 3), "{\r\n");
}

TEST(InternalWriter, StartUpTile) {
  TilePtr tile = CatalogueTile(3, 0);
  // The reader ignores a position whose width is not positive, so a start-up tile without one
  // could not keep its view through a round trip.
  ASSERT_GT(tile->position.s, 0);  // placed by LocateSets
  CIfsTextWriter position;
  // The placed view is computed, so its numbers are formatted with the writer's own AppendReal
  // rather than spelled out. The result already holds two line ends and goes into Lines below as
  // one element that spans three lines.
  position.AppendText("x=").AppendReal(tile->position.x).AppendText("\r\ny=");
  position.AppendReal(tile->position.y).AppendText("\r\ns=").AppendReal(tile->position.s);
  const std::string expected = Lines({
      "default{",
      "--------------------------",
      "position",
      position.text,
      "--------------------------",
      "sets current=s0",
      "s0=m0(s0)+m1(s0)+m2(s0)",
      "--------------------------",
      "maps current=m0",
      "m0(x)=A(x+U(0,1))",
      "m1(x)=A(x+U(0,-1))",
      "m2(x)=A(x+U(0,0))",
      "--------------------------",
      "info",
      "A=U*matrix(2,1,-1,1)^(-1)*U^(-1)",
      "s=U*matrix(1,1,-1,0)*U^(-1)",
      "r=U*matrix(1,1,0,-1)*U^(-1)",
      "U=matrix(1,1/2,0,sqrt(3)/2)",
      "}",
  });
  EXPECT_EQ(Internal(*tile), expected);
}

TEST(InternalWriter, MapLineSymbols) {
  // Element, power and digit of map 3 in the dihedral group of order -4 (n = 4).
  TilePtr tile;
  {
    // The twin supplies a number system of order -4; its first map is then altered for the cases
    // below.
    tile = NewTile();
    ASSERT_TRUE(Read(Lines(kTwinLines), *tile));
  }
  // For n = 4, element e stands for s^(e mod 4), followed by r when e is 4 or more: 5 gives s*r
  // and 7 gives s^3*r. An exponent of 1 is not written, a zero power of s or A drops the symbol,
  // and with both gone the line starts straight with the bracket.
  const struct {
    int element, power;
    CVector2 digit;
    const char* line;
  } cases[] = {
      {5, 2, {1, -1}, "m3(x)=s*r*A^2(x+U(1,-1))"}, {0, 1, {0, 0}, "m3(x)=A(x+U(0,0))"},
      {0, 0, {0, 0}, "m3(x)=(x+U(0,0))"},          {1, -2, {2, 3}, "m3(x)=s*A^-2(x+U(2,3))"},
      {3, 1, {0, 0}, "m3(x)=s^3*A(x+U(0,0))"},     {4, 1, {0, 0}, "m3(x)=r*A(x+U(0,0))"},
      {7, 0, {-4, 0}, "m3(x)=s^3*r*(x+U(-4,0))"},  {2, 29, {0, 0}, "m3(x)=s^2*A^29(x+U(0,0))"},
  };
  // The same map is changed in place and its geometry is not recomputed. The expected lines
  // therefore depend on element, power, digit and index alone.
  for (const auto& c : cases) {
    CIfsMap* map = tile->maps;
    map->element = c.element;
    map->power = c.power;
    map->digit = c.digit;
    map->index = 3;
    const std::string text = Internal(*tile);
    // The search includes the line ends on both sides, so the whole line has to match and not just
    // a part of it.
    EXPECT_NE(text.find(std::string("\r\n") + c.line + "\r\n"), std::string::npos) << c.line;
  }
}

TEST(InternalWriter, InexactSystemWritesDigitsByTheNumberRule) {
  TilePtr tile = NewTile();
  ASSERT_TRUE(Read(Lines(kTwinLines), *tile));
  tile->maps->digit = CVector2(0.5, -2);
  // With tolerance 0 the system counts as exact and digits are written as integers, so 0.5 is cut
  // to 0.
  EXPECT_NE(Internal(*tile).find("m0(x)=A(x+U(0,-2))"), std::string::npos);  // exact: truncated
  tile->numberSystem->tolerance = 1e-7;
  // Once the tolerance is above 0 the fraction is kept with six decimals, while the whole number
  // -2 in the same digit is still written without any.
  EXPECT_NE(Internal(*tile).find("m0(x)=A(x+U(0.500000,-2))"), std::string::npos);
}

TEST(InternalWriter, NoReflectionLineForAScalarReflection) {
  TilePtr tile = NewTile();
  ASSERT_TRUE(Read(Lines(kTwinLines), *tile));
  // These are multiples of the identity: 1, -1 and 2 times. Such a matrix counts as no reflection,
  // and the line is left out.
  for (const CMatrix2& r : {CMatrix2(1, 0, 0, 1), CMatrix2(-1, 0, 0, -1), CMatrix2(2, 0, 0, 2)}) {
    tile->numberSystem->reflection = r;
    EXPECT_EQ(Internal(*tile).find("r=U*matrix("), std::string::npos);
  }
  // The last two matrices have determinant 1 and mirror nothing, yet they are written. The
  // writer's test is whether the matrix is scalar, not the sign of its determinant.
  for (const CMatrix2& r : {CMatrix2(1, 0, 0, -1), CMatrix2(1, 1, 0, 1), CMatrix2(1, 0, 1, 1)}) {
    tile->numberSystem->reflection = r;
    EXPECT_NE(Internal(*tile).find("r=U*matrix("), std::string::npos);
  }
}

TEST(InternalWriter, NumericBasisWhenThereIsNoBasisText) {
  TilePtr tile = NewTile();
  ASSERT_TRUE(Read(Lines(kTwinLines), *tile));
  // An empty basisText makes the writer fall back on the numeric basis. Whole entries stay short
  // and the others get six decimals, so 0.8660254037844386 becomes 0.866025.
  tile->numberSystem->basisText[0] = '\0';
  tile->numberSystem->basis = CMatrix2(1, 0.5, 0, 0.8660254037844386);
  const std::string text = Internal(*tile);
  const std::string tail = "\r\nU=matrix(1,0.500000,0,0.866025)\r\n}";
  // Guards the unsigned subtraction in the next check: with a text shorter than the tail the
  // difference would wrap round and substr would throw.
  ASSERT_GT(text.size(), tail.size());
  EXPECT_EQ(text.substr(text.size() - tail.size()), tail);
}

// The refusal has to come before anything is appended, so a caller's writer keeps exactly what it
// held.
TEST(InternalWriter, RefusesATileWithoutNumberSystem) {
  TilePtr tile = CatalogueTile(3, 0);
  tile->DetachNumberSystem();
  CIfsTextWriter writer;
  writer.AppendText("kept");
  EXPECT_FALSE(WriteInternal(*tile, writer));
  EXPECT_EQ(writer.text, "kept");
}

// --- reader ---

TEST(InternalReader, WorkedExampleTwin) {
  TilePtr tile = NewTile();
  ASSERT_TRUE(Read(Lines(kTwinLines), *tile));
  ASSERT_NE(tile->Name(), nullptr);
  EXPECT_STREQ(tile->Name(), "twin");
  EXPECT_EQ(tile->position.x, 0);
  EXPECT_EQ(tile->position.y, 0);
  EXPECT_EQ(tile->position.s, 2);
  ASSERT_NE(tile->numberSystem, nullptr);
  // The s matrix is a quarter turn, which gives four rotations. The minus sign says that the group
  // also holds reflections; the same text without its r line reads as order 4.
  EXPECT_EQ(tile->numberSystem->order, -4);
  EXPECT_EQ(tile->numberSystem->tolerance, 0);
  EXPECT_EQ(tile->numberSystem->expansion, CMatrix2(1, -1, 1, 1));
  EXPECT_EQ(tile->numberSystem->rotation, CMatrix2(0, -1, 1, 0));
  EXPECT_EQ(tile->numberSystem->reflection, CMatrix2(1, 0, 0, -1));
  const std::vector<const CIfsMap*> maps = Maps(*tile);
  ASSERT_EQ(maps.size(), 2u);
  for (int i = 0; i < 2; ++i) {
    EXPECT_EQ(maps[i]->index, i);
    EXPECT_EQ(maps[i]->element, 0);
    EXPECT_EQ(maps[i]->power, 1);
    EXPECT_EQ(maps[i]->digit.x, i);
    EXPECT_EQ(maps[i]->digit.y, 0);
  }
  // The basis is the identity here, so the map is x -> A^(-1)(x + d). The inverse of (1,-1,1,1),
  // whose determinant is 2, is (0.5,0.5,-0.5,0.5), and applied to the digit (1,0) it gives
  // (0.5,-0.5).
  EXPECT_DOUBLE_EQ(maps[1]->geometry.m.a, 0.5);
  EXPECT_DOUBLE_EQ(maps[1]->geometry.t.x, 0.5);
  EXPECT_DOUBLE_EQ(maps[1]->geometry.t.y, -0.5);
  const std::vector<const CIfsSet*> sets = Sets(*tile);
  ASSERT_EQ(sets.size(), 1u);
  EXPECT_EQ(Edges(*sets[0]), "m0>s0 m1>s0");
  EXPECT_EQ(tile->currentSet, sets[0]);
  EXPECT_EQ(tile->currentMap, maps[0]);
  ASSERT_NE(tile->components, nullptr);  // analysed
  EXPECT_DOUBLE_EQ(tile->components[0].rate, 0.5);
  // Writing the tile again must give the input bytes, which also covers the fields not checked one
  // by one above.
  EXPECT_EQ(Internal(*tile), Lines(kTwinLines));
}

// A view coordinate within rounding noise of 0 is written "0.000000" and reads back as 0,
// which is then written "0"; everything else must come back byte for byte.
std::string ZeroNoise(std::string text) {
  for (const char* line : {"\r\nx=", "\r\ny="}) {
    for (const char* zero : {"0.000000\r\n", "-0.000000\r\n"}) {
      // The pattern runs from the line start to the line end, so zeros that begin a longer number
      // are left alone.
      const std::string from = std::string(line) + zero;
      const size_t p = text.find(from);
      if (p != std::string::npos) text.replace(p, from.size(), std::string(line) + "0\r\n");
    }
  }
  return text;
}

TEST(InternalReader, CatalogueTilesRoundTrip) {
  for (int digits = 2; digits <= 12; ++digits) {
    CCandidateCatalogue catalogue;
    catalogue.Build(digits);
    // An empty catalogue would skip the inner loop and let the test pass without having checked
    // anything.
    ASSERT_GT(catalogue.count, 0) << digits;
    for (int i = 0; i < catalogue.count; ++i) {
      TilePtr tile = CatalogueTile(digits, i);
      const std::string written = Internal(*tile);
      TilePtr back = NewTile();
      ASSERT_TRUE(Read(written, *back)) << digits << " digits, entry " << i << "\n" << written;
      const std::string again = Internal(*back);
      // The first rewrite may differ from the original in the zeros of the view, hence ZeroNoise.
      // The third tile below shows that the text is settled after that one pass: reading and
      // writing it again changes no byte.
      EXPECT_EQ(again, ZeroNoise(written)) << digits << " digits, entry " << i;
      EXPECT_EQ(back->numberSystem->order, tile->numberSystem->order) << digits << "/" << i;
      // The matrices are compared for exact equality, without a margin, since their text form must
      // lose nothing.
      EXPECT_EQ(back->numberSystem->expansion, tile->numberSystem->expansion);
      EXPECT_EQ(back->numberSystem->reflection, tile->numberSystem->reflection);
      EXPECT_TRUE(back->IsExact());
      TilePtr third = NewTile();
      ASSERT_TRUE(Read(again, *third));
      EXPECT_EQ(Internal(*third), again) << digits << " digits, entry " << i;
    }
  }
}

TEST(InternalReader, NamesHoldingKeywordsRoundTrip) {
  for (const char* name : {"offsets", "superposition", "maps", "sets", "info", "position",
                           "maps sets info position"}) {
    TilePtr tile = CatalogueTile(3, 0);
    // These names contain section keywords, whole or as the end of a longer word: "offsets" ends
    // in "sets" and "superposition" in "position". A search that took in the header would start a
    // section inside the name.
    tile->SetName(name);
    const std::string written = Internal(*tile);
    TilePtr back = NewTile();
    ASSERT_TRUE(Read(written, *back)) << name;
    EXPECT_EQ(Internal(*back), written) << name;
    EXPECT_EQ(Maps(*back).size(), 3u) << name;
  }
}

TEST(InternalReader, NameIsTheTrimmedHeaderBeforeTheFirstBrace) {
  const struct {
    const char* header;
    const char* name;  // null: no name
  } cases[] = {
      {" \t twin tile \t{", "twin tile"},
      {"{", nullptr},
      {" \t{", nullptr},
      {"a{b{", "a"},
  };
  for (const auto& c : cases) {
    // Spaces and tabs are trimmed from both ends but kept inside the name. A header of nothing but
    // blanks gives a null name, not an empty one, and in "a{b{" what follows the first brace is
    // not part of the name.
    std::vector<std::string> lines = kTwinLines;
    lines[0] = c.header;
    TilePtr tile = NewTile();
    ASSERT_TRUE(Read(Lines(lines), *tile)) << c.header;
    if (c.name) {
      ASSERT_NE(tile->Name(), nullptr) << c.header;
      EXPECT_STREQ(tile->Name(), c.name);
    } else {
      EXPECT_EQ(tile->Name(), nullptr) << c.header;
    }
  }
  // Without any brace there is no name; the keywords are searched from the start.
  std::vector<std::string> lines(kTwinLines.begin() + 1, kTwinLines.end() - 1);
  // The copy above drops both the header and the closing brace, so this also shows that the reader
  // does not depend on the final brace.
  TilePtr tile = NewTile();
  EXPECT_TRUE(Read(Lines(lines), *tile));
  EXPECT_EQ(tile->Name(), nullptr);
  EXPECT_EQ(Maps(*tile).size(), 2u);
}

TEST(InternalReader, MapLines) {
  // A rotation exponent that is negative or not whole falls back to 1, and so does a fractional
  // power of A. A power may have up to three digits, and 1000 or -1000 makes the line unreadable.
  // A bad map index, a missing digit part or a number too large for a double also costs the whole
  // line.
  const struct {
    const char* line;
    bool read;
    int element, power;
    double tx, ty;
  } cases[] = {
      {"m2(x)=s^3*A^-1(x+U(2,-1))", true, 3, -1, 2, -1},
      {"m2(x)=(x+U(0,0))", true, 0, 0, 0, 0},
      {"m2(x)=s*r*A^2(x+U(1,-1))", true, 5, 2, 1, -1},
      {"m2(x)=r*(x+U(1,1))", true, 4, 0, 1, 1},
      {"m2(x)=s^-1*A(x+U(1,1))", true, 1, 1, 1, 1},  // a negative rotation counts as "s"
      {"m2(x)=s^1.5*A(x+U(1,1))", true, 1, 1, 1, 1},
      {"m2(x)=A^2.5(x+U(1,1))", true, 0, 1, 1, 1},
      {"m2(x)=A^999(x+U(1,1))", true, 0, 999, 1, 1},
      {"m2(x)=A^1000(x+U(1,1))", false, 0, 0, 0, 0},
      {"m2(x)=A^-1000(x+U(1,1))", false, 0, 0, 0, 0},
      {"m2(x)=s^4*A(x+U(1,1))", false, 0, 0, 0, 0},  // k = 4 is not below n = 4
      {"m-2(x)=A(x+U(1,1))", false, 0, 0, 0, 0},
      {"m2.5(x)=A(x+U(1,1))", false, 0, 0, 0, 0},
      {"m2(x)=A(x+U(1))", false, 0, 0, 0, 0},
      {"m2(x)=A(x+U(1,1e999))", false, 0, 0, 0, 0},
      {"junk", false, 0, 0, 0, 0},
  };
  for (const auto& c : cases) {
    TilePtr tile = NewTile();
    // The result is ignored on purpose. A^999 is a readable line and its map enters the list,
    // though powers this large can fail the read as a whole later on. The set line uses m0 and m1,
    // so it does not matter to the edges whether m2 is there.
    Read(TwinWithMaps({"m0(x)=A(x+U(0,0))", "m1(x)=A(x+U(1,0))", c.line}), *tile);
    const std::vector<const CIfsMap*> maps = Maps(*tile);
    // An unreadable line is skipped without taking its neighbours along: the two good maps before
    // it stay in the list.
    ASSERT_EQ(maps.size(), c.read ? 3u : 2u) << c.line;
    if (!c.read) continue;
    EXPECT_EQ(maps[2]->index, 2) << c.line;
    EXPECT_EQ(maps[2]->element, c.element) << c.line;
    EXPECT_EQ(maps[2]->power, c.power) << c.line;
    EXPECT_EQ(maps[2]->digit.x, c.tx) << c.line;
    EXPECT_EQ(maps[2]->digit.y, c.ty) << c.line;
  }
}

// The limit for the exponent of s comes from the matrices in the info section, although that
// section stands after the maps in the text. The twin accepts s^3 because its n is 4; here n is 3
// and s^2 is the highest.
TEST(InternalReader, RotationMustBeBelowTheGroupOrder) {
  // A group of order 3 (trace -1, no reflection line).
  const std::string order3 = Lines({
      "t{",
      "maps current=m0",
      "m0(x)=A(x+U(0,0))",
      "m1(x)=A(x+U(0,1))",
      "m2(x)=A(x+U(0,-1))",
      "m3(x)=s^3*A^-1(x+U(2,-1))",
      "m4(x)=s^2*A(x+U(2,-1))",
      "info",
      "A=U*matrix(2,1,-1,1)^(-1)*U^(-1)",
      "s=U*matrix(0,1,-1,-1)*U^(-1)",
      "U=matrix(1,-1/2,0,sqrt(3)/2)",
      "}",
  });
  TilePtr tile = NewTile();
  Read(order3, *tile);
  ASSERT_NE(tile->numberSystem, nullptr);
  EXPECT_EQ(tile->numberSystem->order, 3);
  std::vector<int> indices;
  for (const CIfsMap* m : Maps(*tile)) indices.push_back(m->index);
  // The line of m3 is skipped and leaves a gap: m4 keeps the number from its own line and is not
  // renumbered.
  EXPECT_EQ(indices, (std::vector<int>{0, 1, 2, 4}));
}

// Powers fall into three ranges. Small ones work, those from 30 up to 999 parse but fail the whole
// read, and from 1000 on the line is skipped and the read can still succeed. The same holds here
// for a negative power, -999.
TEST(InternalReader, PowersOfThirtyAndMoreFailTheRead) {
  for (const char* line : {"m2(x)=A^30(x+U(1,1))", "m2(x)=A^-999(x+U(1,1))"}) {
    TilePtr tile = NewTile();
    EXPECT_FALSE(Read(TwinWithMaps({"m0(x)=A(x+U(0,0))", "m1(x)=A(x+U(1,0))", line}), *tile))
        << line;
  }
}

TEST(InternalReader, NonIntegralDigitMakesTheSystemInexact) {
  TilePtr tile = NewTile();
  ASSERT_TRUE(Read(TwinWithMaps({"m0(x)=A(x+U(0,0))", "m1(x)=A(x+U(0.500000,0))"}), *tile));
  // One fractional digit in any kept map changes the tolerance of the whole system from 0 to 1e-7.
  // From then on the tile is not exact, which rules out the LSystem format but lets the writer
  // keep the 0.500000.
  EXPECT_EQ(tile->numberSystem->tolerance, 1e-7);
  EXPECT_FALSE(tile->IsExact());
  EXPECT_EQ(Maps(*tile)[1]->digit.x, 0.5);
  EXPECT_EQ(GetIfsText(*tile, kFormatLSystem), std::nullopt);
  EXPECT_NE(Internal(*tile).find("m1(x)=A(x+U(0.500000,0))"), std::string::npos);

  // A skipped line's digits do not count.
  TilePtr skipped = NewTile();
  ASSERT_TRUE(
      Read(TwinWithMaps({"m0(x)=A(x+U(0,0))", "m1(x)=A(x+U(1,0))", "m2(x)=A^1000(x+U(0.5,0))"}),
           *skipped));
  EXPECT_EQ(skipped->numberSystem->tolerance, 0);
}

TEST(InternalReader, WithoutInfoNothingIsRead) {
  std::vector<std::string> lines(kTwinLines.begin(), kTwinLines.begin() + 14);
  lines.push_back("}");
  TilePtr tile = NewTile();
  EXPECT_FALSE(Read(Lines(lines), *tile));
  // Maps and sets need the number system, so none are left behind without it, although their lines
  // were fine. The name and the view do not depend on it and stay.
  EXPECT_EQ(tile->maps, nullptr);
  EXPECT_EQ(tile->sets, nullptr);
  EXPECT_EQ(tile->numberSystem, nullptr);
  EXPECT_STREQ(tile->Name(), "twin");  // read before the failure
  EXPECT_EQ(tile->position.s, 2);
}

TEST(InternalReader, BrokenInfoLinesFail) {
  for (int line = 15; line <= 17; ++line) {
    // The faults are a missing entry, a misspelt keyword and a number beyond the range of a double
    // as first or last entry. The same text goes in place of the A, s and r lines in turn, so a
    // damaged r line is an error even though a missing one is allowed.
    for (const char* text : {"A=U*matrix(1,-1,1)", "A=U*matrx(1,-1,1,1)",
                             "A=U*matrix(1e999,-1,1,1)", "A=U*matrix(1,-1,1,-1e999)"}) {
      std::vector<std::string> lines = kTwinLines;
      lines[line] = text;
      TilePtr tile = NewTile();
      EXPECT_FALSE(Read(Lines(lines), *tile)) << line << ": " << text;
    }
  }
  // Text that ends right after the keyword.
  TilePtr tile = NewTile();
  EXPECT_FALSE(Read("twin{\r\ninfo", *tile));
  // Without the r line the U line is the third: the group loses its reflection.
  std::vector<std::string> lines = kTwinLines;
  // The line is emptied rather than erased, which keeps the other positions as they are. The tile
  // is the one whose read has just failed, so this also covers reading into it again.
  lines[17] = "";
  ASSERT_TRUE(Read(Lines(lines), *tile));
  // Order 4 instead of -4: the rotations are the same and the sign shows that the reflections are
  // gone.
  EXPECT_EQ(tile->numberSystem->order, 4);
}

TEST(InternalReader, PositionNeedsThreeSingleNumbersAndAPositiveWidth) {
  // The labels do not matter, as "1.5" and "width 3" show; what counts is one number per line. The
  // three values are taken together or not at all, so a good x is dropped when y or the width is
  // bad.
  const struct {
    const char* x;
    const char* y;
    const char* s;
    bool taken;
  } cases[] = {
      {"x=1.5", "y=-2", "s=3", true},    {"1.5", "-2", "width 3", true},
      {"x=1.5", "y=-2", "s=0", false},   {"x=1.5", "y=-2", "s=-1", false},
      {"x=1.5", "y=-2", "s=", false},    {"x=1.5", "y=-2 3", "s=3", false},
      {"x=1e999", "y=-2", "s=3", false}, {"x=1", "y=1", "s=1e999", false},
  };
  for (const auto& c : cases) {
    std::vector<std::string> lines = kTwinLines;
    lines[3] = c.x;
    lines[4] = c.y;
    lines[5] = c.s;
    TilePtr tile = NewTile();
    // These values appear in none of the cases, so finding them afterwards proves that the
    // position was left untouched.
    tile->position.x = 7;
    tile->position.y = 8;
    tile->position.s = 9;
    // A bad position does not fail the read; the tile just keeps the view it had.
    ASSERT_TRUE(Read(Lines(lines), *tile)) << c.s;
    if (c.taken) {
      EXPECT_EQ(tile->position.x, 1.5);
      EXPECT_EQ(tile->position.y, -2);
      EXPECT_EQ(tile->position.s, 3);
    } else {
      EXPECT_EQ(tile->position.x, 7) << c.x << " " << c.y << " " << c.s;
      EXPECT_EQ(tile->position.y, 8);
      EXPECT_EQ(tile->position.s, 9);
    }
  }
}

TEST(InternalReader, SetLines) {
  // A set line is its own index followed by a map and a target per edge, which makes an odd count.
  // "s0=m0(s0)+m1(s0)" holds 0,0,0,1,0, five numbers, while without the last "(s0)" there are
  // four. A lone index or a fractional target also ends the section.
  const struct {
    std::vector<std::string> sets;
    std::vector<std::string> edges;  // per set read
  } cases[] = {
      {{"s0=m0(s0)+m1(s0)"}, {"m0>s0 m1>s0"}},
      {{"s0=m1(s0)"}, {"m1>s0"}},
      // An even count ends the section: the later lines are not read.
      {{"s0=m0(s0)+m1(s0)", "s0=m0(s0)+m1", "s0=m1(s0)"}, {"m0>s0 m1>s0"}},
      {{"s0=m1(s0)", "s0=", "s0=m0(s0)"}, {"m1>s0"}},
      {{"s0=m1(s0)", "s0=m0(s0.5)"}, {"m1>s0"}},
  };
  for (const auto& c : cases) {
    std::vector<std::string> lines(kTwinLines.begin(), kTwinLines.begin() + 8);
    lines.insert(lines.end(), c.sets.begin(), c.sets.end());
    lines.insert(lines.end(), kTwinLines.begin() + 9, kTwinLines.end());
    TilePtr tile = NewTile();
    // Ending the sets section early is no failure: the sets read up to there are kept.
    ASSERT_TRUE(Read(Lines(lines), *tile)) << c.sets[0];
    std::vector<std::string> edges;
    for (const CIfsSet* s : Sets(*tile)) edges.push_back(Edges(*s));
    EXPECT_EQ(edges, c.edges) << c.sets[0];
  }
}

TEST(InternalReader, TwoSetsKeepTheirOrderAndCurrentIndices) {
  const std::string text = Lines({
      "two{",
      "sets current=s1",
      "s1=m0(s0)+m1(s1)",
      "s0=m1(s1)+m0(s0)",
      "maps current=m1",
      "m0(x)=A(x+U(0,0))",
      "m1(x)=A(x+U(1,0))",
      "info",
      "A=U*matrix(1,-1,1,1)^(-1)*U^(-1)",
      "s=U*matrix(0,-1,1,0)*U^(-1)",
      "r=U*matrix(1,0,0,-1)*U^(-1)",
      "U=matrix(1,0/2,0,sqrt(4)/2)",
      "}",
  });
  TilePtr tile = NewTile();
  ASSERT_TRUE(Read(text, *tile));
  const std::vector<const CIfsSet*> sets = Sets(*tile);
  ASSERT_EQ(sets.size(), 2u);
  // Sets stay in the order of the text and are not sorted by index, so s1 comes first. The edges
  // of a set also keep the order in which they are written.
  EXPECT_EQ(sets[0]->index, 1);
  EXPECT_EQ(Edges(*sets[0]), "m0>s0 m1>s1");
  EXPECT_EQ(Edges(*sets[1]), "m1>s1 m0>s0");
  // The current entries are looked up by index, not by place: s1 is the first set in the list,
  // while m1 is the second map.
  EXPECT_EQ(tile->currentSet, sets[0]);
  EXPECT_EQ(tile->currentMap, Maps(*tile)[1]);
}

TEST(InternalReader, CurrentMapAndSetDefaultToTheFirst) {
  for (const char* current :
       {"maps current=m7", "maps current=m", "maps current=m1 m0", "maps current=m0.5"}) {
    std::vector<std::string> lines = kTwinLines;
    lines[10] = current;
    // Skipping 14 characters passes "maps current=m" and leaves what follows the letter, so the
    // sets line gets the same defect: "7", nothing, "1 m0" or "0.5".
    lines[7] = std::string("sets current=s") + (current + 14);
    lines[12] = "m1(x)=A(x+U(1,0))";
    // The maps are m3 and then m1, so the default differs from the index named. If "m1 m0" were
    // read as m1, the second map would become current and the check would fail.
    lines[11] = "m3(x)=A(x+U(0,0))";
    lines[8] = "s0=m3(s0)+m1(s0)";
    TilePtr tile = NewTile();
    ASSERT_TRUE(Read(Lines(lines), *tile)) << current;
    EXPECT_EQ(tile->currentMap, tile->maps) << current;
    EXPECT_EQ(tile->currentSet, tile->sets) << current;
  }
}

TEST(InternalReader, WithoutSetLinesOneSetTakesEveryMap) {
  std::vector<std::string> lines = kTwinLines;
  lines.erase(lines.begin() + 7, lines.begin() + 10);
  TilePtr tile = NewTile();
  ASSERT_TRUE(Read(Lines(lines), *tile));
  const std::vector<const CIfsSet*> sets = Sets(*tile);
  ASSERT_EQ(sets.size(), 1u);
  EXPECT_EQ(sets[0]->index, 0);
  EXPECT_EQ(Edges(*sets[0]), "m0>s0 m1>s0");
}

TEST(InternalReader, EdgesToMissingMapsOrSetsFail) {
  // Both lines are well formed but point to something that does not exist. That fails the whole
  // read, whereas a malformed set line merely ends its section.
  for (const char* set : {"s0=m0(s0)+m2(s0)", "s0=m0(s0)+m1(s1)"}) {
    TilePtr tile = NewTile();
    EXPECT_FALSE(Read(TwinWithMaps({"m0(x)=A(x+U(0,0))", "m1(x)=A(x+U(1,0))"}, set), *tile)) << set;
  }
  TilePtr tile = NewTile();
  EXPECT_FALSE(Read(TwinWithMaps({"junk"}), *tile));  // no map at all
}

TEST(InternalReader, ATextualBasisIsNoReflection) {
  // Without an r line the third matrix is the basis; "1,1/2,0,sqrt(3)/2" reads as 1,1,2,0, whose
  // negative determinant must not make the rotation group dihedral.
  const std::string text = Lines({
      "hex{",
      "maps current=m0",
      "m0(x)=A(x+U(0,0))",
      "m1(x)=A(x+U(1,0))",
      "m2(x)=A(x+U(0,1))",
      "info",
      "A=U*matrix(2,1,-1,1)^(-1)*U^(-1)",
      "s=U*matrix(1,1,-1,0)*U^(-1)",
      "U=matrix(1,1/2,0,sqrt(3)/2)",
      "}",
  });
  TilePtr tile = NewTile();
  ASSERT_TRUE(Read(text, *tile));
  // The rotation (1,1,-1,0) has trace 1 and determinant 1, a sixth of a turn, hence 6. Taking
  // 1,1,2,0 with its determinant of 1*0 - 1*2 = -2 for a reflection would give -6.
  EXPECT_EQ(tile->numberSystem->order, 6);
  EXPECT_EQ(Internal(*tile).find("r=U*"), std::string::npos);
}

// Results are ignored, since many of these texts may or may not be readable. The checks inside
// Read still apply to each one: the text must be unchanged and a reason must go with a failure.
TEST(InternalReader, HostileTextsNeverCrash) {
  const std::string twin = Lines(kTwinLines);
  // Every prefix of a valid text.
  for (size_t n = 0; n <= twin.size(); ++n) {
    TilePtr tile = NewTile();
    Read(twin.substr(0, n), *tile);
  }
  // Every character replaced by a few others.
  for (size_t i = 0; i < twin.size(); ++i) {
    // The characters can lengthen a number, change its sign or make it a fraction, start an
    // exponent, split a line, or add a letter or an opening brace where none belongs.
    for (char c : {'9', '-', '.', '\n', 'e', 's', '{'}) {
      std::string text = twin;
      text[i] = c;
      TilePtr tile = NewTile();
      Read(text, *tile);
    }
  }
  // The large values sit at the limits of int, 2147483647 and -2147483648, and near the largest
  // double, where adding or multiplying can overflow. The others are keywords without content and
  // matrices that form no lattice.
  const std::vector<std::string> texts = {
      "",
      "{",
      "}",
      "info",
      "maps sets info position",
      "{\r\ninfo\r\nmatrix(1,2,3,4)\r\nmatrix(1,2,3,4)\r\nmatrix(1,2,3,4)",
      TwinWithMaps({"m2147483647(x)=s^2147483647*A^2147483647(x+U(1e308,-1e308))",
                    "m0(x)=A(x+U(0,0))", "m1(x)=A(x+U(1,0))"}),
      TwinWithMaps({"m0(x)=A(x+U(0,0))", "m1(x)=A(x+U(1e300,0))"}),
      TwinWithMaps({"m0(x)=A(x+U(0,0))", "m1(x)=A(x+U(1,0))"},
                   "s2147483647=m-2147483648(s0)+m1(s0)"),
  };
  for (const std::string& text : texts) {
    TilePtr tile = NewTile();
    Read(text, *tile);
  }
}

TEST(InternalReader, ReadsOverAnEarlierTile) {
  TilePtr tile = CatalogueTile(4, 1);
  const double s = tile->position.s;
  // Even a text with nothing readable in it clears the maps and the name of the earlier tile.
  EXPECT_FALSE(Read("nothing here", *tile));
  EXPECT_EQ(tile->maps, nullptr);
  EXPECT_EQ(tile->Name(), nullptr);
  EXPECT_EQ(tile->position.s, s);  // the view survives
  // The second read goes into the same tile, and the exact text afterwards shows that nothing of
  // the four-digit tile is left over.
  ASSERT_TRUE(Read(Lines(kTwinLines), *tile));
  EXPECT_EQ(Internal(*tile), Lines(kTwinLines));
}

// The member function has to behave like the free one that the other tests call through Read.
TEST(InternalReader, ParserMemberReadsAlike) {
  CIfsTextParser parser;
  TilePtr tile = NewTile();
  const std::string text = Lines(kTwinLines);
  EXPECT_TRUE(parser.ReadInternal(text.c_str(), *tile).ok);
  EXPECT_EQ(Internal(*tile), text);
}

// --- quiltor-cli new ---

CliResult RunCli(const std::string& arguments) {
  // One file per process: the tests of this file run in parallel processes.
  const std::string errPath = ScratchPath("new_err.txt");
  return RunCliCapture(arguments, errPath);
}

TEST(CliNew, StartUpTileBytes) {
  TilePtr tile = CatalogueTile(3, 0);
  const CliResult result = RunCli("new 3 0");
  EXPECT_EQ(result.status, 0);
  EXPECT_EQ(result.err, "");
  // Compares the program's output with a tile built in this process, byte for byte. The last byte
  // is the brace, so no line end may be printed after it.
  EXPECT_EQ(result.out, Internal(*tile));
  EXPECT_EQ(result.out.substr(0, 10), "default{\r\n");
  EXPECT_EQ(result.out.back(), '}');
  EXPECT_NE(result.out.find("\r\nm2(x)=A(x+U(0,0))\r\n"), std::string::npos);
}

TEST(CliNew, EntriesMatchTheirCatalogueAndDigits) {
  for (const auto& [digits, index] : std::vector<std::pair<int, int>>{{2, 0}, {4, 1}, {7, 0}}) {
    const CliResult result = RunCli("new " + std::to_string(digits) + " " + std::to_string(index));
    EXPECT_EQ(result.status, 0);
    TilePtr tile = CatalogueTile(digits, index);
    EXPECT_EQ(result.out, Internal(*tile)) << digits << "/" << index;
    CCandidateCatalogue catalogue;
    catalogue.Build(digits);
    CIfsTextWriter a;
    // The matrix is taken from a catalogue built here, not from the tile, so a wrong entry chosen
    // by both the program and CatalogueTile would still show.
    a.AppendText("\r\nA=U*matrix(").AppendMatrix(catalogue.entries[index].expansion);
    EXPECT_NE(result.out.find(a.text + ")^(-1)*U^(-1)\r\n"), std::string::npos) << digits;
    // One map per digit, the zero digit last; one set with one edge per map.
    size_t maps = 0;
    for (size_t p = result.out.find("(x)=A(x+U("); p != std::string::npos;
         p = result.out.find("(x)=A(x+U(", p + 1)) {
      // Counting this pattern finds every map line because the maps of these tiles have no
      // rotation or reflection and power 1.
      ++maps;
    }
    EXPECT_EQ(maps, static_cast<size_t>(digits));
    EXPECT_NE(result.out.find("m" + std::to_string(digits - 1) + "(x)=A(x+U(0,0))\r\n"),
              std::string::npos);
    std::string set = "\r\ns0=";
    for (int i = 0; i < digits; ++i) set += (i ? "+m" : "m") + std::to_string(i) + "(s0)";
    EXPECT_NE(result.out.find(set + "\r\n"), std::string::npos) << digits;
    // The map lines hold the digit set of the entry in reverse order.
    CVector2 digitSet[100];
    // DigitSet fills the array and returns the number of digits, which must be the number asked
    // for before the array is read below.
    ASSERT_EQ(
        CNumberSystem::DigitSet(tile->numberSystem->expansion, tile->numberSystem->basis, digitSet),
        digits);
    std::string mapLines = "\r\nmaps current=m0\r\n";
    for (int i = 0; i < digits; ++i) {
      // For 4 digits, m0 takes digitSet[3] and m3 takes digitSet[0]. As the last map holds the
      // zero digit, zero is the first entry of the set.
      const CVector2& d = digitSet[digits - 1 - i];
      mapLines += "m" + std::to_string(i) + "(x)=A(x+U(" + std::to_string(TruncToInt32(d.x)) + "," +
                  std::to_string(TruncToInt32(d.y)) + "))\r\n";
    }
    // The dashes are part of the search, so the section must end right after the expected maps,
    // with no line more.
    EXPECT_NE(result.out.find(mapLines + "--------------------------\r\n"), std::string::npos)
        << digits << "\n"
        << result.out;
  }
}

TEST(CliNew, NameAndFormats) {
  const CliResult named = RunCli("new 3 0 --name twin");
  EXPECT_EQ(named.status, 0);
  EXPECT_EQ(named.out.substr(0, 7), "twin{\r\n");
  TilePtr tile = CatalogueTile(3, 0);
  const struct {
    const char* option;
    SaveFormat format;
  } formats[] = {{"internal", kFormatInternal},
                 {"fractint", kFormatFractint},
                 {"ornavex", kFormatOrnavex},
                 {"lsystem", kFormatLSystem}};
  for (const auto& f : formats) {
    const CliResult result = RunCli(std::string("new 3 0 --format ") + f.option);
    EXPECT_EQ(result.status, 0) << f.option;
    // If a format were refused, the expected text would be "<null>" and the comparison would fail
    // instead of throwing.
    EXPECT_EQ(result.out, GetIfsText(*tile, f.format).value_or("<null>")) << f.option;
  }
}

TEST(CliNew, UsageErrors) {
  // The cases cover an unknown format, digit counts outside the range, words and fractions in
  // place of numbers, an index below 0 or past the catalogue, and a missing index. The name "a{b"
  // is refused because the reader would end it at the brace and give back "a".
  for (const char* args : {"new 3 0 --format png", "new 1 0", "new 100 0", "new x 0", "new 3 -1",
                           "new 3 99", "new 3 0.5", "new 3", "new 3 0 --name 'a{b'"}) {
    const CliResult result = RunCli(args);
    // Status 2 marks a wrong call; a format that cannot show the tile gives 1. Standard output
    // stays empty, so a redirected file never receives half a tile.
    EXPECT_EQ(result.status, 2) << args;
    EXPECT_EQ(result.out, "") << args;
    EXPECT_EQ(result.err.substr(0, 13), "quiltor-cli: ") << args;
  }
}

TEST(CliNew, OnlyNamesThatReadBackAreTaken) {
  // What the tool writes it must read back as the same tile: a name is refused, with the reason,
  // where the reader would skip the block (long or comment headers) or change the name.
  const struct {
    const char* name;
    const char* reason;
  } refused[] = {
      {"0123456789012345678901234567890123", "longer than 32 characters"},
      {"a;b", "comment"},
      {"x--y", "comment"},
      {"a//b", "comment"},
      {" lead", "blank"},
      {"tail ", "blank"},
      {"", "empty"},
      {"bell\a", "control character"},
  };
  for (const auto& c : refused) {
    // The shell's printf produces the name, which lets blanks at either end and a control byte
    // reach the program unchanged. The name serves as printf's format inside single quotes, so a
    // new case must not contain a percent sign, a backslash or a single quote.
    const CliResult result = RunCli(std::string("new 3 0 --name \"$(printf '") + c.name + "')\"");
    EXPECT_EQ(result.status, 2) << c.name;
    EXPECT_EQ(result.out, "") << c.name;
    EXPECT_NE(result.err.find(c.reason), std::string::npos) << c.name << ": " << result.err;
    EXPECT_EQ(result.err.find('\a'), std::string::npos) << "control characters are escaped";
  }
  // The first name has exactly 32 characters, the longest one allowed. A single dash or slash
  // starts no comment, and a byte outside ASCII passes through as it is.
  for (const char* name : {"01234567890123456789012345678901", "a-b/c", "caf\xe9", "x y"}) {
    const CliResult made = RunCli(std::string("new 3 0 --name \"$(printf '") + name + "')\"");
    ASSERT_EQ(made.status, 0) << name << made.err;
    // The output goes through the reader for whole files, which would skip a block with an
    // unsuitable header; finding one tile shows that it did not.
    auto tiles = ReadTiles(made.out);
    ASSERT_EQ(tiles.size(), 1u) << name;
    ASSERT_NE(tiles[0]->Name(), nullptr) << name;
    const std::string back = tiles[0]->Name();
    EXPECT_EQ(made.out.substr(0, back.size() + 1), back + "{") << name;
    EXPECT_EQ(GetIfsText(*tiles[0], kFormatInternal), made.out) << name;
  }
}

TEST(CliNew, RefusedFormatIsAFailure) {
  // The first entry whose group the LSystem cannot turn with.
  int digits = 0, index = -1;
  for (int d = 2; d <= 6 && index < 0; ++d) {
    CCandidateCatalogue catalogue;
    catalogue.Build(d);
    for (int i = 0; i < catalogue.count && index < 0; ++i) {
      // The sign of the order tells only whether there are reflections, so the number of rotations
      // is its absolute value.
      const int n = std::abs(catalogue.entries[i].order);
      if (n != 4 && n != 6) {
        digits = d;
        index = i;
      }
    }
  }
  // Without this check a failed search would run "new 0 -1" and report a usage error instead of
  // the refusal meant here.
  ASSERT_GE(index, 0);
  const CliResult result = RunCli("new " + std::to_string(digits) + " " + std::to_string(index) +
                                  " --format lsystem --name odd");
  // The call itself is valid, so the status is 1 and not the 2 of a usage error. The message ends
  // in the tile's name, which is why one is given.
  EXPECT_EQ(result.status, 1);
  EXPECT_EQ(result.out, "");
  EXPECT_EQ(result.err, "quiltor-cli: Unable convert this set to current text format: odd\n");
}

}  // namespace

namespace {

TEST(InternalWriter, ADeepZoomReadsBack) {
  // Six decimals would write these widths as 0, which no reader takes, and place the centre
  // by a millionth of a unit, far more than the view is wide.
  for (double width : {4.9e-7, 1.2345678e-8, 3e-12, 9.99e-4}) {
    TilePtr tile = CatalogueTile(3, 0);
    tile->position.x = 0.123456789123;
    tile->position.y = -0.0962251234567;
    tile->position.s = width;
    const std::string text = GetIfsText(*tile, kFormatInternal).value();
    auto back = ReadTiles(text);
    ASSERT_EQ(back.size(), 1u) << width;
    EXPECT_NEAR(back[0]->position.s, width, width * 1e-5) << text;
    // The margin shrinks with the view, so the centre may be off by a hundred-thousandth of the
    // width. For 3e-12 that is 3e-17, about two steps between neighbouring doubles near 0.123, so
    // almost full precision is needed.
    EXPECT_NEAR(back[0]->position.x, 0.123456789123, width * 1e-5) << width;
    EXPECT_NEAR(back[0]->position.y, -0.0962251234567, width * 1e-5) << width;
    EXPECT_EQ(GetIfsText(*back[0], kFormatInternal).value(), text)
        << "a second round trip changes nothing";
  }
  // A view of a thousandth and more keeps the six decimals of every file written so far.
  TilePtr tile = CatalogueTile(3, 0);
  tile->position.x = 0.123456789123;
  // Exactly a thousandth already belongs to the six-decimal side, so x is rounded to 0.123457 and
  // the width is padded to 0.001000.
  tile->position.s = 1e-3;
  const std::string text = GetIfsText(*tile, kFormatInternal).value();
  EXPECT_NE(text.find("\r\nx=0.123457\r\n"), std::string::npos) << text;
  EXPECT_NE(text.find("\r\ns=0.001000\r\n"), std::string::npos) << text;
}

}  // namespace

// Where reading stops is the first line the reader cannot take, counted in the text as written
// (CR LF line ends, lines from 1), with the reason.
TEST(InternalReader, SaysWhereAndWhyReadingStopped) {
  struct Row {
    int edited;  // 1-based line replaced
    const char* replacement;
    int line;
    int column;
    const char* why;
  };
  const Row rows[] = {
      {9, "s0=m0(s0)+m7(s0)", 9, 1, "set s0 uses map m7, which is not among the maps"},
      {9, "s0=m0(s0)+m1(s4)", 9, 1, "set s0 leads to set s4, which is not among the sets"},
      {13, "m1(x)=A^30(x+U(1,0))", 13, 1, "map m1 is no contraction of this number system"},
      {12, "m0", 11, 1, "no map line could be read after \"maps\""},
      {16, "A=U*matrix(0,0,0,0)^(-1)*U^(-1)", 16, 1, "these matrices make no lattice"},
      {17, "s=U*matrox(0,-1,1,0)*U^(-1)", 17, 1, "expected the line of s (the rotation)"},
      {15, "inf", 20, 2, "no \"info\" section"},
  };
  for (const Row& row : rows) {
    SCOPED_TRACE(row.replacement);
    std::vector<std::string> lines = kTwinLines;
    lines[static_cast<size_t>(row.edited - 1)] = row.replacement;
    if (row.edited == 12) lines[12] = "m1";  // both maps unreadable
    const std::string text = Lines(lines);
    CIfsTextParser parser;
    TilePtr tile = NewTile();
    // Calls the reader directly, since the helper Read passes on nothing but ok.
    const CReadResult result = ReadInternal(parser, text.c_str(), *tile);
    EXPECT_FALSE(result.ok);
    EXPECT_EQ(result.line, row.line);
    EXPECT_EQ(result.column, row.column);
    EXPECT_NE(result.why.find(row.why), std::string::npos) << result.why;
    // The offset is the same place: after row.line - 1 line ends of two bytes each.
    size_t offset = 0;
    for (int i = 0; i + 1 < row.line; ++i) offset += lines[static_cast<size_t>(i)].size() + 2;
    offset += static_cast<size_t>(row.column - 1);
    EXPECT_EQ(result.offset, static_cast<int>(offset));
    // The length runs from the reported column to the end of that line, or to the end of the text
    // if no line end follows. For the missing info section both ends coincide and the length is 0.
    const size_t lineEnd = std::min(text.find("\r\n", offset), text.size());
    EXPECT_EQ(result.length, static_cast<int>(lineEnd - offset));
    EXPECT_EQ(ReadStopText(result), "reading stopped at line " + std::to_string(row.line) +
                                        ", column " + std::to_string(row.column) + ": " +
                                        result.why);
  }
}
