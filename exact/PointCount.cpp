/*
 * Counts the distinct points a node of a point graph stands for, in exact rational arithmetic on
 * FLINT fractions. CountPoints first finds what the start reaches and splits it into strong parts,
 * then gives up with -1 if a cycle branches or has an exit. Otherwise each node on a cycle gets
 * the fixed point of the maps composed once around it, and the other nodes get the images of their
 * children's points. Points are stored under their text form, so equal ones merge.
 */
#include "exact/PointCount.h"

#include <flint/fmpq.h>

#include <map>
#include <set>
#include <string>

#include "core/PerronRoots.h"

namespace {

// Owns one FLINT fraction. Copies go through fmpq_set, since copying the raw struct would let two
// destructors clear the same storage.
class Q {
 public:
  fmpq_t v;
  Q() { fmpq_init(v); }
  explicit Q(int64_t x) {
    fmpq_init(v);
    fmpq_set_si(v, x, 1);
  }
  Q(const Q& o) {
    fmpq_init(v);
    fmpq_set(v, o.v);
  }
  Q& operator=(const Q& o) {
    fmpq_set(v, o.v);
    return *this;
  }
  ~Q() { fmpq_clear(v); }
};

Q Add(const Q& a, const Q& b) {
  Q r;
  fmpq_add(r.v, a.v, b.v);
  return r;
}
Q Sub(const Q& a, const Q& b) {
  Q r;
  fmpq_sub(r.v, a.v, b.v);
  return r;
}
Q Mul(const Q& a, const Q& b) {
  Q r;
  fmpq_mul(r.v, a.v, b.v);
  return r;
}
// b must not be zero.
Q Div(const Q& a, const Q& b) {
  Q r;
  fmpq_div(r.v, a.v, b.v);
  return r;
}

struct Point {
  Q x, y;
};

struct Affine {
  Q a[4];  // row by row
  Q c[2];
};

// The map adds d before the matrix acts, so the constant part is A d. With n the identity, den = 2
// and d = (1, 0), A is half the identity and c = (1/2, 0).
Affine FromMap(const CPointMap& m) {
  Affine f;
  const Q den(m.den);
  for (int i = 0; i < 4; ++i) f.a[i] = Div(Q(m.n[i]), den);
  const Q dx(m.d[0]), dy(m.d[1]);
  f.c[0] = Add(Mul(f.a[0], dx), Mul(f.a[1], dy));
  f.c[1] = Add(Mul(f.a[2], dx), Mul(f.a[3], dy));
  return f;
}

Point Apply(const Affine& f, const Point& p) {
  Point r;
  r.x = Add(Add(Mul(f.a[0], p.x), Mul(f.a[1], p.y)), f.c[0]);
  r.y = Add(Add(Mul(f.a[2], p.x), Mul(f.a[3], p.y)), f.c[1]);
  return r;
}

// f o g.
Affine Compose(const Affine& f, const Affine& g) {
  Affine r;
  r.a[0] = Add(Mul(f.a[0], g.a[0]), Mul(f.a[1], g.a[2]));
  r.a[1] = Add(Mul(f.a[0], g.a[1]), Mul(f.a[1], g.a[3]));
  r.a[2] = Add(Mul(f.a[2], g.a[0]), Mul(f.a[3], g.a[2]));
  r.a[3] = Add(Mul(f.a[2], g.a[1]), Mul(f.a[3], g.a[3]));
  // The constant part of f o g is f applied to that of g.
  Point c;
  c.x = g.c[0];
  c.y = g.c[1];
  const Point moved = Apply(f, c);
  r.c[0] = moved.x;
  r.c[1] = moved.y;
  return r;
}

// The fixed point of a contraction: (I - A) y = c.
bool FixedPoint(const Affine& f, Point& out) {
  const Q one(1);
  const Q m0 = Sub(one, f.a[0]), m1 = Sub(Q(), f.a[1]), m2 = Sub(Q(), f.a[2]),
          m3 = Sub(one, f.a[3]);
  // Solved by Cramer's rule. For A half the identity and c = (1/2, 0), det is 1/4 and the point is
  // (1, 0). A zero det means that A has eigenvalue 1, so there is no single fixed point.
  const Q det = Sub(Mul(m0, m3), Mul(m1, m2));
  if (fmpq_is_zero(det.v)) return false;
  out.x = Div(Sub(Mul(m3, f.c[0]), Mul(m1, f.c[1])), det);
  out.y = Div(Sub(Mul(m0, f.c[1]), Mul(m2, f.c[0])), det);
  return true;
}

// FLINT keeps fractions in lowest terms, so equal points give equal text. The strings are FLINT's
// and must go back through flint_free.
std::string Key(const Point& p) {
  char* x = fmpq_get_str(nullptr, 16, p.x.v);
  char* y = fmpq_get_str(nullptr, 16, p.y.v);
  std::string out = std::string(x) + "," + y;
  flint_free(x);
  flint_free(y);
  return out;
}

// The limit holds for each node's set, not for the total.
constexpr size_t kMostPoints = 100000;

}  // namespace

int64_t CountPoints(const CPointGraph& graph, int start) {
  const size_t n = graph.edges.size();
  // A start outside the graph also gives -2.
  if (start < 0 || static_cast<size_t>(start) >= n) return -2;
  std::vector<char> reached(n, 0);
  std::vector<int> stack = {start};
  reached[static_cast<size_t>(start)] = 1;
  while (!stack.empty()) {
    const int v = stack.back();
    stack.pop_back();
    for (const auto& [w, map] : graph.edges[static_cast<size_t>(v)])
      if (!reached[static_cast<size_t>(w)]) reached[static_cast<size_t>(w)] = 1, stack.push_back(w);
  }
  WeightedGraph plain;
  plain.rows.resize(n);
  for (size_t v = 0; v < n; ++v)
    if (reached[v])
      for (const auto& [w, map] : graph.edges[v]) plain.rows[v].emplace_back(w, 1.0);
  const StrongParts parts = FindStrongParts(plain);
  // Every reached cycle must be one of single steps that no walk leaves.
  for (size_t p = 0; p < parts.members.size(); ++p) {
    // The states of a part reach one another, so testing the first is enough.
    if (!parts.cyclic[p] || !reached[static_cast<size_t>(parts.members[p].front())]) continue;
    for (int v : parts.members[p]) {
      int inside = 0;
      for (const auto& [w, map] : graph.edges[static_cast<size_t>(v)]) {
        if (parts.partOf[static_cast<size_t>(w)] != static_cast<int>(p)) return -1;
        ++inside;
      }
      // Parallel edges count separately: two self-loops on one node give 2, hence -1.
      if (inside != 1) return -1;
    }
  }
  // Points by node, the parts in an order where each reaches only earlier ones.
  std::vector<std::map<std::string, Point>> points(n);
  for (size_t p = 0; p < parts.members.size(); ++p) {
    const std::vector<int>& members = parts.members[p];
    if (!reached[static_cast<size_t>(members.front())]) continue;
    if (parts.cyclic[p]) {
      for (int v : members) {
        // v's point is its map applied to w's point, so the maps compose outermost first until the
        // walk is back at v. A self-loop needs no further step.
        Affine around = FromMap(graph.edges[static_cast<size_t>(v)].front().second);
        for (int w = graph.edges[static_cast<size_t>(v)].front().first; w != v;) {
          const auto& step = graph.edges[static_cast<size_t>(w)].front();
          around = Compose(around, FromMap(step.second));
          w = step.first;
        }
        Point fixed;
        if (!FixedPoint(around, fixed)) return -2;
        points[static_cast<size_t>(v)].emplace(Key(fixed), fixed);
      }
      continue;
    }
    // A part without a cycle is a single node. Its children lie in earlier parts, so their sets
    // are complete; a node without edges keeps an empty set and adds no points.
    const int v = members.front();
    auto& mine = points[static_cast<size_t>(v)];
    for (const auto& [w, map] : graph.edges[static_cast<size_t>(v)]) {
      const Affine f = FromMap(map);
      for (const auto& [key, point] : points[static_cast<size_t>(w)]) {
        const Point image = Apply(f, point);
        mine.emplace(Key(image), image);
        if (mine.size() > kMostPoints) return -2;
      }
    }
  }
  return static_cast<int64_t>(points[static_cast<size_t>(start)].size());
}
