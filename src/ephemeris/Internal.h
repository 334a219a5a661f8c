// Pieces shared by the ephemeris' own files: small vector arithmetic and the light-time
// places of the Sun and the planets.
#pragma once

#include "ephemeris/Ephemeris.h"

namespace ephemeris::internal {

Vec3 Apply(const Mat3& m, const Vec3& v);
Vec3 ApplyTransposed(const Mat3& m, const Vec3& v);
Vec3 Scaled(const Vec3& v, double k);
Vec3 Sum(const Vec3& a, const Vec3& b);
Vec3 Difference(const Vec3& a, const Vec3& b);

// The Sun and the epoch's planet as seen from a barycentric position, each where it was when
// the light left it (au, ICRS axes).
Vec3 SunSeenFrom(const Epoch& epoch, const Vec3& observer_au);
Vec3 PlanetSeenFrom(const Epoch& epoch, const Vec3& observer_au);
// The same from a light time already known to a millisecond (days): one pass of the series.
Vec3 PlanetSeenFrom(const Epoch& epoch, const Vec3& observer_au, double light_days);

// An epoch's bodies without the Earth's orientation (gcrs_to_tod the identity, no sidereal
// time): the barycentric Earth and Sun at a TT instant.
Epoch BodiesAt(double tt1, double tt2, Planet planet);

// Apparent direction (unit vector, true equator and equinox of date) of a body seen at
// `seen_au` (GCRS axes) by an observer moving with `velocity_au_d`.
Vec3 Apparent(const Vec3& seen_au, const Vec3& velocity_au_d, double sun_distance_au,
              const Mat3& gcrs_to_tod);

}  // namespace ephemeris::internal
