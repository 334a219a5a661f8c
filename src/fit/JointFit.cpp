#include "fit/JointFit.h"

#include <Eigen/Dense>

#include <algorithm>
#include <cmath>
#include <limits>
#include <cstdio>
#include <numbers>
#include <sstream>

#include "fit/LeastSquares.h"
#include "fit/Model.h"
#include "fit/Statistics.h"

namespace fit {

namespace {

using namespace model;

constexpr int MaxPasses = 60;
// Beyond the observations the model is searched this far for the contacts (minutes).
constexpr double ContactMarginMin = 120;
constexpr double ContactScanStepMin = 4;
constexpr double RadPerDeg = std::numbers::pi / 180;

enum TermIndex { RotationTerm, ScaleTerm, ClockTerm, TermCount };

bool Has(const Terms& terms, int k) {
  return k == RotationTerm ? terms.rotation : k == ScaleTerm ? terms.scale : terms.clock;
}
bool& Flag(Terms& terms, int k) { return k == RotationTerm ? terms.rotation : k == ScaleTerm ? terms.scale : terms.clock; }
void Set(Terms& terms, int k) { Flag(terms, k) = true; }

// Refraction's shift changes this little (solar radii) when the airless place moves by
// this much: far below any measurement, so it is computed again only beyond.
constexpr double RefractionRecomputeSr = 1e-5;

// One observation in the fit.
struct Row {
  int site = 0;
  const Observation* observation = nullptr;
  Prepared prepared;
  RowUse use = RowUse::Used;
  // Refraction's shift, and the airless place it was computed at.
  bool shifted = false;
  Vec2 shift, shift_at;
};

// What the fit knows of a site between passes.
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
  Terms dropped;  // freed by auto once, then found to say nothing: not tried again
  // The terms' current values, about which each pass linearizes, and their errors.
  double rotation_rad = 0, scale = 1, clock_s = 0;
  std::array<double, TermCount> sigma{};
};

// Takes term k out of the fit, back at its neutral value.
void Clear(SiteState& state, int k) {
  Flag(state.freed, k) = false;
  if (k == RotationTerm) state.rotation_rad = 0;
  if (k == ScaleTerm) state.scale = 1;
  if (k == ClockTerm) state.clock_s = 0;
  state.sigma[k] = 0;
}

// The fitted geocentric track and parallax, known after the first pass.
struct Track {
  bool known = false;
  double mid = 0, half = 1;  // time is centred and scaled: tau = (t - mid) / half
  std::vector<double> gx, gy;
  double parallax = 0;

  double Tau(double t) const { return (t - mid) / half; }
  Vec2 At(double t) const {
    Vec2 value;
    double power = 1;
    const double tau = Tau(t);
    for (std::size_t k = 0; k < gx.size(); ++k, power *= tau) value = value + power * Vec2{gx[k], gy[k]};
    return value;
  }
  Vec2 RatePerMin(double t) const {
    Vec2 rate;
    double power = 1;
    const double tau = Tau(t);
    for (std::size_t k = 1; k < gx.size(); ++k, power *= tau)
      rate = rate + (k * power / half) * Vec2{gx[k], gy[k]};
    return rate;
  }
  // The airless offset seen from a site, in the true frame and time.
  Vec2 SeenFrom(const Prepared& p) const {
    const Linearization l = LinearizationFor(p, parallax);
    return l.FromLinear(At(p.t_min) + (parallax * l.c) * p.site_re);
  }
};

// A row's two equations: right-hand sides and the coefficients of the parallax and terms.
struct Equations {
  double tau = 0;
  Vec2 rhs;
  Vec2 parallax;
  std::array<Vec2, TermCount> term;
};

// Refraction's shift of a row at the airless place `at`.
Vec2 ShiftOf(Row& row, const SiteState& site, Vec2 at) {
  if (!site.refracted) return {};
  if (!row.shifted || std::hypot(at.x - row.shift_at.x, at.y - row.shift_at.y) > RefractionRecomputeSr) {
    row.shift = RefractionShift(row.prepared, at, site.air);
    row.shift_at = at;
    row.shifted = true;
  }
  return row.shift;
}

Equations EquationsFor(Row& row, const SiteState& site, const Track& track) {
  const Prepared& p = row.prepared;
  const Linearization l = LinearizationFor(p, track.parallax);
  const Observation& o = *row.observation;
  // The measurement taken back through the frame as far as it is known.
  const Vec2 m = (1 / site.scale) * Turned({o.x_sr, o.y_sr}, -site.rotation_rad);
  const Vec2 shift = ShiftOf(row, site, track.known ? track.SeenFrom(p) : m);
  Equations e;
  e.tau = track.Tau(p.t_min);
  e.rhs = l.ToLinear(m - shift);
  e.parallax = l.c * p.site_re;
  e.term[RotationTerm] = l.ToLinear(Quarter(m));
  e.term[ScaleTerm] = l.ToLinear(m);
  if (track.known) {
    const Vec2 per_min = track.RatePerMin(p.t_min) + (track.parallax * l.c) * p.site_re_min;
    e.term[ClockTerm] = (-1.0 / 60) * l.ToLinear(per_min);
  }
  return e;
}

// Where each unknown stands: the track's coefficients, the parallax, then each site's terms.
struct Layout {
  int per_axis = 0;
  int parallax = 0;
  int columns = 0;
  std::vector<std::array<int, TermCount>> term;  // -1 where not in the fit

  Layout(int degree, const std::vector<SiteState>& sites, bool clock_known) {
    per_axis = degree + 1;
    parallax = 2 * per_axis;
    columns = parallax + 1;
    for (const SiteState& s : sites) {
      std::array<int, TermCount> index{-1, -1, -1};
      for (int k = 0; k < TermCount; ++k) {
        if (Has(s.freed, k) && (k != ClockTerm || clock_known)) index[k] = columns++;
      }
      term.push_back(index);
    }
  }
};

// One site's equations as a dense block over the global columns and its own.
struct Block {
  Eigen::MatrixXd a;  // [global | own terms | right-hand side]
  std::vector<int> column;  // the layout's column of each of a's columns but the last
};

// The rows of one site: they stand together, in the order of the sites.
struct RowRange {
  std::size_t begin = 0, end = 0;
};

Block BlockOf(int s, RowRange range, const std::vector<Row>& rows, const std::vector<Equations>& equations,
              const Layout& layout) {
  Block block;
  for (int c = 0; c <= layout.parallax; ++c) block.column.push_back(c);
  std::vector<int> own;
  for (int k = 0; k < TermCount; ++k) {
    if (layout.term[s][k] >= 0) {
      block.column.push_back(layout.term[s][k]);
      own.push_back(k);
    }
  }
  int n = 0;
  for (std::size_t i = range.begin; i < range.end; ++i) n += rows[i].use == RowUse::Used;
  const int width = static_cast<int>(block.column.size());
  block.a = Eigen::MatrixXd::Zero(2 * n, width + 1);
  int r = 0;
  for (std::size_t i = range.begin; i < range.end; ++i) {
    if (rows[i].use != RowUse::Used) continue;
    const Equations& e = equations[i];
    double power = 1;
    for (int k = 0; k < layout.per_axis; ++k, power *= e.tau) {
      block.a(r, k) = power;
      block.a(r + 1, layout.per_axis + k) = power;
    }
    block.a(r, layout.parallax) = e.parallax.x;
    block.a(r + 1, layout.parallax) = e.parallax.y;
    for (std::size_t j = 0; j < own.size(); ++j) {
      block.a(r, layout.parallax + 1 + j) = e.term[own[j]].x;
      block.a(r + 1, layout.parallax + 1 + j) = e.term[own[j]].y;
    }
    block.a(r, width) = e.rhs.x;
    block.a(r + 1, width) = e.rhs.y;
    r += 2;
  }
  return block;
}

// The least-squares solution of the stacked blocks, and how many equations stand behind it.
struct Solution : LeastSquares {
  int rows = 0;
};

// A block's rows folded by QR into as many rows as it has columns: the least-squares problem
// of all blocks together keeps its solution and its sum of squares.
Eigen::MatrixXd Folded(const Eigen::MatrixXd& a) {
  if (a.rows() <= a.cols()) return a;
  const Eigen::HouseholderQR<Eigen::MatrixXd> qr(a);
  return qr.matrixQR().topRows(a.cols()).triangularView<Eigen::Upper>();
}

Solution SolveBlocks(const std::vector<Block>& blocks, int columns) {
  Solution s;
  std::vector<Eigen::MatrixXd> folded;
  Eigen::Index height = 0;
  for (const Block& b : blocks) {
    s.rows += static_cast<int>(b.a.rows());
    folded.push_back(Folded(b.a));
    height += folded.back().rows();
  }
  Eigen::MatrixXd a = Eigen::MatrixXd::Zero(height, columns);
  Eigen::VectorXd rhs(height);
  Eigen::Index top = 0;
  for (std::size_t i = 0; i < blocks.size(); ++i) {
    const Eigen::MatrixXd& f = folded[i];
    for (std::size_t j = 0; j < blocks[i].column.size(); ++j)
      a.block(top, blocks[i].column[j], f.rows(), 1) = f.col(static_cast<Eigen::Index>(j));
    rhs.segment(top, f.rows()) = f.col(f.cols() - 1);
    top += f.rows();
  }
  static_cast<LeastSquares&>(s) = SolveLeastSquares(a, rhs, s.rows);
  return s;
}

// The sum of squares that one further column z (nonzero only in one block) would take off the
// fit: (z.r)^2 / (z.z - |Q^T z|^2).
double Reduction(const Solution& s, const Block& block, const Eigen::VectorXd& residual,
                 const Eigen::VectorXd& z) {
  const Eigen::Index width = static_cast<Eigen::Index>(block.column.size());
  Eigen::VectorXd projected = Eigen::VectorXd::Zero(s.norms.size());
  const Eigen::VectorXd az = block.a.leftCols(width).transpose() * z;
  for (Eigen::Index j = 0; j < width; ++j) projected(block.column[j]) = az(j) / s.norms(block.column[j]);
  const Eigen::Index n = s.norms.size();
  const Eigen::VectorXd y = s.qr.colsPermutation().transpose() * projected;
  const Eigen::VectorXd q =
      s.qr.matrixR().topLeftCorner(n, n).triangularView<Eigen::Upper>().transpose().solve(y);
  const double rest = z.squaredNorm() - q.squaredNorm();
  if (!(rest > 1e-12 * z.squaredNorm())) return 0;  // nothing new in that column
  const double along = z.dot(residual);
  return along * along / rest;
}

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

// The whole fit: its state, the passes and what is judged between them.
class JointFit {
 public:
  JointFit(const ephemeris::Transit& transit, const std::vector<Site>& sites, const Options& options)
      : sites_(sites), options_(options), span_(TimeSpan(sites)),
        sky_(transit, span_.first - ContactMarginMin, span_.second + ContactMarginMin,
             options.geometry_step_min) {}

  Result Run();

 private:
  void PrepareRows();
  std::string WhyNoBaseline() const;
  void ChooseReference();
  bool Solve();
  std::vector<Equations> AllEquations();
  Eigen::VectorXd ResidualOf(const Block& block) const;
  Vec2 ResidualAt(std::size_t i) const;
  bool LeaveOutMisread();
  bool AdjustTerms();
  bool DropInsignificantTerm(int s);
  bool FreeSignificantTerm(int s);
  void ContactsOf(int s, SiteResult& result) const;
  Result Finish() const;

  const std::vector<Site>& sites_;
  Options options_;
  std::pair<double, double> span_;
  Sky sky_;
  std::vector<SiteState> state_;
  std::vector<Row> rows_;
  std::vector<RowRange> range_;  // of each site
  int reference_ = 0;
  Track track_;
  int passes_ = 0;
  Solution solution_;
  std::vector<Block> blocks_;       // of the last pass, by site (empty for sites without rows)
  std::vector<Equations> equations_;
  Layout layout_{0, {}, false};
};

void JointFit::PrepareRows() {
  const double lowest = MinAltitudeDeg(options_);
  for (std::size_t s = 0; s < sites_.size(); ++s) {
    const Site& site = sites_[s];
    SiteState state(site);
    range_.push_back({rows_.size(), rows_.size() + site.observations.size()});
    state.refracted = options_.refraction && !site.satellite;
    state.air = AtmosphereOf(site);
    for (const Observation& o : site.observations) {
      const ephemeris::Geometry g = sky_.At(o.t_min);
      Row row;
      row.site = static_cast<int>(s);
      row.observation = &o;
      row.prepared = PrepareAt(g, state.track.At(o.t_min, g.gast_rad), o.t_min);
      row.use = !site.satellite && row.prepared.sun_altitude_deg < lowest ? RowUse::LowSun : RowUse::Used;
      state.usable += row.use == RowUse::Used;
      rows_.push_back(row);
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
    if (s != reference_ && !state_[s].left_out) state_[s].freed = options_.free;
  }
}

std::vector<Equations> JointFit::AllEquations() {
  std::vector<Equations> equations;
  equations.reserve(rows_.size());
  for (Row& row : rows_) equations.push_back(EquationsFor(row, state_[row.site], track_));
  return equations;
}

bool JointFit::Solve() {
  if (!track_.known) {
    track_.mid = (span_.first + span_.second) / 2;
    track_.half = std::max((span_.second - span_.first) / 2, 1.0);
  }
  equations_ = AllEquations();
  layout_ = Layout(options_.degree, state_, track_.known);
  blocks_.assign(sites_.size(), Block{});
  std::vector<Block> used;
  for (std::size_t s = 0; s < sites_.size(); ++s) {
    if (state_[s].left_out) continue;
    blocks_[s] = BlockOf(static_cast<int>(s), range_[s], rows_, equations_, layout_);
    used.push_back(blocks_[s]);
  }
  solution_ = SolveBlocks(used, layout_.columns);
  if (!solution_.ok) return false;
  const Eigen::VectorXd& x = solution_.x;
  track_.known = true;
  track_.gx.assign(x.data(), x.data() + layout_.per_axis);
  track_.gy.assign(x.data() + layout_.per_axis, x.data() + 2 * layout_.per_axis);
  track_.parallax = x(layout_.parallax);
  for (std::size_t s = 0; s < sites_.size(); ++s) {
    SiteState& state = state_[s];
    for (int k = 0; k < TermCount; ++k) {
      const int c = layout_.term[s][k];
      if (c < 0) continue;
      if (k == RotationTerm) state.rotation_rad += x(c);
      if (k == ScaleTerm) state.scale *= 1 + x(c);
      if (k == ClockTerm) state.clock_s = x(c);
      state.sigma[k] = solution_.sigma(c) * (k == ScaleTerm ? state.scale : 1);
    }
  }
  ++passes_;
  return true;
}

// A row's residual against the last solution, whether or not the row was in it.
Vec2 JointFit::ResidualAt(std::size_t i) const {
  const Equations& e = equations_[i];
  const Eigen::VectorXd& x = solution_.x;
  Vec2 model;
  double power = 1;
  for (int k = 0; k < layout_.per_axis; ++k, power *= e.tau) model = model + power * Vec2{x(k), x(layout_.per_axis + k)};
  model = model + x(layout_.parallax) * e.parallax;
  for (int k = 0; k < TermCount; ++k) {
    if (const int c = layout_.term[rows_[i].site][k]; c >= 0) model = model + x(c) * e.term[k];
  }
  return e.rhs - model;
}

Eigen::VectorXd JointFit::ResidualOf(const Block& block) const {
  const Eigen::Index width = static_cast<Eigen::Index>(block.column.size());
  Eigen::VectorXd x(width);
  for (Eigen::Index j = 0; j < width; ++j) x(j) = solution_.x(block.column[j]);
  return block.a.col(width) - block.a.leftCols(width) * x;
}

// Per site, the row farthest off beyond OutlierSigmas robust sigmas, and with it every other at
// least half as far off (a pass and its settling for each would take seconds for a network with
// a few misread rows a site; a row half as far off as the worst is not one the worst alone has
// pushed out), farthest first while the site has misread rows to spare.
bool JointFit::LeaveOutMisread() {
  bool any = false;
  for (std::size_t s = 0; s < sites_.size(); ++s) {
    SiteState& state = state_[s];
    const int allowed = static_cast<int>(std::floor(MaxOutlierShare * state.usable));
    if (state.left_out || state.misread >= allowed) continue;
    const Eigen::VectorXd r = ResidualOf(blocks_[s]);
    const std::vector<double> components(r.data(), r.data() + r.size());
    const double limit = OutlierSigmas * std::max(RobustSigma(components), RoundingLevelSr);
    std::vector<std::pair<double, Row*>> off;  // distance, row
    Eigen::Index k = 0;
    for (std::size_t i = range_[s].begin; i < range_[s].end; ++i) {
      Row& row = rows_[i];
      if (row.use != RowUse::Used) continue;
      if (const double distance = std::hypot(r(k), r(k + 1)); distance > limit) off.emplace_back(distance, &row);
      k += 2;
    }
    if (off.empty()) continue;
    std::sort(off.begin(), off.end(), [](const auto& a, const auto& b) { return a.first > b.first; });
    const double worst = off.front().first;
    for (const auto& [distance, row] : off) {
      if (distance < worst / 2 || state.misread >= allowed) break;
      row->use = RowUse::Misread;
      ++state.misread;
    }
    any = true;
  }
  return any;
}

// Per site, the one term not yet freed that takes most off the residuals, freed where an
// F-test finds that unlikely to be chance. Before that, a term freed so in an earlier round
// that has lost its significance since (another site's term explains what it took) is
// dropped again: stepwise, forward and backward.
bool JointFit::AdjustTerms() {
  if (!(solution_.dof > 1)) return false;
  bool any = false;
  for (std::size_t s = 0; s < sites_.size(); ++s) any = DropInsignificantTerm(static_cast<int>(s)) || any;
  if (any) return true;
  for (std::size_t s = 0; s < sites_.size(); ++s) any = FreeSignificantTerm(static_cast<int>(s)) || any;
  return any;
}

bool JointFit::DropInsignificantTerm(int s) {
  SiteState& state = state_[s];
  double worst_p = TermSignificance;
  int worst = -1;
  for (int k = 0; k < TermCount; ++k) {
    const int c = layout_.term[s][k];
    if (c < 0 || Has(options_.free, k)) continue;  // only what auto freed
    const double deviation = k == RotationTerm ? state.rotation_rad : k == ScaleTerm ? state.scale - 1 : state.clock_s;
    const double f = std::pow(deviation / state.sigma[k], 2);
    const double p = FUpperTail(f, 1, solution_.dof);
    if (p >= worst_p) {
      worst_p = p;
      worst = k;
    }
  }
  if (worst < 0) return false;
  Set(state.dropped, worst);
  Clear(state, worst);
  return true;
}

bool JointFit::FreeSignificantTerm(int s) {
  SiteState& state = state_[s];
  if (s == reference_ || state.left_out) return false;
  const double rss = solution_.rss, dof = solution_.dof;
  const Eigen::VectorXd r = ResidualOf(blocks_[s]);
  double best_p = TermSignificance;
  int best = -1;
  for (int k = 0; k < TermCount; ++k) {
    if (Has(state.freed, k) || Has(state.dropped, k)) continue;
    Eigen::VectorXd z(r.size());
    Eigen::Index i = 0;
    for (std::size_t row = range_[s].begin; row < range_[s].end; ++row) {
      if (rows_[row].use != RowUse::Used) continue;
      z(i++) = equations_[row].term[k].x;
      z(i++) = equations_[row].term[k].y;
    }
    const double reduction = Reduction(solution_, blocks_[s], r, z);
    const double p = FUpperTail(reduction / ((rss - reduction) / (dof - 1)), 1, dof - 1);
    if (p < best_p) {
      best_p = p;
      best = k;
    }
  }
  if (best < 0) return false;
  Set(state.freed, best);
  return true;
}

// The instants at which the model's distance of Venus from the Sun's centre, seen from the
// site, is the contact distance: outer contacts at 1 + rho, inner at 1 - rho.
void JointFit::ContactsOf(int s, SiteResult& result) const {
  const Site& site = sites_[s];
  const SiteState& state = state_[s];
  if (site.satellite && site.observations.empty()) return;
  const auto distance = [&](double t) {
    const ephemeris::Geometry g = sky_.At(t);
    const Prepared p = PrepareAt(g, state.track.At(t, g.gast_rad), t);
    const Vec2 m = track_.SeenFrom(p);
    return std::hypot(m.x, m.y);
  };
  const double from = span_.first - ContactMarginMin, to = span_.second + ContactMarginMin;
  std::vector<double> times, distances;
  for (double t = from; t <= to; t += ContactScanStepMin) {
    times.push_back(t);
    distances.push_back(distance(t));
  }
  const std::ptrdiff_t count = static_cast<std::ptrdiff_t>(times.size());
  const std::ptrdiff_t nearest = std::min_element(distances.begin(), distances.end()) - distances.begin();
  // From the nearest approach outward to where the distance passes `level`, then halved
  // down to a millisecond.
  const auto crossing = [&](double level, int direction) -> std::optional<double> {
    for (std::ptrdiff_t i = nearest; i + direction >= 0 && i + direction < count; i += direction) {
      if (distances[i + direction] < level) continue;
      if (distances[i] >= level) return std::nullopt;  // the nearest approach is outside
      double inside = times[i], outside = times[i + direction];
      while (std::fabs(outside - inside) > 1e-5) {
        const double middle = (inside + outside) / 2;
        (distance(middle) < level ? inside : outside) = middle;
      }
      return (inside + outside) / 2 + state.clock_s / 60;
    }
    return std::nullopt;
  };
  result.contacts_min = {crossing(1 + VenusRadiusSr, -1), crossing(1 - VenusRadiusSr, -1),
                         crossing(1 - VenusRadiusSr, +1), crossing(1 + VenusRadiusSr, +1)};
}

Result JointFit::Finish() const {
  Result result;
  result.ok = true;
  result.parallax_arcsec = track_.parallax;
  result.sigma_arcsec = solution_.sigma(layout_.parallax);
  result.residual_rms_sr = std::sqrt(solution_.rss / solution_.rows);
  result.observations = solution_.rows / 2;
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
    site.left_out = state.left_out;
    site.reason = state.reason;
    if (state.refracted) site.air = state.air;
    for (std::size_t i = range_[s].begin; i < range_[s].end; ++i) {
      const Row& row = rows_[i];
      site.left_out_low_sun += row.use == RowUse::LowSun;
      const Vec2 d = ResidualAt(i);
      site.residuals.push_back({row.prepared.t_min, row.observation->line, d.x, d.y, row.use});
    }
    const auto estimate = [&](int k, double value, double unit) -> std::optional<Estimate> {
      if (!Has(state.freed, k) || layout_.term[s][k] < 0) return std::nullopt;
      return Estimate{value * unit, state.sigma[k] * unit};
    };
    site.rotation_deg = estimate(RotationTerm, state.rotation_rad, 1 / RadPerDeg);
    site.scale = estimate(ScaleTerm, state.scale, 1);
    site.clock_s = estimate(ClockTerm, state.clock_s, 1);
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
  int settled = std::max(options_.passes, 1);
  for (;;) {
    if (!Solve()) return NoFit("the observations do not determine the parallax (a singular system)");
    if (passes_ >= MaxPasses) break;
    if (passes_ < settled) continue;
    const bool changed = (options_.reject_outliers && LeaveOutMisread()) ||
                         (options_.auto_terms && AdjustTerms());
    if (!changed) break;
    settled = passes_ + 2;  // the new linearization settles in two passes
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
