#include "analysis/Tables.h"

#include <algorithm>
#include <cctype>
#include <charconv>
#include <cmath>
#include <cstdio>
#include <limits>
#include <numbers>
#include <optional>
#include <tuple>

#include "analysis/Precise.h"
#include "astro/Astro.h"
#include "platform/TextFile.h"

std::array<TTeilnehmer, 3> Sites;
TObservations ObsX{}, ObsY{}, ObsTime{}, ObsSatRA{}, ObsSatDec{}, ObsSatDist{};
bool BadFormat = false;
std::string BadFormatReason;
std::vector<std::string> TableWarnings;

namespace {

constexpr std::size_t ShortestObservationLine = 21;
constexpr double DegToRad = std::numbers::pi / 180;
constexpr double MaxLongitudeDeg = 360, MaxLatitudeDeg = 90;
constexpr double LowestSiteM = -500, HighestSiteM = 100000;  // a dry lake bed to a balloon
constexpr double MaxDistanceSr = 1.1;  // further from the Sun's centre than this is off the disk
constexpr double LowestSatelliteRe = 1.1, HighestSatelliteRe = 1000;
constexpr double TransitMarginMin = 30;  // before the first contact and after the last
// A line fit off the measurements' own by more than this is stale.
constexpr double StaleRmsSr = 0.01, StaleSlopeShare = 0.1;

// Where the parsers are, for messages: the file and the line number.
std::string CurrentFile;
int CurrentLine = 0;

// The remarks on each site's table, for its page.
std::array<TTableRemarks, 3> Remarks;
TTableRemarks* CurrentRemarks = nullptr;  // those of the table being read, if any

// Walks a line field by field; a field is the text up to the next tab, the last one the
// rest of the line.
class TFields {
 public:
  explicit TFields(std::string_view line) : rest_(line) {}

  std::string_view Next() {
    ++number_;
    const auto tab = rest_.find('\t');
    const std::string_view field = rest_.substr(0, tab);
    rest_.remove_prefix(tab == std::string_view::npos ? rest_.size() : tab + 1);
    return field;
  }
  void Skip(int count) {
    for (int i = 0; i < count; ++i) Next();
  }
  // The whole rest of the line, as the next field.
  std::string_view Rest() {
    ++number_;
    const std::string_view rest = rest_;
    rest_ = {};
    return rest;
  }
  int Number() const { return number_; }

 private:
  std::string_view rest_;
  int number_ = 0;
};

std::string Where(int fieldNumber) {
  return "line " + std::to_string(CurrentLine) + ", field " + std::to_string(fieldNumber);
}

void Warn(int fieldNumber, std::string_view shown, const char* what) {
  const std::string place = Where(fieldNumber);
  TableWarnings.push_back(CurrentFile + ": " + place + ": \"" + QuotedText(shown) + "\" " + what +
                          "; read as 0");
  if (CurrentRemarks != nullptr && CurrentRemarks->Unreadable++ == 0)
    CurrentRemarks->First = place + ": \"" + QuotedText(shown, 12) + "\"";
}

[[noreturn]] void Refuse(int fieldNumber, const std::string& text) {
  throw TTableError(CurrentFile, Where(fieldNumber), text);
}

// The same for a line read before, with the fields named in words.
[[noreturn]] void RefuseAt(int line, const std::string& fields, const std::string& text) {
  throw TTableError(CurrentFile, "line " + std::to_string(line) + ", " + fields, text);
}

std::string_view Trimmed(std::string_view text) {
  while (!text.empty() && text.front() == ' ') text.remove_prefix(1);
  while (!text.empty() && text.back() == ' ') text.remove_suffix(1);
  return text;
}

// ReadNumber, where a decimal comma also reads as the point: spreadsheets in many countries
// save numbers so ("4205,5", "2,5"), in every field of a semicolon-separated export.
TNumber ReadDecimal(std::string_view text, double& value) {
  const TNumber read = ReadNumber(text, value);
  const auto comma = text.find(',');
  if (read != TNumber::Invalid || comma == std::string_view::npos) return read;
  std::string withPoint(text);
  withPoint[comma] = '.';
  return ReadNumber(withPoint, value);
}

// A number in a field that must hold one: a decimal comma reads as a point; anything else is
// an error naming the field.
double StrictNumber(std::string_view field, int fieldNumber, const std::string& what, bool angle) {
  const std::string_view text = Trimmed(field);
  if (text.empty()) Refuse(fieldNumber, what + " is missing");
  double value = 0;
  const TNumber read = ReadDecimal(text, value);
  if (read == TNumber::TooLarge)
    Refuse(fieldNumber, "\"" + QuotedText(field) + "\" is not a finite " + (angle ? "angle" : "number"));
  if (read != TNumber::Valid) Refuse(fieldNumber, "\"" + QuotedText(field) + "\" is not a number for " + what);
  return value;
}

// A number field: empty reads as 0; a decimal comma, as spreadsheets in many locales save
// numbers, reads as a decimal point; anything else unreadable reads as 0 with a warning, but
// an angle beyond any number is an error. `shown` is the field as the file holds it.
double NumberField(std::string_view field, int fieldNumber, bool angle = false,
                   std::string_view shown = {}) {
  if (shown.empty()) shown = field;
  double value = 0;
  if (field.empty()) return 0;
  const TNumber read = ReadDecimal(field, value);
  if (read == TNumber::Valid) return value;
  if (read == TNumber::TooLarge && angle) Refuse(fieldNumber, "\"" + QuotedText(shown) + "\" is not a finite angle");
  Warn(fieldNumber, shown, read == TNumber::TooLarge ? "is too large" : "is not a number");
  return 0;
}

double NextNumber(TFields& fields) {
  const std::string_view field = fields.Next();
  return NumberField(field, fields.Number());
}

// A longitude or latitude: the degrees written without sign (field `fieldNumber`) and the
// direction letter after them: `negative` (w, s) or `positive` (e, n), in either case. In
// radians, at most `limitDeg` degrees either way.
double PlaceAngle(std::string_view degreesField, std::string_view letterField, int fieldNumber, const char* name,
                  char negative, char positive, double limitDeg) {
  const std::string_view letter = Trimmed(letterField);
  const auto is = [&letter](char c) {
    return letter.size() == 1 && std::tolower(static_cast<unsigned char>(letter[0])) == c;
  };
  if (!is(negative) && !is(positive)) {
    Refuse(fieldNumber + 1, (letter.empty() ? std::string("the direction of the ") + name + " is missing"
                                            : "\"" + QuotedText(letterField) + "\" is no direction of a " + name) +
                                ": " + negative + " or " + positive);
  }
  const std::string_view degrees = Trimmed(degreesField);
  if (degrees.starts_with('-')) {
    Refuse(fieldNumber, "\"" + QuotedText(degreesField) + "\" carries a sign beside the direction \"" +
                            std::string(letter) + "\": the letter gives the sign");
  }
  const double value = (is(negative) ? -1 : 1) * StrictNumber(degrees, fieldNumber, std::string("the ") + name, true);
  if (std::fabs(value) > limitDeg) {
    Refuse(fieldNumber, std::string("the ") + name + " " + CompactNumber(value) + " degrees is beyond " +
                            CompactNumber(limitDeg));
  }
  return value * DegToRad;
}

// A site's height: a number of metres or, with "km", kilometres; none means sea level.
double HeightField(std::string_view field, int fieldNumber) {
  std::string_view text = Trimmed(field);
  if (text.empty()) return 0;
  double unit = 1;
  if (text.ends_with("km")) {
    unit = 1000;
    text.remove_suffix(2);
  } else if (text.ends_with('m')) {
    text.remove_suffix(1);
  }
  double value = 0;
  if (ReadDecimal(Trimmed(text), value) != TNumber::Valid)
    Refuse(fieldNumber, "\"" + QuotedText(field) + "\" is no height: a number of m or km");
  const double metres = value * unit;
  if (!(metres >= LowestSiteM && metres <= HighestSiteM)) {
    Refuse(fieldNumber, "the height " + CompactNumber(metres) + " m is beyond " + CompactNumber(LowestSiteM) +
                            " m to " + CompactNumber(HighestSiteM / 1000) + " km");
  }
  return metres;
}

// The air's conditions in a field of the site line: a temperature such as "12 C" or a
// pressure such as "885 hPa", told apart by the unit. Empty fields say nothing.
void ReadCondition(std::string_view field, int fieldNumber, TTeilnehmer& site) {
  std::string_view text = field;
  while (!text.empty() && text.back() == ' ') text.remove_suffix(1);
  if (text.empty()) return;
  struct TUnit {
    std::string_view Name;
    double Lowest, Highest;  // what the air of an observing site can be
    std::optional<double> TTeilnehmer::*Value;
  };
  static constexpr TUnit Units[] = {{"hPa", 100, 1100, &TTeilnehmer::PressureHpa},
                                    {"\u00B0C", -90, 60, &TTeilnehmer::TemperatureC},
                                    {"C", -90, 60, &TTeilnehmer::TemperatureC}};
  for (const TUnit& unit : Units) {
    if (!text.ends_with(unit.Name)) continue;
    std::string_view number = text.substr(0, text.size() - unit.Name.size());
    while (!number.empty() && number.back() == ' ') number.remove_suffix(1);
    double value = 0;
    if (ReadDecimal(number, value) != TNumber::Valid || value < unit.Lowest || value > unit.Highest) {
      Refuse(fieldNumber, "\"" + QuotedText(field) + "\" is no " +
                              (unit.Value == &TTeilnehmer::PressureHpa ? "pressure" : "temperature") +
                              " of the air (" + CompactNumber(unit.Lowest) + " to " + CompactNumber(unit.Highest) +
                              " " + std::string(unit.Name) + ")");
    }
    site.*unit.Value = value;
    return;
  }
  Refuse(fieldNumber, "\"" + QuotedText(field) +
                          "\" is neither a temperature (such as \"12 C\") nor a pressure (such as \"885 hPa\")");
}

// A line of a spreadsheet saved as comma- or semicolon-separated text, in the tab-separated
// form: fields in double quotes may hold the separator ("" stands for a quote).
std::string WithTabs(std::string_view line, char separator) {
  std::string result;
  bool quoted = false, fieldStart = true;
  for (std::size_t i = 0; i < line.size(); ++i) {
    const char c = line[i];
    if (quoted) {
      if (c == '"' && i + 1 < line.size() && line[i + 1] == '"') {
        result += '"';
        ++i;
      } else if (c == '"') {
        quoted = false;
      } else {
        result += c;
      }
      continue;
    }
    if (c == '"' && fieldStart) {
      quoted = true;
    } else if (c == separator) {
      result += '\t';
      fieldStart = true;
      continue;
    } else {
      result += c;
    }
    fieldStart = false;
  }
  return result;
}

// The separator of a site line that holds no tab: ';' (which goes with decimal commas) or
// ','; 0 for neither.
char SpreadsheetSeparator(std::string_view line) {
  if (line.find(';') != std::string_view::npos) return ';';
  if (line.find(',') != std::string_view::npos) return ',';
  return 0;
}

// What separates the fields of a line that is none of ours, for the message.
std::string SeparatorFound(std::string_view line) {
  std::array<int, 256> counts{};
  for (const char c : line) {
    const auto u = static_cast<unsigned char>(c);
    if (u > 0x7F || std::isalnum(u) || std::string_view(".-+\"'").find(c) != std::string_view::npos) continue;
    ++counts[u];
  }
  const auto most = std::max_element(counts.begin(), counts.end()) - counts.begin();
  if (counts[most] == 0) return "nothing";
  if (most == ' ') return "blanks";
  return "\"" + QuotedText(std::string(1, static_cast<char>(most))) + "\"";
}

// The table's lines as the parsers take them: numbered for messages, whole however long (the
// file's size is bounded), and from a spreadsheet's comma- or semicolon-separated text
// turned into tab-separated form once its separator is known.
class TTableLines {
 public:
  explicit TTableLines(platform::TextFile& file) : file_(file) {}

  // Reads on until `line` holds line number `target`; false when the file ends before it.
  bool UpTo(std::string& line, int target) {
    while (CurrentLine < target) {
      ++CurrentLine;
      if (!file_.ReadLine(line)) return false;
      sawTab_ = sawTab_ || line.find('\t') != std::string::npos;
      if (separator_ != '\t') line = WithTabs(line, separator_);
    }
    return true;
  }
  bool SawTab() const { return sawTab_; }
  void SetSeparator(char separator) { separator_ = separator; }
  char Separator() const { return separator_; }

 private:
  platform::TextFile& file_;
  bool sawTab_ = false;
  char separator_ = '\t';
};

std::string EndsAfter(int line, const char* before) {
  return "the table ends after line " + std::to_string(line) + ", before " + before;
}

// One observation line as read, before the table as a whole is judged.
struct TRow {
  int Line = 0;
  double X = 0, Y = 0, T = 0;
  bool TimeEmpty = false;
  // UT h, min and s of fields 2 to 4: minutes after 0 h UT where they give a clock time; none
  // where all three are empty, or where one is not, with the field and why (`UtField`).
  std::optional<double> UtMinutes;
  bool UtEmpty = true;
  int UtField = 0;
  std::string UtProblem;
  double Ra = 0, Dec = 0, Dist = 0;  // the satellite's place: radians, Earth radii
  bool Measured() const { return X * Y != 0; }  // a point on an axis was not measured
};

// UT h, min and s in fields 2 to 4: the hour a number, the minute and second numbers or
// empty (0), each within its clock's range ("24" h ends the day).
void ReadUt(TFields& fields, TRow& row) {
  static constexpr const char* Names[3] = {"hour", "minute", "second"};
  static constexpr double Highest[3] = {24, 59, 60};  // a leap second's 60 too
  static constexpr double Minutes[3] = {60, 1, 1.0 / 60};
  const auto problem = [&row](int field, std::string text) {
    if (row.UtField != 0) return;
    row.UtField = field;
    row.UtProblem = std::move(text);
  };
  double minutes = 0;
  bool hourGiven = false;
  for (int k = 0; k < 3; ++k) {
    const std::string_view field = Trimmed(fields.Next());
    if (field.empty()) continue;
    row.UtEmpty = false;
    hourGiven = hourGiven || k == 0;
    double part = 0;
    if (ReadDecimal(field, part) != TNumber::Valid) {
      problem(fields.Number(), "\"" + QuotedText(field) + "\" is not a number for the UT " + Names[k]);
    } else if (!(part >= 0 && (k == 0 ? part <= Highest[k] : part < Highest[k] + 1))) {
      problem(fields.Number(), std::string("the UT ") + Names[k] + " " + CompactNumber(part) + " is beyond 0 to " +
                                   CompactNumber(Highest[k]));
    }
    minutes += part * Minutes[k];
  }
  if (!row.UtEmpty && !hourGiven) problem(fields.Number() - 2, "the UT hour is missing");
  if (!row.UtEmpty && row.UtField == 0) row.UtMinutes = minutes;
}

// The satellite's place in fields 13 to 15; each must be a number within what an orbit gives.
void ReadSatelliteFields(TFields& fields, TRow& row) {
  const std::string_view ra = fields.Next();
  const double raDeg = StrictNumber(ra, fields.Number(), "the satellite's right ascension", true);
  if (std::fabs(raDeg) > MaxLongitudeDeg)
    Refuse(fields.Number(), "the satellite's right ascension " + CompactNumber(raDeg) + " degrees is beyond 360");
  const std::string_view dec = fields.Next();
  const double decDeg = StrictNumber(dec, fields.Number(), "the satellite's declination", true);
  if (std::fabs(decDeg) > MaxLatitudeDeg)
    Refuse(fields.Number(), "the satellite's declination " + CompactNumber(decDeg) + " degrees is beyond 90");
  const std::string_view dist = fields.Next();
  row.Dist = StrictNumber(dist, fields.Number(), "the satellite's distance", false);
  if (!(row.Dist >= LowestSatelliteRe && row.Dist <= HighestSatelliteRe)) {
    Refuse(fields.Number(), "the satellite's distance " + CompactNumber(row.Dist) + " Earth radii is beyond " +
                                CompactNumber(LowestSatelliteRe) + " to " + CompactNumber(HighestSatelliteRe));
  }
  row.Ra = raDeg * DegToRad;
  row.Dec = decDeg * DegToRad;
}

TRow ParseRow(std::string_view line, bool isSatellite) {
  TFields fields(line);
  TRow row;
  row.Line = CurrentLine;
  fields.Skip(1);
  ReadUt(fields, row);
  fields.Skip(1);
  row.X = NextNumber(fields);
  row.Y = NextNumber(fields);
  const std::string_view t = fields.Next();
  row.TimeEmpty = Trimmed(t).empty();
  row.T = NumberField(t, fields.Number());
  if (isSatellite) {
    fields.Skip(4);
    ReadSatelliteFields(fields, row);
  }
  return row;
}

// The site's observations from line 20 on; `line` holds line 20.
std::vector<TRow> ReadRows(TTableLines& lines, std::string& line, bool isSatellite, int siteIndex) {
  std::vector<TRow> rows;
  TTableRemarks& remarks = Remarks[siteIndex];
  while (line.size() >= ShortestObservationLine) {
    if (rows.size() < MaxObservations) {
      rows.push_back(ParseRow(line, isSatellite));
    } else {
      ++remarks.Ignored;
    }
    if (!lines.UpTo(line, CurrentLine + 1)) break;
  }
  if (remarks.Ignored > 0) {
    TableWarnings.push_back(CurrentFile + ": " + std::to_string(remarks.Ignored) +
                            " observations beyond the first " + std::to_string(MaxObservations) +
                            " were ignored");
  }
  return rows;
}

// A remark on the table as a whole: printed, and on the site's page. `normal`: what the template
// allows and the program did, a note; otherwise what may be wrong, a warning.
void Note(int siteIndex, const std::string& where, const std::string& text, const std::string& shortText,
          bool normal) {
  TableWarnings.push_back(CurrentFile + ": " + (normal ? "note: " : "") + (where.empty() ? "" : where + ": ") + text);
  (normal ? Remarks[siteIndex].Normal : Remarks[siteIndex].Notes).push_back(shortText);
}

std::string UtText(double t, double hourOfTimeZero) {
  const double minutes = std::fmod(std::fmod(hourOfTimeZero * 60 + t, 1440) + 1440, 1440);
  char text[16];
  std::snprintf(text, sizeof text, "%02d:%02d UT", static_cast<int>(minutes / 60), static_cast<int>(std::fmod(minutes, 60)));
  return text;
}

// Minutes after 0 h UT as a clock shows them, to the second: "22:30:00".
std::string ClockOf(double utMinutes) {
  const auto seconds = static_cast<long long>(std::llround(std::fmod(std::fmod(utMinutes, 1440) + 1440, 1440) * 60));
  char text[16];
  std::snprintf(text, sizeof text, "%02lld:%02lld:%02lld", seconds / 3600 % 24, seconds / 60 % 60, seconds % 60);
  return text;
}

// Minutes from time 0 for a UT clock time (minutes after 0 h), within half a day of time 0.
double FromTimeZero(double utMinutes, const TTransitWindow& window) {
  return std::remainder(utMinutes - window.HourOfTimeZero * 60, 1440);
}

// The time of a row whose field 8 is empty, from UT h, min and s; a row without either has no
// time at all.
void TimeFromUt(TRow& row, const TTransitWindow& window) {
  if (row.UtField != 0) {
    RefuseAt(row.Line, "field " + std::to_string(row.UtField),
             row.UtProblem + " (field 8 is empty: the time comes from UT h, min and s)");
  }
  if (!row.UtMinutes) {
    RefuseAt(row.Line, "field 8",
             "no time: t (field 8) is empty, and so are UT h, min and s (fields 2 to 4); give either");
  }
  row.T = FromTimeZero(*row.UtMinutes, window);
}

// Fields 2 to 4 and field 8 of a row that holds both tell the same instant, to half a minute;
// otherwise they contradict each other and neither can be trusted (t counted from the first
// photograph while fields 2 to 4 hold UT).
void CheckUtAgainstT(const TRow& row, const TTransitWindow& window) {
  constexpr double MaxApartMin = 0.5;
  if (!row.UtMinutes) return;
  const double apart = std::remainder(row.T - FromTimeZero(*row.UtMinutes, window), 1440);
  if (std::fabs(apart) <= MaxApartMin) return;
  const double hours = std::round(apart / 60);
  const std::string zero = ClockOf(window.HourOfTimeZero * 60) + " UT";
  std::string text = "UT h, min and s (fields 2 to 4) give " + ClockOf(*row.UtMinutes) + " UT, but t = " +
                     CompactNumber(row.T) + " minutes (field 8) is " + ClockOf(window.HourOfTimeZero * 60 + row.T) +
                     " UT: they are " + FixedText(std::fabs(apart), 1) +
                     " minutes apart. t counts the minutes from the table's time zero, " + zero +
                     ", not from the first observation";
  if (hours != 0 && std::fabs(apart - 60 * hours) <= MaxApartMin) {
    text += "; they differ by a whole " + std::string(std::fabs(hours) == 1 ? "hour" : "number of hours") +
            ": is one of them local time? both in UTC, please";
  }
  RefuseAt(row.Line, "fields 2 to 4 and 8", text);
}

// Where every row, a whole number of hours off, lies within the transit, the times were likely
// written in a zone's time: "the times look like UTC+2: give UTC" (or the zones that fit, where
// the rows are too few to tell). Empty where no such hour fits.
std::string LocalTimeHint(const std::vector<TRow>& rows, const TTransitWindow& window) {
  constexpr int MaxZoneHours = 14;
  std::vector<int> zones;
  for (int zone = -MaxZoneHours; zone <= MaxZoneHours; ++zone) {
    const bool fits = zone != 0 && std::all_of(rows.begin(), rows.end(), [&](const TRow& row) {
      const double t = row.T - 60.0 * zone;
      return t >= window.FirstContact && t <= window.LastContact;
    });
    if (fits) zones.push_back(zone);
  }
  const auto utc = [](int zone) { return "UTC" + std::string(zone > 0 ? "+" : "") + std::to_string(zone); };
  if (zones.empty()) return "";
  if (zones.size() == 1) return "; the times look like " + utc(zones.front()) + ": give UTC";
  return "; the times look like a zone's time, " + utc(zones.front()) + " to " + utc(zones.back()) + ": give UTC";
}

// The times of the rows: field 8, or where it is empty UT h, min and s; each within the
// transit, and where a row gives both, the two the same.
void SetTimes(std::vector<TRow>& rows, const TTableTransit& transit, int siteIndex) {
  const TTransitWindow window = TransitWindow(transit);
  const char* const from = IsKnownTransit(transit) ? "anywhere on the Earth" : "anywhere on the Earth or in geosynchronous orbit";
  int computed = 0;
  for (TRow& row : rows) {
    if (row.TimeEmpty) {
      TimeFromUt(row, window);
      ++computed;
    } else {
      CheckUtAgainstT(row, window);
    }
  }
  for (const TRow& row : rows) {
    if (!(row.T >= window.FirstContact - TransitMarginMin && row.T <= window.LastContact + TransitMarginMin)) {
      RefuseAt(row.Line, row.TimeEmpty ? "fields 2 to 4" : "field 8",
               "the time " + CompactNumber(row.T) + " minutes lies outside the transit (" +
                   UtText(window.FirstContact - TransitMarginMin, window.HourOfTimeZero) + " to " +
                   UtText(window.LastContact + TransitMarginMin, window.HourOfTimeZero) +
                   ": 30 minutes before its first contact and after its last, seen from " + from + ")" +
                   LocalTimeHint(rows, window));
    }
  }
  if (computed > 0) {
    Note(siteIndex, "field 8",
         "the time is empty in " + std::to_string(computed) + " observations: computed from UT h, min and s (fields 2 to 4)",
         std::to_string(computed) + " times computed from UT h, min, s", true);
  }
}

// Every measured position on the solar disk, or just beyond its edge.
void CheckPositions(const std::vector<TRow>& rows) {
  for (const TRow& row : rows) {
    const double distance = std::hypot(row.X, row.Y);
    if (row.Measured() && !(distance <= MaxDistanceSr)) {
      RefuseAt(row.Line, "fields 6 and 7",
               "the position (" + CompactNumber(row.X) + ", " + CompactNumber(row.Y) + ") lies " +
                   CompactNumber(distance) + " solar radii from the Sun's centre, beyond " +
                   CompactNumber(MaxDistanceSr) + ": not on the disk");
    }
  }
}

// The satellite's distance model of line 15 over the observed span: within what an orbit
// gives, or the comparison's satellite stands nowhere.
void CheckDistanceModel(const TTeilnehmer& site, double from, double to) {
  for (const double t : {from, to}) {
    const double distance = site.DistSlope * t + site.DistIntercept;
    if (!(distance >= LowestSatelliteRe && distance <= HighestSatelliteRe)) {
      RefuseAt(15, "fields 16 and 17",
               "the satellite's distance model gives " + CompactNumber(distance) + " Earth radii at " +
                   CompactNumber(t) + " minutes, beyond " + CompactNumber(LowestSatelliteRe) + " to " +
                   CompactNumber(HighestSatelliteRe));
    }
  }
}

// A straight line v = slope t + intercept through the measured rows, by least squares.
struct TLine {
  double Slope = 0, Intercept = 0;
  double At(double t) const { return Slope * t + Intercept; }
};

template <typename TValue>
std::optional<TLine> FitRows(const std::vector<TRow>& rows, TValue value) {
  double n = 0, st = 0, sv = 0, stt = 0, stv = 0;
  for (const TRow& row : rows) {
    if (!row.Measured()) continue;
    n += 1;
    st += row.T;
    sv += value(row);
    stt += row.T * row.T;
    stv += row.T * value(row);
  }
  const double d = n * stt - st * st;
  if (n < 2 || !(d > 0)) return std::nullopt;
  TLine line;
  line.Slope = (n * stv - st * sv) / d;
  line.Intercept = (sv - line.Slope * st) / n;
  return line;
}

// Line 15 when it holds no fit: the measurements' own, as the template makes it.
void FitLineItself(TTeilnehmer& site, const std::vector<TRow>& rows, int siteIndex) {
  const std::optional<TLine> x = FitRows(rows, [](const TRow& r) { return r.X; });
  const std::optional<TLine> y = FitRows(rows, [](const TRow& r) { return r.Y; });
  if (!x || !y) Refuse(6, "line 15 holds no line fit, and the observations give none (fewer than two times)");
  site.SlopeX = x->Slope, site.InterceptX = x->Intercept;
  site.SlopeY = y->Slope, site.InterceptY = y->Intercept;
  if (site.IsSatellite) {
    const std::optional<TLine> dist = FitRows(rows, [](const TRow& r) { return r.Dist; });
    site.DistSlope = dist->Slope, site.DistIntercept = dist->Intercept;
  }
  Note(siteIndex, "line 15", "no line fit: the program fitted the measurements itself (least squares of x and y against t)",
       "line 15 fitted from the measurements", true);
}

// Line 15 against the measurements' own fit: a fit made before the measurements were edited
// draws a track beside them.
void CheckLineFit(const TTeilnehmer& site, const std::vector<TRow>& rows, int siteIndex) {
  const std::optional<TLine> x = FitRows(rows, [](const TRow& r) { return r.X; });
  const std::optional<TLine> y = FitRows(rows, [](const TRow& r) { return r.Y; });
  if (!x || !y) return;
  double squares = 0;
  int n = 0;
  for (const TRow& row : rows) {
    if (!row.Measured()) continue;
    squares += std::pow(site.SlopeX * row.T + site.InterceptX - x->At(row.T), 2) +
               std::pow(site.SlopeY * row.T + site.InterceptY - y->At(row.T), 2);
    ++n;
  }
  const double rms = std::sqrt(squares / n);
  const double speed = std::hypot(x->Slope, y->Slope);
  const double slopeDifference = std::hypot(site.SlopeX - x->Slope, site.SlopeY - y->Slope);
  const double slopeOff =
      speed > 0 ? slopeDifference / speed : slopeDifference > 0 ? std::numeric_limits<double>::infinity() : 0;
  if (rms > StaleRmsSr || slopeOff > StaleSlopeShare) {
    Note(siteIndex, "line 15",
         "the line fit is off the measurements: " + FixedText(rms, 4) + " solar radii (rms) from their own, its slopes " +
             FixedText(100 * slopeOff, 0) + " % off; the page keeps line 15",
         "line 15 off the measurements by " + FixedText(rms, 4) + " solar radii", false);
  }
}

// The hour of UT of time 0 that the rows giving both UT h, min, s and t imply, where they all
// agree to half a minute; none where no row gives both.
std::optional<double> ZeroHourOfRows(const std::vector<TRow>& rows) {
  std::optional<double> zero;  // minutes after 0 h UT
  for (const TRow& row : rows) {
    if (row.TimeEmpty || !row.UtMinutes) continue;
    const double minutes = std::fmod(std::fmod(*row.UtMinutes - row.T, 1440) + 1440, 1440);
    if (zero && std::fabs(std::remainder(minutes - *zero, 1440)) > 0.5) return std::nullopt;
    if (!zero) zero = minutes;
  }
  if (!zero) return std::nullopt;
  return *zero / 60;
}

// The transit the table's date names; for a table without any, 2012's or 2004's: the one whose
// time 0 (0 h or 8 h UT) its rows' UT less t gives, or else the one the line fit's y at time 0
// points to (Venus crossed the northern half of the disk in 2012), or the measured y where
// line 15 is empty; the guess says why.
TTableTransit TransitOfTable(const TTableDate& date, const TTeilnehmer& site, const std::vector<TRow>& rows,
                             bool fitGiven) {
  if (const std::optional<TTableTransit> named = NamedTransit(date, CurrentFile)) return *named;
  if (const std::optional<double> hour = ZeroHourOfRows(rows)) {
    for (const TTableTransit& known : {KnownTransit2012(), KnownTransit2004()}) {
      if (std::fabs(std::remainder(*hour - known.Transit.hour_utc, 24)) * 60 > 0.5) continue;
      return GuessedTransit(known, "its rows' UT (fields 2 to 4) less t (field 8) puts time 0 at " +
                                       ephemeris::TimeZeroText(known.Transit).substr(11) + ", where " +
                                       std::to_string(known.Transit.year) + "'s tables count from");
    }
  }
  double meanY = 0;
  for (const TRow& row : rows) meanY += row.Y / static_cast<double>(rows.size());
  const double y = fitGiven ? site.InterceptY : meanY;
  const std::string evidence = (fitGiven ? "line 15's y at time 0 is " : "the measured y are on average ") +
                               std::string(y > 0 ? "+" : "") + FixedText(y, 3) + " solar radii";
  return GuessedTransit(y > 0 ? KnownTransit2012() : KnownTransit2004(),
                        "its track lies " + std::string(y > 0 ? "north" : "south") + " of the Sun's centre (" +
                            evidence + "), where Venus crossed in " + (y > 0 ? "2012" : "2004"));
}

// The table's measured rows as the fit and the check of its frame take them.
fit::Site SiteOfRows(const TTeilnehmer& site, const std::vector<TRow>& rows) {
  fit::Site result = FitPlace(site);
  for (const TRow& row : rows) {
    if (row.Measured()) result.observations.push_back({row.T, row.X, row.Y, row.Ra, row.Dec, row.Dist, row.Line});
  }
  return result;
}

// Marks the table as not in the template's layout, for `reason`.
void LayoutFails(platform::TextFile& file, std::string reason) {
  BadFormat = true;
  BadFormatReason = std::move(reason);
  file.Close();
}

// Resets the table position for messages; the remarks go to `remarks` while it lives.
struct TReading {
  TReading(const std::string& fileName, TTableRemarks* remarks) {
    CurrentFile = fileName;
    CurrentLine = 0;
    CurrentRemarks = remarks;
  }
  ~TReading() { CurrentRemarks = nullptr; }
};

}  // namespace

TTableError::TTableError(const std::string& file, const std::string& where, const std::string& text)
    : std::runtime_error((file.empty() ? "" : file + ": ") + (where.empty() ? "" : where + ": ") + text),
      File(file), Where(where), Text(text) {}

std::optional<std::pair<std::size_t, std::size_t>> SameFileTwice(const std::vector<std::string>& names) {
  for (std::size_t j = 1; j < names.size(); ++j) {
    for (std::size_t i = 0; i < j; ++i) {
      if (platform::SameFile(names[i], names[j])) return std::pair{i, j};
    }
  }
  return std::nullopt;
}

std::optional<TTableError> SameTableTwice(const std::vector<std::string>& tables) {
  const auto twice = SameFileTwice(tables);
  if (!twice) return std::nullopt;
  const auto [i, j] = *twice;
  return TTableError("", "",
                     "table " + std::to_string(j + 1) + " (" + ShortPath(tables[j]) + ") is the same file as table " +
                         std::to_string(i + 1) + " (" + ShortPath(tables[i]) +
                         "): each site's table once, or the sites' baseline has no length");
}

TTransitWindow TransitWindow(const TTableTransit& transit) {
  // The earliest first and the latest last contact over the whole Earth, from the ephemeris,
  // rounded outward to a tenth of a minute; time 0 is 0 h UT (2012) or 8 h UT (2004).
  if (IsKnownTransit(transit)) {
    return SameTransit(transit, KnownTransit2012()) ? TTransitWindow{-116.8, 296.0, 0} : TTransitWindow{-173.4, 212.9, 8};
  }
  const ephemeris::Transit& t = transit.Transit;
  return {t.window_from_min, t.window_to_min, t.hour_utc};
}

void MoveToTimeZero(int s, const TTableTransit& run) {
  TTeilnehmer& site = Sites[s];
  const double shift = MinutesBetweenTimeZeros(site.Transit, run);
  if (shift == 0) return;
  for (int i = 1; i <= site.Count; ++i) ObsTime[s][i] += shift;
  site.InterceptX -= site.SlopeX * shift;
  site.InterceptY -= site.SlopeY * shift;
  site.DistIntercept -= site.DistSlope * shift;
  site.TFirst += shift;
  site.TLast += shift;
  const std::string guessed = site.Transit.Guessed;
  site.Transit = run;
  site.Transit.Guessed = guessed;
  const std::string zero = ephemeris::TimeZeroText(run.Transit);
  TableWarnings.push_back(Remarks[s].File + ": note: its times are moved by " + CompactNumber(shift) +
                          " minutes to count from " + zero + ", the time zero of the run's first table");
  Remarks[s].Normal.push_back("times moved by " + CompactNumber(shift) + " min to count from " + zero);
}

TSiteCopy CopyOfSite(int s) {
  TSiteCopy copy{Sites[s], {}, Remarks[s]};
  for (int i = 1; i <= Sites[s].Count; ++i)
    copy.Observations.push_back({ObsX[s][i], ObsY[s][i], ObsTime[s][i], ObsSatRA[s][i], ObsSatDec[s][i], ObsSatDist[s][i]});
  return copy;
}

void PutSite(int s, const TSiteCopy& copy) {
  Sites[s] = copy.Site;
  Remarks[s] = copy.Remarks;
  for (std::size_t i = 0; i < copy.Observations.size(); ++i) {
    const std::array<double, 6>& o = copy.Observations[i];
    std::tie(ObsX[s][i + 1], ObsY[s][i + 1], ObsTime[s][i + 1], ObsSatRA[s][i + 1], ObsSatDec[s][i + 1],
             ObsSatDist[s][i + 1]) = std::tie(o[0], o[1], o[2], o[3], o[4], o[5]);
  }
}

void ClearTableWarnings() {
  TableWarnings.clear();
  Remarks = {};
}

std::string WarningSummary(int s) {
  const TTableRemarks& r = Remarks[s];
  std::string summary;
  if (r.Unreadable > 0) {
    summary = std::to_string(r.Unreadable) + (r.Unreadable == 1 ? " field" : " fields") +
              " read as 0 (first: " + ShortPath(r.File, 30) + ", " + r.First + ")";
  }
  if (r.Ignored > 0) {
    summary += (summary.empty() ? "" : "; ") + std::to_string(r.Ignored) + " observations beyond " +
               std::to_string(MaxObservations) + " ignored";
  }
  for (const std::string& note : r.Notes) summary += (summary.empty() ? "" : "; ") + note;
  return summary.empty() ? summary : "warning: " + summary;
}

std::string NoteSummary(int s) {
  std::string summary;
  for (const std::string& note : Remarks[s].Normal) summary += (summary.empty() ? "" : "; ") + note;
  return summary.empty() ? summary : "note: " + summary;
}

std::string QuotedText(std::string_view bytes, std::size_t maxCharacters) {
  std::vector<std::string> characters;  // as shown, one entry per character of the file
  for (std::size_t i = 0; i < bytes.size();) characters.push_back(platform::ShownCharacter(bytes, i));
  const bool cut = characters.size() > std::max<std::size_t>(maxCharacters, 1);
  if (cut) characters.resize(std::max<std::size_t>(maxCharacters, 1) - 1);
  std::string result;
  for (const std::string& shown : characters) result += shown;
  return cut ? result + "\u2026" : result;
}

std::string ShortPath(std::string_view path, std::size_t maxCharacters) {
  const std::string shown = QuotedText(path, std::string::npos);
  const auto characters = [](std::string_view text) {
    return static_cast<std::size_t>(std::count_if(text.begin(), text.end(), [](char c) {
      return (static_cast<unsigned char>(c) & 0xC0) != 0x80;
    }));
  };
  if (characters(shown) <= maxCharacters) return shown;
  // The longest tail that starts at a folder's end and fits with the ellipsis.
  std::size_t from = shown.find_last_of('/');
  if (from == std::string::npos || characters(std::string_view(shown).substr(from)) + 1 > maxCharacters)
    return QuotedText(path.substr(path.find_last_of('/') + 1), maxCharacters);
  for (std::size_t earlier = shown.find_last_of('/', from - 1);
       from > 0 && earlier != std::string::npos && characters(std::string_view(shown).substr(earlier)) + 1 <= maxCharacters;
       earlier = earlier == 0 ? std::string::npos : shown.find_last_of('/', earlier - 1)) {
    from = earlier;
  }
  return "\u2026" + shown.substr(from);
}

std::string EscapedControls(std::string_view text) {
  std::string result;
  result.reserve(text.size());
  for (std::size_t i = 0; i < text.size(); ++i) {
    const char c = text[i];
    unsigned u = static_cast<unsigned char>(c);
    switch (c) {
      case '\b': result += "\\b"; continue;
      case '\f': result += "\\f"; continue;
      case '\n': result += "\\n"; continue;
      case '\r': result += "\\r"; continue;
      case '\t': result += "\\t"; continue;
      default: break;
    }
    // C1 controls encoded (C2 80 .. C2 9F): a terminal may take U+009B for an escape.
    const bool c1 = u == 0xC2 && i + 1 < text.size() && static_cast<unsigned char>(text[i + 1]) < 0xA0 &&
                    static_cast<unsigned char>(text[i + 1]) >= 0x80;
    if (c1) u = static_cast<unsigned char>(text[++i]);
    if (u < 0x20 || u == 0x7F || c1) {
      char escaped[8];
      std::snprintf(escaped, sizeof escaped, "\\u%04x", u);
      result += escaped;
    } else {
      result += c;
    }
  }
  return result;
}

std::string CompactNumber(double value) {
  char text[32];
  std::snprintf(text, sizeof text, "%.12g", value == 0 ? 0.0 : value);
  return text;
}

void ParseSiteLine(std::string_view line, TTeilnehmer& site) {
  TFields fields(line);
  fields.Skip(1);
  site.Name = TextToUtf8(fields.Next());
  site.IsSatellite = site.Name == "SDO";
  fields.Skip(1);
  site.Place1 = TextToUtf8(fields.Next());
  site.Place2 = TextToUtf8(fields.Next());
  const std::string_view longitude = fields.Next(), east = fields.Next();
  const std::string_view latitude = fields.Next(), north = fields.Next();
  site.Longitude = PlaceAngle(longitude, east, 6, "longitude", 'w', 'e', MaxLongitudeDeg);
  site.Latitude = PlaceAngle(latitude, north, 8, "latitude", 's', 'n', MaxLatitudeDeg);
  // The satellite's field 10 says where its orbit is ("geosynchronous"), not a height.
  const std::string_view height = fields.Next();
  site.Height = site.IsSatellite ? 0 : HeightField(height, fields.Number());
  site.TemperatureC.reset();
  site.PressureHpa.reset();
  for (int i = 0; i < 2; ++i) {
    const std::string_view condition = fields.Next();
    ReadCondition(condition, fields.Number(), site);
  }
}

bool ParseSummaryLine(std::string_view line, TTeilnehmer& site) {
  TFields fields(line);
  fields.Skip(5);
  std::array<std::string_view, 4> values;
  for (std::string_view& value : values) value = fields.Next();
  if (std::all_of(values.begin(), values.end(), [](std::string_view v) { return Trimmed(v).empty(); })) return false;
  site.SlopeY = NumberField(values[0], 6);
  site.InterceptY = NumberField(values[1], 7);
  site.SlopeX = NumberField(values[2], 8);
  site.InterceptX = NumberField(values[3], 9);
  if (!site.IsSatellite) return true;
  fields.Skip(6);
  site.DistSlope = NextNumber(fields);
  const std::string_view rest = fields.Rest();
  site.DistIntercept = NumberField(rest, fields.Number());
  return true;
}

void ReadTable(const std::string& fileName, int siteIndex) {
  platform::TextFile file(fileName, MaxTableBytes);
  Remarks[siteIndex] = TTableRemarks{};
  Remarks[siteIndex].File = fileName;
  const TReading reading(fileName, &Remarks[siteIndex]);
  // The site and its observations are read aside: a table that fails keeps them as they were.
  TTableLines lines(file);
  std::string line, first;
  if (!lines.UpTo(first, 1)) return LayoutFails(file, "the file is empty");
  if (!lines.UpTo(line, 2)) return LayoutFails(file, "the table ends after line 1");
  if (first.find('\0') != std::string::npos || line.find('\0') != std::string::npos)
    return LayoutFails(file, "not tab-separated text: it holds NUL bytes (a binary file, or UTF-16 text without its byte-order mark)");
  if (line.find("position") == std::string::npos)
    return LayoutFails(file, "line 2 has no word \"position\"");

  TTeilnehmer site = Sites[siteIndex];
  if (!lines.UpTo(line, 4)) return LayoutFails(file, EndsAfter(CurrentLine - 1, "the site in line 4"));
  if (line.find('\t') == std::string::npos) {
    const char separator = SpreadsheetSeparator(line);
    if (lines.SawTab()) return LayoutFails(file, "line 4 has no site fields");
    if (separator == 0) {
      return LayoutFails(file, "not tab-separated text: line 4 is separated by " + SeparatorFound(line) +
                                   "; save the sheet as tab-separated text");
    }
    lines.SetSeparator(separator);
    line = WithTabs(line, separator);
  }
  ParseSiteLine(line, site);
  TTableDate date;
  const std::string titleLine = lines.Separator() == '\t' ? first : WithTabs(first, lines.Separator());
  TFields title(titleLine);
  title.Skip(1);
  ReadTitle(title.Next(), fileName, date);
  for (int k = 5; k <= 15; ++k) {
    if (!lines.UpTo(line, k)) return LayoutFails(file, EndsAfter(CurrentLine - 1, "the line fit in line 15"));
    if (k < 15) ReadTimeZeroLine(line, k, fileName, date);
  }
  const bool fitGiven = ParseSummaryLine(line, site);
  if (!lines.UpTo(line, FirstObservationLine)) line.clear();
  std::vector<TRow> rows = ReadRows(lines, line, site.IsSatellite, siteIndex);
  if (rows.empty()) return LayoutFails(file, "no observations from line 20 on");
  file.Close();

  const TTableTransit transit = TransitOfTable(date, site, rows, fitGiven);
  SetTimes(rows, transit, siteIndex);
  if (!date.ZeroDate && transit.Guessed.empty() && !IsKnownTransit(transit)) {
    Note(siteIndex, "", "no \"time zero:\" line: the times are taken as minutes from the transit's time 0, " +
                            ephemeris::TimeZeroText(transit.Transit),
         "no time zero line: times taken from " + ephemeris::TimeZeroText(transit.Transit), false);
  }
  CheckPositions(rows);
  if (fitGiven) {
    CheckLineFit(site, rows, siteIndex);
  } else {
    CurrentLine = 15;
    FitLineItself(site, rows, siteIndex);
  }

  site.Count = static_cast<std::int32_t>(rows.size());
  site.TFirst = site.TLast = rows.front().T;
  for (const TRow& row : rows) {
    site.TFirst = std::min(site.TFirst, row.T);
    site.TLast = std::max(site.TLast, row.T);
  }
  if (site.IsSatellite) CheckDistanceModel(site, site.TFirst, site.TLast);
  site.Transit = transit;
  CheckTrackFrame(transit, SiteOfRows(site, rows), fileName,
                  "lines " + std::to_string(rows.front().Line) + " to " + std::to_string(rows.back().Line) +
                      ", fields 6 and 7");
  for (std::size_t i = 0; i < rows.size(); ++i) {
    const TRow& row = rows[i];
    const std::size_t slot = i + 1;
    ObsX[siteIndex][slot] = row.X;
    ObsY[siteIndex][slot] = row.Y;
    ObsTime[siteIndex][slot] = row.T;
    if (site.IsSatellite) {
      ObsSatRA[siteIndex][slot] = row.Ra;
      ObsSatDec[siteIndex][slot] = row.Dec;
      ObsSatDist[siteIndex][slot] = row.Dist;
    }
  }
  Sites[siteIndex] = site;
  BadFormat = false;
  BadFormatReason.clear();
}
