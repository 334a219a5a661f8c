// TT - UT1 (Delta T) for any date, and the span in which tables' times are UTC.
#pragma once

namespace ephemeris {

// TT - UT1 in seconds at a Julian date (UT or TT: the difference is immaterial): from 1973
// to 2026 the IERS's measured values, before and after the polynomials of Espenak and Meeus
// (Five Millennium Canon of Solar Eclipses, NASA TP-2006-214141), which join the measured
// values within 0.1 s in 1973 but lie 6 s above them in 2026.
double DeltaTSeconds(double jd);

// Whether civil time on a date is UTC with its leap seconds: from 1960 to the last measured
// value (2026). Before, there was no UTC, and after it no leap second is known in advance;
// leap seconds keep UTC within 0.9 s of UT1, so there tables' times are UT1.
bool UtcOn(int year, int month, int day);

}  // namespace ephemeris
