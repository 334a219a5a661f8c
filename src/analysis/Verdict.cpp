/*
 * Judges an estimate of the solar parallax against the known value, writes the astronomical unit
 * to the digits its error allows, and looks for site terms that a joint fit should perhaps have
 * freed. The verdicts for tables and for timings both end in the four-argument VerdictOf and
 * differ in how they decide whether the error means anything. FrameClockHints stands apart: it
 * runs the joint fit again and compares the two results site by site. Nothing is kept between
 * calls.
 */
#include "analysis/Verdict.h"

#include <algorithm>
#include <cmath>

#include "astro/Astro.h"
#include "ephemeris/Ephemeris.h"

namespace {

// The residuals of noise-free timings are the files' rounding of the times to 0.1 s.
constexpr double TimingRoundingS = 0.05;

// A whole number with its thousands set apart by blanks, as the km of the astronomical unit
// are written: "149 597 871".
std::string Grouped(double value, int decimals) {
  const std::string digits = FixedText(std::fabs(value), decimals);
  // Without a decimal point find gives npos, and the minimum then makes the whole text the integer
  // part.
  const std::size_t whole = std::min(digits.find('.'), digits.size());
  std::string text = value < 0 ? "-" : "";
  for (std::size_t i = 0; i < whole; ++i) {
    // A blank goes in where the digits still to come make full groups of three: 149597870.7 has
    // nine whole digits, so blanks fall before the fourth and the seventh.
    if (i > 0 && (whole - i) % 3 == 0) text += ' ';
    text += digits[i];
  }
  return text + digits.substr(whole);
}

}  // namespace


TVerdict VerdictOf(double parallax_arcsec, double sigma_arcsec, bool meaningful, const char* what) {
  const double known = KnownParallax;
  const std::string knownText = FixedText(known, 6) + "\", " + Grouped(KnownAuKm, 1) + " km";
  // Written as a negation so that a NaN error ends here too, as does zero, which the division
  // below could not take.
  if (!meaningful || !(sigma_arcsec > 0)) {
    return {std::nullopt, "computed " + std::string(what) + ": noise-free, the error is not meaningful (" +
                              FixedText(std::fabs(parallax_arcsec - known), 6) + "\" from the known value " +
                              FixedText(known, 6) + "\")"};
  }
  // Keeps its sign for the caller, while the line shows the size only: 8.80 with an error of 0.01
  // gives 0.5857, shown as "0.6 sigma".
  const double sigmas = (parallax_arcsec - known) / sigma_arcsec;
  return {sigmas, FixedText(std::fabs(sigmas), 1) + " sigma from the known value (" + knownText + ")"};
}

bool ContactErrorMeaningful(const contacts::Result& r) {
  if (r.sigma_from_stated) return true;  // the observers' own errors, whatever the scatter
  // Rounding to 0.1 s moves a time by at most 0.05 s, so a single residual beyond that shows real
  // scatter. With no residuals the answer is false.
  for (const contacts::TimingResidual& t : r.residuals) {
    if (std::fabs(t.residual_s) > TimingRoundingS) return true;
  }
  return false;
}

TVerdict JointVerdict(const fit::Result& joint) {
  return VerdictOf(joint.parallax_arcsec, joint.sigma_arcsec, joint.sigma_meaningful, "tables");
}

TVerdict VerdictOf(const contacts::Result& r) {
  return VerdictOf(r.parallax_arcsec, r.sigma_arcsec, ContactErrorMeaningful(r), "timings");
}

std::string AuText(double au_km, double sigma_km) {
  // Two significant digits of the error, and the value to the same place.
  int decimals = 0;
  double step = 1;
  if (sigma_km > 0 && std::isfinite(sigma_km)) {
    // An error of 260 000 km has its second digit at 10^4, so both numbers are rounded to 10 000
    // km; one of 0.53 km gives a step of 0.01 and two decimals. A zero or non-finite error keeps
    // whole kilometres.
    const int place = static_cast<int>(std::floor(std::log10(sigma_km))) - 1;
    decimals = std::max(0, -place);
    step = std::pow(10.0, place);
  }
  const auto rounded = [step](double v) { return std::round(v / step) * step; };
  return "astronomical unit = " + Grouped(rounded(au_km), decimals) + " km \u00B1 " +
         Grouped(rounded(sigma_km), decimals) + " km";
}

std::string AuTextOf(double parallax_arcsec, double sigma_arcsec) {
  return AuText(contacts::AuKm(parallax_arcsec), contacts::AuSigmaKm(parallax_arcsec, sigma_arcsec));
}

namespace {

// "rotation 0.43° ± 0.11°" of a term's estimate.
std::string TermValue(const char* name, const fit::Estimate& e, int decimals, const char* unit) {
  return std::string(name) + " " + FixedText(e.value, decimals) + unit + " \u00B1 " + FixedText(e.sigma, decimals) + unit;
}

// What the fit with auto found of a site's terms that the residuals need and the given fit
// left fixed; empty for none.
std::string HintOf(const fit::SiteResult& given, const fit::SiteResult& freed) {
  // A term counts only if auto freed it on account of the residuals and the given fit has no
  // estimate of it; a term freed for another reason gives no hint.
  const auto needed = [](const std::optional<fit::AutoReason>& reason, const std::optional<fit::Estimate>& fixed) {
    return reason && reason->residuals && !fixed;
  };
  std::string question, found;
  const auto add = [&](const char* what, const std::string& value) {
    question += (question.empty() ? "" : " ") + std::string(what);
    found += (found.empty() ? "" : ", ") + value;
  };
  if (needed(freed.rotation_auto, given.rotation_deg) && freed.rotation_deg)
    add("frame turned?", TermValue("rotation", *freed.rotation_deg, 2, "\u00B0"));
  if (needed(freed.scale_auto, given.scale) && freed.scale)
    add("solar radius measured off?", TermValue("scale", *freed.scale, 4, ""));
  if (needed(freed.clock_auto, given.clock_s) && freed.clock_s)
    add("clock off?", TermValue("clock", *freed.clock_s, 1, " s"));
  if (question.empty()) return "";
  return question + " try --free auto (it finds " + found + ")";
}

}  // namespace

std::vector<std::string> FrameClockHints(const ephemeris::Transit& transit, const std::vector<fit::Site>& sites,
                                         const fit::Options& options, const fit::Result& joint) {
  // One text per site, in the order of joint.per_site; the early returns below hand back this list
  // with its texts still empty.
  std::vector<std::string> hints(joint.per_site.size());
  if (!joint.ok || !joint.sigma_meaningful || options.auto_terms) return hints;
  fit::Options freeing = options;
  freeing.auto_terms = true;
  const fit::Result freed = fit::FitParallax(transit, sites, freeing);
  // The loop uses one index for both results, so they must list equally many sites.
  if (!freed.ok || freed.per_site.size() != hints.size()) return hints;
  for (std::size_t s = 0; s < hints.size(); ++s) {
    if (!joint.per_site[s].left_out && !freed.per_site[s].left_out) hints[s] = HintOf(joint.per_site[s], freed.per_site[s]);
  }
  return hints;
}
