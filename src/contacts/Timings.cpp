/*
 * Turns the text lines of one contact-timing file into a TimingFile, and writes transits and times
 * back as text for messages. The first line that is neither blank nor a comment fixes the
 * separator and the place of each column; the lines after it are split, checked field by field and
 * turned into minutes from the time zero of a transit. The first timing's date chooses that
 * transit, and later timings must fall in the same one. Anything unreadable stops the reading with
 * a TimingError naming the file and, where there is one, the line. Finish comes after the last
 * line, since mixed units in the stated errors show up only across the whole file.
 */
#include "contacts/Timings.h"

#include <algorithm>
#include <array>
#include <cctype>
#include <cmath>
#include <cstdio>
#include <optional>

#include "astro/Astro.h"
#include "astro/Words.h"
#include "ephemeris/Planets.h"
#include "fit/Statistics.h"

namespace contacts {

// Half a million timings take 28 MB, whatever their lines held.
static_assert(sizeof(Timing) <= 56, "a timing stays a few dozen bytes");

namespace {

// The values index ColumnNames and the vectors made by ColumnsOf, so both lists must keep the same
// order, with ColumnCount last.
enum Column { Site, Longitude, Latitude, Height, Contact, Utc, Sigma, PlanetColumn, ColumnCount };
constexpr std::array<std::string_view, ColumnCount> ColumnNames = {"site",    "longitude", "latitude", "height_m",
                                                                   "contact", "utc",       "sigma_s",  "planet"};
// A required column must stand in the header and be filled on each data line; the others may be
// missing in either place.
constexpr bool Required(int column) { return column != Sigma && column != PlanetColumn; }

// 360 degrees either way admits both longitudes counted from -180 to 180 and those counted from 0
// to 360; the value is stored as written, without being folded into one range.
constexpr double MaxLongitudeDeg = 360, MaxLatitudeDeg = 90;
constexpr double LowestM = -500, HighestM = 100000;  // a dry lake bed to a balloon
// Being above zero, this also keeps the ratios in CheckStatedErrors from dividing by zero.
constexpr double MinSigmaS = 1e-3;
constexpr std::string_view ByteOrderMark = "\xEF\xBB\xBF";

// Stated errors in two groups this far apart or more (the largest step between neighbouring
// values)...
constexpr double GroupGap = 10;
// ...whose typical values stand about 60 times apart, the smaller below a second (no contact
// is timed so well), are seconds and minutes side by side.
constexpr double MinutesRatioLow = 40, MinutesRatioHigh = 90;
// Compared with the largest value of the smaller group, so that whole group must lie below it.
constexpr double FinestContactS = 1;
constexpr std::size_t LinesNamed = 6;

// Left in place, the mark would become part of the first column's name, which would then match
// nothing in ColumnNames.
std::string_view WithoutByteOrderMark(std::string_view line) {
  if (line.starts_with(ByteOrderMark)) line.remove_prefix(ByteOrderMark.size());
  return line;
}

// The fields of a line: separated by `separator`; a field in double quotes may hold it (and
// "" stands for one quote). Fields lose surrounding blanks.
std::vector<std::string> Fields(std::string_view line, char separator) {
  // One field exists from the start, so an empty line gives one empty field, and a separator at
  // the end of a line gives an empty last field.
  std::vector<std::string> fields(1);
  bool quoted = false;
  for (std::size_t i = 0; i < line.size(); ++i) {
    const char c = line[i];
    if (quoted) {
      // The doubled quote has to be tested before the closing one: "a ""b""" yields a "b", where
      // the other order would end the field at the first inner quote.
      if (c == '"' && i + 1 < line.size() && line[i + 1] == '"') {
        fields.back() += '"';
        ++i;
      } else if (c == '"') {
        quoted = false;
      } else {
        fields.back() += c;
      }
    } else if (c == '"' && WithoutBlanks(fields.back()).empty()) {
      // A quote opens a quoted field only when nothing but blanks came before it, and those blanks
      // are dropped. Later in a field it is an ordinary character, so 5" keeps its quote.
      fields.back().clear();
      quoted = true;
    } else if (c == separator) {
      fields.emplace_back();
    } else {
      fields.back() += c;
    }
  }
  // Trimming comes after the quotes are gone, so blanks just inside them are lost as well.
  for (std::string& field : fields) field = std::string(WithoutBlanks(field));
  return fields;
}

// Where each column stands in the header's fields, -1 where it is not.
std::vector<int> ColumnsOf(std::string_view header, char separator) {
  std::vector<int> at(ColumnCount, -1);
  const std::vector<std::string> names = Fields(header, separator);
  for (std::size_t i = 0; i < names.size(); ++i) {
    const auto known = std::find(ColumnNames.begin(), ColumnNames.end(), LowerCase(names[i]));
    // When a header repeats a name, the first one counts; names not in ColumnNames are passed
    // over.
    if (known != ColumnNames.end() && at[known - ColumnNames.begin()] < 0)
      at[known - ColumnNames.begin()] = static_cast<int>(i);
  }
  return at;
}

// The separator of a header: the one of tab, semicolon and comma that finds the most of the
// columns (a tab first, then a semicolon, where they find as many).
char SeparatorOf(std::string_view header) {
  // Each candidate is tried on the whole header. For
  // "site,longitude,latitude,height_m,contact,utc" a tab and a semicolon each give one long field
  // that matches no column, so both score 0, and the comma scores 6. The strict comparison below
  // keeps the earlier candidate on a tie.
  char best = ',';
  int most = -1;
  for (const char separator : {'\t', ';', ','}) {
    const std::vector<int> at = ColumnsOf(header, separator);
    const int known = static_cast<int>(std::count_if(at.begin(), at.end(), [](int i) { return i >= 0; }));
    if (known > most) best = separator, most = known;
  }
  return best;
}

// Days from 1970-01-01 to a date of the proleptic Gregorian calendar.
long long DaysFromCivil(int y, int m, int d) {
  // Years are counted from March, which puts the leap day at the end and makes month lengths
  // follow one formula. For 1970-01-01 the year becomes 1969, so era is 4, yoe 369, doy 306 and
  // doe 135080; 4 * 146097 + 135080 is 719468, and the result is 0.
  y -= m <= 2;
  const long long era = (y >= 0 ? y : y - 399) / 400;
  const long long yoe = y - era * 400;
  const long long doy = (153 * (m + (m > 2 ? -3 : 9)) + 2) / 5 + d - 1;
  const long long doe = yoe * 365 + yoe / 4 - yoe / 100 + doy;
  return era * 146097 + doe - 719468;
}

// The date of a day count from 1970-01-01.
void CivilFromDays(long long z, int& y, int& m, int& d) {
  // Undoes DaysFromCivil step by step. Day 0 gives era 4, doe 135080, yoe 369, doy 306 and mp 10,
  // hence d = 1, m = 1 and, with the year moved back from its March start, y = 1970.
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

// A whole number of exactly `digits` digits at text[at].
std::optional<int> Digits(std::string_view text, std::size_t at, std::size_t digits) {
  // Text that is too short gives no value instead of a read past its end, which lets ParseUtc ask
  // for fixed positions before it knows the length. Signs and blanks are refused too.
  if (at + digits > text.size()) return std::nullopt;
  int value = 0;
  for (std::size_t i = at; i < at + digits; ++i) {
    if (!std::isdigit(static_cast<unsigned char>(text[i]))) return std::nullopt;
    value = value * 10 + (text[i] - '0');
  }
  return value;
}

// A number as the file writes it; where fields are not separated by commas, a decimal comma
// stands for the point.
bool ReadNumber(std::string_view text, bool decimalComma, double& value) {
  // Only a lone comma with no point beside it is taken as decimal: "19,8207" becomes 19.8207,
  // while "1,234.5" and "1,2,3" go to ParseNumber as they stand.
  const std::size_t comma = text.find(',');
  if (!decimalComma || comma == std::string_view::npos || text.find_first_of(".,", comma + 1) != std::string_view::npos ||
      text.find('.') != std::string_view::npos) {
    return ParseNumber(text, value);
  }
  std::string point(text);
  point[comma] = '.';
  return ParseNumber(point, value);
}

// Case does not matter: "II", "c2" and "2" all give 2. Empty text matches nothing.
std::optional<int> ParseContact(std::string_view text) {
  const std::string lower = LowerCase(text);
  static constexpr std::array<std::array<std::string_view, 3>, 4> names = {
      {{"1", "c1", "i"}, {"2", "c2", "ii"}, {"3", "c3", "iii"}, {"4", "c4", "iv"}}};
  for (int contact = 0; contact < 4; ++contact) {
    if (std::find(names[contact].begin(), names[contact].end(), lower) != names[contact].end()) return contact + 1;
  }
  return std::nullopt;
}

// Six significant digits at most, without trailing zeros, so limits appear in messages as 0.001 or
// 100000.
std::string Compact(double value) {
  char text[32];
  std::snprintf(text, sizeof text, "%g", value);
  return text;
}

// One data line's fields, read into a timing's values; throws for anything it cannot take.
class LineReader {
 public:
  LineReader(const std::string& file, int line, const std::vector<std::string>& fields, const std::vector<int>& at,
             char separator)
      : file_(file), line_(line), fields_(fields), at_(at), decimal_comma_(separator != ',') {}

  [[noreturn]] void Fail(const std::string& text) const { throw TimingError(file_, line_, text); }

  // A column absent from the header reads as empty text, as does an optional one that a short line
  // does not reach. A required field that is missing or empty throws, so callers need to test only
  // optional fields for emptiness.
  const std::string& Field(int column) const {
    static const std::string none;
    if (at_[column] < 0) return none;
    if (at_[column] >= static_cast<int>(fields_.size())) {
      if (!Required(column)) return none;
      Fail(std::string("no ") + ColumnNames[column].data() + " field");
    }
    const std::string& field = fields_[at_[column]];
    if (field.empty() && Required(column)) Fail(std::string("the ") + ColumnNames[column].data() + " field is empty");
    return field;
  }

  double Number(int column, double lowest, double highest, const char* unit) const {
    const std::string& field = Field(column);
    double value = 0;
    if (!ReadNumber(field, decimal_comma_, value))
      Fail(std::string(ColumnNames[column]) + " \"" + field + "\" is not a number");
    // Written as a negated "inside" test so that a NaN, for which both comparisons are false, is
    // refused as well.
    if (!(value >= lowest && value <= highest)) {
      Fail(std::string(ColumnNames[column]) + " " + field + " is beyond " + Compact(lowest) + " to " +
           Compact(highest) + " " + unit);
    }
    return value;
  }

 private:
  // The references belong to the caller, so a reader must not outlive the line it was made for.
  const std::string& file_;
  int line_;
  const std::vector<std::string>& fields_;
  const std::vector<int>& at_;
  bool decimal_comma_;
};

// Takes its own copy because it sorts; beyond LinesNamed entries the rest become " ...".
std::string LineList(std::vector<int> lines) {
  std::sort(lines.begin(), lines.end());
  std::string text = lines.size() == 1 ? "line " : "lines ";
  for (std::size_t i = 0; i < lines.size() && i < LinesNamed; ++i) text += (i == 0 ? "" : ", ") + std::to_string(lines[i]);
  if (lines.size() > LinesNamed) text += " ...";
  return text;
}

// Stated errors that fall into two groups about 60 times apart, the smaller finer than any
// contact is timed: minutes written for seconds on some lines.
void CheckStatedErrors(const TimingFile& file) {
  // Timings without a stated error take part with the default of 2 s. For 0.03, 0.03, 0.05, 2, 2
  // and 3 the widest step is 2 / 0.05 = 40, before index 3; the medians 0.03 and 2 stand about 67
  // times apart, so the first three lines are reported.
  std::vector<std::pair<double, int>> sigmas;  // value, line
  for (const Timing& t : file.timings) sigmas.emplace_back(t.sigma_s, t.line);
  std::sort(sigmas.begin(), sigmas.end());
  std::size_t split = 0;
  double gap = 1;
  for (std::size_t i = 1; i < sigmas.size(); ++i) {
    const double ratio = sigmas[i].first / sigmas[i - 1].first;
    if (ratio > gap) gap = ratio, split = i;
  }
  // With fewer than two values, or all of them equal, gap is still 1 and split still 0. The gap
  // test must therefore come first, as sigmas[split - 1] would then be out of range.
  if (gap < GroupGap || !(sigmas[split - 1].first < FinestContactS)) return;
  std::vector<double> small, large;
  std::vector<int> lines;
  for (std::size_t i = 0; i < sigmas.size(); ++i) {
    (i < split ? small : large).push_back(sigmas[i].first);
    if (i < split) lines.push_back(sigmas[i].second);
  }
  // Medians stand for the groups, so one stray value at an edge does not decide whether the factor
  // looks like 60.
  const double ratio = fit::Median(large) / fit::Median(small);
  if (ratio < MinutesRatioLow || ratio > MinutesRatioHigh) return;
  throw TimingError(file.name, 0,
                    LineList(lines) + ": sigma_s " + Compact(small.front()) +
                        (small.front() == small.back() ? "" : " to " + Compact(small.back())) + ", about " +
                        Compact(std::round(ratio)) + " times below the " + Compact(large.front()) +
                        (large.front() == large.back() ? "" : " to " + Compact(large.back())) + " s of the other " +
                        std::to_string(large.size()) + (large.size() == 1 ? " timing" : " timings") +
                        ": minutes and seconds mixed? sigma_s is in seconds");
}

}  // namespace

// The seconds can reach past 86400 when the time is a leap second at the end of the day.
struct UtcTime {
  int year, month, day;
  double seconds_of_day;
};

namespace {

// "2004-06-08T05:20:07.4Z": date, T (or a blank), hours, minutes, seconds with an optional
// fraction (after a point or, as ISO 8601 allows, a comma), an optional Z.
std::optional<UtcTime> ParseUtc(std::string_view text) {
  if (!text.empty() && (text.back() == 'Z' || text.back() == 'z')) text.remove_suffix(1);
  // The layout is fixed, so each part is read at its own offset and needs its leading zeros. The
  // size test below comes before the separators are indexed, which keeps text[16] and the seconds
  // within the text.
  const auto year = Digits(text, 0, 4), month = Digits(text, 5, 2), day = Digits(text, 8, 2);
  const auto hour = Digits(text, 11, 2), minute = Digits(text, 14, 2);
  if (!year || !month || !day || !hour || !minute || text.size() < 19 || text[4] != '-' || text[7] != '-' ||
      (text[10] != 'T' && text[10] != 't' && text[10] != ' ') || text[13] != ':' || text[16] != ':')
    return std::nullopt;
  const std::string_view seconds_text = text.substr(17);
  // Seconds go through the general number reader, so a sign or an exponent, as in "1e1", is turned
  // away here first.
  if (!std::isdigit(static_cast<unsigned char>(seconds_text.front())) ||
      seconds_text.find_first_of("eE+-") != std::string_view::npos)
    return std::nullopt;
  double seconds = 0;
  // A decimal comma is accepted whatever the file's separator; in a comma-separated file it has to
  // arrive inside quotes.
  if (!ReadNumber(seconds_text, true, seconds)) return std::nullopt;
  // Seconds up to just below 61 leave room for a leap second: 23:59:60.5 gives 86400.5 seconds of
  // the day.
  if (!ephemeris::ValidDate({*year, *month, *day}) || *hour > 23 || *minute > 59 ||
      !(seconds < 61))
    return std::nullopt;
  return UtcTime{*year, *month, *day, *hour * 3600.0 + *minute * 60.0 + seconds};
}

// Negative before time zero. Were time zero 01:30 on 2012-06-06, then 2012-06-05T22:10:17.4 would
// give -1440 + 1330.29 - 90 = -199.71 minutes.
double MinutesFromTimeZero(const UtcTime& time, const ephemeris::Transit& transit) {
  const long long days = DaysFromCivil(time.year, time.month, time.day) -
                         DaysFromCivil(transit.year, transit.month, transit.day);
  return static_cast<double>(days) * 1440 + time.seconds_of_day / 60 - transit.hour_utc * 60;
}

// Whether a time falls in a transit's window, widened by the reach of a clock off UTC.
bool Holds(const ephemeris::GeocentricTransit& transit, const UtcTime& time) {
  // Both ends count as inside, each moved outwards by 850 minutes.
  const double t = MinutesFromTimeZero(time, transit.transit);
  return t >= transit.transit.window_from_min - ClockReachMin && t <= transit.transit.window_to_min + ClockReachMin;
}

}  // namespace

std::string TransitText(const ephemeris::GeocentricTransit& transit) {
  return "the transit of " + std::string(ephemeris::PlanetName(transit.transit.planet)) + " of " +
         ephemeris::DateText(transit.date);
}

// Compares planet and date instead of addresses, because the file keeps its own copy of a transit
// found by a search.
bool SameTransit(const ephemeris::GeocentricTransit& a, const ephemeris::GeocentricTransit& b) {
  return a.transit.planet == b.transit.planet && a.date == b.date;
}

std::string UtcText(const ephemeris::Transit& transit, double t_min) {
  // Rounding to whole tenths before splitting lets a carry run through: 59.96 seconds become 00.0
  // of the next minute, and at midnight the date moves too.
  const auto tenths = static_cast<long long>(std::llround((transit.hour_utc * 60 + t_min) * 600));
  // Division rounds towards zero, so negative counts are floored by hand: -1 tenth gives day -1
  // and of_day 863999, which is 23:59:59.9 of the day before.
  const long long day = tenths >= 0 ? tenths / 864000 : -((-tenths + 863999) / 864000);
  const long long of_day = tenths - day * 864000;
  int y = 0, m = 0, d = 0;
  CivilFromDays(DaysFromCivil(transit.year, transit.month, transit.day) + day, y, m, d);
  char text[40];
  std::snprintf(text, sizeof text, "%04d-%02d-%02dT%02lld:%02lld:%02lld.%lldZ", y, m, d, of_day / 36000,
                of_day / 600 % 60, of_day / 10 % 60, of_day % 10);
  return text;
}

// A line of 0 means the file as a whole and is left out of the message.
TimingError::TimingError(const std::string& file, int line, const std::string& text)
    : std::runtime_error(file + ": " + (line > 0 ? "line " + std::to_string(line) + ": " : "") + text),
      File(file), Line(line), Text(text) {}

// Leading separators are skipped before the '#' is looked for, so ",,# note" is a comment too. The
// mark is removed here as well because callers may pass a raw first line.
bool IsCommentLine(std::string_view line) {
  // A spreadsheet writes an empty row as its separators alone.
  line = WithoutByteOrderMark(line);
  const std::size_t first = line.find_first_not_of(" \t\r,;");
  return first == std::string_view::npos || line[first] == '#';
}

// More lenient than ReadHeader about one column: a header lacking just height_m passes here, but
// ReadHeader refuses it and names the column.
bool IsTimingHeader(std::string_view line) {
  line = WithoutByteOrderMark(line);
  const std::vector<int> at = ColumnsOf(line, SeparatorOf(line));
  for (int column = 0; column < ColumnCount; ++column) {
    if (column != Height && Required(column) && at[column] < 0) return false;
  }
  return true;
}

TimingReader::TimingReader(std::string name) { file_.name = std::move(name); }

void TimingReader::Read(std::string_view line) {
  // Comments and blank lines are counted too, so the numbers in messages and in Timing::line are
  // those of the file itself.
  ++line_;
  if (line_ == 1) line = WithoutByteOrderMark(line);
  if (IsCommentLine(line)) return;
  if (!header_read_) {
    ReadHeader(line);
  } else {
    ReadTiming(line);
  }
}

void TimingReader::ReadHeader(std::string_view header) {
  // Separator and column places are settled once here and used for each later line; the separator
  // also decides whether numbers may have a decimal comma.
  separator_ = SeparatorOf(header);
  at_ = ColumnsOf(header, separator_);
  for (int column = 0; column < ColumnCount; ++column) {
    if (Required(column) && at_[column] < 0) {
      throw TimingError(file_.name, line_,
                        std::string("the header names no column \"") + ColumnNames[column].data() +
                            "\" (it needs site, longitude, latitude, height_m, contact, utc)");
    }
  }
  header_read_ = true;
}

// Searches a year once and keeps the result, even an empty one. Inserting into a std::map does not
// move its other entries, so the pointers TransitOf collects stay valid when it asks for a second
// year.
const std::vector<ephemeris::GeocentricTransit>& TimingReader::TransitsOfYear(int year) {
  const auto known = transits_.find(year);
  if (known != transits_.end()) return known->second;
  ephemeris::TransitSearch search;
  search.from_year = search.to_year = year;
  return transits_[year] = ephemeris::FindTransits(search);
}

// The transit a timing's time falls in; the file's own where it has one already.
const ephemeris::GeocentricTransit& TimingReader::TransitOf(const UtcTime& time, const std::string& utc,
                                                            std::optional<ephemeris::Planet> planet) {
  // It always throws, and the code below relies on that: after the checks, holding has exactly one
  // entry.
  const auto fail = [this](const std::string& text) { throw TimingError(file_.name, line_, text); };
  const bool mine = !planet || planet == file_.transit.transit.planet;
  // The shortcut spares a search and also settles doubt: once the file has a transit, a timing
  // that falls in it and names no other planet belongs to it.
  if (transit_known_ && mine && Holds(file_.transit, time)) return file_.transit;
  const std::string none = "utc " + utc + " falls in no transit of " +
                           (planet ? std::string(ephemeris::PlanetName(*planet)) : std::string("Mercury or Venus"));
  // Tested before any search, so years outside the range are not searched.
  if (time.year < FirstTransitYear || time.year > LastTransitYear)
    fail(none + " (the years " + std::to_string(FirstTransitYear) + " to " + std::to_string(LastTransitYear) + ")");
  // A window reaches into the next or the last year only from its last or first days.
  std::vector<int> years{time.year};
  if (time.month == 1 && time.day <= 2 && time.year > FirstTransitYear) years.push_back(time.year - 1);
  if (time.month == 12 && time.day >= 30 && time.year < LastTransitYear) years.push_back(time.year + 1);
  std::vector<const ephemeris::GeocentricTransit*> holding, other_planet;
  for (const int year : years) {
    for (const ephemeris::GeocentricTransit& transit : TransitsOfYear(year)) {
      if (!Holds(transit, time)) continue;
      (planet && transit.transit.planet != *planet ? other_planet : holding).push_back(&transit);
    }
  }
  // Must precede the plain "no transit" failure, which would hide the likelier cause. Only a line
  // that names a planet can fill other_planet, so *planet holds a value here.
  if (holding.empty() && !other_planet.empty()) {
    fail(none + ": it falls in " + TransitText(*other_planet.front()) + ", and the column planet says " +
         std::string(ephemeris::PlanetWord(*planet)));
  }
  if (holding.empty()) fail(none + " (nor within " + Compact(std::round(ClockReachMin / 60)) + " hours of one)");
  // With no planet named, the widened windows of two transits may both hold the time.
  if (holding.size() > 1) {
    fail("utc " + utc + " falls in " + TransitText(*holding[0]) + " and in " + TransitText(*holding[1]) +
         ": the column planet says which");
  }
  if (transit_known_ && !SameTransit(*holding.front(), file_.transit)) {
    fail("a timing of " + TransitText(*holding.front()) + " in a file of " + TransitText(file_.transit) +
         ": one file holds one transit");
  }
  // Copied into the file, so the returned reference does not depend on the cache.
  if (!transit_known_) file_.transit = *holding.front();
  transit_known_ = true;
  return file_.transit;
}

// Values gather in a local Timing, and the site is entered only after the last check, so a line
// that throws adds neither a site nor a timing.
void TimingReader::ReadTiming(std::string_view line) {
  const std::vector<std::string> fields = Fields(line, separator_);
  const LineReader read(file_.name, line_, fields, at_, separator_);
  Timing timing;
  timing.line = line_;
  const std::string& site = read.Field(Site);
  timing.east_longitude_deg = read.Number(Longitude, -MaxLongitudeDeg, MaxLongitudeDeg, "degrees");
  timing.latitude_deg = read.Number(Latitude, -MaxLatitudeDeg, MaxLatitudeDeg, "degrees");
  timing.height_m = read.Number(Height, LowestM, HighestM, "m");
  const std::string& contact = read.Field(Contact);
  const std::optional<int> which = ParseContact(contact);
  if (!which) read.Fail("contact \"" + contact + "\" is none of 1 to 4 (C1 to C4, I to IV)");
  timing.contact = *which;
  std::optional<ephemeris::Planet> planet;
  if (const std::string& name = read.Field(PlanetColumn); !name.empty()) {
    planet = ephemeris::PlanetNamed(name);
    if (!planet) read.Fail("planet \"" + name + "\" is neither mercury nor venus");
  }
  const std::string& utc = read.Field(Utc);
  const std::optional<UtcTime> time = ParseUtc(utc);
  if (!time) read.Fail("utc \"" + utc + "\" is no time such as 2004-06-08T05:20:07.4Z");
  // The transit must be known first, because t_min counts from its time zero.
  timing.t_min = MinutesFromTimeZero(*time, TransitOf(*time, utc, planet).transit);
  if (const std::string& sigma = read.Field(Sigma); !sigma.empty()) {
    // The huge range leaves Number to check just that this is a finite number; the two tests below
    // then give messages that suit a stated error. An empty field skips all this and keeps the
    // default.
    timing.sigma_s = read.Number(Sigma, -1e300, 1e300, "s");
    if (!(timing.sigma_s >= MinSigmaS)) read.Fail("sigma_s " + sigma + " is no error: at least " + Compact(MinSigmaS) + " s");
    if (timing.sigma_s > MaxSigmaS) {
      read.Fail("sigma_s " + sigma + " is beyond 10 minutes (" + Compact(MaxSigmaS) +
                " s): minutes and seconds mixed? sigma_s is in seconds");
    }
  }
  // The index offered is the one a new name would get. If the name is already there, emplace keeps
  // the old entry, so sites A, B, A get 0, 1, 0. Names must match exactly, case included.
  const auto [entry, fresh] = site_index_.emplace(site, static_cast<std::uint32_t>(file_.sites.size()));
  if (fresh) file_.sites.push_back(site);
  timing.site = entry->second;
  file_.timings.push_back(timing);
}

TimingFile TimingReader::Finish() {
  if (!header_read_) throw TimingError(file_.name, 0, "no header line and no timings: the file is empty");
  if (file_.timings.empty()) throw TimingError(file_.name, 0, "a header without timings");
  // Needs at least one timing and the file's name, so it runs after the empty checks and before
  // the move.
  CheckStatedErrors(file_);
  site_index_.clear();
  TimingFile file = std::move(file_);
  // Gives the moved-from member a defined, empty state. The line count and the header and transit
  // flags are not reset, so a reader serves one file.
  file_ = {};
  return file;
}

TimingFile ParseTimings(const std::vector<std::string>& lines, const std::string& name) {
  TimingReader reader(name);
  for (const std::string& line : lines) reader.Read(line);
  return reader.Finish();
}

}  // namespace contacts
