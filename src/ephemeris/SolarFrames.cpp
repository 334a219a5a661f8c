/*
 * Converts positions between Sun-centred coordinates (ecliptic in metres, or Stonyhurst longitude,
 * latitude and distance) and Earth-centred vectors in Earth radii on the true equator and equinox
 * of date. Both routes pass through a Sun-centred vector on those equatorial axes: a rotation
 * changes the axes, and the Sun-to-Earth vector of the same epoch moves the origin. The epoch must
 * come from EpochAt, because BodiesAt leaves gcrs_to_tod as the identity.
 */
#include "ephemeris/SolarFrames.h"

#include <erfa.h>

#include <cmath>

#include "ephemeris/Internal.h"

namespace ephemeris {

using namespace internal;

namespace {

constexpr double Deg = 3.14159265358979323846 / 180;
constexpr double PoleRaRad = 286.13 * Deg, PoleDecRad = 63.87 * Deg;

// The mean ecliptic and equinox of date to the true equator of date: the mean obliquity,
// then nutation.
Mat3 EclipticToTod(const Epoch& epoch) {
  const double obliquity = eraObl06(epoch.instant.tt1, epoch.instant.tt2);
  double nutation[3][3];
  eraNum06a(epoch.instant.tt1, epoch.instant.tt2, nutation);
  const double c = std::cos(obliquity), s = std::sin(obliquity);
  const double toEquator[3][3] = {{1, 0, 0}, {0, c, -s}, {0, s, c}};
  Mat3 m{};
  // The obliquity acts first and nutation second, so the product must keep this order.
  for (int i = 0; i < 3; ++i)
    for (int j = 0; j < 3; ++j)
      for (int k = 0; k < 3; ++k) m[i][j] += nutation[i][k] * toEquator[k][j];
  return m;
}

// The Stonyhurst axes in the true equator of date: z the Sun's pole, x toward the Earth
// (its part across the pole), y = z x x toward the west limb.
Mat3 StonyhurstAxes(const Epoch& epoch) {
  const Vec3 z = SolarPoleTod(epoch);
  const Vec3 earth = EarthFromSunTod(epoch);
  // Without its part along the pole, the Earth's direction is perpendicular to z, which keeps the
  // axes orthonormal and puts the Earth at longitude 0.
  const Vec3 across = Difference(earth, Scaled(z, Dot(earth, z)));
  const Vec3 x = Scaled(across, 1 / Norm(across));
  const Vec3 y{z[1] * x[2] - z[2] * x[1], z[2] * x[0] - z[0] * x[2], z[0] * x[1] - z[1] * x[0]};
  return {x, y, z};  // rows: the axes
}

}  // namespace

Vec3 SolarPoleTod(const Epoch& epoch) {
  // SphericalToTod only makes the vector here; the matrix then brings the pole from GCRS axes to
  // those of date.
  return Apply(epoch.gcrs_to_tod, SphericalToTod(PoleRaRad, PoleDecRad, 1));
}

double SolarPositionAngleRad(const Epoch& epoch, const Vec3& sun_tod) {
  const SkyFrame frame = SkyFrameAt(sun_tod);
  const Vec3 pole = SolarPoleTod(epoch);
  // Positive from north toward east: a pole with west part -0.5 and north part 0.866 gives +30
  // degrees.
  return std::atan2(-Dot(pole, frame.west), Dot(pole, frame.north));
}

Vec3 EarthFromSunTod(const Epoch& epoch) {
  return Apply(epoch.gcrs_to_tod, Difference(epoch.earth_au, epoch.sun_au));
}

Vec3 HaeToGeocentricTodRe(const Epoch& epoch, const Vec3& hae_m) {
  const Vec3 heliocentric_re = Apply(EclipticToTod(epoch), Scaled(hae_m, 1 / EarthRadiusM));
  // At 1 au the shift is about 23455 Earth radii.
  return Difference(heliocentric_re, Scaled(EarthFromSunTod(epoch), 1 / EarthRadiusAu));
}

Vec3 GeocentricTodReToHae(const Epoch& epoch, const Vec3& geocentric_re) {
  const Vec3 heliocentric_re = Sum(geocentric_re, Scaled(EarthFromSunTod(epoch), 1 / EarthRadiusAu));
  // The matrix is a rotation, so its transpose undoes it.
  return Scaled(ApplyTransposed(EclipticToTod(epoch), heliocentric_re), EarthRadiusM);
}

Vec3 StonyhurstToGeocentricTodRe(const Epoch& epoch, const Stonyhurst& place) {
  const double c = std::cos(place.latitude_rad);
  const Vec3 local{c * std::cos(place.longitude_rad), c * std::sin(place.longitude_rad),
                   std::sin(place.latitude_rad)};
  // The axes are rows, so the transpose leads from Stonyhurst components to the equator of date.
  const Vec3 heliocentric_re = Scaled(ApplyTransposed(StonyhurstAxes(epoch), local), place.distance_m / EarthRadiusM);
  return Difference(heliocentric_re, Scaled(EarthFromSunTod(epoch), 1 / EarthRadiusAu));
}

Stonyhurst GeocentricTodReToStonyhurst(const Epoch& epoch, const Vec3& geocentric_re) {
  const Vec3 heliocentric_re = Sum(geocentric_re, Scaled(EarthFromSunTod(epoch), 1 / EarthRadiusAu));
  const Vec3 local = Apply(StonyhurstAxes(epoch), heliocentric_re);
  Stonyhurst place;
  place.distance_m = Norm(local) * EarthRadiusM;
  // Longitude falls within -pi to pi, positive toward the west limb.
  place.longitude_rad = std::atan2(local[1], local[0]);
  place.latitude_rad = std::asin(local[2] / Norm(local));
  return place;
}

}  // namespace ephemeris
