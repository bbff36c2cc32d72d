#include "formats/TextParser.h"

#include "formats/InternalFormat.h"

CIfsTextParser::CIfsTextParser() : numbers(new double[kInitialCapacity]()) {}

const char* CIfsTextParser::LineStart(const char* p, const char*) { return p; }
const char* CIfsTextParser::LineEnd(const char* p) { return p; }
const char* CIfsTextParser::NextLine(const char* p) { return p; }
const char* CIfsTextParser::FindInLine(const char*, const char*) { return nullptr; }
const char* CIfsTextParser::ReadNumber(const char*, const char*, double*) { return nullptr; }
int CIfsTextParser::ReadNumbers(const char*, int) { return 0; }
bool CIfsTextParser::AllIntegral(int) const { return true; }
int CIfsTextParser::ReadInternal(const char* text, CTile& tile) {
  return ::ReadInternal(*this, text, tile);
}
