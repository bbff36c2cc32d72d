/*
 * Recovers a lattice number system from a list of plane maps: integer powers, one expansion of
 * power 1, and the group left over once the powers are divided out. AssignPowers has to come
 * first, because the power it writes into each map steers the later steps. RootExpansion then
 * combines maps until power 1 is reached, and DeriveGroup multiplies out the leftover parts and
 * picks expansion, rotation and reflection from them. ClassifyGroup stands apart: it works from a
 * rotation and reflection already in the candidate.
 */
#include "core/LatticeHelpers.h"

#include <cmath>
#include <cstdlib>

#include "core/Tile.h"

namespace {

// Fails for NaN as well as for a deviation above the tolerance.
bool Within(double deviation, double tolerance) { return std::fabs(deviation) <= tolerance; }

// Widens before taking the magnitude, so that the smallest int has one too.
long long AbsPower(const CIfsMap* map) { return std::llabs(static_cast<long long>(map->power)); }

constexpr int kGroupCapacity = 99;
constexpr int kMaxDerivedOrder = kGroupCapacity;

// The group list of DeriveCandidate: a matrix is added unless one within the tolerance is there.
struct CGroupList {
  CMatrix2 items[kGroupCapacity];
  int count = 0;
  double tolerance = 0;
  long long comparisons = 0;

  // True also when the matrix was already there. False means that a new matrix found the list
  // full, which is how a group that does not close within the capacity is refused.
  bool Add(const CMatrix2& x) {
    comparisons += count;
    if (FindNearestMatrix(x, items, count, tolerance) != -1) return true;
    if (count == kGroupCapacity) return false;
    items[count++] = x;
    return true;
  }
};

}  // namespace

bool AssignPowers(CIfsMap* maps, double tolerance) {
  if (!maps) return false;
  const CIfsMap* reference = nullptr;
  double largest = 0;
  for (CIfsMap* map = maps; map; map = map->next) {
    const double det = map->geometry.m.Det();
    if (det == 0) return false;
    map->ratio = std::log(std::fabs(det));
    if (std::fabs(map->ratio) > largest) {
      largest = std::fabs(map->ratio);
      reference = map;
    }
  }
  // With every |det| near 1 there is no scale to measure powers by, and the division by
  // referenceLog below would blow up.
  if (!reference || largest < tolerance) return false;
  const double referenceLog = reference->ratio;
  const bool flip = std::fabs(reference->geometry.m.Det()) > 1;
  // k is tried as the reference map's own power, smallest first. With determinants 1/2 and 1/4 the
  // reference is 1/4: k = 1 gives the other map 0.5 and fails, k = 2 gives powers 1 and 2.
  for (int k = 1; k <= 20; ++k) {
    bool all = true;
    for (CIfsMap* map = maps; map; map = map->next) {
      const double f = (k / referenceLog) * map->ratio;
      const int p = RoundHalfAway(f);
      if (!Within(f - p, tolerance)) {
        all = false;
        break;
      }
      // Contracting maps get positive powers and expanding ones negative, whichever kind the
      // reference is; RootExpansion and DeriveGroup invert by this sign.
      map->power = flip ? -p : p;
    }
    if (all) return true;
  }
  return false;
}

// Euclid's algorithm on the powers, carried out on matrices: x is an expansion of power a, and a
// shrinks to the remainder each round until it is 1. Powers 2 and 3 take one round.
bool RootExpansion(CIfsMap* maps, CMatrix2& out) {
  const CIfsMap* first = nullptr;
  for (const CIfsMap* map = maps; map; map = map->next) {
    if (map->power == 0 || AbsPower(map) >= 1000) continue;
    if (!first || AbsPower(map) < AbsPower(first)) first = map;
  }
  if (!first) return false;
  long long a = AbsPower(first);
  CMatrix2 x = first->geometry.m;
  if (first->power > 0) x.Invert();
  while (a > 1) {
    const CIfsMap* other = nullptr;
    for (const CIfsMap* map = maps; map; map = map->next) {
      if (AbsPower(map) % a != 0) {
        other = map;
        break;
      }
    }
    // Every power is a multiple of a > 1, so no product of the maps has power 1.
    if (!other) return false;
    const long long b = AbsPower(other);
    // Powers that large come from no lattice tile; they would only make the quotient loop long.
    if (b >= 1000) return false;
    CMatrix2 y = other->geometry.m;
    if (other->power > 0) y.Invert();
    x.Invert();
    // x is inverted by now, so each factor takes a off the power of y. The remainder b % a was
    // tested as nonzero, so a stays positive and strictly falls.
    for (long long q = b / a; q > 0; --q) y.MultiplyBy(x);
    x = y;
    a = b % a;
  }
  out = x;
  return true;
}

int CommonDigitCount(CIfsMap* maps, double tolerance) {
  if (!AssignPowers(maps, tolerance)) return 0;
  const CIfsMap* first = maps;
  while (first && first->power == 0) first = first->next;
  if (!first) return 0;
  // The root of |det| by the map's power belongs to a single step: 1/9 at power 2 gives 1/3,
  // turned over to 3.
  double x = std::exp(std::log(std::fabs(first->geometry.m.Det())) / first->power);
  if (x < 1) x = 1 / x;
  const int n = RoundHalfAway(x);
  if (!Within(x - n, tolerance)) return 0;
  for (const CIfsMap* map = maps; map; map = map->next) {
    CMatrix2 l = map->geometry.m;
    if (l.Det() < 1) l.Invert();
    const int dd = RoundHalfAway(l.Det());
    const double tt = l.Trace();
    const int tr = RoundHalfAway(tt);
    if (!Within(tt - tr, tolerance)) return 0;
    if (map->power == 0) {
      const long long discriminant =
          static_cast<long long>(tr) * tr - 4 * static_cast<long long>(dd);
      if (discriminant < 0 && tr != 0) return 0;
    } else if (!IsExpandingPoly(dd, tr)) {
      return 0;
    }
  }
  return n;
}

// The bounds are the sign of x^2 - trace x + determinant at 1 for positive determinants and at -1
// for negative ones. Determinant 2 admits trace 2 (roots 1 + i and 1 - i) but not 3 (roots 1 and
// 2).
bool IsExpandingPoly(int determinant, int trace) {
  const long long d = determinant;
  if (d > -2 && d < 2) return false;
  if (d > 0) return trace <= d;
  return trace <= -d - 2;
}

namespace {

bool DeriveGroup(CTileCandidate& candidate, CIfsMap* maps, double tolerance, CGroupList& group) {
  candidate.tolerance = tolerance;
  if (!AssignPowers(maps, tolerance)) return false;
  CMatrix2 e;
  if (!RootExpansion(maps, e)) return false;
  candidate.expansion = e;
  long long largest = 0;
  for (const CIfsMap* map = maps; map; map = map->next)
    if (AbsPower(map) > largest) largest = AbsPower(map);
  // The table of powers has 100 entries and is indexed up to p.
  if (largest >= 100) return false;
  const int p = static_cast<int>(largest);
  CMatrix2 powers[100];
  powers[0] = CMatrix2::Identity();
  for (int k = 1; k <= p; ++k) powers[k] = powers[k - 1] * e;

  group.tolerance = tolerance;
  group.items[0] = CMatrix2::Identity();
  group.items[1] = CMatrix2(-1, 0, 0, -1);
  group.count = 2;
  for (const CIfsMap* map = maps; map; map = map->next) {
    CMatrix2 x = map->geometry.m;
    if (map->power < 0) x.Invert();
    // A contraction g E^-k times E^k leaves g; a map of power 0 is its own group part.
    x.MultiplyBy(powers[AbsPower(map)]);
    if (!group.Add(x)) return false;
  }

  CMatrix2 eInverse = e;
  eInverse.Invert();
  // The list size one pass ago. Pairs that both lie below it were multiplied earlier and are
  // skipped; elements added during a pass wait for the next, and a pass that adds nothing ends the
  // loop.
  int previous = 0;
  for (;;) {
    const int n0 = group.count;
    for (int a = 0; a < n0; ++a) {
      if (a < previous) {
        CMatrix2 inverse = group.items[a];
        inverse.Invert();
        if (!group.Add(inverse)) return false;
        if (!group.Add(e * group.items[a] * eInverse)) return false;
      }
      for (int h = 0; h < n0; ++h) {
        if (a >= previous || h >= previous) {
          if (!group.Add(group.items[a] * group.items[h])) return false;
        }
      }
    }
    if (group.count == n0) break;
    previous = n0;
  }

  int positive = 0;
  int lastReversing = -1;
  for (int i = 0; i < group.count; ++i) {
    if (group.items[i].Det() > 0)
      ++positive;
    else
      lastReversing = i;
  }
  candidate.order = positive;
  if (e.Det() < 0 && lastReversing > 0) e.MultiplyBy(group.items[lastReversing]);

  // Among the products with rotations the largest trace wins: -2I becomes 2I through the element
  // -I.
  CMatrix2 best = e;
  for (int j = 0; j < group.count; ++j) {
    if (!(group.items[j].Det() >= 0)) continue;
    const CMatrix2 x = e * group.items[j];
    if (x.Trace() > best.Trace()) best = x;
  }
  e = best;

  if (lastReversing >= 0) {
    candidate.reflection = group.items[lastReversing];
    candidate.order = -candidate.order;
  } else {
    candidate.reflection = CMatrix2::Identity();
  }

  // The search starts at 1 because the identity would win with trace 2. The largest remaining
  // trace is the smallest turn: a quarter turn (0) beats a half turn (-2).
  int rotation = -1;
  for (int j = 1; j < group.count; ++j) {
    if (!(group.items[j].Det() >= 0)) continue;
    if (rotation < 0 || group.items[j].Trace() > group.items[rotation].Trace()) rotation = j;
  }
  candidate.rotation = group.items[rotation < 0 ? 0 : rotation];
  candidate.expansion = e;
  return true;
}

}  // namespace

// The work is counted on failure too, when the candidate may already be partly overwritten.
bool DeriveCandidate(CTileCandidate& candidate, CIfsMap* maps, double tolerance, long long* work) {
  candidate.tolerance = tolerance;
  CGroupList group;
  const bool derived = DeriveGroup(candidate, maps, tolerance, group);
  if (work) *work += group.comparisons;
  return derived;
}

void ClassifyGroup(CTileCandidate& candidate) {
  const double t = candidate.rotation.Trace();
  const double q = candidate.rotation.Det();
  candidate.order = -1;
  candidate.tolerance = 0.0;
  if (t == 1) candidate.order = 6;
  if (t == -1) candidate.order = 3;
  if (t == 0) candidate.order = 4;
  if (t == 2) candidate.order = 1;
  if (t == -2) candidate.order = 2;
  if (candidate.order < 0) {
    double deviation;
    if (t >= 2) {
      candidate.order = 1;
      deviation = t - 2;
    } else if (t > -2) {
      // A rotation's trace is twice the cosine of its angle, so this is a full turn over the
      // angle: trace 1.618 gives 36 degrees and order 10.
      const double x = 6.283185307179586 / std::fabs(std::acos(t / 2));
      candidate.order = RoundHalfAway(x);
      deviation = std::fabs(x - candidate.order);
      // A rotation by a tiny angle would ask for a group table of millions of elements; no
      // lattice tile has such a group, so the order is capped at the size of a derived group.
      if (candidate.order > kMaxDerivedOrder) candidate.order = kMaxDerivedOrder;
    } else if (t <= -2) {
      candidate.order = 2;
      deviation = -(t + 2);
    } else {
      // A NaN trace names no rotation group: keep the trivial one and mark it inexact.
      candidate.order = 1;
      deviation = INFINITY;
    }
    candidate.tolerance = deviation;
    if (std::fabs(1 - q) > candidate.tolerance) candidate.tolerance = std::fabs(1 - q);
  }
  if (candidate.reflection.Det() < 0) candidate.order = -candidate.order;
}
