// Sun, Venus, the Earth's orientation and observers' positions for an instant of a transit,
// over ERFA (the IAU's fundamental-astronomy routines).
//
// Every value names its frame and unit: "tod" is the true equator and equinox of date, "gcrs"
// the geocentric celestial frame (ICRS axes), "itrs" the Earth-fixed frame (no polar motion);
// "au" astronomical units, "re" Earth radii of 6378.137 km. Nothing here keeps state.
#pragma once

#include <array>
#include <vector>

namespace ephemeris {

using Vec3 = std::array<double, 3>;
using Mat3 = std::array<Vec3, 3>;  // rows

inline constexpr double EarthRadiusM = 6378137.0;  // WGS84 equatorial radius
inline constexpr double AuM = 149597870700.0;      // the astronomical unit (IAU 2012)
inline constexpr double EarthRadiusAu = EarthRadiusM / AuM;
// The Earth's turn against the equinox: radians per minute of UT1.
inline constexpr double SiderealRadPerMin = 2 * 3.14159265358979323846 * 1.00273781191135448 / 1440;
inline constexpr double ArcsecPerRadian = 206264.80624709636;
// The tables' unit of position: the Sun's apparent radius, 945.6 arcsec, in radians.
inline constexpr double SolarRadiusRad = 945.6 / ArcsecPerRadian;

// The planets that pass in front of the Sun as seen from the Earth.
enum class Planet { Mercury, Venus };

// A transit and the time scale of its tables: table times are UTC minutes from time 0 (UT1
// minutes where no UTC applies: before 1960, and beyond the Earth rotation that the IERS has
// measured; see DeltaT.h).
struct Transit {
  int year = 2012;
  int month = 6, day = 6;   // date of time 0 (UTC)
  double hour_utc = 0;      // hour of time 0
  double delta_t_s = 66.76; // TT - UT1, seconds
  // The planet whose places the geometry of this transit gives (the fields named venus_*
  // below and in Topocentric.h hold this planet's).
  Planet planet = Planet::Venus;
  // When the planet touches the disk as seen from anywhere on the Earth or in geosynchronous
  // orbit: the earliest first and the latest last contact, table minutes.
  double window_from_min = -152.7, window_to_min = 331.9;
};
Transit Transit2012();  // time 0 2012-06-06 0h UTC; TT - UT1 66.76 s
Transit Transit2004();  // time 0 2004-06-08 8h UTC; TT - UT1 64.65 s

// An instant as two-part Julian dates: TT (also taken as TDB, 2 ms apart) and UT1.
struct Instant {
  double tt1 = 0, tt2 = 0;
  double ut1_1 = 0, ut1_2 = 0;
};
Instant InstantAt(const Transit& transit, double utc_min);

// What ERFA gives for one instant that every place is made from (about 60 us): the
// precession-nutation matrix, the sidereal time and the barycentric Earth and Sun.
struct Epoch {
  Instant instant;
  Planet planet = Planet::Venus;  // the transit's
  Mat3 gcrs_to_tod{};            // frame bias, precession and nutation
  double gast_rad = 0;           // Greenwich apparent sidereal time
  Vec3 earth_au{}, earth_au_d{};  // barycentric, ICRS axes; au and au per day
  Vec3 sun_au{}, sun_au_d{};
};
Epoch EpochAt(const Transit& transit, double utc_min);

// What the parallax fit needs at one instant: the geocentric Sun and the transit's planet
// (named Venus here), light-time corrected, in the true equator and equinox of date, and the
// Greenwich apparent sidereal time that turns Earth-fixed vectors into that frame.
struct Geometry {
  Vec3 sun_tod_au{};
  Vec3 venus_tod_au{};
  double gast_rad = 0;
  Vec3 sun_apparent_tod{};    // where the Sun is seen from the Earth's centre (aberration), unit
  Vec3 venus_apparent_tod{};  // and Venus
};

// Straight from ERFA for every call.
Geometry GeometryAt(const Transit& transit, double utc_min);

// The same over a span of table time: the slowly changing parts (Sun, Venus, and the
// difference between sidereal time and the Earth rotation angle) sampled every step_min
// and interpolated by cubics; the Earth rotation angle itself computed for each instant.
class GeometryTable {
 public:
  GeometryTable(const Transit& transit, double from_min, double to_min, double step_min);
  Geometry At(double utc_min) const;

 private:
  struct Sample {
    Vec3 sun_tod_au;
    Vec3 venus_tod_au;
    Vec3 sun_apparent_tod;
    Vec3 venus_apparent_tod;
    double eo_rad;  // Earth rotation angle minus sidereal time
  };
  Transit transit_;
  double from_min_, step_min_;
  std::vector<Sample> samples_;
};

// An observer on WGS84 at the given height, Earth-fixed, in Earth radii.
Vec3 SiteItrsRe(double east_longitude_rad, double latitude_rad, double height_m);
// An Earth-fixed vector turned into the true equator and equinox of date.
Vec3 ItrsToTod(const Vec3& itrs, double gast_rad);
// A position given by right ascension, declination (true equator of date) and distance.
Vec3 SphericalToTod(double ra_rad, double dec_rad, double distance);

// The tables' frame at a direction: unit vectors toward celestial west and north.
struct SkyFrame {
  Vec3 toward{};  // the direction itself
  Vec3 west{};
  Vec3 north{};
  double dec_rad = 0;
};
SkyFrame SkyFrameAt(const Vec3& direction);

double Dot(const Vec3& a, const Vec3& b);
double Norm(const Vec3& a);

}  // namespace ephemeris
