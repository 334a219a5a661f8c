#include "ephemeris/Ephemeris.h"

#include <erfa.h>
#include <erfam.h>

#include <algorithm>
#include <cmath>
#include <stdexcept>

#include "ephemeris/DeltaT.h"
#include "ephemeris/Internal.h"
#include "ephemeris/Planets.h"

namespace ephemeris {

// The windows as FindTransits gives them: 36 minutes wider on either side than the whole
// Earth's (-116.8 to 296.0 and -173.4 to 212.9 minutes), for a geosynchronous satellite.
Transit Transit2012() { return Transit{2012, 6, 6, 0, 66.76, Planet::Venus, -152.7, 331.9}; }
Transit Transit2004() { return Transit{2004, 6, 8, 8, 64.65, Planet::Venus, -211.3, 250.8}; }

Instant InstantAt(const Transit& transit, double utc_min) {
  double djm0 = 0, djm = 0;
  if (eraCal2jd(transit.year, transit.month, transit.day, &djm0, &djm) != 0)
    throw std::invalid_argument("no such date for a transit");
  const double utc_days = (transit.hour_utc * 60 + utc_min) / 1440.0;
  Instant instant;
  instant.tt1 = instant.ut1_1 = djm0;
  if (!UtcOn(transit.year, transit.month, transit.day)) {  // table times are UT1
    instant.ut1_2 = djm + utc_days;
    instant.tt2 = instant.ut1_2 + transit.delta_t_s / ERFA_DAYSEC;
    return instant;
  }
  double tai_utc_s = 0;  // no leap second falls within a transit's day
  if (eraDat(transit.year, transit.month, transit.day, transit.hour_utc / 24, &tai_utc_s) < 0)
    throw std::invalid_argument("no leap-second table for the transit's date");
  instant.tt2 = djm + utc_days + (tai_utc_s + 32.184) / ERFA_DAYSEC;
  instant.ut1_2 = instant.tt2 - transit.delta_t_s / ERFA_DAYSEC;
  return instant;
}

namespace internal {

Vec3 Apply(const Mat3& m, const Vec3& v) {
  Vec3 r{};
  for (int i = 0; i < 3; ++i) r[i] = m[i][0] * v[0] + m[i][1] * v[1] + m[i][2] * v[2];
  return r;
}

Vec3 ApplyTransposed(const Mat3& m, const Vec3& v) {
  Vec3 r{};
  for (int i = 0; i < 3; ++i) r[i] = m[0][i] * v[0] + m[1][i] * v[1] + m[2][i] * v[2];
  return r;
}

Vec3 Scaled(const Vec3& v, double k) { return {v[0] * k, v[1] * k, v[2] * k}; }
Vec3 Sum(const Vec3& a, const Vec3& b) { return {a[0] + b[0], a[1] + b[1], a[2] + b[2]}; }
Vec3 Difference(const Vec3& a, const Vec3& b) { return {a[0] - b[0], a[1] - b[1], a[2] - b[2]}; }

Vec3 SunSeenFrom(const Epoch& epoch, const Vec3& observer_au) {
  const double light_days = Norm(Difference(epoch.sun_au, observer_au)) / ERFA_DC;
  return Difference(Difference(epoch.sun_au, Scaled(epoch.sun_au_d, light_days)), observer_au);
}

Vec3 PlanetSeenFrom(const Epoch& epoch, const Vec3& observer_au, double light_days) {
  const Instant& instant = epoch.instant;
  const Vec3 heliocentric = HeliocentricAu(epoch.planet, instant.tt1 + (instant.tt2 - light_days));
  const Vec3 sun_then = Difference(epoch.sun_au, Scaled(epoch.sun_au_d, light_days));
  return Difference(Sum(heliocentric, sun_then), observer_au);
}

Vec3 PlanetSeenFrom(const Epoch& epoch, const Vec3& observer_au) {
  double light_days = 0;
  Vec3 seen{};
  for (int pass = 0; pass < 3; ++pass) {  // light time: 144 s, converged to 1e-9 s in three
    seen = PlanetSeenFrom(epoch, observer_au, light_days);
    light_days = Norm(seen) / ERFA_DC;
  }
  return seen;
}

// Apparent direction (unit vector, true equator and equinox of date) of a body seen at
// `seen_au` (GCRS axes) by an observer moving with `velocity_au_d`.
Vec3 Apparent(const Vec3& seen_au, const Vec3& velocity_au_d, double sun_distance_au,
              const Mat3& gcrs_to_tod) {
  double natural[3], apparent[3], beta[3];
  const double length = Norm(seen_au);
  for (int i = 0; i < 3; ++i) {
    natural[i] = seen_au[i] / length;
    beta[i] = velocity_au_d[i] / ERFA_DC;
  }
  const double bm1 = std::sqrt(1 - (beta[0] * beta[0] + beta[1] * beta[1] + beta[2] * beta[2]));
  eraAb(natural, beta, sun_distance_au, bm1, apparent);
  return Apply(gcrs_to_tod, Vec3{apparent[0], apparent[1], apparent[2]});
}

Epoch BodiesAt(double tt1, double tt2, Planet planet) {
  Epoch epoch;
  epoch.instant.tt1 = tt1;
  epoch.instant.tt2 = tt2;
  epoch.planet = planet;
  double pvh[2][3], pvb[2][3];
  // Its warning of a lower accuracy outside 1900-2100 concerns its Earth's place, which the
  // VSOP87 series gives instead; its velocities serve aberration and the Sun's light time.
  eraEpv00(tt1, tt2, pvh, pvb);
  // The Earth's place from the same series as the planet's, so that both share one frame;
  // ERFA's model gives the Sun's barycentric motion and the Earth's velocity.
  const Vec3 earth_from_sun = EarthHeliocentricAu(tt1 + tt2);
  for (int i = 0; i < 3; ++i) {
    epoch.sun_au[i] = pvb[0][i] - pvh[0][i];
    epoch.sun_au_d[i] = pvb[1][i] - pvh[1][i];
    epoch.earth_au[i] = epoch.sun_au[i] + earth_from_sun[i];
    epoch.earth_au_d[i] = pvb[1][i];
  }
  for (int i = 0; i < 3; ++i) epoch.gcrs_to_tod[i][i] = 1;
  return epoch;
}

}  // namespace internal

using namespace internal;

Epoch EpochAt(const Transit& transit, double utc_min) {
  const Instant in = InstantAt(transit, utc_min);
  Epoch epoch = BodiesAt(in.tt1, in.tt2, transit.planet);
  epoch.instant = in;
  double rnpb[3][3];
  eraPnm06a(in.tt1, in.tt2, rnpb);
  for (int i = 0; i < 3; ++i)
    for (int j = 0; j < 3; ++j) epoch.gcrs_to_tod[i][j] = rnpb[i][j];
  epoch.gast_rad = eraGst06(in.ut1_1, in.ut1_2, in.tt1, in.tt2, rnpb);
  return epoch;
}

Geometry GeometryAt(const Transit& transit, double utc_min) {
  const Epoch epoch = EpochAt(transit, utc_min);
  Geometry geometry;
  geometry.sun_tod_au = Apply(epoch.gcrs_to_tod, SunSeenFrom(epoch, epoch.earth_au));
  const Vec3 venus_seen = PlanetSeenFrom(epoch, epoch.earth_au);
  geometry.venus_tod_au = Apply(epoch.gcrs_to_tod, venus_seen);
  const Vec3 sun_seen = SunSeenFrom(epoch, epoch.earth_au);
  geometry.sun_apparent_tod = Apparent(sun_seen, epoch.earth_au_d, Norm(sun_seen), epoch.gcrs_to_tod);
  geometry.venus_apparent_tod = Apparent(venus_seen, epoch.earth_au_d, Norm(sun_seen), epoch.gcrs_to_tod);
  geometry.gast_rad = epoch.gast_rad;
  return geometry;
}

namespace {

double EarthRotationAngle(const Instant& instant) { return eraEra00(instant.ut1_1, instant.ut1_2); }

// The angle difference taken into (-pi, pi].
double Wrapped(double angle) { return eraAnpm(angle); }

}  // namespace

GeometryTable::GeometryTable(const Transit& transit, double from_min, double to_min, double step_min)
    : transit_(transit), from_min_(from_min - 2 * step_min), step_min_(step_min) {
  if (!(step_min > 0) || !(to_min >= from_min))
    throw std::invalid_argument("a geometry table needs a span and a positive step");
  // Two samples beyond each end, so every instant of the span has two on either side.
  const int count = static_cast<int>(std::ceil((to_min - from_min) / step_min)) + 5;
  samples_.reserve(count);
  for (int i = 0; i < count; ++i) {
    const double t = from_min_ + i * step_min_;
    const Geometry exact = GeometryAt(transit, t);
    samples_.push_back(Sample{exact.sun_tod_au, exact.venus_tod_au, exact.sun_apparent_tod, exact.venus_apparent_tod,
                              Wrapped(EarthRotationAngle(InstantAt(transit, t)) - exact.gast_rad)});
  }
}

Geometry GeometryTable::At(double utc_min) const {
  // Four-point Lagrange interpolation on the samples around the instant.
  const double u = (utc_min - from_min_) / step_min_;
  const int last_first = static_cast<int>(samples_.size()) - 4;
  // Beyond the table (or for a NaN) the nearest end's cubic, clamped before any conversion to
  // int: an instant far outside does not fit one.
  const double cell = std::floor(u) - 1;
  const int first = cell >= last_first ? last_first : cell > 0 ? static_cast<int>(cell) : 0;
  const double x = u - first;  // 1 <= x < 2 inside the table
  const double w[4] = {-(x - 1) * (x - 2) * (x - 3) / 6, x * (x - 2) * (x - 3) / 2,
                       -x * (x - 1) * (x - 3) / 2, x * (x - 1) * (x - 2) / 6};
  Geometry geometry;
  double eo = 0;
  for (int k = 0; k < 4; ++k) {
    const Sample& s = samples_[first + k];
    for (int i = 0; i < 3; ++i) {
      geometry.sun_tod_au[i] += w[k] * s.sun_tod_au[i];
      geometry.venus_tod_au[i] += w[k] * s.venus_tod_au[i];
      geometry.sun_apparent_tod[i] += w[k] * s.sun_apparent_tod[i];
      geometry.venus_apparent_tod[i] += w[k] * s.venus_apparent_tod[i];
    }
    eo += w[k] * s.eo_rad;
  }
  geometry.gast_rad = EarthRotationAngle(InstantAt(transit_, utc_min)) - eo;
  return geometry;
}

Vec3 SiteItrsRe(double east_longitude_rad, double latitude_rad, double height_m) {
  double xyz_m[3];
  if (eraGd2gc(1, east_longitude_rad, latitude_rad, height_m, xyz_m) != 0)
    throw std::invalid_argument("a site position that is not on the Earth");
  return {xyz_m[0] / EarthRadiusM, xyz_m[1] / EarthRadiusM, xyz_m[2] / EarthRadiusM};
}

Vec3 ItrsToTod(const Vec3& itrs, double gast_rad) {
  const double c = std::cos(gast_rad), s = std::sin(gast_rad);
  return {c * itrs[0] - s * itrs[1], s * itrs[0] + c * itrs[1], itrs[2]};
}

Vec3 SphericalToTod(double ra_rad, double dec_rad, double distance) {
  const double c = std::cos(dec_rad);
  return {distance * c * std::cos(ra_rad), distance * c * std::sin(ra_rad),
          distance * std::sin(dec_rad)};
}

SkyFrame SkyFrameAt(const Vec3& direction) {
  SkyFrame frame;
  const double length = Norm(direction);
  frame.toward = Scaled(direction, 1 / length);
  const Vec3& u = frame.toward;
  // East is the pole crossed with the direction; the Sun is never near a pole.
  const double across = std::hypot(u[0], u[1]);
  const Vec3 east{-u[1] / across, u[0] / across, 0};
  frame.west = Scaled(east, -1);
  frame.north = {u[1] * east[2] - u[2] * east[1], u[2] * east[0] - u[0] * east[2],
                 u[0] * east[1] - u[1] * east[0]};
  frame.dec_rad = std::atan2(u[2], across);
  return frame;
}

double Dot(const Vec3& a, const Vec3& b) { return a[0] * b[0] + a[1] * b[1] + a[2] * b[2]; }
double Norm(const Vec3& a) { return std::sqrt(Dot(a, a)); }

}  // namespace ephemeris
