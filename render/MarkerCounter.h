#pragma once
// The digit markers' neighbour counts: how one candidate is decided, cheapest sound test first,
// and the counts kept for the unchanged tile, so that a resize or a zoom searches only the
// candidates it has not counted before.
#include <atomic>
#include <cstdint>
#include <optional>
#include <unordered_map>
#include <vector>

#include "core/Matrix2.h"

class CBoundaryBuilder;
class CTile;
struct CIfsMap;

// What deciding one candidate gave: a count (negative: no tile), or none; outOfMemory when the
// search gave up for memory (the candidate is then not counted).
struct CMarkerResult {
  std::optional<int> count;
  bool outOfMemory = false;
};

class CMarkerCounter {
 public:
  // The tile with the candidate's digit in place (geometry made): an exact argument where one
  // settles that it is no tile (count -1), else the neighbour search. Either gives the same
  // verdict, valid or not; only the count of an invalid candidate may differ from the search's.
  // May be called on any thread with a builder and a tile of its own.
  CMarkerResult Decide(CBoundaryBuilder& builder, CTile* tile);
  // Off: every candidate is searched (the yardstick of the benchmarks).
  void SetExactVerdicts(bool on) { exactVerdicts = on; }
  bool ExactVerdicts() const { return exactVerdicts; }

  // Before a pass on a tile: drops the kept counts unless the tile, its maps, sets, edges and
  // number system and the search's item limit are what they were when they were kept.
  void UseTile(const CTile& tile, int itemLimit);
  // A kept count of this map's candidate digit, on the tile of the last UseTile.
  std::optional<int> Kept(const CIfsMap* map, const CVector2& digit) const;
  void Keep(const CIfsMap* map, const CVector2& digit, int count);
  // Drops every kept count.
  void Forget();
  int KeptCount() const { return static_cast<int>(kept.size()); }

  // Candidates decided by Decide since ResetStatistics: by search, by the exact argument.
  int64_t Searched() const { return searched.load(std::memory_order_relaxed); }
  int64_t Settled() const { return settled.load(std::memory_order_relaxed); }
  void ResetStatistics() {
    searched.store(0, std::memory_order_relaxed);
    settled.store(0, std::memory_order_relaxed);
  }

 private:
  struct Key {
    int map = 0;            // place in the tile's list of maps
    uint64_t x = 0, y = 0;  // the digit's bits
    bool operator==(const Key& o) const { return map == o.map && x == o.x && y == o.y; }
  };
  struct KeyHash {
    size_t operator()(const Key& k) const;
  };
  std::optional<Key> KeyOf(const CIfsMap* map, const CVector2& digit) const;

  bool exactVerdicts = true;
  std::atomic<int64_t> searched{0};
  std::atomic<int64_t> settled{0};
  // What the counts were kept for: the tile's address and a full description of what a count
  // depends on.
  const CTile* keptTile = nullptr;
  std::vector<uint64_t> keptState;
  std::vector<const CIfsMap*> mapOrder;  // the tile's maps in list order
  std::unordered_map<const CIfsMap*, int> mapPlace;
  std::unordered_map<Key, int, KeyHash> kept;
};
