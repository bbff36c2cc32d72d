/*
 * Turns the bytes of a PNG held in memory into rows of RGB bytes that a test can sample pixel by
 * pixel. The decoder walks the chunks, joins their compressed data into one stream, inflates it,
 * then undoes the row filters and drops any alpha. Inflation draws on one bit reader, from which
 * the Huffman tables decode their symbols. The reader's failure flag stays set, so running out of
 * input can be tested after several reads instead of after each.
 */
#pragma once
// A small PNG reader for the tests: 8-bit RGB or RGBA, not interlaced. Enough to look at the
// pictures quiltor-cli writes without linking an image library into the engine tests.
#include <algorithm>
#include <cstdint>
#include <cstdlib>
#include <string>
#include <vector>

struct PngPicture {
  int width = 0;
  int height = 0;
  std::vector<uint8_t> rgb;  // 3 bytes a pixel, rows from the top

  // x and y must lie inside the picture; nothing is checked here. A pixel stored as 18, 52, 86
  // gives 0x123456.
  uint32_t At(int x, int y) const {  // 0xRRGGBB
    const size_t i = (static_cast<size_t>(y) * width + x) * 3;
    return (static_cast<uint32_t>(rgb[i]) << 16) | (static_cast<uint32_t>(rgb[i + 1]) << 8) |
           rgb[i + 2];
  }
};

namespace png_reader {

// Hands out bits from the lowest of each byte upwards. The bytes are not copied, so they must
// outlive the reader.
class BitReader {
 public:
  BitReader(const uint8_t* data, size_t size) : p(data), n(size) {}
  // Loads a byte only while fewer than k bits are in hand, so less than one byte is left over
  // afterwards. From 0xB4 (10110100), Bits(3) gives 4 and then Bits(2) gives 2. At the end of the
  // input it returns 0, which is also a valid value: callers must look at ok.
  int Bits(int k) {
    while (count < k) {
      if (pos >= n) {
        ok = false;
        return 0;
      }
      buffer |= static_cast<uint32_t>(p[pos++]) << count;
      count += 8;
    }
    const int v = static_cast<int>(buffer & ((1u << k) - 1));
    buffer >>= k;
    count -= k;
    return v;
  }
  // What is buffered is just the rest of a byte already taken from the input, so dropping it
  // leaves pos at the next whole byte.
  void AlignToByte() {
    buffer = 0;
    count = 0;
  }
  bool Byte(uint8_t& out) {
    if (pos >= n) return ok = false;
    out = p[pos++];
    return true;
  }
  bool ok = true;

 private:
  const uint8_t* p;
  size_t n;
  size_t pos = 0;
  uint32_t buffer = 0;
  int count = 0;
};

// A canonical code kept without its code words: the number of codes of each length, and the
// symbols sorted by length, then by value. Lengths 2, 1, 3, 3 for symbols 0 to 3 give the order 1,
// 0, 2, 3.
struct Huffman {
  int counts[16] = {};
  std::vector<int> symbols;

  bool Build(const int* lengths, int n) {
    for (int& c : counts) c = 0;
    for (int i = 0; i < n; ++i) ++counts[lengths[i]];
    // Length 0 marks an unused symbol; counted, these would shift the offsets of all the real
    // ones.
    counts[0] = 0;
    int offsets[16] = {};
    for (int len = 1; len < 16; ++len) offsets[len] = offsets[len - 1] + counts[len - 1];
    symbols.assign(static_cast<size_t>(n), 0);
    for (int i = 0; i < n; ++i) {
      if (lengths[i]) symbols[static_cast<size_t>(offsets[lengths[i]]++)] = i;
    }
    return true;
  }
  // Adds one bit at a time; first is the lowest code of the current length and index the place of
  // its symbol. With lengths 2, 1, 3, 3 the bits 1, 1, 0 reach length 3 with code 6, first 6 and
  // index 2, which gives symbol 2. A code can still match on the zero bit of an exhausted reader,
  // so callers check ok as well as -1.
  int Decode(BitReader& in) const {
    int code = 0;
    int first = 0;
    int index = 0;
    for (int len = 1; len < 16; ++len) {
      code |= in.Bits(1);
      const int count = counts[len];
      if (code - count < first) return symbols[static_cast<size_t>(index + (code - first))];
      index += count;
      first = (first + count) << 1;
      code <<= 1;
      if (!in.ok) return -1;
    }
    return -1;
  }
};

// Appends to the output of the earlier blocks, so a copy may reach back into them.
inline bool InflateBlock(BitReader& in, std::vector<uint8_t>& out, const Huffman& lit,
                         const Huffman& dist) {
  static const int kLengthBase[] = {3,  4,  5,  6,  7,  8,  9,  10, 11,  13,  15,  17,  19,  23, 27,
                                    31, 35, 43, 51, 59, 67, 83, 99, 115, 131, 163, 195, 227, 258};
  static const int kLengthExtra[] = {0, 0, 0, 0, 0, 0, 0, 0, 1, 1, 1, 1, 2, 2, 2,
                                     2, 3, 3, 3, 3, 4, 4, 4, 4, 5, 5, 5, 5, 0};
  static const int kDistBase[] = {1,    2,    3,    4,    5,    7,    9,    13,    17,    25,
                                  33,   49,   65,   97,   129,  193,  257,  385,   513,   769,
                                  1025, 1537, 2049, 3073, 4097, 6145, 8193, 12289, 16385, 24577};
  static const int kDistExtra[] = {0, 0, 0, 0, 1, 1, 2, 2,  3,  3,  4,  4,  5,  5,  6,
                                   6, 7, 7, 8, 8, 9, 9, 10, 10, 11, 11, 12, 12, 13, 13};
  for (;;) {
    const int symbol = lit.Decode(in);
    if (symbol < 0 || !in.ok) return false;
    if (symbol < 256) {
      out.push_back(static_cast<uint8_t>(symbol));
    } else if (symbol == 256) {
      return true;
    } else {
      const int l = symbol - 257;
      if (l >= 29) return false;
      // Symbol 266 has l = 9: base 13 and one extra bit, so a length of 13 or 14. The extra bits
      // must be read before the distance code that follows them.
      const int length = kLengthBase[l] + in.Bits(kLengthExtra[l]);
      const int d = dist.Decode(in);
      if (d < 0 || d >= 30) return false;
      const size_t distance = static_cast<size_t>(kDistBase[d] + in.Bits(kDistExtra[d]));
      if (!in.ok || distance > out.size()) return false;
      // Byte by byte, because a copy may overlap what it writes: distance 1 and length 5 repeat
      // the last byte five times.
      for (int i = 0; i < length; ++i) out.push_back(out[out.size() - distance]);
    }
  }
}

// zlib stream (header, deflate data; the checksum is not checked).
inline bool Inflate(const std::vector<uint8_t>& z, std::vector<uint8_t>& out) {
  if (z.size() < 2) return false;
  BitReader in(z.data() + 2, z.size() - 2);
  int last = 0;
  do {
    last = in.Bits(1);
    const int type = in.Bits(2);
    if (type == 0) {
      in.AlignToByte();
      uint8_t b[4];
      for (uint8_t& x : b) {
        if (!in.Byte(x)) return false;
      }
      const int len = b[0] | (b[1] << 8);
      for (int i = 0; i < len; ++i) {
        uint8_t x;
        if (!in.Byte(x)) return false;
        out.push_back(x);
      }
    } else if (type == 1) {
      // The fixed code has no table in the stream. Its 288 literal and length symbols include two
      // that InflateBlock rejects.
      int lengths[288 + 30];
      for (int i = 0; i < 144; ++i) lengths[i] = 8;
      for (int i = 144; i < 256; ++i) lengths[i] = 9;
      for (int i = 256; i < 280; ++i) lengths[i] = 7;
      for (int i = 280; i < 288; ++i) lengths[i] = 8;
      for (int i = 0; i < 30; ++i) lengths[288 + i] = 5;
      Huffman lit, dist;
      lit.Build(lengths, 288);
      dist.Build(lengths + 288, 30);
      if (!InflateBlock(in, out, lit, dist)) return false;
    } else if (type == 2) {
      const int nlen = in.Bits(5) + 257;
      const int ndist = in.Bits(5) + 1;
      const int ncode = in.Bits(4) + 4;
      static const int kOrder[19] = {16, 17, 18, 0, 8,  7, 9,  6, 10, 5,
                                     11, 4,  12, 3, 13, 2, 14, 1, 15};
      // Lengths the stream leaves out stay 0, that is, unused.
      int codeLengths[19] = {};
      for (int i = 0; i < ncode; ++i) codeLengths[kOrder[i]] = in.Bits(3);
      Huffman lencode;
      lencode.Build(codeLengths, 19);
      // Holds the largest case, 288 + 32. Both tables are read as one run, since a repeat may
      // cross from the first into the second.
      int lengths[320] = {};
      int index = 0;
      while (index < nlen + ndist) {
        int symbol = lencode.Decode(in);
        if (symbol < 0 || !in.ok) return false;
        if (symbol < 16) {
          lengths[index++] = symbol;
        } else {
          int repeat = 0;
          int value = 0;
          if (symbol == 16) {
            if (index == 0) return false;
            value = lengths[index - 1];
            repeat = 3 + in.Bits(2);
          } else if (symbol == 17) {
            repeat = 3 + in.Bits(3);
          } else {
            repeat = 11 + in.Bits(7);
          }
          if (index + repeat > nlen + ndist) return false;
          while (repeat--) lengths[index++] = value;
        }
      }
      Huffman lit, dist;
      lit.Build(lengths, nlen);
      dist.Build(lengths + nlen, ndist);
      if (!InflateBlock(in, out, lit, dist)) return false;
    } else {
      return false;
    }
    if (!in.ok) return false;
  } while (!last);
  return true;
}

inline uint32_t Be32(const uint8_t* p) {
  return (static_cast<uint32_t>(p[0]) << 24) | (static_cast<uint32_t>(p[1]) << 16) |
         (static_cast<uint32_t>(p[2]) << 8) | p[3];
}

}  // namespace png_reader

// Decodes PNG bytes; false (with a reason) for anything this reader does not handle.
inline bool DecodePng(const std::string& bytes, PngPicture& picture, std::string& error) {
  using namespace png_reader;
  const auto* data = reinterpret_cast<const uint8_t*>(bytes.data());
  static const uint8_t kSignature[8] = {0x89, 'P', 'N', 'G', '\r', '\n', 0x1A, '\n'};
  if (bytes.size() < 8 || !std::equal(kSignature, kSignature + 8, data)) {
    error = "not a PNG signature";
    return false;
  }
  size_t pos = 8;
  int colourType = -1;
  std::vector<uint8_t> z;
  bool ended = false;
  // Each chunk takes 12 bytes besides its body: length and type before it, a checksum after it.
  // Types not named below are skipped.
  while (pos + 12 <= bytes.size() && !ended) {
    const uint32_t length = Be32(data + pos);
    const std::string type(bytes, pos + 4, 4);
    if (pos + 12 + length > bytes.size()) break;
    const uint8_t* body = data + pos + 8;
    if (type == "IHDR") {
      picture.width = static_cast<int>(Be32(body));
      picture.height = static_cast<int>(Be32(body + 4));
      colourType = body[9];
      if (body[8] != 8 || (colourType != 2 && colourType != 6) || body[12] != 0) {
        error = "unsupported IHDR: depth " + std::to_string(body[8]) + " colour type " +
                std::to_string(colourType) + " interlace " + std::to_string(body[12]);
        return false;
      }
    } else if (type == "IDAT") {
      // The bodies form one zlib stream that may be split anywhere, so they are joined before
      // inflating.
      z.insert(z.end(), body, body + length);
    } else if (type == "IEND") {
      ended = true;
    }
    pos += 12 + length;
  }
  if (!ended || colourType < 0) {
    error = "truncated PNG";
    return false;
  }
  std::vector<uint8_t> raw;
  if (!Inflate(z, raw)) {
    error = "bad image data";
    return false;
  }
  const int bpp = colourType == 6 ? 4 : 3;
  const size_t stride = static_cast<size_t>(picture.width) * bpp;
  // Every row has one filter byte ahead of its pixels: 10 RGBA pixels take 41 bytes.
  if (raw.size() < (stride + 1) * picture.height) {
    error = "short image data";
    return false;
  }
  // The row above the first counts as zeros.
  std::vector<uint8_t> prior(stride, 0);
  std::vector<uint8_t> line(stride);
  picture.rgb.assign(static_cast<size_t>(picture.width) * picture.height * 3, 0);
  for (int y = 0; y < picture.height; ++y) {
    const uint8_t* row = raw.data() + y * (stride + 1);
    const int filter = row[0];
    for (size_t i = 0; i < stride; ++i) {
      // a is the byte one pixel to the left, b the one above, c the one above a. They are restored
      // values, so bytes and rows must be done in order.
      const int a = i >= static_cast<size_t>(bpp) ? line[i - bpp] : 0;
      const int b = prior[i];
      const int c = i >= static_cast<size_t>(bpp) ? prior[i - bpp] : 0;
      int predictor = 0;
      switch (filter) {
        case 0:
          predictor = 0;
          break;
        case 1:
          predictor = a;
          break;
        case 2:
          predictor = b;
          break;
        case 3:
          predictor = (a + b) / 2;
          break;
        case 4: {
          const int p = a + b - c;
          const int pa = std::abs(p - a), pb = std::abs(p - b), pc = std::abs(p - c);
          // Ties go to a, then b. For a = 10, b = 20, c = 15, p is 15 and c is nearest, so 15 is
          // predicted.
          predictor = (pa <= pb && pa <= pc) ? a : (pb <= pc ? b : c);
          break;
        }
        default:
          error = "bad filter";
          return false;
      }
      // The sum wraps at 256: 250 + 10 gives 4.
      line[i] = static_cast<uint8_t>(row[1 + i] + predictor);
    }
    // Alpha is dropped only here, as the filters need it in line and prior.
    for (int x = 0; x < picture.width; ++x) {
      for (int k = 0; k < 3; ++k) {
        picture.rgb[(static_cast<size_t>(y) * picture.width + x) * 3 + k] = line[x * bpp + k];
      }
    }
    prior = line;
  }
  return true;
}
