#include "formats/InternalFormat.h"

#include <algorithm>
#include <cmath>
#include <cstring>
#include <string>

#include "core/LatticeHelpers.h"
#include "core/NumericCast.h"
#include "core/Tile.h"
#include "formats/TextParser.h"
#include "formats/TextWriter.h"

namespace {

constexpr char kSeparatorLine[] = "--------------------------";

// Tolerance of a system whose text held a non-integral matrix entry or digit.
constexpr double kInexactTolerance = 1e-7;

// Powers from 1000 on are taken for a misread line rather than a map.
constexpr int kPowerLimit = 1000;

void AppendSeparator(CIfsTextWriter& writer) { writer.AppendText(kSeparatorLine).AppendLineEnd(); }

void AppendMapLine(const CIfsMap& map, int n, bool exact, CIfsTextWriter& writer) {
  int k = map.element;
  bool reflected = false;
  if (n > 0) {
    k = map.element % n;
    if (k < 0) k += n;
    reflected = map.element >= n;
  }
  writer.AppendChar('m').AppendInt(map.index).AppendText("(x)=");
  if (k > 0) {
    writer.AppendChar('s');
    if (k > 1) writer.AppendChar('^').AppendInt(k);
    writer.AppendChar('*');
  }
  if (reflected) writer.AppendText("r*");
  if (map.power != 0) {
    writer.AppendChar('A');
    if (map.power != 1) writer.AppendChar('^').AppendInt(map.power);
  }
  writer.AppendText("(x+U(");
  if (exact) {
    writer.AppendInt(TruncToInt32(map.digit.x)).AppendChar(',');
    writer.AppendInt(TruncToInt32(map.digit.y));
  } else {
    writer.AppendReal(map.digit.x).AppendChar(',').AppendReal(map.digit.y);
  }
  writer.AppendText("))").AppendLineEnd();
}

void AppendSetLine(const CIfsSet& set, CIfsTextWriter& writer) {
  writer.AppendChar('s').AppendInt(set.index).AppendChar('=');
  for (const CIfsEdge* edge = set.edges; edge; edge = edge->next) {
    if (edge != set.edges) writer.AppendChar('+');
    writer.AppendChar('m').AppendInt(edge->map ? edge->map->index : edge->mapIndex);
    writer.AppendText("(s").AppendInt(edge->target ? edge->target->index : edge->targetIndex);
    writer.AppendChar(')');
    if (!edge->next) writer.AppendLineEnd();
  }
}

bool IsScalarExact(const CMatrix2& m) { return m.b == 0 && m.c == 0 && m.a == m.d; }

// --- reading ---

using Parser = CIfsTextParser;

// The first occurrence of word in [from, ...), or null.
const char* Find(const char* from, const char* word) {
  return from && *from ? std::strstr(from, word) : nullptr;
}

// Where the lines of a section that begins at first stop being read: the nearest keyword after
// the section's first character, or null ("none") unless "info" follows.
const char* SectionEnd(const char* first) {
  if (!first || !*first) return nullptr;
  const char* end = nullptr;
  for (const char* word : {"position", "sets", "maps", "info"}) {
    const char* p = std::strstr(first + 1, word);
    if (!p) {
      end = nullptr;
    } else if (!end || p < end) {
      end = p;
    }
  }
  return end;
}

bool AllFinite(const double* v, int count) {
  for (int i = 0; i < count; ++i) {
    if (!std::isfinite(v[i])) return false;
  }
  return true;
}

bool IsIntegral(double v) { return static_cast<double>(TruncToInt32(v)) == v; }

void ReadName(const char* text, CTile& tile) {
  const char* brace = std::strchr(text, '{');
  if (!brace) return;
  const char* start = Parser::LineStart(brace, text);
  const char* end = brace;
  while (start < end && Parser::IsBlank(*start)) ++start;
  while (end > start && Parser::IsBlank(end[-1])) --end;
  if (end > start) tile.SetName(start, static_cast<int>(end - start));
}

void ReadPosition(Parser& parser, const char* base, CTile& tile) {
  const char* keyword = Find(base, "position");
  if (!keyword) return;
  double values[3];
  const char* line = keyword;
  for (double& value : values) {
    line = Parser::NextLine(line);
    if (!*line || parser.ReadNumbers(line, 0) != 1) return;
    value = parser.numbers[0];
  }
  // A view that cannot be shown is not taken.
  if (!AllFinite(values, 3) || !(values[2] > 0)) return;
  tile.position.x = values[0];
  tile.position.y = values[1];
  tile.position.s = values[2];
}

// The four entries of a line "U=matrix(a,b,c,d)" as the writer writes a numeric basis; false
// for any other form (the textual basis, a damaged line).
bool ReadNumericBasis(const char* line, CMatrix2& u) {
  const char* word = Parser::FindInLine(line, "matrix(");
  if (!word) return false;
  const char* p = word + 7;
  const char* end = Parser::LineEnd(p);
  double v[4];
  for (int i = 0; i < 4; ++i) {
    const char* digits = *p == '-' || *p == '+' ? p + 1 : p;
    if (digits >= end || !((*digits >= '0' && *digits <= '9') || *digits == '.')) return false;
    p = Parser::ReadNumber(p, end, &v[i]);
    if (!p || p >= end || *p != (i < 3 ? ',' : ')')) return false;
    ++p;
  }
  if (!AllFinite(v, 4)) return false;
  u.Set(v[0], v[1], v[2], v[3]);
  return true;
}

// Whether u is a basis of the system: E, S and R taken to the plane with it and back come out
// as themselves, to the same integers in an exact system and within the tolerance otherwise. A
// singular or hopelessly conditioned u gives other matrices.
bool IsBasisOf(const CMatrix2& u, const CNumberSystem& system, bool exact) {
  const double det = u.Det();
  if (!std::isfinite(det) || det == 0) return false;
  CMatrix2 inverse = u;
  inverse.Invert();
  const double tolerance = exact ? 1e-6 : std::max(system.tolerance, kInexactTolerance);
  for (const CMatrix2& x : {system.expansion, system.rotation, system.reflection}) {
    const CMatrix2 back = inverse * (u * x * inverse) * u;
    const double entries[4][2] = {{back.a, x.a}, {back.b, x.b}, {back.c, x.c}, {back.d, x.d}};
    for (const auto& [got, want] : entries) {
      if (!(std::fabs(got - want) <= tolerance * (1 + std::fabs(want)))) return false;
    }
  }
  return true;
}

// What the writer writes between "U=matrix(" and ")" for the system's basis.
std::string BasisText(const CNumberSystem& system) {
  if (system.basisText[0]) return system.basisText;
  CIfsTextWriter writer;
  writer.AppendMatrix(system.basis);
  return writer.text;
}

// The U line, when it writes a basis other than the one the system computed: a recognised or
// derived basis is part of the tile (its maps' plane form), so it is taken when it is a basis
// of this system.
void ReadBasis(const char* line, CNumberSystem& system, bool exact) {
  const char* word = Parser::FindInLine(line, "matrix(");
  if (!word) return;
  const char* content = word + 7;
  const std::string computed = BasisText(system);
  if (std::strncmp(content, computed.c_str(), computed.size()) == 0 &&
      content[computed.size()] == ')')
    return;
  CMatrix2 u;
  if (!ReadNumericBasis(line, u) || !IsBasisOf(u, system, exact)) return;
  system.UpdateGeometry(&u);
}

bool StartsWith(const char* line, char c) {
  while (Parser::IsBlank(*line)) ++line;
  return *line == c;
}

// The A, s and r (or U) lines after "info", and the U line. Where one of the first three is
// missing or unreadable, or they make no number system, the place and the reason, as a
// failure in text.
CReadResult ReadNumberSystem(Parser& parser, const char* text, const char* base, CTile& tile,
                             bool& integral, bool& derived) {
  const char* keyword = Find(base, "info");
  if (!keyword)
    return ReadStoppedAt(text, nullptr,
                         "no \"info\" section: the matrices A, s and U must follow \"info\"");
  static const char* const names[] = {"A (the expansion)", "s (the rotation)", "r or U"};
  CMatrix2 m[3];
  bool basisLine = false;
  const char* line = keyword;
  for (int i = 0; i < 3; ++i) {
    line = Parser::NextLine(line);
    const char* word = Parser::FindInLine(line, "matrix");
    const bool read = word && parser.ReadNumbers(word, 4) == 4;
    if (!read || !AllFinite(parser.numbers.get(), 4)) {
      return ReadStoppedAt(text, *line ? line : nullptr,
                           std::string("expected the line of ") + names[i] +
                               " as \"matrix(a,b,c,d)\" with four numbers");
    }
    const double* v = parser.numbers.get();
    m[i].Set(v[0], v[1], v[2], v[3]);
    if (i == 2) basisLine = StartsWith(line, 'U');
    // The basis is no part of the group, so its entries say nothing about exactness.
    if (!basisLine && !parser.AllIntegral(4)) integral = false;
  }
  CTileCandidate candidate;
  candidate.expansion = m[0];
  candidate.rotation = m[1];
  // Without an r line the third matrix is the basis, which is no reflection whatever its
  // determinant (a textual basis such as "1,1/2,0,sqrt(3)/2" reads as 1,1,2,0).
  candidate.reflection = basisLine ? CMatrix2::Identity() : m[2];
  ClassifyGroup(candidate);
  CNumberSystem* system = new CNumberSystem();
  tile.AttachNumberSystem(system);
  bool built = system->BuildFromCandidate(candidate);
  // A derived system, written with its entries to six decimals, closes within the tolerance
  // it was derived with.
  if (!built && !integral && candidate.tolerance < kDerivedTolerance) {
    candidate.tolerance = kDerivedTolerance;
    built = derived = system->BuildFromCandidate(candidate);
  }
  if (!built) {
    return ReadStoppedAt(text, Parser::NextLine(keyword),
                         "these matrices make no lattice number system: A must be an expanding "
                         "integer matrix and s (and r) symmetries of the lattice that commute "
                         "with it");
  }
  const char* basis = basisLine ? line : Parser::NextLine(line);
  if (StartsWith(basis, 'U')) ReadBasis(basis, *system, integral);
  return ReadSucceeded();
}

void ReadSets(Parser& parser, const char* base, CTile& tile) {
  const char* keyword = Find(base, "sets");
  if (!keyword) return;
  const char* line = Parser::NextLine(keyword);
  const char* end = SectionEnd(line);
  for (; end && *line && line < end; line = Parser::NextLine(line)) {
    const int count = parser.ReadNumbers(line, 0);
    if (count <= 2 || count % 2 == 0 || !parser.AllIntegral(count)) break;
    CIfsSet* set = new CIfsSet();
    set->index = TruncToInt32(parser.numbers[0]);
    set->next = tile.sets;
    tile.sets = set;
    for (int i = 1; i + 1 < count; i += 2) {
      CIfsEdge* edge = new CIfsEdge();
      edge->mapIndex = TruncToInt32(parser.numbers[i]);
      edge->targetIndex = TruncToInt32(parser.numbers[i + 1]);
      edge->next = set->edges;
      set->edges = edge;
    }
    set->edges = ReverseEdgeList(set->edges);
  }
  tile.sets = ReverseSetList(tile.sets);
}

// The first number after position p on its line, or false when there is none.
bool NumberAfter(const char* p, double& value) {
  return Parser::ReadNumber(p, Parser::LineEnd(p), &value) != nullptr;
}

void ReadMaps(Parser& parser, const char* base, CTile& tile, bool& integral) {
  const char* keyword = Find(base, "maps");
  if (!keyword) return;
  const int order = tile.numberSystem ? tile.numberSystem->order : 0;
  const int n = order < 0 ? -order : order;
  const char* line = Parser::NextLine(keyword);
  const char* end = SectionEnd(line);
  for (; end && *line && line < end; line = Parser::NextLine(line)) {
    const int count = parser.ReadNumbers(line, 0);
    if (count < 3) continue;
    const double index = parser.numbers[0];
    const double tx = parser.numbers[count - 2];
    const double ty = parser.numbers[count - 1];
    if (!IsIntegral(index) || index < 0) continue;
    if (!std::isfinite(tx) || !std::isfinite(ty)) continue;
    int k = 0;
    if (const char* s = Parser::FindInLine(line, "s")) {
      double v = 0;
      k = 1;
      if (s[1] == '^' && NumberAfter(s + 1, v) && IsIntegral(v) && v >= 0) k = TruncToInt32(v);
    }
    int j = 0;
    if (const char* a = Parser::FindInLine(line, "A")) {
      double v = 0;
      j = 1;
      if (a[1] == '^' && NumberAfter(a + 1, v) && IsIntegral(v)) j = TruncToInt32(v);
    }
    const bool reflected = Parser::FindInLine(line, "r") != nullptr;
    if (j <= -kPowerLimit || j >= kPowerLimit || k >= n) continue;
    CIfsMap* map = new CIfsMap();
    map->element = reflected ? n + k : k;
    map->power = j;
    map->digit = CVector2(tx, ty);
    map->index = TruncToInt32(index);
    map->next = tile.maps;
    tile.maps = map;
    if (!IsIntegral(tx) || !IsIntegral(ty)) integral = false;
  }
  tile.maps = ReverseMapList(tile.maps);
}

// The index on the keyword's own line ("maps current=m0"); false when the line holds no single
// integral number.
bool CurrentIndex(Parser& parser, const char* base, const char* word, const char* text,
                  int& index) {
  const char* keyword = Find(base, word);
  if (!keyword) return false;
  const char* line = Parser::LineStart(keyword, text);
  if (parser.ReadNumbers(line, 0) != 1 || !parser.AllIntegral(1)) return false;
  index = TruncToInt32(parser.numbers[0]);
  return true;
}

// The line of a section (from its keyword) whose first number is index; null for none.
const char* LineOfIndex(Parser& parser, const char* keyword, int index) {
  if (!keyword) return nullptr;
  for (const char* line = Parser::NextLine(keyword); *line; line = Parser::NextLine(line)) {
    if (parser.ReadNumbers(line, 0) >= 1 && parser.numbers[0] == index) return line;
  }
  return nullptr;
}

// The first edge that ResolveIndexes could not resolve, at its set's line.
CReadResult UnresolvedEdge(Parser& parser, const char* text, const char* base, const CTile& tile) {
  const char* sets = Find(base, "sets");
  for (const CIfsSet* set = tile.sets; set; set = set->next) {
    for (const CIfsEdge* edge = set->edges; edge; edge = edge->next) {
      if (!FindMap(tile.maps, edge->mapIndex)) {
        return ReadStoppedAt(text, LineOfIndex(parser, sets, set->index),
                             "set s" + std::to_string(set->index) + " uses map m" +
                                 std::to_string(edge->mapIndex) + ", which is not among the maps");
      }
      if (!FindSet(tile.sets, edge->targetIndex)) {
        return ReadStoppedAt(text, LineOfIndex(parser, sets, set->index),
                             "set s" + std::to_string(set->index) + " leads to set s" +
                                 std::to_string(edge->targetIndex) +
                                 ", which is not among the sets");
      }
    }
  }
  return ReadStoppedAt(text, base, "the text does not describe a tile");
}

}  // namespace

bool WriteInternal(const CTile& tile, CIfsTextWriter& writer) {
  const CNumberSystem* system = tile.numberSystem;
  if (!system) return false;
  const int n = system->order < 0 ? -system->order : system->order;
  const bool exact = system->tolerance == 0;

  writer.AppendText(tile.Name()).AppendChar('{').AppendLineEnd();
  AppendSeparator(writer);
  writer.AppendText("position").AppendLineEnd();
  // Six decimals hold any view wider than a thousandth; a deeper zoom gets as many more as
  // keep six digits of its width and place its centre to a millionth of it, since six
  // decimals would write its width as 0 (which no reader takes) or lose where it looks.
  const double s = tile.position.s;
  int decimals = 6;
  if (s > 0 && s < 1e-3 && std::isfinite(s))
    decimals = std::min(330, 6 + static_cast<int>(std::ceil(-std::log10(s))));
  auto real = [&](double v) -> CIfsTextWriter& {
    return decimals == 6 ? writer.AppendReal(v) : writer.AppendRealDecimals(v, decimals);
  };
  writer.AppendText("x=");
  real(tile.position.x).AppendLineEnd();
  writer.AppendText("y=");
  real(tile.position.y).AppendLineEnd();
  writer.AppendText("s=");
  real(s).AppendLineEnd();
  AppendSeparator(writer);

  writer.AppendText("sets current=s");
  if (tile.currentSet) writer.AppendInt(tile.currentSet->index);
  writer.AppendLineEnd();
  for (const CIfsSet* set = tile.sets; set; set = set->next) AppendSetLine(*set, writer);
  AppendSeparator(writer);

  writer.AppendText("maps current=m");
  if (tile.currentMap) writer.AppendInt(tile.currentMap->index);
  writer.AppendLineEnd();
  for (const CIfsMap* map = tile.maps; map; map = map->next) {
    AppendMapLine(*map, n, exact, writer);
  }
  AppendSeparator(writer);

  writer.AppendText("info").AppendLineEnd();
  writer.AppendText("A=U*matrix(").AppendMatrix(system->expansion);
  writer.AppendText(")^(-1)*U^(-1)").AppendLineEnd();
  writer.AppendText("s=U*matrix(").AppendMatrix(system->rotation);
  writer.AppendText(")*U^(-1)").AppendLineEnd();
  if (!IsScalarExact(system->reflection)) {
    writer.AppendText("r=U*matrix(").AppendMatrix(system->reflection);
    writer.AppendText(")*U^(-1)").AppendLineEnd();
  }
  writer.AppendText("U=matrix(");
  if (system->basisText[0]) {
    writer.AppendText(system->basisText);
  } else {
    writer.AppendMatrix(system->basis);
  }
  writer.AppendChar(')').AppendLineEnd();
  writer.AppendChar('}');
  return true;
}

CReadResult ReadInternal(CIfsTextParser& parser, const char* text, CTile& tile) {
  tile.Clear();
  if (!text) return ReadStoppedAt("", nullptr, "no text");
  ReadName(text, tile);
  // Keywords are looked for below the header, so that a name such as "offsets" is no keyword.
  const char* base = text;
  if (const char* brace = std::strchr(text, '{')) base = Parser::NextLine(brace);

  ReadPosition(parser, base, tile);
  bool integral = true;
  bool derived = false;
  CReadResult system = ReadNumberSystem(parser, text, base, tile, integral, derived);
  if (!system.ok) return system;
  ReadSets(parser, base, tile);
  ReadMaps(parser, base, tile, integral);

  const char* maps = Find(base, "maps");
  if (!tile.maps) {
    return ReadStoppedAt(text, maps,
                         maps ? "no map line could be read after \"maps\" (each reads like "
                                "\"m0(x)=A(x+U(0,0))\", with a rotation inside the group)"
                              : "no \"maps\" section");
  }
  for (CIfsMap* map = tile.maps; map; map = map->next) {
    if (!tile.numberSystem->MapGeometry(*map)) {
      return ReadStoppedAt(text, LineOfIndex(parser, maps, map->index),
                           "map m" + std::to_string(map->index) +
                               " is no contraction of this number system (its power or digit)");
    }
  }
  if (!tile.ResolveIndexes()) return UnresolvedEdge(parser, text, base, tile);

  int index = 0;
  tile.currentMap = nullptr;
  if (CurrentIndex(parser, base, "maps", text, index)) tile.currentMap = FindMap(tile.maps, index);
  if (!tile.currentMap) tile.currentMap = tile.maps;
  tile.currentSet = nullptr;
  if (CurrentIndex(parser, base, "sets", text, index)) tile.currentSet = FindSet(tile.sets, index);
  if (!tile.currentSet) tile.currentSet = tile.sets;

  tile.Analyse();
  tile.LocateSets();
  // A derived group keeps the tolerance it closes within.
  tile.numberSystem->tolerance = integral ? 0.0 : derived ? kDerivedTolerance : kInexactTolerance;
  return ReadSucceeded();
}
