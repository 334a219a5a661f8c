// Contact-timing files: what observers of a transit timed, one contact per line.
//
//   # comments start with '#'
//   site,longitude,latitude,height_m,contact,utc,sigma_s
//   Mauna Kea,-155.4681,19.8207,4205,C1,2012-06-05T22:10:17.4Z,2
//
// The header names the columns in any order and case (sigma_s may be left out, unknown
// columns are ignored); fields are separated by commas or tabs (as the header is), and a field
// in double quotes may hold the separator. Longitude east, latitude north, in degrees
// (WGS84); height in metres; contact 1 to 4, C1 to C4 or I to IV; utc in ISO 8601 with an
// optional Z; sigma_s the timing's stated error in seconds (default 2).
#pragma once

#include <stdexcept>
#include <string>
#include <string_view>
#include <vector>

#include "ephemeris/Ephemeris.h"

namespace contacts {

inline constexpr double DefaultSigmaS = 2;

struct Timing {
  int line = 0;  // in its file
  std::string site;
  double east_longitude_deg = 0, latitude_deg = 0, height_m = 0;
  int contact = 0;       // 1 and 4 outer, 2 and 3 inner
  double t_min = 0;      // UTC minutes from the transit's time 0
  double sigma_s = DefaultSigmaS;
  std::string text;      // the line as written
};

struct TimingFile {
  std::string name;
  int year = 0;  // the transit's: 2012 or 2004
  std::vector<Timing> timings;
};

ephemeris::Transit TransitOfYear(int year);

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

// Reads the lines of a contact-timing file named `name`; throws TimingError for a line that
// cannot be read, an empty file, a header without data, or both transits in one file.
TimingFile ParseTimings(const std::vector<std::string>& lines, const std::string& name);

}  // namespace contacts
