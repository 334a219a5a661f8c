// Practice tables: what an observer at a given place, or the solar satellite, would have
// measured during a transit, computed from the ephemeris and written in the template's layout.
#pragma once

#include <cstdint>
#include <optional>
#include <string>
#include <vector>

#include "ephemeris/Ephemeris.h"

namespace simulate {

struct Request {
  ephemeris::Transit transit = ephemeris::Transit2012();
  bool satellite = false;  // the solar satellite SDO instead of a ground site
  std::string name = "Site";
  std::string place1 = "simulated site";
  std::string place2 = "";
  double east_longitude_deg = 0;  // as written in the table: four decimals
  double latitude_deg = 0;
  double height_m = 0;
  double step_min = 5;   // observations at whole multiples of the step from time 0
  double noise_sr = 0;   // Gaussian noise added to x and y, solar radii
  std::uint64_t seed = 1;
  // A ground site sees both bodies lifted by the air: the conditions written into the table
  // where given, the standard atmosphere at the site's height otherwise.
  bool refraction = true;
  std::optional<double> temperature_c;
  std::optional<double> pressure_hpa;
  // The site's own frame and clock: positions turned toward growing position angle, scaled
  // from the Sun's centre, and written at a time `clock_s` seconds later than they held.
  double rotation_deg = 0;
  double scale = 1;
  double clock_s = 0;
};

// The satellite's orbit: geosynchronous, circular, inclined, its figure eight centred on a
// longitude (SDO's).
struct SatelliteOrbit {
  double radius_re = 6.6107;
  double inclination_deg = 28.5;
  double node_longitude_deg = -102;  // where it crosses the equator northward
  double node_utc_h = 1.25;          // UTC hour of day at which it does
};
inline constexpr SatelliteOrbit Sdo{};

struct SimulatedObservation {
  double t_min = 0;
  double x_sr = 0, y_sr = 0;
  // The satellite's geocentric place, true equator of date; 0 for a ground site.
  double sat_ra_deg = 0, sat_dec_deg = 0, sat_dist_re = 0;
};

// Every whole step of the day around time 0 at which the planet is wholly on the solar disk and,
// for a ground site, the Sun's centre is above the horizon (airless altitude). Noise-free.
std::vector<SimulatedObservation> Observe(const Request& request);

// Adds Gaussian noise of `sigma_sr` to every x and y, reproducibly for a seed.
void AddNoise(std::vector<SimulatedObservation>& observations, double sigma_sr, std::uint64_t seed);

// The table text in the template's layout (line 2 names the positions, line 4 the site with
// its height in field 10, line 15 the straight-line fit, observations from line 20).
std::string TableText(const Request& request, const std::vector<SimulatedObservation>& observations);

// The request's site written as a table does, with four decimals.
Request Rounded(Request request);

}  // namespace simulate
