#include "fit/Model.h"

#include <algorithm>
#include <cmath>
#include <numbers>
#include <numeric>

#include "ephemeris/Topocentric.h"

namespace fit::model {

namespace {

using ephemeris::Dot;
using ephemeris::Norm;

constexpr int InterpolationPoints = 4;  // cubics
// Sun and Venus are sampled this often (minutes) for their motions.
constexpr double MotionStepMin = 2;
constexpr double SpeedOfLightMS = 299792458.0;
constexpr double SpeedOfLightAuMin = SpeedOfLightMS * 60 / ephemeris::AuM;
// Refraction's gradient from its change over this much altitude either side (radians).
constexpr double GradientStepRad = 1e-4;

Vec3 Combined(const Vec3& a, double ka, const Vec3& b, double kb) {
  return {ka * a[0] + kb * b[0], ka * a[1] + kb * b[1], ka * a[2] + kb * b[2]};
}

Vec3 Unit(const Vec3& a) { return Combined(a, 1 / Norm(a), a, 0); }

// Turned about the pole by `angle_rad`, as the Earth turns a site.
Vec3 TurnedAboutPole(const Vec3& a, double angle_rad) {
  const double c = std::cos(angle_rad), s = std::sin(angle_rad);
  return {c * a[0] - s * a[1], s * a[0] + c * a[1], a[2]};
}

// Lagrange weights of the points `x` at `t`, and of their derivative.
void LagrangeWeights(const double* x, int n, double t, double* w, double* dw) {
  for (int i = 0; i < n; ++i) {
    double product = 1, derivative = 0;
    for (int j = 0; j < n; ++j) {
      if (j == i) continue;
      const double factor = (t - x[j]) / (x[i] - x[j]);
      derivative = derivative * factor + product / (x[i] - x[j]);
      product *= factor;
    }
    w[i] = product;
    dw[i] = derivative;
  }
}

}  // namespace

Vec2 Turned(Vec2 a, double angle_rad) {
  const double c = std::cos(angle_rad), s = std::sin(angle_rad);
  return {c * a.x - s * a.y, s * a.x + c * a.y};
}

SiteTrack::SiteTrack(const Site& site) : satellite_(site.satellite) {
  if (!satellite_) {
    itrs_re_ = ephemeris::SiteItrsRe(site.east_longitude_rad, site.latitude_rad, site.height_m);
    // The geodetic vertical, as ephemeris::ZenithTod has it, Earth-fixed.
    const double c = std::cos(site.latitude_rad);
    zenith_itrs_ = {c * std::cos(site.east_longitude_rad), c * std::sin(site.east_longitude_rad),
                    std::sin(site.latitude_rad)};
    return;
  }
  std::vector<std::size_t> order(site.observations.size());
  std::iota(order.begin(), order.end(), 0);
  std::stable_sort(order.begin(), order.end(), [&site](std::size_t a, std::size_t b) {
    return site.observations[a].t_min < site.observations[b].t_min;
  });
  for (const std::size_t i : order) {
    const Observation& o = site.observations[i];
    if (!times_.empty() && o.t_min == times_.back()) continue;
    times_.push_back(o.t_min);
    places_.push_back(ephemeris::SphericalToTod(o.sat_ra_rad, o.sat_dec_rad, o.sat_dist_re));
  }
}

SitePlace SiteTrack::At(double t_min, double gast_rad) const {
  SitePlace place;
  if (!satellite_) {
    const double c = std::cos(gast_rad), s = std::sin(gast_rad);
    const auto turned = [c, s](const Vec3& a) { return Vec3{c * a[0] - s * a[1], s * a[0] + c * a[1], a[2]}; };
    place.position_re = turned(itrs_re_);
    const Vec3& p = place.position_re;
    place.velocity_re_min = {-ephemeris::SiderealRadPerMin * p[1], ephemeris::SiderealRadPerMin * p[0], 0};
    place.zenith = turned(zenith_itrs_);
    return place;
  }
  if (times_.empty()) return place;
  const int n = std::min<int>(InterpolationPoints, static_cast<int>(times_.size()));
  const auto after = std::upper_bound(times_.begin(), times_.end(), t_min) - times_.begin();
  const int first = std::clamp(static_cast<int>(after) - n / 2, 0, static_cast<int>(times_.size()) - n);
  double w[InterpolationPoints], dw[InterpolationPoints];
  LagrangeWeights(&times_[first], n, t_min, w, dw);
  for (int k = 0; k < n; ++k) {
    place.position_re = Combined(place.position_re, 1, places_[first + k], w[k]);
    place.velocity_re_min = Combined(place.velocity_re_min, 1, places_[first + k], dw[k]);
  }
  return place;
}

Sky::Sky(const ephemeris::Transit& transit, double from_min, double to_min, double step_min)
    : transit_(transit), from_min_(from_min - 2 * MotionStepMin) {
  if (step_min > 0) table_.emplace_back(transit, from_min, to_min, step_min);
  // Two samples beyond each end, so that every instant of the span has two on either side.
  const int count = static_cast<int>(std::ceil((to_min - from_min) / MotionStepMin)) + 5;
  for (int i = 0; i < count; ++i) {
    const ephemeris::Geometry g = Bodies(from_min_ + i * MotionStepMin);
    samples_.push_back({OffsetSr(Unit(g.sun_apparent_tod), g.venus_apparent_tod), g.sun_tod_au, g.venus_tod_au});
  }
}

ephemeris::Geometry Sky::Bodies(double t_min) const {
  return table_.empty() ? ephemeris::GeometryAt(transit_, t_min) : table_.front().At(t_min);
}

SkyGeometry Sky::At(double t_min) const {
  const ephemeris::Geometry e = Bodies(t_min);
  SkyGeometry g;
  g.t_min = t_min;
  g.gast_rad = e.gast_rad;
  g.sun = Unit(e.sun_apparent_tod);
  const ephemeris::SkyFrame frame = ephemeris::SkyFrameAt(g.sun);
  g.west = frame.west;
  g.north = frame.north;
  g.sun_au = Norm(e.sun_tod_au);
  g.venus_au = Norm(e.venus_tod_au);
  g.ephemeris_sr = OffsetSr(g.sun, e.venus_apparent_tod);
  // The motions from the samples' cubics.
  const int last_first = static_cast<int>(samples_.size()) - InterpolationPoints;
  // Clamped as a double: an instant far outside must not overflow the conversion.
  const int first = static_cast<int>(
      std::clamp(std::floor((t_min - from_min_) / MotionStepMin) - 1, 0.0, static_cast<double>(last_first)));
  double x[InterpolationPoints], w[InterpolationPoints], dw[InterpolationPoints];
  for (int k = 0; k < InterpolationPoints; ++k) x[k] = from_min_ + (first + k) * MotionStepMin;
  LagrangeWeights(x, InterpolationPoints, t_min, w, dw);
  for (int k = 0; k < InterpolationPoints; ++k) {
    const Sample& s = samples_[first + k];
    g.ephemeris_sr_min = g.ephemeris_sr_min + dw[k] * s.track;
    g.sun_au_min = Combined(g.sun_au_min, 1, s.sun, dw[k]);
    g.venus_au_min = Combined(g.venus_au_min, 1, s.venus, dw[k]);
  }
  return g;
}

RowGeometry GeometryAt(const SkyGeometry& sky, const SiteTrack& track) {
  RowGeometry g;
  static_cast<SkyGeometry&>(g) = sky;
  const SitePlace place = track.At(sky.t_min, sky.gast_rad);
  g.site_re = place.position_re;
  g.site_re_min = place.velocity_re_min;
  g.zenith = place.zenith;
  if (Norm(g.zenith) > 0) {
    const Vec3 seen = Combined(g.sun, g.sun_au, g.site_re, -ephemeris::EarthRadiusAu);
    g.sun_altitude_deg =
        std::asin(std::clamp(Dot(g.zenith, seen) / Norm(seen), -1.0, 1.0)) * 180 / std::numbers::pi;
  }
  return g;
}

RowGeometry Advanced(const RowGeometry& g, double minutes) {
  RowGeometry a = g;
  a.t_min += minutes;
  a.ephemeris_sr = g.ephemeris_sr + minutes * g.ephemeris_sr_min;
  if (Norm(g.zenith) > 0) {
    const double turn = ephemeris::SiderealRadPerMin * minutes;
    a.site_re = TurnedAboutPole(g.site_re, turn);
    a.site_re_min = TurnedAboutPole(g.site_re_min, turn);
    a.zenith = TurnedAboutPole(g.zenith, turn);
  } else {
    a.site_re = Combined(g.site_re, 1, g.site_re_min, minutes);
  }
  return a;
}

AirlessView ViewAt(const RowGeometry& g, Vec2 geocentric_sr, double parallax_arcsec) {
  // Venus's geocentric direction: along the great circle that leaves the Sun toward the
  // track's position angle, as far as the track says.
  Vec3 venus = g.sun;
  if (const double length = Length(geocentric_sr); length > 0) {
    const double separation = length * ephemeris::SolarRadiusRad;
    const Vec3 way = Combined(g.west, geocentric_sr.x / length, g.north, geocentric_sr.y / length);
    venus = Combined(g.sun, std::cos(separation), way, std::sin(separation));
  }
  // One Earth radius subtends P at 1 au: the site stands sin P au per Earth radius off the
  // Earth's centre.
  const double au_per_re = std::sin(parallax_arcsec / ephemeris::ArcsecPerRadian);
  // The light reaching the site left each body later by the site's lead toward it over c.
  const auto seen = [&](const Vec3& direction, double distance, const Vec3& motion) {
    const double later_min = au_per_re * Dot(g.site_re, direction) / SpeedOfLightAuMin;
    return Combined(Combined(direction, distance, g.site_re, -au_per_re), 1, motion, later_min);
  };
  const Vec3 sun_seen = seen(g.sun, g.sun_au, g.sun_au_min);
  const Vec3 venus_seen = seen(venus, g.venus_au, g.venus_au_min);
  AirlessView view;
  view.sun_au = Norm(sun_seen);
  view.venus_au = Norm(venus_seen);
  // The site's motion about the Earth's centre adds its own aberration (first order in v/c;
  // the Earth's is in the geocentric places).
  const double beta = ephemeris::EarthRadiusM / 60 / SpeedOfLightMS;  // per Earth radius per minute
  view.sun = Combined(sun_seen, 1 / view.sun_au, g.site_re_min, beta);
  view.venus = Combined(venus_seen, 1 / view.venus_au, g.site_re_min, beta);
  view.offset_sr = OffsetSr(view.sun, view.venus);
  return view;
}

Vec2 OffsetSr(const Vec3& sun, const Vec3& venus) {
  // The axes at the first direction u: west (u_y, -u_x, 0) / q and north (-u_x u_z, -u_y u_z,
  // q^2) / q, q = sqrt(u_x^2 + u_y^2) (the Sun is never near a pole).
  const double q2 = sun[0] * sun[0] + sun[1] * sun[1];
  const double q = std::sqrt(q2);
  const double length = std::sqrt(q2 + sun[2] * sun[2]);
  const double west = (venus[0] * sun[1] - venus[1] * sun[0]) / q;
  const double north = (q2 * venus[2] - sun[2] * (sun[0] * venus[0] + sun[1] * venus[1])) / (q * length);
  const double along = Dot(venus, sun) / length;
  const double across = std::sqrt(west * west + north * north);
  if (!(across > 0)) return {};
  const double per = std::atan2(across, along) / across / ephemeris::SolarRadiusRad;
  return {west * per, north * per};
}

Vec2 RefractionShift(const AirlessView& view, const Vec3& zenith, const ephemeris::Atmosphere& air) {
  return OffsetSr(ephemeris::Refracted(Unit(view.sun), zenith, air),
                  ephemeris::Refracted(Unit(view.venus), zenith, air)) -
         view.offset_sr;
}

Mat2 RefractionGradient(const AirlessView& view, const Vec3& zenith, const ephemeris::Atmosphere& air) {
  // The Sun's lift stays; Venus's moves with Venus: the gradient of refraction at Venus's own
  // altitude, in the axes at Venus (turned against the Sun's by far less than a thousandth).
  const Vec3 venus = Unit(view.venus);
  const double up = std::clamp(Dot(venus, zenith), -1.0, 1.0);
  const double altitude = std::asin(up);
  const ephemeris::SkyFrame frame = ephemeris::SkyFrameAt(venus);
  const Vec2 toward_zenith{Dot(zenith, frame.west), Dot(zenith, frame.north)};
  const double length = Length(toward_zenith);
  if (!(length > 0)) return {{0, 0}, {0, 0}};
  const Vec2 u = (1 / length) * toward_zenith, v = Quarter(u);
  const double lift = ephemeris::RefractionRad(altitude, air);
  const double per_altitude = (ephemeris::RefractionRad(altitude + GradientStepRad, air) -
                               ephemeris::RefractionRad(altitude - GradientStepRad, air)) /
                              (2 * GradientStepRad);
  const double across = -lift * up / std::sqrt(std::max(1 - up * up, 1e-12));  // -R tan h
  // per_altitude u u^T + across v v^T
  return {per_altitude * u.x * u + across * v.x * v, per_altitude * u.y * u + across * v.y * v};
}

double NominalParallaxArcsec() { return std::asin(ephemeris::EarthRadiusAu) * ephemeris::ArcsecPerRadian; }

}  // namespace fit::model
