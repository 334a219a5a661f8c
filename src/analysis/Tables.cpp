#include "analysis/Tables.h"

#include <algorithm>
#include <charconv>
#include <cmath>
#include <numbers>

#include "astro/Astro.h"
#include "platform/TextFile.h"

std::array<TTeilnehmer, 3> Sites;
TObservations ObsX{}, ObsY{}, ObsTime{}, ObsSatRA{}, ObsSatDec{}, ObsSatDist{};
bool BadFormat = false;
std::vector<std::string> TableWarnings;

void ClearTableWarnings() { TableWarnings.clear(); }

namespace {

constexpr std::size_t LineBufferSize = 255;  // the rest of a longer line is skipped
constexpr std::size_t ShortestObservationLine = 21;
constexpr double DegToRad = std::numbers::pi / 180;

// Where the parsers are, for warnings: the file and the line number.
std::string CurrentFile;
int CurrentLine = 0;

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

// A number field: empty reads as 0; a decimal comma, as spreadsheets in many locales save
// numbers, reads as a decimal point; anything else unreadable reads as 0 with a warning.
double NumberField(std::string_view field, int fieldNumber) {
  double value = 0;
  if (field.empty() || ParseNumber(field, value)) return value;
  if (const auto comma = field.find(','); comma != std::string_view::npos) {
    std::string withPoint(field);
    withPoint[comma] = '.';
    if (ParseNumber(withPoint, value)) return value;
  }
  TableWarnings.push_back(CurrentFile + ", line " + std::to_string(CurrentLine) + ", field " +
                          std::to_string(fieldNumber) + ": \"" + TextToUtf8(field) +
                          "\" is not a number; read as 0");
  return 0;
}

double NextNumber(TFields& fields) {
  const std::string_view field = fields.Next();
  return NumberField(field, fields.Number());
}

// The leading number of a field such as "4205 m"; 0 when there is none, without a warning.
double LeadingNumber(std::string_view field) {
  while (!field.empty() && field.front() == ' ') field.remove_prefix(1);
  double value = 0;
  const auto result = std::from_chars(field.data(), field.data() + field.size(), value);
  return result.ec == std::errc() && std::isfinite(value) ? value : 0;
}

// The angle of a field written without sign, negated when `negative`, in radians.
double SignedAngle(std::string_view field, bool negative, int fieldNumber) {
  const std::string text = (negative ? "-" : "") + std::string(field);
  return NumberField(text, fieldNumber) * DegToRad;
}

bool ValidUtf8(std::string_view text) {
  std::size_t i = 0;
  while (i < text.size()) {
    const auto c = static_cast<unsigned char>(text[i]);
    int extra = c < 0x80 ? 0 : (c >> 5) == 0x6 ? 1 : (c >> 4) == 0xE ? 2 : (c >> 3) == 0x1E ? 3 : -1;
    if (extra < 0 || (extra == 1 && c < 0xC2) || text.size() - i <= static_cast<std::size_t>(extra))
      return false;
    for (int k = 1; k <= extra; ++k) {
      if ((static_cast<unsigned char>(text[i + k]) >> 6) != 0x2) return false;
    }
    i += extra + 1;
  }
  return true;
}

// Reads the next line into `line`, cut to the line buffer's size; the end of the file reads
// as an empty line.
void ReadTableLine(platform::TextFile& file, std::string& line) {
  file.ReadLine(line);
  ++CurrentLine;
  if (line.size() > LineBufferSize) line.resize(LineBufferSize);
}

void SkipLines(platform::TextFile& file, std::string& line, int count) {
  for (int i = 0; i < count; ++i) ReadTableLine(file, line);
}

}  // namespace

std::string TextToUtf8(std::string_view text) {
  if (ValidUtf8(text)) return std::string(text);
  std::string result;
  for (const char ch : text) {
    const auto c = static_cast<unsigned char>(ch);
    if (c < 0x80) {
      result.push_back(ch);
    } else {
      result.push_back(static_cast<char>(0xC0 | (c >> 6)));
      result.push_back(static_cast<char>(0x80 | (c & 0x3F)));
    }
  }
  return result;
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
  site.Longitude = SignedAngle(longitude, west, 6);
  site.Latitude = SignedAngle(latitude, south, 8);
  site.Height = LeadingNumber(fields.NextOrRest());  // optional; may end the line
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
  ObsTime[siteIndex][index] = NextNumber(fields);
  if (!isSatellite) return;
  fields.Skip(4);
  ObsSatRA[siteIndex][index] = NextNumber(fields) * DegToRad;
  ObsSatDec[siteIndex][index] = NextNumber(fields) * DegToRad;
  ObsSatDist[siteIndex][index] = NextNumber(fields);
}

void ReadTable(const std::string& fileName, int siteIndex) {
  platform::TextFile file(fileName);
  CurrentFile = fileName;
  CurrentLine = 0;
  std::string line;
  SkipLines(file, line, 2);
  if (line.find("position") == std::string::npos) {
    BadFormat = true;
    file.Close();
    return;
  }
  BadFormat = false;
  TTeilnehmer& site = Sites[siteIndex];
  SkipLines(file, line, 2);
  ParseSiteLine(line, site);
  SkipLines(file, line, 11);
  ParseSummaryLine(line, site);
  SkipLines(file, line, 5);
  int count = 0;
  int ignored = 0;
  while (line.size() >= ShortestObservationLine) {
    if (count < MaxObservations) {
      ++count;
      ParseObservationLine(line, site.IsSatellite, siteIndex, count);
    } else {
      ++ignored;
    }
    ReadTableLine(file, line);
  }
  site.Count = count;
  if (ignored > 0) {
    TableWarnings.push_back(fileName + ": " + std::to_string(ignored) +
                            " observations beyond the first " + std::to_string(MaxObservations) +
                            " were ignored");
  }
  site.TFirst = site.TLast = ObsTime[siteIndex][1];
  for (int i = 2; i <= count; ++i) {
    site.TFirst = std::min(site.TFirst, ObsTime[siteIndex][i]);
    site.TLast = std::max(site.TLast, ObsTime[siteIndex][i]);
  }
  file.Close();
}
