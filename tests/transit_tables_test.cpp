// Tables of any transit of Mercury and Venus through the real meridell-report: noise-free
// pairs made by an independent ephemeris (tests/fixtures/tables, Swiss Ephemeris and ERFA)
// give the solar parallax; each table's transit comes from its own date; a table that names
// none is read as of old and the report says it guessed; a track that runs against its
// transit's is refused with the reason and the fix.
#include <gtest/gtest.h>

#include <cmath>
#include <fstream>
#include <functional>
#include <string>
#include <vector>

#include <nlohmann/json.hpp>

#include "report_run.h"

namespace {

const std::string Tables = std::string(FIXTURES_DIR) + "/tables/";
// asin(6378.137 km / 1 au): the parallax the fixtures' geometry goes with.
constexpr double TrueParallax = 8.7941438;

std::string Fixture(const std::string& name) { return Tables + name + ".txt"; }

// A table's lines written to the test's folder under `name`.
std::string Written(const TLines& lines, const std::string& name) {
  const std::string path = testing::TempDir() + name;
  std::ofstream(path, std::ios::binary | std::ios::trunc) << Joined(lines);
  return path;
}

// Observation lines start at index 19 (line 20) and end at the first short line.
constexpr std::size_t FirstRow = 19;

// Every row's x (field 6) and y (field 7) through `map`; line 15 left empty, so that the
// program fits the rows itself.
TLines Mapped(TLines lines, const std::function<std::pair<double, double>(double, double)>& map) {
  lines[14] = "";
  for (std::size_t i = FirstRow; i < lines.size(); ++i) {
    const std::vector<std::string> fields = Split(lines[i], '\t');
    if (fields.size() < 8) break;
    const auto [x, y] = map(std::stod(fields[5]), std::stod(fields[6]));
    lines[i] = WithField(WithField(lines[i], 6, std::to_string(x)), 7, std::to_string(y));
  }
  return lines;
}

TLines Turned(const TLines& lines, double degrees) {
  const double c = std::cos(degrees * M_PI / 180), s = std::sin(degrees * M_PI / 180);
  return Mapped(lines, [c, s](double x, double y) { return std::pair{c * x - s * y, s * x + c * y}; });
}

// The table as the old template wrote it: no "time zero:" line, no date in the title.
TLines Undated(TLines lines) {
  lines[0] = "tableofVenuspositions.xls\tTransit of Venus\t\t\t";
  for (std::string& line : lines) {
    if (line.starts_with("time zero:")) line = "remark:\t";
  }
  return lines;
}

// UT h, min and s (fields 2 to 4) of every row left empty: t alone gives the times.
TLines WithoutUt(TLines lines) {
  for (std::size_t i = FirstRow; i < lines.size(); ++i) {
    if (Split(lines[i], '\t').size() < 8) break;
    for (std::size_t field = 2; field <= 4; ++field) lines[i] = WithField(lines[i], field, "");
  }
  return lines;
}

TLines WithTimeZero(TLines lines, const std::string& zero) {
  for (std::string& line : lines) {
    if (line.starts_with("time zero:")) line = "time zero:\t" + zero + "\t";
  }
  return lines;
}

nlohmann::json Json(const TRun& run) { return nlohmann::json::parse(run.out); }

// The tables hold each site's own light time (without it the satellite of 2019 beside
// Washington gave 1.8e-4 too much); they come within 3e-6, the Mercury pair of 2032 within
// 3.3e-5, 2.6 times the error of its six decimals (Mercury's parallax against the Sun's is a
// fifth of Venus's; without the rounding 1.5e-7).
TEST(TransitTables, NoiseFreePairsOfAnIndependentEphemerisGiveTheParallax) {
  struct TPair {
    const char *first, *second, *planet, *date;
    double tolerance;  // relative
  };
  const TPair pairs[] = {
      {"mercury2016_Greenwich", "mercury2016_Paranal", "mercury", "2016-05-09", 2e-5},
      {"mercury2016_SDO", "mercury2016_Greenwich", "mercury", "2016-05-09", 2e-5},
      {"mercury2019_SDO", "mercury2019_Washington", "mercury", "2019-11-11", 2e-5},
      {"mercury2032_Kottamia", "mercury2032_CapeTown", "mercury", "2032-11-13", 5e-5},
      {"venus1882_Washington", "venus1882_PuntaArenas", "venus", "1882-12-06", 2e-5},
      {"venus2117_Tokyo", "venus2117_Sydney", "venus", "2117-12-11", 2e-5},
  };
  for (const TPair& p : pairs) {
    const TRun run = Report({"--json", "--no-refraction", Fixture(p.first), Fixture(p.second)});
    ASSERT_EQ(run.code, 0) << p.first << "\n" << run.err;
    const nlohmann::json json = Json(run);
    EXPECT_EQ(json["planet"], p.planet) << p.first;
    EXPECT_EQ(json["transit_date"], p.date) << p.first;
    EXPECT_EQ(json["transit"], std::stoi(std::string(p.date).substr(0, 4))) << p.first;
    EXPECT_EQ(json["time_zero_utc"], std::string(p.date) + "T00:00:00Z") << p.first;  // the tables' own
    EXPECT_TRUE(json["transit_guessed"].empty()) << p.first;
    EXPECT_NEAR(JointParallax(run) / TrueParallax - 1, 0, p.tolerance) << p.first;
    // The comparison's curve comes from the pages' own simple model of the transit (its Sun,
    // distances, sidereal time and, for the satellite, a cubic of its track): within 1 %.
    EXPECT_NEAR(json["comparison"]["mean_curve"].get<double>() / TrueParallax - 1, 0, 0.01) << p.first;
  }
}

TEST(TransitTables, ATrackThatRunsAgainstItsTransitIsRefusedWithTheFix) {
  const TLines capeTown = ReadLines(Fixture("2004_CapeTown"));
  const std::string longyearbyen = Fixture("2004_Longyearbyen");
  struct TCase {
    const char* what;
    TLines table;
    std::string second;
    const char* said;  // empty: read
  };
  const auto mirrorX = [](double x, double y) { return std::pair{-x, y}; };
  const auto mirrorY = [](double x, double y) { return std::pair{x, -y}; };
  const TCase cases[] = {
      {"y toward south", Mapped(capeTown, mirrorY), longyearbyen, "y is mirrored (the planet moves the other way round the Sun's centre): y must grow toward celestial north"},
      {"x toward east", Mapped(capeTown, mirrorX), longyearbyen, "x is mirrored (the planet moves the other way round the Sun's centre): x must grow toward celestial west"},
      {"turned 20 degrees", Turned(capeTown, 20), longyearbyen, "its direction is turned by 20\u00B0 (more than 10\u00B0): x must grow toward celestial west and y toward celestial north"},
      {"turned upside down", Turned(capeTown, 180), longyearbyen, "x and y are both reversed"},
      {"turned 5 degrees", Turned(capeTown, 5), longyearbyen, ""},
      // The sign of y would take it for 2012 (and give -5.68" for the pair); its UT less t says 2004.
      {"y toward south, no date", Undated(Mapped(capeTown, mirrorY)), longyearbyen,
       "against that of the transit of Venus of 2004 as the ephemeris shows it from this site: y is mirrored (the "
       "planet moves the other way round the Sun's centre): y must grow toward celestial north (the table names no date"},
      {"y toward south, no date, no UT", WithoutUt(Undated(Mapped(capeTown, mirrorY))), longyearbyen,
       "against that of the transit of Venus of 2012 as the ephemeris shows it from this site: its direction is turned by"},
      {"the satellite with x toward east", Mapped(ReadLines(Fixture("mercury2016_SDO")), mirrorX),
       Fixture("mercury2016_Greenwich"), "against that of the transit of Mercury of 2016-05-09 as the ephemeris shows it from this site: x is mirrored"},
  };
  for (const TCase& c : cases) {
    const std::string file = Written(c.table, "frame.txt");
    const TRun run = Report({"--json", "--no-refraction", file, c.second});
    if (std::string(c.said).empty()) {
      EXPECT_EQ(run.code, 0) << c.what << "\n" << run.err;
      continue;
    }
    EXPECT_EQ(run.code, 1) << c.what;
    EXPECT_NE(run.err.find(file + ": lines 20 to "), std::string::npos) << c.what << "\n" << run.err;
    EXPECT_NE(run.err.find(c.said), std::string::npos) << c.what << "\n" << run.err;
  }
}

TEST(TransitTables, ATableWithoutADateIsReadAsOfOldAndTheReportSaysItGuessed) {
  for (const auto& [first, second, year] : {std::tuple{"2004_CapeTown", "2004_Longyearbyen", 2004},
                                            std::tuple{"2012_MaunaKea", "2012_Sydney", 2012}}) {
    const TRun dated = Report({"--json", "--no-refraction", Fixture(first), Fixture(second)});
    const std::string taken = "the table names no date (no \"time zero:\" line, no date in line 1): taken for the "
                              "transit of Venus of " + std::to_string(year) + ", as ";
    // Where the rows give UT and t, their difference gives time 0; where they give t alone, the
    // track's side of the Sun's centre.
    const std::string byUt = taken + "its rows' UT (fields 2 to 4) less t (field 8) puts time 0 at " +
                             (year == 2012 ? "00:00" : "08:00") + " UT, where " + std::to_string(year) + "'s tables count from";
    const std::string bySide = taken + "its track lies " + (year == 2012 ? "north" : "south") +
                               " of the Sun's centre (line 15's y at time 0 is ";
    for (const auto& [ut, why] : {std::pair{true, byUt}, std::pair{false, bySide}}) {
      const auto undated = [ut = ut](const char* name) {
        const TLines lines = Undated(ReadLines(Fixture(name)));
        return ut ? lines : WithoutUt(lines);
      };
      const std::string a = Written(undated(first), "undated1.txt"), b = Written(undated(second), "undated2.txt");
      const TRun run = Report({"--json", "--no-refraction", a, b});
      ASSERT_EQ(run.code, 0) << run.err;
      const nlohmann::json json = Json(run);
      EXPECT_EQ(json["transit"], year);
      ASSERT_EQ(json["transit_guessed"].size(), 2u);
      EXPECT_EQ(json["transit_guessed"][0]["reason"].get<std::string>().find(why), 0u) << json["transit_guessed"];
      EXPECT_NE(run.err.find(a + ": the table names no date"), std::string::npos) << run.err;
      EXPECT_EQ(JointParallax(run), JointParallax(dated));
      const TRun text = Report({"--no-refraction", a, b});
      const std::string line = text.out.substr(0, text.out.find('\n'));
      EXPECT_EQ(line.find("the transit of Venus of " + std::to_string(year) + ": times from"), 0u) << line;
      EXPECT_NE(line.find("; guessed for "), std::string::npos) << line;
      EXPECT_NE(line.find("undated1.txt: the table names no date"), std::string::npos) << line;
    }
  }
}

TEST(TransitTables, EachTableNamesItsTransitByItsTimeZero) {
  const TLines mercury = ReadLines(Fixture("mercury2016_Greenwich"));
  const std::string paranal = Fixture("mercury2016_Paranal");
  struct TCase {
    const char* what;
    TLines table;
    const char* said;
  };
  TLines noDate = Undated(mercury);
  noDate[0] = "tableofVenuspositions.xls\tTransit of Mercury\t\t\t";
  TLines venus = mercury;
  venus[0] = "tableofVenuspositions.xls\tTransit of Venus May 9 2016\t\t\t";
  TLines mars = mercury;
  mars[0] = "tableofVenuspositions.xls\tTransit of Mars May 9 2016\t\t\t";
  const TCase cases[] = {
      {"Mercury without a date", noDate, "line 1, field 2: \"Transit of Mercury\" names Mercury but no date"},
      {"a day without a transit", WithTimeZero(mercury, "2016-05-10 00:00 UT"),
       "line 9, field 2: no transit of Mercury is under way on 2016-05-10"},
      {"a time zero in words", WithTimeZero(mercury, "9 May 2016"),
       "line 9, field 2: \"9 May 2016\" is no time zero: a date and a time of UT such as 2016-05-09 00:00 UT"},
      {"Venus on Mercury's day", venus, "line 9, field 2: no transit of Venus is under way on 2016-05-09"},
      {"a planet that never crosses", mars, "line 1, field 2: \"Transit of Mars May 9 2016\" names no planet"},
      {"a year beyond", WithTimeZero(mercury, "1500-05-09 00:00 UT"), "line 9, field 2: the year 1500 is beyond 1600 to 2400"},
  };
  for (const TCase& c : cases) {
    const std::string file = Written(c.table, "dated.txt");
    const TRun run = Report({"--no-refraction", file, paranal});
    EXPECT_EQ(run.code, 1) << c.what;
    EXPECT_NE(run.err.find(file + ": " + c.said), std::string::npos) << c.what << "\n" << run.err;
  }

  // Two transits in one run: an error naming both.
  const TRun mixed = Report({Fixture("mercury2016_Greenwich"), Fixture("2012_MaunaKea")});
  EXPECT_EQ(mixed.code, 1);
  EXPECT_NE(mixed.err.find("mercury2016_Greenwich.txt (Mercury 2016-05-09) and "), std::string::npos) << mixed.err;
  EXPECT_NE(mixed.err.find("2012_MaunaKea.txt (2012) belong to different transits"), std::string::npos) << mixed.err;
}

TEST(TransitTables, TablesOfOneTransitMayCountFromDifferentTimeZeros) {
  const TRun reference = Report({"--json", "--no-refraction", Fixture("2012_MaunaKea"), Fixture("2012_Sydney")});
  ASSERT_EQ(reference.code, 0) << reference.err;
  // Sydney's times counted from 22:00 UT the day before: two hours more.
  TLines sydney = WithTimeZero(ReadLines(Fixture("2012_Sydney")), "2012-06-05 22:00 UT");
  sydney[14] = "";
  for (std::size_t i = FirstRow; i < sydney.size(); ++i) {
    const std::vector<std::string> fields = Split(sydney[i], '\t');
    if (fields.size() < 8) break;
    sydney[i] = WithField(sydney[i], 8, std::to_string(std::stod(fields[7]) + 120));
  }
  const std::string moved = Written(sydney, "sydney_from_22h.txt");
  const TRun run = Report({"--json", "--no-refraction", Fixture("2012_MaunaKea"), moved});
  ASSERT_EQ(run.code, 0) << run.err;
  EXPECT_NEAR(JointParallax(run), JointParallax(reference), 1e-7);
  EXPECT_NE(run.err.find(moved + ": note: its times are moved by -120 minutes to count from 2012-06-06 00:00 UT"),
            std::string::npos)
      << run.err;
  // Its page gives the contacts in UT of the day, whatever time 0 they count from.
  const TRun alone = Report({moved});
  EXPECT_NE(alone.out.find(" t4 =   4h4"), std::string::npos) << alone.out;
  // The date in the title alone names 2012, whose tables have always counted from 0 h UT.
  const std::string titled = Written(WithTimeZero(ReadLines(Fixture("2012_Sydney")), ""), "sydney_titled.txt");
  const TRun byTitle = Report({"--json", "--no-refraction", Fixture("2012_MaunaKea"), titled});
  ASSERT_EQ(byTitle.code, 0) << byTitle.err;
  EXPECT_EQ(JointParallax(byTitle), JointParallax(reference));
  EXPECT_TRUE(Json(byTitle)["transit_guessed"].empty());
}

}  // namespace
