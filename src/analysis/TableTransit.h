// The transit a table belongs to: the one its own date names (the "time zero:" line, or the
// title in line 1), or, for a table of the old template that names none, the one its track
// points to (in 2012 Venus crossed the northern half of the disk, in 2004 the southern).
#pragma once

#include <optional>
#include <string>
#include <string_view>

#include "ephemeris/Transits.h"
#include "fit/JointFit.h"

struct TTableTransit {
  ephemeris::Transit Transit = ephemeris::Transit2012();  // time 0, TT - UT1, the planet, the window
  ephemeris::CivilDate Date{2012, 6, 6};  // of the least distance, as the transit is named
  double LeastMin = 89.6;  // when the Earth's centre sees the least distance, table minutes
  std::string Guessed;     // why this transit, where the table names none; empty otherwise
};

TTableTransit KnownTransit2012();
TTableTransit KnownTransit2004();
// The two transits the program has always known, with the time 0 of their set-ups of old.
bool IsKnownTransit(const TTableTransit& transit);
// One transit, whatever time 0 its tables count from.
bool SameTransit(const TTableTransit& a, const TTableTransit& b);
// The transit with its times counted from another time 0 (a date and an hour of UT).
TTableTransit Rebased(TTableTransit transit, const ephemeris::CivilDate& date, double hour);
// Minutes to add to times counted from `from`'s time 0 to count them from `to`'s.
double MinutesBetweenTimeZeros(const TTableTransit& from, const TTableTransit& to);
// "2012" and "2004" for those two, "Mercury 2016-05-09" for any other.
std::string TransitName(const TTableTransit& transit);
// "the transit of Mercury of 2016-05-09".
std::string TransitWords(const TTableTransit& transit);

// What a table says of its transit, as read from it.
struct TTableDate {
  std::optional<ephemeris::Planet> Planet;       // named by the title
  std::optional<ephemeris::CivilDate> TitleDate;  // the title's (month 0: its year only)
  std::string Title;                              // line 1, field 2
  std::optional<ephemeris::CivilDate> ZeroDate;   // the "time zero:" line's
  double ZeroHour = 0;                            // and its hour of UT
  int ZeroLine = 0;
  std::string ZeroText;
};

// Line 1's field 2 when it names a transit ("Transit of Mercury May 9 2016", "Transit of
// Venus June 5/6 2012", "Transit of Venus"); nothing for another text. A planet that never
// crosses the Sun throws TTableError for `file`.
void ReadTitle(std::string_view field, const std::string& file, TTableDate& date);
// A line of the table's head: where it is the "time zero:" line, its time ("2016-05-09 00:00
// UT"); one that cannot be read throws TTableError naming the line.
void ReadTimeZeroLine(std::string_view line, int lineNumber, const std::string& file, TTableDate& date);

// The transit the table's date names, its times counted from the table's time zero (the
// transit's own where the table gives none), or nothing where it names no date. Throws
// TTableError where it names one that never was, a planet without a date, or two transits.
std::optional<TTableTransit> NamedTransit(const TTableDate& date, const std::string& file);
// One of the transits of old taken for a table that names none, `because` of what.
TTableTransit GuessedTransit(TTableTransit known, const std::string& because);

// A site whose track runs against its transit's (a mirrored axis, a frame turned by more than
// 10 degrees) throws TTableError for `file` with the reason and the fix; `where` names the
// rows' lines and fields.
void CheckTrackFrame(const TTableTransit& transit, const fit::Site& site, const std::string& file,
                     const std::string& where);
