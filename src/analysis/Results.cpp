/*
 * Turns the loaded and analysed sites, and the result of the joint fit, into the figures and text
 * lines that the pages and the report show. CompareSites is the main path: it sets the time axis,
 * derives the parallax from the sites' track models, from their closest approaches and from paired
 * measurements, then asks for the joint fit and gathers the warnings. The measurements, the Sun's
 * vector and the time offset are read from the run's global state, so the sites must be loaded
 * first. The other functions format parts of these results and change no global state themselves.
 */
#include "analysis/Results.h"

#include <cmath>
#include <cstdio>
#include <numbers>
#include <stdexcept>

#include "analysis/Parallax.h"
#include "analysis/Precise.h"
#include "analysis/Sites.h"
#include "graphics/Graph.h"

using std::numbers::pi;

namespace {

constexpr std::size_t MaxSiteLine = 255;  // characters
constexpr double CurveStep = 5;           // minutes
constexpr double MarkStep = 15;           // minutes
// Counted in steps of MarkStep: -8 is minute -120 and 19 is minute 285.
constexpr int FirstMark = -8, LastMark = 19;  // of 2004 and 2012; any other transit's from its window
constexpr double AxisLabelStep = 20;          // minutes
// The limit also keeps the whole minutes well inside the range of an int.
constexpr double MaxTime = 1e6;  // minutes; beyond it times cannot belong to one transit

// The first `count` characters of UTF-8 `text`.
std::string CutCharacters(const std::string& text, std::size_t count) {
  std::size_t characters = 0;
  for (std::size_t i = 0; i < text.size(); ++i) {
    // Bytes of the form 10xxxxxx continue a character, so they are not counted. The cut falls
    // before the first byte of character count + 1 and never splits one: "a°b" with a count of 2
    // gives "a°", three bytes.
    if ((static_cast<unsigned char>(text[i]) & 0xC0) != 0x80 && characters++ == count)
      return text.substr(0, i);
  }
  return text;
}

// FormatHours takes the hour as an angle, with 24 h as 2 pi: 6 h goes in as pi / 2.
std::string HoursText(double t) { return FormatHours(UtHours(t) / 12 * pi); }

// FormatNumber of the magnitude, without the field's leading blank.
std::string Magnitude(double value, double format) {
  // The sign is dropped here because callers write their own, a "+" or "-" in FitLine and "±" in
  // the estimates.
  std::string text = FormatNumber(std::fabs(value), format);
  if (text.starts_with(' ')) text.erase(0, 1);
  return text;
}

std::string FitLine(const char* name, double slope, double intercept) {
  return std::string(name) + FormatNumber(slope, 1.6) + "*t" + (intercept >= 0 ? "+" : "-") +
         Magnitude(intercept, 1.6);
}

// Running sums for a mean and a standard deviation over N values (not N - 1). The values 8 and 10
// give Sum 18 and SumSquares 164, so the mean is 9 and the deviation sqrt(82 - 81) = 1. With no
// values Mean is 0 / 0, which Into turns into an exception, so callers add at least one first.
struct TStats {
  int N = 0;
  double Sum = 0, SumSquares = 0;
  void Add(double v) {
    ++N;
    Sum += v;
    SumSquares += v * v;
  }
  double Mean() const { return Sum / N; }
  // For nearly equal values rounding can make the difference slightly negative; fabs keeps the
  // root from becoming NaN.
  double Sd() const { return std::sqrt(std::fabs(SumSquares / N - Mean() * Mean())); }
  // Mean and standard deviation, which must be finite numbers to be shown.
  void Into(double& mean, double& sd) const {
    mean = Mean();
    sd = Sd();
    if (!std::isfinite(mean) || !std::isfinite(sd))
      throw std::runtime_error("The solar parallax values of these sites are out of range.");
  }
};

// A site's part of the parallax arguments at time t from its position model.
TParallaxSite ModelSite(int s, double t) {
  // The satellite's direction and distance are filled in for a ground site too; IsSatellite
  // travels with them to tell the two cases apart.
  const TTeilnehmer& site = Sites[s];
  return {site.IsSatellite, site.Latitude, site.Longitude, SiteX(s, t), SiteY(s, t),
          SatRA(s, t),      SatDec(s, t),  SatDist(s, t)};
}

// A site's part of the parallax arguments from its observation j.
TParallaxSite MeasuredSite(int s, int j) {
  // Observations are numbered from 1, so the 0 that ObservationNear returns for "none" must not be
  // passed as j.
  const TTeilnehmer& site = Sites[s];
  return {site.IsSatellite, site.Latitude,  site.Longitude,   ObsX[s][j],
          ObsY[s][j],       ObsSatRA[s][j], ObsSatDec[s][j], ObsSatDist[s][j]};
}

// Adds the run-wide values of the transit in force, so both sites must belong to that transit.
// `hours` is the UT hour that goes with SiderealTime0.
double Parallax(const TParallaxSite& site1, const TParallaxSite& site2, double hours) {
  return SolarParallax(site1, site2, SunVector, hours, VenusSunDist, SunAngularRadius,
                       SiderealTime0);
}

// The hour is not wrapped to 0 to 24 as in UtHours, so it stays continuous across midnight: t = 90
// with an offset of 8 gives 9.5, and t = -60 with an offset of 0 gives -1.
double ParallaxAt(double t) { return Parallax(ModelSite(1, t), ModelSite(2, t), t / 60 + HourOffset); }

// Whole minutes of a time, halves to the even neighbour.
int WholeMinutes(double t) {
  // Written as a negated "less than" so that NaN is refused as well. It has to come before the
  // conversion to int.
  if (!(std::fabs(t) < MaxTime)) {
    throw std::runtime_error("An observation time of " + CompactNumber(t) +
                             " minutes lies outside any transit.");
  }
  return RoundEven(t);
}

// The last observation of site s within one minute of time `mark`, or 0.
int ObservationNear(int s, double mark) {
  int found = 0;
  for (int i = 1; i <= Sites[s].Count; ++i) {
    // A later row replaces an earlier one even if it is farther from the mark: with rows at 15 and
    // 16 minutes, mark 15 takes the row at 16.
    if (std::fabs(mark - ObsTime[s][i]) <= 1) found = i;
  }
  return found;
}

void ComputeCurve(TComparison& c) {
  // The common interval runs from the later of the two starts to the earlier of the two ends.
  c.TStart = WholeMinutes(std::max(Sites[1].TFirst, Sites[2].TFirst));
  c.TEnd = WholeMinutes(std::min(Sites[1].TLast, Sites[2].TLast));
  // Curve stays empty, which CompareSites takes as the sign to show NoCommonTimeText.
  if (c.TStart > c.TEnd) return;  // no common observing time: no curve
  TStats stats;
  double t = c.TStart;
  for (;;) {
    const double v = ParallaxAt(t);
    c.Curve.push_back({t, v});
    stats.Add(v);
    // The test comes after the point is stored, so there is at least one point, and the last lies
    // at TEnd or less than one step beyond it: an interval of 3 to 14 gives points at 3, 8, 13 and
    // 18.
    if (!(t < c.TEnd)) break;
    t += CurveStep;
  }
  stats.Into(c.MeanCurve, c.SdCurve);
}

void ComputeMatched(TComparison& c) {
  TStats stats;
  const bool known = IsKnownTransit(RunTransit);
  // Rounding inwards keeps the marks on the axis: an axis from -140 to 200 gives k from -9 to 13,
  // minutes -135 to 195.
  const int first = known ? FirstMark : static_cast<int>(std::ceil(c.AxisFrom / MarkStep));
  const int last = known ? LastMark : static_cast<int>(std::floor(c.AxisTo / MarkStep));
  for (int k = first; k <= last; ++k) {
    const double mark = MarkStep * k;
    const int j1 = ObservationNear(1, mark), j2 = ObservationNear(2, mark);
    if (j1 > 0 && j2 > 0) {
      // One hour serves both sites, that of site 1's row. Each row lies within a minute of the
      // mark, so the two are at most two minutes apart.
      const double v = Parallax(MeasuredSite(1, j1), MeasuredSite(2, j2),
                                ObsTime[1][j1] / 60 + HourOffset);
      c.Matched.push_back({mark, v});
      stats.Add(v);
    }
  }
  // Having no matched mark is not an error; without this test Into would throw on 0 / 0 and the
  // whole comparison would be lost.
  if (stats.N > 0) stats.Into(c.MeanMatched, c.SdMatched);
}

}  // namespace

std::string PlaceText(const TTeilnehmer& site) {
  if (site.IsSatellite) return "place as read: the satellite, where each observation puts it (fields 13 to 15)";
  // Longitude and latitude are held in radians and shown in degrees.
  return "place as read: longitude " + FixedText(site.Longitude / pi * 180, 4) + "\u00B0, latitude " +
         FixedText(site.Latitude / pi * 180, 4) + "\u00B0, height " + FixedText(site.Height, 0) + " m";
}

// T1 to T4, TC and RMin must already have been computed by the site's analysis; here they are just
// formatted.
TSiteTexts SiteTexts(int s) {
  const TTeilnehmer& site = Sites[s];
  TSiteTexts texts;
  texts.SiteLine =
      " " + CutCharacters(site.Name + ", " + site.Place1 + ", " + site.Place2, MaxSiteLine) + " ";
  texts.Contacts = {" extrapolated times of contact: ", " t1 = " + HoursText(site.T1) + " ",
                    " t2 = " + HoursText(site.T2) + " ", " t3 = " + HoursText(site.T3) + " ",
                    " t4 = " + HoursText(site.T4) + " "};
  texts.LineFit = {"line fit:", FitLine("x'(t) = ", site.SlopeX, site.InterceptX),
                   FitLine("y'(t) = ", site.SlopeY, site.InterceptY)};
  // The centre comes from the line fit even for a satellite, whose SiteX and SiteY follow a curved
  // model instead.
  texts.XC = site.SlopeX * site.TC + site.InterceptX;
  texts.YC = site.SlopeY * site.TC + site.InterceptY;
  texts.Centre = {"centre of transit (green dot):", "tC   = " + HoursText(site.TC),
                  "xC   = " + FormatNumber(texts.XC, 1.6), "yC   = " + FormatNumber(texts.YC, 1.6),
                  "rMin = " + FormatNumber(site.RMin, 1.6)};
  return texts;
}

// The result has 14 lines whatever the site: 1 + 5 + 3 + 5.
std::vector<std::string> SitePageLines(const TSiteTexts& texts) {
  std::vector<std::string> lines{texts.SiteLine};
  lines.insert(lines.end(), texts.Contacts.begin(), texts.Contacts.end());
  lines.insert(lines.end(), texts.LineFit.begin(), texts.LineFit.end());
  lines.insert(lines.end(), texts.Centre.begin(), texts.Centre.end());
  return lines;
}

TComparison CompareSites() {
  TComparison c;
  // The known transits keep the default axis of TComparison. For others the axis has to be set
  // before ComputeMatched, which takes its marks from it.
  if (!IsKnownTransit(RunTransit)) {
    // The transit's window, to whole steps of the axis's labels.
    c.AxisFrom = std::floor(RunTransit.Transit.window_from_min / AxisLabelStep) * AxisLabelStep;
    // The start is rounded down and the end up, so the axis covers the window: -133 to 171 minutes
    // becomes -140 to 180.
    c.AxisTo = std::ceil(RunTransit.Transit.window_to_min / AxisLabelStep) * AxisLabelStep;
    c.AxisOrigin = c.AxisFrom;
  }
  ComputeCurve(c);
  const double tc1 = Sites[1].TC, tc2 = Sites[2].TC;
  // Each site is taken at its own closest approach, while the hour for both is the midpoint of the
  // two times.
  c.RMinEstimate = Parallax(ModelSite(1, tc1), ModelSite(2, tc2), (tc1 + tc2) * 0.5 / 60 + HourOffset);
  ComputeMatched(c);

  // An offset of 0 is written as 24, which names the same clock hour counted from the day before.
  c.TimeAxisTitle = IsKnownTransit(RunTransit) ? "(UT-" + FixedText(HourOffset == 0 ? 24 : HourOffset, 2) + ") in min"
                                                : "minutes from " + ephemeris::TimeZeroText(RunTransit.Transit);
  c.Title = "Comparison " + Sites[1].Place1 + "," + Sites[1].Place2 + "/" + Sites[2].Place1 + "," +
            Sites[2].Place2 + " ";
  // A mean of one value has no spread to show.
  c.Estimate1 = c.Curve.empty() ? NoCommonTimeText
                                : "piS (averaged with line fits) =" + FormatNumber(c.MeanCurve, 1.2) + "\"" +
                                      (c.Curve.size() > 1 ? "\u00B1" + FormatNumber(c.SdCurve, 1.2) + "\"" : "") + " ";
  c.Estimate2 = "piS   (calculated with rmin)  =" + FormatNumber(c.RMinEstimate, 1.2) + "\" ";
  if (!c.Matched.empty()) {
    c.Estimate3 = "piS (median of measured values) =" + FormatNumber(c.MeanMatched, 1.2) + "\"" +
                  (c.Matched.size() > 1 ? "\u00B1" + Magnitude(c.SdMatched, 1.2) + "\"" : "") + " ";
  }
  c.Joint = JointEstimate();
  // A joint fit that could not be made does not stop the comparison: Estimate4 stays empty and
  // EstimateWarnings gives the reason.
  if (c.Joint.ok) {
    c.Estimate4 = "piS (joint fit, ephemeris) =" + FormatNumber(c.Joint.parallax_arcsec, 1.3) +
                  "\"\u00B1" + Magnitude(c.Joint.sigma_arcsec, 1.3) + "\" ";
    if (!c.Joint.sigma_meaningful) c.Estimate4Note = std::string(NoiseFreeNote) + " ";
  }
  c.Warnings = EstimateWarnings(c.Joint);
  return c;
}

std::vector<std::string> EstimateWarnings(const fit::Result& joint) {
  std::vector<std::string> warnings;
  for (int s = 1; s <= SiteCount; ++s) {
    if (const std::string summary = WarningSummary(s); !summary.empty())
      warnings.push_back("table " + std::to_string(s) + " (" + ShortPath(s == 1 ? Table1Name : Table2Name, 30) + "): " + summary);
  }
  // Without a fit the reason is the last warning, and the per-site results are not read.
  if (!joint.ok) {
    warnings.push_back("joint fit: none: " + joint.reason);
    return warnings;
  }
  for (const fit::SiteResult& site : joint.per_site) {
    const std::string name = "joint fit: " + QuotedText(site.name, 30);
    // A site left out whole gets one line with its reason; its row counts are not reported as
    // well.
    if (site.left_out) {
      warnings.push_back(name + " takes no part: " + site.reason);
      continue;
    }
    std::string rows;
    if (site.left_out_low_sun > 0) {
      rows = std::to_string(site.left_out_low_sun) + " rows with the Sun below " + CompactNumber(joint.min_altitude_deg) +
             "\u00B0";
    }
    // The two counts share one line: 3 low rows and 2 misread ones read "3 rows with the Sun below
    // ...° and 2 misread rows left out".
    if (const int misread = site.Misread(); misread > 0)
      rows += (rows.empty() ? "" : " and ") + std::to_string(misread) + " misread rows";
    if (!rows.empty()) warnings.push_back(name + ": " + rows + " left out");
  }
  return warnings;
}

std::vector<std::string> ComparisonPageLines(const TComparison& c) {
  std::vector<std::string> lines{c.Title, c.Estimate1, c.Estimate2};
  // The joint fit's lines come before the matched estimate despite their numbers. Empty texts are
  // skipped, so the page has three to six lines.
  for (const std::string* line : {&c.Estimate4, &c.Estimate4Note, &c.Estimate3}) {
    if (!line->empty()) lines.push_back(*line);
  }
  return lines;
}

std::vector<std::string> TermNames(const fit::Terms& terms) {
  std::vector<std::string> names;
  if (terms.rotation) names.emplace_back("rotation");
  if (terms.scale) names.emplace_back("scale");
  if (terms.clock) names.emplace_back("clock");
  return names;
}

std::string ClockText(double t) {
  // Rounding to whole tenths before splitting lets a carry run through: 59.96 s becomes the next
  // minute, not "60.0". A carry up to 24 h is wrapped by the % 24 below.
  const double tenths = std::round(UtHours(t) * 36000);
  const auto whole = static_cast<long long>(tenths);
  char text[32];
  // An hour has 36000 tenths and a minute 600. For 797784: 797784 / 36000 = 22 h, 1329 % 60 = 9
  // min, 79778 % 60 = 38 s and a last digit of 4, so "22:09:38.4".
  std::snprintf(text, sizeof text, "%02lld:%02lld:%02lld.%lld", whole / 36000 % 24, whole / 600 % 60,
                whole / 10 % 60, whole % 10);
  return text;
}

namespace {

std::string EstimateText(const char* name, const fit::Estimate& e, int decimals, const char* unit) {
  return std::string(name) + " " + FixedText(e.value, decimals) + unit + " \u00B1 " +
         FixedText(e.sigma, decimals) + unit;
}

std::string UseText(const fit::SiteResult& site, double minAltitude) {
  std::string text = std::to_string(site.used) + " observations used";
  if (site.left_out_low_sun > 0) {
    text += ", " + std::to_string(site.left_out_low_sun) + " with the Sun below " +
            CompactNumber(minAltitude) + "\u00B0 left out";
  }
  std::string misread;
  // Misread rows are named one by one with their table line, while low-Sun rows are just counted.
  // The offset is the length of the residual: 0.03 and 0.04 give 0.0500 solar radii.
  for (const fit::Residual& r : site.residuals) {
    if (r.use != fit::RowUse::Misread) continue;
    misread += (misread.empty() ? "" : ", ") + std::string("line ") + std::to_string(r.line) + " (" +
               FixedText(std::hypot(r.dx_sr, r.dy_sr), 4) + " solar radii off)";
  }
  if (!misread.empty()) text += ", misread left out: " + misread;
  return text;
}

// Air values win where present. Without them, the satellite flag tells a site that has no air from
// one whose refraction is not applied.
std::string AirText(const fit::SiteResult& site) {
  if (site.air) {
    return "refraction at " + FixedText(site.air->temperature_c, 1) + " \u00B0C, " +
           FixedText(site.air->pressure_hpa, 1) + " hPa";
  }
  return site.satellite ? "in space, no air" : "no refraction";
}

std::string FrameText(const fit::SiteResult& site, bool reference) {
  std::vector<std::string> terms;
  if (site.rotation_deg) terms.push_back(EstimateText("rotation", *site.rotation_deg, 3, "\u00B0"));
  if (site.scale) terms.push_back(EstimateText("scale", *site.scale, 5, ""));
  if (site.clock_s) terms.push_back(EstimateText("clock", *site.clock_s, 1, " s"));
  // With no fitted term, the reference site is the one that sets frame and clock; any other keeps
  // those its table gave.
  if (terms.empty()) return reference ? "the reference frame and clock" : "frame and clock as given";
  std::string text;
  for (const std::string& term : terms) text += (text.empty() ? "" : ", ") + term;
  return text;
}

std::string ContactsText(const fit::SiteResult& site) {
  std::string text = "contacts from the fit";
  for (std::size_t i = 0; i < site.contacts_min.size(); ++i) {
    // A contact without a time prints as "none" and keeps its place, so the numbers of the later
    // ones do not shift.
    text += (i == 0 ? " " : ", ") + std::string("C") + std::to_string(i + 1) + " " +
            (site.contacts_min[i] ? ClockText(*site.contacts_min[i]) : std::string("none"));
  }
  return text + " UT";
}

// What auto kept of a site's terms, and why; empty where it kept none.
std::string AutoText(const fit::SiteResult& site) {
  std::string text;
  const auto add = [&text](const char* term, const std::optional<fit::AutoReason>& reason) {
    if (!reason) return;
    char chance[32];
    std::snprintf(chance, sizeof chance, "%.1g", reason->chance);
    // The reasons are tried in this order, so a term the residuals need is reported as such even
    // if `together` is also set.
    const std::string why = reason->residuals ? "the residuals need it, chance " + std::string(chance)
                            : reason->together ? "fixed with others it weighs in piS's error"
                                               : "one sigma of it moves piS by " +
                                                     FixedText(reason->parallax_shift_sigmas, 2) + " sigma";
    text += (text.empty() ? "" : ", ") + std::string(term) + " (" + why + ")";
  };
  add("rotation", site.rotation_auto);
  add("scale", site.scale_auto);
  add("clock", site.clock_auto);
  return text.empty() ? text : "auto kept " + text;
}

}  // namespace

// Here s counts from 0, as an index into per_site, unlike the s of SiteTexts, which counts from 1.
// It is not checked against the size.
TJointSiteTexts JointSiteTexts(const fit::Result& joint, std::size_t s) {
  const fit::SiteResult& site = joint.per_site[s];
  if (site.left_out) return {"takes no part: " + site.reason, "", "", ""};
  return {UseText(site, joint.min_altitude_deg), AirText(site),
          FrameText(site, static_cast<int>(s) == joint.reference), ContactsText(site)};
}

std::vector<std::string> JointSiteLines(const fit::Result& joint) {
  std::vector<std::string> lines;
  if (!joint.ok) return lines;
  for (std::size_t s = 0; s < joint.per_site.size(); ++s) {
    const TJointSiteTexts texts = JointSiteTexts(joint, s);
    std::string line = "  " + QuotedText(joint.per_site[s].name, 40) + ": " + texts.Use;
    for (const std::string* part : {&texts.Air, &texts.Frame, &texts.Contacts}) {
      if (!part->empty()) line += "; " + *part;
    }
    if (const std::string why = AutoText(joint.per_site[s]); !why.empty()) line += "; " + why;
    lines.push_back(line);
  }
  return lines;
}
