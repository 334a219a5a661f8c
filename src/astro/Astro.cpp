/*
 * Turns number and angle texts into doubles and back, and does the small vector and root
 * calculations. Angle texts go from ParseAngle, which strips the sign and finds the unit marker,
 * to ParseDegrees or ParseHours, which cut off one piece at a time and add it through AddPiece.
 * Each piece ends in ReadNumber, so one grammar decides what counts as a number. Failure travels
 * back as false, and ParseAngle turns it into 0 with valid = false.
 */
#include "astro/Astro.h"

#include <algorithm>
#include <cmath>
#include <charconv>
#include <system_error>
#include <numbers>
#include <string>

using std::numbers::pi;

// The largest double has 309 digits before the point, so with sign and point the buffer still
// holds 89 decimals; a longer result gives "?".
std::string FixedText(double value, int decimals) {
  char buffer[400];
  const auto result =
      std::to_chars(buffer, buffer + sizeof buffer, value, std::chars_format::fixed, decimals);
  if (result.ec != std::errc()) return "?";
  return std::string(buffer, result.ptr);
}

// A text already as wide as the field comes back uncut.
std::string PadLeft(std::string text, std::size_t width, char fill) {
  if (text.size() < width) text.insert(0, width - text.size(), fill);
  return text;
}

namespace {

// Whether a number whose digits from_chars found out of range is too large (true) or too
// small: the position of its first significant digit plus its exponent.
bool BeyondLargest(std::string_view digits, std::string_view exponent) {
  // "123.4" gives 3 and "0.001" gives -2: digits before the point count up from the first
  // significant one, zeros directly after the point count down.
  long long position = 0;  // of the first significant digit against the decimal point
  bool seen = false, afterPoint = false;
  for (const char c : digits) {
    if (c == '.') {
      afterPoint = true;
    } else if (c != '0' || seen) {
      seen = true;
      if (!afterPoint) ++position;
    } else if (afterPoint) {
      --position;
    }
  }
  long long power = 0;  // saturates: any exponent this long is out of range either way
  bool negative = false;
  for (const char c : exponent) {
    if (c == '-') negative = true;
    // The cap keeps the next multiplication by 10 far from overflowing, however many digits
    // follow.
    if (c >= '0' && c <= '9') power = std::min(power * 10 + (c - '0'), 1LL << 40);
  }
  // Comparing with 0 is enough because the number is known to be out of range: "1e400" gives 401,
  // "0.001e-400" gives -402, and nothing near 0 gets here.
  return position + (negative ? -power : power) > 0;
}

}  // namespace

// The scan checks the whole text before from_chars converts it, since from_chars alone would
// accept "inf" and "nan" and stop quietly at the first character it can't use.
TNumber ReadNumber(std::string_view text, double& value) {
  std::size_t i = 0;
  while (i < text.size() && text[i] == ' ') ++i;
  const std::size_t start = i;
  if (i < text.size() && (text[i] == '+' || text[i] == '-')) ++i;
  const std::size_t digitsStart = i;
  // Counts digits on both sides of the point, so "5." and ".5" pass while "." fails.
  std::size_t digits = 0;
  while (i < text.size() && text[i] >= '0' && text[i] <= '9') ++i, ++digits;
  if (i < text.size() && text[i] == '.') {
    ++i;
    while (i < text.size() && text[i] >= '0' && text[i] <= '9') ++i, ++digits;
  }
  if (digits == 0) return TNumber::Invalid;
  const std::size_t digitsEnd = i;
  if (i < text.size() && (text[i] == 'e' || text[i] == 'E')) {
    ++i;
    if (i < text.size() && (text[i] == '+' || text[i] == '-')) ++i;
    std::size_t exponentDigits = 0;
    while (i < text.size() && text[i] >= '0' && text[i] <= '9') ++i, ++exponentDigits;
    if (exponentDigits == 0) return TNumber::Invalid;
  }
  // Blanks are skipped in front only; "1.5 " with a trailing one is Invalid.
  if (i != text.size()) return TNumber::Invalid;
  // from_chars takes no "+" and, unlike strtod, ignores the locale's decimal point.
  std::size_t first = start;
  if (text[first] == '+') ++first;
  double parsed = 0;
  const auto result = std::from_chars(text.data() + first, text.data() + i, parsed);
  if (result.ec == std::errc()) {
    value = parsed;
    return TNumber::Valid;
  }
  const std::string_view exponent = text.substr(digitsEnd, i - digitsEnd);
  if (BeyondLargest(text.substr(digitsStart, digitsEnd - digitsStart), exponent))
    return TNumber::TooLarge;
  value = 0;  // below the smallest double: reads as zero
  return TNumber::Valid;
}

bool ParseNumber(std::string_view text, double& value) { return ReadNumber(text, value) == TNumber::Valid; }

namespace {

// Cuts `text` at the first occurrence of `marker`: the piece before it goes to `piece`, and
// the piece and the marker are removed from `text`. False when the marker is missing.
bool CutAt(std::string& text, std::string_view marker, std::string& piece) {
  const auto at = text.find(marker);
  // `text` stays whole here, so a caller can try another marker next.
  if (at == std::string::npos) return false;
  piece = text.substr(0, at);
  text.erase(0, at + marker.size());
  return true;
}

// Adds number(piece) / divisor to `sum`; false when the piece is not a number.
bool AddPiece(std::string_view piece, double divisor, double& sum) {
  double value = 0;
  if (!ParseNumber(piece, value)) return false;
  sum += value / divisor;
  return true;
}

// For "22g38'41\"" the marker is at 2: 22 + 38/60 + 41/3600 = 22.6447 degrees. Minutes need their
// own marker, so "22d38" fails, while the seconds' quote may be missing.
bool ParseDegrees(std::string rest, std::size_t marker, double& degrees) {
  if (!AddPiece(std::string_view(rest).substr(0, marker), 1, degrees)) return false;
  rest.erase(0, marker + 1);
  if (rest.empty()) return true;
  std::string piece;
  if (!CutAt(rest, "m", piece) && !CutAt(rest, "'", piece)) return false;
  if (!AddPiece(piece, 60, degrees)) return false;
  if (rest.empty()) return true;
  if (const auto quote = rest.find('"'); quote != std::string::npos) rest.erase(quote, 1);
  return AddPiece(rest, 3600, degrees);
}

// For "4h56m49s": 4 + 56/60 + 49/3600 = 4.9469 hours, times 15 gives 74.204 degrees.
bool ParseHours(std::string rest, std::size_t marker, double& degrees) {
  double hours = 0;
  if (!AddPiece(std::string_view(rest).substr(0, marker), 1, hours)) return false;
  rest.erase(0, marker + 1);
  if (!rest.empty()) {
    std::string piece;
    // "min" has to be tried before "m": cutting "30min" at "m" would leave "in" to be read as
    // seconds.
    if (!CutAt(rest, "min", piece) && !CutAt(rest, "m", piece)) return false;
    if (!AddPiece(piece, 60, hours)) return false;
    if (!rest.empty()) {
      if (const auto s = rest.find('s'); s != std::string::npos) rest.erase(s, 1);
      if (!AddPiece(rest, 3600, hours)) return false;
    }
  }
  degrees = hours * 15;
  return true;
}

}  // namespace

double ParseAngle(std::string_view text, bool& valid) {
  valid = false;
  std::string rest(text);
  const auto first = rest.find_first_not_of(' ');
  if (first == std::string::npos) return 0;
  rest.erase(0, first);
  for (char& c : rest) {
    // ReadNumber accepts only "." as the decimal point.
    if (c == ',') c = '.';
  }
  double sign = 1;
  // The sign is taken off first and applied to the finished sum, so it covers minutes and seconds
  // too: "-0d30m" is -0.5 degrees.
  if (rest.front() == '-') {
    sign = -1;
    rest.erase(0, 1);
  }
  auto degreeMarker = rest.find('d');
  if (degreeMarker == std::string::npos) degreeMarker = rest.find('g');
  const auto hourMarker = rest.find('h');
  double degrees = 0;
  bool ok = false;
  if (degreeMarker != std::string::npos) {
    ok = ParseDegrees(rest, degreeMarker, degrees);
  } else if (hourMarker != std::string::npos) {
    ok = ParseHours(rest, hourMarker, degrees);
  } else {
    ok = AddPiece(rest, 1, degrees);
  }
  const double radians = sign * degrees * (pi / 180);
  if (!ok || !std::isfinite(radians)) return 0;  // an angle of 1e308 hours is no angle
  valid = true;
  return radians;
}

// An angle of 1.51 hours leaves 0.51 * 60 = 30.6 minutes, then 0.6 * 60 = 36 seconds: "
// 1h30min36.000s". The sign stands before the padded hours.
std::string FormatHours(double angle) {
  std::string text = angle < 0 ? "-" : "";
  double a = std::fabs(angle / (pi / 180) / 15);
  const double hours = std::trunc(a);
  a = (a - hours) * 60;
  const double minutes = std::trunc(a);
  a = (a - minutes) * 60;
  return text + PadLeft(FixedText(hours, 0), 3, ' ') + "h" +
         PadLeft(FixedText(minutes, 0), 2, '0') + "min" + PadLeft(FixedText(a, 3), 6, '0') + "s";
}

double ArcCosine(double x) {
  // A cosine computed from rounded lengths can stray just past +-1.
  if (x >= 1) return 0;
  if (x <= -1) return pi;
  // The tangent of the angle is sqrt(1/x^2 - 1): x = 0.5 gives sqrt(3), so pi/3. The root loses
  // the sign of x, hence the mirrored case below, and x = 0 would divide by zero.
  if (x > 0) return std::atan(std::sqrt(1 / (x * x) - 1));
  if (x < 0) return pi - std::atan(std::sqrt(1 / (x * x) - 1));
  return pi / 2;
}

void VectorDifference(const TVector3& a, const TVector3& b, TVector3& d) {
  // Completed before `d` is written, because `d` may be one of the operands.
  const TVector3 difference{0, a.X - b.X, a.Y - b.Y, a.Z - b.Z};
  d = difference;
  d.R = std::sqrt(d.X * d.X + d.Y * d.Y + d.Z * d.Z);
}

double DotProduct(const TVector3& a, const TVector3& b) {
  return a.X * b.X + a.Y * b.Y + a.Z * b.Z;
}

void SphericalToCartesian(const TSpherical& s, TVector3& v) {
  const double t = s.R * std::cos(s.Lat);
  v.X = std::cos(s.Lon) * t;
  v.Y = std::sin(s.Lon) * t;
  v.Z = s.R * std::sin(s.Lat);
  v.R = s.R;
}

// With a = 0 the equation is linear and has one root. Otherwise it is divided by a: x^2 - 3x + 2
// gives d = 2.25 - 2 = 0.25 and the roots 1.5 -+ 0.5, so 1 and 2.
void SolveQuadratic(double a, double b, double c, double& x1, double& x2, int& count) {
  count = 0;
  if (a == 0) {
    if (b == 0) return;
    count = 1;
    x1 = x2 = -c / b;
    return;
  }
  const double p = b / a, q = c / a;
  const double d = (p / 2) * (p / 2) - q;
  if (d > 0) {
    count = 2;
    const double r1 = -p / 2 + std::sqrt(d), r2 = -p / 2 - std::sqrt(d);
    x1 = std::min(r1, r2);
    x2 = std::max(r1, r2);
  } else if (d == 0) {
    count = 1;
    x1 = x2 = -p / 2;
  } else {
    x1 = x2 = 0;
  }
}
