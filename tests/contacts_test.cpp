// Contact timings: the file format, local circumstances from the ephemeris, and the parallax
// from practice timings made by the generator, with the lines a campaign's file really holds.
#include <gtest/gtest.h>
#include <unistd.h>

#include <algorithm>
#include <array>
#include <chrono>
#include <cmath>
#include <fstream>
#include <functional>
#include <iterator>
#include <map>
#include <random>
#include <set>
#include <sstream>
#include <stdexcept>
#include <string>
#include <vector>

#include "analysis/Precise.h"
#include "analysis/Tables.h"
#include "analysis/Timings.h"
#include "contacts/Combined.h"
#include "contacts/ContactFit.h"
#include "contacts/Timings.h"
#include "ephemeris/Transits.h"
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

// The solar parallax of the nominal astronomical unit and the Earth's equatorial radius, as the
// independent ephemeris has it: asin(6378.137 km / 149597870.7 km).
constexpr double SkyParallax = 8.7941438;

// ---- The format ----

TEST(TimingFile, ColumnsInAnyOrderCaseAndSeparator) {
  const contacts::TimingFile a = Parse(
      "# a comment\n\nSITE,Contact,utc,latitude,longitude,height_m,note\n"
      "\"Mauna Kea, Hawaii\",C2,2012-06-05T22:27:48.4Z,19.8207,-155.4681,4205,seeing good\n"
      "Tokyo,iv,2012-06-06 04:48:00,35.7,139.7,40,\n");
  ASSERT_EQ(a.timings.size(), 2u);
  EXPECT_EQ(a.transit.date.year, 2012);
  EXPECT_EQ(a.transit.transit.planet, ephemeris::Planet::Venus);
  const contacts::Timing& first = a.timings[0];
  EXPECT_EQ(a.SiteOf(first), "Mauna Kea, Hawaii");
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
  EXPECT_EQ(b.transit.date.year, 2004);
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
      {header + "A,1,2,3,1,2012-06-07T01:00:00Z\n", "t.csv: line 2: utc 2012-06-07T01:00:00Z falls in no transit of Mercury or Venus"},
      {header + "A,x,2,3,1,2012-06-05T22:10:00Z\n", "t.csv: line 2: longitude \"x\" is not a number"},
      {header + ",1,2,3,1,2012-06-05T22:10:00Z\n", "t.csv: line 2: the site field is empty"},
      {header + "A,1,2,3,1,2012-06-05T22:10:00Z\n# fine\nB,1,2,3,1,2004-06-08T05:20:00Z\n",
       "t.csv: line 4: a timing of the transit of Venus of 2004-06-08 in a file of the transit of Venus of 2012-06-06"},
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
  EXPECT_TRUE(contacts::IsTimingHeader("\xEF\xBB\xBFsite;longitude;latitude;height_m;contact;utc;sigma_s"));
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
  // One contact timed at two places: the parallax and that contact's offset, and nothing left
  // for an error.
  const std::vector<std::string> lines = Lines(Practice(T2012, 12, 0, 10));
  std::string text = lines[1] + "\n";
  for (std::size_t i = 2, c1 = 0; i < lines.size() && c1 < 2; ++i) {
    if (Parse(lines[1] + "\n" + lines[i]).timings[0].contact != 1) continue;
    text += lines[i] + "\n";
    ++c1;
  }
  const contacts::Result few = contacts::FitContacts({Parse(text)});
  EXPECT_FALSE(few.ok);
  EXPECT_NE(few.reason.find("2 usable timings for 2 unknowns (the parallax, the offset of C1)"), std::string::npos)
      << few.reason;

  contacts::TimingFile a = Parse(Practice(T2012, 3, 0, 11)), b = Parse(Practice(T2004, 3, 0, 11));
  const contacts::Result mixed = contacts::FitContacts({a, b});
  EXPECT_FALSE(mixed.ok);
  EXPECT_NE(mixed.reason.find("different transits"), std::string::npos) << mixed.reason;
}

// ---- The sky from elsewhere ----
//
// Contact instants of about 250 places from an independent ephemeris (tests/fixtures/: Swiss
// Ephemeris and ERFA, airless, the true radii), on their own clock (FixtureClockBehindS).

std::vector<std::string> FixtureLines(const std::string& name) {
  std::ifstream in(std::string(FIXTURES_DIR) + "/" + name);
  if (!in) throw std::runtime_error("no fixture " + name);
  std::vector<std::string> lines;
  for (std::string line; std::getline(in, line);) lines.push_back(line);
  return lines;
}

std::vector<std::string> Fields(const std::string& line) {
  std::vector<std::string> fields;
  std::stringstream in(line);
  for (std::string field; std::getline(in, field, ',');) fields.push_back(field);
  return fields;
}

// A contact as the independent ephemeris has it: as a timing on the program's clock, its
// observer, and the Sun's altitude there (airless, its centre).
struct SkyContact {
  std::string site;
  contacts::Timing timing;
  double sun_altitude_deg = 0;
  std::string line;  // as the fixture writes it
};

std::vector<SkyContact> LocalContacts(const ephemeris::Transit& transit) {
  const std::string name = "local_contacts_" + std::to_string(transit.year) + ".csv";
  // The file reads as a timing file: its further columns are ignored.
  const std::vector<std::string> lines = FixtureLines(name);
  const contacts::TimingFile file = contacts::ParseTimings(lines, name);
  std::vector<SkyContact> contacts;
  for (contacts::Timing t : file.timings) {
    t.t_min += FixtureClockBehindS(transit) / 60;
    const std::string& line = lines[static_cast<std::size_t>(t.line - 1)];
    contacts.push_back({file.SiteOf(t), t, std::stod(Fields(line).back()), line});
  }
  return contacts;
}

// The transit as a timing file of its dates holds it.
ephemeris::GeocentricTransit GeocentricOf(const ephemeris::Transit& transit) {
  ephemeris::TransitSearch search;
  search.from_year = search.to_year = transit.year;
  search.planet = transit.planet;
  return ephemeris::FindTransits(search).front();
}

// The contacts as a timing file of one transit, each with the stated error; lines from 2.
contacts::TimingFile TimingsOf(const std::vector<SkyContact>& sky, const ephemeris::Transit& transit, double sigma_s) {
  contacts::TimingFile file{"sky.csv", GeocentricOf(transit), {}, {}};
  for (const SkyContact& c : sky) {
    contacts::Timing t = c.timing;
    t.sigma_s = sigma_s;
    t.line = static_cast<int>(file.timings.size()) + 2;
    const auto known = std::find(file.sites.begin(), file.sites.end(), c.site);
    t.site = static_cast<std::uint32_t>(known - file.sites.begin());
    if (known == file.sites.end()) file.sites.push_back(c.site);
    file.timings.push_back(t);
  }
  return file;
}

simulate::Place PlaceOf(const contacts::Timing& t) { return {t.east_longitude_deg, t.latitude_deg, t.height_m}; }

TEST(SkyFromElsewhere, CircumstancesAsTheIndependentEphemerisHasThem) {
  for (const auto& transit : {T2012, T2004}) {
    const std::vector<SkyContact> sky = LocalContacts(transit);
    // The named places, every 20th other place, and every place with the Sun low at a contact.
    std::set<std::string> chosen;
    for (std::size_t i = 0; i < sky.size(); ++i) {
      const std::string& site = sky[i].site;
      if (site.rfind("Place", 0) != 0 || i % 20 == 0 || sky[i].sun_altitude_deg < 2) chosen.insert(site);
    }
    std::map<std::string, simulate::Circumstances> seen;
    std::array<std::vector<double>, 4> off_s;
    for (const SkyContact& c : sky) {
      if (!chosen.count(c.site)) continue;
      if (!seen.count(c.site)) seen[c.site] = simulate::LocalCircumstances(transit, PlaceOf(c.timing));
      const std::optional<simulate::ContactSeen>& ours = seen[c.site].contacts[c.timing.contact - 1];
      ASSERT_TRUE(ours) << c.line;
      // The two ephemerides differ by up to 0.017" in Venus's place against the Sun, the same
      // for every place: up to 0.31 s at the contacts; between places far less.
      EXPECT_NEAR((ours->t_min - c.timing.t_min) * 60, 0, 0.35) << c.line;
      EXPECT_NEAR(ours->sun_altitude_deg, c.sun_altitude_deg, 0.005) << c.line;
      EXPECT_FALSE(ours->below_horizon) << c.line;
      off_s[c.timing.contact - 1].push_back((ours->t_min - c.timing.t_min) * 60);
    }
    for (int k = 0; k < 4; ++k) {
      ASSERT_GT(off_s[k].size(), 10u);
      const auto [low, high] = std::minmax_element(off_s[k].begin(), off_s[k].end());
      EXPECT_LT(*high - *low, 0.05) << transit.year << " C" << k + 1;
    }
    // The least distance: its instant (a flat minimum) and its value.
    const std::vector<std::string> least = FixtureLines("local_least_" + std::to_string(transit.year) + ".csv");
    int compared = 0;
    for (const std::string& line : least) {
      const std::vector<std::string> f = Fields(line);
      if (line.empty() || line[0] == '#' || f[0] == "site" || !seen.count(f[0])) continue;
      const contacts::TimingFile at = Parse("site,longitude,latitude,height_m,contact,utc\nx,0,0,0,1," + f[4] + "\n");
      EXPECT_NEAR((seen[f[0]].least_t_min - at.timings[0].t_min) * 60 - FixtureClockBehindS(transit), 0, 0.5) << line;
      EXPECT_NEAR(seen[f[0]].least_separation_arcsec, std::stod(f[5]), 0.025) << line;
      ++compared;
    }
    EXPECT_EQ(compared, static_cast<int>(seen.size()));
  }
}

TEST(SkyFromElsewhere, EveryTrueInstantFitsAndGivesTheParallax) {
  for (const auto& transit : {T2012, T2004}) {
    const std::vector<SkyContact> sky = LocalContacts(transit);
    const contacts::TimingFile file = TimingsOf(sky, transit, 1);
    int low = 0;
    for (const SkyContact& c : sky) low += c.sun_altitude_deg >= 1 && c.sun_altitude_deg <= 5;
    ASSERT_GE(low, 10);
    // The instants are written to 0.01 s: they determine Venus's track far better than the
    // ephemeris's 0.02", and the fit takes it from them.
    const contacts::Result r = contacts::FitContacts({file});
    ASSERT_TRUE(r.ok) << r.reason;
    EXPECT_TRUE(r.rejected.empty()) << r.rejected.front().line << ": " << r.rejected.front().reason;
    EXPECT_EQ(r.timings, static_cast<int>(sky.size()));
    EXPECT_EQ(r.model, contacts::Model::Network);
    EXPECT_TRUE(r.track_fitted) << r.assumption;
    EXPECT_NEAR(r.parallax_arcsec / SkyParallax - 1, 0, 2e-6) << transit.year;
    for (const contacts::TimingResidual& t : r.residuals) EXPECT_LT(std::fabs(t.residual_s), 0.02) << t.line;
    // With the ephemeris's own track, its error of 0.017" moves the parallax by 2e-5.
    contacts::Options delisle;
    delisle.model = contacts::Model::Delisle;
    const contacts::Result d = contacts::FitContacts({file}, delisle);
    ASSERT_TRUE(d.ok) << d.reason;
    EXPECT_FALSE(d.track_fitted);
    EXPECT_NEAR(d.parallax_arcsec / SkyParallax - 1, 0, 3e-5) << transit.year;
  }
}

// A timing minutes off is left out, and its residual is its time from the model's contact: a
// difference of instants, not a distance on the sky turned into time at one rate.
TEST(SkyFromElsewhere, AFarTimingsResidualIsItsTimeFromTheContact) {
  const std::vector<SkyContact> sky = LocalContacts(T2004);
  const contacts::TimingFile file = TimingsOf(sky, T2004, 2);
  for (const double off_s : {-400.0, 300.0}) {
    contacts::TimingFile moved = file;
    moved.timings[3].t_min += off_s / 60;
    const contacts::Result r = contacts::FitContacts({moved});
    ASSERT_TRUE(r.ok) << r.reason;
    ASSERT_EQ(r.outliers.size(), 1u);
    EXPECT_EQ(r.outliers[0].line, moved.timings[3].line);
    EXPECT_NEAR(r.outliers[0].residual_s, off_s, 0.05);
  }
}

// Timings of the sky with Gaussian noise, stated as it is: the stated error of the parallax
// is honest (the scatter of the estimates over it near 1, their mean near the truth), with the
// default options, from a pair of observers to 200, and no good timing is left out, not even
// one with the Sun 1 to 5 degrees high. Each draw is made twice, with the noise and with its negative: the pair's mean is the
// estimate's bias free of the noise's first order, which few draws measure well.
TEST(SkyFromElsewhere, StatedErrorsAreHonest) {
  struct Case {
    int observers, pairs;
  };
  const Case cases[] = {{2, 15}, {10, 12}, {30, 8}, {200, 3}};  // a pair: Delisle's method
  double pooled_squares = 0;
  int pooled = 0, low_sun_used = 0;
  for (const auto& transit : {T2012, T2004}) {
    const std::vector<SkyContact> sky = LocalContacts(transit);
    std::vector<std::string> places;
    for (const SkyContact& c : sky) {
      if (places.empty() || places.back() != c.site) places.push_back(c.site);
    }
    for (const double noise_s : {1.0, 10.0}) {
      for (const Case& c : cases) {
        std::mt19937_64 generator(static_cast<std::uint64_t>(transit.year * 1000 + c.observers * 10 + noise_s));
        std::normal_distribution<double> noise(0, noise_s);
        double pulls = 0, squares = 0;
        for (int pair = 0; pair < c.pairs; ++pair) {
          std::shuffle(places.begin(), places.end(), generator);
          const std::set<std::string> chosen(places.begin(), places.begin() + c.observers);
          std::vector<SkyContact> drawn;
          for (const SkyContact& s : sky) {
            if (chosen.count(s.site)) drawn.push_back(s);
          }
          const contacts::TimingFile file = TimingsOf(drawn, transit, noise_s);
          std::vector<double> error_min(file.timings.size());
          for (double& e : error_min) e = noise(generator) / 60;
          for (const double sign : {1.0, -1.0}) {
            contacts::TimingFile noisy = file;
            for (std::size_t i = 0; i < error_min.size(); ++i) noisy.timings[i].t_min += sign * error_min[i];
            const contacts::Result r = contacts::FitContacts({noisy});
            ASSERT_TRUE(r.ok) << r.reason;
            EXPECT_TRUE(r.rejected.empty()) << transit.year << ", " << c.observers << " observers, " << noise_s
                                            << " s: line " << r.rejected.front().line << ": " << r.rejected.front().reason;
            const double pull = (r.parallax_arcsec - SkyParallax) / r.sigma_arcsec;
            pulls += pull;
            squares += pull * pull;
            for (const contacts::TimingResidual& t : r.residuals) {
              const double altitude = drawn[static_cast<std::size_t>(t.line - 2)].sun_altitude_deg;
              low_sun_used += altitude >= 1 && altitude <= 5;
            }
          }
        }
        const int fits = 2 * c.pairs;
        const std::string name = std::to_string(transit.year) + ", " + std::to_string(c.observers) + " observers, " +
                                 std::to_string(static_cast<int>(noise_s)) + " s";
        EXPECT_LT(std::fabs(pulls / fits), 0.3) << name;
        // A few draws' scatter says little on its own (3 draws: 0.4 to 1.6 by chance); all
        // of them together measure it, below.
        pooled_squares += squares / 2;  // a pair's two squares are nearly one draw's
        pooled += c.pairs;
      }
    }
  }
  EXPECT_NEAR(std::sqrt(pooled_squares / pooled), 1, 0.2) << pooled << " draws";
  EXPECT_GT(low_sun_used, 0);
}

// ---- Few timings: Delisle's method ----

// The classical pair of 2004, as two observers timed it (UTC): Longyearbyen and Bangkok.
const std::string PairOf2004 =
    "site,longitude,latitude,height_m,contact,utc\n"
    "Longyearbyen,15.82,78.20,0,C1,2004-06-08T05:17:47Z\n"
    "Longyearbyen,15.82,78.20,0,C4,2004-06-08T11:21:00Z\n"
    "Bangkok,100.521,13.7307,0,C1,2004-06-08T05:13:07Z\n"
    "Bangkok,100.521,13.7307,0,C4,2004-06-08T11:20:36Z\n";

TEST(Delisle, APairOfObserversGivesTheParallaxWithItsAssumption) {
  const contacts::Result r = contacts::FitContacts({Parse(PairOf2004)});
  ASSERT_TRUE(r.ok) << r.reason;
  EXPECT_EQ(r.model, contacts::Model::Delisle);
  EXPECT_FALSE(r.track_fitted);
  EXPECT_NE(r.assumption.find("Delisle's method: Venus's track from the ephemeris"), std::string::npos) << r.assumption;
  EXPECT_NE(r.assumption.find("the offsets of C1 and C4"), std::string::npos) << r.assumption;
  EXPECT_EQ(r.degrees_of_freedom, 1);
  EXPECT_TRUE(r.offsets_sigma_s[0] && r.offsets_sigma_s[3]);
  // Real timings, to the second: the estimate holds the truth within its error, a few per cent.
  EXPECT_NEAR(r.parallax_arcsec, TrueParallax, 3 * r.sigma_arcsec);
  EXPECT_GT(r.sigma_arcsec, 0.05);
  EXPECT_LT(r.sigma_arcsec, 0.5);

  // The same from the independent ephemeris's instants at these places: the truth.
  std::vector<SkyContact> pair;
  for (const SkyContact& c : LocalContacts(T2004)) {
    if ((c.site == "Longyearbyen" || c.site == "Bangkok") && (c.timing.contact == 1 || c.timing.contact == 4))
      pair.push_back(c);
  }
  ASSERT_EQ(pair.size(), 4u);
  const contacts::TimingFile sky = TimingsOf(pair, T2004, 1);
  const contacts::Result truth = contacts::FitContacts({sky});
  ASSERT_TRUE(truth.ok) << truth.reason;
  EXPECT_EQ(truth.model, contacts::Model::Delisle);
  EXPECT_NEAR(truth.parallax_arcsec / SkyParallax - 1, 0, 2e-4);
  // Exact instants scatter by nothing; on one degree of freedom that says nothing, and the
  // error is what the stated errors give: twice as large for timings stated twice as rough.
  EXPECT_TRUE(truth.sigma_from_stated);
  EXPECT_GT(truth.sigma_arcsec, 0.01);
  const contacts::Result rougher = contacts::FitContacts({TimingsOf(pair, T2004, 2)});
  ASSERT_TRUE(rougher.ok) << rougher.reason;
  EXPECT_NEAR(rougher.sigma_arcsec / truth.sigma_arcsec, 2, 0.01);
}

TEST(Delisle, TimesInLocalTimeAreNamedAndReadWithTheirOffset) {
  // The pair as published, in central European summer time: two hours later.
  std::string local = PairOf2004;
  for (const char* from : {"T05:", "T11:"}) {
    for (std::size_t at = local.find(from); at != std::string::npos; at = local.find(from, at + 1))
      local.replace(at + 1, 2, std::string(from) == "T05:" ? "07" : "13");
  }
  const contacts::Result none = contacts::FitContacts({Parse(local)});
  EXPECT_FALSE(none.ok);
  EXPECT_EQ(none.reason.rfind("t.csv: the times look like UTC+2: give UTC, or --utc-offset 2; ", 0), 0u) << none.reason;
  ASSERT_EQ(none.hints.size(), 1u);
  EXPECT_EQ(none.rejected.size(), 4u);

  contacts::Options summer;
  summer.utc_offset_h = 2;
  const contacts::Result read = contacts::FitContacts({Parse(local)}, summer);
  const contacts::Result utc = contacts::FitContacts({Parse(PairOf2004)});
  ASSERT_TRUE(read.ok) << read.reason;
  EXPECT_NEAR(read.parallax_arcsec, utc.parallax_arcsec, 1e-9);
  EXPECT_EQ(read.utc_offset_h, 2);
  EXPECT_TRUE(read.hints.empty());
}

TEST(Delisle, TheModelFollowsTheTimingsOrTheOption) {
  // 30 observers of 2012 with 2-s timings, and the pair.
  contacts::TimingFile network = Parse(Practice(T2012, 30, 2, 21));
  const contacts::TimingFile pair = Parse(PairOf2004);
  // Longyearbyen's C1 and C4 and Bangkok's C1: C4 timed once.
  contacts::TimingFile three = pair;
  three.timings.pop_back();
  struct Case {
    const contacts::TimingFile* file;
    contacts::Model asked;
    bool ok;
    contacts::Model model;
    bool track;
    std::string said;  // in the assumption, or the reason
  };
  using contacts::Model;
  const Case cases[] = {
      {&pair, Model::Auto, true, Model::Delisle, false, "too few timings for a network's unknowns"},
      {&pair, Model::Network, false, Model::Network, true, "4 usable timings for 5 unknowns"},
      {&three, Model::Auto, true, Model::Delisle, false, "C4 timed once, taken as the model's"},
      {&network, Model::Auto, true, Model::Network, false, "Venus's track from the ephemeris (these timings give it only to"},
      {&network, Model::Network, true, Model::Network, true, "network (as asked): fitted the parallax, the offsets of C1, C2, C3 and C4 and Venus's track"},
      {&network, Model::Delisle, true, Model::Delisle, false, "Delisle's method (as asked)"},
  };
  for (const Case& c : cases) {
    contacts::Options options;
    options.model = c.asked;
    const contacts::Result r = contacts::FitContacts({*c.file}, options);
    const std::string text = r.ok ? r.assumption : r.reason;
    EXPECT_EQ(r.ok, c.ok) << text;
    EXPECT_NE(text.find(c.said), std::string::npos) << text;
    if (!r.ok) continue;
    EXPECT_EQ(r.model, c.model) << text;
    EXPECT_EQ(r.track_fitted, c.track) << text;
    EXPECT_NEAR(r.parallax_arcsec, TrueParallax, 3 * r.sigma_arcsec) << text;
    for (int k = 0; k < 4; ++k) {
      // An offset without an error is one not fitted: 0.
      if (r.offsets_s[k] && !r.offsets_sigma_s[k]) {
        EXPECT_EQ(*r.offsets_s[k], 0) << text;
      }
    }
  }
}

TEST(ClockHint, WholeHoursOffAreNamed) {
  struct Case {
    std::vector<contacts::FarOff> far;
    bool whole_file;
    double given_h;
    std::string hint;
  };
  const Case cases[] = {
      {{{2, 119.8}, {3, 120.2}}, true, 0, "the times look like UTC+2: give UTC, or --utc-offset 2"},
      {{{2, -300.5}}, true, 0, "the times look like UTC-5: give UTC, or --utc-offset -5"},
      {{{2, 60.4}}, true, 2, "the times look like UTC+3: give UTC, or --utc-offset 3"},
      {{{2, -120.1}, {5, -119.9}}, true, 2, "the times look like UTC: leave out --utc-offset"},
      {{{7, 120.3}}, false, 0, "line 7 looks like UTC+2: give it in UTC"},
      {{{7, 120.3}, {8, 119.7}}, false, 0, "lines 7, 8 look like UTC+2: give them in UTC"},
      {{{2, 120}, {3, 60}}, true, 0, ""},    // two offsets: no clock
      {{{2, 120}, {3, 14}}, true, 0, ""},    // one far-off timing is no hour off
      {{{2, 125}}, true, 0, ""},             // five minutes from the hour
      {{{2, 30}}, true, 0, ""},              // half an hour: no whole hour
      {{{2, 16 * 60}}, true, 0, ""},         // beyond any clock on the Earth
      {{}, true, 0, ""},
  };
  for (const Case& c : cases) EXPECT_EQ(contacts::ClockHint(c.far, c.whole_file, c.given_h), c.hint) << c.hint;
}

// ---- Positions and timings of one transit: one combined parallax ----

TEST(Combined, TheMeanWeightedByEachFitsError) {
  fit::Result positions;
  positions.ok = true;
  positions.sigma_meaningful = true;
  contacts::Result timings;
  timings.ok = true;
  struct Case {
    double p_positions, s_positions, p_timings, s_timings;
    double parallax, sigma, weight_positions;
  };
  const Case cases[] = {
      {8.80, 0.03, 8.76, 0.03, 8.78, 0.03 / std::sqrt(2.0), 0.5},
      {8.80, 0.01, 8.70, 0.03, 8.79, 0.03 / std::sqrt(10.0), 0.9},
      {8.70, 0.04, 8.80, 0.02, 8.78, 0.04 / std::sqrt(5.0), 0.2},
  };
  for (const Case& c : cases) {
    positions.parallax_arcsec = c.p_positions;
    positions.sigma_arcsec = c.s_positions;
    timings.parallax_arcsec = c.p_timings;
    timings.sigma_arcsec = c.s_timings;
    const contacts::Combined r = contacts::CombineParallax(positions, timings);
    ASSERT_TRUE(r.ok) << r.reason;
    EXPECT_NEAR(r.parallax_arcsec, c.parallax, 1e-12);
    EXPECT_NEAR(r.sigma_arcsec, c.sigma, 1e-12);
    EXPECT_NEAR(r.positions.weight, c.weight_positions, 1e-12);
    EXPECT_NEAR(r.positions.weight + r.timings.weight, 1, 1e-12);
    EXPECT_NEAR(r.difference_sigmas, (c.p_positions - c.p_timings) / std::hypot(c.s_positions, c.s_timings), 1e-12);
    EXPECT_NEAR(r.au_km, contacts::AuKm(r.parallax_arcsec), 1e-6);
    EXPECT_NEAR(r.au_sigma_km / r.au_km, r.sigma_arcsec / r.parallax_arcsec, 1e-6);
  }
  // Either fit without an estimate: none, saying which and why.
  fit::Result none;
  none.reason = "only MaunaKea takes part";
  const contacts::Combined without = contacts::CombineParallax(none, timings);
  EXPECT_FALSE(without.ok);
  EXPECT_EQ(without.reason, "the joint fit of positions gives no estimate: only MaunaKea takes part");
  contacts::Result few;
  few.reason = "3 usable timings for 4 unknowns";
  EXPECT_EQ(contacts::CombineParallax(positions, few).reason,
            "the contact timings give no estimate: 3 usable timings for 4 unknowns");
}

// Eight measured tables of 2012 (noise 0.002 solar radii, 1.9") and 40 timings of 16 observers
// (noise 5 s): the separate estimates have errors of 0.05" and 0.04"; the combined one, below
// both, holds the truth.
TEST(Combined, EightTablesAndFortyTimingsOfOneTransit) {
  const std::vector<simulate::Request> places = {
      MaunaKea, SidingSpring, Ground(T2012, "Tokyo", 139.7, 35.7, 40), Ground(T2012, "Fairbanks", -147.7, 64.8, 130),
      Ground(T2012, "Perth", 115.86, -31.95, 20), Ground(T2012, "Bangkok", 100.52, 13.73, 5),
      Ground(T2012, "Longyearbyen", 15.63, 78.22, 10), Ground(T2012, "Beijing", 116.39, 39.91, 50)};
  std::vector<fit::Site> sites;
  for (const simulate::Request& place : places) {
    std::vector<simulate::SimulatedObservation> observations = simulate::Observe(place);
    simulate::AddNoise(observations, 0.002, 10 + sites.size());
    sites.push_back(SiteOf(place, observations));
  }
  const fit::Result positions = fit::FitParallax(T2012, sites);
  contacts::TimingFile file = Parse(Practice(T2012, 16, 5, 3));
  ASSERT_GE(file.timings.size(), 40u);
  file.timings.resize(40);
  const contacts::Result timings = contacts::FitContacts({file});
  ASSERT_TRUE(positions.ok && timings.ok) << positions.reason << timings.reason;
  const contacts::Combined c = contacts::CombineParallax(positions, timings);
  ASSERT_TRUE(c.ok) << c.reason;
  EXPECT_NEAR(c.parallax_arcsec, TrueParallax, 3 * c.sigma_arcsec);
  EXPECT_LT(c.sigma_arcsec, positions.sigma_arcsec);
  EXPECT_LT(c.sigma_arcsec, timings.sigma_arcsec);
  // Both have their say.
  EXPECT_GT(c.positions.weight, 0.2);
  EXPECT_GT(c.timings.weight, 0.2);
  EXPECT_TRUE(c.sigma_meaningful);
}

// The independent sky: its noise-free tables of five places and its contact instants at random
// places, 40 timings, drawn with noise as measured (0.002 solar radii; 10 s, as the eye times a
// contact through the black drop), which gives both fits about the same error: the combined
// estimate's stated error is the scatter of its draws (300 draws: rms pull 1.02).
TEST(Combined, StatedErrorIsHonestOnTheIndependentSky) {
  std::vector<fit::Site> truth;
  for (const char* name : {"2012_network_MaunaKea.txt", "2012_network_Sydney.txt", "2012_network_Longyearbyen.txt",
                           "2012_network_Bangkok.txt", "2012_network_Tokyo.txt"}) {
    ReadTable(std::string(FIXTURES_DIR) + "/tables/" + name, 1);
    ASSERT_FALSE(BadFormat) << name;
    truth.push_back(FitSite(1));
    for (fit::Observation& o : truth.back().observations) o.t_min += FixtureClockBehindS(T2012) / 60;
  }
  fit::Options airless;
  airless.refraction = false;
  const std::vector<SkyContact> sky = LocalContacts(T2012);
  std::mt19937_64 generator(2012);
  std::normal_distribution<double> position(0, 0.002), time_min(0, 10.0 / 60);
  constexpr int Draws = 60;
  double pulls = 0, squares = 0;
  for (int draw = 0; draw < Draws; ++draw) {
    std::vector<fit::Site> sites = truth;
    for (fit::Site& site : sites) {
      for (fit::Observation& o : site.observations) {
        o.x_sr += position(generator);
        o.y_sr += position(generator);
      }
    }
    std::vector<SkyContact> drawn;
    while (drawn.size() < 40) {
      const std::string site = sky[generator() % sky.size()].site;
      for (const SkyContact& c : sky) {
        if (c.site == site && drawn.size() < 40) drawn.push_back(c);
      }
    }
    contacts::TimingFile file = TimingsOf(drawn, T2012, 10);
    for (contacts::Timing& t : file.timings) t.t_min += time_min(generator);
    const contacts::Combined c =
        contacts::CombineParallax(fit::FitParallax(T2012, sites, airless), contacts::FitContacts({file}));
    ASSERT_TRUE(c.ok) << c.reason;
    const double pull = (c.parallax_arcsec - SkyParallax) / c.sigma_arcsec;
    pulls += pull;
    squares += pull * pull;
  }
  EXPECT_NEAR(pulls / Draws, 0, 0.4);
  EXPECT_NEAR(std::sqrt(squares / Draws), 1, 0.2);
}

// ---- Every transit, from elsewhere ----

// The TT - UT1 that a fixture's header states: the number after `after` in its '#' lines.
double StatedDeltaT(const std::vector<std::string>& lines, const std::string& after) {
  for (const std::string& line : lines) {
    if (line.starts_with("#") && line.find(after) != std::string::npos)
      return std::stod(line.substr(line.find(after) + after.size()));
  }
  throw std::runtime_error("no " + after + " in the fixture");
}

// A fixture's "tt" (2016-05-09T11:12:44.56, no Z) as a Julian date.
double TtJulianDateOf(const std::string& tt) {
  using namespace std::chrono;
  const year_month_day date{year(std::stoi(tt.substr(0, 4))), month(static_cast<unsigned>(std::stoi(tt.substr(5, 2)))),
                            day(static_cast<unsigned>(std::stoi(tt.substr(8, 2))))};
  const double seconds = std::stoi(tt.substr(11, 2)) * 3600.0 + std::stoi(tt.substr(14, 2)) * 60.0 + std::stod(tt.substr(17));
  return 2440587.5 + sys_days(date).time_since_epoch().count() + seconds / 86400;
}

// The local contacts of three places of each further transit (Mercury 2016, 2019, 2032; Venus
// 1769, 1882, 2117), with the independent ephemeris's TT - UT1, compared in TT: within 2 s
// (they come within 1.3 s, and within 0.03 s of each other at every contact).
// The file reads as a timing file, whose dates pick the transit.
TEST(SkyFromElsewhere, CircumstancesOfEveryTransitWithinTwoSeconds) {
  double worst_s = 0;
  for (const char* name : {"mercury2016", "mercury2019", "mercury2032", "venus1769", "venus1882", "venus2117"}) {
    const std::string file = std::string("local_contacts_") + name + ".csv";
    const std::vector<std::string> lines = FixtureLines(file);
    const contacts::TimingFile sky = contacts::ParseTimings(lines, file);
    EXPECT_EQ(sky.transit.transit.planet, name[0] == 'm' ? ephemeris::Planet::Mercury : ephemeris::Planet::Venus);
    ephemeris::Transit transit = sky.transit.transit;
    transit.delta_t_s = StatedDeltaT(lines, "\u0394T = ");
    std::map<std::uint32_t, simulate::Circumstances> seen;
    std::array<std::vector<double>, 4> offs_s;
    for (const contacts::Timing& t : sky.timings) {
      if (t.site >= 3) continue;
      if (!seen.count(t.site)) seen[t.site] = simulate::LocalCircumstances(transit, PlaceOf(t));
      const std::optional<simulate::ContactSeen>& ours = seen[t.site].contacts[t.contact - 1];
      const std::string& line = lines[static_cast<std::size_t>(t.line - 1)];
      ASSERT_TRUE(ours) << line;
      const double off_s = (ephemeris::TtJulianDate(transit, ours->t_min) - TtJulianDateOf(Fields(line)[6])) * 86400;
      EXPECT_NEAR(off_s, 0, 2) << name << ": " << line;
      EXPECT_NEAR(ours->sun_altitude_deg, std::stod(Fields(line)[7]), 0.01) << line;
      worst_s = std::max(worst_s, std::fabs(off_s));
      offs_s[t.contact - 1].push_back(off_s);
    }
    EXPECT_EQ(seen.size(), 3u) << name;
    // What is left is the two ephemerides' places of the planet, the same for every place.
    for (const std::vector<double>& off : offs_s) {
      if (off.empty()) continue;
      const auto [low, high] = std::minmax_element(off.begin(), off.end());
      EXPECT_LT(*high - *low, 0.05) << name;
    }
  }
  RecordProperty("worst_s", std::to_string(worst_s));
}

// 30 observers of 1769, their noise-free contacts from the independent ephemeris, fitted with
// the TT - UT1 it used: the parallax within 1e-3 (it comes within 2e-4).
TEST(SkyFromElsewhere, ANetworkOf1769GivesTheParallax) {
  const std::vector<std::string> lines = FixtureLines("timings_1769.csv");
  const contacts::TimingFile file = contacts::ParseTimings(lines, "timings_1769.csv");
  EXPECT_EQ(contacts::TransitText(file.transit), "the transit of Venus of 1769-06-03");
  contacts::Options options;
  options.delta_t_s = StatedDeltaT(lines, "delta T used: ");
  const contacts::Result r = contacts::FitContacts({file}, options);
  ASSERT_TRUE(r.ok) << r.reason;
  EXPECT_EQ(r.observers, 30);
  EXPECT_TRUE(r.rejected.empty()) << r.rejected.front().line << ": " << r.rejected.front().reason;
  EXPECT_NEAR(r.parallax_arcsec / SkyParallax - 1, 0, 2e-4);
  RecordProperty("relative_error", std::to_string(r.parallax_arcsec / SkyParallax - 1));
}

// ---- The files as the programs read them ----
//
// Each case is made from the example file of 2012 (40 observers, 2-s timings; a comment in
// line 1, the header in line 2): read to the example's own estimate, refused naming the file,
// the line and the reason, or read with the lines it leaves out named.

const std::string ExampleTimings = std::string(EXAMPLES_DIR) + "/contacts2012.csv";

// The example with `edit` applied to each line (numbered from 1), ended by `end`.
std::string Example(const std::function<std::string(const std::string&, int)>& edit, const std::string& end = "\n") {
  std::ifstream in(ExampleTimings);
  std::string text;
  int number = 0;
  for (std::string line; std::getline(in, line);) text += edit(line, ++number) + end;
  return text;
}

std::string TempFile(const std::string& name, const std::string& text) {
  const std::string path = testing::TempDir() + name;
  std::ofstream(path, std::ios::binary | std::ios::trunc) << text;
  return path;
}

// A line's commas turned into `separator`, and its points into decimal commas.
std::string Separated(std::string line, char separator) {
  for (char& c : line) c = c == ',' ? separator : c == '.' ? ',' : c;
  return line;
}

// Field k (from 0) of a comma-separated line set to `value`.
std::string WithField(const std::string& line, std::size_t k, const std::string& value) {
  std::vector<std::string> fields = Fields(line);
  fields.at(k) = value;
  std::string text;
  for (std::size_t i = 0; i < fields.size(); ++i) text += (i ? "," : "") + fields[i];
  return text;
}

TFitOptions OptionsOf(std::vector<std::string> words) {
  TFitOptions options;
  std::string program = "meridell-report";
  std::vector<char*> argv{program.data()};
  for (std::string& w : words) argv.push_back(w.data());
  std::string error;
  for (int i = 1; i < static_cast<int>(argv.size()); ++i) {
    EXPECT_EQ(ReadFitOption(static_cast<int>(argv.size()), argv.data(), i, options, error), TOptionRead::Read) << error;
  }
  return options;
}

TEST(TimingFiles, EachCaseReadRightOrRefusedWithFileLineAndReason) {
  const contacts::Result example = contacts::FitContacts(ReadTimingFiles({ExampleTimings}));
  ASSERT_TRUE(example.ok) << example.reason;
  const std::string linked = testing::TempDir() + "linked.csv";
  std::remove(linked.c_str());
  ASSERT_EQ(::symlink(ExampleTimings.c_str(), linked.c_str()), 0);
  const auto same = [](const std::string& line, int) { return line; };
  enum class Expect { Same, Refused, LeftOut };
  struct Case {
    const char* what;
    std::vector<std::string> files;
    std::vector<std::string> options;
    Expect expect;
    std::string said;  // in the message, or in the reason of each line left out
    std::size_t left_out = 0;  // for LeftOut: that many, the estimate the example's; 0: some, another
  };
  const Case cases[] = {
      {"the same file under another path", {ExampleTimings, std::string(EXAMPLES_DIR) + "/./contacts2012.csv"}, {},
       Expect::Refused, "timing file 2 (" + std::string(EXAMPLES_DIR) + "/./contacts2012.csv) is the same file as timing file 1"},
      {"the same file through a link", {ExampleTimings, linked}, {}, Expect::Refused,
       "linked.csv) is the same file as timing file 1 (" + ExampleTimings + "): each file once, or every timing counts twice"},
      {"a copy", {ExampleTimings, TempFile("copy.csv", Example(same))}, {}, Expect::Refused,
       "copy.csv: every timing is one of " + ExampleTimings + "'s (a copy of that file?)"},
      {"every line again with a trailing blank",
       {TempFile("again.csv", Example([](const std::string& l, int n) { return n < 3 ? l : l + "\n" + l + " "; }))}, {},
       Expect::LeftOut, "the same as line ", 103},
      {"a line again in other words (C1, a trailing zero, blanks)",
       {TempFile("words.csv", Example([](const std::string& l, int n) {
          return n != 3 ? l : l + "\n" + WithField(WithField(l, 4, " C1"), 5, "2012-06-05T22:10:46.10Z ");
        }))},
       {}, Expect::LeftOut, "the same as line 3", 1},
      {"--free", {ExampleTimings}, {"--free", "none"}, Expect::Refused, "--free: contact timings have no frame"},
      {"--reference", {ExampleTimings}, {"--reference", "1"}, Expect::Refused, "--reference: contact timings"},
      {"--min-altitude", {ExampleTimings}, {"--min-altitude", "20"}, Expect::LeftOut, "below --min-altitude 20.0\u00B0"},
      {"half the observers' errors in minutes",
       {TempFile("minutes.csv", Example([](const std::string& l, int n) {
          return n >= 3 && Fields(l)[0].back() % 2 ? WithField(l, 6, "0.033") : l;
        }))},
       {}, Expect::Refused, "minutes.csv: lines 3, 4, 5, 6, 9, 10 ...: sigma_s 0.033, about 61 times below the 2 s of the other 55 timings"},
      {"an error beyond 10 minutes",
       {TempFile("long.csv", Example([](const std::string& l, int n) { return n == 7 ? WithField(l, 6, "900") : l; }))},
       {}, Expect::Refused, "long.csv: line 7: sigma_s 900 is beyond 10 minutes (600 s): minutes and seconds mixed?"},
      {"a byte-order mark and comments before the header",
       {TempFile("bom.csv", "\xEF\xBB\xBF# exported\n" + Example(same))}, {}, Expect::Same, ""},
      {"semicolons and decimal commas, CR LF",
       {TempFile("semicolons.csv", Example([](const std::string& l, int) { return Separated(l, ';'); }, "\r\n"))}, {},
       Expect::Same, ""},
      {"tabs and decimal commas",
       {TempFile("tabs.csv", Example([](const std::string& l, int) { return Separated(l, '\t'); }))}, {}, Expect::Same,
       ""},
      {"empty rows as a spreadsheet writes them",
       {TempFile("rows.csv", Example([](const std::string& l, int n) { return n == 5 ? l + "\n,,,,,," : l; }))}, {},
       Expect::Same, ""},
      {"the planet named",
       {TempFile("planet.csv", Example([](const std::string& l, int n) { return n == 1 ? l : l + (n == 2 ? ",planet" : ",Venus"); }))},
       {}, Expect::Same, ""},
      {"another planet named",
       {TempFile("mercury.csv", Example([](const std::string& l, int n) { return n == 1 ? l : l + (n == 2 ? ",planet" : ",mercury"); }))},
       {}, Expect::Refused, "mercury.csv: line 3: utc 2012-06-05T22:10:46.1Z falls in no transit of Mercury: it falls "
                            "in the transit of Venus of 2012-06-06, and the column planet says mercury"},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.what);
    const TFitOptions options = OptionsOf(c.options);
    std::string message;
    contacts::Result r;
    try {
      if (const std::string problem = OptionsNotForTimings(options); !problem.empty()) throw std::runtime_error(problem);
      r = contacts::FitContacts(ReadTimingFiles(c.files), options.Contacts);
      if (!r.ok) message = r.reason;
    } catch (const std::exception& e) {
      message = e.what();
    }
    if (c.expect == Expect::Refused) {
      EXPECT_NE(message.find(c.said), std::string::npos) << message;
      continue;
    }
    ASSERT_TRUE(message.empty()) << message;
    if (c.expect == Expect::LeftOut) {
      ASSERT_FALSE(r.rejected.empty());
      for (const contacts::Rejected& x : r.rejected) EXPECT_NE(x.reason.find(c.said), std::string::npos) << x.line << ": " << x.reason;
    }
    if (c.expect == Expect::Same || c.left_out > 0) {
      EXPECT_EQ(r.rejected.size(), c.left_out);
      EXPECT_EQ(r.parallax_arcsec, example.parallax_arcsec);
      EXPECT_EQ(r.sigma_arcsec, example.sigma_arcsec);
    } else {
      EXPECT_NE(r.parallax_arcsec, example.parallax_arcsec);
    }
  }
}

// The stated errors of a file against each other: two groups 60 times apart are minutes and
// seconds side by side; other spreads are read.
TEST(TimingFiles, StatedErrorsOfMinutesAmongSecondsAreRefused) {
  const std::string header = "site,longitude,latitude,height_m,contact,utc,sigma_s\n";
  const auto file = [&](const std::vector<std::string>& sigmas) {
    std::string text = header;
    for (std::size_t i = 0; i < sigmas.size(); ++i)
      text += "A" + std::to_string(i) + ",0,0,0,1,2012-06-05T22:10:00Z," + sigmas[i] + "\n";
    return text;
  };
  struct Case {
    std::vector<std::string> sigmas;
    std::string refused;  // empty: read
  };
  const Case cases[] = {
      {{"2", "3", "0.05", "2", "0.033"}, "lines 4, 6: sigma_s 0.033 to 0.05, about 48 times below the 2 to 3 s of the other 3 timings"},
      {{"10", "0.1667"}, "line 3: sigma_s 0.1667, about 60 times below the 10 s of the other 1 timing"},
      {{"0.5", "1", "2", "5", "10", "30"}, ""},  // a campaign's spread of timers
      {{"0.2", "5"}, ""},                        // 25 times: no minutes for seconds
      {{"2", "120"}, ""},                        // the larger are no seconds written as minutes
      {{"0.05", "0.03"}, ""},                    // one group
  };
  for (const Case& c : cases) {
    std::string message;
    try {
      Parse(file(c.sigmas));
    } catch (const contacts::TimingError& e) {
      message = e.what();
    }
    if (c.refused.empty()) {
      EXPECT_EQ(message, "") << c.sigmas.size();
    } else {
      EXPECT_EQ(message, "t.csv: " + c.refused + ": minutes and seconds mixed? sigma_s is in seconds");
    }
  }
}

// A run reads at most MaxTimingRunBytes of timings: files that say they hold more are refused
// before any of them is read (here 100 files of 16 MB that the file system lends without
// writing them).
TEST(TimingFiles, ARunBeyondItsBoundIsRefusedBeforeReading) {
  std::vector<std::string> names;
  for (int i = 0; i < 100; ++i) {
    const std::string path = testing::TempDir() + "large" + std::to_string(i) + ".csv";
    std::ofstream(path, std::ios::trunc) << "site,longitude,latitude,height_m,contact,utc\n";
    ASSERT_EQ(::truncate(path.c_str(), 16 << 20), 0);
    names.push_back(path);
  }
  try {
    ReadTimingFiles(names);
    ADD_FAILURE() << "read";
  } catch (const TTableError& e) {
    EXPECT_EQ(std::string(e.what()), "the timing files hold 1600 MB together: one run reads at most 32 MB of contact "
                                     "timings (about half a million timings), and none was read");
  }
  for (const std::string& name : names) std::remove(name.c_str());
}

// A file's name in messages and in the JSON: valid UTF-8 whatever its bytes (Latin-1 here),
// controls escaped.
TEST(TimingFiles, NamesAreShownAsValidText) {
  const std::string latin1 = TempFile("Besan\xE7on\x1B.csv", "site,longitude,latitude,height_m,contact,utc\nA,0,0,0,7,x\n");
  try {
    ReadTimingFiles({latin1});
    ADD_FAILURE() << "read";
  } catch (const contacts::TimingError& e) {
    EXPECT_EQ(e.File, testing::TempDir() + "Besan\u00E7on\\x1B.csv");
    EXPECT_EQ(e.Text, "contact \"7\" is none of 1 to 4 (C1 to C4, I to IV)");
  }
}

}  // namespace
