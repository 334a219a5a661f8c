// Observation tables: tab-separated text saved from the spreadsheet template
// "tableofVenuspositions.xls", one file per site, read into a site record and that
// site's observation arrays.
#pragma once

#include <array>
#include <cstdint>
#include <optional>
#include <stdexcept>
#include <string>
#include <string_view>
#include <utility>
#include <vector>

#include "analysis/TableTransit.h"
#include "platform/TextFile.h"

struct TTeilnehmer {
  std::string Name;        // "SDO" marks the satellite
  std::string Place1;      // where the site is (page titles)
  std::string Place2;
  std::int32_t Count = 0;  // observations read
  double SlopeX = 0;       // line fit: x change per minute, solar radii / min
  double InterceptX = 0;   // x at time 0, solar radii
  double SlopeY = 0;
  double InterceptY = 0;
  double T1 = 0, T2 = 0, T3 = 0, T4 = 0;  // contact times, minutes
  double TC = 0;           // closest approach of the fitted track, minutes
  double RMin = 0;         // its distance from the Sun's centre, solar radii
  double TFirst = 0;       // earliest observation time, minutes
  double TLast = 0;        // latest observation time, minutes
  double DistSlope = 0;    // satellite distance model: Earth radii per minute
  double DistIntercept = 0;  // satellite distance at time 0, Earth radii
  double Longitude = 0;    // radians, east positive
  double Latitude = 0;     // radians, north positive
  double Height = 0;       // metres above sea level; 0 when the site line gives none
  // The air during the observations, where the site line gives it (fields 11 and 12).
  std::optional<double> TemperatureC;  // degrees Celsius
  std::optional<double> PressureHpa;
  bool IsSatellite = false;
  TTableTransit Transit;   // the transit the table belongs to; its times are minutes from its time 0
  // The satellite's track as the pages model it for a transit other than 2012's: cubics in t,
  // solar radii, lowest power first.
  std::array<double, 4> SatelliteX{}, SatelliteY{};
};

inline constexpr int MaxObservations = 1000;
inline constexpr int FirstObservationLine = 20;  // observation i stands in line 19 + i
// A table of 1000 observations is under 300 KB; anything beyond this is not a table.
inline constexpr std::uint64_t MaxTableBytes = 16u << 20;

// When a transit could be seen at all: the first and the last contact as seen from anywhere
// on the Earth (2004 and 2012) or in geosynchronous orbit too (any other), minutes of table
// time, and the UT hour of the tables' time 0.
struct TTransitWindow {
  double FirstContact, LastContact;
  double HourOfTimeZero;
};
TTransitWindow TransitWindow(const TTableTransit& transit);
// Indexed by site (1 or 2) and observation (1 to MaxObservations); index 0 is unused.
using TObservations = std::array<std::array<double, MaxObservations + 1>, 3>;

extern std::array<TTeilnehmer, 3> Sites;  // sites 1 and 2
extern TObservations ObsX;        // measured x, solar radii
extern TObservations ObsY;        // measured y, solar radii
extern TObservations ObsTime;     // minutes
extern TObservations ObsSatRA;    // satellite right ascension, radians
extern TObservations ObsSatDec;   // satellite declination, radians
extern TObservations ObsSatDist;  // satellite distance, Earth radii
extern bool BadFormat;            // the last table read lacked the template's layout
extern std::string BadFormatReason;  // which rule it broke, such as: line 2 has no word "position"

// A table whose values cannot be those of a transit: what() is "<file>: <where>: <text>".
class TTableError : public std::runtime_error {
 public:
  // `file` empty when the text names the files itself; `where` such as "line 4, field 6".
  TTableError(const std::string& file, const std::string& where, const std::string& text);
  std::string File, Where, Text;
  int Table = 0;  // 1 or 2 in an analysis run, once known
};

// What a site's page says of its table: numbers that could not be read, observations left
// out, what else was done with it.
struct TTableRemarks {
  int Unreadable = 0;  // number fields read as 0
  std::string First;   // where the first of them is, and what it held
  int Ignored = 0;     // observations beyond MaxObservations
  std::vector<std::string> Notes;   // what may be wrong: a line fit found off the measurements
  std::vector<std::string> Normal;  // what the template allows and the program did: times
                                    // computed from UT, a line fit made
  std::string File;
};

// A site's record, observations and remarks, kept aside while another table uses its slot.
struct TSiteCopy {
  TTeilnehmer Site;
  std::vector<std::array<double, 6>> Observations;  // x, y, t, satellite RA, Dec, distance
  TTableRemarks Remarks;
};
TSiteCopy CopyOfSite(int siteIndex);
// Site s's times (rows, line fit) counted from the time 0 of `run`, a transit of the same, where
// its table counts from another; said on its page.
void MoveToTimeZero(int siteIndex, const TTableTransit& run);
void PutSite(int siteIndex, const TSiteCopy& copy);

// Remarks on the tables read since the last ClearTableWarnings, each "<file>: <where>:
// <text>": numbers that could not be read, observations beyond MaxObservations; notes of
// what the template allows as "<file>: note: <where>: <text>". Reading goes on after each.
extern std::vector<std::string> TableWarnings;
void ClearTableWarnings();
// The remarks on site s's table in one short line ("" when there are none): how many, and
// where the first one is.
std::string WarningSummary(int siteIndex);
// What the program did that the template allows (times computed from UT, line 15 fitted), in
// one short line: "note: ..."; "" when nothing.
std::string NoteSummary(int siteIndex);

// The first pair of names (their indexes, the earlier first) that lead to the one file
// (device and inode: through links, other paths), or none.
std::optional<std::pair<std::size_t, std::size_t>> SameFileTwice(const std::vector<std::string>& names);
// The error for a file named twice among the tables of a run (numbers from 1), or none.
std::optional<TTableError> SameTableTwice(const std::vector<std::string>& tables);

// Reads `fileName` into Sites[siteIndex] and that site's observation slots; sets BadFormat
// and BadFormatReason. After a layout failure the site keeps what it held. A file that
// cannot be opened or read throws platform::TFileError; a value that cannot belong to an
// observation of a transit throws TTableError.
void ReadTable(const std::string& fileName, int siteIndex);
// Throws TTableError for a place, height or air that no site has.
void ParseSiteLine(std::string_view line, TTeilnehmer& site);
// False, with the site unchanged, when the line holds no fit values at all.
bool ParseSummaryLine(std::string_view line, TTeilnehmer& site);

using platform::TextToUtf8;
// Bytes from a file as a message quotes them: as UTF-8, characters that cannot be printed
// written as \xNN (a tab as \t), and a text longer than `maxCharacters` shortened with "…".
std::string QuotedText(std::string_view bytes, std::size_t maxCharacters = 40);
// A file's path as a message shows it, at most `maxCharacters` long: shortened at the front,
// so that the file's name stays whole ("…/examples/table.txt").
std::string ShortPath(std::string_view path, std::size_t maxCharacters = 60);
// Text with every control character escaped as JSON escapes it (\n, \t, \u001b ...), and
// the C1 controls encoded in UTF-8 too (\u009b).
std::string EscapedControls(std::string_view text);
// A number for a message: at most 12 significant digits, no long runs of zeros.
std::string CompactNumber(double value);
