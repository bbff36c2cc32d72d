// Build on arbitrary edit-bar text: the internal-format reader into the current tile.
#include <cstddef>
#include <cstdint>
#include <cstdlib>
#include <cstring>
#include <memory>
#include <vector>

#include "core/Tile.h"
#include "formats/InternalFormat.h"
#include "formats/SaveFormats.h"
#include "formats/TextParser.h"
#include "fuzz/FuzzLimits.h"
#include "render/RasterImage.h"
#include "render/TileRenderer.h"

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
  if (size > kFuzzMaxFileBytes) return 0;
  // The edit control's text: no NUL inside, one at the end.
  std::vector<char> text(reinterpret_cast<const char*>(data),
                         reinterpret_cast<const char*>(data) + size);
  text.push_back('\0');
  text.resize(std::strlen(text.data()) + 1);
  const std::vector<char> original = text;

  // Build reads into the current tile: the start-up tile the renderer made.
  CTileRenderer renderer;
  CTile* tile = renderer.currentTile;
  if (!tile) std::abort();

  CIfsTextParser parser;
  const CReadResult result = parser.ReadInternal(text.data(), *tile);
  if (text != original) std::abort();
  // A failure names a place in the text and a reason.
  const int length = static_cast<int>(text.size()) - 1;
  if (!result.ok && (result.offset < 0 || result.offset > length || result.why.empty() ||
                     result.length < 0 || result.offset + result.length > length))
    std::abort();
  if (result.ok) {
    // A tile read completely has maps, a number system and a current set and map.
    if (!tile->maps || !tile->numberSystem || !tile->currentMap || !tile->currentSet) std::abort();
    tile->boundaryDirty = true;
  }
  // Whatever was read stays the current tile: the panel writes it and the view draws it again.
  for (SaveFormat format : kSaveFormats) GetIfsText(*tile, format);
  renderer.quality = 0;
  // A deep zoom into an overlapping system costs exponentially many pieces (a stoppable render
  // in the program); the tile's own full view keeps every run short.
  tile->position.s = -1.0;
  tile->LocateSets();
  if (renderer.ResizeBuffers(64, 48)) {
    renderer.Render();
    CRasterImage raster;
    renderer.ComposeImage(raster);
  }
  return 0;
}
