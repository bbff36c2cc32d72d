#include "core/LatticeTiling.h"

#include <algorithm>
#include <cmath>
#include <cstdio>
#include <cstdlib>
#include <map>
#include <tuple>

#include "core/NumberSystem.h"
#include "core/PerronRoots.h"
#include "core/Tile.h"

namespace {

using i128 = __int128;

// Beyond this the contact graph's arithmetic could overflow in int64 products.
constexpr int64_t kLarge = int64_t{1} << 40;

bool Small(i128 v) { return v > -static_cast<i128>(kLarge) && v < static_cast<i128>(kLarge); }

bool Before(LatticePoint p, LatticePoint q) { return p.x != q.x ? p.x < q.x : p.y < q.y; }
bool Same(LatticePoint p, LatticePoint q) { return p.x == q.x && p.y == q.y; }

LatticePoint Apply(const CIntMatrix2& m, LatticePoint p) {
  return {m.a * p.x + m.b * p.y, m.c * p.x + m.d * p.y};
}

int64_t FloorDiv(int64_t a, int64_t b) {
  int64_t q = a / b;
  if ((a % b != 0) && ((a < 0) != (b < 0))) --q;
  return q;
}

int64_t Mod(int64_t a, int64_t m) {
  const int64_t r = a % m;
  return r < 0 ? r + m : r;
}

int64_t Gcd(int64_t a, int64_t b) {
  a = a < 0 ? -a : a;
  b = b < 0 ? -b : b;
  while (b) {
    const int64_t t = a % b;
    a = b;
    b = t;
  }
  return a;
}

// s a + t b = g = gcd (a, b) >= 0.
int64_t ExtendedGcd(int64_t a, int64_t b, int64_t& s, int64_t& t) {
  int64_t r0 = a, r1 = b, s0 = 1, s1 = 0, t0 = 0, t1 = 1;
  while (r1 != 0) {
    const int64_t q = r0 / r1;
    int64_t x = r0 - q * r1;
    r0 = r1, r1 = x;
    x = s0 - q * s1;
    s0 = s1, s1 = x;
    x = t0 - q * t1;
    t0 = t1, t1 = x;
  }
  if (r0 < 0) r0 = -r0, s0 = -s0, t0 = -t0;
  s = s0;
  t = t0;
  return r0;
}

// Spectral norm of a 2x2 matrix.
double Norm2(double a, double b, double c, double d) {
  const double s = a * a + b * b + c * c + d * d;
  const double det = a * d - b * c;
  const double disc = std::max(0.0, s * s - 4 * det * det);
  return std::sqrt((s + std::sqrt(disc)) / 2);
}

// Whether q is an eigenvalue of the part's integer matrix, modulo a prime: the determinant of
// q I - M by elimination over the field.
bool SingularModulo(const std::vector<std::vector<std::pair<int, int>>>& edges,
                    const std::vector<int>& members, int64_t q, uint64_t p) {
  const size_t n = members.size();
  std::map<int, size_t> place;
  for (size_t i = 0; i < n; ++i) place[members[i]] = i;
  std::vector<uint64_t> m(n * n, 0);
  auto reduce = [p](int64_t v) {
    const int64_t r = v % static_cast<int64_t>(p);
    return static_cast<uint64_t>(r < 0 ? r + static_cast<int64_t>(p) : r);
  };
  for (size_t i = 0; i < n; ++i) {
    m[i * n + i] = reduce(q);
    for (const auto& [j, count] : edges[static_cast<size_t>(members[i])]) {
      const auto found = place.find(j);
      if (found == place.end()) continue;
      uint64_t& cell = m[i * n + found->second];
      cell = (cell + p - reduce(count)) % p;
    }
  }
  auto mul = [p](uint64_t x, uint64_t y) {
    return static_cast<uint64_t>(static_cast<unsigned __int128>(x) * y % p);
  };
  auto power = [&](uint64_t x, uint64_t e) {
    uint64_t r = 1;
    for (; e; e >>= 1, x = mul(x, x))
      if (e & 1) r = mul(r, x);
    return r;
  };
  for (size_t col = 0; col < n; ++col) {
    size_t pivot = col;
    while (pivot < n && m[pivot * n + col] == 0) ++pivot;
    if (pivot == n) return true;
    if (pivot != col)
      for (size_t k = 0; k < n; ++k) std::swap(m[pivot * n + k], m[col * n + k]);
    const uint64_t inverse = power(m[col * n + col], p - 2);
    for (size_t row = col + 1; row < n; ++row) {
      const uint64_t factor = mul(m[row * n + col], inverse);
      if (factor == 0) continue;
      for (size_t k = col; k < n; ++k)
        m[row * n + k] = (m[row * n + k] + p - mul(factor, m[col * n + k])) % p;
    }
  }
  return false;
}

// Largest part whose determinant is taken; a larger one is judged by its Perron root alone.
constexpr size_t kExactPartSize = 400;

// Whether a strongly connected part of an integer graph has Perron root q. The root never
// exceeds q here (at most a bounded number of walks per piece of level n), so it reaches q
// exactly when q is an eigenvalue: the double root only spares the determinant where it is
// clearly below.
bool PartReaches(const std::vector<std::vector<std::pair<int, int>>>& edges,
                 const WeightedGraph& graph, const StrongParts& parts, int part, int64_t q) {
  if (!parts.cyclic[static_cast<size_t>(part)]) return false;
  const std::vector<int>& members = parts.members[static_cast<size_t>(part)];
  // The root is at most the largest row sum within the part.
  int64_t widest = 0;
  for (int v : members) {
    int64_t sum = 0;
    for (const auto& [w, count] : edges[static_cast<size_t>(v)])
      if (parts.partOf[static_cast<size_t>(w)] == part) sum += count;
    widest = std::max(widest, sum);
  }
  if (widest < q) return false;
  // The root is also that of the transpose, at most the largest column sum within the part;
  // and as the part is irreducible, with every column sum at most q it is q exactly when every
  // one is q (Perron-Frobenius). For a residue system each state has q pairs of parents in all,
  // so that settles nearly every part without a root or a determinant.
  std::vector<std::pair<int, int>> into;
  for (int v : members)
    for (const auto& [w, count] : edges[static_cast<size_t>(v)])
      if (parts.partOf[static_cast<size_t>(w)] == part) into.emplace_back(w, count);
  std::sort(into.begin(), into.end());
  int64_t tallest = 0, lowest = -1;
  size_t columns = 0;
  for (size_t k = 0; k < into.size();) {
    int64_t sum = 0;
    const int w = into[k].first;
    for (; k < into.size() && into[k].first == w; ++k) sum += into[k].second;
    tallest = std::max(tallest, sum);
    lowest = lowest < 0 ? sum : std::min(lowest, sum);
    ++columns;
  }
  if (tallest < q) return false;
  if (tallest == q) return columns == members.size() && lowest == q;
  const double root = PartPerronRoot(graph, parts, part);
  if (root < 1 - 1e-6) return false;
  if (members.size() > kExactPartSize) return root >= 1 - 1e-9;
  constexpr uint64_t kPrimes[2] = {2305843009213693951ull, 4611686018427387847ull};
  return SingularModulo(edges, members, q, kPrimes[0]) &&
         SingularModulo(edges, members, q, kPrimes[1]);
}

WeightedGraph Weighted(const std::vector<std::vector<std::pair<int, int>>>& edges, int64_t q) {
  WeightedGraph graph;
  graph.rows.resize(edges.size());
  for (size_t i = 0; i < edges.size(); ++i)
    for (const auto& [j, count] : edges[i])
      graph.rows[i].emplace_back(j, static_cast<double>(count) / static_cast<double>(q));
  return graph;
}

// Which nodes reach a part that carries measure (Perron root q), members included.
std::vector<char> CarryingNodes(const std::vector<std::vector<std::pair<int, int>>>& edges,
                                int64_t q) {
  const WeightedGraph graph = Weighted(edges, q);
  const StrongParts parts = FindStrongParts(graph);
  std::vector<char> carries(parts.members.size(), 0);
  for (size_t p = 0; p < parts.members.size(); ++p) {
    if (PartReaches(edges, graph, parts, static_cast<int>(p), q)) carries[p] = 1;
    for (int v : parts.members[p])
      for (const auto& [w, count] : edges[static_cast<size_t>(v)])
        if (carries[static_cast<size_t>(parts.partOf[static_cast<size_t>(w)])]) carries[p] = 1;
  }
  std::vector<char> nodes(edges.size(), 0);
  for (size_t v = 0; v < edges.size(); ++v)
    nodes[v] = carries[static_cast<size_t>(parts.partOf[v])];
  return nodes;
}

int64_t Determinant(const CIntMatrix2& m) { return m.a * m.d - m.b * m.c; }

// The point of lattice coordinates u, v in the basis (a, b), (0, c).
LatticePoint InBasis(const CLatticeBasis& l, int64_t u, int64_t v) {
  return {u * l.a, u * l.b + v * l.c};
}

struct Region {
  int64_t x0 = 0, y0 = 0, width = 0, height = 0;
  std::vector<std::pair<CVector2, double>> halfPlanes;  // <u, t> <= h
};

// A polygon that holds every lattice point of T - T = { sum E^-i (d_i - d'_i) }: its support in
// direction u is sum_i (max - min over the digits of <d, (E^-i)^T u>), summed until the rest is
// bounded by a geometric tail, and widened by far more than the rounding.
bool DifferenceRegion(const CDigitTile& tile, Region& region, int64_t maxPoints) {
  const CIntMatrix2& e = tile.expansion;
  const double det = static_cast<double>(Determinant(e));
  if (!(std::fabs(det) > 1)) return false;
  // F = (E^-1)^T.
  const double fa = static_cast<double>(e.d) / det, fb = -static_cast<double>(e.c) / det,
               fc = -static_cast<double>(e.b) / det, fd = static_cast<double>(e.a) / det;
  // C >= sum_{j >= 1} |F^j|.
  double pa = fa, pb = fb, pc = fc, pd = fd, sum = 0, tailFactor = -1;
  for (int j = 1; j <= 400; ++j) {
    const double norm = Norm2(pa, pb, pc, pd);
    sum += norm;
    if (norm <= 0.5) {
      tailFactor = sum / (1 - norm) * 1.01;
      break;
    }
    const double na = fa * pa + fb * pc, nb = fa * pb + fb * pd, nc = fc * pa + fd * pc,
                 nd = fc * pb + fd * pd;
    pa = na, pb = nb, pc = nc, pd = nd;
  }
  if (tailFactor < 0) return false;
  double diameter = 0;
  for (const LatticePoint& p : tile.digits)
    for (const LatticePoint& q : tile.digits)
      diameter = std::max(
          diameter, std::hypot(static_cast<double>(p.x - q.x), static_cast<double>(p.y - q.y)));
  constexpr int kDirections = 16;
  region.halfPlanes.clear();
  double support[kDirections];
  for (int k = 0; k < kDirections; ++k) {
    const double angle = 2 * M_PI * k / kDirections;
    const CVector2 u(k % 4 == 0 ? (k == 0   ? 1.0
                                   : k == 8 ? -1.0
                                            : 0.0)
                                : std::cos(angle),
                     k % 4 == 0 ? (k == 4    ? 1.0
                                   : k == 12 ? -1.0
                                             : 0.0)
                                : std::sin(angle));
    double wx = u.x, wy = u.y, h = 0;
    for (int i = 1;; ++i) {
      const double nx = fa * wx + fb * wy, ny = fc * wx + fd * wy;
      wx = nx, wy = ny;
      double low = INFINITY, high = -INFINITY;
      for (const LatticePoint& d : tile.digits) {
        const double v = static_cast<double>(d.x) * wx + static_cast<double>(d.y) * wy;
        low = std::min(low, v);
        high = std::max(high, v);
      }
      h += high - low;
      const double tail = diameter * std::hypot(wx, wy) * tailFactor;
      if (tail <= 1e-7 || i > 4000) {
        h += tail;
        break;
      }
    }
    h = h * (1 + 1e-9) + 1e-6;
    if (!std::isfinite(h)) return false;
    support[k] = h;
    region.halfPlanes.emplace_back(u, h);
  }
  const double right = support[0], top = support[4], left = support[8], bottom = support[12];
  if (!(right < 1e12 && top < 1e12 && left < 1e12 && bottom < 1e12)) return false;
  region.x0 = static_cast<int64_t>(std::floor(-left));
  region.y0 = static_cast<int64_t>(std::floor(-bottom));
  region.width = static_cast<int64_t>(std::floor(right)) - region.x0 + 1;
  region.height = static_cast<int64_t>(std::floor(top)) - region.y0 + 1;
  if (region.width <= 0 || region.height <= 0) return false;
  return static_cast<double>(region.width) * static_cast<double>(region.height) <=
         static_cast<double>(maxPoints);
}

bool Inside(const Region& region, LatticePoint p) {
  for (const auto& [u, h] : region.halfPlanes)
    if (u.x * static_cast<double>(p.x) + u.y * static_cast<double>(p.y) > h) return false;
  return true;
}

// Pairs of digits by difference: (d' - d, count).
std::vector<std::pair<LatticePoint, int>> Differences(const std::vector<LatticePoint>& digits) {
  std::vector<LatticePoint> all;
  for (const LatticePoint& d : digits)
    for (const LatticePoint& e : digits) all.push_back({e.x - d.x, e.y - d.y});
  std::sort(all.begin(), all.end(), Before);
  std::vector<std::pair<LatticePoint, int>> out;
  for (const LatticePoint& p : all) {
    if (!out.empty() && Same(out.back().first, p))
      ++out.back().second;
    else
      out.emplace_back(p, 1);
  }
  return out;
}

std::optional<CLatticeBasis> LatticeOf(const CDigitTile& tile) {
  std::vector<LatticePoint> gens;
  // The differences and their images: E^2 is a combination of E and I, so these span it.
  for (const LatticePoint& d : tile.digits) {
    const LatticePoint v{d.x - tile.digits[0].x, d.y - tile.digits[0].y};
    gens.push_back(v);
    gens.push_back(Apply(tile.expansion, v));
  }
  std::optional<CLatticeBasis> lattice = SpannedLattice(gens);
  // The smallest lattice with the differences that E maps into itself: add E's images until
  // nothing changes (the index only falls, so this ends).
  for (int round = 0; lattice && round < 200; ++round) {
    const LatticePoint g1{lattice->a, lattice->b}, g2{0, lattice->c};
    const LatticePoint e1 = Apply(tile.expansion, g1), e2 = Apply(tile.expansion, g2);
    if (lattice->Contains(e1) && lattice->Contains(e2)) return lattice;
    lattice = SpannedLattice({g1, g2, e1, e2});
  }
  return std::nullopt;
}

// The contact graph on the lattice's points of T - T: candidates in the region, then every
// state without a child among the others removed until none is left.
// The region of the contact graph's candidates and the digits' differences; false where they
// are too many to search.
bool ContactRegion(const CDigitTile& tile, const CLatticeBasis& lattice,
                   const CLatticeTilingLimits& limits, Region& region,
                   std::vector<std::pair<LatticePoint, int>>& differences) {
  if (!DifferenceRegion(tile, region, limits.maxStates)) return false;
  differences = Differences(tile.digits);
  // Each of the lattice's points in the box tries every difference: bounded work, so that a
  // tile of weakly expanding E and many digits gets no verdict rather than minutes of search.
  const double work = static_cast<double>(region.width) * static_cast<double>(region.height) /
                      static_cast<double>(lattice.Index()) *
                      static_cast<double>(differences.size());
  return work <= limits.maxWork;
}

bool BuildContactGraph(const CDigitTile& tile, const CLatticeBasis& lattice,
                       const CLatticeTilingLimits& limits, CContactGraph& graph,
                       std::string& reason) {
  Region region;
  std::vector<std::pair<LatticePoint, int>> differences;
  if (!ContactRegion(tile, lattice, limits, region, differences)) {
    reason = "the lattice points of T - T are too many to search";
    return false;
  }
  const int64_t width = region.width, height = region.height;
  std::vector<int> grid(static_cast<size_t>(width * height), -1);
  std::vector<LatticePoint> states;
  // The lattice's points (u a, u b + v c) in the box.
  for (int64_t u = FloorDiv(region.x0 + lattice.a - 1, lattice.a);
       u * lattice.a < region.x0 + width; ++u) {
    const int64_t x = u * lattice.a, base = u * lattice.b;
    for (int64_t y = base + FloorDiv(region.y0 - base + lattice.c - 1, lattice.c) * lattice.c;
         y < region.y0 + height; y += lattice.c) {
      const LatticePoint p{x, y};
      if (!Inside(region, p) && !(x == 0 && y == 0)) continue;
      grid[static_cast<size_t>((y - region.y0) * width + (x - region.x0))] =
          static_cast<int>(states.size());
      states.push_back(p);
    }
  }
  auto find = [&](LatticePoint p) {
    if (p.x < region.x0 || p.y < region.y0 || p.x >= region.x0 + width || p.y >= region.y0 + height)
      return -1;
    return grid[static_cast<size_t>((p.y - region.y0) * width + (p.x - region.x0))];
  };
  std::vector<std::vector<std::pair<int, int>>> edges(states.size());
  std::vector<std::vector<int>> parents(states.size());
  // The differences come sorted by x: only those that keep a state's image within the box's
  // columns can lead to a state, and they are one run of the list.
  auto differenceWithX = [&](int64_t x) {
    return std::lower_bound(
        differences.begin(), differences.end(), x,
        [](const std::pair<LatticePoint, int>& d, int64_t value) { return d.first.x < value; });
  };
  for (size_t i = 0; i < states.size(); ++i) {
    const LatticePoint image = Apply(tile.expansion, states[i]);
    const auto last = differenceWithX(region.x0 + width - image.x);
    for (auto d = differenceWithX(region.x0 - image.x); d < last; ++d) {
      const auto& [delta, count] = *d;
      const int j = find({image.x + delta.x, image.y + delta.y});
      if (j < 0) continue;
      edges[i].emplace_back(j, count);
      parents[static_cast<size_t>(j)].push_back(static_cast<int>(i));
    }
  }
  std::vector<int> out(states.size());
  std::vector<char> alive(states.size(), 1);
  std::vector<int> queue;
  for (size_t i = 0; i < states.size(); ++i) {
    out[i] = static_cast<int>(edges[i].size());
    if (out[i] == 0) queue.push_back(static_cast<int>(i));
  }
  while (!queue.empty()) {
    const int v = queue.back();
    queue.pop_back();
    alive[static_cast<size_t>(v)] = 0;
    for (int p : parents[static_cast<size_t>(v)])
      if (alive[static_cast<size_t>(p)] && --out[static_cast<size_t>(p)] == 0) queue.push_back(p);
  }
  std::vector<int> renumber(states.size(), -1);
  graph = CContactGraph();
  for (size_t i = 0; i < states.size(); ++i) {
    if (!alive[i]) continue;
    renumber[i] = static_cast<int>(graph.states.size());
    graph.states.push_back(states[i]);
  }
  graph.edges.resize(graph.states.size());
  for (size_t i = 0; i < states.size(); ++i) {
    if (!alive[i]) continue;
    auto& row = graph.edges[static_cast<size_t>(renumber[i])];
    for (const auto& [j, count] : edges[i])
      if (alive[static_cast<size_t>(j)]) row.emplace_back(renumber[static_cast<size_t>(j)], count);
  }
  graph.zero = graph.Find({0, 0});
  if (graph.zero < 0) {
    reason = "the contact graph lost the zero translation";
    return false;
  }
  return true;
}

// FindLatticeOverlaps' overlaps, in the scratch's flat buffers: the same candidates, edges in
// the same order, the same pruning and the same carrying parts, so the same list; false where
// it would not be ok.
bool ScratchOverlaps(const CDigitTile& tile, const CLatticeTilingLimits& limits, CLatticeScratch& s,
                     std::vector<LatticePoint>& overlaps) {
  overlaps.clear();
  const auto lattice = LatticeOf(tile);
  if (!lattice) return false;
  Region region;
  if (!ContactRegion(tile, *lattice, limits, region, s.differences)) return false;
  const auto& differences = s.differences;
  const int64_t width = region.width, height = region.height;
  // The candidates need only hold every lattice point of T - T and lie in a bounded set: a
  // state with an infinite walk within a bounded set is in T - T (t = E^-k t_k minus a partial
  // sum of T - T, t_k bounded), and a point of T - T has an infinite walk within T - T. So the
  // pruning below leaves the same states from any such set; here each column of the box between
  // the region's half-planes, a cell wider than their rounding.
  s.grid.assign(static_cast<size_t>(width * height), 0);
  s.states.clear();
  s.queue.clear();  // the living candidates' cells, in lattice order
  for (int64_t u = FloorDiv(region.x0 + lattice->a - 1, lattice->a);
       u * lattice->a < region.x0 + width; ++u) {
    const int64_t x = u * lattice->a, base = u * lattice->b;
    double low = static_cast<double>(region.y0), high = static_cast<double>(region.y0 + height);
    for (const auto& [n, h] : region.halfPlanes) {
      if (std::fabs(n.y) < 1e-3) continue;
      const double bound = (h - n.x * static_cast<double>(x)) / n.y;
      if (n.y > 0)
        high = std::min(high, bound + 1);
      else
        low = std::max(low, bound - 1);
    }
    int64_t first = region.y0, last = region.y0 + height - 1;
    if (x != 0) {
      if (!(low <= high)) continue;
      first = std::max(first, static_cast<int64_t>(std::floor(low)));
      last = std::min(last, static_cast<int64_t>(std::ceil(high)));
    }
    for (int64_t y = base + FloorDiv(first - base + lattice->c - 1, lattice->c) * lattice->c;
         y <= last; y += lattice->c) {
      const int cell = static_cast<int>((y - region.y0) * width + (x - region.x0));
      s.grid[static_cast<size_t>(cell)] = 1;
      s.queue.push_back(cell);
    }
  }
  // The differences come sorted by x: only those that keep a state's image within the box's
  // columns can lead to a state, one run of the list, found by a table of where each x starts;
  // and an image farther than the differences reach from the box's rows has no child at all.
  const int64_t lowX = differences.front().first.x, highX = differences.back().first.x;
  int64_t lowY = differences.front().first.y, highY = lowY;
  for (const auto& [delta, count] : differences) {
    lowY = std::min(lowY, delta.y);
    highY = std::max(highY, delta.y);
  }
  // xStart[x - lowX]: the first difference whose x is at least x (where the span is small).
  const bool indexed = highX - lowX < (int64_t{1} << 22);
  s.xStart.clear();
  if (indexed) {
    s.xStart.resize(static_cast<size_t>(highX - lowX + 1));
    int first = static_cast<int>(differences.size());
    for (int64_t x = highX; x >= lowX; --x) {
      while (first > 0 && differences[static_cast<size_t>(first) - 1].first.x >= x) --first;
      s.xStart[static_cast<size_t>(x - lowX)] = first;
    }
  }
  auto differenceWithX = [&](int64_t x) {
    if (x <= lowX) return differences.begin();
    if (x > highX) return differences.end();
    if (indexed) return differences.begin() + s.xStart[static_cast<size_t>(x - lowX)];
    return std::lower_bound(
        differences.begin(), differences.end(), x,
        [](const std::pair<LatticePoint, int>& d, int64_t value) { return d.first.x < value; });
  };
  auto rowsFar = [&](const LatticePoint& image) {
    return image.y + highY < region.y0 || image.y + lowY >= region.y0 + height;
  };
  auto pointOf = [&](int cell) {
    return LatticePoint{region.x0 + cell % width, region.y0 + cell / width};
  };
  // The living cell of a point, or -1.
  auto living = [&](LatticePoint p) {
    if (p.x < region.x0 || p.y < region.y0 || p.x >= region.x0 + width || p.y >= region.y0 + height)
      return -1;
    const int cell = static_cast<int>((p.y - region.y0) * width + (p.x - region.x0));
    return s.grid[static_cast<size_t>(cell)] ? cell : -1;
  };
  // Sweeps drop every candidate without a living child, in place, until a sweep drops none:
  // what is left has a living child everywhere, and nothing of the largest such set is ever
  // dropped, so it is that set, whatever the order of the drops.
  for (bool dropped = true; dropped;) {
    dropped = false;
    size_t kept = 0;
    for (size_t k = 0; k < s.queue.size(); ++k) {
      const int cell = s.queue[k];
      const LatticePoint image = Apply(tile.expansion, pointOf(cell));
      const auto end = differenceWithX(region.x0 + width - image.x);
      bool child = false;
      if (rowsFar(image)) {
        s.grid[static_cast<size_t>(cell)] = 0;
        dropped = true;
        continue;
      }
      for (auto d = differenceWithX(region.x0 - image.x); d < end && !child; ++d)
        child = living({image.x + d->first.x, image.y + d->first.y}) >= 0;
      if (child) {
        s.queue[kept++] = cell;
      } else {
        s.grid[static_cast<size_t>(cell)] = 0;
        dropped = true;
      }
    }
    s.queue.resize(kept);
  }
  // The states in lattice order; a living cell's number is its place among them.
  const size_t n = s.queue.size();
  for (size_t i = 0; i < n; ++i) s.states.push_back(pointOf(s.queue[i]));
  auto number = [&](int cell) {
    return static_cast<int>(
        std::lower_bound(s.states.begin(), s.states.end(), pointOf(cell), Before) -
        s.states.begin());
  };
  s.edgeStart.resize(n + 1);
  s.edgeTarget.clear();
  s.edgeCount.clear();
  for (size_t i = 0; i < n; ++i) {
    s.edgeStart[i] = static_cast<int>(s.edgeTarget.size());
    const LatticePoint image = Apply(tile.expansion, s.states[i]);
    const auto end = differenceWithX(region.x0 + width - image.x);
    for (auto d = differenceWithX(region.x0 - image.x); d < end; ++d) {
      const int cell = living({image.x + d->first.x, image.y + d->first.y});
      if (cell < 0) continue;
      s.edgeTarget.push_back(number(cell));
      s.edgeCount.push_back(d->second);
    }
  }
  s.edgeStart[n] = static_cast<int>(s.edgeTarget.size());
  auto find = [&](LatticePoint p) {
    const int cell = living(p);
    return cell < 0 ? -1 : number(cell);
  };
  const int zero = find({0, 0});
  if (zero < 0) return false;
  // The graph without the zero state, as FindLatticeOverlaps takes it.
  const size_t m = n;
  s.rowStart.resize(m + 1);
  s.rowTarget.clear();
  s.rowCount.clear();
  s.toZero.assign(m, 0);
  const int64_t q = std::llabs(Determinant(tile.expansion));
  int64_t widest = 0;
  for (size_t v = 0; v < n; ++v) {
    s.rowStart[v] = static_cast<int>(s.rowTarget.size());
    if (static_cast<int>(v) == zero) continue;
    int64_t sum = 0;
    for (int k = s.edgeStart[v]; k < s.edgeStart[v + 1]; ++k) {
      const int w = s.edgeTarget[static_cast<size_t>(k)];
      if (w == zero) {
        s.toZero[v] = 1;
        continue;
      }
      s.rowTarget.push_back(w);
      s.rowCount.push_back(s.edgeCount[static_cast<size_t>(k)]);
      sum += s.edgeCount[static_cast<size_t>(k)];
    }
    widest = std::max(widest, sum);
  }
  s.rowStart[m] = static_cast<int>(s.rowTarget.size());
  // A part's Perron root is at most its largest row sum within it, which is at most the largest
  // row sum of the graph: below q no part carries measure, and PartReaches says so for each.
  if (widest < q) {
    s.carries.assign(m, 0);
  } else {
    std::vector<std::vector<std::pair<int, int>>> edges(m);
    for (size_t v = 0; v < m; ++v)
      for (int k = s.rowStart[v]; k < s.rowStart[v + 1]; ++k)
        edges[v].emplace_back(s.rowTarget[static_cast<size_t>(k)],
                              s.rowCount[static_cast<size_t>(k)]);
    s.carries = CarryingNodes(edges, q);
  }
  // Reaching a translation that leads to 0 carries measure too.
  for (bool changed = true; changed;) {
    changed = false;
    for (size_t v = 0; v < m; ++v) {
      if (s.carries[v] || static_cast<int>(v) == zero) continue;
      bool reach = s.toZero[v] != 0;
      for (int k = s.rowStart[v]; k < s.rowStart[v + 1] && !reach; ++k)
        if (s.carries[static_cast<size_t>(s.rowTarget[static_cast<size_t>(k)])]) reach = true;
      if (reach) s.carries[v] = 1, changed = true;
    }
  }
  for (size_t v = 0; v < n; ++v)
    if (s.carries[v] && static_cast<int>(v) != zero) overlaps.push_back(s.states[v]);
  return true;
}

// Whether two digits are congruent modulo E in the lattice: d - d' = E t for some t in it.
bool ResidueSystem(const CDigitTile& tile, const CLatticeBasis& lattice) {
  const CIntMatrix2& e = tile.expansion;
  const int64_t det = Determinant(e);
  for (size_t i = 0; i < tile.digits.size(); ++i)
    for (size_t j = i + 1; j < tile.digits.size(); ++j) {
      const int64_t dx = tile.digits[i].x - tile.digits[j].x,
                    dy = tile.digits[i].y - tile.digits[j].y;
      // adj(E) (dx, dy) / det
      const int64_t x = e.d * dx - e.b * dy, y = -e.c * dx + e.a * dy;
      if (x % det != 0 || y % det != 0) continue;
      if (lattice.Contains({x / det, y / det})) return false;
    }
  return true;
}

void SortPoints(std::vector<LatticePoint>& points) {
  std::sort(points.begin(), points.end(), Before);
}

bool HasPoint(const std::vector<LatticePoint>& sorted, LatticePoint p) {
  return std::binary_search(sorted.begin(), sorted.end(), p, Before);
}

// The largest number of translates T + c, c in a set containing 0, whose common part has
// positive measure. Such sets keep their size under refinement (each translate picks the one
// piece a generic common point lies in), so for each size the sets whose pairs all overlap
// form a graph like the contact graph, counted over the choices of pieces.
int64_t Multiplicity(const CDigitTile& tile, const std::vector<LatticePoint>& overlaps,
                     const CLatticeTilingLimits& limits, std::string& reason) {
  if (overlaps.empty()) return 1;
  const int64_t q = std::llabs(Determinant(tile.expansion));
  std::vector<LatticePoint> positive;
  for (const LatticePoint& p : overlaps)
    if (Before({0, 0}, p)) positive.push_back(p);
  std::vector<LatticePoint> sortedDigits = tile.digits;
  SortPoints(sortedDigits);
  int64_t found = 1;
  for (int size = 2; size <= limits.maxConfigurationSize; ++size) {
    // The sets {0 < c_2 < ... < c_size} whose differences all overlap.
    std::vector<std::vector<LatticePoint>> cliques;
    std::vector<LatticePoint> current = {{0, 0}};
    bool full = false;
    auto grow = [&](auto&& self, size_t from) -> void {
      if (current.size() == static_cast<size_t>(size)) {
        cliques.push_back(current);
        full = static_cast<int64_t>(cliques.size()) > limits.maxConfigurations;
        return;
      }
      for (size_t k = from; k < positive.size() && !full; ++k) {
        const LatticePoint p = positive[k];
        bool fits = true;
        for (const LatticePoint& c : current)
          if (!HasPoint(overlaps, {p.x - c.x, p.y - c.y}) && !(c.x == 0 && c.y == 0)) fits = false;
        if (!fits) continue;
        current.push_back(p);
        self(self, k + 1);
        current.pop_back();
      }
    };
    grow(grow, 0);
    if (full) {
      reason = "too many sets of overlapping translates";
      return 0;
    }
    if (cliques.empty()) break;
    std::map<std::vector<LatticePoint>, int,
             bool (*)(const std::vector<LatticePoint>&, const std::vector<LatticePoint>&)>
        index([](const std::vector<LatticePoint>& a, const std::vector<LatticePoint>& b) {
          return std::lexicographical_compare(a.begin(), a.end(), b.begin(), b.end(), Before);
        });
    std::vector<std::vector<LatticePoint>> configs;
    for (const auto& c : cliques) {
      index.emplace(c, static_cast<int>(configs.size()));
      configs.push_back(c);
    }
    std::vector<std::vector<std::pair<int, int>>> edges(configs.size());
    for (size_t ci = 0; ci < configs.size(); ++ci) {
      const std::vector<LatticePoint> config = configs[ci];
      std::vector<LatticePoint> images;
      for (const LatticePoint& c : config) images.push_back(Apply(tile.expansion, c));
      std::map<int, int> counts;
      bool overflow = false;
      // Choose a piece for each member: the first freely, each later one where its position
      // overlaps every earlier one.
      std::vector<LatticePoint> chosen;
      std::vector<size_t> choice;
      auto recurse = [&](auto&& self) -> void {
        if (overflow) return;
        const size_t m = chosen.size();
        if (m == config.size()) {
          std::vector<LatticePoint> key = chosen;
          SortPoints(key);
          const LatticePoint base = key[0];
          for (LatticePoint& p : key) p = {p.x - base.x, p.y - base.y};
          auto found = index.find(key);
          if (found == index.end()) {
            if (static_cast<int64_t>(configs.size()) >= limits.maxConfigurations) {
              overflow = true;
              return;
            }
            found = index.emplace(key, static_cast<int>(configs.size())).first;
            configs.push_back(key);
            edges.emplace_back();
          }
          ++counts[found->second];
          return;
        }
        for (const LatticePoint& d : tile.digits) {
          const LatticePoint p{images[m].x + d.x, images[m].y + d.y};
          bool ok = true;
          for (const LatticePoint& c : chosen)
            if (!HasPoint(overlaps, {p.x - c.x, p.y - c.y})) {
              ok = false;
              break;
            }
          if (!ok) continue;
          chosen.push_back(p);
          self(self);
          chosen.pop_back();
        }
      };
      recurse(recurse);
      if (overflow) {
        reason = "too many sets of overlapping translates";
        return 0;
      }
      for (const auto& [j, count] : counts) edges[ci].emplace_back(j, count);
    }
    const std::vector<char> carries = CarryingNodes(edges, q);
    if (std::find(carries.begin(), carries.end(), 1) == carries.end()) break;
    found = size;
    if (size == limits.maxConfigurationSize) {
      reason = "more overlapping translates than searched";
      return 0;
    }
  }
  return found;
}

}  // namespace

bool CLatticeBasis::Contains(LatticePoint p) const {
  if (p.x % a != 0) return false;
  const int64_t u = p.x / a;
  return Mod(p.y - u * b, c) == 0;
}

std::string CLatticeBasis::Text() const {
  char text[96];
  std::snprintf(text, sizeof text, "%lld,%lld,0,%lld", static_cast<long long>(a),
                static_cast<long long>(b), static_cast<long long>(c));
  return text;
}

bool CLatticeBasis::Parse(const std::string& text, CLatticeBasis& out) {
  long long v[4];
  int used = 0;
  if (std::sscanf(text.c_str(), "%lld,%lld,%lld,%lld%n", &v[0], &v[1], &v[2], &v[3], &used) != 4 ||
      used != static_cast<int>(text.size()))
    return false;
  for (long long x : v)
    if (x <= -kLarge || x >= kLarge) return false;
  const auto lattice = SpannedLattice({{v[0], v[1]}, {v[2], v[3]}});
  if (!lattice) return false;
  out = *lattice;
  return true;
}

std::optional<CLatticeBasis> SpannedLattice(const std::vector<LatticePoint>& points) {
  // First row (a, b) with a the gcd of the x's; c the gcd of what has x = 0.
  int64_t a = 0, b = 0, c = 0;
  for (const LatticePoint& p : points) {
    if (!Small(p.x) || !Small(p.y)) return std::nullopt;
    int64_t x = p.x, y = p.y;
    if (x == 0) {
      c = Gcd(c, y);
    } else if (a == 0) {
      a = x, b = y;
    } else {
      int64_t s, t;
      const int64_t g = ExtendedGcd(a, x, s, t);
      const i128 nb = static_cast<i128>(s) * b + static_cast<i128>(t) * y;
      const i128 rest = static_cast<i128>(x / g) * b - static_cast<i128>(a / g) * y;
      if (!Small(nb) || !Small(rest)) return std::nullopt;
      a = g, b = static_cast<int64_t>(nb);
      c = Gcd(c, static_cast<int64_t>(rest));
    }
    if (a < 0) a = -a, b = -b;
    if (c != 0) b = Mod(b, c);
  }
  if (a == 0 || c == 0) return std::nullopt;
  CLatticeBasis out;
  out.a = a;
  out.b = Mod(b, c);
  out.c = c;
  return out;
}

int CContactGraph::Find(LatticePoint p) const {
  const auto found = std::lower_bound(states.begin(), states.end(), p, Before);
  return found != states.end() && Same(*found, p) ? static_cast<int>(found - states.begin()) : -1;
}

std::optional<CDigitTile> DigitTileOf(const CTile& tile) {
  const CIfsSet* set = tile.sets;
  const CNumberSystem* system = tile.numberSystem;
  if (!set || set->next || !system || !tile.IsExact() || !set->edges) return std::nullopt;
  int power = 0;
  CDigitTile out;
  for (const CIfsEdge* edge = set->edges; edge; edge = edge->next) {
    const CIfsMap* map = edge->map;
    if (!map || edge->target != set || map->element != 0 || map->power < 1) return std::nullopt;
    if (power == 0) power = map->power;
    if (map->power != power) return std::nullopt;
    int64_t x, y;
    if (!CLatticeArithmetic::ToInteger(map->digit.x, x) ||
        !CLatticeArithmetic::ToInteger(map->digit.y, y) || !Small(x) || !Small(y))
      return std::nullopt;
    out.digits.push_back({x, y});
  }
  const CMatrix2& e = system->expansion;
  int64_t m[4];
  const double entries[4] = {e.a, e.b, e.c, e.d};
  for (int i = 0; i < 4; ++i)
    if (!CLatticeArithmetic::ToInteger(entries[i], m[i]) || !Small(m[i])) return std::nullopt;
  CIntMatrix2 base{m[0], m[1], m[2], m[3]};
  CIntMatrix2 total = base;
  for (int k = 1; k < power; ++k) {
    const i128 a = static_cast<i128>(total.a) * base.a + static_cast<i128>(total.b) * base.c;
    const i128 b = static_cast<i128>(total.a) * base.b + static_cast<i128>(total.b) * base.d;
    const i128 c = static_cast<i128>(total.c) * base.a + static_cast<i128>(total.d) * base.c;
    const i128 d = static_cast<i128>(total.c) * base.b + static_cast<i128>(total.d) * base.d;
    if (!Small(a) || !Small(b) || !Small(c) || !Small(d)) return std::nullopt;
    total = {static_cast<int64_t>(a), static_cast<int64_t>(b), static_cast<int64_t>(c),
             static_cast<int64_t>(d)};
  }
  const int64_t det = Determinant(total);
  // Only a digit set as large as |det E| can make a tile of positive measure without overlap.
  if (det == 0 || std::llabs(det) != static_cast<int64_t>(out.digits.size())) return std::nullopt;
  out.expansion = total;
  return out;
}

CLatticeTiling FindLatticeOverlaps(const CDigitTile& tile, const CLatticeTilingLimits& limits) {
  CLatticeTiling result;
  const auto lattice = LatticeOf(tile);
  if (!lattice) {
    result.reason = "the digits span no lattice of the plane";
    return result;
  }
  result.lattice = *lattice;
  if (!BuildContactGraph(tile, *lattice, limits, result.graph, result.reason)) return result;
  result.residueSystem = ResidueSystem(tile, *lattice);
  const CContactGraph& graph = result.graph;
  const int64_t q = std::llabs(Determinant(tile.expansion));
  // Without the zero state, whose self-loops carry T's own measure. A translation that leads to
  // it has pieces that coincide with pieces of T: positive measure whenever T has any.
  std::vector<std::vector<std::pair<int, int>>> edges = graph.edges;
  std::vector<char> toZero(edges.size(), 0);
  for (size_t i = 0; i < edges.size(); ++i) {
    auto& row = edges[i];
    for (const auto& [j, count] : row)
      if (j == graph.zero && static_cast<int>(i) != graph.zero) toZero[i] = 1;
    row.erase(std::remove_if(row.begin(), row.end(),
                             [&](const std::pair<int, int>& e) { return e.first == graph.zero; }),
              row.end());
  }
  edges[static_cast<size_t>(graph.zero)].clear();
  std::vector<char> carries = CarryingNodes(edges, q);
  // Reaching a translation that leads to 0 carries measure too.
  for (bool changed = true; changed;) {
    changed = false;
    for (size_t i = 0; i < edges.size(); ++i) {
      if (carries[i] || static_cast<int>(i) == graph.zero) continue;
      bool reach = toZero[i] != 0;
      for (const auto& [j, count] : edges[i])
        if (carries[static_cast<size_t>(j)]) reach = true;
      if (reach) carries[i] = 1, changed = true;
    }
  }
  for (size_t i = 0; i < edges.size(); ++i)
    if (carries[i] && static_cast<int>(i) != graph.zero) result.overlaps.push_back(graph.states[i]);
  result.ok = true;
  return result;
}

CTilingLattice NeighboursIn(const CLatticeTiling& tiling, const CLatticeBasis& sublattice) {
  CTilingLattice out;
  out.lattice = sublattice;
  const CContactGraph& graph = tiling.graph;
  std::vector<std::vector<std::pair<int, int>>> edges = graph.edges;
  const WeightedGraph weighted = Weighted(edges, 1);
  const StrongParts parts = FindStrongParts(weighted);
  // The largest growth each part reaches; parts only reach earlier ones.
  std::vector<double> growth(parts.members.size(), 0);
  std::vector<char> branching(parts.members.size(), 0);
  for (size_t p = 0; p < parts.members.size(); ++p) {
    double own = 0;
    bool branches = false;
    if (parts.cyclic[p]) {
      own = PartPerronRoot(weighted, parts, static_cast<int>(p));
      // A part grows exactly when it is more than one simple cycle of single pairs.
      for (int v : parts.members[p]) {
        int inside = 0;
        for (const auto& [w, count] : edges[static_cast<size_t>(v)])
          if (parts.partOf[static_cast<size_t>(w)] == static_cast<int>(p)) inside += count;
        if (inside > 1) branches = true;
      }
    }
    growth[p] = own;
    branching[p] = branches;
    for (int v : parts.members[p])
      for (const auto& [w, count] : edges[static_cast<size_t>(v)]) {
        const size_t r = static_cast<size_t>(parts.partOf[static_cast<size_t>(w)]);
        if (r == p) continue;
        growth[p] = std::max(growth[p], growth[r]);
        if (branching[r]) branching[p] = 1;
      }
  }
  for (size_t i = 0; i < graph.states.size(); ++i) {
    const LatticePoint t = graph.states[i];
    if (static_cast<int>(i) == graph.zero || !sublattice.Contains(t)) continue;
    const size_t p = static_cast<size_t>(parts.partOf[i]);
    CLatticeNeighbour n;
    n.t = t;
    n.edge = branching[p] != 0;
    n.growth = n.edge ? growth[p] : 1.0;
    out.neighbours.push_back(n);
    (n.edge ? out.edges : out.vertices)++;
  }
  return out;
}

CLatticeTiling AnalyseLatticeTiling(const CDigitTile& tile, const CLatticeTilingLimits& limits) {
  CLatticeTiling result = FindLatticeOverlaps(tile, limits);
  if (!result.ok) return result;
  if (!result.residueSystem) {
    result.measureReason = "the digits are no complete residue system modulo E in their lattice";
    return result;
  }
  result.multiplicity = Multiplicity(tile, result.overlaps, limits, result.measureReason);
  if (result.multiplicity <= 0) return result;
  result.measure = result.multiplicity * result.lattice.Index();
  // Sublattices of index k in the lattice's own coordinates (u, v): rows (p, r), (0, s).
  const int64_t k = result.multiplicity;
  const CLatticeBasis& g = result.lattice;
  for (int64_t p = 1; p <= k; ++p) {
    if (k % p != 0) continue;
    const int64_t s = k / p;
    for (int64_t r = 0; r < s; ++r) {
      const LatticePoint row1 = {p * g.a, p * g.b + r * g.c}, row2 = InBasis(g, 0, s);
      const auto sub = SpannedLattice({row1, row2});
      if (!sub) continue;
      bool meets = false;
      for (const LatticePoint& o : result.overlaps)
        if (sub->Contains(o)) meets = true;
      if (meets) continue;
      result.tilings.push_back(NeighboursIn(result, *sub));
    }
  }
  std::sort(result.tilings.begin(), result.tilings.end(),
            [](const CTilingLattice& x, const CTilingLattice& y) {
              const CLatticeBasis &a = x.lattice, &b = y.lattice;
              return a.a != b.a ? a.a < b.a : a.b != b.b ? a.b < b.b : a.c < b.c;
            });
  return result;
}

std::optional<LatticePoint> FirstOverlap(const std::vector<LatticePoint>& overlaps,
                                         const CLatticeBasis* within) {
  // The shortest, and of t and -t the one that points up (or right).
  std::optional<LatticePoint> best;
  auto key = [](LatticePoint p) {
    const i128 length = static_cast<i128>(p.x) * p.x + static_cast<i128>(p.y) * p.y;
    const bool up = p.y > 0 || (p.y == 0 && p.x > 0);
    return std::make_tuple(length, up ? 0 : 1, p.x, p.y);
  };
  for (const LatticePoint& p : overlaps)
    if ((!within || within->Contains(p)) && (!best || key(p) < key(*best))) best = p;
  return best;
}

std::string LatticeOverlapReason(const CTile& tile) {
  const auto digits = DigitTileOf(tile);
  if (!digits) return std::string();
  const CLatticeTiling tiling = FindLatticeOverlaps(*digits);
  if (!tiling.ok || tiling.overlaps.empty()) return std::string();
  const LatticePoint best = *FirstOverlap(tiling.overlaps);
  char text[128];
  std::snprintf(text, sizeof text, "overlaps T + (%lld, %lld) in positive measure",
                static_cast<long long>(best.x), static_cast<long long>(best.y));
  return text;
}

std::string LatticeOverlapReason(const CTile& tile, CLatticeScratch& scratch) {
  const auto digits = DigitTileOf(tile);
  if (!digits) return std::string();
  std::vector<LatticePoint> overlaps;
  if (!ScratchOverlaps(*digits, CLatticeTilingLimits(), scratch, overlaps) || overlaps.empty())
    return std::string();
  const LatticePoint best = *FirstOverlap(overlaps);
  char text[128];
  std::snprintf(text, sizeof text, "overlaps T + (%lld, %lld) in positive measure",
                static_cast<long long>(best.x), static_cast<long long>(best.y));
  return text;
}

std::optional<bool> DigitsFormResidueSystem(const CDigitTile& tile) {
  const auto lattice = LatticeOf(tile);
  if (!lattice) return std::nullopt;
  return ResidueSystem(tile, *lattice);
}

bool LatticeOverlapsDecided(const CDigitTile& tile, const CLatticeTilingLimits& limits) {
  const auto lattice = LatticeOf(tile);
  if (!lattice) return false;
  Region region;
  std::vector<std::pair<LatticePoint, int>> differences;
  return ContactRegion(tile, *lattice, limits, region, differences);
}
