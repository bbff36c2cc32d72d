/*
 * Builds, copies, relinks and releases a tile: linked lists of maps and sets, where each set owns
 * its edges and an edge merely points to a map and a target set. The number system is shared
 * between tiles by reference count, so attaching and detaching must go through the two methods for
 * it. Edges carry both pointers and stored indexes; ResolveIndexes turns the indexes into
 * pointers, and copying by index relies on it. Lists are mostly built by prepending and then
 * reversed where order matters.
 */
#include "core/Tile.h"

#include <cmath>
#include <cstring>
#include <unordered_map>
#include <vector>

#include "core/Catalogue.h"

void FreeMapList(CIfsMap* head) {
  while (head) {
    CIfsMap* next = head->next;
    delete head;
    head = next;
  }
}

void FreeEdgeList(CIfsEdge* head) {
  while (head) {
    CIfsEdge* next = head->next;
    delete head;
    head = next;
  }
}

// Frees each set with its edges, but not the maps or target sets the edges point to; those belong
// to the tile's own lists.
void FreeSetList(CIfsSet* head) {
  while (head) {
    CIfsSet* next = head->next;
    FreeEdgeList(head->edges);
    delete head;
    head = next;
  }
}

namespace {

// Relinks the nodes in place without allocating; the old head becomes the tail, so callers must
// take the returned pointer. An empty list gives null.
template <typename T>
T* ReverseList(T* head) {
  T* reversed = nullptr;
  while (head) {
    T* next = head->next;
    head->next = reversed;
    reversed = head;
    head = next;
  }
  return reversed;
}

}  // namespace

CIfsMap* ReverseMapList(CIfsMap* head) { return ReverseList(head); }
CIfsSet* ReverseSetList(CIfsSet* head) { return ReverseList(head); }
CIfsEdge* ReverseEdgeList(CIfsEdge* head) { return ReverseList(head); }

// With duplicate indexes the first map in list order wins; null when none matches.
CIfsMap* FindMap(CIfsMap* head, int index) {
  for (; head; head = head->next)
    if (head->index == index) return head;
  return nullptr;
}

CIfsSet* FindSet(CIfsSet* head, int index) {
  for (; head; head = head->next)
    if (head->index == index) return head;
  return nullptr;
}

// Compares the lattice description exactly, with no tolerance, and ignores index, geometry and
// ratio.
bool SameMap(const CIfsMap& a, const CIfsMap& b) {
  return a.element == b.element && a.power == b.power && a.digit.x == b.digit.x &&
         a.digit.y == b.digit.y;
}

CTile::~CTile() { Clear(); }

void CTile::Init() {
  // Releases whatever the tile held, so that Init on a used tile cannot leak.
  Clear();
  next = nullptr;
  boundaryDirty = true;
  position = CTilePosition();
  radiusBudget = nullptr;
}

// Resets the pointers after freeing, so a second call, such as the destructor's after an explicit
// Clear, finds nothing to free. Position, next and the radius budget stay as they were; Init
// resets those.
void CTile::Clear() {
  FreeMapList(maps);
  FreeSetList(sets);
  components.reset();
  if (boundary) {
    boundary->Clear();
    boundary.reset();
  }
  maps = nullptr;
  sets = nullptr;
  componentCount = 0;
  SetName(nullptr);
  DetachNumberSystem();
  currentMap = nullptr;
  currentSet = nullptr;
}

// A null system is ignored and leaves the present one attached.
void CTile::AttachNumberSystem(CNumberSystem* system) {
  if (!system) return;
  // Counted first so that re-attaching the system already held cannot delete it.
  ++system->referenceCount;
  DetachNumberSystem();
  numberSystem = system;
}

// The last tile to let go deletes the system, so a system must be heap-allocated and its count
// must cover every holder.
void CTile::DetachNumberSystem() {
  if (!numberSystem) return;
  if (--numberSystem->referenceCount <= 0) delete numberSystem;
  numberSystem = nullptr;
}

// Null removes the name and a negative length takes the whole text. A longer length stops at the
// terminator: "default" with length 3 gives "def", with length 20 all 7 characters.
void CTile::SetName(const char* text, int length) {
  if (!text) {
    name.reset();
    return;
  }
  // Only as much as the text really holds is allocated; the result is the same bounded copy.
  const size_t limit = length < 0 ? std::strlen(text) : static_cast<size_t>(length);
  const size_t n = strnlen(text, limit);
  // Built before the old name goes, so that a tile can be renamed from its own name.
  std::unique_ptr<char[]> copy(new char[n + 1]);
  std::memcpy(copy.get(), text, n);
  copy[n] = '\0';
  name = std::move(copy);
}

bool CTile::IsExact() const { return numberSystem && numberSystem->tolerance == 0.0; }

// Makes a tile of one set that maps onto itself, with one map per digit of the catalogue entry's
// expansion. An index out of range returns before Clear, so the tile keeps its contents.
void CTile::CreateFromCatalogue(int digits, int index) {
  auto catalogue = std::make_unique<CCandidateCatalogue>();
  catalogue->Build(digits);
  if (index < 0 || index >= catalogue->count) return;

  Clear();
  auto* system = new CNumberSystem();
  AttachNumberSystem(system);
  system->BuildFromCandidate(catalogue->entries[index]);

  auto* set = new CIfsSet();
  set->index = 0;
  sets = set;

  const double det = std::fabs(system->expansion.Det());
  // The bound also turns a NaN determinant into 0, which skips DigitSet and leaves the set without
  // edges. DigitSet truncates the determinant the same way and writes at most that many entries,
  // so the buffer holds them: 100 slots for a determinant of 3, 151 for 150.
  const int count = det < 1e6 ? TruncToInt32(det) : 0;
  std::vector<CVector2> digitSet(static_cast<size_t>(count < 100 ? 100 : count + 1));
  const int c =
      count > 0 ? CNumberSystem::DigitSet(system->expansion, system->basis, digitSet.data()) : 0;
  for (int j = 0; j < c && j < static_cast<int>(digitSet.size()); ++j) {
    auto* map = new CIfsMap();
    // Element 0 is the identity in the group table, so the map is one contraction step with its
    // digit.
    map->element = 0;
    map->power = 1;
    map->digit = digitSet[static_cast<size_t>(j)];
    // Prepending reverses the digit order in both maps and edges: with 3 digits, the first one
    // ends last in the list and NumberMaps gives it index 2.
    map->next = maps;
    maps = map;
    system->MapGeometry(*map);
    auto* edge = new CIfsEdge();
    edge->map = map;
    edge->target = set;
    edge->next = set->edges;
    set->edges = edge;
  }
  NumberMaps();
  Analyse();
  currentSet = sets;
  currentMap = maps;
  LocateSets();
  SetName("default");
}

namespace {

// The copy's maps, sets, edges and components by position: every link leads to the copy of
// what it led to (null where that lies outside the tile).
void CopyByPosition(const CTile& from, CTile& copy, bool components) {
  std::vector<const CIfsMap*> mapsFrom;
  std::vector<CIfsMap*> mapsTo;
  CIfsMap** mapTail = &copy.maps;
  for (const CIfsMap* m = from.maps; m; m = m->next) {
    auto* c = new CIfsMap(*m);
    c->next = nullptr;
    *mapTail = c;
    mapTail = &c->next;
    mapsFrom.push_back(m);
    mapsTo.push_back(c);
    if (m == from.currentMap) copy.currentMap = c;
  }
  std::vector<const CIfsSet*> setsFrom;
  std::vector<CIfsSet*> setsTo;
  CIfsSet** setTail = &copy.sets;
  for (const CIfsSet* s = from.sets; s; s = s->next) {
    auto* c = new CIfsSet(*s);
    // The member-wise copy still holds the source's pointers. Left in place, they would make the
    // copy free edges owned by the source.
    c->next = nullptr;
    c->edges = nullptr;
    c->component = nullptr;
    c->pathLink = nullptr;
    *setTail = c;
    setTail = &c->next;
    setsFrom.push_back(s);
    setsTo.push_back(c);
    if (s == from.currentSet) copy.currentSet = c;
  }
  // By pointer in a table: a tile of thousands of maps has as many edges to relink.
  std::unordered_map<const CIfsMap*, CIfsMap*> mapCopies;
  // Edges are relinked only after both lists are complete, because an edge may target a set later
  // in the list.
  for (size_t i = 0; i < mapsFrom.size(); ++i) mapCopies.emplace(mapsFrom[i], mapsTo[i]);
  std::unordered_map<const CIfsSet*, CIfsSet*> setCopies;
  for (size_t i = 0; i < setsFrom.size(); ++i) setCopies.emplace(setsFrom[i], setsTo[i]);
  auto mapOf = [&](const CIfsMap* m) -> CIfsMap* {
    const auto found = mapCopies.find(m);
    return found == mapCopies.end() ? nullptr : found->second;
  };
  auto setOf = [&](const CIfsSet* s) -> CIfsSet* {
    const auto found = setCopies.find(s);
    return found == setCopies.end() ? nullptr : found->second;
  };
  // A count of 0 also empties the range test below, so the copied sets keep a null component.
  const int count = components && from.components ? from.componentCount : 0;
  if (count > 0) {
    copy.components = std::make_unique<CSetComponent[]>(static_cast<size_t>(count));
    copy.componentCount = count;
    for (int i = 0; i < count; ++i) {
      copy.components[static_cast<size_t>(i)] = from.components[static_cast<size_t>(i)];
      copy.components[static_cast<size_t>(i)].firstSet =
          setOf(from.components[static_cast<size_t>(i)].firstSet);
    }
  }
  for (size_t i = 0; i < setsFrom.size(); ++i) {
    const CIfsSet* s = setsFrom[i];
    CIfsSet* c = setsTo[i];
    const CSetComponent* base = from.components.get();
    // The component is carried over by its offset in the array: a set in the source's component 2
    // gets the copy's component 2.
    if (s->component && base && s->component >= base && s->component < base + count)
      c->component = &copy.components[static_cast<size_t>(s->component - base)];
    CIfsEdge** edgeTail = &c->edges;
    for (const CIfsEdge* e = s->edges; e; e = e->next) {
      auto* edge = new CIfsEdge(*e);
      edge->next = nullptr;
      edge->map = mapOf(e->map);
      edge->target = setOf(e->target);
      *edgeTail = edge;
      edgeTail = &edge->next;
    }
  }
}

// By index: each piece belongs to the copy as soon as it is made, so that one that cannot be
// had (std::bad_alloc) leaves nothing behind.
bool CopyByIndex(const CTile& from, CTile& copy) {
  for (const CIfsMap* m = from.maps; m; m = m->next) {
    auto* c = new CIfsMap(*m);
    c->next = copy.maps;
    copy.maps = c;
  }
  copy.maps = ReverseMapList(copy.maps);

  const bool hasCurrentMap = from.currentMap != nullptr;
  // Current map and set are carried over by index, so with duplicate indexes the copy selects the
  // first match.
  const int currentMapIndex = hasCurrentMap ? from.currentMap->index : 0;
  const bool hasCurrentSet = from.currentSet != nullptr;
  const int currentSetIndex = hasCurrentSet ? from.currentSet->index : 0;

  for (const CIfsSet* s = from.sets; s; s = s->next) {
    auto* c = new CIfsSet(*s);
    c->component = nullptr;
    c->edges = nullptr;
    c->pathLink = nullptr;
    c->next = copy.sets;
    copy.sets = c;
    for (const CIfsEdge* e = s->edges; e; e = e->next) {
      auto* ec = new CIfsEdge();
      // The index of the linked map is preferred to the stored one, since NumberMaps and
      // NumberSets renumber without touching the edges.
      ec->mapIndex = e->map ? e->map->index : e->mapIndex;
      ec->targetIndex = e->target ? e->target->index : e->targetIndex;
      ec->next = c->edges;
      c->edges = ec;
    }
    c->edges = ReverseEdgeList(c->edges);
  }
  copy.sets = ReverseSetList(copy.sets);

  // For a source without sets this also creates the single implied set.
  if (!copy.ResolveIndexes()) return false;
  copy.currentMap = hasCurrentMap ? FindMap(copy.maps, currentMapIndex) : nullptr;
  copy.currentSet = hasCurrentSet ? FindSet(copy.sets, currentSetIndex) : nullptr;
  return true;
}

}  // namespace

// Null is returned only when copying by index meets an edge whose map or set cannot be found. The
// boundary and the radius budget are not copied.
std::unique_ptr<CTile> CTile::Copy(const CTileCopyOptions& options) const {
  auto copy = std::make_unique<CTile>();
  copy->Init();
  if (numberSystem) {
    if (options.ownNumberSystem) {
      auto* own = new CNumberSystem(*numberSystem);
      // The copied count speaks of the source's holders; unless it restarts at 0, the new system
      // would never drop to zero and be deleted.
      own->referenceCount = 0;
      copy->AttachNumberSystem(own);
    } else {
      copy->AttachNumberSystem(numberSystem);
    }
  }
  copy->next = nullptr;
  if (options.position) copy->position = position;
  // Otherwise the copy keeps the true that Init gave it.
  if (options.boundaryDirty) copy->boundaryDirty = boundaryDirty;
  if (options.byPosition) {
    CopyByPosition(*this, *copy, options.components);
  } else if (!CopyByIndex(*this, *copy)) {
    return nullptr;  // the copy clears itself on destruction
  }
  if (options.name) copy->SetName(Name());
  if (options.firstWhereNoCurrent) {
    if (!currentMap) copy->currentMap = copy->maps;
    if (!copy->currentSet) copy->currentSet = copy->sets;
  }
  if (options.analyse && copy->sets) {
    copy->Analyse();
    copy->LocateSets();
  }
  return copy;
}

// Without sets, the maps are taken as one set 0 with an edge to itself for each map, in map order.
// Otherwise pointers are overwritten from the stored indexes, which must therefore be current. On
// false, earlier edges are already resolved and the failing one may hold a null.
bool CTile::ResolveIndexes() {
  if (!sets) {
    auto* set = new CIfsSet();
    set->index = 0;
    sets = set;
    CIfsEdge** tail = &set->edges;
    for (CIfsMap* m = maps; m; m = m->next) {
      auto* edge = new CIfsEdge();
      edge->map = m;
      edge->target = set;
      edge->mapIndex = m->index;
      edge->targetIndex = 0;
      *tail = edge;
      tail = &edge->next;
    }
    return true;
  }
  for (CIfsSet* s = sets; s; s = s->next) {
    for (CIfsEdge* e = s->edges; e; e = e->next) {
      e->map = FindMap(maps, e->mapIndex);
      e->target = FindSet(sets, e->targetIndex);
      if (!e->map || !e->target) return false;
    }
  }
  return true;
}

// Marks the maps that edges use, then sweeps the rest; a tile without sets loses all its maps.
// Survivors keep their indexes, so removing 1 from 0, 1, 2 leaves 0, 2 until NumberMaps runs.
void CTile::RemoveUnusedMaps() {
  for (CIfsMap* m = maps; m; m = m->next) m->used = 0;
  for (CIfsSet* s = sets; s; s = s->next)
    for (CIfsEdge* e = s->edges; e; e = e->next)
      if (e->map) e->map->used = 1;
  // Holding the address of the link lets the head be removed like any other node.
  CIfsMap** link = &maps;
  while (*link) {
    CIfsMap* m = *link;
    if (m->used == 0) {
      *link = m->next;
      // Never leave the current map dangling.
      if (currentMap == m) currentMap = nullptr;
      delete m;
    } else {
      link = &m->next;
    }
  }
}

// Numbers from 0 in list order. Edge pointers stay valid, but the mapIndex stored in edges is not
// updated.
void CTile::NumberMaps() {
  int i = 0;
  for (CIfsMap* m = maps; m; m = m->next) m->index = i++;
}

void CTile::NumberSets() {
  int i = 0;
  for (CIfsSet* s = sets; s; s = s->next) s->index = i++;
}
