/*
 * Builds text by appending to one string, with each call returning the writer so that calls chain.
 * A real equal to its 32-bit truncation is written as an integer, and other reals are printed with
 * decimals while the thread's locale is switched for that one call.
 */
#include "formats/TextWriter.h"

#include <locale.h>

#include <algorithm>
#include <cstdio>

#include "core/NumericCast.h"

namespace {

// Reals are written with a decimal point whatever locale the host program has set.
locale_t ClassicLocale() {
  static const locale_t classic = newlocale(LC_ALL_MASK, "C", static_cast<locale_t>(nullptr));
  return classic;
}

}  // namespace

CIfsTextWriter& CIfsTextWriter::AppendText(const char* s) {
  if (s) text += s;
  return *this;
}

CIfsTextWriter& CIfsTextWriter::AppendChar(char c) {
  text += c;
  return *this;
}

CIfsTextWriter& CIfsTextWriter::AppendInt(int value) {
  // The longest value, -2147483648, takes 11 characters and a NUL.
  char scratch[16];
  const int n = std::snprintf(scratch, sizeof scratch, "%d", value);
  if (n > 0) text.append(scratch, static_cast<size_t>(n));
  return *this;
}

CIfsTextWriter& CIfsTextWriter::AppendReal(double value) {
  const int truncated = TruncToInt32(value);
  // 3.0 becomes "3" and 2.5 becomes "2.500000" under the default format.
  if (static_cast<double>(truncated) == value) return AppendInt(truncated);
  // The largest double printed with six decimals takes 316 characters.
  char scratch[400];
  const locale_t classic = ClassicLocale();
  // uselocale affects the calling thread alone, and the previous locale must be put back after
  // printing or the host's own formatting would change.
  const locale_t previous = classic ? uselocale(classic) : static_cast<locale_t>(nullptr);
#pragma GCC diagnostic push
#pragma GCC diagnostic ignored "-Wformat-nonliteral"
  const int n = std::snprintf(scratch, sizeof scratch, numberFormat, value);
#pragma GCC diagnostic pop
  if (classic) uselocale(previous);
  // snprintf returns the length it wanted, which can exceed the array, so at most 399 characters
  // are appended and the NUL is left out.
  if (n > 0) text.append(scratch, static_cast<size_t>(n) < sizeof scratch ? n : sizeof scratch - 1);
  return *this;
}

CIfsTextWriter& CIfsTextWriter::AppendRealDecimals(double value, int decimals) {
  const int truncated = TruncToInt32(value);
  if (static_cast<double>(truncated) == value) return AppendInt(truncated);
  // 316 digits before the point at most, and at most 330 after it.
  char scratch[700];
  // 1000 decimals are cut to 330 so that the text fits the array. A negative count becomes 0, as
  // printf would treat it as no precision and print six.
  decimals = std::clamp(decimals, 0, 330);
  const locale_t classic = ClassicLocale();
  const locale_t previous = classic ? uselocale(classic) : static_cast<locale_t>(nullptr);
  const int n = std::snprintf(scratch, sizeof scratch, "%.*f", decimals, value);
  if (classic) uselocale(previous);
  if (n > 0) text.append(scratch, static_cast<size_t>(n) < sizeof scratch ? n : sizeof scratch - 1);
  return *this;
}

CIfsTextWriter& CIfsTextWriter::AppendMatrix(const CMatrix2& m) {
  AppendReal(m.a).AppendChar(separator).AppendReal(m.b).AppendChar(separator);
  return AppendReal(m.c).AppendChar(separator).AppendReal(m.d);
}
