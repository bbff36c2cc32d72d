#include "formats/Recognition.h"

#include <algorithm>
#include <climits>
#include <cmath>
#include <cstdlib>
#include <vector>

#include "core/Catalogue.h"
#include "core/LatticeHelpers.h"
#include "core/NumberSystem.h"
#include "core/Tile.h"

namespace {

constexpr double kTolerance = 0.01;  // digits, elements, directions, integrality
constexpr double kConjugateTolerance = 0.0001;
constexpr double kWrittenPrecision =
    1e-6;  // the sixth decimal of the texts  // shape in the found basis, smallest |det N|
constexpr double kAnchorBound = 0.7;
constexpr double kShiftGuard = 0.01;
// Limits both the multiplier of the one-dimensional digit search and the ring radius of the
// two-dimensional searches.
constexpr int kSearchLimit = 99;
// Phase C accepts only fits below this size, a squared digit length, so a basis that gives some
// digit a length of about 3163 or more is never chosen.
constexpr double kFirstBestSize = 10000000;
constexpr double kFirstAnchorDistance = 1e30;

const CMatrix2 kQuarterTurn(0, -1, 1, 0);

// NaN and values beyond the int range never count as integral.
bool NearInteger(double v, double tolerance) {
  return std::fabs(v - RoundHalfAway(v)) <= tolerance;
}

CMatrix2 Inverse(CMatrix2 m) {
  m.Invert();
  return m;
}

CMatrix2 MinusIdentity(const CMatrix2& m) { return CMatrix2(m.a - 1, m.b, m.c, m.d - 1); }

// The integer vectors of the half ring of radius j, in search order: up the right edge from
// (j, 0), left along the top, down the left edge to (-j, 1). Stops when f returns false.
template <class F>
bool ForHalfRing(int j, F f) {
  // Of (x, y) and (-x, -y) only one is visited, since both describe the same solution up to sign.
  // Ring j has 4j vectors: for j = 1 they are (1, 0), (1, 1), (0, 1) and (-1, 1).
  for (int y = 0; y <= j; ++y)
    if (!f(j, y)) return false;
  for (int x = j - 1; x >= -j; --x)
    if (!f(x, j)) return false;
  for (int y = j - 1; y >= 1; --y)
    if (!f(-j, y)) return false;
  return true;
}

enum ShapeKind { kConformalKind, kSplitKind, kShearKind };

class CRecogniser {
 public:
  CRecogniser(CTile& tile, CSearchBudget& budget)
      : tile_(tile), budget_(budget), blockLeft_(CSearchBudget::kPerBlock) {}
  // Searches that are called on their own are not limited by a block allowance.
  void Unlimited() { blockLeft_ = LLONG_MAX; }

  bool Run();
  bool TryBasis(const CMatrix2& x);
  CIfsMap* AnchorAtFixedPoint();
  bool FindDigitBasis(CMatrix2& p, const CIfsMap* anchor);

 private:
  bool Spend(long long steps) {
    if (blockLeft_ != LLONG_MAX) blockLeft_ -= steps;
    budget_.Spend(steps);
    return !OutOfBudget();
  }
  bool OutOfBudget() const { return blockLeft_ < 0 || budget_.Exhausted(); }
  bool Succeed(const CMatrix2& basis);
  bool MapGeometryForAll();
  // The maps as the search is to describe them (after the move of the origin, once made).
  void KeepRead();
  void RestoreRead();
  bool FittedBasis(CMatrix2& u) const;
  double Misfit() const;
  bool Accept();

  CTile& tile_;
  CSearchBudget& budget_;
  long long blockLeft_;
  std::vector<CAffineMap2> read_;
};

bool CRecogniser::MapGeometryForAll() {
  for (CIfsMap* map = tile_.maps; map; map = map->next)
    if (!tile_.numberSystem->MapGeometry(*map)) return false;
  return true;
}

void CRecogniser::KeepRead() {
  read_.clear();
  for (const CIfsMap* map = tile_.maps; map; map = map->next) read_.push_back(map->geometry);
}

void CRecogniser::RestoreRead() {
  size_t i = 0;
  for (CIfsMap* map = tile_.maps; map && i < read_.size(); map = map->next, ++i)
    map->geometry = read_[i];
}

// The largest difference of a coefficient between the maps as described and as read.
double CRecogniser::Misfit() const {
  double worst = 0;
  size_t i = 0;
  for (const CIfsMap* map = tile_.maps; map && i < read_.size(); map = map->next, ++i) {
    const CAffineMap2& g = map->geometry;
    const CAffineMap2& r = read_[i];
    const double d[] = {g.m.a - r.m.a, g.m.b - r.m.b, g.m.c - r.m.c,
                        g.m.d - r.m.d, g.t.x - r.t.x, g.t.y - r.t.y};
    for (double x : d)
      if (!(std::fabs(x) <= worst)) worst = std::fabs(x);
  }
  return worst;
}

// Solves the 4 x 4 system n·x = r by elimination with partial pivoting; false when singular.
bool Solve4(double n[4][4], double r[4], double x[4]) {
  double scale = 0;
  for (int i = 0; i < 4; ++i)
    for (int j = 0; j < 4; ++j) scale = std::max(scale, std::fabs(n[i][j]));
  if (!(scale > 0) || !std::isfinite(scale)) return false;
  for (int c = 0; c < 4; ++c) {
    int pivot = c;
    for (int i = c + 1; i < 4; ++i)
      if (std::fabs(n[i][c]) > std::fabs(n[pivot][c])) pivot = i;
    if (!(std::fabs(n[pivot][c]) > 1e-13 * scale)) return false;
    for (int j = 0; j < 4; ++j) std::swap(n[c][j], n[pivot][j]);
    std::swap(r[c], r[pivot]);
    for (int i = c + 1; i < 4; ++i) {
      const double f = n[i][c] / n[c][c];
      for (int j = c; j < 4; ++j) n[i][j] -= f * n[c][j];
      r[i] -= f * r[c];
    }
  }
  for (int c = 3; c >= 0; --c) {
    double v = r[c];
    for (int j = c + 1; j < 4; ++j) v -= n[c][j] * x[j];
    x[c] = v / n[c][c];
  }
  return std::isfinite(x[0]) && std::isfinite(x[1]) && std::isfinite(x[2]) && std::isfinite(x[3]);
}

// The basis U that gives the maps read best with the elements, powers and digits the search gave
// them, by least squares over every map: m·U = U·G and t = U·G·d, G = g·E^-j in lattice
// coordinates, held faintly to the found basis. The search takes its basis from two digits and
// tests the others only to its tolerance in lattice coordinates, which a large basis makes wide in
// the plane.
bool CRecogniser::FittedBasis(CMatrix2& u) const {
  const CNumberSystem& system = *tile_.numberSystem;
  double n[4][4] = {};
  double r[4] = {};
  auto add = [&](const double(&row)[4], double value) {
    for (int i = 0; i < 4; ++i) {
      for (int j = 0; j < 4; ++j) n[i][j] += row[i] * row[j];
      r[i] += row[i] * value;
    }
  };
  size_t i = 0;
  for (const CIfsMap* map = tile_.maps; map && i < read_.size(); map = map->next, ++i) {
    const int j = map->power;
    if (map->element < 0 || map->element >= static_cast<int>(system.elements.size()) ||
        j <= -kPowerCount || j >= kPowerCount)
      return false;
    CMatrix2 g = system.powers[j < 0 ? -j : j].latticePower;
    if (j > 0) g.Invert();
    g.PreMultiplyBy(system.elements[map->element].latticeMatrix);
    const CMatrix2& m = read_[i].m;
    const CVector2 w = g * map->digit;
    // U = (a, b, c, d): the rows of m·U - U·G = 0, then of U·w = t.
    add({m.a - g.a, -g.c, m.b, 0}, 0);
    add({-g.b, m.a - g.d, 0, m.b}, 0);
    add({m.c, 0, m.d - g.a, -g.c}, 0);
    add({0, m.c, -g.b, m.d - g.d}, 0);
    add({w.x, w.y, 0, 0}, read_[i].t.x);
    add({0, 0, w.x, w.y}, read_[i].t.y);
  }
  // Where the maps leave the basis free in some direction, the found basis decides it.
  const CMatrix2& found = system.basis;
  const double u0[4] = {found.a, found.b, found.c, found.d};
  const double lambda = 1e-10 * (n[0][0] + n[1][1] + n[2][2] + n[3][3]);
  for (int k = 0; k < 4; ++k) {
    n[k][k] += lambda;
    r[k] += lambda * u0[k];
  }
  double x[4];
  if (!Solve4(n, r, x)) return false;
  u = CMatrix2(x[0], x[1], x[2], x[3]);
  return std::isfinite(u.Det()) && u.Det() != 0;
}

// A found system is the tile's only when it gives the maps that were read: each coefficient
// within the tolerance. Where it misses them by more than the six decimals the texts are written
// with, the basis is fitted to all maps, and kept when that gives them closer.
bool CRecogniser::Accept() {
  double misfit = Misfit();
  CMatrix2 fitted;
  if (misfit > kWrittenPrecision && FittedBasis(fitted)) {
    CNumberSystem& system = *tile_.numberSystem;
    const CMatrix2 found = system.basis;
    system.UpdateGeometry(&fitted);
    if (MapGeometryForAll() && Misfit() < misfit) {
      misfit = Misfit();
    } else {
      system.UpdateGeometry(&found);
      if (!MapGeometryForAll()) return false;
    }
  }
  return misfit <= kTolerance;
}

bool CRecogniser::Succeed(const CMatrix2& basis) {
  tile_.numberSystem->UpdateGeometry(&basis);
  return MapGeometryForAll() && Accept();
}

// x takes plane coordinates to lattice coordinates. The maps' powers must be set beforehand;
// digits and elements are overwritten even when the test fails, so after a failed trial they mean
// nothing.
bool CRecogniser::TryBasis(const CMatrix2& x) {
  const CNumberSystem* system = tile_.numberSystem;
  if (!system) return false;
  const CMatrix2 y = system->basis * x;
  const CMatrix2 z = Inverse(y);
  long long visits = 1;
  bool fits = true;
  for (CIfsMap* map = tile_.maps; map && fits; map = map->next) {
    ++visits;
    // The digit is added before the linear part acts, hence the inverse. With x the identity, a
    // map that halves and has translation (0.5, 0) gives v = (1, 0) and the digit (1, 0).
    const CVector2 v = x * (Inverse(map->geometry.m) * map->geometry.t);
    const int dx = RoundHalfAway(v.x);
    const int dy = RoundHalfAway(v.y);
    map->digit = CVector2::FromInts(dx, dy);
    // Written as a negated test so that a NaN from a singular matrix fails instead of passing.
    if (!(std::fabs(v.x - dx) <= kTolerance && std::fabs(v.y - dy) <= kTolerance)) fits = false;
  }
  const int elementCount = static_cast<int>(system->elements.size()) < system->elementCount
                               ? static_cast<int>(system->elements.size())
                               : system->elementCount;
  for (CIfsMap* map = tile_.maps; map && fits; map = map->next) {
    ++visits;
    const int j = map->power;
    if (j <= -kPowerCount || j >= kPowerCount) {
      fits = false;
      break;
    }
    // Undoes the map's contraction so that only its group element remains. The table holds
    // contractions by absolute power, so a positive power needs the inverse and a negative one is
    // already inverted. A quarter turn that also halves, at power 1 with a contraction of one
    // half, leaves the plain quarter turn.
    CMatrix2 b = system->powers[j < 0 ? -j : j].planeContraction;
    if (j > 0) b.Invert();
    b = y * map->geometry.m * z * b;
    int found = -1;
    for (int i = 0; i < elementCount && found < 0; ++i) {
      const CMatrix2& g = system->elements[i].planeMatrix;
      if (std::fabs(g.a - b.a) < kTolerance && std::fabs(g.b - b.b) < kTolerance &&
          std::fabs(g.c - b.c) < kTolerance && std::fabs(g.d - b.d) < kTolerance)
        found = i;
    }
    if (found < 0)
      fits = false;
    else
      map->element = found;
  }
  // The steps are charged before the verdict is given, so a fit that uses up the budget counts as
  // a failure.
  return Spend(visits) && fits;
}

CIfsMap* CRecogniser::AnchorAtFixedPoint() {
  CIfsMap* anchor = nullptr;
  double best = kFirstAnchorDistance;
  for (CIfsMap* map = tile_.maps; map; map = map->next) {
    // Only a map that shrinks area enough can be the anchor. Among these the shortest translation
    // wins, and the later map on a tie.
    if (!(std::fabs(map->geometry.m.Det()) <= kAnchorBound)) continue;
    const double length = map->geometry.t.Length();
    if (length <= best) {
      best = length;
      anchor = map;
    }
  }
  if (!anchor) return nullptr;
  const CVector2 v = Inverse(MinusIdentity(anchor->geometry.m)) * anchor->geometry.t;
  anchor->geometry.t = CVector2(0, 0);
  for (CIfsMap* map = tile_.maps; map; map = map->next) {
    if (map == anchor) continue;
    const CMatrix2 shift = MinusIdentity(map->geometry.m);
    if (!(std::fabs(shift.Det()) >= kShiftGuard)) continue;
    const CVector2 w = shift * v;
    map->geometry.t = CVector2(map->geometry.t.x - w.x, map->geometry.t.y - w.y);
  }
  Spend(1);
  return anchor;
}

// Expects translations already multiplied by the inverse of their map's matrix, as Run prepares
// them, so that they are digits in plane coordinates. On success p takes them to near-integral
// coordinates; on failure p may still have been overwritten.
bool CRecogniser::FindDigitBasis(CMatrix2& p, const CIfsMap* anchor) {
  const CIfsMap* q = nullptr;
  double longest = 0;
  for (const CIfsMap* map = tile_.maps; map; map = map->next) {
    const double length = map->geometry.t.Length();
    if (length > longest) {
      longest = length;
      q = map;
    }
  }
  if (!q) return false;
  const CVector2 u = q->geometry.t;

  CVector2 v;
  bool oneDimensional = false;
  const CIfsMap* second = nullptr;
  double farthest = kTolerance;
  // The second axis is the translation whose direction differs most from u, which keeps the matrix
  // of (u, v) far from singular.
  for (const CIfsMap* map = tile_.maps; map; map = map->next) {
    if (map == anchor || map == q) continue;
    const double distance = DirectionDistance(u, map->geometry.t);
    if (distance > farthest) {
      farthest = distance;
      second = map;
    }
  }
  if (second) {
    v = second->geometry.t;
  } else {
    // All translations are parallel, so the second axis is taken from a map that turns u out of
    // its own line. If no map does, the digits lie on one line and the perpendicular merely
    // completes the basis.
    const CIfsMap* turning = nullptr;
    farthest = kTolerance;
    for (const CIfsMap* map = tile_.maps; map; map = map->next) {
      const double distance = DirectionDistance(u, map->geometry.m * u);
      if (distance > farthest) {
        farthest = distance;
        turning = map;
      }
    }
    if (turning) {
      v = Inverse(turning->geometry.m) * u;
      const double det = turning->geometry.m.Det();
      if (det > 1) v = CVector2(v.x * det, v.y * det);
    } else {
      v = CVector2(-u.y, u.x);
      oneDimensional = true;
    }
  }
  p = Inverse(CMatrix2(u.x, v.x, u.y, v.y));

  // The maps whose digits the search must make integral, with their coordinates in (u, v).
  std::vector<CVector2> others;
  for (const CIfsMap* map = tile_.maps; map; map = map->next)
    if (map != anchor && map != q)
      others.push_back(oneDimensional ? CVector2(map->geometry.t.Length() / u.Length(), 0)
                                      : p * map->geometry.t);
  if (!Spend(static_cast<long long>(others.size()) + 1)) return false;

  if (oneDimensional) {
    // Looks for the smallest common denominator. If u has length 3 and another digit length 2, the
    // ratio 0.667 first becomes integral at i = 3, and the digits become 3 and 2.
    for (int i = 1; i <= kSearchLimit; ++i) {
      bool good = true;
      for (const CVector2& z : others)
        if (!NearInteger(i * z.x, kTolerance)) {
          good = false;
          break;
        }
      if (!Spend(static_cast<long long>(others.size()) + 1)) return false;
      if (good) {
        p.Scale(i);
        return true;
      }
    }
    return false;
  }

  bool haveFirst = false;
  int x1 = 0, y1 = 0;
  bool done = false;
  for (int j = 1; j <= kSearchLimit && !done && !OutOfBudget(); ++j) {
    ForHalfRing(j, [&](int x, int y) {
      bool good = true;
      long long visits = 1;
      // Each accepted (x, y) is a row that gives all remaining digits an integral coordinate; two
      // independent rows make the new basis. For z = (0.5, 0.5) the rows (1, 1) and (-1, 1) are
      // found in ring 1, and z becomes (1, 0) while u becomes (1, -1).
      for (const CVector2& z : others) {
        ++visits;
        if (!NearInteger(x * z.x + y * z.y, kTolerance)) {
          good = false;
          break;
        }
      }
      if (!Spend(visits)) return false;
      if (!good) return true;
      if (!haveFirst) {
        haveFirst = true;
        x1 = x;
        y1 = y;
        return true;
      }
      // A zero determinant means that the new row is a multiple of the first and would make the
      // basis singular. The product is taken in 64 bits.
      if (static_cast<long long>(x1) * y == static_cast<long long>(y1) * x) return true;
      p = CMatrix2(x1, y1, x, y) * p;
      done = true;
      return false;
    });
  }
  return done;
}

bool CRecogniser::Run() {
  CNumberSystem* system = tile_.numberSystem;
  if (!system || !tile_.maps) return false;
  long long mapCount = 0;
  for (CIfsMap* map = tile_.maps; map; map = map->next) {
    map->element = map->geometry.m.Trace() < 0 ? 1 : 0;
    ++mapCount;
  }
  if (!Spend(22 * mapCount)) return false;
  const int digits = CommonDigitCount(tile_.maps, kTolerance);
  if (digits < 2 || digits > 99) return false;

  int kind = -1;
  for (const CIfsMap* map = tile_.maps; map; map = map->next) {
    int k;
    switch (map->geometry.m.Classify(kTolerance)) {
      case kScalar:
      case kConformal:
        k = kConformalKind;
        break;
      case kDiagonal:
      case kRealSplit:
        k = kSplitKind;
        break;
      case kShear:
        k = kShearKind;
        break;
      default:
        return false;
    }
    if (kind < 0)
      kind = k;
    else if (k != kind)
      return false;
  }

  // From 51 digits on the catalogue overflows; the entries it completed are still usable.
  CCandidateCatalogue catalogue;
  catalogue.Build(digits);

  // Phase A: the entries' own bases.
  KeepRead();
  for (int i = 0; i < catalogue.count; ++i) {
    if (!system->BuildFromCandidate(catalogue.entries[i])) continue;
    if (TryBasis(Inverse(system->basis))) {
      // The entry's own basis is kept as it is: small deviations of the maps are removed.
      if (MapGeometryForAll() && Misfit() <= kTolerance) return true;
      RestoreRead();
    }
    if (OutOfBudget()) return false;
  }

  // Phase B: a basis from the digits, seen from the fixed point of a small map.
  const CIfsMap* anchor = AnchorAtFixedPoint();
  if (!anchor) return false;
  KeepRead();
  for (CIfsMap* map = tile_.maps; map; map = map->next)
    map->geometry.t = Inverse(map->geometry.m) * map->geometry.t;
  CMatrix2 p;
  const bool found = FindDigitBasis(p, anchor);
  for (CIfsMap* map = tile_.maps; map; map = map->next)
    map->geometry.t = map->geometry.m * map->geometry.t;
  if (!found) return false;

  const CMatrix2 q = Inverse(p);
  const CIfsMap* key = nullptr;
  CMatrix2 w;
  for (const CIfsMap* map = tile_.maps; map && !key; map = map->next) {
    const CMatrix2 shape = p * map->geometry.m * q;
    const MatrixClass c = shape.Classify(kConjugateTolerance);
    if (c != kScalar && c != kDiagonal) {
      key = map;
      w = shape;
    }
  }

  if (!key) {
    // Phase B2: every map is diagonal in the digit basis.
    for (int i = 0; i < catalogue.count; ++i) {
      if (!system->BuildFromCandidate(catalogue.entries[i])) continue;
      if (TryBasis(p)) {
        if (Succeed(q)) return true;
        RestoreRead();
      }
      if (kind == kSplitKind) {
        const CMatrix2 turned = kQuarterTurn * p;
        if (TryBasis(turned)) {
          if (Succeed(Inverse(turned))) return true;
          RestoreRead();
        }
      }
      if (OutOfBudget()) return false;
    }
    return false;
  }

  // Phase C: integer intertwining matrices N with N·W = V·N for the key map.
  const int j = key->power;
  if (j <= -kPowerCount || j >= kPowerCount) return false;
  if (j > 0) w.Invert();
  const int det = RoundHalfAway(w.Det());
  const int trace = RoundHalfAway(w.Trace());
  const bool columnMode = std::fabs(w.c) >= std::fabs(w.b);
  int bestEntry = -1;
  CMatrix2 bestN;
  double bestSize = kFirstBestSize;
  for (int i = 0; i < catalogue.count; ++i) {
    if (!system->BuildFromCandidate(catalogue.entries[i])) continue;
    const int elementCount = static_cast<int>(system->elements.size());
    for (int k = 0; k < elementCount && k < system->elementCount; ++k) {
      const CMatrix2 v =
          system->powers[j < 0 ? -j : j].latticePower * system->elements[k].latticeMatrix;
      if (v.Det() != det || v.Trace() != trace) continue;
      for (int ring = 1; ring <= kSearchLimit; ++ring) {
        const bool complete = ForHalfRing(ring, [&](int x, int y) {
          CMatrix2 n;
          if (columnMode) {
            n.a = x;
            n.c = y;
            n.b = ((v.a - w.a) * x + v.b * y) / w.c;
            n.d = (v.c * x + (v.d - w.a) * y) / w.c;
          } else {
            n.b = x;
            n.d = y;
            n.a = ((w.a - v.d) * x + v.b * y) / w.b;
            n.c = (v.c * x + (w.a - v.a) * y) / w.b;
          }
          if (std::fabs(n.Det()) < kConjugateTolerance) return Spend(1);
          n.MultiplyBy(p);
          if (TryBasis(n)) {
            double size = 0;
            for (const CIfsMap* map = tile_.maps; map; map = map->next) {
              const double s =
                  std::trunc(map->digit.x * map->digit.x + map->digit.y * map->digit.y);
              if (s > size) size = s;
            }
            if (size < bestSize) {
              bestSize = size;
              bestEntry = i;
              bestN = n;
            }
          }
          return !OutOfBudget();
        });
        if (!complete) return false;
      }
    }
  }
  if (bestEntry < 0) return false;
  if (!system->BuildFromCandidate(catalogue.entries[bestEntry])) return false;
  if (!TryBasis(bestN)) return false;
  return Succeed(Inverse(bestN));
}

}  // namespace

// The tile needs an attached number system and at least one map. After a success beyond phase A,
// the maps are expressed with the anchor's fixed point as origin, not in the coordinates they were
// read in.
bool RecogniseLattice(CTile& tile, CSearchBudget* budget) {
  CSearchBudget own;
  CRecogniser recogniser(tile, budget ? *budget : own);
  std::vector<CAffineMap2> geometry;
  std::vector<double> ratio;
  for (const CIfsMap* map = tile.maps; map; map = map->next) {
    geometry.push_back(map->geometry);
    ratio.push_back(map->ratio);
  }
  if (recogniser.Run()) return true;
  // A failed search must not leave the maps moved to the anchor's fixed point: the caller's
  // second attempt describes the maps as they were read.
  size_t i = 0;
  for (CIfsMap* map = tile.maps; map; map = map->next, ++i) {
    map->geometry = geometry[i];
    map->ratio = ratio[i];
  }
  return false;
}

bool TryBasis(CTile& tile, const CMatrix2& x) {
  CSearchBudget unlimited;
  unlimited.remaining = LLONG_MAX / 2;
  CRecogniser recogniser(tile, unlimited);
  recogniser.Unlimited();
  return recogniser.TryBasis(x);
}

// Moves the tile's maps for good: unlike RecogniseLattice, nothing here restores their
// translations.
CIfsMap* AnchorAtFixedPoint(CTile& tile) {
  CSearchBudget unlimited;
  unlimited.remaining = LLONG_MAX / 2;
  CRecogniser recogniser(tile, unlimited);
  recogniser.Unlimited();
  return recogniser.AnchorAtFixedPoint();
}

bool FindDigitBasis(CTile& tile, CMatrix2& p, const CIfsMap* anchor) {
  CSearchBudget unlimited;
  unlimited.remaining = LLONG_MAX / 2;
  CRecogniser recogniser(tile, unlimited);
  recogniser.Unlimited();
  return recogniser.FindDigitBasis(p, anchor);
}
