#include "formats/ExportFormats.h"

#include <cmath>
#include <string>
#include <vector>

#include "core/Tile.h"
#include "formats/TextWriter.h"

namespace {

int CountMaps(const CTile& tile) {
  int n = 0;
  for (const CIfsMap* map = tile.maps; map; map = map->next) ++n;
  return n;
}

// The rate of the first layer, or a negative value when the analysis has none.
double FirstRate(const CTile& tile) {
  if (!tile.components || tile.componentCount < 1) return -1;
  return tile.components[0].rate;
}

// Probability of a map in the Fractint block: rate^power. Without a usable rate (no number
// system, failed analysis) the maps are weighted by the area they keep, which is what the
// chaos game needs to fill the attractor evenly.
double Probability(const CIfsMap& map, double rate, double areaSum, int mapCount) {
  if (rate > 0 && std::isfinite(rate)) return std::exp2(map.power * std::log2(rate));
  const double area = std::fabs(map.geometry.m.Det());
  if (areaSum > 0 && std::isfinite(areaSum) && std::isfinite(area)) return area / areaSum;
  return mapCount > 0 ? 1.0 / mapCount : 0.0;
}

// The letters of the LSystem rules: "F", "G" and "X" are turtle commands.
constexpr char kLetters[] = "ABCDEHIJKLMNOPQRSTUVWYZabcdefghijklmnopqrstuvwxyz";
constexpr int kLetterCount = sizeof(kLetters) - 1;

// Digits far from the origin take one move per lattice step; an L-system longer than this
// (64 MiB) is of no use to anyone and is refused before it exhausts the memory.
constexpr double kTextLimit = 67108864;

bool AppendSteps(std::string& out, double v) {
  const double steps = std::ceil(std::fabs(v));
  if (!(steps + static_cast<double>(out.size()) <= kTextLimit)) return false;
  out.append(static_cast<size_t>(TruncToInt32(steps)), 'G');
  return true;
}

// Turtle moves for a lattice vector on the square (n = 4) or hexagonal (n = 6) lattice.
bool AppendMoves(std::string& out, const CVector2& v, int n) {
  const bool square = n == 4;
  if (v.x < 0) {
    out += square ? "++" : "+++";
    if (!AppendSteps(out, v.x)) return false;
    out += square ? "--" : "---";
  } else if (!AppendSteps(out, v.x)) {
    return false;
  }
  if (v.y < 0) {
    out += square ? "-" : "++";
    if (!AppendSteps(out, v.y)) return false;
    out += square ? "+" : "--";
  } else {
    out += square ? "+" : "-";
    if (!AppendSteps(out, v.y)) return false;
    out += square ? "-" : "+";
  }
  return true;
}

bool IsMultipleOfIdentity(const CMatrix2& m) { return m.b == 0 && m.c == 0 && m.a == m.d; }

// True when some cycle of the set graph has a total power of 0 or less: such a tile contracts
// nothing along the cycle, and rewriting it to powers 1 would never end. Bellman-Ford on the
// weights power·(V + 1) - 1, which are negative on a cycle exactly when its power sum is <= 0.
bool HasCycleWithoutContraction(CTile& tile) {
  std::vector<CIfsSet*> sets;
  for (CIfsSet* set = tile.sets; set; set = set->next) {
    set->mark = static_cast<int>(sets.size());
    sets.push_back(set);
  }
  const long long v = static_cast<long long>(sets.size());
  std::vector<long long> distance(sets.size(), 0);
  for (long long round = 0; round <= v; ++round) {
    bool changed = false;
    for (CIfsSet* set : sets) {
      for (const CIfsEdge* edge = set->edges; edge; edge = edge->next) {
        if (!edge->map || !edge->target) continue;
        const long long w = static_cast<long long>(edge->map->power) * (v + 1) - 1;
        long long& d = distance[static_cast<size_t>(edge->target->mark)];
        if (distance[static_cast<size_t>(set->mark)] + w < d) {
          d = distance[static_cast<size_t>(set->mark)] + w;
          changed = true;
        }
      }
    }
    if (!changed) return false;
  }
  return true;
}

}  // namespace

// Every maximal run of turns becomes its net turn modulo n, written the short way round.
std::string SimplifyTurns(const std::string& text, int n) {
  std::string out;
  out.reserve(text.size());
  size_t i = 0;
  while (i < text.size()) {
    if (text[i] != '+' && text[i] != '-') {
      out += text[i++];
      continue;
    }
    long long t = 0;
    while (i < text.size() && (text[i] == '+' || text[i] == '-')) t += text[i++] == '+' ? 1 : -1;
    if (n <= 0) continue;
    const long long r = (t < 0 ? -t : t) % n;
    if (r == 0) continue;
    if (2 * r > n)
      out.append(static_cast<size_t>(n - r), t > 0 ? '-' : '+');
    else
      out.append(static_cast<size_t>(r), t > 0 ? '+' : '-');
  }
  return out;
}

bool WriteFractint(CTile& tile, CIfsTextWriter& writer) {
  const size_t start = writer.text.size();
  if (tile.Name()) writer.AppendText(tile.Name());
  writer.AppendText("{").AppendText("\r\n");
  if (tile.sets && tile.sets->next) {
    writer.text.resize(start);
    return false;
  }
  // "inf" and "nan" read back as no number, so the block would hold other maps.
  for (const CIfsMap* map = tile.maps; map; map = map->next) {
    const CAffineMap2& g = map->geometry;
    for (double v : {g.m.a, g.m.b, g.m.c, g.m.d, g.t.x, g.t.y}) {
      if (!std::isfinite(v)) {
        writer.text.resize(start);
        return false;
      }
    }
  }
  writer.separator = ' ';
  const double rate = FirstRate(tile);
  const int mapCount = CountMaps(tile);
  double areaSum = 0;
  for (const CIfsMap* map = tile.maps; map; map = map->next)
    areaSum += std::fabs(map->geometry.m.Det());
  for (const CIfsMap* map = tile.maps; map; map = map->next) {
    const CAffineMap2& g = map->geometry;
    writer.AppendReal(g.m.a).AppendChar(writer.separator).AppendReal(g.m.b);
    writer.AppendChar(writer.separator).AppendReal(g.m.c).AppendChar(writer.separator);
    writer.AppendReal(g.m.d).AppendChar(' ').AppendReal(g.t.x).AppendChar(writer.separator);
    writer.AppendReal(g.t.y).AppendChar(' ');
    writer.AppendReal(Probability(*map, rate, areaSum, mapCount)).AppendText("\r\n");
  }
  writer.AppendText("}").AppendText("\r\n");
  return true;
}

bool WriteOrnavex(CTile& tile, CIfsTextWriter& writer) {
  const long double z = -1.05L * (tile.position.s * 0.75L * 0.5L) / std::tan(0.78789815L);
  writer.AppendText("camera position (").AppendReal(tile.position.x).AppendText(",");
  writer.AppendReal(tile.position.y).AppendText(",").AppendReal(static_cast<double>(z));
  writer.AppendText(") direction(0,0,1) vertical(0,1,0) fov(90);\r\n");
  writer.AppendText("light color(1,1,1,.4) direction(0, 0,1) shadows(0);\r\n\r\n\r\n");
  for (const CIfsMap* map = tile.maps; map; map = map->next) {
    writer.AppendText("m").AppendInt(map->index).AppendText(":=affine2d(");
    writer.AppendMatrix(map->geometry.m).AppendText(",").AppendReal(map->geometry.t.x);
    writer.AppendText(",").AppendReal(map->geometry.t.y).AppendText(");\r\n");
  }
  writer.AppendText("\r\n");
  for (const CIfsSet* set = tile.sets; set; set = set->next) {
    writer.AppendText("set s").AppendInt(set->index).AppendText("=");
    for (const CIfsEdge* edge = set->edges; edge; edge = edge->next) {
      if (edge != set->edges) writer.AppendText("+");
      writer.AppendText("m").AppendInt(edge->map ? edge->map->index : edge->mapIndex);
      writer.AppendText("(s").AppendInt(edge->target ? edge->target->index : edge->targetIndex);
      writer.AppendText(")");
    }
    // Also for a set without edges: otherwise the next statement would run into this one.
    writer.AppendText(";\r\n");
  }
  const CIfsSet* current = tile.currentSet ? tile.currentSet : tile.sets;
  writer.AppendText("build s").AppendInt(current ? current->index : 0).AppendText(";\r\n");
  return true;
}

bool WriteLSystem(CTile& tile, CIfsTextWriter& writer) {
  const CNumberSystem* system = tile.numberSystem;
  if (!system || !system->IsExact()) return false;
  const int n = system->order < 0 ? -system->order : system->order;
  if (n != 4 && n != 6) return false;
  std::unique_ptr<CTile> copy = tile.Copy();
  if (!copy || HasCycleWithoutContraction(*copy) || !copy->NormalisePowers()) return false;

  int letterIndex = 0;
  for (CIfsSet* set = copy->sets; set; set = set->next) {
    if (letterIndex >= kLetterCount - 1) return false;  // the next letter would be "z"
    set->mark = kLetters[letterIndex++];
  }
  const CMatrix2& e = system->expansion;
  bool reflectionMarker = false;
  if (!IsMultipleOfIdentity(e)) {
    for (const CIfsMap* map = copy->maps; map; map = map->next)
      if (map->element >= n) reflectionMarker = true;
  }
  const bool reverses = e.Det() < 0;

  std::string out;
  if (tile.Name()) out += tile.Name();
  out += "{\r\n\tAngle ";
  out += std::to_string(n);
  out += "\r\n\tAxiom ";
  const CIfsSet* axiom = copy->currentSet ? copy->currentSet : copy->sets;
  if (axiom) out += static_cast<char>(axiom->mark);
  for (const CIfsSet* set = copy->sets; set; set = set->next) {
    out += "\r\n\t";
    out += static_cast<char>(set->mark);
    out += '=';
    for (const CIfsEdge* edge = set->edges; edge; edge = edge->next) {
      const CIfsMap* map = edge->map;
      if (!map || !edge->target || map->element < 0 || map->element >= system->elementCount)
        return false;
      const int h = system->Conjugate(map->element, 1);
      if (h < 0 || h >= system->elementCount) return false;
      out += '[';
      if (reverses) out += '!';
      if (!AppendMoves(out, system->elements[h].latticeMatrix * map->digit, n)) return false;
      out.append(static_cast<size_t>(h % n), '+');
      if (h >= n) {
        if (reflectionMarker) out += 'X';
        out += '!';
      }
      out += static_cast<char>(edge->target->mark);
      out += "F]";
    }
  }
  if (reflectionMarker) out += "\r\n\tX=X+";
  out += "\r\n\tF=";
  out += "\r\n\tG=";
  if (reverses) out += '!';
  if (!AppendMoves(out, e * CVector2(1, 0), n)) return false;
  if (reverses) out += '!';
  out += "\r\n}\r\n";
  writer.AppendText(SimplifyTurns(out, n).c_str());
  return true;
}
