#include "ephemeris/Planets.h"

#include <libnova/earth.h>
#include <libnova/mercury.h>
#include <libnova/venus.h>

#include <cmath>
#include <numbers>
#include <string>

#include "astro/Words.h"

namespace ephemeris {

namespace {

constexpr double Deg = std::numbers::pi / 180;
// The obliquity of VSOP87's J2000 ecliptic, 84381.448 arcsec: it turns the ecliptic into the
// equator. libnova's places carry VSOP87's small turn to the FK5 equinox already; what
// remains against the ICRS, measured on the Earth against ERFA's own model, is 0.02 arcsec,
// common to all planets and so to the Sun and the planet as seen from the Earth.
constexpr double ObliquityRad = 84381.448 / 3600 * Deg;

// libnova's heliocentric ecliptic longitude, latitude (degrees) and distance (au), turned
// into equatorial rectangular coordinates.
Vec3 Equatorial(const ln_helio_posn& p) {
  const double l = p.L * Deg, b = p.B * Deg;
  const double x = p.R * std::cos(b) * std::cos(l), y = p.R * std::cos(b) * std::sin(l), z = p.R * std::sin(b);
  const double c = std::cos(ObliquityRad), s = std::sin(ObliquityRad);
  return {x, c * y - s * z, s * y + c * z};
}

}  // namespace

Vec3 MercuryHeliocentricAu(double tt_jd) {
  ln_helio_posn position{};
  ln_get_mercury_helio_coords(tt_jd, &position);
  return Equatorial(position);
}

Vec3 VenusHeliocentricAu(double tt_jd) {
  ln_helio_posn position{};
  ln_get_venus_helio_coords(tt_jd, &position);
  return Equatorial(position);
}

Vec3 EarthHeliocentricAu(double tt_jd) {
  ln_helio_posn position{};
  ln_get_earth_helio_coords(tt_jd, &position);
  return Equatorial(position);
}

Vec3 HeliocentricAu(Planet planet, double tt_jd) {
  return planet == Planet::Mercury ? MercuryHeliocentricAu(tt_jd) : VenusHeliocentricAu(tt_jd);
}

std::string_view PlanetName(Planet planet) { return planet == Planet::Mercury ? "Mercury" : "Venus"; }

double PlanetRadiusKm(Planet planet) { return planet == Planet::Mercury ? 2439.7 : 6051.8; }

std::string_view PlanetWord(Planet planet) { return planet == Planet::Mercury ? "mercury" : "venus"; }

std::optional<Planet> PlanetNamed(std::string_view word) {
  const std::string lower = LowerCase(word);
  for (const Planet planet : {Planet::Mercury, Planet::Venus}) {
    if (lower == PlanetWord(planet)) return planet;
  }
  return std::nullopt;
}

}  // namespace ephemeris
