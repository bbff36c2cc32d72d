// The PNG encoder of quiltor-cli against libpng with zlib, on pictures the tool writes: the twin
// dragon at 800x600 (Medium) and 1920x1080 (High). Before anything is timed, every encoder's file
// is decoded by the tests' own reader and must give the raster's pixels.
#include <benchmark/benchmark.h>
#include <png.h>

#include <csetjmp>
#include <cstdint>
#include <cstdio>
#include <cstdlib>
#include <fstream>
#include <memory>
#include <sstream>
#include <string>
#include <vector>

#include "PngReader.h"
#include "cli/PngWriter.h"
#include "core/Tile.h"
#include "formats/FileReader.h"
#include "render/RasterImage.h"
#include "render/TileRenderer.h"

namespace {

// Draws two rasters of one tile and times four ways of encoding them as PNG. Draw reads the tile
// file, renders it and composes the raster; PictureOf keeps both results for the whole run, so all
// encoders get the same pixels. BM_EncodePng picks encoder and picture from its arguments, and
// Encode leads either to the tool's EncodePng or to libpng. One untimed encoding must pass
// SamePixels before the loop starts.
struct Picture {
  std::vector<std::unique_ptr<CTile>> tiles;
  CRasterImage raster;
};

// The picture quiltor-cli render draws of the twin dragon, markers and all.
std::unique_ptr<Picture> Draw(int width, int height, int quality) {
  // Declared before the renderer, which holds a plain pointer to the first tile, so the tiles
  // outlive it on every return.
  auto picture = std::make_unique<Picture>();
  std::ifstream file(std::string(QUILTOR_TEST_DATA) + "/render_twin.ifs", std::ios::binary);
  std::stringstream text;
  text << file.rdbuf();
  picture->tiles = ReadTiles(text.str());
  if (picture->tiles.empty()) return nullptr;
  CTileRenderer renderer;
  renderer.currentTile = picture->tiles[0].get();
  renderer.quality = quality;
  if (!renderer.ResizeBuffers(width, height)) return nullptr;
  renderer.markers.Clear();
  renderer.RunBuildPass(kBuildRelayout);
  if (!renderer.ComposeImage(picture->raster)) return nullptr;
  return picture;
}

const Picture& PictureOf(int which) {
  // The first call draws both pictures, whichever is asked for; BM_EncodePng calls this ahead of
  // its loop, so drawing is not timed.
  static const std::unique_ptr<Picture> pictures[2] = {Draw(800, 600, 2), Draw(1920, 1080, 3)};
  if (!pictures[which]) {
    std::fprintf(stderr, "the twin dragon could not be drawn\n");
    // Ends the whole program, as none of the encoders would have anything to encode.
    std::exit(1);
  }
  return *pictures[which];
}

// Called by libpng for each piece of output; the io pointer is the string handed to
// png_set_write_fn.
void AppendBytes(png_structp png, png_bytep data, png_size_t length) {
  static_cast<std::string*>(png_get_io_ptr(png))
      ->append(reinterpret_cast<const char*>(data), length);
}
// Nothing is buffered on the way to the string. It is still needed: with a null flush function
// libpng falls back to its own, which treats the io pointer as a FILE*.
void NoFlush(png_structp) {}

// The string and the row belong to the caller, because a libpng error jumps out of here without
// running destructors; keep locals that own memory out of this function.
bool WriteWithLibpng(png_structp png, png_infop info, const CRasterImage& raster, int level,
                     bool subFilter, std::string& bytes, std::vector<png_byte>& row) {
  // Returns 0 when first set. A later libpng error jumps back here with a nonzero value, so this
  // has to stand before the calls that can fail.
  if (setjmp(png_jmpbuf(png))) return false;
  png_set_write_fn(png, &bytes, AppendBytes, NoFlush);
  png_set_IHDR(png, info, static_cast<png_uint_32>(raster.Width()),
               static_cast<png_uint_32>(raster.Height()), 8, PNG_COLOR_TYPE_RGB, PNG_INTERLACE_NONE,
               PNG_COMPRESSION_TYPE_DEFAULT, PNG_FILTER_TYPE_DEFAULT);
  if (subFilter) png_set_filter(png, PNG_FILTER_TYPE_BASE, PNG_FILTER_SUB);
  // A negative level leaves the default in place.
  if (level >= 0) png_set_compression_level(png, level);
  png_write_info(png, info);
  for (int y = 0; y < raster.Height(); ++y) {
    png_bytep out = row.data();
    for (int x = 0; x < raster.Width(); ++x) {
      // The word is taken apart into red, green and blue bytes, three per pixel, matching the
      // 8-bit RGB header.
      const uint32_t word = *raster.PixelAt(x, y);
      *out++ = static_cast<png_byte>(RasterRed(word));
      *out++ = static_cast<png_byte>(RasterGreen(word));
      *out++ = static_cast<png_byte>(RasterBlue(word));
    }
    png_write_row(png, row.data());
  }
  png_write_end(png, nullptr);
  return true;
}

// libpng and zlib: level -1 is zlib's default (6) with libpng's own filter choice; level 1 with
// the sub filter is how the tool wrote before libdeflate.
bool EncodeWithLibpng(const CRasterImage& raster, int level, bool subFilter, std::string& bytes) {
  png_structp png = png_create_write_struct(PNG_LIBPNG_VER_STRING, nullptr, nullptr, nullptr);
  if (!png) return false;
  png_infop info = png_create_info_struct(png);
  std::vector<png_byte> row(static_cast<size_t>(raster.Width()) * 3);
  bytes.clear();
  // If info could not be created, the write is skipped and the result is false.
  const bool written = info && WriteWithLibpng(png, info, raster, level, subFilter, bytes, row);
  // Reached after success and failure alike, since the error jump ends inside WriteWithLibpng.
  png_destroy_write_struct(&png, info ? &info : nullptr);
  return written;
}

// The values travel as benchmark arguments and index the labels in BM_EncodePng, so both must keep
// the same order.
enum Encoder { kTool, kToolOneThread, kZlibFastSub, kZlibDefault };

bool Encode(Encoder encoder, const CRasterImage& raster, std::string& bytes) {
  switch (encoder) {
    case kTool:
      return EncodePng(raster, bytes);
    case kToolOneThread:
      return EncodePng(raster, bytes, nullptr, 1);
    case kZlibFastSub:
      return EncodeWithLibpng(raster, 1, true, bytes);
    case kZlibDefault:
      return EncodeWithLibpng(raster, -1, false, bytes);
  }
  return false;
}

bool SamePixels(const CRasterImage& raster, const std::string& bytes) {
  PngPicture decoded;
  std::string error;
  // The sizes are compared first, so the loops below read only pixels that both pictures have.
  if (!DecodePng(bytes, decoded, error) || decoded.width != raster.Width() ||
      decoded.height != raster.Height())
    return false;
  // The mask drops the top byte of the raster's word, which the file does not store: 0xFF102030 is
  // compared as 0x102030.
  for (int y = 0; y < raster.Height(); ++y)
    for (int x = 0; x < raster.Width(); ++x)
      if (decoded.At(x, y) != (*raster.PixelAt(x, y) & 0xFFFFFFu)) return false;
  return true;
}

void BM_EncodePng(benchmark::State& state) {
  const auto encoder = static_cast<Encoder>(state.range(0));
  const CRasterImage& raster = PictureOf(static_cast<int>(state.range(1))).raster;
  std::string bytes;
  // Runs once per call and outside the timing; a mismatch skips the benchmark instead of giving a
  // time for a wrong file.
  if (!Encode(encoder, raster, bytes) || !SamePixels(raster, bytes)) {
    state.SkipWithError("the file does not decode to the raster's pixels");
    return;
  }
  for (auto _ : state) {
    // The result is not checked again, as the same raster has just been encoded and compared.
    Encode(encoder, raster, bytes);
    benchmark::DoNotOptimize(bytes.data());
  }
  // Size of the last file, to set the compression beside the time.
  state.counters["bytes"] = static_cast<double>(bytes.size());
  const char* const labels[] = {"the tool: strips on up to 8 threads, zlib level 1, sub filter",
                                "the tool on one thread: libdeflate level 1, sub filter",
                                "libpng, zlib level 1, sub filter (the tool before)",
                                "libpng, zlib's default level and libpng's filters"};
  state.SetLabel(labels[encoder]);
}

// Encoder x picture (0: 800x600 Medium, 1: 1920x1080 High), each encoder in turn per picture.
BENCHMARK(BM_EncodePng)
    ->ArgNames({"encoder", "picture"})
    ->Args({kTool, 0})
    ->Args({kToolOneThread, 0})
    ->Args({kZlibFastSub, 0})
    ->Args({kZlibDefault, 0})
    ->Args({kTool, 1})
    ->Args({kToolOneThread, 1})
    ->Args({kZlibFastSub, 1})
    ->Args({kZlibDefault, 1})
    ->Unit(benchmark::kMillisecond)
    ->UseRealTime();

}  // namespace
