// The solar parallax from all observations of any number of sites of one transit: one joint
// least-squares fit of a geocentric track shared by all sites and the parallax, with each
// site's geometry exact.
//
// The track is Venus's offset from the Sun's centre as the Earth's centre sees it: the
// ephemeris's, plus a polynomial in time that takes up what the ephemeris has wrong. Each row
// is predicted as the site sees that track (see fit/Model.h): the site stands its position in
// Earth radii times sin P au off the Earth's centre, P the solar parallax, the angle one Earth
// radius subtends at 1 au. What the site measured is that offset as its own instrument saw it:
//
//   measured(t) = s R(theta) [ offset(t - c) + refraction ]
//
// with refraction lifting Sun and Venus each at its own altitude (ground sites), and the
// site's frame and clock: R(theta) turns toward growing position angle, s scales the
// distance from the Sun's centre, and the row written at t holds the offset at t - c (a
// clock c seconds fast). Solved by Gauss-Newton from the ephemeris's track and the nominal
// parallax; each site's rows folded by QR, so that a network of 100 sites costs little more
// than 100 pairs.
//
// Sites measure with their own precision (a satellite's pictures, a student's projection
// screen): each site's rows weigh one over its own scatter, estimated with the fit from its
// residuals over its own degrees of freedom, and the errors come from that weighted fit. One
// scatter pooled over all rows would take a network's best site for its precision.
//
// Rows with the Sun low are left out. Misreadings are judged site by site against a track
// they do not pull: before the first fit against the ephemeris, each site's frame, clock and
// offset taken up by a robust fit of that site alone; after each fit the worst row of the
// network with those at least half as far off; and rows the final fit finds near again are
// taken back.
#pragma once

#include <array>
#include <optional>
#include <string>
#include <vector>

#include "ephemeris/Ephemeris.h"
#include "ephemeris/Refraction.h"

namespace fit {

struct Observation {
  double t_min = 0;       // table time: UTC minutes from the transit's time 0
  double x_sr = 0;        // Venus from the Sun's centre, toward celestial west, solar radii
  double y_sr = 0;        // toward celestial north
  double sat_ra_rad = 0;  // the satellite's place (true equator of date), for a satellite site
  double sat_dec_rad = 0;
  double sat_dist_re = 0;
  int line = 0;           // where the table holds it, for messages; 0 when not from a table
};

struct Site {
  std::string name;
  bool satellite = false;
  double east_longitude_rad = 0;
  double latitude_rad = 0;
  double height_m = 0;
  // The air during the observations, where the table says; otherwise the standard
  // atmosphere at the site's height.
  std::optional<double> temperature_c;
  std::optional<double> pressure_hpa;
  std::vector<Observation> observations;
};

// The air used for a ground site's refraction.
ephemeris::Atmosphere AtmosphereOf(const Site& site);

// A site's own frame and clock, estimated where freed.
struct Terms {
  bool rotation = false;
  bool scale = false;
  bool clock = false;
  bool Any() const { return rotation || scale || clock; }
};

// Reads "none", "auto" or a comma list of rotation, scale and clock; false for anything else.
bool ParseTerms(const std::string& text, Terms& terms, bool& automatic);

struct Options {
  int degree = 3;  // of the polynomials that correct the ephemeris's geocentric track
  // Sun and Venus sampled every step and interpolated; 0 computes them for every observation.
  double geometry_step_min = 20;
  bool refraction = true;  // ground sites' positions include the air's refraction
  // Rows with the Sun's centre (airless) lower than this are left out; by default 10 degrees
  // with refraction, 0 without.
  std::optional<double> min_altitude_deg;
  Terms free;                // estimated for every site but the reference
  // Every term freed, then fixed where the residuals do not need it, least weighing in the
  // parallax's error first, while the terms fixed together, one sigma of each, could move the
  // parallax by at most AutoShiftSigmas of its error.
  bool auto_terms = false;
  int reference = -1;        // the site (index) without terms; -1: the satellite, else the first
  bool reject_outliers = true;
};

double MinAltitudeDeg(const Options& options);

inline constexpr int MinObservations = 8;
// A site with fewer usable observations takes no part; sites that all stand closer together
// than this (km) have no baseline to measure a parallax with.
inline constexpr int MinSiteObservations = 5;
inline constexpr double MinBaselineKm = 100;
// A misreading lies this many robust sigmas off; at most this share of a site's rows, and
// never less than one row, is left out as misread.
inline constexpr double OutlierSigmas = 5;
inline constexpr double MaxOutlierShare = 0.05;
// An auto term stays freed when an F-test gives its value less than this probability of chance,
// or when it weighs in the parallax's error: the terms fixed, one sigma of each, may move the
// parallax by at most this many of its sigmas together, without the error saying so.
inline constexpr double TermSignificance = 0.001;
inline constexpr double AutoShiftSigmas = 0.2;

// Residuals this small (solar radii) come from the tables' six decimals, not from measuring.
inline constexpr double RoundingLevelSr = 1e-5;

struct Estimate {
  double value = 0;
  double sigma = 0;  // 1-sigma error
};

enum class RowUse { Used, LowSun, Misread };

// How one observation sits against the fitted model, in the site's own frame.
struct Residual {
  double t_min = 0;
  int line = 0;
  double dx_sr = 0, dy_sr = 0;  // measured minus modelled
  RowUse use = RowUse::Used;
};

// Why auto kept a term freed: the residuals need it (an F-test gives its value this chance or
// less), or it weighs in the parallax's error: a value of one sigma of it, fixed, would move
// the parallax by this many of the parallax's sigmas; `together`: fixing it with the others of
// its round took more than AutoShiftSigmas of the error.
struct AutoReason {
  bool residuals = false;
  double chance = 1;
  double parallax_shift_sigmas = 0;
  bool together = false;
};

struct SiteResult {
  std::string name;
  bool satellite = false;
  int used = 0;              // observations in the fit
  // The error of one position component at this site (solar radii), from its own residuals
  // and degrees of freedom, never below RoundingLevelSr: its rows weigh one over it.
  double sigma_sr = 0;
  int left_out_low_sun = 0;  // below the lowest altitude
  bool left_out = false;     // the site takes no part
  std::string reason;        // why, when left out
  std::vector<Residual> residuals;  // every observation, misread ones among them
  std::optional<ephemeris::Atmosphere> air;  // the refraction conditions used
  std::optional<Estimate> rotation_deg, scale, clock_s;  // where freed
  std::optional<AutoReason> rotation_auto, scale_auto, clock_auto;  // where auto kept them
  // The four contacts from the fitted model, minutes on the site's clock: where the centres'
  // distance seen from the site, airless, is the sum (C1, C4) or difference (C2, C3) of the
  // bodies' apparent radii (ephemeris::BodyRadii at their distances from the site); none
  // where the model's track does not reach that distance.
  std::array<std::optional<double>, 4> contacts_min;
  int Misread() const;  // observations left out as misread
};

struct Result {
  bool ok = false;
  std::string reason;      // why no fit could be made, when not ok
  double parallax_arcsec = 0;
  double sigma_arcsec = 0;     // 1-sigma error, each site's rows weighted by its own scatter
  double residual_rms_sr = 0;  // over all x and y residuals, solar radii
  int observations = 0;        // used
  int sites = 0;
  int degree = 0;
  int passes = 0;              // least-squares solves in all
  // Residuals below this are the tables' rounding: the error says nothing then.
  bool sigma_meaningful = false;
  bool refraction = false;
  double min_altitude_deg = 0;
  int reference = 0;           // index of the site without terms
  Terms freed;                 // the terms freed for any site
  std::vector<SiteResult> per_site;
};

Result FitParallax(const ephemeris::Transit& transit, const std::vector<Site>& sites,
                   const Options& options = {});

}  // namespace fit
