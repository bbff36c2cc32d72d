#pragma once
// The growth of a strongly connected part of a graph-directed system, proved: its rate x, where
// the matrix M(x) of x^power has Perron root 1, as a root of an irreducible integer polynomial
// enclosed in an Arb ball, or an enclosure by Collatz-Wielandt bounds alone.
#include <arb.h>
#include <flint/fmpz_poly.h>

#include <cstdint>
#include <limits>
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

// What one analysis may still spend, in units of about a nanosecond of arithmetic (one
// multiply-add of a power iteration, s^4 / 8 for the characteristic polynomial of an s x s
// matrix over Z, whose primes grow with s). A step asks for its units before it starts and is left
// out where they are not there; met then says that something was.
struct CWorkBudget {
  int64_t left = std::numeric_limits<int64_t>::max();
  bool met = false;
  bool Take(int64_t units) {
    if (units > left) {
      met = true;
      return false;
    }
    left -= units;
    return true;
  }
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
// With a budget, the bisection stops where it is spent (work->met), at an x above the rate.
double PartRate(const CPowerGraph& graph, CWorkBudget* work = nullptr);

// The sign of rho(M(x)) - 1, proved for the exact x (Collatz-Wielandt bounds with a vector from
// the power iteration); 0 when the bounds do not decide it. Needs non-negative powers. warm, when
// given, starts the iteration and keeps its vector for the next call at a nearby x. With a
// budget, the iteration takes no more rounds than it pays for, and 0 is the answer where it
// cannot pay for the bounds.
int ComparePerronWithOne(const CPowerGraph& graph, const arf_t x, slong prec,
                         std::vector<double>* warm = nullptr, CWorkBudget* work = nullptr);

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
  // Shared with the rest of the analysis; null for none. Where it runs out the polynomial is
  // not sought (failure says so) or the bracket is left as wide as it was proved.
  CWorkBudget* work = nullptr;
};

// Encloses the part's rate near the double guess.
void EncloseRate(const CPowerGraph& graph, double guess, const CGrowthLimits& limits,
                 CPartGrowth& out);

// det(I - M(x)) in Z[x]; false when the powers are negative or the degree exceeds maxDegree.
bool GrowthDeterminant(const CPowerGraph& graph, int maxDegree, fmpz_poly_t out);
// The size of the matrix whose characteristic polynomial GrowthDeterminant takes (the sets times
// the largest power), and the work units of finding and factoring that polynomial.
int64_t GrowthDeterminantSize(const CPowerGraph& graph);
int64_t GrowthDeterminantWork(int64_t size);
// Kept in the failure of a part whose polynomial the budget left out.
inline constexpr char kOverBudget[] = "over the work budget";

// The dimension formula of a self-affine boundary on a ball of rates: with rho = 1 / x,
// 2 ln rho / ln |det| for eigenvalues of one modulus, else ln rho / ln |l2| up to rho = |l2| and
// 1 + ln(rho / |l2|) / ln |l1| beyond (|l1| > |l2| the eigenvalues' moduli).
void DimensionBall(const arb_t rate, long long determinant, long long trace, slong prec, arb_t out);

// Coefficients (ascending) as decimal text, and the polynomial as "2*x^3 + x - 1".
std::vector<std::string> CoefficientTexts(const fmpz_poly_t poly);
std::string PolynomialText(const fmpz_poly_t poly, const char* variable);
