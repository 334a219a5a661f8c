#include "analysis/Parallax.h"

#include <cmath>
#include <numbers>
#include <stdexcept>

using std::numbers::pi;

namespace {

// Geocentric position of a site in Earth radii.
TVector3 SitePosition(const TParallaxSite& site, double rotation, double siderealStart) {
  const double lat = site.Satellite ? site.Dec : site.Lat;
  double angle = site.Satellite ? site.RA : siderealStart + site.Lon + 1.0027379093 * rotation;
  if (angle > 2 * pi) angle -= 2 * pi;
  double r = angle * lat == 0 ? 0 : 1;  // such a site counts as the Earth's centre
  if (site.Satellite) r = site.Dist;
  TVector3 v;
  SphericalToCartesian(TSpherical{r, angle, lat}, v);
  return v;
}

}  // namespace

double SolarParallax(const TParallaxSite& site1, const TParallaxSite& site2, const TVector3& sun,
                     double hours, double planetSunDist, double sunRadius, double siderealStart) {
  const double rotation = hours * 15 * pi / 180;  // Earth rotation angle
  TVector3 baseline;
  VectorDifference(SitePosition(site2, rotation, siderealStart),
                   SitePosition(site1, rotation, siderealStart), baseline);
  if (!(baseline.R > 0)) {
    throw std::runtime_error(
        "The two sites are at the same place: their baseline has no length, so no parallax "
        "follows from them.");
  }
  const double phi = ArcCosine(DotProduct(baseline, sun) / baseline.R / sun.R);
  // Only the part of the baseline across the line of sight shifts the planet; one shorter
  // than a millimetre (1e-10 Earth radii) is rounding noise of a baseline along it.
  if (!(baseline.R * std::sin(phi) > 1e-10)) {
    throw std::runtime_error(
        "The baseline between the two sites lies along the direction of the Sun, so it "
        "shifts the planet on the disk by nothing and no parallax follows from it.");
  }
  const double x1 = site1.X * sunRadius, y1 = site1.Y * sunRadius;
  const double x2 = site2.X * sunRadius, y2 = site2.Y * sunRadius;
  const double separation =
      std::sqrt((x1 - x2) * (x1 - x2) + (y1 - y2) * (y1 - y2)) / pi * 180 * 3600;  // arcsec
  const double result =
      separation / baseline.R / std::sin(phi) * (sun.R / planetSunDist - 1) * sun.R;
  if (!std::isfinite(result)) {
    throw std::runtime_error("The solar parallax of these two sites is not a finite number.");
  }
  return result;
}
