/*
 * Produces a tile's text in one of four formats and translates formats to and from list places and
 * names. GetIfsText first turns away tiles the chosen format cannot express, then sizes one buffer
 * and hands it to that format's writer. A writer that returns false gives nullopt too, so partly
 * written text never reaches the caller.
 */
#include "formats/SaveFormats.h"

#include "core/NumberSystem.h"
#include "core/Tile.h"
#include "formats/ExportFormats.h"
#include "formats/InternalFormat.h"
#include "formats/TextWriter.h"

namespace {

int CountEdges(const CIfsSet* set) {
  int n = 0;
  for (const CIfsEdge* edge = set->edges; edge; edge = edge->next) ++n;
  return n;
}

}  // namespace

std::optional<SaveFormat> SaveFormatAt(int place) {
  if (place < 0 || place >= kSaveFormatCount) return std::nullopt;
  return kSaveFormats[place];
}

int SaveFormatPlace(SaveFormat format) {
  for (int i = 0; i < kSaveFormatCount; ++i)
    if (kSaveFormats[i] == format) return i;
  return -1;
}

std::optional<SaveFormat> SaveFormatNamed(const std::string& name) {
  // Runs parallel to kSaveFormats: a name and its format share one index, so both lists must be
  // reordered together.
  static constexpr const char* kNames[kSaveFormatCount] = {"internal", "fractint", "ornavex",
                                                           "lsystem"};
  for (int i = 0; i < kSaveFormatCount; ++i)
    if (name == kNames[i]) return kSaveFormats[i];
  return std::nullopt;
}

std::optional<std::string> GetIfsText(CTile& tile, SaveFormat format) {
  if (SaveFormatPlace(format) < 0) return std::string();
  const CNumberSystem* system = tile.numberSystem;
  if (format == kFormatLSystem) {
    if (!tile.IsExact() || !system) return std::nullopt;
    // The order's sign is dropped here, so -6 passes as 6 does, while 3 is refused.
    const int n = system->order < 0 ? -system->order : system->order;
    if (n != 4 && n != 6) return std::nullopt;
  }
  if (format == kFormatInternal && !system) return std::nullopt;

  int maps = 0, sets = 0, edges = 0;
  for (const CIfsMap* map = tile.maps; map; map = map->next) ++maps;
  for (const CIfsSet* set = tile.sets; set; set = set->next) {
    ++sets;
    edges += CountEdges(set);
  }
  CIfsTextWriter writer;
  // Only an estimate to save reallocations; the string still grows past it. Four maps, one set and
  // four edges reserve 800 + 100 + 80 + 200 = 1180 characters.
  writer.text.reserve(200 * static_cast<size_t>(maps) + 100 * static_cast<size_t>(sets) +
                      20 * static_cast<size_t>(edges) + 200);
  bool written = true;
  switch (format) {
    case SaveFormat::kInternal:
      written = WriteInternal(tile, writer);
      break;
    case SaveFormat::kFractint:
      written = WriteFractint(tile, writer);
      break;
    case SaveFormat::kOrnavex:
      written = WriteOrnavex(tile, writer);
      break;
    case SaveFormat::kLSystem:
      written = WriteLSystem(tile, writer);
      break;
  }
  if (!written) return std::nullopt;
  // A member is not moved implicitly on return; without std::move the whole text would be copied.
  return std::move(writer.text);
}
