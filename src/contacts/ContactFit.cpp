#include "contacts/ContactFit.h"

#include <algorithm>
#include <cmath>
#include <cstdio>
#include <map>
#include <numbers>
#include <set>
#include <tuple>

#include "ephemeris/Refraction.h"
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
// The robust scale of weighted residuals never falls below this: timings are written to a
// tenth of a second, against stated errors of seconds.
constexpr double LowestRobustScale = 0.05;

// A body at `distance` (au) in `direction`, seen from `rho` Earth radii of `scale` au each.
Vec3 Moved(const Vec3& direction, double distance, const Vec3& rho, double scale) {
  return {direction[0] * distance - scale * rho[0], direction[1] * distance - scale * rho[1],
          direction[2] * distance - scale * rho[2]};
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

}  // namespace

double AuKm(double parallax_arcsec) {
  return ephemeris::EarthRadiusM / 1000 / std::sin(parallax_arcsec / ephemeris::ArcsecPerRadian);
}

ContactModel::ContactModel(const ephemeris::Transit& transit, double from_min, double to_min,
                           const Options& options)
    : transit_(transit), options_(options),
      sky_(transit, std::min(from_min, -SkySpanMin), std::max(to_min, SkySpanMin), options.geometry_step_min) {
  // From the Earth's centre: no parallax, no air; the nearest approach first, then each
  // contact halved out from it.
  const auto from_centre = [this](double t, int contact) {
    const ephemeris::Geometry g = sky_.At(t);
    const ephemeris::DiskPair d =
        ephemeris::DisksSeen(Moved(g.sun_apparent_tod, ephemeris::Norm(g.sun_tod_au), {}, 0),
                             Moved(g.venus_apparent_tod, ephemeris::Norm(g.venus_tod_au), {}, 0), {}, std::nullopt,
                             options_.radii);
    return d.Separation() - (Outer(contact) ? d.sun_radius_arcsec + d.venus_radius_arcsec
                                            : d.sun_radius_arcsec - d.venus_radius_arcsec);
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

ephemeris::DiskPair ContactModel::Disks(const Place& place, double t_min, double parallax_arcsec) const {
  const ephemeris::Geometry g = sky_.At(t_min);
  const double lon = place.east_longitude_deg * Deg, lat = place.latitude_deg * Deg;
  const Vec3 rho = ephemeris::ItrsToTod(ephemeris::SiteItrsRe(lon, lat, place.height_m), g.gast_rad);
  // The apparent places seen from the Earth's centre (the aberration by the Earth's motion
  // widens the centres' distance by a tenth of an arcsecond), moved to the observer.
  const double scale = std::sin(parallax_arcsec / ephemeris::ArcsecPerRadian);  // Earth radii to au
  const Vec3 sun = Moved(g.sun_apparent_tod, ephemeris::Norm(g.sun_tod_au), rho, scale);
  const Vec3 venus = Moved(g.venus_apparent_tod, ephemeris::Norm(g.venus_tod_au), rho, scale);
  std::optional<ephemeris::Atmosphere> air;
  if (options_.refraction) air = ephemeris::StandardAtmosphere(place.height_m);
  return ephemeris::DisksSeen(sun, venus, ephemeris::ZenithTod(lon, lat, g.gast_rad), air, options_.radii);
}

std::array<double, 2> ContactModel::Offset(const Place& place, double t_min, double parallax_arcsec) const {
  const ephemeris::DiskPair d = Disks(place, t_min, parallax_arcsec);
  return {d.x_arcsec, d.y_arcsec};
}

double ContactModel::FromContact(const Place& place, int contact, double t_min, double parallax_arcsec,
                                 const std::array<double, 2>& offset_arcsec) const {
  const ephemeris::DiskPair d = Disks(place, t_min, parallax_arcsec);
  const double separation = std::hypot(d.x_arcsec + offset_arcsec[0], d.y_arcsec + offset_arcsec[1]);
  return separation - (Outer(contact) ? d.sun_radius_arcsec + d.venus_radius_arcsec
                                      : d.sun_radius_arcsec - d.venus_radius_arcsec);
}

double ContactModel::SunAltitudeDeg(const Place& place, double t_min) const {
  const ephemeris::Geometry g = sky_.At(t_min);
  const double lon = place.east_longitude_deg * Deg, lat = place.latitude_deg * Deg;
  const Vec3 rho = ephemeris::ItrsToTod(ephemeris::SiteItrsRe(lon, lat, place.height_m), g.gast_rad);
  const Vec3 sun = Moved(g.sun_apparent_tod, ephemeris::Norm(g.sun_tod_au), rho, ephemeris::EarthRadiusAu);
  const Vec3 up = ephemeris::ZenithTod(lon, lat, g.gast_rad);
  return std::asin(std::clamp(ephemeris::Dot(up, sun) / ephemeris::Norm(sun), -1.0, 1.0)) / Deg;
}

std::optional<double> ContactModel::ContactTime(const Place& place, int contact, double guess_min,
                                                double parallax_arcsec,
                                                const std::array<double, 2>& offset_arcsec) const {
  double t = guess_min;
  for (int i = 0; i < MaxIterations; ++i) {
    const double f = FromContact(place, contact, t, parallax_arcsec, offset_arcsec);
    const double rate = (FromContact(place, contact, t + RateStepMin, parallax_arcsec, offset_arcsec) -
                         FromContact(place, contact, t - RateStepMin, parallax_arcsec, offset_arcsec)) /
                        (2 * RateStepMin);
    // Venus comes in at ingress and goes out at egress: the other side is another contact.
    if (Ingress(contact) ? !(rate < 0) : !(rate > 0)) return std::nullopt;
    const double step = std::clamp(f / rate, -30.0, 30.0);
    t -= step;
    if (std::fabs(step) < 1e-7) return t;
  }
  return std::nullopt;
}

namespace {

// One timing in the fit, with its file.
struct Entry {
  const Timing* timing;
  const std::string* file;
  ContactModel::Place place;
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

Linearized LinearizedAt(const ContactModel& model, const Entry& e, const Parameters& p) {
  const int k = e.timing->contact;
  const double t = e.timing->t_min - p.offset_s[k - 1] / 60;
  const double f = model.FromContact(e.place, k, t, p.parallax, p.track);
  const double rate_s = (model.FromContact(e.place, k, t + RateStepMin, p.parallax, p.track) -
                         model.FromContact(e.place, k, t - RateStepMin, p.parallax, p.track)) /
                        (2 * RateStepMin * 60);
  const double per_parallax =
      (model.FromContact(e.place, k, t, p.parallax + ParallaxStepArcsec, p.track) - f) / ParallaxStepArcsec;
  const std::array<double, 2> at = model.Offset(e.place, t, p.parallax);
  const double x = at[0] + p.track[0], y = at[1] + p.track[1], r = std::hypot(x, y);
  Linearized l;
  l.residual_s = f / rate_s;
  l.per_parallax = -per_parallax / rate_s;
  l.per_track = {-(x / r) / rate_s, -(y / r) / rate_s};
  return l;
}

class ContactFit {
 public:
  ContactFit(const std::vector<TimingFile>& files, const Options& options, const ContactModel& model)
      : files_(files), options_(options), model_(model) {}
  Result Run();

 private:
  void Screen();
  bool Iterate();
  double RobustScale() const;
  double Off(std::size_t i) const { return std::fabs(last_[i].residual_s / entries_[i].timing->sigma_s); }
  void LeaveOutBeyond(double limit);
  void LeaveOutFarFromTheStart();
  bool LeaveOutWorstTimings();
  bool TakeBackNearOnes();
  Result Failed() const;
  Result Finish() const;

  const std::vector<TimingFile>& files_;
  Options options_;
  const ContactModel& model_;
  std::vector<Entry> entries_;
  std::vector<Rejected> rejected_;  // by the screen
  std::array<int, 4> column_{-1, -1, -1, -1};  // of each contact's offset
  int unknowns_ = 0;
  Parameters p_;
  fit::LeastSquares solution_;
  std::vector<Linearized> last_;
};

void ContactFit::Screen() {
  std::map<std::pair<std::string, std::string>, int> seen;  // (file, text) -> first line
  const ephemeris::Transit transit = TransitOfYear(files_.front().year);
  for (const TimingFile& file : files_) {
    for (const Timing& timing : file.timings) {
      const ContactModel::Place place{timing.east_longitude_deg, timing.latitude_deg, timing.height_m};
      const auto reject = [&](std::string reason) { rejected_.push_back({file.name, timing.line, std::move(reason)}); };
      const auto [first, fresh] = seen.emplace(std::pair{file.name, timing.text}, timing.line);
      if (!fresh) {
        reject("the same as line " + std::to_string(first->second));
        continue;
      }
      const std::string name = "C" + std::to_string(timing.contact);
      const std::optional<double> expected = model_.ContactTime(place, timing.contact, model_.Geocentric()[timing.contact - 1],
                                                                NominalParallaxArcsec, {0, 0});
      if (!expected) {
        reject("the model has no " + name + " there");
        continue;
      }
      if (std::fabs(timing.t_min - *expected) > MaxFromModelMin) {
        reject(Fixed(std::fabs(timing.t_min - *expected), 1) + " minutes from the model's " + name + " there (" +
               ClockText(*expected, transit) + ")");
        continue;
      }
      if (const double altitude = model_.SunAltitudeDeg(place, timing.t_min); altitude < HorizonDeg) {
        reject("the Sun is below the horizon there (its centre at " + Fixed(altitude, 1) + "\u00B0)");
        continue;
      }
      entries_.push_back({&timing, &file.name, place});
    }
  }
  unknowns_ = 3;  // the parallax and the track's two
  for (const Entry& e : entries_) {
    if (column_[e.timing->contact - 1] < 0) column_[e.timing->contact - 1] = unknowns_++;
  }
}

// Gauss-Newton until the parameters stand still; false when the timings cannot determine them.
bool ContactFit::Iterate() {
  int used = 0;
  for (const Entry& e : entries_) used += e.used;
  if (used <= unknowns_) return false;
  for (int iteration = 0; iteration < MaxIterations; ++iteration) {
    Eigen::MatrixXd a = Eigen::MatrixXd::Zero(used, unknowns_);
    Eigen::VectorXd b(used);
    last_.assign(entries_.size(), {});
    Eigen::Index r = 0;
    for (std::size_t i = 0; i < entries_.size(); ++i) {
      if (!entries_[i].used) continue;
      const Entry& e = entries_[i];
      const Linearized l = last_[i] = LinearizedAt(model_, e, p_);
      const double w = 1 / e.timing->sigma_s;
      // Observed minus model moves by -(the model's change): offsets add, the rest as it moves.
      a(r, 0) = l.per_parallax * w;
      a(r, 1) = l.per_track[0] * w;
      a(r, 2) = l.per_track[1] * w;
      a(r, column_[e.timing->contact - 1]) = w;
      b(r++) = l.residual_s * w;
    }
    solution_ = fit::SolveLeastSquares(a, b, used);
    if (!solution_.ok) return false;
    const Eigen::VectorXd& x = solution_.x;
    p_.parallax += x(0);
    p_.track[0] += x(1);
    p_.track[1] += x(2);
    double largest_s = 0;
    for (int k = 0; k < 4; ++k) {
      if (column_[k] < 0) continue;
      p_.offset_s[k] += x(column_[k]);
      largest_s = std::max(largest_s, std::fabs(x(column_[k])));
    }
    if (!std::isfinite(p_.parallax) || std::fabs(p_.parallax) > 1000) return false;
    if (std::fabs(x(0)) < 1e-7 && largest_s < 1e-5 && std::fabs(x(1)) < 1e-6 && std::fabs(x(2)) < 1e-6) break;
  }
  for (std::size_t i = 0; i < entries_.size(); ++i) {
    if (entries_[i].used) last_[i] = LinearizedAt(model_, entries_[i], p_);
  }
  return true;
}

// The robust sigma of the weighted residuals of the timings used (last_).
double ContactFit::RobustScale() const {
  std::vector<double> weighted;
  for (std::size_t i = 0; i < entries_.size(); ++i) {
    if (entries_[i].used) weighted.push_back(last_[i].residual_s / entries_[i].timing->sigma_s);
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
  std::array<std::vector<double>, 4> per_contact;
  for (std::size_t i = 0; i < entries_.size(); ++i) {
    last_[i] = LinearizedAt(model_, entries_[i], p_);
    per_contact[entries_[i].timing->contact - 1].push_back(last_[i].residual_s);
  }
  for (int k = 0; k < 4; ++k) {
    if (!per_contact[k].empty()) p_.offset_s[k] = fit::Median(per_contact[k]);
  }
  // The offsets enter the residuals as they stand: observed minus offset minus model.
  for (std::size_t i = 0; i < entries_.size(); ++i) last_[i].residual_s -= p_.offset_s[entries_[i].timing->contact - 1];
  LeaveOutBeyond(OutlierSigmas * RobustScale());
}

// After a fit, the timings beyond OutlierSigmas robust sigmas: the worst, and with it every
// other at least half as far off (one refit for each would take minutes for a file with
// hundreds of bad timings; one half as far off as the worst is not one the worst alone has
// pushed out).
bool ContactFit::LeaveOutWorstTimings() {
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
  bool taken = false;
  for (std::size_t i = 0; i < entries_.size(); ++i) {
    Entry& e = entries_[i];
    if (!e.outlier) continue;
    last_[i] = LinearizedAt(model_, e, p_);
    if (Off(i) <= limit) {
      e.used = true;
      e.outlier = false;
      taken = true;
    }
  }
  return taken;
}

Result ContactFit::Finish() const {
  Result result;
  result.ok = true;
  result.year = files_.front().year;
  result.parallax_arcsec = p_.parallax;
  result.sigma_arcsec = solution_.sigma(0);
  result.au_km = AuKm(p_.parallax);
  result.au_sigma_km = result.au_km / std::tan(p_.parallax / ephemeris::ArcsecPerRadian) *
                       (result.sigma_arcsec / ephemeris::ArcsecPerRadian);
  result.track_offset_arcsec = p_.track;
  result.track_offset_sigma_arcsec = {solution_.sigma(1), solution_.sigma(2)};
  for (int k = 0; k < 4; ++k) {
    if (column_[k] < 0) continue;
    result.offsets_s[k] = p_.offset_s[k];
    result.offsets_sigma_s[k] = solution_.sigma(column_[k]);
  }
  std::set<std::tuple<std::string, double, double, double>> observers;
  for (std::size_t i = 0; i < entries_.size(); ++i) {
    const Entry& e = entries_[i];
    if (!e.used) continue;
    const Timing& t = *e.timing;
    observers.emplace(t.site, t.east_longitude_deg, t.latitude_deg, t.height_m);
    result.residuals.push_back({*e.file, t.line, t.contact, last_[i].residual_s, last_[i].per_parallax, t.sigma_s});
  }
  result.observers = static_cast<int>(observers.size());
  result.timings = static_cast<int>(result.residuals.size());
  result.rejected = rejected_;
  const double scale = RobustScale();
  for (const Entry& e : entries_) {
    if (!e.outlier) continue;
    const Linearized l = LinearizedAt(model_, e, p_);
    result.outliers.push_back({*e.file, e.timing->line, e.timing->contact, l.residual_s, l.per_parallax, e.timing->sigma_s});
    result.rejected.push_back({*e.file, e.timing->line,
                               "residual " + Fixed(l.residual_s, 1) + " s, more than " + Fixed(OutlierSigmas, 0) +
                                   " robust sigmas (" + Fixed(scale * e.timing->sigma_s, 1) + " s)"});
  }
  std::sort(result.rejected.begin(), result.rejected.end(),
            [](const Rejected& a, const Rejected& b) { return std::tie(a.file, a.line) < std::tie(b.file, b.line); });
  return result;
}

Result ContactFit::Failed() const {
  int used = 0;
  for (const Entry& e : entries_) used += e.used;
  Result failed;
  failed.year = files_.front().year;
  failed.rejected = rejected_;
  failed.reason = used <= unknowns_
                      ? std::to_string(used) + " usable timings for " + std::to_string(unknowns_) +
                            " unknowns (the parallax, the track's offset and each contact's): at least " +
                            std::to_string(unknowns_ + 1) + " are needed"
                      : "the timings do not determine the parallax (a singular system)";
  return failed;
}

Result ContactFit::Run() {
  Screen();
  LeaveOutFarFromTheStart();
  // A timing taken back may be left out again: a few rounds, no cycling.
  constexpr int RoundsTakingBack = 3;
  for (int round = 0;; ++round) {
    do {
      if (!Iterate()) return Failed();
    } while (LeaveOutWorstTimings());
    if (round == RoundsTakingBack || !TakeBackNearOnes()) break;
  }
  return Finish();
}

}  // namespace

Result FitContacts(const std::vector<TimingFile>& files, const Options& options) {
  Result none;
  if (files.empty()) {
    none.reason = "no timings";
    return none;
  }
  for (const TimingFile& file : files) {
    if (file.year != files.front().year) {
      none.reason = "the files " + files.front().name + " (" + std::to_string(files.front().year) + ") and " +
                    file.name + " (" + std::to_string(file.year) + ") belong to different transits of Venus";
      return none;
    }
  }
  double from = 0, to = 0;
  for (const TimingFile& file : files) {
    for (const Timing& t : file.timings) {
      from = std::min(from, t.t_min);
      to = std::max(to, t.t_min);
    }
  }
  const ContactModel model(TransitOfYear(files.front().year), from - 60, to + 60, options);
  return ContactFit(files, options, model).Run();
}

}  // namespace contacts
