// Site analysis: the transit's set-up data, the analysis run state, the loading of one or
// two tables with each site's contact times and closest approach, and the position models.
#pragma once

#include <cstdint>
#include <string>
#include <vector>

#include "analysis/Tables.h"
#include "astro/Astro.h"

// ---- Set-up data of the transit in force ----
extern double SunDec;         // declination of the Sun, radians
extern double SunRA;          // right ascension of the Sun, radians
extern double VenusSunDist;   // AU
extern double SiderealTime0;  // Greenwich sidereal time at 0 h UT of the transit day, radians
extern double HourOffset;     // hours from 0 h UT of the transit day to time 0 of the tables
extern double EarthSunDist;   // AU
extern double OuterContactR2; // (R + rho)^2, R the Sun's and rho the planet's radius in solar radii
extern double InnerContactR2; // (R - rho)^2
extern bool Is2012;           // the transit in force is Venus's of 2012
extern TVector3 SunVector;    // the Sun in the equatorial frame, AU
extern TTableTransit RunTransit;  // the transit in force
extern double PlanetRadius;   // the planet's apparent radius, radians
extern double SunDiskRadius;  // the Sun's apparent radius in solar radii of 945.6 arcsec

inline constexpr double SunAngularRadius = 0.004584398168571772;     // 945.6 arcsec, radians
inline constexpr double VenusAngularRadius = 0.0001401111538406559;  // 28.9 arcsec, radians

// ---- Analysis run state ----
extern std::string Table1Name;
extern std::string Table2Name;    // empty for one site
// Tables from the third on (named on the command line), and their sites once analysed: each
// read in site 2's slot, kept aside, the slot then put back.
extern std::vector<std::string> MoreTableNames;
extern std::vector<TSiteCopy> MoreSites;
// The name of table k of the run (from 1).
const std::string& TableName(int k);
// The number of the run's tables.
int TableCount();
// The run's table slots hold these names (at least one): tables 1 and 2, and the others from
// the third on.
void SetRunTables(const std::vector<std::string>& names);
extern int BadFormatTable;        // the table (1 or 2) not in the template's layout, 0 if none
extern std::int32_t SiteCount;    // 1 or 2
extern std::int32_t PageState;    // next page: 3 site 1, 1 site 2, 2 comparison
extern bool PageDone;             // a page is drawn; wait for a key
extern std::int32_t PageMaxX;     // 1023
extern std::int32_t PageMaxY;     // 767

// Stores the 2012 set-up and the values common to both transits.
void StoreTransitSetup();
// The error for two tables of different transits, naming both.
TTableError DifferentTransits(const std::string& table1, const TTableTransit& transit1, const std::string& table2,
                              const TTableTransit& transit2);
// Puts a transit's set-up in force: 2012's and 2004's as they have always been, any other's from
// the ephemeris at its least distance.
void SelectTransit(const TTableTransit& transit);
// The 2012 (true) or 2004 (false) set-up.
void SelectTransit(bool is2012);

// Sets up an analysis run of one table (`table2` empty) or two without prompts: the 2012
// set-up in force, the output page's size, the names and the number of sites.
void PrepareRun(const std::string& table1, const std::string& table2);

// Reads the run's tables and analyses each site; stops after a table of the wrong layout
// (BadFormat, BadFormatTable). Throws platform::TFileError for a file that cannot be read,
// and TTableError, with the table's number, for values that no transit gives (a track that
// does not move, tables of two transits ...).
void LoadSites();

// Closest approach of a site's fitted track to the Sun's centre: time (minutes) and
// distance (solar radii). Throws for a track that does not move.
struct TClosestApproach {
  double TC;
  double RMin;
};
TClosestApproach ClosestApproach(const TTeilnehmer& site);

// Hours after 0 h UT of the transit day at time t (minutes), within one day.
double UtHours(double t);

// Positions of the planet's centre on the disk seen from site s at time t (minutes).
double SiteX(int s, double t);
double SiteY(int s, double t);
// Satellite right ascension and declination at time t, radians (2012); geocentric distance,
// Earth radii.
double SatRA(double t);
double SatDec(double t);
double SatDist(int s, double t);
// The same for satellite site s: 2012's models, or for any other transit the places of its
// rows, interpolated.
double SatRA(int s, double t);
double SatDec(int s, double t);
