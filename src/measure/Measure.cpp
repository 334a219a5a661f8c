/*
 * Turns pictures of the Sun with a planet on its disk into rows of planet positions, in solar
 * radii toward celestial west and north. MeasurePicture takes one file as far as it goes without
 * an orientation, and a filled left_out marks where it stopped. MeasureAll runs that on several
 * threads, then on one thread sorts the results, settles an orientation for each picture and has
 * Reduce write its position. Reduce leans on FitFrame, which needs the orientation because the
 * outline seen through the air is not a circle. TableOf comes last, since it copies the positions
 * that Reduce wrote.
 */
#include "measure/Measure.h"

#include <algorithm>
#include <atomic>
#include <cmath>
#include <cstdio>
#include <filesystem>
#include <mutex>
#include <stdexcept>
#include <numbers>
#include <set>
#include <thread>

#include <Eigen/Dense>

#include "measure/PictureFiles.h"

namespace measure {

namespace {

using std::numbers::pi;

// Fixed(3.14159, 2) gives "3.14"; a text too long for the buffer is cut short by snprintf, not
// written past its end.
std::string Fixed(double value, int decimals) {
  char text[32];
  std::snprintf(text, sizeof text, "%.*f", decimals, value);
  return text;
}

// Only a forward slash divides: "a/b.fits" gives "b.fits", and a path without one comes back
// whole.
std::string FileName(const std::string& path) {
  const auto slash = path.find_last_of('/');
  return slash == std::string::npos ? path : path.substr(slash + 1);
}

// The Sun's centre and the scale: the outline the ephemeris gives (through the air) fitted to
// the limb points, turned by the orientation. Robust weights from the limb's own scatter.
struct Frame {
  // Centre in raster pixels, k in pixels per solar radius; the covariance holds them in the order
  // cx, cy, k.
  double cx = 0, cy = 0, k = 0;
  Eigen::Matrix3d covariance = Eigen::Matrix3d::Zero();
};

// Weighted Gauss-Newton on the radial residual, the distance of a limb point from the centre minus
// k times the outline in that direction. It starts from the limb's own centre and leaves the limb
// unchanged, so it can be run again with another orientation.
Frame FitFrame(const Limb& limb, const SkyAt& sky, const Orientation& o) {
  Frame f{limb.cx, limb.cy, limb.radius / sky.OutlineAt(0), Eigen::Matrix3d::Zero()};
  // A single outline radius has no shape to fit, so the circle already found is only rescaled and
  // its sigmas carried over; since k is radius over outline, its sigma is sigma_radius over
  // outline.
  if (sky.outline_sr.size() == 1) {
    f.k = limb.radius / sky.outline_sr.front();
    const double sr = 1 / sky.outline_sr.front();
    f.covariance(0, 0) = limb.sigma_cx * limb.sigma_cx;
    f.covariance(1, 1) = limb.sigma_cy * limb.sigma_cy;
    f.covariance(2, 2) = std::pow(limb.sigma_radius * sr, 2);
    return f;
  }
  // The mean outline radius gives the starting scale: a limb of 500 pixels over a mean of 1.0
  // starts k at 500.
  double mean = 0;
  for (const double r : sky.outline_sr) mean += r / sky.outline_sr.size();
  f.k = limb.radius / mean;
  // Tukey's biweight with its usual constant: a scatter of 0.02 pixels gives a reach of 0.094. The
  // floor of 0.005 keeps the division by reach finite when the scatter is zero.
  const double reach = 4.685 * std::max(limb.scatter_px, 0.005);
  for (int pass = 0; pass < 8; ++pass) {
    Eigen::Matrix3d normal = Eigen::Matrix3d::Zero();
    Eigen::Vector3d right = Eigen::Vector3d::Zero();
    double squares = 0;
    int count = 0;
    for (const LimbPoint& p : limb.points) {
      if (!p.used) continue;
      const double dx = p.x - f.cx, dy = p.y - f.cy, d = std::hypot(dx, dy);
      // The outline is looked up by an angle that is 0 toward west and grows toward north, so the
      // raster offset must be turned by the orientation first. The angle is taken afresh in each
      // pass because the centre moves.
      const double outline = sky.OutlineAt(std::atan2(o.North(dx, dy), o.West(dx, dy)));
      const double r = d - f.k * outline;
      const double u = r / reach;
      if (std::fabs(u) >= 1) continue;
      // A residual at half the reach weighs 0.5625, and the weight falls smoothly to 0 at the
      // reach, where points are skipped.
      const double weight = (1 - u * u) * (1 - u * u);
      // Derivatives of the residual by cx, cy and k; the small change of the outline as the centre
      // shifts is left out of them.
      const Eigen::Vector3d j(-dx / d, -dy / d, -outline);
      normal += weight * j * j.transpose();
      right -= weight * j * r;
      squares += r * r;
      ++count;
    }
    const Eigen::Vector3d step = normal.ldlt().solve(right);
    // Tested before the step is applied, so with fewer than 10 points or a singular system the
    // frame stays as the pass before left it; in the first pass that means a zero covariance.
    if (!step.allFinite() || count < 10) break;
    f.cx += step[0];
    f.cy += step[1];
    f.k += step[2];
    // Scaled by the variance of the residuals of the points kept, with three degrees of freedom
    // taken for the fitted values.
    f.covariance = normal.inverse() * squares / std::max(1, count - 3);
    if (step.norm() < 1e-7) break;
  }
  return f;
}

// Pictures with a time come before those without; two without are ordered by path, which keeps
// this a valid ordering for the sort.
bool Earlier(const Measurement& a, const Measurement& b) {
  if (a.time.utc && b.time.utc) return a.time.utc->seconds < b.time.utc->seconds;
  if (a.time.utc.has_value() != b.time.utc.has_value()) return a.time.utc.has_value();
  return a.path < b.path;
}

}  // namespace

// Measured() tests only for an empty left_out, so pictures count here even before Reduce has given
// them a position.
int Result::Rows() const {
  return static_cast<int>(std::count_if(pictures.begin(), pictures.end(), [](const Measurement& m) { return m.Measured(); }));
}

Site SiteOf(const Settings& settings) {
  const simulate::Request& r = settings.site;
  Site site;
  site.satellite = r.satellite;
  site.east_longitude_deg = r.east_longitude_deg;
  site.latitude_deg = r.latitude_deg;
  site.height_m = r.height_m;
  // Air is set only for a site on the ground with refraction wanted; otherwise the Site keeps its
  // default.
  if (r.refraction && !r.satellite) site.air = ephemeris::AtmosphereAt(r.height_m, r.temperature_c, r.pressure_hpa);
  return site;
}

Measurement MeasurePicture(const std::string& path, const Settings& settings) {
  Measurement m;
  m.path = path;
  std::string error;
  std::optional<PictureFile> file = ReadPicture(path, error);
  if (!file) {
    m.left_out = error;
    return m;
  }
  m.width = file->raster.width;
  m.height = file->raster.height;
  // The preview, time and limb are taken before the checks that may end the work, so a picture
  // left out still carries what was found in it and can be sorted by time.
  if (settings.previews) m.preview = PreviewOf(file->raster, settings.preview_px);
  m.time = TimeOfPicture(file->header, file->fits, path, settings.clock);
  m.limb = FindLimb(file->raster);
  if (!m.limb.found) {
    m.left_out = m.limb.reason;
    return m;
  }
  if (!m.time.utc) {
    m.left_out = "no time: none in its header, its EXIF or its name";
    return m;
  }
  std::string reason;
  // Past this check a measured picture is sure to hold a sky, which MeasureAll and TableOf count
  // on when they read m.sky without testing it.
  m.sky = SkyOf(*m.time.utc, SiteOf(settings), file->header, reason);
  if (!m.sky) {
    m.left_out = reason;
    return m;
  }
  if (!m.sky->on_disk) {
    m.left_out = "a time outside the transit: the planet is off the Sun then";
    return m;
  }
  if (!m.sky->wholly_on_disk) {
    m.left_out = "the planet touches the limb then (between its outer and inner contacts)";
    return m;
  }
  if (file->fits) m.header_orientation = FromWorldCoordinates(file->header, m.sky->solar_p_rad);
  // The planet's radius in pixels from the model's ratio of radii: with a limb of 500 pixels and
  // radii of 0.03 and 1.0 it is 15.
  const double expected = m.limb.radius * m.sky->venus_radius_sr / m.sky->sun_radius_sr;
  m.planet = FindPlanet(file->raster, m.limb, expected);
  if (!m.planet.found) {
    m.left_out = m.planet.reason;
    return m;
  }
  // The limb's points near the planet (inside its profiles' reach) are left out.
  const double distance = std::hypot(m.planet.cx - m.limb.cx, m.planet.cy - m.limb.cy);
  // A planet of 15 pixels with a blur of 1 gives a reach of 60, so on a limb of 500 pixels the
  // refit runs once the planet's centre is more than 440 from the Sun's.
  const double reach = m.planet.radius + 5 * m.limb.blur_px + 40;
  if (distance + reach > m.limb.radius) RefitWithout(m.limb, m.planet.cx, m.planet.cy, reach);
  return m;
}

// Works from the limb and planet as measured and overwrites its own earlier results, so a second
// call with a better orientation replaces the first cleanly. A picture left out is not touched.
void Reduce(Measurement& m, const Orientation& o) {
  if (!m.Measured() || !m.sky) return;
  m.orientation = o;
  const Frame f = FitFrame(m.limb, *m.sky, o);
  m.centre_x = f.cx;
  m.centre_y = f.cy;
  m.scale_px = f.k;
  const double dx = m.planet.cx - f.cx, dy = m.planet.cy - f.cy;
  // Pixels turned to west and north, then divided by the scale: 100 pixels toward west at 500
  // pixels per solar radius give 0.2.
  m.x_sr = o.West(dx, dy) / f.k;
  m.y_sr = o.North(dx, dy) / f.k;
  // Errors: the planet's centre, the Sun's, and the scale along the offset.
  const double px = std::hypot(m.planet.sigma_cx, std::sqrt(f.covariance(0, 0)));
  const double py = std::hypot(m.planet.sigma_cy, std::sqrt(f.covariance(1, 1)));
  // An error of scale moves the position in proportion to its distance from the centre: 0.001 of
  // the scale at 0.8 solar radii adds 0.0008. The orientation itself is taken as exact.
  const double relative = std::sqrt(f.covariance(2, 2)) / f.k;
  const double sx = std::hypot(o.xx * px, o.xy * py) / f.k, sy = std::hypot(o.yx * px, o.yy * py) / f.k;
  m.sigma_x_sr = std::hypot(sx, m.x_sr * relative);
  m.sigma_y_sr = std::hypot(sy, m.y_sr * relative);
}

Result MeasureAll(const std::vector<std::string>& paths, const Settings& settings,
                  const std::function<void(int, int)>& progress) {
  Result result;
  // Sized before the threads start, so each worker writes to its own slot without a lock and
  // nothing is reallocated under it.
  result.pictures.resize(paths.size());
  std::atomic<std::size_t> next{0};
  std::atomic<int> done{0};
  std::mutex tell;
  const auto work = [&] {
    // The atomic counter hands each index to one worker, so a slow picture holds up only the
    // thread that has it.
    for (std::size_t i = next++; i < paths.size(); i = next++) {
      // An exception that escaped a thread would end the program. The slot is reset and given a
      // reason, because a default Measurement has an empty left_out and would pass as measured.
      try {
        result.pictures[i] = MeasurePicture(paths[i], settings);
      } catch (const std::exception& error) {  // no memory for a picture this large: that one left out
        result.pictures[i] = Measurement{};
        result.pictures[i].path = paths[i];
        result.pictures[i].left_out = std::string("cannot be measured: ") + error.what();
      }
      const int count = ++done;
      if (progress) {
        // The lock keeps calls to progress from overlapping, but the count is taken before it, so
        // 3 can be told before 2.
        const std::lock_guard<std::mutex> lock(tell);
        progress(count, static_cast<int>(paths.size()));
      }
    }
  };
  // hardware_concurrency may return 0 when it cannot tell, hence the floor of 1.
  const unsigned hardware = std::max(1u, std::thread::hardware_concurrency());
  const std::size_t threads = std::min<std::size_t>(settings.threads > 0 ? settings.threads : hardware, paths.size());
  std::vector<std::thread> pool;
  // Counts from 1 because the calling thread works too; with no paths no thread is started and
  // work returns at once.
  for (std::size_t t = 1; t < threads; ++t) pool.emplace_back(work);
  work();
  for (std::thread& t : pool) t.join();
  // Only after the joins, as sorting moves the slots the workers write to. Pictures of equal time
  // keep the order of the paths given.
  std::stable_sort(result.pictures.begin(), result.pictures.end(), Earlier);

  // One transit for all: the first measured picture's.
  const auto first = std::find_if(result.pictures.begin(), result.pictures.end(), [](const Measurement& m) { return m.Measured(); });
  // With nothing measured, first is the end iterator; testing Measured() before it keeps it from
  // being dereferenced.
  for (Measurement& m : result.pictures) {
    if (m.Measured() && m.sky->transit.year != first->sky->transit.year)
      m.left_out = "a picture of the " + std::to_string(m.sky->transit.year) + " transit among the " +
                   std::to_string(first->sky->transit.year) + " transit's";
  }

  // Orientation: the header's, else --north, else the drift, else the track.
  std::optional<Orientation> given;
  // With both set, north_deg wins and the drift pictures are not read.
  if (settings.north_deg) {
    given = FromNorth(*settings.north_deg, settings.mirror);
    given->method = "--north " + Fixed(*settings.north_deg, 2) + (settings.mirror ? " --mirror" : "");
  } else if (settings.drift) {
    Limb ends[2];
    std::optional<Utc> times[2];
    for (int i = 0; i < 2; ++i) {
      std::string error;
      std::optional<PictureFile> file = ReadPicture((*settings.drift)[i], error);
      if (file) {
        ends[i] = FindLimb(file->raster);
        times[i] = TimeOfPicture(file->header, file->fits, (*settings.drift)[i], settings.clock).utc;
      }
      // The return leaves the pictures measured and sorted but not yet reduced, their positions
      // still zero, so a caller must look at error before using the rows.
      if (!file || !ends[i].found) {
        result.error = "--drift " + (*settings.drift)[i] + ": " + (file ? ends[i].reason : error);
        return result;
      }
    }
    // Pictures are exchanged only when both times are known and the second is earlier: times of
    // 200 and 100 seconds make the second one a. Without both times the order given counts as the
    // order in time.
    const bool swap = times[0] && times[1] && times[1]->seconds < times[0]->seconds;
    const Limb& a = ends[swap ? 1 : 0];
    const Limb& b = ends[swap ? 0 : 1];
    given = FromDrift(a.cx, a.cy, b.cx, b.cy, settings.mirror);
    if (!given) {
      result.error = "--drift: the Sun moved less than 2 pixels between the two pictures";
      return result;
    }
  }
  std::vector<std::size_t> unoriented;
  for (std::size_t i = 0; i < result.pictures.size(); ++i) {
    Measurement& m = result.pictures[i];
    if (!m.Measured()) continue;
    // World coordinates in a picture's own header go before --north and --drift, so one run can
    // mix methods.
    if (m.header_orientation) Reduce(m, *m.header_orientation);
    else if (given) Reduce(m, *given);
    else unoriented.push_back(i);
  }
  if (!unoriented.empty()) {
    std::vector<TrackPoint> track;
    for (std::size_t i : unoriented) {
      const Measurement& m = result.pictures[i];
      // No orientation is known yet, so the outline cannot be turned and the Sun is taken as a
      // plain circle for this first track.
      const double k = m.limb.radius / m.sky->sun_radius_sr;
      track.push_back({(m.planet.cx - m.limb.cx) / k, (m.planet.cy - m.limb.cy) / k, m.sky->x_sr, m.sky->y_sr});
    }
    std::optional<Orientation> fromTrack = FromTrack(track);
    for (std::size_t i : unoriented) {
      Measurement& m = result.pictures[i];
      // Without a track each of these pictures gets a reason, which also keeps it out of the
      // methods and the table below.
      if (!fromTrack) {
        m.left_out = "no orientation: no world coordinates in its header and no --north or --drift, and too short "
                     "a track (3 pictures over 0.05 solar radii) to find it from";
        continue;
      }
      Reduce(m, *fromTrack);
    }
    if (fromTrack) {
      // Once more, now that the air's outline can be turned the right way.
      std::vector<TrackPoint> again;
      // Uses the centres and scales the first Reduce wrote, so it must follow that loop; if this
      // second track gives no orientation, the first rows stand.
      for (std::size_t i : unoriented) {
        const Measurement& m = result.pictures[i];
        const double dx = m.planet.cx - m.centre_x, dy = m.planet.cy - m.centre_y;
        again.push_back({dx / m.scale_px, dy / m.scale_px, m.sky->x_sr, m.sky->y_sr});
      }
      if (const std::optional<Orientation> better = FromTrack(again)) {
        for (std::size_t i : unoriented) Reduce(result.pictures[i], *better);
      }
      result.from_track = true;
    }
  }
  std::vector<std::string> methods;
  for (const Measurement& m : result.pictures) {
    if (!m.Measured()) continue;
    std::string method = m.orientation.method;
    // Matches the wording of the method text, so changing that wording where it is written would
    // drop the north angle from the remark.
    if (m.orientation.method.starts_with("the planet's track")) {
      method += " (north " + Fixed(m.orientation.NorthDeg(), 3) + " deg" + (m.orientation.Mirrored() ? ", mirrored" : "") + ")";
    }
    // Each distinct method is listed once, in the order of the pictures.
    if (std::find(methods.begin(), methods.end(), method) == methods.end()) methods.push_back(method);
  }
  for (const std::string& method : methods) result.orientation += (result.orientation.empty() ? "" : "; ") + method;
  return result;
}

std::vector<std::string> PicturesIn(const std::string& folder) {
  std::vector<std::string> paths;
  std::error_code error;
  // With the error code a folder that cannot be opened gives an empty list instead of an
  // exception.
  for (const auto& entry : std::filesystem::directory_iterator(folder, error)) {
    if (!entry.is_regular_file(error)) continue;
    const std::string path = entry.path().string();
    if (KindOfName(path) != PictureKind::None) paths.push_back(path);
  }
  // Directory order is unspecified, so sorting makes runs repeatable.
  std::sort(paths.begin(), paths.end());
  return paths;
}

std::vector<std::string> PicturePaths(const std::vector<std::string>& names, std::vector<std::string>* emptyFolders) {
  std::vector<std::string> paths;
  std::set<std::string> seen;
  for (const std::string& name : names) {
    std::error_code status;
    // A name that is not a folder passes through even if no such file exists, so that
    // MeasurePicture can report it.
    const std::vector<std::string> found =
        std::filesystem::is_directory(name, status) ? PicturesIn(name) : std::vector<std::string>{name};
    if (found.empty() && emptyFolders) emptyFolders->push_back(name);
    for (const std::string& path : found) {
      // Duplicates are found by canonical path, so "a.png" and "./a.png" give one entry, spelled
      // as first named. When no canonical path can be had, the name itself is the key.
      const std::string key = std::filesystem::weakly_canonical(path, status).string();
      if (seen.insert(key.empty() ? path : key).second) paths.push_back(path);
    }
  }
  return paths;
}

std::string TableOf(const Result& result, const Settings& settings) {
  simulate::Request request = simulate::Rounded(settings.site);
  std::vector<simulate::SimulatedObservation> rows;
  for (const Measurement& m : result.pictures) {
    if (!m.Measured()) continue;
    simulate::SimulatedObservation row;
    row.t_min = m.sky->t_min;
    row.x_sr = m.x_sr;
    row.y_sr = m.y_sr;
    row.sat_ra_deg = m.sky->sat_ra_deg;
    row.sat_dec_deg = m.sky->sat_dec_deg;
    row.sat_dist_re = m.sky->sat_dist_re;
    row.note = FileName(m.path);
    rows.push_back(row);
    // MeasureAll leaves only one transit year among the measured pictures, so it does not matter
    // that the last row sets it; with no rows the settings' transit stays.
    request.transit = m.sky->transit;
  }
  simulate::TableHeader header;
  header.observer = "positions measured by meridell-measure from " + std::to_string(rows.size()) + " pictures" +
                    (request.refraction && !request.satellite ? ", through the air" : "");
  header.instrument = "pictures";
  header.remark = "orientation: " + result.orientation;
  // A rotation found from the track rests on the model's own positions, so the reader is told to
  // free it in the solution.
  header.advice = result.from_track ? "the orientation came from the track: free the site's rotation (--free rotation)" : "";
  return simulate::TableText(request, rows, header);
}

}  // namespace measure
