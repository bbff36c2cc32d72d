#pragma once
// Strongly connected parts of a weighted graph and their Perron roots: the growth of a set
// graph, of the measures of its sets and of its pieces.
#include <utility>
#include <vector>

struct WeightedGraph {
  // rows[i]: (target, weight) pairs, weights >= 0.
  std::vector<std::vector<std::pair<int, double>>> rows;
};

struct StrongParts {
  std::vector<int> partOf;                // node -> part
  std::vector<std::vector<int>> members;  // in an order where a part only reaches parts before it
  std::vector<bool> cyclic;               // a part with an edge inside it
};

StrongParts FindStrongParts(const WeightedGraph& graph);

// The Perron root of the graph restricted to one part's nodes (0 for a part without a cycle),
// from Collatz-Wielandt bounds, to about 1e-13 relative.
double PartPerronRoot(const WeightedGraph& graph, const StrongParts& parts, int part);

// The Perron root of the matrix of a strongly connected graph with its Perron vector, by power
// iteration on A + sI from start (all ones when it does not fit), so that a caller that moves
// the weights a little starts near the answer. Each step spends edges + nodes of work.
struct PerronEstimate {
  double low = 0;  // Collatz-Wielandt bounds of the root
  double high = 0;
  std::vector<double> vector;  // positive, largest entry 1; empty when the iteration broke down
  bool settled = false;        // the bounds closed to about 1e-14 relative
  double Root() const { return (low + high) / 2; }
};
PerronEstimate StrongPerron(const WeightedGraph& graph, const std::vector<double>& start,
                            long long& work);
