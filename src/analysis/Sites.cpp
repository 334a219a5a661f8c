#include "analysis/Sites.h"

#include <cmath>
#include <numbers>
#include <stdexcept>

#include "analysis/Precise.h"
#include "graphics/Graph.h"

double SunDec = 0, SunRA = 0, VenusSunDist = 0, SiderealTime0 = 0, HourOffset = 0;
double EarthSunDist = 0, OuterContactR2 = 0, InnerContactR2 = 0;
bool Is2012 = false;
TVector3 SunVector;

std::string Table1Name, Table2Name;
std::vector<std::string> MoreTableNames;
std::vector<TSiteCopy> MoreSites;
int BadFormatTable = 0;
std::int32_t SiteCount = 0, PageState = 0;
bool PageDone = false;
std::int32_t PageMaxX = 0, PageMaxY = 0;

namespace {

struct TTransit {
  const char* SunDec;
  const char* SunRA;
  double VenusSunDist;  // AU on the transit day
  const char* SiderealTime0;
  double HourOffset;
};

const TTransit Transit2012{"22g38'41\"", "4h56m49s", 0.726, "16h59m14", 0};
// 0.726 AU is the planet's distance from the Sun on 2004-06-08 too (ephemeris 0.7262 AU).
const TTransit Transit2004{"22g50'39\"", "5h05m17s", 0.726, "17h06m52", 8};

double Angle(const char* text) {
  bool valid = false;
  return ParseAngle(text, valid);
}

std::string OutOfRange(const TTeilnehmer& site) {
  return "the line fit of site \"" + QuotedText(site.Name) + "\" is out of range (slopes " +
         CompactNumber(site.SlopeX) + " and " + CompactNumber(site.SlopeY) +
         "): its contact times cannot be computed";
}

}  // namespace

std::string TransitYear(bool is2012) { return is2012 ? "2012" : "2004"; }

const std::string& TableName(int k) {
  return k == 1 ? Table1Name : k == 2 ? Table2Name : MoreTableNames.at(static_cast<std::size_t>(k) - 3);
}

int TableCount() { return SiteCount + static_cast<int>(SiteCount == 2 ? MoreTableNames.size() : 0); }

TTableError DifferentTransits(const std::string& table1, bool table1Is2012, const std::string& table2,
                              bool table2Is2012) {
  return TTableError("", "", "the tables " + ShortPath(table1) + " (" + TransitYear(table1Is2012) +
                                 ") and " + ShortPath(table2) + " (" + TransitYear(table2Is2012) +
                                 ") belong to different transits of Venus");
}

void SelectTransit(bool is2012) {
  const TTransit& transit = is2012 ? Transit2012 : Transit2004;
  Is2012 = is2012;
  SunDec = Angle(transit.SunDec);
  SunRA = Angle(transit.SunRA);
  VenusSunDist = transit.VenusSunDist;
  SiderealTime0 = Angle(transit.SiderealTime0);
  HourOffset = transit.HourOffset;
}

void StoreTransitSetup() {
  SelectTransit(true);
  EarthSunDist = 1.014;
  OuterContactR2 = 1.062059284376333;
  InnerContactR2 = 0.9398088613644887;
}

void PrepareRun(const std::string& table1, const std::string& table2) {
  StoreTransitSetup();
  MoreTableNames.clear();
  MoreSites.clear();
  PageMaxX = PageWidth - 1;
  PageMaxY = PageHeight - 1;
  Table1Name = table1;
  Table2Name = table2;
  SiteCount = table2.empty() ? 1 : 2;
}

TClosestApproach ClosestApproach(const TTeilnehmer& site) {
  const double speed2 = site.SlopeX * site.SlopeX + site.SlopeY * site.SlopeY;
  if (site.SlopeX == 0 && site.SlopeY == 0) {
    throw std::runtime_error("the track of site \"" + QuotedText(site.Name) +
                             "\" does not move: both slopes of its line fit are 0");
  }
  if (!(speed2 > 0) || !std::isfinite(speed2)) throw std::runtime_error(OutOfRange(site));
  const double tc = -(site.SlopeX * site.InterceptX + site.SlopeY * site.InterceptY) / speed2;
  const double x = site.SlopeX * tc + site.InterceptX, y = site.SlopeY * tc + site.InterceptY;
  return {tc, std::sqrt(x * x + y * y)};
}

namespace {

void AnalyseSite(TTeilnehmer& site) {
  const TClosestApproach closest = ClosestApproach(site);
  const double a = site.SlopeX * site.SlopeX + site.SlopeY * site.SlopeY;
  const double b = 2 * (site.SlopeX * site.InterceptX + site.SlopeY * site.InterceptY);
  const double c = site.InterceptX * site.InterceptX + site.InterceptY * site.InterceptY;
  int count = 0;
  SolveQuadratic(a, b, c - OuterContactR2, site.T1, site.T4, count);
  SolveQuadratic(a, b, c - InnerContactR2, site.T2, site.T3, count);
  site.TC = closest.TC;
  site.RMin = closest.RMin;
  for (const double value : {site.T1, site.T2, site.T3, site.T4, site.TC, site.RMin}) {
    if (!std::isfinite(value)) throw std::runtime_error(OutOfRange(site));
  }
}

// Reads table `number` of the run into slot `s`; a table error learns which table it came from.
void ReadRunTable(const std::string& name, int s, int number) {
  try {
    ReadTable(name, s);
  } catch (TTableError& error) {
    error.Table = number;
    throw;
  }
  if (BadFormat) BadFormatTable = number;
}

// Site s's contacts and closest approach, as the tables' error of its line 15 when they
// cannot be computed.
void AnalyseRunSite(int s, int number) {
  try {
    AnalyseSite(Sites[s]);
  } catch (const std::runtime_error& error) {
    TTableError table(TableName(number), "line 15", error.what());
    table.Table = number;
    throw table;
  }
}

// The tables from the third on, each read and analysed in site 2's slot and kept aside.
void LoadMoreSites() {
  MoreSites.clear();
  if (MoreTableNames.empty()) return;
  const TSiteCopy second = CopyOfSite(2);
  struct TPutBack {
    const TSiteCopy& site;
    ~TPutBack() { PutSite(2, site); }
  } putBack{second};
  for (std::size_t i = 0; i < MoreTableNames.size(); ++i) {
    const int number = static_cast<int>(i) + 3;
    ReadRunTable(MoreTableNames[i], 2, number);
    if (BadFormat) return;
    if (TableIs2012(2) != Is2012) throw DifferentTransits(Table1Name, Is2012, MoreTableNames[i], !Is2012);
    AnalyseRunSite(2, number);
    MoreSites.push_back(CopyOfSite(2));
  }
}

}  // namespace

void LoadSites() {
  ClearScreen();
  ClearTableWarnings();
  BadFormatTable = 0;
  MoreSites.clear();
  ReadRunTable(Table1Name, 1, 1);
  SelectTransit(TableIs2012(1));
  if (BadFormat) return;
  if (SiteCount == 2) {
    ReadRunTable(Table2Name, 2, 2);
    if (BadFormat) return;
    if (TableIs2012(2) != Is2012) throw DifferentTransits(Table1Name, Is2012, Table2Name, !Is2012);
  }
  for (int s = 1; s <= SiteCount; ++s) AnalyseRunSite(s, s);
  if (SiteCount == 2) LoadMoreSites();
  if (BadFormat) return;
  SphericalToCartesian(TSpherical{EarthSunDist, SunRA, SunDec}, SunVector);
  PageState = 3;
}

double UtHours(double t) {
  const double hours = t / 60 + HourOffset;
  return hours < 0 ? hours + 24 : hours;
}

double SiteX(int s, double t) {
  if (Sites[s].IsSatellite) return 2e-9 * t * t * t - 2e-6 * t * t + 0.0042 * t - 0.066;
  return Sites[s].SlopeX * t + Sites[s].InterceptX;
}

double SiteY(int s, double t) {
  if (Sites[s].IsSatellite) return 1e-9 * t * t * t - 2e-7 * t * t - 0.0016 * t + 0.6929;
  return Sites[s].SlopeY * t + Sites[s].InterceptY;
}

double SatRA(double t) {
  const double u = t + 120;
  return (4e-7 * u * u * u - 2.392e-4 * u * u + 0.2700258 * u + 125.736957) *
         (std::numbers::pi / 180);
}

double SatDec(double t) {
  const double u = t + 120;
  return (-3e-7 * u * u * u + 2e-4 * u * u + 0.0789 * u - 21.252) * (std::numbers::pi / 180);
}

double SatDist(int s, double t) { return Sites[s].DistSlope * t + Sites[s].DistIntercept; }
