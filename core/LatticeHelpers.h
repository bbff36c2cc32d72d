#pragma once
// Lattice number systems found from map lists: powers, a common expansion, the group generated
// by the maps' rotational parts, and the group of a system read from text.
//
// The map lists are walked in list order and only the plane matrix of each map's geometry, its
// power (read and written) and its ratio (scratch of AssignPowers) are used.
#include "core/Catalogue.h"
#include "core/Matrix2.h"

struct CIfsMap;

// Gives every map an integer power so that all |det m| are integer powers of one determinant.
// On failure the powers may be partly rewritten and the ratios hold logarithms.
bool AssignPowers(CIfsMap* maps, double tolerance);
// An expansion of power 1 from which every map's matrix is a power times a group part.
bool RootExpansion(CIfsMap* maps, CMatrix2& out);
// The common digit count of the maps, or 0 when they do not look like a lattice IFS.
int CommonDigitCount(CIfsMap* maps, double tolerance);
// Trace and determinant test for an expanding integer matrix (only the upper bound on the trace).
bool IsExpandingPoly(int determinant, int trace);
// A whole candidate number system from plane maps; the candidate's kind is left as it was.
// work, when given, grows by the number of matrix comparisons the group closure made.
bool DeriveCandidate(CTileCandidate& candidate, CIfsMap* maps, double tolerance,
                     long long* work = nullptr);
// Group order and tolerance from the candidate's rotation and reflection.
void ClassifyGroup(CTileCandidate& candidate);
