#include "ephemeris/Topocentric.h"

#include <erfa.h>
#include <erfam.h>

#include <cmath>

#include "ephemeris/Internal.h"

namespace ephemeris {

using namespace internal;

namespace {

constexpr double ReInAu = EarthRadiusM / ERFA_DAU;
// The Earth's rotation against the equinox: radians per day of UT1.
constexpr double SiderealRadPerDay = 2 * ERFA_DPI * 1.00273781191135448;

}  // namespace

ObserverTod GroundObserver(double east_longitude_rad, double latitude_rad, double height_m,
                           double gast_rad) {
  ObserverTod observer;
  observer.position_re = ItrsToTod(SiteItrsRe(east_longitude_rad, latitude_rad, height_m), gast_rad);
  const Vec3& p = observer.position_re;
  observer.velocity_re_d = {-SiderealRadPerDay * p[1], SiderealRadPerDay * p[0], 0};
  return observer;
}

namespace {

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

}  // namespace

TopocentricView ViewFrom(const Epoch& epoch, const ObserverTod& observer) {
  const Mat3& rnpb = epoch.gcrs_to_tod;
  const Vec3 position_au = Sum(epoch.earth_au, ApplyTransposed(rnpb, Scaled(observer.position_re, ReInAu)));
  const Vec3 velocity_au_d =
      Sum(epoch.earth_au_d, ApplyTransposed(rnpb, Scaled(observer.velocity_re_d, ReInAu)));

  const Vec3 sun_seen = SunSeenFrom(epoch, position_au);
  const double sun_distance = Norm(sun_seen);
  const Vec3 sun = Apparent(sun_seen, velocity_au_d, sun_distance, rnpb);
  const Vec3 venus = Apparent(VenusSeenFrom(epoch, position_au), velocity_au_d, sun_distance, rnpb);

  double sun_ra = 0, sun_dec = 0, venus_ra = 0, venus_dec = 0;
  double s[3] = {sun[0], sun[1], sun[2]}, v[3] = {venus[0], venus[1], venus[2]};
  eraC2s(s, &sun_ra, &sun_dec);
  eraC2s(v, &venus_ra, &venus_dec);
  TopocentricView view;
  view.separation_rad = eraSeps(sun_ra, sun_dec, venus_ra, venus_dec);
  const double position_angle = eraPas(sun_ra, sun_dec, venus_ra, venus_dec);  // north over east
  view.x_sr = -view.separation_rad * std::sin(position_angle) / SolarRadiusRad;
  view.y_sr = view.separation_rad * std::cos(position_angle) / SolarRadiusRad;
  view.sun_tod = sun;
  return view;
}

double AltitudeRad(const Vec3& direction_tod, double east_longitude_rad, double latitude_rad,
                   double gast_rad) {
  const double c = std::cos(latitude_rad);
  const Vec3 up_itrs{c * std::cos(east_longitude_rad), c * std::sin(east_longitude_rad),
                     std::sin(latitude_rad)};
  return std::asin(Dot(ItrsToTod(up_itrs, gast_rad), direction_tod) / Norm(direction_tod));
}

}  // namespace ephemeris
