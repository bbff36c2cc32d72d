#pragma once
// The text buffer every tile text is assembled in, with the number rule all formats share.
#include <string>

#include "core/Matrix2.h"

class CIfsTextWriter {
 public:
  std::string text;  // the buffer; its size is the length written so far
  char separator = ',';
  char numberFormat[6] = "%.6f";
  char lineEnd[3] = "\r\n";

  CIfsTextWriter& AppendText(const char* s);
  CIfsTextWriter& AppendChar(char c);
  CIfsTextWriter& AppendInt(int value);
  CIfsTextWriter& AppendReal(double value);
  // As AppendReal, with that many decimals instead of the number format's.
  CIfsTextWriter& AppendRealDecimals(double value, int decimals);
  CIfsTextWriter& AppendMatrix(const CMatrix2& m);
  CIfsTextWriter& AppendLineEnd() { return AppendText(lineEnd); }
  int Length() const { return static_cast<int>(text.size()); }
};
