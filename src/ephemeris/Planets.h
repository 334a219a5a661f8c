// The heliocentric places of the Earth, Mercury and Venus from the full VSOP87 series
// (libnova), good to a few hundredths of an arcsecond, in ICRS axes.
#pragma once

#include <optional>
#include <string_view>

#include "ephemeris/Ephemeris.h"

namespace ephemeris {

// Heliocentric position at a TT (taken as TDB) Julian date, au, ICRS axes.
Vec3 MercuryHeliocentricAu(double tt_jd);
Vec3 VenusHeliocentricAu(double tt_jd);
Vec3 EarthHeliocentricAu(double tt_jd);
Vec3 HeliocentricAu(Planet planet, double tt_jd);

// The planet's name as a text names it ("Mercury", "Venus") and its true radius, km: the
// IAU's nominal values, the same as the Sun's 695700 km at every contact.
std::string_view PlanetName(Planet planet);
double PlanetRadiusKm(Planet planet);
// The planet's name as files and JSON write it: "mercury", "venus".
std::string_view PlanetWord(Planet planet);
// The planet a file names, in any letter case ("Venus", "venus").
std::optional<Planet> PlanetNamed(std::string_view word);
inline constexpr double SunRadiusKm = 695700;

}  // namespace ephemeris
