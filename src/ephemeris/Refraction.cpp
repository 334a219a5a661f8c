#include "ephemeris/Refraction.h"

#include <algorithm>
#include <cmath>
#include <numbers>

#include "ephemeris/Internal.h"

namespace ephemeris {

namespace {

constexpr double Deg = std::numbers::pi / 180;
// Below this the formula's pole at -5.11 degrees is near; nothing so low is ever used.
constexpr double LowestAltitudeDeg = -2;

}  // namespace

Atmosphere StandardAtmosphere(double height_m) {
  return {10, 1013.25 * std::pow(1 - 2.25577e-5 * height_m, 5.25588)};
}

Atmosphere AtmosphereAt(double height_m, std::optional<double> temperature_c,
                        std::optional<double> pressure_hpa) {
  Atmosphere air = StandardAtmosphere(height_m);
  if (temperature_c) air.temperature_c = *temperature_c;
  if (pressure_hpa) air.pressure_hpa = *pressure_hpa;
  return air;
}

double RefractionRad(double altitude_rad, const Atmosphere& air) {
  const double h = std::max(altitude_rad / Deg, LowestAltitudeDeg);  // degrees
  const double arcmin = 1.02 / std::tan((h + 10.3 / (h + 5.11)) * Deg);
  const double conditions = (air.pressure_hpa / 1010) * (283 / (273 + air.temperature_c));
  // Near the zenith the formula dips just below 0, where there is no refraction at all.
  return std::max(arcmin * conditions / 60 * Deg, 0.0);
}

Vec3 Refracted(const Vec3& direction, const Vec3& zenith, const Atmosphere& air) {
  const double up = Dot(direction, zenith);  // sine of the altitude
  // The direction's way up: the zenith without its part along the direction.
  const Vec3 toward = internal::Difference(zenith, internal::Scaled(direction, up));
  const double length = Norm(toward);
  if (length < 1e-12) return direction;  // at the zenith: no way up, no refraction
  const double lift = RefractionRad(std::asin(std::clamp(up, -1.0, 1.0)), air);
  return internal::Sum(internal::Scaled(direction, std::cos(lift)),
                       internal::Scaled(toward, std::sin(lift) / length));
}

}  // namespace ephemeris
