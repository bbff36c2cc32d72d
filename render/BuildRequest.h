#pragma once
// What a build pass is asked to do, from the least work to the most.

enum class BuildRequest {
  kRecompose,  // recolour the cells with the current settings
  kRebuild,    // boundary (in boundary mode) and render
  kMapsMoved,  // locate the sets again, boundary and render
  kRelayout,   // digit markers, boundary and render
};
