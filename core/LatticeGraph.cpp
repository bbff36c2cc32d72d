/*
 * Decides which placed pieces of a self-similar lattice tile can touch, using exact integer
 * arithmetic and cheap geometric tests that rule pairs out. A placement is an element g, a power K
 * and a translation t, and asks whether g E^-K (t + set b) can meet set a. CLatticeArithmetic
 * moves lattice points in checked int64. CMeetingBound encloses each set in a ball or box, and
 * CHullBound takes its norm, centres and radii to build tighter polygons, so it has to be prepared
 * second. For both bounds true means only "perhaps". CTypeTable numbers the distinct placements in
 * the order they are inserted.
 */
#include "core/LatticeGraph.h"

#include <emmintrin.h>

#include <algorithm>
#include <cmath>

#include "core/NumberSystem.h"
#include "core/Tile.h"

namespace {

constexpr double kIntegerLimit = 4503599627370496.0;  // 2^52
// Entries below 2^31 let two absolute values be added in int64 without overflow, as the row sums
// in Prepare do. Products with a coordinate can still overflow, which is why they go through
// Checked.
constexpr int64_t kEntryLimit = int64_t{1} << 31;

// Computes a*b + c*d. It refuses as soon as one product overflows, even if the full sum would have
// fitted, so callers must treat false as "not representable" and ignore out.
bool Checked(int64_t a, int64_t b, int64_t c, int64_t d, int64_t& out) {
  int64_t ab, cd;
  if (__builtin_mul_overflow(a, b, &ab) || __builtin_mul_overflow(c, d, &cd) ||
      __builtin_add_overflow(ab, cd, &out))
    return false;
  return true;
}

// The matrix is stored by rows. Both coordinates are finished in w before out is written, so a
// failure leaves out as it was, and a caller may pass the same point as input and output.
bool Apply(const int64_t* m, LatticePoint v, LatticePoint& out) {
  LatticePoint w;
  if (!Checked(m[0], v.x, m[1], v.y, w.x) || !Checked(m[2], v.x, m[3], v.y, w.y)) return false;
  out = w;
  return true;
}

double SpectralNorm(const CMatrix2& m) { return std::sqrt(m.SpectralNormSquared()); }

// A failed inversion becomes NaN entries, which spread through later products. Callers therefore
// need only one Finite test at the end of a chain instead of a check at each step.
CMatrix2 Inverse(CMatrix2 m) {
  if (!m.Invert()) return CMatrix2(NAN, NAN, NAN, NAN);
  return m;
}

// The largest |A g A^-1| over the group: 1 when every element is an isometry of the norm.
double GroupStretch(const CMatrix2& a, const CNumberSystem& system) {
  const CMatrix2 inverse = Inverse(a);
  double stretch = 0;
  // std::max keeps its first argument when the second is NaN, so a norm without an inverse yields
  // 0 here. CMeetingBound::Prepare catches that case afterwards, when it tests unnorm.
  for (int g = 0; g < system.elementCount; ++g)
    stretch = std::max(
        stretch, SpectralNorm(a * system.elements[static_cast<size_t>(g)].latticeMatrix * inverse));
  return stretch;
}

// Upper triangular A with A^T A = q (q symmetric positive definite); NaN otherwise.
CMatrix2 CholeskyFactor(double q11, double q12, double q22) {
  // Written as !(x > 0) so that NaN is refused as well. For q = (4, 2, 5): a = 2, b = 1, rest = 4,
  // giving rows (2, 1) and (0, 2), whose A^T A is q again.
  if (!(q11 > 0)) return CMatrix2(NAN, NAN, NAN, NAN);
  const double a = std::sqrt(q11);
  const double b = q12 / a;
  const double rest = q22 - b * b;
  if (!(rest > 0)) return CMatrix2(NAN, NAN, NAN, NAN);
  return CMatrix2(a, b, 0, std::sqrt(rest));
}

bool Finite(const CMatrix2& m) {
  return std::isfinite(m.a) && std::isfinite(m.b) && std::isfinite(m.c) && std::isfinite(m.d);
}

// Eigenvector coordinates of E, in which E^-1 contracts by 1/|lambda| for its weakest
// eigenvalue; when they split, scaled by the tile's extent along each eigenvector so that the
// balls follow an elongated tile. The scale changes only how much is searched, never what.
// Unit eigenvectors of E as columns, for two real eigenvalues (the larger first).
CMatrix2 EigenVectors(const CMatrix2& e) {
  const double tr = e.Trace();
  const double s = std::sqrt(tr * tr - 4 * e.Det());
  const double lambda[2] = {(tr + s) / 2, (tr - s) / 2};
  CMatrix2 v;
  for (int i = 0; i < 2; ++i) {
    double x, y;
    if (e.b != 0 && std::fabs(e.b) >= std::fabs(e.c)) {
      x = e.b, y = lambda[i] - e.a;
    } else if (e.c != 0) {
      x = lambda[i] - e.d, y = e.c;
    } else {
      // Diagonal: the eigenvector of a is the first axis unless a is the other eigenvalue.
      const bool first = std::fabs(lambda[i] - e.a) <= std::fabs(lambda[i] - e.d);
      x = first ? 1 : 0, y = first ? 0 : 1;
    }
    const double length = std::hypot(x, y);
    if (i == 0)
      v.a = x / length, v.c = y / length;
    else
      v.b = x / length, v.d = y / length;
  }
  return v;
}

// Picks the linear map A whose Euclidean length |A v| serves as the norm. Passing null for maps
// gives plain eigenvector coordinates without weights, which is what the averaging over the group
// starts from.
CMatrix2 EigenNorm(const CMatrix2& e, const CIfsMap* maps) {
  const double tr = e.Trace();
  const double det = e.Det();
  const double discriminant = tr * tr - 4 * det;
  if (discriminant > 0) {
    const double s = std::sqrt(discriminant);
    const double lambda[2] = {(tr + s) / 2, (tr - s) / 2};
    const CMatrix2 v = EigenVectors(e);
    CMatrix2 coordinates = Inverse(v);
    if (!Finite(coordinates)) return CMatrix2::Identity();
    double extent[2] = {0, 0};
    for (const CIfsMap* map = maps; map; map = map->next) {
      const CVector2 d = coordinates * map->digit;
      extent[0] = std::max(extent[0], std::fabs(d.x));
      extent[1] = std::max(extent[1], std::fabs(d.y));
    }
    // A digit of size d repeated at every level adds up to d/|lambda| + d/|lambda|^2 + ... =
    // d/(|lambda| - 1). With d = 3 and lambda = 4 the extent is 1. An eigenvalue that hardly
    // expands would blow this up, so its extent is set to 0 and lifted by the floor below.
    for (int i = 0; i < 2; ++i) {
      const double stretch = std::fabs(lambda[i]) - 1;
      extent[i] = stretch > 1e-9 ? extent[i] / stretch : 0;
    }
    const double largest = std::max(extent[0], extent[1]);
    // Without maps, or with digits that are all zero, there is no shape to follow and the
    // unweighted coordinates are used.
    if (!(largest > 0) || !std::isfinite(largest)) return coordinates;
    // Extents are taken relative to the largest and held at 1e-6 or more, so the division below
    // never meets zero and stretches one axis against the other by at most a million.
    for (double& x : extent) x = std::max(x, 1e-6 * largest) / largest;
    CMatrix2 weighted = coordinates;
    weighted.a /= extent[0], weighted.b /= extent[0];
    weighted.c /= extent[1], weighted.d /= extent[1];
    return weighted;
  }
  if (discriminant < 0) {
    // E acts as a rotation and scaling on the real and imaginary parts of an eigenvector.
    const double alpha = tr / 2;
    const double beta = std::sqrt(-discriminant) / 2;
    // The columns are the real and imaginary parts of the eigenvector (b, lambda - a), or of
    // (lambda - d, c) taken from the other row.
    CMatrix2 v =
        e.b != 0 ? CMatrix2(e.b, 0, alpha - e.a, beta) : CMatrix2(alpha - e.d, beta, e.c, 0);
    CMatrix2 coordinates = Inverse(v);
    if (Finite(coordinates)) {
      // Dividing by the root of the determinant gives the map determinant 1 or -1, so areas in the
      // norm match areas in the lattice.
      const double scale = std::sqrt(std::fabs(coordinates.Det()));
      coordinates.DivideBy(scale);
      return coordinates;
    }
  }
  // Reached for a double eigenvalue, or when the complex coordinates cannot be inverted. The
  // identity need not contract here, so CMeetingBound::Prepare still checks the factor of each
  // edge.
  return CMatrix2::Identity();
}

// g E^-k as a double matrix.
CMatrix2 Contraction(const CNumberSystem& system, int element, int k) {
  // Neither index is checked here. Callers must keep element inside the group and k below
  // kPowerCount.
  CMatrix2 m = system.elements[static_cast<size_t>(element)].latticeMatrix;
  CMatrix2 inverse = Inverse(system.powers[k].latticePower);
  m.MultiplyBy(inverse);
  return m;
}

}  // namespace

// ---- CLatticeArithmetic ----------------------------------------------------------------------

bool CLatticeArithmetic::Prepare(const CNumberSystem& system) {
  const CMatrix2& e = system.expansion;
  // The address alone does not prove that the system is unchanged, since its contents may have
  // been edited in place. The expansion, the inverses and the group matrices are therefore
  // compared with the stored copies before the tables are reused.
  if (preparedFor == &system && preparedExpansion == e &&
      inverses.size() == static_cast<size_t>(system.elementCount)) {
    bool same = true;
    for (int g = 0; g < system.elementCount && same; ++g) {
      const CGroupElement& element = system.elements[static_cast<size_t>(g)];
      const int64_t* m = &matrices[static_cast<size_t>(g) * 4];
      same =
          element.inverse == inverses[static_cast<size_t>(g)] &&
          element.latticeMatrix == CMatrix2(static_cast<double>(m[0]), static_cast<double>(m[1]),
                                            static_cast<double>(m[2]), static_cast<double>(m[3]));
    }
    if (same) return true;
  }
  // Dropped before anything is overwritten and set again only at the end, so after a failure the
  // next call rebuilds instead of accepting half-filled tables.
  preparedFor = nullptr;
  const double entries[4] = {e.a, e.b, e.c, e.d};
  for (int i = 0; i < 4; ++i)
    if (!ToInteger(entries[i], expansion[i]) || std::llabs(expansion[i]) >= kEntryLimit)
      return false;
  if (system.elementCount <= 0 || static_cast<size_t>(system.elementCount) > system.elements.size())
    return false;
  matrices.assign(static_cast<size_t>(system.elementCount) * 4, 0);
  inverses.assign(static_cast<size_t>(system.elementCount), 0);
  for (int g = 0; g < system.elementCount; ++g) {
    const CGroupElement& element = system.elements[static_cast<size_t>(g)];
    const CMatrix2& m = element.latticeMatrix;
    const double values[4] = {m.a, m.b, m.c, m.d};
    for (int i = 0; i < 4; ++i) {
      int64_t& slot = matrices[static_cast<size_t>(g) * 4 + static_cast<size_t>(i)];
      if (!ToInteger(values[i], slot) || std::llabs(slot) >= kEntryLimit) return false;
    }
    // Checked once here, because ApplyElement and the reach table below use the stored inverse
    // directly as an index.
    if (element.inverse < 0 || element.inverse >= system.elementCount) return false;
    inverses[static_cast<size_t>(g)] = element.inverse;
  }
  // |E^k g^-1 v| <= rows(E^k) rows(g^-1) |v| in the largest coordinate; the entries of E^k in
  // the power table are exact while below 2^53, and a larger row sum leaves no exact reach.
  exactReach.assign(static_cast<size_t>(system.elementCount) * kPowers, 0.0);
  // Fills, for each g and k, how large a coordinate may be so that E^k g^-1 v stays within 2^52,
  // where doubles hold integers exactly. With g the identity, E = 2I and k = 3 the row sum is 8
  // and the reach 2^52 / 8 = 2^49. Zero means that no reach is promised.
  for (int g = 0; g < system.elementCount; ++g) {
    const int64_t* m = &matrices[static_cast<size_t>(inverses[static_cast<size_t>(g)]) * 4];
    const double rows = static_cast<double>(
        std::max(std::llabs(m[0]) + std::llabs(m[1]), std::llabs(m[2]) + std::llabs(m[3])));
    for (size_t k = 0; k < kPowers; ++k) {
      const CMatrix2& p = system.powers[k].latticePower;
      const double powerRows =
          std::max(std::fabs(p.a) + std::fabs(p.b), std::fabs(p.c) + std::fabs(p.d));
      const double total = powerRows * std::max(rows, 1.0);
      exactReach[static_cast<size_t>(g) * kPowers + k] =
          std::isfinite(total) && total < 4503599627370496.0 ? 4503599627370496.0 / total : 0.0;
    }
  }
  preparedFor = &system;
  preparedExpansion = e;
  return true;
}

// False means either an element outside the prepared group or an int64 overflow. In both cases out
// is untouched.
bool CLatticeArithmetic::ApplyElement(int element, LatticePoint v, LatticePoint& out) const {
  if (element < 0 || static_cast<size_t>(element) >= inverses.size()) return false;
  return Apply(&matrices[static_cast<size_t>(element) * 4], v, out);
}

// Computes E^k g^-1 v, which undoes the placement g E^-k on a lattice point and so stays in
// integers. With g the identity, E = 2I and k = 3, (1, 0) becomes (8, 0).
bool CLatticeArithmetic::InverseThenExpand(int element, int k, LatticePoint v,
                                           LatticePoint& out) const {
  if (element < 0 || static_cast<size_t>(element) >= inverses.size() || k < 0) return false;
  LatticePoint w;
  if (!ApplyElement(inverses[static_cast<size_t>(element)], v, w)) return false;
  // E is applied k times instead of using the power table, whose entries are doubles. Overflow at
  // any step ends the call before out is written.
  for (int i = 0; i < k; ++i)
    if (!Apply(expansion, w, w)) return false;
  out = w;
  return true;
}

// ---- CMeetingBound ---------------------------------------------------------------------------

bool CMeetingBound::Prepare(const CTile& tile, const CNumberSystem& system, int powerBound) {
  // Works in a fixed order, each stage needing the one before: choose the norm, turn the edges
  // into contractions, place the centres, find radii that hold the sets, tabulate g E^-k in the
  // norm, then bound the translations. Members are overwritten on the way, so after false the
  // object must not be queried until another call succeeds.
  powers = powerBound;
  elements = system.elementCount;
  if (powers <= 0 || powers > kPowerCount || elements <= 0) return false;
  const CMatrix2& e = system.expansion;
  // Every eigenvalue must expand, else no norm contracts E^-1.
  const double tr = e.Trace(), det = e.Det();
  // For a complex pair |lambda|^2 equals the determinant, so this test alone settles that case.
  // Real eigenvalues need the separate test below, as 4 and 0.5 also have a product above 1.
  if (!(std::fabs(det) > 1)) return false;
  const double discriminant = tr * tr - 4 * det;
  double lambda[2] = {0, 0};
  if (discriminant >= 0) {
    const double s = std::sqrt(discriminant);
    // |tr + s| and |tr - s| are twice the absolute eigenvalues, hence the comparison with 2.
    if (!(std::min(std::fabs(tr + s), std::fabs(tr - s)) > 2)) return false;
    // The order, larger first, must match the columns of EigenVectors, because axis i is later
    // contracted by lambda[i]. Both stay 0 for a complex pair, where the axis path is not taken.
    lambda[0] = (tr + s) / 2;
    lambda[1] = (tr - s) / 2;
  }

  // Two real eigenvalues and a group that keeps both eigenlines: each eigen-coordinate of a set
  // is a self-similar set on a line of its own, contracted by its own eigenvalue, and a box per
  // set is far tighter than a ball for an elongated tile.
  axes = false;
  std::vector<double> signs(static_cast<size_t>(elements) * 2, 1.0);
  if (discriminant > 0) {
    const CMatrix2 coordinates = Inverse(EigenVectors(e));
    const CMatrix2 vectors = Inverse(coordinates);
    axes = Finite(coordinates) && Finite(vectors);
    for (int g = 0; g < elements && axes; ++g) {
      const CMatrix2 m =
          coordinates * system.elements[static_cast<size_t>(g)].latticeMatrix * vectors;
      // In eigenvector coordinates an element must be diagonal with entries 1 or -1, so that it at
      // most mirrors each axis. One that swaps the eigenlines, as a quarter turn can, mixes the
      // coordinates and sends the whole tile to the ball path.
      if (!(std::fabs(m.b) < 1e-9 && std::fabs(m.c) < 1e-9 &&
            std::fabs(std::fabs(m.a) - 1) < 1e-9 && std::fabs(std::fabs(m.d) - 1) < 1e-9)) {
        axes = false;
        break;
      }
      signs[static_cast<size_t>(g) * 2] = m.a > 0 ? 1 : -1;
      signs[static_cast<size_t>(g) * 2 + 1] = m.d > 0 ? 1 : -1;
    }
    if (axes) norm = coordinates;
  }
  if (!axes) {
    norm = EigenNorm(e, tile.maps);
    // The ball path needs one radius to serve for a set and for its images under the group, hence
    // the demand that no element stretches the norm.
    if (!Finite(norm) || GroupStretch(norm, system) > 1 + 1e-9) {
      // Not isometric there: average the form over the group, which keeps the contraction of
      // E^-1 wherever E normalises the group.
      CMatrix2 base = EigenNorm(e, nullptr);
      if (!Finite(base)) base = CMatrix2::Identity();
      double q11 = 0, q12 = 0, q22 = 0;
      // Sums (B g)^T (B g) over the group. Multiplying by a further element only reorders the
      // terms, so the summed form is the same for all of them. With B the identity and the four
      // quarter turns as group, q is 4I and the norm 2I; a common factor like this scales
      // distances and radii alike.
      for (int g = 0; g < elements; ++g) {
        const CMatrix2 m = base * system.elements[static_cast<size_t>(g)].latticeMatrix;
        q11 += m.a * m.a + m.c * m.c;
        q12 += m.a * m.b + m.c * m.d;
        q22 += m.b * m.b + m.d * m.d;
      }
      norm = CholeskyFactor(q11, q12, q22);
      if (!Finite(norm)) return false;
    }
  }
  const CMatrix2 unnorm = Inverse(norm);
  if (!Finite(unnorm)) return false;
  // Per axis the factor of g E^-k is s_g lambda^-k; in a ball, the norm of A g E^-k A^-1.
  auto factor = [&](int g, int k, int axis) {
    // std::pow accepts a negative eigenvalue because the exponent is a whole number: -2 with k = 3
    // gives -0.125. The sign matters for placing centres, while radii use the absolute value.
    return signs[static_cast<size_t>(g) * 2 + static_cast<size_t>(axis)] *
           std::pow(lambda[axis], -k);
  };

  std::vector<const CIfsSet*> sets;
  for (const CIfsSet* set = tile.sets; set; set = set->next) sets.push_back(set);
  const size_t n = sets.size();

  // Edges as (from, to, g E^-k, translation g E^-k d, Lipschitz constants).
  struct Edge {
    int from, to;
    CMatrix2 m;
    CVector2 shift;
    double lipschitz[2];
  };
  std::vector<Edge> edges;
  for (size_t i = 0; i < n; ++i) {
    for (const CIfsEdge* edge = sets[i]->edges; edge; edge = edge->next) {
      const CIfsMap* map = edge->map;
      // The mark of a set must be its position in the list, since it indexes every per-set array
      // from here on. Comparing the pointer as well catches marks that are stale or belong to
      // another list.
      const int to = edge->target ? edge->target->mark : -1;
      if (!map || to < 0 || static_cast<size_t>(to) >= n ||
          sets[static_cast<size_t>(to)] != edge->target)
        return false;
      // A power of at least 1 is required because g E^0 is an isometry and would not shrink the
      // piece.
      if (map->element < 0 || map->element >= elements || map->power < 1 ||
          map->power >= kPowerCount)
        return false;
      Edge made;
      made.from = static_cast<int>(i);
      made.to = to;
      made.m = Contraction(system, map->element, map->power);
      made.shift = made.m * map->digit;
      for (int axis = 0; axis < 2; ++axis)
        made.lipschitz[axis] = axes ? std::fabs(factor(map->element, map->power, axis))
                                    : SpectralNorm(norm * made.m * unnorm) * (1 + 1e-12);
      // The radii below settle only if each edge contracts by a clear amount. The negated
      // comparison also rejects NaN factors.
      if (!(std::max(made.lipschitz[0], made.lipschitz[1]) < 1 - 1e-9) ||
          !std::isfinite(made.shift.x) || !std::isfinite(made.shift.y))
        return false;
      edges.push_back(made);
    }
  }

  // Centres: a few rounds of the mean of the pieces' centres; any point would do.
  std::vector<CVector2> c(n, CVector2(0, 0)), next(n);
  // Counts the pieces of each set. A set without pieces is empty; it keeps the centre (0, 0) and
  // is marked by a negative radius further down.
  std::vector<int> degree(n, 0);
  for (const Edge& edge : edges) ++degree[static_cast<size_t>(edge.from)];
  for (int round = 0; round < 64; ++round) {
    std::fill(next.begin(), next.end(), CVector2(0, 0));
    for (const Edge& edge : edges) {
      const CVector2 p = edge.m * c[static_cast<size_t>(edge.to)];
      CVector2& sum = next[static_cast<size_t>(edge.from)];
      sum.x += p.x + edge.shift.x;
      sum.y += p.y + edge.shift.y;
    }
    for (size_t i = 0; i < n; ++i)
      if (degree[i] > 0) c[i] = CVector2(next[i].x / degree[i], next[i].y / degree[i]);
  }
  // c stays in lattice coordinates, where the edge matrices apply, while centre holds the same
  // points in the coordinates of the norm, where distances are measured.
  centre.assign(n, CVector2(0, 0));
  for (size_t i = 0; i < n; ++i) centre[i] = norm * c[i];

  // Distances of the pieces' centres: per axis, or in the norm.
  const int axisCount = axes ? 2 : 1;
  // Two slots per edge in both modes. With balls only the first is used and the second stays 0,
  // which keeps the indexing and the finiteness test the same.
  std::vector<double> offset(edges.size() * 2, 0.0);
  for (size_t k = 0; k < edges.size(); ++k) {
    const Edge& edge = edges[k];
    const CVector2 p = edge.m * c[static_cast<size_t>(edge.to)];
    const CVector2 q = norm * CVector2(p.x + edge.shift.x, p.y + edge.shift.y);
    const CVector2& own = centre[static_cast<size_t>(edge.from)];
    if (axes) {
      offset[2 * k] = std::fabs(q.x - own.x);
      offset[2 * k + 1] = std::fabs(q.y - own.y);
    } else {
      offset[2 * k] = std::hypot(q.x - own.x, q.y - own.y);
    }
    if (!std::isfinite(offset[2 * k]) || !std::isfinite(offset[2 * k + 1])) return false;
  }
  radius.assign(n * 2, 0.0);
  for (int axis = 0; axis < axisCount; ++axis) {
    // One round of r(from) = max over its pieces of offset + factor * r(to). For the interval [0,
    // 1] made of its two halves, the centre is 1/2, each offset 1/4 and each factor 1/2, so the
    // radii run 1/4, 3/8, 7/16 and on towards 1/2.
    auto step = [&](const std::vector<double>& r, std::vector<double>& out) {
      std::fill(out.begin(), out.end(), 0.0);
      for (size_t k = 0; k < edges.size(); ++k) {
        const Edge& edge = edges[k];
        const double reach = offset[2 * k + static_cast<size_t>(axis)] +
                             edge.lipschitz[axis] * r[static_cast<size_t>(edge.to)];
        double& slot = out[static_cast<size_t>(edge.from)];
        slot = std::max(slot, reach);
      }
    };
    std::vector<double> r(n, 0.0), s(n, 0.0);
    // A slow contraction needs many rounds; the work stays bounded, and radii that have not
    // settled are raised below until they hold, or the bound is refused.
    const double work = static_cast<double>(edges.size() + n) + 1;
    // The number of rounds falls as the graph grows. With 999 edges and sets together work is 1000
    // and up to 50000 rounds are allowed; small graphs stop at the cap of 200000.
    const int rounds = static_cast<int>(std::clamp(50000000.0 / work, 1000.0, 200000.0));
    for (int round = 0; round < rounds; ++round) {
      step(r, s);
      double change = 0, largest = 0;
      for (size_t i = 0; i < n; ++i) {
        change = std::max(change, std::fabs(s[i] - r[i]));
        largest = std::max(largest, s[i]);
      }
      r.swap(s);
      if (change <= 1e-13 * (1 + largest)) break;
    }
    // Raise the radii until F(r) <= r holds as computed: only then do they hold the sets.
    bool holds = false;
    for (int round = 0; round < 1000 && !holds; ++round) {
      double largest = 0;
      for (double x : r) largest = std::max(largest, x);
      // The iteration climbs from zero and so ends slightly below the true radii. The absolute
      // part of this raise also lifts radii that came out as zero.
      for (double& x : r) x = x * (1 + 1e-9) + 1e-9 * (1 + largest);
      step(r, s);
      holds = true;
      for (size_t i = 0; i < n; ++i)
        if (s[i] > r[i]) holds = false, r[i] = s[i];
    }
    if (!holds) return false;
    // The -1 in slot 0 is what Lookup, the box search and CHullBound::Prepare read as "empty".
    // With balls slot 1 stays 0 for every set, so emptiness must be read from slot 0.
    for (size_t i = 0; i < n; ++i)
      radius[2 * i + static_cast<size_t>(axis)] = degree[i] > 0 ? r[i] : -1.0;  // empty set
  }
  double largest = 0, farthestCentre = 0;
  for (double x : radius) largest = std::max(largest, x);
  for (const CVector2& p : centre) farthestCentre = std::max(farthestCentre, std::hypot(p.x, p.y));
  if (!std::isfinite(largest) || !std::isfinite(farthestCentre)) return false;

  const double unnormNorm = SpectralNorm(unnorm);
  // The table depends on the number system and the norm only: the digit markers search one
  // tile after another that differ in a digit, and keep it.
  bool same = scaledFor.system == &system && scaledFor.expansion == e && scaledFor.norm == norm &&
              scaledFor.powers == powers && scaledFor.axes == axes &&
              scaledFor.groups.size() == static_cast<size_t>(elements);
  for (int g = 0; g < elements && same; ++g)
    same = scaledFor.groups[static_cast<size_t>(g)] ==
           system.elements[static_cast<size_t>(g)].latticeMatrix;
  if (!same) {
    // The key is cleared before the table is overwritten and filled in after the last entry, so
    // the early return in the loop cannot leave a key that vouches for a partial table.
    scaledFor = ScaledKey();
    scaled.assign(static_cast<size_t>(elements) * static_cast<size_t>(powers), Scaled());
    for (int g = 0; g < elements; ++g) {
      for (int k = 0; k < powers; ++k) {
        Scaled& entry =
            scaled[static_cast<size_t>(g) * static_cast<size_t>(powers) + static_cast<size_t>(k)];
        // With axes the map is diagonal, and only its two factors matter. Otherwise it is A g E^-k
        // A^-1, which takes norm coordinates to norm coordinates.
        entry.m = axes ? CMatrix2(factor(g, k, 0), 0, 0, factor(g, k, 1))
                       : norm * Contraction(system, g, k) * unnorm;
        entry.norm = SpectralNorm(entry.m);
        entry.expand = SpectralNorm(Inverse(entry.m));
        if (!Finite(entry.m) || !std::isfinite(entry.norm) || !std::isfinite(entry.expand))
          return false;
      }
    }
    scaledFor.system = &system;
    scaledFor.expansion = e;
    scaledFor.norm = norm;
    scaledFor.powers = powers;
    scaledFor.axes = axes;
    for (int g = 0; g < elements; ++g)
      scaledFor.groups.push_back(system.elements[static_cast<size_t>(g)].latticeMatrix);
  }
  // Every translation that can pass MayMeet must be an exact integer of the search:
  // |M (A t + c_b) - c_a| <= reach gives |t| <= |A^-1| (|M^-1| (reach + |c_a|) + |c_b|).
  translationReach = 0;
  for (const Scaled& entry : scaled) {
    const double reach = entry.norm * largest + largest;
    const double far = unnormNorm * (entry.expand * (reach + farthestCentre) + farthestCentre);
    translationReach = std::max(translationReach, far * (1 + 1e-6) + 1e-9);
    if (!(far * 4 + 1 < 1125899906842624.0)) return false;  // 2^50
  }
  margin = 1e-9;
  // The lattice box that holds every translation passing MayMeet, where it is cheap to find.
  hasBox = false;
  // The search visits every element, power and pair of sets, so it runs only up to 20000
  // combinations. For example 8 elements, 10 powers and 5 sets make 8 * 10 * 25 = 2000. Above the
  // limit hasBox stays false.
  if (static_cast<double>(elements) * powers * static_cast<double>(n) * static_cast<double>(n) <=
      20000) {
    double low[2] = {HUGE_VAL, HUGE_VAL}, high[2] = {-HUGE_VAL, -HUGE_VAL};
    for (int g = 0; g < elements; ++g)
      for (int k = 0; k < powers; ++k) {
        const Scaled& entry =
            scaled[static_cast<size_t>(g) * static_cast<size_t>(powers) + static_cast<size_t>(k)];
        const CMatrix2 back = unnorm * Inverse(entry.m);  // A^-1 M^-1
        for (size_t a = 0; a < n; ++a)
          for (size_t b = 0; b < n; ++b) {
            const double* ra = &radius[2 * a];
            const double* rb = &radius[2 * b];
            if (ra[0] < 0 || rb[0] < 0) continue;
            CVector2 mid;
            double half[2];
            if (axes) {
              const double f[2] = {entry.m.a, entry.m.d};
              // Solves |f (y + c_b) - c_a| <= |f| r_b + r_a for y = A t: the middle is c_a / f -
              // c_b and the half-width (|f| r_b + r_a) / |f|. With f = 1/4 and both radii 1 the
              // half-width is 1.25 / 0.25 = 5. A^-1 then carries this box back to lattice
              // coordinates, where absolute entries give the new half-widths.
              const double width[2] = {(std::fabs(f[0]) * rb[0] + ra[0]) / std::fabs(f[0]),
                                       (std::fabs(f[1]) * rb[1] + ra[1]) / std::fabs(f[1])};
              const CVector2 y(centre[a].x / f[0] - centre[b].x, centre[a].y / f[1] - centre[b].y);
              mid = unnorm * y;
              half[0] = std::fabs(unnorm.a) * width[0] + std::fabs(unnorm.b) * width[1];
              half[1] = std::fabs(unnorm.c) * width[0] + std::fabs(unnorm.d) * width[1];
            } else {
              const double reach = entry.norm * rb[0] + ra[0];
              const CVector2 y = Inverse(entry.m) * centre[a];
              mid = unnorm * CVector2(y.x - centre[b].x, y.y - centre[b].y);
              // A ball of radius reach mapped by a matrix extends along coordinate j by reach
              // times the length of row j.
              half[0] = reach * std::hypot(back.a, back.b);
              half[1] = reach * std::hypot(back.c, back.d);
            }
            const double at[2] = {mid.x, mid.y};
            for (int j = 0; j < 2; ++j) {
              // The relative parts cover rounding, and the extra whole unit keeps lattice points
              // on the edge inside the box.
              const double slack = half[j] * 1e-6 + 1e-6 * std::fabs(at[j]) + 1;
              low[j] = std::min(low[j], at[j] - half[j] - slack);
              high[j] = std::max(high[j], at[j] + half[j] + slack);
            }
          }
      }
    // When every set is empty low stays at HUGE_VAL, the first comparison fails and no box is
    // given. The limit of 1e15 keeps the values exact as doubles and well inside int64 for the
    // casts below.
    if (low[0] <= high[0] && std::fabs(low[0]) < 1e15 && std::fabs(high[0]) < 1e15 &&
        std::fabs(low[1]) < 1e15 && std::fabs(high[1]) < 1e15) {
      for (int j = 0; j < 2; ++j) {
        box[2 * j] = static_cast<int64_t>(std::floor(low[j]));
        box[2 * j + 1] = static_cast<int64_t>(std::ceil(high[j]));
      }
      hasBox = true;
    }
  }
  return true;
}

// Shared entry check of MayMeet and FormOf. Null covers both an index outside the prepared ranges
// and an empty set; on success ra and rb point at the two radius slots of each set and stay valid
// only until the next Prepare.
const CMeetingBound::Scaled* CMeetingBound::Lookup(int element, int K, int a, int b,
                                                   const double*& ra, const double*& rb) const {
  if (element < 0 || element >= elements || K < 0 || K >= powers) return nullptr;
  if (a < 0 || b < 0 || static_cast<size_t>(a) * 2 >= radius.size() ||
      static_cast<size_t>(b) * 2 >= radius.size())
    return nullptr;
  ra = &radius[static_cast<size_t>(a) * 2];
  rb = &radius[static_cast<size_t>(b) * 2];
  if (ra[0] < 0 || rb[0] < 0) return nullptr;
  return &scaled[static_cast<size_t>(element) * static_cast<size_t>(powers) +
                 static_cast<size_t>(K)];
}

// Maps the centre of set b through the placement and compares its distance from the centre of set
// a with the sum of the radii. With factor 1/4, both radii 1 and centres at 0, the reach is 1.25:
// a shifted coordinate of 4 lands at 1 and passes, 6 lands at 1.5 and is refused. An index out of
// range answers false here, whereas CHullBound answers true.
bool CMeetingBound::MayMeet(int element, int K, double tx, double ty, int a, int b) const {
  const double *ra = nullptr, *rb = nullptr;
  const Scaled* found = Lookup(element, K, a, b, ra, rb);
  if (!found) return false;
  const Scaled& s = *found;
  const CVector2 shifted = norm * CVector2(tx, ty);
  const CVector2& cb = centre[static_cast<size_t>(b)];
  const CVector2& ca = centre[static_cast<size_t>(a)];
  const CVector2 y(shifted.x + cb.x, shifted.y + cb.y);
  const CVector2 z = s.m * y;
  const double dx = z.x - ca.x, dy = z.y - ca.y;
  // Rounding of the products above is far below the margin.
  const double slack = margin * (1e-3 * s.norm * (std::fabs(y.x) + std::fabs(y.y)) +
                                 std::fabs(ca.x) + std::fabs(ca.y));
  if (axes) {
    const double reachX = (std::fabs(s.m.a) * rb[0] + ra[0]) * (1 + margin) + slack;
    const double reachY = (std::fabs(s.m.d) * rb[1] + ra[1]) * (1 + margin) + slack;
    return std::fabs(dx) <= reachX && std::fabs(dy) <= reachY;
  }
  const double reach = (s.norm * rb[0] + ra[0]) * (1 + margin) + slack;
  return dx * dx + dy * dy <= reach * reach;
}

// Gives the test of MayMeet as data, so that a caller can solve it for many translations: m t +
// shift is compared with reach, per coordinate if box is set and as a length otherwise. The slack
// that MayMeet derives from each translation is not part of reach.
CMeetingBound::Form CMeetingBound::FormOf(int element, int K, int a, int b) const {
  Form form;
  const double *ra = nullptr, *rb = nullptr;
  const Scaled* found = Lookup(element, K, a, b, ra, rb);
  if (!found) return form;
  const Scaled& s = *found;
  form.m = s.m * norm;
  const CVector2 z = s.m * centre[static_cast<size_t>(b)];
  const CVector2& ca = centre[static_cast<size_t>(a)];
  form.shift = CVector2(z.x - ca.x, z.y - ca.y);
  form.box = axes;
  if (axes) {
    form.reach[0] = (std::fabs(s.m.a) * rb[0] + ra[0]) * (1 + margin);
    form.reach[1] = (std::fabs(s.m.d) * rb[1] + ra[1]) * (1 + margin);
  } else {
    form.reach[0] = form.reach[1] = (s.norm * rb[0] + ra[0]) * (1 + margin);
  }
  // Set only when every number is finite, so it must be checked before the form is used.
  form.valid = Finite(form.m) && std::isfinite(form.shift.x) && std::isfinite(form.shift.y) &&
               std::isfinite(form.reach[0]) && std::isfinite(form.reach[1]);
  return form;
}

// ---- CTypeTable ------------------------------------------------------------------------------

CTypeTable::Key CTypeTable::MakeKey(int64_t x, int64_t y, int element, int K, int a, int b) {
  // Packs four numbers into 64 bits: element in bits 0-15, K in 16-20, a in 21-41 and b in 42-63.
  // Nothing is masked, so the caller must keep element below 65536, K below 32, a below 2^21 and b
  // below 2^22, none negative, or fields overlap and different types share a key. Element 3, K 2,
  // a 1, b 0 gives 3 + 131072 + 2097152 = 2228227.
  Key key;
  key.x = x;
  key.y = y;
  key.rest = static_cast<uint64_t>(element) | (static_cast<uint64_t>(K) << 16) |
             (static_cast<uint64_t>(a) << 21) | (static_cast<uint64_t>(b) << 42);
  return key;
}

// The table uses only the low bits of the hash, and neighbouring lattice points differ in few
// bits, so each word is scrambled thoroughly. Nesting the rounds makes x and y play different
// parts, which keeps (1, 2) and (2, 1) apart.
uint64_t CTypeTable::Hash(const Key& key) {
  auto mix = [](uint64_t z) {
    z += 0x9e3779b97f4a7c15ull;
    z = (z ^ (z >> 30)) * 0xbf58476d1ce4e5b9ull;
    z = (z ^ (z >> 27)) * 0x94d049bb133111ebull;
    return z ^ (z >> 31);
  };
  return mix(static_cast<uint64_t>(key.x) ^ mix(static_cast<uint64_t>(key.y) ^ mix(key.rest)));
}

void CTypeTable::Clear() {
  // Shrinks only above 65536 cells and when less than an eighth is in use: 131072 cells with 10000
  // types are replaced, with 20000 they are kept.
  if (cells.size() > (size_t{1} << 16) && static_cast<size_t>(count) * 8 < cells.size()) {
    // A large table left by a big search goes (assign would keep its memory).
    std::vector<Slot>(size_t{1} << 10, Slot()).swap(cells);
  } else {
    // A negative id alone marks a free cell, so the old keys may stay behind unread.
    for (Slot& slot : cells) slot.id = -1;
  }
  count = 0;
}

// Linear probing from the hashed cell. Single entries are never removed, so a free cell proves
// that the key is absent, and the loop ends because Insert leaves at least half the cells free.
// The mask needs a power of two, which holds as the size starts at 1024 and doubles.
int CTypeTable::Find(const Key& key) const {
  if (cells.empty()) return -1;
  const size_t mask = cells.size() - 1;
  for (size_t i = Hash(key) & mask;; i = (i + 1) & mask) {
    const Slot& slot = cells[i];
    if (slot.id < 0) return -1;
    if (slot.key == key) return slot.id;
  }
}

void CTypeTable::Grow() {
  // Made beside the old table: where memory runs out the table keeps every type it had.
  std::vector<Slot> grown(cells.empty() ? size_t{1} << 10 : cells.size() * 2, Slot());
  const size_t mask = grown.size() - 1;
  for (const Slot& slot : cells) {
    if (slot.id < 0) continue;
    size_t i = Hash(slot.key) & mask;
    while (grown[i].id >= 0) i = (i + 1) & mask;
    // The slot moves with its id, so numbers handed out earlier stay valid and only positions
    // change. Old keys are distinct, which is why the probe above looks for a free cell without
    // comparing.
    grown[i] = slot;
  }
  cells.swap(grown);
}

// Returns the id of a known key or gives a new one the next number, so ids run 0, 1, 2 without
// gaps and can index arrays kept alongside. The result is -1 once kMaxTypes is reached and the key
// is new.
int CTypeTable::Insert(const Key& key) {
  // Growing comes before the search: with 1024 cells, a call that finds 512 types stored doubles
  // the table even if its key is already there.
  if (cells.empty() || static_cast<size_t>(count) * 2 >= cells.size()) {
    if (count >= kMaxTypes) {
      const int found = Find(key);
      return found;
    }
    Grow();
  }
  const size_t mask = cells.size() - 1;
  size_t i = Hash(key) & mask;
  for (; cells[i].id >= 0; i = (i + 1) & mask)
    if (cells[i].key == key) return cells[i].id;
  // Tested after the probe, so a full table still finds the types it holds.
  if (count >= kMaxTypes) return -1;
  cells[i].key = key;
  cells[i].id = count++;
  return cells[i].id;
}

// ---- CHullBound ------------------------------------------------------------------------------

namespace {

// Unit vectors at equal steps around the circle, starting at (1, 0). The vector loops below take
// four directions per step, so kDirections has to be a multiple of four.
struct HullDirections {
  double u[CHullBound::kDirections][2];
  HullDirections() {
    for (int m = 0; m < CHullBound::kDirections; ++m) {
      const double angle = 2 * M_PI * m / CHullBound::kDirections;
      u[m][0] = std::cos(angle);
      u[m][1] = std::sin(angle);
    }
  }
};

const HullDirections& Directions() {
  // Built on the first call and shared from then on; the language makes this initialisation happen
  // once even with several threads.
  static const HullDirections directions;
  return directions;
}

// The corners of {y : u_m . y <= h_m}, where the lines of u_m and u_m+1 meet; returns the
// largest |x| + |y| of them.
double Corners(const double* h, double* x, double* y) {
  const auto& u = Directions().u;
  constexpr int n = CHullBound::kDirections;
  double size = 0;
  for (int m = 0; m < n; ++m) {
    const int k = (m + 1) % n;
    // Solves the two line equations by Cramer's rule. The determinant is the sine of the angle
    // between neighbouring directions, the same for each pair. For directions (1, 0) and (0, 1)
    // with h = 2 and 3 it is 1 and the corner is (2, 3).
    const double det = u[m][0] * u[k][1] - u[m][1] * u[k][0];
    x[m] = (h[m] * u[k][1] - h[k] * u[m][1]) / det;
    y[m] = (u[m][0] * h[k] - u[k][0] * h[m]) / det;
    size = std::max(size, std::fabs(x[m]) + std::fabs(y[m]));
  }
  return size;
}

}  // namespace

// Needs balls already prepared for the same tile and system, since it starts from its norm,
// centres and radii. The address of the number system is kept and read again whenever MayMeet
// builds a region, so the system must stay alive and unchanged as long as this object is used.
bool CHullBound::Prepare(const CTile& tile, const CNumberSystem& given, const CMeetingBound& balls,
                         int powerBound) {
  constexpr int n = kDirections;
  system = &given;
  // Emptied first and allocated as the last step, so after a failure MayMeet finds no region and
  // lets every placement pass.
  regions.clear();
  sets = balls.SetCount();
  elements = given.elementCount;
  powers = powerBound;
  if (sets <= 0 || elements <= 0 || powers <= 0 || powers > kPowerCount) return false;
  // Multiplied as doubles, so large counts cannot overflow before the limit is applied.
  const double regionCount = static_cast<double>(elements) * powers * sets * sets;
  if (regionCount > 4096) return false;
  norm = balls.Norm();
  unnorm = Inverse(norm);
  if (!Finite(unnorm)) return false;
  const auto& u = Directions().u;
  for (int m = 0; m < n; ++m) {
    // The normal is A^T u_m, as u_m . (A t) = (A^T u_m) . t. MayMeet can then test lattice
    // translations without converting them first.
    normalX[m] = norm.a * u[m][0] + norm.c * u[m][1];
    normalY[m] = norm.b * u[m][0] + norm.d * u[m][1];
  }

  // Unlike the edges in CMeetingBound::Prepare, these are held in the coordinates of the norm,
  // where the polygons live.
  struct Edge {
    int from, to;
    CMatrix2 m;
    CVector2 shift;
  };
  std::vector<Edge> edges;
  std::vector<int> degree(static_cast<size_t>(sets), 0);
  int index = 0;
  for (const CIfsSet* set = tile.sets; set; set = set->next, ++index) {
    if (index >= sets || set->mark != index) return false;
    for (const CIfsEdge* edge = set->edges; edge; edge = edge->next) {
      const CIfsMap* map = edge->map;
      if (!map || !edge->target || edge->target->mark < 0 || edge->target->mark >= sets ||
          map->element < 0 || map->element >= elements || map->power < 1 ||
          map->power >= kPowerCount)
        return false;
      const CMatrix2 contraction = Contraction(given, map->element, map->power);
      Edge made;
      made.from = index;
      made.to = edge->target->mark;
      made.m = norm * contraction * unnorm;
      made.shift = norm * (contraction * map->digit);
      if (!Finite(made.m) || !std::isfinite(made.shift.x) || !std::isfinite(made.shift.y))
        return false;
      edges.push_back(made);
      ++degree[static_cast<size_t>(index)];
    }
  }
  if (index != sets) return false;
  // A set without pieces would get a support of minus infinity in the rounds below, so such a tile
  // is refused and left to the ball test.
  for (int i = 0; i < sets; ++i)
    if (degree[static_cast<size_t>(i)] == 0 || balls.AxisRadius(i, 0) < 0) return false;

  support.assign(static_cast<size_t>(sets) * n, 0.0);
  cornerX.assign(static_cast<size_t>(sets) * n, 0.0);
  cornerY.assign(static_cast<size_t>(sets) * n, 0.0);
  for (int i = 0; i < sets; ++i) {
    const CVector2 c = balls.Centre(i);
    const double rx = balls.AxisRadius(i, 0), ry = balls.AxisRadius(i, 1);
    // Starts each polygon around the ball or box that already holds the set. A box with
    // half-widths 3 and 1 reaches (3 + 1) / sqrt(2), about 2.83, in the diagonal direction; a ball
    // reaches its radius in every direction.
    for (int m = 0; m < n; ++m) {
      const double reach = balls.Boxes() ? std::fabs(u[m][0]) * rx + std::fabs(u[m][1]) * ry : rx;
      support[static_cast<size_t>(i) * n + static_cast<size_t>(m)] =
          u[m][0] * c.x + u[m][1] * c.y + reach;
    }
  }
  double shiftSize = 0;
  for (const Edge& edge : edges)
    shiftSize = std::max(shiftSize, std::fabs(edge.shift.x) + std::fabs(edge.shift.y));

  // The corners of every set's polygon; the largest |x| + |y| of them.
  auto corners = [&] {
    double size = 0;
    for (int i = 0; i < sets; ++i) {
      const size_t at = static_cast<size_t>(i) * n;
      size = std::max(size, Corners(&support[at], &cornerX[at], &cornerY[at]));
    }
    return size;
  };
  std::vector<double> next(support.size());
  // Replaces each polygon by one around the images of its pieces' polygons. If the old polygons
  // hold the sets, so do the new ones, so the loop may stop after any round and later rounds only
  // tighten the fit. All supports in a round are read from the corners computed at its start.
  for (int round = 0; round < 200; ++round) {
    const double size = corners();
    if (!std::isfinite(size)) return false;
    std::fill(next.begin(), next.end(), -HUGE_VAL);
    for (const Edge& edge : edges) {
      double* out = &next[static_cast<size_t>(edge.from) * n];
      for (int m = 0; m < n; ++m) {
        // u . (M w + s) = (M^T u) . w + u . s
        const double vx = edge.m.a * u[m][0] + edge.m.c * u[m][1];
        const double vy = edge.m.b * u[m][0] + edge.m.d * u[m][1];
        const double value =
            Support(edge.to, vx, vy) + u[m][0] * edge.shift.x + u[m][1] * edge.shift.y;
        out[m] = std::max(out[m], value);
      }
    }
    // Far above the rounding of the corners and products, so that each round still holds.
    const double raise = 1e-11 * (1 + size + shiftSize);
    double change = 0;
    for (size_t k = 0; k < next.size(); ++k) {
      next[k] += raise;
      change = std::max(change, std::fabs(next[k] - support[k]));
    }
    support.swap(next);
    if (change <= 1e-4 * (1 + size)) break;
  }
  // Support reads the corners, not the support values, so they are computed once more to match the
  // last swap.
  if (!std::isfinite(corners())) return false;
  regions.assign(static_cast<size_t>(regionCount), Region());
  return true;
}

// Returns the largest v . corner of one polygon, four corners per step. A meeting point of
// neighbouring lines may lie outside the polygon when one of the lines is redundant, so the result
// can be larger than the true support but not smaller, apart from rounding.
double CHullBound::Support(int set, double vx, double vy) const {
  const double* x = &cornerX[static_cast<size_t>(set) * kDirections];
  const double* y = &cornerY[static_cast<size_t>(set) * kDirections];
  const __m128d u = _mm_set1_pd(vx), v = _mm_set1_pd(vy);
  __m128d best[2] = {_mm_set1_pd(-HUGE_VAL), _mm_set1_pd(-HUGE_VAL)};
  for (int k = 0; k < kDirections; k += 4)
    for (int j = 0; j < 2; ++j) {
      const int at = k + 2 * j;
      best[j] = _mm_max_pd(best[j], _mm_add_pd(_mm_mul_pd(_mm_loadu_pd(x + at), u),
                                               _mm_mul_pd(_mm_loadu_pd(y + at), v)));
    }
  const __m128d both = _mm_max_pd(best[0], best[1]);
  return std::max(_mm_cvtsd_f64(both), _mm_cvtsd_f64(_mm_unpackhi_pd(both, both)));
}

// Describes the shifts y = A t for which S (y + P_b) can meet P_a, where S = A g E^-K A^-1. They
// are the differences S^-1 P_a - P_b, whose support in u is that of S^-1 P_a in u plus that of P_b
// in -u. On a line, with both sets [-1, 1] and S = 1/4, the bound is 4 + 1 = 5.
void CHullBound::MakeRegion(Region& region, int element, int K, int a, int b) const {
  region.made = true;
  const auto& u = Directions().u;
  const CMatrix2 back = Inverse(norm * Contraction(*system, element, K) * unnorm);  // S^-1
  for (int m = 0; m < kDirections; ++m) {
    // The support of S^-1 P_a in u is that of P_a in S^-T u.
    const double vx = back.a * u[m][0] + back.c * u[m][1];
    const double vy = back.b * u[m][0] + back.d * u[m][1];
    const double left = Support(a, vx, vy), right = Support(b, -u[m][0], -u[m][1]);
    // Far above the rounding of A^T u_m . t, even where A stretches by a million.
    constexpr double kSlack = 1e-7;
    const double bound = left + right + kSlack * (1 + std::fabs(left) + std::fabs(right));
    // An infinite bound makes this direction refuse nothing, so a map that cannot be inverted
    // leads to passing, not to a wrong refusal.
    region.bound[m] = std::isfinite(bound) ? bound : HUGE_VAL;
  }
}

// Refuses a translation if it lies beyond at least one line of the region. Whatever cannot be
// judged, such as an index out of range, passes. The region is built at its first use and stored,
// so concurrent calls on one object need a lock.
bool CHullBound::MayMeet(int element, int K, double tx, double ty, int a, int b) {
  if (element < 0 || element >= elements || K < 0 || K >= powers || a < 0 || a >= sets || b < 0 ||
      b >= sets)
    return true;
  // Index in the order element, K, a, b, with b running fastest. With 3 powers and 2 sets, element
  // 1, K 2, a 0, b 1 gives ((1 * 3 + 2) * 2 + 0) * 2 + 1 = 21.
  const size_t at =
      ((static_cast<size_t>(element) * static_cast<size_t>(powers) + static_cast<size_t>(K)) *
           static_cast<size_t>(sets) +
       static_cast<size_t>(a)) *
          static_cast<size_t>(sets) +
      static_cast<size_t>(b);
  if (at >= regions.size()) return true;
  Region& region = regions[at];
  if (!region.made) MakeRegion(region, element, K, a, b);
  // Every line at once, two per register, without a branch per line. NaN passes, as a
  // comparison with it is false.
  const __m128d x = _mm_set1_pd(tx), y = _mm_set1_pd(ty);
  __m128d outside[2] = {_mm_setzero_pd(), _mm_setzero_pd()};
  for (int m = 0; m < kDirections; m += 4) {
    for (int k = 0; k < 2; ++k) {
      const int at = m + 2 * k;
      const __m128d value = _mm_add_pd(_mm_mul_pd(_mm_loadu_pd(normalX + at), x),
                                       _mm_mul_pd(_mm_loadu_pd(normalY + at), y));
      outside[k] = _mm_or_pd(outside[k], _mm_cmpgt_pd(value, _mm_loadu_pd(region.bound + at)));
    }
  }
  // The comparisons leave all bits set in a lane whose line is exceeded, so a mask of zero means
  // that no line excludes the translation.
  return _mm_movemask_pd(_mm_or_pd(outside[0], outside[1])) == 0;
}
