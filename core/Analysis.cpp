// Set-graph analysis: layers, rates and weights, bounding discs.
#include <algorithm>
#include <cmath>
#include <vector>

#include "core/PerronRoots.h"
#include "core/Tile.h"

namespace {

constexpr double kCentreTolerance = 0.3;
constexpr double kRadiusThreshold = 0.12;
constexpr double kViewFactor = 4.0;
constexpr int kPowerLimit = 100;
constexpr int kCorrectionLimit = 100;
constexpr double kEigenTolerance = 1e-15;
constexpr double kRateMargin = 1e-10;
constexpr double kSpreadFloor = 1e-16;
// The Perron root that stands in for a rate that does not settle: its work over all trial x
// (edges plus sets a step), the same again for moving negative powers onto the sets, and the
// smallest x it brackets.
constexpr long long kPerronWork = 400000000;
constexpr double kSmallestRate = 1e-6;
constexpr int kRadiusFrames = 99;

// Bounds that keep hostile graphs from iterating forever.
// The rounds of ComponentRate can creep towards 1e-15 over thousands of rounds; they stop when
// the eigenvector change has not reached a new low for kRateStallRounds rounds, or after
// kRateRoundLimit rounds, and then count as converged if the change came below
// kRateSettledChange (the weights agree to rounding), as failed otherwise.
constexpr int kRateRoundLimit = 100000;
constexpr int kRateStallRounds = 2000;
constexpr double kRateSettledChange = 1e-12;
constexpr int kNewtonStepLimit = 1000;
constexpr int kEigenSweepLimit = 100000;
constexpr int kPropagateSweepLimit = 10000;
constexpr int kCentreSweepLimit = 10000;
constexpr long long kRadiusPushBudget = 2000000;
constexpr long kRefineBudget = 200000;
constexpr size_t kRefineHeapLimit = 400000;
// Outer polygons of the fallback bound: support values on this many equally spaced normals.
constexpr int kSupportNormals = 256;
constexpr int kFewestNormals = 16;
// Work of one fallback, in compositions; eight support evaluations count as one.
constexpr long long kSupportBudget = 20000000;
constexpr int kSupportEvaluationsPerUnit = 8;
constexpr long long kSupportTableLimit = 1 << 20;
// A component met after the file's budget is spent still walks this much per edge: enough for
// simple tiles, and bounded by the size of the file.
constexpr long long kFloorPerEdge = 128;

// The sets of the component whose first set is given: they follow it with the same level.
template <typename F>
void ForComponent(CIfsSet* first, F f) {
  const int level = first->level;
  for (CIfsSet* s = first; s && s->level == level; s = s->next) f(s);
}

double Distance2(const CVector2& a, const CVector2& b) {
  const double dx = a.x - b.x;
  const double dy = a.y - b.y;
  return dx * dx + dy * dy;
}

}  // namespace

CIfsSet* LayerSets(CIfsSet* head) {
  if (!head) return nullptr;
  std::vector<CIfsSet*> order;
  for (CIfsSet* s = head; s; s = s->next) order.push_back(s);
  const int n = static_cast<int>(order.size());
  // mark holds the position while the graph is read; an edge whose target is not in this
  // list (checked through the position) plays no part in the layering.
  for (int i = 0; i < n; ++i) order[static_cast<size_t>(i)]->mark = i;
  auto position = [&](const CIfsSet* t) -> int {
    if (!t || t->mark < 0 || t->mark >= n || order[static_cast<size_t>(t->mark)] != t) return -1;
    return t->mark;
  };
  std::vector<int> edgeStart(static_cast<size_t>(n) + 1, 0);
  std::vector<int> targets;
  for (int i = 0; i < n; ++i) {
    edgeStart[static_cast<size_t>(i)] = static_cast<int>(targets.size());
    for (CIfsEdge* e = order[static_cast<size_t>(i)]->edges; e; e = e->next) {
      const int t = position(e->target);
      if (t >= 0) targets.push_back(t);
    }
  }
  edgeStart[static_cast<size_t>(n)] = static_cast<int>(targets.size());

  // The repeated depth-first numbering with levels raised to the highest level of the targets
  // settles on the least fixed point: every set gets the largest post-order number among the
  // sets it reaches (itself included). The post-order does not depend on the levels, so it is
  // computed once, and the largest reachable number is spread backwards from the largest down.
  std::vector<int> post(static_cast<size_t>(n), 0);
  std::vector<int> byPost(static_cast<size_t>(n) + 1, 0);
  {
    std::vector<char> visited(static_cast<size_t>(n), 0);
    std::vector<std::pair<int, int>> stack;  // set, next edge position
    int counter = 0;
    for (int root = 0; root < n; ++root) {
      if (visited[static_cast<size_t>(root)]) continue;
      visited[static_cast<size_t>(root)] = 1;
      stack.emplace_back(root, edgeStart[static_cast<size_t>(root)]);
      while (!stack.empty()) {
        auto& [s, cursor] = stack.back();
        if (cursor < edgeStart[static_cast<size_t>(s) + 1]) {
          const int t = targets[static_cast<size_t>(cursor++)];
          if (!visited[static_cast<size_t>(t)]) {
            visited[static_cast<size_t>(t)] = 1;
            stack.emplace_back(t, edgeStart[static_cast<size_t>(t)]);
          }
        } else {
          post[static_cast<size_t>(s)] = ++counter;
          byPost[static_cast<size_t>(counter)] = s;
          stack.pop_back();
        }
      }
    }
  }
  std::vector<int> reverseStart(static_cast<size_t>(n) + 1, 0);
  for (int t : targets) ++reverseStart[static_cast<size_t>(t) + 1];
  for (int i = 0; i < n; ++i)
    reverseStart[static_cast<size_t>(i) + 1] += reverseStart[static_cast<size_t>(i)];
  std::vector<int> sources(targets.size());
  {
    std::vector<int> fill(reverseStart.begin(), reverseStart.end() - 1);
    for (int i = 0; i < n; ++i)
      for (int k = edgeStart[static_cast<size_t>(i)]; k < edgeStart[static_cast<size_t>(i) + 1];
           ++k)
        sources[static_cast<size_t>(fill[static_cast<size_t>(targets[static_cast<size_t>(k)])]++)] =
            i;
  }
  std::vector<int> level(static_cast<size_t>(n), 0);
  std::vector<int> work;
  for (int c = n; c >= 1; --c) {
    const int t = byPost[static_cast<size_t>(c)];
    if (level[static_cast<size_t>(t)] != 0) continue;
    level[static_cast<size_t>(t)] = c;
    work.push_back(t);
    while (!work.empty()) {
      const int u = work.back();
      work.pop_back();
      for (int k = reverseStart[static_cast<size_t>(u)];
           k < reverseStart[static_cast<size_t>(u) + 1]; ++k) {
        const int v = sources[static_cast<size_t>(k)];
        if (level[static_cast<size_t>(v)] == 0) {
          level[static_cast<size_t>(v)] = c;
          work.push_back(v);
        }
      }
    }
  }
  for (int i = 0; i < n; ++i) {
    order[static_cast<size_t>(i)]->level = level[static_cast<size_t>(i)];
    order[static_cast<size_t>(i)]->mark = 1;  // every set visited
  }

  std::stable_sort(order.begin(), order.end(),
                   [](const CIfsSet* a, const CIfsSet* b) { return a->level < b->level; });
  int dense = 0;
  int previous = order[0]->level;
  for (int i = 0; i < n; ++i) {
    CIfsSet* s = order[static_cast<size_t>(i)];
    if (s->level != previous) {
      ++dense;
      previous = s->level;
    }
    s->level = dense;
    s->next = i + 1 < n ? order[static_cast<size_t>(i) + 1] : nullptr;
  }
  return order[0];
}

void CTile::Analyse() {
  sets = LayerSets(sets);
  components.reset();
  componentCount = 0;
  if (!sets) return;
  CIfsSet* last = sets;
  for (CIfsSet* s = sets; s; s = s->next) {
    int count = 0;
    for (CIfsEdge* e = s->edges; e; e = e->next) ++count;
    s->edgeCount = count;
    last = s;
  }
  componentCount = last->level + 1;
  components = std::make_unique<CSetComponent[]>(static_cast<size_t>(componentCount));
  for (int i = 0; i < componentCount; ++i) {
    components[static_cast<size_t>(i)].rate = -1.0;
    components[static_cast<size_t>(i)].discsValid = false;
    components[static_cast<size_t>(i)].firstSet = nullptr;
    components[static_cast<size_t>(i)].rateFailure = RateFailure::kNotComputed;
  }
  CIfsSet* previous = nullptr;
  for (CIfsSet* s = sets; s; s = s->next) {
    CSetComponent& record = components[static_cast<size_t>(s->level)];
    if (!previous || previous->level != s->level) record.firstSet = s;
    s->component = &record;
    previous = s;
  }
  // Weights no rate computation reaches (a component without inner edges that is not lowered,
  // components after a failed one) get a defined value instead of whatever they held.
  for (CIfsSet* s = sets; s; s = s->next) s->weight = 1.0;
  if (!numberSystem) return;
  for (int i = 0; i < componentCount; ++i) {
    CSetComponent& record = components[static_cast<size_t>(i)];
    record.rate = ComponentRate(record.firstSet, &record.rateFailure);
    if (record.rate < 0) break;
    PropagateRate(record.firstSet, components.get());
  }
}

namespace {

// The powers of a component's inner edges.
struct InnerPowers {
  int kmax = 0;
  int kmin = 0;
  int p = kPowerLimit;  // smallest positive power
  int n = 0;            // sets
  int m = 0;            // inner edges
  double sigma = 0.0;   // sum of the powers
  bool any = false;
};

InnerPowers ReadInnerPowers(CIfsSet* first) {
  const int level = first->level;
  InnerPowers powers;
  ForComponent(first, [&](CIfsSet* s) {
    ++powers.n;
    for (CIfsEdge* e = s->edges; e; e = e->next) {
      if (e->target->level != level) continue;
      const int k = e->map->power;
      if (!powers.any) {
        powers.kmax = powers.kmin = k;
        powers.any = true;
      }
      powers.kmax = std::max(powers.kmax, k);
      powers.kmin = std::min(powers.kmin, k);
      if (k > 0) powers.p = std::min(powers.p, k);
      ++powers.m;
      powers.sigma += k;
    }
  });
  return powers;
}

// The Newton and eigenvector rounds; -1 where they do not settle.
double IteratedRate(CIfsSet* first, const InnerPowers& powers) {
  const int level = first->level;
  const int kmax = powers.kmax;
  const int kmin = powers.kmin;
  const int p = powers.p;
  const int n = powers.n;
  const int m = powers.m;
  const double sigma = powers.sigma;
  int K = kmax + 1;
  if (kmin < 0 && 2 - kmin > K) K = 2 - kmin;
  const int q = kmin >= 0 ? p : 1;
  const double rootN = std::sqrt(static_cast<double>(n));
  ForComponent(first, [&](CIfsSet* s) { s->weight = 1.0 / rootN; });

  double x = std::pow(static_cast<double>(n) / m, m / sigma);
  if (!(x > 0.0 && x < 1.0)) x = 0.5;

  // x^0 ... x^K: one more than the highest power used, for x^(k-2) of the lowest power.
  double table[kPowerLimit + 1];
  auto tabulate = [&](double v) {
    table[0] = 1.0;
    for (int i = 1; i <= K; ++i) table[i] = table[i - 1] * v;
  };
  // x^k, negative k read as x^(k-kmin)/x^(-kmin) and so on, within the table.
  auto power = [&](int k) -> double { return k >= 0 ? table[k] : table[k - kmin] / table[-kmin]; };

  double d = 1.0;
  double bestChange = d;
  int stalled = 0;
  for (int round = 0; round < kRateRoundLimit; ++round) {
    const double tau = 0.1 * d;
    int corrections = 0;
    bool converged = false;
    for (int step = 0; step < kNewtonStepLimit; ++step) {
      if (x < 0.0 || x > 1.0) {
        ++corrections;
        if (x < 0.0) x = -x;
        if (x > 1.0) x = 1.0 / x;
        if (corrections > kCorrectionLimit) return -1.0;
      }
      tabulate(x);
      double a = 0.0;
      double b = 0.0;
      ForComponent(first, [&](CIfsSet* s) {
        double t = 0.0;
        double sum = 0.0;
        double r = 0.0;
        for (CIfsEdge* e = s->edges; e; e = e->next) {
          if (e->target->level != level) continue;
          const int k = e->map->power;
          const double w = e->target->weight;
          t += w * power(k);
          if (k >= p) {
            sum += w * k * table[k - q];
            if (k - q > 0) r += (k - q) * table[k - q - 1] / rootN;
          } else if (k < 0) {
            sum += w * k * (table[k - kmin] / table[1 - kmin]);
            r += w * k * (k - 1) * (table[k - kmin] / table[2 - kmin]);
          }
        }
        s->image = t;
        const double residual = t - s->weight;
        a += sum * residual;
        b += sum * sum * table[q - 1] + r * residual;
      });
      const double stepSize = a / b;
      if (!std::isfinite(stepSize)) return -1.0;
      x -= stepSize;
      if (std::fabs(stepSize) <= tau) {
        converged = true;
        break;
      }
    }
    if (!converged || !std::isfinite(x)) return -1.0;

    tabulate(x);
    d = 1.0;
    for (int sweep = 0; sweep < kEigenSweepLimit; ++sweep) {
      const double dPrevious = d;
      d = 0.0;
      double total = 0.0;
      ForComponent(first, [&](CIfsSet* s) {
        double t = 0.0;
        for (CIfsEdge* e = s->edges; e; e = e->next)
          if (e->target->level == level) t += e->target->weight * power(e->map->power);
        d = std::max(d, std::fabs(t - s->weight));
        s->weight = std::fabs(t);
        total += std::fabs(t);
      });
      if (!(total > 0.0)) return -1.0;
      ForComponent(first, [&](CIfsSet* s) { s->weight /= total; });
      if (!(d < dPrevious)) break;
    }
    if (!std::isfinite(d)) return -1.0;
    if (d <= kEigenTolerance) return x;
    if (d < bestChange) {
      bestChange = d;
      stalled = 0;
    } else if (++stalled >= kRateStallRounds) {
      break;
    }
  }
  return bestChange <= kRateSettledChange ? x : -1.0;
}

// The rate where the rounds do not settle (a periodic component, whose eigenvector sweeps
// oscillate): the x in (0, 1] where the Perron root of M(x), the matrix of x^power over the
// inner edges, is 1, with its Perron vector as the weights.
//
// Negative powers are moved onto the sets first: with p(s) the least power of a path from any
// set to s, D = diag(x^p) gives D M(x) D^-1 the powers k + p(s) - p(t) >= 0 on each edge s -> t,
// the same cycles and the same root, and Perron vector D v for v of M(x). That is possible
// exactly when no cycle has a negative power. With powers of at least 0, log rho(M(e^t)) is
// convex (Kingman) and increasing in t, so the root is unique and regula falsi on it in
// t = ln x, kept in a bracket, finds it.
double PerronRate(CIfsSet* first, RateFailure& failure) {
  const int level = first->level;
  std::vector<CIfsSet*> sets;
  ForComponent(first, [&](CIfsSet* s) { sets.push_back(s); });
  const size_t n = sets.size();
  // Sets by pointer: the marks are other algorithms' scratch.
  std::vector<std::pair<const CIfsSet*, int>> byPointer;
  for (size_t i = 0; i < n; ++i) byPointer.emplace_back(sets[i], static_cast<int>(i));
  std::sort(byPointer.begin(), byPointer.end());
  auto numberOf = [&](const CIfsSet* set) {
    return std::lower_bound(byPointer.begin(), byPointer.end(), std::make_pair(set, -1))->second;
  };
  struct Edge {
    int to;
    int power;
  };
  std::vector<std::vector<Edge>> edges(n);
  size_t edgeCount = 0;
  for (size_t i = 0; i < n; ++i)
    for (CIfsEdge* e = sets[i]->edges; e; e = e->next)
      if (e->target->level == level) {
        edges[i].push_back({numberOf(e->target), e->map->power});
        ++edgeCount;
      }

  // Least path powers (Bellman-Ford from every set at 0); still falling after n rounds: a
  // cycle of negative power, and M(x) grows without bound as x goes to 0. Without negative
  // powers the first round changes nothing.
  std::vector<long long> potential(n, 0);
  bool falling = true;
  long long relaxations = 0;
  for (size_t round = 0; round <= n && falling; ++round) {
    relaxations += static_cast<long long>(edgeCount);
    if (relaxations > kPerronWork) {
      failure = RateFailure::kUnsettled;
      return -1.0;
    }
    falling = false;
    for (size_t i = 0; i < n; ++i)
      for (const Edge& e : edges[i]) {
        const long long reached = potential[i] + e.power;
        if (reached < potential[static_cast<size_t>(e.to)]) {
          potential[static_cast<size_t>(e.to)] = reached;
          falling = true;
        }
      }
  }
  if (falling) {
    failure = RateFailure::kNegativeCycle;
    return -1.0;
  }
  auto reduced = [&](size_t i, const Edge& e) {
    return static_cast<double>(e.power + potential[i] - potential[static_cast<size_t>(e.to)]);
  };
  // A cycle of power 0 keeps rho(M(x)) >= 1 for every x; any other inner edge raises it above
  // 1, and without one every x would do: no rate either way.
  WeightedGraph isometries;
  isometries.rows.resize(n);
  for (size_t i = 0; i < n; ++i)
    for (const Edge& e : edges[i])
      if (reduced(i, e) == 0) isometries.rows[i].emplace_back(e.to, 1.0);
  const StrongParts isometryParts = FindStrongParts(isometries);
  for (size_t part = 0; part < isometryParts.members.size(); ++part)
    if (isometryParts.cyclic[part]) {
      failure = RateFailure::kIsometryCycle;
      return -1.0;
    }

  // Weights from the Perron vector of D M(x) D^-1, back through D^-1, summing to 1 as the
  // rounds leave them.
  auto setWeights = [&](const std::vector<double>& vector, double x) {
    std::vector<double> w(n);
    double total = 0;
    for (size_t i = 0; i < n; ++i) {
      w[i] = vector[i] * std::pow(x, static_cast<double>(-potential[i]));
      total += w[i];
    }
    for (size_t i = 0; i < n; ++i) sets[i]->weight = w[i] / total;
    for (size_t i = 0; i < n; ++i) {
      double t = 0;
      for (const Edge& e : edges[i])
        t += sets[static_cast<size_t>(e.to)]->weight * std::pow(x, e.power);
      sets[i]->image = t;
    }
  };
  // One edge per set makes the component one cycle, of positive power here: rho(M(x)) is
  // x^(power / n), 1 only at x = 1, where every weight is the same.
  if (edgeCount == n) {
    setWeights(std::vector<double>(n, 1.0), 1.0);
    return 1.0;
  }

  std::vector<double> vector;
  long long work = kPerronWork;
  auto evaluate = [&](double x) {
    WeightedGraph graph;
    graph.rows.resize(n);
    for (size_t i = 0; i < n; ++i)
      for (const Edge& e : edges[i]) graph.rows[i].emplace_back(e.to, std::pow(x, reduced(i, e)));
    PerronEstimate estimate = StrongPerron(graph, vector, work);
    if (!estimate.vector.empty()) vector = estimate.vector;
    return estimate;
  };
  auto usable = [](const PerronEstimate& e) { return !e.vector.empty() && e.Root() > 0; };
  auto unsettled = [&] {
    failure = RateFailure::kUnsettled;
    return -1.0;
  };

  // The bracket: rho(M(1)) > 1 for a strongly connected component with more edges than sets;
  // halving x lowers it below 1, as every cycle has a positive power.
  double high = 1.0;
  PerronEstimate estimate = evaluate(high);
  if (!usable(estimate) || !(estimate.Root() > 1)) return unsettled();
  double gHigh = std::log(estimate.Root());
  double low = 0.5;
  double gLow = 0;
  for (;;) {
    estimate = evaluate(low);
    if (!usable(estimate)) return unsettled();
    if (estimate.Root() < 1) break;
    high = low;
    gHigh = std::log(estimate.Root());
    low /= 2;
    // Below what a boundary can have (1/|det E| per power at least) and what the dimension
    // reads (1e-5).
    if (!(low > kSmallestRate)) return unsettled();
  }
  gLow = std::log(estimate.Root());

  // Illinois: the end that stays twice in a row has its value halved, so that both ends move.
  double tLow = std::log(low);
  double tHigh = std::log(high);
  double x = high;
  int lastSide = 0;
  bool found = false;
  for (int step = 0; step < 200; ++step) {
    double t = (tLow * gHigh - tHigh * gLow) / (gHigh - gLow);
    if (!(t > tLow && t < tHigh)) t = (tLow + tHigh) / 2;
    x = std::exp(t);
    estimate = evaluate(x);
    if (!usable(estimate)) return unsettled();
    if (estimate.settled && estimate.low <= 1 && estimate.high >= 1) {
      found = true;
      break;
    }
    const double g = std::log(estimate.Root());
    if (g > 0) {
      tHigh = t;
      gHigh = g;
      if (lastSide > 0) gLow /= 2;
      lastSide = 1;
    } else {
      tLow = t;
      gLow = g;
      if (lastSide < 0) gHigh /= 2;
      lastSide = -1;
    }
    if (std::exp(tHigh) - std::exp(tLow) <= 4e-16 * std::exp(tHigh)) break;
  }
  if (!found) {
    x = std::exp((tLow + tHigh) / 2);
    estimate = evaluate(x);
    if (!usable(estimate)) return unsettled();
  }
  // A root that the bounds do not pin to far better than the dimension needs is no rate.
  if (!(estimate.high - estimate.low <= 1e-10 * estimate.high) ||
      !(std::fabs(estimate.Root() - 1) <= 1e-10))
    return unsettled();
  setWeights(estimate.vector, x);
  return x;
}

}  // namespace

double ComponentRate(CIfsSet* first, RateFailure* failure) {
  RateFailure why = RateFailure::kNone;
  const InnerPowers powers = ReadInnerPowers(first);
  double rate = 1.0;
  if (!powers.any) {
    rate = 1.0;
  } else if (powers.kmax == 0 && powers.kmin == 0) {
    // Only power 0: M(x) does not depend on x, so there is no rate to find.
    why = RateFailure::kPowerZero;
    rate = -1.0;
  } else if (powers.kmax + 1 >= kPowerLimit ||
             (powers.kmin < 0 && 2 - powers.kmin >= kPowerLimit) || powers.kmin <= -kPowerLimit) {
    why = RateFailure::kPowerLimit;
    rate = -1.0;
  } else {
    rate = IteratedRate(first, powers);
    if (rate < 0) rate = PerronRate(first, why);
  }
  if (failure) *failure = why;
  return rate;
}

void PropagateRate(CIfsSet* first, CSetComponent* components) {
  (void)components;  // every set carries its own record
  const int level = first->level;
  CSetComponent* own = first->component;
  int kmax = 0;
  double m = own->rate;
  ForComponent(first, [&](CIfsSet* s) {
    for (CIfsEdge* e = s->edges; e; e = e->next) {
      const int k = e->map->power;
      kmax = std::max(kmax, k < 0 ? (k <= -kPowerLimit ? kPowerLimit : -k) : k);
      if (e->target->level != level && e->target->component->rate < m)
        m = e->target->component->rate;
    }
  });
  if (kmax >= kPowerLimit) return;
  if (own->rate < m + kRateMargin) return;
  own->rate = m;
  double table[kPowerLimit];
  table[0] = 1.0;
  for (int i = 1; i <= kmax; ++i) table[i] = table[i - 1] * m;
  for (int sweep = 0; sweep < kPropagateSweepLimit; ++sweep) {
    double change = 0.0;
    ForComponent(first, [&](CIfsSet* s) {
      double t = 0.0;
      for (CIfsEdge* e = s->edges; e; e = e->next) {
        if (!(e->target->component->rate <= m + kRateMargin)) continue;
        const int k = e->map->power;
        t += e->target->weight * (k >= 0 ? table[k] : 1.0 / table[-k]);
      }
      change = std::max(change, std::fabs(s->weight - t));
      s->weight = t;
    });
    if (!(change > kEigenTolerance)) break;
  }
}

bool CTile::LocateSets() {
  bool result = false;
  for (int i = 0; i < componentCount; ++i) {
    for (CIfsSet* s = sets; s; s = s->next) s->mark = -1;
    CSetComponent& record = components[static_cast<size_t>(i)];
    ComputeCentres(record, kCentreTolerance);
    if (ComputeRadii(record, kRadiusThreshold, radiusBudget)) result = true;
  }
  if (currentSet && currentSet->component && currentSet->component->discsValid && position.s <= 0) {
    position.x = currentSet->centre.x;
    position.y = currentSet->centre.y;
    position.s = kViewFactor * currentSet->radius;
  }
  return result;
}

bool ComputeCentres(CSetComponent& component, double tolerance) {
  component.discsValid = false;
  CIfsSet* first = component.firstSet;
  if (!first) return false;
  const int level = first->level;
  bool ready = true;
  ForComponent(first, [&](CIfsSet* s) {
    // A set without edges is empty: it has no disc, and nothing is drawn for its component.
    if (!s->edges) ready = false;
    for (CIfsEdge* e = s->edges; e; e = e->next)
      if (e->target->level != level && !(e->target->component && e->target->component->discsValid))
        ready = false;
  });
  if (!ready) return false;

  // Initial centres by following first edges. A chain stops at a set of another component:
  // that component's discs are final, and moving its centres now would leave its radii
  // describing other discs.
  bool failed = false;
  ForComponent(first, [&](CIfsSet* s) {
    if (failed || s->mark == 1) return;
    CIfsSet* u = s;
    CIfsSet* chain = nullptr;
    while (u->mark == -1 && u->level == level) {
      u->mark = 0;
      u->pathLink = chain;
      chain = u;
      u = u->edges->target;
    }
    if (u->mark == 0 && u->level == level) {
      CAffineMap2 f = u->edges->map->geometry;
      for (CIfsSet* v = u->edges->target; v != u; v = v->edges->target)
        f.Compose(v->edges->map->geometry);
      CVector2 p;
      if (!f.FixedPoint(p)) {
        failed = true;
        return;
      }
      u->centre = p;
      u->mark = 1;
    }
    for (CIfsSet* c = chain; c; c = c->pathLink) {
      c->centre = c->edges->map->geometry.Apply(c->edges->target->centre);
      c->mark = 1;
    }
  });
  if (failed) return false;

  if (tolerance < 1) {
    bool settled = false;
    for (int sweep = 0; sweep < kCentreSweepLimit && !settled; ++sweep) {
      double d = 0.0;
      bool finite = true;
      ForComponent(first, [&](CIfsSet* s) {
        double spread = 0.0;
        double total = 0.0;
        CVector2 sum(0, 0);
        for (CIfsEdge* e = s->edges; e; e = e->next) {
          const CAffineMap2& f = e->map->geometry;
          const CVector2 p = f.Apply(e->target->centre);
          spread = std::max(spread, Distance2(s->centre, p));
          const double omega = std::fabs(f.m.Det()) * e->target->weight;
          total += omega;
          sum.x += omega * p.x;
          sum.y += omega * p.y;
        }
        // Edges that all weigh nothing give no barycentre: the centre stays where it is.
        if (!(total > 0.0)) return;
        const CVector2 centre(sum.x / total, sum.y / total);
        const double delta2 = Distance2(s->centre, centre);
        s->centre = centre;
        if (!std::isfinite(centre.x) || !std::isfinite(centre.y)) finite = false;
        const double r = spread < kSpreadFloor ? 0.0 : std::sqrt(delta2 / spread);
        d = std::max(d, r);
      });
      if (!finite) return false;
      settled = d <= tolerance;
    }
    if (!settled) return false;
  }
  component.discsValid = true;
  return true;
}

namespace {

enum RadiiResult { kRadiiDone, kRadiiFailed, kRadiiOverBudget };

// One walk over the composition trees of the component's sets: a composition is refined
// until its norm is below the threshold, and its image of the set's disc bounds the radius.
RadiiResult WalkCompositions(CIfsSet* first, double threshold, long long budget,
                             long long& pushes) {
  struct Frame {
    CAffineMap2 f;
    CIfsEdge* cursor;
    CIfsSet* set;
  };
  Frame stack[kRadiusFrames];
  pushes = 0;
  RadiiResult result = kRadiiDone;
  ForComponent(first, [&](CIfsSet* s) {
    if (result != kRadiiDone) return;
    s->radius = 0.0;
    int top = 0;
    stack[0].f.SetIdentity();
    stack[0].cursor = nullptr;
    stack[0].set = s;
    // Pushes a frame for the edge below the top frame; false when that would be the 100th.
    auto push = [&](CIfsEdge* edge) -> bool {
      if (top + 1 >= kRadiusFrames) {
        result = kRadiiFailed;
        return false;
      }
      if (pushes >= budget) {
        result = kRadiiOverBudget;
        return false;
      }
      stack[top].cursor = edge;
      stack[top + 1].f = stack[top].f;
      stack[top + 1].f.Compose(edge->map->geometry);
      stack[top + 1].cursor = nullptr;
      stack[top + 1].set = edge->target;
      ++top;
      ++pushes;
      return true;
    };
    for (;;) {
      Frame& frame = stack[top];
      const double n = std::sqrt(frame.f.m.SpectralNormSquared());
      if (n >= threshold) {
        if (!frame.set->edges) {
          result = kRadiiFailed;  // an empty set has no disc
          return;
        }
        if (!push(frame.set->edges)) return;
        continue;
      }
      const CIfsSet* y = frame.set;
      double d = std::sqrt(Distance2(frame.f.Apply(y->centre), s->centre));
      if (y->level == s->level)
        d = d / (1.0 - n);
      else
        d = d + n * y->radius;
      if (d > s->radius) s->radius = d;
      // Back up to the deepest frame with an untried edge.
      do {
        if (--top < 0) return;
      } while (!stack[top].cursor->next);
      if (!push(stack[top].cursor->next)) return;
    }
  });
  return result;
}

}  // namespace

namespace {

// Best-first refinement, for trees too large to walk: the composition with the largest bound is
// refined until the largest bound belongs to one the walk would have stopped at. Compositions
// whose bound cannot beat a finished one are dropped. For a set whose edges lead to itself the
// result is a true bound of its radius: R <= max |F(c) - c| / (1 - n) over any cut of the tree.
RadiiResult RefineLargest(CIfsSet* first, double threshold, long budget, long long& evaluations) {
  struct Node {
    bool finished;
    int depth;
    CAffineMap2 f;
    CIfsSet* set;
  };
  // The heap holds the bounds with the slots of their compositions: it makes the comparisons,
  // and so takes the order, of a heap of whole nodes, while moving a fraction of the bytes.
  struct Entry {
    double value;
    size_t slot;
  };
  auto lower = [](const Entry& a, const Entry& b) { return a.value < b.value; };
  std::vector<Entry> heap;
  std::vector<Node> nodes;
  std::vector<size_t> freeSlots;
  RadiiResult result = kRadiiDone;
  long pops = 0;  // one budget for all sets of the component
  ForComponent(first, [&](CIfsSet* s) {
    if (result != kRadiiDone) return;
    heap.clear();
    nodes.clear();
    freeSlots.clear();
    double bestFinished = 0.0;
    auto evaluate = [&](const CAffineMap2& f, CIfsSet* y, int depth, Node& node) {
      node.f = f;
      node.set = y;
      node.depth = depth;
      const double n = std::sqrt(f.m.SpectralNormSquared());
      const double d = std::sqrt(Distance2(f.Apply(y->centre), s->centre));
      node.finished = n < threshold;
      double value;
      if (y->level != s->level)
        value = d + n * y->radius;
      else
        value = n < 1.0 ? d / (1.0 - n) : HUGE_VAL;
      if (!std::isfinite(d)) value = HUGE_VAL;
      return value;
    };
    auto store = [&](const Node& node, double value) {
      size_t slot = nodes.size();
      if (freeSlots.empty()) {
        nodes.push_back(node);
      } else {
        slot = freeSlots.back();
        freeSlots.pop_back();
        nodes[slot] = node;
      }
      heap.push_back({value, slot});
      std::push_heap(heap.begin(), heap.end(), lower);
    };
    CAffineMap2 identity;
    identity.SetIdentity();
    Node root;
    store(root, evaluate(identity, s, 0, root));
    for (;;) {
      std::pop_heap(heap.begin(), heap.end(), lower);
      const Entry entry = heap.back();
      heap.pop_back();
      const Node top = nodes[entry.slot];
      freeSlots.push_back(entry.slot);
      if (top.finished) {
        s->radius = entry.value;
        return;
      }
      if (++pops > budget || heap.size() > kRefineHeapLimit) {
        // The largest bound of the cut reached so far still bounds the radius.
        const double bound = std::max(entry.value, bestFinished);
        if (!std::isfinite(bound)) {
          result = kRadiiOverBudget;
          return;
        }
        s->radius = bound;
        return;
      }
      if (top.depth + 1 >= kRadiusFrames || !top.set->edges) {
        result = kRadiiFailed;
        return;
      }
      for (CIfsEdge* e = top.set->edges; e; e = e->next) {
        ++evaluations;
        CAffineMap2 g = top.f;
        g.Compose(e->map->geometry);
        Node child;
        const double value = evaluate(g, e->target, top.depth + 1, child);
        if (child.finished) {
          if (!(value > bestFinished)) continue;
          bestFinished = value;
        } else if (!(value > bestFinished)) {
          continue;
        }
        store(child, value);
      }
      if (heap.empty()) {
        s->radius = bestFinished;
        return;
      }
    }
  });
  return result;
}

}  // namespace

namespace {

// Outer polygons, for components whose composition trees are too large to walk. Every set gets
// support values h[j] on fixed normals u_j, relative to its centre. If each edge (f, Y) of a set
// maps the polygon of Y into the polygon of the set (after some rounds), the polygons hold the
// attractor; T(h)[j] = max over the edges of the support of f(P_Y) in u_j reaches such a family
// from any start when the compositions contract. The support of a polygon in a direction between
// two normals is bounded by the wedge of those two constraints, so every value is an upper
// bound, as is the farthest wedge apex for the radius.
struct SupportTerm {
  double constant;  // <u_j, f(c_Y) - c_s>, plus |f^T u_j| r_Y for a set of a lower component
  double alpha;
  double beta;
  int first;  // h index of the lower wedge normal, -1 for a set of a lower component
  int second;
};

RadiiResult SupportBound(CIfsSet* first, long long budget, long long& spent) {
  std::vector<CIfsSet*> sets;
  ForComponent(first, [&](CIfsSet* s) { sets.push_back(s); });
  const int n = static_cast<int>(sets.size());
  std::vector<std::pair<const CIfsSet*, int>> index;
  for (int i = 0; i < n; ++i) index.emplace_back(sets[static_cast<size_t>(i)], i);
  std::sort(index.begin(), index.end());
  auto indexOf = [&](const CIfsSet* y) {
    auto it = std::lower_bound(index.begin(), index.end(), std::make_pair(y, 0));
    return it != index.end() && it->first == y ? it->second : -1;
  };

  long long edgeCount = 0;
  for (CIfsSet* s : sets)
    for (CIfsEdge* e = s->edges; e; e = e->next) ++edgeCount;
  // Dense graphs get fewer normals, so that the table keeps its size.
  if (edgeCount == 0 || edgeCount * kFewestNormals > kSupportTableLimit) return kRadiiFailed;
  const int m =
      static_cast<int>(std::min<long long>(kSupportNormals, kSupportTableLimit / edgeCount));
  const long long termCount = edgeCount * m;
  // Building a term costs about as much as a composition.
  const long long evaluationBudget = budget * kSupportEvaluationsPerUnit;
  long long evaluations = termCount * kSupportEvaluationsPerUnit;
  auto finish = [&](RadiiResult r) {
    spent = evaluations / kSupportEvaluationsPerUnit;
    return r;
  };
  if (evaluations > evaluationBudget) {
    evaluations = 0;
    return finish(kRadiiOverBudget);
  }
  const double step = 2.0 * M_PI / m;
  const double sinStep = std::sin(step);
  std::vector<CVector2> normals(static_cast<size_t>(m));
  for (int j = 0; j < m; ++j)
    normals[static_cast<size_t>(j)] = CVector2(std::cos(j * step), std::sin(j * step));
  std::vector<SupportTerm> terms;
  terms.reserve(static_cast<size_t>(termCount));
  std::vector<int> termEnd(static_cast<size_t>(n));
  double widest = 0.0;  // largest |f^T u|, for the rounding allowance
  for (int i = 0; i < n; ++i) {
    const CIfsSet* s = sets[static_cast<size_t>(i)];
    for (CIfsEdge* e = s->edges; e; e = e->next) {
      const CAffineMap2& f = e->map->geometry;
      const CIfsSet* y = e->target;
      const int target = y->level == s->level ? indexOf(y) : -1;
      if (y->level == s->level && target < 0) return finish(kRadiiFailed);
      const CVector2 image = f.Apply(y->centre);
      const CVector2 offset(image.x - s->centre.x, image.y - s->centre.y);
      for (int j = 0; j < m; ++j) {
        const double ux = normals[static_cast<size_t>(j)].x;
        const double uy = normals[static_cast<size_t>(j)].y;
        const CVector2 v(f.m.a * ux + f.m.c * uy, f.m.b * ux + f.m.d * uy);
        const double length = v.Length();
        SupportTerm term{ux * offset.x + uy * offset.y, 0.0, 0.0, -1, -1};
        if (!std::isfinite(term.constant) || !std::isfinite(length)) return finish(kRadiiFailed);
        widest = std::max(widest, length);
        if (target < 0) {
          term.constant += length * y->radius;
        } else if (length > 0.0) {
          double position = std::atan2(v.y, v.x) / step;
          if (position < 0) position += m;
          int k = static_cast<int>(std::min(std::max(position, 0.0), m - 1.0));
          const double phi = std::min(std::max((position - k) * step, 0.0), step);
          term.alpha = length * std::sin(step - phi) / sinStep;
          term.beta = length * std::sin(phi) / sinStep;
          term.first = target * m + k;
          term.second = target * m + (k + 1) % m;
        }
        terms.push_back(term);
      }
    }
    termEnd[static_cast<size_t>(i)] = static_cast<int>(terms.size());
  }

  auto apply = [&](const std::vector<double>& from, std::vector<double>& to, double allowance) {
    evaluations += termCount;
    size_t t = 0;
    for (int i = 0; i < n; ++i) {
      double* out = &to[static_cast<size_t>(i) * m];
      for (int j = 0; j < m; ++j) out[j] = -HUGE_VAL;
      for (int j = 0; t < static_cast<size_t>(termEnd[static_cast<size_t>(i)]);
           ++t, j = (j + 1) % m) {
        const SupportTerm& term = terms[t];
        double value = term.constant;
        if (term.first >= 0)
          value += term.alpha * from[static_cast<size_t>(term.first)] +
                   term.beta * from[static_cast<size_t>(term.second)];
        if (value > out[j]) out[j] = value;
      }
      for (int j = 0; j < m; ++j) out[j] += allowance;
    }
  };
  // Converge from the centres.
  const size_t cells = static_cast<size_t>(n) * m;
  std::vector<double> h(cells, 0.0);
  std::vector<double> next(cells, 0.0);
  double scale = 0.0;
  for (;;) {
    if (evaluations + termCount > evaluationBudget) return finish(kRadiiOverBudget);
    apply(h, next, 0.0);
    double change = 0.0;
    scale = 0.0;
    for (size_t k = 0; k < cells; ++k) {
      change = std::max(change, std::fabs(next[k] - h[k]));
      scale = std::max(scale, std::fabs(next[k]));
    }
    h.swap(next);
    if (!std::isfinite(scale) || scale > 1e150) return finish(kRadiiFailed);
    if (change <= 1e-13 * scale) break;
  }

  // Certify: polygons a little larger than the limit that some rounds of T map into themselves.
  // Each round's values are raised by far more than its rounding can lose.
  // T is monotone, in doubles too (the wedge weights are not negative and rounding keeps order):
  // once a round lowers no value, none falls again, so a value above the top stays above it
  // and no later round can pass (a map that does not contract in some direction).
  const double rounding = 1e-13 * scale * (1.0 + widest);
  std::vector<double> top(cells);
  for (size_t k = 0; k < cells; ++k) top[k] = h[k] + 1e-9 * scale + rounding;
  std::vector<double> g = top;
  for (;;) {
    if (evaluations + termCount > evaluationBudget) return finish(kRadiiOverBudget);
    apply(g, next, rounding);
    bool inside = true;
    bool fell = false;
    for (size_t k = 0; k < cells; ++k) {
      if (!std::isfinite(next[k])) return finish(kRadiiFailed);
      if (next[k] > top[k]) inside = false;
      if (next[k] < g[k]) fell = true;
    }
    g.swap(next);
    if (inside) break;
    if (!fell) return finish(kRadiiFailed);
  }

  for (int i = 0; i < n; ++i) {
    const double* value = &g[static_cast<size_t>(i) * m];
    double radius = 0.0;
    for (int j = 0; j < m; ++j) {
      const double a = j * step;
      const double b = (j + 1) * step;
      const double hj = value[j];
      const double hk = value[(j + 1) % m];
      const CVector2 apex((hj * std::sin(b) - hk * std::sin(a)) / sinStep,
                          (hk * std::cos(a) - hj * std::cos(b)) / sinStep);
      radius = std::max(radius, apex.Length());
    }
    sets[static_cast<size_t>(i)]->radius = radius * (1.0 + 1e-12);
  }
  return finish(kRadiiDone);
}

}  // namespace

bool ComputeRadii(CSetComponent& component, double threshold, CRadiusBudget* budget) {
  if (!component.discsValid) return false;
  component.discsValid = false;
  CIfsSet* first = component.firstSet;
  if (!first) return false;
  long long edges = 0;
  long long widest = 1;
  ForComponent(first, [&](CIfsSet* s) {
    long long count = 0;
    for (CIfsEdge* e = s->edges; e; e = e->next) ++count;
    edges += count;
    widest = std::max(widest, count);
  });
  // What a stage may spend: its own limit, within what the file has left.
  auto allowance = [&](long long own, long long floor) {
    return budget ? std::min(own, std::max(budget->remaining, floor)) : own;
  };
  auto spend = [&](long long work) {
    if (budget) budget->remaining -= work;
  };
  // The trees grow as (edges per set)^depth, and weakly contracting self-affine expansions
  // need a great depth (5 digits, E = (4, 1, 1, -1): 5^12 leaves; 17 digits, E = (16, 1, 1, -1):
  // some 17^40). Past the budget the radius comes from outer polygons, or, where those do not
  // settle, from refining the compositions that can still decide it.
  long long work = 0;
  RadiiResult result =
      WalkCompositions(first, threshold, allowance(kRadiusPushBudget, kFloorPerEdge * edges), work);
  spend(work);
  if (result == kRadiiOverBudget) {
    work = 0;
    result = SupportBound(first, allowance(kSupportBudget, 0), work);
    spend(work);
    if (result != kRadiiDone) result = kRadiiOverBudget;
  }
  if (result == kRadiiOverBudget) {
    work = 0;
    const long pops = static_cast<long>(allowance(kRefineBudget * widest, 0) / widest);
    result = RefineLargest(first, threshold, pops, work);
    spend(work);
  }
  if (result != kRadiiDone) return false;
  component.discsValid = true;
  return true;
}
