// The solar parallax from observers' contact times.
//
// A contact happens when the distance of the centres of Sun and Venus, seen from the
// observer without the air, equals the sum (C1, C4) or difference (C2, C3) of their true
// apparent radii at that instant. The air does not move a contact: refraction maps the sky one
// to one, so both limbs pass through the same map and touch where they touch without it. The
// observer's place enters with the parallax P: its offset from the Earth's centre is its
// position in Earth radii times sin P, in au.
//
// Unknowns: P, a time offset for each contact in the data (what the eye calls contact;
// observed = model + offset) and, where the timings determine it better than the ephemeris
// knows it, a constant offset of Venus's track on the sky (west, north). With few timings
// (Delisle's method) the track is the ephemeris's, and only the parallax and the offsets of
// contacts timed more than once are fitted: the offsets cancel in the differences between
// places. Weighted by each timing's error; the errors are a-posteriori, and never below what
// the stated errors give where the scatter rests on fewer than 5 degrees of freedom.
//
// Each line is judged before it is used: one that cannot be a contact (the Sun's upper limb
// below the horizon there, more than 10 minutes from the model's contact of that kind, the
// same line again) is left out with its reason, and so is a timing more than 5 robust sigmas
// off: first against the ephemeris's contacts, then after each fit; one that the final fit
// finds near again is taken back. A file whose far-off timings all lie a whole number of
// hours off was likely written in local time, and the result says so.
#pragma once

#include <array>
#include <optional>
#include <string>
#include <vector>

#include "contacts/Timings.h"
#include "ephemeris/Planets.h"
#include "ephemeris/Topocentric.h"

namespace contacts {

// Which unknowns the fit takes: Auto chooses Delisle where the network's unknowns (the
// parallax, each contact's offset, the track's two) are as many as the timings or more.
enum class Model { Auto, Network, Delisle };

struct Options {
  double sun_radius_km = ephemeris::SunRadiusKm;
  // The planet's radius instead of its true one, for a transit of that planet only.
  std::optional<double> venus_radius_km, mercury_radius_km;
  Model model = Model::Auto;
  double utc_offset_h = 0;  // the files' times are UTC plus this many hours
  std::optional<double> delta_t_s;  // TT - UT1, seconds, instead of the transit's own
  // Timings with the Sun's centre (airless) lower than this at the model's contact are left
  // out; by default those below the horizon (HorizonDeg).
  std::optional<double> min_altitude_deg;
  bool reject_outliers = true;  // timings far off the fit are left out
  double geometry_step_min = 20;  // Sun and Venus sampled this often and interpolated
};

// The radii of the Sun and of the transit's planet that the options give.
ephemeris::BodyRadii RadiiOf(const Options& options, ephemeris::Planet planet);

// A timing further from the model's contact than this is another contact, or no contact.
inline constexpr double MaxFromModelMin = 10;
// The Sun is below the horizon when its centre stands lower than this without the air (its
// upper limb on the horizon with the usual refraction, as the almanacs set sunrise), degrees.
inline constexpr double HorizonDeg = -0.833;
inline constexpr double OutlierSigmas = 5;
// How well the ephemeris holds Venus's place against the Sun's, arcsec: the track's offset is
// fitted only where the timings determine both its components better than this.
inline constexpr double EphemerisTrackArcsec = 0.02;
// Where the scatter about the fit rests on fewer degrees of freedom, it says little of the
// timings' errors, and the stated errors bound the estimate's error from below.
inline constexpr int FewDegreesOfFreedom = 5;

struct Rejected {
  std::string file;
  int line = 0;
  std::string reason;
};

struct Hint {
  std::string file;
  std::string text;
};

struct TimingResidual {
  std::string file;
  int line = 0;
  int contact = 0;
  double residual_s = 0;       // observed minus model
  double sensitivity_s_per_arcsec = 0;  // how the model's time moves with the parallax
  double sigma_s = 0;
};

struct Result {
  bool ok = false;
  std::string reason;  // why there is no estimate, when not ok
  std::optional<ephemeris::GeocentricTransit> transit;  // none for files of two transits
  bool delta_t_given = false;  // the transit's TT - UT1 is the options', not its own
  ephemeris::BodyRadii radii;  // of the Sun and the transit's planet (named venus_km)
  double parallax_arcsec = 0, sigma_arcsec = 0;
  double au_km = 0, au_sigma_km = 0;
  int observers = 0;
  int timings = 0;  // used
  int degrees_of_freedom = 0;
  bool sigma_from_stated = false;  // the stated errors gave the larger error (few degrees of freedom)
  Model model = Model::Network;  // the one fitted: Network or Delisle
  std::string assumption;        // what was fitted and what taken from the ephemeris, and why
  double utc_offset_h = 0;       // taken off the files' times
  // Per contact in the data; a contact whose offset was not fitted has 0 and no sigma.
  std::array<std::optional<double>, 4> offsets_s;
  std::array<std::optional<double>, 4> offsets_sigma_s;
  bool track_fitted = false;  // otherwise the ephemeris's track (offset 0)
  std::array<double, 2> track_offset_arcsec{};    // west, north
  std::array<double, 2> track_offset_sigma_arcsec{};
  std::vector<TimingResidual> residuals;  // of the timings used
  std::vector<TimingResidual> outliers;   // of those left out as more than 5 robust sigmas off
  std::vector<Rejected> rejected;
  // Per file that looks written in local time: "the times look like UTC+2: give UTC, or
  // --utc-offset 2".
  std::vector<Hint> hints;
};

// The astronomical unit in km for a solar parallax (arcsec): the Earth's equatorial radius
// over sin P.
double AuKm(double parallax_arcsec);
// The error of the astronomical unit that a parallax's error gives, km (d au / dP = -au / tan P).
double AuSigmaKm(double parallax_arcsec, double sigma_arcsec);

Result FitContacts(const std::vector<TimingFile>& files, const Options& options = {});

// A timing of a file more than MaxFromModelMin from the model's contact: its line, and how
// far (observed minus model, minutes).
struct FarOff {
  int line = 0;
  double minutes = 0;
};
// What the far-off timings of one file say of its clock: where every one lies within a minute
// of the same whole number of hours from the model's contacts, the hint for times written in
// local time, for the whole file where none of its timings was near (`whole_file`), else for
// those lines; empty otherwise. `utc_offset_h` is the offset already taken off.
std::string ClockHint(const std::vector<FarOff>& far_off, bool whole_file, double utc_offset_h);

// The geometry of one observer over a transit, for the fit and for local circumstances.
class ContactModel {
 public:
  ContactModel(const ephemeris::Transit& transit, double from_min, double to_min, const Options& options);

  struct Place {
    double east_longitude_deg = 0, latitude_deg = 0, height_m = 0;
  };
  // A place made ready for many instants: its Earth-fixed position and vertical.
  struct Site {
    ephemeris::Vec3 position_itrs_re{};
    ephemeris::Vec3 zenith_itrs{};
  };
  static Site SiteOf(const Place& place);

  // Sun and the planet as the site sees them at table time t (minutes) for a parallax P, airless,
  // with the aberration by the site's own motion.
  ephemeris::DiskPair Disks(const Site& site, double t_min, double parallax_arcsec) const;
  // How far from contact `contact` (1 to 4) the disks are with Venus's track moved by (west,
  // north; arcsec): the centres' distance less the sum or difference of the radii, arcsec;
  // negative when Venus is further in.
  static double FromContact(const ephemeris::DiskPair& disks, int contact, const std::array<double, 2>& offset_arcsec);
  double FromContact(const Place& place, int contact, double t_min, double parallax_arcsec,
                     const std::array<double, 2>& offset_arcsec) const;
  // Venus's centre from the Sun's, west and north, arcsec.
  std::array<double, 2> Offset(const Place& place, double t_min, double parallax_arcsec) const;
  // The Sun's centre's altitude (airless), degrees.
  double SunAltitudeDeg(const Site& site, double t_min) const;
  double SunAltitudeDeg(const Place& place, double t_min) const { return SunAltitudeDeg(SiteOf(place), t_min); }
  // The model's instant of a contact nearest `guess_min`, on the right side of the transit's
  // middle; none where it does not converge.
  std::optional<double> ContactTime(const Site& site, int contact, double guess_min, double parallax_arcsec,
                                    const std::array<double, 2>& offset_arcsec) const;
  std::optional<double> ContactTime(const Place& place, int contact, double guess_min, double parallax_arcsec,
                                    const std::array<double, 2>& offset_arcsec) const {
    return ContactTime(SiteOf(place), contact, guess_min, parallax_arcsec, offset_arcsec);
  }
  // The four contacts seen from the Earth's centre (for starting guesses).
  const std::array<double, 4>& Geocentric() const { return geocentric_; }

 private:
  ephemeris::Transit transit_;
  Options options_;
  ephemeris::BodyRadii radii_;
  ephemeris::GeometryTable sky_;
  std::array<double, 4> geocentric_{};
};

}  // namespace contacts
