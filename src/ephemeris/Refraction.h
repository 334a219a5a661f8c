// Atmospheric refraction of a body seen from the ground: how far the air lifts it toward the
// zenith, by Saemundsson's formula, which holds down to the horizon.
#pragma once

#include <optional>

#include "ephemeris/Ephemeris.h"

namespace ephemeris {

// The air at a site: temperature in degrees Celsius, pressure in hPa.
struct Atmosphere {
  double temperature_c = 10;
  double pressure_hpa = 1013.25;
};

// 10 degrees Celsius and the standard atmosphere's pressure at a height above sea level.
Atmosphere StandardAtmosphere(double height_m);
// The air at a site: what was measured where it was, the standard atmosphere otherwise.
Atmosphere AtmosphereAt(double height_m, std::optional<double> temperature_c,
                        std::optional<double> pressure_hpa);

// The lift of a body at true (airless) altitude `altitude_rad`, radians, never negative.
double RefractionRad(double altitude_rad, const Atmosphere& air);

// A unit direction turned toward the unit zenith by the refraction at its altitude.
Vec3 Refracted(const Vec3& direction, const Vec3& zenith, const Atmosphere& air);

}  // namespace ephemeris
