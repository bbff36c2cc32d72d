#include "core/PerronRoots.h"

#include <algorithm>
#include <cmath>

StrongParts FindStrongParts(const WeightedGraph& graph) {
  // Tarjan's algorithm without recursion; parts come out in reverse topological order.
  const int n = static_cast<int>(graph.rows.size());
  StrongParts parts;
  parts.partOf.assign(static_cast<size_t>(n), -1);
  std::vector<int> index(static_cast<size_t>(n), -1), low(static_cast<size_t>(n), 0);
  std::vector<char> onStack(static_cast<size_t>(n), 0);
  std::vector<int> stack;
  std::vector<std::pair<int, size_t>> calls;
  int counter = 0;
  for (int start = 0; start < n; ++start) {
    if (index[static_cast<size_t>(start)] >= 0) continue;
    calls.emplace_back(start, 0);
    while (!calls.empty()) {
      auto& [v, next] = calls.back();
      const size_t sv = static_cast<size_t>(v);
      if (next == 0 && index[sv] < 0) {
        index[sv] = low[sv] = counter++;
        stack.push_back(v);
        onStack[sv] = 1;
      }
      const auto& row = graph.rows[sv];
      if (next < row.size()) {
        // The position is advanced through the reference before a child is pushed, because
        // emplace_back may move the frames and leave v and next dangling. The branches below
        // therefore use only the copies sv and sw.
        const int w = row[next++].first;
        const size_t sw = static_cast<size_t>(w);
        if (index[sw] < 0) {
          calls.emplace_back(w, 0);
        } else if (onStack[sw]) {
          low[sv] = std::min(low[sv], index[sw]);
        }
        continue;
      }
      // No node reached from v leads back above it, so v and everything stacked after it form one
      // part. With edges 0->1, 1->0 and 1->2, node 2 closes first as part 0, then {1, 0} as part
      // 1.
      if (low[sv] == index[sv]) {
        const int part = static_cast<int>(parts.members.size());
        parts.members.emplace_back();
        for (;;) {
          const int w = stack.back();
          stack.pop_back();
          onStack[static_cast<size_t>(w)] = 0;
          parts.partOf[static_cast<size_t>(w)] = part;
          parts.members.back().push_back(w);
          if (w == v) break;
        }
      }
      // v refers into the frame about to be popped, so its value is saved for the update of the
      // parent.
      const int done = v;
      calls.pop_back();
      if (!calls.empty()) {
        const size_t parent = static_cast<size_t>(calls.back().first);
        low[parent] = std::min(low[parent], low[static_cast<size_t>(done)]);
      }
    }
  }
  // The search follows edges of weight 0 too, but only a positive weight inside a part marks it
  // cyclic. A single node thus needs a positive loop.
  parts.cyclic.assign(parts.members.size(), false);
  for (int v = 0; v < n; ++v)
    for (const auto& [w, weight] : graph.rows[static_cast<size_t>(v)])
      if (weight > 0 &&
          parts.partOf[static_cast<size_t>(w)] == parts.partOf[static_cast<size_t>(v)])
        parts.cyclic[static_cast<size_t>(parts.partOf[static_cast<size_t>(v)])] = true;
  return parts;
}

double PartPerronRoot(const WeightedGraph& graph, const StrongParts& parts, int part) {
  if (!parts.cyclic[static_cast<size_t>(part)]) return 0.0;
  const std::vector<int>& nodes = parts.members[static_cast<size_t>(part)];
  if (nodes.size() == 1) {
    // One set: the root is the weight of its loops.
    double loops = 0;
    for (const auto& [w, weight] : graph.rows[static_cast<size_t>(nodes[0])])
      if (w == nodes[0]) loops += weight;
    return loops;
  }
  // Nodes outside the part keep -1, which drops the edges leaving it from the sums below.
  std::vector<int> local(graph.rows.size(), -1);
  for (size_t i = 0; i < nodes.size(); ++i)
    local[static_cast<size_t>(nodes[i])] = static_cast<int>(i);
  // Iterate A + sI, primitive on an irreducible part; s is the mean weight, so that the shift
  // neither swamps the root nor leaves the period.
  double total = 0;
  size_t edges = 0;
  for (int v : nodes)
    for (const auto& [w, weight] : graph.rows[static_cast<size_t>(v)])
      if (local[static_cast<size_t>(w)] >= 0) total += weight, ++edges;
  // Two nodes joined by weights 1 and 4 have root 2, but unshifted the ratios would swap between 1
  // and 4 for ever. With shift 2.5 the first step gives 3.5 and 6.5, which enclose 2 + 2.5.
  const double shift = edges ? total / static_cast<double>(edges) : 1.0;
  std::vector<double> x(nodes.size(), 1.0), y(nodes.size());
  double lowBound = 0, highBound = 0;
  // The bounds close geometrically on a primitive part; the work is bounded all the same.
  const long long perStep = static_cast<long long>(edges + nodes.size());
  // With 10000 edges and nodes this allows 5000 steps; with a million the quotient 50 is raised to
  // 200.
  const long long steps = std::max<long long>(200, std::min<long long>(20000, 50000000 / perStep));
  for (long long step = 0; step < steps; ++step) {
    for (size_t i = 0; i < nodes.size(); ++i) {
      double sum = shift * x[i];
      for (const auto& [w, weight] : graph.rows[static_cast<size_t>(nodes[i])]) {
        const int j = local[static_cast<size_t>(w)];
        if (j >= 0) sum += weight * x[static_cast<size_t>(j)];
      }
      y[i] = sum;
    }
    lowBound = HUGE_VAL;
    highBound = 0;
    double top = 0;
    for (size_t i = 0; i < nodes.size(); ++i) {
      const double ratio = y[i] / x[i];
      lowBound = std::min(lowBound, ratio);
      highBound = std::max(highBound, ratio);
      top = std::max(top, y[i]);
    }
    if (!(top > 0) || !std::isfinite(top)) return NAN;
    for (size_t i = 0; i < nodes.size(); ++i) x[i] = y[i] / top;
    if (highBound - lowBound <= 1e-14 * highBound) break;
  }
  // If the step limit ends the loop first, this is the midpoint of the last bounds.
  return (lowBound + highBound) / 2 - shift;
}

namespace {
// Steps of one estimate: a part that mixes this slowly gives bounds, not a root.
constexpr long long kMostPerronSteps = 100000;
}  // namespace

PerronEstimate StrongPerron(const WeightedGraph& graph, const std::vector<double>& start,
                            long long& work) {
  PerronEstimate estimate;
  const size_t n = graph.rows.size();
  if (n == 0) return estimate;
  // The shift is the mean row sum, which lies within the first bounds of the root: near the root
  // it damps the eigenvalues of a periodic graph (rho times roots of unity) as far as any fixed
  // shift can without knowing the period.
  double total = 0;
  for (const auto& row : graph.rows)
    for (const auto& [w, weight] : row) total += weight;
  const double shift = total / static_cast<double>(n);
  std::vector<double> x = start.size() == n ? start : std::vector<double>(n, 1.0);
  std::vector<double> y(n);
  size_t edges = 0;
  for (const auto& row : graph.rows) edges += row.size();
  const long long perStep = static_cast<long long>(edges + n);
  for (long long step = 0; step < kMostPerronSteps && work >= perStep; ++step, work -= perStep) {
    for (size_t i = 0; i < n; ++i) {
      double sum = shift * x[i];
      for (const auto& [w, weight] : graph.rows[i]) sum += weight * x[static_cast<size_t>(w)];
      y[i] = sum;
    }
    double lowBound = HUGE_VAL;
    double highBound = 0;
    double top = 0;
    for (size_t i = 0; i < n; ++i) {
      const double ratio = y[i] / x[i];
      lowBound = std::min(lowBound, ratio);
      highBound = std::max(highBound, ratio);
      top = std::max(top, y[i]);
    }
    if (!(top > 0) || !std::isfinite(top) || !(lowBound > 0) || !std::isfinite(highBound))
      return PerronEstimate{};
    for (size_t i = 0; i < n; ++i) x[i] = y[i] / top;
    estimate.low = lowBound - shift;
    estimate.high = highBound - shift;
    if (highBound - lowBound <= 1e-14 * highBound) {
      estimate.settled = true;
      break;
    }
  }
  estimate.vector = std::move(x);
  return estimate;
}
