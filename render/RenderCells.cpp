#include "render/RenderCells.h"

#include <cstdlib>
#include <memory>

#ifdef __linux__
#include <sys/mman.h>
#endif

#include "render/TileRenderer.h"

namespace tile_render {

// Cells of a large grid on huge pages where the system offers them: the walk writes all over the
// grid, and with small pages nearly every sample would miss the address cache. A small grid keeps
// to cache lines.
RenderCell* AllocateCells(size_t count) {
  constexpr size_t kHugePage = size_t{2} << 20;
  constexpr size_t kLine = 64;
  if (count > (SIZE_MAX - kHugePage) / sizeof(RenderCell)) return nullptr;
  const size_t wanted = count * sizeof(RenderCell);
  const size_t alignment = wanted >= kHugePage ? kHugePage : kLine;
  const size_t bytes = (wanted + alignment - 1) / alignment * alignment;
  void* memory = std::aligned_alloc(alignment, bytes);
  if (!memory) return nullptr;
#ifdef __linux__
  if (alignment == kHugePage) madvise(memory, bytes, MADV_HUGEPAGE);
#endif
  RenderCell* cells = static_cast<RenderCell*>(memory);
  std::uninitialized_default_construct_n(cells, count);
  return cells;
}

}  // namespace tile_render

using namespace tile_render;

bool CTileRenderer::ResizeBuffers(int newWidth, int newHeight, bool force) {
  bool ok = newWidth >= 0 && newHeight >= 0;
  int64_t n = ok ? static_cast<int64_t>(newWidth) * newHeight : 0;
  // The slack must fit an int as well.
  if (n > static_cast<int64_t>(INT_MAX) / 4 * 3) ok = false;
  if (!ok) {
    newWidth = 0;
    newHeight = 0;
    n = 0;
  }
  if (newWidth != width || newHeight != height || n > cellCapacity || force) imageReady = false;
  if (n > cellCapacity || force) {
    cells.reset();
    cellCapacity = 0;
    if (n > 0) {
      const int64_t room = n + n / 3;
      cells.reset(AllocateCells(static_cast<size_t>(room)));
      if (cells) {
        cellCapacity = static_cast<int>(room);
      } else {
        ok = false;
        newWidth = 0;
        newHeight = 0;
      }
    }
  }
  if (newWidth != width || newHeight != height || cellsDirty) {
    cellsDirty = true;
    rowSpans.assign(2 * static_cast<size_t>(newHeight), 0);
  }
  width = newWidth;
  height = newHeight;
  return ok;
}
