#include <cmath>

#include "core/NumberSystem.h"
#include "core/Tile.h"

double BoxDimension(double rate, double determinant, double trace) {
  if (!(rate >= 0.00001)) return 0.0;  // also a rate that is NaN
  double discriminant = trace * trace - 4.0 * determinant;
  // Complex or equal eigenvalues: one modulus, a similarity in disguise.
  if (discriminant <= 0.00001) return -2.0 * std::log(rate) / std::log(std::fabs(determinant));
  double s = std::sqrt(discriminant);
  double r = std::fabs((std::fabs(trace) + s) / (2.0 * determinant));
  if (rate >= r) return std::log(rate) / std::log(r);
  return std::log(rate / r) / std::log(std::fabs((std::fabs(trace) - s) / (2.0 * determinant))) +
         1.0;
}

double CTile::BoundaryDimension() const {
  if (!numberSystem || !currentSet || !currentSet->component) return -1.0;
  const CMatrix2& e = numberSystem->expansion;
  return BoxDimension(currentSet->component->rate, e.Det(), e.Trace());
}
