/*
 * Recognises contact-timing files by their header, reads a run's files under bounds on line length
 * and bytes, and turns a fit's result into report lines. ReadTimingFiles checks the whole list
 * first, for repeated files and total size, then hands the names one by one to ReadTimingFile,
 * which feeds the lines to a contacts::TimingReader and returns what its Finish gives. An error of
 * the run as a whole leaves as TTableError, one of a single file as contacts::TimingError.
 * ContactResultLines works from the fit's result alone and opens no file.
 */
#include "analysis/Timings.h"

#include <sys/stat.h>

#include <algorithm>
#include <vector>

#include "analysis/Tables.h"
#include "analysis/Verdict.h"
#include "astro/Astro.h"
#include "ephemeris/Planets.h"
#include "platform/TextFile.h"

namespace {

// Longer lines are no timings: a name, four numbers, a contact, a time and an error fit in far
// less.
constexpr std::size_t MaxTimingLine = 4096;

// Rounds up, so that a total one byte over 32 MB reads as 33 MB and not as the limit itself.
std::string Megabytes(std::uint64_t bytes) { return std::to_string((bytes + (1u << 20) - 1) >> 20) + " MB"; }

// The file's size as the file system says it; 0 where it says nothing (its reading says why).
std::uint64_t SizeOf(const std::string& name) {
  // stat follows links, so a link counts with its target's size; a directory, pipe or device is no
  // regular file and counts 0.
  struct stat info {};
  return ::stat(name.c_str(), &info) == 0 && S_ISREG(info.st_mode) ? static_cast<std::uint64_t>(info.st_size) : 0;
}

}  // namespace

bool IsTimingFile(const std::string& name) {
  try {
    platform::TextFile file(name, MaxTableBytes);
    std::string line;
    // The first line that is no comment decides, and nothing after it is read; a file without such
    // a line ends at the false below.
    while (file.ReadLine(line, MaxTimingLine)) {
      if (!contacts::IsCommentLine(line)) return contacts::IsTimingHeader(line);
    }
  } catch (const platform::TFileError&) {
  }
  return false;
}

contacts::TimingFile ReadTimingFile(const std::string& name, std::uint64_t maxBytes) {
  const std::string shown = QuotedText(name, std::string::npos);
  contacts::TimingReader reader(shown);
  int number = 0;
  // Two nested tries, because a handler does not catch what its sibling throws: the inner one
  // turns a file error into a TimingError, and the outer one then quotes its text like that of the
  // errors thrown in the loop.
  try {
    try {
    platform::TextFile file(name, maxBytes);
    std::string line;
    // One character more than the limit is asked for: a line of 4096 passes the size test below,
    // one of 4097 fails it.
    while (file.ReadLine(line, MaxTimingLine + 1)) {
      ++number;
      if (line.size() > MaxTimingLine) {
        throw contacts::TimingError(shown, number,
                                    "longer than " + std::to_string(MaxTimingLine) + " characters: no timing");
      }
      if (line.find('\0') != std::string::npos)
        throw contacts::TimingError(shown, number, "NUL bytes: not text (a binary file, or UTF-16 text)");
      reader.Read(line);
    }
    file.Close();
    } catch (const platform::TFileError& error) {
      throw contacts::TimingError(shown, 0, "cannot be read: " + error.Reason());
    }
    return reader.Finish();
  } catch (const contacts::TimingError& error) {
    // The fields it quotes, as messages show a file's bytes.
    throw contacts::TimingError(error.File, error.Line, QuotedText(error.Text, std::string::npos));
  }
}

std::vector<contacts::TimingFile> ReadTimingFiles(const std::vector<std::string>& names) {
  if (const auto twice = SameFileTwice(names)) {
    const auto [i, j] = *twice;
    throw TTableError("", "",
                      "timing file " + std::to_string(j + 1) + " (" + ShortPath(names[j]) +
                          ") is the same file as timing file " + std::to_string(i + 1) + " (" + ShortPath(names[i]) +
                          "): each file once, or every timing counts twice");
  }
  // A file whose size cannot be told adds 0 here; its error comes when ReadTimingFile opens it.
  std::uint64_t total = 0;
  for (const std::string& name : names) total += SizeOf(name);
  if (total > MaxTimingRunBytes) {
    throw TTableError("", "",
                      "the timing files hold " + Megabytes(total) + " together: one run reads at most " +
                          Megabytes(MaxTimingRunBytes) +
                          " of contact timings (about half a million timings), and none was read");
  }
  std::vector<contacts::TimingFile> files;
  // With files that say 10, 12 and 8 MB the bounds passed below are 16, 16 and 10 MB: the third
  // may read only what the first two leave of 32.
  std::uint64_t before = 0;  // what the files before said they hold
  for (const std::string& name : names) {
    // A file that holds more than it said stops where the run's bound does.
    files.push_back(ReadTimingFile(name, std::min<std::uint64_t>(MaxTableBytes, MaxTimingRunBytes - before)));
    // The clamp keeps the unsigned subtraction above from wrapping when a file has grown since the
    // total was taken.
    before = std::min(MaxTimingRunBytes, before + SizeOf(name));
  }
  return files;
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

std::string TimingFileNames(const std::vector<std::string>& names) {
  std::string text;
  for (const std::string& name : names) text += (text.empty() ? "" : ", ") + ShortPath(name, 40);
  return text;
}

std::vector<std::string> ContactResultLines(const contacts::Result& r) {
  std::vector<std::string> lines;
  // No transit when the files are of two.
  if (r.transit) {
    lines.push_back("contact timings of " + contacts::TransitText(*r.transit) + ": " + std::to_string(r.timings) +
                    " timings of " + std::to_string(r.observers) + " observers used, " +
                    std::to_string(r.rejected.size()) + " left out");
    lines.push_back("radii: Sun " + CompactNumber(r.radii.sun_km) + " km, " +
                    std::string(ephemeris::PlanetName(r.transit->transit.planet)) + " " +
                    CompactNumber(r.radii.venus_km) + " km; TT - UT1 " + FixedText(r.transit->transit.delta_t_s, 2) +
                    " s" + (r.delta_t_given ? " (--delta-t)" : ""));
  }
  if (r.ok) {
    lines.push_back("piS = " + FixedText(r.parallax_arcsec, 5) + "\" \u00B1 " + FixedText(r.sigma_arcsec, 5) + "\"");
    lines.push_back(AuText(r.au_km, r.au_sigma_km));
    lines.push_back(VerdictOf(r).Line);
    lines.push_back("model: " + r.assumption);
    std::string offsets;
    // Indexes 0 to 3 print as C1 to C4, and a contact without an offset is passed over. An offset
    // of 3.24 s with an error of 0.51 s at k = 1 gives " C2 +3.2 s ± 0.5 s"; one without an error
    // prints as 0 s.
    for (int k = 0; k < 4; ++k) {
      if (!r.offsets_s[k]) continue;
      offsets += std::string(offsets.empty() ? "" : ",") + " C" + std::to_string(k + 1) + " " +
                 (r.offsets_sigma_s[k] ? Signed(*r.offsets_s[k], 1) + " s \u00B1 " + FixedText(*r.offsets_sigma_s[k], 1) + " s"
                                       : std::string("0 s (taken as the model's)"));
    }
    lines.push_back("contacts seen later than the model by:" + offsets);
    if (r.track_fitted) {
      lines.push_back(std::string(ephemeris::PlanetName(r.transit->transit.planet)) + "'s track against the ephemeris: " + Signed(r.track_offset_arcsec[0], 3) + "\" \u00B1 " +
                      FixedText(r.track_offset_sigma_arcsec[0], 3) + "\" west, " + Signed(r.track_offset_arcsec[1], 3) +
                      "\" \u00B1 " + FixedText(r.track_offset_sigma_arcsec[1], 3) + "\" north");
    }
    if (const std::string error = ErrorNote(r); !error.empty()) lines.push_back(error);
    // Only a positive offset needs its plus written here: 1 gives "UTC+1", -5 gives "UTC-5".
    if (r.utc_offset_h != 0) {
      lines.push_back("times read as UTC" + std::string(r.utc_offset_h > 0 ? "+" : "") + CompactNumber(r.utc_offset_h) +
                      " (--utc-offset " + CompactNumber(r.utc_offset_h) + ")");
    }
    for (const contacts::Hint& hint : r.hints) lines.push_back(ShortPath(hint.file) + ": " + hint.text);
  } else {
    lines.push_back("no estimate: " + r.reason);
  }
  // Stands outside the branches above, so the timings left out are listed after a failed fit too.
  if (!r.rejected.empty()) lines.push_back("left out:");
  for (const contacts::Rejected& rejected : r.rejected) {
    lines.push_back("  " + ShortPath(rejected.file) + " line " + std::to_string(rejected.line) + ": " +
                    rejected.reason);
  }
  return lines;
}
