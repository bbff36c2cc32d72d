#include "core/DigitVerdict.h"

#include "core/LatticeTiling.h"
#include "core/Tile.h"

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
// a count, so those are left to it.
bool DigitsSettleNoTile(const CTile& tile) {
  // The residue test takes every pair of digits and the overlap test's limits every difference:
  // beyond some thousand digits they would cost more than a search, and the markers of such a
  // tile are few.
  constexpr size_t kMostDigits = 1024;
  const auto digits = DigitTileOf(tile);
  if (!digits || digits->digits.size() < 2 || digits->digits.size() > kMostDigits) return false;
  const auto residues = DigitsFormResidueSystem(*digits);
  if (!residues || *residues) return false;
  return LatticeOverlapsDecided(*digits);
}
