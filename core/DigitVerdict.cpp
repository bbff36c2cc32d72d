#include "core/DigitVerdict.h"

#include <algorithm>
#include <cstdint>
#include <unordered_set>
#include <vector>

#include "core/LatticeTiling.h"
#include "core/Tile.h"

namespace {

// Two different strings of digits of one length with the same sum: two pieces of T that
// coincide. The pieces of every level before them meet (they hold the common piece), so the
// search, whose tests of meeting are necessary conditions, follows that pair of first-level
// pieces, refining the larger side each step, down to the level where both are that piece:
// the identity type, where it fails; a limit met first fails it too. Such a tile gets a negative
// count however large its T - T.
//
// Strings a, c with equal sums E^(k-1) a_1 + ... + a_k, first differing in a_1 != c_1 (equal
// lower digits cut off, E being invertible), give differences delta_i = a_i - c_i in D - D with
// E^(k-1) delta_1 + ... + delta_k = 0. Then x_1 = E^-1 delta_1 and x_(j+1) = E^-1 (x_j +
// delta_(j+1)) are in Z^2, and x_(k-1) + delta_k = 0: a walk on Z^2 from a nonzero difference
// that E divides, adding a difference that keeps E dividing, until one brings it to 0; and every
// such walk gives two such strings. Each state is a sum of E^-m delta, so they stay in a bounded
// set; the walk is cut off at kMostStates, which leaves the tile to the neighbour search.
constexpr size_t kMostStates = size_t{1} << 15;
constexpr int64_t kLargestDigit = int64_t{1} << 30;

struct PointHash {
  size_t operator()(const LatticePoint& p) const {
    const uint64_t h = static_cast<uint64_t>(p.x) * 0x9E3779B97F4A7C15ull;
    return static_cast<size_t>(
        h ^ (static_cast<uint64_t>(p.y) + 0x632BE59BD9B4E019ull + (h << 6) + (h >> 2)));
  }
};
struct PointEqual {
  bool operator()(const LatticePoint& p, const LatticePoint& q) const {
    return p.x == q.x && p.y == q.y;
  }
};

}  // namespace

bool PiecesCoincide(const CDigitTile& tile) {
  const CIntMatrix2& e = tile.expansion;
  const int64_t det = e.a * e.d - e.b * e.c;
  if (det == 0) return false;
  for (const LatticePoint& d : tile.digits)
    if (d.x > kLargestDigit || d.x < -kLargestDigit || d.y > kLargestDigit || d.y < -kLargestDigit)
      return false;
  for (int64_t v : {e.a, e.b, e.c, e.d})
    if (v > kLargestDigit || v < -kLargestDigit) return false;
  std::vector<LatticePoint> differences;
  for (size_t i = 0; i < tile.digits.size(); ++i)
    for (size_t j = 0; j < tile.digits.size(); ++j) {
      const LatticePoint d{tile.digits[i].x - tile.digits[j].x,
                           tile.digits[i].y - tile.digits[j].y};
      // Two equal digits: two pieces of the first level coincide.
      if (i != j && d.x == 0 && d.y == 0) return true;
      differences.push_back(d);
    }
  std::sort(differences.begin(), differences.end(),
            [](LatticePoint p, LatticePoint q) { return p.x != q.x ? p.x < q.x : p.y < q.y; });
  differences.erase(std::unique(differences.begin(), differences.end(), PointEqual()),
                    differences.end());
  // E^-1 v = adj(E) v / det, where it is integral. States stay below the digits' spread times
  // the sum of |E^-m|, so adj(E) of a state and a difference keeps far within 64 bits.
  auto divide = [&](int64_t x, int64_t y, LatticePoint& out) {
    const int64_t u = e.d * x - e.b * y, v = -e.c * x + e.a * y;
    if (u % det != 0 || v % det != 0) return false;
    out = {u / det, v / det};
    return true;
  };
  std::unordered_set<LatticePoint, PointHash, PointEqual> seen;
  std::vector<LatticePoint> queue;
  for (const LatticePoint& d : differences) {
    LatticePoint state;
    if ((d.x != 0 || d.y != 0) && divide(d.x, d.y, state) && seen.insert(state).second)
      queue.push_back(state);
  }
  for (size_t head = 0; head < queue.size(); ++head) {
    const LatticePoint x = queue[head];
    if (x.x > kLargestDigit || x.x < -kLargestDigit || x.y > kLargestDigit || x.y < -kLargestDigit)
      return false;
    for (const LatticePoint& d : differences) {
      const int64_t sx = x.x + d.x, sy = x.y + d.y;
      if (sx == 0 && sy == 0) return true;
      LatticePoint state;
      if (divide(sx, sy, state) && seen.insert(state).second) {
        if (seen.size() > kMostStates) return false;
        queue.push_back(state);
      }
    }
  }
  return false;
}

// Why a search of such a tile cannot give a count of zero or more. Let T = E^-1 (T + D), with
// E standing for E^p of the maps' power p, |D| = |det E| = q (DigitTileOf), L = Z[E, D] of rank
// 2, so E L is in L with [L : E L] = q. Translating T moves its digits by (E - I) s, so that
// D may be taken in L; that changes neither L nor any overlap.
//
// Suppose the count is c >= 0.
// 1. mu(T) > 0: by Lagarias and Wang (Self-affine tiles in R^n, 1996, Theorem 1.1), for an
//    integral E and |D| = |det E| the measure is positive exactly when the sums of
//    E^(k-1) d_1 + ... + d_k are distinct for every k; two equal sums are two coinciding pieces
//    of level k, which contain each other, so every pair of their ancestors meets, and the search
//    follows that pair down to the identity type and fails (a negative count). So the pieces of
//    T overlap only in null sets: 1_(E T) = sum over d of 1_(T + d) almost everywhere.
// 2. c > 0: with c = 0 no two first-level pieces meet (the search's tests of meeting are
//    necessary, and a pair that meets has an infinite path of meeting refinements, an item), so
//    by self-affinity no two pieces of any level meet, T is totally disconnected and has no
//    interior, and by the same theorem mu(T) = 0, contradicting 1.
// 3. With c > 0, RefuseOverlap asks LatticeOverlapReason, whose FindLatticeOverlaps decides
//    (ok: the condition checked here) and finds no t != 0 in L with mu(T n (T + t)) > 0. So
//    h = sum over l in L of 1_(T + l) is at most 1 almost everywhere.
// 4. For a residue class r of L / E L let H_r = sum over m in r + E L of 1_(T + m), so that
//    h = sum over r of H_r, H_r is H_0 translated, and by 1, h(E^-1 x) = sum over l in L of
//    1_(E T)(x - E l) = sum over r of n_r H_r (x), with n_r the digits in class r. H_0 integrates
//    to mu(T) > 0 over a fundamental domain of E L, so every H_r is at least 1 on a set of
//    positive measure; there, by 3, every other H_r' is 0 and h(E^-1 x) = n_r <= 1 (E^-1 keeps
//    null sets null). So n_r <= 1 for all q classes, and as the n_r add up to q, each is 1: D is
//    a complete residue system modulo E L.
// Contrapositive: digits that are no complete residue system, with the overlap test in its
// limits, leave the search a negative count. Where the test would give up, the search may report
// a count, unless two pieces coincide (PiecesCoincide); the others are left to it.
bool DigitsSettleNoTile(const CTile& tile) {
  // The residue test takes every pair of digits and the overlap test's limits every difference:
  // beyond some thousand digits they would cost more than a search, and the markers of such a
  // tile are few.
  constexpr size_t kMostDigits = 1024;
  const auto digits = DigitTileOf(tile);
  if (!digits || digits->digits.size() < 2 || digits->digits.size() > kMostDigits) return false;
  const auto residues = DigitsFormResidueSystem(*digits);
  if (!residues || *residues) return false;
  // Coinciding pieces are the cheaper to find, and settle the most.
  return PiecesCoincide(*digits) || LatticeOverlapsDecided(*digits);
}
