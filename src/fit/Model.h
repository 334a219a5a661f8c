// The joint fit's model of one observation: the geometry of an instant that does not depend
// on the unknowns (where the site stands, where Sun and Venus are), and what the site sees
// from it for a geocentric track and a parallax, exactly:
//
//   the geocentric place of Venus (the track, solar radii from the Sun's centre seen from the
//   Earth's centre) made a direction at its distance from the ephemeris; the site moved off
//   the Earth's centre by its position in Earth radii times sin P (au); both bodies seen from
//   there as their light left them for the site, with the site's own motion's aberration, and
//   lifted by refraction at a ground site;
//   Venus's offset from the Sun's centre by separation and position angle.
#pragma once

#include <cmath>
#include <vector>

#include "ephemeris/Ephemeris.h"
#include "ephemeris/Refraction.h"
#include "fit/JointFit.h"

namespace fit::model {

using ephemeris::Vec3;

struct Vec2 {
  double x = 0, y = 0;
};
inline Vec2 operator+(Vec2 a, Vec2 b) { return {a.x + b.x, a.y + b.y}; }
inline Vec2 operator-(Vec2 a, Vec2 b) { return {a.x - b.x, a.y - b.y}; }
inline Vec2 operator*(double k, Vec2 a) { return {k * a.x, k * a.y}; }
inline double Length(Vec2 a) { return std::sqrt(a.x * a.x + a.y * a.y); }
// Turned by a quarter toward growing position angle: west to north, north to east.
inline Vec2 Quarter(Vec2 a) { return {-a.y, a.x}; }
// Turned by `angle_rad` toward growing position angle.
Vec2 Turned(Vec2 a, double angle_rad);

// A linear map of offsets on the disk: columns are the images of x and of y.
struct Mat2 {
  Vec2 x{1, 0}, y{0, 1};
  Vec2 operator*(Vec2 a) const { return a.x * x + a.y * y; }
};
inline Mat2 operator+(const Mat2& a, const Mat2& b) { return {a.x + b.x, a.y + b.y}; }
inline Mat2 operator*(const Mat2& a, const Mat2& b) { return {a * b.x, a * b.y}; }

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
  bool Satellite() const { return satellite_; }

 private:
  bool satellite_;
  Vec3 itrs_re_{}, zenith_itrs_{};  // a ground site's place and vertical, Earth-fixed
  std::vector<double> times_;  // the satellite's rows, in time order, each time once
  std::vector<Vec3> places_;
};

// Where Sun and Venus stand at an instant, for every site.
struct SkyGeometry {
  double t_min = 0;          // the instant, table time
  double gast_rad = 0;       // Greenwich apparent sidereal time
  Vec3 sun{};                // the Sun's centre seen from the Earth's centre (apparent), unit
  Vec3 west{}, north{};      // the sky's axes there
  double sun_au = 0, venus_au = 0;  // distances from the Earth's centre
  Vec2 ephemeris_sr;         // Venus from the Sun's centre seen from the Earth's centre
  Vec2 ephemeris_sr_min;     // its change per minute
  // The bodies' motion against the Earth's centre, au per minute: light from a site nearer
  // to a body left it later.
  Vec3 sun_au_min{}, venus_au_min{};
};

// Sun and Venus for a span of table time, from the interpolated table or straight from the
// ephemeris; sampled besides for their motions.
class Sky {
 public:
  Sky(const ephemeris::Transit& transit, double from_min, double to_min, double step_min);
  SkyGeometry At(double t_min) const;

 private:
  ephemeris::Geometry Bodies(double t_min) const;
  struct Sample {
    Vec2 track;
    Vec3 sun, venus;
  };
  ephemeris::Transit transit_;
  std::vector<ephemeris::GeometryTable> table_;  // empty when every instant is computed
  double from_min_;
  std::vector<Sample> samples_;  // every MotionStepMin
};

// Everything about a site at an instant that does not depend on the unknowns.
struct RowGeometry : SkyGeometry {
  Vec3 site_re{};            // the site from the Earth's centre, Earth radii
  Vec3 site_re_min{};        // its motion, Earth radii per minute
  Vec3 zenith{};             // 0 for the satellite
  double sun_altitude_deg = 90;  // of the Sun's centre seen from the site, airless
};
RowGeometry GeometryAt(const SkyGeometry& sky, const SiteTrack& track);
inline RowGeometry GeometryAt(const Sky& sky, const SiteTrack& track, double t_min) {
  return GeometryAt(sky.At(t_min), track);
}
// The same geometry `minutes` later to first order (the site carried on, the ephemeris's track
// moved along): for rates.
RowGeometry Advanced(const RowGeometry& g, double minutes);

// The view from a site without air.
struct AirlessView {
  // Directions, with the aberration of the site's own motion (their lengths are 1 to within
  // that aberration: what needs units makes them).
  Vec3 sun{}, venus{};
  double sun_au = 0, venus_au = 0;   // distances from the site
  Vec2 offset_sr;                    // Venus from the Sun's centre, x west, y north at the Sun
};
// For Venus at `geocentric_sr` from the Sun's centre as the Earth's centre sees it and the
// parallax (arcsec).
AirlessView ViewAt(const RowGeometry& g, Vec2 geocentric_sr, double parallax_arcsec);

// Venus's offset from the Sun's centre (solar radii, x west and y north at the first
// direction) between two unit directions, by separation and position angle.
Vec2 OffsetSr(const Vec3& sun, const Vec3& venus);

// How refraction changes the offset of a ground site's view: the refracted offset minus the
// airless one.
Vec2 RefractionShift(const AirlessView& view, const Vec3& zenith, const ephemeris::Atmosphere& air);
// How that change moves with the airless offset (dimensionless): refraction's gradient at
// Venus's altitude, which squeezes the offset toward the zenith by dR/dh and across by R tan h.
Mat2 RefractionGradient(const AirlessView& view, const Vec3& zenith, const ephemeris::Atmosphere& air);

// The parallax that goes with the nominal astronomical unit (arcsec).
double NominalParallaxArcsec();

}  // namespace fit::model
