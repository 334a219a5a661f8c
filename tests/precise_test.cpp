// The precise parallax: the ephemeris against published circumstances of both transits, and
// the joint fit on practice tables made by the generator and read back as the program reads
// them.
#include <gtest/gtest.h>

#include <cmath>
#include <fstream>
#include <numbers>
#include <stdexcept>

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
