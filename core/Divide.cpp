/*
 * Splits the tile's current map into one map per digit of the expansion matrix, each a power
 * deeper, without changing the tile itself. The new maps are built and spliced into the map list
 * first. Then each edge that carried the old map is replaced by a run of edges, one per new map,
 * to the same target. Renumbering and analysis come last, once both lists are complete.
 */
#include <cmath>
#include <vector>

#include "core/NumberSystem.h"
#include "core/Tile.h"

void CTile::Divide() {
  if (!IsExact() || !currentMap) return;
  CIfsMap* old = currentMap;
  CIfsMap** place = &maps;
  while (*place && *place != old) place = &(*place)->next;
  if (!*place) return;  // the current map is not one of the tile's maps

  const CMatrix2& e = numberSystem->expansion;
  double size = std::fabs(e.Det());
  // The negated test also turns away NaN, which fails both comparisons.
  if (!(size >= 1.0 && size <= 10000.0)) return;
  int count = TruncToInt32(size);
  std::vector<CVector2> digits(static_cast<size_t>(count < 100 ? 100 : count));
  count = CNumberSystem::DigitSet(e, CMatrix2::Identity(), digits.data());
  if (count <= 0) return;

  // newMaps[j] is N_j; the list takes them as N_{c-1} ... N_0.
  std::vector<CIfsMap*> newMaps(static_cast<size_t>(count));
  CIfsMap* following = old->next;
  for (int j = 0; j < count; ++j) {
    CIfsMap* map = new CIfsMap();
    map->element = old->element;
    map->power = old->power + 1;
    CVector2 step = e * digits[static_cast<size_t>(j)];
    // Under E^-(k+1) the added E d_j becomes E^-k d_j, so the digit lands at the old map's own
    // level. With E = 2, old digit 1 and d_j = 1 the new digit is 3.
    map->digit = CVector2(old->digit.x + step.x, old->digit.y + step.y);
    numberSystem->MapGeometry(*map);
    // Each new map points at the one made before it, so for three digits the chain reads N_2, N_1,
    // N_0, then the old map's successor.
    map->next = following;
    following = map;
    newMaps[static_cast<size_t>(j)] = map;
  }
  *place = following;
  currentMap = newMaps[static_cast<size_t>(count - 1)];
  delete old;

  for (CIfsSet* set = sets; set; set = set->next) {
    CIfsEdge** link = &set->edges;
    while (*link) {
      CIfsEdge* edge = *link;
      if (edge->map != old) {
        link = &edge->next;
        continue;
      }
      CIfsEdge* after = edge->next;
      CIfsEdge** tail = link;
      for (int j = 0; j < count; ++j) {
        CIfsEdge* piece = new CIfsEdge();
        piece->map = newMaps[static_cast<size_t>(j)];
        piece->target = edge->target;
        *tail = piece;
        tail = &piece->next;
      }
      *tail = after;
      delete edge;
      // The tail now holds the edge after the replaced one, so the scan steps over the new pieces.
      link = tail;
    }
  }

  NumberMaps();
  Analyse();
  LocateSets();
  boundaryDirty = true;
}
