#pragma once
// The growth of a strongly connected part of a graph-directed system, proved: its rate x, where
// the matrix M(x) of x^power has Perron root 1, as a root of an irreducible integer polynomial
// enclosed in an Arb ball, or an enclosure by Collatz-Wielandt bounds alone.
#include <arb.h>
#include <flint/fmpz_poly.h>

#include <string>
#include <utility>
#include <vector>

// Owners of Arb and FLINT values.
class CArb {
 public:
  CArb() { arb_init(v); }
  ~CArb() { arb_clear(v); }
  CArb(const CArb&) = delete;
  CArb& operator=(const CArb&) = delete;
  arb_t v;
};

class CArf {
 public:
  CArf() { arf_init(v); }
  explicit CArf(double d) {
    arf_init(v);
    arf_set_d(v, d);
  }
  ~CArf() { arf_clear(v); }
  CArf(const CArf&) = delete;
  CArf& operator=(const CArf&) = delete;
  arf_t v;
};

class CPoly {
 public:
  CPoly() { fmpz_poly_init(v); }
  ~CPoly() { fmpz_poly_clear(v); }
  CPoly(const CPoly&) = delete;
  CPoly& operator=(const CPoly&) = delete;
  fmpz_poly_t v;
};

// rows[s]: (t, power) for every edge s -> t, nodes numbered 0 ... n-1, strongly connected.
struct CPowerGraph {
  std::vector<std::vector<std::pair<int, int>>> rows;
  int Size() const { return static_cast<int>(rows.size()); }
  bool HasNegativePower() const;
  // A single cycle: every node has one edge. Its rate is exactly 1.
  bool IsSimpleCycle() const;
};

// The rate in doubles, by bisection on the Perron root; -1 when M(1) has Perron root below 1.
double PartRate(const CPowerGraph& graph);

// The sign of rho(M(x)) - 1, proved for the exact x (Collatz-Wielandt bounds with a vector from
// the power iteration); 0 when the bounds do not decide it. Needs non-negative powers. warm, when
// given, starts the iteration and keeps its vector for the next call at a nearby x.
int ComparePerronWithOne(const CPowerGraph& graph, const arf_t x, slong prec,
                         std::vector<double>* warm = nullptr);

struct CPartGrowth {
  bool ok = false;             // rate encloses the part's rate, proved
  bool hasPolynomial = false;  // polynomial is its minimal polynomial (primitive, leading > 0)
  CPoly polynomial;
  CArb rate;
  int degree = 0;  // of det(I - M(x))
  std::string failure;
};

struct CGrowthLimits {
  int maxSets = 200;
  int maxDegree = 600;
  int bits = 180;  // width of the rate's enclosure, relative
};

// Encloses the part's rate near the double guess.
void EncloseRate(const CPowerGraph& graph, double guess, const CGrowthLimits& limits,
                 CPartGrowth& out);

// det(I - M(x)) in Z[x]; false when the powers are negative or the degree exceeds maxDegree.
bool GrowthDeterminant(const CPowerGraph& graph, int maxDegree, fmpz_poly_t out);

// The dimension formula of a self-affine boundary on a ball of rates: with rho = 1 / x,
// 2 ln rho / ln |det| for eigenvalues of one modulus, else ln rho / ln |l2| up to rho = |l2| and
// 1 + ln(rho / |l2|) / ln |l1| beyond (|l1| > |l2| the eigenvalues' moduli).
void DimensionBall(const arb_t rate, long long determinant, long long trace, slong prec, arb_t out);

// Coefficients (ascending) as decimal text, and the polynomial as "2*x^3 + x - 1".
std::vector<std::string> CoefficientTexts(const fmpz_poly_t poly);
std::string PolynomialText(const fmpz_poly_t poly, const char* variable);
