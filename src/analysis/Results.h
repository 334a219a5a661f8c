// The numbers and texts of the site page and of the comparison page, computed without
// drawing: the pages draw them, the report prints them.
#pragma once

#include <array>
#include <string>
#include <vector>

#include "analysis/Tables.h"
#include "fit/JointFit.h"

struct TSiteTexts {
  std::string SiteLine;                 // bold, at row B + 2 CharHeight
  std::array<std::string, 5> Contacts;  // column 0, rows B + 4 .. B + 8 CharHeight
  std::array<std::string, 3> LineFit;   // column 350, rows B + 6 .. B + 8 CharHeight
  std::array<std::string, 5> Centre;    // column 700, rows B + 4 .. B + 8 CharHeight
  double XC = 0, YC = 0;                // fitted position at the closest approach, solar radii
};

// The place a site's table gave, as read, for its page: "place as read: longitude
// -155.4681°, latitude 19.8207°, height 4205 m".
std::string PlaceText(const TTeilnehmer& site);

// Texts of site s's page from its record (contact times, TC and RMin as stored).
TSiteTexts SiteTexts(int s);
// The texts in reading order: site line, contact times, line fit, centre.
std::vector<std::string> SitePageLines(const TSiteTexts& texts);

struct TCurvePoint {
  double T;      // minutes (a 15-minute mark for matched measurements)
  double Value;  // solar parallax, arcsec
};

struct TComparison {
  int TStart = 0, TEnd = 0;         // common interval of both sites, whole minutes
  std::vector<TCurvePoint> Curve;   // every 5 minutes from TStart
  double MeanCurve = 0, SdCurve = 0;
  double RMinEstimate = 0;          // from each site's position at its closest approach
  std::vector<TCurvePoint> Matched; // marks where both sites measured
  double MeanMatched = 0, SdMatched = 0;  // valid when Matched is not empty
  double AxisFrom = -120, AxisTo = 280;  // the time axis, minutes: the transit's window
  double AxisOrigin = 0;                  // where the parallax axis crosses it, minutes
  std::string TimeAxisTitle;
  std::string Title;
  std::string Estimate1, Estimate2, Estimate3;  // Estimate3 empty when no mark matched
  fit::Result Joint;                // the joint fit of all observations over the ephemeris
  std::string Estimate4;            // empty when the joint fit could not be made
  std::string Estimate4Note;        // says when its error is only the tables' rounding
  // What concerns these estimates: remarks on the tables, rows and sites the joint fit left
  // out, why it could not be made.
  std::vector<std::string> Warnings;
};

// Said of the joint fit's error when the residuals are only the tables' rounding.
inline constexpr const char* NoiseFreeNote = "(noise-free tables: the error is not meaningful)";

// Said instead of the first estimate when the sites observed at no common time.
inline constexpr const char* NoCommonTimeText = "the two sites observed at no common time: no curve ";

// Compares sites 1 and 2. Throws std::runtime_error when no parallax follows from them.
TComparison CompareSites();
// What concerns the estimates of the run's sites: each table's remarks, and the rows and sites
// the joint fit left out, or why it could not be made.
std::vector<std::string> EstimateWarnings(const fit::Result& joint);
// Title and estimate lines as the page writes them, top to bottom.
std::vector<std::string> ComparisonPageLines(const TComparison& comparison);

// The names of terms, in the order rotation, scale, clock.
std::vector<std::string> TermNames(const fit::Terms& terms);
// A table time as the UT clock shows it, to a tenth of a second: "22:09:38.4".
std::string ClockText(double t);
// What the joint fit did with site s: what it used and left out (or why the site takes no
// part), the air, its frame and clock where freed, and its contacts from the fitted model.
struct TJointSiteTexts {
  std::string Use, Air, Frame, Contacts;  // all but Use empty for a site that takes no part
};
TJointSiteTexts JointSiteTexts(const fit::Result& joint, std::size_t s);
// One line per site of the joint fit, of those texts.
std::vector<std::string> JointSiteLines(const fit::Result& joint);
