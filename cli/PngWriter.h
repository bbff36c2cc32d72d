#pragma once
// The raster as a PNG file's bytes: 8-bit RGB, deflated with libdeflate in one piece.
#include <string>

class CRasterImage;

// False when the encoder fails: out of memory (then *outOfMemory is set) or a picture too large
// for one PNG chunk.
bool EncodePng(const CRasterImage& raster, std::string& bytes, bool* outOfMemory = nullptr);
