/*
 * Encodes a raster as a PNG held in a string, using libpng with a memory callback in place of a
 * file. EncodePng owns the libpng structures and the row buffer, while Write makes the calls that
 * may end in a longjmp. A failed encode leaves bytes empty.
 */
#include "cli/PngWriter.h"

#include <png.h>

#include <csetjmp>
#include <cstdint>
#include <vector>

#include "render/RasterImage.h"

namespace {

// The io pointer is the string that Write registered with png_set_write_fn.
void Append(png_structp png, png_bytep data, png_size_t length) {
  auto* out = static_cast<std::string*>(png_get_io_ptr(png));
  out->append(reinterpret_cast<const char*>(data), length);
}

// Passed because, given a null flush function, libpng may fall back to its stdio default, which
// takes the io pointer for a FILE*.
void Flush(png_structp) {}

// libpng reports errors by longjmp: everything that owns memory lives outside this frame.
bool Write(png_structp png, png_infop info, const CRasterImage& raster, std::string& bytes,
           std::vector<png_byte>& row) {
  // Must come before the libpng calls below: an error in one of them resumes here with a nonzero
  // value.
  if (setjmp(png_jmpbuf(png))) return false;
  png_set_write_fn(png, &bytes, Append, Flush);
  const int width = raster.Width(), height = raster.Height();
  png_set_IHDR(png, info, static_cast<png_uint_32>(width), static_cast<png_uint_32>(height), 8,
               PNG_COLOR_TYPE_RGB, PNG_INTERLACE_NONE, PNG_COMPRESSION_TYPE_DEFAULT,
               PNG_FILTER_TYPE_DEFAULT);
  // The sub filter and zlib's fastest level: lossless, quick, and small for these pictures
  // of flat backgrounds and dithered colour.
  png_set_filter(png, PNG_FILTER_TYPE_BASE, PNG_FILTER_SUB);
  png_set_compression_level(png, 1);
  png_write_info(png, info);
  for (int y = 0; y < height; ++y) {
    // Pixel x fills bytes 3x to 3x+2, in the order red, green, blue that the header announces.
    png_bytep out = row.data();
    for (int x = 0; x < width; ++x) {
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

}  // namespace

bool EncodePng(const CRasterImage& raster, std::string& bytes) {
  if (raster.Width() <= 0 || raster.Height() <= 0) return false;
  png_structp png = png_create_write_struct(PNG_LIBPNG_VER_STRING, nullptr, nullptr, nullptr);
  if (!png) return false;
  png_infop info = png_create_info_struct(png);
  std::vector<png_byte> row(static_cast<size_t>(raster.Width()) * 3);
  bytes.clear();
  // Without an info structure Write is skipped, but png is still destroyed below.
  const bool written = info && Write(png, info, raster, bytes, row);
  png_destroy_write_struct(&png, info ? &info : nullptr);
  if (!written) bytes.clear();
  return written;
}
