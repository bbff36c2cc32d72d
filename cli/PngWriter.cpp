#include "cli/PngWriter.h"

#include <libdeflate.h>

#include <cstdint>
#include <limits>
#include <memory>
#include <new>

#include "render/RasterImage.h"

namespace {

// libdeflate's fastest level: lossless, some three times quicker than zlib's, and small for
// these pictures of flat backgrounds and dithered colour.
constexpr int kDeflateLevel = 1;
constexpr uint8_t kFilterSub = 1;

struct CompressorFree {
  void operator()(libdeflate_compressor* c) const { libdeflate_free_compressor(c); }
};

void PutBigEndian(std::string& out, uint32_t v) {
  out += static_cast<char>(v >> 24);
  out += static_cast<char>(v >> 16);
  out += static_cast<char>(v >> 8);
  out += static_cast<char>(v);
}

// A chunk: length, type, data, and the CRC of type and data.
void PutChunk(std::string& out, const char type[4], const uint8_t* data, size_t length) {
  PutBigEndian(out, static_cast<uint32_t>(length));
  const size_t start = out.size();
  out.append(type, 4);
  if (length) out.append(reinterpret_cast<const char*>(data), length);
  PutBigEndian(out, libdeflate_crc32(0, out.data() + start, length + 4));
}

// Each row as the sub filter writes it: a filter byte, then every channel less the same channel
// of the pixel to its left.
void FilterRows(const CRasterImage& raster, uint8_t* out) {
  const int width = raster.Width(), height = raster.Height();
  for (int y = 0; y < height; ++y) {
    const uint32_t* row = raster.PixelAt(0, y);
    *out++ = kFilterSub;
    uint8_t r0 = 0, g0 = 0, b0 = 0;
    for (int x = 0; x < width; ++x) {
      const uint32_t word = row[x];
      const auto r = static_cast<uint8_t>(RasterRed(word));
      const auto g = static_cast<uint8_t>(RasterGreen(word));
      const auto b = static_cast<uint8_t>(RasterBlue(word));
      out[0] = static_cast<uint8_t>(r - r0);
      out[1] = static_cast<uint8_t>(g - g0);
      out[2] = static_cast<uint8_t>(b - b0);
      out += 3;
      r0 = r, g0 = g, b0 = b;
    }
  }
}

}  // namespace

bool EncodePng(const CRasterImage& raster, std::string& bytes, bool* outOfMemory) {
  bytes.clear();
  if (outOfMemory) *outOfMemory = false;
  const auto noMemory = [outOfMemory] {
    if (outOfMemory) *outOfMemory = true;
    return false;
  };
  const int width = raster.Width(), height = raster.Height();
  if (width <= 0 || height <= 0) return false;
  const size_t rowBytes = 1 + 3 * static_cast<size_t>(width);
  if (rowBytes > std::numeric_limits<size_t>::max() / static_cast<size_t>(height)) return false;
  const size_t filteredBytes = rowBytes * static_cast<size_t>(height);
  std::unique_ptr<libdeflate_compressor, CompressorFree> compressor(
      libdeflate_alloc_compressor(kDeflateLevel));
  if (!compressor) return noMemory();
  std::unique_ptr<uint8_t[]> filtered(new (std::nothrow) uint8_t[filteredBytes]);
  if (!filtered) return noMemory();
  FilterRows(raster, filtered.get());
  const size_t bound = libdeflate_zlib_compress_bound(compressor.get(), filteredBytes);
  // One IDAT chunk holds the whole stream; its length must fit 31 bits.
  if (bound > 0x7FFFFFFFu - 64) return false;
  std::unique_ptr<uint8_t[]> deflated(new (std::nothrow) uint8_t[bound]);
  if (!deflated) return noMemory();
  const size_t deflatedBytes = libdeflate_zlib_compress(compressor.get(), filtered.get(),
                                                        filteredBytes, deflated.get(), bound);
  if (deflatedBytes == 0) return false;
  filtered.reset();

  // Reserved whole, so that the chunks below allocate nothing.
  std::string out;
  try {
    out.reserve(deflatedBytes + 64);
  } catch (const std::bad_alloc&) {
    return noMemory();
  }
  static constexpr char kSignature[] = "\x89PNG\r\n\x1a\n";
  out.append(kSignature, 8);
  const auto w = static_cast<uint32_t>(width), h = static_cast<uint32_t>(height);
  const uint8_t header[13] = {static_cast<uint8_t>(w >> 24),
                              static_cast<uint8_t>(w >> 16),
                              static_cast<uint8_t>(w >> 8),
                              static_cast<uint8_t>(w),
                              static_cast<uint8_t>(h >> 24),
                              static_cast<uint8_t>(h >> 16),
                              static_cast<uint8_t>(h >> 8),
                              static_cast<uint8_t>(h),
                              8,   // bits per channel
                              2,   // RGB
                              0,   // deflate
                              0,   // adaptive filtering, one filter byte per row
                              0};  // not interlaced
  PutChunk(out, "IHDR", header, sizeof header);
  PutChunk(out, "IDAT", deflated.get(), deflatedBytes);
  PutChunk(out, "IEND", nullptr, 0);
  bytes.swap(out);
  return true;
}
