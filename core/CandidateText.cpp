/*
 * Turns catalogue entries into display strings and picks the entry with the largest group. The
 * sign of an entry's order drives both the group size and the "+" mark, so the two must read it
 * alike. The description combines the tile word, the matrix's trace and determinant, and the group
 * size. The functions keep no state and only read the catalogue.
 */
#include "core/CandidateText.h"

#include <cstdint>
#include <cstdio>

#include "core/NumericCast.h"

int CandidateGroupSize(int order) {
  if (order > 0) return order;
  // At -1073741823 doubling still fits, giving 2147483646; one lower would overflow an int.
  if (order < -(INT32_MAX / 2)) return INT32_MAX;  // no such group; keeps the size positive
  // Reflections double the group: -4 gives 8, while 0 stays 0.
  return -2 * order;
}

char CandidateKindLetter(int kind) {
  switch (kind) {
    case 0:
      return 'S';
    case 1:
      return 'A';
    case 2:
      return 'J';
    default:
      return '?';
  }
}

std::string CandidateGroupText(const CTileCandidate& entry) {
  // Widened to 64 bits so that negating the lowest int cannot overflow.
  const int64_t order = entry.order;
  std::string text(1, CandidateKindLetter(entry.kind));
  text += std::to_string(order < 0 ? -order : order);
  text += order <= 0 ? '+' : ' ';
  return text;
}

std::string CandidateGroupCode(const CTileCandidate& entry) {
  std::string code = CandidateGroupText(entry);
  while (!code.empty() && code.back() == ' ') code.pop_back();
  return code;
}

std::string CandidateNumberText(double x) {
  char buffer[64];
  // NaN equals nothing and so takes the "%.6f" branch; -0.0 prints as "0".
  if (static_cast<double>(TruncToInt32(x)) == x) {
    std::snprintf(buffer, sizeof buffer, "%d", TruncToInt32(x));
  } else {
    std::snprintf(buffer, sizeof buffer, "%.6f", x);
  }
  return buffer;
}

std::string CandidateExpansionText(const CTileCandidate& entry) {
  const CMatrix2& e = entry.expansion;
  return CandidateNumberText(e.a) + "," + CandidateNumberText(e.b) + "," +
         CandidateNumberText(e.c) + "," + CandidateNumberText(e.d);
}

const char* CandidateTileWord(const CCandidateCatalogue& catalogue, int index) {
  // Relies on Build writing the similar entries first; index itself is not range-checked here.
  return index < catalogue.similarCount ? "self-similar" : "self-affine";
}

std::string CandidateDescription(const CCandidateCatalogue& catalogue, int index, int digitCount) {
  if (index < 0 || index >= catalogue.count || index >= kCatalogueCapacity) return std::string();
  const CTileCandidate& entry = catalogue.entries[index];
  const int64_t t = TruncToInt32(entry.expansion.Trace());
  const int64_t d = TruncToInt32(entry.expansion.Det());
  std::string text = "Tile: ";
  text += CandidateTileWord(catalogue, index);
  text += " with " + std::to_string(digitCount) + " digits\r\n";
  text += "Char. polynomial: x^2";
  // The linear term is -T*x; a negative trace gives a positive term rather than none.
  if (t > 1) {
    // The number brings its own minus sign: trace 2 and determinant 2 give "x^2-2*x+2".
    text += std::to_string(-t) + "*x";
  } else if (t == 1) {
    text += "-x";
  } else if (t == -1) {
    text += "+x";
  } else if (t < -1) {
    // Appended piece by piece: "+" + a temporary string trips GCC 12's -Wrestrict.
    text += '+';
    text += std::to_string(-t);
    text += "*x";
  }
  if (d >= 0) text += "+";
  text += std::to_string(d) + "\r\n";
  text += "Symmetry group: " + std::to_string(CandidateGroupSize(entry.order)) + " elements\r\n";
  return text;
}

int LargestGroupIndex(const CCandidateCatalogue& catalogue) {
  int best = -1;
  int bestSize = 0;
  for (int i = 0; i < catalogue.count && i < kCatalogueCapacity; ++i) {
    const int size = CandidateGroupSize(catalogue.entries[i].order);
    // The strict comparison keeps the earliest of equals: orders 4, -4, -4 give index 1.
    if (best < 0 || size > bestSize) {
      best = i;
      bestSize = size;
    }
  }
  return best;
}
