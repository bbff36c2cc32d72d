/*
 * Builds small tiles, by hand or from the catalogue, and compares the Fractint, Ornavex and
 * LSystem texts written for them with literal expected output. MakeTile assembles a tile from map
 * and set data, Twin and Ring wrap it for recurring shapes, and Write runs one writer on a fresh
 * CIfsTextWriter and turns a refusal into nullopt. Whole-text expectations fix spacing, number
 * format, rule order and the \r\n line ends. Other tests look for fragments, or check that a
 * writer refuses what its format cannot express and leaves earlier text untouched.
 */
#include <gtest/gtest.h>

#include <cmath>
#include <memory>
#include <optional>
#include <string>
#include <vector>

#include "core/Catalogue.h"
#include "core/NumberSystem.h"
#include "core/Tile.h"
#include "formats/ExportFormats.h"
#include "formats/SaveFormats.h"
#include "formats/TextWriter.h"

namespace {

// element picks a member of the number system's group, power counts contraction steps (a negative
// one expands), and digit is added before contracting. So with element 0 and power 1 the twin
// dragon turns digit (1, 0) into the translation (0.5, -0.5).
struct MapData {
  int element;
  int power;
  CVector2 digit;
};

// A tile in the number system of a catalogue entry, with the maps in the given list order and
// sets whose edges are (map index, target index) pairs; analysed, not located.
std::unique_ptr<CTile> MakeTile(const char* name, int digits, int entry,
                                const std::vector<MapData>& maps,
                                const std::vector<std::vector<std::pair<int, int>>>& sets) {
  // MapGeometry works from element, power and digit, so the number system must be built and these
  // fields filled before it is called. ResolveIndexes comes after both lists are complete, because
  // it looks up the indexes stored in the edges.
  auto tile = std::make_unique<CTile>();
  tile->Init();
  CCandidateCatalogue catalogue;
  catalogue.Build(digits);
  auto* system = new CNumberSystem;
  tile->AttachNumberSystem(system);
  EXPECT_TRUE(system->BuildFromCandidate(catalogue.entries[entry]));
  CIfsMap** tail = &tile->maps;
  int index = 0;
  for (const MapData& data : maps) {
    auto* map = new CIfsMap;
    map->element = data.element;
    map->power = data.power;
    map->digit = data.digit;
    map->index = index++;
    EXPECT_TRUE(system->MapGeometry(*map));
    *tail = map;
    tail = &map->next;
  }
  CIfsSet** setTail = &tile->sets;
  int setIndex = 0;
  for (const auto& edges : sets) {
    auto* set = new CIfsSet;
    set->index = setIndex++;
    CIfsEdge** edgeTail = &set->edges;
    for (const auto& [mapIndex, target] : edges) {
      auto* edge = new CIfsEdge;
      edge->mapIndex = mapIndex;
      edge->targetIndex = target;
      *edgeTail = edge;
      edgeTail = &edge->next;
    }
    *setTail = set;
    setTail = &set->next;
  }
  EXPECT_TRUE(tile->ResolveIndexes());
  tile->currentMap = tile->maps;
  tile->currentSet = tile->sets;
  tile->Analyse();
  tile->SetName(name);
  tile->position.x = 0;
  tile->position.y = 0;
  tile->position.s = 2;
  return tile;
}

// The worked example: two maps of the square twin dragon number system.
std::unique_ptr<CTile> Twin(const char* name = "twin") {
  return MakeTile(name, 2, 0, {{0, 1, CVector2(0, 0)}, {0, 1, CVector2(1, 0)}}, {{{0, 0}, {1, 0}}});
}

std::string Lines(const std::vector<std::string>& lines) {
  std::string s;
  for (const std::string& line : lines) s += line + "\r\n";
  return s;
}

std::optional<std::string> Write(bool (*writer)(CTile&, CIfsTextWriter&), CTile& tile) {
  CIfsTextWriter w;
  if (!writer(tile, w)) return std::nullopt;
  return w.text;
}

// --- Worked example ---

TEST(ExportFormats, TwinAsFractint) {
  auto tile = Twin();
  // The six coefficients are followed by the probability. Two maps of power 1 give a rate w with 2
  // w = 1, hence 0.500000 on both lines.
  EXPECT_EQ(Lines({"twin{", "0.500000 0.500000 -0.500000 0.500000 0 0 0.500000",
                   "0.500000 0.500000 -0.500000 0.500000 0.500000 -0.500000 0.500000", "}"}),
            Write(WriteFractint, *tile));
}

TEST(ExportFormats, TwinAsOrnavex) {
  auto tile = Twin();
  EXPECT_EQ(Lines({"camera position (0,0,-0.783572) direction(0,0,1) vertical(0,1,0) fov(90);",
                   "light color(1,1,1,.4) direction(0, 0,1) shadows(0);", "", "",
                   "m0:=affine2d(0.500000,0.500000,-0.500000,0.500000,0,0);",
                   "m1:=affine2d(0.500000,0.500000,-0.500000,0.500000,0.500000,-0.500000);", "",
                   "set s0=m0(s0)+m1(s0);", "build s0;"}),
            Write(WriteOrnavex, *tile));
}

TEST(ExportFormats, TwinAsLSystem) {
  auto tile = Twin();
  // [GAF] is the second map: one move G for its digit (1, 0), then the set A. With quarter turns,
  // the moves of G=G+G- add up to 1 + i, of length sqrt(2), which matches an expansion of
  // determinant 2.
  EXPECT_EQ("twin{\r\n\tAngle 4\r\n\tAxiom A\r\n\tA=[AF][GAF]\r\n\tF=\r\n\tG=G+G-\r\n}\r\n",
            Write(WriteLSystem, *tile));
}

TEST(ExportFormats, StartUpTileAsLSystem) {
  CTile tile;
  tile.Init();
  tile.CreateFromCatalogue(3, 0);
  // With turns of 60 degrees, GG++G-- is 2 + exp(2 pi i / 3) = 1.5 + 0.866i, of length sqrt(3):
  // three digits need an expansion of determinant 3.
  EXPECT_EQ(
      "default{\r\n\tAngle 6\r\n\tAxiom A\r\n\tA=[-G+AF][++G--AF][AF]\r\n\tF=\r\n\t"
      "G=GG++G--\r\n}\r\n",
      Write(WriteLSystem, tile));
}

TEST(ExportFormats, ThroughGetIfsText) {
  auto tile = Twin();
  EXPECT_EQ(Write(WriteFractint, *tile), GetIfsText(*tile, kFormatFractint));
  EXPECT_EQ(Write(WriteOrnavex, *tile), GetIfsText(*tile, kFormatOrnavex));
  EXPECT_EQ(Write(WriteLSystem, *tile), GetIfsText(*tile, kFormatLSystem));
}

// --- Fractint ---

TEST(ExportFormats, FractintRefusesTwoSetsOrnavexWritesThem) {
  auto tile = MakeTile("two", 2, 0, {{0, 1, CVector2(0, 0)}, {0, 1, CVector2(1, 0)}},
                       {{{0, 1}, {1, 0}}, {{0, 0}, {1, 1}}});
  CIfsTextWriter w;
  // The preloaded text shows that a refusal appends nothing.
  w.text = "kept";
  EXPECT_FALSE(WriteFractint(*tile, w));
  EXPECT_EQ("kept", w.text);
  EXPECT_EQ(std::nullopt, GetIfsText(*tile, kFormatFractint));
  const std::optional<std::string> ornavex = Write(WriteOrnavex, *tile);
  ASSERT_TRUE(ornavex);
  EXPECT_NE(std::string::npos,
            ornavex->find("\r\nset s0=m0(s1)+m1(s0);\r\nset s1=m0(s0)+m1(s1);\r\n"
                          "build s0;\r\n"));
  EXPECT_TRUE(Write(WriteLSystem, *tile));
}

TEST(ExportFormats, FractintProbabilityIsRateToThePower) {
  // Powers 1, 2, 2: the rate w solves w + 2 w^2 = 1, so w = 1/2.
  auto tile = MakeTile(nullptr, 2, 0,
                       {{0, 1, CVector2(0, 0)}, {0, 2, CVector2(1, 0)}, {0, 2, CVector2(0, 1)}},
                       {{{0, 0}, {1, 0}, {2, 0}}});
  ASSERT_NEAR(0.5, tile->components[0].rate, 1e-12);
  const std::optional<std::string> text = Write(WriteFractint, *tile);
  ASSERT_TRUE(text);
  EXPECT_EQ(0u, text->find("{\r\n"));  // no name
  // The probability is the last number of a line, so everything after the final blank is taken;
  // the brace lines carry none. With w = 1/2 the powers 1, 2, 2 give 1/2, 1/4, 1/4, which sum to
  // 1.
  std::vector<std::string> probabilities;
  size_t start = 0;
  while (true) {
    size_t end = text->find("\r\n", start);
    if (end == std::string::npos) break;
    const std::string line = text->substr(start, end - start);
    if (line != "{" && line != "}") probabilities.push_back(line.substr(line.rfind(' ') + 1));
    start = end + 2;
  }
  EXPECT_EQ((std::vector<std::string>{"0.500000", "0.250000", "0.250000"}), probabilities);
}

TEST(ExportFormats, FractintWithoutRateWeighsMapsByArea) {
  CTile tile;
  tile.Init();
  const double coefficients[2][6] = {{0.5, 0, 0, 0.5, 0, 0}, {0.5, 0, 0, 0.25, 1, 2}};
  CIfsMap** tail = &tile.maps;
  for (const auto& c : coefficients) {
    auto* map = new CIfsMap;
    map->geometry.m = CMatrix2(c[0], c[1], c[2], c[3]);
    map->geometry.t = CVector2(c[4], c[5]);
    *tail = map;
    tail = &map->next;
  }
  ASSERT_TRUE(tile.ResolveIndexes());
  tile.NumberMaps();
  tile.currentSet = tile.sets;
  tile.SetName("free");
  // No number system, no analysis: the probabilities follow the areas 1/4 and 1/8.
  EXPECT_EQ(Lines({"free{", "0.500000 0 0 0.500000 0 0 0.666667",
                   "0.500000 0 0 0.250000 1 2 0.333333", "}"}),
            Write(WriteFractint, tile));
  EXPECT_TRUE(Write(WriteOrnavex, tile));
  EXPECT_EQ(std::nullopt, Write(WriteLSystem, tile));
}

// --- Ornavex ---

TEST(ExportFormats, OrnavexCameraFollowsTheView) {
  auto tile = Twin();
  tile->position.x = 1.5;
  tile->position.y = -2;
  tile->position.s = 4;
  const std::optional<std::string> text = Write(WriteOrnavex, *tile);
  ASSERT_TRUE(text);
  EXPECT_EQ(0u, text->find("camera position (1.500000,-2,-1.567145) direction"));
}

TEST(ExportFormats, OrnavexSetWithoutEdgesStillEndsItsStatement) {
  CTile tile;
  tile.Init();
  ASSERT_TRUE(tile.ResolveIndexes());  // one set, no maps
  tile.currentSet = tile.sets;
  const std::optional<std::string> text = Write(WriteOrnavex, tile);
  ASSERT_TRUE(text);
  // The semicolon has to appear even with no terms, or the build statement would run on into the
  // set statement.
  EXPECT_NE(std::string::npos, text->find("\r\n\r\nset s0=;\r\nbuild s0;\r\n"));
}

// --- LSystem ---

TEST(ExportFormats, SimplifyTurns) {
  struct Case {
    const char* in;
    int n;
    const char* out;
  };
  // A run of turns collapses to its net value modulo n, written with the fewest signs. For n = 4,
  // +++ is 3 - 4 = -1 and becomes -; for n = 6, ++++ is 4 - 6 = -2 and becomes --. A half turn is
  // equally long either way and keeps its sign. A letter between turns ends the run, so G+G-
  // stays.
  const Case cases[] = {
      {"+-", 4, ""},
      {"+++", 4, "-"},
      {"--", 4, "--"},
      {"++++", 6, "--"},
      {"+++", 6, "+++"},
      {"---", 6, "---"},
      {"----", 4, ""},
      {"-----", 4, "-"},
      {"a+-b", 4, "ab"},
      {"G+G-", 4, "G+G-"},
      {"[+-AF]", 4, "[AF]"},
      {"+-+-+", 6, "+"},
      {"++G--+G-", 4, "++G-G-"},
      {"", 4, ""},
      {"+++++", 6, "-"},
      {"x+", 4, "x+"},
  };
  for (const Case& c : cases) EXPECT_EQ(c.out, SimplifyTurns(c.in, c.n)) << c.in << " " << c.n;
}

TEST(ExportFormats, LSystemNameIsSimplifiedWithTheRest) {
  auto tile = Twin("a+-b");
  const std::optional<std::string> text = Write(WriteLSystem, *tile);
  ASSERT_TRUE(text);
  EXPECT_EQ(0u, text->find("ab{\r\n\tAngle 4"));
}

// Both maps of set i lead to set i + 1, and the last set leads back to set 0, so each set is
// reachable from the first and none can be dropped.
std::unique_ptr<CTile> Ring(int setCount) {
  std::vector<std::vector<std::pair<int, int>>> sets;
  for (int i = 0; i < setCount; ++i)
    sets.push_back({{0, (i + 1) % setCount}, {1, (i + 1) % setCount}});
  return MakeTile("ring", 2, 0, {{0, 1, CVector2(0, 0)}, {0, 1, CVector2(1, 0)}}, sets);
}

// Without F, G and X there are 23 capitals, and a to y add 25, which makes 48 letters ending at y.
// Set 47 is A and leads to set 0, which is y; each later letter refers to the one before it. That
// is why H refers to E and Y to W across the skipped letters.
TEST(ExportFormats, LSystemLettersSkipTurtleCommandsUpTo48Sets) {
  auto tile = Ring(48);
  const std::optional<std::string> text = Write(WriteLSystem, *tile);
  ASSERT_TRUE(text);
  // The copy lists the sets in reverse: the last set is "A", the first (current) one "y".
  EXPECT_NE(std::string::npos, text->find("\tAxiom y\r\n\tA=[yF][GyF]\r\n"));
  EXPECT_NE(std::string::npos, text->find("\r\n\ty=[xF][GxF]\r\n\tF="));
  EXPECT_NE(std::string::npos, text->find("\r\n\tE=[DF][GDF]\r\n\tH=[EF][GEF]\r\n"));
  EXPECT_NE(std::string::npos, text->find("\r\n\tW=[VF][GVF]\r\n\tY=[WF][GWF]\r\n"));
  for (const char* absent : {"\tF=[", "\tG=[", "\tX=", "\tz="})
    EXPECT_EQ(std::string::npos, text->find(absent)) << absent;
}

TEST(ExportFormats, LSystemRefuses49Sets) {
  auto tile = Ring(49);
  CIfsTextWriter w;
  w.text = "kept";
  EXPECT_FALSE(WriteLSystem(*tile, w));
  EXPECT_EQ("kept", w.text);
  EXPECT_EQ(std::nullopt, GetIfsText(*tile, kFormatLSystem));
}

TEST(ExportFormats, LSystemReflectionMarker) {
  // Element 4 is the reflection R; conjugated by E it becomes element 5 = (0, 1, 1, 0).
  auto tile = MakeTile("mirror", 2, 0, {{0, 1, CVector2(0, 0)}, {4, 1, CVector2(1, 0)}},
                       {{{0, 0}, {1, 0}}});
  // X=X+ adds one + at each rewriting step, so the reflected branch carries a turn that depends on
  // the depth. The first map has no reflection and needs neither X nor !.
  EXPECT_EQ(
      "mirror{\r\n\tAngle 4\r\n\tAxiom A\r\n\tA=[AF][+GX!AF]\r\n\tX=X+\r\n\tF=\r\n\t"
      "G=G+G-\r\n}\r\n",
      Write(WriteLSystem, *tile));
}

TEST(ExportFormats, LSystemOrientationReversingExpansion) {
  // Five digits, entry 4: the mirror image (2, 1, 1, -2) of the square similarity.
  CTile tile;
  tile.Init();
  tile.CreateFromCatalogue(5, 4);
  ASSERT_TRUE(tile.numberSystem);
  ASSERT_LT(tile.numberSystem->expansion.Det(), 0);
  const std::optional<std::string> text = Write(WriteLSystem, tile);
  ASSERT_TRUE(text);
  // GG+G- is 2 + i, of length sqrt(5), matching the determinant -4 - 1 = -5 in size. The first !
  // swaps the meaning of + and - for the negative sign, and the second swaps it back.
  EXPECT_NE(std::string::npos, text->find("\r\n\tG=!GG+G-!\r\n}\r\n"));
  EXPECT_NE(std::string::npos, text->find("\tA=[!"));
  EXPECT_EQ(std::string::npos, text->find("X=X+"));
}

TEST(ExportFormats, LSystemNormalisesPowers) {
  // A map of power 2 is factored through a new set: two sets, two letters.
  auto tile = MakeTile("deep", 2, 0,
                       {{0, 1, CVector2(0, 0)}, {0, 2, CVector2(1, 0)}, {0, 2, CVector2(0, 1)}},
                       {{{0, 0}, {1, 0}, {2, 0}}});
  const std::optional<std::string> text = Write(WriteLSystem, *tile);
  ASSERT_TRUE(text);
  EXPECT_NE(std::string::npos, text->find("\r\n\tA="));
  EXPECT_NE(std::string::npos, text->find("\r\n\tB="));
  // Both maps of power 2 share the one extra set, so there is a B but no C.
  EXPECT_EQ(std::string::npos, text->find("\r\n\tC="));
  // The tile itself is left as it was.
  int maps = 0;
  for (const CIfsMap* m = tile->maps; m; m = m->next) ++maps;
  EXPECT_EQ(3, maps);
  EXPECT_EQ(nullptr, tile->sets->next);
}

TEST(ExportFormats, LSystemPowerZeroOutsideCyclesIsNormalised) {
  // s0 is the twin dragon s1 seen through a map of power 0.
  auto tile = MakeTile("lift", 2, 0,
                       {{0, 1, CVector2(0, 0)}, {0, 1, CVector2(1, 0)}, {0, 0, CVector2(0, 0)}},
                       {{{2, 1}}, {{0, 1}, {1, 1}}});
  // The only cycles are the loops of s1, each of power 1. The edge of power 0 is crossed at most
  // once, on leaving s0, so it can be absorbed.
  const std::optional<std::string> text = Write(WriteLSystem, *tile);
  ASSERT_TRUE(text);
  EXPECT_EQ(0u, text->find("lift{\r\n\tAngle 4\r\n\tAxiom "));
}

TEST(ExportFormats, LSystemRefusesCyclesThatDoNotContract) {
  // A self-loop of power -1 (or cycles of total power 0) can never be rewritten to powers 1.
  const std::vector<std::vector<std::pair<int, int>>> selfLoop = {{{0, 0}, {1, 0}}};
  auto expanding =
      MakeTile("grow", 2, 0, {{0, -1, CVector2(0, 0)}, {0, 1, CVector2(1, 0)}}, selfLoop);
  EXPECT_EQ(std::nullopt, Write(WriteLSystem, *expanding));
  // s0 leads to s1 through map 1, and s1 leads back to s0 through map 1: a cycle of power 0 + 0
  // that keeps its size however often it is unrolled.
  auto still = MakeTile("still", 2, 0, {{0, 1, CVector2(0, 0)}, {1, 0, CVector2(1, 0)}},
                        {{{0, 1}, {1, 1}}, {{1, 0}}, {{0, 0}}});
  EXPECT_EQ(std::nullopt, Write(WriteLSystem, *still));
  // Both can still be written as Ornavex scripts.
  EXPECT_TRUE(Write(WriteOrnavex, *expanding));
}

TEST(ExportFormats, LSystemRefusals) {
  // Order 2 (general similarity of the catalogue): neither 4 nor 6 turns.
  auto general =
      MakeTile("g", 2, 1, {{0, 1, CVector2(0, 0)}, {0, 1, CVector2(1, 0)}}, {{{0, 0}, {1, 0}}});
  EXPECT_EQ(std::nullopt, Write(WriteLSystem, *general));
  // Apart from the tolerance this is the worked example, which is accepted, so the tolerance alone
  // causes the refusal.
  auto inexact = Twin();
  inexact->numberSystem->tolerance = 1e-7;
  EXPECT_EQ(std::nullopt, Write(WriteLSystem, *inexact));
  // A digit that would need millions of moves is refused rather than written.
  auto far =
      MakeTile("far", 2, 0, {{0, 1, CVector2(0, 0)}, {0, 1, CVector2(5e8, 0)}}, {{{0, 0}, {1, 0}}});
  EXPECT_EQ(std::nullopt, Write(WriteLSystem, *far));
  auto thousand =
      MakeTile("k", 2, 0, {{0, 1, CVector2(0, 0)}, {0, 1, CVector2(-1000, 0)}}, {{{0, 0}, {1, 0}}});
  const std::optional<std::string> text = Write(WriteLSystem, *thousand);
  ASSERT_TRUE(text);
  // The digit (-1000, 0) lies on the negative axis: ++ turns halfway round, 1000 moves G follow,
  // and -- restores the heading before A.
  EXPECT_NE(std::string::npos, text->find("[++" + std::string(1000, 'G') + "--AF]"));
}

}  // namespace
