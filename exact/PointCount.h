#pragma once
// The points of an intersection of dimension 0, counted exactly: each infinite walk of
// refinements from its type ends in a cycle of single steps, and names the point that the maps
// along the walk send the cycle's fixed point to. Different walks may name one point, so the
// points are compared as rational vectors. A walk that leaves one cycle for another can turn
// round the first any number of times: infinitely many points.
#include <cstdint>
#include <vector>

// x -> A x + c with rational A and c, given as integers over one denominator:
// A = n / den, c = (n d) / den, the map x -> n (x + d) / den.
struct CPointMap {
  int64_t n[4] = {1, 0, 0, 1};
  int64_t den = 1;
  int64_t d[2] = {0, 0};
};

struct CPointGraph {
  // By node: (child, the map that takes the child's point to the node's).
  std::vector<std::vector<std::pair<int, CPointMap>>> edges;
};

// The number of points of node start: a count, -1 for infinitely many (or where a walk grows
// into more than one cycle, which gives positive dimension), -2 when there were too many to
// compare.
int64_t CountPoints(const CPointGraph& graph, int start);
