// Contact timings: the file format, local circumstances from the ephemeris, and the parallax
// from practice timings made by the generator, with the lines a campaign's file really holds.
#include <gtest/gtest.h>

#include <cmath>
#include <map>
#include <set>
#include <sstream>
#include <string>
#include <vector>

#include "contacts/ContactFit.h"
#include "contacts/Timings.h"
#include "practice.h"
#include "simulate/Circumstances.h"

namespace {

std::vector<std::string> Lines(const std::string& text) {
  std::vector<std::string> lines;
  std::istringstream in(text);
  for (std::string line; std::getline(in, line);) lines.push_back(line);
  return lines;
}

contacts::TimingFile Parse(const std::string& text) { return contacts::ParseTimings(Lines(text), "t.csv"); }

// ---- The format ----

TEST(TimingFile, ColumnsInAnyOrderCaseAndSeparator) {
  const contacts::TimingFile a = Parse(
      "# a comment\n\nSITE,Contact,utc,latitude,longitude,height_m,note\n"
      "\"Mauna Kea, Hawaii\",C2,2012-06-05T22:27:48.4Z,19.8207,-155.4681,4205,seeing good\n"
      "Tokyo,iv,2012-06-06 04:48:00,35.7,139.7,40,\n");
  ASSERT_EQ(a.timings.size(), 2u);
  EXPECT_EQ(a.year, 2012);
  const contacts::Timing& first = a.timings[0];
  EXPECT_EQ(first.site, "Mauna Kea, Hawaii");
  EXPECT_EQ(first.line, 4);
  EXPECT_EQ(first.contact, 2);
  EXPECT_DOUBLE_EQ(first.east_longitude_deg, -155.4681);
  EXPECT_DOUBLE_EQ(first.height_m, 4205);
  EXPECT_NEAR(first.t_min, -(60 + 32 + 11.6 / 60), 1e-9);  // 22:27:48.4 the day before time 0
  EXPECT_EQ(first.sigma_s, contacts::DefaultSigmaS);
  EXPECT_EQ(a.timings[1].contact, 4);
  EXPECT_NEAR(a.timings[1].t_min, 4 * 60 + 48, 1e-9);

  const contacts::TimingFile b =
      Parse("\xEF\xBB\xBFsite\tlongitude\tlatitude\theight_m\tcontact\tutc\tsigma_s\n"
            "Greenwich\t-0.0015\t51.4779\t46\tI\t2004-06-08T05:20:07.4z\t0.5\n");
  ASSERT_EQ(b.timings.size(), 1u);
  EXPECT_EQ(b.year, 2004);
  EXPECT_EQ(b.timings[0].contact, 1);
  EXPECT_NEAR(b.timings[0].t_min, -(2 * 60 + 39 + 52.6 / 60), 1e-9);  // time 0 is 08:00 UT
  EXPECT_EQ(b.timings[0].sigma_s, 0.5);
}

TEST(TimingFile, TimesWrittenAsTheyAreRead) {
  for (const auto& transit : {T2012, T2004}) {
    for (const double t : {-111.23, 0.0, 289.95, -480.0}) {
      const std::string utc = contacts::UtcText(transit, t);
      const contacts::TimingFile f =
          Parse("site,longitude,latitude,height_m,contact,utc\nA,0,0,0,1," + utc + "\n");
      EXPECT_NEAR(f.timings[0].t_min, t, 0.05 / 60 + 1e-9) << utc;
    }
  }
  EXPECT_EQ(contacts::UtcText(T2012, -111.23), "2012-06-05T22:08:46.2Z");
}

TEST(TimingFile, EveryBrokenLineIsAnErrorNamingTheLine) {
  const std::string header = "site,longitude,latitude,height_m,contact,utc\n";
  struct Case {
    std::string text;
    std::string message;
  };
  const Case cases[] = {
      {"", "t.csv: no header line and no timings: the file is empty"},
      {"# only a comment\n", "t.csv: no header line and no timings: the file is empty"},
      {header, "t.csv: a header without timings"},
      {"site,longitude,latitude,contact,utc\nA,1,2,1,2012-06-05T22:10:00Z\n",
       "t.csv: line 1: the header names no column \"height_m\""},
      {header + "A,1,2,3,1\n", "t.csv: line 2: no utc field"},
      {header + "A,1,2,3,5,2012-06-05T22:10:00Z\n", "t.csv: line 2: contact \"5\" is none of 1 to 4"},
      {header + "A,1,95,3,1,2012-06-05T22:10:00Z\n", "t.csv: line 2: latitude 95 is beyond -90 to 90 degrees"},
      {header + "A,400,1,3,1,2012-06-05T22:10:00Z\n", "t.csv: line 2: longitude 400 is beyond -360 to 360 degrees"},
      {header + "A,1,2,3,1,2012-06-05T25:10:00Z\n", "t.csv: line 2: utc \"2012-06-05T25:10:00Z\" is no time"},
      {header + "A,1,2,3,1,yesterday\n", "t.csv: line 2: utc \"yesterday\" is no time"},
      {header + "A,1,2,3,1,2012-06-07T01:00:00Z\n", "t.csv: line 2: utc 2012-06-07T01:00:00Z falls on no day of a transit"},
      {header + "A,x,2,3,1,2012-06-05T22:10:00Z\n", "t.csv: line 2: longitude \"x\" is not a number"},
      {header + ",1,2,3,1,2012-06-05T22:10:00Z\n", "t.csv: line 2: the site field is empty"},
      {header + "A,1,2,3,1,2012-06-05T22:10:00Z\n# fine\nB,1,2,3,1,2004-06-08T05:20:00Z\n",
       "t.csv: line 4: a timing of the 2004 transit in a file of the 2012 one"},
  };
  for (const Case& c : cases) {
    try {
      Parse(c.text);
      ADD_FAILURE() << c.message << ": no error";
    } catch (const contacts::TimingError& error) {
      EXPECT_EQ(std::string(error.what()).rfind(c.message, 0), 0u) << error.what();
    }
  }
}

TEST(TimingFile, TheHeaderTellsATimingFile) {
  EXPECT_TRUE(contacts::IsTimingHeader("site,longitude,latitude,height_m,contact,utc"));
  EXPECT_TRUE(contacts::IsTimingHeader("UTC\tContact\tSite\tLatitude\tLongitude"));
  EXPECT_FALSE(contacts::IsTimingHeader("tableofVenuspositions.xls\tTransit of Venus June 2012"));
  EXPECT_FALSE(contacts::IsTimingHeader("site,longitude,latitude,contact"));
}

// ---- Local circumstances ----

TEST(Circumstances, MaunaKeaAsAnIndependentEphemerisHasIt) {
  // C1 at Mauna Kea (4205 m) from an independent ephemeris: 2012-06-05 22:10:17.0 UT, the Sun
  // 86.3 degrees high.
  const simulate::Circumstances c = simulate::LocalCircumstances(T2012, {-155.4681, 19.8207, 4205});
  ASSERT_TRUE(c.contacts[0]);
  EXPECT_NEAR(c.contacts[0]->t_min * 60, -(60 + 49) * 60 - 43.0, 2.0);
  EXPECT_NEAR(c.contacts[0]->sun_altitude_deg, 86.3, 0.05);
  EXPECT_FALSE(c.contacts[0]->below_horizon);
  for (int k = 0; k < 4; ++k) ASSERT_TRUE(c.contacts[k]) << k;
  EXPECT_LT(c.contacts[1]->t_min, c.least_t_min);
  EXPECT_GT(c.contacts[2]->t_min, c.least_t_min);
  EXPECT_LT(c.least_separation_arcsec, 945.6 - 28.9);
}

TEST(Circumstances, TheNightSideSeesTheSunBelowTheHorizon) {
  const simulate::Circumstances c = simulate::LocalCircumstances(T2012, {0, 51.48, 0});  // Greenwich
  ASSERT_TRUE(c.contacts[0]);
  EXPECT_TRUE(c.contacts[0]->below_horizon);
  EXPECT_LT(c.contacts[0]->sun_altitude_deg, contacts::HorizonDeg);
  EXPECT_FALSE(c.contacts[3]->below_horizon);  // sunrise comes before the egress
}

// ---- The parallax from timings ----

std::string Practice(const ephemeris::Transit& transit, int observers, double noise, std::uint64_t seed) {
  simulate::TimingRequest r;
  r.transit = transit;
  r.observers = observers;
  r.noise_s = noise;
  r.seed = seed;
  return simulate::PracticeTimings(r);
}

TEST(ContactFit, NoiseFreeTimingsGiveTheTrueParallax) {
  for (const auto& transit : {T2012, T2004}) {
    const contacts::Result r = contacts::FitContacts({Parse(Practice(transit, 30, 0, 7))});
    ASSERT_TRUE(r.ok) << r.reason;
    EXPECT_NEAR(r.parallax_arcsec / TrueParallax - 1, 0, 2e-4) << transit.year;
    EXPECT_NEAR(r.au_km, 149597870.7, 2e-4 * 149597870.7);
    EXPECT_EQ(r.observers, 30);
    EXPECT_TRUE(r.rejected.empty());
    for (const contacts::TimingResidual& t : r.residuals) EXPECT_LT(std::fabs(t.residual_s), 0.2) << t.line;
  }
}

TEST(ContactFit, NoisyTimingsWithinTheirStatedError) {
  for (const auto& transit : {T2012, T2004}) {
    const contacts::Result r = contacts::FitContacts({Parse(Practice(transit, 30, 2, 8))});
    ASSERT_TRUE(r.ok) << r.reason;
    EXPECT_NEAR(r.parallax_arcsec, TrueParallax, 3 * r.sigma_arcsec) << transit.year;
    EXPECT_GT(r.sigma_arcsec, 0.003);
    EXPECT_LT(r.sigma_arcsec, 0.03);
    EXPECT_NEAR(r.au_sigma_km / r.au_km, r.sigma_arcsec / r.parallax_arcsec, 1e-6);
    // Each timing's sensitivity: seconds per arcsecond of parallax, tens of seconds at most.
    for (const contacts::TimingResidual& t : r.residuals) EXPECT_LT(std::fabs(t.sensitivity_s_per_arcsec), 100);
  }
}

TEST(ContactFit, WhatACampaignsFileHoldsIsJudgedLineByLine) {
  std::vector<std::string> lines = Lines(Practice(T2012, 30, 2, 9));
  // Data from line 3 on. A C1 filed with C3's time, a timing 90 s late, a line twice, a
  // contact timed in the night.
  const auto field = [](const std::string& line, int k) {
    std::stringstream in(line);
    std::string f;
    for (int i = 0; i <= k; ++i) std::getline(in, f, ',');
    return f;
  };
  std::size_t c1 = 0, c3 = 0;
  for (std::size_t i = 2; i < lines.size(); ++i) {
    if (field(lines[i], 4) == "1" && c1 == 0) c1 = i;
    if (field(lines[i], 4) == "3" && c3 == 0) c3 = i;
  }
  ASSERT_TRUE(c1 && c3);
  const std::string site = field(lines[c3], 0) + "," + field(lines[c3], 1) + "," + field(lines[c3], 2) + "," + field(lines[c3], 3);
  lines[c3] = site + ",1," + field(lines[c3], 5) + ",2.0";  // C1 with C3's time
  const contacts::Timing late = Parse(lines[1] + "\n" + lines[c1]).timings[0];
  lines[c1] = field(lines[c1], 0) + "," + field(lines[c1], 1) + "," + field(lines[c1], 2) + "," + field(lines[c1], 3) +
              ",1," + contacts::UtcText(T2012, late.t_min + 1.5) + ",2.0";
  lines.push_back(lines[5]);
  lines.push_back("Night,0,51.48,0,1,2012-06-05T22:10:30.0Z,2.0");  // C1 from Greenwich
  std::string text;
  for (const std::string& line : lines) text += line + "\n";
  const contacts::Result r = contacts::FitContacts({Parse(text)});
  ASSERT_TRUE(r.ok) << r.reason;
  std::map<int, std::string> rejected;
  for (const contacts::Rejected& x : r.rejected) rejected[x.line] = x.reason;
  ASSERT_EQ(rejected.size(), 4u);
  EXPECT_NE(rejected[static_cast<int>(c3) + 1].find("minutes from the model's C1 there"), std::string::npos);
  EXPECT_NE(rejected[static_cast<int>(c1) + 1].find("more than 5 robust sigmas"), std::string::npos);
  EXPECT_EQ(rejected[static_cast<int>(lines.size()) - 1], "the same as line 6");
  EXPECT_NE(rejected[static_cast<int>(lines.size())].find("the Sun is below the horizon there"), std::string::npos);
  EXPECT_NEAR(r.parallax_arcsec, TrueParallax, 3 * r.sigma_arcsec);
}

// Many misread timings, one in seven, some seconds beyond the limit and some minutes off:
// every one is left out, no good one with it, and the estimate is the truth's.
TEST(ContactFit, ManyMisreadTimingsAreAllLeftOutAndNoGoodOne) {
  contacts::TimingFile file = Parse(Practice(T2012, 60, 2, 12));
  std::set<int> misread;
  for (std::size_t i = 0; i < file.timings.size(); i += 7) {
    const double off_s = (i % 2 ? 1 : -1) * (30 + 20.0 * static_cast<double>(i % 15));  // 30 s to 5 min
    file.timings[i].t_min += off_s / 60;
    misread.insert(file.timings[i].line);
  }
  const contacts::Result r = contacts::FitContacts({file});
  ASSERT_TRUE(r.ok) << r.reason;
  std::set<int> left_out;
  for (const contacts::TimingResidual& x : r.outliers) left_out.insert(x.line);
  EXPECT_EQ(left_out, misread);
  EXPECT_EQ(r.rejected.size(), misread.size());
  EXPECT_NEAR(r.parallax_arcsec, TrueParallax, 3 * r.sigma_arcsec);
  // Left-out timings are shown against the final fit: a misreading's own size.
  for (const contacts::TimingResidual& x : r.outliers) EXPECT_GT(std::fabs(x.residual_s), 25) << x.line;
}

TEST(ContactFit, TooFewTimingsOrTwoTransitsGiveNoEstimate) {
  const std::vector<std::string> lines = Lines(Practice(T2012, 2, 0, 10));
  std::string text;
  for (std::size_t i = 0; i < 7 && i < lines.size(); ++i) text += lines[i] + "\n";  // 5 timings or fewer
  const contacts::Result few = contacts::FitContacts({Parse(text)});
  EXPECT_FALSE(few.ok);
  EXPECT_NE(few.reason.find("unknowns"), std::string::npos) << few.reason;

  contacts::TimingFile a = Parse(Practice(T2012, 3, 0, 11)), b = Parse(Practice(T2004, 3, 0, 11));
  const contacts::Result mixed = contacts::FitContacts({a, b});
  EXPECT_FALSE(mixed.ok);
  EXPECT_NE(mixed.reason.find("different transits"), std::string::npos) << mixed.reason;
}

}  // namespace
