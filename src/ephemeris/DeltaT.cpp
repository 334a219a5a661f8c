#include "ephemeris/DeltaT.h"

#include <erfa.h>

#include <array>
#include <cmath>
#include <iterator>

namespace ephemeris {

namespace {

constexpr int FirstMeasuredYear = 1973;
// TT - UT1 at 0h UTC on 1 January of each year from 1973, seconds: 32.184 s + (TAI - UTC)
// - (UT1 - UTC), with UT1 - UTC from the IERS 14 C04 series of Earth orientation parameters
// (1973 to 2022) and from IERS Bulletin A (2023 to 2026, rounded to 0.1 s).
constexpr std::array<double, 54> MeasuredSeconds = {
    43.373, 44.485, 45.476, 46.458, 47.520, 48.535, 49.586, 50.539, 51.380, 52.167,  // 1973-1982
    52.957, 53.788, 54.343, 54.871, 55.322, 55.820, 56.300, 56.855, 57.565, 58.309,  // 1983-1992
    59.122, 59.984, 60.785, 61.629, 62.295, 62.966, 63.468, 63.829, 64.091, 64.300,  // 1993-2002
    64.473, 64.574, 64.688, 64.845, 65.146, 65.457, 65.777, 66.070, 66.325, 66.603,  // 2003-2012
    66.907, 67.281, 67.644, 68.102, 68.593, 68.968, 69.220, 69.361, 69.359, 69.295,  // 2013-2022
    69.2,   69.2,   69.1,   69.1};                                                   // 2023-2026
constexpr int LastMeasuredYear = FirstMeasuredYear + static_cast<int>(MeasuredSeconds.size()) - 1;

double JulianDateOfNewYear(int year) {
  double djm0 = 0, djm = 0;
  eraCal2jd(year, 1, 1, &djm0, &djm);
  return djm0 + djm;
}

// Decimal year of a Julian date in mean Gregorian years, as the polynomials take it.
double DecimalYear(double jd) { return 2000 + (jd - 2451544.5) / 365.2425; }

// A polynomial in t with its coefficients from the constant term up.
template <std::size_t N>
double Polynomial(double t, const std::array<double, N>& coefficients) {
  double value = 0;
  for (auto c = coefficients.rbegin(); c != coefficients.rend(); ++c) value = value * t + *c;
  return value;
}

// Espenak and Meeus's expressions for Delta T, seconds, by decimal year.
double EspenakMeeus(double y) {
  const auto longTerm = [](double year) {
    const double u = (year - 1820) / 100;
    return -20 + 32 * u * u;
  };
  if (y < -500) return longTerm(y);
  if (y < 500) {
    return Polynomial(y / 100, std::array{10583.6, -1014.41, 33.78311, -5.952053, -0.1798452, 0.022174192,
                                          0.0090316521});
  }
  if (y < 1600) {
    return Polynomial((y - 1000) / 100, std::array{1574.2, -556.01, 71.23472, 0.319781, -0.8503463, -0.005050998,
                                                   0.0083572073});
  }
  if (y < 1700) return Polynomial(y - 1600, std::array{120.0, -0.9808, -0.01532, 1.0 / 7129});
  if (y < 1800) return Polynomial(y - 1700, std::array{8.83, 0.1603, -0.0059285, 0.00013336, -1.0 / 1174000});
  if (y < 1860) {
    return Polynomial(y - 1800, std::array{13.72, -0.332447, 0.0068612, 0.0041116, -0.00037436, 0.0000121272,
                                           -0.0000001699, 0.000000000875});
  }
  if (y < 1900) {
    return Polynomial(y - 1860, std::array{7.62, 0.5737, -0.251754, 0.01680668, -0.0004473624, 1.0 / 233174});
  }
  if (y < 1920) return Polynomial(y - 1900, std::array{-2.79, 1.494119, -0.0598939, 0.0061966, -0.000197});
  if (y < 1941) return Polynomial(y - 1920, std::array{21.20, 0.84493, -0.076100, 0.0020936});
  if (y < 1961) return Polynomial(y - 1950, std::array{29.07, 0.407, -1.0 / 233, 1.0 / 2547});
  if (y < 1986) return Polynomial(y - 1975, std::array{45.45, 1.067, -1.0 / 260, -1.0 / 718});
  if (y < 2005) {
    return Polynomial(y - 2000, std::array{63.86, 0.3345, -0.060374, 0.0017275, 0.000651814, 0.00002373599});
  }
  if (y < 2050) return Polynomial(y - 2000, std::array{62.92, 0.32217, 0.005589});
  if (y < 2150) return longTerm(y) - 0.5628 * (2150 - y);
  return longTerm(y);
}

}  // namespace

double DeltaTSeconds(double jd) {
  const double first = JulianDateOfNewYear(FirstMeasuredYear), last = JulianDateOfNewYear(LastMeasuredYear);
  if (!(jd >= first && jd <= last)) return EspenakMeeus(DecimalYear(jd));
  // Linear between the values of 1 January: within 0.1 s of the daily values.
  int year = FirstMeasuredYear + static_cast<int>((jd - first) / 365.2425);
  while (year > FirstMeasuredYear && JulianDateOfNewYear(year) > jd) --year;
  while (year < LastMeasuredYear - 1 && JulianDateOfNewYear(year + 1) <= jd) ++year;
  const double from = JulianDateOfNewYear(year), to = JulianDateOfNewYear(year + 1);
  const double before = MeasuredSeconds[year - FirstMeasuredYear], after = MeasuredSeconds[year + 1 - FirstMeasuredYear];
  return before + (after - before) * (jd - from) / (to - from);
}

bool UtcOn(int year, int month, int day) {
  const int date = year * 10000 + month * 100 + day;
  return date >= 19600101 && date < LastMeasuredYear * 10000 + 101;
}

}  // namespace ephemeris
