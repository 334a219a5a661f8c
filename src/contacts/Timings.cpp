#include "contacts/Timings.h"

#include <algorithm>
#include <array>
#include <cctype>
#include <charconv>
#include <cmath>
#include <cstdio>
#include <optional>

#include "astro/Astro.h"

namespace contacts {

namespace {

enum Column { Site, Longitude, Latitude, Height, Contact, Utc, Sigma, ColumnCount };
constexpr std::array<std::string_view, ColumnCount> ColumnNames = {"site", "longitude", "latitude", "height_m",
                                                                   "contact", "utc", "sigma_s"};
constexpr bool Required(int column) { return column != Sigma; }

constexpr double MaxLongitudeDeg = 360, MaxLatitudeDeg = 90;
constexpr double LowestM = -500, HighestM = 100000;  // a dry lake bed to a balloon
constexpr double MaxSigmaS = 3600;

std::string Lower(std::string_view text) {
  std::string lower(text);
  for (char& c : lower) c = static_cast<char>(std::tolower(static_cast<unsigned char>(c)));
  return lower;
}

std::string_view Trimmed(std::string_view text) {
  while (!text.empty() && (text.front() == ' ' || text.front() == '\r')) text.remove_prefix(1);
  while (!text.empty() && (text.back() == ' ' || text.back() == '\r')) text.remove_suffix(1);
  return text;
}

bool IsComment(std::string_view line) {
  const std::string_view text = Trimmed(line);
  return text.empty() || text.front() == '#';
}

// The fields of a line: separated by `separator`; a field in double quotes may hold it (and
// "" stands for one quote). Fields lose surrounding blanks.
std::vector<std::string> Fields(std::string_view line, char separator) {
  std::vector<std::string> fields(1);
  bool quoted = false;
  for (std::size_t i = 0; i < line.size(); ++i) {
    const char c = line[i];
    if (quoted) {
      if (c == '"' && i + 1 < line.size() && line[i + 1] == '"') {
        fields.back() += '"';
        ++i;
      } else if (c == '"') {
        quoted = false;
      } else {
        fields.back() += c;
      }
    } else if (c == '"' && Trimmed(fields.back()).empty()) {
      fields.back().clear();
      quoted = true;
    } else if (c == separator) {
      fields.emplace_back();
    } else {
      fields.back() += c;
    }
  }
  for (std::string& field : fields) field = std::string(Trimmed(field));
  return fields;
}

char SeparatorOf(std::string_view header) { return header.find('\t') != std::string_view::npos ? '\t' : ','; }

// Where each column stands in the header's fields, -1 where it is not.
std::array<int, ColumnCount> ColumnsOf(std::string_view header) {
  std::array<int, ColumnCount> at;
  at.fill(-1);
  const std::vector<std::string> names = Fields(header, SeparatorOf(header));
  for (std::size_t i = 0; i < names.size(); ++i) {
    const auto known = std::find(ColumnNames.begin(), ColumnNames.end(), Lower(names[i]));
    if (known != ColumnNames.end() && at[known - ColumnNames.begin()] < 0)
      at[known - ColumnNames.begin()] = static_cast<int>(i);
  }
  return at;
}

// Days from 1970-01-01 to a date of the proleptic Gregorian calendar.
long long DaysFromCivil(int y, int m, int d) {
  y -= m <= 2;
  const long long era = (y >= 0 ? y : y - 399) / 400;
  const long long yoe = y - era * 400;
  const long long doy = (153 * (m + (m > 2 ? -3 : 9)) + 2) / 5 + d - 1;
  const long long doe = yoe * 365 + yoe / 4 - yoe / 100 + doy;
  return era * 146097 + doe - 719468;
}

// The date of a day count from 1970-01-01.
void CivilFromDays(long long z, int& y, int& m, int& d) {
  z += 719468;
  const long long era = (z >= 0 ? z : z - 146096) / 146097;
  const long long doe = z - era * 146097;
  const long long yoe = (doe - doe / 1460 + doe / 36524 - doe / 146096) / 365;
  const long long doy = doe - (365 * yoe + yoe / 4 - yoe / 100);
  const long long mp = (5 * doy + 2) / 153;
  d = static_cast<int>(doy - (153 * mp + 2) / 5 + 1);
  m = static_cast<int>(mp < 10 ? mp + 3 : mp - 9);
  y = static_cast<int>(yoe + era * 400 + (m <= 2));
}

bool IsLeap(int y) { return (y % 4 == 0 && y % 100 != 0) || y % 400 == 0; }

int DaysIn(int y, int m) {
  static constexpr int days[] = {31, 28, 31, 30, 31, 30, 31, 31, 30, 31, 30, 31};
  return m == 2 && IsLeap(y) ? 29 : days[m - 1];
}

// A whole number of exactly `digits` digits at text[at].
std::optional<int> Digits(std::string_view text, std::size_t at, std::size_t digits) {
  if (at + digits > text.size()) return std::nullopt;
  int value = 0;
  for (std::size_t i = at; i < at + digits; ++i) {
    if (!std::isdigit(static_cast<unsigned char>(text[i]))) return std::nullopt;
    value = value * 10 + (text[i] - '0');
  }
  return value;
}

struct UtcTime {
  int year, month, day;
  double seconds_of_day;
};

// "2004-06-08T05:20:07.4Z": date, T (or a blank), hours, minutes, seconds with an optional
// fraction, an optional Z.
std::optional<UtcTime> ParseUtc(std::string_view text) {
  if (!text.empty() && (text.back() == 'Z' || text.back() == 'z')) text.remove_suffix(1);
  const auto year = Digits(text, 0, 4), month = Digits(text, 5, 2), day = Digits(text, 8, 2);
  const auto hour = Digits(text, 11, 2), minute = Digits(text, 14, 2);
  if (!year || !month || !day || !hour || !minute || text.size() < 19 || text[4] != '-' || text[7] != '-' ||
      (text[10] != 'T' && text[10] != 't' && text[10] != ' ') || text[13] != ':' || text[16] != ':')
    return std::nullopt;
  const std::string_view seconds_text = text.substr(17);
  if (!std::isdigit(static_cast<unsigned char>(seconds_text.front())) ||
      seconds_text.find_first_of("eE+-") != std::string_view::npos)
    return std::nullopt;
  double seconds = 0;
  if (!ParseNumber(seconds_text, seconds)) return std::nullopt;
  if (*month < 1 || *month > 12 || *day < 1 || *day > DaysIn(*year, *month) || *hour > 23 || *minute > 59 ||
      !(seconds < 61))
    return std::nullopt;
  return UtcTime{*year, *month, *day, *hour * 3600.0 + *minute * 60.0 + seconds};
}

// The transit a date belongs to: 2012 June 5 or 6, 2004 June 8; 0 for any other.
int TransitOfDate(const UtcTime& time) {
  if (time.year == 2012 && time.month == 6 && (time.day == 5 || time.day == 6)) return 2012;
  if (time.year == 2004 && time.month == 6 && time.day == 8) return 2004;
  return 0;
}

double MinutesFromTimeZero(const UtcTime& time, const ephemeris::Transit& transit) {
  const long long days = DaysFromCivil(time.year, time.month, time.day) -
                         DaysFromCivil(transit.year, transit.month, transit.day);
  return static_cast<double>(days) * 1440 + time.seconds_of_day / 60 - transit.hour_utc * 60;
}

std::optional<int> ParseContact(std::string_view text) {
  const std::string lower = Lower(text);
  static constexpr std::array<std::array<std::string_view, 3>, 4> names = {
      {{"1", "c1", "i"}, {"2", "c2", "ii"}, {"3", "c3", "iii"}, {"4", "c4", "iv"}}};
  for (int contact = 0; contact < 4; ++contact) {
    if (std::find(names[contact].begin(), names[contact].end(), lower) != names[contact].end()) return contact + 1;
  }
  return std::nullopt;
}

// One data line read into a timing; throws for anything it cannot take.
class LineReader {
 public:
  LineReader(const std::string& file, int line) : file_(file), line_(line) {}

  [[noreturn]] void Fail(const std::string& text) const { throw TimingError(file_, line_, text); }

  const std::string& Field(const std::vector<std::string>& fields, const std::array<int, ColumnCount>& at,
                           int column) const {
    static const std::string none;
    if (at[column] < 0) return none;
    if (at[column] >= static_cast<int>(fields.size())) Fail(std::string("no ") + ColumnNames[column].data() + " field");
    const std::string& field = fields[at[column]];
    if (field.empty() && Required(column)) Fail(std::string("the ") + ColumnNames[column].data() + " field is empty");
    return field;
  }

  double Number(const std::string& field, int column, double lowest, double highest, const char* unit) const {
    double value = 0;
    if (!ParseNumber(field, value)) Fail(std::string(ColumnNames[column]) + " \"" + field + "\" is not a number");
    if (!(value >= lowest && value <= highest)) {
      Fail(std::string(ColumnNames[column]) + " " + field + " is beyond " + Compact(lowest) + " to " +
           Compact(highest) + " " + unit);
    }
    return value;
  }

 private:
  static std::string Compact(double value) {
    char text[32];
    std::snprintf(text, sizeof text, "%g", value);
    return text;
  }
  const std::string& file_;
  int line_;
};

Timing ReadTiming(const std::string& line, int number, char separator, const std::array<int, ColumnCount>& at,
                  const std::string& file, UtcTime& time) {
  const LineReader read(file, number);
  const std::vector<std::string> fields = Fields(line, separator);
  Timing timing;
  timing.line = number;
  timing.text = line;
  timing.site = read.Field(fields, at, Site);
  timing.east_longitude_deg = read.Number(read.Field(fields, at, Longitude), Longitude, -MaxLongitudeDeg,
                                          MaxLongitudeDeg, "degrees");
  timing.latitude_deg =
      read.Number(read.Field(fields, at, Latitude), Latitude, -MaxLatitudeDeg, MaxLatitudeDeg, "degrees");
  timing.height_m = read.Number(read.Field(fields, at, Height), Height, LowestM, HighestM, "m");
  const std::string& contact = read.Field(fields, at, Contact);
  const std::optional<int> which = ParseContact(contact);
  if (!which) read.Fail("contact \"" + contact + "\" is none of 1 to 4 (C1 to C4, I to IV)");
  timing.contact = *which;
  const std::string& utc = read.Field(fields, at, Utc);
  const std::optional<UtcTime> parsed = ParseUtc(utc);
  if (!parsed) read.Fail("utc \"" + utc + "\" is no time such as 2004-06-08T05:20:07.4Z");
  time = *parsed;
  if (TransitOfDate(time) == 0)
    read.Fail("utc " + utc + " falls on no day of a transit (2004-06-08, 2012-06-05 and 06)");
  const std::string& sigma = read.Field(fields, at, Sigma);
  if (!sigma.empty()) timing.sigma_s = read.Number(sigma, Sigma, 1e-3, MaxSigmaS, "s");
  return timing;
}

}  // namespace

ephemeris::Transit TransitOfYear(int year) {
  return year == 2004 ? ephemeris::Transit2004() : ephemeris::Transit2012();
}

std::string UtcText(const ephemeris::Transit& transit, double t_min) {
  const auto tenths = static_cast<long long>(std::llround((transit.hour_utc * 60 + t_min) * 600));
  const long long day = tenths >= 0 ? tenths / 864000 : -((-tenths + 863999) / 864000);
  const long long of_day = tenths - day * 864000;
  int y = 0, m = 0, d = 0;
  CivilFromDays(DaysFromCivil(transit.year, transit.month, transit.day) + day, y, m, d);
  char text[40];
  std::snprintf(text, sizeof text, "%04d-%02d-%02dT%02lld:%02lld:%02lld.%lldZ", y, m, d, of_day / 36000,
                of_day / 600 % 60, of_day / 10 % 60, of_day % 10);
  return text;
}

TimingError::TimingError(const std::string& file, int line, const std::string& text)
    : std::runtime_error(file + ": " + (line > 0 ? "line " + std::to_string(line) + ": " : "") + text),
      File(file), Line(line), Text(text) {}

bool IsTimingHeader(std::string_view line) {
  if (line.starts_with("\xEF\xBB\xBF")) line.remove_prefix(3);
  const std::array<int, ColumnCount> at = ColumnsOf(line);
  for (int column = 0; column < ColumnCount; ++column) {
    if (column != Height && Required(column) && at[column] < 0) return false;
  }
  return true;
}

TimingFile ParseTimings(const std::vector<std::string>& lines, const std::string& name) {
  TimingFile file;
  file.name = name;
  std::size_t i = 0;
  while (i < lines.size() && IsComment(lines[i])) ++i;
  if (i == lines.size()) throw TimingError(name, 0, "no header line and no timings: the file is empty");
  std::string header = lines[i];
  if (header.starts_with("\xEF\xBB\xBF")) header.erase(0, 3);
  const std::array<int, ColumnCount> at = ColumnsOf(header);
  for (int column = 0; column < ColumnCount; ++column) {
    if (Required(column) && at[column] < 0) {
      throw TimingError(name, static_cast<int>(i) + 1,
                        std::string("the header names no column \"") + ColumnNames[column].data() +
                            "\" (it needs site, longitude, latitude, height_m, contact, utc)");
    }
  }
  const char separator = SeparatorOf(header);
  for (++i; i < lines.size(); ++i) {
    if (IsComment(lines[i])) continue;
    const int number = static_cast<int>(i) + 1;
    UtcTime time{};
    Timing timing = ReadTiming(lines[i], number, separator, at, name, time);
    const int year = TransitOfDate(time);
    if (file.year != 0 && year != file.year) {
      throw TimingError(name, number, "a timing of the " + std::to_string(year) + " transit in a file of the " +
                                          std::to_string(file.year) + " one: one file holds one transit");
    }
    file.year = year;
    timing.t_min = MinutesFromTimeZero(time, TransitOfYear(year));
    file.timings.push_back(std::move(timing));
  }
  if (file.timings.empty()) throw TimingError(name, 0, "a header without timings");
  return file;
}

}  // namespace contacts
