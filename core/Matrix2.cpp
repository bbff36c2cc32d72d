/*
 * Plane matrix and affine map arithmetic, with the classification of a matrix by its eigenvalues
 * and the nearest-match search that merges nearly equal matrices. The in-place operations build on
 * one another: Invert goes through Adjugate and Scale, and Compose through MultiplyBy. Classify
 * first divides by the spectral norm, so its tolerance is relative, and SimilarityBasis picks its
 * formula by the class found.
 */
#include "core/Matrix2.h"

#include <cstdint>
#include <cstdio>

void CMatrix2::Adjugate() { Set(d, -b, -c, a); }

// The adjugate has the same determinant as the matrix, so it can be taken after the swap. On
// failure the matrix is left as its adjugate, not as it was.
bool CMatrix2::Invert() {
  Adjugate();
  const double det = Det();
  if (det == 0.0) return false;
  Scale(1.0 / det);
  return true;
}

void CMatrix2::MultiplyBy(const CMatrix2& m) {
  Set(a * m.a + b * m.c, a * m.b + b * m.d, c * m.a + d * m.c, c * m.b + d * m.d);
}

void CMatrix2::PreMultiplyBy(const CMatrix2& m) {
  Set(m.a * a + m.b * c, m.a * b + m.b * d, m.c * a + m.d * c, m.c * b + m.d * d);
}

void CMatrix2::Scale(double x) {
  a *= x;
  b *= x;
  c *= x;
  d *= x;
}

void CMatrix2::DivideBy(double x) {
  a /= x;
  b /= x;
  c /= x;
  d /= x;
}

double CMatrix2::DistanceSquared(const CMatrix2& m) const {
  const double da = a - m.a;
  const double db = b - m.b;
  const double dc = c - m.c;
  const double dd = d - m.d;
  return da * da + db * db + dc * dc + dd * dd;
}

// The larger root of s^2 - f s + q^2, whose roots are the squared singular values. For diag(3, 1),
// f = 10, q = 3 and e = 64, giving 9. Equal singular values make e zero, or slightly negative by
// rounding, hence the f / 2 branch.
double CMatrix2::SpectralNormSquared() const {
  const double f = a * a + b * b + c * c + d * d;
  const double q = a * d - c * b;
  const double e = f * f - 4.0 * q * q;
  if (e > 0.0) return (f + std::sqrt(e)) / 2.0;
  return f / 2.0;
}

CVector2& CMatrix2::Apply(const CVector2& v, CVector2& w) const {
  const CVector2 r = *this * v;  // v and w may be the same vector
  w = r;
  return w;
}

CVector2& CMatrix2::ApplyInPlace(CVector2& v) const {
  v = *this * v;
  return v;
}

bool CMatrix2::IsScalar(double tolerance) const {
  if (tolerance == 0.0) return a == d && b == 0.0 && c == 0.0;
  const double n = std::sqrt(SpectralNormSquared());
  if (n == 0.0) return true;
  CMatrix2 s = *this;
  s.Scale(1.0 / n);
  return std::fabs(s.a - s.d) < tolerance && std::fabs(s.b) < tolerance &&
         std::fabs(s.c) < tolerance;
}

static bool IsInt32Value(double x) { return static_cast<double>(TruncToInt32(x)) == x; }

bool CMatrix2::IsInteger() const {
  return IsInt32Value(a) && IsInt32Value(b) && IsInt32Value(c) && IsInt32Value(d);
}

MatrixClass CMatrix2::Classify(double tolerance) const {
  const double n = std::sqrt(SpectralNormSquared());
  if (n == 0.0) return kZero;
  CMatrix2 s = *this;
  s.Scale(1.0 / n);
  const double t = tolerance;
  if (std::fabs(s.c) + std::fabs(s.b) < t) {
    if (std::fabs(s.a - s.d) < t) return kScalar;
    if (std::fabs(s.a + s.d) < t) return kConformal;
    return kDiagonal;
  }
  const double q = s.a * s.d - s.c * s.b;
  const double tr = std::fabs(s.a + s.d);
  // The negated discriminant of the characteristic polynomial: positive for complex eigenvalues,
  // near zero for a repeated one, negative for two real ones.
  const double delta = 4.0 * q - tr * tr;
  if (std::fabs(delta) < t) return kShear;
  if (delta > 0.0) return kConformal;
  // Real eigenvalues that cancel in the trace have equal magnitude, so they are not counted as a
  // split.
  if (tr < t) return kConformal;
  if (delta < 0.0 && tr > t) return kRealSplit;
  return kUnclassified;
}

// The exact text of a complex-eigenvalue basis; empty when a term does not fit an int or the
// whole text does not fit the buffer, since a cut-off text would name a different basis.
static void WriteBasisText(const CMatrix2& m, double delta, char* text) {
  const int64_t a = TruncToInt32(m.a);
  const int64_t c = TruncToInt32(m.c);
  const int64_t d = TruncToInt32(m.d);
  // The sign of c moves into the numerator to keep the denominator positive, and 64 bits keep the
  // difference and the doubling from overflowing. With a = 1, c = -2, d = 3 the fraction is -2/4.
  const int64_t numerator = c > 0 ? d - a : a - d;
  const int64_t denominator = 2 * (c < 0 ? -c : c);
  const int32_t radicand = RoundHalfAway(delta);
  if (numerator < INT32_MIN || numerator > INT32_MAX || denominator > INT32_MAX ||
      radicand == INT32_MIN) {
    return;
  }
  const int n = std::snprintf(text, kBasisTextSize, "1,%d/%d,0,sqrt(%d)/%d",
                              static_cast<int>(numerator), static_cast<int>(denominator),
                              static_cast<int>(radicand), static_cast<int>(denominator));
  if (n < 0 || n >= kBasisTextSize) text[0] = '\0';
}

void CMatrix2::SimilarityBasis(CMatrix2& basis, char* text) const {
  if (text) text[0] = '\0';
  basis = Identity();
  const double det = Det();
  if (det == 0.0) return;
  const MatrixClass k = Classify(1e-8);
  if (k != kConformal && k != kRealSplit) return;
  const double tr = Trace();
  const double delta = 4.0 * det - tr * tr;
  const double g = std::sqrt(std::fabs(delta));
  if (k == kConformal && delta > 0.0) {
    // A positive delta forces b c < 0, so c is not zero here. For the rows (0, -2) and (1, 0),
    // delta is 8, the basis is diag(1, sqrt(2)), and the text reads 1,0/2,0,sqrt(8)/2.
    basis.Set(1.0, (d - a) / (2.0 * c), 0.0, std::fabs(g / (2.0 * c)));
    if (text && IsInteger()) WriteBasisText(*this, delta, text);
    return;
  }
  if (k == kConformal && delta >= 0.0) return;
  // Taking the root with the sign of d - a avoids cancellation and keeps h away from zero. The
  // rows of the basis are then left eigenvectors: for rows (1, 2) and (2, 1), h = -4 gives (1, 1)
  // and (-1, 1).
  const double h = d > a ? (d - a) + g : (d - a) - g;
  basis.Set(1.0, -2.0 * b / h, 2.0 * c / h, 1.0);
}

void CAffineMap2::Compose(const CAffineMap2& other) {
  // The translation needs the old m, so it must be updated before the matrices are multiplied. The
  // result applies other first.
  t = CVector2(t.x + m.a * other.t.x + m.b * other.t.y, t.y + m.c * other.t.x + m.d * other.t.y);
  m.MultiplyBy(other.m);
}

bool CAffineMap2::FixedPoint(CVector2& p) const {
  // Solves (m - 1) p = -t. When m has eigenvalue 1 this is singular, and p stays unwritten.
  CMatrix2 k(m.a - 1.0, m.b, m.c, m.d - 1.0);
  if (!k.Invert()) return false;
  const CVector2 r = k * t;
  p = CVector2(-r.x, -r.y);
  return true;
}

int ISqrt(int x) {
  if (x < 0) return -1;  // no integer root; never a value that squares back to x
  const int64_t r = TruncToInt32(std::sqrt(static_cast<double>(x)));
  // Catches a root rounded just below a whole number. Other values get the floor, 10 giving 3; 64
  // bits matter because 46341 squared exceeds an int.
  if ((r + 1) * (r + 1) == x) return static_cast<int>(r + 1);
  return static_cast<int>(r);
}

int FindNearestMatrix(const CMatrix2& x, const CMatrix2* list, int count, double tolerance) {
  double best = tolerance * tolerance;
  int result = -1;
  for (int i = 0; i < count; ++i) {
    const double dist = x.DistanceSquared(list[i]);
    // The bound is inclusive, so tolerance 0 still finds an exact match, and ties go to the later
    // entry. A NaN distance fails the test and is never a match.
    if (dist <= best) {
      best = dist;
      result = i;
    }
  }
  return result;
}

double DirectionDistance(const CVector2& u, const CVector2& v) {
  const double lu = u.Length();
  const double lv = v.Length();
  if (lu == 0.0 || lv == 0.0) return -1.0;
  CVector2 p(u.x / lu, u.y / lu);
  const CVector2 q(v.x / lv, v.y / lv);
  // Opposite vectors count as the same direction, so the result runs from 0 to sqrt(2) for
  // perpendicular ones; the -1 above marks a zero vector.
  if (p.x * q.x + p.y * q.y < 0.0) p = CVector2(-p.x, -p.y);
  return CVector2(p.x - q.x, p.y - q.y).Length();
}
