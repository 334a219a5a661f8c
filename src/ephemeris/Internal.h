// Pieces shared by the ephemeris' own files: small vector arithmetic and the light-time
// places of the Sun and Venus.
#pragma once

#include "ephemeris/Ephemeris.h"

namespace ephemeris::internal {

Vec3 Apply(const Mat3& m, const Vec3& v);
Vec3 ApplyTransposed(const Mat3& m, const Vec3& v);
Vec3 Scaled(const Vec3& v, double k);
Vec3 Sum(const Vec3& a, const Vec3& b);
Vec3 Difference(const Vec3& a, const Vec3& b);

// The Sun and Venus as seen from a barycentric position, each where it was when the light
// left it (au, ICRS axes).
Vec3 SunSeenFrom(const Epoch& epoch, const Vec3& observer_au);
Vec3 VenusSeenFrom(const Epoch& epoch, const Vec3& observer_au);

// Apparent direction (unit vector, true equator and equinox of date) of a body seen at
// `seen_au` (GCRS axes) by an observer moving with `velocity_au_d`.
Vec3 Apparent(const Vec3& seen_au, const Vec3& velocity_au_d, double sun_distance_au,
              const Mat3& gcrs_to_tod);

}  // namespace ephemeris::internal
