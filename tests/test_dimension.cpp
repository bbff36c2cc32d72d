/*
 * Checks the box dimension of tile boundaries at three levels. BoxDimension works from a
 * contraction rate and the determinant and trace of the expansion; BoundaryDimension feeds it the
 * rate of the tile's current set; the dimension and info commands print the result for each tile
 * they read. The engine tests set up a tile with Init and CreateFromCatalogue before asking
 * anything of it, while the command tests run the tool in a shell and compare its text.
 */
#include <gtest/gtest.h>
#include <sys/wait.h>
#include <unistd.h>

#include <cmath>
#include <cstdio>
#include <memory>
#include <string>

#include "TestSupport.h"
#include "core/BoundaryBuilder.h"
#include "core/Catalogue.h"
#include "core/NumberSystem.h"
#include "core/Tile.h"

namespace {

// Fixing 15 decimals makes the comparison one of printed text, so differences too small to change
// the last digit don't matter.
std::string StatusText(double dimension) {
  char text[64];
  std::snprintf(text, sizeof text, "dim=%.15f", dimension);
  return text;
}

// Determinant and trace give the eigenvalues: 6 and 5 lead to x*x - 5x + 6 = 0, so 2 and 3. With 2
// and 2 they are 1+i and 1-i, of modulus sqrt(2), and ln(0.5) / ln(1/sqrt(2)) = 2. A rate that
// can't be used gives 0, not an error value.
TEST(BoxDimension, WorkedExamples) {
  struct Case {
    double rate, det, trace;
    const char* text;
  } cases[] = {
      {0.5, 4, 4, "dim=1.000000000000000"},        // E = 2I, equal eigenvalues
      {0.5, 2, 2, "dim=2.000000000000000"},        // complex eigenvalues
      {0.5, 6, 5, "dim=1.000000000000000"},        // diag(2, 3), rate at r
      {1.0 / 3.0, 6, 5, "dim=1.369070246428543"},  // diag(2, 3), beyond the weaker direction
      {-1, 2, 2, "dim=0.000000000000000"},         // failed rate
      {0.000009, 2, 2, "dim=0.000000000000000"},   // below the floor
      {NAN, 2, 2, "dim=0.000000000000000"},        // not a rate at all
  };
  for (const Case& c : cases)
    EXPECT_EQ(StatusText(BoxDimension(c.rate, c.det, c.trace)), c.text)
        << c.rate << " " << c.det << " " << c.trace;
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

// ---- quiltor-cli dimension and info ---------------------------------------------------------

using CliRun = CliResult;

// Runs a shell command line with the tool's path in $CLI; stderr goes to a file of its own.
CliRun RunShell(const std::string& line) {
  const std::string errPath = "/tmp/quiltor_test_dimension_" + std::to_string(getpid()) + ".err";
  // The assignments are commands of their own, ended by semicolons. Written as a prefix to the
  // command, they would not yet be set when the shell expands "$CLI" in it.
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

// The determinant of each expansion equals the number of digits: 2 * 1 - 1 * (-1) = 3 for the
// first tile. The tile without a boundary still gets a full block, with -1 neighbours, and each
// block ends with a blank line.
TEST(CliInfo, KeyValueBlocks) {
  CliRun run = RunShell("\"$CLI\" info \"$DATA/boundary_three_tiles.ifs\"");
  EXPECT_EQ(run.status, 1);
  EXPECT_EQ(run.out,
            "name\ttriple\nmaps\t3\nsets\t1\ndigits\t3\nexpansion\t2,1,-1,1\norder\t-6\n"
            "exact\tyes\nneighbours\t28\ndimension\t1.657559542088023\n\n"
            "name\tbroken\nmaps\t2\nsets\t1\ndigits\t2\nexpansion\t1,-1,1,1\norder\t-4\n"
            "exact\tyes\nneighbours\t-1\ndimension\tno boundary\n\n"
            "name\tgosper\nmaps\t7\nsets\t1\ndigits\t7\nexpansion\t3,1,-1,2\norder\t6\n"
            "exact\tyes\nneighbours\t18\ndimension\t1.129150068107159\n\n");
}

// The expected values come from the same engine calls made in this process, so the test also
// covers the way through text from new to info.
TEST(CliInfo, MatchesTheEngine) {
  for (auto [digits, index] : {std::pair{2, 1}, std::pair{4, 0}, std::pair{5, 2}}) {
    CliRun run = RunShell("\"$CLI\" new " + std::to_string(digits) + " " + std::to_string(index) +
                          " | \"$CLI\" info -");
    EXPECT_EQ(run.status, 0) << run.err;
    CTile tile;
    tile.Init();
    tile.CreateFromCatalogue(digits, index);
    CBoundaryBuilder builder;
    int neighbours = builder.FindNeighbours(&tile, tile.sets);
    ASSERT_NE(builder.Build(&tile, tile.currentSet), nullptr);
    char dimension[64];
    std::snprintf(dimension, sizeof dimension, "%.15f", tile.boundary->BoundaryDimension());
    // The line ends and the tab around the number make it match as a whole, so that 6 is not found
    // within 16.
    EXPECT_NE(run.out.find("\nneighbours\t" + std::to_string(neighbours) + "\n"), std::string::npos)
        << run.out;
    EXPECT_NE(run.out.find(std::string("\ndimension\t") + dimension + "\n\n"), std::string::npos)
        << run.out;
  }
}

}  // namespace
