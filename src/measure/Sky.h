// What the ephemeris says of a picture's instant: which transit and table time, the Sun's
// apparent radius and the planet's, the position angle P of the Sun's axis, the planet's place,
// and the outline of the Sun as the air shows it (flattened and shifted where it is low).
#pragma once

#include <map>
#include <optional>
#include <string>
#include <vector>

#include "ephemeris/Ephemeris.h"
#include "ephemeris/Refraction.h"
#include "measure/Times.h"

namespace measure {

// Where the pictures were taken: a ground site (east longitude, latitude in degrees, height
// in metres; the air where refraction is modelled) or the satellite.
struct Site {
  bool satellite = false;
  double east_longitude_deg = 0, latitude_deg = 0, height_m = 0;
  std::optional<ephemeris::Atmosphere> air;
};

struct SkyAt {
  ephemeris::Transit transit;
  double t_min = 0;             // table time
  double sun_radius_sr = 1;     // the Sun's apparent radius in the tables' unit (945.6")
  double venus_radius_sr = 0;   // the planet's
  double solar_p_rad = 0;       // position angle of the Sun's north pole
  double x_sr = 0, y_sr = 0;    // the planet's place as the ephemeris gives it (through the air)
  double sun_altitude_deg = 90; // airless, of its centre; 90 for the satellite
  bool wholly_on_disk = false;  // between the inner contacts
  bool on_disk = false;         // between the outer contacts
  // The Sun's outline from its (refracted) centre, in the tables' unit, at sky angles
  // 2 pi k / n from west toward north; one value for a round Sun.
  std::vector<double> outline_sr;
  // The satellite's geocentric place, true equator of date, for its table fields.
  double sat_ra_deg = 0, sat_dec_deg = 0, sat_dist_re = 0;

  double OutlineAt(double sky_angle_rad) const;
};

// The satellite's geocentric place (true equator of date, Earth radii) from a solar image's
// header: HAEX_OBS/HAEY_OBS/HAEZ_OBS, or DSUN_OBS with HGLN_OBS/HGLT_OBS; nullopt where
// neither is there.
std::optional<ephemeris::Vec3> SatelliteFromHeader(const ephemeris::Epoch& epoch,
                                                   const std::map<std::string, std::string>& header);

// The sky of a picture taken at `utc` from `site` (for the satellite, from the place its
// header gives). nullopt with `reason` for a time at no transit the program knows, or a
// satellite picture without its place.
std::optional<SkyAt> SkyOf(const Utc& utc, const Site& site, const std::map<std::string, std::string>& header,
                           std::string& reason);

}  // namespace measure
