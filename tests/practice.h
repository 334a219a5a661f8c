// Practice tables from the generator for the precise tests: sites of both transits, tables
// written and read back as the program reads them, and sites handed straight to the fit.
#pragma once

#include <erfa.h>
#include <gtest/gtest.h>

#include <cmath>
#include <cstdint>
#include <fstream>
#include <numbers>
#include <stdexcept>
#include <string>
#include <vector>

#include "analysis/Precise.h"
#include "analysis/Tables.h"
#include "ephemeris/DeltaT.h"
#include "fit/JointFit.h"
#include "simulate/Simulate.h"

inline constexpr double TrueParallax = 8.794143;  // arcsec

// The independent sky's files (tests/fixtures/) keep time as UT1 = UTC, TT = UT1 + the transit's
// TT - UT1; the program reads UTC with its leap seconds, TT - UTC = 32.184 s + TAI - UTC (34 s
// in June 2012, 32 s in June 2004, IERS Bulletin C), and UT1 = TT - (TT - UT1). The same
// instant is written this much earlier there (seconds): 0.576 s for 2012, 0.466 s for 2004;
// nothing where the program too reads a transit's times as UT1.
inline double FixtureClockBehindS(const ephemeris::Transit& transit) {
  if (!ephemeris::UtcOn(transit.year, transit.month, transit.day)) return 0;
  double tai_utc_s = 0;
  if (eraDat(transit.year, transit.month, transit.day, transit.hour_utc / 24, &tai_utc_s) < 0)
    throw std::runtime_error("no leap-second table for the transit's date");
  return transit.delta_t_s - (32.184 + tai_utc_s);
}

inline simulate::Request Ground(const ephemeris::Transit& transit, const char* name, double longitude,
                                double latitude, double height) {
  simulate::Request r;
  r.transit = transit;
  r.name = name;
  r.place1 = name;
  r.east_longitude_deg = longitude;
  r.latitude_deg = latitude;
  r.height_m = height;
  return simulate::Rounded(r);
}

inline simulate::Request Satellite(const ephemeris::Transit& transit) {
  simulate::Request r;
  r.transit = transit;
  r.satellite = true;
  return r;
}

// The table of a request written to a file and read back into site slot 1.
inline fit::Site ReadBack(const simulate::Request& request, double noise = 0, std::uint64_t seed = 1) {
  std::vector<simulate::SimulatedObservation> observations = simulate::Observe(request);
  if (observations.empty()) throw std::runtime_error(request.name + " sees no transit");
  simulate::AddNoise(observations, noise, seed);
  const std::string path = testing::TempDir() + "practice.txt";
  std::ofstream(path, std::ios::binary) << simulate::TableText(request, observations);
  ReadTable(path, 1);
  if (BadFormat) throw std::runtime_error("the generator's table is not read");
  return FitSite(1);
}

inline std::vector<fit::Site> ReadBack(const std::vector<simulate::Request>& requests) {
  std::vector<fit::Site> sites;
  for (const simulate::Request& r : requests) sites.push_back(ReadBack(r));
  return sites;
}

// The site of a request with these observations, as the fit takes it, without a table.
inline fit::Site SiteOf(const simulate::Request& request,
                        const std::vector<simulate::SimulatedObservation>& observations) {
  constexpr double Deg = std::numbers::pi / 180;
  fit::Site site;
  site.name = request.name;
  site.satellite = request.satellite;
  site.east_longitude_rad = request.east_longitude_deg * Deg;
  site.latitude_rad = request.latitude_deg * Deg;
  site.height_m = request.height_m;
  site.temperature_c = request.temperature_c;
  site.pressure_hpa = request.pressure_hpa;
  int line = FirstObservationLine;
  for (const simulate::SimulatedObservation& o : observations) {
    site.observations.push_back({o.t_min, o.x_sr, o.y_sr, o.sat_ra_deg * Deg, o.sat_dec_deg * Deg,
                                 o.sat_dist_re, line++});
  }
  return site;
}

inline const ephemeris::Transit T2012 = ephemeris::Transit2012(), T2004 = ephemeris::Transit2004();
inline const simulate::Request MaunaKea = Ground(T2012, "MaunaKea", -155.4681, 19.8207, 4205);
inline const simulate::Request SidingSpring = Ground(T2012, "SidingSpring", 149.0617, -31.2733, 1165);
inline const simulate::Request Greenwich = Ground(T2004, "Greenwich", -0.0015, 51.4779, 46);
inline const simulate::Request CapeTown = Ground(T2004, "CapeTown", 18.4776, -33.9347, 10);

// The parallaxes of many noise draws: their scatter must be the error the fit states (within
// 20 %), and their mean the truth within the error of a mean.
class DrawTally {
 public:
  void Add(const fit::Result& r) {
    sum_ += r.parallax_arcsec;
    squares_ += r.parallax_arcsec * r.parallax_arcsec;
    sigmas_ += r.sigma_arcsec * r.sigma_arcsec;
    pulls_.push_back((r.parallax_arcsec - TrueParallax) / r.sigma_arcsec);
    ++draws_;
  }
  void ExpectStatedErrorMatchesScatter() const {
    ASSERT_GT(draws_, 1);
    const double mean = sum_ / draws_;
    const double scatter = std::sqrt((squares_ - draws_ * mean * mean) / (draws_ - 1));
    const double stated = std::sqrt(sigmas_ / draws_);
    EXPECT_GT(scatter / stated, 0.8) << scatter << " against " << stated;
    EXPECT_LT(scatter / stated, 1.2) << scatter << " against " << stated;
    EXPECT_NEAR(mean, TrueParallax, 3 * stated / std::sqrt(draws_));
  }
  // Each draw's error against its own stated error: the rms of these pulls near 1, and their
  // mean and spread within the given bounds.
  void ExpectHonestPulls(double mean_within = 0.3) const {
    ASSERT_GT(draws_, 1);
    double sum = 0, squares = 0;
    for (const double pull : pulls_) {
      sum += pull;
      squares += pull * pull;
    }
    const double mean = sum / draws_;
    const double rms = std::sqrt(squares / draws_);
    const double spread = std::sqrt((squares - draws_ * mean * mean) / (draws_ - 1));
    EXPECT_NEAR(mean, 0, mean_within) << "spread " << spread << ", rms " << rms;
    EXPECT_GT(spread, 0.8) << "mean " << mean;
    EXPECT_LT(spread, 1.2) << "mean " << mean;
    EXPECT_GT(rms, 0.8) << "mean " << mean;
    EXPECT_LT(rms, 1.2) << "mean " << mean;
  }

 private:
  double sum_ = 0, squares_ = 0, sigmas_ = 0;  // arcsec, arcsec^2, arcsec^2
  std::vector<double> pulls_;                  // (parallax - truth) / sigma
  int draws_ = 0;
};
