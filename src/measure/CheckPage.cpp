/*
 * Turns a finished measurement into something to check by eye: a small grey picture, circles and
 * crosses laid over it, and lines of text. The full raster is read in PreviewOf alone; its result,
 * with the reduction factor, must be in the Measurement before CheckPageOf runs, which scales
 * full-picture coordinates by that factor. CheckLines needs no picture and can be called by
 * itself. Limb and planet appear only when their `found` flag is set, so a picture that was left
 * out still gets a page.
 */
#include "measure/CheckPage.h"

#include <algorithm>
#include <cmath>
#include <cstdio>

namespace measure {

namespace {

std::string Fixed(double value, int decimals) {
  char text[40];
  std::snprintf(text, sizeof text, "%.*f", decimals, value);
  return text;
}

std::string FileName(const std::string& path) {
  const auto slash = path.find_last_of('/');
  return slash == std::string::npos ? path : path.substr(slash + 1);
}

// Takes seconds since 1970-01-01 and counts days in 400-year eras of 146097 days, with years
// starting on 1 March so that a leap day comes last. For 0: z = 719468, era 4, yoe 369, doy 306,
// mp 10, which gives 1970-01-01.
std::string UtcText(double seconds) {
  const long long whole = static_cast<long long>(std::floor(seconds));
  // Division truncates toward zero, so a negative time within a day needs one day less: -1 gives
  // day -1, and below second 86399, 23:59:59.
  long long z = whole / 86400 + 719468 - (whole < 0 && whole % 86400 ? 1 : 0);
  const long long era = (z >= 0 ? z : z - 146096) / 146097, doe = z - era * 146097;
  const long long yoe = (doe - doe / 1460 + doe / 36524 - doe / 146096) / 365;
  const long long doy = doe - (365 * yoe + yoe / 4 - yoe / 100), mp = (5 * doy + 2) / 153;
  const int day = static_cast<int>(doy - (153 * mp + 2) / 5 + 1), month = static_cast<int>(mp < 10 ? mp + 3 : mp - 9);
  // January and February close the March-based year, so they belong to the next calendar year.
  const int year = static_cast<int>(yoe + era * 400 + (month <= 2 ? 1 : 0));
  const long long second = whole - (whole / 86400 - (whole < 0 && whole % 86400 ? 1 : 0)) * 86400;
  char text[64];
  std::snprintf(text, sizeof text, "%04d-%02d-%02d %02lld:%02lld:%06.3f UTC", year, month, day, second / 3600,
                second / 60 % 60, static_cast<double>(second % 60) + (seconds - static_cast<double>(whole)));
  return text;
}

platform::Annotation Circle(double x, double y, double r, unsigned rgb, double width = 1.5) {
  platform::Annotation a;
  a.kind = platform::Annotation::Kind::Circle;
  a.x = x;
  a.y = y;
  a.radius = r;
  a.rgb = rgb;
  a.width = width;
  return a;
}

platform::Annotation Cross(double x, double y, double r, unsigned rgb) {
  platform::Annotation a = Circle(x, y, r, rgb, 1.5);
  a.kind = platform::Annotation::Kind::Cross;
  return a;
}

}  // namespace

// The factor is rounded up so that neither side exceeds `longest`, which must be positive; a small
// picture is never enlarged. With 6000 x 4000 and 900 the factor is 7 and the preview 857 x 571,
// the leftover column and rows being dropped.
Preview PreviewOf(const platform::Raster& picture, int longest) {
  Preview p;
  const int factor = std::max(1, (std::max(picture.width, picture.height) + longest - 1) / longest);
  p.factor = factor;
  p.width = picture.width / factor;
  p.height = picture.height / factor;
  // Holds block sums, not means: the common divisor cancels in the stretch below.
  std::vector<float> mean(static_cast<std::size_t>(p.width) * p.height, 0);
  for (int y = 0; y < p.height * factor; ++y)
    for (int x = 0; x < p.width * factor; ++x) mean[static_cast<std::size_t>(y / factor) * p.width + x / factor] += picture.At(x, y);
  std::vector<float> sorted = mean;
  if (sorted.empty()) return p;
  std::sort(sorted.begin(), sorted.end());
  // Black and white points leave out the extremes: of 1000 blocks, entries 10 and 998 in sorted
  // order.
  const double low = sorted[sorted.size() / 100], high = sorted[sorted.size() - 1 - sorted.size() / 1000];
  const double span = high > low ? high - low : 1;
  p.grey.resize(mean.size());
  // The square root lifts the dark parts: a quarter of the span becomes 128, not 64.
  for (std::size_t i = 0; i < mean.size(); ++i)
    p.grey[i] = static_cast<unsigned char>(std::lround(255 * std::sqrt(std::clamp((mean[i] - low) / span, 0.0, 1.0))));
  return p;
}

std::vector<std::string> CheckLines(const Measurement& m) {
  std::vector<std::string> lines;
  lines.push_back(FileName(m.path) + (m.Measured() ? "" : ":  left out: " + m.left_out));
  if (m.time.utc) lines.push_back("time " + UtcText(m.time.utc->seconds) + " from " + m.time.source);
  const Limb& l = m.limb;
  if (l.found) {
    lines.push_back("Sun: centre (" + Fixed(l.cx, 3) + " +- " + Fixed(l.sigma_cx, 3) + ", " + Fixed(l.cy, 3) + " +- " +
                    Fixed(l.sigma_cy, 3) + ") px, radius " + Fixed(l.radius, 3) + " +- " + Fixed(l.sigma_radius, 3) +
                    " px, limb " + Fixed(100 * l.in_view, 0) + " % in view, " + std::to_string(l.used) + " of " +
                    std::to_string(l.profiles) + " edge points used");
    lines.push_back("     blur sigma " + Fixed(l.blur_px, 2) + " px, steepest fall " + Fixed(l.edge_offset_px, 3) +
                    " px inside the limb, flattening " + Fixed(1000 * l.flattening, 2) + " +- " +
                    Fixed(1000 * l.flattening_sigma, 2) + " per mille, scatter " + Fixed(l.scatter_px, 3) + " px");
  }
  const Planet& p = m.planet;
  if (p.found) {
    lines.push_back("planet: centre (" + Fixed(p.cx, 3) + " +- " + Fixed(p.sigma_cx, 3) + ", " + Fixed(p.cy, 3) + " +- " +
                    Fixed(p.sigma_cy, 3) + ") px, radius " + Fixed(p.radius, 2) + " px, blur " + Fixed(p.blur_px, 2) +
                    " px, level " + Fixed(100 * p.level, 1) + " % of the disk");
  }
  int passed = 0;
  for (const DarkSpot& s : p.spots) {
    // Counting goes on past the sixth spot for the summary below: 8 passed over give six lines and
    // "and 2 spots more".
    if (s.passed_over.empty() || ++passed > 6) continue;
    lines.push_back("spot passed over at (" + Fixed(s.x, 0) + ", " + Fixed(s.y, 0) + ") px, radius " + Fixed(s.radius_px, 1) +
                    " px: " + s.passed_over);
  }
  if (passed > 6) lines.push_back("and " + std::to_string(passed - 6) + " spots more passed over");
  // m.sky is dereferenced here, so it must be set whenever this condition holds.
  if (m.Measured() && m.scale_px > 0) {
    lines.push_back("row: t " + Fixed(m.sky->t_min, 4) + " min, x " + Fixed(m.x_sr, 6) + " +- " + Fixed(m.sigma_x_sr, 6) +
                    ", y " + Fixed(m.y_sr, 6) + " +- " + Fixed(m.sigma_y_sr, 6) + " solar radii (x west, y north)");
    lines.push_back("     Sun's centre (" + Fixed(m.centre_x, 3) + ", " + Fixed(m.centre_y, 3) + ") px, " +
                    Fixed(m.scale_px, 3) + " px per solar radius; orientation from " + m.orientation.method + ", north " +
                    Fixed(m.orientation.NorthDeg(), 3) + " deg" + (m.orientation.Mirrored() ? ", mirrored" : ""));
  }
  return lines;
}

platform::CheckPicture CheckPageOf(const Measurement& m) {
  const Preview& preview = m.preview;
  platform::CheckPicture page;
  page.width = preview.width;
  page.height = preview.height;
  page.grey = preview.grey;
  const double f = preview.factor;
  // Pixel centres lie at whole numbers, hence the half-pixel shifts: with factor 7, pixel 3, the
  // middle of the first block, maps to 0. Lengths such as radii are only divided.
  const auto at = [f](double v) { return (v + 0.5) / f - 0.5; };
  const Limb& l = m.limb;
  if (l.found) {
    page.shapes.push_back(Circle(at(l.cx), at(l.cy), l.radius / f, 0x00c000));
    page.shapes.push_back(Cross(at(l.cx), at(l.cy), 8, 0x00c000));
    for (const LimbPoint& p : l.points)
      if (!p.used) page.shapes.push_back(Cross(at(p.x), at(p.y), 1.5, 0xff0000));
  }
  for (const DarkSpot& s : m.planet.spots) {
    // The 3 preview pixels added keep the ring clear of the spot and visible around a tiny one.
    // Unlike the text, the drawing has no limit of six.
    if (!s.passed_over.empty()) page.shapes.push_back(Circle(at(s.x), at(s.y), s.radius_px / f + 3, 0xff8000, 1));
  }
  if (m.planet.found) {
    page.shapes.push_back(Circle(at(m.planet.cx), at(m.planet.cy), m.planet.radius / f, 0x2060ff));
    page.shapes.push_back(Cross(at(m.planet.cx), at(m.planet.cy), 5, 0x2060ff));
  }
  page.lines = CheckLines(m);
  return page;
}

}  // namespace measure
