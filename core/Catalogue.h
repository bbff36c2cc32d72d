#pragma once
// The catalogue of expanding integer matrices with their symmetry groups for a digit count.
#include "core/Matrix2.h"

// One lattice number system in the making: the form any system is handed to
// CNumberSystem::BuildFromCandidate in.
struct CTileCandidate {
  CMatrix2 expansion;   // E, lattice coordinates
  CMatrix2 rotation;    // S, rotation generator
  CMatrix2 reflection;  // R, identity when the group has none
  double tolerance = 0.0;
  int order = 0;  // signed group order, negative with reflections
  int kind = 0;   // 0 similarity ("S"), 1 real eigenvalues ("A"), 2 Jordan block ("J")
};

constexpr int kCatalogueCapacity = 99;

struct CCandidateCatalogue {
  CTileCandidate entries[kCatalogueCapacity];
  int count = 0;
  int similarCount = 0;

  bool Build(int digits);
};

// An integer matrix with trace t and determinant det; out is unchanged when none is found.
void MatrixForTraceDet(int det, int trace, CMatrix2& out);
