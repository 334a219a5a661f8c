/*
 * Builds the 2x2 map from picture offsets to celestial west and north out of whichever evidence is
 * at hand: a known north angle, FITS header keywords, a drift across the picture or a planet's
 * track. The first row gives west and the second north; as picture y runs down, an unmirrored map
 * has a negative determinant. The sources share no state, and those that can fail return nullopt
 * instead of a guess. The track fit starts from the map for north straight up and turns it.
 */
#include "measure/Orientation.h"

#include <cmath>
#include <numbers>

#include "measure/PictureFiles.h"

namespace measure {

namespace {

constexpr double Deg = std::numbers::pi / 180;

std::string Text(const std::map<std::string, std::string>& header, const char* key) {
  const auto found = header.find(key);
  return found == header.end() ? "" : found->second;
}

// The map scaled to unit size (its determinant +-1).
std::optional<Orientation> Normalised(double xx, double xy, double yx, double yy) {
  // Steps of 0.5 on both axes give a determinant of +-0.25, a size of 0.5 and entries of +-1. The
  // determinant's sign survives, so a mirrored picture stays mirrored.
  const double size = std::sqrt(std::fabs(xx * yy - xy * yx));
  // The negated comparison also turns away NaN; a zero determinant means the two axes coincide and
  // fix no orientation.
  if (!(size > 0) || !std::isfinite(size)) return std::nullopt;
  Orientation o;
  o.xx = xx / size;
  o.xy = xy / size;
  o.yx = yx / size;
  o.yy = yy / size;
  return o;
}

}  // namespace

double Orientation::NorthDeg() const {
  // North's picture direction (x right, y up) is the second row's transpose for a rotation.
  const double right = yx, up = -yy;
  return std::atan2(-right, up) / Deg;
}

// At 90 degrees unmirrored, north = -dx, so the picture's left is north and NorthDeg gives 90
// back. Mirroring flips the west row alone.
Orientation FromNorth(double north_deg, bool mirror) {
  const double c = std::cos(north_deg * Deg), s = std::sin(north_deg * Deg);
  Orientation o;
  o.xx = mirror ? -c : c;
  o.xy = mirror ? s : -s;
  o.yx = -s;
  o.yy = -c;
  return o;
}

bool Helioprojective(const std::map<std::string, std::string>& header) {
  return Text(header, "CTYPE1").starts_with("HPLN") && Text(header, "CTYPE2").starts_with("HPLT");
}

std::optional<Orientation> FromWorldCoordinates(const std::map<std::string, std::string>& header, double solar_p_rad) {
  const std::string type1 = Text(header, "CTYPE1"), type2 = Text(header, "CTYPE2");
  const bool helio = Helioprojective(header);
  const bool celestial = type1.starts_with("RA--") && type2.starts_with("DEC-");
  if (!helio && !celestial) return std::nullopt;
  const auto number = [&](const char* key) { return HeaderNumber(header, key); };
  // CD: world offsets (axis 1, axis 2) per FITS pixel (i to the right, j up).
  double cd11 = 0, cd12 = 0, cd21 = 0, cd22 = 0;
  // One CD keyword is enough to choose this form, the absent ones reading as 0; a lone CD1_1 thus
  // ends as nullopt.
  if (number("CD1_1") || number("CD1_2") || number("CD2_1") || number("CD2_2")) {
    cd11 = number("CD1_1").value_or(0);
    cd12 = number("CD1_2").value_or(0);
    cd21 = number("CD2_1").value_or(0);
    cd22 = number("CD2_2").value_or(0);
  } else {
    const double d1 = number("CDELT1").value_or(1), d2 = number("CDELT2").value_or(1);
    if (number("PC1_1") || number("PC1_2") || number("PC2_1") || number("PC2_2")) {
      cd11 = d1 * number("PC1_1").value_or(1);
      cd12 = d1 * number("PC1_2").value_or(0);
      cd21 = d2 * number("PC2_1").value_or(0);
      cd22 = d2 * number("PC2_2").value_or(1);
    } else {
      const double rho = number("CROTA2").value_or(number("CROTA1").value_or(0)) * Deg;
      cd11 = d1 * std::cos(rho);
      cd12 = -d2 * std::sin(rho);
      cd21 = d1 * std::sin(rho);
      cd22 = d2 * std::cos(rho);
    }
  }
  // Picture offsets run down where FITS rows run up.
  const double a11 = cd11, a12 = -cd12, a21 = cd21, a22 = -cd22;
  std::optional<Orientation> o;
  if (helio) {
    // Axis 1 toward the Sun's west, axis 2 toward its north; celestial north lies P from the
    // Sun's north, toward east.
    const double c = std::cos(solar_p_rad), s = std::sin(solar_p_rad);
    o = Normalised(c * a11 - s * a21, c * a12 - s * a22, s * a11 + c * a21, s * a12 + c * a22);
    if (o) o->method = "the FITS header's helioprojective coordinates turned by P";
  } else {
    // Right ascension grows toward east.
    o = Normalised(-a11, -a12, a21, a22);
    if (o) o->method = "the FITS header's world coordinates";
  }
  return o;
}

std::optional<Orientation> FromDrift(double ax, double ay, double bx, double by, bool mirror) {
  const double dx = bx - ax, dy = by - ay, length = std::hypot(dx, dy);
  // Written so that a NaN length fails too.
  if (!(length >= 2)) return std::nullopt;
  const double wx = dx / length, wy = dy / length;
  // North is west turned a quarter counter-clockwise on the picture (clockwise if mirrored).
  const double nx = mirror ? -wy : wy, ny = mirror ? wx : -wx;
  Orientation o;
  o.xx = wx;
  o.xy = wy;
  o.yx = nx;
  o.yy = ny;
  o.method = "the Sun's drift with the drive stopped";
  return o;
}

std::optional<Orientation> FromTrack(const std::vector<TrackPoint>& points) {
  if (points.size() < 3) return std::nullopt;
  double span = 0;
  for (const TrackPoint& p : points) span = std::max(span, std::hypot(p.west - points.front().west, p.north - points.front().north));
  if (span < 0.05) return std::nullopt;
  std::optional<Orientation> best;
  double bestSquares = 0;
  // No turn can undo a mirror, so each handedness gets its own best turn and the residuals choose.
  for (const bool mirror : {false, true}) {
    const Orientation base = FromNorth(0, mirror);
    double dot = 0, cross = 0;
    for (const TrackPoint& p : points) {
      const double w = base.West(p.dx, p.dy), n = base.North(p.dx, p.dy);
      dot += w * p.west + n * p.north;
      cross += w * p.north - n * p.west;
    }
    // The least-squares turn about the Sun's centre, in closed form: a place at (1, 0) that
    // belongs at (0, 1) gives dot 0, cross 1 and a turn of 90 degrees.
    const double turn = std::atan2(cross, dot), c = std::cos(turn), s = std::sin(turn);
    Orientation o;
    o.xx = c * base.xx - s * base.yx;
    o.xy = c * base.xy - s * base.yy;
    o.yx = s * base.xx + c * base.yx;
    o.yy = s * base.xy + c * base.yy;
    double squares = 0;
    for (const TrackPoint& p : points)
      squares += std::pow(o.West(p.dx, p.dy) - p.west, 2) + std::pow(o.North(p.dx, p.dy) - p.north, 2);
    // On a tie the unmirrored map, tried first, stays.
    if (!best || squares < bestSquares) {
      best = o;
      bestSquares = squares;
    }
  }
  best->method = "the planet's track against the ephemeris's";
  return best;
}

}  // namespace measure
