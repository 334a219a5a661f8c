/*
 * Turns places of the Sun and a planet into what one observer sees: offsets on the disk, apparent
 * radii and altitudes. ViewFrom adds the observer's place and motion to the Earth's, gets apparent
 * directions, and passes them to OffsetOnDisk, refracted first where air applies. DisksSeen starts
 * from finished directions and distances and adds the radii. Nothing is kept between calls, but
 * the vectors handed to one call must share the true equator of date.
 */
#include "ephemeris/Topocentric.h"

#include <erfa.h>
#include <erfam.h>

#include <cmath>

#include "ephemeris/Internal.h"
#include "ephemeris/Planets.h"

namespace ephemeris {

using namespace internal;

namespace {

constexpr double ReInAu = EarthRadiusAu;
// The Earth's rotation against the equinox: radians per day of UT1.
constexpr double SiderealRadPerDay = SiderealRadPerMin * 1440;

}  // namespace

ObserverTod GroundObserver(double east_longitude_rad, double latitude_rad, double height_m,
                           double gast_rad) {
  ObserverTod observer;
  observer.position_re = ItrsToTod(SiteItrsRe(east_longitude_rad, latitude_rad, height_m), gast_rad);
  const Vec3& p = observer.position_re;
  // Spin (0, 0, w) crossed with the position, so a site on the equator moves at about 6.3 Earth
  // radii a day and a pole not at all.
  observer.velocity_re_d = {-SiderealRadPerDay * p[1], SiderealRadPerDay * p[0], 0};
  observer.zenith = ZenithTod(east_longitude_rad, latitude_rad, gast_rad);
  return observer;
}

DiskOffset OffsetOnDisk(const Vec3& sun, const Vec3& venus) {
  double sun_ra = 0, sun_dec = 0, venus_ra = 0, venus_dec = 0;
  double s[3] = {sun[0], sun[1], sun[2]}, v[3] = {venus[0], venus[1], venus[2]};
  eraC2s(s, &sun_ra, &sun_dec);
  eraC2s(v, &venus_ra, &venus_dec);
  DiskOffset offset;
  offset.separation_rad = eraSeps(sun_ra, sun_dec, venus_ra, venus_dec);
  const double position_angle = eraPas(sun_ra, sun_dec, venus_ra, venus_dec);  // north over east
  // The angle runs from north through east while x counts west, hence the minus: 472.8 arcsec due
  // east gives x = -0.5, y = 0.
  offset.x_sr = -offset.separation_rad * std::sin(position_angle) / SolarRadiusRad;
  offset.y_sr = offset.separation_rad * std::cos(position_angle) / SolarRadiusRad;
  return offset;
}

Vec3 DirectionAtOffset(const Vec3& sun, double x_sr, double y_sr) {
  const SkyFrame frame = SkyFrameAt(sun);
  const double separation = std::hypot(x_sr, y_sr) * SolarRadiusRad;
  // A zero offset has no direction, and the divisions below would be 0/0.
  if (separation == 0) return frame.toward;
  // Along the great circle that leaves the Sun toward the offset's position angle.
  const double west = x_sr / std::hypot(x_sr, y_sr), north = y_sr / std::hypot(x_sr, y_sr);
  const Vec3 way = Sum(Scaled(frame.west, west), Scaled(frame.north, north));
  return Sum(Scaled(frame.toward, std::cos(separation)), Scaled(way, std::sin(separation)));
}

TopocentricView ViewFrom(const Epoch& epoch, const ObserverTod& observer,
                         const std::optional<Atmosphere>& air) {
  const Mat3& rnpb = epoch.gcrs_to_tod;
  // The observer's vectors are of date but the Earth's are in GCRS; the transpose, being the
  // rotation's inverse, brings them over before the sum.
  const Vec3 position_au = Sum(epoch.earth_au, ApplyTransposed(rnpb, Scaled(observer.position_re, ReInAu)));
  const Vec3 velocity_au_d =
      Sum(epoch.earth_au_d, ApplyTransposed(rnpb, Scaled(observer.velocity_re_d, ReInAu)));

  const Vec3 sun_seen = SunSeenFrom(epoch, position_au);
  const double sun_distance = Norm(sun_seen);
  const Vec3 sun = Apparent(sun_seen, velocity_au_d, sun_distance, rnpb);
  const Vec3 venus_seen = PlanetSeenFrom(epoch, position_au);
  const Vec3 venus = Apparent(venus_seen, velocity_au_d, sun_distance, rnpb);

  const bool refracted = air.has_value() && Norm(observer.zenith) > 0;
  const DiskOffset offset =
      refracted ? OffsetOnDisk(Refracted(sun, observer.zenith, *air), Refracted(venus, observer.zenith, *air))
                : OffsetOnDisk(sun, venus);
  TopocentricView view;
  view.x_sr = offset.x_sr;
  view.y_sr = offset.y_sr;
  // Refraction lifts the lower body more, so with air the length of (x_sr, y_sr) no longer matches
  // this value.
  view.separation_rad = refracted ? OffsetOnDisk(sun, venus).separation_rad : offset.separation_rad;
  view.sun_tod = sun;
  view.venus_tod = venus;
  view.sun_au = sun_distance;
  view.venus_au = Norm(venus_seen);
  return view;
}

BodyRadii RadiiOf(Planet planet) { return {SunRadiusKm, PlanetRadiusKm(planet)}; }

double DiskPair::Separation() const { return std::hypot(x_arcsec, y_arcsec); }

// Refraction moves the centres only: the radii come from the distances, so the disks stay round.
// Both distances must exceed the bodies' radii for the arcsines to exist.
DiskPair DisksSeen(const Vec3& sun_au, const Vec3& venus_au, const Vec3& zenith,
                   const std::optional<Atmosphere>& air, const BodyRadii& radii) {
  const double sun_distance = Norm(sun_au), venus_distance = Norm(venus_au);
  Vec3 sun = Scaled(sun_au, 1 / sun_distance), venus = Scaled(venus_au, 1 / venus_distance);
  if (air && Norm(zenith) > 0) {
    sun = Refracted(sun, zenith, *air);
    venus = Refracted(venus, zenith, *air);
  }
  const DiskOffset offset = OffsetOnDisk(sun, venus);
  constexpr double ArcsecPerSr = SolarRadiusRad * ArcsecPerRadian;
  DiskPair disks;
  disks.x_arcsec = offset.x_sr * ArcsecPerSr;
  disks.y_arcsec = offset.y_sr * ArcsecPerSr;
  // The line of sight to the limb is a tangent, hence asin: 695700 km at 1 au gives about 959.2
  // arcsec, slightly more than the 945.6 of the offsets' unit.
  disks.sun_radius_arcsec = std::asin(radii.sun_km * 1000 / (sun_distance * AuM)) * ArcsecPerRadian;
  disks.venus_radius_arcsec = std::asin(radii.venus_km * 1000 / (venus_distance * AuM)) * ArcsecPerRadian;
  return disks;
}

// Starts from the view's airless directions, not its x_sr and y_sr, so refraction is never applied
// twice.
DiskPair DisksSeen(const TopocentricView& view, const Vec3& zenith, const std::optional<Atmosphere>& air,
                   const BodyRadii& radii) {
  return DisksSeen(Scaled(view.sun_tod, view.sun_au), Scaled(view.venus_tod, view.venus_au), zenith, air, radii);
}

// Geodetic latitude is the angle of the ellipsoid's normal, so neither height nor flattening
// enters.
Vec3 ZenithTod(double east_longitude_rad, double latitude_rad, double gast_rad) {
  const double c = std::cos(latitude_rad);
  return ItrsToTod({c * std::cos(east_longitude_rad), c * std::sin(east_longitude_rad), std::sin(latitude_rad)},
                   gast_rad);
}

// Negative below the horizon. The direction may have any length but zero.
double AltitudeRad(const Vec3& direction_tod, double east_longitude_rad, double latitude_rad,
                   double gast_rad) {
  return std::asin(Dot(ZenithTod(east_longitude_rad, latitude_rad, gast_rad), direction_tod) /
                   Norm(direction_tod));
}

}  // namespace ephemeris
