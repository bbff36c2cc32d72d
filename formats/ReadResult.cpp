/*
 * Builds the results that readers return, turning a stop pointer into a line and column by
 * rescanning the text from its start.
 */
#include "formats/ReadResult.h"

#include <cstring>
#include <utility>

#include "formats/TextParser.h"

CReadResult ReadSucceeded() {
  CReadResult result;
  result.ok = true;
  return result;
}

CReadResult ReadStoppedAt(const char* text, const char* p, std::string why) {
  CReadResult failure;
  if (!text) text = "";
  if (!p) p = text + std::strlen(text);
  failure.offset = static_cast<int>(p - text);
  for (const char* q = text; q < p; ++q) {
    if (*q == '\n') {
      ++failure.line;
      failure.column = 1;
    } else if (*q != '\r') {
      ++failure.column;
    }
  }
  failure.length = static_cast<int>(CIfsTextParser::LineEnd(p) - p);
  failure.why = std::move(why);
  return failure;
}

std::string ReadStopText(const CReadResult& result) {
  return "reading stopped at line " + std::to_string(result.line) + ", column " +
         std::to_string(result.column) + ": " + result.why;
}
