// The solar parallax from two sites' simultaneous positions on the solar disk.
#pragma once

#include "astro/Astro.h"

// One site at one moment.
struct TParallaxSite {
  bool Satellite = false;
  double Lat = 0;   // geographic latitude, radians
  double Lon = 0;   // east longitude, radians
  double X = 0;     // planet's centre on the disk, solar radii
  double Y = 0;
  double RA = 0;    // satellite only: right ascension, radians
  double Dec = 0;   // satellite only: declination, radians
  double Dist = 0;  // satellite only: geocentric distance, Earth radii
};

// The solar parallax in arcseconds. `sun` is the Sun's position (AU, equatorial frame),
// `hours` the moment after 0 h UT of the transit day, `planetSunDist` in AU, `sunRadius`
// the Sun's apparent radius and `siderealStart` the sidereal time at 0 h UT, both radians.
// Throws std::runtime_error when the baseline has no length or lies along the direction of
// the Sun, since no parallax follows from such a pair.
double SolarParallax(const TParallaxSite& site1, const TParallaxSite& site2, const TVector3& sun,
                     double hours, double planetSunDist, double sunRadius, double siderealStart);
