/*
 * Feeds single lines and whole temporary files to the table reader and checks the values, messages
 * and global state that result. ReadTable takes a file and a slot number and fills that slot of
 * Sites and of the Obs arrays, while ParseSiteLine and ParseSummaryLine fill a TTeilnehmer handed
 * to them. Failures come in two ways: a wrong layout sets BadFormat and BadFormatReason, whereas
 * an impossible value or an unreadable file throws. TableWarnings grows across calls, so a test
 * that counts its entries calls ClearTableWarnings first. Slots also keep their content between
 * reads, which several tests use to show that a failed table changes nothing.
 */
#include "analysis/Tables.h"

#include <gtest/gtest.h>

#include <sys/stat.h>

#include <filesystem>
#include <fstream>
#include <numbers>
#include <optional>
#include <stdexcept>

#include "ephemeris/Planets.h"
#include "table_files.h"

namespace {

// Degrees times this give radians, the unit in which Longitude, Latitude and ObsSatRA are stored.
constexpr double Deg = std::numbers::pi / 180;

TEST(ReadTable, ReadsTheSampleTable) {
  ReadTable(std::string(EXAMPLES_DIR) + "/tableofVenuspositions.txt", 1);
  ASSERT_FALSE(BadFormat);
  const TTeilnehmer& site = Sites[1];
  EXPECT_EQ(site.Name, "MaunaKea");
  EXPECT_FALSE(site.IsSatellite);
  // The numbers fit together: from -90 to 265 are 355 minutes, which in steps of 5 make 71
  // intervals and so 72 observations.
  EXPECT_EQ(site.Count, 72);
  EXPECT_EQ(site.TFirst, -90);
  EXPECT_EQ(site.TLast, 265);
  // East is positive, so a site in Hawaii has a negative longitude although the table writes it
  // unsigned with a "w".
  EXPECT_NEAR(site.Longitude, -155.4681 * Deg, 1e-6);
  EXPECT_GT(site.Latitude, 0);
  ReadTable(std::string(EXAMPLES_DIR) + "/tableofVenuspositionsSDO.txt", 2);
  EXPECT_TRUE(Sites[2].IsSatellite);
  EXPECT_EQ(Sites[2].Count, 70);
  EXPECT_DOUBLE_EQ(Sites[2].DistSlope, 0);  // "-0.0000000": the orbit is a circle
  EXPECT_DOUBLE_EQ(Sites[2].DistIntercept, 6.6107);
  // Observations count from 1 within a slot, so [2][1] is the first one of the table read into
  // slot 2.
  EXPECT_DOUBLE_EQ(ObsSatRA[2][1], 133.877974 * Deg);
  EXPECT_DOUBLE_EQ(ObsSatDist[2][1], 6.6107);
}

// The search for "position" is case-sensitive and has no length limit. It comes before the site is
// stored, so a heading that fails leaves the slot alone.
TEST(ReadTable, HeadingMustHoldPositionInLowerCase) {
  TTableText text;
  ReadTable(WriteTable(text), 1);
  ASSERT_FALSE(BadFormat);
  // A copy, because Sites[1] is the very object that the next reads could overwrite.
  const std::string nameBefore = Sites[1].Name;

  text.Heading = "Position of Venus";
  text.SiteLine = "site:\tOther\tplace:\tx\ty\t1\te\t1\tn\t";
  ReadTable(WriteTable(text), 1);
  EXPECT_TRUE(BadFormat);
  EXPECT_EQ(Sites[1].Name, nameBefore);  // nothing of the site is changed

  text.Heading = std::string(240, 'x') + " position";
  ReadTable(WriteTable(text), 1);
  // A good table clears the flag that the bad one before it set, so BadFormat speaks of the latest
  // read.
  EXPECT_FALSE(BadFormat);
  text.Heading = std::string(5000, 'x') + " position";  // lines are read whole
  ReadTable(WriteTable(text), 1);
  EXPECT_FALSE(BadFormat);
}

// One site line with the values expected from it. The angles are in signed degrees, east and north
// positive, and are turned into radians in the comparison.
struct SiteCase {
  const char* line;
  const char* name;
  bool satellite;
  double longitudeDeg, latitudeDeg;
};

TEST(ParseSiteLine, NamesDirectionsAndTheSatellite) {
  // Fields count from 1: the name is field 2, the places are 4 and 5, the longitude and its letter
  // 6 and 7, the latitude and its letter 8 and 9. The letter gives the sign, so "12.5 w" becomes
  // -12.5. A satellite is recognised by the exact name "SDO": lower case or a trailing blank makes
  // it an ordinary site, with the blank kept in its name.
  const SiteCase cases[] = {
      {"site:\tA\tplace:\tp1\tp2\t12.5\tw\t30\ts\t", "A", false, -12.5, -30},
      {"site:\tA\tplace:\tp1\tp2\t12.5\tW\t30\tS\t", "A", false, -12.5, -30},  // in either case
      {"site:\tSDO\tplace:\tp1\tp2\t0\te\t0\tn\t", "SDO", true, 0, 0},
      {"site:\tsdo\tplace:\tp1\tp2\t0\te\t0\tn\t", "sdo", false, 0, 0},
      {"site:\tSDO \tplace:\tp1\tp2\t0\te\t0\tn\t", "SDO ", false, 0, 0},
      {"site:\tA\tplace:\tp1\tp2\t10\te\t30\ts", "A", false, 10, -30},  // no tab after "s": the last field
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
  // The unit scales the number, so "4.205 km" and "4205 m" both give 4205. A missing height and a
  // text without any number, such as "geosynchronous", give 0.
  const std::pair<const char*, double> cases[] = {
      {"site:\tA\tplace:\tp1\tp2\t155.5\tw\t19.8\tn\t4205 m\t", 4205},
      {"site:\tA\tplace:\tp1\tp2\t155.5\tw\t19.8\tn\t-28.5m", -28.5},  // the line's last field
      {"site:\tA\tplace:\tp1\tp2\t155.5\tw\t19.8\tn\t", 0},
      {"site:\tSDO\tplace:\tp1\tp2\t102\tw\t0\tn\tgeosynchronous\t", 0},
      {"site:\tA\tplace:\tp1\tp2\t155.5\tw\t19.8\tn\t4.205 km\t", 4205},
      {"site:\tA\tplace:\tp1\tp2\t155.5\tw\t19.8\tn\t 12 \t", 12},
  };
  // Warnings of earlier tests would otherwise make the emptiness check after the loop fail.
  ClearTableWarnings();
  for (const auto& [line, height] : cases) {
    TTeilnehmer site;
    ParseSiteLine(line, site);
    EXPECT_EQ(site.Height, height) << line;
  }
  // Even the text that holds no number is accepted silently as height 0.
  EXPECT_TRUE(TableWarnings.empty());
}

// The unit decides which quantity a field holds, so fields 11 and 12 may come in either order and
// either may be empty. A value that is absent is nullopt rather than 0, since 0 C is a real
// temperature.
TEST(ParseSiteLine, AirConditionsByTheirUnitInEitherOrder) {
  struct AirCase {
    const char* fields;  // 11 and 12 of the site line
    std::optional<double> temperature, pressure;
  };
  const AirCase cases[] = {
      {"12 C\t885 hPa\t", 12, 885},
      {"885 hPa\t-3.5 C", -3.5, 885},  // the other order, ending the line
      {"12 \u00B0C\t", 12, std::nullopt},
      {"\t1013.25hPa\t", std::nullopt, 1013.25},
      {"\t\t", std::nullopt, std::nullopt},
  };
  // Ends with a tab after field 10, so whatever is appended starts at field 11.
  const std::string before = "site:\tA\tplace:\tp1\tp2\t155.5\tw\t19.8\tn\t4205 m\t";
  for (const AirCase& c : cases) {
    TTeilnehmer site;
    // The parser must reset the optional itself: in the cases without a temperature, a 99 left
    // standing would pass for a measured value.
    site.TemperatureC = 99;  // what another table left
    ParseSiteLine(before + c.fields, site);
    EXPECT_EQ(site.TemperatureC, c.temperature) << c.fields;
    EXPECT_EQ(site.PressureHpa, c.pressure) << c.fields;
  }
  // These show three different refusals: an unknown unit, a number outside the range of its
  // quantity, and a known unit without a number before it.
  const std::pair<const char*, const char*> wrong[] = {
      {"12 F\t", "field 11: \"12 F\" is neither a temperature (such as \"12 C\") nor a pressure (such as \"885 hPa\")"},
      {"12 C\t88.5 hPa\t", "field 12: \"88.5 hPa\" is no pressure of the air (100 to 1100 hPa)"},
      {"ninety C\t", "field 11: \"ninety C\" is no temperature of the air (-90 to 60 C)"},
  };
  for (const auto& [fields, message] : wrong) {
    TTeilnehmer site;
    try {
      ParseSiteLine(before + fields, site);
      // Reached when nothing was thrown. ADD_FAILURE records the failure and lets the loop go on
      // with the remaining cases, where FAIL would leave the test.
      ADD_FAILURE() << fields << ": no error";
    } catch (const TTableError& error) {
      EXPECT_NE(std::string(error.what()).find(message), std::string::npos) << error.what();
    }
  }
}

// A place that no site has, or one the line does not say, is an error naming its field.
TEST(ParseSiteLine, PlacesAndHeightsThatNoSiteHasAreErrors) {
  // In the first line the longitude and its letter are left out, so the latitude slips into field
  // 6 and the "n" in field 7 gives the mistake away. A minus beside "w" is refused because
  // applying both signs would turn 155 degrees west into 155 degrees east. "NaN" and "inf" need a
  // refusal of their own, as common number parsers such as strtod accept these words.
  const std::pair<const char*, const char*> cases[] = {
      {"site:\tA\tplace:\tp1\tp2\t19.8\tn\t", "field 7: \"n\" is no direction of a longitude: w or e"},
      {"site:\tA\tplace:\tp1\tp2\t\tw\t19.8\tn\t", "field 6: the longitude is missing"},
      {"site:\tA\tplace:\tp1\tp2\t155.5\tw\t\tn\t", "field 8: the latitude is missing"},
      {"site:\tA\tplace:\tp1\tp2\t155.5\t\t19.8\tn\t", "field 7: the direction of the longitude is missing: w or e"},
      {"site:\tA\tplace:\tp1\tp2\t155.5\tw\t19.8\tx\t", "field 9: \"x\" is no direction of a latitude: s or n"},
      {"site:\tA\tplace:\tp1\tp2\t-155.4681\tw\t19.8\tn\t",
       "field 6: \"-155.4681\" carries a sign beside the direction \"w\": the letter gives the sign"},
      {"site:\tA\tplace:\tp1\tp2\t155.5\tw\t1O\tn\t", "field 8: \"1O\" is not a number for the latitude"},
      {"site:\tA\tplace:\tp1\tp2\t155.5\tw\t19.8\tn\tNaN m\t", "field 10: \"NaN m\" is no height: a number of m or km"},
      {"site:\tA\tplace:\tp1\tp2\t155.5\tw\t19.8\tn\tinf m", "field 10: \"inf m\" is no height"},
      {"site:\tA\tplace:\tp1\tp2\t155.5\tw\t19.8\tn\t m 12\t", "field 10: \" m 12\" is no height"},
      {"site:\tA\tplace:\tp1\tp2\t155.5\tw\t19.8\tn\t-1e9 m\t", "field 10: the height -1000000000 m is beyond -500 m to 100 km"},
      {"site:\tA\tplace:\tp1\tp2\t155.5\tw\t19.8\tn\t1e30 m\t", "field 10: the height 1e+30 m is beyond"},
      {"site:\tA\tplace:\tp1\tp2\t155.5\tw\t19.8\tn\t4205 ft\t", "field 10: \"4205 ft\" is no height"},
  };
  for (const auto& [line, message] : cases) {
    TTeilnehmer site;
    try {
      ParseSiteLine(line, site);
      ADD_FAILURE() << line << ": no error";
    } catch (const TTableError& error) {
      // A substring is enough here, as some of the expected texts are just the start of the
      // message.
      EXPECT_NE(std::string(error.what()).find(message), std::string::npos) << error.what();
    }
  }
}

TEST(ParseSummaryLine, DistanceModelRunsToTheEndOfTheLine) {
  TTeilnehmer site;
  site.IsSatellite = true;
  // The four fit values are fields 6 to 9, with y before x. Six fields follow that are not checked
  // here, and the distance slope and intercept are fields 16 and 17.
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
  // A value no line here contains, so it shows whether the parser touched the field.
  ground.DistSlope = 7;
  ParseSummaryLine("a\tb\tc\td\te\t1\t2\t3\t4\t1\t2\t3\t4\t5\t6\t0.5\t6.6", ground);
  EXPECT_EQ(ground.DistSlope, 7);  // only a satellite table reads the distance model
  EXPECT_EQ(ground.SlopeX, 3);
}

// A line counts as an observation from 21 characters on. The first shorter one ends the list, even
// if its fields are complete, and nothing after it is read.
TEST(ReadTable, ObservationListEndsAtTheFirstShortLine) {
  TTableText text;
  const std::string line21 = "1\t1\t17\t0\t\t0.1\t0.2\t77\t";  // 21 characters, 01:17 UT
  ASSERT_EQ(line21.size(), 21u);
  // The middle line lacks just the final tab and so has 20 characters. The third is valid again,
  // so a count of 1 proves that reading stopped there instead of skipping one line.
  text.Observations = {line21, line21.substr(0, 20), line21};
  ReadTable(WriteTable(text), 1);
  EXPECT_EQ(Sites[1].Count, 1);
  EXPECT_EQ(ObsTime[1][1], 77);

  // "0.100" instead of "0.1" brings the line to 22 characters; without this padding it would have
  // exactly 20 and end the list.
  text.Observations = {"1\t\t\t\t5\t0.100\t0.2\t-12.5"};  // the time ends the line: the last field
  ReadTable(WriteTable(text), 1);
  EXPECT_EQ(Sites[1].Count, 1);
  EXPECT_EQ(ObsTime[1][1], -12.5);
  EXPECT_EQ(ObsX[1][1], 0.1);
  ASSERT_GT(text.Observations[0].size(), 20u);

  // An empty list is a fault of the layout, so it is reported through BadFormat and not by an
  // exception.
  text.Observations = {line21.substr(0, 20)};  // no observation at all: not a table
  ReadTable(WriteTable(text), 1);
  EXPECT_TRUE(BadFormat);
  EXPECT_EQ(BadFormatReason, "no observations from line 20 on");
  EXPECT_EQ(Sites[1].Count, 1);  // the site as the last good table left it
}

// Values may reach the slot only after the whole list has passed. The first line here is valid and
// differs from the stored one, so a reader that stored line by line would leave -0.33 in ObsX.
TEST(ReadTable, AFailedTableLeavesTheSitesObservationsAsTheyWere) {
  TTableText text;
  ReadTable(WriteTable(text), 1);
  ASSERT_EQ(ObsX[1][1], -0.57);
  text.Observations = {"1\t22\t30\t0\t\t-0.33\t0.44\t-90\t", "2\t22\t35\t0\t\t50\t0.75\t-85\t"};
  EXPECT_THROW(ReadTable(WriteTable(text), 1), TTableError);  // the second lies off the disk
  EXPECT_EQ(ObsX[1][1], -0.57);
  EXPECT_EQ(ObsY[1][1], 0.76);
  // The count is 2 in both tables, so it is the positions above that tell the old data from the
  // new.
  EXPECT_EQ(Sites[1].Count, 2);
}

// An empty field 8 is filled from UT, with evening hours counted back from midnight: 22:30:00 is
// 1350 - 1440 = -90 minutes and 22:35:30 is -84.5. The third line gives its time itself, so two
// times are computed.
TEST(ReadTable, TimesFromUtAndALineFitFromTheMeasurements) {
  TTableText text;
  text.SummaryLine = "line fit";  // no fit values
  text.Observations = {"1\t22\t30\t0\t\t-0.57\t0.75\t\t", "2\t22\t35\t30\t\t-0.55\t0.745\t\t",
                       "3\t22\t50\t0\t\t-0.49\t0.73\t-70\t"};
  ClearTableWarnings();
  ReadTable(WriteTable(text), 1);
  ASSERT_FALSE(BadFormat);
  EXPECT_EQ(ObsTime[1][1], -90);
  EXPECT_EQ(ObsTime[1][2], -84.5);
  EXPECT_EQ(ObsTime[1][3], -70);
  // From the first to the third measurement x grows by 0.08 in 20 minutes, which is 0.004 per
  // minute. Likewise y falls by 0.001 per minute, so 0.73 at -70 leads to about 0.66 at time 0.
  EXPECT_NEAR(Sites[1].SlopeX, 0.004, 1e-4);  // the measurements' own line
  EXPECT_GT(Sites[1].InterceptY, 0);          // so the 2012 transit
  // What the template allows is a note, not a warning.
  ASSERT_EQ(TableWarnings.size(), 2u);
  EXPECT_NE(TableWarnings[0].find("note: field 8: the time is empty in 2 observations: computed from UT h, min and s"),
            std::string::npos) << TableWarnings[0];
  EXPECT_NE(TableWarnings[1].find("note: line 15: no line fit: the program fitted the measurements itself"),
            std::string::npos) << TableWarnings[1];
  // The argument is the slot. Notes and warnings share the list TableWarnings but are summed up
  // apart, so a table with nothing but notes has an empty warning summary.
  EXPECT_EQ(NoteSummary(1), "note: 2 times computed from UT h, min, s; line 15 fitted from the measurements");
  EXPECT_EQ(WarningSummary(1), "");
}

TEST(ReadTable, KeepsTheFirst1000ObservationsAndWarnsOfTheRest) {
  TTableText text;
  text.Observations.clear();
  for (int i = 1; i <= 1003; ++i) {
    // Observation 1000 has t = 1000 * 0.25 - 100 = 150, the TLast expected below. The positions
    // lie on the line given in the summary, so the surplus is the one thing left to warn of.
    const double t = i * 0.25 - 100;  // along the line fit of line 15
    text.Observations.push_back("obs\t\t\t\t5\t" + std::to_string(0.004 * t - 0.21) + "\t" +
                                std::to_string(-0.001 * t + 0.66) + "\t" + std::to_string(t) + "\t");
  }
  ClearTableWarnings();
  ReadTable(WriteTable(text), 2);
  EXPECT_EQ(Sites[2].Count, MaxObservations);
  EXPECT_EQ(Sites[2].TLast, 150);
  // An assertion, not an expectation, since the next line indexes the list. The count reported is
  // what was dropped: 1003 - 1000 = 3.
  ASSERT_EQ(TableWarnings.size(), 1u);
  EXPECT_NE(TableWarnings[0].find("3 observations"), std::string::npos) << TableWarnings[0];
}

TEST(ReadTable, WindowsLineEndsAndLatin1Texts) {
  TTableText text;
  text.LineEnd = "\r\n";
  // The line ends in "s" directly before "\r\n". Were the "\r" kept, field 9 would be "s\r" and no
  // valid direction.
  text.SiteLine = "site:\tS\xE3o Paulo\tplace:\tObservat\xF3rio\tBrasil\t46.6\tw\t23.5\ts";
  ReadTable(WriteTable(text), 1);
  ASSERT_FALSE(BadFormat);
  EXPECT_EQ(Sites[1].Name, "S\u00E3o Paulo");
  EXPECT_EQ(Sites[1].Place1, "Observat\u00F3rio");
  EXPECT_DOUBLE_EQ(Sites[1].Latitude, -23.5 * Deg);  // no tab after "s": still the field
  EXPECT_EQ(Sites[1].Count, 2);
  EXPECT_EQ(ObsTime[1][2], -85);

  // Converting this text from Latin-1 would encode it twice, so the reader must notice that it is
  // valid UTF-8 already.
  text.SiteLine = "site:\tS\u00E3o Paulo\tplace:\tx\ty\t1\te\t1\tn\t";  // UTF-8 stays as it is
  ReadTable(WriteTable(text), 1);
  EXPECT_EQ(Sites[1].Name, "S\u00E3o Paulo");
}

// ---- Tables that are not in the template's layout, or hold what no transit gives ----

struct LayoutCase {
  const char* what;
  // A std::string and not a char pointer, because some contents hold NUL bytes.
  std::string content;
  const char* reason;
};

// With the default text each line has a tab, so fillers look like tab-separated text and do not
// trigger the separator check.
std::string Lines(int count, const std::string& line = "any\tthing") {
  std::string text;
  for (int i = 0; i < count; ++i) text += line + "\n";
  return text;
}

std::string WriteRaw(const std::string& content, const std::string& name = "raw.txt") {
  const std::string path = testing::TempDir() + name;
  // The unnamed stream closes at the end of the statement, so the bytes are in the file before the
  // caller reads it.
  std::ofstream(path, std::ios::binary) << content;
  return path;
}

TEST(ReadTable, EachLayoutFailureSaysWhichRuleItBroke) {
  const std::string head = "x\tTransit\nThe position of Venus\n\n";
  const std::string site = "site:\tA\tplace:\tp1\tp2\t1\te\t2\tn\t\n";
  const std::string fit = "line fit\tx\t\tn\tfit\t0\t0.5\t0.004\t0\t\n";
  std::string utf16;
  // A NUL after every character gives what UTF-16 in little-endian order looks like for ASCII
  // text, here without a byte-order mark.
  for (const char c : std::string("tableofVenuspositions.xls\nposition\n")) utf16 += std::string{c, '\0'};
  // Each content gets one rule further than it must to show its own failure. The binary case
  // passes its length explicitly, since a plain literal would stop at the first NUL. A bare "line
  // fit" is no failure in itself, so that case is reported for its missing observations.
  const LayoutCase cases[] = {
      {"empty", "", "the file is empty"},
      {"one line", "tableofVenuspositions.xls\n", "the table ends after line 1"},
      {"a text file", "# meridell\n\nA README.\n", "line 2 has no word \"position\""},
      {"binary", std::string("GIF87a\0\0\n\0position\n", 18),
       "not tab-separated text: it holds NUL bytes (a binary file, or UTF-16 text without its byte-order mark)"},
      {"UTF-16", utf16, "not tab-separated text: it holds NUL bytes (a binary file, or UTF-16 text without its byte-order mark)"},
      {"bar-separated", "a|b\nposition|x\n\nsite:|A|place:|p1|p2|1|e|2|n\n",
       "not tab-separated text: line 4 is separated by \"|\"; save the sheet as tab-separated text"},
      {"blank-separated", "a b\nposition x\n\nsite: A place: p1 p2 1 e 2 n\n",
       "not tab-separated text: line 4 is separated by blanks; save the sheet as tab-separated text"},
      {"no site fields", head + "site A\n", "line 4 has no site fields"},
      {"cut before the site", head, "the table ends after line 3, before the site in line 4"},
      {"cut after 12 lines", head + site + Lines(8), "the table ends after line 12, before the line fit in line 15"},
      {"no line fit, no observations", head + site + Lines(10) + "line fit\n", "no observations from line 20 on"},
      {"no observations", head + site + Lines(10) + fit + Lines(4), "no observations from line 20 on"},
  };
  for (const LayoutCase& c : cases) {
    ReadTable(WriteRaw(c.content), 1);
    EXPECT_TRUE(BadFormat) << c.what;
    EXPECT_EQ(BadFormatReason, c.reason) << c.what;
  }
}

TEST(ReadTable, LineEndsOfEveryKind) {
  TTableText text;
  // The old Mac ending, a lone "\r", must split lines too; otherwise the whole file would be a
  // single line.
  for (const char* end : {"\n", "\r\n", "\r"}) {
    text.LineEnd = end;
    ReadTable(WriteTable(text), 1);
    ASSERT_FALSE(BadFormat) << BadFormatReason;
    EXPECT_EQ(Sites[1].Count, 2);
    EXPECT_EQ(Sites[1].Name, "Mauna");
    EXPECT_EQ(ObsTime[1][2], -85);
  }
}

// A site line and one observation, put into an otherwise valid table so that one value is at
// fault.
struct ValueCase {
  const char* what;
  std::string siteLine, observation;
  const char* message;  // the error's text, after the file's name
};

TEST(ReadTable, ValuesNoTransitGivesAreErrorsNamingFileLineAndField) {
  const std::string obs = "1\t22\t30\t0\t\t-0.57\t0.76\t-90\t";
  // The window from 21:33 to 05:26 UT is -147 to 326 minutes. For 8:30, or 510 minutes, taking off
  // 4 hours gives 270 and 10 hours gives -90, both inside, while 3 hours (330) and 11 hours (-150)
  // fall outside: hence "UTC+4 to UTC+10". Clock differences wrap at a day: 12:30 is 750 minutes,
  // 840 from -90, and the shorter way round is 1440 - 840 = 600.
  const ValueCase cases[] = {
      {"longitude", "site:\tA\tplace:\tp\tq\t400\tw\t19.8\tn\t", obs,
       "line 4, field 6: the longitude -400 degrees is beyond 360"},
      {"latitude", "site:\tA\tplace:\tp\tq\t155\tw\t90.5\ts\t", obs,
       "line 4, field 8: the latitude -90.5 degrees is beyond 90"},
      {"infinite angle", "site:\tA\tplace:\tp\tq\t1e400\te\t19.8\tn\t", obs,
       "line 4, field 6: \"1e400\" is not a finite angle"},
      {"time", "site:\tA\tplace:\tp\tq\t1\te\t2\tn\t", "1\t\t\t\t\t0.100\t0.200\t1e308\t",
       "line 20, field 8: the time 1e+308 minutes lies outside the transit (21:33 UT to 05:26 UT: 30 minutes before "
       "its first contact and after its last, seen from anywhere on the Earth)"},
      {"time after the transit", "site:\tA\tplace:\tp\tq\t1\te\t2\tn\t", "1\t\t\t\t\t0.100\t0.200\t1080\t",
       "line 20, field 8: the time 1080 minutes lies outside the transit (21:33 UT to 05:26 UT: 30 minutes before "
       "its first contact and after its last, seen from anywhere on the Earth); the times look like UTC+14: give UTC"},
      {"off the disk", "site:\tA\tplace:\tp\tq\t1\te\t2\tn\t", "1\t22\t30\t0\t\t50\t0.2\t-90\t",
       "line 20, fields 6 and 7: the position (50, 0.2) lies 50.0003999984 solar radii from the Sun's centre, beyond 1.1: "
       "not on the disk"},
      {"no time at all", "site:\tA\tplace:\tp\tq\t1\te\t2\tn\t", "1\t\t \t\t\t-0.5700\t0.7600\t\t",
       "line 20, field 8: no time: t (field 8) is empty, and so are UT h, min and s (fields 2 to 4); give either"},
      {"t from the first photograph", "site:\tA\tplace:\tp\tq\t1\te\t2\tn\t", "1\t22\t30\t0\t\t-0.57\t0.76\t0\t",
       "line 20, fields 2 to 4 and 8: UT h, min and s (fields 2 to 4) give 22:30:00 UT, but t = 0 minutes (field 8) is "
       "00:00:00 UT: they are 90.0 minutes apart. t counts the minutes from the table's time zero, 00:00:00 UT, not "
       "from the first observation"},
      {"UT fields in local time", "site:\tA\tplace:\tp\tq\t1\te\t2\tn\t", "1\t12\t30\t0\t\t-0.57\t0.76\t-90\t",
       "line 20, fields 2 to 4 and 8: UT h, min and s (fields 2 to 4) give 12:30:00 UT, but t = -90 minutes (field 8) "
       "is 22:30:00 UT: they are 600.0 minutes apart. t counts the minutes from the table's time zero, 00:00:00 UT, "
       "not from the first observation; they differ by a whole number of hours: is one of them local time? both in "
       "UTC, please"},
      {"UT minute 75", "site:\tA\tplace:\tp\tq\t1\te\t2\tn\t", "1\t22\t75\t0\t\t-0.57\t0.76\t\t",
       "line 20, field 3: the UT minute 75 is beyond 0 to 59 (field 8 is empty: the time comes from UT h, min and s)"},
      {"UT hour missing", "site:\tA\tplace:\tp\tq\t1\te\t2\tn\t", "1\t\t30\t0\t\t-0.57\t0.76\t\t",
       "line 20, field 2: the UT hour is missing (field 8 is empty: the time comes from UT h, min and s)"},
      {"UT in a zone's time", "site:\tA\tplace:\tp\tq\t1\te\t2\tn\t", "1\t8\t30\t0\t\t-0.57\t0.76\t\t",
       "line 20, fields 2 to 4: the time 510 minutes lies outside the transit (21:33 UT to 05:26 UT: 30 minutes before "
       "its first contact and after its last, seen from anywhere on the Earth); the times look like a zone's time, "
       "UTC+4 to UTC+10: give UTC"},
  };
  for (const ValueCase& c : cases) {
    TTableText text;
    text.SiteLine = c.siteLine;
    text.Observations = {c.observation};
    const std::string path = WriteTable(text);
    try {
      ReadTable(path, 1);
      ADD_FAILURE() << c.what << ": no error";
    } catch (const TTableError& error) {
      // The full text is compared, so a change in wording, in the path prefix or in the number
      // format shows up here.
      EXPECT_EQ(error.what(), path + ": " + c.message) << c.what;
    }
  }
}

// Too small and too large are treated differently, and so are the lines. An angle of 1e400 is an
// error, but a fit value of 1e999 gives a warning and is read as 0.
TEST(ReadTable, NumbersBeyondRangeUnderflowAndWarningsQuoteTheFile) {
  ClearTableWarnings();
  TTeilnehmer site;
  ParseSiteLine("site:\tA\tplace:\tp\tq\t1e-300\tw\t1e-400\tn\t", site);
  EXPECT_EQ(site.Latitude, 0);  // an underflow is 0, without a word
  EXPECT_TRUE(TableWarnings.empty());
  ParseSummaryLine("a\tb\tc\td\te\t1e999\t0.5\t0.004\t0\t", site);
  ASSERT_EQ(TableWarnings.size(), 1u);
  EXPECT_NE(TableWarnings[0].find("\"1e999\" is too large; read as 0"), std::string::npos) << TableWarnings[0];
}

TEST(Messages, FileBytesAreQuotedWholeAndShort) {
  // The length 9 counts "Mauna", the NUL and "Kea"; without it the string would end at the NUL
  // before QuotedText saw it.
  EXPECT_EQ(QuotedText(std::string("Mauna\0Kea", 9)), "Mauna\\x00Kea");  // never cut at a NUL
  EXPECT_EQ(QuotedText("a\tb\x1b"), "a\\tb\\x1B");
  EXPECT_EQ(QuotedText("S\xE3o Paulo"), "S\u00E3o Paulo");  // Latin-1
  EXPECT_EQ(QuotedText("\xC2\x85"), "\\xC2\\x85");       // an encoded control
  // The limit includes the ellipsis: 9 characters and the sign make 10. A text of exactly 10 is
  // left whole.
  EXPECT_EQ(QuotedText(std::string(50, 'x'), 10), std::string(9, 'x') + "\u2026");
  EXPECT_EQ(QuotedText(std::string(10, 'x'), 10), std::string(10, 'x'));
  EXPECT_EQ(CompactNumber(1e308), "1e+308");
  EXPECT_EQ(CompactNumber(-400), "-400");
  // The sum is 0.30000000000000004 in binary floating point, so the digits are rounded for the
  // message. Negative zero loses its sign.
  EXPECT_EQ(CompactNumber(0.1 + 0.2), "0.3");
  EXPECT_EQ(CompactNumber(-0.0), "0");
}

TEST(Messages, LongPathsKeepTheirFileName) {
  EXPECT_EQ(ShortPath("examples/table.txt"), "examples/table.txt");
  const std::string deep = "/home/observer/transit/2012/measurements/final/tableofVenuspositions.txt";
  // Whole folders are dropped from the front. The result has 33 characters; keeping
  // "/measurements" as well would make 46, over the limit of 40.
  EXPECT_EQ(ShortPath(deep, 40), "\u2026/final/tableofVenuspositions.txt");
  EXPECT_EQ(ShortPath(deep, 20), "tableofVenuspositio\u2026");  // not even the name fits
  EXPECT_EQ(EscapedControls(std::string("a\x1b[1mb\tc\x7f\n", 10)), "a\\u001b[1mb\\tc\\u007f\\n");
  // The literal is split after \x9b because a hex escape takes in every hex digit that follows,
  // and the "2" would become part of it.
  EXPECT_EQ(EscapedControls("\xc2\x9b" "2J \xc2\xa0"), "\\u009b2J \xc2\xa0");  // C1 CSI encoded; no-break space kept
}

TEST(TextToUtf8, EveryInvalidSequenceIsTakenAsLatin1) {
  // An invalid sequence is converted byte by byte, each byte becoming the character of the same
  // number: ED A0 80 turns into U+00ED, U+00A0 and U+0080. Valid sequences beside it stay
  // untouched, as the last case shows.
  const std::pair<std::string, std::string> cases[] = {
      {"plain", "plain"},
      {"\u00E3\u20AC\U0001F600", "\u00E3\u20AC\U0001F600"},      // valid 2, 3 and 4 byte forms
      {"\xE3o", "\u00E3o"},                                      // a lone lead byte
      {"\xED\xA0\x80", "\u00ED\u00A0\u0080"},                      // a surrogate
      {"\xC0\xAF", "\u00C0\u00AF"},                                // overlong "/"
      {"\xE0\x80\xAF", "\u00E0\u0080\u00AF"},                      // overlong, three bytes
      {"\xF4\x90\x80\x80", "\u00F4\u0090\u0080\u0080"},            // beyond U+10FFFF
      {"\xF5\xFF", "\u00F5\u00FF"},
      {"a\xC3", "a\u00C3"},                                      // cut at the end
      {"\u00E3\xE3", "\u00E3\u00E3"},                                // valid and invalid mixed
  };
  for (const auto& [bytes, utf8] : cases) EXPECT_EQ(TextToUtf8(bytes), utf8) << bytes;
}

TEST(ReadTable, OnlyOrdinaryFilesOfTableSizeAreOpened) {
  const std::string dir = testing::TempDir() + "refused";
  // Leftovers of a run that stopped early would make mkfifo fail, because the name would exist
  // already.
  std::filesystem::remove_all(dir);
  std::filesystem::create_directories(dir);
  const std::string fifo = dir + "/fifo";
  ASSERT_EQ(::mkfifo(fifo.c_str(), 0600), 0);
  const std::string large = dir + "/large.txt";
  // WriteRaw creates the file inside the folder made above, and resize_file extends it. 256u << 20
  // is 268435456 bytes, the 256 MB of the message.
  std::filesystem::resize_file(WriteRaw("x", "refused/large.txt"), 256u << 20);  // sparse
  // The kind of file has to be known before it is opened: opening a FIFO to read waits for a
  // writer, and /dev/zero never ends.
  const std::pair<std::string, const char*> cases[] = {
      {fifo, "not an ordinary file but a FIFO (named pipe)"},  // never blocks
      {dir, "a folder, not a file"},
      {"/dev/zero", "not an ordinary file but a device"},
      {large, "too large: 256 MB (at most 16 MB)"},
      {dir + "/missing.txt", "No such file or directory"},
  };
  for (const auto& [path, reason] : cases) {
    // The same reason is checked twice, directly and inside the exception of ReadTable, so the two
    // cannot drift apart.
    EXPECT_EQ(platform::WhyUnreadable(path, MaxTableBytes), reason) << path;
    try {
      ReadTable(path, 1);
      ADD_FAILURE() << path << ": no error";
    } catch (const platform::TFileError& error) {
      EXPECT_EQ(error.what(), path + ": cannot open: " + reason);
    }
  }
  std::filesystem::remove_all(dir);
}

TEST(ReadTable, AMissingFileThrowsWithItsName) {
  try {
    // Caught as std::runtime_error, so a caller that does not know the platform's own error type
    // can still handle a missing file.
    ReadTable(testing::TempDir() + "no-such-table.txt", 1);
    FAIL() << "no error";
  } catch (const std::runtime_error& error) {
    EXPECT_NE(std::string(error.what()).find("no-such-table.txt"), std::string::npos);
  }
}

// What a title and a "time zero:" line say of the transit, and the transit they name.
TEST(TableTransit, TitlesAndTimeZerosNameTheTransit) {
  // The inputs are a title and a time zero line, which may complete each other: a title without a
  // year needs the date from the line, and a title with one can do without the line.
  struct TCase {
    const char* title;
    const char* zeroLine;  // line 9
    const char* planet;    // of the transit named, or "" for none named
    ephemeris::CivilDate date;  // of its least distance
    double zeroHour;            // of the table's time 0
  };
  // The zero 22:30:36 is 22 + 30/60 + 36/3600 = 22.51 hours, and it lies on the day before the
  // least distance, whose date is still 6 June. An empty time zero falls back on the transit's own
  // hour, such as 15. A planet without any date names no transit.
  const TCase cases[] = {
      {"Transit of Venus June 5/6 2012", "time zero:\t2012-06-06 00:00 UT\t", "Venus", {2012, 6, 6}, 0},
      {"Transit of Venus June 5/6 2012", "remark:\t", "Venus", {2012, 6, 6}, 0},
      {"Transit of Venus", "Time zero:\t2012-06-05 22:30:36 UTC", "Venus", {2012, 6, 6}, 22.51},
      {"transit of mercury 9 May, 2016", "time zero:\t2016-05-09T00:00Z", "Mercury", {2016, 5, 9}, 0},
      {"Transit of Mercury May 9 2016", "time zero:\t\t", "Mercury", {2016, 5, 9}, 15},  // the transit's own
      {"Transit of Venus 2117", "remark:\t", "Venus", {2117, 12, 11}, 3},
      {"anything", "time zero:\t1631-11-07 00:00 UT", "Mercury", {1631, 11, 7}, 0},
      {"Transit of Venus", "remark:\t", "", {}, 0},
      {"", "", "", {}, 0},
  };
  for (const TCase& c : cases) {
    TTableDate date;
    // Both calls add to the same TTableDate, and NamedTransit then evaluates what they gathered.
    ReadTitle(c.title, "t.txt", date);
    ReadTimeZeroLine(c.zeroLine, 9, "t.txt", date);
    const std::optional<TTableTransit> named = NamedTransit(date, "t.txt");
    // The first character of planet is 0 for the empty string, which marks the cases without a
    // transit. The assertion also protects the dereferences below.
    ASSERT_EQ(named.has_value(), *c.planet != 0) << c.title << " / " << c.zeroLine;
    if (!named) continue;
    EXPECT_EQ(ephemeris::PlanetName(named->Transit.planet), c.planet) << c.title;
    // Packs the date into one number, 2012-06-06 into 20120606, so that a single comparison covers
    // year, month and day.
    EXPECT_EQ(named->Date.year * 10000 + named->Date.month * 100 + named->Date.day,
              c.date.year * 10000 + c.date.month * 100 + c.date.day)
        << c.title << " / " << c.zeroLine;
    // The tolerance of 0.005 hours is 18 seconds.
    EXPECT_NEAR(named->Transit.hour_utc, c.zeroHour, 0.005) << c.title << " / " << c.zeroLine;
    // The window moves with time 0: the least distance stays where it was.
    EXPECT_GT(named->LeastMin, named->Transit.window_from_min) << c.title;
    EXPECT_LT(named->LeastMin, named->Transit.window_to_min) << c.title;
  }
  // A time zero that is no date and time of UT names its line.
  for (const char* zero : {"2016-13-09 00:00 UT", "2016-05-09 25:00 UT", "2016-05-09 00:00 CEST", "tomorrow"}) {
    TTableDate date;
    try {
      ReadTimeZeroLine(std::string("time zero:\t") + zero, 9, "t.txt", date);
      ADD_FAILURE() << zero;
    } catch (const TTableError& error) {
      // Where holds the place apart from the message. Its line number is the 9 passed in, and the
      // value after the tab is field 2.
      EXPECT_EQ(error.Where, "line 9, field 2") << zero;
    }
  }
}

}  // namespace
