#pragma once
// The lattice number system of a tile: expansion, symmetry group tables, powers, basis.
#include <vector>

#include "core/Catalogue.h"
#include "core/Matrix2.h"

struct CIfsMap;

constexpr int kPowerCount = 30;      // powers 0 ... 29 are tabulated
constexpr int kConjugateWindow = 5;  // conjugates[j + 5] for j = -5 ... 5
// Largest group a system is built for; derived groups stay far below (at most 2 * 99).
constexpr int kMaxGroupSize = 1000;

struct CPowerRecord {
  CMatrix2 latticePower;       // E^k
  CMatrix2 planeContraction;   // C^k with C = U E^-1 U^-1
  double contractionNorm = 1;  // spectral norm of C^k
};

struct CGroupElement {
  int inverse = 0;
  CMatrix2 latticeMatrix;
  std::vector<int> product;                       // product[j] = index of g_i g_j, one per element
  int conjugates[2 * kConjugateWindow + 1] = {};  // E^j g_i E^-j for j = -5 ... 5
  int forwardPeriod = 1;
  int backwardPeriod = 1;
  CMatrix2 planeMatrix;  // U g U^-1
};

class CNumberSystem {
 public:
  // The first six fields have the layout of a CTileCandidate.
  CMatrix2 expansion;
  CMatrix2 rotation;
  CMatrix2 reflection;
  double tolerance = 0.0;
  int order = 0;
  int kind = 0;
  CPowerRecord powers[kPowerCount];
  std::vector<CGroupElement> elements;
  int elementCount = 0;
  CMatrix2 basis = CMatrix2::Identity();
  char basisText[kBasisTextSize] = {};
  int referenceCount = 0;

  // 0 for order 0 and for orders whose group size does not fit an int.
  int GroupSize() const;
  bool IsExact() const { return tolerance == 0.0; }
  // False when the group does not close under the tolerance, when the expansion does not
  // normalise it, or when it has no element or more than kMaxGroupSize.
  bool BuildFromCandidate(const CTileCandidate& candidate);
  // text may be null; otherwise it needs room for kBasisTextSize characters.
  void ComputeBasis(CMatrix2& u, char* text) const;
  // A given basis keeps basisText only while it is the basis that text describes.
  void UpdateGeometry(const CMatrix2* basisOrNull);
  int FindElement(const CMatrix2& x) const;
  // Any j; -1 for an element index out of range.
  int Conjugate(int element, int j) const;
  // Plane matrix, translation and ratio of a map from its element, power and digit. The
  // geometry goes to geometryOut when given, else to the map; the ratio goes to ratioOut when
  // given, else to the map's ratio unless geometryOut was given. False, outputs untouched, for
  // an element out of range or |power| >= 30.
  bool MapGeometry(CIfsMap& map, CAffineMap2* geometryOut = nullptr,
                   double* ratioOut = nullptr) const;
  // Element and digit of maps in plane form; afterwards the basis is the identity and the plane
  // tables are those of the identity basis.
  bool AssignLatticeData(CIfsMap* maps);
  // Element, power and digit of a o b (first b, then a).
  bool ComposeMaps(CIfsMap& out, const CIfsMap& a, const CIfsMap& b) const;
  // Digits of e, shortest in the metric of u, zero first, one per residue class; out needs room
  // for |det e| entries (100). Returns the digit count.
  static int DigitSet(const CMatrix2& e, const CMatrix2& u, CVector2* out);
};
