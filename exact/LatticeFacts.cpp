// The lattice of a one-set digit tile: Z[E, D], the tile's measure, the sublattices it tiles by
// where it overlaps, and the tile analysed in one of them.
#include <algorithm>
#include <cmath>
#include <cstdio>
#include <map>

#include "core/LatticeTiling.h"
#include "core/PerronRoots.h"
#include "core/Tile.h"
#include "exact/CertifiedGrowth.h"
#include "exact/ExactAnalysis.h"
#include "exact/PointCount.h"

namespace {

// The walks of the contact graph as maps of points: x = E^-1 (x' + d) for each digit d with
// d + (t' - E t) a digit too.
CPointGraph ContactPoints(const CDigitTile& tile, const CContactGraph& graph) {
  CPointGraph out;
  out.edges.resize(graph.states.size());
  const CIntMatrix2& e = tile.expansion;
  CPointMap base;
  // base holds E^-1 as the adjugate over the determinant, which keeps it in integers. For E = (2,
  // 0; 0, 3) that is n = (3, 0, 0, 2) over den = 6. den takes the sign of det E, so it may be
  // negative.
  base.n[0] = e.d, base.n[1] = -e.b, base.n[2] = -e.c, base.n[3] = e.a;
  base.den = e.a * e.d - e.b * e.c;
  for (size_t i = 0; i < graph.states.size(); ++i) {
    const LatticePoint t = graph.states[i];
    const LatticePoint image{e.a * t.x + e.b * t.y, e.c * t.x + e.d * t.y};
    for (const auto& [j, count] : graph.edges[i]) {
      const LatticePoint child = graph.states[static_cast<size_t>(j)];
      const LatticePoint delta{child.x - image.x, child.y - image.y};
      // Each digit with a partner gives a walk of its own, so one contact edge can become several
      // point edges to the same child, which differ only in d.
      for (const LatticePoint& d : tile.digits) {
        bool paired = false;
        for (const LatticePoint& other : tile.digits)
          if (other.x == d.x + delta.x && other.y == d.y + delta.y) paired = true;
        if (!paired) continue;
        CPointMap map = base;
        map.d[0] = d.x, map.d[1] = d.y;
        out.edges[i].emplace_back(j, map);
      }
    }
  }
  return out;
}

// Whether E has integer eigenvalues of different moduli: there the boundary's dimension may
// count the growth of its projections, which the plain formula misses.
bool SplitIntegerEigenvalues(const CIntMatrix2& e) {
  const int64_t trace = e.a + e.d, det = e.a * e.d - e.b * e.c;
  const int64_t disc = trace * trace - 4 * det;
  // A negative disc means complex conjugate eigenvalues and a zero disc a double one; either way
  // the moduli agree.
  if (disc <= 0) return false;
  const int64_t root = static_cast<int64_t>(std::llround(std::sqrt(static_cast<double>(disc))));
  // The root taken in doubles may be off by rounding, so its neighbours are squared in integers
  // too. For E = diag(3, 2), trace 5 and det 6 give disc 1 and r = 1: eigenvalues 3 and 2, so
  // true. With trace 0 the eigenvalues are r/2 and -r/2, equal in modulus, so false.
  for (int64_t r = root - 1; r <= root + 1; ++r)
    if (r >= 0 && r * r == disc) return (trace + r) % 2 == 0 && trace != 0;
  return false;
}

// The rates of the contact graph's parts, to the last bit of a double where the part is small
// enough for its polynomial (as the neighbour list takes them).
class CPartRates {
 public:
  explicit CPartRates(const CContactGraph& graph) : graph(graph) {
    // The parts depend only on which states are joined, so the counts are dropped here; Rate puts
    // them back.
    WeightedGraph plain;
    plain.rows.resize(graph.edges.size());
    for (size_t i = 0; i < graph.edges.size(); ++i)
      for (const auto& [j, count] : graph.edges[i]) plain.rows[i].emplace_back(j, 1.0);
    parts = FindStrongParts(plain);
    // -2 marks a rate not computed yet.
    rates.assign(parts.members.size(), -2);
  }
  // The smallest rate of the parts that grow among those t reaches (1 when none does).
  double RateFrom(int start) {
    std::vector<char> reached(graph.edges.size(), 0);
    std::vector<int> stack = {start};
    reached[static_cast<size_t>(start)] = 1;
    double rate = 1;
    std::vector<char> seenPart(parts.members.size(), 0);
    while (!stack.empty()) {
      const int v = stack.back();
      stack.pop_back();
      const size_t p = static_cast<size_t>(parts.partOf[static_cast<size_t>(v)]);
      // A part is rated once per walk, at the first of its states to leave the stack. Later walks
      // that meet it again get the stored rate.
      if (!seenPart[p]) seenPart[p] = 1, rate = std::min(rate, Rate(p));
      for (const auto& [w, count] : graph.edges[static_cast<size_t>(v)])
        if (!reached[static_cast<size_t>(w)])
          reached[static_cast<size_t>(w)] = 1, stack.push_back(w);
    }
    return rate;
  }

 private:
  // Storing 1 before the tests makes it the cached answer for a part without a cycle or with a
  // single plain one, since neither grows.
  double Rate(size_t p) {
    if (rates[p] > -2) return rates[p];
    rates[p] = 1;
    if (!parts.cyclic[p]) return 1;
    std::map<int, int> local;
    for (int m : parts.members[p]) local.emplace(m, static_cast<int>(local.size()));
    CPowerGraph part;
    part.rows.resize(local.size());
    for (int m : parts.members[p])
      for (const auto& [w, count] : graph.edges[static_cast<size_t>(m)]) {
        const auto found = local.find(w);
        // An edge that leaves the part lies on no cycle, so it cannot change the rate; where it
        // leads is rated as another part.
        if (found == local.end()) continue;
        // An edge of count k becomes k unit edges, so a state with a self-loop of count 2 has two
        // ways round and counts as growing.
        for (int k = 0; k < count; ++k)
          part.rows[static_cast<size_t>(local[m])].emplace_back(found->second, 1);
      }
    if (part.IsSimpleCycle()) return 1;
    double value = PartRate(part);
    CGrowthLimits limits;
    // More bits than the 53 of a double, so the midpoint can be rounded to the nearest one. If the
    // enclosure fails, the value of PartRate stands.
    limits.bits = 80;
    limits.maxSets = 40;
    CPartGrowth growth;
    EncloseRate(part, value, limits, growth);
    if (growth.ok) value = arf_get_d(arb_midref(growth.rate.v), ARF_RND_NEAR);
    return rates[p] = value;
  }

  // Held by reference, so the graph must outlive this object.
  const CContactGraph& graph;
  StrongParts parts;
  std::vector<double> rates;
};

}  // namespace

// Each test relies on those before it; the first to fail leaves its reason in error and returns.
// lattice is filled as soon as the text parses, so that later refusals can name it, and ok is set
// only at the end.
CLatticeAnalysis AnalyseInLattice(const CTile& tile, const std::string& text) {
  CLatticeAnalysis out;
  CLatticeBasis sub;
  if (!CLatticeBasis::Parse(text, sub)) {
    out.error = "\"" + text + "\" is no lattice: give a basis as a,b,c,d (rows (a, b) and (c, d))";
    return out;
  }
  out.lattice = sub.Text();
  const auto digits = DigitTileOf(tile);
  if (!digits) {
    out.error = "not a one-set tile of digits: no lattice to choose";
    return out;
  }
  const CLatticeTiling tiling = AnalyseLatticeTiling(*digits);
  if (!tiling.ok) {
    out.error = tiling.reason;
    return out;
  }
  const CLatticeBasis& own = tiling.lattice;
  // sub is generated by (a, b) and (0, c), so if own holds both it holds all of sub.
  if (!own.Contains({sub.a, sub.b}) || !own.Contains({0, sub.c})) {
    out.error = out.lattice + " is not a sublattice of the tile's lattice " + own.Text();
    return out;
  }
  if (const auto first = FirstOverlap(tiling.overlaps, &sub)) {
    char where[96];
    std::snprintf(where, sizeof where, "(%lld, %lld)", static_cast<long long>(first->x),
                  static_cast<long long>(first->y));
    out.error = "the tile does not tile by " + out.lattice + ": it overlaps T + " + where +
                " in positive measure";
    return out;
  }
  if (tiling.measure <= 0) {
    out.error = "the tile's measure is not known (" + tiling.measureReason + ")";
    return out;
  }
  // Translates that do not overlap cannot have an index below the measure, so a mismatch means
  // uncovered area: measure 3 with index 6 would fill half the plane. This reasoning needs the
  // overlap test above to come first.
  if (sub.Index() != tiling.measure) {
    out.error = "the tile does not tile by " + out.lattice + ": its index is " +
                std::to_string(sub.Index()) + ", the tile's measure " +
                std::to_string(tiling.measure) + ", so its translates leave gaps";
    return out;
  }
  const CTilingLattice found = NeighboursIn(tiling, sub);
  const CPointGraph points = ContactPoints(*digits, tiling.graph);
  const CIntMatrix2& e = digits->expansion;
  const double det = static_cast<double>(e.a * e.d - e.b * e.c);
  const double trace = static_cast<double>(e.a + e.d);
  const bool split = SplitIntegerEigenvalues(e);
  const CNumberSystem& system = *tile.numberSystem;
  CPartRates rates(tiling.graph);
  // The smallest rate among the edge neighbours. The boundary is a finite union of pieces, so the
  // fastest growing one sets its dimension; 1 stands for no growth.
  double least = 1;
  for (const CLatticeNeighbour& n : found.neighbours) {
    CExactNeighbour x;
    x.latticeX = n.t.x;
    x.latticeY = n.t.y;
    const CMatrix2& u = system.basis;
    const double tx = static_cast<double>(n.t.x), ty = static_cast<double>(n.t.y);
    x.planeX = u.a * tx + u.b * ty;
    x.planeY = u.c * tx + u.d * ty;
    x.edge = n.edge;
    if (n.edge) {
      // The same value CountPoints returns for infinitely many points.
      x.points = -1;
      const double rate = rates.RateFrom(tiling.graph.Find(n.t));
      x.dimension = split ? -1 : BoxDimension(rate, det, trace);
      least = std::min(least, rate);
    } else {
      // A negative result is passed on as it is, so points is not always a count.
      x.points = CountPoints(points, tiling.graph.Find(n.t));
      x.dimension = 0;
    }
    out.neighbours.push_back(x);
  }
  out.vertices = found.vertices;
  out.edges = found.edges;
  if (split) {
    out.dimensionWhy =
        "the expansion has integer eigenvalues of different moduli, where the boundary's "
        "dimension may count the growth of its projections";
  } else {
    out.dimension = BoxDimension(least, det, trace);
  }
  out.ok = true;
  return out;
}

std::string LatticeInfoLines(const CLatticeAnalysis& a) {
  std::string out = "tiling-lattice\t" + a.lattice + "\n";
  out += "lattice-neighbours\t" + std::to_string(a.neighbours.size()) + "\n";
  out += "lattice-neighbour-kinds\tvertex=" + std::to_string(a.vertices) +
         " edge=" + std::to_string(a.edges) + "\n";
  // A negative dimension means that none is known, so it must not be printed as a number.
  if (a.dimension >= 0) {
    char text[64];
    std::snprintf(text, sizeof text, "%.15f", a.dimension);
    out += std::string("lattice-dimension\t") + text + "\n";
  } else {
    out += "lattice-dimension\tnone\n";
  }
  return out;
}
