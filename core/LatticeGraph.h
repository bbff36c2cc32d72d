#pragma once
// The neighbour search of an exact tile in the lattice's integers: exact translations, a table
// of the types met, and a bound on where two pieces can meet that is derived from the maps in
// lattice coordinates. Nothing here depends on the plane coordinates a file chose.
#include <cstdint>
#include <vector>

#include "core/Matrix2.h"

class CTile;
class CNumberSystem;

struct LatticePoint {
  int64_t x = 0;
  int64_t y = 0;
};

// Integer arithmetic of an exact number system; every step reports overflow.
class CLatticeArithmetic {
 public:
  // False unless E and every group matrix are integral and of moderate size.
  bool Prepare(const CNumberSystem& system);
  // g^-1 v for element g, then E^k applied: the translation part of a relative type.
  bool InverseThenExpand(int element, int k, LatticePoint v, LatticePoint& out) const;
  // g v.
  bool ApplyElement(int element, LatticePoint v, LatticePoint& out) const;

  // A double that is an integer of at most 2^52 in magnitude.
  static bool ToInteger(double value, int64_t& out) {
    if (!(value <= 4503599627370496.0 && value >= -4503599627370496.0)) return false;
    const int64_t whole = static_cast<int64_t>(value);
    if (static_cast<double>(whole) != value) return false;
    out = whole;
    return true;
  }
  // A bound on |g^-1 E^k v| over |v| (largest coordinate) for which every product of the
  // translation part is below 2^52, so that doubles compute it exactly; 0 when none is.
  double ExactReach(int element, int k) const {
    return exactReach[static_cast<size_t>(element) * kPowers + static_cast<size_t>(k)];
  }
  static constexpr size_t kPowers = 30;

 private:
  int64_t expansion[4] = {};
  std::vector<int64_t> matrices;  // four per element
  std::vector<int> inverses;
  std::vector<double> exactReach;
  // What the tables were made from: the digit markers prepare one system again and again.
  const CNumberSystem* preparedFor = nullptr;
  CMatrix2 preparedExpansion;
};

// Where the pieces of an exact tile can meet, as norm balls in lattice coordinates.
//
// Choose a norm |y| = |A y|_2 on the lattice plane (A from E's eigenvectors, weighted by the
// tile's extent along them, or the group-averaged form when the group is not isometric in it).
// Each map f(x) = g E^-k (x + d) is then Lipschitz with L_f = |A g E^-k A^-1|_2, and every set
// gets a centre c_i and a radius r_i with r_i >= |f(c_j) - c_i| + L_f r_j over its edges
// f: i -> j (checked after the iteration, not assumed). Since X_i = U f(X_j), the function
// rho_i = max |x - c_i| over X_i satisfies rho <= F(rho) for F(r)_i = max (|f(c_j) - c_i| + L_f
// r_j); with F(r) <= r and every L_f < 1, m = max (rho_i - r_i) obeys m <= max L_f m, so m <= 0:
// X_i lies in the ball B(c_i, r_i). A type X_a, h(X_b) with h(x) = G E^-K (x + t) can meet only
// where |h(c_b) - c_a| <= |G E^-K| r_b + r_a. For K = 0 and one set this is t in T - T, which
// holds finitely many lattice points: the search is finite, and it is exact, because a type
// with an infinite path of refinements inside these balls has nested pieces on both sides that
// shrink to a common point.
class CMeetingBound {
 public:
  // False when no norm makes every map a contraction (maps of power 0, say).
  bool Prepare(const CTile& tile, const CNumberSystem& system, int powerBound);
  // A necessary condition for X_a and G E^-K (X_b + t) to meet; sets by their numbers.
  bool MayMeet(int element, int K, double tx, double ty, int a, int b) const;

  // MayMeet as an affine form of t: the type may meet only if d = m t + shift has |d| <= reach
  // (each |d_i| <= reach[i] for boxes), up to the rounding of MayMeet's own steps.
  struct Form {
    bool valid = false;
    bool box = false;
    CMatrix2 m;
    CVector2 shift;
    double reach[2] = {0, 0};
  };
  Form FormOf(int element, int K, int a, int b) const;

  // The radius of a set (in a box, along the first eigenvector).
  double Radius(int set) const { return radius[static_cast<size_t>(set) * 2]; }
  // Whether the sets are bounded by boxes along E's eigenvectors rather than by balls.
  bool Boxes() const { return axes; }
  // A, and a set's centre and its radius along each axis, in the normed coordinates A x.
  const CMatrix2& Norm() const { return norm; }
  CVector2 Centre(int set) const { return centre[static_cast<size_t>(set)]; }
  double AxisRadius(int set, int axis) const {
    return radius[static_cast<size_t>(set) * 2 + static_cast<size_t>(axis)];
  }
  int SetCount() const { return static_cast<int>(centre.size()); }
  // The largest |t| of a type that can pass MayMeet.
  double TranslationReach() const { return translationReach; }
  // x from, x to, y from, y to: every translation that passes MayMeet lies in it. False where
  // it was not worked out (many sets or group elements).
  bool TranslationBox(int64_t out[4]) const {
    for (int i = 0; i < 4; ++i) out[i] = box[i];
    return hasBox;
  }

 private:
  struct Scaled {
    CMatrix2 m;         // A G E^-K A^-1
    double norm = 0;    // its spectral norm
    double expand = 0;  // that of its inverse
  };
  struct ScaledKey {
    const CNumberSystem* system = nullptr;
    CMatrix2 expansion;
    CMatrix2 norm;
    int powers = 0;
    bool axes = false;
    std::vector<CMatrix2> groups;
  };
  // The scaled matrix of an element and power and the radii of two sets; null where MayMeet
  // is false whatever the translation.
  const Scaled* Lookup(int element, int K, int a, int b, const double*& ra,
                       const double*& rb) const;
  ScaledKey scaledFor;           // what the table was made for
  CMatrix2 norm;                 // A
  std::vector<CVector2> centre;  // A c_i
  std::vector<double> radius;    // two per set: per eigen-axis, or the ball's and 0
  std::vector<Scaled> scaled;    // element * powerBound + K
  int powers = 0;
  int elements = 0;
  double margin = 0;
  bool axes = false;
  bool hasBox = false;
  double translationReach = 0;
  int64_t box[4] = {};
};

// Convex polygons around the sets, far tighter than the balls where a tile is not round: a digit
// far from the others, as the digit markers try, stretches the tile, and the balls then let
// through types whose pieces lie far apart and whose refinements take long to die.
//
// In the coordinates y = A x of the balls, set i lies in P_i = {y : u_m . y <= h_i(u_m)} for
// kDirections unit vectors u_m. Starting from the balls, h_i(u) = max over the edges f: i -> j of
// the support of f(P_j) in u: each round holds X_i = U f(X_j) when the last one held X_j, and
// is raised by far more than its rounding. Every u_m then touches the convex set the round
// bounded, so the vertices of P_j are where neighbouring lines meet.
//
// X_a and h(X_b), h(x) = G E^-K (x + t), meet only if A t lies in S^-1 P_a - P_b with S = A G
// E^-K A^-1; that Minkowski difference is bounded by its supports in the same directions.
class CHullBound {
 public:
  // False where the polygons are not worth making (many sets, an empty set, no finite round).
  bool Prepare(const CTile& tile, const CNumberSystem& system, const CMeetingBound& balls,
               int powerBound);
  // A necessary condition for X_a and G E^-K (X_b + t) to meet, as CMeetingBound::MayMeet;
  // the region of each element, K and pair of sets is made when first asked for.
  bool MayMeet(int element, int K, double tx, double ty, int a, int b);

  static constexpr int kDirections = 8;

 private:
  struct Region {
    bool made = false;
    double bound[kDirections];  // on (A^T u_m) . t
  };
  void MakeRegion(Region& region, int element, int K, int a, int b) const;
  double Support(int set, double vx, double vy) const;

  const CNumberSystem* system = nullptr;
  CMatrix2 norm;
  CMatrix2 unnorm;
  int powers = 0;
  int sets = 0;
  int elements = 0;
  double normalX[kDirections], normalY[kDirections];  // A^T u_m
  std::vector<double> support;                        // kDirections per set
  std::vector<double> cornerX, cornerY;               // kDirections per set
  std::vector<Region> regions;  // ((element * powers + K) * sets + a) * sets + b
};

// The types met by a search: exact keys to consecutive numbers.
class CTypeTable {
 public:
  struct Key {
    int64_t x = 0;
    int64_t y = 0;
    uint64_t rest = 0;  // element, K and the two set numbers
    bool operator==(const Key&) const = default;
  };
  static Key MakeKey(int64_t x, int64_t y, int element, int K, int a, int b);

  void Clear();
  // The number of a key, or -1.
  int Find(const Key& key) const;
  // The number of a key, inserted when new; -1 when the table has reached its limit. Throws
  // std::bad_alloc where it cannot grow, the types it holds kept.
  int Insert(const Key& key);
  int Size() const { return count; }

  static constexpr int kMaxTypes = 1 << 22;  // 256 MiB of table at most

 private:
  static uint64_t Hash(const Key& key);
  void Grow();
  struct Slot {
    Key key;
    int id = -1;
  };
  std::vector<Slot> cells;
  int count = 0;
};
