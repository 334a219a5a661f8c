#include "analysis/Tables.h"

#include <gtest/gtest.h>

#include <numbers>
#include <stdexcept>

#include "table_files.h"

namespace {

constexpr double Deg = std::numbers::pi / 180;

TEST(ReadTable, ReadsTheSampleTable) {
  ReadTable(std::string(EXAMPLES_DIR) + "/tableofVenuspositions.txt", 1);
  ASSERT_FALSE(BadFormat);
  const TTeilnehmer& site = Sites[1];
  EXPECT_EQ(site.Name, "MaunaKea");
  EXPECT_FALSE(site.IsSatellite);
  EXPECT_EQ(site.Count, 72);
  EXPECT_EQ(site.TFirst, -90);
  EXPECT_EQ(site.TLast, 265);
  EXPECT_NEAR(site.Longitude, -155.4681 * Deg, 1e-6);
  EXPECT_GT(site.Latitude, 0);
  ReadTable(std::string(EXAMPLES_DIR) + "/tableofVenuspositionsSDO.txt", 2);
  EXPECT_TRUE(Sites[2].IsSatellite);
  EXPECT_EQ(Sites[2].Count, 70);
  EXPECT_DOUBLE_EQ(Sites[2].DistSlope, 0.0000020);
  EXPECT_DOUBLE_EQ(Sites[2].DistIntercept, 6.610708);
  EXPECT_DOUBLE_EQ(ObsSatRA[2][1], 133.633251 * Deg);
  EXPECT_DOUBLE_EQ(ObsSatDist[2][1], 6.610528);
}

TEST(ReadTable, HeadingMustHoldPositionInLowerCase) {
  TTableText text;
  ReadTable(WriteTable(text), 1);
  ASSERT_FALSE(BadFormat);
  const std::string nameBefore = Sites[1].Name;

  text.Heading = "Position of Venus";
  text.SiteLine = "site:\tOther\tplace:\tx\ty\t1\te\t1\tn\t";
  ReadTable(WriteTable(text), 1);
  EXPECT_TRUE(BadFormat);
  EXPECT_EQ(Sites[1].Name, nameBefore);  // nothing of the site is changed

  text.Heading = std::string(240, 'x') + " position";  // within the first 255 characters
  ReadTable(WriteTable(text), 1);
  EXPECT_FALSE(BadFormat);
  text.Heading = std::string(250, 'x') + " position";  // cut off with the rest of the line
  ReadTable(WriteTable(text), 1);
  EXPECT_TRUE(BadFormat);
}

struct SiteCase {
  const char* line;
  const char* name;
  bool satellite;
  double longitudeDeg, latitudeDeg;
};

TEST(ParseSiteLine, NamesDirectionsAndTheSatellite) {
  const SiteCase cases[] = {
      {"site:\tA\tplace:\tp1\tp2\t12.5\tw\t30\ts\t", "A", false, -12.5, -30},
      {"site:\tA\tplace:\tp1\tp2\t12.5\tW\t30\tS\t", "A", false, 12.5, 30},
      {"site:\tSDO\tplace:\tp1\tp2\t0\te\t0\tn\t", "SDO", true, 0, 0},
      {"site:\tsdo\tplace:\tp1\tp2\t0\te\t0\tn\t", "sdo", false, 0, 0},
      {"site:\tSDO \tplace:\tp1\tp2\t0\te\t0\tn\t", "SDO ", false, 0, 0},
      {"site:\tA\tplace:\tp1\tp2\t10\te\t30\ts", "A", false, 10, 30},  // no tab after "s"
      {"site:\tA\tplace:\tp1\tp2\t12,5\te\t1,25\tn\t", "A", false, 12.5, 1.25},  // decimal commas
  };
  for (const SiteCase& c : cases) {
    TTeilnehmer site;
    ParseSiteLine(c.line, site);
    EXPECT_EQ(site.Name, c.name) << c.line;
    EXPECT_EQ(site.IsSatellite, c.satellite) << c.line;
    EXPECT_DOUBLE_EQ(site.Longitude, c.longitudeDeg * Deg) << c.line;
    EXPECT_DOUBLE_EQ(site.Latitude, c.latitudeDeg * Deg) << c.line;
    EXPECT_EQ(site.Place1, "p1");
    EXPECT_EQ(site.Place2, "p2");
  }
}

TEST(ParseSiteLine, HeightIsTheLeadingNumberOfField10) {
  const std::pair<const char*, double> cases[] = {
      {"site:\tA\tplace:\tp1\tp2\t155.5\tw\t19.8\tn\t4205 m\t", 4205},
      {"site:\tA\tplace:\tp1\tp2\t155.5\tw\t19.8\tn\t-28.5m", -28.5},  // the line's last field
      {"site:\tA\tplace:\tp1\tp2\t155.5\tw\t19.8\tn\t", 0},
      {"site:\tSDO\tplace:\tp1\tp2\t102\tw\t0\tn\tgeosynchronous\t", 0},
      {"site:\tA\tplace:\tp1\tp2\t155.5\tw\t19.8\tn\t m 12\t", 0},
  };
  ClearTableWarnings();
  for (const auto& [line, height] : cases) {
    TTeilnehmer site;
    ParseSiteLine(line, site);
    EXPECT_EQ(site.Height, height) << line;
  }
  EXPECT_TRUE(TableWarnings.empty());  // an unreadable height is simply 0
}

TEST(ParseSiteLine, MalformedNumbersReadAsZeroWithAWarning) {
  ClearTableWarnings();
  TTeilnehmer site;
  ParseSiteLine("site:\tA\tplace:\tp1\tp2\t-12.5\tw\t1O\tn\t", site);  // "--12.5", and a letter O
  EXPECT_EQ(site.Longitude, 0);
  EXPECT_EQ(site.Latitude, 0);
  ASSERT_EQ(TableWarnings.size(), 2u);
  EXPECT_NE(TableWarnings[0].find("field 6"), std::string::npos) << TableWarnings[0];
  EXPECT_NE(TableWarnings[1].find("field 8"), std::string::npos) << TableWarnings[1];
}

TEST(ParseSummaryLine, DistanceModelRunsToTheEndOfTheLine) {
  TTeilnehmer site;
  site.IsSatellite = true;
  ParseSummaryLine("a\tb\tc\td\te\t-0.0015\t0.69\t0.004\t-0.08\t1\t2\t3\t4\t5\t6\t0.000002\t6.6", site);
  EXPECT_EQ(site.SlopeY, -0.0015);
  EXPECT_EQ(site.InterceptY, 0.69);
  EXPECT_EQ(site.SlopeX, 0.004);
  EXPECT_EQ(site.InterceptX, -0.08);
  EXPECT_EQ(site.DistSlope, 0.000002);
  EXPECT_EQ(site.DistIntercept, 6.6);
  ParseSummaryLine("a\tb\tc\td\te\t1\t2\t3\t4\t1\t2\t3\t4\t5\t6\t0.5\t6.6\t", site);
  EXPECT_EQ(site.DistIntercept, 0);  // a further tab makes the value malformed

  TTeilnehmer ground;
  ground.DistSlope = 7;
  ParseSummaryLine("a\tb\tc\td\te\t1\t2\t3\t4\t1\t2\t3\t4\t5\t6\t0.5\t6.6", ground);
  EXPECT_EQ(ground.DistSlope, 7);  // only a satellite table reads the distance model
  EXPECT_EQ(ground.SlopeX, 3);
}

TEST(ReadTable, ObservationListEndsAtTheFirstShortLine) {
  TTableText text;
  const std::string line21 = "1\t2\t3\t4\t5\t0.1\t0.2\t77\t";  // 21 characters
  ASSERT_EQ(line21.size(), 21u);
  text.Observations = {line21, line21.substr(0, 20), line21};
  ReadTable(WriteTable(text), 1);
  EXPECT_EQ(Sites[1].Count, 1);
  EXPECT_EQ(ObsTime[1][1], 77);

  text.Observations = {"1\t2\t3\t4\t5\t0.1\t0.2\t-12.5"};  // the time has no tab after it
  ReadTable(WriteTable(text), 1);
  EXPECT_EQ(Sites[1].Count, 1);
  EXPECT_EQ(ObsTime[1][1], 0);
  EXPECT_EQ(ObsX[1][1], 0.1);

  ObsTime[1][1] = 42;
  text.Observations = {};
  ReadTable(WriteTable(text), 1);
  EXPECT_EQ(Sites[1].Count, 0);
  EXPECT_EQ(Sites[1].TFirst, 42);  // slot 1 as an earlier reading left it
  EXPECT_EQ(Sites[1].TLast, 42);
}

TEST(ReadTable, KeepsTheFirst1000ObservationsAndWarnsOfTheRest) {
  TTableText text;
  text.Observations.clear();
  for (int i = 1; i <= 1003; ++i)
    text.Observations.push_back("obs\t2\t3\t4\t5\t0.1\t0.2\t" + std::to_string(i) + "\t");
  ClearTableWarnings();
  ReadTable(WriteTable(text), 2);
  EXPECT_EQ(Sites[2].Count, MaxObservations);
  EXPECT_EQ(Sites[2].TLast, 1000);
  ASSERT_EQ(TableWarnings.size(), 1u);
  EXPECT_NE(TableWarnings[0].find("3 observations"), std::string::npos) << TableWarnings[0];
}

TEST(ReadTable, WindowsLineEndsAndLatin1Texts) {
  TTableText text;
  text.LineEnd = "\r\n";
  text.SiteLine = "site:\tS\xE3o Paulo\tplace:\tObservat\xF3rio\tBrasil\t46.6\tw\t23.5\ts";
  ReadTable(WriteTable(text), 1);
  ASSERT_FALSE(BadFormat);
  EXPECT_EQ(Sites[1].Name, "S\u00E3o Paulo");
  EXPECT_EQ(Sites[1].Place1, "Observat\u00F3rio");
  EXPECT_DOUBLE_EQ(Sites[1].Latitude, 23.5 * Deg);  // no tab after "s": north
  EXPECT_EQ(Sites[1].Count, 2);
  EXPECT_EQ(ObsTime[1][2], -85);

  text.SiteLine = "site:\tS\u00E3o Paulo\tplace:\tx\ty\t1\te\t1\tn\t";  // UTF-8 stays as it is
  ReadTable(WriteTable(text), 1);
  EXPECT_EQ(Sites[1].Name, "S\u00E3o Paulo");
}

TEST(ReadTable, AMissingFileThrowsWithItsName) {
  try {
    ReadTable(testing::TempDir() + "no-such-table.txt", 1);
    FAIL() << "no error";
  } catch (const std::runtime_error& error) {
    EXPECT_NE(std::string(error.what()).find("no-such-table.txt"), std::string::npos);
  }
}

}  // namespace
