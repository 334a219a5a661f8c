// Angle texts, hour texts, position vectors and the real roots of a quadratic.
// No state; angles are radians unless their text form says otherwise.
#pragma once

#include <string>
#include <string_view>

struct TVector3 {
  double R = 0;  // length, or the radius the vector was built from
  double X = 0, Y = 0, Z = 0;
};

struct TSpherical {
  double R = 0;    // radius or distance
  double Lon = 0;  // longitude-like angle (right ascension, sidereal angle), radians
  double Lat = 0;  // latitude-like angle (declination, geographic latitude), radians
};

// Reads "12.5" (degrees), "22g38'41\"" / "22d38m41" (degrees, arc minutes, arc seconds) or
// "4h56m49s" / "1h30min" (hours of 15 degrees); a leading "-" negates, "," is a decimal
// point. Returns radians; on any failure, or for an angle beyond the largest double, 0 with
// valid = false.
double ParseAngle(std::string_view text, bool& valid);

// An angle in radians as hours: optional "-", hours in 3 characters, "h", two-digit minutes,
// "min", seconds with three decimals in 6 characters, "s". No carry: 59.9999 s stay 60.000.
std::string FormatHours(double angle);

// Arc cosine in radians (0 to pi) for x in [-1, 1].
double ArcCosine(double x);

// d := a - b, with d.R its length; d may be a or b.
void VectorDifference(const TVector3& a, const TVector3& b, TVector3& d);
double DotProduct(const TVector3& a, const TVector3& b);
void SphericalToCartesian(const TSpherical& s, TVector3& v);

// Real roots of a x^2 + b x + c = 0; count 0, 1 or 2, x1 the smaller. With a = b = 0 the roots
// are left as they were; with no real root both are 0.
void SolveQuadratic(double a, double b, double c, double& x1, double& x2, int& count);

// A decimal number as the tables and angle texts write it: leading blanks, optional sign,
// digits with an optional fraction (either part may be empty, not both), optional exponent.
// Nothing may follow. A number below the smallest double reads as 0; one beyond the largest
// is TooLarge, anything else Invalid (`value` unchanged for both).
enum class TNumber { Valid, TooLarge, Invalid };
TNumber ReadNumber(std::string_view text, double& value);
// ReadNumber, true when Valid.
bool ParseNumber(std::string_view text, double& value);

// `value` in fixed-point notation with exactly `decimals` digits after ".", whatever the
// locale; a leading "-" for negative values.
std::string FixedText(double value, int decimals);
// `text` right-aligned in a field of `width` characters filled with `fill`.
std::string PadLeft(std::string text, std::size_t width, char fill);
