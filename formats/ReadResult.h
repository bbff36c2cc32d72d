#pragma once
// What a reader says of a text: read, or where and why it stopped.
#include <string>

struct CReadResult {
  bool ok = false;
  // Byte offset into the text where reading stopped, and the same place as a line and column
  // (both counted from 1, columns in characters of the line).
  int offset = 0;
  int line = 1;
  int column = 1;
  int length = 0;  // characters to select from offset (the offending line); 0 at the text's end
  std::string why;
};

CReadResult ReadSucceeded();
// A failure at p in text (null: at the text's end), with the line and column counted from the
// text's start.
CReadResult ReadStoppedAt(const char* text, const char* p, std::string why);
// "reading stopped at line L, column C: why", as messages put it.
std::string ReadStopText(const CReadResult& result);
