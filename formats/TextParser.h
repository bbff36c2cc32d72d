#pragma once
// The reader object: its number array and the line and number primitives both readers stand on.
//
// Positions are pointers into a NUL-terminated text; a null position given in yields a null
// result. The primitives never write into the text.
#include <memory>

#include "formats/ReadResult.h"

class CTile;

class CIfsTextParser {
 public:
  static constexpr int kInitialCapacity = 10;
  // A line with this many numbers or more reads as a line without numbers.
  static constexpr int kNumberLimit = 200000;

  std::unique_ptr<double[]> numbers;  // what the last ReadNumbers read, in text order
  int capacity = kInitialCapacity;

  CIfsTextParser();

  static bool IsLineEnd(char c) { return c == '\r' || c == '\n' || c == '\0'; }
  static bool IsBlank(char c) { return c == ' ' || c == '\t'; }
  static bool IsNumberChar(char c) {
    return (c >= '0' && c <= '9') || c == '.' || c == 'e' || c == 'E' || c == '-' || c == '+';
  }

  // Start of the line that contains p, never before begin.
  static const char* LineStart(const char* p, const char* begin);
  // The first line-end character (CR, LF or the terminating NUL) at or after p.
  static const char* LineEnd(const char* p);
  // The start of the next non-empty line after the one at p, or the terminating NUL.
  static const char* NextLine(const char* p);
  // The first occurrence of word between p and the end of its line, or null.
  static const char* FindInLine(const char* p, const char* word);
  // The first number in [from, to): the position after it, or null when there is none. With
  // out, its value (taking a sign written directly before it) is stored there.
  static const char* ReadNumber(const char* from, const char* to, double* out);

  // Reads the numbers of the line at line into numbers, at most count of them (0: no limit);
  // returns how many were read.
  int ReadNumbers(const char* line, int count);
  // Each of the first count numbers equals its truncation to a 32-bit int.
  bool AllIntegral(int count) const;

  // The internal-format reader (formats/InternalFormat.h).
  CReadResult ReadInternal(const char* text, CTile& tile);
};
