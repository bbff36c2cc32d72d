#include "cli/PngWriter.h"

#include <libdeflate.h>
#include <sched.h>
#include <zlib.h>

#include <algorithm>
#include <cstdint>
#include <limits>
#include <memory>
#include <new>
#include <thread>
#include <vector>

#include "render/RasterImage.h"

namespace {

// libdeflate's fastest level: lossless, some three times quicker than zlib's, and small for
// these pictures of flat backgrounds and dithered colour.
constexpr int kDeflateLevel = 1;
constexpr uint8_t kFilterSub = 1;
constexpr int kMaxPngThreads = 8;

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
void FilterRows(const CRasterImage& raster, int firstRow, int rows, uint8_t* out) {
  const int width = raster.Width();
  for (int y = firstRow; y < firstRow + rows; ++y) {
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

// Rows a strip of the picture holds at least when it is deflated on a thread of its own.
constexpr int kStripRows = 64;

int UsableCores() {
  cpu_set_t set;
  CPU_ZERO(&set);
  if (sched_getaffinity(0, sizeof set, &set) != 0) return 1;
  return CPU_COUNT(&set);
}

// One strip as raw deflate blocks: ended by an empty stored block (byte-aligned, not final), so
// that the next strip's blocks follow; the last strip's blocks end the stream. Each strip starts
// with an empty window, which costs a few bytes at its top and nothing else.
struct Strip {
  const CRasterImage* raster = nullptr;
  int firstRow = 0;
  int rows = 0;
  uint8_t* in = nullptr;  // where the strip's filtered rows go
  size_t inBytes = 0;
  bool last = false;
  std::unique_ptr<uint8_t[]> out;
  size_t outBytes = 0;
  uint32_t adler = 1;
  bool ok = false;
  bool noMemory = false;

  void Deflate() {
    FilterRows(*raster, firstRow, rows, in);
    z_stream z{};
    if (deflateInit2(&z, kDeflateLevel, Z_DEFLATED, -15, 8, Z_DEFAULT_STRATEGY) != Z_OK) {
      noMemory = true;
      return;
    }
    const size_t bound = deflateBound(&z, static_cast<uLong>(inBytes)) + 16;
    out.reset(new (std::nothrow) uint8_t[bound]);
    if (!out) {
      noMemory = true;
      deflateEnd(&z);
      return;
    }
    z.next_in = const_cast<Bytef*>(in);
    z.avail_in = static_cast<uInt>(inBytes);
    z.next_out = out.get();
    z.avail_out = static_cast<uInt>(bound);
    const int status = deflate(&z, last ? Z_FINISH : Z_SYNC_FLUSH);
    ok = z.avail_in == 0 && (last ? status == Z_STREAM_END : status == Z_OK);
    outBytes = bound - z.avail_out;
    deflateEnd(&z);
    adler = static_cast<uint32_t>(adler32(1, in, static_cast<uInt>(inBytes)));
  }
};

// The zlib stream of the filtered rows, deflated in strips of rows on several threads.
bool DeflateInStrips(const CRasterImage& raster, uint8_t* filtered, size_t rowBytes, int strips,
                     std::unique_ptr<uint8_t[]>& deflated, size_t& deflatedBytes, bool& noMemory) {
  std::vector<Strip> parts(static_cast<size_t>(strips));
  const int height = raster.Height();
  int row = 0;
  for (int k = 0; k < strips; ++k) {
    const int rows = (height - row) / (strips - k);
    Strip& p = parts[static_cast<size_t>(k)];
    p.raster = &raster;
    p.firstRow = row;
    p.rows = rows;
    p.in = filtered + static_cast<size_t>(row) * rowBytes;
    p.inBytes = static_cast<size_t>(rows) * rowBytes;
    p.last = k == strips - 1;
    row += rows;
  }
  std::vector<std::thread> threads;
  for (size_t k = 1; k < parts.size(); ++k) {
    try {
      threads.emplace_back([&part = parts[k]] { part.Deflate(); });
    } catch (...) {
      // No thread to be had: the strip is done on this one.
      parts[k].Deflate();
    }
  }
  parts[0].Deflate();
  for (std::thread& t : threads) t.join();
  size_t total = 2 + 4;
  uint32_t adler = 1;
  for (const Strip& p : parts) {
    if (p.noMemory) noMemory = true;
    if (!p.ok) return false;
    total += p.outBytes;
    adler = static_cast<uint32_t>(adler32_combine(adler, p.adler, static_cast<z_off_t>(p.inBytes)));
  }
  deflated.reset(new (std::nothrow) uint8_t[total]);
  if (!deflated) {
    noMemory = true;
    return false;
  }
  uint8_t* out = deflated.get();
  // The zlib header of a 32 KiB window at the fastest level: 0x78 0x01 (a multiple of 31).
  *out++ = 0x78;
  *out++ = 0x01;
  for (const Strip& p : parts) {
    std::copy(p.out.get(), p.out.get() + p.outBytes, out);
    out += p.outBytes;
  }
  *out++ = static_cast<uint8_t>(adler >> 24);
  *out++ = static_cast<uint8_t>(adler >> 16);
  *out++ = static_cast<uint8_t>(adler >> 8);
  *out++ = static_cast<uint8_t>(adler);
  deflatedBytes = total;
  return true;
}

}  // namespace

bool EncodePng(const CRasterImage& raster, std::string& bytes, bool* outOfMemory, int threads) {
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
  // One IDAT chunk holds the whole stream; its length must fit 31 bits.
  if (filteredBytes > 0x7FFF0000u) return false;
  std::unique_ptr<uint8_t[]> filtered(new (std::nothrow) uint8_t[filteredBytes]);
  if (!filtered) return noMemory();
  std::unique_ptr<uint8_t[]> deflated;
  size_t deflatedBytes = 0;
  if (threads <= 0) threads = std::min(kMaxPngThreads, UsableCores());
  const int strips = std::min(threads, height / kStripRows);
  if (strips > 1) {
    // libdeflate writes whole streams only, so strips on several threads go through zlib.
    bool short_ = false;
    if (!DeflateInStrips(raster, filtered.get(), rowBytes, strips, deflated, deflatedBytes, short_))
      return short_ ? noMemory() : false;
  } else {
    FilterRows(raster, 0, height, filtered.get());
    std::unique_ptr<libdeflate_compressor, CompressorFree> compressor(
        libdeflate_alloc_compressor(kDeflateLevel));
    if (!compressor) return noMemory();
    const size_t bound = libdeflate_zlib_compress_bound(compressor.get(), filteredBytes);
    deflated.reset(new (std::nothrow) uint8_t[bound]);
    if (!deflated) return noMemory();
    deflatedBytes = libdeflate_zlib_compress(compressor.get(), filtered.get(), filteredBytes,
                                             deflated.get(), bound);
    if (deflatedBytes == 0) return false;
  }
  filtered.reset();
  if (deflatedBytes > 0x7FFFFFFFu) return false;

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
