// The joint fit's model of one observation, apart from the unknowns: where the site is, the
// geometry of Sun and Venus at that instant, and how a guess of the parallax turns the
// measured offset into the linear model
//
//   u = L^-1 m = g(t) + P c s,
//
// m: the offset on the disk seen from the site (airless, in the true frame); L: the
// second-order terms (the line of sight and the turn of the axes, see JointFit.h); g: the
// geocentric track; s: the site across the line of sight; P: the parallax.
#pragma once

#include <vector>

#include "ephemeris/Ephemeris.h"
#include "fit/JointFit.h"

namespace fit::model {

using ephemeris::Vec3;

struct Vec2 {
  double x = 0, y = 0;
};
inline Vec2 operator+(Vec2 a, Vec2 b) { return {a.x + b.x, a.y + b.y}; }
inline Vec2 operator-(Vec2 a, Vec2 b) { return {a.x - b.x, a.y - b.y}; }
inline Vec2 operator*(double k, Vec2 a) { return {k * a.x, k * a.y}; }
// Turned by a quarter toward growing position angle: west to north, north to east.
inline Vec2 Quarter(Vec2 a) { return {-a.y, a.x}; }
// Turned by `angle_rad` toward growing position angle.
Vec2 Turned(Vec2 a, double angle_rad);

// Where a site is and how it moves, true equator and equinox of date.
struct SitePlace {
  Vec3 position_re{};
  Vec3 velocity_re_min{};  // Earth radii per minute
  Vec3 zenith{};           // unit vertical of a ground site; 0 for the satellite
};

// A site's place at any instant: a ground site carried by the Earth, the satellite
// interpolated (and near the ends extrapolated) by cubics through the places of its table.
class SiteTrack {
 public:
  explicit SiteTrack(const Site& site);
  SitePlace At(double t_min, double gast_rad) const;

 private:
  bool satellite_;
  Vec3 itrs_re_{};
  double longitude_rad_, latitude_rad_;
  std::vector<double> times_;  // the satellite's rows, in time order, each time once
  std::vector<Vec3> places_;
};

// Sun and Venus for a span of table time, from the interpolated table or straight from the
// ephemeris.
class Sky {
 public:
  Sky(const ephemeris::Transit& transit, double from_min, double to_min, double step_min);
  ephemeris::Geometry At(double t_min) const;

 private:
  ephemeris::Transit transit_;
  std::vector<ephemeris::GeometryTable> table_;  // empty when every instant is computed
};

// Everything about a site at an instant that does not depend on the unknowns.
struct Prepared {
  double t_min = 0;
  Vec2 site_re;           // the site across the line of sight: west, north; Earth radii
  Vec2 site_re_min;       // its change per minute
  double along_re = 0;    // the site's part toward the Sun, Earth radii
  double sun_au = 0, venus_au = 0;
  double tan_dec_sun = 0;
  Vec3 sun{};             // the Sun's centre seen from the site (airless), unit vector
  Vec3 zenith{};          // 0 for the satellite
  double sun_altitude_deg = 90;
};
Prepared PrepareAt(const ephemeris::Geometry& g, const SitePlace& place, double t_min);

// The second-order terms for a parallax guess (arcsec; 0 leaves them out).
struct Linearization {
  double e_venus = 0;  // a nearer Venus looks farther off the Sun's centre
  double phi = 0;      // the site's axes turned against the geocentric ones, radians
  double c = 0;        // the parallax's coefficient: u = g + P c s
  Vec2 ToLinear(Vec2 m) const;    // L^-1
  Vec2 FromLinear(Vec2 u) const;  // L
};
Linearization LinearizationFor(const Prepared& p, double guess_arcsec);

// Venus's offset on the disk (true frame, solar radii) as refraction changes it for a ground
// site: the measured offset minus the airless one.
Vec2 RefractionShift(const Prepared& p, Vec2 airless, const ephemeris::Atmosphere& air);

}  // namespace fit::model
