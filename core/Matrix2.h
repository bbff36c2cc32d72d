#pragma once
// Plane geometry: 2x2 matrices, vectors, affine maps and the small numeric helpers.
#include <cmath>

#include "core/NumericCast.h"

struct CVector2 {
  double x = 0.0;
  double y = 0.0;

  CVector2() = default;
  constexpr CVector2(double px, double py) : x(px), y(py) {}
  static CVector2 FromInts(int px, int py) {
    return CVector2(static_cast<double>(px), static_cast<double>(py));
  }
  double Length() const { return std::sqrt(x * x + y * y); }
};

enum MatrixClass {
  kUnclassified = -1,
  kZero = 0,
  kScalar = 1,
  kConformal = 2,
  kDiagonal = 3,
  kRealSplit = 4,
  kShear = 5,
};

// Entries a, b, c, d row by row, acting on column vectors.
struct CMatrix2 {
  double a = 0.0;
  double b = 0.0;
  double c = 0.0;
  double d = 0.0;

  CMatrix2() = default;
  constexpr CMatrix2(double pa, double pb, double pc, double pd) : a(pa), b(pb), c(pc), d(pd) {}
  static constexpr CMatrix2 Identity() { return CMatrix2(1, 0, 0, 1); }

  void Set(double pa, double pb, double pc, double pd) {
    a = pa;
    b = pb;
    c = pc;
    d = pd;
  }
  void SetScalar(double x) { Set(x, 0, 0, x); }
  void Adjugate();
  bool Invert();
  void MultiplyBy(const CMatrix2& m);     // this := this * m
  void PreMultiplyBy(const CMatrix2& m);  // this := m * this
  void Scale(double x);
  void DivideBy(double x);
  double Det() const { return a * d - c * b; }
  double Trace() const { return a + d; }
  double DistanceSquared(const CMatrix2& m) const;
  double SpectralNormSquared() const;
  CVector2& Apply(const CVector2& v, CVector2& w) const;
  CVector2& ApplyInPlace(CVector2& v) const;
  CVector2 operator*(const CVector2& v) const {
    return CVector2(a * v.x + b * v.y, c * v.x + d * v.y);
  }
  bool IsScalar(double tolerance) const;
  bool IsInteger() const;
  MatrixClass Classify(double tolerance) const;
  // text, when given, must have room for kBasisTextSize characters.
  void SimilarityBasis(CMatrix2& basis, char* text) const;

  bool operator==(const CMatrix2&) const = default;
};

// Room for an exact basis text such as "1,-1/10,0,sqrt(19)/10" with its terminator.
constexpr int kBasisTextSize = 24;

inline CMatrix2 operator*(const CMatrix2& x, const CMatrix2& y) {
  CMatrix2 r = x;
  r.MultiplyBy(y);
  return r;
}

// x -> m x + t
struct CAffineMap2 {
  CMatrix2 m;
  CVector2 t;

  void SetIdentity() {
    m = CMatrix2::Identity();
    t = CVector2(0, 0);
  }
  // this := this o other (first other, then this).
  void Compose(const CAffineMap2& other);
  bool FixedPoint(CVector2& p) const;
  CVector2 Apply(const CVector2& v) const {
    return CVector2(m.a * v.x + m.b * v.y + t.x, m.c * v.x + m.d * v.y + t.y);
  }
};

int ISqrt(int x);
// Rounds half away from zero, without a branch (the walk rounds every sample's pixel): the sign
// of x on 0.5 gives x + 0.5 or x - 0.5, -0 and NaN included.
inline int RoundHalfAway(double x) { return TruncToInt32(x + std::copysign(0.5, x)); }
int FindNearestMatrix(const CMatrix2& x, const CMatrix2* list, int count, double tolerance);
double DirectionDistance(const CVector2& u, const CVector2& v);
