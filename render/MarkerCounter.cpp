/*
 * Decides candidates for the digit markers and holds their counts for as long as the tile state
 * behind them stays the same. UseTile comes first: it flattens that state into a list of words
 * and, when this differs from the last, forgets the counts and numbers the maps afresh. Kept and
 * Keep then find a count by map number and digit bits. Decide neither reads nor fills these
 * counts, so storing its result is up to the caller.
 */
#include "render/MarkerCounter.h"

#include <cstring>
#include <new>

#include "core/BoundaryBuilder.h"
#include "core/DigitVerdict.h"
#include "core/NumberSystem.h"
#include "core/Tile.h"

namespace {

// Comparing bits is stricter than ==: 0.0 and -0.0 differ, which costs at most a recount, while a
// NaN matches itself.
uint64_t Bits(double v) {
  uint64_t b = 0;
  std::memcpy(&b, &v, sizeof b);
  return b;
}

// Everything a candidate's count depends on besides its own digit: the number system's
// figures, every map's element, power and digit, every set's edges by map and target place,
// the item limit. Places, not addresses, so that equal state is equal.
void DescribeTile(const CTile& tile, int itemLimit, std::vector<uint64_t>& out) {
  out.clear();
  out.push_back(static_cast<uint64_t>(static_cast<int64_t>(itemLimit)));
  const CNumberSystem* system = tile.numberSystem;
  out.push_back(reinterpret_cast<uintptr_t>(system));
  if (system) {
    const CMatrix2& e = system->expansion;
    const CMatrix2& u = system->basis;
    for (double v : {e.a, e.b, e.c, e.d, u.a, u.b, u.c, u.d, system->tolerance})
      out.push_back(Bits(v));
    out.push_back(static_cast<uint64_t>(static_cast<int64_t>(system->elementCount)));
  }
  std::unordered_map<const CIfsMap*, uint64_t> maps;
  std::unordered_map<const CIfsSet*, uint64_t> sets;
  for (const CIfsMap* m = tile.maps; m; m = m->next) {
    maps.emplace(m, maps.size());
    out.push_back(static_cast<uint64_t>(static_cast<int64_t>(m->element)));
    out.push_back(static_cast<uint64_t>(static_cast<int64_t>(m->power)));
    out.push_back(Bits(m->digit.x));
    out.push_back(Bits(m->digit.y));
  }
  out.push_back(~uint64_t{0});
  // Sets are numbered in a pass of their own, since an edge may lead to a set further down the
  // list.
  for (const CIfsSet* s = tile.sets; s; s = s->next) sets.emplace(s, sets.size());
  for (const CIfsSet* s = tile.sets; s; s = s->next) {
    for (const CIfsEdge* e = s->edges; e; e = e->next) {
      const auto m = maps.find(e->map);
      const auto t = sets.find(e->target);
      out.push_back(m == maps.end() ? ~uint64_t{1} : m->second);
      out.push_back(t == sets.end() ? ~uint64_t{1} : t->second);
    }
    // Closes the set's edges. Without it, two sets with one and two edges could read the same as
    // two and one.
    out.push_back(~uint64_t{0});
  }
  // The current set is where the count's searches start.
  const auto current = sets.find(tile.currentSet);
  out.push_back(current == sets.end() ? ~uint64_t{1} : current->second);
}

}  // namespace

size_t CMarkerCounter::KeyHash::operator()(const Key& k) const {
  // Equal keys must hash alike; a collision only costs time, as operator== compares all three
  // fields.
  uint64_t h = static_cast<uint64_t>(k.map) * 0x9E3779B97F4A7C15ull;
  h ^= k.x + 0x632BE59BD9B4E019ull + (h << 6) + (h >> 2);
  h ^= k.y + 0x8CB92BA72F3D8DD7ull + (h << 6) + (h >> 2);
  return static_cast<size_t>(h);
}

CMarkerResult CMarkerCounter::Decide(CBoundaryBuilder& builder, CTile* tile) {
  CMarkerResult result;
  if (exactVerdicts && tile) {
    bool settles = false;
    try {
      settles = DigitsSettleNoTile(*tile);
    } catch (const std::bad_alloc&) {
      // The argument could not be made: the search decides.
    }
    // After a failed allocation settles is still false, so the candidate falls through and counts
    // as searched.
    if (settles) {
      settled.fetch_add(1, std::memory_order_relaxed);
      result.count = -1;
      return result;
    }
  }
  searched.fetch_add(1, std::memory_order_relaxed);
  const NeighbourCount found = builder.FindNeighboursAfterDigitChange(tile);
  // An unknown outcome leaves count empty, which differs from a negative count, a verdict of no
  // tile.
  if (found.Known()) result.count = found.SignedCount();
  result.outOfMemory = found.status == NeighbourStatus::kOutOfMemory;
  return result;
}

void CMarkerCounter::UseTile(const CTile& tile, int itemLimit) {
  std::vector<uint64_t> state;
  DescribeTile(tile, itemLimit, state);
  if (&tile == keptTile && state == keptState) return;
  // Must precede the assignments below, because it also clears keptTile and keptState.
  Forget();
  keptTile = &tile;
  keptState = std::move(state);
  for (const CIfsMap* m = tile.maps; m; m = m->next) {
    mapPlace.emplace(m, static_cast<int>(mapOrder.size()));
    mapOrder.push_back(m);
  }
}

void CMarkerCounter::Forget() {
  kept.clear();
  keptTile = nullptr;
  keptState.clear();
  mapOrder.clear();
  mapPlace.clear();
}

std::optional<CMarkerCounter::Key> CMarkerCounter::KeyOf(const CIfsMap* map,
                                                         const CVector2& digit) const {
  const auto place = mapPlace.find(map);
  // A map outside the last UseTile has no key: Kept then returns nothing and Keep stores nothing.
  if (place == mapPlace.end()) return std::nullopt;
  return Key{place->second, Bits(digit.x), Bits(digit.y)};
}

std::optional<int> CMarkerCounter::Kept(const CIfsMap* map, const CVector2& digit) const {
  const auto key = KeyOf(map, digit);
  if (!key) return std::nullopt;
  const auto found = kept.find(*key);
  if (found == kept.end()) return std::nullopt;
  return found->second;
}

void CMarkerCounter::Keep(const CIfsMap* map, const CVector2& digit, int count) {
  const auto key = KeyOf(map, digit);
  // A second count for the same key replaces the first.
  if (key) kept[*key] = count;
}
