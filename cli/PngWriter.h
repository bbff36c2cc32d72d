#pragma once
// The raster as a PNG file's bytes: 8-bit RGB, written with libpng for speed.
#include <string>

class CRasterImage;

// False when the encoder fails (out of memory, a size libpng refuses).
bool EncodePng(const CRasterImage& raster, std::string& bytes);
