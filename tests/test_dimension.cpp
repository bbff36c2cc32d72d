#include <gtest/gtest.h>
#include <sys/wait.h>
#include <unistd.h>

#include <cmath>
#include <cstdio>
#include <memory>
#include <string>
#include <utility>
#include <vector>

#include "TestSupport.h"
#include "core/BoundaryBuilder.h"
#include "core/Catalogue.h"
#include "core/NumberSystem.h"
#include "core/Tile.h"
#include "formats/FileReader.h"
#include "formats/SaveFormats.h"
#include "render/TileRenderer.h"

namespace {

// Fixing 15 decimals makes the comparison one of printed text, so differences too small to change
// the last digit don't matter.
std::string StatusText(double dimension) {
  char text[64];
  std::snprintf(text, sizeof text, "dim=%.15f", dimension);
  return text;
}

TEST(BoxDimension, WorkedExamples) {
  struct Case {
    double rate, det, trace;
    const char* text;
  } cases[] = {
      {0.5, 4, 4, "dim=1.000000000000000"},        // E = 2I, equal eigenvalues
      {0.5, 2, 2, "dim=2.000000000000000"},        // complex eigenvalues
      {0.5, 6, 5, "dim=1.000000000000000"},        // diag(2, 3), rate at r
      {1.0 / 3.0, 6, 5, "dim=1.369070246428543"},  // diag(2, 3), beyond the weaker direction
  };
  for (const Case& c : cases)
    EXPECT_EQ(StatusText(BoxDimension(c.rate, c.det, c.trace)), c.text)
        << c.rate << " " << c.det << " " << c.trace;
}

TEST(BoxDimension, ARateThatGivesNoneIsMinusOneNeverZero) {
  // A failed rate, one below the floor, and no rate at all.
  for (double rate : {-1.0, 0.000009, static_cast<double>(NAN)})
    EXPECT_EQ(BoxDimension(rate, 2, 2), -1.0) << rate;
}

// The formula changes branch at rate 1/2, where both sides give 1. It reaches 2 at rate 1/6, which
// is 1/|det|: 1 + ln((1/6) / (1/2)) / ln(1/3) = 2.
TEST(BoxDimension, FollowsTheSelfAffineFormula) {
  // diag(2, 3): r = 1/2 is 1/|lambda2| for the weaker eigenvalue 2, 1/3 for the stronger one.
  for (double rate : {0.9, 0.7, 0.5})
    EXPECT_NEAR(BoxDimension(rate, 6, 5), std::log(rate) / std::log(0.5), 1e-14);
  // For example, rate 0.4 gives 1 + ln(0.8) / ln(1/3), about 1.203.
  for (double rate : {0.45, 0.4, 0.35})
    EXPECT_NEAR(BoxDimension(rate, 6, 5), 1 + std::log(rate / 0.5) / std::log(1.0 / 3.0), 1e-14);
  // Negative trace and determinant: only moduli count. diag(-2, 3) has trace 1, det -6.
  EXPECT_NEAR(BoxDimension(0.4, -6, 1), 1 + std::log(0.4 / 0.5) / std::log(1.0 / 3.0), 1e-14);
  // Similarity of determinant 5: rate 1/5 fills the plane.
  EXPECT_NEAR(BoxDimension(0.2, 5, 2), 2.0, 1e-14);
  // Continuous where the two branches meet.
  EXPECT_NEAR(BoxDimension(0.5 + 1e-12, 6, 5), BoxDimension(0.5 - 1e-12, 6, 5), 1e-9);
}

// The answer -1 means that there is nothing to compute from, and so differs from the 0 that
// BoxDimension gives for a failed rate.
TEST(BoundaryDimension, MinusOneWithoutNumberSystemOrComponent) {
  CTile tile;
  tile.Init();
  EXPECT_EQ(StatusText(tile.BoundaryDimension()), "dim=-1.000000000000000");
  tile.CreateFromCatalogue(2, 0);
  ASSERT_NE(tile.numberSystem, nullptr);
  CIfsSet* current = tile.currentSet;
  tile.currentSet = nullptr;
  EXPECT_EQ(tile.BoundaryDimension(), -1.0);
  // The set must be back before its component is taken away; otherwise the next -1 would again
  // come from the missing set.
  tile.currentSet = current;
  CSetComponent* component = current->component;
  current->component = nullptr;
  EXPECT_EQ(tile.BoundaryDimension(), -1.0);
  current->component = component;
}

TEST(BoundaryDimension, ReadsTheCurrentSetsRate) {
  CTile tile;
  tile.Init();
  tile.CreateFromCatalogue(3, 0);
  ASSERT_NE(tile.currentSet, nullptr);
  ASSERT_NE(tile.currentSet->component, nullptr);
  const CMatrix2& e = tile.numberSystem->expansion;
  // The rate is changed behind the tile's back, so each answer must be worked out from the present
  // value. A rate of -1 goes through BoxDimension like the others.
  for (double rate : {-1.0, 0.25, 0.5, 0.75}) {
    tile.currentSet->component->rate = rate;
    EXPECT_EQ(tile.BoundaryDimension(), BoxDimension(rate, e.Det(), e.Trace()));
  }
  // A tile's own rate is 1/|det E|: its attractor fills the plane.
  tile.Analyse();
  // The loop left a rate of 0.75, so 2 is reached only if Analyse has computed the rate anew.
  EXPECT_NEAR(tile.BoundaryDimension(), 2.0, 1e-12);
}

TEST(BoundaryDimension, OfBuiltBoundaries) {
  CBoundaryBuilder builder;
  CTile tile;
  tile.Init();
  tile.CreateFromCatalogue(2, 0);
  ASSERT_NE(builder.Build(&tile, tile.currentSet), nullptr);
  // Eighteen characters are "dim=" and the value to 12 decimals, which leaves out the last digits,
  // where rounding may show.
  EXPECT_EQ(StatusText(tile.boundary->BoundaryDimension()).substr(0, 18), "dim=1.523627086202");
  // A boundary tile left from an earlier build still answers after a failed rebuild.
  double before = tile.boundary->BoundaryDimension();
  // Two maps now share a digit, so the pair no longer makes up the tile. The derived data is then
  // renewed in order: map geometry, analysis, set positions. The dirty flag marks the stored
  // boundary as outdated before Build is called again.
  tile.maps->digit = tile.maps->next->digit;
  for (CIfsMap* map = tile.maps; map; map = map->next) tile.numberSystem->MapGeometry(*map);
  tile.Analyse();
  tile.LocateSets();
  tile.boundaryDirty = true;
  EXPECT_EQ(builder.Build(&tile, tile.currentSet), nullptr);
  ASSERT_NE(tile.boundary, nullptr);
  EXPECT_EQ(tile.boundary->BoundaryDimension(), before);
}

// A boundary-like tile by hand: set 0 is the root; edges (from, to, power).
struct HandEdge {
  int from, to, power;
};

struct NoDimensionCase {
  const char* name;
  int sets;
  std::vector<HandEdge> edges;
  const char* reason;
};

TEST(BoundaryDimension, SaysWhyWhereThereIsNone) {
  const NoDimensionCase cases[] = {
      // The root's only piece is a set without pieces: nothing goes on for ever.
      {"no cycle", 2, {{0, 1, 1}}, "the boundary is empty"},
      // The part below has x^-1 loops: no x in (0, 1] balances them, and the root is left.
      {"negative part below",
       2,
       {{0, 0, 1}, {0, 1, 1}, {1, 1, -1}, {1, 1, -1}},
       "no rate: a cycle of negative power"},
      {"isometries", 1, {{0, 0, 0}, {0, 0, 0}, {0, 0, 1}}, "no rate: a cycle of power zero"},
      {"power zero", 1, {{0, 0, 0}, {0, 0, 0}}, "no rate: every inner map has power zero"},
  };
  for (const NoDimensionCase& c : cases) {
    HandTile h(CatalogueSystem(2, 0));
    std::vector<CIfsSet*> sets;
    for (int i = 0; i < c.sets; ++i) sets.push_back(h.Set());
    for (const HandEdge& e : c.edges)
      h.Edge(sets[static_cast<size_t>(e.from)], h.Map(0, e.power), sets[static_cast<size_t>(e.to)]);
    h.Finish();
    h.tile.currentSet = sets[0];
    const CDimensionOutcome outcome = h.tile.BoundaryDimensionOutcome();
    EXPECT_FALSE(outcome.known) << c.name;
    EXPECT_STREQ(outcome.reason, c.reason) << c.name;
    EXPECT_EQ(std::string(outcome.reason).find_first_of("0123456789"), std::string::npos);
    EXPECT_EQ(h.tile.BoundaryDimension(), -1.0) << c.name;
  }
}

TEST(BoundaryDimension, SaysWhyWithoutNumberSystemRootOrUsableRate) {
  CTile bare;
  bare.Init();
  EXPECT_STREQ(bare.BoundaryDimensionOutcome().reason, "no number system");
  CTile tile;
  tile.Init();
  tile.CreateFromCatalogue(2, 0);
  CIfsSet* root = tile.currentSet;
  tile.currentSet = nullptr;
  EXPECT_STREQ(tile.BoundaryDimensionOutcome().reason, "no root set");
  tile.currentSet = root;
  tile.currentSet->component->rate = 0.000009;
  const CDimensionOutcome small = tile.BoundaryDimensionOutcome();
  EXPECT_FALSE(small.known);
  EXPECT_STREQ(small.reason, "no rate: too small");
  tile.currentSet->component->rate = 0.5;
  const CDimensionOutcome half = tile.BoundaryDimensionOutcome();
  ASSERT_TRUE(half.known);
  EXPECT_STREQ(half.reason, "");
  EXPECT_NEAR(half.value, 2.0, 1e-15);  // two pieces of half the area: the plane
}

TEST(BoundaryDimension, TheSmallestRateTheRootReachesDecides) {
  // Had the root kept its own rate 1 (a root without inner edges), its dimension would read 0.
  HandTile h(CatalogueSystem(2, 0));
  CIfsSet* root = h.Set();
  CIfsSet* below = h.Set();
  h.Edge(root, h.Map(0, 1), below);
  h.Edge(below, h.Map(0, 1), below);
  h.Edge(below, h.Map(0, 1, CVector2(0, 1)), below);
  h.Finish();
  h.tile.currentSet = root;
  ASSERT_NEAR(root->component->rate, 0.5, 1e-12);
  root->component->rate = 1.0;
  const CDimensionOutcome outcome = h.tile.BoundaryDimensionOutcome();
  ASSERT_TRUE(outcome.known);
  EXPECT_NEAR(outcome.value, 2.0, 1e-12);  // E = (1, -1, 1, 1), det 2: -2 ln 0.5 / ln 2
}

// ---- tiles whose rate iteration does not settle ---------------------------------------------

// The twin dragon's boundary dimension, 2 log2 of the real root of l^3 - l^2 - 2.
double TwinDragonDimension() {
  double lo = 1, hi = 2;
  for (int i = 0; i < 200; ++i) {
    const double mid = (lo + hi) / 2;
    (mid * mid * mid - mid * mid - 2 < 0 ? lo : hi) = mid;
  }
  return 2 * std::log(lo) / std::log(2.0);
}

// The catalogue entry with these digits in its maps, in order, as a file holds it.
std::string DigitTileText(int n, int index, const std::vector<std::pair<int, int>>& digits) {
  CTile tile;
  tile.Init();
  tile.CreateFromCatalogue(n, index);
  size_t j = 0;
  for (CIfsMap* map = tile.maps; map; map = map->next, ++j) {
    map->digit = CVector2(digits[j].first, digits[j].second);
    tile.numberSystem->MapGeometry(*map);
  }
  return GetIfsText(tile, kFormatInternal).value_or("");
}

// The twin dragon written with a set E T and maps of powers 2 and -1: its boundary has negative
// powers on cycles of positive power.
const char kTwinThroughAnExpandedSet[] =
    "expanded{\n--------------------------\nposition\nx=0\ny=0\ns=4\n"
    "--------------------------\nsets current=s0\ns0=m0(s1)+m1(s1)\ns1=m2(s0)\n"
    "--------------------------\nmaps current=m0\nm0(x)=A^2(x+U(0,0))\n"
    "m1(x)=A^2(x+U(-1,1))\nm2(x)=A^-1(x+U(0,0))\n--------------------------\ninfo\n"
    "A=U*matrix(1,-1,1,1)^(-1)*U^(-1)\ns=U*matrix(0,-1,1,0)*U^(-1)\n"
    "r=U*matrix(1,0,0,-1)*U^(-1)\nU=matrix(1,0/2,0,sqrt(4)/2)\n}";

// Twin dragons A T + U(0,0), A T + U(0,1) at the corner of a set that is their union with a copy
// of itself shrunk towards 0: no two of its lattice translates meet.
const char kNoTranslatesMeet[] =
    "apart{\n--------------------------\nposition\nx=0\ny=0\ns=4\n"
    "--------------------------\nsets current=s1\ns0=m0(s0)+m1(s0)\ns1=m2(s1)+m3(s0)\n"
    "--------------------------\nmaps current=m0\nm0(x)=A(x+U(0,0))\nm1(x)=A(x+U(0,1))\n"
    "m2(x)=A(x+U(0,0))\nm3(x)=A(x+U(9,9))\n--------------------------\ninfo\n"
    "A=U*matrix(1,-1,1,1)^(-1)*U^(-1)\ns=U*matrix(0,-1,1,0)*U^(-1)\n"
    "r=U*matrix(1,0,0,-1)*U^(-1)\nU=matrix(1,0/2,0,sqrt(4)/2)\n}";

struct KnownCase {
  const char* name;
  std::string text;
  double dimension;  // from the certified analysis, or worked by hand
};

std::vector<KnownCase> KnownCases() {
  return {
      {"6/4 wide", DigitTileText(6, 4, {{-2, 0}, {-2, 4}, {3, 0}, {-1, -1}, {2, 2}, {3, 4}}),
       1.9562778458748030694869},
      {"6/9", DigitTileText(6, 9, {{2, 5}, {0, -5}, {-2, -5}, {0, 0}, {-4, -4}, {-5, 5}}),
       1.99475752167874800},
      {"7/11", DigitTileText(7, 11, {{6, -2}, {-1, 3}, {4, -3}, {2, 4}, {-5, 3}, {1, 2}, {0, 0}}),
       1.99450616281657144},
      // {0, 1} x {-1, 0, 1} under E = (0, -2, 3, 0): the rectangle [-4/7, 3/7] x [-5/7, 2/7].
      {"6/4 rectangle", DigitTileText(6, 4, {{1, 0}, {1, 1}, {1, -1}, {0, 0}, {0, 1}, {0, -1}}),
       1.0},
      {"expanded twin", kTwinThroughAnExpandedSet, TwinDragonDimension()},
  };
}

TEST(BoundaryDimension, TilesWhoseRateIterationFailsGetTheirDimension) {
  for (const KnownCase& c : KnownCases()) {
    std::vector<std::unique_ptr<CTile>> tiles = ReadTiles(c.text);
    ASSERT_EQ(tiles.size(), 1u) << c.name;
    CTile& tile = *tiles[0];
    // As quiltor-cli dimension: the boundary of the current set, then its dimension.
    CBoundaryBuilder builder;
    ASSERT_NE(builder.Build(&tile, tile.currentSet), nullptr) << c.name;
    const CDimensionOutcome outcome = tile.boundary->BoundaryDimensionOutcome();
    ASSERT_TRUE(outcome.known) << c.name << ": " << outcome.reason;
    EXPECT_NEAR(outcome.value, c.dimension, 1e-9) << c.name;
  }
}

// ---- quiltor-cli dimension and info ---------------------------------------------------------

using CliRun = CliResult;

// Runs a shell command line with the tool's path in $CLI; stderr goes to a file of its own.
CliRun RunShell(const std::string& line) {
  const std::string errPath = ScratchPath("dimension.err");
  return RunShellCapture("CLI='" + std::string(QUILTOR_CLI_PATH) + "'; DATA='" +
                             std::string(QUILTOR_TEST_DATA) + "'; " + line,
                         errPath);
}

TEST(CliDimension, TwinDragonFromStandardInput) {
  CliRun run = RunShell("\"$CLI\" new 2 0 | \"$CLI\" dimension -");
  EXPECT_EQ(run.status, 0);
  // The prefix is 12 characters long, and the number is parsed from that offset, so a mismatch has
  // to stop the test here.
  ASSERT_EQ(run.out.substr(0, 12), "default\tdim=");
  ASSERT_EQ(run.out.back(), '\n');
  double value = std::strtod(run.out.c_str() + 12, nullptr);
  EXPECT_NEAR(value, 1.523627086202492, 1e-13);
  // The value is compared with a tolerance, so the length check is what fixes 15 decimals and a
  // single line.
  EXPECT_EQ(run.out.size(), std::string("default\tdim=1.523627086202492\n").size());
  EXPECT_EQ(run.err, "");
}

// The tile without a boundary keeps its place in the output and the one after it is still
// computed; only the final status tells of the failure.
TEST(CliDimension, EveryTileInFileOrderAndFailureAtTheEnd) {
  CliRun run = RunShell("\"$CLI\" dimension \"$DATA/boundary_three_tiles.ifs\"");
  EXPECT_EQ(run.status, 1);
  EXPECT_EQ(run.out,
            "triple\tdim=1.657559542088023\n"
            "broken\tno boundary\n"
            "gosper\tdim=1.129150068107159\n");
  EXPECT_NE(run.err.find("quiltor-cli: "), std::string::npos);
  EXPECT_NE(run.err.find("broken"), std::string::npos);
}

TEST(CliDimension, UnreadableOrEmptyInput) {
  struct Case {
    const char* line;
    int status;
    const char* message;
  } cases[] = {
      {"\"$CLI\" dimension /nonexistent/file.ifs", 2, "/nonexistent/file.ifs"},
      {"printf 'no blocks here' | \"$CLI\" dimension -", 1, "No tile found in file."},
      {"\"$CLI\" info /nonexistent/file.ifs", 2, "/nonexistent/file.ifs"},
      {"printf '' | \"$CLI\" info -", 1, "No tile found in file."},
      {"\"$CLI\" dimension", 2, "dimension"},
      {"\"$CLI\" info a b", 2, "info"},
      // One byte over the limit of Open.
      {"head -c 1048575 /dev/zero | tr '\\0' ' ' | \"$CLI\" dimension -", 2, "1048574"},
  };
  for (const Case& c : cases) {
    CliRun run = RunShell(c.line);
    EXPECT_EQ(run.status, c.status) << c.line;
    EXPECT_EQ(run.out, "") << c.line;
    // With a start position of 0, rfind can match only at the beginning, so this tests for a
    // prefix.
    EXPECT_EQ(run.err.rfind("quiltor-cli: ", 0), 0u) << c.line << ": " << run.err;
    EXPECT_NE(run.err.find(c.message), std::string::npos) << c.line << ": " << run.err;
  }
}

// Writes text to a file of its own for the tool; its path.
std::string TileFile(const std::string& name, const std::string& text) {
  const std::string path = ScratchPath(name + ".ifs");
  FILE* f = std::fopen(path.c_str(), "wb");
  if (f) {
    std::fwrite(text.data(), 1, text.size(), f);
    std::fclose(f);
  }
  return path;
}

TEST(CliDimension, TilesWhoseRateIterationFailsPrintTheirDimension) {
  int number = 0;
  for (const KnownCase& c : KnownCases()) {
    const std::string path = TileFile(std::to_string(number++), c.text);
    CliRun run = RunShell("\"$CLI\" dimension '" + path + "'");
    std::remove(path.c_str());
    EXPECT_EQ(run.status, 0) << c.name << ": " << run.err;
    const size_t at = run.out.find("\tdim=");
    ASSERT_NE(at, std::string::npos) << c.name << ": " << run.out;
    EXPECT_NEAR(std::strtod(run.out.c_str() + at + 5, nullptr), c.dimension, 1e-9) << c.name;
  }
}

TEST(CliDimension, ADimensionThatCannotBeHadGivesTheReasonAndExitStatusOne) {
  const std::string path = TileFile("apart", kNoTranslatesMeet);
  CliRun run = RunShell("\"$CLI\" dimension '" + path + "'");
  EXPECT_EQ(run.status, 1);
  EXPECT_EQ(run.out, "apart\tdim=the boundary is empty\n");
  EXPECT_NE(run.err.find("apart"), std::string::npos) << run.err;
  EXPECT_NE(run.err.find("the boundary is empty"), std::string::npos) << run.err;
  // Among other tiles: each keeps its line, and the status is 1 at the end.
  CliRun mixed =
      RunShell("cat \"$DATA/boundary_three_tiles.ifs\" '" + path + "' | \"$CLI\" dimension -");
  EXPECT_EQ(mixed.status, 1);
  EXPECT_EQ(mixed.out,
            "triple\tdim=1.657559542088023\n"
            "broken\tno boundary\n"
            "gosper\tdim=1.129150068107159\n"
            "apart\tdim=the boundary is empty\n");
  CliRun info = RunShell("\"$CLI\" info '" + path + "'");
  EXPECT_NE(info.out.find("\ndimension\tthe boundary is empty\n"), std::string::npos) << info.out;
  std::remove(path.c_str());
}

TEST(CliDimension, ProjectionsTooManyToFollowGiveAReasonNotThePlainFormula) {
  // diag(2, 4) with digits far apart in both directions: the maps keep the weak eigenline, so
  // the value depends on how the boundary's projections onto it grow, and the automaton that
  // tells it grows past its budget. The plain formula's value would be a guess.
  const std::string path = TileFile("far", R"(far {
0.5 0 0 0.25 -1 1 0.125
0.5 0 0 0.25 2 -1.75 0.125
0.5 0 0 0.25 -2 3.5 0.125
0.5 0 0 0.25 2 3.75 0.125
0.5 0 0 0.25 0.5 -3 0.125
0.5 0 0 0.25 -1.5 -2.75 0.125
0.5 0 0 0.25 -1.5 0.5 0.125
0.5 0 0 0.25 -1.5 3.75 0.125
}
)");
  CliRun run = RunShell("\"$CLI\" dimension '" + path + "'");
  EXPECT_EQ(run.status, 1);
  EXPECT_EQ(run.out, "far\tdim=the growth of the boundary's projections is over the work budget\n");
  std::remove(path.c_str());
}

TEST(BuildPass, TheOutcomeCarriesTheReasonInsteadOfANumber) {
  struct Case {
    const char* text;
    const char* reason;
  } cases[] = {{kNoTranslatesMeet, "the boundary is empty"}, {kTwinThroughAnExpandedSet, ""}};
  for (const Case& c : cases) {
    std::vector<std::unique_ptr<CTile>> read = ReadTiles(c.text);
    ASSERT_EQ(read.size(), 1u);
    CTileRenderer renderer;
    renderer.FreeTiles();
    CTile* tile = read[0].release();
    renderer.tiles = tile;
    renderer.currentTile = tile;
    renderer.boundaryMode = true;
    renderer.markers.enabled = false;
    ASSERT_TRUE(renderer.ResizeBuffers(64, 48));
    const CBuildPassOutcome outcome = renderer.RunBuildPass(kBuildRebuild);
    ASSERT_TRUE(outcome.hasDimension) << c.reason;
    EXPECT_STREQ(outcome.dimensionReason, c.reason);
    if (*c.reason)
      EXPECT_EQ(outcome.dimension, -1.0);
    else
      EXPECT_NEAR(outcome.dimension, TwinDragonDimension(), 1e-9);
  }
}

TEST(CliInfo, KeyValueBlocks) {
  CliRun run = RunShell("\"$CLI\" info \"$DATA/boundary_three_tiles.ifs\"");
  EXPECT_EQ(run.status, 1);
  EXPECT_EQ(run.out,
            "name\ttriple\nmaps\t3\nsets\t1\ndigits\t3\nexpansion\t2,1,-1,1\norder\t-6\n"
            "exact\tyes\nneighbours\t28\nlattice-index\t1\nmeasure\t1\n"
            "dimension\t1.657559542088023\n\n"
            "name\tbroken\nmaps\t2\nsets\t1\ndigits\t2\nexpansion\t1,-1,1,1\norder\t-4\n"
            "exact\tyes\nneighbours\t-1\ndimension\tno boundary\n\n"
            "name\tgosper\nmaps\t7\nsets\t1\ndigits\t7\nexpansion\t3,1,-1,2\norder\t6\n"
            "exact\tyes\nneighbours\t18\nlattice-index\t1\nmeasure\t1\n"
            "dimension\t1.129150068107159\n\n");
}

TEST(CliInfo, MatchesTheEngine) {
  for (auto [digits, index] : {std::pair{2, 1}, std::pair{4, 0}, std::pair{5, 2}}) {
    CliRun run = RunShell("\"$CLI\" new " + std::to_string(digits) + " " + std::to_string(index) +
                          " | \"$CLI\" info -");
    EXPECT_EQ(run.status, 0) << run.err;
    CTile tile;
    tile.Init();
    tile.CreateFromCatalogue(digits, index);
    CBoundaryBuilder builder;
    int neighbours = builder.FindNeighbours(&tile, tile.sets).SignedCount();
    ASSERT_NE(builder.Build(&tile, tile.currentSet), nullptr);
    char dimension[64];
    std::snprintf(dimension, sizeof dimension, "%.15f", tile.boundary->BoundaryDimension());
    EXPECT_NE(run.out.find("\nneighbours\t" + std::to_string(neighbours) + "\n"), std::string::npos)
        << run.out;
    EXPECT_NE(run.out.find(std::string("\ndimension\t") + dimension + "\n\n"), std::string::npos)
        << run.out;
  }
}

}  // namespace
