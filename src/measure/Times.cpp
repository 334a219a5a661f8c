/*
 * Finds when a picture was taken, as UTC seconds since 1970 without leap seconds. TimeOfPicture
 * asks the FITS or EXIF header first and the file's name last. Their texts are mostly brought to
 * one ISO-like form for ParseIsoTime, and UtcOf checks the fields and does the arithmetic. Each
 * step answers nullopt for what it cannot read, which lets the next source be tried. Clock, zone
 * and time scale corrections are subtracted, and half the exposure is added where the time read is
 * its start.
 */
#include "measure/Times.h"

#include <erfa.h>

#include <cctype>
#include <charconv>
#include <cmath>

#include "measure/PictureFiles.h"

namespace measure {

namespace {

// Days from 1970-01-01 to a date of the Gregorian calendar.
long long DaysFromCivil(int year, int month, int day) {
  // The year is counted from March, so a leap day comes last and month lengths follow one formula.
  // For 2012-06-05 the era is 5, the year in it 12 and the day of year 96, which gives day 4479 of
  // the era and 730485 + 4479 - 719468 = 15496.
  year -= month <= 2 ? 1 : 0;
  // Integer division rounds toward zero; taking 399 off a negative year makes it round down.
  const long long era = (year >= 0 ? year : year - 399) / 400;
  const long long yearOfEra = year - era * 400;
  const long long dayOfYear = (153 * (month + (month > 2 ? -3 : 9)) + 2) / 5 + day - 1;
  const long long dayOfEra = yearOfEra * 365 + yearOfEra / 4 - yearOfEra / 100 + dayOfYear;
  return era * 146097 + dayOfEra - 719468;
}

// `month` must be 1 to 12, as it indexes the table. UtcOf tests the month before it calls this.
int DaysInMonth(int year, int month) {
  static const int days[] = {31, 28, 31, 30, 31, 30, 31, 31, 30, 31, 30, 31};
  const bool leap = (year % 4 == 0 && year % 100 != 0) || year % 400 == 0;
  return month == 2 && leap ? 29 : days[month - 1];
}

// Reads exactly `digits` digits at `at`.
bool Digits(const std::string& text, std::size_t at, int digits, int& value) {
  // The length is tested here, so callers may ask for digits past the end and simply get false.
  if (at + digits > text.size()) return false;
  value = 0;
  for (int i = 0; i < digits; ++i) {
    const char c = text[at + i];
    if (!std::isdigit(static_cast<unsigned char>(c))) return false;
    value = value * 10 + (c - '0');
  }
  return true;
}

// Seconds with an optional fraction at `at`; `end` set past them.
bool Seconds(const std::string& text, std::size_t at, double& value, std::size_t& end) {
  int whole = 0;
  if (!Digits(text, at, 2, whole)) return false;
  end = at + 2;
  value = whole;
  // The fraction may have any number of digits, or none after the point: "00.50" gives 0.5 and
  // "45." gives 45.
  if (end < text.size() && text[end] == '.') {
    double scale = 0.1;
    ++end;
    while (end < text.size() && std::isdigit(static_cast<unsigned char>(text[end]))) {
      value += (text[end] - '0') * scale;
      scale /= 10;
      ++end;
    }
  }
  return true;
}

// from_chars does not skip blanks, so leading ones are passed over first. Text after the number is
// ignored, so "0.5 s" reads as 0.5; an empty or blank text fails.
bool Number(const std::string& text, double& value) {
  const auto start = text.find_first_not_of(' ');
  if (start == std::string::npos) return false;
  const auto result = std::from_chars(text.data() + start, text.data() + text.size(), value);
  return result.ec == std::errc() && std::isfinite(value);
}

// TAI minus UTC on a date, seconds.
double TaiMinusUtc(const Utc& utc) {
  // The leap second count is looked up by whole day. 2440587.5 is the Julian date of 1970-01-01 at
  // 0h, and keeping the days apart from it preserves precision.
  const double days = std::floor(utc.seconds / 86400);
  double jd1 = 0, jd2 = 0, delta = 0;
  int year = 0, month = 0, day = 0;
  double fraction = 0;
  jd1 = 2440587.5;
  jd2 = days;
  if (eraJd2cal(jd1, jd2, &year, &month, &day, &fraction) != 0) return 0;
  // A positive status from eraDat is only a warning and still comes with a value; a negative one
  // is a failure and gives no correction.
  if (eraDat(year, month, day, 0, &delta) < 0) return 0;
  return delta;
}

// HMI's T_OBS: "2012.06.05_22:45:00.50_TAI" (the time scale named at the end).
std::optional<Utc> ParseTobs(std::string text) {
  // Without a suffix the time is taken as UTC. On 2012-06-05 the difference is 34 s, so
  // 22:45:00.50_TAI becomes 22:44:26.50.
  bool tai = false;
  if (text.size() > 4 && text.compare(text.size() - 4, 4, "_TAI") == 0) {
    tai = true;
    text.resize(text.size() - 4);
  } else if (text.size() > 4 && text.compare(text.size() - 4, 4, "_UTC") == 0) {
    text.resize(text.size() - 4);
  }
  // Only the dots of the date change; the underscore before the time is a separator ParseIsoTime
  // accepts.
  if (text.size() >= 10 && text[4] == '.' && text[7] == '.') {
    text[4] = text[7] = '-';
  }
  std::optional<Utc> utc = ParseIsoTime(text);
  if (utc && tai) utc->seconds -= TaiMinusUtc(*utc);
  return utc;
}

// Applies the camera's clock settings to a camera time.
Utc CameraToUtc(Utc camera, const ClockSettings& clock, bool zoneKnown) {
  // The offset is camera minus UTC, so a camera 5 s fast has 5 s taken off. The zone setting is
  // used only when the picture names no zone, or the zone would be subtracted twice.
  camera.seconds -= clock.clock_offset_s;
  if (!zoneKnown && clock.utc_offset_h) camera.seconds -= *clock.utc_offset_h * 3600;
  return camera;
}

// "+02:00", "-0530": the zone's offset from UTC in seconds.
std::optional<double> ZoneOffset(const std::string& text) {
  if (text.size() < 5 || (text[0] != '+' && text[0] != '-')) return std::nullopt;
  int hours = 0, minutes = 0;
  // The minutes start one place later after a colon. "-0530" has none and gives -(18000 + 1800) =
  // -19800 s.
  const std::size_t minuteAt = text[3] == ':' ? 4 : 3;
  if (!Digits(text, 1, 2, hours) || !Digits(text, minuteAt, 2, minutes) || hours > 14 || minutes > 59)
    return std::nullopt;
  const double seconds = hours * 3600.0 + minutes * 60.0;
  return text[0] == '-' ? -seconds : seconds;
}

// The keys are tried in order, and one that is present but unreadable falls through to the next.
// T_OBS and DATE-AVG are used without an exposure term; DATE-OBS is treated as the start of the
// exposure.
std::optional<PictureTime> FitsTime(const std::map<std::string, std::string>& header) {
  const auto text = [&](const char* key) -> std::string {
    const auto found = header.find(key);
    return found == header.end() ? "" : found->second;
  };
  PictureTime time;
  if (!text("T_OBS").empty()) {
    if ((time.utc = ParseTobs(text("T_OBS")))) {
      time.source = "FITS T_OBS";
      return time;
    }
  }
  if (!text("DATE-AVG").empty()) {
    if ((time.utc = ParseIsoTime(text("DATE-AVG")))) {
      time.source = "FITS DATE-AVG";
      return time;
    }
  }
  // Ten characters are a bare date, which would otherwise mean midnight.
  std::string start = !text("DATE-OBS").empty() ? text("DATE-OBS") : text("DATE_OBS");
  // An old header: the date in DATE-OBS, the time of day in TIME-OBS.
  if (start.size() == 10 && !text("TIME-OBS").empty()) start += "T" + text("TIME-OBS");
  if (start.empty() || !(time.utc = ParseIsoTime(start))) return std::nullopt;
  time.source = "FITS DATE-OBS";
  double exposure = 0;
  const std::string exptime = !text("EXPTIME").empty() ? text("EXPTIME") : text("EXPOSURE");
  // A missing, zero or day-long exposure leaves the start time as it is, and the source text then
  // does not mention it.
  if (Number(exptime, exposure) && exposure > 0 && exposure < 86400) {
    time.utc->seconds += exposure / 2;
    time.source += " + EXPTIME/2";
  }
  const std::string system = text("TIMESYS");
  if (system == "TAI") time.utc->seconds -= TaiMinusUtc(*time.utc);
  return time;
}

// EXIF "2012:06:05 22:45:00" with its sub-seconds and zone.
std::optional<PictureTime> ExifTime(const std::map<std::string, std::string>& header, const ClockSettings& clock) {
  const auto found = header.find("DateTimeOriginal");
  if (found == header.end() || found->second.size() < 19) return std::nullopt;
  std::string text = found->second.substr(0, 19);
  // The colons of the date become dashes for ParseIsoTime; those of the time stay. A date of all
  // zeros fails later, as UtcOf takes no year below 1000.
  if (text[4] != ':' || text[7] != ':') return std::nullopt;
  text[4] = text[7] = '-';
  std::optional<Utc> camera = ParseIsoTime(text);
  if (!camera) return std::nullopt;
  if (const auto sub = header.find("SubSecTimeOriginal"); sub != header.end()) {
    double fraction = 0;
    // The digits are a decimal fraction, so leading zeros count: "50" is 0.5 s and "05" is 0.05 s.
    // Padding after them is cut off.
    const std::string digits = sub->second.substr(0, sub->second.find_first_not_of("0123456789"));
    if (!digits.empty() && Number("0." + digits, fraction)) camera->seconds += fraction;
  }
  if (const auto exposure = header.find("ExposureTime"); exposure != header.end()) {
    double seconds = 0;
    if (Number(exposure->second, seconds) && seconds > 0 && seconds < 3600) camera->seconds += seconds / 2;
  }
  std::optional<double> zone;
  // An unreadable zone counts as none, so the clock's utc_offset_h applies instead.
  if (const auto offset = header.find("OffsetTimeOriginal"); offset != header.end()) zone = ZoneOffset(offset->second);
  if (zone) camera->seconds -= *zone;
  PictureTime time;
  time.utc = CameraToUtc(*camera, clock, zone.has_value());
  time.source = zone ? "EXIF, zone " + header.at("OffsetTimeOriginal") : "EXIF";
  return time;
}

}  // namespace

// Fields out of range give nullopt and are not carried over, a leap second of 60 included. The
// test of the seconds is written as a negation so that NaN fails too. 2012-06-05 22:45:00 gives
// 15496 * 86400 + 81900 = 1338936300.
std::optional<Utc> UtcOf(int year, int month, int day, int hour, int minute, double second) {
  if (year < 1000 || year > 9999 || month < 1 || month > 12 || day < 1 || day > DaysInMonth(year, month) ||
      hour < 0 || hour > 23 || minute < 0 || minute > 59 || !(second >= 0 && second < 60)) {
    return std::nullopt;
  }
  return Utc{static_cast<double>(DaysFromCivil(year, month, day)) * 86400 + hour * 3600.0 + minute * 60.0 + second};
}

// Trailing blanks and Z are dropped, and a date alone means midnight. Other text after the
// seconds, such as a zone offset, makes the whole time unreadable.
std::optional<Utc> ParseIsoTime(const std::string& raw) {
  std::string text = raw;
  while (!text.empty() && (text.back() == ' ' || text.back() == 'Z')) text.pop_back();
  int year = 0, month = 0, day = 0, hour = 0, minute = 0;
  double second = 0;
  if (!Digits(text, 0, 4, year) || text.size() < 10 || text[4] != '-' || !Digits(text, 5, 2, month) || text[7] != '-' ||
      !Digits(text, 8, 2, day)) {
    return std::nullopt;
  }
  if (text.size() == 10) return UtcOf(year, month, day, 0, 0, 0);
  std::size_t end = 0;
  // The length is tested first because the separators are read by index.
  if (text.size() < 19 || (text[10] != 'T' && text[10] != ' ' && text[10] != '_') || !Digits(text, 11, 2, hour) ||
      text[13] != ':' || !Digits(text, 14, 2, minute) || text[16] != ':' || !Seconds(text, 17, second, end) ||
      end != text.size()) {
    return std::nullopt;
  }
  return UtcOf(year, month, day, hour, minute, second);
}

std::optional<Utc> TimeInName(const std::string& path) {
  // Only the part after the last slash is searched, so a dated folder does not count.
  const std::string name = path.substr(path.find_last_of('/') == std::string::npos ? 0 : path.find_last_of('/') + 1);
  for (std::size_t at = 0; at + 15 <= name.size(); ++at) {
    // A match may not begin inside a longer run of digits, where the tail of a serial number could
    // look like a year.
    if (at > 0 && std::isdigit(static_cast<unsigned char>(name[at - 1]))) continue;
    int year = 0, month = 0, day = 0, hour = 0, minute = 0, second = 0;
    // 20120605_224500
    if (Digits(name, at, 4, year) && Digits(name, at + 4, 2, month) && Digits(name, at + 6, 2, day) &&
        std::string("_-T ").find(name[at + 8]) != std::string::npos && Digits(name, at + 9, 2, hour) &&
        Digits(name, at + 11, 2, minute) && Digits(name, at + 13, 2, second)) {
      // An impossible date does not end the search; later positions are still tried, and the first
      // valid time wins.
      if (auto utc = UtcOf(year, month, day, hour, minute, second)) return utc;
    }
    // 2012-06-05T22-45-00
    if (at + 19 <= name.size() && Digits(name, at, 4, year) && name[at + 4] == '-' && Digits(name, at + 5, 2, month) &&
        name[at + 7] == '-' && Digits(name, at + 8, 2, day) && std::string("T_ ").find(name[at + 10]) != std::string::npos &&
        Digits(name, at + 11, 2, hour) && std::string("-:.").find(name[at + 13]) != std::string::npos &&
        Digits(name, at + 14, 2, minute) && name[at + 16] == name[at + 13] && Digits(name, at + 17, 2, second)) {
      if (auto utc = UtcOf(year, month, day, hour, minute, second)) return utc;
    }
  }
  return std::nullopt;
}

PictureTime TimeOfPicture(const std::map<std::string, std::string>& header, bool fits, const std::string& path,
                          const ClockSettings& clock) {
  if (fits) {
    if (std::optional<PictureTime> time = FitsTime(header)) {
      // Only the clock's error is taken off here: the setting for local time is not applied to
      // FITS times.
      time->utc->seconds -= clock.clock_offset_s;
      return *time;
    }
  } else if (std::optional<PictureTime> time = ExifTime(header, clock)) {
    return *time;
  }
  PictureTime time;
  if (std::optional<Utc> camera = TimeInName(path)) {
    // A name is taken to carry no zone, so the local time setting applies. If this source fails as
    // well, `utc` stays empty, which the caller must check.
    time.utc = CameraToUtc(*camera, clock, false);
    time.source = "the file's name";
  }
  return time;
}

}  // namespace measure
