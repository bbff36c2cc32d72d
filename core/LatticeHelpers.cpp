#include "core/LatticeHelpers.h"

#include <cmath>

#include "core/Tile.h"

bool AssignPowers(CIfsMap*, double) { return false; }
bool RootExpansion(CIfsMap*, CMatrix2&) { return false; }
int CommonDigitCount(CIfsMap*, double) { return 0; }

bool IsExpandingPoly(int determinant, int trace) {
  if (determinant > -2 && determinant < 2) return false;
  if (determinant > 0) return trace <= determinant;
  return trace <= -determinant - 2;
}

bool DeriveCandidate(CTileCandidate&, CIfsMap*, double) { return false; }

void ClassifyGroup(CTileCandidate& candidate) {
  const double t = candidate.rotation.Trace();
  const double q = candidate.rotation.Det();
  candidate.order = -1;
  candidate.tolerance = 0.0;
  if (t == 1) candidate.order = 6;
  if (t == -1) candidate.order = 3;
  if (t == 0) candidate.order = 4;
  if (t == 2) candidate.order = 1;
  if (t == -2) candidate.order = 2;
  if (candidate.order < 0) {
    double deviation = 0.0;
    if (t >= 2) {
      candidate.order = 1;
      deviation = t - 2;
    } else if (t > -2) {
      const double x = 6.283185307179586 / std::fabs(std::acos(t / 2));
      candidate.order = RoundHalfAway(x);
      deviation = std::fabs(x - candidate.order);
    } else if (t <= -2) {
      candidate.order = 2;
      deviation = -(t + 2);
    } else {
      // NaN trace: no rotation group can be read from it.
      candidate.order = 1;
      deviation = INFINITY;
    }
    candidate.tolerance = deviation;
    if (std::fabs(1 - q) > candidate.tolerance) candidate.tolerance = std::fabs(1 - q);
  }
  if (candidate.reflection.Det() < 0) candidate.order = -candidate.order;
}
