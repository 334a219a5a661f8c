#include "measure/Limb.h"

#include <algorithm>
#include <cmath>
#include <cstdint>
#include <numbers>
#include <cstdio>
#include <optional>
#include <random>

#include <Eigen/Dense>

namespace measure {

namespace {

using platform::Raster;
using std::numbers::pi;

constexpr double ProfileStepPx = 0.5;  // samples along a radial profile
constexpr double MinInView = 0.4;      // of the limb, for a Sun cut by the frame
constexpr double MinClear = 0.15;      // of the limb, clear of clouds and spots

double Median(std::vector<double> values) {
  if (values.empty()) return 0;
  const auto middle = values.begin() + static_cast<std::ptrdiff_t>(values.size() / 2);
  std::nth_element(values.begin(), middle, values.end());
  return *middle;
}

// Bilinear sample; the caller keeps (x, y) within [0, width - 1] x [0, height - 1].
double Sample(const Raster& r, double x, double y) {
  const int x0 = std::min(static_cast<int>(x), r.width - 2), y0 = std::min(static_cast<int>(y), r.height - 2);
  const double fx = x - x0, fy = y - y0;
  const float* row = &r.values[static_cast<std::size_t>(y0) * r.width + x0];
  const float* next = row + r.width;
  return (1 - fy) * ((1 - fx) * row[0] + fx * row[1]) + fy * ((1 - fx) * next[0] + fx * next[1]);
}

bool Inside(const Raster& r, double x, double y) {
  return x >= 0 && y >= 0 && x <= r.width - 1 && y <= r.height - 1;
}

// The picture reduced by whole blocks of `factor` pixels (means).
Raster Reduced(const Raster& r, int factor) {
  Raster small;
  small.width = r.width / factor;
  small.height = r.height / factor;
  small.values.assign(static_cast<std::size_t>(small.width) * small.height, 0);
  const float scale = 1.0f / static_cast<float>(factor * factor);
  for (int y = 0; y < small.height * factor; ++y) {
    const float* row = &r.values[static_cast<std::size_t>(y) * r.width];
    float* out = &small.values[static_cast<std::size_t>(y / factor) * small.width];
    for (int bx = 0; bx < small.width; ++bx, row += factor) {
      float sum = 0;
      for (int i = 0; i < factor; ++i) sum += row[i];
      out[bx] += sum * scale;
    }
  }
  return small;
}

// Otsu's threshold between the dark sky and the bright disk.
double OtsuThreshold(const platform::Samples& values) {
  const auto [low, high] = std::minmax_element(values.begin(), values.end());
  if (!(*high > *low)) return *high;
  constexpr int Bins = 256;
  std::vector<double> histogram(Bins, 0);
  const double width = (*high - *low) / Bins;
  for (float v : values) histogram[std::min(Bins - 1, static_cast<int>((v - *low) / width))] += 1;
  const double total = static_cast<double>(values.size());
  double sum = 0;
  for (int i = 0; i < Bins; ++i) sum += i * histogram[i];
  double weightBelow = 0, sumBelow = 0, best = -1;
  int bestBin = 0;
  for (int i = 0; i < Bins; ++i) {
    weightBelow += histogram[i];
    sumBelow += i * histogram[i];
    const double weightAbove = total - weightBelow;
    if (weightBelow == 0 || weightAbove == 0) continue;
    const double between = weightBelow * weightAbove *
                           std::pow(sumBelow / weightBelow - (sum - sumBelow) / weightAbove, 2);
    if (between > best) {
      best = between;
      bestBin = i;
    }
  }
  return *low + (bestBin + 1) * width;
}

struct Circle {
  double cx = 0, cy = 0, r = 0;
};

// A circle that can be the Sun of this picture: its radius at most four times the picture's
// size and its centre within that reach of it (and every number finite).
bool Plausible(const Circle& c, const Raster& picture) {
  const double size = std::max(picture.width, picture.height);
  return std::isfinite(c.cx) && std::isfinite(c.cy) && c.r > 0 && c.r <= 4 * size && std::fabs(c.cx) <= 5 * size &&
         std::fabs(c.cy) <= 5 * size;
}

// Algebraic circle through points (Kasa), the points weighted.
std::optional<Circle> KasaFit(const std::vector<double>& xs, const std::vector<double>& ys,
                              const std::vector<double>& weights) {
  Eigen::Matrix3d normal = Eigen::Matrix3d::Zero();
  Eigen::Vector3d right = Eigen::Vector3d::Zero();
  double mx = 0, my = 0, total = 0;
  for (std::size_t i = 0; i < xs.size(); ++i) {
    mx += weights[i] * xs[i];
    my += weights[i] * ys[i];
    total += weights[i];
  }
  if (total <= 0) return std::nullopt;
  mx /= total;
  my /= total;
  for (std::size_t i = 0; i < xs.size(); ++i) {
    const double x = xs[i] - mx, y = ys[i] - my;
    const Eigen::Vector3d row(x, y, 1);
    normal += weights[i] * row * row.transpose();
    right += weights[i] * row * (x * x + y * y);
  }
  const Eigen::Vector3d p = normal.ldlt().solve(right);
  const double r2 = p[2] + (p[0] * p[0] + p[1] * p[1]) / 4;
  if (!p.allFinite() || !(r2 > 0)) return std::nullopt;
  return Circle{mx + p[0] / 2, my + p[1] / 2, std::sqrt(r2)};
}

// The first guess: the boundary of the largest bright patch in a reduced picture.
std::optional<Circle> RoughDisk(const Raster& picture, std::string& reason) {
  const int factor = std::max(1, (std::max(picture.width, picture.height) + 599) / 600);
  const Raster small = Reduced(picture, factor);
  if (small.width < 8 || small.height < 8) {
    reason = "the picture is too small";
    return std::nullopt;
  }
  // Low between the sky and the disk, so that a limb under a cloud stays on the disk's side.
  const double otsu = OtsuThreshold(small.values);
  std::vector<float> sorted(small.values.begin(), small.values.end());
  const auto low = sorted.begin() + static_cast<std::ptrdiff_t>(sorted.size() / 50);
  std::nth_element(sorted.begin(), low, sorted.end());
  const double sky = *low;
  const auto high = sorted.end() - 1 - static_cast<std::ptrdiff_t>(sorted.size() / 100);
  std::nth_element(sorted.begin(), high, sorted.end());
  const double disk = *high;
  const double threshold = std::min(otsu, sky + 0.15 * (disk - sky));
  const int w = small.width, h = small.height;
  std::vector<std::int32_t> label(static_cast<std::size_t>(w) * h, -1);
  std::vector<int> stack;
  int best = -1;
  std::size_t bestSize = 0;
  for (int start = 0; start < w * h; ++start) {
    if (label[start] >= 0 || small.values[start] <= threshold) continue;
    std::size_t size = 0;
    stack.assign(1, start);
    label[start] = start;
    while (!stack.empty()) {
      const int i = stack.back();
      stack.pop_back();
      ++size;
      const int x = i % w, y = i / w;
      const int neighbours[4] = {x > 0 ? i - 1 : -1, x < w - 1 ? i + 1 : -1, y > 0 ? i - w : -1, y < h - 1 ? i + w : -1};
      for (int n : neighbours) {
        if (n >= 0 && label[n] < 0 && small.values[n] > threshold) {
          label[n] = start;
          stack.push_back(n);
        }
      }
    }
    if (size > bestSize) {
      bestSize = size;
      best = start;
    }
  }
  if (best < 0 || bestSize < 300) {
    reason = "no Sun: no bright disk in the picture";
    return std::nullopt;
  }
  std::vector<double> xs, ys;
  for (int y = 1; y < h - 1; ++y) {
    for (int x = 1; x < w - 1; ++x) {
      const int i = y * w + x;
      if (label[i] != best) continue;
      if (label[i - 1] != best || label[i + 1] != best || label[i - w] != best || label[i + w] != best) {
        xs.push_back((x + 0.5) * factor - 0.5);
        ys.push_back((y + 0.5) * factor - 0.5);
      }
    }
  }
  // The circle through most boundary points (a cloud's or the planet's rim is not on it),
  // from circles through three points drawn at random, then refined.
  std::vector<double> weights(xs.size(), 0.0);
  std::mt19937 random(12345);
  std::uniform_int_distribution<std::size_t> pick(0, xs.size() - 1);
  const double tolerance = 2.0 * factor;
  std::size_t bestInliers = 0;
  for (int trial = 0; trial < 300 && xs.size() >= 3; ++trial) {
    const std::size_t a = pick(random), b = pick(random), c = pick(random);
    const double bx = xs[b] - xs[a], by = ys[b] - ys[a], cx = xs[c] - xs[a], cy = ys[c] - ys[a];
    const double d = 2 * (bx * cy - by * cx);
    if (std::fabs(d) < 1e-9) continue;
    const double ux = (cy * (bx * bx + by * by) - by * (cx * cx + cy * cy)) / d;
    const double uy = (bx * (cx * cx + cy * cy) - cx * (bx * bx + by * by)) / d;
    const double r = std::hypot(ux, uy);
    if (r < 20.0 / factor * factor || r > 4.0 * std::max(picture.width, picture.height)) continue;
    std::size_t inliers = 0;  // counted on every few points: enough to choose the circle
    const std::size_t stride = std::max<std::size_t>(1, xs.size() / 400);
    for (std::size_t i = 0; i < xs.size(); i += stride)
      inliers += std::fabs(std::hypot(xs[i] - xs[a] - ux, ys[i] - ys[a] - uy) - r) <= tolerance ? 1 : 0;
    if (inliers > bestInliers) {
      bestInliers = inliers;
      for (std::size_t i = 0; i < xs.size(); ++i)
        weights[i] = std::fabs(std::hypot(xs[i] - xs[a] - ux, ys[i] - ys[a] - uy) - r) <= tolerance ? 1 : 0;
    }
  }
  if (bestInliers < 20 / std::max<std::size_t>(1, xs.size() / 400)) weights.assign(xs.size(), 1.0);
  std::optional<Circle> circle;
  for (int pass = 0; pass < 4; ++pass) {  // the planet's and spots' rims left out
    circle = KasaFit(xs, ys, weights);
    if (!circle) break;
    std::vector<double> off(xs.size());
    for (std::size_t i = 0; i < xs.size(); ++i) off[i] = std::fabs(std::hypot(xs[i] - circle->cx, ys[i] - circle->cy) - circle->r);
    const double limit = std::max(3.0 * factor, 4 * 1.4826 * Median(off));
    for (std::size_t i = 0; i < xs.size(); ++i) weights[i] = off[i] <= limit ? 1 : 0;
  }
  if (!circle || circle->r < 20 || xs.size() < 20 || !Plausible(*circle, picture)) {
    reason = "no Sun: the bright patch has no round edge";
    return std::nullopt;
  }
  return circle;
}

// The outline fitted to the edge points: a circle, and beside it the second harmonic of the
// radius (an ellipse's flattening).
struct Outline {
  Circle circle;
  double a2 = 0, b2 = 0;  // radius + a2 cos 2t + b2 sin 2t
  Eigen::Matrix<double, 5, 5> covariance = Eigen::Matrix<double, 5, 5>::Zero();
  double scatter = 0;
  double RadiusAt(double angle) const { return circle.r + a2 * std::cos(2 * angle) + b2 * std::sin(2 * angle); }
};

struct Edge {
  double x = 0, y = 0, angle = 0;
  double step = 0;  // the fall of the brightness across it
  bool kept = true;
};

// The distance of an offset and the cosine and sine of twice its direction, without the angle.
struct Harmonic {
  double d, cos2, sin2;
};
Harmonic HarmonicOf(double dx, double dy) {
  const double d2 = dx * dx + dy * dy;
  return {std::sqrt(d2), (dx * dx - dy * dy) / d2, 2 * dx * dy / d2};
}

// Robust fit of the outline (centre, radius, second harmonic) to edge points by Gauss-Newton
// with Tukey's weights; the points beyond the weights' reach are marked as not kept.
std::optional<Outline> FitOutline(std::vector<Edge>& edges, Circle start) {
  Outline outline;
  outline.circle = start;
  Eigen::Matrix<double, 5, 1> p(start.cx, start.cy, start.r, 0, 0);
  std::vector<double> residual(edges.size());
  double scale = 1;
  for (int pass = 0; pass < 12; ++pass) {
    for (std::size_t i = 0; i < edges.size(); ++i) {
      const Harmonic h = HarmonicOf(edges[i].x - p[0], edges[i].y - p[1]);
      residual[i] = h.d - (p[2] + p[3] * h.cos2 + p[4] * h.sin2);
    }
    std::vector<double> magnitudes;
    for (std::size_t i = 0; i < edges.size(); ++i)
      if (edges[i].kept) magnitudes.push_back(std::fabs(residual[i]));
    scale = std::max(1.4826 * Median(magnitudes), 0.005);
    const double reach = 4.685 * scale;
    Eigen::Matrix<double, 5, 5> normal = Eigen::Matrix<double, 5, 5>::Zero();
    Eigen::Matrix<double, 5, 1> right = Eigen::Matrix<double, 5, 1>::Zero();
    for (std::size_t i = 0; i < edges.size(); ++i) {
      if (!edges[i].kept) continue;
      const double u = residual[i] / reach;
      if (std::fabs(u) >= 1) continue;
      const double weight = (1 - u * u) * (1 - u * u);
      const double dx = edges[i].x - p[0], dy = edges[i].y - p[1];
      const Harmonic h = HarmonicOf(dx, dy);
      Eigen::Matrix<double, 5, 1> j(-dx / h.d, -dy / h.d, -1, -h.cos2, -h.sin2);
      normal += weight * j * j.transpose();
      right -= weight * j * residual[i];
    }
    const Eigen::Matrix<double, 5, 1> step = normal.ldlt().solve(right);
    if (!step.allFinite()) return std::nullopt;
    p += step;
    if (step.head<3>().norm() < 1e-6) break;
  }
  // Points beyond the reach are left out; the covariance from the points kept.
  const double reach = 4.685 * scale;
  Eigen::Matrix<double, 5, 5> normal = Eigen::Matrix<double, 5, 5>::Zero();
  double squares = 0;
  int count = 0;
  for (std::size_t i = 0; i < edges.size(); ++i) {
    const double dx = edges[i].x - p[0], dy = edges[i].y - p[1];
    const Harmonic h = HarmonicOf(dx, dy);
    const double r = h.d - (p[2] + p[3] * h.cos2 + p[4] * h.sin2);
    if (!edges[i].kept || std::fabs(r) >= reach) {
      edges[i].kept = false;
      continue;
    }
    Eigen::Matrix<double, 5, 1> j(-dx / h.d, -dy / h.d, -1, -h.cos2, -h.sin2);
    normal += j * j.transpose();
    squares += r * r;
    ++count;
  }
  if (count < 20) return std::nullopt;
  outline.circle = {p[0], p[1], p[2]};
  outline.a2 = p[3];
  outline.b2 = p[4];
  outline.scatter = std::sqrt(squares / std::max(1, count - 5));
  // Neighbouring profiles share pixels; the edge points are taken as independent.
  outline.covariance = normal.inverse() * outline.scatter * outline.scatter;
  return outline;
}

// Edge points along radial profiles about an outline, within `window` pixels of it.
std::vector<Edge> FindEdges(const Raster& picture, const Outline& outline, double window, int& inView, int& count) {
  const double r = outline.circle.r;
  count = std::clamp(static_cast<int>(2 * pi * r), 256, 20000);
  inView = 0;
  const int samples = static_cast<int>(2 * window / ProfileStepPx) + 1;
  const int quarter = std::max(2, samples / 5);
  std::vector<double> profile(samples), slope(samples);
  std::vector<Edge> edges;
  edges.reserve(count);
  for (int k = 0; k < count; ++k) {
    const double angle = 2 * pi * k / count;
    const double c = std::cos(angle), s = std::sin(angle);
    const double r0 = outline.RadiusAt(angle) - window;
    const double x0 = outline.circle.cx + r0 * c, y0 = outline.circle.cy + r0 * s;
    const double x1 = x0 + 2 * window * c, y1 = y0 + 2 * window * s;
    if (!Inside(picture, x0, y0) || !Inside(picture, x1, y1)) continue;
    ++inView;
    for (int i = 0; i < samples; ++i)
      profile[i] = Sample(picture, x0 + i * ProfileStepPx * c, y0 + i * ProfileStepPx * s);
    int steepest = 1;
    for (int i = 1; i < samples - 1; ++i) {
      slope[i] = profile[i + 1] - profile[i - 1];
      if (slope[i] < slope[steepest]) steepest = i;
    }
    if (steepest < 2 || steepest > samples - 3) continue;
    const double curvature = slope[steepest - 1] - 2 * slope[steepest] + slope[steepest + 1];
    const double shift = curvature > 0 ? 0.5 * (slope[steepest - 1] - slope[steepest + 1]) / curvature : 0;
    const double along = r0 + (steepest + std::clamp(shift, -0.5, 0.5)) * ProfileStepPx;
    double inner = 0, outer = 0;
    for (int i = 0; i < quarter; ++i) {
      inner += profile[i];
      outer += profile[samples - 1 - i];
    }
    Edge edge;
    edge.angle = angle;
    edge.x = outline.circle.cx + along * c;
    edge.y = outline.circle.cy + along * s;
    edge.step = (inner - outer) / quarter;
    edges.push_back(edge);
  }
  return edges;
}

// Edge points whose fall differs much from the typical one lie on clouds, spots or the planet.
void DropUnusualSteps(std::vector<Edge>& edges) {
  std::vector<double> steps;
  for (const Edge& e : edges) steps.push_back(e.step);
  const double typical = Median(steps);
  for (Edge& e : edges) e.kept = e.step > 0 && std::fabs(e.step - typical) <= 0.2 * typical;
}

// The mean profile across the limb and the blurred, limb-darkened disk fitted to it.
struct EdgeModel {
  double blur = 1, offset = 0, sky = 0;
  std::array<double, 3> darkening{};
};

// The three parts of a limb-darkened disk near its limb (1, mu and mu^2 inside, 0 outside),
// u pixels from the true limb (inside negative), each blurred by a Gaussian of `sigma`,
// tabulated every `step` pixels from `from`.
struct BlurredParts {
  double from = 0, step = 0.05;
  std::array<std::vector<double>, 3> parts;
  // The three parts at u.
  std::array<double, 3> At(double u) const {
    const double f = (u - from) / step;
    const int i = std::clamp(static_cast<int>(std::floor(f)), 0, static_cast<int>(parts[0].size()) - 2);
    const double w = std::clamp(f - i, 0.0, 1.0);
    std::array<double, 3> at;
    for (int p = 0; p < 3; ++p) at[p] = (1 - w) * parts[p][i] + w * parts[p][i + 1];
    return at;
  }
};

BlurredParts Blur(double radius, double sigma, double from, double to) {
  BlurredParts b;
  b.from = from;
  b.step = std::clamp(sigma / 20, 0.02, 0.1);
  const int reach = static_cast<int>(std::ceil((4.5 * sigma + 0.5) / b.step));
  const int n = static_cast<int>((to - from) / b.step) + 1;
  // The sharp parts at the middles of cells, half a step off the table's points, so that the
  // limb (u = 0) falls between two of them wherever it lies.
  std::vector<double> kernel(2 * reach + 2);
  double total = 0;
  // A Gaussian over the width of a pixel: what a pixel of a blurred picture holds.
  const double root2 = std::sqrt(2.0) * sigma;
  for (int m = -reach - 1; m <= reach; ++m) {
    const double tau = (m + 0.5) * b.step;
    total += kernel[m + reach + 1] = std::erf((tau + 0.5) / root2) - std::erf((tau - 0.5) / root2);
  }
  for (double& k : kernel) k /= total;
  // The sharp parts inside the limb (cells below `inside`; all three are 0 beyond it).
  const int width = 2 * reach + 2;
  std::vector<double> mu(n + width), mu2(n + width);
  int inside = 0;
  for (int j = 0; j < n + width; ++j) {
    const double u = from + (j - reach - 1 + 0.5) * b.step;
    if (u >= 0) break;
    const double rr = (radius + u) / radius;
    mu2[j] = std::max(0.0, 1 - rr * rr);
    mu[j] = std::sqrt(mu2[j]);
    inside = j + 1;
  }
  // The blurred step is a sum of the kernel up to the limb.
  std::vector<double> partial(width + 1, 0);
  for (int k = 0; k < width; ++k) partial[k + 1] = partial[k] + kernel[k];
  for (auto& part : b.parts) part.assign(n, 0);
  for (int i = 0; i < n; ++i) {
    const int taps = std::clamp(inside - i, 0, width);
    double sum1 = 0, sum2 = 0;
    for (int k = 0; k < taps; ++k) {
      sum1 += kernel[k] * mu[i + k];
      sum2 += kernel[k] * mu2[i + k];
    }
    b.parts[0][i] = partial[taps];
    b.parts[1][i] = sum1;
    b.parts[2][i] = sum2;
  }
  return b;
}

// Least squares of the linear terms (sky, a0, a1, a2) for one blur and offset; the sum of
// squares, and the terms in `model`.
double LinearTerms(const std::vector<double>& s, const std::vector<double>& mean, const BlurredParts& parts,
                   double offset, EdgeModel& model) {
  // The normal equations' sums by hand (the rows are 1 and the three parts): this runs for
  // every trial of the blur and the offset.
  std::vector<std::array<double, 3>> at(s.size());
  double p = 0, q = 0, r = 0, pp = 0, pq = 0, pr = 0, qq = 0, qr = 0, rr = 0, y = 0, py = 0, qy = 0, ry = 0;
  for (std::size_t i = 0; i < s.size(); ++i) {
    at[i] = parts.At(s[i] - offset);
    const auto [a, b, c] = at[i];
    p += a;
    q += b;
    r += c;
    pp += a * a;
    pq += a * b;
    pr += a * c;
    qq += b * b;
    qr += b * c;
    rr += c * c;
    y += mean[i];
    py += a * mean[i];
    qy += b * mean[i];
    ry += c * mean[i];
  }
  Eigen::Matrix4d normal;
  normal << static_cast<double>(s.size()), p, q, r, p, pp, pq, pr, q, pq, qq, qr, r, pr, qr, rr;
  const Eigen::Vector4d terms = normal.ldlt().solve(Eigen::Vector4d(y, py, qy, ry));
  double squares = 0;
  for (std::size_t i = 0; i < s.size(); ++i) {
    const double m = terms[0] + terms[1] * at[i][0] + terms[2] * at[i][1] + terms[3] * at[i][2];
    squares += (mean[i] - m) * (mean[i] - m);
  }
  model.sky = terms[0];
  model.darkening = {terms[1], terms[2], terms[3]};
  return std::isfinite(squares) ? squares : 1e300;
}

// Golden-section minimum of f on [a, b].
template <typename F>
double GoldenMinimum(F f, double a, double b, int steps) {
  const double g = (std::sqrt(5.0) - 1) / 2;
  double c = b - g * (b - a), d = a + g * (b - a);
  double fc = f(c), fd = f(d);
  for (int i = 0; i < steps; ++i) {
    if (fc < fd) {
      b = d;
      d = c;
      fd = fc;
      c = b - g * (b - a);
      fc = f(c);
    } else {
      a = c;
      c = d;
      fc = fd;
      d = a + g * (b - a);
      fd = f(d);
    }
  }
  return (a + b) / 2;
}

// The profile nearest to a direction (radians, raster axes) among `profiles` evenly spaced.
int ProfileOf(double angle, int profiles) {
  const double turns = angle / (2 * pi) + (angle < 0 ? 1 : 0);
  return static_cast<int>(std::lround(turns * profiles)) % profiles;
}

// Whether the profile nearest to a pixel's direction is clear, without an arc tangent for
// every pixel: the turn is cut into cells of its "diamond angle" (a cheap measure growing with
// the angle, 0 to 4); a cell wholly within clear (or unclear) profiles answers at once, and
// only a pixel in a cell that a change between the two crosses takes the angle itself.
class ClearDirections {
 public:
  explicit ClearDirections(const std::vector<char>& clear) : clear_(clear), cells_(4 * clear.size()) {
    const int profiles = static_cast<int>(clear.size());
    const int count = static_cast<int>(cells_.size());
    int before = clear_[ProfileOf(AngleOf(0), profiles)];
    for (int c = 0; c < count; ++c) {
      // A cell spans less than a third of a profile: its ends' profiles are all it touches.
      const int after = clear_[ProfileOf(AngleOf(4.0 * (c + 1) / count), profiles)];
      cells_[c] = before == after ? static_cast<char>(before) : Mixed;
      before = after;
    }
  }
  bool Clear(double dx, double dy) const {
    const double d = Diamond(dx, dy);
    const int cell = std::min(static_cast<int>(d / 4 * static_cast<double>(cells_.size())), static_cast<int>(cells_.size()) - 1);
    if (cells_[cell] != Mixed) return cells_[cell] != 0;
    return clear_[ProfileOf(std::atan2(dy, dx), static_cast<int>(clear_.size()))] != 0;
  }

 private:
  static constexpr char Mixed = 2;
  static double Diamond(double dx, double dy) {
    if (dy >= 0) return dx >= 0 ? dy / (dx + dy) : 1 - dx / (dy - dx);
    return dx < 0 ? 2 - dy / (-dx - dy) : 3 + dx / (dx - dy);
  }
  static double AngleOf(double diamond) {  // the inverse of Diamond
    const double d = std::fmod(diamond, 4.0);
    const double x = d < 1 ? 1 - d : d < 2 ? 1 - d : d < 3 ? d - 3 : d - 3;
    const double y = d < 1 ? d : d < 2 ? 2 - d : d < 3 ? 2 - d : d - 4;
    return std::atan2(y, x);
  }
  const std::vector<char>& clear_;
  std::vector<char> cells_;
};

// The mean profile across the limb from the pixels themselves (no interpolation, which would
// blur it further), each at its distance from the fitted outline, in bins of a tenth of a
// pixel; pixels in the directions of left-out edge points are not taken.
EdgeModel FitEdgeModel(const Raster& picture, const std::vector<Edge>& edges, const Outline& outline, int profiles,
                       bool coarse) {
  const double r = outline.circle.r;
  const double inside = std::clamp(0.03 * r, 15.0, 60.0), outside = 12;
  constexpr double Bin = 0.1;
  const int bins = static_cast<int>((inside + outside) / Bin) + 1;
  std::vector<char> kept(profiles, 0);
  for (const Edge& e : edges)
    if (e.kept) kept[ProfileOf(e.angle, profiles)] = 1;
  const ClearDirections clear(kept);
  std::vector<double> sumS(bins, 0), sumV(bins, 0), counts(bins, 0);
  const double reach = r + std::max(std::fabs(outline.a2), std::fabs(outline.b2)) * 2 + outside + 1;
  const int y0 = std::max(0, static_cast<int>(outline.circle.cy - reach)),
            y1 = std::min(picture.height - 1, static_cast<int>(outline.circle.cy + reach) + 1);
  for (int y = y0; y <= y1; ++y) {
    const double dy = y - outline.circle.cy;
    const double inner = r - inside - 2 * std::hypot(outline.a2, outline.b2) - 1;
    // The pixels of this row within the annulus: two runs, left and right.
    const double outerHalf = reach * reach - dy * dy;
    if (outerHalf <= 0) continue;
    const double innerHalf = inner > std::fabs(dy) ? std::sqrt(inner * inner - dy * dy) : 0;
    const double xs[2][2] = {{outline.circle.cx - std::sqrt(outerHalf), outline.circle.cx - innerHalf},
                             {outline.circle.cx + innerHalf, outline.circle.cx + std::sqrt(outerHalf)}};
    for (const auto& run : xs) {
      for (int x = std::max(0, static_cast<int>(std::floor(run[0]))); x <= std::min(picture.width - 1, static_cast<int>(std::ceil(run[1]))); ++x) {
        const double dx = x - outline.circle.cx;
        const double rho2 = dx * dx + dy * dy, rho = std::sqrt(rho2);
        if (rho2 == 0) continue;
        // The outline's radius in this direction, its cos 2t and sin 2t from the offsets.
        const double s = rho - (r + (outline.a2 * (dx * dx - dy * dy) + outline.b2 * 2 * dx * dy) / rho2);
        if (s < -inside || s >= outside) continue;
        if (!clear.Clear(dx, dy)) continue;
        const int bin = static_cast<int>((s + inside) / Bin);
        sumS[bin] += s;
        sumV[bin] += picture.At(x, y);
        counts[bin] += 1;
      }
    }
  }
  std::vector<double> s, sum;
  int count = 0;
  for (int i = 0; i < bins; ++i) {
    if (counts[i] < 3) continue;
    s.push_back(sumS[i] / counts[i]);
    sum.push_back(sumV[i] / counts[i]);
    ++count;
  }
  EdgeModel best;
  if (count < 20) return best;
  const auto offsetFor = [&](const BlurredParts& parts, EdgeModel& model) {
    const double offset =
        GoldenMinimum([&](double o) { return LinearTerms(s, sum, parts, o, model); }, -3, 3, coarse ? 16 : 30);
    LinearTerms(s, sum, parts, offset, model);
    return offset;
  };
  const auto squaresFor = [&](double logSigma) {
    const double sigma = std::exp(logSigma);
    const BlurredParts parts = Blur(r, sigma, -inside - 4, outside + 4);
    EdgeModel model;
    const double offset = offsetFor(parts, model);
    return LinearTerms(s, sum, parts, offset, model);
  };
  const double logSigma = GoldenMinimum(squaresFor, std::log(0.2), std::log(12.0), coarse ? 10 : 20);
  best.blur = std::exp(logSigma);
  const BlurredParts parts = Blur(r, best.blur, -inside - 4, outside + 4);
  best.offset = offsetFor(parts, best);
  return best;
}

void Keep(Limb& limb, const Outline& outline, const std::vector<Edge>& edges, double offset) {
  limb.cx = outline.circle.cx;
  limb.cy = outline.circle.cy;
  limb.radius = outline.circle.r + offset;
  limb.sigma_cx = std::sqrt(outline.covariance(0, 0));
  limb.sigma_cy = std::sqrt(outline.covariance(1, 1));
  limb.sigma_radius = std::sqrt(outline.covariance(2, 2));
  const double amplitude = std::hypot(outline.a2, outline.b2);
  limb.flattening = 2 * amplitude / outline.circle.r;
  limb.flattening_sigma = 2 * std::sqrt((outline.covariance(3, 3) + outline.covariance(4, 4)) / 2) / outline.circle.r;
  limb.major_axis_rad = std::atan2(outline.b2, outline.a2) / 2;
  limb.scatter_px = outline.scatter;
  limb.points.clear();
  limb.used = 0;
  for (const Edge& e : edges) {
    const double c = std::cos(e.angle), s = std::sin(e.angle);
    limb.points.push_back({e.x + offset * c, e.y + offset * s, e.angle, e.kept});
    limb.used += e.kept ? 1 : 0;
  }
}

}  // namespace

double Limb::Brightness(double x, double y) const {
  const double rr = std::hypot(x - cx, y - cy) / radius;
  if (rr >= 1) return 0;
  const double mu = std::sqrt(1 - rr * rr);
  return darkening[0] + darkening[1] * mu + darkening[2] * mu * mu;
}

Limb FindLimb(const Raster& picture) {
  Limb limb;
  if (picture.width < 16 || picture.height < 16) {
    limb.reason = "the picture is too small";
    return limb;
  }
  const std::optional<Circle> rough = RoughDisk(picture, limb.reason);
  if (!rough) return limb;
  Outline outline;
  outline.circle = *rough;
  const int factor = std::max(1, (std::max(picture.width, picture.height) + 599) / 600);
  double window = std::max(12.0, 3.0 * factor + 0.02 * rough->r);
  std::vector<Edge> edges;
  EdgeModel model;
  // A wide window about the first guess, then a narrow one about the fitted outline: the
  // profile's model fitted roughly after the first, in full after the second.
  for (int pass = 0; pass < 2; ++pass) {
    int inView = 0, count = 0;
    edges = FindEdges(picture, outline, window, inView, count);
    limb.profiles = count;
    limb.in_view = static_cast<double>(inView) / count;
    if (limb.in_view < MinInView) {
      limb.reason = "too little limb: " + std::to_string(static_cast<int>(std::lround(100 * limb.in_view))) +
                    " % of it in the picture, 40 % needed";
      return limb;
    }
    DropUnusualSteps(edges);
    const std::optional<Outline> fitted = FitOutline(edges, outline.circle);
    if (!fitted || !Plausible(fitted->circle, picture) || std::hypot(fitted->a2, fitted->b2) > 0.5 * fitted->circle.r) {
      limb.reason = "no Sun: its limb cannot be fitted";
      return limb;
    }
    outline = *fitted;
    model = FitEdgeModel(picture, edges, outline, count, pass == 0);
    window = std::clamp(5 * model.blur + 4, 6.0, 40.0);
  }
  // A profile fitted only at the bounds of the search, or an outline far from round, is no
  // limb that can be trusted.
  if (model.blur > 11.5 || std::fabs(model.offset) > 2.9 || 2 * std::hypot(outline.a2, outline.b2) > 0.25 * outline.circle.r) {
    char text[160];
    std::snprintf(text, sizeof text, "no clear limb: its profile fits no blurred limb (blur %.1f px, flattening %.3f)",
                  model.blur, 2 * std::hypot(outline.a2, outline.b2) / outline.circle.r);
    limb.reason = text;
    return limb;
  }
  const int kept = static_cast<int>(std::count_if(edges.begin(), edges.end(), [](const Edge& e) { return e.kept; }));
  if (kept < MinClear * limb.profiles) {
    limb.reason = "too little clear limb: " + std::to_string(static_cast<int>(std::lround(100.0 * kept / limb.profiles))) +
                  " % of it, clouds or spots on the rest";
    return limb;
  }
  limb.found = true;
  limb.blur_px = model.blur;
  limb.edge_offset_px = model.offset;
  limb.sky = model.sky;
  limb.darkening = model.darkening;
  Keep(limb, outline, edges, model.offset);
  return limb;
}

void RefitWithout(Limb& limb, double x, double y, double radius) {
  std::vector<Edge> edges;
  for (const LimbPoint& p : limb.points) {
    Edge e;
    e.x = p.x - limb.edge_offset_px * std::cos(p.angle_rad);
    e.y = p.y - limb.edge_offset_px * std::sin(p.angle_rad);
    e.angle = p.angle_rad;
    e.kept = p.used && std::hypot(p.x - x, p.y - y) > radius;
    edges.push_back(e);
  }
  const Circle start{limb.cx, limb.cy, limb.radius - limb.edge_offset_px};
  const std::optional<Outline> outline = FitOutline(edges, start);
  // A refit that runs far from the limb it started from is not taken.
  if (outline && std::hypot(outline->circle.cx - start.cx, outline->circle.cy - start.cy) + std::fabs(outline->circle.r - start.r) < 0.1 * start.r)
    Keep(limb, *outline, edges, limb.edge_offset_px);
}

}  // namespace measure
