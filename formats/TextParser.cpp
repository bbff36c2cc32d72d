/*
 * Finds lines, words and numbers in a NUL-terminated text by moving pointers through it.
 * ReadNumbers bounds a line with LineEnd and steps along it with ReadNumber, leaving the values in
 * the shared numbers array. AllIntegral tests that array, so it must run before the next
 * ReadNumbers overwrites it.
 */
#include "formats/TextParser.h"

#include <locale.h>
#include <stdlib.h>

#include <cstring>
#include <string>

#include "core/NumericCast.h"
#include "formats/InternalFormat.h"

namespace {

bool IsDigitOrPoint(char c) { return (c >= '0' && c <= '9') || c == '.'; }

// Numbers are read with a decimal point whatever locale the host program has set.
locale_t ClassicLocale() {
  // Made once on first use and kept for the whole run. If newlocale fails it stays null, and
  // ConvertNumber falls back to atof, which follows the host's locale.
  static const locale_t classic = newlocale(LC_ALL_MASK, "C", static_cast<locale_t>(nullptr));
  return classic;
}

// The C library's decimal conversion of the characters [begin, end), stopping where they stop
// being a number, as atof does.
double ConvertNumber(const char* begin, const char* end) {
  // The copy puts a NUL at end, so the conversion cannot run on into the text behind it.
  const std::string copy(begin, end);
  const locale_t classic = ClassicLocale();
  if (!classic) return atof(copy.c_str());
  return strtod_l(copy.c_str(), nullptr, classic);
}

}  // namespace

CIfsTextParser::CIfsTextParser() : numbers(new double[kInitialCapacity]()) {}

const char* CIfsTextParser::LineStart(const char* p, const char* begin) {
  if (!p || !begin) return nullptr;
  // p counts as part of the line it is on even when it sits on that line's end.
  while (p > begin && !IsLineEnd(p[-1])) --p;
  return p;
}

const char* CIfsTextParser::LineEnd(const char* p) {
  if (!p) return nullptr;
  while (!IsLineEnd(*p)) ++p;
  return p;
}

// CR and LF are skipped as one run, so CRLF counts as a single break; a line of blanks still
// counts as a line.
const char* CIfsTextParser::NextLine(const char* p) {
  p = LineEnd(p);
  if (!p) return nullptr;
  while (*p == '\r' || *p == '\n') ++p;
  return p;
}

const char* CIfsTextParser::FindInLine(const char* p, const char* word) {
  if (!p || !word) return nullptr;
  const size_t length = std::strlen(word);
  for (const char* end = LineEnd(p); p + length <= end; ++p) {
    if (std::strncmp(p, word, length) == 0) return p;
  }
  return nullptr;
}

const char* CIfsTextParser::ReadNumber(const char* from, const char* to, double* out) {
  if (!from || !to) return nullptr;
  const char* start = from;
  while (start < to && !IsDigitOrPoint(*start)) ++start;
  if (start >= to) return nullptr;
  const char* end = start;
  while (end < to && IsNumberChar(*end)) ++end;
  if (out) {
    // The search starts at a digit or point, so the sign is fetched by looking back one character,
    // never before from. In "-1.5e-3," the run starts at 1, ends at the comma and gives -0.0015.
    const char* first = start;
    if (first > from && (first[-1] == '-' || first[-1] == '+')) --first;
    *out = ConvertNumber(first, end);
  }
  return end;
}

// Works in two passes: the first only counts, so the array can be sized before the second stores
// anything.
int CIfsTextParser::ReadNumbers(const char* line, int count) {
  if (!line) return 0;
  if (count <= 0) count = kNumberLimit;
  const char* end = LineEnd(line);
  int found = 0;
  for (const char* p = line; found < count; ++found) {
    p = ReadNumber(p, end, nullptr);
    if (!p) break;
  }
  // Without a limit the count stops at kNumberLimit, which is refused here with the old array
  // untouched.
  if (found == 0 || found >= kNumberLimit) return 0;
  if (found > capacity) {
    numbers.reset(new double[found]());
    capacity = found;
  }
  const char* p = line;
  for (int i = 0; i < found; ++i) p = ReadNumber(p, end, &numbers[i]);
  return found;
}

bool CIfsTextParser::AllIntegral(int count) const {
  // Keeps the loop inside the array when more numbers are asked for than it holds.
  if (count > capacity) count = capacity;
  for (int i = 0; i < count; ++i) {
    if (static_cast<double>(TruncToInt32(numbers[i])) != numbers[i]) return false;
  }
  return true;
}

CReadResult CIfsTextParser::ReadInternal(const char* text, CTile& tile) {
  // The leading :: selects the free function; the plain name would find this method.
  return ::ReadInternal(*this, text, tile);
}
