#include "analysis/FitPages.h"

#include <algorithm>
#include <cmath>
#include <limits>
#include <optional>

#include "analysis/Combined.h"
#include "analysis/Results.h"
#include "analysis/Sites.h"
#include "analysis/Timings.h"
#include "analysis/Verdict.h"
#include "ephemeris/Planets.h"
#include "graphics/Graph.h"
#include "graphics/Shapes.h"
#include "graphics/World.h"

namespace {

constexpr int TitleColumn = 8;
constexpr int FirstStripTop = 116;         // below the title's three lines and the legend
constexpr int StripsBottom = 712;          // above the help lines
constexpr int PlotLeftColumn = 470, PlotRightColumn = 1010;
constexpr int DotRadius = 2;

// Title lines: the first large and bold, the others below it. Returns the last line's
// baseline.
int WriteTitle(const std::vector<std::string>& lines, int colour) {
  SetTextAlign(0, 0);
  SetFont("Courier", 16, 1);
  int y = 2 * CharHeight;
  WriteTextAt(TitleColumn, y, FittedText(lines.front(), PageMaxX - TitleColumn), colour);
  SetFont("Courier", 12, 0);
  for (std::size_t i = 1; i < lines.size(); ++i)
    WriteTextAt(TitleColumn, y += CharHeight + 2, FittedText(lines[i], PageMaxX - TitleColumn), Black);
  return y;
}

// A cross of half-width r at a pixel.
void DrawCross(int x, int y, int r, int colour) {
  DrawLine(x - r, y - r, x + r + 1, y + r + 1, colour);
  DrawLine(x - r, y + r, x + r + 1, y - r - 1, colour);
}

void DrawDot(int x, int y, int radius, int colour) {
  SetFill(255, colour, colour);
  DrawEllipse(x, y, radius, radius);
}

// The scatter of a site's residuals in the fit: the rms of both components of the rows used.
double UsedScatter(const fit::SiteResult& site) {
  double squares = 0;
  int n = 0;
  for (const fit::Residual& r : site.residuals) {
    if (r.use != fit::RowUse::Used) continue;
    squares += r.dx_sr * r.dx_sr + r.dy_sr * r.dy_sr;
    n += 2;
  }
  return n > 0 ? std::sqrt(squares / n) : 0;
}

// Four contact times to the second, C1 to C4; "--:--:--" where there is none.
std::string ContactTimes(const std::array<std::optional<double>, 4>& times) {
  std::string text;
  for (const std::optional<double>& t : times)
    text += " " + (t && std::isfinite(*t) ? ClockText(*t).substr(0, 8) : std::string("--:--:--"));
  return text + " UT";
}

// One site's texts, left of its residuals.
void WriteStripTexts(const fit::Result& joint, std::size_t s, const TJointSite& names, int top) {
  const TJointSiteTexts texts = JointSiteTexts(joint, s);
  const int width = PlotLeftColumn - TitleColumn - 12;
  SetTextAlign(0, 2);
  SetFont("Courier", 10, 1);
  int y = top;
  WriteTextAt(TitleColumn, y, FittedText(QuotedText(joint.per_site[s].name, 40), width), Black);
  SetFont("Courier", 10, 0);
  y += CharHeight;
  for (const std::string& line : WrappedText(texts.Use, width)) {
    WriteTextAt(TitleColumn, y, line, joint.per_site[s].left_out ? LightRed : Black);
    y += CharHeight;
  }
  if (joint.per_site[s].left_out) return;
  for (const std::string* line : {&texts.Air, &texts.Frame}) {
    WriteTextAt(TitleColumn, y, FittedText(*line, width), Black);
    y += CharHeight;
  }
  if (!names.Hint.empty()) {
    for (const std::string& line : WrappedText(names.Hint, width)) {
      WriteTextAt(TitleColumn, y, line, LightRed);
      y += CharHeight;
    }
  }
  WriteTextAt(TitleColumn, y, FittedText("fit's C1-C4:" + ContactTimes(joint.per_site[s].contacts_min), width), Magenta);
}

// Where the residuals of all sites lie in time, minutes.
std::pair<double, double> ResidualSpan(const fit::Result& joint) {
  double from = std::numeric_limits<double>::infinity(), to = -from;
  for (const fit::SiteResult& site : joint.per_site) {
    for (const fit::Residual& r : site.residuals) {
      from = std::min(from, r.t_min);
      to = std::max(to, r.t_min);
    }
  }
  if (!(from <= to)) return {0, 1};
  const double margin = std::max((to - from) * 0.03, 1.0);
  return {from - margin, to + margin};
}

// One site's residuals against time: x in red, y in blue, the 3-sigma band behind them, rows
// with the Sun low small and grey, misread rows crossed, all within the strip (a row further
// off stands at its edge).
void DrawResiduals(const fit::SiteResult& site, int top, int bottom, std::pair<double, double> span, bool hours) {
  const double scatter = UsedScatter(site);
  double reach = std::max(4 * scatter, fit::RoundingLevelSr);
  for (const fit::Residual& r : site.residuals) {
    if (r.use == fit::RowUse::Used) reach = std::max(reach, 1.1 * std::max(std::fabs(r.dx_sr), std::fabs(r.dy_sr)));
  }
  SetPlotArea(PlotLeftColumn, PlotRightColumn, top, bottom);
  SetWorldWindow(span.first, span.second, -reach, reach);
  FillBox(PlotLeftColumn, WorldToPixelY(3 * scatter), PlotRightColumn, WorldToPixelY(-3 * scatter) + 1, LightGray);
  DrawLine(PlotLeftColumn, WorldToPixelY(0), PlotRightColumn, WorldToPixelY(0), DarkGray);
  DrawLine(PlotLeftColumn, top, PlotLeftColumn, bottom, DarkGray);
  const auto y = [reach](double v) { return WorldToPixelY(std::clamp(v, -reach, reach)); };
  for (const fit::Residual& r : site.residuals) {
    const int x = WorldToPixelX(r.t_min);
    if (r.use == fit::RowUse::LowSun) {
      DrawDot(x, y(r.dx_sr), 1, DarkGray);
      DrawDot(x, y(r.dy_sr), 1, DarkGray);
    } else if (r.use == fit::RowUse::Misread) {
      DrawCross(x, y(std::fabs(r.dx_sr) > std::fabs(r.dy_sr) ? r.dx_sr : r.dy_sr), 4, Magenta);
    } else {
      DrawDot(x, y(r.dx_sr), DotRadius, LightRed);
      DrawDot(x, y(r.dy_sr), DotRadius, Blue);
    }
  }
  SetFont("Courier", 10, 0);
  SetTextAlign(2, 2);
  WriteTextAt(PlotRightColumn, top, "\u00B13\u03C3 = " + FixedText(3 * scatter, 5) + " solar radii ", DarkGray);
  if (!hours) return;
  // Whole hours of UT under the last strip.
  SetTextAlign(1, 2);
  const double first = std::ceil((span.first / 60 + HourOffset)) * 60 - HourOffset * 60;
  for (double t = first; t <= span.second; t += 60) {
    const int x = WorldToPixelX(t);
    DrawLine(x, bottom, x, bottom + 4, DarkGray);
    WriteTextAt(x, bottom + 5, ClockText(t).substr(0, 5) + " UT", DarkGray);
  }
}

// The strips' legend under the title, one line: what a strip shows, then its colours.
void WriteResidualLegend() {
  SetFont("Courier", 10, 0);
  SetTextAlign(0, 0);
  const std::pair<const char*, int> parts[] = {{StripLegend, Black},
                                               {"x residual  ", LightRed},
                                               {"y residual  ", Blue},
                                               {"grey: \u00B13\u03C3 of the site's scatter  ", DarkGray},
                                               {"Sun low  ", DarkGray},
                                               {"misread x", Magenta}};
  int left = TitleColumn;
  for (const auto& [text, colour] : parts) {
    WriteTextAt(left, FirstStripTop - 8, text, colour);
    left += Canvas->TextWidth(text);
  }
}

// A step of 1, 2 or 5 times a power of ten, near a tenth of `range`.
double NiceStep(double range) {
  const double raw = std::max(range, 1e-9) / 10;
  const double power = std::pow(10, std::floor(std::log10(raw)));
  for (const double k : {1.0, 2.0, 5.0}) {
    if (k * power >= raw) return k * power;
  }
  return 10 * power;
}

// A FormatNumber code that shows a step's digits.
double FormatFor(double step) {
  const int decimals = step >= 1 ? 0 : std::min(6, static_cast<int>(std::ceil(-std::log10(step))));
  return 1 + decimals / 10.0;
}

}  // namespace

int JointPageCount(std::size_t sites) {
  return std::max(1, static_cast<int>((sites + SitesPerJointPage - 1) / SitesPerJointPage));
}

std::vector<std::string> JointPageTitle(const fit::Result& joint) {
  if (!joint.ok) return {"joint fit: none", joint.reason};
  return {"joint fit of " + std::to_string(joint.sites) + " sites: piS = " + FixedText(joint.parallax_arcsec, 4) +
              "\" \u00B1 " + FixedText(joint.sigma_arcsec, 4) + "\"",
          AuTextOf(joint.parallax_arcsec, joint.sigma_arcsec) + ", " + std::to_string(joint.observations) +
              " observations",
          JointVerdict(joint).Line};
}

void JointPage(const fit::Result& joint, const std::vector<TJointSite>& sites, int page) {
  ClearScreen();
  WriteTitle(JointPageTitle(joint), joint.ok ? Magenta : LightRed);
  PageDone = true;
  if (!joint.ok) return;
  if (JointPageCount(sites.size()) > 1) {
    SetFont("Courier", 10, 0);
    SetTextAlign(2, 2);
    WriteTextAt(PageMaxX - CharWidth, CharHeight / 2,
                "page " + std::to_string(page) + " of " + std::to_string(JointPageCount(sites.size())), DarkGray);
  }
  WriteResidualLegend();
  const std::size_t first = static_cast<std::size_t>(page - 1) * SitesPerJointPage;
  const std::size_t last = std::min(sites.size(), first + SitesPerJointPage);
  const int strip = (StripsBottom - FirstStripTop) / SitesPerJointPage;
  const std::pair<double, double> span = ResidualSpan(joint);
  for (std::size_t s = first; s < last; ++s) {
    const int top = FirstStripTop + static_cast<int>(s - first) * strip;
    WriteStripTexts(joint, s, sites[s], top);
    if (!joint.per_site[s].left_out) DrawResiduals(joint.per_site[s], top + 2, top + strip - 10, span, s + 1 == last);
  }
}

std::vector<std::string> ContactsPageTitle(const contacts::Result& r) {
  if (!r.ok) return {"contact timings: no estimate", r.reason};
  // 2004 and 2012 as the page has always named them; other transits with their planet.
  const ephemeris::GeocentricTransit& t = *r.transit;
  const bool classic = t.transit.planet == ephemeris::Planet::Venus && (t.date.year == 2004 || t.date.year == 2012);
  const std::string transit =
      classic ? std::to_string(t.date.year) : std::string(ephemeris::PlanetName(t.transit.planet)) + " " + ephemeris::DateText(t.date);
  return {"contact timings, " + transit + ": piS = " + FixedText(r.parallax_arcsec, 4) + "\" \u00B1 " +
              FixedText(r.sigma_arcsec, 4) + "\"",
          AuText(r.au_km, r.au_sigma_km) + ", " + std::to_string(r.timings) + " timings of " +
              std::to_string(r.observers) + " observers, " + std::to_string(r.rejected.size()) + " left out",
          VerdictOf(r).Line, "model: " + r.assumption};
}

void ContactsPage(const contacts::Result& r, const std::string& files, const contacts::Combined* combined) {
  ClearScreen();
  // The last line (what was fitted and what assumed, or why there is no estimate) wrapped as
  // long as it is, and so the estimate combined with the positions.
  std::vector<std::string> title = ContactsPageTitle(r);
  const std::string last = title.back();
  title.pop_back();
  SetFont("Courier", 12, 0);
  for (const std::string& line : WrappedText(last, PageMaxX - TitleColumn)) title.push_back(line);
  if (combined && r.ok) {
    for (const std::string& line : WrappedText(CombinedLine(*combined, 4), PageMaxX - TitleColumn)) title.push_back(line);
  }
  title.push_back(files);
  const int titleBottom = WriteTitle(title, r.ok ? Magenta : LightRed);
  PageDone = true;
  if (!r.ok) return;
  double xMin = 0, xMax = 0, reach = 1;
  for (const auto* list : {&r.residuals, &r.outliers}) {
    for (const contacts::TimingResidual& t : *list) {
      xMin = std::min(xMin, t.sensitivity_s_per_arcsec);
      xMax = std::max(xMax, t.sensitivity_s_per_arcsec);
      if (list == &r.residuals) reach = std::max(reach, 1.15 * std::fabs(t.residual_s));
    }
  }
  const double xStep = NiceStep(xMax - xMin), yStep = NiceStep(2 * reach);
  xMin = std::floor(xMin / xStep) * xStep - xStep;
  xMax = std::ceil(xMax / xStep) * xStep + xStep;
  reach = std::ceil(reach / yStep) * yStep;
  SetPlotArea(110, PageMaxX - 30, std::max(120, titleBottom + 32), PageMaxY - 100);
  SetWorldWindow(xMin, xMax, -reach, reach);
  SetLineWidth(1);
  SetFont("Courier", 10, 0);
  DrawXAxis("sensitivity to the parallax (s per arcsec)", Black, Black, 0, -reach, xMin, xMax, xStep, FormatFor(xStep));
  DrawYAxis("", Black, Black, xMin, 0, -reach, reach, yStep, FormatFor(yStep));
  SetTextAlign(0, 0);
  WriteTextAt(TitleColumn, PlotTop - 8, "residual: observed minus model (s)", Black);
  // A well-determined parallax leaves the points on the flat line; one off by its error
  // would tilt them as far as the grey lines.
  DrawLine(WorldToPixelX(xMin), WorldToPixelY(0), WorldToPixelX(xMax), WorldToPixelY(0), Black);
  for (const double sign : {-1.0, 1.0}) {
    DrawLine(WorldToPixelX(xMin), WorldToPixelY(std::clamp(-sign * r.sigma_arcsec * xMin, -reach, reach)),
             WorldToPixelX(xMax), WorldToPixelY(std::clamp(-sign * r.sigma_arcsec * xMax, -reach, reach)), DarkGray);
  }
  const int colours[4] = {LightRed, Green, Blue, Magenta};
  for (const contacts::TimingResidual& t : r.residuals) {
    DrawDot(WorldToPixelX(t.sensitivity_s_per_arcsec), WorldToPixelY(t.residual_s), 3, colours[t.contact - 1]);
  }
  for (const contacts::TimingResidual& t : r.outliers) {
    DrawCross(WorldToPixelX(t.sensitivity_s_per_arcsec), WorldToPixelY(std::clamp(t.residual_s, -reach, reach)), 4,
              colours[t.contact - 1]);
  }
  // The legend.
  SetTextAlign(2, 0);
  int right = PageMaxX - 30;
  const std::string parts[] = {"x left out", "\u00B11\u03C3 of piS  ", "C4  ", "C3  ", "C2  ", "C1  "};
  const int partColours[] = {Black, DarkGray, colours[3], colours[2], colours[1], colours[0]};
  for (int i = 0; i < 6; ++i) {
    WriteTextAt(right, PlotTop - 8, parts[i], partColours[i]);
    right -= Canvas->TextWidth(parts[i]);
  }
  // A file that looks written in local time, in red at the top of the plot.
  SetTextAlign(0, 2);
  int hintY = PlotTop + 4;
  for (const contacts::Hint& hint : r.hints) {
    WriteTextAt(PlotLeft + 8, hintY, FittedText(ShortPath(hint.file, 40) + ": " + hint.text, PlotRight - PlotLeft - 16),
                LightRed);
    hintY += CharHeight;
  }
}
