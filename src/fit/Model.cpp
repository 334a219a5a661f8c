#include "fit/Model.h"

#include <algorithm>
#include <cmath>
#include <numbers>
#include <numeric>

#include "ephemeris/Refraction.h"
#include "ephemeris/Topocentric.h"

namespace fit::model {

namespace {

using ephemeris::Dot;
using ephemeris::Norm;

constexpr int InterpolationPoints = 4;  // cubics

Vec3 Combined(const Vec3& a, double ka, const Vec3& b, double kb) {
  return {ka * a[0] + kb * b[0], ka * a[1] + kb * b[1], ka * a[2] + kb * b[2]};
}

Vec3 Unit(const Vec3& a) { return Combined(a, 1 / Norm(a), a, 0); }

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

SiteTrack::SiteTrack(const Site& site)
    : satellite_(site.satellite), longitude_rad_(site.east_longitude_rad), latitude_rad_(site.latitude_rad) {
  if (!satellite_) {
    itrs_re_ = ephemeris::SiteItrsRe(site.east_longitude_rad, site.latitude_rad, site.height_m);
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
    place.position_re = ephemeris::ItrsToTod(itrs_re_, gast_rad);
    const Vec3& p = place.position_re;
    place.velocity_re_min = {-ephemeris::SiderealRadPerMin * p[1], ephemeris::SiderealRadPerMin * p[0], 0};
    place.zenith = ephemeris::ZenithTod(longitude_rad_, latitude_rad_, gast_rad);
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
    : transit_(transit) {
  if (step_min > 0) table_.emplace_back(transit, from_min, to_min, step_min);
}

ephemeris::Geometry Sky::At(double t_min) const {
  return table_.empty() ? ephemeris::GeometryAt(transit_, t_min) : table_.front().At(t_min);
}

Prepared PrepareAt(const ephemeris::Geometry& g, const SitePlace& place, double t_min) {
  const ephemeris::SkyFrame frame = ephemeris::SkyFrameAt(g.sun_tod_au);
  const Vec3& rho = place.position_re;
  Prepared p;
  p.t_min = t_min;
  p.site_re = {Dot(rho, frame.west), Dot(rho, frame.north)};
  p.site_re_min = {Dot(place.velocity_re_min, frame.west), Dot(place.velocity_re_min, frame.north)};
  p.along_re = Dot(rho, frame.toward);
  p.sun_au = Norm(g.sun_tod_au);
  p.venus_au = Norm(g.venus_tod_au);
  p.tan_dec_sun = std::tan(frame.dec_rad);
  // The apparent Sun moved from the Earth's centre to the site.
  const Vec3 sun = Combined(g.sun_apparent_tod, p.sun_au, rho, -ephemeris::EarthRadiusAu);
  p.sun = Unit(sun);
  p.zenith = place.zenith;
  if (Norm(p.zenith) > 0)
    p.sun_altitude_deg = std::asin(std::clamp(Dot(p.zenith, p.sun), -1.0, 1.0)) * 180 / std::numbers::pi;
  return p;
}

Vec2 Linearization::ToLinear(Vec2 m) const {
  return (1 - e_venus) * Vec2{m.x + phi * m.y, m.y - phi * m.x};
}

Vec2 Linearization::FromLinear(Vec2 u) const {
  const Vec2 v = (1 / (1 - e_venus)) * u;
  return (1 / (1 + phi * phi)) * Vec2{v.x - phi * v.y, v.y + phi * v.x};
}

Linearization LinearizationFor(const Prepared& p, double guess_arcsec) {
  const double parallax_rad = guess_arcsec / ephemeris::ArcsecPerRadian;
  Linearization l;
  l.e_venus = parallax_rad * p.along_re / p.venus_au;
  const double e_sun = parallax_rad * p.along_re / p.sun_au;
  // The tables' axes sit at the topocentric Sun, turned by phi against the geocentric Sun's.
  l.phi = parallax_rad * p.site_re.x * p.tan_dec_sun / p.sun_au;
  l.c = ((1 / p.sun_au) * (1 - l.e_venus) / (1 - e_sun) - 1 / p.venus_au) / 945.6;
  return l;
}

Vec2 RefractionShift(const Prepared& p, Vec2 airless, const ephemeris::Atmosphere& air) {
  const Vec3 venus = ephemeris::DirectionAtOffset(p.sun, airless.x, airless.y);
  const ephemeris::DiskOffset seen = ephemeris::OffsetOnDisk(ephemeris::Refracted(p.sun, p.zenith, air),
                                                             ephemeris::Refracted(venus, p.zenith, air));
  const ephemeris::DiskOffset without = ephemeris::OffsetOnDisk(p.sun, venus);
  return {seen.x_sr - without.x_sr, seen.y_sr - without.y_sr};
}

}  // namespace fit::model
