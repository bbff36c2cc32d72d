#pragma once
// The texts that present a catalogue entry: the short group code of the New dialog's group list
// and the description box. Shared by the desktop dialog and the command-line tool.
#include <string>

#include "core/Catalogue.h"

// Number of group elements for a signed group order: order when positive, else -2 * order.
int CandidateGroupSize(int order);

// The kind's letter: 'S' similarity, 'A' real eigenvalues, 'J' Jordan block ('?' for others).
char CandidateKindLetter(int kind);

// The group code as the group list shows it: letter and |order| followed by "+" when the group
// has reflections (order <= 0), else by one blank, e.g. "S4+", "S2 ", "A2 ".
std::string CandidateGroupText(const CTileCandidate& entry);

// The group code without its trailing blank, e.g. "S2", "S4+".
std::string CandidateGroupCode(const CTileCandidate& entry);

// A number of an entry's matrix: "%d" when it is a 32-bit integer, else "%.6f".
std::string CandidateNumberText(double x);

// The expansion as "a,b,c,d", each entry as CandidateNumberText writes it.
std::string CandidateExpansionText(const CTileCandidate& entry);

// "self-similar" for index < similarCount, else "self-affine".
const char* CandidateTileWord(const CCandidateCatalogue& catalogue, int index);

// The description box for entry index of a catalogue built for digitCount digits, three lines
// each ended by "\r\n". Empty when index names no entry (0 <= index < count).
std::string CandidateDescription(const CCandidateCatalogue& catalogue, int index, int digitCount);

// The entry the dialog preselects after the digit count changed: the first with the largest
// group; -1 for an empty catalogue.
int LargestGroupIndex(const CCandidateCatalogue& catalogue);
