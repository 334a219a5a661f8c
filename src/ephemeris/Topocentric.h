// Where an observer sees Venus against the Sun: the topocentric apparent places of the Sun's
// centre and of Venus (light time, and aberration by the observer's own motion), turned into
// the tables' offsets by separation and position angle.
#pragma once

#include "ephemeris/Ephemeris.h"

namespace ephemeris {

// An observer's place and motion relative to the Earth's centre, true equator and equinox
// of date: Earth radii, Earth radii per day.
struct ObserverTod {
  Vec3 position_re{};
  Vec3 velocity_re_d{};
};

// An observer on WGS84 at a Greenwich apparent sidereal time, carried round by the Earth's
// rotation.
ObserverTod GroundObserver(double east_longitude_rad, double latitude_rad, double height_m,
                           double gast_rad);

struct TopocentricView {
  double x_sr = 0, y_sr = 0;  // Venus' centre from the Sun's centre: x west, y north, solar radii
  double separation_rad = 0;
  Vec3 sun_tod{};             // apparent direction of the Sun's centre, unit vector
};
TopocentricView ViewFrom(const Epoch& epoch, const ObserverTod& observer);

// Altitude of a direction above the horizon of a site on WGS84 (no refraction), radians.
double AltitudeRad(const Vec3& direction_tod, double east_longitude_rad, double latitude_rad,
                   double gast_rad);

}  // namespace ephemeris
