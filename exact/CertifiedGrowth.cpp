#include "exact/CertifiedGrowth.h"

#include <arb_fmpz_poly.h>
#include <flint/fmpz_mat.h>
#include <flint/fmpz_poly_factor.h>

#include <algorithm>
#include <cmath>
#include <limits>
#include <string>

#include "core/PerronRoots.h"

bool CPowerGraph::HasNegativePower() const {
  for (const auto& row : rows)
    for (const auto& [to, power] : row)
      if (power < 0) return true;
  return false;
}

bool CPowerGraph::IsSimpleCycle() const {
  for (const auto& row : rows)
    if (row.size() != 1) return false;
  return !rows.empty();
}

namespace {

// Nodes and edges: the multiply-adds of one round of a power iteration on the graph.
int64_t RoundWork(const CPowerGraph& graph) {
  int64_t size = graph.Size();
  for (const auto& row : graph.rows) size += static_cast<int64_t>(row.size());
  return std::max<int64_t>(size, 1);
}

// PerronAt at its fewest rounds (PartPerronRoot takes at least 200, more within a bound of its
// own where the bounds close slowly).
int64_t PerronAtWork(const CPowerGraph& graph) { return 201 * RoundWork(graph); }

double PerronAt(const CPowerGraph& graph, double x) {
  WeightedGraph weighted;
  weighted.rows.resize(graph.rows.size());
  for (size_t i = 0; i < graph.rows.size(); ++i)
    for (const auto& [to, power] : graph.rows[i])
      weighted.rows[i].emplace_back(to, std::pow(x, power));
  const StrongParts parts = FindStrongParts(weighted);
  double root = 0;
  for (size_t p = 0; p < parts.members.size(); ++p)
    if (parts.cyclic[p])
      root = std::max(root, PartPerronRoot(weighted, parts, static_cast<int>(p)));
  return root;
}

// A positive vector close to the Perron vector of M(x): the power iteration of (I + M) / 2,
// whose Perron vector is M's and which is never periodic.
// v on entry, when it has the graph's size and is positive, is the starting vector: the Perron
// vector moves little between nearby x.
// At most maxRounds rounds; rounds says how many were made, settled whether the quotients agreed.
bool PerronVector(const CPowerGraph& graph, double x, std::vector<double>& v, int maxRounds,
                  int& rounds, bool& settled) {
  rounds = 0;
  settled = false;
  const size_t n = graph.rows.size();
  std::vector<std::vector<std::pair<int, double>>> weights(n);
  for (size_t i = 0; i < n; ++i)
    for (const auto& [to, power] : graph.rows[i]) weights[i].emplace_back(to, std::pow(x, power));
  if (v.size() != n || !std::all_of(v.begin(), v.end(), [](double e) { return e > 0; }))
    v.assign(n, 1.0);
  std::vector<double> next(n);
  for (int round = 0; round < maxRounds; ++round) {
    ++rounds;
    // The Collatz-Wielandt quotients (M v)_i / v_i = next_i / v_i - 1 bound the Perron root;
    // the iteration is done when they agree, whatever the step changed.
    double largest = 0, low = HUGE_VAL, high = 0;
    for (size_t i = 0; i < n; ++i) {
      double sum = v[i];
      for (const auto& [to, w] : weights[i]) sum += w * v[static_cast<size_t>(to)];
      next[i] = sum;
      largest = std::max(largest, sum);
      const double quotient = sum / v[i] - 1;
      low = std::min(low, quotient);
      high = std::max(high, quotient);
    }
    if (!(largest > 0) || !std::isfinite(largest)) return false;
    for (size_t i = 0; i < n; ++i) next[i] /= largest;
    v.swap(next);
    if (high - low <= 1e-15 * high) {
      settled = true;
      break;
    }
  }
  for (double value : v)
    if (!(value > 0)) return false;
  return true;
}

// The ball of p(x) for x in [a, b]: p(m) + p'([a, b]) [-r, r], m the midpoint.
void EvaluateOnInterval(const fmpz_poly_t p, const arf_t a, const arf_t b, slong prec, arb_t out) {
  CArb interval, mid, slope;
  arb_set_interval_arf(interval.v, a, b, prec);
  arb_set_arf(mid.v, arb_midref(interval.v));
  CPoly derivative;
  fmpz_poly_derivative(derivative.v, p);
  arb_fmpz_poly_evaluate_arb(slope.v, derivative.v, interval.v, prec);
  CArb spread;
  arb_zero(spread.v);
  arb_add_error_mag(spread.v, arb_radref(interval.v));
  arb_mul(slope.v, slope.v, spread.v, prec);
  arb_fmpz_poly_evaluate_arb(out, p, mid.v, prec);
  arb_add(out, out, slope.v, prec);
}

// Sign of p at the exact point x: +1, -1, 0 when p(x) is exactly 0 (an exact ball), or 2 when
// the ball holds 0 even at the top precision.
int SignAt(const fmpz_poly_t p, const arf_t x) {
  CArb point, value;
  arb_set_arf(point.v, x);
  for (slong prec = 128; prec <= 8192; prec *= 2) {
    arb_fmpz_poly_evaluate_arb(value.v, p, point.v, prec);
    if (arb_is_positive(value.v)) return 1;
    if (arb_is_negative(value.v)) return -1;
    if (arb_is_zero(value.v)) return 0;
  }
  return 2;
}

}  // namespace

double PartRate(const CPowerGraph& graph, CWorkBudget* work) {
  if (graph.IsSimpleCycle()) return 1.0;
  const int64_t step = PerronAtWork(graph);
  if (work && !work->Take(step)) return -1;
  if (!(PerronAt(graph, 1.0) >= 1)) return -1;
  double low = 0, high = 1;
  for (int i = 0; i < 200 && high - low > 1e-17; ++i) {
    const double mid = (low + high) / 2;
    if (mid <= low || mid >= high) break;
    if (work && !work->Take(step)) break;  // high is still above the rate
    (PerronAt(graph, mid) >= 1 ? high : low) = mid;
  }
  return high;
}

int ComparePerronWithOne(const CPowerGraph& graph, const arf_t x, slong prec,
                         std::vector<double>* warm, CWorkBudget* work) {
  if (graph.HasNegativePower() || graph.rows.empty()) return 0;
  std::vector<double> own;
  std::vector<double>& v = warm ? *warm : own;
  // The bounds' ball arithmetic costs some thousand units an edge; every round of the vector
  // one a node and an edge.
  constexpr int kMaxRounds = 20000;
  constexpr int64_t kBoundWork = 2000;
  const int64_t round = RoundWork(graph);
  int maxRounds = kMaxRounds;
  if (work) {
    if (!work->Take(kBoundWork * round + round)) return 0;
    maxRounds = static_cast<int>(std::min<int64_t>(kMaxRounds, 1 + work->left / round));
  }
  int rounds = 0;
  bool settled = false;
  const bool positive =
      PerronVector(graph, arf_get_d(x, ARF_RND_NEAR), v, maxRounds, rounds, settled);
  if (work) {
    work->Take(std::min<int64_t>(work->left, static_cast<int64_t>(rounds - 1) * round));
    // Cut short by the budget rather than settled or at the iteration's own end.
    if (!settled && rounds == maxRounds && maxRounds < kMaxRounds) work->met = true;
  }
  if (!positive) return 0;
  // rho lies between the least and the largest (M v)_i / v_i for any positive v.
  bool allBelow = true, allAbove = true;
  CArb xBall, term, sum, power;
  arb_set_arf(xBall.v, x);
  for (size_t i = 0; i < graph.rows.size() && (allBelow || allAbove); ++i) {
    arb_zero(sum.v);
    for (const auto& [to, p] : graph.rows[i]) {
      arb_pow_ui(power.v, xBall.v, static_cast<ulong>(p), prec);
      CArf weight(v[static_cast<size_t>(to)]);
      arb_mul_arf(term.v, power.v, weight.v, prec);
      arb_add(sum.v, sum.v, term.v, prec);
    }
    CArf own(v[i]);
    arb_div_arf(sum.v, sum.v, own.v, prec);
    CArb one;
    arb_one(one.v);
    if (!arb_lt(sum.v, one.v)) allBelow = false;
    if (!arb_gt(sum.v, one.v)) allAbove = false;
  }
  if (allBelow) return -1;
  if (allAbove) return 1;
  return 0;
}

int64_t GrowthDeterminantSize(const CPowerGraph& graph) {
  int top = 0;
  for (const auto& row : graph.rows)
    for (const auto& [to, power] : row) top = std::max(top, power);
  return static_cast<int64_t>(graph.Size()) * top;
}

int64_t GrowthDeterminantWork(int64_t size) {
  // The characteristic polynomial over Z by primes: s^3 a prime, and primes in proportion to s
  // for coefficients of s log s bits; factoring its result costs far less.
  const double s = static_cast<double>(std::max<int64_t>(size, 1));
  const double units = s * s * s * s / 8 + s * s * s;
  return units < 9e18 ? static_cast<int64_t>(units) : std::numeric_limits<int64_t>::max();
}

bool GrowthDeterminant(const CPowerGraph& graph, int maxDegree, fmpz_poly_t out) {
  if (graph.HasNegativePower()) return false;
  const slong n = graph.Size();
  int top = 0;
  for (const auto& row : graph.rows)
    for (const auto& [to, power] : row) top = std::max(top, power);
  if (top < 1 || static_cast<long long>(n) * top > maxDegree) return false;
  // det(I - A_0 - x A_1 - ... - x^d A_d) with A_k the edges of power k. The edges of power 0
  // have no cycle (else there is no rate), so A_0 is nilpotent and N = (I - A_0)^-1 =
  // I + A_0 + A_0^2 + ... is an integer matrix of determinant 1. With B_k = N A_k the
  // determinant is that of I - x B_1 - ... - x^d B_d, which is x^(nd) chi(1/x) for the
  // characteristic polynomial chi of the block companion [[B_1 ... B_d], [I 0 ...], ...].
  std::vector<fmpz_mat_struct> a(static_cast<size_t>(top) + 1);
  for (fmpz_mat_struct& m : a) fmpz_mat_init(&m, n, n);
  for (slong i = 0; i < n; ++i)
    for (const auto& [to, power] : graph.rows[static_cast<size_t>(i)])
      fmpz_add_ui(fmpz_mat_entry(&a[static_cast<size_t>(power)], i, to),
                  fmpz_mat_entry(&a[static_cast<size_t>(power)], i, to), 1);
  fmpz_mat_t inverse, power0, next;
  fmpz_mat_init(inverse, n, n);
  fmpz_mat_init(power0, n, n);
  fmpz_mat_init(next, n, n);
  fmpz_mat_one(inverse);
  fmpz_mat_one(power0);
  bool nilpotent = false;
  for (slong k = 0; k <= n; ++k) {
    fmpz_mat_mul(next, power0, &a[0]);
    fmpz_mat_swap(next, power0);
    if (fmpz_mat_is_zero(power0)) {
      nilpotent = true;
      break;
    }
    fmpz_mat_add(inverse, inverse, power0);
  }
  bool done = false;
  if (nilpotent) {
    const slong size = n * top;
    fmpz_mat_t companion;
    fmpz_mat_init(companion, size, size);
    for (int k = 1; k <= top; ++k) {
      fmpz_mat_mul(next, inverse, &a[static_cast<size_t>(k)]);
      for (slong i = 0; i < n; ++i)
        for (slong j = 0; j < n; ++j)
          fmpz_set(fmpz_mat_entry(companion, i, (k - 1) * n + j), fmpz_mat_entry(next, i, j));
    }
    for (slong i = n; i < size; ++i) fmpz_one(fmpz_mat_entry(companion, i, i - n));
    CPoly chi;
    fmpz_mat_charpoly(chi.v, companion);
    fmpz_poly_reverse(out, chi.v, size + 1);
    fmpz_mat_clear(companion);
    done = true;
  }
  fmpz_mat_clear(inverse);
  fmpz_mat_clear(power0);
  fmpz_mat_clear(next);
  for (fmpz_mat_struct& m : a) fmpz_mat_clear(&m);
  return done;
}

namespace {

void EncloseRateWithin(const CPowerGraph& graph, double guess, const CGrowthLimits& limits,
                       CPartGrowth& out) {
  out.ok = false;
  out.hasPolynomial = false;
  if (graph.HasNegativePower()) {
    out.failure = "negative powers";
    return;
  }
  if (graph.IsSimpleCycle()) {
    // M(x)^n = x^P I around the cycle: rate exactly 1.
    fmpz_poly_zero(out.polynomial.v);
    fmpz_poly_set_coeff_si(out.polynomial.v, 1, 1);
    fmpz_poly_set_coeff_si(out.polynomial.v, 0, -1);
    arb_one(out.rate.v);
    out.ok = out.hasPolynomial = true;
    out.degree = 1;
    return;
  }
  if (!(guess > 0 && guess <= 1)) {
    out.failure = "no rate";
    return;
  }
  const slong prec = 128;
  // A bracket proved by the Perron root: rho(M(a)) < 1 < rho(M(b)). The Perron root grows with
  // x (non-negative powers, irreducible, some power positive), so the rate lies in (a, b), and it
  // is the only x there with rho(M(x)) = 1.
  static constexpr double kWidths[] = {1e-9, 1e-11, 1e-12, 1e-7, 1e-5};
  std::vector<double> warm;
  CPoly det;
  bool haveDet = false;
  bool tried = false;
  bool overBudget = false;  // the polynomial was not sought for the budget
  CWorkBudget* const work = limits.work;
  fmpz_poly_factor_t fac;
  fmpz_poly_factor_init(fac);
  for (double width : kWidths) {
    CArf a(guess * (1 - width)), b(std::min(1.0, guess * (1 + width)));
    if (ComparePerronWithOne(graph, a.v, prec, &warm, work) != -1) continue;
    if (arf_cmp_d(b.v, 1.0) < 0 && ComparePerronWithOne(graph, b.v, prec, &warm, work) != 1)
      continue;
    if (arf_cmp_d(b.v, 1.0) >= 0) {
      // b = 1: rho(M(1)) > 1 is proved unless M(1) is a cycle, which was excluded above.
      if (ComparePerronWithOne(graph, b.v, prec, &warm, work) != 1) continue;
    }
    if (!tried) {
      tried = true;
      const int64_t size = GrowthDeterminantSize(graph);
      // Refused, it leaves the budget to the bracket, which needs far less.
      if (graph.Size() <= limits.maxSets && size <= limits.maxDegree && work &&
          GrowthDeterminantWork(size) > work->left) {
        overBudget = true;
      } else if (work && graph.Size() <= limits.maxSets && size <= limits.maxDegree &&
                 !work->Take(GrowthDeterminantWork(size))) {
        overBudget = true;
      } else if (graph.Size() <= limits.maxSets &&
                 GrowthDeterminant(graph, limits.maxDegree, det.v)) {
        haveDet = true;
        out.degree = static_cast<int>(fmpz_poly_degree(det.v));
        fmpz_poly_factor(fac, det.v);
      }
    }
    if (haveDet) {
      // The rate is a root of det; of the factors exactly one may vanish on [a, b], and that
      // one must be monotone there: then the rate is its only root in (a, b).
      int found = -1, candidates = 0;
      for (slong i = 0; i < fac->num; ++i) {
        if (fmpz_poly_degree(fac->p + i) < 1) continue;
        CArb value;
        EvaluateOnInterval(fac->p + i, a.v, b.v, prec, value.v);
        if (arb_contains_zero(value.v)) {
          ++candidates;
          found = static_cast<int>(i);
        }
      }
      if (candidates != 1) continue;
      CPoly derivative;
      fmpz_poly_derivative(derivative.v, fac->p + found);
      CArb slope, interval;
      arb_set_interval_arf(interval.v, a.v, b.v, prec);
      arb_fmpz_poly_evaluate_arb(slope.v, derivative.v, interval.v, prec);
      if (arb_contains_zero(slope.v)) continue;
      const fmpz_poly_struct* f = fac->p + found;
      const int signLow = SignAt(f, a.v), signHigh = SignAt(f, b.v);
      if (std::abs(signLow) != 1 || std::abs(signHigh) != 1 || signLow == signHigh) continue;
      CArf low, high, mid;
      arf_set(low.v, a.v);
      arf_set(high.v, b.v);
      const slong bits = limits.bits;
      // A sign costs the factor's degree in products of a few words each.
      const int64_t signWork = 64 * (fmpz_poly_degree(f) + 1);
      for (int step = 0; step < 4 * bits + 200; ++step) {
        // Out of budget the bracket so far is what is proved.
        if (work && !work->Take(signWork)) break;
        arf_add(mid.v, low.v, high.v, ARF_PREC_EXACT, ARF_RND_DOWN);
        arf_mul_2exp_si(mid.v, mid.v, -1);
        const int s = SignAt(f, mid.v);
        if (s == 0) {  // mid is the root itself (a dyadic rate such as 1/2)
          arf_set(low.v, mid.v);
          arf_set(high.v, mid.v);
          break;
        }
        // Undecided even at the top precision: mid is within far less than the target of the
        // root, and the bracket so far is what is proved.
        if (s == 2) break;
        arf_set(s == signLow ? low.v : high.v, mid.v);
        CArf gap;
        arf_sub(gap.v, high.v, low.v, 64, ARF_RND_UP);
        if (arf_cmpabs_2exp_si(gap.v, -bits) < 0) break;
      }
      arb_set_interval_arf(out.rate.v, low.v, high.v, bits + 64);
      fmpz_poly_set(out.polynomial.v, f);
      if (fmpz_sgn(fmpz_poly_lead(out.polynomial.v)) < 0)
        fmpz_poly_neg(out.polynomial.v, out.polynomial.v);
      fmpz_poly_primitive_part(out.polynomial.v, out.polynomial.v);
      out.ok = out.hasPolynomial = true;
      fmpz_poly_factor_clear(fac);
      return;
    }
    // No polynomial: narrow the bracket by the Perron root alone.
    CArf low, high, mid;
    arf_set(low.v, a.v);
    arf_set(high.v, b.v);
    // A point the bounds cannot place lies within their width of the rate: the quarter points
    // beside it can still be placed, until they too are that close.
    auto place = [&](const arf_t x) {
      const int s = ComparePerronWithOne(graph, x, prec, &warm, work);
      if (s < 0) arf_set(low.v, x);
      if (s > 0) arf_set(high.v, x);
      return s != 0;
    };
    for (int step = 0; step < 120 && !(work && work->met); ++step) {
      arf_add(mid.v, low.v, high.v, ARF_PREC_EXACT, ARF_RND_DOWN);
      arf_mul_2exp_si(mid.v, mid.v, -1);
      if (place(mid.v)) continue;
      CArf quarter;
      arf_add(quarter.v, low.v, mid.v, ARF_PREC_EXACT, ARF_RND_DOWN);
      arf_mul_2exp_si(quarter.v, quarter.v, -1);
      const bool lower = place(quarter.v);
      arf_add(quarter.v, mid.v, high.v, ARF_PREC_EXACT, ARF_RND_DOWN);
      arf_mul_2exp_si(quarter.v, quarter.v, -1);
      const bool upper = place(quarter.v);
      if (!lower && !upper) break;
    }
    arb_set_interval_arf(out.rate.v, low.v, high.v, prec);
    out.ok = true;
    if (overBudget) work->met = true;
    out.failure = overBudget
                      ? "the polynomial of degree " + std::to_string(GrowthDeterminantSize(graph)) +
                            " is " + kOverBudget
                  : graph.Size() > limits.maxSets ? "too many sets for the polynomial"
                                                  : "polynomial degree too large";
    fmpz_poly_factor_clear(fac);
    return;
  }
  fmpz_poly_factor_clear(fac);
  out.failure = haveDet             ? "no factor isolates the rate"
                : work && work->met ? std::string("the Perron root's bounds are ") + kOverBudget
                                    : "the Perron root does not bracket the rate";
}

}  // namespace

void EncloseRate(const CPowerGraph& graph, double guess, const CGrowthLimits& limits,
                 CPartGrowth& out) {
  // met says what this part ran out of; an earlier step's shortfall is kept beside it.
  const bool metBefore = limits.work && limits.work->met;
  if (limits.work) limits.work->met = false;
  EncloseRateWithin(graph, guess, limits, out);
  if (limits.work) limits.work->met = limits.work->met || metBefore;
}

void DimensionBall(const arb_t rate, long long determinant, long long trace, slong prec,
                   arb_t out) {
  CArb rho, logRho;
  arb_inv(rho.v, rate, prec);
  arb_log(logRho.v, rho.v, prec);
  const long long discriminant = trace * trace - 4 * determinant;
  if (discriminant <= 0) {
    CArb logDet;
    arb_set_si(logDet.v, std::llabs(determinant));
    arb_log(logDet.v, logDet.v, prec);
    arb_mul_2exp_si(out, logRho.v, 1);
    arb_div(out, out, logDet.v, prec);
    return;
  }
  CArb s, strong, weak, logStrong, logWeak;
  arb_set_si(s.v, discriminant);
  arb_sqrt(s.v, s.v, prec);
  arb_add_si(strong.v, s.v, std::llabs(trace), prec);
  arb_mul_2exp_si(strong.v, strong.v, -1);
  // |l2| = |det| / |l1|, free of the cancellation in |tr| - s.
  arb_set_si(weak.v, std::llabs(determinant));
  arb_div(weak.v, weak.v, strong.v, prec);
  arb_log(logStrong.v, strong.v, prec);
  arb_log(logWeak.v, weak.v, prec);
  CArb below, above;
  arb_div(below.v, logRho.v, logWeak.v, prec);
  arb_sub(above.v, logRho.v, logWeak.v, prec);
  arb_div(above.v, above.v, logStrong.v, prec);
  arb_add_ui(above.v, above.v, 1, prec);
  if (arb_lt(rho.v, weak.v) || arb_eq(rho.v, weak.v))
    arb_set(out, below.v);
  else if (arb_gt(rho.v, weak.v))
    arb_set(out, above.v);
  else
    arb_union(out, below.v, above.v, prec);  // both agree (= 1) where rho = |l2|
}

std::vector<std::string> CoefficientTexts(const fmpz_poly_t poly) {
  std::vector<std::string> out;
  for (slong i = 0; i < fmpz_poly_length(poly); ++i) {
    char* text = fmpz_get_str(nullptr, 10, poly->coeffs + i);
    out.emplace_back(text);
    flint_free(text);
  }
  return out;
}

std::string PolynomialText(const fmpz_poly_t poly, const char* variable) {
  const std::vector<std::string> coefficients = CoefficientTexts(poly);
  std::string out;
  for (size_t k = coefficients.size(); k-- > 0;) {
    std::string c = coefficients[k];
    if (c == "0") continue;
    const bool negative = c[0] == '-';
    if (negative) c.erase(0, 1);
    if (out.empty())
      out += negative ? "-" : "";
    else
      out += negative ? " - " : " + ";
    if (k == 0) {
      out += c;
      continue;
    }
    if (c != "1") out += c + "*";
    out += variable;
    if (k > 1) out += "^" + std::to_string(k);
  }
  return out.empty() ? "0" : out;
}
