#pragma once
// Helpers of the renderer tests: the tile a case draws, from the catalogue or a data file.
#include <memory>
#include <string>
#include <vector>

#include "TestSupport.h"
#include "core/Tile.h"
#include "formats/FileReader.h"
#include "render/TileRenderer.h"

// A file of tests/data, whole.
inline std::string ReadTestData(const char* name) {
  return ReadFile(std::string(QUILTOR_TEST_DATA) + "/" + name);
}

// Makes tile `index` of a data file the renderer's whole library; false when the file holds fewer.
inline bool UseDataTile(CTileRenderer& renderer, const char* file, int index = 0) {
  std::vector<std::unique_ptr<CTile>> read = ReadTiles(ReadTestData(file));
  if (static_cast<int>(read.size()) <= index) return false;
  renderer.FreeTiles();
  CTile* tile = read[static_cast<size_t>(index)].release();
  tile->next = nullptr;
  renderer.tiles = tile;
  renderer.currentTile = tile;
  return true;
}

// Makes the current tile that catalogue entry, with the view placed on it as for a new tile; the
// start-up tile (3 digits, entry 0) is left as the renderer made it.
inline void UseCatalogueTile(CTileRenderer& renderer, int digits, int index = 0) {
  if (digits == 3 && index == 0) return;
  renderer.currentTile->position.s = -1.0;
  renderer.currentTile->CreateFromCatalogue(digits, index);
}
