#include "fit/JointFit.h"

#include <Eigen/Dense>

#include <algorithm>
#include <cmath>
#include <cstdint>
#include <cstdio>
#include <limits>
#include <numbers>
#include <sstream>
#include <unordered_map>

#include "ephemeris/Topocentric.h"
#include "fit/BlockLeastSquares.h"
#include "fit/Model.h"
#include "fit/Statistics.h"

namespace fit {

namespace {

using namespace model;

// Gauss-Newton steps after any change (rows left out or taken back, terms fixed or freed);
// they settle in two or three.
constexpr int MaxSteps = 30;
constexpr int MaxRounds = 60;
// Rows taken back as near after the final fit, and the fit made again: at most so often.
constexpr int RoundsTakingBack = 3;
// A step of every unknown below this share of its error, or below SettledFloor in its own
// unit, ends the steps.
constexpr double SettledShare = 1e-3;
constexpr double SettledFloor = 1e-11;
// Beyond the observations the model is searched this far for the contacts (minutes).
constexpr double ContactMarginMin = 120;
constexpr double ContactScanStepMin = 4;
constexpr double RadPerDeg = std::numbers::pi / 180;
// A parallax beyond this (arcsec) is no solution of any transit's rows.
constexpr double MaxParallaxArcsec = 1e4;
// A row's geometry is computed again for its time when its site's clock has moved this far
// since (seconds); in between, the model follows the clock to first order: the offset's
// second derivative (the site carried round by the Earth, refraction changing with the Sun's
// altitude) stays below 3e-6 solar radii per minute squared, an error below 5e-8.
constexpr double ClockRepreparationS = 10;
// Refraction's shift is computed again when the airless offset has moved this far since (solar
// radii); in between, its gradient carries it, to an error far below 1e-9.
constexpr double RefractionRecomputeSr = 1e-4;
// Steps of the numerical derivatives: solar radii of the track, arcsec of parallax, minutes.
constexpr double TrackStepSr = 1e-4, ParallaxStepArcsec = 0.01, TimeStepMin = 0.1;
// A site's equations are folded again when its rotation (radians) or scale (share) has moved
// this far since: the coefficients they carry are then that much off.
constexpr double RefoldShare = 1e-3;
// The robust start fits a site's frame, clock and parallax besides its offset where the site
// has at least this many rows; Tukey's biweight, a few rounds.
constexpr int RobustFullRows = 10;
constexpr int RobustRounds = 6;
constexpr double TukeyLimitSigmas = 4.685;
// A site's variance has settled when a step changes it by less than this share. The variances
// follow the first VarianceSteps steps after any change and then stand, so that tables whose
// residuals are the model's rather than noise, where weights and track chase each other
// slowly, still settle.
constexpr double VarianceSettledShare = 2e-2;
constexpr int VarianceSteps = 4;
// A site whose rows keep fewer degrees of freedom than this of their own (its rows less its
// share of the unknowns) cannot tell its own scatter: it takes the network's.
constexpr double MinOwnDegrees = 3;

enum TermIndex { RotationTerm, ScaleTerm, ClockTerm, TermCount };

bool Has(const Terms& terms, int k) {
  return k == RotationTerm ? terms.rotation : k == ScaleTerm ? terms.scale : terms.clock;
}
bool& Flag(Terms& terms, int k) { return k == RotationTerm ? terms.rotation : k == ScaleTerm ? terms.scale : terms.clock; }

// One observation in the fit.
struct Row {
  int site = 0;
  const Observation* observation = nullptr;
  RowUse use = RowUse::Used;
  RowGeometry geometry;  // at the table time less the site's clock as it stood when prepared
  bool prepared = false;  // the derivatives and refraction below are of that geometry
  // The refracted offset's derivatives there, before the site's frame: per solar radius of the
  // geocentric track (x, y), per arcsec of parallax, per minute.
  Mat2 per_track;
  Vec2 per_parallax, per_minute;
  // Refraction's shift, the airless offset it was computed at, and its gradient there.
  Vec2 shift, shift_at;
  Mat2 shift_gradient{{0, 0}, {0, 0}};
  Vec2 seen;      // the model as the site's instrument shows it, at the last evaluation
  Vec2 residual;  // measured minus that
  // The versions of the unknowns it was evaluated for.
  std::uint64_t global_version = ~std::uint64_t{0}, site_version = ~std::uint64_t{0};

  Vec2 Measured() const { return {observation->x_sr, observation->y_sr}; }
};

// The rows of one site: they stand together, in the order of the sites.
struct RowRange {
  std::size_t begin = 0, end = 0;
};

// What the fit knows of a site between steps.
struct SiteState {
  explicit SiteState(const Site& site) : track(site) {}
  SiteTrack track;
  bool refracted = false;
  ephemeris::Atmosphere air;
  bool left_out = false;
  std::string reason;
  int usable = 0;   // rows with the Sun high enough
  int misread = 0;  // of those, left out as misread
  Terms freed;
  Terms dropped;  // fixed by auto: not freed again
  // Kept by auto because fixing them with the others of their round took too much.
  std::array<bool, TermCount> kept_with_others{};
  // The terms' values and errors.
  double rotation_rad = 0, scale = 1, clock_s = 0;
  std::array<double, TermCount> sigma{};
  // The variance of one of its position components (solar radii squared), from its own
  // residuals; its rows weigh one over its square root. 0 before the first solution, when all
  // rows weigh alike.
  double variance = 0;
  double Weight() const { return variance > 0 ? 1 / std::sqrt(variance) : 1; }
  double share = -1;  // of the unknowns, in the last solution; -1 before any
  // The site's equations folded, and the frame they were folded for.
  FoldedBlock block;
  bool stale = true;
  double folded_rotation = 0, folded_scale = 1;
  std::array<int, TermCount> column{-1, -1, -1};  // each freed term's own column
  int solved = -1;  // the site's place among the blocks of the last solution
  std::uint64_t version = 0;  // grows whenever the terms' values change

  // Rows that may go as misread: MaxOutlierShare, and at least one at a site taking part.
  int Allowed() const {
    return usable < MinSiteObservations ? 0 : std::max(1, static_cast<int>(std::floor(MaxOutlierShare * usable)));
  }
  Vec2 Frame(Vec2 offset) const { return Turned(scale * offset, rotation_rad); }
  double Deviation(int k) const {
    return k == RotationTerm ? rotation_rad : k == ScaleTerm ? std::log(scale) : clock_s;
  }
};

// Takes term k out of the fit, back at its neutral value.
void Clear(SiteState& state, int k) {
  Flag(state.freed, k) = false;
  if (k == RotationTerm) state.rotation_rad = 0;
  if (k == ScaleTerm) state.scale = 1;
  if (k == ClockTerm) state.clock_s = 0;
  state.sigma[k] = 0;
  state.stale = true;
  ++state.version;
}

// The geocentric track's correction to the ephemeris and the parallax.
struct Track {
  double mid = 0, half = 1;  // time is centred and scaled: tau = (t - mid) / half
  std::vector<double> dx, dy;
  double parallax = NominalParallaxArcsec();

  double Tau(double t) const { return (t - mid) / half; }
  Vec2 CorrectionAt(double t) const {
    Vec2 value;
    double power = 1;
    const double tau = Tau(t);
    for (std::size_t k = 0; k < dx.size(); ++k, power *= tau) value = value + power * Vec2{dx[k], dy[k]};
    return value;
  }
};

Result NoFit(std::string reason) {
  Result result;
  result.reason = std::move(reason);
  return result;
}

std::pair<double, double> TimeSpan(const std::vector<Site>& sites) {
  double from = std::numeric_limits<double>::infinity(), to = -from;
  for (const Site& site : sites) {
    for (const Observation& o : site.observations) {
      from = std::min(from, o.t_min);
      to = std::max(to, o.t_min);
    }
  }
  return {from, to};
}

// The robust scale of residual components, never below the tables' rounding.
double RobustScale(const std::vector<double>& components) {
  return std::max(RobustSigma(components), RoundingLevelSr);
}

// Angle between unit vectors, radians.
double AngleBetween(const Vec3& a, const Vec3& b) {
  const Vec3 cross{a[1] * b[2] - a[2] * b[1], a[2] * b[0] - a[0] * b[2], a[0] * b[1] - a[1] * b[0]};
  return std::atan2(ephemeris::Norm(cross), ephemeris::Dot(a, b));
}

// The whole fit: its state, the steps and what is judged between them.
class JointFit {
 public:
  JointFit(const ephemeris::Transit& transit, const std::vector<Site>& sites, const Options& options)
      : sites_(sites), options_(options), span_(TimeSpan(sites)),
        sky_(transit, span_.first - ContactMarginMin, span_.second + ContactMarginMin,
             options.geometry_step_min),
        radii_(ephemeris::RadiiOf(transit.planet)), global_(2 * (options.degree + 1) + 1) {}

  Result Run();

 private:
  void PrepareRows();
  std::string WhyNoBaseline() const;
  void ChooseReference();
  void Prepare(Row& row);
  Vec2 ShiftOf(Row& row, const AirlessView& view, const SiteState& site);
  void Evaluate(Row& row);
  Vec2 Column(const Row& row, int term) const;
  void Fold(int s);
  bool Step(bool& settled, bool variances);
  bool EstimateVariances(const std::vector<int>& taking, const std::vector<std::vector<double>>& residuals);
  void ShareTheUnknowns(const std::vector<int>& taking, const std::vector<Eigen::MatrixXd>& inverses);
  bool Converge();
  std::vector<double> UsedComponents(int s) const;
  void LeaveOutFarFromTheStart();
  void RobustStartOf(int s);
  bool LeaveOutWorstRows();
  bool TakeBackNearRows();
  bool AdjustTerms();
  struct TermWeight {
    double chance = 1;       // of the term's value under the F-test
    double in_parallax = 0;  // what fixing it takes off the parallax's (A^T A)^-1
    double of_parallax = 0;  // that (A^T A)^-1
  };
  std::optional<TermWeight> WeightOf(int s, int k) const;
  std::optional<AutoReason> ReasonFor(int s, int k) const;
  int ParallaxColumn() const { return global_ - 1; }
  void ContactsOf(int s, SiteResult& result) const;
  Result Finish();

  const std::vector<Site>& sites_;
  Options options_;
  std::pair<double, double> span_;
  Sky sky_;
  ephemeris::BodyRadii radii_;  // the Sun's and the planet's, for the contacts
  int global_;  // the track's coefficients, then the parallax
  std::vector<SiteState> state_;
  std::vector<Row> rows_;
  std::vector<RowRange> range_;  // of each site
  int reference_ = 0;
  Track track_;
  int passes_ = 0;
  std::uint64_t global_version_ = 0;  // grows whenever the track or the parallax changes
  BlockSolution solution_;
  double error_scale_ = 1;  // of the last solution's (A^T A)^-1, for its unknowns' variances
  bool runaway_ = false;  // the last step took the unknowns where no transit is
  // auto: the parallax's (A^T A)^-1 with every term freed, the terms of the last round of
  // fixing, and whether the fixing has ended.
  std::optional<double> all_freed_weight_;
  std::vector<std::pair<int, int>> last_fixed_;  // site, term
  bool fixing_done_ = false;
};

void JointFit::PrepareRows() {
  const double lowest = MinAltitudeDeg(options_);
  track_.mid = (span_.first + span_.second) / 2;
  track_.half = std::max((span_.second - span_.first) / 2, 1.0);
  track_.dx.assign(options_.degree + 1, 0);
  track_.dy.assign(options_.degree + 1, 0);
  std::size_t count = 0;
  for (const Site& site : sites_) count += site.observations.size();
  rows_.reserve(count);
  // Tables of many sites share their instants: Sun and Venus once for each.
  std::unordered_map<double, SkyGeometry> skies;
  for (std::size_t s = 0; s < sites_.size(); ++s) {
    const Site& site = sites_[s];
    SiteState state(site);
    range_.push_back({rows_.size(), rows_.size() + site.observations.size()});
    state.refracted = options_.refraction && !site.satellite;
    state.air = AtmosphereOf(site);
    for (const Observation& o : site.observations) {
      Row& row = rows_.emplace_back();
      row.site = static_cast<int>(s);
      row.observation = &o;
      auto sky = skies.find(o.t_min);
      if (sky == skies.end()) sky = skies.emplace(o.t_min, sky_.At(o.t_min)).first;
      row.geometry = GeometryAt(sky->second, state.track);
      row.use = !site.satellite && row.geometry.sun_altitude_deg < lowest ? RowUse::LowSun : RowUse::Used;
      state.usable += row.use == RowUse::Used;
    }
    if (state.usable == 0) {
      state.left_out = true;
      state.reason = site.observations.empty()
                         ? "no observations"
                         : "the Sun stands below " + std::to_string(static_cast<int>(std::lround(lowest))) +
                               " degrees at all of its observations";
    } else if (state.usable < MinSiteObservations) {
      state.left_out = true;
      state.reason = "only " + std::to_string(state.usable) + " usable observations (a site takes part with at least " +
                     std::to_string(MinSiteObservations) + ")";
    }
    state_.push_back(std::move(state));
  }
}

// Why the sites taking part cannot measure a parallax: fewer than two of them, or all of them
// within MinBaselineKm of each other; empty when they can.
std::string JointFit::WhyNoBaseline() const {
  std::vector<std::size_t> taking;
  for (std::size_t s = 0; s < sites_.size(); ++s) {
    if (!state_[s].left_out) taking.push_back(s);
  }
  if (taking.size() < 2) {
    std::string why = taking.empty() ? "no site takes part" : "only " + sites_[taking[0]].name + " takes part";
    for (std::size_t s = 0; s < sites_.size(); ++s) {
      if (state_[s].left_out) why += "; " + sites_[s].name + ": " + state_[s].reason;
    }
    return why;
  }
  double longest_km = 0;
  for (std::size_t i = 0; i < taking.size(); ++i) {
    const Site& a = sites_[taking[i]];
    if (a.satellite) return "";  // thousands of km from any ground site
    const Vec3 pa = ephemeris::SiteItrsRe(a.east_longitude_rad, a.latitude_rad, a.height_m);
    for (std::size_t j = i + 1; j < taking.size(); ++j) {
      const Site& b = sites_[taking[j]];
      if (b.satellite) return "";
      const Vec3 pb = ephemeris::SiteItrsRe(b.east_longitude_rad, b.latitude_rad, b.height_m);
      const double km =
          std::hypot(pa[0] - pb[0], pa[1] - pb[1], pa[2] - pb[2]) * ephemeris::EarthRadiusM / 1000;
      longest_km = std::max(longest_km, km);
    }
  }
  if (longest_km >= MinBaselineKm) return "";
  char km[32];
  std::snprintf(km, sizeof km, "%.1f", longest_km);
  return "the baseline is too short: the sites stand within " + std::string(km) + " km of each other (at least " +
         std::to_string(static_cast<int>(MinBaselineKm)) + " km are needed)";
}

void JointFit::ChooseReference() {
  const int n = static_cast<int>(sites_.size());
  int reference = options_.reference;
  if (reference < 0 || reference >= n) {
    reference = 0;
    for (int s = 0; s < n; ++s) {
      if (sites_[s].satellite && !state_[s].left_out) {
        reference = s;
        break;
      }
    }
  }
  // A reference that takes no part hands over to the first site that does.
  for (int s = 0; state_[reference].left_out && s < n; ++s) {
    if (!state_[s].left_out) reference = s;
  }
  reference_ = reference;
  for (int s = 0; s < n; ++s) {
    if (s == reference_ || state_[s].left_out) continue;
    state_[s].freed = options_.free;
    if (options_.auto_terms) state_[s].freed = {true, true, true};
  }
}

// The row's geometry at its time on the site's clock, and the model's derivatives and
// refraction there: numerical derivatives of the exact view, refraction's by its gradient
// (the derivatives only steer the steps and the errors; the model itself is exact).
void JointFit::Prepare(Row& row) {
  SiteState& site = state_[row.site];
  const double t = row.observation->t_min - site.clock_s / 60;
  if (row.geometry.t_min != t) row.geometry = GeometryAt(sky_, site.track, t);
  const RowGeometry& g = row.geometry;
  const Vec2 track = g.ephemeris_sr + track_.CorrectionAt(t);
  const double p = track_.parallax;
  const AirlessView view = ViewAt(g, track, p);
  Mat2 refracted;  // the identity, or with refraction's gradient
  if (site.refracted) {
    row.shift = RefractionShift(view, g.zenith, site.air);
    row.shift_at = view.offset_sr;
    row.shift_gradient = RefractionGradient(view, g.zenith, site.air);
    refracted = refracted + row.shift_gradient;
  }
  const auto change = [&](Vec2 at, double parallax, double step) {
    return (1 / step) * (ViewAt(g, at, parallax).offset_sr - view.offset_sr);
  };
  row.per_track = refracted * Mat2{change(track + Vec2{TrackStepSr, 0}, p, TrackStepSr),
                                   change(track + Vec2{0, TrackStepSr}, p, TrackStepSr)};
  row.per_parallax = refracted * change(track, p + ParallaxStepArcsec, ParallaxStepArcsec);
  // A moment later: the track moved along, the site carried on, the Sun's altitude changed.
  const RowGeometry later = Advanced(g, TimeStepMin);
  const AirlessView then = ViewAt(later, later.ephemeris_sr + track_.CorrectionAt(later.t_min), p);
  Vec2 moved = then.offset_sr - view.offset_sr;
  if (site.refracted) moved = moved + RefractionShift(then, later.zenith, site.air) - row.shift;
  row.per_minute = (1 / TimeStepMin) * moved;
  row.prepared = true;
  site.stale = true;
}

Vec2 JointFit::ShiftOf(Row& row, const AirlessView& view, const SiteState& site) {
  const Vec2 from = view.offset_sr - row.shift_at;
  if (Length(from) > RefractionRecomputeSr) {
    row.shift = RefractionShift(view, row.geometry.zenith, site.air);
    row.shift_at = view.offset_sr;
    row.shift_gradient = RefractionGradient(view, row.geometry.zenith, site.air);
    return row.shift;
  }
  return row.shift + row.shift_gradient * from;
}

// The model of a row as its site's instrument shows it, and its residual, brought up to the
// unknowns as they stand.
void JointFit::Evaluate(Row& row) {
  const SiteState& site = state_[row.site];
  if (row.global_version == global_version_ && row.site_version == site.version) return;
  const double t = row.observation->t_min - site.clock_s / 60;
  if (!row.prepared || std::fabs(t - row.geometry.t_min) * 60 > ClockRepreparationS) Prepare(row);
  const RowGeometry& g = row.geometry;
  const AirlessView view = ViewAt(g, g.ephemeris_sr + track_.CorrectionAt(g.t_min), track_.parallax);
  Vec2 offset = view.offset_sr;
  if (site.refracted) offset = offset + ShiftOf(row, view, site);
  offset = offset + (t - g.t_min) * row.per_minute;
  row.seen = site.Frame(offset);
  row.residual = row.Measured() - row.seen;
  row.global_version = global_version_;
  row.site_version = site.version;
}

// How a row's model moves with term k of its site (per radian, per unit of log scale, per
// second).
Vec2 JointFit::Column(const Row& row, int term) const {
  if (term == RotationTerm) return Quarter(row.seen);
  if (term == ScaleTerm) return row.seen;
  return (-1.0 / 60) * state_[row.site].Frame(row.per_minute);
}

// The site's equations, its own terms first, then the track's coefficients and the parallax,
// folded.
void JointFit::Fold(int s) {
  SiteState& site = state_[s];
  int local = 0;
  for (int k = 0; k < TermCount; ++k) site.column[k] = Has(site.freed, k) ? local++ : -1;
  const RowRange range = range_[s];
  int n = 0;
  for (std::size_t i = range.begin; i < range.end; ++i) n += rows_[i].use == RowUse::Used;
  Eigen::MatrixXd a = Eigen::MatrixXd::Zero(2 * n, local + global_);
  const int per_axis = options_.degree + 1;
  int r = 0;
  for (std::size_t i = range.begin; i < range.end; ++i) {
    const Row& row = rows_[i];
    if (row.use != RowUse::Used) continue;
    const auto put = [&](int column, Vec2 v) {
      a(r, column) = v.x;
      a(r + 1, column) = v.y;
    };
    for (int k = 0; k < TermCount; ++k) {
      if (site.column[k] >= 0) put(site.column[k], Column(row, k));
    }
    const Vec2 along_x = site.Frame(row.per_track.x), along_y = site.Frame(row.per_track.y);
    const double tau = track_.Tau(row.geometry.t_min);
    double power = 1;
    for (int k = 0; k < per_axis; ++k, power *= tau) {
      put(local + k, power * along_x);
      put(local + per_axis + k, power * along_y);
    }
    put(local + ParallaxColumn(), site.Frame(row.per_parallax));
    r += 2;
  }
  site.block = FoldedBlock(a, local);
  // A term auto freed that the site's rows cannot tell from its others goes at once.
  if (!site.block.LocalFullRank()) {
    for (const int k : {ClockTerm, ScaleTerm, RotationTerm}) {
      if (!Has(site.freed, k) || Has(options_.free, k)) continue;
      Flag(site.dropped, k) = true;
      Clear(site, k);
      Fold(s);
      return;
    }
  }
  site.stale = false;
  site.folded_rotation = site.rotation_rad;
  site.folded_scale = site.scale;
}

// One Gauss-Newton step: every row in use evaluated, the sites' blocks folded where their
// coefficients have moved, with `variances` each site's variance taken from its residuals as
// they stand, the steps solved and taken. `settled` when every step was below its unknown's
// error's SettledShare and no site's variance moved by more than VarianceSettledShare.
bool JointFit::Step(bool& settled, bool variances) {
  std::vector<int> taking;
  std::vector<std::vector<double>> residuals;
  for (std::size_t s = 0; s < sites_.size(); ++s) {
    SiteState& site = state_[s];
    site.solved = -1;
    if (site.left_out) continue;
    const RowRange range = range_[s];
    std::vector<double>& b = residuals.emplace_back();
    for (std::size_t i = range.begin; i < range.end; ++i) {
      Row& row = rows_[i];
      if (row.use != RowUse::Used) continue;
      Evaluate(row);
      b.push_back(row.residual.x);
      b.push_back(row.residual.y);
    }
    if (site.stale || std::fabs(site.rotation_rad - site.folded_rotation) > RefoldShare ||
        std::fabs(site.scale / site.folded_scale - 1) > RefoldShare)
      Fold(static_cast<int>(s));
    taking.push_back(static_cast<int>(s));
  }
  settled = !variances || EstimateVariances(taking, residuals);
  std::vector<const FoldedBlock*> blocks;
  for (std::size_t b = 0; b < taking.size(); ++b) {
    SiteState& site = state_[taking[b]];
    site.block.SetRightHandSide(
        Eigen::Map<const Eigen::VectorXd>(residuals[b].data(), static_cast<Eigen::Index>(residuals[b].size())),
        site.Weight());
    site.solved = static_cast<int>(blocks.size());
    blocks.push_back(&site.block);
  }
  solution_ = SolveBlocks(blocks, global_);
  if (!solution_.ok || !(solution_.dof > 0)) return false;
  ++passes_;
  std::vector<Eigen::MatrixXd> inverses;
  for (const int s : taking) {
    const FoldedBlock& block = state_[s].block;
    inverses.push_back(block.Local() > 0 ? solution_.InverseOf(block) : solution_.global_inverse);
  }
  ShareTheUnknowns(taking, inverses);
  const double variance = error_scale_;
  const auto small = [variance](double step, double inverse) {
    return std::fabs(step) <= std::max(SettledShare * std::sqrt(variance * inverse), SettledFloor);
  };
  const Eigen::VectorXd& x = solution_.global;
  for (int j = 0; j < global_; ++j) settled = settled && small(x(j), solution_.global_inverse(j, j));
  for (std::size_t b = 0; b < taking.size(); ++b) {
    SiteState& site = state_[taking[b]];
    for (int k = 0; k < TermCount; ++k) {
      if (const int c = site.column[k]; c >= 0) {
        site.sigma[k] = std::sqrt(variance * inverses[b](c, c)) * (k == ScaleTerm ? site.scale : 1);
        settled = settled && small(solution_.local[b](c), inverses[b](c, c));
      }
    }
  }
  // A settled step is not taken: the unknowns stay where the rows were evaluated, far closer
  // than their errors to where it would take them.
  if (settled) return true;
  const int per_axis = options_.degree + 1;
  for (int k = 0; k < per_axis; ++k) {
    track_.dx[k] += x(k);
    track_.dy[k] += x(per_axis + k);
  }
  track_.parallax += x(ParallaxColumn());
  ++global_version_;
  for (std::size_t b = 0; b < taking.size(); ++b) {
    SiteState& site = state_[taking[b]];
    if (site.block.Local() == 0) continue;
    const Eigen::VectorXd& own = solution_.local[b];
    if (site.column[RotationTerm] >= 0) site.rotation_rad += own(site.column[RotationTerm]);
    if (site.column[ScaleTerm] >= 0) site.scale *= std::exp(own(site.column[ScaleTerm]));
    if (site.column[ClockTerm] >= 0) site.clock_s += own(site.column[ClockTerm]);
    ++site.version;
    // Tables whose rows fit no transit can send a clock anywhere: beyond the sky's span the
    // model has no geometry.
    if (!(std::fabs(site.clock_s) <= ContactMarginMin * 60) || !std::isfinite(site.scale * site.rotation_rad)) {
      runaway_ = true;
      return false;
    }
  }
  runaway_ = !(std::isfinite(track_.parallax) && std::fabs(track_.parallax) < MaxParallaxArcsec);
  return !runaway_;
}

// Each site's variance from its residuals as they stand over its own degrees of freedom (its
// rows less its share of the unknowns in the last solution, so that a site of few rows, or with
// its own frame and clock, is not taken for more precise than it is), never below the tables'
// rounding; a site left without degrees of freedom of its own takes the network's. Its rows
// weigh by it from this step. Before any solution all rows weigh alike. False while any moved
// by more than VarianceSettledShare.
bool JointFit::EstimateVariances(const std::vector<int>& taking, const std::vector<std::vector<double>>& residuals) {
  std::vector<double> rss(taking.size()), degrees(taking.size());
  double all_rss = 0, all_degrees = 0;
  for (std::size_t b = 0; b < taking.size(); ++b) {
    const SiteState& site = state_[taking[b]];
    if (site.share < 0) return false;
    for (const double r : residuals[b]) rss[b] += r * r;
    degrees[b] = static_cast<double>(residuals[b].size()) - site.share;
    all_rss += rss[b];
    all_degrees += std::max(degrees[b], 0.0);
  }
  const double network = all_degrees > 0 ? all_rss / all_degrees : 0;
  bool settled = true;
  for (std::size_t b = 0; b < taking.size(); ++b) {
    SiteState& site = state_[taking[b]];
    const double seen = degrees[b] >= MinOwnDegrees ? rss[b] / degrees[b] : network;
    const double variance = std::max(seen, RoundingLevelSr * RoundingLevelSr);
    settled = settled && site.variance > 0 && std::fabs(variance / site.variance - 1) <= VarianceSettledShare;
    site.variance = variance;
  }
  return settled;
}

// From the last solution: each site's share of the unknowns, the trace of the hat matrix over
// its rows; and what the solution's (A^T A)^-1 is multiplied by for the unknowns' variances:
// the largest share of its variance that a site's residuals show. That is 1 once the variances
// have settled; less only where every site lies below the rounding floor (noise-free tables:
// their error is the rounding's); never less for a floor under a site beside measured ones,
// whose rows are at least so good.
void JointFit::ShareTheUnknowns(const std::vector<int>& taking, const std::vector<Eigen::MatrixXd>& inverses) {
  error_scale_ = 0;
  for (std::size_t b = 0; b < taking.size(); ++b) {
    SiteState& site = state_[taking[b]];
    const FoldedBlock& block = site.block;
    const double degrees = solution_.RedundancyOf(block, inverses[b]);
    site.share = static_cast<double>(block.Rows()) - degrees;
    if (degrees >= MinOwnDegrees) error_scale_ = std::max(error_scale_, solution_.block_rss[b] / degrees);
  }
  if (!(error_scale_ > 0)) error_scale_ = solution_.Variance();
}

bool JointFit::Converge() {
  for (int step = 0; step < MaxSteps; ++step) {
    bool settled = false;
    if (!Step(settled, step < VarianceSteps)) return false;
    if (settled) return true;
  }
  return true;  // far too slow to be settling: the last values stand
}

// The residual components of a site's rows in use, as last evaluated.
std::vector<double> JointFit::UsedComponents(int s) const {
  std::vector<double> components;
  for (std::size_t i = range_[s].begin; i < range_[s].end; ++i) {
    if (rows_[i].use != RowUse::Used) continue;
    components.push_back(rows_[i].residual.x);
    components.push_back(rows_[i].residual.y);
  }
  return components;
}

// Before any fit, each site's rows far off the ephemeris's prediction, once that site's own
// offset, frame, clock and parallax are taken up by a robust fit of that site alone. A
// least-squares fit that starts with a gross misreading is pulled so far that good rows of
// every site look misread; those the fits then find near are taken back.
void JointFit::LeaveOutFarFromTheStart() {
  for (std::size_t s = 0; s < sites_.size(); ++s) {
    if (!state_[s].left_out) RobustStartOf(static_cast<int>(s));
  }
}

void JointFit::RobustStartOf(int s) {
  SiteState& site = state_[s];
  std::vector<Row*> rows;
  for (std::size_t i = range_[s].begin; i < range_[s].end; ++i) {
    if (rows_[i].use != RowUse::Used) continue;
    Evaluate(rows_[i]);
    if (!std::isfinite(rows_[i].residual.x) || !std::isfinite(rows_[i].residual.y)) return;
    rows.push_back(&rows_[i]);
  }
  const int n = static_cast<int>(rows.size());
  const int columns = n >= RobustFullRows ? 6 : 2;  // offset x, y; rotation, scale, clock, parallax
  Eigen::MatrixXd a = Eigen::MatrixXd::Zero(2 * n, columns);
  Eigen::VectorXd b(2 * n);
  std::vector<double> xs, ys;
  for (int i = 0; i < n; ++i) {
    const Row& row = *rows[i];
    a(2 * i, 0) = a(2 * i + 1, 1) = 1;
    if (columns > 2) {
      const Vec2 v[] = {Column(row, RotationTerm), Column(row, ScaleTerm), Column(row, ClockTerm),
                        site.Frame(row.per_parallax)};
      for (int c = 0; c < 4; ++c) {
        a(2 * i, 2 + c) = v[c].x;
        a(2 * i + 1, 2 + c) = v[c].y;
      }
    }
    b(2 * i) = row.residual.x;
    b(2 * i + 1) = row.residual.y;
    xs.push_back(row.residual.x);
    ys.push_back(row.residual.y);
  }
  // From the medians (half the rows may be wrong), Tukey's biweight: rows far off weigh nothing.
  Eigen::VectorXd fitted = Eigen::VectorXd::Zero(columns);
  fitted(0) = Median(xs);
  fitted(1) = Median(ys);
  Eigen::VectorXd off = b - a * fitted;
  for (int round = 0; round < RobustRounds; ++round) {
    const double limit = TukeyLimitSigmas * RobustScale(std::vector<double>(off.data(), off.data() + off.size()));
    Eigen::VectorXd w(2 * n);
    for (int i = 0; i < n; ++i) {
      const double u = std::hypot(off(2 * i), off(2 * i + 1)) / limit;
      w(2 * i) = w(2 * i + 1) = u < 1 ? (1 - u * u) * (1 - u * u) : 0;
    }
    const Eigen::MatrixXd weighted = w.asDiagonal() * a;
    const Eigen::LDLT<Eigen::MatrixXd> normal(a.transpose() * weighted);
    if (normal.info() != Eigen::Success || !normal.isPositive()) break;
    const Eigen::VectorXd next = normal.solve(weighted.transpose() * b);
    if (!next.allFinite()) break;
    fitted = next;
    off = b - a * fitted;
  }
  const double limit = OutlierSigmas * RobustScale(std::vector<double>(off.data(), off.data() + off.size()));
  std::vector<std::pair<double, Row*>> far;
  for (int i = 0; i < n; ++i) {
    if (const double d = std::hypot(off(2 * i), off(2 * i + 1)); d > limit) far.emplace_back(d, rows[i]);
  }
  std::sort(far.begin(), far.end(), [](const auto& x, const auto& y) { return x.first > y.first; });
  for (const auto& [distance, row] : far) {
    if (site.misread >= site.Allowed()) break;
    row->use = RowUse::Misread;
    ++site.misread;
    site.stale = true;
  }
}

// The row of the network farthest off beyond OutlierSigmas robust sigmas of its site, and with
// it every other at least half as far off (a fit for each would take seconds for a network with
// a few misread rows a site; a row half as far off as the worst is not one the worst alone has
// pushed out), farthest first while its site has misread rows to spare.
bool JointFit::LeaveOutWorstRows() {
  std::vector<std::pair<double, Row*>> off;  // sigmas off, row
  double worst = 0;
  for (std::size_t s = 0; s < sites_.size(); ++s) {
    const SiteState& site = state_[s];
    if (site.left_out || site.misread >= site.Allowed()) continue;
    const double scale = RobustScale(UsedComponents(static_cast<int>(s)));
    for (std::size_t i = range_[s].begin; i < range_[s].end; ++i) {
      Row& row = rows_[i];
      if (row.use != RowUse::Used) continue;
      if (const double q = Length(row.residual) / scale; q > OutlierSigmas) {
        off.emplace_back(q, &row);
        worst = std::max(worst, q);
      }
    }
  }
  if (off.empty()) return false;
  std::sort(off.begin(), off.end(), [](const auto& a, const auto& b) { return a.first > b.first; });
  for (const auto& [q, row] : off) {
    if (q < worst / 2) break;
    SiteState& site = state_[row->site];
    if (site.misread >= site.Allowed()) continue;
    row->use = RowUse::Misread;
    ++site.misread;
    site.stale = true;
  }
  return true;
}

// The rows left out as misread that the fit finds within OutlierSigmas robust sigmas of their
// site go back in.
bool JointFit::TakeBackNearRows() {
  bool taken = false;
  for (std::size_t s = 0; s < sites_.size(); ++s) {
    SiteState& site = state_[s];
    if (site.left_out || site.misread == 0) continue;
    const double limit = OutlierSigmas * RobustScale(UsedComponents(static_cast<int>(s)));
    for (std::size_t i = range_[s].begin; i < range_[s].end; ++i) {
      Row& row = rows_[i];
      if (row.use != RowUse::Misread) continue;
      Evaluate(row);
      if (Length(row.residual) <= limit) {
        row.use = RowUse::Used;
        --site.misread;
        site.stale = true;
        taken = true;
      }
    }
  }
  return taken;
}

// auto starts with every term of every site but the reference freed: that estimate's error is
// honest whatever the frames and clocks are, within what the rows can tell. Then, round by
// round, each site may fix the one term that the residuals do not need (F-test) and that
// weighs least in the parallax's error, least weighing first across the network, while all
// terms fixed together leave the parallax's error at least 1 / sqrt(1 + AutoShiftSigmas^2) of
// what it was with every term freed: a value of one sigma of each then moves the parallax by
// at most AutoShiftSigmas of its error. The rule looks at the errors only, not at the values
// the rows give: a rule on the values would keep the estimate near the one with every term
// freed while stating the smaller error of fewer terms.
bool JointFit::AdjustTerms() {
  const double weight = solution_.global_inverse(ParallaxColumn(), ParallaxColumn());
  const double floor = all_freed_weight_.value_or(weight) / (1 + AutoShiftSigmas * AutoShiftSigmas);
  if (!all_freed_weight_) {
    all_freed_weight_ = weight;
  } else if (!last_fixed_.empty()) {
    const std::vector<std::pair<int, int>> fixed = std::move(last_fixed_);
    last_fixed_.clear();
    if (weight < floor) {  // the round took too much: its terms are freed again, and fixing ends
      for (const auto& [s, k] : fixed) {
        SiteState& site = state_[s];
        Flag(site.freed, k) = true;
        Flag(site.dropped, k) = false;
        site.kept_with_others[k] = true;
        site.stale = true;
      }
      fixing_done_ = true;
      return true;
    }
  }
  if (fixing_done_ || !(solution_.dof > 1)) return false;
  struct Candidate {
    int site, term;
    double weight;  // what fixing it takes off the parallax's (A^T A)^-1
  };
  std::vector<Candidate> candidates;
  for (std::size_t s = 0; s < sites_.size(); ++s) {
    std::optional<Candidate> least;
    for (int k = 0; k < TermCount; ++k) {
      if (!Has(state_[s].freed, k) || Has(options_.free, k) || state_[s].kept_with_others[k]) continue;
      const std::optional<TermWeight> w = WeightOf(static_cast<int>(s), k);
      if (!w || w->chance < TermSignificance) continue;
      if (!least || w->in_parallax < least->weight) least = Candidate{static_cast<int>(s), k, w->in_parallax};
    }
    if (least) candidates.push_back(*least);
  }
  std::sort(candidates.begin(), candidates.end(), [](const Candidate& a, const Candidate& b) { return a.weight < b.weight; });
  double room = weight - floor;
  for (const Candidate& c : candidates) {
    if (c.weight > room) break;
    room -= c.weight;
    SiteState& site = state_[c.site];
    Flag(site.dropped, c.term) = true;
    Clear(site, c.term);
    last_fixed_.emplace_back(c.site, c.term);
  }
  fixing_done_ = last_fixed_.empty();
  return !fixing_done_;
}

// How a freed term of a site weighs, from the last solution: the F-test's chance of its value,
// and what fixing it would take off the parallax's (A^T A)^-1.
std::optional<JointFit::TermWeight> JointFit::WeightOf(int s, int k) const {
  const SiteState& site = state_[s];
  const int c = site.column[k];
  if (site.solved < 0 || c < 0) return std::nullopt;
  const Eigen::MatrixXd inverse = solution_.InverseOf(site.block);
  const int p = site.block.Local() + ParallaxColumn();
  const double value = site.Deviation(k);
  TermWeight w;
  w.chance = FUpperTail(value * value / (solution_.Variance() * inverse(c, c)), 1, solution_.dof);
  w.in_parallax = inverse(p, c) * inverse(p, c) / inverse(c, c);
  w.of_parallax = inverse(p, p);
  return w;
}

// Why auto keeps a term, as the final solution sees it.
std::optional<AutoReason> JointFit::ReasonFor(int s, int k) const {
  if (Has(options_.free, k)) return std::nullopt;
  const std::optional<TermWeight> w = WeightOf(s, k);
  if (!w) return std::nullopt;
  AutoReason reason;
  reason.chance = w->chance;
  reason.residuals = w->chance < TermSignificance;
  reason.parallax_shift_sigmas = std::sqrt(w->in_parallax / std::max(w->of_parallax - w->in_parallax, 1e-300));
  reason.together = state_[s].kept_with_others[k];
  return reason;
}

// The instants at which the centres' distance seen from the site, airless, is the sum (C1, C4)
// or difference (C2, C3) of the bodies' apparent radii, from the fitted track and parallax.
void JointFit::ContactsOf(int s, SiteResult& result) const {
  const Site& site = sites_[s];
  const SiteState& state = state_[s];
  if (site.satellite && site.observations.empty()) return;
  struct Disks {
    double separation, outer, inner;  // radians
  };
  const auto disks = [&](double t) {
    const RowGeometry g = GeometryAt(sky_, state.track, t);
    const AirlessView view = ViewAt(g, g.ephemeris_sr + track_.CorrectionAt(t), track_.parallax);
    const double sun = std::asin(radii_.sun_km * 1000 / (view.sun_au * ephemeris::AuM));
    const double venus = std::asin(radii_.venus_km * 1000 / (view.venus_au * ephemeris::AuM));
    return Disks{AngleBetween(view.sun, view.venus), sun + venus, sun - venus};
  };
  const double from = span_.first - ContactMarginMin, to = span_.second + ContactMarginMin;
  std::vector<double> times;
  std::vector<Disks> seen;
  for (double t = from; t <= to; t += ContactScanStepMin) {
    times.push_back(t);
    seen.push_back(disks(t));
  }
  const std::ptrdiff_t count = static_cast<std::ptrdiff_t>(times.size());
  const std::ptrdiff_t nearest =
      std::min_element(seen.begin(), seen.end(), [](const Disks& a, const Disks& b) { return a.separation < b.separation; }) -
      seen.begin();
  // How far inside the contact distance the centres stand at t: negative outside.
  const auto inside = [](const Disks& d, bool outer) { return (outer ? d.outer : d.inner) - d.separation; };
  // From the nearest approach outward to where the centres pass the contact distance, then
  // halved down to a millisecond.
  const auto crossing = [&](bool outer, int direction) -> std::optional<double> {
    for (std::ptrdiff_t i = nearest; i + direction >= 0 && i + direction < count; i += direction) {
      if (inside(seen[i + direction], outer) > 0) continue;
      if (inside(seen[i], outer) <= 0) return std::nullopt;  // the nearest approach is outside
      double in = times[i], out = times[i + direction];
      while (std::fabs(out - in) > 1e-5) {
        const double middle = (in + out) / 2;
        (inside(disks(middle), outer) > 0 ? in : out) = middle;
      }
      return (in + out) / 2 + state.clock_s / 60;
    }
    return std::nullopt;
  };
  result.contacts_min = {crossing(true, -1), crossing(false, -1), crossing(false, +1), crossing(true, +1)};
}

Result JointFit::Finish() {
  Result result;
  result.ok = true;
  result.parallax_arcsec = track_.parallax;
  result.sigma_arcsec = std::sqrt(error_scale_ * solution_.global_inverse(ParallaxColumn(), ParallaxColumn()));
  int equations = 0;
  double rss = 0;  // unweighted
  for (const SiteState& site : state_) {
    if (site.solved < 0) continue;
    equations += static_cast<int>(site.block.Rows());
    rss += solution_.block_rss[site.solved] / (site.block.Weight() * site.block.Weight());
  }
  result.residual_rms_sr = std::sqrt(rss / equations);
  result.observations = equations / 2;
  result.sites = static_cast<int>(sites_.size());
  result.degree = options_.degree;
  result.passes = passes_;
  result.sigma_meaningful = result.residual_rms_sr >= RoundingLevelSr;
  result.refraction = options_.refraction;
  result.min_altitude_deg = MinAltitudeDeg(options_);
  result.reference = reference_;
  for (std::size_t s = 0; s < sites_.size(); ++s) {
    const SiteState& state = state_[s];
    SiteResult site;
    site.name = sites_[s].name;
    site.satellite = sites_[s].satellite;
    site.used = state.left_out ? 0 : state.usable - state.misread;
    site.sigma_sr = state.left_out ? 0 : std::sqrt(state.variance);
    site.left_out = state.left_out;
    site.reason = state.reason;
    if (state.refracted) site.air = state.air;
    for (std::size_t i = range_[s].begin; i < range_[s].end; ++i) {
      Row& row = rows_[i];
      site.left_out_low_sun += row.use == RowUse::LowSun;
      if (row.use != RowUse::Used || state.left_out) Evaluate(row);
      site.residuals.push_back({row.observation->t_min, row.observation->line, row.residual.x, row.residual.y, row.use});
    }
    const auto estimate = [&](int k, double value, double unit) -> std::optional<Estimate> {
      if (!Has(state.freed, k) || state.column[k] < 0 || state.solved < 0) return std::nullopt;
      return Estimate{value * unit, state.sigma[k] * unit};
    };
    site.rotation_deg = estimate(RotationTerm, state.rotation_rad, 1 / RadPerDeg);
    site.scale = estimate(ScaleTerm, state.scale, 1);
    site.clock_s = estimate(ClockTerm, state.clock_s, 1);
    if (site.rotation_deg) site.rotation_auto = ReasonFor(static_cast<int>(s), RotationTerm);
    if (site.scale) site.scale_auto = ReasonFor(static_cast<int>(s), ScaleTerm);
    if (site.clock_s) site.clock_auto = ReasonFor(static_cast<int>(s), ClockTerm);
    if (site.rotation_deg) result.freed.rotation = true;
    if (site.scale) result.freed.scale = true;
    if (site.clock_s) result.freed.clock = true;
    ContactsOf(static_cast<int>(s), site);
    result.per_site.push_back(std::move(site));
  }
  return result;
}

Result JointFit::Run() {
  PrepareRows();
  if (std::string why = WhyNoBaseline(); !why.empty()) return NoFit(why);
  int usable = 0;
  for (const SiteState& s : state_) usable += s.left_out ? 0 : s.usable;
  if (usable < MinObservations) {
    return NoFit(std::to_string(usable) + " observations in all; the joint fit needs at least " +
                 std::to_string(MinObservations));
  }
  ChooseReference();
  if (options_.reject_outliers) LeaveOutFarFromTheStart();
  int taken_back = 0;
  for (int round = 0;; ++round) {
    if (!Converge()) {
      return NoFit(runaway_ ? "the observations do not determine the parallax (the fit runs away from any transit)"
                            : "the observations do not determine the parallax (a singular system)");
    }
    if (round == MaxRounds) break;
    if (options_.reject_outliers && LeaveOutWorstRows()) continue;
    if (options_.auto_terms && AdjustTerms()) continue;
    if (options_.reject_outliers && taken_back < RoundsTakingBack && TakeBackNearRows()) {
      ++taken_back;
      continue;
    }
    break;
  }
  return Finish();
}

}  // namespace

ephemeris::Atmosphere AtmosphereOf(const Site& site) {
  return ephemeris::AtmosphereAt(site.height_m, site.temperature_c, site.pressure_hpa);
}

bool ParseTerms(const std::string& text, Terms& terms, bool& automatic) {
  terms = {};
  automatic = false;
  if (text == "none") return true;
  if (text == "auto") {
    automatic = true;
    return true;
  }
  std::istringstream list(text);
  std::string word;
  int count = 0;
  while (std::getline(list, word, ',')) {
    ++count;
    if (word == "rotation") terms.rotation = true;
    else if (word == "scale") terms.scale = true;
    else if (word == "clock") terms.clock = true;
    else return false;
  }
  return count > 0 && text.back() != ',';
}

double MinAltitudeDeg(const Options& options) {
  return options.min_altitude_deg.value_or(options.refraction ? 10.0 : 0.0);
}

int SiteResult::Misread() const {
  return static_cast<int>(std::count_if(residuals.begin(), residuals.end(),
                                        [](const Residual& r) { return r.use == RowUse::Misread; }));
}

Result FitParallax(const ephemeris::Transit& transit, const std::vector<Site>& sites,
                   const Options& options) {
  int n = 0;
  for (const Site& site : sites) n += static_cast<int>(site.observations.size());
  if (n < MinObservations) {
    return NoFit(std::to_string(n) + " observations in all; the joint fit needs at least " +
                 std::to_string(MinObservations));
  }
  return JointFit(transit, sites, options).Run();
}

}  // namespace fit
