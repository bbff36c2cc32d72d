// Every text the program writes for a tile reads back as that tile. For the internal format:
// the tile's maps are the plane maps of its symbols, the text holds every number of the tile to
// its last written digit, and the tile read back is exactly the one the text describes (and so
// held by it as well). For the Fractint block, where the reader finds the tile's own
// lattice again: the maps read back are the written coefficients, up to the one move of the
// origin that recognition may make (to the fixed point of a small map).
//
// The sources: every file of tests/data and of the fuzz corpus, every catalogue tile of 2 to 25
// digits, and two imports whose basis is their own: a binary tile mirrored by its basis and a
// sheared square.
#include <gtest/gtest.h>

#include <algorithm>
#include <cctype>
#include <cmath>
#include <cstdlib>
#include <filesystem>
#include <memory>
#include <optional>
// libstdc++ 12's std::regex warns of its own std::function members as maybe uninitialized.
#pragma GCC diagnostic push
#pragma GCC diagnostic ignored "-Wmaybe-uninitialized"
#include <regex>
#pragma GCC diagnostic pop
#include <string>
#include <vector>

#include "TestSupport.h"
#include "core/Catalogue.h"
#include "core/NumberSystem.h"
#include "core/Tile.h"
#include "formats/FileReader.h"
#include "formats/SaveFormats.h"

namespace {

// --- a written number and how far it may lie from the value it stands for ---

struct Written {
  double value = 0;
  int decimals = 0;  // 0: written as an integer, which the number rule does only when exact
};

Written Number(const std::string& text) {
  Written w;
  w.value = std::strtod(text.c_str(), nullptr);
  const size_t point = text.find('.');
  w.decimals = point == std::string::npos ? 0 : static_cast<int>(text.size() - point - 1);
  return w;
}

// The value rounded to the written decimals gives the written number.
bool Holds(const Written& w, double value) {
  if (w.decimals == 0) return w.value == value || (w.value == 0 && value == 0);
  const double half = 0.5 * std::pow(10.0, -w.decimals);
  return std::fabs(w.value - value) <= half * (1 + 1e-9) + 4e-16 * std::fabs(value);
}

std::vector<std::string> Split(const std::string& text, const std::string& by) {
  std::vector<std::string> parts;
  size_t from = 0;
  for (size_t at = text.find(by); at != std::string::npos; at = text.find(by, from)) {
    parts.push_back(text.substr(from, at - from));
    from = at + by.size();
  }
  parts.push_back(text.substr(from));
  return parts;
}

std::vector<Written> Numbers(const std::string& list) {
  std::vector<Written> numbers;
  for (const std::string& part : Split(list, ",")) numbers.push_back(Number(part));
  return numbers;
}

CMatrix2 MatrixOf(const std::vector<Written>& v) {
  return CMatrix2(v[0].value, v[1].value, v[2].value, v[3].value);
}

// --- the internal text, taken apart as its layout says ---

struct TextMap {
  int index = 0, rotation = 0, power = 0;
  bool reflected = false;
  Written dx, dy;
};

struct TextSet {
  int index = 0;
  std::vector<std::pair<int, int>> edges;  // map, target set
};

struct InternalText {
  bool ok = false;
  std::string name;
  Written x, y, s;
  int currentSet = -1, currentMap = -1;
  std::vector<TextSet> sets;
  std::vector<TextMap> maps;
  std::vector<Written> e, rotation, reflection, basis;
  bool hasReflection = false;
  std::string basisText;  // the U line's contents
  CMatrix2 u;             // the basis the U line stands for
};

InternalText ParseInternal(const std::string& text) {
  InternalText t;
  const std::vector<std::string> lines = Split(text, "\r\n");
  const std::string separator(26, '-');
  size_t i = 0;
  auto next = [&]() -> const std::string& {
    static const std::string none = "\x01";
    return i < lines.size() ? lines[i++] : none;
  };
  std::smatch m;
  const std::string header = next();
  if (header.empty() || header.back() != '{') return t;
  t.name = header.substr(0, header.size() - 1);
  if (next() != separator || next() != "position") return t;
  for (Written* w : {&t.x, &t.y, &t.s}) {
    const std::string line = next();
    if (line.size() < 3 || line[1] != '=') return t;
    *w = Number(line.substr(2));
  }
  if (next() != separator) return t;
  const std::string setsLine = next();
  if (!std::regex_match(setsLine, m, std::regex(R"(sets current=s(\d+))"))) return t;
  t.currentSet = std::stoi(m[1]);
  // A set line of many edges is matched by hand: std::regex recurses per character and a
  // line of some kilobytes overflows the stack under AddressSanitizer.
  const std::regex edge(R"(m(\d+)\(s(\d+)\))");
  for (std::string line = next(); line != separator; line = next()) {
    size_t digits = 1;
    while (digits < line.size() && std::isdigit(static_cast<unsigned char>(line[digits]))) ++digits;
    if (line.empty() || line[0] != 's' || digits == 1 || digits >= line.size() ||
        line[digits] != '=')
      return t;
    TextSet set;
    set.index = std::stoi(line.substr(1, digits - 1));
    for (const std::string& part : Split(line.substr(digits + 1), "+")) {
      std::smatch e;
      if (!std::regex_match(part, e, edge)) return t;
      set.edges.emplace_back(std::stoi(e[1]), std::stoi(e[2]));
    }
    t.sets.push_back(set);
  }
  const std::string mapsLine = next();
  if (!std::regex_match(mapsLine, m, std::regex(R"(maps current=m(\d+))"))) return t;
  t.currentMap = std::stoi(m[1]);
  const std::regex mapLine(
      R"(m(\d+)\(x\)=(?:s(?:\^(\d+))?\*)?(r\*)?(?:A(?:\^(-?\d+))?)?\(x\+U\(([^,]+),([^)]+)\)\))");
  for (std::string line = next(); line != separator; line = next()) {
    if (!std::regex_match(line, m, mapLine)) return t;
    TextMap map;
    map.index = std::stoi(m[1]);
    const std::string whole = m[0];
    const bool rotated = whole.find(")=s") != std::string::npos;
    map.rotation = m[2].matched ? std::stoi(m[2]) : rotated ? 1 : 0;
    map.reflected = m[3].matched;
    const bool powered = whole.find("A") != std::string::npos;
    map.power = m[4].matched ? std::stoi(m[4]) : powered ? 1 : 0;
    map.dx = Number(m[5]);
    map.dy = Number(m[6]);
    t.maps.push_back(map);
  }
  if (next() != "info") return t;
  if (!std::regex_match(next(), m, std::regex(R"(A=U\*matrix\(([^)]*)\)\^\(-1\)\*U\^\(-1\))")))
    return t;
  t.e = Numbers(m[1]);
  if (!std::regex_match(next(), m, std::regex(R"(s=U\*matrix\(([^)]*)\)\*U\^\(-1\))"))) return t;
  t.rotation = Numbers(m[1]);
  std::string line = next();
  if (std::regex_match(line, m, std::regex(R"(r=U\*matrix\(([^)]*)\)\*U\^\(-1\))"))) {
    t.hasReflection = true;
    t.reflection = Numbers(m[1]);
    line = next();
  }
  if (!std::regex_match(line, m, std::regex(R"(U=matrix\((.*)\))"))) return t;
  t.basisText = m[1];
  std::smatch q;
  if (std::regex_match(t.basisText, q, std::regex(R"(1,(-?\d+)/(\d+),0,sqrt\((\d+)\)/(\d+))"))) {
    // The exact text of a basis (1, p/q; 0, sqrt(n)/q).
    t.u = CMatrix2(1, std::stod(q[1]) / std::stod(q[2]), 0,
                   std::sqrt(std::stod(q[3])) / std::stod(q[4]));
  } else {
    t.basis = Numbers(t.basisText);
    if (t.basis.size() != 4) return t;
    t.u = MatrixOf(t.basis);
  }
  if (t.e.size() != 4 || t.rotation.size() != 4) return t;
  if (t.hasReflection && t.reflection.size() != 4) return t;
  t.ok = next() == "}" && i == lines.size();
  return t;
}

// --- plane maps from symbols, computed here ---

CMatrix2 Inverse(CMatrix2 m) {
  m.Invert();
  return m;
}

CMatrix2 Power(const CMatrix2& m, int k) {
  CMatrix2 p = CMatrix2::Identity();
  for (int i = 0; i < k; ++i) p = p * m;
  return p;
}

// x -> U·S^k·R^e·E^-j·U^-1·x + U·S^k·R^e·E^-j·d.
CAffineMap2 PlaneMap(const CMatrix2& u, const CMatrix2& e, const CMatrix2& s, const CMatrix2& r,
                     int k, bool reflected, int j, CVector2 d) {
  CMatrix2 g = Power(s, k);
  if (reflected) g = g * r;
  g = g * (j >= 0 ? Power(Inverse(e), j) : Power(e, -j));
  CAffineMap2 map;
  map.m = u * g * Inverse(u);
  map.t = u * (g * d);
  return map;
}

double Size(const CMatrix2& m) {
  return std::fabs(m.a) + std::fabs(m.b) + std::fabs(m.c) + std::fabs(m.d);
}

// Two computations of one map in doubles agree to rounding, relative to the sizes they are made
// of: the basis, its inverse and the lattice map.
void ExpectSameMap(const CAffineMap2& want, const CAffineMap2& got, double scaleM, double scaleT,
                   const std::string& where) {
  const double m[4][2] = {
      {want.m.a, got.m.a}, {want.m.b, got.m.b}, {want.m.c, got.m.c}, {want.m.d, got.m.d}};
  for (const auto& [a, b] : m) EXPECT_NEAR(a, b, 1e-9 * (1 + scaleM)) << where;
  EXPECT_NEAR(want.t.x, got.t.x, 1e-9 * (1 + scaleT)) << where;
  EXPECT_NEAR(want.t.y, got.t.y, 1e-9 * (1 + scaleT)) << where;
}

struct Symbols {
  int k = 0;
  bool reflected = false;
};

Symbols SymbolsOf(const CIfsMap& map, const CNumberSystem& system) {
  const int n = system.order < 0 ? -system.order : system.order;
  Symbols s;
  s.k = n > 0 ? map.element % n : 0;
  s.reflected = n > 0 && map.element >= n;
  return s;
}

std::vector<const CIfsMap*> MapsOf(const CTile& tile) {
  std::vector<const CIfsMap*> maps;
  for (const CIfsMap* m = tile.maps; m; m = m->next) maps.push_back(m);
  return maps;
}

// The tile is what its symbols say: each map the plane map of its element, power and digit.
void ExpectMapsAreTheirSymbols(const CTile& tile, const std::string& where) {
  const CNumberSystem& system = *tile.numberSystem;
  const CMatrix2& u = system.basis;
  const double condition = Size(u) * Size(Inverse(u));
  for (const CIfsMap* map : MapsOf(tile)) {
    const Symbols s = SymbolsOf(*map, system);
    const CAffineMap2 want = PlaneMap(u, system.expansion, system.rotation, system.reflection, s.k,
                                      s.reflected, map->power, map->digit);
    const double lattice = Size(Inverse(u) * want.m * u);
    ExpectSameMap(want, map->geometry, condition * (1 + lattice),
                  Size(u) * (1 + lattice) * (1 + std::fabs(map->digit.x) + std::fabs(map->digit.y)),
                  where + " map " + std::to_string(map->index) + ": its symbols");
  }
}

bool SameMatrixWritten(const std::vector<Written>& w, const CMatrix2& m) {
  return w.size() == 4 && Holds(w[0], m.a) && Holds(w[1], m.b) && Holds(w[2], m.c) &&
         Holds(w[3], m.d);
}

// The text holds the tile: name, view, sets, symbols and number system, each number to its last
// written digit.
void ExpectTextHoldsTheTile(const InternalText& t, const CTile& tile, const std::string& where) {
  EXPECT_EQ(tile.Name() ? tile.Name() : "", t.name) << where;
  // A width of 0 or less is a view never placed, which the reader places anew.
  if (t.s.value > 0) {
    EXPECT_TRUE(Holds(t.x, tile.position.x)) << where << ": view x";
    EXPECT_TRUE(Holds(t.y, tile.position.y)) << where << ": view y";
    EXPECT_TRUE(Holds(t.s, tile.position.s)) << where << ": view width";
  }
  EXPECT_EQ(tile.currentSet->index, t.currentSet) << where;
  EXPECT_EQ(tile.currentMap->index, t.currentMap) << where;
  size_t i = 0;
  for (const CIfsSet* set = tile.sets; set; set = set->next, ++i) {
    ASSERT_LT(i, t.sets.size()) << where;
    EXPECT_EQ(set->index, t.sets[i].index) << where;
    std::vector<std::pair<int, int>> edges;
    for (const CIfsEdge* e = set->edges; e; e = e->next)
      edges.emplace_back(e->map->index, e->target->index);
    EXPECT_EQ(edges, t.sets[i].edges) << where << " set " << set->index;
  }
  EXPECT_EQ(i, t.sets.size()) << where;
  const CNumberSystem& system = *tile.numberSystem;
  const std::vector<const CIfsMap*> maps = MapsOf(tile);
  ASSERT_EQ(maps.size(), t.maps.size()) << where;
  for (size_t k = 0; k < maps.size(); ++k) {
    const Symbols s = SymbolsOf(*maps[k], system);
    EXPECT_EQ(maps[k]->index, t.maps[k].index) << where;
    EXPECT_EQ(s.k, t.maps[k].rotation) << where << " map " << k;
    EXPECT_EQ(s.reflected, t.maps[k].reflected) << where << " map " << k;
    EXPECT_EQ(maps[k]->power, t.maps[k].power) << where << " map " << k;
    EXPECT_TRUE(Holds(t.maps[k].dx, maps[k]->digit.x)) << where << " map " << k << " digit x";
    EXPECT_TRUE(Holds(t.maps[k].dy, maps[k]->digit.y)) << where << " map " << k << " digit y";
  }
  EXPECT_TRUE(SameMatrixWritten(t.e, system.expansion)) << where << ": E";
  EXPECT_TRUE(SameMatrixWritten(t.rotation, system.rotation)) << where << ": S";
  if (t.hasReflection) {
    EXPECT_TRUE(SameMatrixWritten(t.reflection, system.reflection)) << where;
  }
  if (t.basis.empty()) {
    EXPECT_EQ(std::string(system.basisText), t.basisText) << where;
    EXPECT_LE(std::sqrt(t.u.DistanceSquared(system.basis)), 1e-12 * (1 + Size(t.u))) << where;
  } else {
    EXPECT_TRUE(SameMatrixWritten(t.basis, system.basis)) << where << ": U " << t.basisText;
  }
}

// The tile read back is the one the text describes.
void ExpectTileIsTheText(const CTile& tile, const InternalText& t, const std::string& where) {
  EXPECT_EQ(t.name, tile.Name() ? tile.Name() : "") << where;
  if (t.s.value > 0) {
    EXPECT_EQ(t.x.value, tile.position.x) << where;
    EXPECT_EQ(t.y.value, tile.position.y) << where;
    EXPECT_EQ(t.s.value, tile.position.s) << where;
  }
  ASSERT_TRUE(tile.numberSystem) << where;
  const CNumberSystem& system = *tile.numberSystem;
  // The basis the U line writes, to its last digit: the numbers themselves, or the system's own
  // basis, which the reader keeps unrounded where the line writes it.
  const CMatrix2 u = system.basis;
  if (t.basis.empty()) {
    EXPECT_LE(std::sqrt(u.DistanceSquared(t.u)), 1e-12 * (1 + Size(t.u))) << where << ": U";
  } else {
    EXPECT_TRUE(SameMatrixWritten(t.basis, u)) << where << ": U " << t.basisText;
  }
  const CMatrix2 e = MatrixOf(t.e), s = MatrixOf(t.rotation);
  const CMatrix2 r = t.hasReflection ? MatrixOf(t.reflection) : CMatrix2::Identity();
  const std::vector<const CIfsMap*> maps = MapsOf(tile);
  ASSERT_EQ(t.maps.size(), maps.size()) << where;
  const double condition = Size(u) * Size(Inverse(u));
  for (size_t k = 0; k < maps.size(); ++k) {
    const TextMap& m = t.maps[k];
    const CVector2 d(m.dx.value, m.dy.value);
    const CAffineMap2 want = PlaneMap(u, e, s, r, m.rotation, m.reflected, m.power, d);
    const double lattice = Size(Inverse(u) * want.m * u);
    ExpectSameMap(want, maps[k]->geometry, condition * (1 + lattice),
                  Size(u) * (1 + lattice) * (1 + std::fabs(d.x) + std::fabs(d.y)),
                  where + " map " + std::to_string(k) + " read back");
  }
  EXPECT_EQ(t.currentSet, tile.currentSet->index) << where;
  EXPECT_EQ(t.currentMap, tile.currentMap->index) << where;
}

void InternalRoundTrip(CTile& tile, const std::string& where) {
  const std::optional<std::string> text = GetIfsText(tile, kFormatInternal);
  if (!text || !tile.maps) return;  // no number system: the format does not hold the tile
  ExpectMapsAreTheirSymbols(tile, where);
  const InternalText parsed = ParseInternal(*text);
  ASSERT_TRUE(parsed.ok) << where << "\n" << *text;
  ExpectTextHoldsTheTile(parsed, tile, where);
  std::vector<std::unique_ptr<CTile>> back = ReadTiles(*text);
  ASSERT_EQ(1u, back.size()) << where;
  ExpectTextHoldsTheTile(parsed, *back[0], where + " read back");
  ExpectTileIsTheText(*back[0], parsed, where + " read back");
}

// --- the Fractint block ---

struct FractintLine {
  std::vector<Written> numbers;  // a, b, c, d, e, f, p
};

std::vector<FractintLine> ParseFractint(const std::string& text) {
  std::vector<FractintLine> lines;
  const std::vector<std::string> rows = Split(text, "\r\n");
  for (size_t i = 1; i + 2 < rows.size(); ++i) {
    FractintLine line;
    for (const std::string& part : Split(rows[i], " ")) line.numbers.push_back(Number(part));
    lines.push_back(line);
  }
  return lines;
}

// The reader found the tile's own lattice: the same expansion, group and basis, exactly.
bool SameLattice(const CTile& a, const CTile& b) {
  if (!a.numberSystem || !b.numberSystem || !a.IsExact() || !b.IsExact()) return false;
  const CNumberSystem& x = *a.numberSystem;
  const CNumberSystem& y = *b.numberSystem;
  const double scale = 1e-6 * (1 + Size(x.basis));
  return x.expansion == y.expansion && x.rotation == y.rotation && x.order == y.order &&
         std::sqrt(x.basis.DistanceSquared(y.basis)) <= scale;
}

// Returns whether the block was read back as the tile's own lattice.
bool FractintRoundTrip(CTile& tile, const std::string& where) {
  const std::optional<std::string> text = GetIfsText(tile, kFormatFractint);
  if (!text || !tile.maps) return false;
  const std::vector<FractintLine> lines = ParseFractint(*text);
  const std::vector<const CIfsMap*> maps = MapsOf(tile);
  EXPECT_EQ(maps.size(), lines.size()) << where;
  if (maps.size() != lines.size()) return false;
  for (size_t k = 0; k < maps.size(); ++k) {
    const CAffineMap2& g = maps[k]->geometry;
    const double values[] = {g.m.a, g.m.b, g.m.c, g.m.d, g.t.x, g.t.y};
    EXPECT_EQ(7u, lines[k].numbers.size()) << where;
    for (int c = 0; c < 6 && c < static_cast<int>(lines[k].numbers.size()); ++c)
      EXPECT_TRUE(Holds(lines[k].numbers[c], values[c])) << where << " map " << k << " " << c;
  }
  std::vector<std::unique_ptr<CTile>> back = ReadTiles(*text);
  EXPECT_EQ(1u, back.size()) << where;
  if (back.size() != 1 || !SameLattice(tile, *back[0])) return false;
  const CTile& read = *back[0];
  EXPECT_EQ(std::string(tile.Name() ? tile.Name() : ""), read.Name() ? read.Name() : "") << where;
  const std::vector<const CIfsMap*> got = MapsOf(read);
  EXPECT_EQ(maps.size(), got.size()) << where;
  if (maps.size() != got.size()) return true;
  // One unit of the last written digit; the translations after the one move c of the origin
  // that recognition may make: t' = t + (I - m)·c, c fitted by least squares.
  double n[3] = {0, 0, 0}, r[2] = {0, 0};  // normal equations (n0 n1; n1 n2)
  for (size_t k = 0; k < got.size(); ++k) {
    const CMatrix2& m = got[k]->geometry.m;
    const double a11 = 1 - m.a, a12 = -m.b, a21 = -m.c, a22 = 1 - m.d;
    const double y1 = got[k]->geometry.t.x - lines[k].numbers[4].value;
    const double y2 = got[k]->geometry.t.y - lines[k].numbers[5].value;
    n[0] += a11 * a11 + a21 * a21, n[1] += a11 * a12 + a21 * a22, n[2] += a12 * a12 + a22 * a22;
    r[0] += a11 * y1 + a21 * y2, r[1] += a12 * y1 + a22 * y2;
  }
  const double det = n[0] * n[2] - n[1] * n[1];
  const double cx = det != 0 ? (r[0] * n[2] - r[1] * n[1]) / det : 0;
  const double cy = det != 0 ? (n[0] * r[1] - n[1] * r[0]) / det : 0;
  // The move is fitted to all translations, so each may carry the unit of any.
  double translationUnit = 0;
  for (const FractintLine& line : lines)
    for (int c = 4; c < 6; ++c)
      if (line.numbers[c].decimals)
        translationUnit = std::max(translationUnit, std::pow(10.0, -line.numbers[c].decimals));
  for (size_t k = 0; k < got.size(); ++k) {
    const CAffineMap2& g = got[k]->geometry;
    const std::vector<Written>& w = lines[k].numbers;
    const double moved[] = {w[4].value + (1 - g.m.a) * cx - g.m.b * cy,
                            w[5].value - g.m.c * cx + (1 - g.m.d) * cy};
    const double values[] = {g.m.a, g.m.b, g.m.c, g.m.d, g.t.x, g.t.y};
    for (int c = 0; c < 6; ++c) {
      const double written = c < 4 ? w[c].value : moved[c - 4];
      const double unit = c >= 4          ? translationUnit
                          : w[c].decimals ? std::pow(10.0, -w[c].decimals)
                                          : 0;
      EXPECT_NEAR(written, values[c], unit + 1e-12 * (1 + std::fabs(written)))
          << where << " map " << k << " coefficient " << c << " read back";
    }
  }
  return true;
}

void RoundTrips(const std::string& text, const std::string& where, bool fractintMustRead) {
  std::vector<std::unique_ptr<CTile>> tiles = ReadTiles(text);
  int i = 0;
  for (std::unique_ptr<CTile>& tile : tiles) {
    const std::string label = where + " tile " + std::to_string(i++);
    InternalRoundTrip(*tile, label);
    const bool read = FractintRoundTrip(*tile, label);
    if (fractintMustRead) {
      EXPECT_TRUE(read) << label << ": the Fractint block is not recognised";
    }
  }
}

std::string Source(const std::string& relative) {
  return std::string(QUILTOR_TEST_DATA) + "/" + relative;
}

std::vector<std::string> FilesIn(const std::string& folder) {
  std::vector<std::string> files;
  for (const auto& entry : std::filesystem::directory_iterator(folder))
    if (entry.is_regular_file()) files.push_back(entry.path().string());
  std::sort(files.begin(), files.end());
  return files;
}

// A binary tile (two halvings and a quarter turn) in plane coefficients that no catalogue basis
// fits: the lattice found has the basis (0, -10.6; -10.6, 0), a mirror, and the origin moves
// to the fixed point of the second map.
const char kBinary[] =
    "binary {\r\n"
    "  0.5 0 0 0.5 -2.65 0 0.333333\r\n"
    "  0.5 0 0 0.5 2.65 0 0.333333\r\n"
    "  0 -0.5 0.5 0 5.3 7.95 0.333333\r\n"
    "}\r\n";

// The nine-digit square of thirds, sheared: x -> x/3 + (dx/3, (7.5 dx + dy)/3).
std::string ShearedSquare() {
  std::string text = "sheared {\r\n";
  for (int dx = -1; dx <= 1; ++dx) {
    for (int dy = -1; dy <= 1; ++dy) {
      char line[160];
      std::snprintf(line, sizeof line, "%.6f 0 0 %.6f %.6f %.6f 0.111111\r\n", 1.0 / 3, 1.0 / 3,
                    dx / 3.0, (7.5 * dx + dy) / 3.0);
      text += line;
    }
  }
  return text + "}\r\n";
}

}  // namespace

TEST(RoundTrip, TheBinaryTileKeepsItsTranslationsAndItsTurn) {
  std::vector<std::unique_ptr<CTile>> tiles = ReadTiles(std::string(kBinary));
  ASSERT_EQ(1u, tiles.size());
  CTile& tile = *tiles[0];
  ASSERT_TRUE(tile.IsExact());
  // Worked by hand: the second map is the anchor, its fixed point (5.3, 0) the new origin; the
  // first map's translation becomes -2.65 - 0.5·5.3 and the turn's (5.3, 7.95) - (-5.3, 2.65).
  const CAffineMap2 expected[] = {{CMatrix2(0.5, 0, 0, 0.5), CVector2(-5.3, 0)},
                                  {CMatrix2(0.5, 0, 0, 0.5), CVector2(0, 0)},
                                  {CMatrix2(0, -0.5, 0.5, 0), CVector2(0, 10.6)}};
  const std::optional<std::string> text = GetIfsText(tile, kFormatInternal);
  ASSERT_TRUE(text);
  EXPECT_NE(std::string::npos, text->find("U=matrix(0,-10.600000,-10.600000,0)")) << *text;
  std::vector<std::unique_ptr<CTile>> back = ReadTiles(*text);
  ASSERT_EQ(1u, back.size());
  for (const CTile* t : {&tile, back[0].get()}) {
    const std::vector<const CIfsMap*> maps = MapsOf(*t);
    ASSERT_EQ(3u, maps.size());
    for (size_t k = 0; k < 3; ++k) {
      const CAffineMap2& g = maps[k]->geometry;
      EXPECT_NEAR(expected[k].m.a, g.m.a, 1e-9) << k;
      EXPECT_NEAR(expected[k].m.b, g.m.b, 1e-9) << k;
      EXPECT_NEAR(expected[k].m.c, g.m.c, 1e-9) << k;
      EXPECT_NEAR(expected[k].m.d, g.m.d, 1e-9) << k;
      EXPECT_NEAR(expected[k].t.x, g.t.x, 1e-9) << k;
      EXPECT_NEAR(expected[k].t.y, g.t.y, 1e-9) << k;
    }
  }
  RoundTrips(kBinary, "binary", true);
}

TEST(RoundTrip, TheShearedSquareKeepsItsShear) {
  const std::string text = ShearedSquare();
  std::vector<std::unique_ptr<CTile>> tiles = ReadTiles(text);
  ASSERT_EQ(1u, tiles.size());
  CTile& tile = *tiles[0];
  ASSERT_TRUE(tile.IsExact());
  const std::optional<std::string> internal = GetIfsText(tile, kFormatInternal);
  ASSERT_TRUE(internal);
  std::vector<std::unique_ptr<CTile>> back = ReadTiles(*internal);
  ASSERT_EQ(1u, back.size());
  // The nine translations as written, to the recognition's fit of six decimals, before and
  // after the internal text.
  for (const CTile* t : {&tile, back[0].get()}) {
    int k = 0;
    for (const CIfsMap* map = t->maps; map; map = map->next, ++k) {
      const int dx = k / 3 - 1, dy = k % 3 - 1;
      EXPECT_NEAR(1.0 / 3, map->geometry.m.a, 1e-6) << k;
      EXPECT_NEAR(0, map->geometry.m.b, 1e-6) << k;
      EXPECT_NEAR(0, map->geometry.m.c, 1e-6) << k;
      EXPECT_NEAR(dx / 3.0, map->geometry.t.x, 1e-6) << k;
      EXPECT_NEAR((7.5 * dx + dy) / 3.0, map->geometry.t.y, 1e-6) << k;
    }
    EXPECT_EQ(9, k);
  }
  RoundTrips(text, "sheared", true);
}

TEST(RoundTrip, NearLatticeMapsBecomeTheLatticeMapsTheirTextDescribes) {
  // Within the derived group's tolerance of the twin dragon, off it for the recognition: one map
  // is 0.03 off, the other's translation off the lattice.
  const char text[] =
      "near {\n"
      "0.5 0.5 -0.5 0.5 0 0\n"
      "0.53 0.5 -0.5 0.5 0.5 -0.45\n"
      "}\n";
  std::vector<std::unique_ptr<CTile>> tiles = ReadTiles(std::string(text));
  ASSERT_EQ(1u, tiles.size());
  ASSERT_TRUE(tiles[0]->numberSystem);
  EXPECT_FALSE(tiles[0]->IsExact());
  RoundTrips(text, "near", false);
}

TEST(RoundTrip, NearLatticeMapsOnTheLatticeBecomeExact) {
  // The same 0.03 off, the translation on the lattice: the twin dragon itself, exactly.
  const char text[] =
      "near {\n"
      "0.5 0.5 -0.5 0.5 0 0\n"
      "0.53 0.5 -0.5 0.5 0.5 -0.5\n"
      "}\n";
  std::vector<std::unique_ptr<CTile>> tiles = ReadTiles(std::string(text));
  ASSERT_EQ(1u, tiles.size());
  const CTile& tile = *tiles[0];
  ASSERT_NE(nullptr, tile.numberSystem);
  EXPECT_TRUE(tile.IsExact());
  EXPECT_EQ(0.5, tile.maps->next->geometry.m.a);
  EXPECT_EQ(1, tile.maps->next->digit.x);
  EXPECT_EQ(0, tile.maps->next->digit.y);
}

TEST(RoundTrip, TestData) {
  for (const std::string& path : FilesIn(Source(""))) RoundTrips(ReadFile(path), path, false);
}

class CorpusRoundTrip : public testing::TestWithParam<const char*> {};

TEST_P(CorpusRoundTrip, EveryFileThatReads) {
  int files = 0;
  for (const std::string& path : FilesIn(Source("../../fuzz/corpus/") + GetParam())) {
    RoundTrips(ReadFile(path), path, false);
    ++files;
  }
  EXPECT_GT(files, 0);
}

INSTANTIATE_TEST_SUITE_P(Corpus, CorpusRoundTrip,
                         testing::Values("fuzz_read_internal", "fuzz_read_tiles",
                                         "fuzz_tile_pipeline"));

class CatalogueRoundTrip : public testing::TestWithParam<int> {};

TEST_P(CatalogueRoundTrip, EveryEntry) {
  const int digits = GetParam();
  CCandidateCatalogue catalogue;
  catalogue.Build(digits);
  ASSERT_GT(catalogue.count, 0);
  for (int i = 0; i < catalogue.count; ++i) {
    // As quiltor-cli new N I makes it.
    std::unique_ptr<CTile> tile = StandardTile(digits, i);
    if (!tile->maps) continue;
    tile->SetName("default");
    const std::string where = "entry " + std::to_string(digits) + "/" + std::to_string(i);
    InternalRoundTrip(*tile, where);
    EXPECT_TRUE(FractintRoundTrip(*tile, where)) << where << ": not recognised again";
  }
}

INSTANTIATE_TEST_SUITE_P(Digits, CatalogueRoundTrip, testing::Range(2, 26));
