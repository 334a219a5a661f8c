// Local circumstances of a transit: when a place sees the four contacts and the least
// distance of the centres, from the ephemeris itself; and practice contact timings of
// observers at random places. A contact is where the true radii touch, seen without the air:
// refraction maps the sky one to one and moves no contact.
#pragma once

#include <array>
#include <cstdint>
#include <optional>
#include <string>

#include "ephemeris/Topocentric.h"

namespace simulate {

struct Place {
  double east_longitude_deg = 0, latitude_deg = 0, height_m = 0;
};

struct ContactSeen {
  double t_min = 0;             // table time: UTC minutes from the transit's time 0
  double sun_altitude_deg = 0;  // the Sun's centre, airless
  bool below_horizon = false;   // its upper limb below the horizon, with the usual refraction
};

struct Circumstances {
  std::array<std::optional<ContactSeen>, 4> contacts;  // none where the track misses that limb
  double least_t_min = 0;
  double least_separation_arcsec = 0;
};

// Every contact, whatever the Sun's altitude there (below_horizon says where it cannot be
// seen), and the least distance, all geometric (no air); with the true radii of the Sun and
// the transit's planet unless others are given.
Circumstances LocalCircumstances(const ephemeris::Transit& transit, const Place& place,
                                 const std::optional<ephemeris::BodyRadii>& radii = std::nullopt);

struct TimingRequest {
  ephemeris::Transit transit = ephemeris::Transit2012();
  int observers = 30;
  double noise_s = 0;  // Gaussian noise of each timing
  std::uint64_t seed = 1;
  double min_altitude_deg = 10;  // a contact is seen with the Sun at least this high
};

// A contact-timing file of observers at random places, each with the contacts they see.
std::string PracticeTimings(const TimingRequest& request);

}  // namespace simulate
