#include "core/NumberSystem.h"

#include <climits>
#include <cmath>
#include <vector>

#include "core/Tile.h"

namespace {

constexpr int kWindow = kConjugateWindow;
constexpr int kForward = kConjugateWindow + 1;   // one step E g E^-1
constexpr int kBackward = kConjugateWindow - 1;  // one step E^-1 g E

double LengthSquared(const CVector2& v) { return v.x * v.x + v.y * v.y; }

CVector2 Add(const CVector2& u, const CVector2& v) { return CVector2(u.x + v.x, u.y + v.y); }

// A scan bound of at least n that reaches past |p| + |q| (the parallelogram's extent).
long long ScanBound(int n, double p, double q) {
  const double extent = std::ceil(std::fabs(p) + std::fabs(q));
  if (!(extent > n)) return n;
  // Not reached by any integer expansion whose digits fit the callers' arrays.
  if (!(extent < 1e9)) return 1000000000;
  return static_cast<long long>(extent);
}

}  // namespace

int CNumberSystem::GroupSize() const {
  if (order > 0) return order;
  if (order < -(INT_MAX / 2)) return 0;
  return -2 * order;
}

bool CNumberSystem::BuildFromCandidate(const CTileCandidate& candidate) {
  expansion = candidate.expansion;
  rotation = candidate.rotation;
  reflection = candidate.reflection;
  tolerance = candidate.tolerance;
  order = candidate.order;
  kind = candidate.kind;

  elementCount = GroupSize();
  elements.clear();
  if (elementCount < 1 || elementCount > kMaxGroupSize) {
    elementCount = 0;
    return false;
  }
  elements.resize(static_cast<size_t>(elementCount));
  const int rotations = order > 0 ? order : -order;

  elements[0].latticeMatrix = CMatrix2::Identity();
  for (int k = 1; k < rotations; ++k) {
    elements[k].latticeMatrix = elements[k - 1].latticeMatrix * rotation;
  }
  if (elementCount > rotations) {
    for (int k = 0; k < rotations; ++k) {
      elements[rotations + k].latticeMatrix = elements[k].latticeMatrix * reflection;
    }
  }

  for (CGroupElement& element : elements) {
    CMatrix2 inverse = element.latticeMatrix;
    inverse.Invert();
    element.inverse = FindElement(inverse);
    if (element.inverse == -1) return false;
  }

  for (CGroupElement& element : elements) {
    element.product.resize(static_cast<size_t>(elementCount));
    for (int j = 0; j < elementCount; ++j) {
      const int p = FindElement(element.latticeMatrix * elements[j].latticeMatrix);
      if (p == -1) return false;
      element.product[j] = p;
    }
  }

  CMatrix2 adjugate = expansion;
  adjugate.Adjugate();
  const double f = adjugate.Det();
  // A singular expansion conjugates nothing; its quotients would only be NaN.
  if (f == 0.0) return false;
  for (int k = 0; k < elementCount; ++k) {
    CGroupElement& element = elements[k];
    element.conjugates[kWindow] = k;
    CMatrix2 x = expansion * element.latticeMatrix * adjugate;
    x.DivideBy(f);
    element.conjugates[kForward] = FindElement(x);
    if (element.conjugates[kForward] == -1) return false;
    CMatrix2 y = adjugate * element.latticeMatrix * expansion;
    y.DivideBy(f);
    element.conjugates[kBackward] = FindElement(y);
    if (element.conjugates[kBackward] == -1) return false;
  }

  for (CGroupElement& element : elements) {
    for (int q = 2; q <= kWindow; ++q) {
      element.conjugates[kWindow + q] =
          elements[element.conjugates[kWindow + q - 1]].conjugates[kForward];
      element.conjugates[kWindow - q] =
          elements[element.conjugates[kWindow - q + 1]].conjugates[kBackward];
    }
  }

  powers[0].latticePower = CMatrix2::Identity();
  for (int k = 1; k < kPowerCount; ++k) {
    powers[k].latticePower = powers[k - 1].latticePower;
    powers[k].latticePower.PreMultiplyBy(expansion);
  }

  // Within a tolerance the one-step conjugation need not be a permutation; an orbit that never
  // comes back would have no period, so such a system is refused rather than looped on.
  for (int i = 0; i < elementCount; ++i) {
    for (int side = 0; side < 2; ++side) {
      const int step = side == 0 ? kForward : kBackward;
      int period = 1;
      int e = elements[i].conjugates[step];
      while (e != i && period <= elementCount) {
        e = elements[e].conjugates[step];
        ++period;
      }
      if (e != i) return false;
      if (side == 0) {
        elements[i].forwardPeriod = period;
      } else {
        elements[i].backwardPeriod = period;
      }
    }
  }

  UpdateGeometry(nullptr);
  return true;
}

void CNumberSystem::ComputeBasis(CMatrix2& u, char* text) const {
  if (expansion.IsScalar(tolerance)) {
    rotation.SimilarityBasis(u, text);
  } else {
    expansion.SimilarityBasis(u, text);
  }
}

void CNumberSystem::UpdateGeometry(const CMatrix2* basisOrNull) {
  if (basisOrNull) {
    basis = *basisOrNull;
    // The writer prefers the text to the numeric basis, so a text that no longer describes the
    // basis would be written in place of the basis actually used.
    if (basisText[0]) {
      CMatrix2 described;
      ComputeBasis(described, nullptr);
      const double scale = 1.0 + std::sqrt(described.DistanceSquared(CMatrix2(0, 0, 0, 0)));
      if (!(std::sqrt(basis.DistanceSquared(described)) <= 1e-9 * scale)) basisText[0] = '\0';
    }
  } else {
    ComputeBasis(basis, basisText);
  }
  CMatrix2 inverse = basis;
  inverse.Invert();
  for (CGroupElement& element : elements) {
    element.planeMatrix = element.latticeMatrix;
    element.planeMatrix.MultiplyBy(inverse);
    element.planeMatrix.PreMultiplyBy(basis);
  }
  CMatrix2 contraction = expansion;
  contraction.Invert();
  contraction.MultiplyBy(inverse);
  contraction.PreMultiplyBy(basis);
  powers[0].planeContraction = CMatrix2::Identity();
  powers[0].contractionNorm = 1.0;
  for (int k = 1; k < kPowerCount; ++k) {
    powers[k].planeContraction = powers[k - 1].planeContraction;
    powers[k].planeContraction.MultiplyBy(contraction);
    powers[k].contractionNorm = std::sqrt(powers[k].planeContraction.SpectralNormSquared());
  }
}

int CNumberSystem::FindElement(const CMatrix2& x) const {
  // FindNearestMatrix over the element records: the later index wins on equal distances.
  double best = tolerance * tolerance;
  int result = -1;
  for (int i = 0; i < static_cast<int>(elements.size()); ++i) {
    const double d = x.DistanceSquared(elements[i].latticeMatrix);
    if (d <= best) {
      best = d;
      result = i;
    }
  }
  return result;
}

int CNumberSystem::Conjugate(int element, int j) const {
  if (element < 0 || element >= static_cast<int>(elements.size())) return -1;
  const CGroupElement& record = elements[element];
  if (j >= -kWindow && j <= kWindow) return record.conjugates[j + kWindow];
  const bool forward = j > 0;
  const long long steps = forward ? static_cast<long long>(j) : -static_cast<long long>(j);
  const int period = forward ? record.forwardPeriod : record.backwardPeriod;
  const int r = static_cast<int>(steps % period);
  if (r <= kWindow) return record.conjugates[forward ? kWindow + r : kWindow - r];
  // Periods above 6 reach past the window: walk on from its end one step at a time.
  const int step = forward ? kForward : kBackward;
  int e = record.conjugates[forward ? 2 * kWindow : 0];
  for (int s = kWindow; s < r; ++s) e = elements[e].conjugates[step];
  return e;
}

bool CNumberSystem::MapGeometry(CIfsMap& map, CAffineMap2* geometryOut, double* ratioOut) const {
  if (map.element < 0 || map.element >= elementCount ||
      map.element >= static_cast<int>(elements.size())) {
    return false;
  }
  if (map.power <= -kPowerCount || map.power >= kPowerCount) return false;
  const int k = map.power < 0 ? -map.power : map.power;
  CMatrix2 m = powers[k].planeContraction;
  if (map.power < 0) m.Invert();
  m.PreMultiplyBy(elements[map.element].planeMatrix);
  const CVector2 t = m * (basis * map.digit);
  CAffineMap2& geometry = geometryOut ? *geometryOut : map.geometry;
  geometry.m = m;
  geometry.t = t;
  const double ratio = std::sqrt(std::fabs(m.Det()));
  if (ratioOut) {
    *ratioOut = ratio;
  } else if (!geometryOut) {
    map.ratio = ratio;
  }
  return true;
}

bool CNumberSystem::AssignLatticeData(CIfsMap* maps) {
  for (CIfsMap* map = maps; map; map = map->next) {
    // The power tables end at 29; a larger power has no lattice part to compare.
    if (map->power <= -kPowerCount || map->power >= kPowerCount) return false;
    const int k = map->power < 0 ? -map->power : map->power;
    CMatrix2 groupPart = powers[k].latticePower;
    if (map->power < 0) groupPart.Invert();
    groupPart.PreMultiplyBy(map->geometry.m);
    int found = -1;
    for (int i = 0; i < static_cast<int>(elements.size()); ++i) {
      if (std::sqrt(groupPart.DistanceSquared(elements[i].latticeMatrix)) < tolerance) {
        found = i;
        break;
      }
    }
    if (found == -1) return false;
    map->element = found;
    CMatrix2 inverse = map->geometry.m;
    inverse.Invert();
    inverse.Apply(map->geometry.t, map->digit);
    // An infinite translation gives no lattice point; as a digit it would be written as "inf".
    if (!std::isfinite(map->digit.x) || !std::isfinite(map->digit.y)) return false;
  }
  // The maps' plane coordinates are now their lattice coordinates; the plane tables follow, so
  // that MapGeometry reproduces the maps instead of mixing two bases.
  const CMatrix2 identity = CMatrix2::Identity();
  UpdateGeometry(&identity);
  return true;
}

int CNumberSystem::DigitSet(const CMatrix2& e, const CMatrix2& u, CVector2* out) {
  const int n = TruncToInt32(std::fabs(e.Det()));
  if (n <= 0 || !out) return 0;
  CMatrix2 f = e;
  f.Adjugate();

  // Residues: the lattice points of the parallelogram, in x-major ascending order. The box
  // reaches the parallelogram's corners, which -n ... n alone can miss.
  const long long boundX = ScanBound(n, e.a, e.b);
  const long long boundY = ScanBound(n, e.c, e.d);
  int count = 0;
  for (long long x = -boundX; x <= boundX && count < n; ++x) {
    for (long long y = -boundY; y <= boundY && count < n; ++y) {
      const CVector2 v(static_cast<double>(x), static_cast<double>(y));
      const CVector2 w = f * v;
      if (w.x >= 0 && w.x < n && w.y >= 0 && w.y < n) out[count++] = v;
    }
  }

  for (int k = 0; k < count; ++k) {
    if (out[k].x == 0 && out[k].y == 0) {
      const CVector2 zero = out[k];
      out[k] = out[0];
      out[0] = zero;
      break;
    }
  }

  // Shortest representatives.
  for (int k = 0; k < count; ++k) {
    const CVector2 d0 = out[k];
    double best = LengthSquared(u * out[k]);
    for (long long x = -n; x <= n; ++x) {
      for (long long y = -n; y <= n; ++y) {
        const CVector2 c = Add(d0, e * CVector2(static_cast<double>(x), static_cast<double>(y)));
        const double length = LengthSquared(u * c);
        if (best > length) {
          out[k] = c;
          best = length;
        }
      }
    }
  }

  // Balanced representatives: near ties go to the digit set with the shortest plane sum.
  for (int k = 0; k < count; ++k) {
    const CVector2 d0 = out[k];
    for (long long x = -n; x <= n; ++x) {
      for (long long y = -n; y <= n; ++y) {
        const CVector2 c = Add(d0, e * CVector2(static_cast<double>(x), static_cast<double>(y)));
        const CVector2 uc = u * c;
        const CVector2 ud = u * out[k];
        const double f2 = LengthSquared(uc);
        const double g2 = LengthSquared(ud);
        if (std::fabs(f2 - g2) >= 1e-5) {
          if (f2 < g2) out[k] = c;
          continue;
        }
        CVector2 sum(0, 0);
        for (int j = 0; j < count; ++j) {
          if (j != k) sum = Add(sum, u * out[j]);
        }
        if (LengthSquared(Add(sum, ud)) > LengthSquared(Add(sum, uc))) out[k] = c;
      }
    }
  }
  return count;
}
