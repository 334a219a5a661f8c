/*
 * Sets up the constants of one transit and loads the run's tables into site records with their
 * contact times and closest approach. The table names are set first; LoadSites then reads table 1,
 * whose transit becomes the run's, and holds every further table to that same transit. Tables from
 * the third on pass through slot 2 and are kept as copies. The track and satellite functions at
 * the end give a site's position at a time t from the loaded data and the transit in force, so
 * they need a finished load.
 */
#include "analysis/Sites.h"

#include <Eigen/Dense>

#include <algorithm>
#include <cmath>
#include <numbers>
#include <stdexcept>

#include "analysis/Precise.h"
#include "ephemeris/Planets.h"
#include "graphics/Graph.h"

// The set-up of the transit in force, replaced as a whole by SelectTransit. Angles are in radians,
// distances in AU, and HourOffset is the UT hour of minute 0.
double SunDec = 0, SunRA = 0, VenusSunDist = 0, SiderealTime0 = 0, HourOffset = 0;
double EarthSunDist = 0, OuterContactR2 = 0, InnerContactR2 = 0;
bool Is2012 = false;
TVector3 SunVector;
TTableTransit RunTransit;
// PlanetRadius is an angle in radians, but SunDiskRadius is a multiple of SunAngularRadius, hence
// its 1 for the known transits.
double PlanetRadius = VenusAngularRadius, SunDiskRadius = 1;

std::string Table1Name, Table2Name;
std::vector<std::string> MoreTableNames;
std::vector<TSiteCopy> MoreSites;
// The number of the table whose format was bad, counted from 1; 0 while there is none.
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

// The last field puts minute 0 at 0 h UT for 2012 and at 8 h UT for 2004.
const TTransit Transit2012{"22g38'41\"", "4h56m49s", 0.726, "16h59m14", 0};
// 0.726 AU is the planet's distance from the Sun on 2004-06-08 too (ephemeris 0.7262 AU).
const TTransit Transit2004{"22g50'39\"", "5h05m17s", 0.726, "17h06m52", 8};

// The `valid` flag is not passed on, so the text of a new set-up entry has to be one ParseAngle
// can read.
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

const std::string& TableName(int k) {
  // Tables count from 1, and number 3 is the first of MoreTableNames. A number out of range makes
  // at() throw std::out_of_range.
  return k == 1 ? Table1Name : k == 2 ? Table2Name : MoreTableNames.at(static_cast<std::size_t>(k) - 3);
}

// The further tables count only beside two sites, as LoadSites reads them only then.
int TableCount() { return SiteCount + static_cast<int>(SiteCount == 2 ? MoreTableNames.size() : 0); }

void SetRunTables(const std::vector<std::string>& names) {
  // An empty list throws here, before anything has been changed.
  Table1Name = names.at(0);
  Table2Name = names.size() > 1 ? names[1] : "";
  // The min keeps the start within the list when there is just one name. Four names give tables 1
  // and 2 and two further ones, while SiteCount stays 2.
  MoreTableNames.assign(names.begin() + static_cast<std::ptrdiff_t>(std::min<std::size_t>(names.size(), 2)), names.end());
  SiteCount = names.size() > 1 ? 2 : 1;
}

TTableError DifferentTransits(const std::string& table1, const TTableTransit& transit1, const std::string& table2,
                              const TTableTransit& transit2) {
  const ephemeris::Planet planet = transit1.Transit.planet;
  // The planet is named only when both tables share it; otherwise no single name would fit.
  const std::string of =
      planet == transit2.Transit.planet ? " of " + std::string(ephemeris::PlanetName(planet)) : std::string();
  return TTableError("", "", "the tables " + ShortPath(table1) + " (" + TransitName(transit1) + ") and " +
                                 ShortPath(table2) + " (" + TransitName(transit2) + ") belong to different transits" + of);
}

namespace {

// 2012's or 2004's set-up as it has always been.
void SelectKnownTransit(bool is2012) {
  const TTransit& transit = is2012 ? Transit2012 : Transit2004;
  RunTransit = is2012 ? KnownTransit2012() : KnownTransit2004();
  Is2012 = is2012;
  SunDec = Angle(transit.SunDec);
  SunRA = Angle(transit.SunRA);
  VenusSunDist = transit.VenusSunDist;
  SiderealTime0 = Angle(transit.SiderealTime0);
  HourOffset = transit.HourOffset;
  EarthSunDist = 1.014;
  // Squared distances between the centres at contact, (1 + rho)² and (1 - rho)² with a radius
  // ratio rho of about 0.03056, in solar radii.
  OuterContactR2 = 1.062059284376333;
  InnerContactR2 = 0.9398088613644887;
  PlanetRadius = VenusAngularRadius;
  SunDiskRadius = 1;
}

// Any other transit's, from the ephemeris: the Sun and the distances at the least distance, the
// sidereal time at 0 h UT of time 0's day, the radii of both bodies at contact.
void SelectComputedTransit(const TTableTransit& transit) {
  RunTransit = transit;
  Is2012 = false;
  const ephemeris::Transit& t = transit.Transit;
  const ephemeris::Geometry g = ephemeris::GeometryAt(t, transit.LeastMin);
  const ephemeris::Vec3& sun = g.sun_apparent_tod;
  SunRA = std::atan2(sun[1], sun[0]);
  // atan2 gives -pi to pi; right ascension is kept in 0 to 2 pi.
  if (SunRA < 0) SunRA += 2 * std::numbers::pi;
  SunDec = std::asin(sun[2] / ephemeris::Norm(sun));
  EarthSunDist = ephemeris::Norm(g.sun_tod_au);
  const ephemeris::Vec3 fromSun = {g.venus_tod_au[0] - g.sun_tod_au[0], g.venus_tod_au[1] - g.sun_tod_au[1],
                                   g.venus_tod_au[2] - g.sun_tod_au[2]};
  VenusSunDist = ephemeris::Norm(fromSun);
  // Minute 0 falls at hour_utc, so 0 h UT lies hour_utc * 60 minutes before it: for hour 8, at
  // minute -480.
  SiderealTime0 = ephemeris::GeometryAt(t, -t.hour_utc * 60).gast_rad;
  HourOffset = t.hour_utc;
  // The angular radius of a sphere, with the kilometres and the AU both brought to metres.
  const auto radius = [](double km, double au) { return std::asin(km * 1000 / (au * ephemeris::AuM)); };
  PlanetRadius = radius(ephemeris::PlanetRadiusKm(t.planet), ephemeris::Norm(g.venus_tod_au));
  SunDiskRadius = radius(ephemeris::SunRadiusKm, EarthSunDist) / SunAngularRadius;
  // Both radii are expressed in units of SunAngularRadius, the unit of the x and y the contact
  // equations use.
  const double rho = PlanetRadius / SunAngularRadius;
  OuterContactR2 = (SunDiskRadius + rho) * (SunDiskRadius + rho);
  InnerContactR2 = (SunDiskRadius - rho) * (SunDiskRadius - rho);
}

}  // namespace

void SelectTransit(const TTableTransit& transit) {
  if (IsKnownTransit(transit)) {
    SelectKnownTransit(SameTransit(transit, KnownTransit2012()));
    // SelectKnownTransit has replaced RunTransit with the stock record, so the table's own Guessed
    // flag is put back.
    RunTransit.Guessed = transit.Guessed;
    return;
  }
  SelectComputedTransit(transit);
}

void SelectTransit(bool is2012) { SelectKnownTransit(is2012); }

void StoreTransitSetup() { SelectKnownTransit(true); }

// Resets the run to one or two tables, an empty second name meaning one. It clears the further
// names, so a run of three or more needs SetRunTables after this call, not before.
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
  // A track that does not move gets its own message; the next test catches slopes whose squares
  // underflow to 0, overflow or are NaN.
  if (site.SlopeX == 0 && site.SlopeY == 0) {
    throw std::runtime_error("the track of site \"" + QuotedText(site.Name) +
                             "\" does not move: both slopes of its line fit are 0");
  }
  if (!(speed2 > 0) || !std::isfinite(speed2)) throw std::runtime_error(OutOfRange(site));
  // The time at which x² + y² of the line is least. With x = 0.004 t and y = 0.003 t + 0.5, speed2
  // is 0.000025 and tc = -0.0015 / 0.000025 = -60; there x = -0.24 and y = 0.32, so the distance
  // is 0.4.
  const double tc = -(site.SlopeX * site.InterceptX + site.SlopeY * site.InterceptY) / speed2;
  const double x = site.SlopeX * tc + site.InterceptX, y = site.SlopeY * tc + site.InterceptY;
  return {tc, std::sqrt(x * x + y * y)};
}

namespace {

void AnalyseSite(TTeilnehmer& site) {
  const TClosestApproach closest = ClosestApproach(site);
  // The contacts solve a t² + b t + c = R², the squared distance of the line fit from the Sun's
  // centre set equal to that at contact. The outer radius gives T1 and T4, the inner one T2 and
  // T3. For a = 0.000025, a least distance of 0.4 and R² = 1.062, the outer two lie about 190
  // minutes either side of TC.
  const double a = site.SlopeX * site.SlopeX + site.SlopeY * site.SlopeY;
  const double b = 2 * (site.SlopeX * site.InterceptX + site.SlopeY * site.InterceptY);
  const double c = site.InterceptX * site.InterceptX + site.InterceptY * site.InterceptY;
  int count = 0;
  SolveQuadratic(a, b, c - OuterContactR2, site.T1, site.T4, count);
  SolveQuadratic(a, b, c - InnerContactR2, site.T2, site.T3, count);
  site.TC = closest.TC;
  site.RMin = closest.RMin;
  // Stops values that overflowed or are NaN before a page or estimate can use them.
  for (const double value : {site.T1, site.T2, site.T3, site.T4, site.TC, site.RMin}) {
    if (!std::isfinite(value)) throw std::runtime_error(OutOfRange(site));
  }
}

// Satellite site s's track as the pages model it for any transit but 2012's (whose model is
// its own): least-squares cubics of its rows in hours from its first, or its line fit where
// the rows give none.
void FitSatelliteTrack(int s) {
  TTeilnehmer& site = Sites[s];
  // The line fit rewritten in hours u from TFirst, t = TFirst + 60 u. It is stored first so that
  // each early return below leaves a usable model.
  site.SatelliteX = {site.SlopeX * site.TFirst + site.InterceptX, site.SlopeX * 60, 0, 0};
  site.SatelliteY = {site.SlopeY * site.TFirst + site.InterceptY, site.SlopeY * 60, 0, 0};
  std::vector<int> rows;
  for (int i = 1; i <= site.Count; ++i) {
    // The product is 0 if either coordinate is, so a row with just one of them measured is dropped
    // too.
    if (ObsX[s][i] * ObsY[s][i] != 0) rows.push_back(i);
  }
  // Eight rows are twice the four coefficients, so the cubic smooths the rows rather than running
  // through them.
  if (rows.size() < 8) return;
  Eigen::MatrixXd a(rows.size(), 4);
  Eigen::VectorXd x(rows.size()), y(rows.size());
  for (std::size_t k = 0; k < rows.size(); ++k) {
    // Hours keep the powers moderate: six hours cubed is 216, while 360 minutes cubed is over 46
    // million.
    const double u = (ObsTime[s][rows[k]] - site.TFirst) / 60;
    a.row(static_cast<Eigen::Index>(k)) << 1, u, u * u, u * u * u;
    x(static_cast<Eigen::Index>(k)) = ObsX[s][rows[k]];
    y(static_cast<Eigen::Index>(k)) = ObsY[s][rows[k]];
  }
  const Eigen::ColPivHouseholderQR<Eigen::MatrixXd> qr(a);
  // The rank falls below 4 when the rows have fewer than four distinct times, which cannot fix a
  // cubic.
  if (qr.rank() < 4) return;
  const Eigen::Vector4d cx = qr.solve(x), cy = qr.solve(y);
  if (!cx.allFinite() || !cy.allFinite()) return;
  site.SatelliteX = {cx(0), cx(1), cx(2), cx(3)};
  site.SatelliteY = {cy(0), cy(1), cy(2), cy(3)};
}

double Cubic(const std::array<double, 4>& c, double u) { return ((c[3] * u + c[2]) * u + c[1]) * u + c[0]; }

// A quantity of satellite site s's rows at time t, interpolated between the rows either side of
// it (or extrapolated from the two nearest at an end); angles taken the short way round.
template <typename TValue>
double SatelliteRows(int s, double t, bool angle, TValue value) {
  int before = 0, after = 0;  // the latest row at or before t, the earliest after
  for (int i = 1; i <= Sites[s].Count; ++i) {
    const double ti = ObsTime[s][i];
    // The scan compares times and not positions, so the rows need not be in time order. Of rows
    // with the same time, the first is kept.
    if (ti <= t && (before == 0 || ti > ObsTime[s][before])) before = i;
    if (ti > t && (after == 0 || ti < ObsTime[s][after])) after = i;
  }
  // At an end, the row next to the end one on that side.
  const auto next = [s](int from, bool later) {
    int found = 0;
    for (int i = 1; i <= Sites[s].Count; ++i) {
      const double ti = ObsTime[s][i], tf = ObsTime[s][from];
      if ((later ? ti > tf : ti < tf) && (found == 0 || (later ? ti < ObsTime[s][found] : ti > ObsTime[s][found])))
        found = i;
    }
    return found;
  };
  // Before the first row, the two earliest times are used; after the last, the two latest. In each
  // line the end row is copied first, as next() starts from it.
  if (before == 0 && after != 0) before = after, after = next(after, true);
  if (after == 0 && before != 0) after = before, before = next(before, false);
  // With no rows the result is 0; with a single distinct time it is that row's value for any t.
  if (before == 0) return 0;
  const double a = value(before);
  if (after == 0) return a;
  double b = value(after);
  // Takes the difference into -pi to pi: from 359° to 1° it is +2°, not -358°. The result can
  // therefore pass 2 pi.
  if (angle) b = a + std::remainder(b - a, 2 * std::numbers::pi);
  const double span = ObsTime[s][after] - ObsTime[s][before];
  // Outside the rows the fraction leaves 0 to 1, which extrapolates: rows at 10 and 20 with t = 25
  // give 1.5.
  return span == 0 ? a : a + (b - a) * (t - ObsTime[s][before]) / span;
}

// Reads table `number` of the run into slot `s`; a table error learns which table it came from.
void ReadRunTable(const std::string& name, int s, int number) {
  try {
    ReadTable(name, s);
  } catch (TTableError& error) {
    error.Table = number;
    throw;
  }
  // A bad format arrives as a flag and not as an exception, so callers must test BadFormat after
  // this call.
  if (BadFormat) BadFormatTable = number;
}

// Site s's contacts and closest approach, as the tables' error of its line 15 when they
// cannot be computed.
void AnalyseRunSite(int s, int number) {
  // `number` is the table's place in the run and may differ from s: the third table is analysed in
  // slot 2 as number 3.
  try {
    AnalyseSite(Sites[s]);
    if (Sites[s].IsSatellite) FitSatelliteTrack(s);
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
  // Puts site 2 back on every way out of the function, be it the end, the early return or an
  // exception. It holds a reference, so `second` must be declared before it.
  struct TPutBack {
    const TSiteCopy& site;
    ~TPutBack() { PutSite(2, site); }
  } putBack{second};
  for (std::size_t i = 0; i < MoreTableNames.size(); ++i) {
    const int number = static_cast<int>(i) + 3;
    ReadRunTable(MoreTableNames[i], 2, number);
    if (BadFormat) return;
    if (!SameTransit(Sites[2].Transit, RunTransit))
      throw DifferentTransits(Table1Name, RunTransit, MoreTableNames[i], Sites[2].Transit);
    // The shift to the run's time zero comes before the analysis, so that the contact times are
    // counted from the same minute 0 as the other sites'.
    MoveToTimeZero(2, RunTransit);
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
  // Table 1 decides the transit, so this must come before the other tables are compared with
  // RunTransit.
  SelectTransit(Sites[1].Transit);
  if (BadFormat) return;
  if (SiteCount == 2) {
    ReadRunTable(Table2Name, 2, 2);
    if (BadFormat) return;
    if (!SameTransit(Sites[2].Transit, RunTransit)) throw DifferentTransits(Table1Name, RunTransit, Table2Name, Sites[2].Transit);
    MoveToTimeZero(2, RunTransit);
  }
  // Analysis waits until both tables are read and agree on the transit; the further tables are
  // analysed as they are read.
  for (int s = 1; s <= SiteCount; ++s) AnalyseRunSite(s, s);
  if (SiteCount == 2) LoadMoreSites();
  if (BadFormat) return;
  // Needs the distance and angles that SelectTransit stored. The returns for a bad format skip
  // this and the page state.
  SphericalToCartesian(TSpherical{EarthSunDist, SunRA, SunDec}, SunVector);
  PageState = 3;
}

double UtHours(double t) {
  const double hours = t / 60 + HourOffset;
  return hours < 0 ? hours + 24 : hours >= 24 ? hours - 24 : hours;
}

double SiteX(int s, double t) {
  // The cubic runs in hours from TFirst, just as FitSatelliteTrack fitted it, while 2012's
  // polynomial below takes t in minutes directly.
  if (Sites[s].IsSatellite && !Is2012) return Cubic(Sites[s].SatelliteX, (t - Sites[s].TFirst) / 60);
  if (Sites[s].IsSatellite) return 2e-9 * t * t * t - 2e-6 * t * t + 0.0042 * t - 0.066;
  return Sites[s].SlopeX * t + Sites[s].InterceptX;
}

double SiteY(int s, double t) {
  if (Sites[s].IsSatellite && !Is2012) return Cubic(Sites[s].SatelliteY, (t - Sites[s].TFirst) / 60);
  if (Sites[s].IsSatellite) return 1e-9 * t * t * t - 2e-7 * t * t - 0.0016 * t + 0.6929;
  return Sites[s].SlopeY * t + Sites[s].InterceptY;
}

double SatRA(double t) {
  // The polynomial counts minutes from t = -120 and gives degrees, turned into radians: at t =
  // -120 it is 125.736957°.
  const double u = t + 120;
  return (4e-7 * u * u * u - 2.392e-4 * u * u + 0.2700258 * u + 125.736957) *
         (std::numbers::pi / 180);
}

double SatDec(double t) {
  const double u = t + 120;
  return (-3e-7 * u * u * u + 2e-4 * u * u + 0.0789 * u - 21.252) * (std::numbers::pi / 180);
}

double SatDist(int s, double t) { return Sites[s].DistSlope * t + Sites[s].DistIntercept; }

double SatRA(int s, double t) {
  // 2012's model is the same for any satellite site, so s is not used there.
  if (Is2012) return SatRA(t);
  // Right ascension wraps at 2 pi and is interpolated as an angle; declination below does not wrap
  // and goes in as a plain number.
  return SatelliteRows(s, t, true, [s](int i) { return ObsSatRA[s][i]; });
}

double SatDec(int s, double t) {
  if (Is2012) return SatDec(t);
  return SatelliteRows(s, t, false, [s](int i) { return ObsSatDec[s][i]; });
}
