/*
 * Two separate tools: a spread estimate that a few outliers barely move, made by taking Median
 * twice, and the upper tail of the F distribution. FUpperTail maps its ratio into 0 to 1 for
 * IncompleteBeta, which scales a continued fraction by a front factor.
 */
#include "fit/Statistics.h"

#include <algorithm>
#include <cmath>
#include <limits>

namespace fit {

namespace {

// The continued fraction of the incomplete beta function (modified Lentz).
double BetaContinuedFraction(double a, double b, double x) {
  constexpr double Tiny = 1e-300, Epsilon = 1e-15;
  constexpr int MaxTerms = 500;
  double c = 1, d = 1 - (a + b) * x / (a + 1);
  // A vanishing denominator becomes tiny instead, so the reciprocal stays finite.
  if (std::fabs(d) < Tiny) d = Tiny;
  d = 1 / d;
  double h = d;
  for (int m = 1; m <= MaxTerms; ++m) {
    const double m2 = 2.0 * m;
    for (const double numerator : {m * (b - m) * x / ((a + m2 - 1) * (a + m2)),
                                   -(a + m) * (a + b + m) * x / ((a + m2) * (a + m2 + 1))}) {
      d = 1 + numerator * d;
      if (std::fabs(d) < Tiny) d = Tiny;
      c = 1 + numerator / c;
      if (std::fabs(c) < Tiny) c = Tiny;
      d = 1 / d;
      h *= d * c;
    }
    if (std::fabs(d * c - 1) < Epsilon) break;
  }
  return h;
}

// The regularized incomplete beta function I_x(a, b).
double IncompleteBeta(double a, double b, double x) {
  if (x <= 0) return 0;
  if (x >= 1) return 1;
  const double front = std::exp(std::lgamma(a + b) - std::lgamma(a) - std::lgamma(b) + a * std::log(x) +
                                b * std::log1p(-x));
  // The fraction converges fast only below this bound; above it, I_x(a, b) = 1 - I_(1-x)(b, a) is
  // used.
  if (x < (a + 1) / (a + b + 2)) return front * BetaContinuedFraction(a, b, x) / a;
  return 1 - front * BetaContinuedFraction(b, a, 1 - x) / b;
}

}  // namespace

double Median(std::vector<double> values) {
  if (values.empty()) return std::numeric_limits<double>::quiet_NaN();
  const auto middle = values.begin() + static_cast<std::ptrdiff_t>(values.size() / 2);
  std::nth_element(values.begin(), middle, values.end());
  if (values.size() % 2 == 1) return *middle;
  // nth_element leaves the lower half unsorted before middle, so its largest is the other central
  // value: {4, 1, 3, 2} gives (3 + 2) / 2 = 2.5.
  return (*middle + *std::max_element(values.begin(), middle)) / 2;
}

double RobustSigma(const std::vector<double>& values) {
  if (values.empty()) return 0;
  const double centre = Median(values);
  std::vector<double> distances;
  distances.reserve(values.size());
  for (const double v : values) distances.push_back(std::fabs(v - centre));
  return 1.482602218505602 * Median(std::move(distances));
}

double FUpperTail(double f, double d1, double d2) {
  // Written negated so that NaN also returns 1.
  if (!(f > 0)) return 1;
  return IncompleteBeta(d2 / 2, d1 / 2, d2 / (d2 + d1 * f));
}

}  // namespace fit
