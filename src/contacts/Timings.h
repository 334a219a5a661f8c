// Contact-timing files: what observers of a transit timed, one contact per line.
//
//   # comments start with '#'
//   site,longitude,latitude,height_m,contact,utc,sigma_s
//   Mauna Kea,-155.4681,19.8207,4205,C1,2012-06-05T22:10:17.4Z,2
//
// The header names the columns in any order and case (sigma_s and planet may be left out,
// unknown columns are ignored); fields are separated by commas, semicolons or tabs (as the
// header is), and a field in double quotes may hold the separator. A file separated by
// semicolons or tabs, as a spreadsheet of a country with decimal commas writes it, may write
// its numbers with a decimal comma. Longitude east, latitude north, in degrees (WGS84); height
// in metres; contact 1 to 4, C1 to C4 or I to IV; utc in ISO 8601 with an optional Z; sigma_s
// the timing's stated error in seconds (default 2); planet mercury or venus.
//
// The dates pick the transit: the one of Mercury or Venus from 1600 to 2400 whose window (from
// the first contact anyone sees to the last) holds them, widened by the 14 hours a clock may
// be off UTC, so that a file written in local time is still read (and the fit says so).
#pragma once

#include <cstdint>
#include <map>
#include <optional>
#include <stdexcept>
#include <string>
#include <string_view>
#include <unordered_map>
#include <vector>

#include "ephemeris/Ephemeris.h"
#include "ephemeris/Transits.h"

namespace contacts {

struct UtcTime;  // a time as a file writes it

inline constexpr double DefaultSigmaS = 2;
// A stated error beyond this is none: a contact timed no better is not one (the fit leaves out
// timings 10 minutes from the model's contact), and it is most often minutes written for seconds.
inline constexpr double MaxSigmaS = 600;
// The transits a file's dates may belong to.
inline constexpr int FirstTransitYear = 1600, LastTransitYear = 2400;
// How far a file's clock may be off UTC (the world's clocks reach UTC+14), minutes, and a
// timing misread by up to the fit's 10 minutes beyond that.
inline constexpr double ClockReachMin = 14 * 60 + 10;

// One timing, kept small: its observer's name is held once in its file.
struct Timing {
  int line = 0;     // in its file
  int contact = 0;  // 1 and 4 outer, 2 and 3 inner
  std::uint32_t site = 0;  // the observer's name: TimingFile::sites[site]
  double east_longitude_deg = 0, latitude_deg = 0, height_m = 0;
  double t_min = 0;  // UTC minutes from the transit's time 0
  double sigma_s = DefaultSigmaS;
};

struct TimingFile {
  std::string name;  // as messages show it
  ephemeris::GeocentricTransit transit;  // the one its dates fall in
  std::vector<std::string> sites;        // each observer's name once
  std::vector<Timing> timings;
  const std::string& SiteOf(const Timing& timing) const { return sites.at(timing.site); }
};

// "the transit of Venus of 2012-06-06" (the date of the least distance).
std::string TransitText(const ephemeris::GeocentricTransit& transit);
// Whether two files' transits are the same one.
bool SameTransit(const ephemeris::GeocentricTransit& a, const ephemeris::GeocentricTransit& b);

// A file that cannot be read as contact timings: what() is "<file>: line L: <text>", or
// "<file>: <text>" for the file as a whole.
class TimingError : public std::runtime_error {
 public:
  TimingError(const std::string& file, int line, const std::string& text);
  std::string File;
  int Line = 0;
  std::string Text;
};

// A table time as the files write it, to a tenth of a second: "2012-06-05T22:10:17.4Z".
std::string UtcText(const ephemeris::Transit& transit, double t_min);

// True when `line` (the first one that is neither empty nor a comment) is a timing file's
// header: it names at least the columns site, longitude, latitude, contact and utc.
bool IsTimingHeader(std::string_view line);
// True for a line that holds no timing: empty, or a comment ('#' first).
bool IsCommentLine(std::string_view line);

// Reads a contact-timing file line by line, keeping only the timings: lines of any number,
// each taken as it is read.
class TimingReader {
 public:
  explicit TimingReader(std::string name);
  // The file's next line (its first may start with a byte-order mark); throws TimingError for
  // a line that cannot be read, or a timing of another transit than the file's first.
  void Read(std::string_view line);
  // The file read; throws TimingError for an empty file, a header without data, or stated
  // errors that mix minutes and seconds.
  TimingFile Finish();

 private:
  void ReadHeader(std::string_view line);
  void ReadTiming(std::string_view line);
  const ephemeris::GeocentricTransit& TransitOf(const UtcTime& time, const std::string& utc,
                                                std::optional<ephemeris::Planet> planet);
  const std::vector<ephemeris::GeocentricTransit>& TransitsOfYear(int year);

  TimingFile file_;
  int line_ = 0;
  bool header_read_ = false;
  bool transit_known_ = false;
  char separator_ = ',';
  std::vector<int> at_;  // each column's field, -1 where the header has none
  std::unordered_map<std::string, std::uint32_t> site_index_;
  std::map<int, std::vector<ephemeris::GeocentricTransit>> transits_;  // found, by year
};

// Reads the lines of a contact-timing file named `name`, as TimingReader does.
TimingFile ParseTimings(const std::vector<std::string>& lines, const std::string& name);

}  // namespace contacts
