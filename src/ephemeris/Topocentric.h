// Where an observer sees Venus against the Sun: the topocentric apparent places of the Sun's
// centre and of Venus (light time, and aberration by the observer's own motion), turned into
// the tables' offsets by separation and position angle.
#pragma once

#include <optional>

#include "ephemeris/Ephemeris.h"
#include "ephemeris/Refraction.h"

namespace ephemeris {

// An observer's place and motion relative to the Earth's centre, true equator and equinox
// of date: Earth radii, Earth radii per day.
struct ObserverTod {
  Vec3 position_re{};
  Vec3 velocity_re_d{};
  Vec3 zenith{};  // the local vertical (unit vector) of a ground observer; 0 in space
};

// An observer on WGS84 at a Greenwich apparent sidereal time, carried round by the Earth's
// rotation.
ObserverTod GroundObserver(double east_longitude_rad, double latitude_rad, double height_m,
                           double gast_rad);

// Where one direction stands from another on the disk: x toward celestial west and y toward
// north at the first, solar radii of 945.6 arcsec, from separation and position angle.
struct DiskOffset {
  double x_sr = 0, y_sr = 0;
  double separation_rad = 0;
};
DiskOffset OffsetOnDisk(const Vec3& sun, const Vec3& venus);
// The unit direction at an offset from a unit direction: OffsetOnDisk's inverse.
Vec3 DirectionAtOffset(const Vec3& sun, double x_sr, double y_sr);

struct TopocentricView {
  double x_sr = 0, y_sr = 0;  // Venus' centre from the Sun's centre: x west, y north, solar radii
  double separation_rad = 0;
  Vec3 sun_tod{};             // apparent direction of the Sun's centre (airless), unit vector
  Vec3 venus_tod{};           // and of Venus's
  double sun_au = 0, venus_au = 0;  // their distances from the observer
};
// With `air`, a ground observer sees both bodies lifted by refraction before the offset is
// formed; separation_rad stays the airless one.
TopocentricView ViewFrom(const Epoch& epoch, const ObserverTod& observer,
                         const std::optional<Atmosphere>& air = std::nullopt);

// The sizes of the bodies at contact: the IAU's nominal radii, km (venus_km: the transit's
// planet).
struct BodyRadii {
  double sun_km = 695700;
  double venus_km = 6051.8;
};
BodyRadii RadiiOf(Planet planet);

// Sun and Venus as one place sees them: Venus's centre from the Sun's (x toward celestial
// west, y north, at the Sun; arcsec) and the apparent radii of both (arcsec), from their
// positions seen from there (au, true equator of date); with `air`, both lifted by
// refraction toward the zenith.
struct DiskPair {
  double x_arcsec = 0, y_arcsec = 0;
  double sun_radius_arcsec = 0, venus_radius_arcsec = 0;
  double Separation() const;
};
DiskPair DisksSeen(const Vec3& sun_au, const Vec3& venus_au, const Vec3& zenith,
                   const std::optional<Atmosphere>& air, const BodyRadii& radii);
// The same for the view of an exact epoch.
DiskPair DisksSeen(const TopocentricView& view, const Vec3& zenith, const std::optional<Atmosphere>& air,
                   const BodyRadii& radii);

// The local vertical of a site on WGS84 (geodetic), true equator and equinox of date.
Vec3 ZenithTod(double east_longitude_rad, double latitude_rad, double gast_rad);

// Altitude of a direction above the horizon of a site on WGS84 (no refraction), radians.
double AltitudeRad(const Vec3& direction_tod, double east_longitude_rad, double latitude_rad,
                   double gast_rad);

}  // namespace ephemeris
