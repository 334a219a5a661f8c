// Tables typed, edited or exported by hand, each made from a good table of the example pair
// and run through meridell-report: each is read to the good pair's parallax, or refused
// naming the table, the line and the field, or its warning is said; never another number in
// silence.
#include <gtest/gtest.h>
#include <sys/wait.h>

#include <cmath>
#include <cstdio>
#include <fstream>
#include <functional>
#include <sstream>
#include <string>
#include <vector>

#include <nlohmann/json.hpp>

#include "report_run.h"

namespace {

// Must stay above the two tables: objects in one source file are initialised in order of
// definition, and both read their path from it.
const std::string Examples = EXAMPLES_DIR;
const TLines MaunaKea = ReadLines(Examples + "/tableofVenuspositions.txt");
const TLines Sdo = ReadLines(Examples + "/tableofVenuspositionsSDO.txt");

// Same: exit code 0 and the good pair's parallax within 1e-6. Refused: exit code 1 and a message
// that starts with the table's path. Warned: exit code 0 and the warning, with the parallax left
// unchecked because the changed data may move it.
enum class TExpect { Same, Refused, Warned };

// The table is passed to `make` by value, so a case can edit it without spoiling the next one.
struct TCase {
  const char* what;
  bool satellite;  // the case is made from the SDO table, else from Mauna Kea's
  std::function<std::string(TLines)> make;
  TExpect expect;
  std::string said;  // in the messages
};

// Observation lines start at index 19 (line 20).
constexpr std::size_t First = 19;

std::string Edited(TLines lines, std::size_t index, std::size_t field, const std::string& value) {
  lines[index] = WithField(lines[index], field, value);
  return Joined(lines);
}

// Only a point between two digits becomes a comma: 19.8207 turns into 19,8207, while a point at
// the end of a word stays. That happens before the split at tabs, so a field that now holds the
// separator is put in quotes. The bound i + 1 < size() also holds for an empty line, where size()
// - 1 would wrap around.
std::string AsSeparated(const TLines& lines, char separator, bool decimalCommas) {
  TLines converted;
  for (std::string line : lines) {
    if (decimalCommas) {
      for (std::size_t i = 1; i + 1 < line.size(); ++i) {
        if (line[i] == '.' && std::isdigit(static_cast<unsigned char>(line[i - 1])) &&
            std::isdigit(static_cast<unsigned char>(line[i + 1])))
          line[i] = ',';
      }
    }
    std::vector<std::string> fields = Split(line, '\t');
    for (std::string& f : fields) {
      if (f.find(separator) != std::string::npos) f = "\"" + f + "\"";
    }
    converted.push_back(Join(fields, separator));
  }
  return Joined(converted, "\r\n");
}

// FF FE marks little-endian order, and each byte then becomes one 16-bit unit: A is 41 00. This
// fits ASCII text only; a character of several UTF-8 bytes would become several units.
std::string AsUtf16(const std::string& text) {
  std::string bytes = "\xFF\xFE";
  for (const char c : text) bytes += std::string{c, '\0'};
  return bytes;
}

TEST(TableCases, EachIsReadRightOrRefusedWithItsLineAndField) {
  const std::string dir = testing::TempDir();
  const std::string good1 = dir + "good1.txt", good2 = dir + "good2.txt";
  // The temporary stream closes at the end of its statement, so the file is complete before the
  // report reads it.
  std::ofstream(good1, std::ios::binary) << Joined(MaunaKea);
  std::ofstream(good2, std::ios::binary) << Joined(Sdo);
  const TRun reference = Report({"--json", good1, good2});
  ASSERT_EQ(reference.code, 0) << reference.err;
  const double truth = JointParallax(reference);
  // The examples as their sites measured them, with noise: the known value within 3 sigma.
  ASSERT_NEAR(truth, 8.794143, 3 * nlohmann::json::parse(reference.out)["joint"]["sigma"].get<double>());

  const std::string longName(300, 'x');
  const TCase cases[] = {
      {"no longitude", false, [](TLines l) { l[3] = "site:\tMaunaKea\tplace:\tMauna Kea\tHawaii\t19.8207\tn\t4205 m\t"; return Joined(l); },
       TExpect::Refused, "line 4, field 7: \"n\" is no direction of a longitude"},
      {"a long observatory name", false, [&](TLines l) { return Edited(l, 3, 4, longName); }, TExpect::Same, ""},
      {"a note on each observation", false,
       [&](TLines l) {
         for (std::size_t i = First; i < First + 72; ++i) l[i] = WithField(l[i], 5, longName);
         return Joined(l);
       },
       TExpect::Same, ""},
      {"the t column empty", false,
       [](TLines l) {
         for (std::size_t i = First; i < First + 72; ++i) l[i] = WithField(l[i], 8, "");
         return Joined(l);
       },
       TExpect::Same, "computed from UT h, min and s"},
      {"50 solar radii off", false, [](TLines l) { return Edited(l, First + 10, 6, "50"); }, TExpect::Refused,
       "line 30, fields 6 and 7: the position (50, "},
      {"1e9 off", false, [](TLines l) { return Edited(l, First + 10, 7, "1e9"); }, TExpect::Refused,
       "line 30, fields 6 and 7"},
      {"every time 18 h after", false,
       [](TLines l) {
         for (std::size_t i = First; i < First + 72; ++i) {
           const double t = std::stod(Split(l[i], '\t')[7]);
           // UT is emptied so that t alone gives the time; otherwise the two would contradict each
           // other and another message would come. The first t is -90 minutes: -90 + 18 * 60 =
           // 990.
           for (std::size_t field = 2; field <= 4; ++field) l[i] = WithField(l[i], field, "");
           l[i] = WithField(l[i], 8, std::to_string(t + 18 * 60));
         }
         return Joined(l);
       },
       TExpect::Refused, "line 20, field 8: the time 990 minutes lies outside the transit"},
      {"t counted from the first photograph", false,
       [](TLines l) {
         // The first observation has t = -90 and 22:30 UT. Adding 90 makes t 0 while UT stays,
         // which is the 90 minutes of the message.
         for (std::size_t i = First; i < First + 72; ++i)
           l[i] = WithField(l[i], 8, std::to_string(std::stod(Split(l[i], '\t')[7]) + 90));
         return Joined(l);
       },
       TExpect::Refused,
       "line 20, fields 2 to 4 and 8: UT h, min and s (fields 2 to 4) give 22:30:00 UT, but t = 0 minutes (field 8) "
       "is 00:00:00 UT: they are 90.0 minutes apart. t counts the minutes from the table's time zero"},
      {"a row without any time", false,
       [](TLines l) {
         for (std::size_t field : {2, 3, 4, 8}) l[First + 10] = WithField(l[First + 10], field, "");
         return Joined(l);
       },
       TExpect::Refused, "line 30, field 8: no time: t (field 8) is empty, and so are UT h, min and s (fields 2 to 4)"},
      {"UT in Hawaiian time, t empty", false,
       [](TLines l) {
         // Adding 14 modulo 24 is ten hours back without going negative: 22 becomes 12. With t
         // emptied the first time is 12:30, which is 690 minutes before 0 h UT, the table's time
         // zero, and far before the transit.
         for (std::size_t i = First; i < First + 72; ++i) {
           const std::vector<std::string> fields = Split(l[i], '\t');
           l[i] = WithField(WithField(l[i], 2, std::to_string((std::stoi(fields[1]) + 14) % 24)), 8, "");
         }
         return Joined(l);
       },
       TExpect::Refused, "line 20, fields 2 to 4: the time -690 minutes lies outside the transit (21:33 UT to 05:26 UT: 30 "
       "minutes before its first contact and after its last, seen from anywhere on the Earth); the times look like "
       "UTC-10: give UTC"},
      {"semicolons and decimal commas in every field", false,
       [](TLines l) {
         // Height, temperature, pressure and the seconds are given decimals here, so that the
         // change to commas reaches them as well.
         l[3] = WithField(WithField(WithField(l[3], 10, "4205.0 m"), 11, "5.0 C"), 12, "615.0 hPa");
         for (std::size_t i = First; i < First + 72; ++i) l[i] = WithField(l[i], 4, "0.0");
         return AsSeparated(l, ';', true);
       },
       TExpect::Same, ""},
      {"satellite at distance 0", true, [](TLines l) { return Edited(l, First + 3, 15, "0"); }, TExpect::Refused,
       "line 23, field 15: the satellite's distance 0 Earth radii is beyond 1.1 to 1000"},
      {"satellite at a negative distance", true, [](TLines l) { return Edited(l, First, 15, "-6.6"); },
       TExpect::Refused, "line 20, field 15"},
      {"satellite at 1e10", true, [](TLines l) { return Edited(l, First, 15, "1e10"); }, TExpect::Refused,
       "line 20, field 15"},
      {"satellite at NaN", true, [](TLines l) { return Edited(l, First, 15, "NaN"); }, TExpect::Refused,
       "line 20, field 15: \"NaN\" is not a number for the satellite's distance"},
      {"the satellite's distance model 0", true, [](TLines l) { return Edited(l, 14, 17, "0"); }, TExpect::Refused,
       "line 15, fields 16 and 17: the satellite's distance model gives"},
      {"satellite declination 95", true, [](TLines l) { return Edited(l, First + 5, 14, "95"); }, TExpect::Refused,
       "line 25, field 14: the satellite's declination 95 degrees is beyond 90"},
      {"height -1e9 m", false, [](TLines l) { return Edited(l, 3, 10, "-1e9 m"); }, TExpect::Refused,
       "line 4, field 10: the height"},
      {"height 1e30 m", false, [](TLines l) { return Edited(l, 3, 10, "1e30 m"); }, TExpect::Refused,
       "line 4, field 10: the height"},
      {"height NaN m", false, [](TLines l) { return Edited(l, 3, 10, "NaN m"); }, TExpect::Refused,
       "line 4, field 10: \"NaN m\" is no height"},
      {"height inf m", false, [](TLines l) { return Edited(l, 3, 10, "inf m"); }, TExpect::Refused,
       "line 4, field 10: \"inf m\" is no height"},
      {"height in km", false, [](TLines l) { return Edited(l, 3, 10, "4.205 km"); }, TExpect::Same, ""},
      {"a signed longitude with w", false, [](TLines l) { return Edited(l, 3, 6, "-155.4681"); }, TExpect::Refused,
       "line 4, field 6: \"-155.4681\" carries a sign"},
      {"line 15 empty", false, [](TLines l) { l[14] = ""; return Joined(l); }, TExpect::Same,
       "line 15: no line fit: the program fitted the measurements itself"},
      {"line 15 stale", false,
       [](TLines l) { return Edited(l, 14, 7, std::to_string(std::stod(Split(l[14], '\t')[6]) + 0.04)); },
       TExpect::Warned,
       "line 15: the line fit is off the measurements"},
      {"three observations left", false,
       [](TLines l) {
         l.erase(l.begin() + First + 3, l.begin() + First + 72);
         return Joined(l);
       },
       TExpect::Warned, "only 3 usable observations"},
      {"comma-separated", false, [](TLines l) { return AsSeparated(l, ',', false); }, TExpect::Same, ""},
      {"semicolons and decimal commas", false, [](TLines l) { return AsSeparated(l, ';', true); }, TExpect::Same, ""},
      {"UTF-16 with its mark", false, [](TLines l) { return AsUtf16(Joined(l, "\r\n")); }, TExpect::Same, ""},
  };
  for (const TCase& c : cases) {
    const std::string file = dir + "case.txt";
    std::ofstream(file, std::ios::binary | std::ios::trunc) << c.make(c.satellite ? Sdo : MaunaKea);
    // The edited table takes the place of its own original; the other table stays good, so only
    // the edit can change the outcome.
    const TRun run = Report({"--json", c.satellite ? good1 : file, c.satellite ? file : good2});
    switch (c.expect) {
      case TExpect::Same:
        // ASSERT, because a failed run has no parallax for the next line to read. It also ends the
        // whole test, so later cases do not run.
        ASSERT_EQ(run.code, 0) << c.what << "\n" << run.err;
        EXPECT_NEAR(JointParallax(run), truth, 1e-6) << c.what;
        break;
      case TExpect::Refused:
        EXPECT_EQ(run.code, 1) << c.what << "\n" << run.out;
        EXPECT_NE(run.err.find(file + ": " + c.said), std::string::npos) << c.what << "\n" << run.err;
        // Goes on to the next case, past the common check below: the message has just been looked
        // for more strictly, with the file's path directly before it.
        continue;
      case TExpect::Warned:
        EXPECT_EQ(run.code, 0) << c.what << "\n" << run.err;
        break;
    }
    EXPECT_NE((run.err + run.out).find(c.said), std::string::npos) << c.what << "\n" << run.err;
  }
}

// The repeated table is given first and third, with another between, so comparing neighbours only
// would miss it. The message counts tables from 1.
TEST(TableCases, TheSameFileTwiceOrThriceIsRefusedBeforeAnyPage) {
  const std::string table = Examples + "/tableofVenuspositions.txt";
  const TRun run = Report({"--pages", testing::TempDir() + "thrice", table, Examples + "/tableofVenuspositionsSDO.txt", table});
  EXPECT_EQ(run.code, 1);
  EXPECT_NE(run.err.find("table 3 (" + table + ") is the same file as table 1"), std::string::npos) << run.err;
  EXPECT_TRUE(run.out.empty()) << run.out;  // no page written
}

// A check of the reported size would let this file through; the limit has to count the bytes as
// they are read.
TEST(TableCases, AFileThatNeverEndsIsReadUpTo16MegabytesOnly) {
  // Its size says 0; its content never ends.
  const TRun run = Report({"/proc/self/pagemap"});
  EXPECT_EQ(run.code, 1);
  EXPECT_NE(run.err.find("/proc/self/pagemap: cannot read: larger than 16 MB"), std::string::npos) << run.err;
}

TEST(TableCases, ControlCharactersNeverReachTheTerminal) {
  TLines lines = MaunaKea;
  // The text holds a colour sequence (escape, then [31m) and a bell. The explicit length 14 covers
  // them all: 5 + 1 + 4 + 3 + 1.
  lines[3] = WithField(lines[3], 2, std::string("Mauna\x1b[31mKea\x07", 14));
  const std::string file = testing::TempDir() + "controls.txt";
  std::ofstream(file, std::ios::binary) << Joined(lines);
  const TRun run = Report({file});
  ASSERT_EQ(run.code, 0) << run.err;
  EXPECT_EQ(run.out.find('\x1b'), std::string::npos);
  EXPECT_EQ(run.out.find('\x07'), std::string::npos);
  EXPECT_NE(run.out.find("Mauna\\u001b[31mKea\\u0007"), std::string::npos) << run.out;
}

}  // namespace
