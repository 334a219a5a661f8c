// The Sun in a picture: its limb to a small fraction of a pixel.
//
// Edge points where the limb-darkened intensity falls steepest along many radial profiles,
// points on clouds, spots or the planet at the limb and off the picture left out, a robust
// fit of a circle with the flattening of the outline beside it; then the mean profile across
// the limb is fitted with a limb-darkened disk blurred by a Gaussian, which gives the blur
// and how far inside the true limb the steepest fall sits.
#pragma once

#include <array>
#include <string>
#include <vector>

#include "platform/Raster.h"

namespace measure {

struct LimbPoint {
  double x = 0, y = 0;   // on the true limb, pixels
  double angle_rad = 0;  // from the centre, raster axes (x right, y down)
  bool used = false;     // taken by the fit
};

struct Limb {
  bool found = false;
  std::string reason;  // why not, when not found
  double cx = 0, cy = 0, radius = 0;  // the true limb, pixels (raster axes)
  double sigma_cx = 0, sigma_cy = 0, sigma_radius = 0;
  double blur_px = 0;          // the Gaussian sigma of the picture's blur, pixels
  double edge_offset_px = 0;   // the true limb minus the circle of steepest fall, pixels
  double flattening = 0, flattening_sigma = 0;  // 1 - b/a of the outline
  double major_axis_rad = 0;   // direction of its longer axis, raster angle
  double in_view = 0;          // part of the limb inside the picture, 0 to 1
  int profiles = 0, used = 0;  // radial profiles taken, and used by the fit
  double scatter_px = 0;       // robust scatter of the edge points about the fit
  // The undimmed, unblurred disk above the sky: a0 + a1 mu + a2 mu^2 (mu the cosine of the
  // angle from the disk's centre), over the sky level.
  double sky = 0;
  std::array<double, 3> darkening{};
  std::vector<LimbPoint> points;

  // The model's brightness above the sky at a pixel (0 off the disk).
  double Brightness(double x, double y) const;
};

// Finds the Sun and fits its limb; `found` false with the reason when there is no Sun, or
// less than 40 % of its limb lies in the picture, or too little of it is clear.
Limb FindLimb(const platform::Raster& picture);

// The limb fitted again without the edge points near a disk (the planet at the limb).
void RefitWithout(Limb& limb, double x, double y, double radius);

}  // namespace measure
