#pragma once
// The raster as a PNG file's bytes: 8-bit RGB, the sub filter, deflated in strips of rows on
// several threads (zlib) or in one piece (libdeflate).
#include <string>

class CRasterImage;

// False when the encoder fails: out of memory (then *outOfMemory is set) or a picture too large
// for one PNG chunk. threads: at most that many (0: one per usable core, at most 8); a picture
// of one strip of rows, or one thread, is deflated in one piece.
bool EncodePng(const CRasterImage& raster, std::string& bytes, bool* outOfMemory = nullptr,
               int threads = 0);
