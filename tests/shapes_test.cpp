/*
 * Checks the drawing calls by their pixels. Page tests set global state (fill, pen, font, plot
 * area, world window), draw on the fixture's page and read the result back with FindColour, which
 * gives the bounding box and pixel count of one colour. The state outlives a call, so order
 * matters: SetPlotArea and SetWorldWindow come before the WorldToPixel values that depend on them,
 * and text is measured while its font is set. The mapping from world to pixels and the file check
 * are tested without a page.
 */
#include <gtest/gtest.h>

#include <sys/stat.h>

#include <cstdio>
#include <filesystem>
#include <fstream>
#include <vector>

#include "graphics/Graph.h"
#include "graphics/Screens.h"
#include "graphics/Shapes.h"
#include "graphics/World.h"
#include "page_fixture.h"

namespace {

using ShapesTest = PageTest;

// Red lies in the low byte, blue in the third: Rgb(114, 18, 18) is 0x121272. Parts must stay
// within 0 to 255, or they spill into their neighbours.
platform::ColorValue Rgb(int r, int g, int b) {
  return static_cast<platform::ColorValue>(r | (g << 8) | (b << 16));
}

TEST_F(ShapesTest, FillScalesTheColourByIntensity) {
  for (const int intensity : {255, 222, 300}) {
    SetFill(intensity, LightRed, Blue);
    EXPECT_EQ(Canvas->BrushColor(), ColorTable[LightRed]) << intensity;
  }
  SetFill(100, LightRed, Blue);
  EXPECT_EQ(Canvas->BrushColor(), Rgb(114, 18, 18));
  EXPECT_EQ(FrameIndex, Blue);
}

// The first segment paints x 10 to 29 in row 20, the second y 20 to 39 in column 30, together 40
// pixels. The 1 in the sum is the corner (30, 20), which would be missing if the second call did
// not start where the first one ended.
TEST_F(ShapesTest, LinesKeepThePenColourAndContinueFromThePen) {
  MoveToPixel(10, 20);
  LineToPixel(30, 20, Green);
  LineToPixel(30, 40, Green);
  EXPECT_EQ(Canvas->PenColor(), ColorTable[Green]);
  const TBox line = FindColour(page, Green);
  EXPECT_EQ(line.Left, 10);
  EXPECT_EQ(line.Top, 20);
  EXPECT_EQ(line.Right, 30);
  EXPECT_EQ(line.Bottom, 39);  // a segment ends before its last pixel
  EXPECT_EQ(line.Count, 20 + 19 + 1);
}

TEST_F(ShapesTest, EllipseFillsItsBoxAndPutsThePenBack) {
  DrawLine(0, 0, 1, 0, Cyan);
  SetFill(255, Yellow, Blue);
  DrawEllipse(100, 100, 10, 5);
  EXPECT_EQ(Canvas->PenColor(), ColorTable[Cyan]);
  TBox all = FindColour(page, Blue);
  const TBox fill = FindColour(page, Yellow);
  // The box from (90, 95) to (110, 105), its right and bottom edge excluded.
  EXPECT_EQ(all.Left, 90);
  EXPECT_EQ(all.Right, 109);
  EXPECT_EQ(all.Top, 95);
  EXPECT_EQ(all.Bottom, 104);
  EXPECT_EQ(page.Pixel(100, 100), ColorTable[Yellow]);
  // Half axes of 10 and 5 enclose about 157 pixels (pi * 10 * 5); more than 100 must remain yellow
  // inside the blue outline.
  EXPECT_GT(fill.Count, 100);
}

struct SectorCase {
  double start, end;
  bool chord;
  TBox expected;  // bounding box of the filled sector around (500, 400), radius 100
};

// Angles start at the right and rise counter-clockwise on the screen, so 0 to 180 covers the rows
// above the centre. Unlike the ellipse's box, the right and bottom edges belong to the shape:
// column 500 + 100 = 600 is painted.
TEST_F(ShapesTest, SectorsCoverTheirPartIncludingTheEndPoints) {
  const SectorCase cases[] = {
      {0, 180, true, {400, 300, 600, 400}},    // upper half disk, the point at 180 included
      {180, 360, true, {400, 400, 600, 500}},  // lower half disk
      {90, 0, false, {500, 300, 600, 400}},    // backward: the upper right quarter
  };
  SetFill(255, Yellow, Yellow);
  for (const SectorCase& c : cases) {
    ClearScreen();
    DrawSector(500, 400, 100, 100, c.start, c.end, 5, 0, Yellow, c.chord, true);
    const TBox box = FindColour(page, Yellow);
    EXPECT_EQ(box.Left, c.expected.Left) << c.start << " to " << c.end;
    EXPECT_EQ(box.Top, c.expected.Top) << c.start << " to " << c.end;
    EXPECT_EQ(box.Right, c.expected.Right) << c.start << " to " << c.end;
    EXPECT_EQ(box.Bottom, c.expected.Bottom) << c.start << " to " << c.end;
    // Filled, not only outlined: a point well inside the sector.
    EXPECT_EQ(page.Pixel((c.expected.Left + c.expected.Right) / 2 + 10,
                         (c.expected.Top + c.expected.Bottom) / 2),
              ColorTable[Yellow]);
  }
}

// World points far off the page map to the 32-bit limit; shapes there must not wrap around.
TEST_F(ShapesTest, ShapesAtTheCoordinateLimitDrawNothingVisible) {
  // Adding the radius 16 to 2147483647 overflows an int; a wrapped edge could land on the page and
  // show black pixels there.
  SetFill(255, Black, Black);
  DrawEllipse(2147483647, 100, 16, 16);
  DrawEllipse(100, -2147483647 - 1, 16, 16);
  DrawLine(2147483647, 2147483647, 2147483647, 100, Black);
  EXPECT_TRUE(FindColour(page, Black).Empty());
  DrawLine(100, 100, 2147483647, 100, Black);  // a line towards it still shows its visible part
  EXPECT_EQ(FindColour(page, Black).Right, PageWidth - 1);
}

// World y grows upwards while rows grow downwards, so 1e12 maps to a huge negative row. The limit
// must keep that sign: the line then leaves the page at row 0, and its start stays its lowest
// pixel.
TEST_F(ShapesTest, ALineTowardsAPointFarAboveGoesUp) {
  SetPlotArea(0, 1023, 0, 767);
  SetWorldWindow(0, 1, 0, 1);
  DrawLine(WorldToPixelX(0.5), WorldToPixelY(0.5), WorldToPixelX(0.5), WorldToPixelY(1e12), Black);
  const TBox line = FindColour(page, Black);
  EXPECT_EQ(line.Top, 0);
  EXPECT_EQ(line.Bottom, WorldToPixelY(0.5));
}

TEST_F(ShapesTest, SectorsOfHugeRadiusKeepTheirPointsInRange) {
  SetFill(255, Yellow, Yellow);
  // The points lie far beyond the 32-bit range; they are held at its edge (the sanitizer
  // build checks that no conversion overflows).
  DrawSector(500, 400, 2147483647, 2147483647, 0, 180, 5, 0, Yellow, true, true);
  DrawSector(500, 400, 100, 100, 0, 180, 5, 1e300, Yellow, true, true);
  SUCCEED();
}

TEST_F(ShapesTest, WidePensJoinSegmentsWithoutANotch) {
  SetLineWidth(2);
  MoveToPixel(100, 200);
  LineToPixel(150, 150, LightRed);
  LineToPixel(200, 200, LightRed);
  EXPECT_EQ(page.Pixel(150, 149), ColorTable[LightRed]);  // the outer corner of the apex
  SetLineWidth(1);
}

// A sweep of 360 degrees by 0.25 asks for 1440 steps, more than MaxSectorSteps, and draws nothing.
// The last call asks for exactly the limit and must draw, so the limit itself is allowed.
TEST_F(ShapesTest, SectorsThatCannotBeDrawnDrawNothing) {
  SetFill(255, Yellow, Yellow);
  DrawSector(500, 400, 100, 100, 30, 30, 5, 0, Yellow, true, true);       // equal angles
  DrawSector(500, 400, 100, 100, 0, 180, 0, 0, Yellow, true, true);       // no step
  DrawSector(500, 400, 100, 100, 0, 180, -5, 0, Yellow, true, true);
  DrawSector(500, 400, 100, 100, 0, 360, 0.25, 0, Yellow, false, true);   // 1440 steps
  EXPECT_TRUE(FindColour(page, Yellow).Empty());
  DrawSector(500, 400, 100, 100, 0, 360, 360.0 / MaxSectorSteps, 0, Yellow, false, true);
  EXPECT_FALSE(FindColour(page, Yellow).Empty());
}

// In the first area x scales by (973 - 50) / (280 + 120) = 2.3075, so world 0 lies at 50 + 120 *
// 2.3075 = 326.9, rounded to 327. Rows run the other way: the lowest y lands on 687, the highest
// on 50. Halves go to the even neighbour, so 1.5 and 2.5 both give 2.
TEST(World, MappingRoundsHalvesToEvenAndLimitsHugeValues) {
  SetPlotArea(50, 973, 50, 687);
  SetWorldWindow(-120, 280, 0, 20);
  EXPECT_DOUBLE_EQ(ScaleX, 923.0 / 400);
  EXPECT_DOUBLE_EQ(ScaleY, 637.0 / 20);
  EXPECT_EQ(WorldToPixelX(0), 327);
  EXPECT_EQ(WorldToPixelY(0), 687);
  EXPECT_EQ(WorldToPixelX(280), 973);
  EXPECT_EQ(WorldToPixelY(20), 50);
  SetPlotArea(0, 10, 0, 10);
  SetWorldWindow(0, 10, 0, 10);
  EXPECT_EQ(WorldToPixelX(1.5), 2);
  EXPECT_EQ(WorldToPixelX(2.5), 2);
  EXPECT_EQ(WorldToPixelY(10 - 2.5), 2);
  EXPECT_EQ(WorldToPixelX(3e9), 2147483647);
  EXPECT_EQ(WorldToPixelX(-3e9), -2147483647);  // a point far to the left stays left
  EXPECT_EQ(WorldToPixelY(3e9), -2147483647);   // and one far above stays above
  // For y the expected 0 is the top row of this plot, not row 10, where the lowest world value
  // usually lands.
  SetWorldWindow(5, 5, 1, 1);  // equal bounds: everything maps to the plot's edge
  EXPECT_EQ(WorldToPixelX(7), 0);
  EXPECT_EQ(WorldToPixelY(-3), 0);
}

// Runs of `colour` along one row or column: their centres.
std::vector<int> RunCentres(const platform::Canvas& page, int colour, bool alongRow, int at,
                            int from, int to) {
  // A run is closed by the first pixel after it. The loop goes one step past `to` so that a run
  // reaching the end closes too, and `i <= to` keeps that step from reading a pixel. A run from 10
  // to 13 closes at i = 14 and gives (10 + 13) / 2 = 11.
  std::vector<int> centres;
  int start = -1;
  for (int i = from; i <= to + 1; ++i) {
    const bool on = i <= to && (alongRow ? page.Pixel(i, at) : page.Pixel(at, i)) == ColorTable[colour];
    if (on && start < 0) start = i;
    if (!on && start >= 0) {
      centres.push_back((start + i - 1) / 2);
      start = -1;
    }
  }
  return centres;
}

// The x axis has no ticks at its ends: from -110 to 270 by 10 there are 39, none at -120 or 280.
// Every second one carries a number, -100 to 260 by 20, which makes 19 less the one at 0.
TEST_F(ShapesTest, ComparisonAxesHaveTheirTicksNumbersAndTitles) {
  SetPlotArea(50, 973, 50, 687);
  SetWorldWindow(-120, 280, 0, 20);
  SetFont("Courier", 10, 0);
  SetTextBackground(LightGray);  // makes the text boxes visible
  SetTextAlign(1, 1);
  DrawXAxis("(UT-24.00) in min", Black, Black, 0, 0, -120, 280, 10, 3.0);
  DrawYAxis("Solar Parallax in arcsec", Blue, Black, 0, 0, 0, 20, 1, 2.1);
  EXPECT_EQ(TextAlignH, 1);
  EXPECT_EQ(TextAlignV, 1);

  const int axisRow = 687, tick = 10;  // 10 pixel ticks on a page 1024 wide
  std::vector<int> expectedTicks;
  for (int t = -110; t <= 270; t += 10) expectedTicks.push_back(WorldToPixelX(t));
  EXPECT_EQ(expectedTicks.size(), 39u);
  EXPECT_EQ(RunCentres(page, Black, true, axisRow + tick - 1, 40, 990), expectedTicks);
  EXPECT_TRUE(RunCentres(page, Black, true, axisRow + tick, 40, 990).empty());

  // Number boxes under every second tick, none at 0, centred on their tick.
  const std::vector<int> labels = RunCentres(page, LightGray, true, axisRow + tick + CharHeight + 1, 0, 1023);
  ASSERT_EQ(labels.size(), 18u);
  std::vector<int> expectedLabels;
  for (int t = -100; t <= 260; t += 20) {
    if (t != 0) expectedLabels.push_back(WorldToPixelX(t));
  }
  for (std::size_t i = 0; i < labels.size(); ++i) EXPECT_NEAR(labels[i], expectedLabels[i], 1) << i;

  // Y ticks at 0 .. 19, to the left of the axis; numbers 2 .. 18 in 5 characters.
  const int axisColumn = WorldToPixelX(0);
  std::vector<int> yTicks = RunCentres(page, Blue, false, axisColumn - tick, 40, 700);
  std::vector<int> expectedY;
  for (int v = 19; v >= 0; --v) expectedY.push_back(WorldToPixelY(v));
  EXPECT_EQ(yTicks, expectedY);
  const int labelRight = axisColumn - 2 * tick;
  const std::vector<int> yLabels = RunCentres(page, LightGray, false, labelRight - 1, 100, 680);
  ASSERT_EQ(yLabels.size(), 9u);
  for (std::size_t i = 0; i < yLabels.size(); ++i)
    EXPECT_NEAR(yLabels[i], WorldToPixelY(18 - 2.0 * i), 1) << i;
  const TBox firstLabel = FindColour(page, LightGray, 0, WorldToPixelY(18) - 3, labelRight + 5,
                                     WorldToPixelY(18) + 3);
  EXPECT_EQ(firstLabel.Right, labelRight - 1);
  EXPECT_EQ(firstLabel.Right - firstLabel.Left + 1, 5 * CharWidth);

  // The x title ends at the axis's end, below the numbers.
  const TBox title = FindColour(page, LightGray, 600, axisRow + 2 * tick + 2 * CharHeight, 1023,
                                axisRow + 2 * tick + 3 * CharHeight - 1);
  EXPECT_EQ(title.Right, 972);
  EXPECT_EQ(title.Top, axisRow + 2 * tick + 2 * CharHeight);
}

// Ticks 10 pixels long would cross rows 690 to 696. The y axis ends at row 687, so its line cannot
// disturb that scan.
TEST_F(ShapesTest, AxisWithoutAStepDrawsItsLineOnly) {
  SetPlotArea(50, 973, 50, 687);
  SetWorldWindow(-120, 280, 0, 20);
  DrawXAxis("t", Black, Black, 0, 0, -120, 280, 0, 3.0);
  DrawYAxis("v", Black, Black, 0, 0, 0, 20, -1, 2.1);
  EXPECT_TRUE(FindColour(page, Black, 0, 690, 1023, 700).Empty());  // no ticks below the axis
  EXPECT_FALSE(FindColour(page, Black, 60, 687, 960, 687).Empty());
}

class TitleScreenTest : public PageTest {
 protected:
  std::string Write(const std::vector<std::string>& lines) {
    const std::string name = testing::TempDir() + "title.txt";
    std::ofstream file(name);
    for (const std::string& line : lines) file << line << "\n";
    return name;
  }
  // Works on Linux only. The iterator's own descriptor is counted too, which adds the same to each
  // result, so only a comparison of two calls means something.
  static int OpenFiles() {
    return static_cast<int>(std::distance(std::filesystem::directory_iterator("/proc/self/fd"),
                                          std::filesystem::directory_iterator()));
  }
  // The text boxes (text and box both light grey) within rows top .. bottom.
  TBox Band(int top, int bottom) { return FindColour(page, LightGray, 0, top, PageWidth - 1, bottom); }
};

TEST_F(TitleScreenTest, HeadingVersionAndLeftAlignedRest) {
  SetTextBackground(LightGray);
  SetFont("Courier", 16, 1);
  const int h16 = CharHeight;
  // Measures in the font set at the time of the call, so it must run before the change to size 12.
  const auto width16 = [](const char* text) { return Canvas->TextWidth(text); };
  const int subtitleWidth = width16("subtitle");
  SetFont("Courier", 12, 0);
  const int h12 = CharHeight;
  const int versionWidth = Canvas->TextWidth("(Version: 2012-07-17)");
  const int line3Width = Canvas->TextWidth("line 3");
  const int files = OpenFiles();

  ShowTitleScreen(Write({"meridell"}), "Courier", "2012-07-17", LightGray);
  const TBox one = Band(0, PageHeight - 1);
  EXPECT_EQ(one.Top, h16);
  EXPECT_EQ(one.Bottom, 2 * h16 - 1);
  EXPECT_NEAR((one.Left + one.Right) / 2, MaxX() / 2, 1);
  EXPECT_EQ(CharHeight, h16);  // left in the heading's font and alignment
  EXPECT_EQ(TextAlignH, 1);
  EXPECT_EQ(OpenFiles(), files);

  ClearScreen();
  ShowTitleScreen(Write({"meridell", "subtitle"}), "Courier", "2012-07-17", LightGray);
  EXPECT_EQ(Band(0, PageHeight - 1).Bottom, 3 * h16 + h12 - 1);
  const TBox subtitle = Band(2 * h16, 3 * h16 - 1);
  EXPECT_EQ(subtitle.Right - subtitle.Left + 1, subtitleWidth);
  const TBox version = Band(3 * h16, 3 * h16 + h12 - 1);
  EXPECT_EQ(version.Right - version.Left + 1, versionWidth);
  EXPECT_NEAR((version.Left + version.Right) / 2, MaxX() / 2, 1);
  EXPECT_EQ(CharHeight, h12);
  EXPECT_EQ(TextAlignH, 0);
  EXPECT_EQ(TextAlignV, 0);

  ClearScreen();
  ShowTitleScreen(Write({"a", "b", "line 3", "line 4", "line 5"}), "Courier", "v", LightGray);
  for (int i = 3; i <= 5; ++i) {
    const TBox line = Band(3 * h16 + (i - 2) * h12, 3 * h16 + (i - 1) * h12 - 1);
    EXPECT_EQ(line.Left, 0) << "line " << i;
    EXPECT_EQ(line.Right + 1, line3Width) << "line " << i;
    EXPECT_EQ(line.Count, line3Width * h12) << "line " << i;
  }
  EXPECT_EQ(Band(0, PageHeight - 1).Bottom, 3 * h16 + 4 * h12 - 1);
  EXPECT_EQ(OpenFiles(), files);
}

TEST_F(TitleScreenTest, Latin1TitleReadsLikeItsUtf8) {
  SetTextBackground(LightGray);
  ShowTitleScreen(Write({"Caf\u00E9 \u00B1", "x"}), "Courier", "v", Black);
  // A deep copy, so that clearing and redrawing the page cannot change the picture kept for
  // comparison.
  const QImage utf8 = page.Image().copy();
  ClearScreen();
  // 0xE9 followed by a space is not valid UTF-8, so the pictures match only if these bytes are
  // read as single-byte characters.
  ShowTitleScreen(Write({"Caf\xE9 \xB1", "x"}), "Courier", "v", Black);  // saved as Windows-1252
  EXPECT_EQ(page.Image(), utf8);
}

TEST_F(TitleScreenTest, MissingFileDrawsNothing) {
  SetTextBackground(LightGray);
  ShowTitleScreen(testing::TempDir() + "no-such-title.txt", "Courier", "v", Black);
  ShowTitleScreen("", "Courier", "v", Black);
  EXPECT_TRUE(FindColour(page, LightGray).Empty());
}

// On Linux a directory can be opened for reading, so a successful open alone would not tell it
// from a file.
TEST(FileIsReadable, ReadOnlyYesEmptyMissingAndDirectoryNo) {
  const std::string name = testing::TempDir() + "readonly.txt";
  std::ofstream(name) << "x";
  ::chmod(name.c_str(), 0444);
  EXPECT_TRUE(FileIsReadable(name));
  EXPECT_FALSE(FileIsReadable(""));
  EXPECT_FALSE(FileIsReadable(testing::TempDir() + "missing.txt"));
  EXPECT_FALSE(FileIsReadable(testing::TempDir()));
  // Left behind, the read-only file would make an ordinary user's next run fail to write it.
  std::remove(name.c_str());
}

}  // namespace
