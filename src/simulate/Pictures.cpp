/*
 * Draws practice pictures of a transit, with the true positions beside them. WritePictures takes
 * the times from PictureTimes, checks the target names, then has RenderPicture fill a raster and
 * its PictureTruth for each time. FitsKeywords reads that truth, so it must run after the
 * rendering. SceneAt supplies the geometry to both: the bodies' places and, where there is air, a
 * polynomial from seen to true offsets. Brightness is worked out in true offsets, so the air's
 * flattening comes from the mapping alone. Offsets are in a fixed unit of 945.6 arcseconds, x west
 * and y north.
 */
#include "simulate/Pictures.h"

#include <fitsio.h>

#include <algorithm>
#include <cmath>
#include <cstdio>
#include <cstdlib>
#include <numbers>
#include <random>

#include <Eigen/Dense>

#include "ephemeris/Refraction.h"
#include "ephemeris/SolarFrames.h"
#include "ephemeris/Topocentric.h"
#include "platform/OutputFile.h"
#include "platform/PictureFile.h"

namespace simulate {

namespace {

using std::numbers::pi;
using ephemeris::Vec3;
constexpr double Deg = pi / 180;
constexpr double Sky = 0.02;   // the sky's level against the disk's centre (1)
// Leaves headroom above the disk's centre for noise and sky: a level of 1 is written as 1 / 1.25 =
// 0.8 of full scale, 52428 of 65535 in a FITS file.
constexpr double White = 1.25; // full scale of a written picture
constexpr int Fine = 6;        // sub-samples a side of a pixel on an edge

// Picture offsets (x right, y down) to the tables' directions (x west, y north): celestial
// north `north_deg` counter-clockwise from the picture's up; east and west swapped if mirrored.
struct Frame {
  // Used as x = xx dx + xy dy and y = yx dx + yy dy. The matrix is orthogonal, so its transpose
  // leads back from the tables' directions to the picture; RenderPicture relies on this for the
  // truth.
  double xx, xy, yx, yy;
};
// With 0 degrees and no mirror this gives x = dx, y = -dy: west to the right, north up. With 90
// degrees it gives x = -dy, y = -dx, so north lies to the left. Mirroring negates x alone, which
// swaps east and west but leaves north where it was.
Frame FrameOf(double north_deg, bool mirror) {
  const double c = std::cos(north_deg * Deg), s = std::sin(north_deg * Deg);
  return mirror ? Frame{-c, s, -s, -c} : Frame{c, -s, -s, -c};
}

// A cubic polynomial in two offsets (x, y), ten terms.
using Cubic = Eigen::Matrix<double, 10, 1>;
// The order of the terms is the order of the coefficients in Scene's to_x and to_y; the fit and
// its evaluation both come through here, so they stay in step.
Cubic Terms(double x, double y) {
  Cubic t;
  t << 1, x, y, x * x, x * y, y * y, x * x * x, x * x * y, x * y * y, y * y * y;
  return t;
}

// The direction that the air lifts to `seen`.
Vec3 Unrefracted(const Vec3& seen, const Vec3& zenith, const ephemeris::Atmosphere& air) {
  // Fixed-point iteration: start from the seen direction, lift the guess through the air, and take
  // the miss off the guess. The number of rounds is fixed at six, with no test of convergence.
  Vec3 d = seen;
  for (int i = 0; i < 6; ++i) {
    const Vec3 lifted = ephemeris::Refracted(d, zenith, air);
    for (int k = 0; k < 3; ++k) d[k] -= lifted[k] - seen[k];
    // The correction leaves the vector slightly off unit length, so it is brought back before the
    // next lift.
    const double n = ephemeris::Norm(d);
    for (double& v : d) v /= n;
  }
  return d;
}

// One instant of a picture: where the bodies are, and the map from what the picture shows
// (offsets from the Sun's refracted centre) to the true offsets from its centre.
struct Scene {
  // Radii in units of 945.6 arcseconds, not of the Sun's radius at the moment: a Sun of 950
  // arcseconds gives about 1.0047 here.
  double sun_radius_sr = 1, venus_radius_sr = 0;
  double venus_x = 0, venus_y = 0;  // true offset of the planet, airless
  double seen_x = 0, seen_y = 0;    // its offset as the table holds it (through the air)
  bool air = false;
  // Coefficients of the map from seen to true offsets, in the order of Terms. They stay zero
  // without air, and True then passes the offsets through unchanged.
  Cubic to_x = Cubic::Zero(), to_y = Cubic::Zero();
  double solar_p_rad = 0;
  Vec3 sun_tod{};
  Vec3 satellite_re{};
  ephemeris::Epoch epoch;

  void True(double x, double y, double& tx, double& ty) const {
    if (!air) {
      tx = x;
      ty = y;
      return;
    }
    const Cubic t = Terms(x, y);
    tx = to_x.dot(t);
    ty = to_y.dot(t);
  }
};

// Works in table time; the camera's clock error is left to the callers. A satellite gets no zenith
// and no air, even where the request asks for refraction.
Scene SceneAt(const PictureRequest& request, double t_min) {
  const Request& site = request.site;
  Scene scene;
  scene.epoch = ephemeris::EpochAt(site.transit, t_min);
  ephemeris::ObserverTod observer;
  if (site.satellite) {
    scene.satellite_re = SatelliteAt(site.transit, t_min).position_re;
    observer.position_re = scene.satellite_re;
  } else {
    observer = ephemeris::GroundObserver(site.east_longitude_deg * Deg, site.latitude_deg * Deg, site.height_m,
                                         scene.epoch.gast_rad);
  }
  std::optional<ephemeris::Atmosphere> air;
  if (site.refraction && !site.satellite) air = ephemeris::AtmosphereAt(site.height_m, site.temperature_c, site.pressure_hpa);
  const ephemeris::TopocentricView view = ephemeris::ViewFrom(scene.epoch, observer, air);
  // No atmosphere is passed here: the radii are the true ones, since the flattening is added later
  // by the polynomial map.
  const ephemeris::DiskPair disks = ephemeris::DisksSeen(view, observer.zenith, std::nullopt, ephemeris::BodyRadii{});
  scene.sun_radius_sr = disks.sun_radius_arcsec / 945.6;
  scene.venus_radius_sr = disks.venus_radius_arcsec / 945.6;
  // Taken from the unrefracted directions, unlike seen_x and seen_y below. The drawing needs the
  // airless place, the truth the one through the air.
  const ephemeris::DiskOffset venus = ephemeris::OffsetOnDisk(view.sun_tod, view.venus_tod);
  scene.venus_x = venus.x_sr;
  scene.venus_y = venus.y_sr;
  scene.seen_x = view.x_sr;
  scene.seen_y = view.y_sr;
  scene.sun_tod = view.sun_tod;
  scene.solar_p_rad = ephemeris::SolarPositionAngleRad(scene.epoch, view.sun_tod);
  // Refraction is too costly to invert for each sub-sample, so it is inverted on a grid and a
  // cubic is fitted to the result by least squares, once per scene.
  if (air) {
    scene.air = true;
    const Vec3 centre = ephemeris::Refracted(view.sun_tod, observer.zenith, *air);
    Eigen::Matrix<double, 10, 10> normal = Eigen::Matrix<double, 10, 10>::Zero();
    Cubic right_x = Cubic::Zero(), right_y = Cubic::Zero();
    for (int i = -8; i <= 8; ++i) {
      for (int j = -8; j <= 8; ++j) {
        // The grid has 17 by 17 points, out to 1.3 units from the Sun's centre along both axes;
        // beyond that the cubic extrapolates. A picture of 1200 pixels with 500 pixels per unit
        // reaches 600 / 500 = 1.2, within the grid.
        const double x = 1.3 * i / 8, y = 1.3 * j / 8;
        const Vec3 seen = ephemeris::DirectionAtOffset(centre, x, y);
        // The seen offset is measured from the refracted centre and the true one from the airless
        // centre, so the shift of the Sun as a whole drops out and what remains is its change of
        // shape.
        const ephemeris::DiskOffset truth = ephemeris::OffsetOnDisk(view.sun_tod, Unrefracted(seen, observer.zenith, *air));
        const Cubic t = Terms(x, y);
        // Sums of the normal equations. Both coordinates share the same matrix and differ in the
        // right-hand side.
        normal += t * t.transpose();
        right_x += t * truth.x_sr;
        right_y += t * truth.y_sr;
      }
    }
    scene.to_x = normal.ldlt().solve(right_x);
    scene.to_y = normal.ldlt().solve(right_y);
  }
  return scene;
}

struct Spot {
  double x, y;      // true offset, solar radii
  double umbra;     // radius
  double penumbra;  // radius along its long axis
  double stretch;   // short over long axis
  double angle;
};

// Spots off the planet's track, fixed for the seed.
std::vector<double> TimesOf(const PictureRequest& request);

// Places spots by rejection: draw a candidate, drop it if it comes near the planet's track or
// another spot, and try again. It can return fewer than asked, because it gives up after 10000
// tries, and none if the site has no picture times.
std::vector<Spot> SpotsOf(const PictureRequest& request, double venus_radius_sr) {
  std::vector<Spot> spots;
  if (request.spots <= 0) return spots;
  const std::vector<double> times = TimesOf(request);
  if (times.empty()) return spots;
  // The first and last picture times give the ends of the track, which is treated as a straight
  // segment in true offsets, the same offsets the spots are held in.
  const Scene first = SceneAt(request, times.front()), last = SceneAt(request, times.back());
  std::mt19937_64 random(request.seed * 7919 + 17);
  std::uniform_real_distribution<double> unit(0, 1);
  const double sizes[] = {1.0, 0.5, 1.2, 0.8, 1.6, 0.35};
  for (int tries = 0; static_cast<int>(spots.size()) < request.spots && tries < 10000; ++tries) {
    // The square root spreads the spots evenly over the area; a plain uniform radius would crowd
    // them toward the centre. The factor 0.85 keeps the spots' centres away from the limb.
    const double r = 0.85 * std::sqrt(unit(random)), a = 2 * pi * unit(random);
    // The size goes by the number of spots already placed, so a rejected candidate is retried at
    // the same size. Braces evaluate their values from left to right, which fixes the order of the
    // random draws: stretch first, then angle.
    Spot s{r * std::cos(a), r * std::sin(a), sizes[spots.size() % 6] * venus_radius_sr, 0, 0.6 + 0.3 * unit(random),
           pi * unit(random)};
    // The penumbra is at least 1.9 umbra radii long and its short axis at least 0.6 of that, 1.9 *
    // 0.6 = 1.14, so the round umbra fits inside the ellipse.
    s.penumbra = s.umbra * (1.9 + 0.4 * unit(random));
    // Distance from the track's segment.
    const double dx = last.venus_x - first.venus_x, dy = last.venus_y - first.venus_y;
    // The place of the nearest point along the track, 0 at the first time and 1 at the last;
    // clamping measures to the ends rather than to the endless line. The tiny addend avoids
    // dividing by zero when there is a single time and both ends coincide.
    const double along = std::clamp(((s.x - first.venus_x) * dx + (s.y - first.venus_y) * dy) / (dx * dx + dy * dy + 1e-30), 0.0, 1.0);
    const double off = std::hypot(s.x - first.venus_x - along * dx, s.y - first.venus_y - along * dy);
    // Leaves a gap of two planet radii between the planet's edge and the penumbra's, the third
    // being the planet's own radius.
    if (off < s.penumbra + 3 * venus_radius_sr) continue;
    bool apart = true;
    // Uses the long axes whatever the angles, so ellipses cannot touch however they are turned,
    // and a planet's radius stays between them.
    for (const Spot& o : spots) apart = apart && std::hypot(o.x - s.x, o.y - s.y) > o.penumbra + s.penumbra + venus_radius_sr;
    if (apart) spots.push_back(s);
  }
  return spots;
}

// Eases from 0 to 1 with zero slope at both ends: 0.25 gives 0.156, 0.5 gives 0.5. Values outside
// the range are held at the ends.
double Smooth(double edge) { return edge <= 0 ? 0 : edge >= 1 ? 1 : edge * edge * (3 - 2 * edge); }

// Gaussian blur in place, as two one-dimensional passes, rows and then columns, which costs far
// less than a square kernel of the same reach.
void Blur(platform::Raster& r, double sigma) {
  // Written as a negation so that a NaN is turned away along with zero and negative widths.
  if (!(sigma > 0)) return;
  // The kernel is cut at four sigma. A width of 3 pixels at half maximum is a sigma of 1.274, a
  // reach of 6 and so 13 weights.
  const int reach = static_cast<int>(std::ceil(4 * sigma));
  std::vector<float> kernel(2 * reach + 1);
  double total = 0;
  for (int k = -reach; k <= reach; ++k) total += kernel[k + reach] = static_cast<float>(std::exp(-0.5 * k * k / (sigma * sigma)));
  // Scaled to a sum of 1, so that an even area keeps its level.
  for (float& k : kernel) k = static_cast<float>(k / total);
  // Each line copied with its end values repeated `reach` times beyond both ends.
  std::vector<float> line;
  // `at` takes the line's number first and the place along it second, so the same code serves rows
  // and columns. Results overwrite the raster while neighbours still need the old values, hence
  // the copy in `line`.
  const auto pass = [&](int count, int length, auto at) {
    line.resize(length + 2 * reach);
    for (int i = 0; i < count; ++i) {
      for (int j = -reach; j < length + reach; ++j) line[j + reach] = at(i, std::clamp(j, 0, length - 1));
      for (int j = 0; j < length; ++j) {
        double sum = 0;
        const float* around = &line[j];
        for (int k = 0; k <= 2 * reach; ++k) sum += kernel[k] * around[k];
        at(i, j) = static_cast<float>(sum);
      }
    }
  };
  pass(r.height, r.width, [&](int y, int x) -> float& { return r.At(x, y); });
  pass(r.width, r.height, [&](int x, int y) -> float& { return r.At(x, y); });
}

// The civil date and time of a table time, whole seconds and the fraction beside them.
struct Civil {
  int year, month, day, hour, minute, second;
  double fraction;
};
// The time may fall before or after the transit's date: hour 1 with t_min = -120 gives -3600
// seconds, hence day -1 and 23:00 of the day before.
Civil CivilOf(const ephemeris::Transit& transit, double t_min) {
  const double total = transit.hour_utc * 3600 + t_min * 60;
  // Turning seconds into minutes and back can end a hair below a whole second; the small addend
  // keeps the floor from dropping to the second before.
  const double whole = std::floor(total + 1e-7);
  // A floor rather than a cast, which would round negative times toward zero and leave the second
  // of the day negative.
  const long long days = static_cast<long long>(std::floor(whole / 86400));
  // Days from 1970-01-01 of the transit's date, then the date of `days` later.
  const int y0 = transit.year - (transit.month <= 2 ? 1 : 0);
  // Years are counted from March, which puts the leap day at the year's end, and grouped in eras
  // of 400 years, 146097 days. For 6 June 2012 the era is 5, the year in it 12 and the day (153 *
  // 3 + 2) / 5 + 6 - 1 = 97.
  const long long era0 = y0 / 400, yoe0 = y0 - era0 * 400;
  const long long doy0 = (153 * (transit.month + (transit.month > 2 ? -3 : 9)) + 2) / 5 + transit.day - 1;
  const long long z = era0 * 146097 + yoe0 * 365 + yoe0 / 4 - yoe0 / 100 + doy0 + days;
  // The way back from the day count. For day 97 of the March year, mp = 487 / 153 = 3, so the
  // month is 3 + 3 = 6 and the day 97 - 92 + 1 = 6. January and February belong to the March year
  // before, so the year gains one there.
  const long long era = z / 146097, doe = z - era * 146097;
  const long long yoe = (doe - doe / 1460 + doe / 36524 - doe / 146096) / 365;
  const long long doy = doe - (365 * yoe + yoe / 4 - yoe / 100);
  const long long mp = (5 * doy + 2) / 153;
  Civil c{};
  c.day = static_cast<int>(doy - (153 * mp + 2) / 5 + 1);
  c.month = static_cast<int>(mp < 10 ? mp + 3 : mp - 9);
  c.year = static_cast<int>(yoe + era * 400 + (c.month <= 2 ? 1 : 0));
  const long long second = static_cast<long long>(whole) - days * 86400;
  c.hour = static_cast<int>(second / 3600);
  c.minute = static_cast<int>(second / 60 % 60);
  c.second = static_cast<int>(second % 60);
  // The addend above can push the whole second past the total, which would make this slightly
  // negative.
  c.fraction = std::max(0.0, total - whole);
  return c;
}

// The camera's time as a file's name holds it: 20120605_224500 (to the nearest second).
std::string Stamp(const ephemeris::Transit& transit, double t_min) {
  // Rounded before the split, so that 59.6 seconds carries into the minute, hour and date instead
  // of showing as 60.
  const Civil c = CivilOf(transit, std::round(t_min * 60) / 60);
  char text[40];
  std::snprintf(text, sizeof text, "%04d%02d%02d_%02d%02d%02d", c.year, c.month, c.day, c.hour, c.minute, c.second);
  return text;
}

// ISO 8601 with milliseconds: 2012-06-05T22:44:59.995
std::string Iso(const ephemeris::Transit& transit, double t_min) {
  const Civil c = CivilOf(transit, t_min);
  char text[48];
  std::snprintf(text, sizeof text, "%04d-%02d-%02dT%02d:%02d:%06.3f", c.year, c.month, c.day, c.hour, c.minute,
                std::min(59.999, c.second + c.fraction));
  return text;
}

std::string Number(double value) {
  char text[40];
  std::snprintf(text, sizeof text, "%.12g", value);
  return text;
}

std::vector<double> TimesOf(const PictureRequest& request) { return PictureTimes(request); }

}  // namespace

// Runs the observation simulator and keeps its times alone. The clock error is zeroed here so that
// the times stay table times; it comes back in the file names and FITS times.
std::vector<double> PictureTimes(const PictureRequest& request) {
  Request site = request.site;
  site.step_min = request.step_min;
  site.rotation_deg = 0;
  site.scale = 1;
  site.clock_s = 0;
  site.noise_sr = 0;
  std::vector<double> times;
  for (const SimulatedObservation& o : Observe(site)) times.push_back(o.t_min);
  return times;
}

platform::Raster RenderPicture(const PictureRequest& request, double t_min, PictureTruth& truth) {
  const Scene scene = SceneAt(request, t_min);
  const Frame frame = FrameOf(request.north_deg, request.mirror);
  // Divided by the disk's radius in the fixed unit, so the drawn Sun has the diameter asked for. A
  // Sun of 950 arcseconds drawn 1000 pixels wide gives about 497.7 pixels per unit, not 500.
  const double k = request.sun_diameter_px / 2 / scene.sun_radius_sr;  // pixels per solar radius
  // Whole coordinates are pixel centres, so the middle of 1200 pixels is 599.5, between pixels 599
  // and 600.
  const double cx = request.width_px / 2.0 - 0.5 + request.offset_x_px;
  const double cy = request.height_px / 2.0 - 0.5 + request.offset_y_px;
  const double R = scene.sun_radius_sr, rv = scene.venus_radius_sr, u = request.darkening;
  const std::vector<Spot> spots = SpotsOf(request, rv);
  // The time goes into the seed, so pictures at different seconds get different noise while a
  // repeated call gives the same picture. The cloud's angle is drawn even without clouds, so
  // switching them on leaves the noise unchanged.
  std::mt19937_64 random(request.seed * 104729 + static_cast<std::uint64_t>(std::llround(t_min * 60 + 1e6)));
  std::uniform_real_distribution<double> unit(0, 1);
  // The cloud: a soft disk in the picture over a third of the limb.
  const double cloudAngle = 2 * pi * unit(random), Rp = R * k;
  // With the cloud's centre at 1.2 and its radius at 1.1 disk radii, it covers the limb where the
  // cosine of the angle from its centre exceeds (1 + 1.44 - 1.21) / 2.4 = 0.5125: about 59 degrees
  // to either side, a third of the circle.
  const double cloudX = cx + 1.2 * Rp * std::cos(cloudAngle), cloudY = cy + 1.2 * Rp * std::sin(cloudAngle);
  const double cloudRadius = 1.1 * Rp, cloudEdge = 0.08 * Rp;

  // Distances compared as squares: these run for every sub-sample of every pixel.
  struct Shape {
    double x, y, umbra2, penumbra, cos, sin, stretch;
  };
  std::vector<Shape> shapes;
  for (const Spot& s : spots)
    shapes.push_back({s.x, s.y, s.umbra * s.umbra, s.penumbra, std::cos(s.angle), std::sin(s.angle), s.stretch});
  // The true offset (solar radii, airless) of a point of the picture.
  const auto trueAt = [&](double px, double py, double& tx, double& ty) {
    const double dx = px - cx, dy = py - cy;
    scene.True((frame.xx * dx + frame.xy * dy) / k, (frame.yx * dx + frame.yy * dy) / k, tx, ty);
  };
  // Level before sky, cloud and noise: 0 off the disk and on the planet. With u = 0.6 it is 1 at
  // the centre, 0.88 at 0.6 of the radius, where mu = 0.8, and falls to 0.4 at the limb.
  const auto brightness = [&](double tx, double ty) {
    const double rr2 = (tx * tx + ty * ty) / (R * R);
    double level = 0;
    if (rr2 < 1) {
      level = 1 - u * (1 - std::sqrt(1 - rr2));
      const double vx = tx - scene.venus_x, vy = ty - scene.venus_y;
      if (vx * vx + vy * vy < rv * rv) level = 0;
      for (const Shape& s : shapes) {
        const double ox = tx - s.x, oy = ty - s.y;
        if (ox * ox + oy * oy < s.umbra2) {
          level = 0;
        } else {
          // Offsets turned into the spot's own axes and divided by its half-axes, so that inside
          // the ellipse means a sum of squares below 1.
          const double a = (ox * s.cos + oy * s.sin) / s.penumbra, b = (-ox * s.sin + oy * s.cos) / (s.penumbra * s.stretch);
          if (a * a + b * b < 1) level *= 0.75;
        }
      }
    }
    return level;
  };
  // Whether a distance (given as its square) is within `margin` of a radius.
  const auto near = [](double d2, double radius, double margin) {
    // When the margin is at least the radius there is no inner bound. Squaring the negative
    // difference would otherwise shut out the centre: radius 0.001 with margin 0.003 would reject
    // distances under 0.002.
    return d2 < (radius + margin) * (radius + margin) && (radius <= margin || d2 > (radius - margin) * (radius - margin));
  };
  // Near an edge a pixel is the mean of its sub-samples; elsewhere its middle.
  const auto onEdge = [&](double tx, double ty) {
    // One and a half pixels in solar radii, more than the half diagonal of a pixel (0.71), so
    // pixels cut by an edge are caught.
    const double margin = 1.5 / k;
    if (near(tx * tx + ty * ty, R, margin)) return true;
    const double vx = tx - scene.venus_x, vy = ty - scene.venus_y;
    if (near(vx * vx + vy * vy, rv, margin)) return true;
    for (const Shape& s : shapes) {
      const double ox = tx - s.x, oy = ty - s.y;
      // A spot counts as edge throughout, not just at its rim, because the umbra's edge lies
      // inside the penumbra.
      if (ox * ox + oy * oy < (s.penumbra + margin) * (s.penumbra + margin)) return true;
    }
    return false;
  };
  platform::Raster r;
  r.width = request.width_px;
  r.height = request.height_px;
  r.bits = 32;
  r.values.assign(static_cast<std::size_t>(r.width) * r.height, 0);
  for (int y = 0; y < r.height; ++y) {
    for (int x = 0; x < r.width; ++x) {
      double value = 0, tx = 0, ty = 0;
      trueAt(x, y, tx, ty);
      if (onEdge(tx, ty)) {
        for (int j = 0; j < Fine; ++j) {
          for (int i = 0; i < Fine; ++i) {
            // Sub-samples lie at the middles of a 6 by 6 grid over the pixel, from 0.417 before
            // its centre to 0.417 after it, so their mean is centred on the pixel.
            trueAt(x - 0.5 + (i + 0.5) / Fine, y - 0.5 + (j + 0.5) / Fine, tx, ty);
            value += brightness(tx, ty);
          }
        }
        value /= Fine * Fine;
      } else {
        value = brightness(tx, ty);
      }
      r.At(x, y) = static_cast<float>(value);
    }
  }
  // The divisor, about 2.355, turns a full width at half maximum into a sigma. The blur comes
  // before cloud, sky and noise, so the noise stays independent from pixel to pixel.
  Blur(r, request.blur_fwhm_px / (2 * std::sqrt(2 * std::log(2.0))));
  std::normal_distribution<double> noise(0, request.signal_to_noise > 0 ? 1 / request.signal_to_noise : 0);
  for (int y = 0; y < r.height; ++y) {
    for (int x = 0; x < r.width; ++x) {
      double value = r.At(x, y);
      if (request.clouds) {
        // Half strength falls exactly on the cloud's radius, and the ramp is cloudEdge wide, half
        // to either side.
        const double inside = Smooth((cloudRadius - std::hypot(x - cloudX, y - cloudY)) / cloudEdge + 0.5);
        // Full cloud takes 40 percent of the light and adds a glow of its own: the disk's centre
        // goes from 1 to 0.64, the bare sky from 0 to 0.04, before Sky is added.
        value = value * (1 - 0.4 * inside) + 0.04 * inside;
      }
      // The noise has the same spread over disk and sky, 0.01 for a ratio of 100, so values can
      // fall below 0 here; WriteFits clamps them.
      r.At(x, y) = static_cast<float>(value + Sky + (request.signal_to_noise > 0 ? noise(random) : 0));
    }
  }
  // Fills everything except the file name, which WritePictures sets. The planet's place is the one
  // seen through the air, while the drawing used the true one and let the mapping shift it.
  truth.t_min = t_min;
  truth.sun_x_px = cx;
  truth.sun_y_px = cy;
  truth.scale_px = k;
  truth.x_sr = scene.seen_x;
  truth.y_sr = scene.seen_y;
  // Back from the tables' directions to the picture: the frame's transpose.
  truth.venus_x_px = cx + k * (frame.xx * scene.seen_x + frame.yx * scene.seen_y);
  truth.venus_y_px = cy + k * (frame.xy * scene.seen_x + frame.yy * scene.seen_y);
  truth.spots.clear();
  for (const Spot& s : spots) {
    // Spots are drawn where the air would put them to within a fraction of a pixel.
    truth.spots.push_back({cx + k * (frame.xx * s.x + frame.yx * s.y), cy + k * (frame.xy * s.x + frame.yy * s.y), s.umbra * k});
  }
  return r;
}

// Needs a truth already filled by RenderPicture: the time, scale and Sun's centre are read from
// it. Text values carry their FITS quotes already; numbers go in bare.
std::vector<std::pair<std::string, std::string>> FitsKeywords(const PictureRequest& request, const PictureTruth& truth) {
  const Request& site = request.site;
  const Scene scene = SceneAt(request, truth.t_min);
  std::vector<std::pair<std::string, std::string>> keys;
  const double camera = truth.t_min + site.clock_s / 60;
  constexpr double Exposure = 0.01;
  // The camera's time is the middle of the exposure, but this keyword gets its start, half an
  // exposure earlier: 0.01 / 120 minutes is 0.005 seconds, so 22:45:00 becomes 22:44:59.995. T_OBS
  // keeps the middle.
  keys.push_back({"DATE-OBS", "'" + Iso(site.transit, camera - Exposure / 120) + "'"});
  keys.push_back({"EXPTIME", Number(Exposure)});
  if (site.satellite) keys.push_back({"T_OBS", "'" + Iso(site.transit, camera) + "Z'"});
  if (request.world_coordinates) {
    const Frame f = FrameOf(request.north_deg, request.mirror);
    // At 500 pixels per solar radius this is 1.8912 arcseconds a pixel, or 0.000525 degrees.
    const double arcsecPerPx = 945.6 / truth.scale_px;
    double m11 = 0, m12 = 0, m21 = 0, m22 = 0;  // picture offsets to the world axes
    if (site.satellite) {
      // Helioprojective: the Sun's west and north, P from the celestial ones.
      const double c = std::cos(scene.solar_p_rad), s = std::sin(scene.solar_p_rad);
      m11 = c * f.xx + s * f.yx;
      m12 = c * f.xy + s * f.yy;
      m21 = -s * f.xx + c * f.yx;
      m22 = -s * f.xy + c * f.yy;
      keys.push_back({"CTYPE1", "'HPLN-TAN'"});
      keys.push_back({"CTYPE2", "'HPLT-TAN'"});
      keys.push_back({"CUNIT1", "'arcsec'"});
      keys.push_back({"CUNIT2", "'arcsec'"});
      keys.push_back({"CRVAL1", "0"});
      keys.push_back({"CRVAL2", "0"});
    } else {
      m11 = -f.xx;  // right ascension grows toward east
      m12 = -f.xy;
      m21 = f.yx;
      m22 = f.yy;
      keys.push_back({"CTYPE1", "'RA---TAN'"});
      keys.push_back({"CTYPE2", "'DEC--TAN'"});
      keys.push_back({"CUNIT1", "'deg'"});
      keys.push_back({"CUNIT2", "'deg'"});
      // atan2 gives -180 to 180 degrees; negative values are moved up a full turn, as right
      // ascension runs from 0 to 360.
      const double ra = std::atan2(scene.sun_tod[1], scene.sun_tod[0]) / Deg;
      keys.push_back({"CRVAL1", Number(ra < 0 ? ra + 360 : ra)});
      keys.push_back({"CRVAL2", Number(std::asin(scene.sun_tod[2] / ephemeris::Norm(scene.sun_tod)) / Deg)});
    }
    const double delta = site.satellite ? arcsecPerPx : arcsecPerPx / 3600;
    // FITS pixels run up where the picture's rows run down.
    keys.push_back({"CDELT1", Number(delta)});
    keys.push_back({"CDELT2", Number(delta)});
    keys.push_back({"PC1_1", Number(m11)});
    keys.push_back({"PC1_2", Number(-m12)});
    keys.push_back({"PC2_1", Number(m21)});
    keys.push_back({"PC2_2", Number(-m22)});
    // FITS counts pixel centres from 1 and rows from the bottom. A Sun at 599.5, 599.5 in a
    // picture 1200 high gets 600.5 for both: 599.5 + 1 and 1200 - 599.5.
    keys.push_back({"CRPIX1", Number(truth.sun_x_px + 1)});
    keys.push_back({"CRPIX2", Number(request.height_px - truth.sun_y_px)});
  }
  if (site.satellite) {
    const Vec3 hae = ephemeris::GeocentricTodReToHae(scene.epoch, scene.satellite_re);
    const ephemeris::Stonyhurst place = ephemeris::GeocentricTodReToStonyhurst(scene.epoch, scene.satellite_re);
    keys.push_back({"TELESCOP", "'SDO/practice'"});
    keys.push_back({"HAEX_OBS", Number(hae[0])});
    keys.push_back({"HAEY_OBS", Number(hae[1])});
    keys.push_back({"HAEZ_OBS", Number(hae[2])});
    keys.push_back({"DSUN_OBS", Number(place.distance_m)});
    keys.push_back({"HGLN_OBS", Number(place.longitude_rad / Deg)});
    keys.push_back({"HGLT_OBS", Number(place.latitude_rad / Deg)});
  }
  return keys;
}

bool WriteFits(const std::string& path, const platform::Raster& raster, double white,
               const std::vector<std::pair<std::string, std::string>>& keywords, std::string& error,
               platform::Overwrite overwrite) {
  // Coded in memory by cfitsio, then written whole: cfitsio creates its files itself.
  std::size_t size = 2880;
  // Owns the buffer on every way out. cfitsio is handed the address of `bytes` because growing the
  // buffer may move it, so the pointer must be read afresh after the calls.
  struct TMemory {  // the file's bytes, grown by cfitsio with realloc
    void* bytes;
    ~TMemory() { std::free(bytes); }
  } memory{std::malloc(size)};
  // cfitsio calls do nothing once the status holds an error, so the chain runs on unchecked and
  // the first failure is reported after the close.
  int status = 0;
  fitsfile* file = nullptr;
  long dims[2] = {raster.width, raster.height};
  fits_create_memfile(&file, &memory.bytes, &size, 2880 * 64, std::realloc, &status);
  fits_create_img(file, USHORT_IMG, 2, dims, &status);
  for (const auto& [key, value] : keywords) {
    char card[FLEN_CARD] = {0}, text[FLEN_CARD] = {0};
    std::snprintf(text, sizeof text, "%-8s= %s", key.c_str(), value.c_str());
    int type = 0;
    // Lets cfitsio lay out the card in its fixed columns; the update then replaces a keyword that
    // exists already or appends a new one.
    fits_parse_template(text, card, &type, &status);
    fits_update_card(file, key.c_str(), card, &status);
  }
  std::vector<unsigned short> values(raster.values.size());
  for (int y = 0; y < raster.height; ++y) {
    const int row = raster.height - 1 - y;  // FITS stores the bottom row first
    for (int x = 0; x < raster.width; ++x) {
      // Noise can leave the range from 0 to `white`; unclamped, such values would wrap round in
      // the 16-bit integer.
      const double level = std::clamp(raster.At(x, y) / white, 0.0, 1.0);
      values[static_cast<std::size_t>(row) * raster.width + x] = static_cast<unsigned short>(std::lround(level * 65535));
    }
  }
  long first[2] = {1, 1};
  fits_write_pix(file, TUSHORT, first, static_cast<LONGLONG>(values.size()), values.data(), &status);
  LONGLONG headerStart = 0, dataStart = 0, dataEnd = 0;  // the end of the one image: the file's size
  // Asked while the file is still open. The buffer grows in large steps, so `size` can exceed the
  // file, and writing it whole would append stray bytes.
  fits_get_hduaddrll(file, &headerStart, &dataStart, &dataEnd, &status);
  // The close flushes cfitsio's own buffers into memory, so the bytes may be taken only after it.
  if (file) fits_close_file(file, &status);
  if (status != 0) {
    char text[FLEN_STATUS] = {0};
    fits_get_errstatus(status, text);
    error = platform::ShownText(path) + ": cannot write: FITS: " + text;
    return false;
  }
  try {
    const auto bytes = static_cast<std::size_t>(std::min<LONGLONG>(dataEnd, static_cast<LONGLONG>(size)));
    platform::WriteWholeFile(path, std::string_view(static_cast<const char*>(memory.bytes), bytes), overwrite);
  } catch (const platform::TFileError& failure) {
    error = failure.what();
    return false;
  }
  return true;
}

std::vector<PictureTruth> WritePictures(const PictureRequest& request, const std::string& folder, bool force,
                                        std::string& error) {
  std::vector<PictureTruth> truths;
  const std::vector<double> times = PictureTimes(request);
  if (times.empty()) {
    error = "the site sees no part of the transit with the planet wholly on the disk and the Sun up";
    return {};
  }
  const platform::Overwrite overwrite = force ? platform::Overwrite::Yes : platform::Overwrite::No;
  // "png16" and unknown formats end in .png; the bit depth is chosen below, 16 for "png16" and 8
  // otherwise.
  const std::string ending = request.format == "jpg" ? ".jpg" : request.format == "fits" ? ".fits" : ".png";
  std::vector<std::string> names;
  // Names carry the camera's time, clock error included, while the truth table keeps the table
  // time.
  for (const double t : times) names.push_back(Stamp(request.site.transit, t + request.site.clock_s / 60) + ending);
  // Put in the list so that an old truth table stops the run as early as an old picture would.
  names.push_back("truth.txt");
  try {
    platform::MakeOutputFolder(folder);
    // Every name checked first, so that a refused run writes nothing.
    for (const std::string& name : names) platform::CheckTarget(folder + "/" + name, overwrite);
  } catch (const platform::TFileExists& exists) {
    error = platform::ShownText(exists.File()) + " exists already; --force overwrites it";
    return {};
  } catch (const platform::TFileError& failure) {
    error = failure.what();
    return {};
  }
  std::string truthText =
      "# file\tt_min\tx_sr\ty_sr\tsun_x_px\tsun_y_px\tvenus_x_px\tvenus_y_px\tpx_per_solar_radius\n"
      "# positions as a table holds them (x west, y north, solar radii of 945.6\"); pixels from the top left\n";
  for (std::size_t i = 0; i < times.size(); ++i) {
    PictureTruth truth;
    truth.file = names[i];
    PictureRequest one = request;
    one.seed = request.seed + i;
    const platform::Raster raster = RenderPicture(one, times[i], truth);
    const std::string path = folder + "/" + names[i];
    const bool ok = request.format == "fits"
                        ? WriteFits(path, raster, White, FitsKeywords(request, truth), error, overwrite)
                        : platform::WritePictureRaster(path, raster, White, request.format == "png16" ? 16 : 8,
                                                       request.quality, error, overwrite);
    if (!ok) return {};
    char line[256];
    std::snprintf(line, sizeof line, "%s\t%.6f\t%.7f\t%.7f\t%.4f\t%.4f\t%.4f\t%.4f\t%.4f\n", truth.file.c_str(), truth.t_min,
                  truth.x_sr, truth.y_sr, truth.sun_x_px, truth.sun_y_px, truth.venus_x_px, truth.venus_y_px, truth.scale_px);
    truthText += line;
    truths.push_back(truth);
  }
  try {
    // Written last, after the pictures have succeeded, so a run that breaks off midway writes no
    // new truth table.
    platform::WriteWholeFile(folder + "/truth.txt", truthText, overwrite);
  } catch (const platform::TFileError& failure) {
    error = failure.what();
    return {};
  }
  return truths;
}

}  // namespace simulate
