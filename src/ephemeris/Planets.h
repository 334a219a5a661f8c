// The heliocentric places of the Earth and Venus from the full VSOP87 series (libnova),
// good to a few hundredths of an arcsecond, in ICRS axes.
#pragma once

#include "ephemeris/Ephemeris.h"

namespace ephemeris {

// Heliocentric position at a TT (taken as TDB) Julian date, au, ICRS axes.
Vec3 VenusHeliocentricAu(double tt_jd);
Vec3 EarthHeliocentricAu(double tt_jd);

}  // namespace ephemeris
