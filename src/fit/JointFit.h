// The solar parallax from all observations of any number of sites of one transit: one joint
// linear least-squares fit of a geocentric track shared by all sites and the parallax, with
// the sites' true geometry from the ephemeris.
//
//   x_i(t) = gx(t) + P c(t) sx_i(t),   y_i(t) = gy(t) + P c(t) sy_i(t)
//
// gx, gy: polynomials in t; P: the solar parallax (arcsec); s_i: site i's geocentric position
// (Earth radii) projected on the sky at the Sun, toward west and north; c = (1/D_sun -
// 1/D_venus) / 945.6 with the geocentric distances in au. Two second-order terms follow the
// line of sight (a nearer Venus looks farther off the Sun's centre) and the turn of the
// west/north axes between the geocentric and the topocentric Sun; both use the previous
// pass's P.
#pragma once

#include <string>
#include <vector>

#include "ephemeris/Ephemeris.h"

namespace fit {

struct Observation {
  double t_min = 0;       // table time: UTC minutes from the transit's time 0
  double x_sr = 0;        // Venus from the Sun's centre, toward celestial west, solar radii
  double y_sr = 0;        // toward celestial north
  double sat_ra_rad = 0;  // the satellite's place (true equator of date), for a satellite site
  double sat_dec_rad = 0;
  double sat_dist_re = 0;
};

struct Site {
  std::string name;
  bool satellite = false;
  double east_longitude_rad = 0;
  double latitude_rad = 0;
  double height_m = 0;
  std::vector<Observation> observations;
};

struct Options {
  int degree = 3;  // of the geocentric track's polynomials
  int passes = 3;  // the first without the second-order terms
  // Sun and Venus sampled every step and interpolated; 0 computes them for every observation.
  double geometry_step_min = 20;
};

inline constexpr int MinObservations = 8;

struct Result {
  bool ok = false;
  std::string reason;      // why no fit could be made, when not ok
  double parallax_arcsec = 0;
  double sigma_arcsec = 0;     // a-posteriori 1-sigma error
  double residual_rms_sr = 0;  // over all x and y residuals, solar radii
  int observations = 0;
  int sites = 0;
  int degree = 0;
  int passes = 0;
  // Residuals below this are the tables' rounding: the error says nothing then.
  bool sigma_meaningful = false;
};

// Residuals this small (solar radii) come from the tables' six decimals, not from measuring.
inline constexpr double RoundingLevelSr = 1e-5;

Result FitParallax(const ephemeris::Transit& transit, const std::vector<Site>& sites,
                   const Options& options = {});

}  // namespace fit
