#pragma once
// Counting the walk without walking it: the hulls that bound a set's descendants, and the
// memoised count of the leaves and colour steps below a piece.
#include <cmath>
#include <cstdint>
#include <cstring>
#include <unordered_map>

#include "render/Walk.h"

namespace tile_render {

// Largest singular value of m, a little enlarged so that rounding never makes it smaller.
inline double NormBound(const CMatrix2& m) {
  const double f = m.a * m.a + m.b * m.b + m.c * m.c + m.d * m.d;
  const double det = m.a * m.d - m.b * m.c;
  const double root = std::sqrt(std::max(0.0, f * f - 4.0 * det * det));
  return std::sqrt((f + root) / 2.0) * (1.0 + 1e-12) + 1e-300;
}

// Counts the walk below a piece as Walk<false> does, without walking whole subtrees again when it
// need not. Below a piece whose every descendant disc lies inside the window, nothing is culled:
// the walk then depends only on the set, the piece's scale (the stop test reads only it and each
// child's scale is the parent's times the map's ratio) and its level, so such subtrees are counted
// once per (set, exact scale, level) and looked up after. The hull of a set bounds the discs of
// all its descendants relative to its own disc's centre, in units of the frame's norm; without a
// finite hull (maps that do not contract in norm) every piece is counted by walking.
class CSubtreeCounter {
 public:
  CSubtreeCounter(const WalkView& v, const std::unordered_map<const CIfsSet*, double>& hulls)
      : v(v), hulls(hulls) {}

  // False when stopRequested ended the count.
  bool Count(const RenderFrame& frame, int level, SubtreeCount& out) {
    out = CountPiece(frame, level);
    return !stopped;
  }
  // Subtrees counted from the memo rather than walked.
  int64_t Lookups() const { return lookups; }
  // Ends a count as soon as more than limit leaves have been found; Count then returns false
  // and LimitPassed tells why.
  void SetLeafLimit(int64_t limit) { leafLimit = limit; }
  bool LimitPassed() const { return limitPassed; }
  // Ends a count after that many more pieces have been looked at; Count then returns false and
  // WorkPassed tells why. The memo is kept, so a count started again goes faster.
  void SetWorkLimit(int64_t pieces) {
    workLeft = pieces;
    workPassed = false;
    stopped = false;
    found = 0;
  }
  bool WorkPassed() const { return workPassed; }

 private:
  struct Key {
    const CIfsSet* set;
    uint64_t scaleBits;
    int level;
    bool operator==(const Key& o) const {
      return set == o.set && scaleBits == o.scaleBits && level == o.level;
    }
  };
  struct KeyHash {
    size_t operator()(const Key& k) const {
      uint64_t h = reinterpret_cast<uintptr_t>(k.set) * 0x9E3779B97F4A7C15ull;
      h ^= k.scaleBits + 0x9E3779B97F4A7C15ull + (h << 6) + (h >> 2);
      h ^= static_cast<uint64_t>(k.level) * 0xC2B2AE3D27D4EB4Full;
      return static_cast<size_t>(h ^ (h >> 29));
    }
  };

  bool Stopping() {
    if (--workLeft < 0) {
      workPassed = true;
      stopped = true;
    }
    if (--untilStopCheck < 0) {
      untilStopCheck = kStopCheckInterval;
      if (v.stop->load(std::memory_order_relaxed)) stopped = true;
    }
    return stopped;
  }
  // Leaves found, subtree or leaf; past the limit the count ends.
  void Found(int64_t leaves) {
    found += leaves;
    if (found > leafLimit) {
      limitPassed = true;
      stopped = true;
    }
  }

  // True when every disc below the piece lies well inside the window, rounding included.
  bool WhollyInside(const RenderFrame& frame, double centreX, double centreY) const {
    const auto found = hulls.find(frame.set);
    if (found == hulls.end()) return false;
    const double reach = found->second * NormBound(frame.linear) * (1.0 + 1e-6);
    if (!std::isfinite(reach)) return false;
    const double margin =
        1e-9 * (std::fabs(v.left) + std::fabs(v.right) + std::fabs(v.bottom) + std::fabs(v.top) +
                std::fabs(centreX) + std::fabs(centreY) + reach);
    return centreX - reach - margin > v.left && centreX + reach + margin < v.right &&
           centreY - reach - margin > v.bottom && centreY + reach + margin < v.top;
  }

  // The count of a piece with nothing culled below it.
  SubtreeCount CountInside(const CIfsSet* set, double scale, int level) {
    SubtreeCount result;
    if (Stopping()) return result;
    const double rPixels = set->radius * scale * v.p;
    if (rPixels < v.threshold) {
      result.leaves = 1;
      Found(1);
      return result;
    }
    if (!set->edges) return result;
    uint64_t bits = 0;
    std::memcpy(&bits, &scale, sizeof bits);
    const Key key{set, bits, level};
    const auto hit = memo.find(key);
    if (hit != memo.end()) {
      ++lookups;
      Found(hit->second.leaves);
      return hit->second;
    }
    const int childLevel = level + 1;
    for (const CIfsEdge* e = set->edges; e; e = e->next) {
      if (v.depth >= 2 && childLevel == v.depth) ++result.levelPushes;
      if (childLevel == kRenderStackSize - 1) {
        result.stackFull = true;
        break;
      }
      const SubtreeCount child = CountInside(e->target, scale * e->map->ratio, childLevel);
      if (stopped) return result;
      result.leaves += child.leaves;
      result.levelPushes += child.levelPushes;
      if (child.stackFull) {
        result.stackFull = true;
        break;
      }
    }
    memo.emplace(key, result);
    return result;
  }

  // The count of any piece, walking it as Walk does until its subtrees lie inside the window.
  SubtreeCount CountPiece(const RenderFrame& frame, int level) {
    SubtreeCount result;
    if (Stopping()) return result;
    const CIfsSet* set = frame.set;
    const CMatrix2& l = frame.linear;
    const double centreX = (l.a * set->centre.x + l.b * set->centre.y) + frame.translation.x;
    const double centreY = (l.c * set->centre.x + l.d * set->centre.y) + frame.translation.y;
    const double r = set->radius * frame.scale;
    const double rPixels = r * v.p;
    if (rPixels < v.threshold) {
      result.leaves = 1;
      Found(1);
      return result;
    }
    if (!(centreX - r <= v.right && centreY - r <= v.top && centreX + r >= v.left &&
          centreY + r >= v.bottom && set->edges))
      return result;
    if (WhollyInside(frame, centreX, centreY)) return CountInside(set, frame.scale, level);
    const int childLevel = level + 1;
    for (const CIfsEdge* e = set->edges; e; e = e->next) {
      const CIfsMap* map = e->map;
      RenderFrame child;
      child.linear = Product(l, map->geometry.m);
      const CVector2& mt = map->geometry.t;
      child.translation = CVector2((l.a * mt.x + l.b * mt.y) + frame.translation.x,
                                   (l.c * mt.x + l.d * mt.y) + frame.translation.y);
      child.scale = frame.scale * map->ratio;
      child.set = e->target;
      if (v.depth >= 2 && childLevel == v.depth) ++result.levelPushes;
      if (childLevel == kRenderStackSize - 1) {
        result.stackFull = true;
        break;
      }
      const SubtreeCount below = CountPiece(child, childLevel);
      if (stopped) return result;
      result.leaves += below.leaves;
      result.levelPushes += below.levelPushes;
      if (below.stackFull) {
        result.stackFull = true;
        break;
      }
    }
    return result;
  }

  const WalkView& v;
  const std::unordered_map<const CIfsSet*, double>& hulls;
  std::unordered_map<Key, SubtreeCount, KeyHash> memo;
  int64_t lookups = 0;
  int untilStopCheck = 0;
  bool stopped = false;
  int64_t leafLimit = INT64_MAX;
  int64_t workLeft = INT64_MAX;
  bool workPassed = false;
  int64_t found = 0;
  bool limitPassed = false;
};

// For every set reachable from start, a radius about its disc's centre that holds the discs of
// all its descendants, at unit frame norm; empty when there is none.
std::unordered_map<const CIfsSet*, double> SetHulls(CIfsSet* start);

}  // namespace tile_render
