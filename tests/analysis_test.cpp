/*
 * Checks the path from a table file to the solar parallax and its verdict. The site tests write
 * small tables, load them and read the results from global arrays, which the fixture resets before
 * each test. The comparison tests skip the files and fill those arrays directly, with sites and
 * observations numbered from 1. The parallax and verdict tests call plain functions with values
 * that can be worked out by hand.
 */
#include <gtest/gtest.h>

#include <cmath>
#include <numbers>
#include <stdexcept>

#include "analysis/Parallax.h"
#include "analysis/Results.h"
#include "analysis/Sites.h"
#include "analysis/Verdict.h"
#include "table_files.h"

namespace {

using std::numbers::pi;

class SitesTest : public ::testing::Test {
 protected:
  void SetUp() override {
    StoreTransitSetup();
    // These are globals, so a fit or an observation from an earlier test would otherwise carry
    // over.
    Sites = {};
    ObsX = ObsY = ObsTime = {};
  }
  // A ground site with the given line fit.
  static void SetFit(int s, double slopeX, double interceptX, double slopeY, double interceptY) {
    Sites[s].SlopeX = slopeX;
    Sites[s].InterceptX = interceptX;
    Sites[s].SlopeY = slopeY;
    Sites[s].InterceptY = interceptY;
  }
  // Goes through real files, so the reading of the layout is tested too. Without a second table
  // its name is set empty and the count to 1.
  static void Load(const TTableText& first, const TTableText* second = nullptr) {
    Table1Name = WriteTable(first, "first.txt");
    Table2Name = second ? WriteTable(*second, "second.txt") : "";
    SiteCount = second ? 2 : 1;
    LoadSites();
  }
};

// Takes y before x, like the fields of the table's fit line. to_string writes six decimals, so a
// slope below 0.000001 would be lost.
std::string Summary(double slopeY, double interceptY, double slopeX, double interceptX) {
  return "line fit\tx\t\tn\tfit\t" + std::to_string(slopeY) + "\t" + std::to_string(interceptY) +
         "\t" + std::to_string(slopeX) + "\t" + std::to_string(interceptX) + "\t";
}

TEST_F(SitesTest, ContactTimesAndClosestApproachOfTheLineFit) {
  TTableText text;
  text.SummaryLine = Summary(0, 0.5, 0.004, 0);
  Load(text);
  const TTeilnehmer& site = Sites[1];
  // On the track y = 0.5, x = 0.004 t, a contact comes when x squared plus 0.25 equals the squared
  // distance of the centres. The two constants are the squares of 1 + 28.9/945.6 and 1 -
  // 28.9/945.6, for outer and inner contact. The outer one gives sqrt(0.812059) / 0.004 = 225.29
  // minutes.
  const double outer = std::sqrt(1.062059284376333 - 0.25) / 0.004;
  const double inner = std::sqrt(0.9398088613644887 - 0.25) / 0.004;
  EXPECT_NEAR(site.T1, -outer, 1e-9);
  EXPECT_NEAR(site.T4, outer, 1e-9);
  EXPECT_NEAR(site.T1, -225.29, 0.01);
  EXPECT_NEAR(site.T2, -inner, 1e-9);
  EXPECT_NEAR(site.T3, inner, 1e-9);
  EXPECT_NEAR(site.T2, -207.64, 0.01);
  EXPECT_EQ(site.TC, 0);
  EXPECT_EQ(site.RMin, 0.5);
  EXPECT_EQ(PageState, 3);

  // 0.99 squared is 0.9801, above the inner limit of 0.9398 but below the outer one of 1.0621, so
  // only T1 and T4 exist. Zero stands for a missing contact.
  text.SummaryLine = Summary(0, 0.99, 0.004, 0);  // a grazing track: no inner contacts
  Load(text);
  EXPECT_EQ(Sites[1].T2, 0);
  EXPECT_EQ(Sites[1].T3, 0);
  EXPECT_LT(Sites[1].T1, 0);
  EXPECT_GT(Sites[1].T4, 0);
}

TEST_F(SitesTest, FirstTableChoosesTheTransitEachRun) {
  TTableText text;
  // Both y values are positive, yet 2004 is expected: the sign of the fitted y intercept decides,
  // not the observations.
  text.Observations = {"1\t\t\t\t\t-0.57\t0.76\t-90\t", "2\t\t\t\t\t-0.55\t0.75\t-85\t"};  // t only
  text.SummaryLine = Summary(0, -0.6, 0.004, -0.2);
  Load(text);
  EXPECT_FALSE(Is2012);
  EXPECT_EQ(HourOffset, 8);
  EXPECT_EQ(VenusSunDist, 0.726);
  bool valid = false;
  EXPECT_EQ(SunRA, ParseAngle("5h05m17s", valid));
  EXPECT_EQ(SiderealTime0, ParseAngle("17h06m52", valid));
  text.SummaryLine = Summary(0, 0, 0.004, -0.2);  // 0 selects 2004 too
  Load(text);
  EXPECT_FALSE(Is2012);

  // Only the sign of the y intercept changes, and the settings must switch back to 2012 within the
  // same process.
  text.SummaryLine = Summary(0, 0.6, 0.004, -0.2);
  Load(text);
  EXPECT_TRUE(Is2012);
  EXPECT_EQ(HourOffset, 0);
  EXPECT_EQ(VenusSunDist, 0.726);
  EXPECT_EQ(SunDec, ParseAngle("22g38'41\"", valid));
  EXPECT_NEAR(SunVector.R, 1.014, 1e-15);
}

TEST_F(SitesTest, BadLayoutStopsTheLoadWithoutChangingResults) {
  TTableText good, bad;
  good.SummaryLine = Summary(0, 0.5, 0.004, 0);
  Load(good);
  const double t1 = Sites[1].T1;
  // Set by hand, so that a load which wrongly ran to its end would show as 3.
  PageState = 1;
  bad.Heading = "no such word";
  Load(good, &bad);
  // A wrong layout is reported by this flag and not by an exception, unlike the unusable fits in
  // the next two tests.
  EXPECT_TRUE(BadFormat);
  EXPECT_EQ(PageState, 1);
  EXPECT_EQ(Sites[1].T1, t1);
}

TEST_F(SitesTest, ATrackThatDoesNotMoveIsAnError) {
  TTableText text;
  text.SiteLine = "site:\tStill\tplace:\ta\tb\t1\te\t1\tn\t";
  // Both slopes are zero, so the distance from the Sun's centre never changes and no contact time
  // can be solved for. The message has to name the site.
  text.SummaryLine = Summary(0, 0.5, 0, 0.1);
  try {
    Load(text);
    FAIL() << "no error";
  } catch (const std::runtime_error& error) {
    EXPECT_NE(std::string(error.what()).find("does not move"), std::string::npos);
    EXPECT_NE(std::string(error.what()).find("Still"), std::string::npos);
  }
}

TEST_F(SitesTest, ALineFitOutOfRangeIsAnError) {
  TTableText text;
  // Each number is a finite double by itself, but its square, 1e400, overflows.
  text.SummaryLine = "line fit\tx\t\tn\tfit\t0\t1e200\t1e200\t1e200\t";
  try {
    Load(text);
    FAIL() << "no error";
  } catch (const std::runtime_error& error) {
    EXPECT_NE(std::string(error.what()).find("out of range"), std::string::npos) << error.what();
  }
}

TEST_F(SitesTest, PositionModels) {
  Sites[1].IsSatellite = true;
  // The nines would show up if the satellite's position came from its line fit; it has a model of
  // its own.
  SetFit(1, 9, 9, 9, 9);
  EXPECT_EQ(SiteX(1, 0), -0.066);
  EXPECT_EQ(SiteY(1, 0), 0.6929);
  SetFit(2, 0.004, -0.25, -0.001, 0.6);
  // 0.004 * 100 - 0.25 = 0.15, and for y -0.001 * 100 + 0.6 = 0.5.
  EXPECT_DOUBLE_EQ(SiteX(2, 100), 0.15);
  EXPECT_DOUBLE_EQ(SiteY(2, 100), 0.5);
  EXPECT_DOUBLE_EQ(SatRA(-120), 125.736957 * pi / 180);
  EXPECT_DOUBLE_EQ(SatDec(-120), -21.252 * pi / 180);
  Sites[1].DistSlope = 0.5;
  Sites[1].DistIntercept = 6;
  EXPECT_EQ(SatDist(1, 2), 7);
}

// ---- Solar parallax ----

TEST(SolarParallax, WorkedCases) {
  TVector3 sun;
  SphericalToCartesian(TSpherical{1.014, 0, 0}, sun);
  // The fields are the satellite flag, latitude, longitude, x and y. The two sites differ by 0.01
  // in y.
  TParallaxSite a{false, 0.5, 0, 0, 0.01};
  TParallaxSite b{false, -0.5, 0, 0, 0};
  const double d = 0.01 * 945.6004;  // arcsec: 0.01 solar radii
  const double factor = (1.014 / 0.726 - 1) * 1.014;
  // The sidereal time of pi/2 puts both sites a quarter turn from the Sun, so the baseline of 2
  // sin 0.5 = 0.959 Earth radii is seen in full. The result is 9.456 / 0.959 * 0.4022, about 3.97
  // arcsec.
  const double p = SolarParallax(a, b, sun, 0, 0.726, 0.004584398168571772, pi / 2);
  EXPECT_NEAR(p, d / (2 * std::sin(0.5)) * factor, 1e-3);
  EXPECT_LT(p, 4);
  // A latitude of exactly 0 acts as the marker for this; a point on the equator would leave a
  // baseline of only 2 sin 0.25 = 0.495.
  b.Lat = 0;  // at the Earth's centre: the baseline is one Earth radius
  EXPECT_NEAR(SolarParallax(a, b, sun, 0, 0.726, 0.004584398168571772, pi / 2), d * factor, 1e-3);
  b = a;
  b.Lat = -0.5;
  // The sites still lie apart, but with equal positions there is no shift, so the result is
  // exactly zero and not an error.
  b.Y = 0.01;
  EXPECT_EQ(SolarParallax(a, b, sun, 0, 0.726, 0.004584398168571772, pi / 2), 0);
}

TEST(SolarParallax, SatelliteUsesItsOwnPositionWithoutEarthRotation) {
  TVector3 sun;
  SphericalToCartesian(TSpherical{1.014, 0, 0}, sun);
  const TParallaxSite ground{false, 0.5, 0, 0, 0.01};
  // The last three fields are the satellite's right ascension, declination and distance in Earth
  // radii.
  TParallaxSite satellite{true, 1.2, 2.3, 0, 0, pi / 2, 0.1, 6.6};
  const double p = SolarParallax(ground, satellite, sun, 0, 0.726, 0.004584398168571772, pi / 2);
  // The same with other Lat, Lon and hours: the satellite ignores them.
  satellite.Lat = -1;
  satellite.Lon = 0.3;
  const double q = SolarParallax(ground, satellite, sun, 0, 0.726, 0.004584398168571772, pi / 2);
  // Exact equality is meant: the changed fields must not enter the calculation at all.
  EXPECT_EQ(p, q);
  // By hand: ground at angle pi/2, latitude 0.5; satellite at RA pi/2, Dec 0.1, 6.6 Earth radii.
  const TVector3 g{1, 0, std::cos(0.5), std::sin(0.5)};
  // The first component is the vector's length, followed by x, y and z.
  const TVector3 s{6.6, 0, 6.6 * std::cos(0.1), 6.6 * std::sin(0.1)};
  TVector3 base;
  VectorDifference(s, g, base);
  // The angle between baseline and Sun. Only the part of the baseline across that direction shifts
  // the planet, hence the division by its sine below.
  const double phi = std::acos(DotProduct(base, sun) / base.R / 1.014);
  const double expected = 0.01 * 945.6004 / base.R / std::sin(phi) * (1.014 / 0.726 - 1) * 1.014;
  EXPECT_NEAR(p, expected, 1e-6);
}

TEST(SolarParallax, NoParallaxFromOnePlaceOrABaselineAlongTheSun) {
  TVector3 sun;
  SphericalToCartesian(TSpherical{1.014, 0, 0}, sun);
  const TParallaxSite a{false, 0.5, 0.2, 0, 0.01};
  EXPECT_THROW(SolarParallax(a, a, sun, 1, 0.726, 0.0045, 1), std::runtime_error);
  // Two satellite positions on the line to the Sun (RA 0, Dec 0).
  const TParallaxSite near{true, 0, 0, 0, 0.01, 0, 0, 6.6};
  // The baseline is 20 - 6.6 = 13.4 Earth radii long, but its part across the Sun's direction is
  // zero.
  const TParallaxSite far{true, 0, 0, 0, 0, 0, 0, 20};
  EXPECT_THROW(SolarParallax(near, far, sun, 1, 0.726, 0.0045, 1), std::runtime_error);
}

// ---- Page numbers ----

TEST_F(SitesTest, SitePageTexts) {
  Sites[1].Name = "Site";
  Sites[1].Place1 = "P1";
  Sites[1].Place2 = "P2";
  SetFit(1, 0.004, -0.25, -0.001, 12.345678);
  // Time 0 is 0 h UT here, so -100.5 minutes falls on the evening before, at 22 h 19 min 30 s.
  Sites[1].T1 = -100.5;
  Sites[1].T3 = 270.25;
  Sites[1].RMin = 0.5;
  const TSiteTexts texts = SiteTexts(1);
  EXPECT_EQ(texts.SiteLine, " Site, P1, P2 ");
  EXPECT_EQ(texts.Contacts[0], " extrapolated times of contact: ");
  EXPECT_EQ(texts.Contacts[1], " t1 =  22h19min30.000s ");
  EXPECT_EQ(texts.Contacts[3], " t3 =   4h30min15.000s ");
  EXPECT_EQ(texts.LineFit[1], "x'(t) =  0.004000*t-0.250000");
  EXPECT_EQ(texts.LineFit[2], "y'(t) = -0.001000*t+12.345678");
  EXPECT_EQ(texts.Centre[4], "rMin =  0.500000");
  // The sign of the intercept serves as the operator, so a positive one needs an explicit plus.
  SetFit(1, 0.004, 0.25, 0, 0);
  EXPECT_EQ(SiteTexts(1).LineFit[1], "x'(t) =  0.004000*t+0.250000");

  // 480 - 158.5 = 321.5 minutes after midnight, or 5 h 21 min 30 s.
  SelectTransit(false);  // 2004: time 0 is 08:00 UT
  Sites[1].T1 = -158.5;
  EXPECT_EQ(SiteTexts(1).Contacts[1], " t1 =   5h21min30.000s ");
}

class ComparisonTest : public SitesTest {
 protected:
  void SetUp() override {
    // The base class clears the sites, so it has to run before they are filled.
    SitesTest::SetUp();
    SetFit(1, 0.004, -0.2, -0.001, 0.6);
    SetFit(2, 0.0041, -0.21, -0.001, 0.61);
    Sites[1].Latitude = 0.3;
    Sites[1].Longitude = -2.7;
    Sites[2].Latitude = -0.55;
    Sites[2].Longitude = 2.6;
    SunVector = {};
    SphericalToCartesian(TSpherical{EarthSunDist, SunRA, SunDec}, SunVector);
    SiteCount = 2;
  }
  static void Observe(int s, std::initializer_list<double> times) {
    int i = 0;
    for (const double t : times) {
      ++i;
      ObsTime[s][i] = t;
      ObsX[s][i] = SiteX(s, t);
      // Moves the measured y off the line by a different amount for each site, so measured values
      // and line fits give different parallaxes.
      ObsY[s][i] = SiteY(s, t) + 0.0001 * s;
    }
    Sites[s].Count = i;
    // First and last in the order given, not the earliest and latest.
    Sites[s].TFirst = ObsTime[s][1];
    Sites[s].TLast = ObsTime[s][i];
  }
};

TEST_F(ComparisonTest, CurveRunsEvery5MinutesOverTheCommonInterval) {
  Observe(1, {-100.5, 281});
  Observe(2, {-110, 300});
  TComparison c = CompareSites();
  // The later start, -100.5, is rounded to -100, and the earlier end is 281. The curve goes on to
  // the first multiple of 5 at or past the end, so -100 to 285 makes 385 / 5 + 1 = 78 points.
  EXPECT_EQ(c.TStart, -100);
  EXPECT_EQ(c.TEnd, 281);
  ASSERT_EQ(c.Curve.size(), 78u);
  EXPECT_EQ(c.Curve.front().T, -100);
  EXPECT_EQ(c.Curve.back().T, 285);
  double sum = 0;
  for (const TCurvePoint& p : c.Curve) sum += p.Value;
  EXPECT_NEAR(c.MeanCurve, sum / 78, 1e-12);

  // Together with -100.5 above this rules out other ways of rounding: halves away from zero would
  // have given -101 there, and halves upward would give -99 here.
  Observe(1, {-99.5, 10});  // halves go to the even neighbour
  c = CompareSites();
  EXPECT_EQ(c.TStart, -100);

  Observe(1, {300, 310});  // one common instant: one value, and no spread to show
  c = CompareSites();
  ASSERT_EQ(c.Curve.size(), 1u);
  EXPECT_EQ(c.MeanCurve, c.Curve[0].Value);
  EXPECT_EQ(c.Estimate1.find("\u00B1"), std::string::npos) << c.Estimate1;

  Observe(1, {301, 310});  // no common interval: no curve, and the page says so
  c = CompareSites();
  EXPECT_TRUE(c.Curve.empty());
  EXPECT_EQ(c.Estimate1, NoCommonTimeText);
}

TEST_F(ComparisonTest, MarksMatchTheLastObservationWithinAMinute) {
  // The times are out of order, while the marks below are expected in rising order. A distance of
  // exactly one minute still counts, as for -121 against -120 and 286 against 285.
  Observe(1, {14.0, -120, 29.5, 30.5, 285});
  Observe(2, {13.9, 15.9, -121, 30, 286});
  const TComparison c = CompareSites();
  ASSERT_EQ(c.Matched.size(), 4u);
  EXPECT_EQ(c.Matched[0].T, -120);
  EXPECT_EQ(c.Matched[1].T, 15);  // 14.0 matches 15; 13.9 does not, 15.9 does
  EXPECT_EQ(c.Matched[2].T, 30);
  EXPECT_EQ(c.Matched[3].T, 285);
  // At 30 the later of the two observations of site 1 (30.5) counts.
  TParallaxSite s1{false, 0.3, -2.7, ObsX[1][4], ObsY[1][4]};
  TParallaxSite s2{false, -0.55, 2.6, ObsX[2][4], ObsY[2][4]};
  // The time passed on is that of site 1's observation, 30.5 minutes, and not the mark's 30.
  EXPECT_DOUBLE_EQ(c.Matched[2].Value, SolarParallax(s1, s2, SunVector, 30.5 / 60, VenusSunDist,
                                                     SunAngularRadius, SiderealTime0));
  EXPECT_FALSE(c.Estimate3.empty());
}

TEST_F(ComparisonTest, EstimateTexts) {
  Observe(1, {0, 100});
  Observe(2, {3, 100});
  TComparison c = CompareSites();
  EXPECT_TRUE(c.Matched.empty());
  EXPECT_TRUE(c.Estimate3.empty());
  EXPECT_EQ(ComparisonPageLines(c).size(), 3u);
  // The 2012 offset of 0 h is written as 24.00, while 2004's 8 h appears as it is.
  EXPECT_EQ(c.TimeAxisTitle, "(UT-24.00) in min");
  // rfind with start position 0 can match only at the beginning, so this tests the prefix.
  EXPECT_EQ(c.Estimate1.rfind("piS (averaged with line fits) =", 0), 0u);
  EXPECT_NE(c.Estimate1.find("\"\u00B1 "), std::string::npos) << c.Estimate1;  // the field's blank
  EXPECT_EQ(c.Estimate2.rfind("piS   (calculated with rmin)  =", 0), 0u);
  EXPECT_EQ(c.Estimate2.back(), ' ');

  Observe(2, {0, 100});
  c = CompareSites();
  ASSERT_FALSE(c.Estimate3.empty());
  EXPECT_EQ(c.Estimate3.rfind("piS (median of measured values) =", 0), 0u);
  EXPECT_EQ(c.Estimate3.find("\u00B1 "), std::string::npos) << c.Estimate3;  // no blank after +-
  SelectTransit(false);
  EXPECT_EQ(CompareSites().TimeAxisTitle, "(UT-8.00) in min");
}

TEST_F(ComparisonTest, SameTableTwiceIsAClearError) {
  Sites[2] = Sites[1];
  // Observe still gives the two sites slightly different y values. The error must come from their
  // sharing one place, which leaves no baseline.
  Observe(1, {0, 100});
  Observe(2, {0, 100});
  EXPECT_THROW(CompareSites(), std::runtime_error);
}

}  // namespace

// ---- How good an estimate is ----

TEST(Verdict, DistanceFromTheKnownValueInItsOwnErrors) {
  // The IAU's adopted values: 8.794143" and 149 597 870.7 km.
  EXPECT_EQ(VerdictOf(8.80696, 0.00813, true, "tables").Line,
            "1.6 sigma from the known value (8.794143\", 149 597 870.7 km)");
  // (8.80696 - 8.794143) / 0.00813 = 1.5765. The number keeps its sign, as the next check shows,
  // while the text gives only the size.
  EXPECT_NEAR(*VerdictOf(8.80696, 0.00813, true, "tables").Sigmas, 1.5765, 1e-3);
  EXPECT_NEAR(*VerdictOf(8.7800, 0.0100, true, "tables").Sigmas, -1.4143, 1e-3);
  EXPECT_EQ(VerdictOf(8.7800, 0.0100, true, "tables").Line,
            "1.4 sigma from the known value (8.794143\", 149 597 870.7 km)");
  // The flag false marks noise-free tables. The distance of 0.0000078 arcsec is then given by
  // itself, although dividing by the tiny error would yield about 2.5 sigma.
  const TVerdict computed = VerdictOf(8.7941352, 0.0000031, false, "tables");
  EXPECT_FALSE(computed.Sigmas);
  EXPECT_EQ(computed.Line,
            "computed tables: noise-free, the error is not meaningful (0.000008\" from the known value 8.794143\")");
}

TEST(Verdict, TheAstronomicalUnitToTheDigitsItsErrorAllows) {
  // The error keeps two significant digits and the unit is rounded to the same place: 137954.2
  // becomes 140 000, so 149380127.4 becomes 149 380 000. An error of 1.26 allows one decimal. An
  // error of zero has no leading digit to go by, and whole kilometres are expected.
  const struct {
    double au, sigma;
    const char* text;
  } cases[] = {
      {149380127.4, 137954.2, "astronomical unit = 149 380 000 km \u00B1 140 000 km"},
      {149536217.0, 737021.0, "astronomical unit = 149 540 000 km \u00B1 740 000 km"},
      {149597712.3, 55.4, "astronomical unit = 149 597 712 km \u00B1 55 km"},
      {149597870.66, 1.26, "astronomical unit = 149 597 870.7 km \u00B1 1.3 km"},
      {149597870.0, 0.0, "astronomical unit = 149 597 870 km \u00B1 0 km"},
  };
  for (const auto& c : cases) EXPECT_EQ(AuText(c.au, c.sigma), c.text);
  // The unit from a parallax: the Earth's equatorial radius over its sine.
  EXPECT_NEAR(contacts::AuSigmaKm(8.794143, 0.0100), 149597870.7 * 0.0100 / 8.794143, 1);
}
