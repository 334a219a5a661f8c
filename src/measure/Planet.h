// The planet in a picture: the dark round disk of the expected size anywhere on the Sun, told
// from sunspots by size, roundness, darkness and a clear rim, its centre from a fit of a dark
// disk blurred as the picture is.
#pragma once

#include <string>
#include <vector>

#include "measure/Limb.h"
#include "platform/Raster.h"

namespace measure {

// A dark feature found on the disk, and why it is or is not the planet.
struct DarkSpot {
  double x = 0, y = 0, radius_px = 0;  // centroid and the radius of a disk of its area
  double roundness = 0;                // minor over major axis of its second moments
  double darkness = 0;                 // its darkest level against the disk around it
  std::string passed_over;             // why it is not the planet; empty for the planet
};

struct Planet {
  bool found = false;
  std::string reason;
  double cx = 0, cy = 0, radius = 0;  // pixels, raster axes
  double sigma_cx = 0, sigma_cy = 0;
  double blur_px = 0;
  double level = 0;  // its own brightness against the disk around it
  std::vector<DarkSpot> spots;  // everything dark that was looked at, the planet included
};

// `expected_radius_px`: the planet's radius for this picture, from the fitted limb and the
// ephemeris's ratio of the two radii.
Planet FindPlanet(const platform::Raster& picture, const Limb& limb, double expected_radius_px);

}  // namespace measure
