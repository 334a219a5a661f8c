/*
 * Sorts a run's files by kind, checks that the timings belong to the tables' transit, and turns
 * the two parallax fits into one estimate and its text. Control passes from SplitRunFiles to the
 * transit check, and after both fits to CombinedEstimate, whose result CombinedLine words. No
 * state is kept between these calls.
 */
#include "analysis/Combined.h"

#include <cmath>

#include "analysis/Precise.h"
#include "analysis/Results.h"
#include "analysis/Sites.h"
#include "analysis/Timings.h"
#include "astro/Astro.h"

TRunFiles SplitRunFiles(const std::vector<std::string>& names) {
  TRunFiles files;
  // The conditional yields a reference to one of the two lists, so each name lands in exactly one.
  for (const std::string& name : names) (IsTimingFile(name) ? files.Timings : files.Tables).push_back(name);
  return files;
}

std::optional<TTableError> TimingsOfAnotherTransit(const std::string& table, const TTableTransit& tables,
                                                   const std::vector<contacts::TimingFile>& files) {
  // Stops at the first file that differs; later ones are not named.
  for (const contacts::TimingFile& file : files) {
    // A planet crosses the Sun at most once a year: the planet and the year name the transit.
    const ephemeris::GeocentricTransit& timings = file.transit;
    if (timings.transit.planet == tables.Transit.planet && timings.date.year == tables.Date.year) continue;
    return TTableError("", "", "the table " + ShortPath(table) + " (" + TransitWords(tables) + ") and the timing file " +
                                   file.name + " (" + contacts::TransitText(file.transit) + ") belong to different transits");
  }
  return std::nullopt;
}

contacts::Combined CombinedEstimate(const std::optional<fit::Result>& joint, const contacts::Result& timings) {
  if (joint) return contacts::CombineParallax(*joint, timings);
  // Without a joint fit, an otherwise default result carries the reason into the combination.
  fit::Result oneTable;
  oneTable.reason = "one table, and the joint fit takes two or more";
  return contacts::CombineParallax(oneTable, timings);
}

std::string CombinedLine(const contacts::Combined& c, int decimals) {
  const std::string head = "combined estimate of positions and timings: ";
  if (!c.ok) return head + "none (" + c.reason + ")";
  // Takes a share of one: 0.734 becomes "73 %".
  const auto percent = [](double share) { return FixedText(100 * share, 0) + " %"; };
  // The difference is shown without its sign, so the line does not tell which fit gave the larger
  // parallax.
  std::string line = head + "piS = " + FixedText(c.parallax_arcsec, decimals) + "\" \u00B1 " +
                     FixedText(c.sigma_arcsec, decimals) + "\" (the parallax shared, all else each fit's own; " +
                     "weights: positions " + percent(c.positions.weight) + ", timings " + percent(c.timings.weight) +
                     "; the two differ by " + FixedText(std::fabs(c.difference_sigmas), 1) + " sigma)";
  if (!c.sigma_meaningful) line += std::string(" ") + NoiseFreeNote;
  return line;
}
