/*
 * Works out the geometry of the Sun and the planet for one instant and one observer. SkyOf picks
 * the transit by the time, and the epoch made from it feeds all later steps: the observer's place,
 * the view, the two disks, the axis angle and the outline. SatelliteFromHeader supplies the place
 * when the observer is the satellite, and RefractedOutline the Sun's shape when there is air.
 * OutlineAt later reads that shape at any angle.
 */
#include "measure/Sky.h"

#include <cmath>
#include <numbers>

#include "ephemeris/SolarFrames.h"
#include "ephemeris/Topocentric.h"
#include "measure/PictureFiles.h"

namespace measure {

namespace {

using std::numbers::pi;
constexpr double Deg = pi / 180;
constexpr int OutlineSteps = 720;

// Table time of an instant for a transit, minutes.
double TableMinutes(const ephemeris::Transit& transit, const Utc& utc) {
  // The table's zero is a fractional hour split into hour and minute: 3.5 gives 3 and 30.
  const std::optional<Utc> zero = UtcOf(transit.year, transit.month, transit.day, static_cast<int>(transit.hour_utc),
                                        static_cast<int>(std::round((transit.hour_utc - std::floor(transit.hour_utc)) * 60)), 0);
  return (utc.seconds - zero->seconds) / 60;
}

// The refracted Sun's outline about its refracted centre: each point of the true limb lifted
// by the refraction at its own altitude.
std::vector<double> RefractedOutline(const ephemeris::Vec3& sun, double radius_sr, const ephemeris::Vec3& zenith,
                                     const ephemeris::Atmosphere& air) {
  // The centre is refracted as well, so the common lift cancels and the radii keep only the change
  // of shape.
  const ephemeris::Vec3 centre = ephemeris::Refracted(sun, zenith, air);
  std::vector<double> angle(OutlineSteps + 1), radius(OutlineSteps + 1);
  // One point more than the steps: the last repeats the first a full turn on, so the final
  // interval has an end.
  for (int k = 0; k <= OutlineSteps; ++k) {
    const double a = 2 * pi * k / OutlineSteps;
    const ephemeris::Vec3 limb = ephemeris::DirectionAtOffset(sun, radius_sr * std::cos(a), radius_sr * std::sin(a));
    const ephemeris::DiskOffset seen = ephemeris::OffsetOnDisk(centre, ephemeris::Refracted(limb, zenith, air));
    angle[k] = std::atan2(seen.y_sr, seen.x_sr);
    radius[k] = std::hypot(seen.x_sr, seen.y_sr);
  }
  // Resampled at even sky angles (the air turns each point only slightly).
  std::vector<double> outline(OutlineSteps);
  // `j` only moves forward, because the wanted angles rise. It stops at OutlineSteps - 1, which
  // keeps j + 1 inside the arrays.
  int j = 0;
  for (int k = 0; k < OutlineSteps; ++k) {
    const double want = 2 * pi * k / OutlineSteps;
    // atan2 answers within half a turn of zero, so whole turns are added until the angle lies near
    // its nominal one. Point 540 has nominal 3 pi / 2 but comes back near -pi / 2; one turn more
    // puts it right.
    const auto unwrapped = [&](int i) {
      double a = angle[i];
      const double nominal = 2 * pi * i / OutlineSteps;
      while (a - nominal > pi) a -= 2 * pi;
      while (a - nominal < -pi) a += 2 * pi;
      return a;
    };
    while (j + 1 < OutlineSteps && unwrapped(j + 1) < want) ++j;
    const double a0 = unwrapped(j), a1 = unwrapped(j + 1);
    // Equal angles would divide by zero and take the first radius instead. At the two ends of the
    // circle the weight may fall slightly outside 0 to 1, which extends the nearest interval.
    const double w = a1 > a0 ? (want - a0) / (a1 - a0) : 0;
    outline[k] = radius[j] + w * (radius[j + 1] - radius[j]);
  }
  return outline;
}

}  // namespace

// Needs an outline that is not empty, as SkyOf leaves it. Between two samples the radius is
// interpolated linearly, and the last sample joins the first.
double SkyAt::OutlineAt(double a) const {
  if (outline_sr.size() == 1) return outline_sr.front();
  const double n = static_cast<double>(outline_sr.size());
  double f = a / (2 * pi) * n;
  // Brings any angle into one turn: with 720 samples, -pi / 2 gives -180 and then 540. A tiny
  // negative angle can round up to exactly 720, which the remainder below turns into index 0.
  f -= n * std::floor(f / n);
  const int i = static_cast<int>(f) % static_cast<int>(n);
  const double w = f - std::floor(f);
  return (1 - w) * outline_sr[i] + w * outline_sr[(i + 1) % outline_sr.size()];
}

std::optional<ephemeris::Vec3> SatelliteFromHeader(const ephemeris::Epoch& epoch,
                                                   const std::map<std::string, std::string>& header) {
  // The Cartesian set is preferred and counts only when complete; otherwise the distance and
  // angles are tried, with the angles turned from degrees to radians.
  const auto x = HeaderNumber(header, "HAEX_OBS"), y = HeaderNumber(header, "HAEY_OBS"), z = HeaderNumber(header, "HAEZ_OBS");
  if (x && y && z) return ephemeris::HaeToGeocentricTodRe(epoch, {*x, *y, *z});
  const auto distance = HeaderNumber(header, "DSUN_OBS"), longitude = HeaderNumber(header, "HGLN_OBS"),
             latitude = HeaderNumber(header, "HGLT_OBS");
  if (distance && longitude && latitude && *distance > 0)
    return ephemeris::StonyhurstToGeocentricTodRe(epoch, {*distance, *longitude * Deg, *latitude * Deg});
  return std::nullopt;
}

std::optional<SkyAt> SkyOf(const Utc& utc, const Site& site, const std::map<std::string, std::string>& header,
                           std::string& reason) {
  SkyAt sky;
  bool known = false;
  for (const ephemeris::Transit& transit : {ephemeris::Transit2012(), ephemeris::Transit2004()}) {
    const double t = TableMinutes(transit, utc);
    // A day either side of the table's zero. The transits lie eight years apart, so at most one
    // can match.
    if (std::fabs(t) < 1440) {
      sky.transit = transit;
      sky.t_min = t;
      known = true;
    }
  }
  if (!known) {
    reason = "a time outside the transits of Venus of 2004 and 2012";
    return std::nullopt;
  }
  const ephemeris::Epoch epoch = ephemeris::EpochAt(sky.transit, sky.t_min);
  ephemeris::ObserverTod observer;
  if (site.satellite) {
    const std::optional<ephemeris::Vec3> place = SatelliteFromHeader(epoch, header);
    if (!place) {
      reason = "no satellite place in its header (HAEX_OBS, HAEY_OBS, HAEZ_OBS or DSUN_OBS, HGLN_OBS, HGLT_OBS)";
      return std::nullopt;
    }
    observer.position_re = *place;
    sky.sat_dist_re = ephemeris::Norm(*place);
    // atan2 gives -180 to 180 degrees, moved to 0 to 360: -90 becomes 270.
    sky.sat_ra_deg = std::atan2((*place)[1], (*place)[0]) / Deg;
    if (sky.sat_ra_deg < 0) sky.sat_ra_deg += 360;
    sky.sat_dec_deg = std::asin((*place)[2] / sky.sat_dist_re) / Deg;
  } else {
    observer = ephemeris::GroundObserver(site.east_longitude_deg * Deg, site.latitude_deg * Deg, site.height_m,
                                         epoch.gast_rad);
  }
  // A satellite never gets air, even when the site carries some.
  const std::optional<ephemeris::Atmosphere> air = site.satellite ? std::nullopt : site.air;
  const ephemeris::TopocentricView view = ephemeris::ViewFrom(epoch, observer, air);
  const ephemeris::DiskPair disks = ephemeris::DisksSeen(view, observer.zenith, std::nullopt, ephemeris::BodyRadii{});
  // Arcseconds of one table unit, so a radius of 28.9" becomes about 0.0306.
  constexpr double ArcsecPerSr = 945.6;
  sky.sun_radius_sr = disks.sun_radius_arcsec / ArcsecPerSr;
  sky.venus_radius_sr = disks.venus_radius_arcsec / ArcsecPerSr;
  sky.x_sr = view.x_sr;
  sky.y_sr = view.y_sr;
  // With radii of 945" and 29", the planet is wholly on the disk below 916" and touches it below
  // 974"; at 950" only on_disk is true.
  const double separation = view.separation_rad * ephemeris::ArcsecPerRadian;
  sky.wholly_on_disk = separation < disks.sun_radius_arcsec - disks.venus_radius_arcsec;
  sky.on_disk = separation < disks.sun_radius_arcsec + disks.venus_radius_arcsec;
  sky.solar_p_rad = ephemeris::SolarPositionAngleRad(epoch, view.sun_tod);
  if (!site.satellite) {
    sky.sun_altitude_deg = ephemeris::AltitudeRad(view.sun_tod, site.east_longitude_deg * Deg, site.latitude_deg * Deg,
                                                  epoch.gast_rad) / Deg;
  }
  // Refraction can show a Sun that is geometrically a little below the horizon, hence a limit
  // under zero. Otherwise the outline is a single radius, which OutlineAt returns for every angle.
  if (air && sky.sun_altitude_deg > -2) sky.outline_sr = RefractedOutline(view.sun_tod, sky.sun_radius_sr, observer.zenith, *air);
  else sky.outline_sr = {sky.sun_radius_sr};
  return sky;
}

}  // namespace measure
