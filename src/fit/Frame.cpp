#include "fit/Frame.h"

#include <algorithm>
#include <cmath>
#include <numbers>
#include <vector>

#include "ephemeris/Topocentric.h"

namespace fit {

namespace {

using std::numbers::pi;
constexpr double Deg = pi / 180;
constexpr int SampledRows = 7;  // the ephemeris's view at so many rows, first and last among them
// The side of the centre is judged only where the ephemeris's track passes it this far off
// (solar radii), and the measured one clearly off it.
constexpr double LeastSideSr = 0.1, MeasuredSideSr = 0.05;

struct Vec2 {
  double x = 0, y = 0;
};
double Cross(Vec2 a, Vec2 b) { return a.x * b.y - a.y * b.x; }
double Length(Vec2 a) { return std::hypot(a.x, a.y); }
// From a to b, toward growing position angle (x west, y north: west to north), degrees.
double TurnDeg(Vec2 a, Vec2 b) { return std::atan2(Cross(a, b), a.x * b.x + a.y * b.y) / Deg; }

// A straight track p(t) = start + velocity (t - mean t), by least squares, with the error of
// its velocity from the scatter about it.
struct Track {
  Vec2 start, velocity;
  double mean_t = 0;
  double scatter = 0;         // of the points about it, solar radii, each component
  double velocity_sigma = 0;  // solar radii per minute, each component
  // The point nearest the Sun's centre.
  Vec2 Nearest() const {
    const double v2 = velocity.x * velocity.x + velocity.y * velocity.y;
    const double k = v2 > 0 ? -(start.x * velocity.x + start.y * velocity.y) / v2 : 0;
    return {start.x + k * velocity.x, start.y + k * velocity.y};
  }
};

Track FitTrack(const std::vector<double>& t, const std::vector<Vec2>& p) {
  const double n = static_cast<double>(t.size());
  Track track;
  for (std::size_t i = 0; i < t.size(); ++i) {
    track.mean_t += t[i] / n;
    track.start.x += p[i].x / n;
    track.start.y += p[i].y / n;
  }
  double stt = 0;
  Vec2 stp;
  for (std::size_t i = 0; i < t.size(); ++i) {
    const double dt = t[i] - track.mean_t;
    stt += dt * dt;
    stp.x += dt * (p[i].x - track.start.x);
    stp.y += dt * (p[i].y - track.start.y);
  }
  if (!(stt > 0)) return track;
  track.velocity = {stp.x / stt, stp.y / stt};
  double squares = 0;
  for (std::size_t i = 0; i < t.size(); ++i) {
    const double dt = t[i] - track.mean_t;
    squares += std::pow(p[i].x - track.start.x - track.velocity.x * dt, 2) +
               std::pow(p[i].y - track.start.y - track.velocity.y * dt, 2);
  }
  track.scatter = n > 2 ? std::sqrt(squares / (2 * (n - 2))) : 0;
  track.velocity_sigma = track.scatter / std::sqrt(stt);
  return track;
}

// The airless offset the site would have measured at a row.
Vec2 ExpectedAt(const ephemeris::Transit& transit, const Site& site, const Observation& row) {
  const ephemeris::Epoch epoch = ephemeris::EpochAt(transit, row.t_min);
  ephemeris::ObserverTod observer;
  if (site.satellite) {
    observer.position_re = ephemeris::SphericalToTod(row.sat_ra_rad, row.sat_dec_rad, row.sat_dist_re);
  } else {
    observer = ephemeris::GroundObserver(site.east_longitude_rad, site.latitude_rad, site.height_m, epoch.gast_rad);
  }
  const ephemeris::TopocentricView view = ephemeris::ViewFrom(epoch, observer);
  return {view.x_sr, view.y_sr};
}

}  // namespace

FrameJudgement JudgeFrame(const ephemeris::Transit& transit, const Site& site) {
  FrameJudgement judgement;
  std::vector<Observation> rows = site.observations;
  if (rows.size() < 3) return judgement;
  std::sort(rows.begin(), rows.end(), [](const Observation& a, const Observation& b) { return a.t_min < b.t_min; });
  std::vector<double> times;
  std::vector<Vec2> measured;
  for (const Observation& row : rows) {
    if (!std::isfinite(row.t_min) || !std::isfinite(row.x_sr) || !std::isfinite(row.y_sr)) return judgement;
    times.push_back(row.t_min);
    measured.push_back({row.x_sr, row.y_sr});
  }
  const Track table = FitTrack(times, measured);
  const double speed = Length(table.velocity);
  if (!(speed > 0)) return judgement;
  judgement.turn_sigma_deg = table.velocity_sigma / speed / Deg;
  // A direction known no better than this cannot tell a turn of 10 degrees.
  if (!(3 * judgement.turn_sigma_deg < MaxFrameTurnDeg / 2)) return judgement;

  std::vector<double> sampledTimes;
  std::vector<Vec2> expected;
  const std::size_t samples = std::min<std::size_t>(SampledRows, rows.size());
  for (std::size_t k = 0; k < samples; ++k) {
    const Observation& row = rows[k * (rows.size() - 1) / (samples - 1)];
    sampledTimes.push_back(row.t_min);
    expected.push_back(ExpectedAt(transit, site, row));
  }
  const Track sky = FitTrack(sampledTimes, expected);
  if (!(Length(sky.velocity) > 0)) return judgement;
  judgement.judged = true;

  // A mirror takes the track round the Sun's centre the other way.
  const Vec2 skyNearest = sky.Nearest(), tableNearest = table.Nearest();
  const double sideSigma = table.scatter / std::sqrt(static_cast<double>(rows.size()));
  const bool sidesKnown = Length(skyNearest) > LeastSideSr && Length(tableNearest) > MeasuredSideSr + 3 * sideSigma;
  if (sidesKnown && (Cross(skyNearest, sky.velocity) > 0) != (Cross(tableNearest, table.velocity) > 0)) {
    const double turnX = TurnDeg(sky.velocity, {-table.velocity.x, table.velocity.y});
    const double turnY = TurnDeg(sky.velocity, {table.velocity.x, -table.velocity.y});
    const bool x = std::fabs(turnX) < std::fabs(turnY);
    judgement.fault = x ? FrameFault::MirroredX : FrameFault::MirroredY;
    judgement.turn_deg = x ? turnX : turnY;
    return judgement;
  }
  judgement.turn_deg = TurnDeg(sky.velocity, table.velocity);
  if (std::fabs(judgement.turn_deg) - 3 * judgement.turn_sigma_deg > MaxFrameTurnDeg) judgement.fault = FrameFault::Turned;
  return judgement;
}

}  // namespace fit
