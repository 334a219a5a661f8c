#include "analysis/Timings.h"

#include <vector>

#include "analysis/Tables.h"
#include "analysis/Verdict.h"
#include "astro/Astro.h"
#include "platform/TextFile.h"

namespace {

// Longer lines are no timings: a name, four numbers, a contact, a time and an error fit in far
// less.
constexpr std::size_t MaxTimingLine = 4096;

bool IsCommentOrEmpty(const std::string& line) {
  const auto first = line.find_first_not_of(" \t\r");
  return first == std::string::npos || line[first] == '#';
}

}  // namespace

bool IsTimingFile(const std::string& name) {
  try {
    platform::TextFile file(name, MaxTableBytes);
    std::string line;
    while (file.ReadLine(line, MaxTimingLine)) {
      if (!IsCommentOrEmpty(line)) return contacts::IsTimingHeader(line);
    }
  } catch (const platform::TFileError&) {
  }
  return false;
}

contacts::TimingFile ReadTimingFile(const std::string& name) {
  platform::TextFile file(name, MaxTableBytes);
  std::vector<std::string> lines;
  std::string line;
  while (file.ReadLine(line, MaxTimingLine + 1)) {
    if (line.size() > MaxTimingLine) {
      throw contacts::TimingError(name, static_cast<int>(lines.size()) + 1,
                                  "longer than " + std::to_string(MaxTimingLine) + " characters: no timing");
    }
    if (line.find('\0') != std::string::npos) {
      throw contacts::TimingError(name, static_cast<int>(lines.size()) + 1,
                                  "NUL bytes: not text (a binary file, or UTF-16 text)");
    }
    lines.push_back(line);
  }
  file.Close();
  return contacts::ParseTimings(lines, name);
}

namespace {

std::string Signed(double value, int decimals) { return (value >= 0 ? "+" : "") + FixedText(value, decimals); }

// Where the error rests on few degrees of freedom, which of the two measures of the timings'
// errors gave it; empty otherwise.
std::string ErrorNote(const contacts::Result& r) {
  if (r.degrees_of_freedom >= contacts::FewDegreesOfFreedom) return "";
  const std::string dof = std::to_string(r.degrees_of_freedom) + " degree" + (r.degrees_of_freedom == 1 ? "" : "s");
  return "the error rests on " + dof + " of freedom: " +
         (r.sigma_from_stated ? "from the timings' stated errors (the scatter about the fit is smaller)"
                              : "from the scatter about the fit (larger than the stated errors give)");
}

}  // namespace

std::vector<std::string> ContactResultLines(const contacts::Result& r) {
  std::vector<std::string> lines;
  // No transit when the files are of two.
  if (r.year != 0) {
    lines.push_back("contact timings of the " + std::to_string(r.year) + " transit: " + std::to_string(r.timings) +
                    " timings of " + std::to_string(r.observers) + " observers used, " +
                    std::to_string(r.rejected.size()) + " left out");
  }
  if (r.ok) {
    lines.push_back("piS = " + FixedText(r.parallax_arcsec, 5) + "\" \u00B1 " + FixedText(r.sigma_arcsec, 5) + "\"");
    lines.push_back(AuText(r.au_km, r.au_sigma_km));
    lines.push_back(VerdictOf(r).Line);
    lines.push_back("model: " + r.assumption);
    std::string offsets;
    for (int k = 0; k < 4; ++k) {
      if (!r.offsets_s[k]) continue;
      offsets += std::string(offsets.empty() ? "" : ",") + " C" + std::to_string(k + 1) + " " +
                 (r.offsets_sigma_s[k] ? Signed(*r.offsets_s[k], 1) + " s \u00B1 " + FixedText(*r.offsets_sigma_s[k], 1) + " s"
                                       : std::string("0 s (taken as the model's)"));
    }
    lines.push_back("contacts seen later than the model by:" + offsets);
    if (r.track_fitted) {
      lines.push_back("Venus's track against the ephemeris: " + Signed(r.track_offset_arcsec[0], 3) + "\" \u00B1 " +
                      FixedText(r.track_offset_sigma_arcsec[0], 3) + "\" west, " + Signed(r.track_offset_arcsec[1], 3) +
                      "\" \u00B1 " + FixedText(r.track_offset_sigma_arcsec[1], 3) + "\" north");
    }
    if (const std::string error = ErrorNote(r); !error.empty()) lines.push_back(error);
    if (r.utc_offset_h != 0) {
      lines.push_back("times read as UTC" + std::string(r.utc_offset_h > 0 ? "+" : "") + CompactNumber(r.utc_offset_h) +
                      " (--utc-offset " + CompactNumber(r.utc_offset_h) + ")");
    }
    for (const contacts::Hint& hint : r.hints) lines.push_back(ShortPath(hint.file) + ": " + hint.text);
  } else {
    lines.push_back("no estimate: " + r.reason);
  }
  if (!r.rejected.empty()) lines.push_back("left out:");
  for (const contacts::Rejected& rejected : r.rejected) {
    lines.push_back("  " + ShortPath(rejected.file) + " line " + std::to_string(rejected.line) + ": " +
                    rejected.reason);
  }
  return lines;
}
