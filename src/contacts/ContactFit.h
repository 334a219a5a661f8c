// The solar parallax from observers' contact times.
//
// A contact happens when the distance of the centres of Sun and Venus, seen from the
// observer (refraction lifting both where asked), equals the sum (C1, C4) or difference (C2,
// C3) of their apparent radii. The observer's place enters with the parallax P: its offset
// from the Earth's centre is its position in Earth radii times sin P, in au. Unknowns: P, a
// time offset for each contact in the data (what the eye calls contact; observed = model +
// offset), and a constant offset of Venus's track against the ephemeris on the sky (west,
// north). Weighted by each timing's stated error; the errors are a-posteriori.
//
// Each line is judged before it is used: one that cannot be a contact (the Sun below the
// horizon there, more than 10 minutes from the model's contact of that kind, the same line
// again) is left out with its reason, and so is a timing more than 5 robust sigmas off: first
// against the ephemeris's contacts, then after each fit; one that the final fit finds near
// again is taken back.
#pragma once

#include <array>
#include <optional>
#include <string>
#include <vector>

#include "contacts/Timings.h"
#include "ephemeris/Topocentric.h"

namespace contacts {

struct Options {
  bool refraction = true;
  ephemeris::BodyRadii radii;
  double geometry_step_min = 20;  // Sun and Venus sampled this often and interpolated
};

// A timing further from the model's contact than this is another contact, or no contact.
inline constexpr double MaxFromModelMin = 10;
// The Sun is below the horizon when its centre stands lower than this (its upper limb on the
// horizon with the usual refraction, as the almanacs set sunrise), degrees.
inline constexpr double HorizonDeg = -0.833;
inline constexpr double OutlierSigmas = 5;

struct Rejected {
  std::string file;
  int line = 0;
  std::string reason;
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
  int year = 0;
  double parallax_arcsec = 0, sigma_arcsec = 0;
  double au_km = 0, au_sigma_km = 0;
  int observers = 0;
  int timings = 0;  // used
  std::array<std::optional<double>, 4> offsets_s;  // per contact in the data
  std::array<std::optional<double>, 4> offsets_sigma_s;
  std::array<double, 2> track_offset_arcsec{};    // west, north
  std::array<double, 2> track_offset_sigma_arcsec{};
  std::vector<TimingResidual> residuals;  // of the timings used
  std::vector<TimingResidual> outliers;   // of those left out as more than 5 robust sigmas off
  std::vector<Rejected> rejected;
};

// The astronomical unit in km for a solar parallax (arcsec): the Earth's equatorial radius
// over sin P.
double AuKm(double parallax_arcsec);

Result FitContacts(const std::vector<TimingFile>& files, const Options& options = {});

// The geometry of one observer over a transit, for the fit and for local circumstances.
class ContactModel {
 public:
  ContactModel(const ephemeris::Transit& transit, double from_min, double to_min, const Options& options);

  struct Place {
    double east_longitude_deg = 0, latitude_deg = 0, height_m = 0;
  };
  // How far from contact `contact` (1 to 4) the place is at table time t (minutes) for a
  // parallax P and a track offset (west, north; arcsec): the centres' distance less the sum or
  // difference of the radii, arcsec; negative when Venus is further in.
  double FromContact(const Place& place, int contact, double t_min, double parallax_arcsec,
                     const std::array<double, 2>& offset_arcsec) const;
  // Venus's centre from the Sun's, west and north, arcsec.
  std::array<double, 2> Offset(const Place& place, double t_min, double parallax_arcsec) const;
  // The Sun's centre's altitude (airless), degrees.
  double SunAltitudeDeg(const Place& place, double t_min) const;
  // The model's instant of a contact nearest `guess_min`, on the right side of the transit's
  // middle; none where it does not converge.
  std::optional<double> ContactTime(const Place& place, int contact, double guess_min, double parallax_arcsec,
                                    const std::array<double, 2>& offset_arcsec) const;
  // The four contacts seen from the Earth's centre (for starting guesses).
  const std::array<double, 4>& Geocentric() const { return geocentric_; }

 private:
  ephemeris::DiskPair Disks(const Place& place, double t_min, double parallax_arcsec) const;
  ephemeris::Transit transit_;
  Options options_;
  ephemeris::GeometryTable sky_;
  std::array<double, 4> geocentric_{};
};

}  // namespace contacts
