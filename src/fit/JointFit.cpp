#include "fit/JointFit.h"

#include <Eigen/Dense>

#include <algorithm>
#include <cmath>
#include <functional>
#include <limits>

namespace fit {

namespace {

using ephemeris::ArcsecPerRadian;
using ephemeris::Vec3;

// Everything about one observation that does not depend on the parallax.
struct Prepared {
  double t_min = 0;
  double x_sr = 0, y_sr = 0;
  double sx_re = 0, sy_re = 0;  // the site across the line of sight: west, north; Earth radii
  double along_re = 0;          // the site's part toward the Sun, Earth radii
  double sun_au = 0, venus_au = 0;
  double tan_dec_sun = 0;
};

int CountObservations(const std::vector<Site>& sites) {
  int n = 0;
  for (const Site& site : sites) n += static_cast<int>(site.observations.size());
  return n;
}

std::pair<double, double> TimeSpan(const std::vector<Site>& sites) {
  double from = std::numeric_limits<double>::infinity(), to = -from;
  for (const Site& site : sites) {
    for (const Observation& o : site.observations) {
      from = std::min(from, o.t_min);
      to = std::max(to, o.t_min);
    }
  }
  return {from, to};
}

std::vector<Prepared> Prepare(const ephemeris::Transit& transit, const std::vector<Site>& sites,
                              const Options& options) {
  const auto [from, to] = TimeSpan(sites);
  std::function<ephemeris::Geometry(double)> geometry;
  if (options.geometry_step_min > 0) {
    geometry = [table = ephemeris::GeometryTable(transit, from, to, options.geometry_step_min)](
                   double t) { return table.At(t); };
  } else {
    geometry = [&transit](double t) { return ephemeris::GeometryAt(transit, t); };
  }
  std::vector<Prepared> prepared;
  for (const Site& site : sites) {
    const Vec3 itrs = site.satellite ? Vec3{}
                                     : ephemeris::SiteItrsRe(site.east_longitude_rad,
                                                             site.latitude_rad, site.height_m);
    for (const Observation& o : site.observations) {
      const ephemeris::Geometry g = geometry(o.t_min);
      const ephemeris::SkyFrame frame = ephemeris::SkyFrameAt(g.sun_tod_au);
      const Vec3 rho = site.satellite
                           ? ephemeris::SphericalToTod(o.sat_ra_rad, o.sat_dec_rad, o.sat_dist_re)
                           : ephemeris::ItrsToTod(itrs, g.gast_rad);
      Prepared p;
      p.t_min = o.t_min;
      p.x_sr = o.x_sr;
      p.y_sr = o.y_sr;
      p.sx_re = ephemeris::Dot(rho, frame.west);
      p.sy_re = ephemeris::Dot(rho, frame.north);
      p.along_re = ephemeris::Dot(rho, frame.toward);
      p.sun_au = ephemeris::Norm(g.sun_tod_au);
      p.venus_au = ephemeris::Norm(g.venus_tod_au);
      p.tan_dec_sun = std::tan(frame.dec_rad);
      prepared.push_back(p);
    }
  }
  return prepared;
}

// One observation's two equations for a given parallax guess (arcsec; 0 for the first pass,
// which leaves out the second-order terms).
struct Equations {
  double x = 0, y = 0;        // right-hand sides
  double px = 0, py = 0;      // coefficients of P
};

Equations EquationsFor(const Prepared& p, double guess_arcsec) {
  const double parallax_rad = guess_arcsec / ArcsecPerRadian;
  // A nearer Venus looks farther off the Sun's centre, by 1 / (1 - e_venus).
  const double e_venus = parallax_rad * p.along_re / p.venus_au;
  const double e_sun = parallax_rad * p.along_re / p.sun_au;
  // The tables' axes sit at the topocentric Sun, turned by phi against the geocentric Sun's.
  const double phi = parallax_rad * p.sx_re * p.tan_dec_sun / p.sun_au;
  const double x = p.x_sr + phi * p.y_sr, y = p.y_sr - phi * p.x_sr;
  const double c = ((1 / p.sun_au) * (1 - e_venus) / (1 - e_sun) - 1 / p.venus_au) / 945.6;
  return {x * (1 - e_venus), y * (1 - e_venus), c * p.sx_re, c * p.sy_re};
}

struct Solution {
  bool ok = false;
  double parallax_arcsec = 0, sigma_arcsec = 0, residual_rms_sr = 0;
};

Solution Solve(const std::vector<Prepared>& prepared, int degree, double guess_arcsec) {
  const auto [t_from, t_to] = std::minmax_element(
      prepared.begin(), prepared.end(),
      [](const Prepared& a, const Prepared& b) { return a.t_min < b.t_min; });
  const double mid = (t_from->t_min + t_to->t_min) / 2;
  const double half = std::max((t_to->t_min - t_from->t_min) / 2, 1.0);
  const int terms = degree + 1;
  const int unknowns = 2 * terms + 1;  // gx, gy, P
  const Eigen::Index rows = 2 * static_cast<Eigen::Index>(prepared.size());
  Eigen::MatrixXd a = Eigen::MatrixXd::Zero(rows, unknowns);
  Eigen::VectorXd b(rows);
  for (std::size_t i = 0; i < prepared.size(); ++i) {
    const Eigen::Index r = 2 * static_cast<Eigen::Index>(i);
    const Equations e = EquationsFor(prepared[i], guess_arcsec);
    const double tau = (prepared[i].t_min - mid) / half;  // centred and scaled time
    double power = 1;
    for (int k = 0; k < terms; ++k, power *= tau) {
      a(r, k) = power;
      a(r + 1, terms + k) = power;
    }
    a(r, 2 * terms) = e.px;
    a(r + 1, 2 * terms) = e.py;
    b(r) = e.x;
    b(r + 1) = e.y;
  }
  // Columns of unit length, so that the rank test compares like with like.
  const Eigen::VectorXd norms = a.colwise().norm().transpose();
  if ((norms.array() == 0).any() || !norms.allFinite() || !b.allFinite()) return {};
  const Eigen::MatrixXd scaled = a * norms.cwiseInverse().asDiagonal();
  Eigen::ColPivHouseholderQR<Eigen::MatrixXd> qr(scaled);
  qr.setThreshold(1e-12);
  if (qr.rank() < unknowns) return {};
  const Eigen::VectorXd solution = qr.solve(b);
  const double rss = (scaled * solution - b).squaredNorm();

  // Variance of P: sigma^2 times the diagonal of (A^T A)^-1 = Pi R^-1 R^-T Pi^T, A Pi = Q R.
  const Eigen::MatrixXd r_inverse =
      qr.matrixR().topLeftCorner(unknowns, unknowns).triangularView<Eigen::Upper>().solve(
          Eigen::MatrixXd::Identity(unknowns, unknowns));
  const Eigen::MatrixXd inverse_normal =
      qr.colsPermutation() * (r_inverse * r_inverse.transpose()) * qr.colsPermutation().transpose();
  const double variance_scaled = inverse_normal(2 * terms, 2 * terms);
  const double degrees_of_freedom = static_cast<double>(rows - unknowns);

  Solution s;
  s.parallax_arcsec = solution(2 * terms) / norms(2 * terms);
  s.sigma_arcsec = std::sqrt(rss / degrees_of_freedom * variance_scaled) / norms(2 * terms);
  s.residual_rms_sr = std::sqrt(rss / static_cast<double>(rows));
  s.ok = std::isfinite(s.parallax_arcsec) && std::isfinite(s.sigma_arcsec);
  return s;
}

Result NoFit(std::string reason) {
  Result result;
  result.reason = std::move(reason);
  return result;
}

}  // namespace

Result FitParallax(const ephemeris::Transit& transit, const std::vector<Site>& sites,
                   const Options& options) {
  const int n = CountObservations(sites);
  if (n < MinObservations) {
    return NoFit(std::to_string(n) + " observations in all; the joint fit needs at least " +
                 std::to_string(MinObservations));
  }
  const std::vector<Prepared> prepared = Prepare(transit, sites, options);
  const int passes = std::max(options.passes, 1);
  Solution s;
  for (int pass = 0; pass < passes; ++pass) {
    s = Solve(prepared, options.degree, pass == 0 ? 0 : s.parallax_arcsec);
    if (!s.ok) return NoFit("the observations do not determine the parallax (a singular system)");
  }
  Result result;
  result.ok = true;
  result.parallax_arcsec = s.parallax_arcsec;
  result.sigma_arcsec = s.sigma_arcsec;
  result.residual_rms_sr = s.residual_rms_sr;
  result.observations = n;
  result.sites = static_cast<int>(sites.size());
  result.degree = options.degree;
  result.passes = passes;
  result.sigma_meaningful = s.residual_rms_sr >= RoundingLevelSr;
  return result;
}

}  // namespace fit
