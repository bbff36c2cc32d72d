#include "core/Catalogue.h"

#include <cmath>
#include <cstdint>

namespace {

const CMatrix2 kS4(0, -1, 1, 0);
const CMatrix2 kR4(1, 0, 0, -1);
const CMatrix2 kS6(1, 1, -1, 0);
const CMatrix2 kR6(1, 1, 0, -1);
const CMatrix2 kS2(-1, 0, 0, -1);
const CMatrix2 kI(1, 0, 0, 1);

bool IsSquare(int x) {
  const int r = ISqrt(x);
  return r * r == x;
}

// Floor of the square root of v >= 0, exact even where the double root is off by one.
int64_t FloorSqrt(int64_t v) {
  int64_t r = static_cast<int64_t>(std::sqrt(static_cast<double>(v)));
  while (r > 0 && r * r > v) --r;
  while ((r + 1) * (r + 1) <= v) ++r;
  return r;
}

// Fills the catalogue place by place; refuses the 100th entry.
class CEntryWriter {
 public:
  explicit CEntryWriter(CCandidateCatalogue& catalogue) : catalogue_(catalogue) {}

  bool Add(const CMatrix2& expansion, const CMatrix2& rotation, const CMatrix2& reflection,
           int order, int kind) {
    if (written_ >= kCatalogueCapacity) return false;
    CTileCandidate& e = catalogue_.entries[written_++];
    e.expansion = expansion;
    e.rotation = rotation;
    e.reflection = reflection;
    e.tolerance = 0.0;
    e.order = order;
    e.kind = kind;
    return true;
  }
  int Written() const { return written_; }

 private:
  CCandidateCatalogue& catalogue_;
  int written_ = 0;
};

CMatrix2 ForTraceDet(int det, int trace) {
  CMatrix2 m;
  MatrixForTraceDet(det, trace, m);
  return m;
}

}  // namespace

void MatrixForTraceDet(int det, int trace, CMatrix2& out) {
  const bool negate = trace < 0;
  const int64_t t = negate ? -static_cast<int64_t>(trace) : trace;
  const int64_t x = 4 * static_cast<int64_t>(det) - t * t;
  int64_t i0 = 0;
  if (x > 0) {
    i0 = FloorSqrt(x);
    if (i0 * i0 < x) ++i0;
  }
  for (int64_t i = i0; i < 1000; ++i) {
    const int64_t e = FloorSqrt(i * i - x);
    for (int64_t j = t % 2; j <= e; j += 2) {
      const int64_t g = i * i - j * j - x;
      const int64_t h = FloorSqrt(g);
      if (h * h != g) continue;
      // For trace 0 the reflection built from the matrix must stay integral.
      if (t != 0 || h == i || (2 * j) % (h - i) == 0) {
        const int64_t sign = negate ? -1 : 1;  // integers, so no entry becomes -0.0
        const CMatrix2 m(
            static_cast<double>(sign * ((t + j) / 2)), static_cast<double>(sign * ((h - i) / 2)),
            static_cast<double>(sign * ((h + i) / 2)), static_cast<double>(sign * ((t - j) / 2)));
        out = m;
        return;
      }
    }
  }
}

bool CCandidateCatalogue::Build(int digits) {
  if (digits < -99 || digits > 99) return false;
  const int n = digits < 0 ? -digits : digits;
  if (n < 2) return false;

  // Nothing of an earlier build may pass for part of this one.
  count = 0;
  similarCount = 0;
  CEntryWriter w(*this);

  // Similarities: square and hexagonal lattice, then general complex eigenvalues.
  const int q = ISqrt(4 * n);
  for (int t = q; t >= 1; --t) {
    const int d = t * t;
    const int r = 4 * n - d;
    const int e = ISqrt(r);
    const bool rSquare = e * e == r;
    if (rSquare && d >= 2 * n) {
      const bool dihedral = d == 2 * n || d == 4 * n;
      if (!w.Add(CMatrix2(t / 2, -(e / 2), e / 2, t / 2), kS4, dihedral ? kR4 : kI,
                 dihedral ? -4 : 4, 0)) {
        return false;
      }
    }
    const int f = ISqrt(r / 3);
    if (3 * f * f == r) {
      if (d < 3 * n) continue;
      const bool dihedral = d == 3 * n || d == 4 * n;
      if (!w.Add(CMatrix2((t + f) / 2, f, -f, (t - f) / 2), kS6, dihedral ? kR6 : kI,
                 dihedral ? -6 : 6, 0)) {
        return false;
      }
    } else if (!rSquare) {
      if (!w.Add(ForTraceDet(n, t), kS2, kI, 2, 0)) return false;
    }
  }
  count = similarCount = w.Written();

  // Trace 0 with its reflection group of order 4.
  if (!IsSquare(4 * n) && !IsSquare(3 * n)) {
    const CMatrix2 e = ForTraceDet(n, 0);
    // b is never 0 for a positive determinant; the test only keeps a failed search harmless.
    if (e.b != 0.0 && !w.Add(e, kS2, CMatrix2(1, 0, -2 * e.a / e.b, -1), -2, 0)) return false;
  }
  count = similarCount = w.Written();

  // Mirror images of the rotation-only lattice similarities.
  for (int k = 0; k < similarCount; ++k) {
    const CTileCandidate c = entries[k];
    if (c.order != 4 && c.order != 6) continue;
    CMatrix2 e = c.expansion;
    e.MultiplyBy(c.order == 4 ? kR4 : kR6);
    if (!w.Add(e, c.rotation, c.reflection, c.order, 0)) return false;
  }
  count = similarCount = w.Written();

  // Jordan block.
  if (IsSquare(4 * n)) {
    const int k = ISqrt(4 * n) / 2;
    if (!w.Add(CMatrix2(k, 1, 0, k), kS2, kI, 2, 2)) return false;
  }
  count = w.Written();

  // Real eigenvalues, by increasing dominant eigenvalue; the bounds keep both eigenvalues
  // outside the unit circle.
  int i = q + 1;
  int j = 1;
  while (i <= n || j <= n - 2) {
    const double qi = std::sqrt(static_cast<double>(i * i - 4 * n)) * i + (i * i - 2 * n);
    const double qj = std::sqrt(static_cast<double>(j * j + 4 * n)) * j + (j * j + 2 * n);
    if (i <= n && (qj > qi || j > n - 2)) {
      const int g = i * i - 4 * n;
      const int h = ISqrt(g);
      bool added;
      if (h * h == g && h < i) {
        added = w.Add(CMatrix2((i - h) / 2, 0, 0, (i + h) / 2), kS2, kR4, -2, 1);
      } else {
        added = w.Add(ForTraceDet(n, i), kS2, kI, 2, 1);
      }
      if (!added) return false;
      ++i;
    } else {
      if (!IsSquare(4 * n + j * j)) {
        if (!w.Add(ForTraceDet(-n, j), kS2, kI, 2, 1)) return false;
      }
      ++j;
    }
  }
  count = w.Written();
  return true;
}
