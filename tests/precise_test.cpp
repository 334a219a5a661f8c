// The precise parallax: the ephemeris against published circumstances of both transits, and
// the joint fit on practice tables made by the generator and read back as the program reads
// them.
#include <gtest/gtest.h>

#include <cmath>
#include <fstream>
#include <limits>
#include <map>
#include <random>
#include <numbers>
#include <sstream>
#include <stdexcept>
#include <string>
#include <vector>

#include "analysis/Precise.h"
#include "analysis/Results.h"
#include "analysis/Sites.h"
#include "ephemeris/Ephemeris.h"
#include "fit/JointFit.h"
#include "simulate/Simulate.h"
#include "practice.h"

namespace {

// ---- Ephemeris ----

double SeparationArcsec(const ephemeris::Geometry& g) {
  const double c = ephemeris::Dot(g.sun_tod_au, g.venus_tod_au) /
                   (ephemeris::Norm(g.sun_tod_au) * ephemeris::Norm(g.venus_tod_au));
  return std::acos(std::min(c, 1.0)) * ephemeris::ArcsecPerRadian;
}

struct Greatest {
  double t_min;
  double separation_arcsec;
};

// The geocentric least separation of Venus from the Sun's centre, searched every 0.1 s.
Greatest GreatestTransit(const ephemeris::Transit& transit, double from, double to) {
  Greatest best{from, 1e9};
  for (double t = from; t <= to; t += 1.0 / 600) {
    const double s = SeparationArcsec(ephemeris::GeometryAt(transit, t));
    if (s < best.separation_arcsec) best = {t, s};
  }
  return best;
}

TEST(Ephemeris, GreatestTransitAsPublished) {
  // Published geocentric circumstances (from the DE ephemerides): 2012 June 6 01:29:36 UT,
  // 554.4"; 2004 June 8 08:19:44 UT, 626.9". Venus a fraction of an arcsecond along its
  // track would move the instant by seconds.
  const Greatest g2012 = GreatestTransit(ephemeris::Transit2012(), 88, 91);
  EXPECT_NEAR(g2012.t_min * 60, 89 * 60 + 36, 1.5);
  EXPECT_NEAR(g2012.separation_arcsec, 554.4, 0.06);
  const Greatest g2004 = GreatestTransit(ephemeris::Transit2004(), 18, 21);
  EXPECT_NEAR(g2004.t_min * 60, 19 * 60 + 44, 1.5);
  EXPECT_NEAR(g2004.separation_arcsec, 626.9, 0.06);
  // Distances on the day: Sun 1.0146 au, Venus 0.2887 au (2012).
  const ephemeris::Geometry g = ephemeris::GeometryAt(ephemeris::Transit2012(), 90);
  EXPECT_NEAR(ephemeris::Norm(g.sun_tod_au), 1.01460, 2e-4);
  EXPECT_NEAR(ephemeris::Norm(g.venus_tod_au), 0.28860, 2e-4);
}

TEST(Ephemeris, InterpolatedGeometryFollowsERFA) {
  const ephemeris::Transit transit = ephemeris::Transit2012();
  const ephemeris::GeometryTable table(transit, -120, 300, 20);
  // VSOP87's sums of thousands of terms round at a few 1e-12 au (a metre): the table
  // follows them to that.
  constexpr double Rounding = 5e-12;
  for (const double t : {-120.0, -77.3, 0.0, 133.33, 300.0}) {
    const ephemeris::Geometry exact = ephemeris::GeometryAt(transit, t);
    const ephemeris::Geometry interpolated = table.At(t);
    for (int i = 0; i < 3; ++i) {
      EXPECT_NEAR(interpolated.sun_tod_au[i], exact.sun_tod_au[i], Rounding) << t;
      EXPECT_NEAR(interpolated.venus_tod_au[i], exact.venus_tod_au[i], Rounding) << t;
    }
    EXPECT_NEAR(std::remainder(interpolated.gast_rad - exact.gast_rad, 2 * std::numbers::pi), 0, 1e-11) << t;
  }
}

TEST(Ephemeris, AnInstantFarOutsideTheTableTakesTheNearestEnd) {
  const ephemeris::GeometryTable table(ephemeris::Transit2012(), -120, 300, 20);
  const ephemeris::Geometry last = table.At(300), first = table.At(-120);
  // Far beyond int's range of table steps: no undefined conversion, the ends' cubics.
  for (const double t : {1e12, -1e12, std::numeric_limits<double>::quiet_NaN()}) {
    const ephemeris::Geometry g = table.At(t);
    EXPECT_TRUE(std::isfinite(g.sun_tod_au[0]) || std::isnan(t)) << t;
  }
  EXPECT_EQ(table.At(300).sun_tod_au, last.sun_tod_au);
  EXPECT_EQ(table.At(-120).sun_tod_au, first.sun_tod_au);
}

// ---- Practice tables read back and fitted ----

struct RoundTrip {
  const char* what;
  ephemeris::Transit transit;
  std::vector<simulate::Request> sites;
};

TEST(JointFit, NoiseFreeTablesGiveTheTrueParallax) {
  const RoundTrip cases[] = {
      {"2012 two ground sites", T2012, {MaunaKea, SidingSpring}},
      {"2012 ground and satellite", T2012, {MaunaKea, Satellite(T2012)}},
      {"2012 five sites", T2012,
       {MaunaKea, SidingSpring, Ground(T2012, "Tokyo", 139.7, 35.7, 40),
        Ground(T2012, "Fairbanks", -147.7, 64.8, 130), Satellite(T2012)}},
      {"2004 two ground sites", T2004, {Greenwich, CapeTown}},
      {"2004 ground and satellite", T2004, {CapeTown, Satellite(T2004)}},
      {"2004 five sites", T2004,
       {Greenwich, CapeTown, Ground(T2004, "Delhi", 77.2, 28.6, 216),
        Ground(T2004, "Tromso", 18.9, 69.6, 10), Ground(T2004, "Nairobi", 36.8, -1.3, 1795)}},
  };
  for (const RoundTrip& c : cases) {
    const fit::Result r = fit::FitParallax(c.transit, ReadBack(c.sites));
    ASSERT_TRUE(r.ok) << c.what << ": " << r.reason;
    EXPECT_NEAR(r.parallax_arcsec / TrueParallax - 1, 0, 2e-5) << c.what;
    EXPECT_EQ(r.sites, static_cast<int>(c.sites.size()));
    EXPECT_LE(r.passes, 3);  // the exact model from the ephemeris's track settles at once
    EXPECT_FALSE(r.sigma_meaningful) << c.what << ": residuals " << r.residual_rms_sr;
  }
}

TEST(JointFit, InterpolatedGeometryLeavesTheResultUnchanged) {
  const std::vector<fit::Site> sites = ReadBack({MaunaKea, Satellite(T2012)});
  fit::Options exact;
  exact.geometry_step_min = 0;
  const double interpolated = fit::FitParallax(T2012, sites).parallax_arcsec;
  EXPECT_NEAR(interpolated / fit::FitParallax(T2012, sites, exact).parallax_arcsec - 1, 0, 1e-7);
}

TEST(JointFit, TheSiteHeightCounts) {
  std::vector<fit::Site> sites = ReadBack({MaunaKea, SidingSpring});
  ASSERT_EQ(sites[0].height_m, 4205);
  ASSERT_EQ(sites[1].height_m, 1165);
  const double with = fit::FitParallax(T2012, sites).parallax_arcsec;
  sites[0].height_m = 0;
  const double without = fit::FitParallax(T2012, sites).parallax_arcsec;
  EXPECT_NEAR(with / TrueParallax - 1, 0, 1e-4);
  EXPECT_GT(std::fabs(without / TrueParallax - 1), 2e-4);  // Mauna Kea's 4205 m ignored
}

TEST(JointFit, StatedErrorMatchesTheScatterOverNoiseDraws) {
  constexpr double Noise = 0.002;  // solar radii
  constexpr int Draws = 50;
  const std::vector<simulate::SimulatedObservation> a = simulate::Observe(MaunaKea);
  const std::vector<simulate::SimulatedObservation> b = simulate::Observe(SidingSpring);
  DrawTally tally;
  for (int seed = 1; seed <= Draws; ++seed) {
    std::vector<fit::Site> sites;
    for (const auto* request : {&MaunaKea, &SidingSpring}) {
      auto observations = request == &MaunaKea ? a : b;
      simulate::AddNoise(observations, Noise, 1000 * seed + sites.size());
      sites.push_back(SiteOf(*request, observations));
    }
    const fit::Result r = fit::FitParallax(T2012, sites);
    ASSERT_TRUE(r.ok);
    EXPECT_TRUE(r.sigma_meaningful);
    tally.Add(r);
  }
  tally.ExpectStatedErrorMatchesScatter();
}

TEST(JointFit, TooFewObservationsOrOneSiteTwiceGiveNoFit) {
  fit::Site site = ReadBack(MaunaKea);
  fit::Site other = ReadBack(SidingSpring);
  const fit::Site third = ReadBack(Ground(T2012, "Tokyo", 139.7, 35.7, 40));
  site.observations.resize(4);
  other.observations.resize(3);
  const fit::Result few = fit::FitParallax(T2012, {site, other});
  EXPECT_FALSE(few.ok);
  EXPECT_NE(few.reason.find("7 observations"), std::string::npos) << few.reason;

  // A site of 4 takes no part; the two others still give the parallax, and say so.
  const fit::Result without = fit::FitParallax(T2012, {site, ReadBack(SidingSpring), third});
  ASSERT_TRUE(without.ok) << without.reason;
  EXPECT_TRUE(without.per_site[0].left_out);
  EXPECT_EQ(without.per_site[0].reason, "only 4 usable observations (a site takes part with at least 5)");
  EXPECT_EQ(without.per_site[0].used, 0);
  EXPECT_NEAR(without.parallax_arcsec / TrueParallax - 1, 0, 1e-4);
  const fit::Result alone = fit::FitParallax(T2012, {site, third});
  EXPECT_FALSE(alone.ok);
  EXPECT_NE(alone.reason.find("only Tokyo takes part; MaunaKea: only 4 usable observations"), std::string::npos)
      << alone.reason;

  // All at one moment: no track can be told from the parallax.
  site = ReadBack(MaunaKea);
  other = ReadBack(SidingSpring);
  site.observations.resize(5);
  other.observations.resize(5);
  for (auto& o : site.observations) o.t_min = 30;
  for (auto& o : other.observations) o.t_min = 30;
  const fit::Result singular = fit::FitParallax(T2012, {site, other});
  EXPECT_FALSE(singular.ok);
  EXPECT_NE(singular.reason.find("singular"), std::string::npos) << singular.reason;
}

TEST(JointFit, SitesCloseTogetherHaveNoBaseline) {
  const simulate::Request near = Ground(T2012, "Hilo", -155.09, 19.72, 10);  // 40 km from Mauna Kea
  const fit::Result r = fit::FitParallax(T2012, ReadBack({MaunaKea, near}));
  EXPECT_FALSE(r.ok);
  EXPECT_NE(r.reason.find("the baseline is too short: the sites stand within"), std::string::npos) << r.reason;
  // The same table twice, too.
  const fit::Result twice = fit::FitParallax(T2012, ReadBack({MaunaKea, MaunaKea, MaunaKea}));
  EXPECT_FALSE(twice.ok);
  EXPECT_NE(twice.reason.find("within 0.0 km"), std::string::npos) << twice.reason;
}

// ---- Against the independent sky: tables and contacts from the Swiss Ephemeris and ERFA ----

const std::string FixturesDir = std::string(TEST_DATA_DIR) + "/../fixtures/";
// The parallax of those tables: asin(6378.137 km / 149597870.7 km).
constexpr double FixtureParallax = 8.7941438;

// The fixture's tables of a transit, their rows on the program's clock.
std::vector<fit::Site> FixtureTables(const ephemeris::Transit& transit, const std::vector<const char*>& names) {
  std::vector<fit::Site> sites;
  for (const char* name : names) {
    ReadTable(FixturesDir + "tables/" + name, 1);
    if (BadFormat) throw std::runtime_error(std::string(name) + " is not read: " + BadFormatReason);
    sites.push_back(FitSite(1));
    for (fit::Observation& o : sites.back().observations) o.t_min += FixtureClockBehindS(transit) / 60;
  }
  return sites;
}

struct FixtureCase {
  const char* what;
  ephemeris::Transit transit;
  std::vector<const char*> tables;
  bool refracted;
};

const std::vector<FixtureCase>& FixtureCases() {
  static const std::vector<FixtureCase> cases = {
      {"2012 pair", T2012, {"2012_MaunaKea.txt", "2012_Sydney.txt"}, false},
      {"2004 pair", T2004, {"2004_Longyearbyen.txt", "2004_CapeTown.txt"}, false},
      {"2012 network",
       T2012,
       {"2012_network_MaunaKea.txt", "2012_network_Sydney.txt", "2012_network_Longyearbyen.txt",
        "2012_network_Bangkok.txt", "2012_network_Tokyo.txt"},
       false},
      {"2012 ground and satellite", T2012, {"2012_MaunaKea.txt", "2012_SDO.txt"}, false},
      {"2012 refracted pair", T2012, {"2012_refracted_MaunaKea.txt", "2012_refracted_Sydney.txt"}, true},
  };
  return cases;
}

// A pair with its frames and clocks freed carries the smallest difference of the geometry into
// the parallax ten times over: each site's own light time (up to 1.5e-6 solar radii on the
// ground, 5e-6 from the satellite) left out of the tables made the 2012 pair 3.4e-5 off and the
// satellite's -6.2e-5, and the tables' clock taken for the program's (8.7" of the Earth's turn
// in 2012) 1e-5 more. Both kept, every case comes within 6e-6 (the tables' six decimals), with
// or without terms.
TEST(JointFitIndependent, NoiseFreeTablesGiveTheParallaxWithinTwoPartsIn1e5) {
  for (const FixtureCase& c : FixtureCases()) {
    const std::vector<fit::Site> sites = FixtureTables(c.transit, c.tables);
    for (const char* terms : {"none", "rotation,scale,clock", "auto"}) {
      fit::Options options;
      options.refraction = c.refracted;
      ASSERT_TRUE(fit::ParseTerms(terms, options.free, options.auto_terms));
      const fit::Result r = fit::FitParallax(c.transit, sites, options);
      ASSERT_TRUE(r.ok) << c.what << ": " << r.reason;
      EXPECT_NEAR(r.parallax_arcsec / FixtureParallax - 1, 0, 2e-5) << c.what << ", free " << terms;
      // What is left is the six decimals' rounding, 1e-6 / sqrt(12) = 2.9e-7 (without each site's
      // light time, 6.7e-7 with the satellite).
      EXPECT_LT(r.residual_rms_sr, 3.2e-7) << c.what << ", free " << terms;
      for (const fit::SiteResult& site : r.per_site) EXPECT_EQ(site.Misread(), 0) << c.what << " " << site.name;
    }
  }
}

// The fixture's local contacts of a transit: site and contact to table minutes on the program's
// clock.
std::map<std::pair<std::string, int>, double> LocalContacts(const char* file, const ephemeris::Transit& transit) {
  std::ifstream in(FixturesDir + file);
  std::map<std::pair<std::string, int>, double> contacts;
  std::string line;
  while (std::getline(in, line)) {
    if (line.empty() || line[0] == '#' || line.rfind("site,", 0) == 0) continue;
    std::vector<std::string> fields;
    std::istringstream split(line);
    for (std::string field; std::getline(split, field, ',');) fields.push_back(field);
    // utc: 2012-06-05T22:04:48.76Z
    const std::string& utc = fields.at(5);
    const int day = std::stoi(utc.substr(8, 2));
    const double minutes = (day - transit.day) * 1440.0 + std::stoi(utc.substr(11, 2)) * 60.0 +
                           std::stoi(utc.substr(14, 2)) + std::stod(utc.substr(17, 5)) / 60 - transit.hour_utc * 60;
    contacts[{fields[0], std::stoi(fields[4])}] = minutes + FixtureClockBehindS(transit) / 60;
  }
  return contacts;
}

TEST(JointFitIndependent, ContactsAreThoseOfTheTrueRadii) {
  // Each site's contacts from the fit of noise-free tables, against the fixture's. The rows are
  // written to 1e-6 solar radii, 0.015 s of the track's motion, and the instants to 0.01 s;
  // the fit's contacts, 20 minutes of extrapolation beyond the rows for C1 and C4, come within
  // 0.015 s.
  constexpr double ToleranceS = 0.05;
  const struct {
    const FixtureCase* fit;
    const char* contacts;
  } cases[] = {{&FixtureCases()[2], "local_contacts_2012.csv"}, {&FixtureCases()[1], "local_contacts_2004.csv"}};
  int compared = 0;
  for (const auto& c : cases) {
    fit::Options airless;
    airless.refraction = false;
    const fit::Result r = fit::FitParallax(c.fit->transit, FixtureTables(c.fit->transit, c.fit->tables), airless);
    ASSERT_TRUE(r.ok) << r.reason;
    const auto truth = LocalContacts(c.contacts, c.fit->transit);
    for (const fit::SiteResult& site : r.per_site) {
      for (int k = 0; k < 4; ++k) {
        const auto known = truth.find({site.name, k + 1});
        if (known == truth.end()) continue;  // the Sun is down there
        ASSERT_TRUE(site.contacts_min[k]) << site.name << " C" << k + 1;
        EXPECT_NEAR(*site.contacts_min[k] * 60, known->second * 60, ToleranceS) << site.name << " C" << k + 1;
        ++compared;
      }
    }
  }
  EXPECT_EQ(compared, 20);  // 2012: Mauna Kea, Sydney, Longyearbyen 4 each, Bangkok 2; 2004: 4 and 2
}

// ---- The bundled examples ----

fit::Site BundledTable(const std::string& name) {
  ReadTable(std::string(EXAMPLES_DIR) + "/" + name, 1);
  if (BadFormat) throw std::runtime_error(name + " is not read: " + BadFormatReason);
  return FitSite(1);
}

// A noise-free table with Gaussian noise of `sigma_sr` on every x and y: beside a measured
// table, the fit judges each site's rows by its own scatter, and rows without any look misread
// when the other site's noise moves the shared track.
fit::Site WithNoise(fit::Site site, double sigma_sr, std::uint64_t seed) {
  std::mt19937_64 draw(seed);
  std::normal_distribution<double> noise(0, sigma_sr);
  for (fit::Observation& o : site.observations) {
    o.x_sr += noise(draw);
    o.y_sr += noise(draw);
  }
  return site;
}

void ExpectKnownParallaxWithinThreeSigma(const fit::Result& r, const std::string& what) {
  ASSERT_TRUE(r.ok) << what << ": " << r.reason;
  ASSERT_TRUE(r.sigma_meaningful) << what;
  EXPECT_NEAR(r.parallax_arcsec, FixtureParallax, 3 * r.sigma_arcsec) << what << ": sigma " << r.sigma_arcsec;
  for (const fit::SiteResult& site : r.per_site) EXPECT_EQ(site.Misread(), 0) << what << ": " << site.name;
}

// Each bundled table as its site measured it, with the default options (the air modelled, the
// Sun below 10 degrees left out), beside a table of another place: a student's from the
// generator (noise 0.002, a seed of its own) and, for 2012, the independent sky's (the
// satellite's airless and the refracted Mauna Kea's, given noise of 0.0005 here).
TEST(BundledTables, EachWithATableOfAnotherPlaceGivesTheKnownParallax) {
  const struct {
    const char* bundled;
    ephemeris::Transit transit;
    simulate::Request student;
    const char* independent;  // nullptr: none of that transit through the air
  } cases[] = {
      {"tableofVenuspositions.txt", T2012, Ground(T2012, "Tokyo", 139.7, 35.7, 40), "2012_SDO.txt"},
      {"tableofVenuspositionsSDO.txt", T2012, Ground(T2012, "Fairbanks", -147.7, 64.8, 130),
       "2012_refracted_MaunaKea.txt"},
      {"2012_SidingSpring.txt", T2012, Ground(T2012, "Tokyo", 139.7, 35.7, 40), "2012_SDO.txt"},
      {"2004/2004_CapeTown.txt", T2004, Ground(T2004, "Tromso", 18.9, 69.6, 10), nullptr},
      {"2004/2004_Greenwich.txt", T2004, Ground(T2004, "Nairobi", 36.8, -1.3, 1795), nullptr},
  };
  std::uint64_t seed = 100;
  for (const auto& c : cases) {
    const fit::Site bundled = BundledTable(c.bundled);
    const fit::Site student = ReadBack(c.student, 0.002, ++seed);
    ExpectKnownParallaxWithinThreeSigma(fit::FitParallax(c.transit, {bundled, student}),
                                        std::string(c.bundled) + " with " + c.student.name);
    if (c.independent == nullptr) continue;
    const fit::Site independent = WithNoise(FixtureTables(c.transit, {c.independent})[0], 0.0005, ++seed);
    ExpectKnownParallaxWithinThreeSigma(fit::FitParallax(c.transit, {bundled, independent}),
                                        std::string(c.bundled) + " with " + c.independent);
  }
}

// The runs the README shows on the examples, with the default options: no row misread, the
// known value within 3 sigma.
TEST(BundledTables, TheReadmeRunsGiveTheKnownParallax) {
  const struct {
    ephemeris::Transit transit;
    std::vector<const char*> tables;
  } runs[] = {
      {T2012, {"tableofVenuspositions.txt", "tableofVenuspositionsSDO.txt"}},
      {T2012, {"tableofVenuspositions.txt", "tableofVenuspositionsSDO.txt", "2012_SidingSpring.txt"}},
      {T2004, {"2004/2004_CapeTown.txt", "2004/2004_Greenwich.txt"}},
  };
  for (const auto& run : runs) {
    std::vector<fit::Site> sites;
    std::string what;
    for (const char* table : run.tables) {
      sites.push_back(BundledTable(table));
      what += std::string(what.empty() ? "" : " + ") + table;
    }
    ExpectKnownParallaxWithinThreeSigma(fit::FitParallax(run.transit, sites), what);
  }
}

// A table a student wrote from the README alone (tests/data/student_Sydney.csv): the template's
// CSV with its site line filled in and 12 rows of UT and t, line 15 left empty. The positions
// are the independent sky's (2012_refracted_Sydney.txt every 30 minutes) with 0.001 solar radii
// of measuring noise (seed 2012), to four decimals.
TEST(WrittenFromTheReadme, ATwelveRowTableReadsAndGivesTheKnownParallax) {
  ClearTableWarnings();
  ReadTable(std::string(TEST_DATA_DIR) + "/student_Sydney.csv", 1);
  ASSERT_FALSE(BadFormat) << BadFormatReason;
  EXPECT_EQ(Sites[1].Count, 12);
  EXPECT_EQ(Sites[1].Name, "Sydney");
  EXPECT_NEAR(Sites[1].Longitude * 180 / std::numbers::pi, 151.2048, 1e-9);
  EXPECT_NEAR(Sites[1].Latitude * 180 / std::numbers::pi, -33.8597, 1e-9);
  EXPECT_EQ(Sites[1].Height, 43);
  EXPECT_EQ(Sites[1].PressureHpa, 885);
  EXPECT_EQ(WarningSummary(1), "");  // nothing wrong: line 15 left empty is a note
  EXPECT_EQ(NoteSummary(1), "note: line 15 fitted from the measurements");
  // As the README runs it, beside both bundled tables of 2012.
  const fit::Site student = FitSite(1);
  ExpectKnownParallaxWithinThreeSigma(
      fit::FitParallax(T2012, {student, BundledTable("tableofVenuspositions.txt"), BundledTable("tableofVenuspositionsSDO.txt")}),
      "the student's table with the bundled ones");
}

// ---- On the comparison page ----

class ComparisonJointTest : public ::testing::Test {
 protected:
  void SetUp() override { StoreTransitSetup(); }
  // Sites 1 and 2 from practice tables, analysed as a run does.
  static void LoadPair(const simulate::Request& first, const simulate::Request& second) {
    const auto write = [](const simulate::Request& r, const char* name) {
      const std::string path = testing::TempDir() + name;
      std::ofstream(path, std::ios::binary) << simulate::TableText(r, simulate::Observe(r));
      return path;
    };
    PrepareRun(write(first, "first.txt"), write(second, "second.txt"));
    LoadSites();
  }
};

TEST_F(ComparisonJointTest, FourthEstimateAndItsNote) {
  LoadPair(MaunaKea, SidingSpring);
  const TComparison c = CompareSites();
  ASSERT_TRUE(c.Joint.ok);
  EXPECT_EQ(c.Estimate4, "piS (joint fit, ephemeris) = 8.794\"\u00B10.000\" ");
  EXPECT_EQ(c.Estimate4Note, "(noise-free tables: the error is not meaningful) ");
  const std::vector<std::string> lines = ComparisonPageLines(c);
  ASSERT_EQ(lines.size(), 6u);
  EXPECT_EQ(lines[3], c.Estimate4);  // in the page's order: row 8 between rows 6 and 10
}

TEST_F(ComparisonJointTest, FewObservationsLeaveTheOtherEstimates) {
  LoadPair(MaunaKea, SidingSpring);
  Sites[1].Count = 4;
  Sites[2].Count = 3;
  const TComparison c = CompareSites();
  EXPECT_FALSE(c.Joint.ok);
  EXPECT_TRUE(c.Estimate4.empty());
  EXPECT_FALSE(c.Estimate1.empty());
  EXPECT_FALSE(c.Estimate2.empty());
}

TEST_F(ComparisonJointTest, TablesOfTwoTransitsAreAnErrorNamingBoth) {
  try {
    LoadPair(MaunaKea, CapeTown);
    FAIL() << "no error";
  } catch (const std::runtime_error& error) {
    const std::string text = error.what();
    EXPECT_NE(text.find("first.txt (2012)"), std::string::npos) << text;
    EXPECT_NE(text.find("second.txt (2004)"), std::string::npos) << text;
  }
}

}  // namespace
