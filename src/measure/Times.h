// When a picture was taken, in UTC: from a FITS header (T_OBS or DATE-AVG, the middle of the
// exposure; else DATE-OBS, its start, with half of EXPTIME), from a photograph's EXIF
// (DateTimeOriginal with SubSecTimeOriginal and OffsetTimeOriginal), else from a time in the
// file's name (20120605_224500, 2012-06-05T22-45-00).
#pragma once

#include <map>
#include <optional>
#include <string>

namespace measure {

// Seconds from 1970-01-01 0h UTC, leap seconds not counted (as the tables' clock).
struct Utc {
  double seconds = 0;
};

// A calendar date and time of day as UTC seconds; nullopt for no such date or time.
std::optional<Utc> UtcOf(int year, int month, int day, int hour, int minute, double second);

// "2012-06-05T22:45:00.57", with an optional Z; also with a blank or _ for the T, or the
// date alone. nullopt where it is no such time.
std::optional<Utc> ParseIsoTime(const std::string& text);

struct ClockSettings {
  double clock_offset_s = 0;           // the camera's clock minus UTC
  std::optional<double> utc_offset_h;  // a camera set to local time: local minus UTC, hours
};

struct PictureTime {
  std::optional<Utc> utc;
  std::string source;  // where it came from, for the check page ("FITS T_OBS", "EXIF", "file name")
};

// The time of a picture from its header (`fits` tells which kind of header) or its name.
PictureTime TimeOfPicture(const std::map<std::string, std::string>& header, bool fits, const std::string& path,
                          const ClockSettings& clock);

// The time in a file's name (its last part): YYYYMMDD, then _, -, T or a blank, then HHMMSS;
// or YYYY-MM-DD, then T, _ or a blank, then HH-MM-SS (also with : or .). Camera time.
std::optional<Utc> TimeInName(const std::string& path);

}  // namespace measure
