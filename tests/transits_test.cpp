// The transits of Mercury and Venus that the ephemeris finds, against those of the Swiss
// Ephemeris (DE431; tests/fixtures/geocentric_transits.py), and TT - UT1 against the IERS's
// measurements and the same ephemeris's model.
#include <gtest/gtest.h>

#include <erfa.h>

#include <algorithm>
#include <cmath>
#include <fstream>
#include <map>
#include <sstream>
#include <string>
#include <vector>

#include "ephemeris/DeltaT.h"
#include "ephemeris/Ephemeris.h"
#include "ephemeris/Planets.h"
#include "ephemeris/Topocentric.h"
#include "ephemeris/Transits.h"

namespace {

using ephemeris::GeocentricTransit;
using ephemeris::Planet;

// ---- The fixtures' files: '#' lines, a header, comma-separated rows ----

using Row = std::map<std::string, std::string>;

std::vector<std::string> Split(const std::string& line) {
  std::vector<std::string> fields;
  std::stringstream stream(line);
  for (std::string field; std::getline(stream, field, ',');) fields.push_back(field);
  if (!line.empty() && line.back() == ',') fields.emplace_back();
  return fields;
}

std::vector<Row> ReadCsv(const std::string& name) {
  std::ifstream file(std::string(FIXTURES_DIR) + "/" + name);
  EXPECT_TRUE(file) << name;
  std::vector<std::string> columns;
  std::vector<Row> rows;
  for (std::string line; std::getline(file, line);) {
    if (line.empty() || line[0] == '#') continue;
    if (columns.empty()) {
      columns = Split(line);
      continue;
    }
    const std::vector<std::string> fields = Split(line);
    Row row;
    for (std::size_t i = 0; i < columns.size() && i < fields.size(); ++i) row[columns[i]] = fields[i];
    rows.push_back(row);
  }
  return rows;
}

// "1605-11-01T18:45:47.29" (TT) as a Julian date.
double JulianDate(const std::string& text) {
  int year = 0, month = 0, day = 0, hour = 0, minute = 0;
  double second = 0;
  EXPECT_EQ(std::sscanf(text.c_str(), "%d-%d-%dT%d:%d:%lf", &year, &month, &day, &hour, &minute, &second), 6) << text;
  double djm0 = 0, djm = 0;
  eraCal2jd(year, month, day, &djm0, &djm);
  return djm0 + djm + (hour * 3600 + minute * 60 + second) / 86400;
}

std::string PlanetKey(Planet planet) { return planet == Planet::Mercury ? "mercury" : "venus"; }

const std::vector<GeocentricTransit>& AllTransits() {
  static const std::vector<GeocentricTransit> all = ephemeris::FindTransits({});
  return all;
}

double TtOf(const GeocentricTransit& t, double t_min) { return ephemeris::TtJulianDate(t.transit, t_min); }

// ---- Every transit 1600-2400 against the Swiss Ephemeris ----

TEST(Transits, EveryOneOf1600To2400AsTheSwissEphemerisFindsIt) {
  const std::vector<Row> expected = ReadCsv("geocentric_transits.csv");
  ASSERT_EQ(expected.size(), 121u);
  const std::vector<GeocentricTransit>& found = AllTransits();
  ASSERT_EQ(found.size(), expected.size()) << "a transit missed or invented";
  double worst_contact_s = 0, worst_least_s = 0, worst_arcsec = 0;
  for (const Row& e : expected) {
    const std::string what = e.at("planet") + " " + e.at("date");
    const auto it = std::find_if(found.begin(), found.end(), [&](const GeocentricTransit& t) {
      return PlanetKey(t.transit.planet) == e.at("planet") && std::fabs(TtOf(t, t.least_min) - JulianDate(e.at("least_tt"))) < 1;
    });
    ASSERT_NE(it, found.end()) << what << " missed";
    const GeocentricTransit& t = *it;
    EXPECT_EQ(DateText(t.date), e.at("date")) << what;
    for (int k = 0; k < 4; ++k) {
      const std::string& tt = e.at("c" + std::to_string(k + 1) + "_tt");
      ASSERT_EQ(t.contacts_min[k].has_value(), !tt.empty()) << what << " C" << k + 1;
      if (tt.empty()) continue;
      const double off_s = (TtOf(t, *t.contacts_min[k]) - JulianDate(tt)) * 86400;
      // Venus 1631 passes 4" inside the inner contact: its C2 and C3 come 20 minutes from the
      // least distance, and move by ten times any error across the track. VSOP87 puts Venus
      // 0.04" off the Swiss Ephemeris there (380 years from the epoch it was fitted about):
      // 9 s at C2.
      if (what == "venus 1631-12-07" && k == 1) {
        EXPECT_LT(std::fabs(off_s), 10) << what << " C" << k + 1;
        continue;
      }
      EXPECT_LT(std::fabs(off_s), 5) << what << " C" << k + 1;
      worst_contact_s = std::max(worst_contact_s, std::fabs(off_s));
    }
    const double least_off_s = (TtOf(t, t.least_min) - JulianDate(e.at("least_tt"))) * 86400;
    EXPECT_LT(std::fabs(least_off_s), 5) << what;
    worst_least_s = std::max(worst_least_s, std::fabs(least_off_s));
    const double arcsec_off = t.least_separation_arcsec - std::stod(e.at("least_arcsec"));
    EXPECT_LT(std::fabs(arcsec_off), 0.05) << what;
    worst_arcsec = std::max(worst_arcsec, std::fabs(arcsec_off));
  }
  std::printf("worst against the Swiss Ephemeris (TT): contacts %.2f s (Venus 1631 C2 aside), least distance "
              "%.2f s and %.4f\"\n",
              worst_contact_s, worst_least_s, worst_arcsec);
}

TEST(Transits, NoNearMissIsTakenForATransit) {
  // Inferior conjunctions whose disks miss by at most 60"; Mercury 1937-05-11 by 0.02".
  const std::vector<Row> misses = ReadCsv("near_misses.csv");
  ASSERT_EQ(misses.size(), 7u);
  for (const Row& miss : misses) {
    const double least_jd = JulianDate(miss.at("least_tt"));
    for (const GeocentricTransit& t : AllTransits())
      EXPECT_GT(std::fabs(TtOf(t, t.least_min) - least_jd), 30) << miss.at("planet") << " " << miss.at("date");
  }
}

TEST(Transits, ASpanOfYearsAndOnePlanet) {
  ephemeris::TransitSearch search;
  search.from_year = 1631, search.to_year = 1639;
  std::vector<std::string> both;
  for (const GeocentricTransit& t : ephemeris::FindTransits(search))
    both.push_back(PlanetKey(t.transit.planet) + " " + DateText(t.date));
  EXPECT_EQ(both, (std::vector<std::string>{"mercury 1631-11-07", "venus 1631-12-07", "venus 1639-12-04"}));
  search.planet = Planet::Mercury;
  ASSERT_EQ(ephemeris::FindTransits(search).size(), 1u);
  search.from_year = 1000, search.to_year = 3001;
  EXPECT_THROW(ephemeris::FindTransits(search), std::invalid_argument);
}

// ---- What the program has always used for 2004 and 2012 ----

TEST(Transits, TheTwoOfTheTablesKeepTheirSetUp) {
  const auto same = [](const ephemeris::Transit& a, const ephemeris::Transit& b) {
    return a.year == b.year && a.month == b.month && a.day == b.day && a.hour_utc == b.hour_utc &&
           a.delta_t_s == b.delta_t_s && a.planet == b.planet && a.window_from_min == b.window_from_min &&
           a.window_to_min == b.window_to_min;
  };
  const ephemeris::Transit t2012 = ephemeris::Transit2012(), t2004 = ephemeris::Transit2004();
  EXPECT_EQ(t2012.delta_t_s, 66.76);
  EXPECT_EQ(t2012.hour_utc, 0);
  EXPECT_EQ(t2004.delta_t_s, 64.65);
  EXPECT_EQ(t2004.hour_utc, 8);
  EXPECT_EQ(t2004.planet, Planet::Venus);
  EXPECT_TRUE(same(ephemeris::Transit{}, t2012));
  ephemeris::TransitSearch search;
  search.from_year = 2004, search.to_year = 2012, search.planet = Planet::Venus;
  const std::vector<GeocentricTransit> found = ephemeris::FindTransits(search);
  ASSERT_EQ(found.size(), 2u);
  EXPECT_TRUE(same(found[0].transit, t2004));
  EXPECT_TRUE(same(found[1].transit, t2012));
  EXPECT_EQ(DateText(found[1].date), "2012-06-06");
  // Another TT - UT1 where asked, all else kept.
  search.delta_t_s = 70;
  ephemeris::Transit asked = ephemeris::FindTransits(search)[1].transit;
  EXPECT_EQ(asked.delta_t_s, 70);
  asked.delta_t_s = t2012.delta_t_s;
  EXPECT_TRUE(same(asked, t2012));
}

TEST(Transits, TheWholeEarthsWindowIsTheOneTheTablesAreCheckedAgainst) {
  // The table reader's earliest first and latest last contact over the whole Earth (a scan of
  // places): the same from the largest parallax shift of an observer one Earth radius out.
  ephemeris::TransitSearch search;
  search.from_year = 2004, search.to_year = 2012, search.planet = Planet::Venus, search.window_reach_re = 1;
  const std::vector<GeocentricTransit> found = ephemeris::FindTransits(search);
  ASSERT_EQ(found.size(), 2u);
  EXPECT_DOUBLE_EQ(found[0].transit.window_from_min, -173.4);
  EXPECT_DOUBLE_EQ(found[0].transit.window_to_min, 212.9);
  EXPECT_DOUBLE_EQ(found[1].transit.window_from_min, -116.8);
  EXPECT_DOUBLE_EQ(found[1].transit.window_to_min, 296.0);
}

// ---- The contacts found hold where the ephemeris itself puts the disks ----

// The separation of the centres less the sum (outer) or the difference of the radii, arcsec,
// straight from GeometryAt (light time iterated, no interpolation).
double FromContact(const ephemeris::Transit& transit, double t_min, bool outer) {
  const ephemeris::Geometry g = ephemeris::GeometryAt(transit, t_min);
  const ephemeris::DiskPair d = ephemeris::DisksSeen(
      ephemeris::Vec3{g.sun_apparent_tod[0] * ephemeris::Norm(g.sun_tod_au), g.sun_apparent_tod[1] * ephemeris::Norm(g.sun_tod_au),
                      g.sun_apparent_tod[2] * ephemeris::Norm(g.sun_tod_au)},
      ephemeris::Vec3{g.venus_apparent_tod[0] * ephemeris::Norm(g.venus_tod_au),
                      g.venus_apparent_tod[1] * ephemeris::Norm(g.venus_tod_au),
                      g.venus_apparent_tod[2] * ephemeris::Norm(g.venus_tod_au)},
      {}, std::nullopt, ephemeris::RadiiOf(transit.planet));
  return d.Separation() - (outer ? d.sun_radius_arcsec + d.venus_radius_arcsec : d.sun_radius_arcsec - d.venus_radius_arcsec);
}

TEST(Transits, ContactsHoldInTheExactGeometry) {
  // Mercury's nearly grazing 1999 and 2391, the longest, Venus before and after the IERS era.
  for (const char* date : {"1999-11-15", "2391-05-11", "2016-05-09", "1639-12-04", "2117-12-11"}) {
    const auto it = std::find_if(AllTransits().begin(), AllTransits().end(),
                                 [&](const GeocentricTransit& t) { return DateText(t.date) == date; });
    ASSERT_NE(it, AllTransits().end()) << date;
    for (int k = 0; k < 4; ++k) {
      // 20 microarcseconds: a third of a millisecond of the planet's motion.
      EXPECT_NEAR(FromContact(it->transit, *it->contacts_min[k], k == 0 || k == 3), 0, 2e-5) << date << " C" << k + 1;
    }
    // And the least distance is least: a second either side is farther.
    const double least = FromContact(it->transit, it->least_min, true);
    EXPECT_GT(FromContact(it->transit, it->least_min - 1.0 / 60, true), least) << date;
    EXPECT_GT(FromContact(it->transit, it->least_min + 1.0 / 60, true), least) << date;
  }
}

TEST(Transits, TheWindowHoldsEveryContactAndTimeZeroIsNearTheMiddle) {
  for (const GeocentricTransit& t : AllTransits()) {
    const std::string what = PlanetKey(t.transit.planet) + " " + DateText(t.date);
    EXPECT_LT(t.transit.window_from_min, *t.contacts_min[0]) << what;
    EXPECT_GT(t.transit.window_to_min, *t.contacts_min[3]) << what;
    // The layers below search half a day either side of time 0.
    EXPECT_GT(t.transit.window_from_min, -600) << what;
    EXPECT_LT(t.transit.window_to_min, 600) << what;
  }
}

// ---- TT - UT1 ----

double JulianDateOf(int year, int month, int day) {
  double djm0 = 0, djm = 0;
  eraCal2jd(year, month, day, &djm0, &djm);
  return djm0 + djm;
}

TEST(DeltaT, TheIersDailyValues) {
  // 32.184 s + (TAI - UTC) - (UT1 - UTC) from the IERS 14 C04 series on the day: the program's
  // 64.65 and 66.76 s among them.
  struct Case {
    int year, month, day;
    double seconds;
  };
  for (const Case c : {Case{2004, 6, 8, 64.654}, Case{2012, 6, 6, 66.762}, Case{2016, 5, 9, 68.335},
                       Case{2019, 11, 11, 69.346}, Case{1998, 5, 29, 63.221}, Case{1975, 7, 1, 45.97}}) {
    EXPECT_NEAR(ephemeris::DeltaTSeconds(JulianDateOf(c.year, c.month, c.day)), c.seconds, 0.1) << c.year;
  }
}

TEST(DeltaT, ThePolynomialsJoinWhereTheyMeet) {
  // Each of Espenak and Meeus's expressions ends where the next begins, within a fraction of a
  // second: a coefficient copied wrong would break that.
  for (const int year : {1600, 1700, 1800, 1860, 1900, 1920, 1941, 1961, 1986, 2005, 2050, 2150}) {
    const double just_before = ephemeris::DeltaTSeconds(JulianDateOf(year, 1, 1) - 0.01);
    const double at = ephemeris::DeltaTSeconds(JulianDateOf(year, 1, 1));
    if (year >= 1973 && year <= 2026) continue;  // measured there
    EXPECT_NEAR(just_before, at, 0.5) << year;
  }
  // Where measured values take over: 0.1 s in 1973; in 2026 the polynomial lies 6 s above.
  EXPECT_NEAR(ephemeris::DeltaTSeconds(JulianDateOf(1973, 1, 1) - 1e-6), 43.373, 0.1);
}

TEST(DeltaT, AgainstTheSwissEphemerisModel) {
  // swetest's TT - UT1 (Stephenson, Morrison and Hohenkerk 2016 before the IERS's values,
  // its own extrapolation after): close where both are measured, seconds apart in the 1600s
  // and 1800s where the reconstructions differ. The future is anyone's guess.
  double worst_measured = 0, worst_historic = 0;
  for (const Row& e : ReadCsv("geocentric_transits.csv")) {
    const int year = std::stoi(e.at("date").substr(0, 4));
    const double theirs = std::stod(e.at("delta_t_s"));
    const double ours = ephemeris::DeltaTSeconds(JulianDate(e.at("least_tt")));
    if (year >= 1973 && year <= 2025) {
      EXPECT_NEAR(ours, theirs, 0.15) << e.at("date");
      worst_measured = std::max(worst_measured, std::fabs(ours - theirs));
    } else if (year < 1973) {
      EXPECT_NEAR(ours, theirs, year < 1700 ? 40 : 6) << e.at("date");
      worst_historic = std::max(worst_historic, std::fabs(ours - theirs));
    }
  }
  std::printf("TT - UT1 against the Swiss Ephemeris: %.2f s from 1973, %.1f s before\n", worst_measured,
              worst_historic);
}

TEST(DeltaT, TableTimesAreUtcOnlyWhereUtcIsKnown) {
  EXPECT_FALSE(ephemeris::UtcOn(1959, 12, 31));
  EXPECT_TRUE(ephemeris::UtcOn(1960, 1, 1));
  EXPECT_TRUE(ephemeris::UtcOn(2025, 12, 31));
  EXPECT_FALSE(ephemeris::UtcOn(2026, 1, 1));
  // 1769: table times are UT1, TT - UT1 the transit's; 2012: UTC, TT - UTC 32.184 + 34 s.
  ephemeris::Transit t1769;
  t1769.year = 1769, t1769.month = 6, t1769.day = 3, t1769.hour_utc = 22, t1769.delta_t_s = 21.03;
  const ephemeris::Instant old = ephemeris::InstantAt(t1769, 5);
  EXPECT_NEAR(((old.tt1 - old.ut1_1) + (old.tt2 - old.ut1_2)) * 86400, 21.03, 1e-4);
  EXPECT_NEAR((old.ut1_1 + old.ut1_2 - JulianDateOf(1769, 6, 3)) * 1440, 22 * 60 + 5, 1e-5);
  const ephemeris::Instant now = ephemeris::InstantAt(ephemeris::Transit2012(), 5);
  EXPECT_NEAR((now.tt1 + now.tt2 - JulianDateOf(2012, 6, 6)) * 86400, 5 * 60 + 66.184, 1e-4);
}

// ---- Mercury's places ----

TEST(Planets, MercuryInTheFrameOfTheOthers) {
  // The full series against ERFA's rough theory (a few arcseconds heliocentric) across the
  // span: a wrong frame or equinox would stand out by arcminutes.
  for (const double jd : {JulianDateOf(1600, 1, 1), JulianDateOf(2016, 5, 9), JulianDateOf(2400, 1, 1)}) {
    const ephemeris::Vec3 full = ephemeris::MercuryHeliocentricAu(jd);
    double pv[2][3];
    eraPlan94(jd, 0, 1, pv);
    const ephemeris::Vec3 rough{pv[0][0], pv[0][1], pv[0][2]};
    const double angle = std::acos(std::min(1.0, ephemeris::Dot(full, rough) / (ephemeris::Norm(full) * ephemeris::Norm(rough))));
    EXPECT_LT(angle * ephemeris::ArcsecPerRadian, 15) << jd;
    EXPECT_NEAR(ephemeris::Norm(full), ephemeris::Norm(rough), 1e-5) << jd;
  }
  EXPECT_EQ(ephemeris::PlanetName(Planet::Mercury), "Mercury");
  EXPECT_EQ(ephemeris::RadiiOf(Planet::Mercury).venus_km, 2439.7);
  EXPECT_EQ(ephemeris::RadiiOf(Planet::Venus).venus_km, 6051.8);
}

}  // namespace
