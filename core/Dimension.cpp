#include <algorithm>
#include <cfloat>
#include <cmath>
#include <cstdint>
#include <cstdio>
#include <numeric>
#include <string>
#include <unordered_map>
#include <vector>

#include "core/NumberSystem.h"
#include "core/PerronRoots.h"
#include "core/Tile.h"

double BoxDimension(double rate, double determinant, double trace) {
  if (!(rate >= 0.00001)) return -1.0;  // also a rate that is NaN
  double discriminant = trace * trace - 4.0 * determinant;
  // Complex or equal eigenvalues: one modulus, a similarity in disguise.
  if (discriminant <= 0.00001) return -2.0 * std::log(rate) / std::log(std::fabs(determinant));
  double s = std::sqrt(discriminant);
  double r = std::fabs((std::fabs(trace) + s) / (2.0 * determinant));
  if (rate >= r) return std::log(rate) / std::log(r);
  return std::log(rate / r) / std::log(std::fabs((std::fabs(trace) - s) / (2.0 * determinant))) +
         1.0;
}

// The box dimension of a self-affine boundary whose expansion has two real eigenvalues
// |ls| > |lw| > 1. A piece of level n, E^-n B_j, is |lw|^-n long along the weak eigenvector and
// |ls|^-n wide, so at scale |ls|^-n it takes as many boxes as the projection pi(B_j) of B_j along
// the strong eigenvector onto the weak one needs at scale (|lw|/|ls|)^n. With rho_C pieces per
// level in a strongly connected part C and e_C the box dimension of the projection of its sets,
//   N(|ls|^-n) ~ rho_C^n (|ls|/|lw|)^(n e_C),  dim = ln rho_C / ln|ls| + e_C (1 - ln|lw| / ln|ls|),
// the largest over the parts the root reaches. The plain formula takes e = min(1, ln rho / ln|lw|),
// which holds unless projected pieces coincide: then e = ln rho_pi / ln|lw|, rho_pi the growth of
// the projected pieces counted once each.
//
// The projected system is graph-directed self-similar on the line: pi(x) = l x with l the left
// eigenvector of lw, and pi(g E^-k (x + d)) = s_g lw^-k (pi(x) + l d) where l g = s_g l. Two
// projected paths coincide exactly when the difference of their translations vanishes; for an
// irrational lw that needs the lattice difference itself to vanish (no lattice vector lies on an
// irrational eigenline), so only the plane's own coincidences count and the plain formula stands.
// For integer eigenvalues l is an integer vector and every projected translation an integer,
// and a piece sigma lw^-n (u + a) of level n sits at p = sigma a; an edge (s, c) of power one
// takes it to lw p + sigma' c with sigma' = sigma s. The pieces at and near p, within w of it,
// determine those near lw p + r (0 <= r < |lw|) once w >= 1 + C / (|lw| - 1), C the largest |c|;
// so the windows of 2w + 1 positions with the set of (sign, node) pieces at each form a finite
// automaton, each window of level n + 1 has one parent, and the pieces of level n grow as its
// paths do: rho_pi is the automaton's Perron root.
namespace {

struct ProjectedEdge {
  int to = 0;
  int sign = 1;
  int power = 1;
  int64_t shift = 0;  // l d
};

bool MulAdd(int64_t a, int64_t b, int64_t c, int64_t& out) {
  int64_t product;
  return !__builtin_mul_overflow(a, b, &product) && !__builtin_add_overflow(product, c, &out);
}

bool Power(int64_t base, int k, int64_t& out) {
  out = 1;
  for (int i = 0; i < k; ++i)
    if (__builtin_mul_overflow(out, base, &out)) return false;
  return true;
}

// Work allowed to the automaton of windows, in words of windows made and pieces moved: a few
// seconds. Random digits of diag(2, 4) or diag(2, 6) reach millions of windows of a kilobyte.
constexpr int64_t kProjectedWork = int64_t{1} << 30;

// Growth rate of the distinct pieces of the projected system from one node (power-one edges);
// false with tooLarge set where the automaton exceeds its reach, its states or its work.
bool ProjectedGrowth(const std::vector<std::vector<ProjectedEdge>>& graph, int start,
                     int64_t lambda, double& growth, bool& tooLarge) {
  tooLarge = false;
  const int nodes = static_cast<int>(graph.size());
  int64_t largest = 0;
  for (const auto& row : graph)
    for (const ProjectedEdge& edge : row)
      largest = std::max<int64_t>(largest, std::llabs(edge.shift));
  const int64_t base = std::llabs(lambda);
  const int64_t reach = 1 + (largest + base - 2) / (base - 1);
  if (reach > 64) return tooLarge = true, false;
  const int width = static_cast<int>(2 * reach + 1);
  const int pieceWords = (2 * nodes + 63) / 64;
  const size_t stateWords = static_cast<size_t>(width) * static_cast<size_t>(pieceWords);
  // A window: for each offset, a bit per (sign, node).
  using Window = std::vector<uint64_t>;
  struct WindowHash {
    size_t operator()(const Window& w) const {
      uint64_t h = 1469598103934665603ull;
      for (uint64_t x : w) h = (h ^ x) * 1099511628211ull;
      return static_cast<size_t>(h ^ (h >> 29));
    }
  };
  std::unordered_map<Window, int, WindowHash> numbers;
  std::vector<Window> states;
  // Level 0: the one piece, seen from every window centre within reach of it. Bit 2 node +
  // (sign < 0) of the offset's word run.
  const size_t startBit = static_cast<size_t>(2 * start);
  for (int64_t centre = -reach; centre <= reach; ++centre) {
    Window first(stateWords, 0);
    first[static_cast<size_t>(reach - centre) * static_cast<size_t>(pieceWords) + startBit / 64] |=
        1ull << (startBit % 64);
    numbers.emplace(first, static_cast<int>(states.size()));
    states.push_back(first);
  }
  WeightedGraph automaton;
  constexpr size_t kMaxStates = 200000;
  int64_t work = 0;
  for (size_t current = 0; current < states.size(); ++current) {
    work += static_cast<int64_t>(stateWords) * (base + 1);
    if (work > kProjectedWork) return tooLarge = true, false;
    const Window here = states[current];
    std::vector<Window> children(static_cast<size_t>(base), Window(stateWords, 0));
    for (int o = 0; o < width; ++o) {
      const int64_t offset = o - reach;
      for (int word = 0; word < pieceWords; ++word) {
        uint64_t bits = here[static_cast<size_t>(o) * static_cast<size_t>(pieceWords) +
                             static_cast<size_t>(word)];
        while (bits) {
          const int bit = word * 64 + __builtin_ctzll(bits);
          bits &= bits - 1;
          const int node = bit / 2;
          const int sign = bit % 2 ? -1 : 1;
          work += static_cast<int64_t>(graph[static_cast<size_t>(node)].size()) * base;
          for (const ProjectedEdge& edge : graph[static_cast<size_t>(node)]) {
            const int childSign = sign * edge.sign;
            const int64_t moved = lambda * offset + childSign * edge.shift;
            for (int64_t r = 0; r < base; ++r) {
              const int64_t to = moved - r;
              if (to < -reach || to > reach) continue;
              const size_t childBit = static_cast<size_t>(2 * edge.to + (childSign < 0 ? 1 : 0));
              children[static_cast<size_t>(r)]
                      [static_cast<size_t>(to + reach) * static_cast<size_t>(pieceWords) +
                       childBit / 64] |= 1ull << (childBit % 64);
            }
          }
        }
      }
    }
    automaton.rows.resize(states.size());
    for (Window& child : children) {
      if (std::all_of(child.begin(), child.end(), [](uint64_t x) { return x == 0; })) continue;
      auto [it, added] = numbers.emplace(child, static_cast<int>(states.size()));
      if (added) {
        if (states.size() >= kMaxStates) return tooLarge = true, false;
        states.push_back(child);
      }
      automaton.rows[current].emplace_back(it->second, 1.0);
    }
  }
  automaton.rows.resize(states.size());
  const StrongParts parts = FindStrongParts(automaton);
  growth = 1.0;
  for (size_t p = 0; p < parts.members.size(); ++p)
    if (parts.cyclic[p])
      growth = std::max(growth, PartPerronRoot(automaton, parts, static_cast<int>(p)));
  return std::isfinite(growth);
}

// The growth rho = 1 / x of a strongly connected part: x in (0, 1] is where the part's matrix of
// x^power has Perron root 1.
double PartGrowth(const std::vector<std::vector<std::pair<int, int>>>& powers,
                  const std::vector<int>& members) {
  std::vector<int> local(powers.size(), -1);
  for (size_t i = 0; i < members.size(); ++i)
    local[static_cast<size_t>(members[i])] = static_cast<int>(i);
  auto rootAt = [&](double x) {
    WeightedGraph graph;
    graph.rows.resize(members.size());
    for (size_t i = 0; i < members.size(); ++i)
      for (const auto& [to, power] : powers[static_cast<size_t>(members[i])]) {
        const int j = local[static_cast<size_t>(to)];
        if (j >= 0) graph.rows[i].emplace_back(j, std::pow(x, power));
      }
    const StrongParts parts = FindStrongParts(graph);
    double root = 0;
    for (size_t p = 0; p < parts.members.size(); ++p)
      if (parts.cyclic[p]) root = std::max(root, PartPerronRoot(graph, parts, static_cast<int>(p)));
    return root;
  };
  double low = 0, high = 1;
  if (!(rootAt(1.0) >= 1)) return -1;
  for (int step = 0; step < 200 && high - low > 1e-16; ++step) {
    const double mid = (low + high) / 2;
    (rootAt(mid) >= 1 ? high : low) = mid;
  }
  return 1 / high;
}

// The dimension with the projections' own growth, when the expansion has integer eigenvalues of
// different moduli and every map keeps the projection's line; false where it does not apply, and
// false with tooLarge set where it applies but its automaton is too large to be made.
bool ProjectedDimension(const CTile& tile, double& dimension, bool& tooLarge) {
  tooLarge = false;
  const CNumberSystem& system = *tile.numberSystem;
  const CMatrix2& e = system.expansion;
  int64_t a, b, c, d;
  auto integral = [](double v, int64_t& out) {
    if (!(std::fabs(v) < 1e6) || v != std::floor(v)) return false;
    out = static_cast<int64_t>(v);
    return true;
  };
  if (!integral(e.a, a) || !integral(e.b, b) || !integral(e.c, c) || !integral(e.d, d))
    return false;
  const int64_t tr = a + d, det = a * d - b * c;
  const int64_t discriminant = tr * tr - 4 * det;
  if (discriminant <= 0) return false;
  int64_t root = static_cast<int64_t>(std::llround(std::sqrt(static_cast<double>(discriminant))));
  while (root * root > discriminant) --root;
  while ((root + 1) * (root + 1) <= discriminant) ++root;
  if (root * root != discriminant || (tr + root) % 2 != 0) return false;
  int64_t strong = (tr + root) / 2, weak = (tr - root) / 2;
  if (std::llabs(weak) > std::llabs(strong)) std::swap(weak, strong);
  if (std::llabs(weak) == std::llabs(strong) || std::llabs(weak) < 2) return false;
  // Left eigenvector of the weak eigenvalue: l (E - weak I) = 0.
  int64_t lx = c, ly = weak - a;
  if (lx == 0 && ly == 0) lx = weak - d, ly = b;
  if (lx == 0 && ly == 0) return false;
  const int64_t g = std::gcd(std::llabs(lx), std::llabs(ly));
  lx /= g, ly /= g;

  std::vector<const CIfsSet*> sets;
  for (const CIfsSet* set = tile.sets; set; set = set->next) sets.push_back(set);
  const int n = static_cast<int>(sets.size());
  // Sets by pointer: the marks are other algorithms' scratch.
  std::vector<std::pair<const CIfsSet*, int>> byPointer;
  for (int i = 0; i < n; ++i) byPointer.emplace_back(sets[static_cast<size_t>(i)], i);
  std::sort(byPointer.begin(), byPointer.end());
  auto numberOf = [&](const CIfsSet* set) {
    auto found = std::lower_bound(byPointer.begin(), byPointer.end(), std::make_pair(set, -1));
    return found != byPointer.end() && found->first == set ? found->second : -1;
  };
  std::vector<std::vector<std::pair<int, int>>> powers(static_cast<size_t>(n));

  // The projected graph; edges of power k > 1 become chains through nodes of their own.
  std::vector<std::vector<ProjectedEdge>> graph(static_cast<size_t>(n));
  WeightedGraph plain;
  plain.rows.resize(static_cast<size_t>(n));
  for (int i = 0; i < n; ++i) {
    for (const CIfsEdge* edge = sets[static_cast<size_t>(i)]->edges; edge; edge = edge->next) {
      const CIfsMap* map = edge->map;
      if (!map || !edge->target || map->power < 0 || map->power > 60) return false;
      const int to = numberOf(edge->target);
      if (to < 0) return false;
      if (map->element < 0 || map->element >= system.elementCount) return false;
      const CMatrix2& m = system.elements[static_cast<size_t>(map->element)].latticeMatrix;
      int64_t ma, mb, mc, md, dx, dy;
      if (!integral(m.a, ma) || !integral(m.b, mb) || !integral(m.c, mc) || !integral(m.d, md) ||
          !integral(map->digit.x, dx) || !integral(map->digit.y, dy))
        return false;
      // l g = s l
      const int64_t gx = lx * ma + ly * mc, gy = lx * mb + ly * md;
      int sign;
      if (gx == lx && gy == ly)
        sign = 1;
      else if (gx == -lx && gy == -ly)
        sign = -1;
      else
        return false;
      ProjectedEdge projected;
      projected.to = to;
      projected.sign = sign;
      projected.power = map->power;
      projected.shift = lx * dx + ly * dy;
      graph[static_cast<size_t>(i)].push_back(projected);
      plain.rows[static_cast<size_t>(i)].emplace_back(to, 1.0);
      powers[static_cast<size_t>(i)].emplace_back(to, map->power);
    }
  }
  // Edges of power 0 are composed with the edges that follow them, as often as needed.
  for (int round = 0;; ++round) {
    bool any = false;
    for (int i = 0; i < n; ++i) {
      std::vector<ProjectedEdge> rewritten;
      for (const ProjectedEdge& edge : graph[static_cast<size_t>(i)]) {
        if (edge.power != 0) {
          rewritten.push_back(edge);
          continue;
        }
        any = true;
        // s1 (s2 lw^-k (u + c2) + c1) = s1 s2 lw^-k (u + c2 + s2 lw^k c1)
        for (const ProjectedEdge& next : graph[static_cast<size_t>(edge.to)]) {
          ProjectedEdge composed = next;
          composed.sign = edge.sign * next.sign;
          int64_t scale;
          if (!Power(weak, next.power, scale) ||
              !MulAdd(next.sign * scale, edge.shift, next.shift, composed.shift))
            return tooLarge = true, false;
          rewritten.push_back(composed);
        }
      }
      graph[static_cast<size_t>(i)].swap(rewritten);
    }
    if (!any) break;
    if (round > 64) return false;  // a cycle of isometries: not a contracting system
  }
  std::vector<std::vector<ProjectedEdge>> unit(graph.size());
  for (int i = 0; i < n; ++i) {
    for (const ProjectedEdge& edge : graph[static_cast<size_t>(i)]) {
      int from = i;
      for (int k = 1; k < edge.power; ++k) {
        const int middle = static_cast<int>(unit.size());
        unit.emplace_back();
        ProjectedEdge step;
        step.to = middle;
        step.sign = k == 1 ? edge.sign : 1;
        unit[static_cast<size_t>(from)].push_back(step);
        from = middle;
      }
      ProjectedEdge last;
      last.to = edge.to;
      last.sign = edge.power == 1 ? edge.sign : 1;
      last.shift = edge.shift;
      unit[static_cast<size_t>(from)].push_back(last);
    }
  }

  // Parts of the boundary's own graph, the root's reach, and each part's growth.
  const StrongParts parts = FindStrongParts(plain);
  const int rootNumber = numberOf(tile.currentSet);
  if (rootNumber < 0) return false;
  std::vector<char> reached(static_cast<size_t>(n), 0);
  std::vector<int> stack = {rootNumber};
  reached[static_cast<size_t>(rootNumber)] = 1;
  while (!stack.empty()) {
    const int v = stack.back();
    stack.pop_back();
    for (const auto& [w, weight] : plain.rows[static_cast<size_t>(v)])
      if (!reached[static_cast<size_t>(w)]) reached[static_cast<size_t>(w)] = 1, stack.push_back(w);
  }
  const double logStrong = std::log(static_cast<double>(std::llabs(strong)));
  const double logWeak = std::log(static_cast<double>(std::llabs(weak)));
  double best = -1;
  for (size_t p = 0; p < parts.members.size(); ++p) {
    const int member = parts.members[p].front();
    if (!parts.cyclic[p] || !reached[static_cast<size_t>(member)]) continue;
    const double rho = PartGrowth(powers, parts.members[p]);
    double projected;
    if (!(rho >= 1) || !ProjectedGrowth(unit, member, weak, projected, tooLarge)) return false;
    const double e = std::min(1.0, std::log(projected) / logWeak);
    best = std::max(best, std::log(rho) / logStrong + e * (1 - logWeak / logStrong));
  }
  if (best < 0) return false;
  dimension = best;
  return true;
}

}  // namespace

namespace {

// The dimension's figure is printed to 15 decimals, finer than a double rate carries through the
// logarithms (an error of 1e-16 in the rate moves the last digit in about one tile of two). The
// rate that decides is therefore refined in long double: Newton steps on rho(M(x)) = 1 for the
// component whose own equation it solves, rho and its derivative from the Perron vectors of M(x)
// (d rho / dx = u M'(x) v / u v). Where they do not settle, the double stands.
struct PowerEdge {
  int from, to, power;
};

// The Perron root of M(x) over the edges (nodes 0 ... n - 1, strongly connected), with the
// right vector v and the left vector u; false where the bounds do not close within the budget.
bool LongPerron(const std::vector<PowerEdge>& edges, int n, long double x, long double& root,
                std::vector<long double>& v, std::vector<long double>& u) {
  std::vector<long double> weight(edges.size());
  for (size_t i = 0; i < edges.size(); ++i) weight[i] = std::pow(x, edges[i].power);
  auto iterate = [&](std::vector<long double>& w, bool left, long double& value) {
    w.assign(static_cast<size_t>(n), 1.0L);
    std::vector<long double> next(static_cast<size_t>(n));
    // The shift by the identity makes a periodic part's iteration settle.
    const long long budget = 40000000;
    const long long rounds = std::max<long long>(50, budget / std::max<size_t>(edges.size(), 1));
    for (long long round = 0; round < rounds; ++round) {
      next = w;
      for (size_t i = 0; i < edges.size(); ++i) {
        const PowerEdge& e = edges[i];
        if (left)
          next[static_cast<size_t>(e.to)] += weight[i] * w[static_cast<size_t>(e.from)];
        else
          next[static_cast<size_t>(e.from)] += weight[i] * w[static_cast<size_t>(e.to)];
      }
      long double low = INFINITY, high = 0, top = 0;
      for (int j = 0; j < n; ++j) {
        const long double ratio = next[static_cast<size_t>(j)] / w[static_cast<size_t>(j)];
        low = std::min(low, ratio);
        high = std::max(high, ratio);
        top = std::max(top, next[static_cast<size_t>(j)]);
      }
      if (!(top > 0) || !std::isfinite(top)) return false;
      for (int j = 0; j < n; ++j) w[static_cast<size_t>(j)] = next[static_cast<size_t>(j)] / top;
      if (high - low <= 4 * LDBL_EPSILON * high) {
        value = (high + low) / 2 - 1;
        return true;
      }
    }
    return false;
  };
  long double leftRoot;
  return iterate(v, false, root) && iterate(u, true, leftRoot);
}

long double RefinedRate(const std::vector<PowerEdge>& edges, int n, double rate) {
  long double x = rate;
  for (int step = 0; step < 4; ++step) {
    long double root;
    std::vector<long double> v, u;
    if (!LongPerron(edges, n, x, root, v, u)) return rate;
    long double slope = 0, dot = 0;
    for (const PowerEdge& e : edges)
      slope += u[static_cast<size_t>(e.from)] * e.power * std::pow(x, e.power - 1) *
               v[static_cast<size_t>(e.to)];
    for (int j = 0; j < n; ++j) dot += u[static_cast<size_t>(j)] * v[static_cast<size_t>(j)];
    if (!(slope != 0) || !(dot > 0)) return rate;
    const long double change = (root - 1) / (slope / dot);
    x -= change;
    if (!(x > 0 && x <= 1)) return rate;
    if (std::fabs(change) <= LDBL_EPSILON * x) break;
  }
  // A refinement that moved far from the double is not the same root: keep the double.
  return std::fabs(x - rate) <= 1e-12 * rate ? x : rate;
}

long double LongBoxDimension(long double rate, double determinant, double trace) {
  const long double det = determinant, tr = trace;
  const long double discriminant = tr * tr - 4.0L * det;
  if (discriminant <= 0.00001L) return -2.0L * std::log(rate) / std::log(std::fabs(det));
  const long double s = std::sqrt(discriminant);
  const long double r = std::fabs((std::fabs(tr) + s) / (2.0L * det));
  if (rate >= r) return std::log(rate) / std::log(r);
  return std::log(rate / r) / std::log(std::fabs((std::fabs(tr) - s) / (2.0L * det))) + 1.0L;
}

// The component at `level` as edges of its own, with powers; false where it has none or powers
// a long double cannot raise x to sensibly.
bool ComponentEdges(const CSetComponent& part, int level, std::vector<PowerEdge>& edges, int& n) {
  std::unordered_map<const CIfsSet*, int> number;
  for (const CIfsSet* s = part.firstSet; s && s->level == level; s = s->next)
    number.emplace(s, static_cast<int>(number.size()));
  n = static_cast<int>(number.size());
  edges.clear();
  for (const CIfsSet* s = part.firstSet; s && s->level == level; s = s->next)
    for (const CIfsEdge* edge = s->edges; edge; edge = edge->next) {
      if (!edge->map || !edge->target || edge->target->level != level) continue;
      if (edge->map->power < 0 || edge->map->power > 60) return false;
      edges.push_back({number[s], number[edge->target], edge->map->power});
    }
  return !edges.empty();
}

}  // namespace

const char* RateFailureText(RateFailure failure) {
  switch (failure) {
    case RateFailure::kNone:
      return "";
    case RateFailure::kNotComputed:
      return "no rate: not computed";
    case RateFailure::kPowerZero:
      return "no rate: every inner map has power zero";
    case RateFailure::kPowerLimit:
      return "no rate: a power beyond the limit";
    case RateFailure::kNegativeCycle:
      return "no rate: a cycle of negative power";
    case RateFailure::kIsometryCycle:
      return "no rate: a cycle of power zero";
    case RateFailure::kUnsettled:
      return "no rate: the Perron root did not settle";
  }
  return "no rate";
}

CDimensionOutcome CTile::BoundaryDimensionOutcome() const {
  CDimensionOutcome outcome;
  if (!numberSystem) {
    outcome.reason = "no number system";
    return outcome;
  }
  if (!currentSet || !currentSet->component) {
    outcome.reason = "no root set";
    return outcome;
  }
  const CSetComponent& own = *currentSet->component;
  if (own.rate < 0) {
    // The analysis stops at the first component without a rate, and those after it, the root's
    // among them, keep -1: that component's reason is the root's.
    RateFailure why = own.rateFailure;
    if (why == RateFailure::kNotComputed || why == RateFailure::kNone)
      for (int i = 0; i < componentCount; ++i)
        if (components[static_cast<size_t>(i)].rate < 0) {
          why = components[static_cast<size_t>(i)].rateFailure;
          break;
        }
    outcome.reason = RateFailureText(why == RateFailure::kNone ? RateFailure::kNotComputed : why);
    return outcome;
  }
  // The smallest rate the root reaches decides. The analysis carries it up to the root, each
  // step within 1e-10, unless a component's powers are beyond its tables; then the root's own
  // rate would understate the boundary, down to 0 for a root without inner edges. And without a
  // cycle below the root no path of pieces goes on for ever: the boundary is empty (the
  // translates of the set do not meet), and its rate of 1 says nothing.
  double rate = own.rate;
  bool cycle = false;
  {
    const int top = currentSet->level;
    std::vector<char> reached(static_cast<size_t>(top) + 1, 0);
    reached[static_cast<size_t>(top)] = 1;
    for (int level = top; level >= 0; --level) {
      if (!reached[static_cast<size_t>(level)]) continue;
      const CSetComponent& part = components[static_cast<size_t>(level)];
      if (part.rate < rate - 1e-6) rate = part.rate;
      for (const CIfsSet* s = part.firstSet; s && s->level == level; s = s->next)
        for (const CIfsEdge* edge = s->edges; edge; edge = edge->next) {
          const int to = edge->target->level;
          if (to == level) cycle = true;
          if (to >= 0 && to <= top) reached[static_cast<size_t>(to)] = 1;
        }
    }
  }
  if (rate < 0) {
    outcome.reason = RateFailureText(RateFailure::kNotComputed);
    return outcome;
  }
  if (!cycle) {
    outcome.reason = "the boundary is empty";
    return outcome;
  }
  const CMatrix2& e = numberSystem->expansion;
  const double plain = BoxDimension(rate, e.Det(), e.Trace());
  if (plain < 0) {
    outcome.reason = "no rate: too small";
    return outcome;
  }
  outcome.known = true;
  outcome.value = plain;
  outcome.precise = plain;
  // The rate to more digits than a double keeps, from the component whose own equation it
  // solves (a component whose rate was lowered to a lower one's solves another).
  for (int level = 0; level <= currentSet->level; ++level) {
    const CSetComponent& part = components[static_cast<size_t>(level)];
    if (!(std::fabs(part.rate - rate) <= 1e-10)) continue;
    std::vector<PowerEdge> edges;
    int n = 0;
    if (!ComponentEdges(part, level, edges, n)) continue;
    long double root;
    std::vector<long double> v, u;
    if (!LongPerron(edges, n, rate, root, v, u) || !(std::fabs(root - 1) <= 1e-9L)) continue;
    const long double refined = RefinedRate(edges, n, rate);
    const long double value = LongBoxDimension(refined, e.Det(), e.Trace());
    if (std::isfinite(value) && std::fabs(value - plain) <= 1e-12) {
      outcome.value = static_cast<double>(value);
      outcome.precise = value;
    }
    break;
  }
  // The plain formula's value stands wherever the projections grow as it assumes; it is the
  // figure the status bar has always shown for those tiles, to the last digit.
  // Where they may not, and their growth cannot be found, the plain value would be a guess.
  double projected = 0;
  bool tooLarge = false;
  if (plain > 0 && ProjectedDimension(*this, projected, tooLarge) &&
      std::fabs(projected - plain) > 1e-9)
    outcome.value = outcome.precise = projected;
  if (tooLarge) {
    outcome = CDimensionOutcome();
    outcome.reason = "the growth of the boundary's projections is over the work budget";
  }
  return outcome;
}

double CTile::BoundaryDimension() const {
  const CDimensionOutcome outcome = BoundaryDimensionOutcome();
  return outcome.known ? outcome.value : -1.0;
}

std::string DimensionDigits(const CDimensionOutcome& outcome) {
  // From the long double: a double rounds some values to the wrong side of the last digit.
  char text[64];
  std::snprintf(text, sizeof text, "%.15Lf", outcome.precise);
  return text;
}
