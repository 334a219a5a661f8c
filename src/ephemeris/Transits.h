// Every transit of Mercury and Venus in a span of years, found from the planets' places rather
// than listed: the contacts and the least distance of the centres as the Earth's centre sees
// them, and the set-up (time 0, TT - UT1, window) that tables of each transit use.
#pragma once

#include <array>
#include <optional>
#include <string>
#include <vector>

#include "ephemeris/Ephemeris.h"

namespace ephemeris {

struct CivilDate {
  int year = 0, month = 0, day = 0;
  bool operator==(const CivilDate&) const = default;
};

// A transit seen from the Earth's centre: the apparent places of the Sun and the planet
// (light time and aberration), their true radii (Sun 695700 km, the planet its own) at their
// distances. A contact is where the disks' edges touch: C1 and C4 outside, C2 and C3 inside.
struct GeocentricTransit {
  // Time 0 is the whole hour of table time nearest the least distance (2004 and 2012: as
  // Transit2004() and Transit2012()); the window reaches as far as an observer anywhere within
  // the search's reach (geosynchronous orbit) sees the planet touch the disk.
  Transit transit;
  CivilDate date;  // the date of the least distance, in table time
  // C1 to C4, table minutes; C2 and C3 none where the planet never stands wholly on the disk.
  std::array<std::optional<double>, 4> contacts_min;
  double least_min = 0;                // the least distance of the centres: when, table minutes
  double least_separation_arcsec = 0;  // and how far apart
};

// Earth radii out to geosynchronous orbit (42164 km): the farthest observer a window serves.
inline constexpr double GeosynchronousRadiusRe = 42164.0 / 6378.137;

struct TransitSearch {
  int from_year = 1600, to_year = 2400;  // the least distance in these years, both included
  std::optional<Planet> planet;          // one planet, or both
  std::optional<double> delta_t_s;       // TT - UT1 for every transit instead of the model's
  double window_reach_re = GeosynchronousRadiusRe;  // the farthest observer from the Earth's centre
};

// Every transit of the search, in order of time. Years from 1000 to 3000 (the span of the
// rough planetary theory that finds the conjunctions); throws std::invalid_argument beyond.
std::vector<GeocentricTransit> FindTransits(const TransitSearch& search);

// The TT Julian date of a table time of a transit.
double TtJulianDate(const Transit& transit, double t_min);

// The date of table time (UTC, or UT1 where no UTC applies) at a table time of a transit.
CivilDate DateAt(const Transit& transit, double t_min);

// Whether a date exists in the (proleptic) Gregorian calendar.
bool ValidDate(const CivilDate& date);
// "2016-05-09"; for month 0, the year alone.
std::string DateText(const CivilDate& date);
// Time 0 of a transit's table times, as a table's "time zero:" line writes it:
// "2016-05-09 00:00 UT".
std::string TimeZeroText(const Transit& transit);

// Whether a transit is under way on a date of table time: the date of its least distance, or a
// day on which the planet touches the disk as the Earth's centre sees it.
bool UnderWayOn(const GeocentricTransit& transit, const CivilDate& date);

// The transits under way on a date (month 0: in that year), of one planet or of both, in order
// of time; throws std::invalid_argument beyond the years 1000 to 3000.
std::vector<GeocentricTransit> TransitsOn(const CivilDate& date, std::optional<Planet> planet,
                                          std::optional<double> delta_t_s = std::nullopt);

}  // namespace ephemeris
