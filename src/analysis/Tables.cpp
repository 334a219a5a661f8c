#include "analysis/Tables.h"

#include <algorithm>
#include <charconv>
#include <cmath>
#include <cstdio>
#include <numbers>

#include "astro/Astro.h"
#include "platform/TextFile.h"

std::array<TTeilnehmer, 3> Sites;
TObservations ObsX{}, ObsY{}, ObsTime{}, ObsSatRA{}, ObsSatDec{}, ObsSatDist{};
bool BadFormat = false;
std::string BadFormatReason;
std::vector<std::string> TableWarnings;

namespace {

constexpr std::size_t LineBufferSize = 255;  // the rest of a longer line is skipped
constexpr std::size_t ShortestObservationLine = 21;
constexpr double DegToRad = std::numbers::pi / 180;
constexpr double MaxLongitudeDeg = 360, MaxLatitudeDeg = 90;

// Where the parsers are, for messages: the file and the line number.
std::string CurrentFile;
int CurrentLine = 0;

// The remarks on each site's table, for its page.
struct TRemarks {
  int Unreadable = 0;  // number fields read as 0
  std::string First;   // where the first of them is, and what it held
  int Ignored = 0;     // observations beyond MaxObservations
  std::string File;
};
std::array<TRemarks, 3> Remarks;
TRemarks* CurrentRemarks = nullptr;  // those of the table being read, if any

// Walks a line field by field; a field is the text up to the next tab. A field that has
// no tab after it reads as empty.
class TFields {
 public:
  explicit TFields(std::string_view line) : rest_(line) {}

  std::string_view Next() {
    ++number_;
    const auto tab = rest_.find('\t');
    if (tab == std::string_view::npos) {
      rest_ = {};
      return {};
    }
    const std::string_view field = rest_.substr(0, tab);
    rest_.remove_prefix(tab + 1);
    return field;
  }
  void Skip(int count) {
    for (int i = 0; i < count; ++i) Next();
  }
  // The next field, or the rest of the line when no tab follows it.
  std::string_view NextOrRest() {
    return rest_.find('\t') == std::string_view::npos ? Rest() : Next();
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

// A number field: empty reads as 0; a decimal comma, as spreadsheets in many locales save
// numbers, reads as a decimal point; anything else unreadable reads as 0 with a warning, but
// an angle beyond any number is an error. `shown` is the field as the file holds it.
double NumberField(std::string_view field, int fieldNumber, bool angle = false,
                   std::string_view shown = {}) {
  if (shown.empty()) shown = field;
  double value = 0;
  if (field.empty()) return 0;
  TNumber read = ReadNumber(field, value);
  if (read == TNumber::Invalid) {
    if (const auto comma = field.find(','); comma != std::string_view::npos) {
      std::string withPoint(field);
      withPoint[comma] = '.';
      read = ReadNumber(withPoint, value);
    }
  }
  if (read == TNumber::Valid) return value;
  if (read == TNumber::TooLarge && angle) Refuse(fieldNumber, "\"" + QuotedText(shown) + "\" is not a finite angle");
  Warn(fieldNumber, shown, read == TNumber::TooLarge ? "is too large" : "is not a number");
  return 0;
}

double NextNumber(TFields& fields) {
  const std::string_view field = fields.Next();
  return NumberField(field, fields.Number());
}

// The angle of a field written without sign, negated when `negative`, in radians; at most
// `limitDeg` degrees either way.
double SignedAngle(std::string_view field, bool negative, int fieldNumber, const char* name,
                   double limitDeg) {
  const std::string text = (negative ? "-" : "") + std::string(field);
  const double degrees = NumberField(text, fieldNumber, true, field);
  if (std::fabs(degrees) > limitDeg) {
    Refuse(fieldNumber, std::string("the ") + name + " " + CompactNumber(degrees) + " degrees is beyond " +
                            CompactNumber(limitDeg));
  }
  return degrees * DegToRad;
}

// The leading number of a field such as "4205 m"; 0 when there is none, without a warning.
double LeadingNumber(std::string_view field) {
  while (!field.empty() && field.front() == ' ') field.remove_prefix(1);
  double value = 0;
  const auto result = std::from_chars(field.data(), field.data() + field.size(), value);
  return result.ec == std::errc() && std::isfinite(value) ? value : 0;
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
    if (ReadNumber(number, value) != TNumber::Valid || value < unit.Lowest || value > unit.Highest) {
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

// Reads the next line into `line`, cut to the line buffer's size; false at the end of the
// file (the line then reads as empty).
bool ReadTableLine(platform::TextFile& file, std::string& line) {
  ++CurrentLine;
  return file.ReadLine(line, LineBufferSize);
}

// Reads on until `line` holds line number `target`; false when the file ends before it.
bool ReadUpTo(platform::TextFile& file, std::string& line, int target, bool& sawTab) {
  while (CurrentLine < target) {
    if (!ReadTableLine(file, line)) return false;
    sawTab = sawTab || line.find('\t') != std::string::npos;
  }
  return true;
}

std::string EndsAfter(int line, const char* before) {
  return "the table ends after line " + std::to_string(line) + ", before " + before;
}

// The site's observations from line 20 on; `line` holds line 20. Returns their number.
int ReadObservations(platform::TextFile& file, std::string& line, const TTeilnehmer& site, int siteIndex) {
  int count = 0;
  TRemarks& remarks = Remarks[siteIndex];
  while (line.size() >= ShortestObservationLine) {
    if (count < MaxObservations) {
      ++count;
      ParseObservationLine(line, site.IsSatellite, siteIndex, count);
    } else {
      ++remarks.Ignored;
    }
    if (!ReadTableLine(file, line)) break;
  }
  if (remarks.Ignored > 0) {
    TableWarnings.push_back(CurrentFile + ": " + std::to_string(remarks.Ignored) +
                            " observations beyond the first " + std::to_string(MaxObservations) +
                            " were ignored");
  }
  return count;
}

// Marks the table as not in the template's layout, for `reason`.
void LayoutFails(platform::TextFile& file, std::string reason) {
  BadFormat = true;
  BadFormatReason = std::move(reason);
  file.Close();
}

// Resets the table position for messages; the remarks go to `remarks` while it lives.
struct TReading {
  TReading(const std::string& fileName, TRemarks* remarks) {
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

void ClearTableWarnings() {
  TableWarnings.clear();
  Remarks = {};
}

std::string WarningSummary(int s) {
  const TRemarks& r = Remarks[s];
  std::string summary;
  if (r.Unreadable > 0) {
    summary = std::to_string(r.Unreadable) + (r.Unreadable == 1 ? " field" : " fields") +
              " read as 0 (first: " + QuotedText(r.File, 30) + ", " + r.First + ")";
  }
  if (r.Ignored > 0) {
    summary += (summary.empty() ? "" : "; ") + std::to_string(r.Ignored) + " observations beyond " +
               std::to_string(MaxObservations) + " ignored";
  }
  return summary.empty() ? summary : "warning: " + summary;
}

std::string QuotedText(std::string_view bytes, std::size_t maxCharacters) {
  std::vector<std::string> characters;  // as shown, one entry per character of the file
  for (std::size_t i = 0; i < bytes.size();) {
    const std::size_t length = platform::Utf8SequenceLength(bytes, i);
    const auto c = static_cast<unsigned char>(bytes[i]);
    // Controls: C0 and DEL; C1 whether as a stray byte or encoded (C2 80 .. C2 9F).
    const bool control = length == 1   ? c < 0x20 || c == 0x7F
                         : length == 0 ? c < 0xA0
                                       : c == 0xC2 && static_cast<unsigned char>(bytes[i + 1]) < 0xA0;
    std::string shown;
    if (c == '\t') {
      shown = "\\t";
    } else if (control) {
      for (std::size_t k = 0; k < std::max<std::size_t>(length, 1); ++k) {
        char escaped[8];
        std::snprintf(escaped, sizeof escaped, "\\x%02X", static_cast<unsigned char>(bytes[i + k]));
        shown += escaped;
      }
    } else if (length == 0) {
      platform::AppendLatin1(shown, c);
    } else {
      shown = bytes.substr(i, length);
    }
    characters.push_back(std::move(shown));
    i += std::max<std::size_t>(length, 1);
  }
  const bool cut = characters.size() > std::max<std::size_t>(maxCharacters, 1);
  if (cut) characters.resize(std::max<std::size_t>(maxCharacters, 1) - 1);
  std::string result;
  for (const std::string& shown : characters) result += shown;
  return cut ? result + "\u2026" : result;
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
  const std::string_view longitude = fields.Next();
  const bool west = fields.Next() == "w";
  const std::string_view latitude = fields.Next();
  const bool south = fields.Next() == "s";
  site.Longitude = SignedAngle(longitude, west, 6, "longitude", MaxLongitudeDeg);
  site.Latitude = SignedAngle(latitude, south, 8, "latitude", MaxLatitudeDeg);
  site.Height = LeadingNumber(fields.NextOrRest());  // optional; may end the line
  site.TemperatureC.reset();
  site.PressureHpa.reset();
  for (int i = 0; i < 2; ++i) {
    const std::string_view condition = fields.NextOrRest();
    ReadCondition(condition, fields.Number(), site);
  }
}

void ParseSummaryLine(std::string_view line, TTeilnehmer& site) {
  TFields fields(line);
  fields.Skip(5);
  site.SlopeY = NextNumber(fields);
  site.InterceptY = NextNumber(fields);
  site.SlopeX = NextNumber(fields);
  site.InterceptX = NextNumber(fields);
  if (!site.IsSatellite) return;
  fields.Skip(6);
  site.DistSlope = NextNumber(fields);
  const std::string_view rest = fields.Rest();
  site.DistIntercept = NumberField(rest, fields.Number());
}

void ParseObservationLine(std::string_view line, bool isSatellite, int siteIndex, int index) {
  TFields fields(line);
  fields.Skip(5);
  ObsX[siteIndex][index] = NextNumber(fields);
  ObsY[siteIndex][index] = NextNumber(fields);
  const double t = NextNumber(fields);
  if (std::fabs(t) > MaxObservationMinutes) {
    Refuse(fields.Number(), "the time " + CompactNumber(t) + " minutes is more than a day (" +
                                CompactNumber(MaxObservationMinutes) + " minutes) from the table's time 0");
  }
  ObsTime[siteIndex][index] = t;
  if (!isSatellite) return;
  fields.Skip(4);
  const std::string_view ra = fields.Next();
  ObsSatRA[siteIndex][index] = NumberField(ra, fields.Number(), true) * DegToRad;
  const std::string_view dec = fields.Next();
  ObsSatDec[siteIndex][index] = NumberField(dec, fields.Number(), true) * DegToRad;
  ObsSatDist[siteIndex][index] = NextNumber(fields);
}

void ReadTable(const std::string& fileName, int siteIndex) {
  platform::TextFile file(fileName, MaxTableBytes);
  Remarks[siteIndex] = TRemarks{};
  Remarks[siteIndex].File = fileName;
  const TReading reading(fileName, &Remarks[siteIndex]);
  std::string line, first;
  bool sawTab = false;
  if (!ReadUpTo(file, first, 1, sawTab)) return LayoutFails(file, "the file is empty");
  if (!ReadUpTo(file, line, 2, sawTab)) return LayoutFails(file, "the table ends after line 1");
  if (first.find('\0') != std::string::npos || line.find('\0') != std::string::npos)
    return LayoutFails(file, "not tab-separated text: it holds NUL bytes (a binary file, or UTF-16 text)");
  if (line.find("position") == std::string::npos)
    return LayoutFails(file, "line 2 has no word \"position\"");

  // The site is read into a copy, so that a table that fails keeps the site as it was.
  TTeilnehmer site = Sites[siteIndex];
  if (!ReadUpTo(file, line, 4, sawTab)) return LayoutFails(file, EndsAfter(CurrentLine - 1, "the site in line 4"));
  if (line.find('\t') == std::string::npos)
    return LayoutFails(file, sawTab ? "line 4 has no site fields" : "not tab-separated text");
  ParseSiteLine(line, site);
  if (!ReadUpTo(file, line, 15, sawTab)) return LayoutFails(file, EndsAfter(CurrentLine - 1, "the line fit in line 15"));
  if (line.find('\t') == std::string::npos) return LayoutFails(file, "line 15 has no line-fit fields");
  ParseSummaryLine(line, site);
  if (!ReadUpTo(file, line, FirstObservationLine, sawTab)) line.clear();
  site.Count = ReadObservations(file, line, site, siteIndex);
  if (site.Count == 0) return LayoutFails(file, "no observations from line 20 on");

  site.TFirst = site.TLast = ObsTime[siteIndex][1];
  for (int i = 2; i <= site.Count; ++i) {
    site.TFirst = std::min(site.TFirst, ObsTime[siteIndex][i]);
    site.TLast = std::max(site.TLast, ObsTime[siteIndex][i]);
  }
  file.Close();
  Sites[siteIndex] = site;
  BadFormat = false;
  BadFormatReason.clear();
}
