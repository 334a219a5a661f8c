// Small statistics for the fit: a robust scale and the F-test.
#pragma once

#include <vector>

namespace fit {

// The median of the values (taken by value: they are reordered).
double Median(std::vector<double> values);

// The standard deviation of normal errors estimated from the median absolute deviation:
// 1.4826 times the median distance from the median. 0 for no values.
double RobustSigma(const std::vector<double>& values);

// The probability that F with (d1, d2) degrees of freedom exceeds `f`.
double FUpperTail(double f, double d1, double d2);

}  // namespace fit
