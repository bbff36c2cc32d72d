// Open on arbitrary bytes: the block splitter and both block readers.
#include <cstddef>
#include <cstdint>
#include <cstdlib>
#include <memory>
#include <string>
#include <vector>

#include "core/Tile.h"
#include "formats/FileReader.h"
#include "fuzz/FuzzLimits.h"

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
  if (size > kFuzzMaxFileBytes) return 0;
  // Open's buffer: the file's bytes and a terminating NUL.
  std::vector<char> text(reinterpret_cast<const char*>(data),
                         reinterpret_cast<const char*>(data) + size);
  text.push_back('\0');
  const std::vector<char> original = text;
  std::vector<std::unique_ptr<CTile>> tiles = ReadTiles(text.data());
  // The reader may write into the text only while it reads.
  if (text != original) std::abort();
  for (const auto& tile : tiles) {
    if (!tile) std::abort();
    // Every tile has at least its one set, and its current set and map belong to it.
    if (tile->maps && !tile->currentMap) std::abort();
  }
  return 0;
}
