#include "contacts/ContactFit.h"

#include <algorithm>
#include <cmath>
#include <cstdio>
#include <map>
#include <numbers>
#include <numeric>
#include <set>
#include <tuple>
#include <unordered_map>

#include "fit/LeastSquares.h"
#include "fit/Statistics.h"

namespace contacts {

namespace {

using ephemeris::Vec3;

constexpr double Deg = std::numbers::pi / 180;
// The parallax that goes with the nominal astronomical unit: the fit starts from it.
const double NominalParallaxArcsec = std::asin(ephemeris::EarthRadiusAu) * ephemeris::ArcsecPerRadian;
constexpr double SkySpanMin = 720;       // the day around time 0 is sampled
constexpr double RateStepMin = 0.05;     // 3 s either side for the rate of approach
constexpr double ParallaxStepArcsec = 0.01;
constexpr int MaxIterations = 30;
// The model's contact for a timing is converged when a step is below this: 6 microseconds.
constexpr double ContactPrecisionMin = 1e-7;
constexpr int MaxContactSteps = 8;
// The robust scale of the weighted residuals never falls below this: a timing within 5 of its
// own stated errors of the model is no misreading. A few timings' robust scatter can fall far
// below the truth (10 observers of 1 s timings gave 0.6 s, and good timings were left out).
constexpr double LowestRobustScale = 1;
// A timing whose leverage is this near 1 fixes an unknown on its own (a contact timed once):
// its residual says nothing of the scatter.
constexpr double WholeLeverage = 0.99;
// The Earth's turn, radians per second, and the speed of light: the site's own motion.
constexpr double SiderealRadPerS = ephemeris::SiderealRadPerMin / 60;
constexpr double LightMPerS = 299792458.0;
// A file's far-off timings within this of a whole number of hours were likely written in
// local time (minutes); the offsets of the world's clocks go to 14 hours.
constexpr double ClockSlipMin = 1;
constexpr int MostHoursOff = 14;

// A body at `distance` (au) in `direction`, seen from `rho` Earth radii of `scale` au each.
Vec3 Moved(const Vec3& direction, double distance, const Vec3& rho, double scale) {
  return {direction[0] * distance - scale * rho[0], direction[1] * distance - scale * rho[1],
          direction[2] * distance - scale * rho[2]};
}

// A body's place seen by an observer moving with `beta` (velocity over the speed of light):
// its direction moved toward the motion, to first order, its distance kept.
Vec3 Aberrated(const Vec3& place, const Vec3& beta) {
  const double distance = ephemeris::Norm(place);
  const Vec3 u{place[0] / distance, place[1] / distance, place[2] / distance};
  const double along = ephemeris::Dot(u, beta);
  const Vec3 moved{u[0] + beta[0] - u[0] * along, u[1] + beta[1] - u[1] * along, u[2] + beta[2] - u[2] * along};
  const double k = distance / ephemeris::Norm(moved);
  return {moved[0] * k, moved[1] * k, moved[2] * k};
}

bool Ingress(int contact) { return contact <= 2; }
bool Outer(int contact) { return contact == 1 || contact == 4; }

std::string ClockText(double t_min, const ephemeris::Transit& transit) {
  const double seconds = std::fmod(std::fmod(transit.hour_utc * 3600 + t_min * 60, 86400) + 86400, 86400);
  const auto tenths = static_cast<long long>(std::llround(seconds * 10)) % 864000;
  char text[32];
  std::snprintf(text, sizeof text, "%02lld:%02lld:%02lld UT", tenths / 36000, tenths / 600 % 60, tenths / 10 % 60);
  return text;
}

std::string Fixed(double value, int decimals) {
  char text[64];
  std::snprintf(text, sizeof text, "%.*f", decimals, value);
  return text;
}

// Hours as a clock's offset writes them: "2", "-5", "5.5".
std::string HoursText(double hours) {
  char text[32];
  std::snprintf(text, sizeof text, "%g", std::round(hours * 100) / 100);
  return text;
}

}  // namespace

double AuKm(double parallax_arcsec) {
  return ephemeris::EarthRadiusM / 1000 / std::sin(parallax_arcsec / ephemeris::ArcsecPerRadian);
}

double AuSigmaKm(double parallax_arcsec, double sigma_arcsec) {
  return AuKm(parallax_arcsec) / std::tan(parallax_arcsec / ephemeris::ArcsecPerRadian) *
         (sigma_arcsec / ephemeris::ArcsecPerRadian);
}

std::string ClockHint(const std::vector<FarOff>& far_off, bool whole_file, double utc_offset_h) {
  std::map<int, int> hours;  // whole hours off -> timings
  for (const FarOff& timing : far_off) {
    const double h = std::round(timing.minutes / 60);
    if (h != 0 && std::fabs(h) <= MostHoursOff && std::fabs(timing.minutes - 60 * h) <= ClockSlipMin)
      ++hours[static_cast<int>(h)];
  }
  // Every far-off timing, and at least one, a whole number of hours off, and the same number.
  if (far_off.empty() || hours.size() != 1 || hours.begin()->second != static_cast<int>(far_off.size())) return "";
  const double zone = utc_offset_h + hours.begin()->first;
  const std::string name = zone == 0 ? "UTC" : "UTC" + std::string(zone > 0 ? "+" : "") + HoursText(zone);
  if (whole_file) {
    return "the times look like " + name + ": " +
           (zone == 0 ? std::string("leave out --utc-offset") : "give UTC, or --utc-offset " + HoursText(zone));
  }
  constexpr std::size_t LinesNamed = 6;
  std::string lines;
  for (std::size_t i = 0; i < far_off.size() && i < LinesNamed; ++i)
    lines += (i == 0 ? "" : ", ") + std::to_string(far_off[i].line);
  if (far_off.size() > LinesNamed) lines += " ...";
  return std::string(far_off.size() == 1 ? "line " : "lines ") + lines + (far_off.size() == 1 ? " looks" : " look") +
         " like " + name + (zone == 0 ? "" : ": give " + std::string(far_off.size() == 1 ? "it" : "them") + " in UTC");
}

// ---- The model ----

ContactModel::ContactModel(const ephemeris::Transit& transit, double from_min, double to_min,
                           const Options& options)
    : transit_(transit), options_(options), radii_(RadiiOf(options, transit.planet)),
      sky_(transit, std::min(from_min, -SkySpanMin), std::max(to_min, SkySpanMin), options.geometry_step_min) {
  // From the Earth's centre: no parallax; the nearest approach first, then each contact halved
  // out from it.
  const auto from_centre = [this](double t, int contact) {
    const ephemeris::Geometry g = sky_.At(t);
    const ephemeris::DiskPair d =
        ephemeris::DisksSeen(Moved(g.sun_apparent_tod, ephemeris::Norm(g.sun_tod_au), {}, 0),
                             Moved(g.venus_apparent_tod, ephemeris::Norm(g.venus_tod_au), {}, 0), {}, std::nullopt,
                             radii_);
    return FromContact(d, contact, {0, 0});
  };
  double nearest = -SkySpanMin;
  for (double t = -SkySpanMin; t <= SkySpanMin; t += 10) nearest = from_centre(t, 1) < from_centre(nearest, 1) ? t : nearest;
  for (int contact = 1; contact <= 4; ++contact) {
    double inside = nearest, outside = nearest + (Ingress(contact) ? -SkySpanMin / 2 : SkySpanMin / 2);
    for (int i = 0; i < 60; ++i) {
      const double middle = (inside + outside) / 2;
      (from_centre(middle, contact) < 0 ? inside : outside) = middle;
    }
    geocentric_[contact - 1] = (inside + outside) / 2;
  }
}

ContactModel::Site ContactModel::SiteOf(const Place& place) {
  const double lon = place.east_longitude_deg * Deg, lat = place.latitude_deg * Deg;
  return {ephemeris::SiteItrsRe(lon, lat, place.height_m),
          {std::cos(lat) * std::cos(lon), std::cos(lat) * std::sin(lon), std::sin(lat)}};
}

ephemeris::DiskPair ContactModel::Disks(const Site& site, double t_min, double parallax_arcsec) const {
  const ephemeris::Geometry g = sky_.At(t_min);
  const Vec3 rho = ephemeris::ItrsToTod(site.position_itrs_re, g.gast_rad);
  // The apparent places seen from the Earth's centre (the aberration by the Earth's motion
  // widens the centres' distance by a tenth of an arcsecond), moved to the observer, then
  // the aberration by the observer's own motion with the Earth's turn (up to 0.3" for both,
  // a few thousandths between them).
  const double scale = std::sin(parallax_arcsec / ephemeris::ArcsecPerRadian);  // Earth radii to au
  const double speed = SiderealRadPerS * ephemeris::EarthRadiusM / LightMPerS;  // per Earth radius
  const Vec3 beta{-speed * rho[1], speed * rho[0], 0};
  const Vec3 sun = Aberrated(Moved(g.sun_apparent_tod, ephemeris::Norm(g.sun_tod_au), rho, scale), beta);
  const Vec3 venus = Aberrated(Moved(g.venus_apparent_tod, ephemeris::Norm(g.venus_tod_au), rho, scale), beta);
  return ephemeris::DisksSeen(sun, venus, {}, std::nullopt, radii_);
}

double ContactModel::FromContact(const ephemeris::DiskPair& d, int contact, const std::array<double, 2>& offset_arcsec) {
  const double separation = std::hypot(d.x_arcsec + offset_arcsec[0], d.y_arcsec + offset_arcsec[1]);
  return separation - (Outer(contact) ? d.sun_radius_arcsec + d.venus_radius_arcsec
                                      : d.sun_radius_arcsec - d.venus_radius_arcsec);
}

double ContactModel::FromContact(const Place& place, int contact, double t_min, double parallax_arcsec,
                                 const std::array<double, 2>& offset_arcsec) const {
  return FromContact(Disks(SiteOf(place), t_min, parallax_arcsec), contact, offset_arcsec);
}

std::array<double, 2> ContactModel::Offset(const Place& place, double t_min, double parallax_arcsec) const {
  const ephemeris::DiskPair d = Disks(SiteOf(place), t_min, parallax_arcsec);
  return {d.x_arcsec, d.y_arcsec};
}

double ContactModel::SunAltitudeDeg(const Site& site, double t_min) const {
  const ephemeris::Geometry g = sky_.At(t_min);
  const Vec3 rho = ephemeris::ItrsToTod(site.position_itrs_re, g.gast_rad);
  const Vec3 sun = Moved(g.sun_apparent_tod, ephemeris::Norm(g.sun_tod_au), rho, ephemeris::EarthRadiusAu);
  const Vec3 up = ephemeris::ItrsToTod(site.zenith_itrs, g.gast_rad);
  return std::asin(std::clamp(ephemeris::Dot(up, sun) / ephemeris::Norm(sun), -1.0, 1.0)) / Deg;
}

std::optional<double> ContactModel::ContactTime(const Site& site, int contact, double guess_min,
                                                double parallax_arcsec,
                                                const std::array<double, 2>& offset_arcsec) const {
  const auto from = [&](double t) { return FromContact(Disks(site, t, parallax_arcsec), contact, offset_arcsec); };
  double t = guess_min;
  for (int i = 0; i < MaxIterations; ++i) {
    const double f = from(t);
    const double rate = (from(t + RateStepMin) - from(t - RateStepMin)) / (2 * RateStepMin);
    // Venus comes in at ingress and goes out at egress: the other side is another contact.
    if (Ingress(contact) ? !(rate < 0) : !(rate > 0)) return std::nullopt;
    const double step = std::clamp(f / rate, -30.0, 30.0);
    t -= step;
    if (std::fabs(step) < 1e-7) return t;
  }
  return std::nullopt;
}

// ---- The fit ----

namespace {

// One timing in the fit, with its file.
struct Entry {
  const Timing* timing;
  const std::string* file;
  std::size_t file_index;
  ContactModel::Site site;
  double t_min = 0;  // UTC, the files' offset taken off
  bool used = true;
  bool outlier = false;  // left out as too far off the fit
};

// What the iterations move: the parallax, the contacts' time offsets, the track's offset.
struct Parameters {
  double parallax = NominalParallaxArcsec;
  std::array<double, 4> offset_s{};
  std::array<double, 2> track{};
};

// One timing's equation about the parameters: residual (observed minus model, s) and how the
// model's time moves with the parallax and the track.
struct Linearized {
  double residual_s = 0;
  double per_parallax = 0;             // s per arcsec
  std::array<double, 2> per_track{};  // s per arcsec
};

// The residual is the time from the model's own contact, found by Newton's steps from the
// observed instant (the rate of approach changes so slowly that it is taken once): a
// difference of times however large, not a distance turned into time.
Linearized LinearizedAt(const ContactModel& model, const Entry& e, const Parameters& p) {
  const int k = e.timing->contact;
  const double observed = e.t_min - p.offset_s[k - 1] / 60;
  const auto disks = [&](double t) { return model.Disks(e.site, t, p.parallax); };
  const auto from = [&](double t) { return ContactModel::FromContact(disks(t), k, p.track); };
  const double rate = (from(observed + RateStepMin) - from(observed - RateStepMin)) / (2 * RateStepMin);  // per min
  double t = observed;
  ephemeris::DiskPair d = disks(t);
  for (int i = 0; i < MaxContactSteps; ++i) {
    // A step never longer than a timing may be from its contact, whatever the rate.
    const double step = std::clamp(ContactModel::FromContact(d, k, p.track) / rate, -MaxFromModelMin, MaxFromModelMin);
    if (!std::isfinite(step)) break;
    t -= step;
    d = disks(t);
    if (std::fabs(step) < ContactPrecisionMin) break;
  }
  const double f = ContactModel::FromContact(d, k, p.track);
  const double rate_s = rate / 60;
  const double per_parallax =
      (ContactModel::FromContact(model.Disks(e.site, t, p.parallax + ParallaxStepArcsec), k, p.track) - f) /
      ParallaxStepArcsec;
  const double x = d.x_arcsec + p.track[0], y = d.y_arcsec + p.track[1], r = std::hypot(x, y);
  Linearized l;
  l.residual_s = (observed - t) * 60 + f / rate_s;
  l.per_parallax = -per_parallax / rate_s;
  l.per_track = {-(x / r) / rate_s, -(y / r) / rate_s};
  return l;
}

std::string ContactList(const std::vector<int>& contacts) {
  std::string text;
  for (std::size_t i = 0; i < contacts.size(); ++i)
    text += (i == 0 ? "" : i + 1 == contacts.size() ? " and " : ", ") + ("C" + std::to_string(contacts[i]));
  return text;
}

class ContactFit {
 public:
  ContactFit(const std::vector<TimingFile>& files, const ephemeris::GeocentricTransit& transit, const Options& options,
             const ContactModel& model)
      : files_(files), transit_(transit), options_(options), model_(model) {}
  Result Run();

 private:
  void Screen();
  void ChooseUnknowns();
  void SetColumns();
  bool Iterate();
  bool FitLeavingOut();
  double RobustScale() const;
  Eigen::RowVectorXd Row(std::size_t i) const;
  void FindLeverages();
  double Studentized(std::size_t i) const;
  double Off(std::size_t i) const { return std::fabs(Studentized(i)); }
  int Used() const;
  void LeaveOutBeyond(double limit);
  void LeaveOutFarFromTheStart();
  bool LeaveOutWorstTimings();
  bool TakeBackNearOnes();
  std::optional<std::array<double, 2>> TrackSigmaIfFitted() const;
  std::string Assumption() const;
  std::string UnknownsText() const;
  // "Venus's track", or the other planet's.
  std::string TrackName() const {
    return std::string(ephemeris::PlanetName(transit_.transit.planet)) + "'s track";
  }
  std::vector<Hint> Hints() const;
  Result Failed() const;
  Result Finish() const;

  const std::vector<TimingFile>& files_;
  ephemeris::GeocentricTransit transit_;  // the files', with the TT - UT1 used
  Options options_;
  const ContactModel& model_;
  std::vector<Entry> entries_;
  std::vector<Rejected> rejected_;  // by the screen
  std::map<std::size_t, std::vector<FarOff>> far_off_;  // per file
  std::map<std::size_t, int> near_;                     // per file: timings near the model's
  std::string copy_;  // why a file is refused as another's copy, where one is
  Model model_kind_ = Model::Network;
  bool track_free_ = false;
  std::optional<std::array<double, 2>> track_sigma_needed_;  // what the timings would give the track
  std::array<int, 4> timed_{};                 // used timings of each contact, after the screen
  std::array<int, 4> column_{-1, -1, -1, -1};  // of each contact's offset
  int unknowns_ = 0;
  Parameters p_;
  fit::LeastSquares solution_;
  std::vector<Linearized> last_;
  std::vector<double> leverage_;  // of each timing in the fit as it stands (0 before one)
};

// A timing as its values say it: the observer (name and place), the contact and the instant.
struct TimingKey {
  std::string_view site;
  double east_longitude_deg, latitude_deg, height_m, t_min;
  int contact;
  bool operator==(const TimingKey&) const = default;
};

struct TimingKeyHash {
  std::size_t operator()(const TimingKey& k) const {
    std::size_t h = std::hash<std::string_view>()(k.site);
    for (const double v : {k.east_longitude_deg, k.latitude_deg, k.height_m, k.t_min})
      h = h * 1000003 ^ std::hash<double>()(v);
    return h * 31 + static_cast<std::size_t>(k.contact);
  }
};

// Where a timing was first seen: its file and line.
struct FirstSeen {
  std::size_t file;
  int line;
};

void ContactFit::Screen() {
  std::unordered_map<TimingKey, FirstSeen, TimingKeyHash> seen;
  seen.reserve(std::accumulate(files_.begin(), files_.end(), std::size_t{0},
                               [](std::size_t n, const TimingFile& f) { return n + f.timings.size(); }));
  const ephemeris::Transit& transit = transit_.transit;
  const double lowest = options_.min_altitude_deg.value_or(HorizonDeg);
  for (std::size_t f = 0; f < files_.size(); ++f) {
    const TimingFile& file = files_[f];
    std::size_t copied = 0;  // timings that another file holds already
    std::optional<std::size_t> copied_from;
    for (const Timing& timing : file.timings) {
      const auto reject = [&](std::string reason) { rejected_.push_back({file.name, timing.line, std::move(reason)}); };
      const auto [first, fresh] = seen.emplace(
          TimingKey{file.SiteOf(timing), timing.east_longitude_deg, timing.latitude_deg, timing.height_m, timing.t_min,
                    timing.contact},
          FirstSeen{f, timing.line});
      if (!fresh) {
        const FirstSeen& where = first->second;
        if (where.file != f) {
          ++copied;
          if (!copied_from) copied_from = where.file;
        }
        reject("the same as line " + std::to_string(where.line) +
               (where.file == f ? "" : " of " + files_[where.file].name));
        continue;
      }
      const ContactModel::Site site =
          ContactModel::SiteOf({timing.east_longitude_deg, timing.latitude_deg, timing.height_m});
      const double t_min = timing.t_min - options_.utc_offset_h * 60;
      const std::string name = "C" + std::to_string(timing.contact);
      const std::optional<double> expected = model_.ContactTime(site, timing.contact, model_.Geocentric()[timing.contact - 1],
                                                                NominalParallaxArcsec, {0, 0});
      if (!expected) {
        reject("the model has no " + name + " there");
        continue;
      }
      if (std::fabs(t_min - *expected) > MaxFromModelMin) {
        far_off_[f].push_back({timing.line, t_min - *expected});
        reject(Fixed(std::fabs(t_min - *expected), 1) + " minutes from the model's " + name + " there (" +
               ClockText(*expected, transit) + ")");
        continue;
      }
      ++near_[f];
      // At the model's instant: a contact that happens below the horizon is seen by no one,
      // and the noise of a timing should not decide it.
      if (const double altitude = model_.SunAltitudeDeg(site, *expected); altitude < lowest) {
        reject(options_.min_altitude_deg ? "the Sun at " + Fixed(altitude, 1) + "\u00B0 there, below --min-altitude " +
                                               Fixed(lowest, 1) + "\u00B0"
                                         : "the Sun is below the horizon there (its centre at " + Fixed(altitude, 1) +
                                               "\u00B0)");
        continue;
      }
      entries_.push_back({&timing, &file.name, f, site, t_min});
      ++timed_[timing.contact - 1];
    }
    // Every timing of the file is one of another's: the same file again, under another name.
    if (copied > 0 && copied == file.timings.size() && copy_.empty()) {
      copy_ = file.name + ": every timing is one of " + files_[*copied_from].name +
              "'s (a copy of that file?): each file once, or every timing counts twice";
    }
  }
}

// The network's unknowns are the parallax, each contact's offset and the track's two; where
// the timings are not more, Delisle's: the parallax and the offsets of contacts timed more
// than once (one timed once would only fix its own offset).
void ContactFit::ChooseUnknowns() {
  int contacts = 0;
  for (const int n : timed_) contacts += n > 0;
  const int network = 1 + contacts + 2;
  model_kind_ = options_.model != Model::Auto                 ? options_.model
                : static_cast<int>(entries_.size()) <= network ? Model::Delisle
                                                               : Model::Network;
  track_free_ = options_.model == Model::Network;
  SetColumns();
}

// The columns of the unknowns: the parallax, the track's two where it is free, then the
// offsets.
void ContactFit::SetColumns() {
  unknowns_ = 1 + (track_free_ ? 2 : 0);
  column_ = {-1, -1, -1, -1};
  for (int k = 0; k < 4; ++k) {
    const bool free = model_kind_ == Model::Network ? timed_[k] > 0 : timed_[k] > 1;
    if (free) column_[k] = unknowns_++;
  }
}

int ContactFit::Used() const {
  int used = 0;
  for (const Entry& e : entries_) used += e.used;
  return used;
}

// Gauss-Newton until the parameters stand still; false when the timings cannot determine them.
bool ContactFit::Iterate() {
  const int used = Used();
  if (used <= unknowns_) return false;
  for (int iteration = 0; iteration < MaxIterations; ++iteration) {
    Eigen::MatrixXd a = Eigen::MatrixXd::Zero(used, unknowns_);
    Eigen::VectorXd b(used);
    last_.assign(entries_.size(), {});
    Eigen::Index r = 0;
    for (std::size_t i = 0; i < entries_.size(); ++i) {
      if (!entries_[i].used) continue;
      last_[i] = LinearizedAt(model_, entries_[i], p_);
      a.row(r) = Row(i);
      b(r++) = last_[i].residual_s / entries_[i].timing->sigma_s;
    }
    solution_ = fit::SolveLeastSquares(a, b, used);
    if (!solution_.ok) return false;
    const Eigen::VectorXd& x = solution_.x;
    p_.parallax += x(0);
    double largest_track = 0;
    if (track_free_) {
      p_.track[0] += x(1);
      p_.track[1] += x(2);
      largest_track = std::max(std::fabs(x(1)), std::fabs(x(2)));
    }
    double largest_s = 0;
    for (int k = 0; k < 4; ++k) {
      if (column_[k] < 0) continue;
      p_.offset_s[k] += x(column_[k]);
      largest_s = std::max(largest_s, std::fabs(x(column_[k])));
    }
    if (!std::isfinite(p_.parallax) || std::fabs(p_.parallax) > 1000) return false;
    if (std::fabs(x(0)) < 1e-7 && largest_s < 1e-5 && largest_track < 1e-6) break;
  }
  for (std::size_t i = 0; i < entries_.size(); ++i) {
    if (entries_[i].used) last_[i] = LinearizedAt(model_, entries_[i], p_);
  }
  FindLeverages();
  return true;
}

// One timing's row of the weighted system. Observed minus model moves by -(the model's
// change): offsets add, the rest as the model moves.
Eigen::RowVectorXd ContactFit::Row(std::size_t i) const {
  const Linearized& l = last_[i];
  const double w = 1 / entries_[i].timing->sigma_s;
  Eigen::RowVectorXd row = Eigen::RowVectorXd::Zero(unknowns_);
  row(0) = l.per_parallax * w;
  if (track_free_) {
    row(1) = l.per_track[0] * w;
    row(2) = l.per_track[1] * w;
  }
  if (const int c = column_[entries_[i].timing->contact - 1]; c >= 0) row(c) = w;
  return row;
}

// Each timing's leverage a (A^T A)^-1 a^T in the fit as it stands: the share of its own
// residual that the fit takes up (for a timing left out, what it would take up).
void ContactFit::FindLeverages() {
  Eigen::MatrixXd normal = Eigen::MatrixXd::Zero(unknowns_, unknowns_);
  for (std::size_t i = 0; i < entries_.size(); ++i) {
    if (entries_[i].used) normal.selfadjointView<Eigen::Lower>().rankUpdate(Row(i).transpose());
  }
  const Eigen::LDLT<Eigen::MatrixXd> inverse(normal.selfadjointView<Eigen::Lower>());
  leverage_.assign(entries_.size(), 0);
  for (std::size_t i = 0; i < entries_.size(); ++i) {
    if (!entries_[i].used && !entries_[i].outlier) continue;
    const Eigen::RowVectorXd row = Row(i);
    leverage_[i] = std::max(0.0, row.dot(inverse.solve(row.transpose())));
  }
}

// A timing's residual over its stated error and over the share of it that the fit leaves:
// a residual that the fit pulled toward itself (a timing the unknowns lean on) is scaled up,
// and one left out, which the fit cannot follow, down.
double ContactFit::Studentized(std::size_t i) const {
  const double weighted = last_[i].residual_s / entries_[i].timing->sigma_s;
  const double h = i < leverage_.size() ? leverage_[i] : 0;
  return entries_[i].used ? weighted / std::sqrt(std::max(1 - h, 1 - WholeLeverage)) : weighted / std::sqrt(1 + h);
}

// The robust sigma of the weighted residuals of the timings used (last_).
double ContactFit::RobustScale() const {
  std::vector<double> weighted;
  for (std::size_t i = 0; i < entries_.size(); ++i) {
    const double h = i < leverage_.size() ? leverage_[i] : 0;
    if (entries_[i].used && h < WholeLeverage) weighted.push_back(Studentized(i));
  }
  return std::max(fit::RobustSigma(weighted), LowestRobustScale);
}

void ContactFit::LeaveOutBeyond(double limit) {
  for (std::size_t i = 0; i < entries_.size(); ++i) {
    if (entries_[i].used && Off(i) > limit) {
      entries_[i].used = false;
      entries_[i].outlier = true;
    }
  }
}

// Before any fit, the timings far off the ephemeris's own contacts once each contact's median
// offset is taken out. A least-squares fit that starts with many of them is pulled so far that
// the good timings scatter as widely and none stands out (a file with 15 % of its timings
// minutes off gave 6.3" for 8.79"); those the fit then finds near are taken back.
void ContactFit::LeaveOutFarFromTheStart() {
  last_.assign(entries_.size(), {});
  leverage_.assign(entries_.size(), 0);
  std::array<std::vector<double>, 4> per_contact;
  for (std::size_t i = 0; i < entries_.size(); ++i) {
    last_[i] = LinearizedAt(model_, entries_[i], p_);
    per_contact[entries_[i].timing->contact - 1].push_back(last_[i].residual_s);
  }
  for (int k = 0; k < 4; ++k) {
    if (column_[k] >= 0) p_.offset_s[k] = fit::Median(per_contact[k]);
  }
  // The offsets enter the residuals as they stand: observed minus offset minus model.
  for (std::size_t i = 0; i < entries_.size(); ++i) last_[i].residual_s -= p_.offset_s[entries_[i].timing->contact - 1];
  if (options_.reject_outliers) LeaveOutBeyond(OutlierSigmas * RobustScale());
}

// After a fit, the timings beyond OutlierSigmas robust sigmas: the worst, and with it every
// other at least half as far off (one refit for each would take minutes for a file with
// hundreds of bad timings; one half as far off as the worst is not one the worst alone has
// pushed out).
bool ContactFit::LeaveOutWorstTimings() {
  if (!options_.reject_outliers) return false;
  const double limit = OutlierSigmas * RobustScale();
  double worst = 0;
  for (std::size_t i = 0; i < entries_.size(); ++i) {
    if (entries_[i].used) worst = std::max(worst, Off(i));
  }
  if (!(worst > limit)) return false;
  LeaveOutBeyond(std::max(limit, worst / 2));
  return true;
}

// The timings left out as far off that the final fit finds within the limit go back in.
bool ContactFit::TakeBackNearOnes() {
  const double limit = OutlierSigmas * RobustScale();
  for (std::size_t i = 0; i < entries_.size(); ++i) {
    if (entries_[i].outlier) last_[i] = LinearizedAt(model_, entries_[i], p_);
  }
  FindLeverages();
  bool taken = false;
  for (std::size_t i = 0; i < entries_.size(); ++i) {
    Entry& e = entries_[i];
    if (!e.outlier) continue;
    if (Off(i) <= limit) {
      e.used = true;
      e.outlier = false;
      taken = true;
    }
  }
  return taken;
}

// Fits, leaves out the timings far off and takes back those the final fit finds near; false
// when the timings cannot determine the unknowns.
bool ContactFit::FitLeavingOut() {
  // A timing taken back may be left out again: a few rounds, no cycling.
  constexpr int RoundsTakingBack = 3;
  for (int round = 0;; ++round) {
    do {
      if (!Iterate()) return false;
    } while (LeaveOutWorstTimings());
    if (round == RoundsTakingBack || !TakeBackNearOnes()) return true;
  }
}

// The errors of the track's offset that the timings used would give it were it fitted too,
// from the fit as it stands; none where they cannot determine it.
std::optional<std::array<double, 2>> ContactFit::TrackSigmaIfFitted() const {
  const int used = Used();
  const int unknowns = unknowns_ + 2;
  if (used <= unknowns) return std::nullopt;
  Eigen::MatrixXd a = Eigen::MatrixXd::Zero(used, unknowns);
  Eigen::VectorXd b(used);
  Eigen::Index r = 0;
  for (std::size_t i = 0; i < entries_.size(); ++i) {
    if (!entries_[i].used) continue;
    const Linearized& l = last_[i];
    const double w = 1 / entries_[i].timing->sigma_s;
    a(r, 0) = l.per_parallax * w;
    if (const int c = column_[entries_[i].timing->contact - 1]; c >= 0) a(r, c) = w;
    a(r, unknowns - 2) = l.per_track[0] * w;
    a(r, unknowns - 1) = l.per_track[1] * w;
    b(r++) = l.residual_s * w;
  }
  const fit::LeastSquares s = fit::SolveLeastSquares(a, b, used);
  if (!s.ok) return std::nullopt;
  return std::array<double, 2>{s.sigma(unknowns - 2), s.sigma(unknowns - 1)};
}

std::string ContactFit::UnknownsText() const {
  std::vector<int> fitted, fixed;
  for (int k = 0; k < 4; ++k) {
    if (column_[k] >= 0) fitted.push_back(k + 1);
    else if (timed_[k] > 0) fixed.push_back(k + 1);
  }
  std::string text = "the parallax";
  if (!fitted.empty()) text += ", the offset" + std::string(fitted.size() > 1 ? "s" : "") + " of " + ContactList(fitted);
  if (track_free_) text += " and " + TrackName();
  if (!fixed.empty()) text += "; " + ContactList(fixed) + " timed once, taken as the model's";
  return text;
}

// What was fitted, what taken from the ephemeris, and why, in one line.
std::string ContactFit::Assumption() const {
  const std::string asked = options_.model != Model::Auto ? " (as asked)" : "";
  if (model_kind_ == Model::Delisle) {
    return "Delisle's method" + asked + ": " + TrackName() + " from the ephemeris" +
           (asked.empty() ? " (too few timings for a network's unknowns)" : "") + "; fitted " + UnknownsText();
  }
  std::string text = "network" + asked + ": fitted " + UnknownsText();
  if (track_free_ && asked.empty()) {
    text += " (determined to " + Fixed(std::max((*track_sigma_needed_)[0], (*track_sigma_needed_)[1]), 3) +
            "\", better than the ephemeris's " + Fixed(EphemerisTrackArcsec, 2) + "\")";
  } else if (!track_free_) {
    text += "; " + TrackName() + " from the ephemeris (";
    text += track_sigma_needed_ ? "these timings give it only to " +
                                      Fixed(std::max((*track_sigma_needed_)[0], (*track_sigma_needed_)[1]), 3) + "\""
                                : "these timings do not determine it";
    text += ", the ephemeris to " + Fixed(EphemerisTrackArcsec, 2) + "\")";
  }
  return text;
}

Result ContactFit::Finish() const {
  Result result;
  result.ok = true;
  result.transit = transit_;
  result.delta_t_given = options_.delta_t_s.has_value();
  result.radii = RadiiOf(options_, transit_.transit.planet);
  result.model = model_kind_;
  result.assumption = Assumption();
  result.utc_offset_h = options_.utc_offset_h;
  result.parallax_arcsec = p_.parallax;
  result.degrees_of_freedom = static_cast<int>(solution_.dof);
  // With few degrees of freedom the scatter is a poor measure of the timings' errors: the
  // stated errors bound the estimate's from below.
  double inflation = 1;
  if (result.degrees_of_freedom < FewDegreesOfFreedom && solution_.rss > 0) {
    const double stated = std::sqrt(solution_.dof / solution_.rss);  // stated over scatter
    if (stated > 1) {
      inflation = stated;
      result.sigma_from_stated = true;
    }
  }
  result.sigma_arcsec = solution_.sigma(0) * inflation;
  result.au_km = AuKm(p_.parallax);
  result.au_sigma_km = AuSigmaKm(p_.parallax, result.sigma_arcsec);
  result.track_fitted = track_free_;
  result.track_offset_arcsec = p_.track;
  if (track_free_) result.track_offset_sigma_arcsec = {solution_.sigma(1) * inflation, solution_.sigma(2) * inflation};
  for (int k = 0; k < 4; ++k) {
    if (timed_[k] == 0) continue;
    result.offsets_s[k] = p_.offset_s[k];
    if (column_[k] >= 0) result.offsets_sigma_s[k] = solution_.sigma(column_[k]) * inflation;
  }
  std::set<std::tuple<std::string_view, double, double, double>> observers;
  for (std::size_t i = 0; i < entries_.size(); ++i) {
    const Entry& e = entries_[i];
    if (!e.used) continue;
    const Timing& t = *e.timing;
    observers.emplace(files_[e.file_index].SiteOf(t), t.east_longitude_deg, t.latitude_deg, t.height_m);
    result.residuals.push_back({*e.file, t.line, t.contact, last_[i].residual_s, last_[i].per_parallax, t.sigma_s});
  }
  result.observers = static_cast<int>(observers.size());
  result.timings = static_cast<int>(result.residuals.size());
  result.rejected = rejected_;
  const double scale = RobustScale();
  for (std::size_t i = 0; i < entries_.size(); ++i) {
    const Entry& e = entries_[i];
    if (!e.outlier) continue;
    const Linearized l = LinearizedAt(model_, e, p_);
    // The robust sigma of this residual: the timing's own and the fit's prediction for it.
    const double sigma_s = scale * e.timing->sigma_s * std::sqrt(1 + leverage_[i]);
    result.outliers.push_back({*e.file, e.timing->line, e.timing->contact, l.residual_s, l.per_parallax, e.timing->sigma_s});
    result.rejected.push_back({*e.file, e.timing->line,
                               "residual " + Fixed(l.residual_s, 1) + " s, more than " + Fixed(OutlierSigmas, 0) +
                                   " robust sigmas (" + Fixed(sigma_s, 1) + " s)"});
  }
  std::sort(result.rejected.begin(), result.rejected.end(),
            [](const Rejected& a, const Rejected& b) { return std::tie(a.file, a.line) < std::tie(b.file, b.line); });
  result.hints = Hints();
  return result;
}

std::vector<Hint> ContactFit::Hints() const {
  std::vector<Hint> hints;
  for (const auto& [file, far_off] : far_off_) {
    const auto near = near_.find(file);
    const bool whole_file = near == near_.end() || near->second == 0;
    if (std::string text = ClockHint(far_off, whole_file, options_.utc_offset_h); !text.empty())
      hints.push_back({files_[file].name, text});
  }
  return hints;
}

Result ContactFit::Failed() const {
  const int used = Used();
  Result failed;
  failed.transit = transit_;
  failed.model = model_kind_;
  failed.utc_offset_h = options_.utc_offset_h;
  failed.rejected = rejected_;
  failed.reason = used <= unknowns_
                      ? std::to_string(used) + " usable timings for " + std::to_string(unknowns_) +
                            (unknowns_ == 1 ? " unknown (" : " unknowns (") +
                            UnknownsText() + "): at least " + std::to_string(unknowns_ + 1) + " are needed"
                      : "the timings do not determine the parallax (a singular system)";
  failed.hints = Hints();
  // The clock first: it is why the timings are too few.
  for (auto hint = failed.hints.rbegin(); hint != failed.hints.rend(); ++hint)
    failed.reason = hint->file + ": " + hint->text + "; " + failed.reason;
  return failed;
}

Result ContactFit::Run() {
  Screen();
  if (!copy_.empty()) {
    Result copy;
    copy.transit = transit_;
    copy.reason = copy_;
    return copy;
  }
  ChooseUnknowns();
  LeaveOutFarFromTheStart();
  if (!FitLeavingOut()) return Failed();
  // The track's offset, where the timings determine it better than the ephemeris does.
  if (!track_free_ && options_.model == Model::Auto && model_kind_ == Model::Network) {
    track_sigma_needed_ = TrackSigmaIfFitted();
    if (track_sigma_needed_ && std::max((*track_sigma_needed_)[0], (*track_sigma_needed_)[1]) < EphemerisTrackArcsec) {
      track_free_ = true;
      SetColumns();
      if (!FitLeavingOut()) return Failed();
    }
  }
  return Finish();
}

}  // namespace

ephemeris::BodyRadii RadiiOf(const Options& options, ephemeris::Planet planet) {
  const std::optional<double>& given = planet == ephemeris::Planet::Mercury ? options.mercury_radius_km
                                                                            : options.venus_radius_km;
  return {options.sun_radius_km, given.value_or(ephemeris::PlanetRadiusKm(planet))};
}

Result FitContacts(const std::vector<TimingFile>& files, const Options& options) {
  Result none;
  if (files.empty()) {
    none.reason = "no timings";
    return none;
  }
  for (const TimingFile& file : files) {
    if (!SameTransit(file.transit, files.front().transit)) {
      none.reason = "the files " + files.front().name + " (" + TransitText(files.front().transit) + ") and " +
                    file.name + " (" + TransitText(file.transit) + ") belong to different transits";
      return none;
    }
  }
  none.transit = files.front().transit;
  const ephemeris::Planet planet = files.front().transit.transit.planet;
  const bool mercury = planet == ephemeris::Planet::Mercury;
  if (mercury ? options.venus_radius_km.has_value() : options.mercury_radius_km.has_value()) {
    none.reason = std::string(mercury ? "--venus-radius-km" : "--mercury-radius-km") + " is no radius of " +
                  std::string(ephemeris::PlanetName(planet)) + ", whose transit these timings are (" +
                  (mercury ? "--mercury-radius-km" : "--venus-radius-km") + " gives its radius)";
    return none;
  }
  ephemeris::GeocentricTransit transit = files.front().transit;
  if (options.delta_t_s) transit.transit.delta_t_s = *options.delta_t_s;
  double from = 0, to = 0;
  for (const TimingFile& file : files) {
    for (const Timing& t : file.timings) {
      from = std::min(from, t.t_min - options.utc_offset_h * 60);
      to = std::max(to, t.t_min - options.utc_offset_h * 60);
    }
  }
  const ContactModel model(transit.transit, from - 60, to + 60, options);
  return ContactFit(files, transit, options, model).Run();
}

}  // namespace contacts
