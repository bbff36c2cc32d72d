#include "exact/ExactAnalysis.h"

#include <algorithm>
#include <cmath>
#include <cstdio>
#include <cstdlib>
#include <map>
#include <memory>
#include <new>
#include <numeric>
#include <set>
#include <tuple>
#include <unordered_map>

#include "core/BoundaryBuilder.h"
#include "core/NumberSystem.h"
#include "core/NumericCast.h"
#include "core/PerronRoots.h"
#include "core/Tile.h"
#include "exact/CertifiedGrowth.h"
#include "exact/PointCount.h"

namespace {

// Largest part of the neighbour graph whose rate a neighbour's dimension takes from a polynomial.
constexpr int kNeighbourPolynomialSets = 40;

bool Cancelled(const CExactOptions& options) {
  return options.cancel && options.cancel->load(std::memory_order_relaxed);
}

// An integer below bound in magnitude (1e6 for the expansion, whose trace squared must fit).
bool Integral(double v, long long& out, double bound = 1e12) {
  if (!(std::fabs(v) < bound) || v != std::floor(v)) return false;
  out = static_cast<long long>(v);
  return true;
}

// Integers as integers, anything else with six decimals, as the tile texts write reals.
std::string Real(double x) {
  char text[64];
  if (std::fabs(x) < 2147483647.0 && static_cast<double>(TruncToInt32(x)) == x)
    std::snprintf(text, sizeof text, "%d", TruncToInt32(x));
  else
    std::snprintf(text, sizeof text, "%.6f", x);
  return text;
}

std::string Quoted(const std::string& text) {
  std::string out = "\"";
  for (char c : text) {
    if (c == '"' || c == '\\') out += '\\';
    if (static_cast<unsigned char>(c) < 32) continue;
    out += c;
  }
  return out + "\"";
}

// Sets of a list by position, so that the marks stay the other algorithms' scratch.
struct SetNumbers {
  std::vector<const CIfsSet*> sets;
  std::unordered_map<const CIfsSet*, int> number;
  explicit SetNumbers(const CIfsSet* head) {
    for (const CIfsSet* s = head; s; s = s->next) {
      number.emplace(s, static_cast<int>(sets.size()));
      sets.push_back(s);
    }
  }
  int Of(const CIfsSet* s) const {
    auto found = number.find(s);
    return found == number.end() ? -1 : found->second;
  }
};

// The part of a graph reached from one node: its strongly connected parts with a cycle, each
// as a graph of powers of its own.
std::vector<CPowerGraph> ReachedParts(const std::vector<std::vector<std::pair<int, int>>>& edges,
                                      const StrongParts& parts, int start,
                                      std::vector<int>* numbers = nullptr) {
  std::vector<char> reached(edges.size(), 0);
  std::vector<int> stack = {start};
  reached[static_cast<size_t>(start)] = 1;
  while (!stack.empty()) {
    const int v = stack.back();
    stack.pop_back();
    for (const auto& [to, power] : edges[static_cast<size_t>(v)])
      if (!reached[static_cast<size_t>(to)])
        reached[static_cast<size_t>(to)] = 1, stack.push_back(to);
  }
  std::vector<CPowerGraph> out;
  for (size_t p = 0; p < parts.members.size(); ++p) {
    if (!parts.cyclic[p] || !reached[static_cast<size_t>(parts.members[p].front())]) continue;
    std::unordered_map<int, int> local;
    for (int member : parts.members[p]) local.emplace(member, static_cast<int>(local.size()));
    CPowerGraph graph;
    graph.rows.resize(parts.members[p].size());
    for (int member : parts.members[p])
      for (const auto& [to, power] : edges[static_cast<size_t>(member)]) {
        auto found = local.find(to);
        if (found != local.end())
          graph.rows[static_cast<size_t>(local[member])].emplace_back(found->second, power);
      }
    out.push_back(std::move(graph));
    if (numbers) numbers->push_back(static_cast<int>(p));
  }
  return out;
}

StrongParts PartsOf(const std::vector<std::vector<std::pair<int, int>>>& edges) {
  WeightedGraph plain;
  plain.rows.resize(edges.size());
  for (size_t i = 0; i < edges.size(); ++i)
    for (const auto& [to, power] : edges[i]) plain.rows[i].emplace_back(to, 1.0);
  return FindStrongParts(plain);
}

std::string BallText(const arb_t x, slong digits) {
  char* text = arb_get_str(x, digits, 0);
  std::string out = text;
  flint_free(text);
  return out;
}

// "[m +/- r]" into m and r; an exact ball has no brackets and radius 0.
void SplitBall(const std::string& text, std::string& mid, std::string& rad) {
  const size_t sep = text.find(" +/- ");
  if (text.size() > 2 && text.front() == '[' && sep != std::string::npos) {
    mid = text.substr(1, sep - 1);
    rad = text.substr(sep + 5, text.size() - sep - 6);
  } else {
    mid = text;
    rad = "0";
  }
}

struct ItemGraph {
  std::vector<NeighbourType> types;
  std::vector<std::vector<std::pair<int, int>>> edges;  // (item, power)
  // The same edges with the maps that take a child's points to its parent's; false where a
  // map is not integral or too large to be written so.
  CPointGraph points;
  bool pointsKnown = true;
};

// x -> g E^-k (x + d) as n (x + d) / den with n = g adj (E^k), den = det E^k.
bool PointMapOf(const CNumberSystem& system, int element, int power, const CVector2& digit,
                CPointMap& out) {
  if (element < 0 || element >= system.elementCount || power <= -kPowerCount ||
      power >= kPowerCount)
    return false;
  const CMatrix2& e = system.powers[power < 0 ? -power : power].latticePower;
  const CMatrix2& g = system.elements[static_cast<size_t>(element)].latticeMatrix;
  long long m[4], h[4], d[2];
  if (!Integral(e.a, m[0]) || !Integral(e.b, m[1]) || !Integral(e.c, m[2]) ||
      !Integral(e.d, m[3]) || !Integral(g.a, h[0]) || !Integral(g.b, h[1]) ||
      !Integral(g.c, h[2]) || !Integral(g.d, h[3]) || !Integral(digit.x, d[0]) ||
      !Integral(digit.y, d[1]))
    return false;
  // Small enough that every product below fits, and the rational arithmetic stays cheap.
  const __int128 limit = static_cast<__int128>(1) << 40;
  for (long long v : m)
    if (v >= (1LL << 30) || v <= -(1LL << 30)) return false;
  for (long long v : h)
    if (v >= (1LL << 30) || v <= -(1LL << 30)) return false;
  long long inner[4] = {m[0], m[1], m[2], m[3]};
  out.den = 1;
  if (power > 0) {
    inner[0] = m[3], inner[1] = -m[1], inner[2] = -m[2], inner[3] = m[0];
    const __int128 det = static_cast<__int128>(m[0]) * m[3] - static_cast<__int128>(m[1]) * m[2];
    if (det >= limit || det <= -limit) return false;
    out.den = static_cast<int64_t>(det);
  }
  const __int128 n[4] = {
      static_cast<__int128>(h[0]) * inner[0] + static_cast<__int128>(h[1]) * inner[2],
      static_cast<__int128>(h[0]) * inner[1] + static_cast<__int128>(h[1]) * inner[3],
      static_cast<__int128>(h[2]) * inner[0] + static_cast<__int128>(h[3]) * inner[2],
      static_cast<__int128>(h[2]) * inner[1] + static_cast<__int128>(h[3]) * inner[3]};
  for (int i = 0; i < 4; ++i) {
    if (n[i] >= limit || n[i] <= -limit) return false;
    out.n[i] = static_cast<int64_t>(n[i]);
  }
  out.d[0] = d[0];
  out.d[1] = d[1];
  return out.den != 0;
}

ItemGraph ReadItems(const CBoundaryBuilder& builder, const CNumberSystem& system) {
  ItemGraph graph;
  const int count = builder.ItemCount();
  std::vector<std::pair<int64_t, int>> byState;
  for (int i = 0; i < count; ++i) {
    graph.types.push_back(builder.Items()[i].frame.type);
    byState.emplace_back(builder.Items()[i].frame.state.Index(), i);
  }
  std::sort(byState.begin(), byState.end());
  graph.edges.resize(static_cast<size_t>(count));
  graph.points.edges.resize(static_cast<size_t>(count));
  for (int i = 0; i < count; ++i) {
    const NeighbourItem& item = builder.Items()[i];
    for (int l = 0; l < item.linkCount; ++l) {
      const NeighbourLink& link = builder.Links()[item.firstLink + l];
      auto found =
          std::lower_bound(byState.begin(), byState.end(), std::make_pair(link.state.Index(), -1));
      if (found == byState.end() || found->first != link.state.Index()) continue;
      // A forward step applies the left piece's map, a reversed one the type's own map.
      const int power = link.map ? link.map->power : item.frame.type.K;
      graph.edges[static_cast<size_t>(i)].emplace_back(found->second, power);
      const NeighbourType& type = item.frame.type;
      CPointMap map;
      if (link.map ? PointMapOf(system, link.map->element, link.map->power, link.map->digit, map)
                   : PointMapOf(system, type.element, type.K, type.t, map))
        graph.points.edges[static_cast<size_t>(i)].emplace_back(found->second, map);
      else
        graph.pointsKnown = false;
    }
  }
  return graph;
}

// Hata's criterion, for the sets the current set reaches. Two pieces of a set meet exactly when
// their relative type has an infinite path of refinements, that is when the search recorded it.
// If the pieces of every reached set form a connected graph, every reached set is connected (the
// connected sets are closed under the set equations). If the current set's pieces fall apart into
// groups that do not meet, it is the disjoint union of their compact unions: not connected.
// Otherwise the test decides nothing.
void FindConnectedness(CBoundaryBuilder& builder, const CTile& tile, const ItemGraph& items,
                       CWorkBudget& work, CExactAnalysis& result) {
  if (!tile.currentSet) return;
  std::set<std::tuple<int, int, double, double, const CIfsSet*, const CIfsSet*>> alive;
  for (const NeighbourType& t : items.types) alive.insert({t.element, t.K, t.t.x, t.t.y, t.a, t.b});
  // A pair of pieces: its relative type and a look-up among the items.
  constexpr int64_t kPairWork = 200;
  bool overBudget = false;
  auto groupsOf = [&](const CIfsSet* set) {
    std::vector<const CIfsEdge*> pieces;
    for (const CIfsEdge* e = set->edges; e; e = e->next)
      if (e->map && e->target) pieces.push_back(e);
    const int64_t count = static_cast<int64_t>(pieces.size());
    if (!work.Take(kPairWork * (count * (count - 1) / 2 + 1))) {
      overBudget = true;
      return size_t{0};
    }
    std::vector<size_t> parent(pieces.size());
    std::iota(parent.begin(), parent.end(), size_t{0});
    auto root = [&](size_t v) {
      while (parent[v] != v) v = parent[v] = parent[parent[v]];
      return v;
    };
    auto piece = [](const CIfsEdge* e) {
      NeighbourPiece p;
      p.element = e->map->element;
      p.power = e->map->power;
      p.digit = e->map->digit;
      p.set = e->target;
      return p;
    };
    size_t groups = pieces.size();
    for (size_t i = 0; i < pieces.size(); ++i)
      for (size_t j = i + 1; j < pieces.size(); ++j) {
        NeighbourType type;
        builder.RelativeType(piece(pieces[i]), piece(pieces[j]), type);
        if (!alive.count({type.element, type.K, type.t.x, type.t.y, type.a, type.b})) continue;
        const size_t x = root(i), y = root(j);
        if (x != y) parent[x] = y, --groups;
      }
    return groups;
  };
  std::vector<const CIfsSet*> reached = {tile.currentSet};
  std::set<const CIfsSet*> seen = {tile.currentSet};
  for (size_t k = 0; k < reached.size(); ++k)
    for (const CIfsEdge* e = reached[k]->edges; e; e = e->next)
      if (e->target && seen.insert(e->target).second) reached.push_back(e->target);
  const std::string count =
      std::to_string(reached.size()) + (reached.size() == 1 ? " set" : " sets");
  auto leftOut = [&] {
    result.connectedTested = std::string("not tested: the pairs of pieces are ") + kOverBudget;
    result.warnings.push_back(std::string("connectedness was not tested: ") + kOverBudget);
  };
  const size_t own = groupsOf(tile.currentSet);
  if (overBudget) return leftOut();
  if (own > 1) {
    result.connectedKnown = true;
    result.connected = false;
    result.connectedTested =
        "the pieces of the current set s" + std::to_string(tile.currentSet->index) +
        ", joined where they meet: " + std::to_string(own) + " groups that do not meet";
    return;
  }
  for (const CIfsSet* set : reached) {
    const size_t groups = groupsOf(set);
    if (overBudget) return leftOut();
    if (groups > 1) {
      result.connectedTested = "the pieces of the " + count +
                               " the current set reaches: those of s" + std::to_string(set->index) +
                               " fall apart, which decides nothing for the current set";
      return;
    }
  }
  result.connectedKnown = true;
  result.connected = true;
  result.connectedTested =
      "the pieces of each of the " + count + " the current set reaches, joined where they meet";
}

void FindNeighbourList(const CTile& tile, const ItemGraph& items, const CExactOptions& options,
                       CWorkBudget& work, CExactAnalysis& result) {
  // Translations of a tile that is not exact are grid approximations: no list of lattice points.
  if (!tile.sets || tile.sets->next || !tile.currentSet || !tile.IsExact()) return;
  const CNumberSystem& system = *tile.numberSystem;
  const double det = system.expansion.Det(), trace = system.expansion.Trace();
  const StrongParts parts = PartsOf(items.edges);
  std::map<int, double> partRate;  // by first member
  // What one neighbour's walk over the graph of items costs, and its points' count.
  int64_t graphWork = static_cast<int64_t>(items.edges.size()) + 1;
  for (const auto& row : items.edges) graphWork += static_cast<int64_t>(row.size());
  result.hasNeighbours = true;
  for (size_t i = 0; i < items.types.size(); ++i) {
    if (Cancelled(options)) {
      result.cancelled = true;
      return;
    }
    if (!work.Take(graphWork)) {
      // A list with some neighbours left out would pass for the whole.
      result.hasNeighbours = false;
      result.neighbours.clear();
      result.vertexNeighbours = result.edgeNeighbours = result.contacts = 0;
      result.warnings.push_back(std::string("the neighbours were not listed: their kinds are ") +
                                kOverBudget);
      return;
    }
    const NeighbourType& t = items.types[i];
    if (t.K != 0 || t.element != 0 || t.a != tile.currentSet || t.b != tile.currentSet) {
      ++result.contacts;
      continue;
    }
    long long x, y;
    if (!Integral(t.t.x, x) || !Integral(t.t.y, y) || (x == 0 && y == 0)) {
      ++result.contacts;
      continue;
    }
    CExactNeighbour n;
    n.latticeX = x;
    n.latticeY = y;
    const CMatrix2& u = system.basis;
    n.planeX = u.a * t.t.x + u.b * t.t.y;
    n.planeY = u.c * t.t.x + u.d * t.t.y;
    // T and T + t meet in a finite set exactly when every cycle it reaches is a single loop
    // without branches: the number of pieces then stays bounded.
    std::vector<int> partNumbers;
    const std::vector<CPowerGraph> reached =
        ReachedParts(items.edges, parts, static_cast<int>(i), &partNumbers);
    double rate = 1.0;
    bool simple = true;
    for (size_t p = 0; p < reached.size(); ++p) {
      const CPowerGraph& part = reached[p];
      if (part.IsSimpleCycle()) continue;
      simple = false;
      auto known = partRate.find(partNumbers[p]);
      if (known == partRate.end()) {
        // The double bisection is good to about 1e-13; a small part's polynomial root to the
        // last bit, a large one's Perron-root bracket to about 1e-15 (its determinant would
        // cost more than the whole search).
        double value = PartRate(part, &work);
        CGrowthLimits limits;
        limits.bits = 80;
        limits.maxSets = kNeighbourPolynomialSets;
        limits.work = &work;
        CPartGrowth growth;
        EncloseRate(part, value, limits, growth);
        if (growth.ok) value = arf_get_d(arb_midref(growth.rate.v), ARF_RND_NEAR);
        known = partRate.emplace(partNumbers[p], value).first;
      }
      rate = std::min(rate, known->second);
    }
    n.edge = !simple;
    n.dimension = simple ? 0.0 : BoxDimension(rate, det, trace);
    n.points = !simple ? -1
               : items.pointsKnown && work.Take(graphWork)
                   ? CountPoints(items.points, static_cast<int>(i))
                   : -2;
    result.neighbours.push_back(n);
    (n.edge ? result.edgeNeighbours : result.vertexNeighbours)++;
  }
  std::sort(result.neighbours.begin(), result.neighbours.end(),
            [](const CExactNeighbour& a, const CExactNeighbour& b) {
              return a.latticeX != b.latticeX ? a.latticeX < b.latticeX : a.latticeY < b.latticeY;
            });
}

}  // namespace

std::string SetGraphDot(const CTile& tile, const std::string& title) {
  std::string out = "digraph " + Quoted(title) + " {\n";
  out += "  node [shape=circle];\n";
  for (const CIfsSet* s = tile.sets; s; s = s->next) {
    out += "  s" + std::to_string(s->index) + " [label=\"s" + std::to_string(s->index) + "\"";
    if (s == tile.currentSet) out += ", shape=doublecircle";
    out += "];\n";
  }
  for (const CIfsSet* s = tile.sets; s; s = s->next)
    for (const CIfsEdge* e = s->edges; e; e = e->next) {
      if (!e->map || !e->target) continue;
      const CIfsMap& m = *e->map;
      out += "  s" + std::to_string(s->index) + " -> s" + std::to_string(e->target->index) +
             " [label=\"m" + std::to_string(m.index) + " g" + std::to_string(m.element) +
             (m.power != 1 ? " k" + std::to_string(m.power) : std::string()) + " (" +
             Real(m.digit.x) + "," + Real(m.digit.y) + ")\"];\n";
    }
  return out + "}\n";
}

namespace {

// The certified growth and dimension of the boundary tile.
// projected: the program's dimension takes the growth of the projections along the strong
// eigenvector (core/Dimension.cpp), which the plain formula enclosed here does not cover.
void CertifyDimension(const CTile& boundary, const CExactOptions& options, bool projected,
                      CWorkBudget& work, CExactAnalysis& result) {
  const CNumberSystem& system = *boundary.numberSystem;
  long long e[4];
  if (!Integral(system.expansion.a, e[0], 1e6) || !Integral(system.expansion.b, e[1], 1e6) ||
      !Integral(system.expansion.c, e[2], 1e6) || !Integral(system.expansion.d, e[3], 1e6)) {
    result.warnings.push_back(
        "the expansion is not an integer matrix of moderate size: no certified dimension");
    result.method = "none";
    return;
  }
  const long long det = e[0] * e[3] - e[1] * e[2], trace = e[0] + e[3];
  const SetNumbers numbers(boundary.sets);
  std::vector<std::vector<std::pair<int, int>>> edges(numbers.sets.size());
  for (size_t i = 0; i < numbers.sets.size(); ++i)
    for (const CIfsEdge* edge = numbers.sets[i]->edges; edge; edge = edge->next)
      if (edge->map && numbers.Of(edge->target) >= 0)
        edges[i].emplace_back(numbers.Of(edge->target), edge->map->power);
  const int root = numbers.Of(boundary.currentSet);
  if (root < 0) return;
  const StrongParts parts = PartsOf(edges);
  std::vector<CPowerGraph> reached = ReachedParts(edges, parts, root);
  if (reached.empty()) {
    result.warnings.push_back("the boundary has no cycle: no certified dimension");
    result.method = "none";
    return;
  }
  std::vector<double> rates;
  double least = 2;
  const bool metBefore = work.met;
  work.met = false;
  for (const CPowerGraph& part : reached) {
    rates.push_back(PartRate(part, &work));
    if (rates.back() > 0) least = std::min(least, rates.back());
  }
  const bool ratesCut = work.met;
  work.met = work.met || metBefore;
  if (ratesCut) {
    // A rate cut short is only a bound: which part has the least would be a guess.
    result.warnings.push_back(std::string("the growth was not certified: the rates of the "
                                          "boundary's parts are ") +
                              kOverBudget);
    result.method = "none";
    return;
  }
  if (!(least <= 1)) {
    result.warnings.push_back("no part of the boundary has a rate");
    result.method = "none";
    return;
  }
  CGrowthLimits limits;
  limits.maxSets = options.maxPolynomialSets;
  limits.maxDegree = options.maxPolynomialDegree;
  limits.bits = static_cast<int>(options.digits * 3.33) + 64;
  limits.work = &work;
  // The root's rate is the least rate of the parts it reaches. Parts whose rate is not within a
  // millionth of the least are shown to be above it by the Perron root; the others are
  // enclosed, and the least of their balls is the root's.
  const double margin = least * (1 + 1e-6);
  CArf above(margin);
  std::vector<std::unique_ptr<CPartGrowth>> enclosed;
  bool proved = true;
  std::string failure;
  for (size_t p = 0; p < reached.size(); ++p) {
    if (Cancelled(options)) {
      result.cancelled = true;
      return;
    }
    if (rates[p] > margin || rates[p] < 0) {
      const int64_t before = work.left;
      if (ComparePerronWithOne(reached[p], above.v, 128, nullptr, &work) != -1) {
        proved = false;
        // Refused outright or cut short: either way the budget, not the part, decided.
        failure = work.left == 0 || work.left == before
                      ? std::string("the comparison of a part of the boundary is ") + kOverBudget
                      : "a part of the boundary could not be compared";
      }
      continue;
    }
    auto growth = std::make_unique<CPartGrowth>();
    EncloseRate(reached[p], rates[p], limits, *growth);
    result.partSets = std::max(result.partSets, reached[p].Size());
    if (!growth->ok) {
      proved = false;
      failure = growth->failure;
      continue;
    }
    enclosed.push_back(std::move(growth));
  }
  if (enclosed.empty() || !proved) {
    result.warnings.push_back("the growth could not be certified: " + failure);
    result.method = "none";
    return;
  }
  // The least of the balls holds the least rate. Its polynomial is proved when every part that
  // may hold the least (its ball meets the least's) has that same irreducible polynomial: the
  // least is then one of their rates.
  CArb rate;
  arb_set(rate.v, enclosed.front()->rate.v);
  for (const auto& growth : enclosed) arb_min(rate.v, rate.v, growth->rate.v, limits.bits + 64);
  const CPartGrowth* best = nullptr;
  bool samePolynomial = true;
  for (const auto& growth : enclosed) {
    if (!arb_overlaps(growth->rate.v, rate.v)) continue;
    if (!best) best = growth.get();
    if (!growth->hasPolynomial || !best->hasPolynomial ||
        !fmpz_poly_equal(growth->polynomial.v, best->polynomial.v))
      samePolynomial = false;
  }
  if (!best) best = enclosed.front().get();
  const bool withPolynomial = samePolynomial && best->hasPolynomial;
  const slong prec = limits.bits + 64;
  CArb rho, dimension;
  arb_inv(rho.v, rate.v, prec);
  DimensionBall(rate.v, det, trace, prec, dimension.v);
  result.hasPolynomial = withPolynomial;
  result.method = withPolynomial ? "polynomial" : "interval iteration";
  if (withPolynomial) {
    CPoly reversed;
    fmpz_poly_reverse(reversed.v, best->polynomial.v, fmpz_poly_length(best->polynomial.v));
    if (fmpz_sgn(fmpz_poly_lead(reversed.v)) < 0) fmpz_poly_neg(reversed.v, reversed.v);
    result.ratePolynomial = PolynomialText(best->polynomial.v, "x");
    result.growthPolynomial = PolynomialText(reversed.v, "rho");
    result.rateCoefficients = CoefficientTexts(best->polynomial.v);
    result.growthCoefficients = CoefficientTexts(reversed.v);
  } else {
    result.warnings.push_back(
        "no polynomial was found (" +
        (best->hasPolynomial ? std::string("parts of nearly equal growth") : best->failure) +
        "); the enclosure comes from interval iteration");
  }
  const slong shown = std::max<slong>(options.digits + 5, 20);
  result.rateEnclosure = BallText(rate.v, shown);
  result.growthEnclosure = BallText(rho.v, shown);
  result.dimensionText = BallText(dimension.v, shown);
  SplitBall(result.dimensionText, result.dimensionMidpoint, result.dimensionRadius);
  result.dimensionText = result.dimensionMidpoint + " +/- " + result.dimensionRadius;
  result.certified = arb_is_finite(dimension.v);
  // The digits the text guarantees: its radius, which covers the rounding of its midpoint,
  // against the midpoint.
  const long double mid = std::strtold(result.dimensionMidpoint.c_str(), nullptr);
  const long double rad = std::strtold(result.dimensionRadius.c_str(), nullptr);
  result.correctDigits = rad > 0 && mid != 0
                             ? static_cast<int>(std::floor(-std::log10(rad / std::fabs(mid))))
                             : static_cast<int>(shown);
  const CSetComponent* component = boundary.currentSet->component;
  if (component) {
    CArb widened, point;
    arb_set(widened.v, rate.v);
    mag_t extra;
    mag_init(extra);
    mag_set_d(extra, 1e-9);
    arb_add_error_mag(widened.v, extra);
    mag_clear(extra);
    arb_set_d(point.v, component->rate);
    if (!arb_contains(widened.v, point.v))
      result.warnings.push_back("FAULT: the program's rate " + std::to_string(component->rate) +
                                " lies outside the certified enclosure " + result.rateEnclosure);
  }
  if (projected) {
    result.warnings.push_back(
        "the dimension counts the growth of the boundary's projections along the strong "
        "eigenvector, which is not certified here (the plain formula would give " +
        result.dimensionText + "); the contacts' dimensions are not known either");
    // The plain formula overstates them as it does the boundary's.
    for (CExactNeighbour& n : result.neighbours)
      if (n.edge) n.dimension = -1;
    result.certified = false;
    result.dimensionText.clear();
    result.dimensionMidpoint.clear();
    result.dimensionRadius.clear();
    result.correctDigits = 0;
    result.method = result.hasPolynomial ? "polynomial (growth only)" : "none";
    return;
  }
  // Without a value of the program's there is nothing to compare.
  if (result.dimension >= 0) CompareWithDouble(result, result.dimension);
}

}  // namespace

std::unique_ptr<CTile> CopyTileAlone(const CTile& from, bool analyse) {
  // A number system of its own: reference counts are plain integers, and the copy may be worked
  // on (and freed) on another thread.
  CTileCopyOptions options;
  options.ownNumberSystem = true;
  options.name = true;
  options.position = true;
  options.firstWhereNoCurrent = true;
  options.analyse = analyse;
  return from.Copy(options);
}

std::string BoundarySystemDot(const CTile& original) {
  std::unique_ptr<CTile> tile = CopyTileAlone(original);
  if (!tile || !tile->sets || !tile->numberSystem) return "";
  CBoundaryBuilder builder;
  tile->boundaryDirty = true;
  if (!builder.Build(tile.get(), tile->currentSet) || !tile->boundary) return "";
  return SetGraphDot(*tile->boundary, std::string(tile->Name() ? tile->Name() : "") + " boundary");
}

namespace {

CExactAnalysis AnalyseWithin(const CTile& original, const CExactOptions& options) {
  CExactAnalysis result;
  if (original.Name()) result.name = original.Name();
  CWorkBudget work;
  work.left = std::max<int64_t>(options.workBudget, 0);
  std::unique_ptr<CTile> tile = CopyTileAlone(original);
  if (!tile || !tile->sets) {
    result.error = "the tile has no sets";
    return result;
  }
  result.setGraphDot = SetGraphDot(*tile, tile->Name() ? tile->Name() : "");
  if (!tile->numberSystem) {
    result.error = "the tile has no lattice number system";
    return result;
  }
  auto builder = std::make_unique<CBoundaryBuilder>();
  result.search = builder->FindNeighbours(tile.get(), tile->sets);
  if (builder->OutOfMemory()) {
    result.outOfMemory = true;
    result.error = CBoundaryBuilder::kNoMemoryReason;
    return result;
  }
  // A tile of the lattice meets some of its translates, so no neighbour at all means the maps
  // make no tile (they do not contract, say): nothing to list and no connectedness to tell.
  result.lattice = LatticeFacts(*tile);
  if (result.search.Counted() && result.search.items > 0) {
    const ItemGraph items = ReadItems(*builder, *tile->numberSystem);
    FindNeighbourList(*tile, items, options, work, result);
    FindConnectedness(*builder, *tile, items, work, result);
  } else if (result.search.Counted()) {
    result.warnings.push_back(
        "the neighbour search finds no neighbour: not a lattice tile; no neighbours or "
        "connectedness");
  } else if (!builder->OverlapReason().empty()) {
    std::string tilings;
    for (const CExactTiling& l : result.lattice.tilings)
      tilings += (tilings.empty() ? "" : ", ") + l.lattice;
    result.warnings.push_back("the tile " + builder->OverlapReason() + ": no tile of its lattice " +
                              result.lattice.lattice +
                              (tilings.empty() ? std::string()
                                               : "; it tiles by the sublattices " + tilings +
                                                     "; each is analysed on its own"));
  } else {
    result.warnings.push_back("the neighbour search fails (" +
                              std::to_string(result.search.SignedCount()) +
                              "): not a valid tile; no neighbours or connectedness");
  }
  if (Cancelled(options)) {
    result.cancelled = true;
    return result;
  }
  tile->boundaryDirty = true;
  if (!builder->Build(tile.get(), tile->currentSet) || !tile->boundary) {
    if (builder->OutOfMemory()) {
      result.outOfMemory = true;
      result.error = CBoundaryBuilder::kNoMemoryReason;
      return result;
    }
    result.error = builder->OverlapReason().empty()
                       ? "the boundary can't be built"
                       : "the tile " + builder->OverlapReason() + ": no boundary in its lattice";
    return result;
  }
  const CTile& boundary = *tile->boundary;
  result.boundaryDot =
      SetGraphDot(boundary, std::string(tile->Name() ? tile->Name() : "") + " boundary");
  for (const CIfsSet* s = boundary.sets; s; s = s->next) ++result.boundarySets;
  const CDimensionOutcome outcome = boundary.BoundaryDimensionOutcome();
  result.dimension = outcome.known ? outcome.value : -1;
  if (outcome.known) result.dimensionShown = DimensionDigits(outcome);
  if (!outcome.known)
    result.warnings.push_back(std::string("the program has no dimension: ") + outcome.reason);
  result.ok = true;
  if (boundary.currentSet && boundary.currentSet->component) {
    const CMatrix2& e = tile->numberSystem->expansion;
    const double plain = BoxDimension(boundary.currentSet->component->rate, e.Det(), e.Trace());
    CertifyDimension(boundary, options,
                     outcome.known && std::fabs(plain - result.dimension) > 1e-12, work, result);
  }
  result.overBudget = work.met;
  return result;
}

}  // namespace

CExactAnalysis AnalyseExact(const CTile& original, const CExactOptions& options) {
  try {
    return AnalyseWithin(original, options);
  } catch (const std::bad_alloc&) {
    // The tile is untouched: every step works on a private copy of it. The words need memory
    // too; the flag says it where they cannot be had.
    CExactAnalysis result;
    result.outOfMemory = true;
    try {
      result.error = "not enough memory for the certified analysis";
      if (original.Name()) result.name = original.Name();
    } catch (const std::bad_alloc&) {
    }
    return result;
  }
}

void CompareWithDouble(CExactAnalysis& result, double programValue) {
  result.agrees = false;
  if (!result.certified) return;
  // Long doubles hold the ball's ends far closer than the 1e-9 allowed.
  const long double mid = std::strtold(result.dimensionMidpoint.c_str(), nullptr);
  const long double rad = std::strtold(result.dimensionRadius.c_str(), nullptr);
  result.agrees = std::fabs(static_cast<long double>(programValue) - mid) <= rad + 1e-9L;
  if (!result.agrees) {
    char text[64];
    std::snprintf(text, sizeof text, "%.15f", programValue);
    result.warnings.push_back(std::string("FAULT: the program's dimension ") + text +
                              " differs from the certified " + result.dimensionText +
                              " by more than 1e-9");
  }
}

std::string ExactInfoLines(const CExactAnalysis& r) {
  std::string out = "growth-polynomial\t";
  if (r.hasPolynomial)
    out += "x: " + r.ratePolynomial + "; rho: " + r.growthPolynomial + "\n";
  else
    out += "none\n";
  out += "dimension-certified\t" + (r.certified ? r.dimensionText : std::string("none")) + "\n";
  if (r.hasNeighbours)
    out += "neighbour-kinds\tvertex=" + std::to_string(r.vertexNeighbours) +
           " edge=" + std::to_string(r.edgeNeighbours) + "\n";
  else
    out += "neighbour-kinds\tnone\n";
  out += std::string("connected\t") +
         (!r.connectedKnown ? "unknown"
          : r.connected     ? "yes"
                            : "no") +
         "\n";
  if (r.lattice.known && !r.lattice.tilings.empty()) {
    out += "tiling-lattices\t";
    for (size_t i = 0; i < r.lattice.tilings.size(); ++i) {
      const CExactTiling& l = r.lattice.tilings[i];
      out += (i ? "; " : "") + l.lattice + " vertex=" + std::to_string(l.vertices) +
             " edge=" + std::to_string(l.edges);
    }
    out += "\n";
  }
  return out;
}

std::string NeighbourTable(const CExactAnalysis& r) { return NeighbourTable(r.neighbours); }

std::string NeighbourTable(const std::vector<CExactNeighbour>& neighbours) {
  std::string out;
  for (const CExactNeighbour& n : neighbours) {
    char text[256];
    std::snprintf(text, sizeof text, "%lld\t%lld\t%.6f\t%.6f\t%s\t",
                  static_cast<long long>(n.latticeX), static_cast<long long>(n.latticeY),
                  n.planeX == 0 ? 0.0 : n.planeX, n.planeY == 0 ? 0.0 : n.planeY, n.Kind());
    out += text;
    if (n.dimension < 0) {
      out += "unknown";
    } else {
      std::snprintf(text, sizeof text, "%.15f", n.dimension);
      out += text;
    }
    out += n.points >= 0    ? "\tpoints=" + std::to_string(n.points)
           : n.points == -1 ? std::string("\tpoints=infinite")
                            : std::string("\tpoints=unknown");
    out += "\n";
  }
  return out;
}

std::string ExactFactsText(const CExactAnalysis& r) {
  std::string out = "Tile: " + r.name + "\n";
  if (!r.ok && r.error.size()) out += "Error: " + r.error + "\n";
  if (r.cancelled) out += "Cancelled.\n";
  if (r.hasPolynomial) {
    out += "Growth polynomial of the rate x: " + r.ratePolynomial + "\n";
    out += "Growth polynomial of rho = 1/x: " + r.growthPolynomial + "\n";
  } else if (r.ok) {
    out += "Growth polynomial: none found\n";
  }
  if (!r.growthEnclosure.empty()) out += "Growth factor rho: " + r.growthEnclosure + "\n";
  if (r.certified) {
    out += "Dimension (certified): " + r.dimensionText + "\n";
    out += "  " + std::to_string(r.correctDigits) + " correct digits, by " + r.method + "\n";
  }
  if (r.ok) {
    out += "Dimension (status bar): dim=" +
           (r.dimensionShown.empty() ? std::string("none") : r.dimensionShown) + "\n";
    out += "Boundary sets: " + std::to_string(r.boundarySets) + "\n";
  }
  out += "Neighbour search count: " + std::to_string(r.search.SignedCount());
  if (r.hasNeighbours)
    out += " (" + std::to_string(r.neighbours.size()) + " neighbours + " +
           std::to_string(r.contacts) + " contacts of a neighbour with a first-level piece)";
  out += "\n";
  if (r.hasNeighbours)
    out += "Neighbours: vertex=" + std::to_string(r.vertexNeighbours) +
           " edge=" + std::to_string(r.edgeNeighbours) + "\n";
  if (r.connectedKnown)
    out += std::string("Connected: ") + (r.connected ? "yes" : "no") + " (tested " +
           r.connectedTested + ")\n";
  if (r.lattice.known) {
    // Non-primitive digits make a tile of a proper sublattice, not of Z^2.
    out += "Lattice Z[E, D]: " + r.lattice.lattice + " (index " + std::to_string(r.lattice.index) +
           (r.lattice.index == 1 ? ", all of Z^2" : " in Z^2") + ")\n";
    if (r.lattice.measure > 0)
      out += "Measure: " + std::to_string(r.lattice.measure) + " cells of Z^2\n";
    if (!r.lattice.overlap.empty())
      out += "Not a tile of its lattice: it " + r.lattice.overlap + "\n";
    for (const CExactTiling& l : r.lattice.tilings)
      out += "Tiles by the sublattice " + l.lattice + ": vertex=" + std::to_string(l.vertices) +
             " edge=" + std::to_string(l.edges) + "\n";
  }
  for (const std::string& w : r.warnings) out += "Warning: " + w + "\n";
  if (r.hasNeighbours && !r.neighbours.empty()) {
    out += "\nlattice x\tlattice y\tplane x\tplane y\tkind\tdimension\tpoints\n";
    out += NeighbourTable(r);
  }
  return out;
}
