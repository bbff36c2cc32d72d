/*
 * Retraces the reading of an internal-format text step by step and turns the first step that fails
 * into a place in the text and a message. The three matrix lines after "info" are parsed here and
 * tried as a number system; only when they pass is the whole text given to the parser, and the
 * tile it leaves is searched for missing maps, unusable maps and dangling edges. The order
 * matters, since the later checks presume that the matrices were good. One parser serves all
 * steps, so its number buffer holds only the latest line read.
 */
#include "ui/ReadDiagnosis.h"

#include <cmath>
#include <cstring>
#include <memory>

#include "core/LatticeHelpers.h"
#include "core/NumberSystem.h"
#include "core/NumericCast.h"
#include "core/Tile.h"
#include "formats/TextParser.h"

namespace {

using Parser = CIfsTextParser;

CReadFailure At(const char* text, const char* p, std::string why) {
  CReadFailure failure;
  // A null place stands for the end of the text, which lets callers pass on a failed search
  // unchecked.
  if (!p) p = text + std::strlen(text);
  failure.offset = static_cast<int>(p - text);
  for (const char* q = text; q < p; ++q) {
    if (*q == '\n') {
      ++failure.line;
      failure.column = 1;
    } else if (*q != '\r') {
      ++failure.column;
    }
  }
  const char* end = Parser::LineEnd(p);
  failure.length = static_cast<int>(end - p);
  failure.why = std::move(why);
  return failure;
}

bool AllFinite(const double* v, int count) {
  for (int i = 0; i < count; ++i)
    if (!std::isfinite(v[i])) return false;
  return true;
}

// The line of a section (from its keyword) whose first number is index; null for none.
const char* LineOfIndex(Parser& parser, const char* keyword, int index) {
  // A section that was not found arrives here as null, and At then reports the end of the text.
  if (!keyword) return nullptr;
  for (const char* line = Parser::NextLine(keyword); *line; line = Parser::NextLine(line)) {
    if (parser.ReadNumbers(line, 0) >= 1 && parser.numbers[0] == index) return line;
  }
  return nullptr;
}

}  // namespace

CReadFailure DiagnoseInternalText(const std::string& source) {
  const char* text = source.c_str();
  Parser parser;
  const char* base = text;
  // The search starts below the line of the first '{', so an "info" in the heading is not taken
  // for the section. Without a brace it starts at the top.
  if (const char* brace = std::strchr(text, '{')) base = Parser::NextLine(brace);

  const char* info = *base ? std::strstr(base, "info") : nullptr;
  if (!info)
    return At(text, nullptr, "no \"info\" section: the matrices A, s and U must follow \"info\"");
  const char* names[] = {"A (the expansion)", "s (the rotation)", "r or U"};
  double values[3][4] = {};
  bool basisLine = false;
  const char* line = info;
  for (int i = 0; i < 3; ++i) {
    line = Parser::NextLine(line);
    const char* word = Parser::FindInLine(line, "matrix");
    if (!word || parser.ReadNumbers(word, 4) != 4 || !AllFinite(parser.numbers.get(), 4)) {
      return At(text, *line ? line : nullptr,
                std::string("expected the line of ") + names[i] +
                    " as \"matrix(a,b,c,d)\" with four numbers");
    }
    // Copied out at once, because the next ReadNumbers call replaces the parser's numbers.
    for (int k = 0; k < 4; ++k) values[i][k] = parser.numbers[k];
    if (i == 2) {
      const char* p = line;
      while (Parser::IsBlank(*p)) ++p;
      // A third line starting with 'U' gives a basis, not a symmetry, so the candidate below gets
      // the identity as its reflection.
      basisLine = *p == 'U';
    }
  }
  CTileCandidate candidate;
  candidate.expansion.Set(values[0][0], values[0][1], values[0][2], values[0][3]);
  candidate.rotation.Set(values[1][0], values[1][1], values[1][2], values[1][3]);
  candidate.reflection = basisLine
                             ? CMatrix2::Identity()
                             : CMatrix2(values[2][0], values[2][1], values[2][2], values[2][3]);
  ClassifyGroup(candidate);
  {
    std::unique_ptr<CNumberSystem> system(new CNumberSystem());
    if (!system->BuildFromCandidate(candidate)) {
      return At(text, Parser::NextLine(info),
                "these matrices make no lattice number system: A must be an expanding integer "
                "matrix and s (and r) symmetries of the lattice that commute with it");
    }
  }

  // The reader's own verdict on the rest, from what it leaves in a tile.
  CTile tile;
  tile.Init();
  // The result is not looked at; the checks below go by what the tile holds afterwards.
  parser.ReadInternal(text, tile);
  const char* maps = std::strstr(base, "maps");
  const char* sets = std::strstr(base, "sets");
  if (!tile.maps) {
    return At(text, maps,
              maps ? "no map line could be read after \"maps\" (each reads like "
                     "\"m0(x)=A(x+U(0,0))\", with a rotation inside the group)"
                   : "no \"maps\" section");
  }
  for (CIfsMap* map = tile.maps; map; map = map->next) {
    if (tile.numberSystem && !tile.numberSystem->MapGeometry(*map)) {
      return At(text, LineOfIndex(parser, maps, map->index),
                "map m" + std::to_string(map->index) +
                    " is no contraction of this number system (its power or digit)");
    }
  }
  for (CIfsSet* set = tile.sets; set; set = set->next) {
    for (CIfsEdge* edge = set->edges; edge; edge = edge->next) {
      const char* where = LineOfIndex(parser, sets, set->index);
      // The map is checked before the target, so an edge with both wrong is reported for its map.
      if (!FindMap(tile.maps, edge->mapIndex)) {
        return At(text, where,
                  "set s" + std::to_string(set->index) + " uses map m" +
                      std::to_string(edge->mapIndex) + ", which is not among the maps");
      }
      if (!FindSet(tile.sets, edge->targetIndex)) {
        return At(text, where,
                  "set s" + std::to_string(set->index) + " leads to set s" +
                      std::to_string(edge->targetIndex) + ", which is not among the sets");
      }
    }
  }
  // Reached when no check above found a cause, for instance when the maps are usable but there are
  // no sets.
  return At(text, base, "the text does not describe a tile");
}
