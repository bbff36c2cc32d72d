#pragma once
// Where and why the internal-format reader gave up on a text, for the Build error box: the reader
// itself says only yes or no, so its steps are retraced here in its own order.
#include <string>

struct CReadFailure {
  // Byte offset into the text where reading stopped, and the same place as a line and column
  // (both counted from 1, columns in characters of the line).
  int offset = 0;
  int line = 1;
  int column = 1;
  int length = 0;  // characters to select from offset (the offending line); 0 at the text's end
  std::string why;
};

// For a text that ReadInternal refuses: the first step it fails at.
CReadFailure DiagnoseInternalText(const std::string& text);
