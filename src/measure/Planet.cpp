/*
 * Finds a planet in transit as the one round, dark disk of the expected radius on the Sun and
 * measures its centre to a fraction of a pixel. The picture is first divided by the limb's
 * brightness model in coarse blocks, and connected dark blocks become patches with moments. Cheap
 * tests of size, shape, darkness and surroundings weed these out, and survivors go to a
 * least-squares fit on the full-resolution pixels. A result counts as found only if exactly one
 * fit is accepted and its disk lies clear of the limb; otherwise a reason is given. Patches passed
 * over are reported with the test they failed.
 */
#include "measure/Planet.h"

#include <algorithm>
#include <cmath>
#include <cstdio>
#include <numbers>

#include <Eigen/Dense>

namespace measure {

namespace {

using platform::Raster;

constexpr double DarkLevel = 0.45;  // against the undimmed disk: what counts as dark

// Takes a copy because nth_element reorders it. An even count gives the upper of the two middle
// values, and an empty list gives 0.
double Median(std::vector<double> values) {
  if (values.empty()) return 0;
  const auto middle = values.begin() + static_cast<std::ptrdiff_t>(values.size() / 2);
  std::nth_element(values.begin(), middle, values.end());
  return *middle;
}

std::string Fixed(double value, int decimals) {
  char text[32];
  std::snprintf(text, sizeof text, "%.*f", decimals, value);
  return text;
}

// The picture over the disk model, in blocks of `factor` pixels: 1 on the clear disk, 0 on
// the dark sky, NaN off the disk.
struct Levels {
  int width = 0, height = 0, factor = 1;
  std::vector<float> values;
  float At(int x, int y) const { return values[static_cast<std::size_t>(y) * width + x]; }
  // With a factor of 4, block 0 covers pixels 0 to 3 and its centre is 1.5.
  double X(int x) const { return (x + 0.5) * factor - 0.5; }  // block centre, picture pixels
  double Y(int y) const { return (y + 0.5) * factor - 0.5; }
};

Levels LevelsOf(const Raster& picture, const Limb& limb, int factor, double rim) {
  Levels levels;
  levels.factor = factor;
  // Pixels left over at the right and bottom, fewer than `factor`, belong to no block.
  levels.width = picture.width / factor;
  levels.height = picture.height / factor;
  // NaN marks a block as off the disk; DarkPatches and RingLevel both rely on it.
  levels.values.assign(static_cast<std::size_t>(levels.width) * levels.height, std::nanf(""));
  const double inner = limb.radius - rim;
  // Only a coarse row range, one block generous; the distance test below decides.
  const int y0 = std::max(0, static_cast<int>((limb.cy - inner) / factor)),
            y1 = std::min(levels.height - 1, static_cast<int>((limb.cy + inner) / factor) + 1);
  for (int by = y0; by <= y1; ++by) {
    for (int bx = 0; bx < levels.width; ++bx) {
      const double x = levels.X(bx), y = levels.Y(by);
      if (std::hypot(x - limb.cx, y - limb.cy) > inner) continue;
      double sum = 0;
      for (int j = 0; j < factor; ++j)
        for (int i = 0; i < factor; ++i) sum += picture.At(bx * factor + i, by * factor + j);
      const double disk = limb.Brightness(x, y);
      // A block mean of 600 over a sky of 100, with a disk model of 1000, gives 0.5, just too
      // bright to count as dark.
      if (disk > 0) levels.values[static_cast<std::size_t>(by) * levels.width + bx] =
          static_cast<float>((sum / (factor * factor) - limb.sky) / disk);
    }
  }
  return levels;
}

// Centroid and central second moments are in picture pixels, not blocks; `darkest` is the lowest
// single block level. `atLimb` means that a member block has a NaN neighbour, so the patch may be
// cut off there.
struct Patch {
  double x = 0, y = 0, area = 0, xx = 0, yy = 0, xy = 0, darkest = 1;
  bool atLimb = false;
};

// The dark patches (8-connected) of the levels.
std::vector<Patch> DarkPatches(const Levels& levels) {
  const int w = levels.width, h = levels.height;
  std::vector<char> seen(static_cast<std::size_t>(w) * h, 0);
  std::vector<Patch> patches;
  std::vector<int> stack;
  const double block = static_cast<double>(levels.factor) * levels.factor;
  for (int start = 0; start < w * h; ++start) {
    // A comparison with NaN is false, so blocks off the disk never start or join a patch.
    if (seen[start] || !(levels.values[start] < DarkLevel)) continue;
    Patch patch;
    double sx = 0, sy = 0, sxx = 0, syy = 0, sxy = 0, n = 0;
    stack.assign(1, start);
    // Blocks are marked when pushed, not when popped; otherwise several neighbours could push the
    // same one and it would be summed more than once.
    seen[start] = 1;
    while (!stack.empty()) {
      const int i = stack.back();
      stack.pop_back();
      const int x = i % w, y = i / w;
      const double px = levels.X(x), py = levels.Y(y);
      sx += px;
      sy += py;
      sxx += px * px;
      syy += py * py;
      sxy += px * py;
      n += 1;
      patch.darkest = std::min(patch.darkest, static_cast<double>(levels.values[i]));
      for (int dy = -1; dy <= 1; ++dy) {
        for (int dx = -1; dx <= 1; ++dx) {
          const int nx = x + dx, ny = y + dy;
          if (nx < 0 || ny < 0 || nx >= w || ny >= h) continue;
          const int j = ny * w + nx;
          // Tested before the skip below, which would pass over NaN neighbours unnoticed.
          if (std::isnan(levels.values[j])) patch.atLimb = true;
          if (seen[j] || !(levels.values[j] < DarkLevel)) continue;
          seen[j] = 1;
          stack.push_back(j);
        }
      }
    }
    patch.x = sx / n;
    patch.y = sy / n;
    patch.area = n * block;
    // Adds the spread inside each block, factor^2 / 12 for a uniform square (1.33 for a factor of
    // 4). Without it a row one block wide would have no width at all. The cross moment of a square
    // is zero, so xy needs no such term.
    patch.xx = sxx / n - patch.x * patch.x + block / 12;
    patch.yy = syy / n - patch.y * patch.y + block / 12;
    patch.xy = sxy / n - patch.x * patch.y;
    patches.push_back(patch);
  }
  return patches;
}

// Mean level of the blocks between two radii about a point.
double RingLevel(const Levels& levels, double x, double y, double from, double to) {
  double sum = 0;
  int count = 0;
  const int f = levels.factor;
  for (int by = std::max(0, static_cast<int>((y - to) / f)); by <= std::min(levels.height - 1, static_cast<int>((y + to) / f) + 1); ++by) {
    for (int bx = std::max(0, static_cast<int>((x - to) / f)); bx <= std::min(levels.width - 1, static_cast<int>((x + to) / f) + 1); ++bx) {
      const double d = std::hypot(levels.X(bx) - x, levels.Y(by) - y);
      const float v = levels.At(bx, by);
      if (d < from || d > to || std::isnan(v)) continue;
      sum += v;
      ++count;
    }
  }
  // NaN when the ring holds no block on the disk; the caller then leaves out the comparison.
  return count > 0 ? sum / count : std::nan("");
}

// A blurred dark disk on the local disk brightness fitted to the pixels around a guess:
// centre, radius, blur, the local brightness with its slopes, and the disk's own level.
struct DiskFit {
  // Stays false on each early return of the fit, and the other fields mean nothing until it is
  // true.
  bool ok = false;
  double cx = 0, cy = 0, radius = 0, blur = 0, level = 0;
  double sigma_cx = 0, sigma_cy = 0;
  double scatter = 0;
};

// The model's brightness gradient of the disk at a pixel, per pixel.
void DiskGradient(const Limb& limb, double x, double y, double& gx, double& gy) {
  const double dx = x - limb.cx, dy = y - limb.cy, rho = std::hypot(dx, dy);
  const double rr = rho / limb.radius;
  gx = gy = 0;
  // At the centre the direction is undefined, and at the limb mu is 0 and would be divided by;
  // both give a zero gradient.
  if (rr >= 1 || rho == 0) return;
  const double mu = std::sqrt(1 - rr * rr);
  // Chain rule for a law with terms in mu and mu^2: dI/dmu times dmu/drho. For a limb radius of
  // 100 and rho of 60, mu is 0.8 and dmu/drho is -0.0075.
  const double along = (limb.darkening[1] + 2 * limb.darkening[2] * mu) * (-rho / (limb.radius * limb.radius * mu));
  gx = along * dx / rho;
  gy = along * dy / rho;
}

// The order is relied on below: 0 to 3 are the geometry in pixels, which the stopping test reads
// as head<4>(), 4 to 9 the background polynomial, 10 the planet's level.
constexpr int Terms = 11;  // cx, cy, radius, blur, the disk's level, 5 slopes and curvatures, the planet's level
using Vector = Eigen::Matrix<double, Terms, 1>;
using Matrix = Eigen::Matrix<double, Terms, Terms>;

// The blurred picture of a dark disk on a sloping background L P (L the disk's model, P a
// quadratic about the guess): L P T + sigma^2 grad(L P) . grad(T), T the blurred disk's
// transmission; the second term (exact for a background linear across the blur) is what
// blurring a product adds, and is held from the previous step.
DiskFit FitDarkDisk(const Raster& picture, const Limb& limb, double x0, double y0, double radius0, double blur0) {
  // Takes in enough clear disk beyond the blurred edge to fix the background: radius 30 and blur 2
  // reach 44 pixels.
  const double reach = radius0 + 5 * blur0 + 4;
  struct Pixel {
    double x, y, value, disk, gx, gy, extra;
  };
  std::vector<Pixel> pixels;
  // Keeps out the Sun's own blurred edge, which the background polynomial could not follow.
  const double inner = limb.radius - 3 * limb.blur_px - 1;
  for (int y = std::max(0, static_cast<int>(y0 - reach)); y <= std::min(picture.height - 1, static_cast<int>(y0 + reach) + 1); ++y) {
    for (int x = std::max(0, static_cast<int>(x0 - reach)); x <= std::min(picture.width - 1, static_cast<int>(x0 + reach) + 1); ++x) {
      if (std::hypot(x - x0, y - y0) > reach || std::hypot(x - limb.cx, y - limb.cy) > inner) continue;
      Pixel p{static_cast<double>(x), static_cast<double>(y), picture.At(x, y) - limb.sky, limb.Brightness(x, y), 0, 0, 0};
      DiskGradient(limb, x, y, p.gx, p.gy);
      pixels.push_back(p);
    }
  }
  DiskFit fit;
  if (pixels.size() < 50) return fit;
  Vector p = Vector::Zero();
  p[0] = x0;
  p[1] = y0;
  p[2] = radius0;
  p[3] = blur0;
  p[4] = 1;
  p[10] = 0.02;
  std::vector<double> weights(pixels.size(), 1.0);
  double lambda = 1e-3, scale = 0;
  const auto model = [&](const Pixel& q, const Vector& v, Vector* j) {
    // The floor keeps the divisions by rho below finite for a pixel exactly at the centre.
    const double dx = q.x - v[0], dy = q.y - v[1], rho = std::max(std::hypot(dx, dy), 1e-9);
    const double z = (rho - v[2]) / (std::sqrt(2.0) * v[3]);
    // The disk's share of the blurred pixel: near 1 well inside, 0.5 at the radius, near 0
    // outside. The edge is treated as straight across the blur, which holds for a blur small
    // against the radius.
    const double dark = 0.5 * std::erfc(z);
    // Scaled to within -1 and 1, so that the quadratic terms stay comparable in size with the
    // constant one.
    const double ux = (q.x - x0) / reach, uy = (q.y - y0) / reach;
    const double shape[6] = {1, ux, uy, ux * ux, ux * uy, uy * uy};
    double level = 0;
    for (int k = 0; k < 6; ++k) level += v[4 + k] * shape[k];
    const double around = q.disk * level;
    const double through = 1 - (1 - v[10]) * dark;
    if (j) {
      const double ddark_drho = -std::exp(-z * z) / (std::sqrt(2 * std::numbers::pi) * v[3]);
      // Derivative of the model by `dark`, shared by the four geometry terms. The extra term is
      // left out of all derivatives because it is held fixed between refreshes.
      const double k = -around * (1 - v[10]);
      (*j)[0] = k * ddark_drho * (-dx / rho);
      (*j)[1] = k * ddark_drho * (-dy / rho);
      (*j)[2] = k * (-ddark_drho);
      (*j)[3] = k * ddark_drho * (-(rho - v[2]) / v[3]);
      for (int m = 0; m < 6; ++m) (*j)[4 + m] = q.disk * shape[m] * through;
      (*j)[10] = around * dark;
    }
    return around * through + q.extra;
  };
  // The blurred product's extra term for the current parameters.
  const auto refresh = [&](const Vector& v) {
    for (Pixel& q : pixels) {
      const double dx = q.x - v[0], dy = q.y - v[1], rho = std::max(std::hypot(dx, dy), 1e-9);
      const double z = (rho - v[2]) / (std::sqrt(2.0) * v[3]);
      const double dT = (1 - v[10]) * std::exp(-z * z) / (std::sqrt(2 * std::numbers::pi) * v[3]);  // dT/drho
      const double ux = (q.x - x0) / reach, uy = (q.y - y0) / reach;
      const double level = v[4] + v[5] * ux + v[6] * uy + v[7] * ux * ux + v[8] * ux * uy + v[9] * uy * uy;
      const double lx = (v[5] + 2 * v[7] * ux + v[8] * uy) / reach, ly = (v[6] + v[8] * ux + 2 * v[9] * uy) / reach;
      const double bx = q.gx * level + q.disk * lx, by = q.gy * level + q.disk * ly;
      // Sigma squared times the background's gradient along the radius times dT/drho. It changes
      // the model itself, so a sum of squares taken before a refresh can't be compared with one
      // taken after.
      q.extra = v[3] * v[3] * dT * (bx * dx + by * dy) / rho;
    }
  };
  const auto squares = [&](const Vector& v) {
    double sum = 0;
    for (std::size_t i = 0; i < pixels.size(); ++i) sum += weights[i] * std::pow(pixels[i].value - model(pixels[i], v, nullptr), 2);
    return sum;
  };
  Matrix normal;
  for (int round = 0; round < 2; ++round) {
    refresh(p);
    double current = squares(p);
    for (int iteration = 0; iteration < 40; ++iteration) {
      normal.setZero();
      Vector right = Vector::Zero(), j;
      for (std::size_t i = 0; i < pixels.size(); ++i) {
        if (weights[i] == 0) continue;
        const double r = pixels[i].value - model(pixels[i], p, &j);
        normal += weights[i] * j * j.transpose();
        right += weights[i] * j * r;
      }
      Matrix damped = normal;
      // Damping scales the diagonal instead of adding a constant, so pixels and brightness levels
      // are damped alike despite their different units.
      for (int k = 0; k < Terms; ++k) damped(k, k) *= 1 + lambda;
      const Vector step = damped.ldlt().solve(right);
      if (!step.allFinite()) return fit;
      Vector trial = p + step;
      // The model divides by the blur, so a step must not take it to zero or below; the radius is
      // likewise kept at 1 or more.
      trial[3] = std::max(trial[3], 0.2);
      trial[2] = std::max(trial[2], 1.0);
      const double next = squares(trial);
      // A step that raises the sum, or makes it NaN, is dropped and tried again with stronger
      // damping.
      if (next <= current) {
        p = trial;
        lambda = std::max(lambda / 4, 1e-7);
        // Only centre, radius and blur decide convergence, at a ten-thousandth of a pixel; the
        // brightness terms may still be moving.
        const bool done = step.head<4>().norm() < 1e-4;
        current = next;
        if (iteration % 4 == 3) {
          refresh(p);
          // The refresh has changed the model, so the sum to beat must be taken anew.
          current = squares(p);
        }
        if (done) break;
      } else {
        lambda *= 8;
        if (lambda > 1e8) break;
      }
    }
    // Tukey's weights against what is not the planet in the window (a spot beside it).
    std::vector<double> residuals(pixels.size());
    for (std::size_t i = 0; i < pixels.size(); ++i) residuals[i] = std::fabs(pixels[i].value - model(pixels[i], p, nullptr));
    // 1.4826 times the median absolute residual estimates the standard deviation of normal noise
    // and is barely moved by a spot in the window. The floor avoids dividing by zero on a perfect
    // fit.
    scale = std::max(1.4826 * Median(residuals), 1e-12);
    for (std::size_t i = 0; i < pixels.size(); ++i) {
      const double u = residuals[i] / (4.685 * scale);
      // With a scale of 10 the cut-off is 46.85: a residual of half that gets a weight of 0.5625,
      // one beyond it none.
      weights[i] = u < 1 ? (1 - u * u) * (1 - u * u) : 0;
    }
  }
  // The errors come from a fresh, unweighted matrix over the pixels that kept some weight, without
  // the damping of the iteration.
  normal.setZero();
  double sum = 0, used = 0;
  Vector j;
  for (std::size_t i = 0; i < pixels.size(); ++i) {
    const double r = pixels[i].value - model(pixels[i], p, &j);
    if (weights[i] == 0) continue;
    normal += j * j.transpose();
    sum += r * r;
    used += 1;
  }
  // Eleven degrees of freedom go to the fitted terms; the floor of 1 guards against too few pixels
  // being left.
  const double variance = sum / std::max(1.0, used - Terms);
  const Matrix covariance = normal.inverse() * variance;
  if (!covariance.allFinite()) return fit;
  fit.ok = true;
  fit.cx = p[0];
  fit.cy = p[1];
  fit.radius = p[2];
  fit.blur = p[3];
  fit.level = p[10];
  fit.sigma_cx = std::sqrt(covariance(0, 0));
  fit.sigma_cy = std::sqrt(covariance(1, 1));
  fit.scatter = std::sqrt(variance);
  return fit;
}

}  // namespace

Planet FindPlanet(const Raster& picture, const Limb& limb, double expected) {
  Planet planet;
  // About six blocks to the planet's radius: an expected 30 pixels gives blocks of 5, anything
  // under 12 gives single pixels.
  const int factor = std::max(1, static_cast<int>(expected / 6));
  const Levels levels = LevelsOf(picture, limb, factor, 2 * limb.blur_px + 1);
  std::vector<Patch> patches = DarkPatches(levels);
  // The largest first: the planet is among the larger dark things on a disk.
  std::sort(patches.begin(), patches.end(), [](const Patch& a, const Patch& b) { return a.area > b.area; });
  // Bounds the work on a noisy picture; after the sort only the smallest patches are lost.
  if (patches.size() > 200) patches.resize(200);
  const double smallest = std::pow(0.3 * expected, 2) * std::numbers::pi;
  std::vector<DiskFit> planets;
  for (const Patch& patch : patches) {
    // Both limits must be missed. For an expected radius of 30 they are 254 and 100 square pixels,
    // so three blocks of 25 are dropped and four are kept and reported.
    if (patch.area < smallest && patch.area < 4.0 * factor * factor) continue;  // specks and noise
    DarkSpot spot;
    spot.x = patch.x;
    spot.y = patch.y;
    spot.radius_px = std::sqrt(patch.area / std::numbers::pi);
    const double trace = patch.xx + patch.yy, det = patch.xx * patch.yy - patch.xy * patch.xy;
    // Half the difference of the moment matrix's eigenvalues; the clamp catches a slightly
    // negative value from rounding.
    const double root = std::sqrt(std::max(0.0, trace * trace / 4 - det));
    const double major = trace / 2 + root, minor = trace / 2 - root;
    // Ratio of minor to major axis: eigenvalues of 100 and 49 give 0.7, which is turned away as
    // not round.
    spot.roundness = major > 0 ? std::sqrt(std::max(0.0, minor) / major) : 0;
    spot.darkness = patch.darkest;
    const double ratio = spot.radius_px / expected;
    // The inner ring starts outside the planet's blurred edge. For an expected radius of 30, blur
    // 2 and blocks of 5 it runs from 41 to 53 pixels, the outer one from 62 to 83.
    const double rim = RingLevel(levels, patch.x, patch.y, expected + 3 * limb.blur_px + factor, 1.6 * expected + factor);
    const double beyond = RingLevel(levels, patch.x, patch.y, 1.9 * expected + factor, 2.6 * expected + factor);
    // Wide limits, since blocks and threshold make the patch's area coarse; the fitted radius must
    // later agree within 10 %. The first test failed supplies the remark.
    if (ratio < 0.7 || ratio > 1.35) {
      spot.passed_over = "size: radius " + Fixed(spot.radius_px, 1) + " px, the planet's " + Fixed(expected, 1) + " px";
    } else if (spot.roundness < 0.8) {
      spot.passed_over = "not round: axes " + Fixed(spot.roundness, 2);
    } else if (spot.darkness > 0.25) {
      spot.passed_over = "not dark: " + Fixed(100 * spot.darkness, 0) + " % of the disk";
    } else if (patch.atLimb) {
      spot.passed_over = "touches the limb";
    } else if (std::isfinite(rim) && std::isfinite(beyond) && rim < 0.9 * beyond) {
      // A sunspot's penumbra dims the near ring below 90 % of the far one, while a planet leaves
      // both at the disk's level.
      spot.passed_over = "a darkened rim round it (penumbra)";
    } else {
      // Starts from the expected radius and the limb's blur, not from the patch's own coarse size.
      const DiskFit fit = FitDarkDisk(picture, limb, patch.x, patch.y, expected, limb.blur_px);
      if (!fit.ok) {
        spot.passed_over = "no dark disk fits it";
      } else if (std::fabs(fit.radius / expected - 1) > 0.1) {
        spot.passed_over = "fitted radius " + Fixed(fit.radius, 1) + " px, the planet's " + Fixed(expected, 1) + " px";
      } else if (fit.level > 0.3) {
        spot.passed_over = "not dark: " + Fixed(100 * fit.level, 0) + " % of the disk";
      } else {
        // The fitted values replace the block estimates for an accepted disk; a spot turned away
        // keeps its block values.
        spot.x = fit.cx;
        spot.y = fit.cy;
        spot.radius_px = fit.radius;
        planets.push_back(fit);
      }
    }
    planet.spots.push_back(spot);
  }
  // A dark disk reaching the limb: the planet between its outer and inner contacts.
  for (const Patch& patch : patches) {
    // Distance from the Sun's centre to the far side of a circle of the patch's area.
    const double reach = std::hypot(patch.x - limb.cx, patch.y - limb.cy) + std::sqrt(patch.area / std::numbers::pi);
    // Only without an accepted planet, and for at least a quarter of the planet's area, as part of
    // the disk may lie beyond the measured blocks. With a limb radius of 500 and an expected 30,
    // the reach must pass 440.
    if (patch.atLimb && patch.area > 0.25 * expected * expected * std::numbers::pi && reach > limb.radius - 2 * expected &&
        planets.empty()) {
      planet.reason = "the planet touches the limb";
      return planet;
    }
  }
  if (planets.empty()) {
    planet.reason = "no planet: no dark round disk of " + Fixed(expected, 1) + " px radius on the Sun";
    return planet;
  }
  // Neither is preferred: a wrong choice would look like a good measurement, so both places go
  // into the reason.
  if (planets.size() > 1) {
    planet.reason = "two equally likely planets, at (" + Fixed(planets[0].cx, 1) + ", " + Fixed(planets[0].cy, 1) +
                    ") and (" + Fixed(planets[1].cx, 1) + ", " + Fixed(planets[1].cy, 1) + ") px";
    return planet;
  }
  const DiskFit& fit = planets.front();
  const double distance = std::hypot(fit.cx - limb.cx, fit.cy - limb.cy);
  // Even a good fit is refused if its edge plus twice the blur crosses the limb, where the
  // background model no longer holds.
  if (distance + fit.radius + 2 * fit.blur > limb.radius) {
    planet.reason = "the planet touches the limb";
    return planet;
  }
  // Reached with exactly one accepted fit; the earlier returns leave a reason instead, along with
  // the list of spots.
  planet.found = true;
  planet.cx = fit.cx;
  planet.cy = fit.cy;
  planet.radius = fit.radius;
  planet.sigma_cx = fit.sigma_cx;
  planet.sigma_cy = fit.sigma_cy;
  planet.blur_px = fit.blur;
  planet.level = fit.level;
  return planet;
}

}  // namespace measure
