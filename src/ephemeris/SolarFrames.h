// The Sun's own frames as solar images name them: the rotation pole and its position angle P,
// and a spacecraft's place given in heliocentric coordinates (Heliocentric Aries Ecliptic or
// Stonyhurst heliographic) turned into the geocentric true equator of date.
#pragma once

#include "ephemeris/Ephemeris.h"

namespace ephemeris {

// The Sun's north rotation pole (IAU: right ascension 286.13 deg, declination 63.87 deg, ICRS)
// as a unit vector in the true equator and equinox of date.
Vec3 SolarPoleTod(const Epoch& epoch);

// Position angle P of the Sun's north pole seen toward `sun_tod` (any length): from celestial
// north toward east, radians in (-pi, pi].
double SolarPositionAngleRad(const Epoch& epoch, const Vec3& sun_tod);

// The heliocentric Earth (the Sun's centre to the Earth's), true equator of date, au.
Vec3 EarthFromSunTod(const Epoch& epoch);

// A place given heliocentric in the mean ecliptic and equinox of date (HAE; metres), as a
// geocentric vector in the true equator of date, Earth radii; and back.
Vec3 HaeToGeocentricTodRe(const Epoch& epoch, const Vec3& hae_m);
Vec3 GeocentricTodReToHae(const Epoch& epoch, const Vec3& geocentric_re);

// A place given by its distance from the Sun's centre (metres) and Stonyhurst heliographic
// longitude (positive toward the west limb seen from the Earth) and latitude, radians; as a
// geocentric vector in the true equator of date, Earth radii; and back.
struct Stonyhurst {
  double distance_m = 0, longitude_rad = 0, latitude_rad = 0;
};
Vec3 StonyhurstToGeocentricTodRe(const Epoch& epoch, const Stonyhurst& place);
Stonyhurst GeocentricTodReToStonyhurst(const Epoch& epoch, const Vec3& geocentric_re);

}  // namespace ephemeris
