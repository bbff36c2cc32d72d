// Hostile and broken input: every case is read, used and written as the program would, with a
// clear outcome (a tile without maps, a refusal, an error) and the good tiles around it intact.
#include <gtest/gtest.h>
#include <sys/wait.h>
#include <unistd.h>

#include <chrono>
#include <cmath>
#include <cstdint>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <fstream>
#include <limits>
#include <memory>
#include <sstream>
#include <string>
#include <vector>

#include "core/BoundaryBuilder.h"
#include "core/Catalogue.h"
#include "core/NumberSystem.h"
#include "core/Tile.h"
#include "formats/FileReader.h"
#include "formats/InternalFormat.h"
#include "formats/SaveFormats.h"
#include "formats/TextParser.h"
#include "render/RasterImage.h"
#include "render/TileRenderer.h"

namespace {

constexpr size_t kMaxFileBytes = 1048574;

// A good tile, and the same text with one line replaced.
const std::string kTwin =
    "twin{\r\n--------------------------\r\nposition\r\nx=0\r\ny=0\r\ns=2\r\n"
    "--------------------------\r\nsets current=s0\r\ns0=m0(s0)+m1(s0)\r\n"
    "--------------------------\r\nmaps current=m0\r\nm0(x)=A(x+U(0,0))\r\n"
    "m1(x)=A(x+U(1,0))\r\n--------------------------\r\ninfo\r\n"
    "A=U*matrix(1,-1,1,1)^(-1)*U^(-1)\r\ns=U*matrix(0,-1,1,0)*U^(-1)\r\n"
    "r=U*matrix(1,0,0,-1)*U^(-1)\r\nU=matrix(1,0/2,0,sqrt(4)/2)\r\n}";

std::string Replace(std::string text, const std::string& from, const std::string& to) {
  const size_t at = text.find(from);
  if (at == std::string::npos) return "not found: " + from;
  return text.replace(at, from.size(), to);
}

std::string Twin(const std::string& from, const std::string& to) {
  return Replace(kTwin, from, to);
}

std::string Repeat(const std::string& piece, size_t count) {
  std::string s;
  s.reserve(piece.size() * count);
  for (size_t i = 0; i < count; ++i) s += piece;
  return s;
}

std::string Numbers(int count) {
  std::string s;
  for (int i = 0; i < count; ++i) s += i ? " 0.5" : "0.5";
  return s;
}

// Deterministic bytes of every value, NUL excluded (Open's text ends at the first NUL).
std::string Binary(size_t size, uint64_t seed) {
  std::string s(size, '\0');
  for (size_t i = 0; i < size; ++i) {
    seed = seed * 6364136223846793005ull + 1442695040888963407ull;
    s[i] = static_cast<char>(1 + (seed >> 33) % 255);
  }
  return s;
}

// What the case's own tile is after Open.
enum Outcome {
  kLatticeTile,    // maps with a number system: every format can be tried
  kPlaneMapsOnly,  // maps without a number system
  kNoMaps,         // one set without edges
  kNoTile,         // the block yields no tile at all
};

struct BadBlock {
  const char* name;
  std::string block;
  Outcome outcome;
  int maps;  // map count of the case's tile (-1: not checked)
};

std::vector<BadBlock> BadBlocks() {
  return {
      {"infinite coefficient", "inf{\r\n1e999 0 0 0.5 0 0\r\n0.5 0 0 0.5 1 0\r\n}", kPlaneMapsOnly,
       2},
      {"infinite translation", "far{\r\n0.5 0 0 0.5 -1e999 0\r\n0.5 0 0 0.5 1 0\r\n}",
       kPlaneMapsOnly, 2},
      {"huge coefficients", "big{\r\n1e308 0 0 1e308 0 0\r\n0.5 0 0 0.5 1e308 0\r\n}",
       kPlaneMapsOnly, 2},
      {"nan words are no numbers", "nan{\r\nnan 0 0 0.5 0 0\r\n}", kNoMaps, 0},
      {"singular maps", "flat{\r\n0 0 0 0 0 0\r\n0 0 0 0 1 0\r\n}", kPlaneMapsOnly, 2},
      {"empty block", "empty{\r\n}", kNoMaps, 0},
      {"a line of 200000 numbers reads as none", "many{\r\n" + Numbers(200000) + "\r\n}", kNoMaps,
       0},
      {"a line of 199999 numbers is a map", "many{\r\n" + Numbers(199999) + "\r\n}", kPlaneMapsOnly,
       1},
      {"power 29", Twin("m1(x)=A(", "m1(x)=A^29("), kLatticeTile, 2},
      // A failed internal read falls back to six coefficients: the A and U lines are maps.
      {"power 30", Twin("m1(x)=A(", "m1(x)=A^30("), kPlaneMapsOnly, 2},
      {"power 999", Twin("m1(x)=A(", "m1(x)=A^-999("), kPlaneMapsOnly, 2},
      {"power 1000 skips the map its set needs", Twin("m1(x)=A(", "m1(x)=A^1000("), kPlaneMapsOnly,
       2},
      {"rotation outside the group", Twin("m1(x)=A(", "m1(x)=s^4*A("), kPlaneMapsOnly, 2},
      {"unknown map index", Twin("s0=m0(s0)+m1(s0)", "s0=m0(s0)+m7(s0)"), kPlaneMapsOnly, 2},
      {"unknown set index", Twin("s0=m0(s0)+m1(s0)", "s0=m0(s0)+m1(s5)"), kPlaneMapsOnly, 2},
      {"set line without edges ends the sets", Twin("s0=m0(s0)+m1(s0)", "s0="), kLatticeTile, 2},
      {"cycle of power-0 maps",
       Twin("m0(x)=A(x+U(0,0))\r\nm1(x)=A(x+U(1,0))", "m0(x)=(x+U(0,0))\r\nm1(x)=(x+U(1,0))"),
       kLatticeTile, 2},
      {"singular expansion", Twin("matrix(1,-1,1,1)", "matrix(0,0,0,0)"), kPlaneMapsOnly, 2},
      {"no info", Twin("info", "inf0"), kPlaneMapsOnly, 2},
      {"unclosed block", "open{\r\n0.5 0 0 0.5 0 0\r\n", kNoTile, -1},
  };
}

// Opens text as the program does and checks that the good tiles around the bad one survive.
std::vector<std::unique_ptr<CTile>> ReadAround(const std::string& bad) {
  return ReadTiles(kTwin + "\r\n" + bad + "\r\n" + kTwin + "\r\n");
}

void ExpectTwin(CTile& tile) {
  const std::optional<std::string> text = GetIfsText(tile, kFormatInternal);
  ASSERT_TRUE(text.has_value());
  EXPECT_EQ(*text, kTwin);
}

int CountMaps(const CTile& tile) {
  int n = 0;
  for (const CIfsMap* m = tile.maps; m; m = m->next) ++n;
  return n;
}

// What the program does with an opened tile: boundary and dimension, every save format, a render
// of the view with its markers. Nothing may fail other than by its result.
struct UseReport {
  bool boundary = false;
  double dimension = 0.0;
  bool formats[4] = {};
  bool composed = false;
};

UseReport UseTile(std::unique_ptr<CTile> owned, bool boundaryMode) {
  UseReport report;
  CTileRenderer renderer;
  renderer.FreeTiles();
  CTile* tile = owned.release();
  renderer.tiles = tile;
  renderer.currentTile = tile;
  renderer.quality = 0;
  renderer.boundaryMode = boundaryMode;
  report.boundary = renderer.boundaryBuilder.Build(tile, tile->currentSet) && tile->boundary;
  if (report.boundary) report.dimension = tile->boundary->BoundaryDimension();
  for (int format = 0; format < 4; ++format)
    report.formats[format] = GetIfsText(*tile, kSaveFormats[format]).has_value();
  if (renderer.ResizeBuffers(64, 48)) {
    renderer.UpdateDigitMarkers();
    renderer.Render();
    CRasterImage raster;
    report.composed = renderer.ComposeImage(raster);
  }
  return report;
}

TEST(BadBlocks, EachGivesItsOutcomeAndKeepsTheTilesAroundIt) {
  for (const BadBlock& c : BadBlocks()) {
    SCOPED_TRACE(c.name);
    std::vector<std::unique_ptr<CTile>> tiles = ReadAround(c.block);
    if (c.outcome == kNoTile) {
      // The unclosed brace swallows the rest: its block ends at the second twin's brace.
      ASSERT_GE(tiles.size(), 1u);
      ExpectTwin(*tiles[0]);
      continue;
    }
    ASSERT_EQ(tiles.size(), 3u);
    ExpectTwin(*tiles[0]);
    ExpectTwin(*tiles[2]);
    CTile& tile = *tiles[1];
    if (c.maps >= 0) {
      EXPECT_EQ(CountMaps(tile), c.maps);
    }
    ASSERT_NE(tile.sets, nullptr);
    EXPECT_NE(tile.currentSet, nullptr);
    switch (c.outcome) {
      case kLatticeTile:
        EXPECT_NE(tile.numberSystem, nullptr);
        EXPECT_TRUE(GetIfsText(tile, kFormatInternal).has_value());
        break;
      case kPlaneMapsOnly:
        EXPECT_EQ(tile.numberSystem, nullptr);
        EXPECT_FALSE(GetIfsText(tile, kFormatInternal).has_value());
        break;
      case kNoMaps:
        EXPECT_EQ(tile.maps, nullptr);
        EXPECT_EQ(tile.sets->edges, nullptr);
        EXPECT_EQ(tile.sets->next, nullptr);
        break;
      case kNoTile:
        break;
    }
  }
}

TEST(BadBlocks, EachTileSurvivesBoundaryFormatsAndRender) {
  for (const BadBlock& c : BadBlocks()) {
    SCOPED_TRACE(c.name);
    for (int boundaryMode = 0; boundaryMode < 2; ++boundaryMode) {
      std::vector<std::unique_ptr<CTile>> tiles = ReadTiles(c.block);
      for (auto& tile : tiles) {
        const bool lattice = tile->numberSystem != nullptr;
        const int maps = CountMaps(*tile);
        const UseReport report = UseTile(std::move(tile), boundaryMode != 0);
        if (!lattice || maps == 0) {
          EXPECT_FALSE(report.boundary);
          EXPECT_FALSE(report.formats[SaveFormatPlace(kFormatInternal)]);
        }
        if (report.boundary) {
          EXPECT_GT(report.dimension, 0.0);
          EXPECT_LE(report.dimension, 2.0);
        }
        if (maps == 0) {
          EXPECT_FALSE(report.composed);
        }
      }
    }
  }
}

// The standard tiles whose only fault is a degenerate map: no boundary, no picture, no hang.
TEST(BadBlocks, PowerZeroCycleHasNoBoundaryAndNoPicture) {
  std::vector<std::unique_ptr<CTile>> tiles = ReadTiles(
      Twin("m0(x)=A(x+U(0,0))\r\nm1(x)=A(x+U(1,0))", "m0(x)=(x+U(0,0))\r\nm1(x)=(x+U(1,0))"));
  ASSERT_EQ(tiles.size(), 1u);
  const UseReport report = UseTile(std::move(tiles[0]), false);
  EXPECT_FALSE(report.boundary);
  EXPECT_FALSE(report.composed);
  EXPECT_TRUE(report.formats[SaveFormatPlace(kFormatInternal)]);
}

// An infinite translation has no lattice digit: the tile keeps no number system, instead of one
// whose digit would be written as "inf" and read back as another map.
TEST(BadBlocks, InfiniteTranslationGetsNoLatticeDigit) {
  CNumberSystem system;
  CTileCandidate candidate;
  candidate.expansion = CMatrix2(2, 0, 0, 2);
  candidate.rotation = CMatrix2(-1, 0, 0, -1);
  candidate.reflection = CMatrix2::Identity();
  candidate.order = 2;
  candidate.tolerance = 0.1;
  ASSERT_TRUE(system.BuildFromCandidate(candidate));
  const double infinity = std::numeric_limits<double>::infinity();
  for (const double t : {infinity, -infinity}) {
    CIfsMap map;
    map.power = 1;
    map.geometry.m = CMatrix2(0.5, 0, 0, 0.5);
    map.geometry.t = CVector2(t, 0);
    EXPECT_FALSE(system.AssignLatticeData(&map)) << t;
  }
  CIfsMap finite;
  finite.power = 1;
  finite.geometry.m = CMatrix2(0.5, 0, 0, 0.5);
  finite.geometry.t = CVector2(0.5, 0);
  EXPECT_TRUE(system.AssignLatticeData(&finite));
}

// Build: the edit bar text read into the current tile.
struct BuildCase {
  const char* name;
  std::string text;
  bool read;        // false: refused ("Error")
  int maps;         // after a read
  const char* why;  // part of the reason of a refusal; empty: not looked at
};

std::vector<BuildCase> BuildCases() {
  const std::string noSets = Twin("sets current=s0\r\ns0=m0(s0)+m1(s0)\r\n", "");
  return {
      {"the good tile", kTwin, true, 2, ""},
      {"power 29", Twin("m1(x)=A(", "m1(x)=A^29("), true, 2, ""},
      {"power 30", Twin("m1(x)=A(", "m1(x)=A^30("), false, 0,
       "no contraction of this number system"},
      {"power -30", Twin("m1(x)=A(", "m1(x)=A^-30("), false, 0,
       "no contraction of this number system"},
      {"power 999", Twin("m1(x)=A(", "m1(x)=A^999("), false, 0,
       "no contraction of this number system"},
      {"power 1000 is skipped", Replace(noSets, "m1(x)=A(", "m1(x)=A^1000("), true, 1, ""},
      {"power -1000 is skipped", Replace(noSets, "m1(x)=A(", "m1(x)=A^-1000("), true, 1, ""},
      {"every map skipped",
       Replace(Replace(noSets, "m0(x)=A(", "m0(x)=A^1000("), "m1(x)=A(", "m1(x)=A^1000("), false, 0,
       "no map line could be read after \"maps\""},
      {"rotation outside the group", Replace(noSets, "m1(x)=A(", "m1(x)=s^4*A("), true, 1, ""},
      {"negative map index", Replace(noSets, "m1(x)", "m-1(x)"), true, 1, ""},
      {"unknown map index", Twin("s0=m0(s0)+m1(s0)", "s0=m0(s0)+m9(s0)"), false, 0,
       "set s0 uses map m9, which is not among the maps"},
      {"unknown set index", Twin("s0=m0(s0)+m1(s0)", "s0=m0(s0)+m1(s9)"), false, 0,
       "set s0 leads to set s9, which is not among the sets"},
      {"unknown current set", Twin("sets current=s0", "sets current=s9"), true, 2, ""},
      {"unknown current map", Twin("maps current=m0", "maps current=m9"), true, 2, ""},
      {"singular expansion", Twin("matrix(1,-1,1,1)", "matrix(0,0,0,0)"), false, 0,
       "these matrices make no lattice number system"},
      {"not finite expansion", Twin("matrix(1,-1,1,1)", "matrix(1e999,-1,1,1)"), false, 0,
       "expected the line of A (the expansion)"},
      {"not finite digit", Twin("U(1,0)", "U(1e999,0)"), false, 0, "which is not among the maps"},
      {"huge digit", Twin("U(1,0)", "U(1e308,0)"), true, 2, ""},
      {"matrix with three numbers", Twin("matrix(0,-1,1,0)", "matrix(0,-1,1)"), false, 0,
       "these matrices make no lattice number system"},  // the fourth number is U^(-1)'s,
      {"no info", Twin("info", "inf0"), false, 0, "no \"info\" section"},
      {"empty", "", false, 0, "no \"info\" section"},
      {"binary", Binary(4096, 7), false, 0, ""},
      {"unbalanced braces", "{{{" + kTwin + "}}}", true, 2, ""},
  };
}

TEST(BadBuild, ResultsAndTextRestored) {
  for (const BuildCase& c : BuildCases()) {
    SCOPED_TRACE(c.name);
    CTileRenderer renderer;  // holds the start-up tile, as Build finds it
    CTile* tile = renderer.currentTile;
    ASSERT_NE(tile, nullptr);
    std::vector<char> text(c.text.begin(), c.text.end());
    text.push_back('\0');
    const std::vector<char> before = text;
    CIfsTextParser parser;
    const CReadResult result = parser.ReadInternal(text.data(), *tile);
    EXPECT_EQ(result.ok, c.read);
    EXPECT_EQ(text, before);
    if (!c.read) {
      EXPECT_NE(result.why.find(c.why), std::string::npos) << result.why;
    }
    if (c.read) {
      EXPECT_EQ(CountMaps(*tile), c.maps);
      EXPECT_NE(tile->numberSystem, nullptr);
      EXPECT_NE(tile->currentMap, nullptr);
      EXPECT_NE(tile->currentSet, nullptr);
      EXPECT_TRUE(GetIfsText(*tile, kFormatInternal).has_value());
    }
    // The failed tile stays current: the panel writes it, the view draws it again.
    for (SaveFormat format : kSaveFormats) GetIfsText(*tile, format);
    if (renderer.ResizeBuffers(64, 48)) {
      renderer.UpdateDigitMarkers();
      renderer.Render();
      CRasterImage raster;
      renderer.ComposeImage(raster);
    }
  }
}

// Large files: Open of anything up to the size limit finishes and keeps every block.
struct LargeFile {
  const char* name;
  std::string text;
  size_t tiles;
};

std::vector<LargeFile> LargeFiles() {
  const std::string six = "a{\r\n0.5 0 0 0.5 0 0\r\n0.5 0 0 0.5 1 0\r\n}\r\n";
  const std::string search =
      "a{\r\n.2 .1 -.1 .2 0 0\r\n.2 .1 -.1 .2 .3 .7\r\n.2 .1 -.1 .2 .9 .1\r\n}\r\n";
  return {
      {"tiny blocks", Repeat("{}", kMaxFileBytes / 2), kMaxFileBytes / 2},
      {"six-coefficient blocks", Repeat(six, kMaxFileBytes / six.size()),
       kMaxFileBytes / six.size()},
      {"blocks that search for a lattice", Repeat(search, kMaxFileBytes / search.size()),
       kMaxFileBytes / search.size()},
      {"internal blocks", Repeat(kTwin + "\r\n", kMaxFileBytes / (kTwin.size() + 2)),
       kMaxFileBytes / (kTwin.size() + 2)},
      {"binary", Binary(kMaxFileBytes, 11), 0},
      {"opening braces", std::string(kMaxFileBytes, '{'), 0},
      {"closing braces", std::string(kMaxFileBytes, '}'), 0},
  };
}

TEST(LargeFiles, EveryBlockBecomesATile) {
  for (const LargeFile& c : LargeFiles()) {
    SCOPED_TRACE(c.name);
    ASSERT_LE(c.text.size(), kMaxFileBytes);
    const auto start = std::chrono::steady_clock::now();
    std::vector<std::unique_ptr<CTile>> tiles = ReadTiles(c.text);
    const double seconds =
        std::chrono::duration<double>(std::chrono::steady_clock::now() - start).count();
    RecordProperty(std::string("seconds ") + c.name, std::to_string(seconds));
    std::printf("[ measure  ] %s: %zu tiles in %.2f s\n", c.name, tiles.size(), seconds);
    if (c.tiles > 0 || std::string(c.name) != "binary") {
      EXPECT_EQ(tiles.size(), c.tiles);
    }
  }
}

TEST(LargeFiles, InternalBlocksAreAllTheSameTile) {
  const std::string text = Repeat(kTwin + "\r\n", 200);
  std::vector<std::unique_ptr<CTile>> tiles = ReadTiles(text);
  ASSERT_EQ(tiles.size(), 200u);
  for (auto& tile : tiles) ExpectTwin(*tile);
}

// The origin mark of a view whose centre lies far to one side of the tile: the mark's rectangle
// lies wholly beside the raster and must leave it alone.
TEST(OriginMark, ViewCentreFarOutside) {
  for (const char* centre : {"x=100", "x=-100"}) {
    SCOPED_TRACE(centre);
    std::vector<std::unique_ptr<CTile>> tiles = ReadTiles(Twin("x=0", centre));
    ASSERT_EQ(tiles.size(), 1u);
    CTileRenderer renderer;
    renderer.FreeTiles();
    renderer.tiles = tiles[0].release();
    renderer.currentTile = renderer.tiles;
    ASSERT_TRUE(renderer.ResizeBuffers(64, 48));
    renderer.Render();
    CRasterImage raster;
    EXPECT_TRUE(renderer.ComposeImage(raster));
  }
  for (const char* centre : {"y=100", "y=-100"}) {
    SCOPED_TRACE(centre);
    std::vector<std::unique_ptr<CTile>> tiles = ReadTiles(Twin("y=0", centre));
    ASSERT_EQ(tiles.size(), 1u);
    CTileRenderer renderer;
    renderer.FreeTiles();
    renderer.tiles = tiles[0].release();
    renderer.currentTile = renderer.tiles;
    ASSERT_TRUE(renderer.ResizeBuffers(64, 48));
    renderer.Render();
    CRasterImage raster;
    EXPECT_TRUE(renderer.ComposeImage(raster));
  }
}

// A dense set graph: 100 sets of 100 edges each over the three maps of the start-up tile, some
// 80 KB of text. The radius walk of such a graph once took 20 s of Open (and a 1000-set version
// of 900 KB more than five minutes); the file's shared radius work now bounds it.
TEST(BadBlocks, DenseSetGraphOpens) {
  CTile start;
  start.CreateFromCatalogue(3, 0);
  const std::optional<std::string> text = GetIfsText(start, kFormatInternal);
  ASSERT_TRUE(text.has_value());
  std::string sets;
  const int n = 100;
  for (int i = 0; i < n; ++i) {
    sets += "s" + std::to_string(i) + "=";
    for (int j = 0; j < 100; ++j) {
      if (j) sets += "+";
      sets += "m" + std::to_string(j % 3) + "(s" + std::to_string((i * 31 + j * 17) % n) + ")";
    }
    sets += "\r\n";
  }
  const std::string dense = Replace(*text, "s0=m0(s0)+m1(s0)+m2(s0)\r\n", sets);
  std::vector<std::unique_ptr<CTile>> tiles = ReadTiles(dense);
  ASSERT_EQ(tiles.size(), 1u);
  EXPECT_EQ(CountMaps(*tiles[0]), 3);
}

// Maps that do not contract in some direction, although their products shrink (a nilpotent
// map of norm 500000 beside two halvings) or grow (a map of spectral radius 2): the fallback
// polygons cannot hold them, and a tile read with them must say so without spending the file's
// radius work, so that a hard tile after them still gets its discs.
const char* const kUncontainedBlocks[] = {
    "nilpotent{\r\n0.5 0 0 0.5 0 0 0.34\r\n0 500000 0 0 0 0 0.33\r\n0.5 0 0 0.5 1 0 0.33\r\n}",
    "expanding{\r\n0.333333 0 0 0.333333 0 0 0.5\r\n1 1 2 0 0 0 0.5\r\n}",
};

// Random iteration from the first set's centre: points of its attractor.
std::vector<CVector2> AttractorPoints(const CTile& tile, int count) {
  std::vector<const CIfsMap*> maps;
  for (const CIfsEdge* e = tile.sets->edges; e; e = e->next) maps.push_back(e->map);
  std::vector<CVector2> points;
  CVector2 p = tile.sets->centre;
  uint64_t seed = 7;
  for (int i = 0; i < count + 100; ++i) {
    seed = seed * 6364136223846793005ull + 1442695040888963407ull;
    p = maps[(seed >> 33) % maps.size()]->geometry.Apply(p);
    if (i >= 100) points.push_back(p);
  }
  return points;
}

TEST(UncontainedMaps, ReadWithoutSpendingTheFilesRadiusWork) {
  for (const char* block : kUncontainedBlocks) {
    SCOPED_TRACE(block);
    std::vector<std::unique_ptr<CTile>> tiles = ReadTiles(block);
    ASSERT_EQ(tiles.size(), 1u);
    CTile& tile = *tiles[0];
    ASSERT_NE(tile.sets, nullptr);
    CRadiusBudget budget;
    tile.radiusBudget = &budget;
    const bool located = tile.LocateSets();
    tile.radiusBudget = nullptr;
    EXPECT_GT(budget.remaining, CRadiusBudget::kPerFile / 2);
    // A disc, where one is given at all, holds the attractor.
    if (located && tile.components[0].discsValid) {
      for (const CVector2& p : AttractorPoints(tile, 20000)) {
        const double d = std::hypot(p.x - tile.sets->centre.x, p.y - tile.sets->centre.y);
        ASSERT_LE(d, tile.sets->radius);
      }
    }
  }
}

TEST(UncontainedMaps, LeaveTheDiscsOfAHardTileAfterThem) {
  CTile hard;
  hard.Init();
  hard.CreateFromCatalogue(10, 17);
  hard.LocateSets();
  ASSERT_TRUE(hard.components[0].discsValid);
  const std::string text = *GetIfsText(hard, kFormatInternal);
  for (const char* block : kUncontainedBlocks) {
    SCOPED_TRACE(block);
    std::vector<std::unique_ptr<CTile>> tiles = ReadTiles(std::string(block) + "\r\n" + text);
    ASSERT_EQ(tiles.size(), 2u);
    const CTile& read = *tiles[1];
    ASSERT_TRUE(read.components[0].discsValid);
    ASSERT_NE(read.sets, nullptr);
    EXPECT_EQ(read.sets->centre.x, hard.sets->centre.x);
    EXPECT_EQ(read.sets->centre.y, hard.sets->centre.y);
    EXPECT_EQ(read.sets->radius, hard.sets->radius);
  }
}

// The same inputs through quiltor-cli: a clear error and status, the good tiles still written.
struct CliResult {
  int status = -1;
  std::string out;
  std::string err;
};

std::string Scratch(const std::string& name) {
  return testing::TempDir() + "quiltor_bad_" + std::to_string(getpid()) + "_" + name;
}

std::string WriteInput(const std::string& name, const std::string& text) {
  const std::string path = Scratch(name);
  std::ofstream(path, std::ios::binary) << text;
  return path;
}

std::string ReadFile(const std::string& path) {
  std::ifstream in(path, std::ios::binary);
  std::stringstream s;
  s << in.rdbuf();
  return s.str();
}

CliResult RunCli(const std::string& args) {
  const std::string errPath = Scratch("stderr.txt");
  const std::string command =
      std::string("'") + QUILTOR_CLI_PATH + "' " + args + " 2>'" + errPath + "'";
  CliResult r;
  FILE* p = popen(command.c_str(), "r");
  if (!p) return r;
  char buffer[65536];
  size_t n;
  while ((n = fread(buffer, 1, sizeof buffer, p)) > 0) r.out.append(buffer, n);
  const int status = pclose(p);
  r.status = WIFEXITED(status) ? WEXITSTATUS(status) : -1;
  r.err = ReadFile(errPath);
  std::remove(errPath.c_str());
  return r;
}

size_t Occurrences(const std::string& text, const std::string& piece) {
  size_t n = 0;
  for (size_t at = text.find(piece); at != std::string::npos; at = text.find(piece, at + 1)) ++n;
  return n;
}

TEST(BadBlocksCli, ConvertWritesTheGoodTilesAndNamesTheBadOne) {
  for (const BadBlock& c : BadBlocks()) {
    if (c.outcome == kNoTile) continue;
    SCOPED_TRACE(c.name);
    const std::string path = WriteInput("convert.ifs", kTwin + "\r\n" + c.block + "\r\n" + kTwin);
    const CliResult r = RunCli("convert '" + path + "'");
    EXPECT_GE(Occurrences(r.out, kTwin), 2u);
    if (c.outcome == kLatticeTile) {
      EXPECT_EQ(r.status, 0) << r.err;
    } else if (c.block.rfind("twin{", 0) == 0) {
      // A block of the internal format that stops reading says where in the file, within its
      // own lines (those after the first twin's), and is not written.
      EXPECT_EQ(r.status, 1);
      const std::string said = "tile 1 \"twin\": reading stopped at line ";
      const size_t at = r.err.find(said);
      ASSERT_NE(at, std::string::npos) << r.err;
      const int line = std::atoi(r.err.c_str() + at + said.size());
      const int twinLines = static_cast<int>(Occurrences(kTwin, "\r\n")) + 1;
      EXPECT_GT(line, twinLines) << r.err;
      EXPECT_LE(line, 2 * twinLines) << r.err;
      EXPECT_EQ(r.err.find("Unable convert"), std::string::npos) << r.err;
      EXPECT_EQ(Occurrences(r.out, kTwin), 2u);
    } else {
      EXPECT_EQ(r.status, 1);
      EXPECT_NE(r.err.find("Unable convert this set to current text format"), std::string::npos)
          << r.err;
    }
    std::remove(path.c_str());
  }
}

TEST(BadBlocksCli, EveryCommandEndsWithAStatus) {
  const char* commands[] = {"info",
                            "dimension",
                            "markers --size 64x48",
                            "convert --format fractint",
                            "convert --format lsystem",
                            "convert --boundary"};
  for (const BadBlock& c : BadBlocks()) {
    SCOPED_TRACE(c.name);
    const std::string path = WriteInput("any.ifs", c.block);
    for (const char* command : commands) {
      SCOPED_TRACE(command);
      const CliResult r = RunCli(std::string(command) + " '" + path + "'");
      EXPECT_TRUE(r.status == 0 || r.status == 1) << r.status << " " << r.err;
      if (r.status != 0) {
        EXPECT_EQ(r.err.rfind("quiltor-cli: ", 0), 0u) << r.err;
      }
    }
    std::remove(path.c_str());
  }
}

TEST(BadFilesCli, SizeLimitEmptyAndBinary) {
  struct FileCase {
    const char* name;
    std::string text;
    int status;
    const char* error;  // a piece of the message, "" for none
  };
  const std::string six = "a{\r\n0.5 0 0 0.5 0 0\r\n}";
  const FileCase cases[] = {
      {"empty", "", 1, "No tile found in file."},
      {"binary", Binary(65536, 3), 1, ""},
      {"only an opening brace", "x{\r\n0.5 0 0 0.5 0 0\r\n", 1, "No tile found in file."},
      {"exactly the limit", six + std::string(kMaxFileBytes - six.size(), ' '), 0, ""},
      {"one byte over the limit", six + std::string(kMaxFileBytes + 1 - six.size(), ' '), 2,
       "larger than 1048574 bytes"},
  };
  for (const FileCase& c : cases) {
    SCOPED_TRACE(c.name);
    const std::string path = WriteInput("file.ifs", c.text);
    const CliResult r = RunCli("convert --format fractint '" + path + "'");
    if (std::string(c.name) == "binary") {
      EXPECT_TRUE(r.status == 0 || r.status == 1) << r.err;
    } else {
      EXPECT_EQ(r.status, c.status) << r.err;
    }
    if (*c.error) {
      EXPECT_NE(r.err.find(c.error), std::string::npos) << r.err;
    }
    if (r.status == 2) {
      EXPECT_TRUE(r.out.empty());
    }
    std::remove(path.c_str());
  }
}

TEST(BadFilesCli, NoOutputFileFromAnUnreadableInput) {
  const std::string in = WriteInput("over.ifs", std::string(kMaxFileBytes + 1, ' '));
  const std::string out = Scratch("over_out.ifs");
  std::remove(out.c_str());
  const CliResult r = RunCli("convert '" + in + "' -o '" + out + "'");
  EXPECT_EQ(r.status, 2);
  EXPECT_FALSE(std::ifstream(out).good());
  std::remove(in.c_str());
}

}  // namespace
