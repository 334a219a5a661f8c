/*
 * Checks the page graphics layer: colour table, grey pictures, fonts, number formatting, and how
 * text is cut, wrapped, aligned and drawn. Most tests draw on an in-memory canvas and read its
 * pixels back, deriving expected text boxes from the canvas's own text measurements. The two
 * palette tests build a page and attach the graphics to it themselves, while the text tests get
 * theirs from the fixture. The colour table and text settings are globals that outlive a test, so
 * the check of their untouched state has to come first.
 */
#include "graphics/Graph.h"

#include <QFont>
#include <QFontInfo>
#include <QImage>

#include <gtest/gtest.h>

#include <cmath>
#include <string>
#include <vector>

#include "page_fixture.h"
#include "platform/Canvas.h"

namespace {

platform::ColorValue Rgb(int r, int g, int b) {
  // Red goes in the lowest byte, so Rgb(252, 40, 40) is 0x2828FC. Nothing is masked: each part
  // must lie in 0 to 255.
  return static_cast<platform::ColorValue>(r | (g << 8) | (b << 16));
}

// Runs first in this binary: nothing has touched the colour table yet.
TEST(ColourTable, StartsZeroAndIsFilledByInitPalette) {
  EXPECT_EQ(TextBackground, 0);
  EXPECT_EQ(FrameIndex, 0);
  EXPECT_EQ(ColorTable[15], 0u);
  platform::Canvas page(PageWidth, PageHeight);
  StartPageGraphics(page);
  EXPECT_EQ(ColorTable[15], Rgb(255, 255, 255));
  EXPECT_EQ(GifPalette[15].Red, 255);
  EXPECT_EQ(GifPalette[15].Green, 255);
  EXPECT_EQ(GifPalette[15].Blue, 255);
  // Index 31 would repeat index 15 (31 % 16), yet it keeps 252: the full 255 white belongs to
  // index 15, while index 16 does repeat index 0.
  EXPECT_EQ(ColorTable[31], Rgb(252, 252, 252));
  EXPECT_EQ(ColorTable[16], ColorTable[0]);
  EXPECT_EQ(ColorTable[12], Rgb(252, 40, 40));
  EXPECT_EQ(ColorTable[LightRed], Rgb(252, 40, 40));
  EXPECT_EQ(GifPalette[12].Red, 252);
  EXPECT_EQ(GifPalette[12].Blue, 40);
  EXPECT_EQ(ColorTable[Yellow], Rgb(252, 252, 72));
  EXPECT_EQ(TextBackground, 15);
  EXPECT_EQ(page.Pixel(0, 0), Rgb(255, 255, 255));
  // The canvas is a local of this test, so an empty link replaces it before it is destroyed.
  AttachWindow(TWindowLink{});
}

// A photograph on a page: the ramp's greys in colour indices 16 to 254 until InitPalette puts
// the table back; the picture one shape, painted again exactly and, scaled, smoothly.
TEST(GreyPicture, TheRampsGreysAsOneShapeAndThePaletteBack) {
  platform::Canvas page(PageWidth, PageHeight);
  StartPageGraphics(page);
  UseGreyRamp();
  EXPECT_EQ(ColorTable[GreyFirst], Rgb(0, 0, 0));
  EXPECT_EQ(ColorTable[GreyLast], Rgb(255, 255, 255));
  // Halfway along the ramp: (135 - 16) / 238 * 255 = 127.5, rounded up to 128.
  EXPECT_EQ(ColorTable[135], Rgb(128, 128, 128));
  EXPECT_EQ(GifPalette[135].Green, 128);
  EXPECT_EQ(ColorTable[LightRed], Rgb(252, 40, 40));  // the named colours stay
  ClearScreen();
  std::vector<unsigned char> grey(40 * 30);
  // Each row runs from 0 to 39 * 6 = 234 in steps of 6, which fits a byte.
  for (std::size_t i = 0; i < grey.size(); ++i) grey[i] = static_cast<unsigned char>(i % 40 * 6);  // across
  PutGreyPicture(100, 50, 40, 30, grey);
  ASSERT_EQ(page.Shapes().size(), 2u);  // the page cleared, the picture
  for (const auto& [x, y] : {std::pair{0, 0}, {39, 0}, {13, 17}, {39, 29}}) {
    const unsigned char g = grey[static_cast<std::size_t>(y) * 40 + x];
    // Two roundings: the grey goes to one of the ramp's 239 levels and back to 0 to 255. For x =
    // 13, 78 becomes level 73 (72.8), which shows as 78 (78.2).
    const int level = static_cast<int>(std::lround(std::lround(g * 238 / 255.0) * 255 / 238.0));
    EXPECT_EQ(page.Pixel(100 + x, 50 + y), Rgb(level, level, level)) << x << " " << y;
  }
  platform::Canvas again(PageWidth, PageHeight);
  again.Replay(page.Shapes());
  EXPECT_EQ(again.Image(), page.Image());
  const std::string sharp = testing::TempDir() + "grey_picture.png";
  page.SaveSharpPng(sharp, 2);
  const QImage twice(QString::fromStdString(sharp));
  ASSERT_EQ(twice.width(), 2 * PageWidth);
  // Pixel (113, 67) covers 226 to 227 by 134 to 135 at double size. Smoothing mixes in
  // neighbouring columns 6 greys apart, hence the tolerance.
  EXPECT_NEAR(qGray(twice.pixel(2 * (100 + 13) + 1, 2 * (50 + 17) + 1)), qGray(page.Image().pixel(113, 67)), 4);
  // Just outside the picture's corner at (100, 50): smoothing must not bleed into the page.
  EXPECT_EQ(twice.pixel(2 * 99, 2 * 49), qRgb(255, 255, 255));
  InitPalette();
  EXPECT_EQ(ColorTable[GreyFirst], ColorTable[0]);
  EXPECT_EQ(ColorTable[135], ColorTable[135 % 16]);
  AttachWindow(TWindowLink{});
}

TEST(Fonts, CourierIsARealMonospacedFaceAtPointsTimes96Over72) {
  QFont courier("Courier");
  // Qt silently substitutes a family it cannot find; QFontInfo reports the face really used.
  EXPECT_TRUE(QFontInfo(courier).family().startsWith("Nimbus Mono PS"))
      << QFontInfo(courier).family().toStdString();
  // 10 * 96 / 72 = 13.3 gives 13, and 16 points give 21.3, so 21.
  EXPECT_EQ(platform::PixelSizeForPoints(10), 13);
  EXPECT_EQ(platform::PixelSizeForPoints(12), 16);
  EXPECT_EQ(platform::PixelSizeForPoints(16), 21);
}

struct FormatCase {
  // The format's whole part is a width and its decimal digit the number of decimals. With
  // decimals, the point and a sign column are added: 2.1 gives 2 + 1 + 2 = 5 characters. Without
  // them the width is the total, and longer numbers overflow it uncut.
  double value, format;
  const char* text;
};

TEST(FormatNumber, WidthAndDecimalsCode) {
  // Halves go to the even neighbour: 2.5 gives 2, but 3.5 gives 4.
  const FormatCase cases[] = {
      {0.5, 1.6, " 0.500000"},  {2.0, 2.1, "  2.0"},    {20.0, 3.0, " 20"},
      {-120.0, 3.0, "-120"},    {2.5, 3.0, "  2"},      {3.5, 3.0, "  4"},
      {123456.0, 1.0, "123456"}, {-0.25, 1.6, "-0.250000"}, {8.794, 1.2, " 8.79"},
      {12.345678, 1.6, "12.345678"}, {-0.0, 1.2, " 0.00"},
      {-0.4, 3.0, "  0"}, {-0.5, 3.0, "  0"}, {-0.6, 3.0, " -1"},  // rounded to 0: no sign
  };
  for (const FormatCase& c : cases) {
    EXPECT_EQ(FormatNumber(c.value, c.format), c.text) << c.value << " in " << c.format;
  }
}

TEST(ProgramName, FileNameWithoutDirectoryAndLastExtension) {
  EXPECT_EQ(ProgramNameFromPath("/usr/bin/meridell"), "meridell");
  // The dot in ".local" belongs to a directory and must not be taken for the start of an
  // extension.
  EXPECT_EQ(ProgramNameFromPath("/home/x/.local/bin/meridell"), "meridell");
  EXPECT_EQ(ProgramNameFromPath("/opt/a.b.exe"), "a.b");
  EXPECT_EQ(ProgramNameFromPath("transit.obs.exe"), "transit.obs");
}

using TextTest = PageTest;

struct AlignCase {
  // Code 0 puts the point at the box's left or bottom edge, 1 at its middle, 2 at its right or top
  // edge.
  std::uint8_t h, v;
  // Expected top-left corner of the text's box, from the point (x, y) and the box size.
  int (*left)(int x, int w);
  int (*top)(int y, int h);
};

TEST_F(TextTest, TextsTooWideAreShortenedOrWrappedToTheWidth) {
  SetFont("Courier", 12, 0);
  const int w = Canvas->TextWidth("x");  // a monospaced face
  EXPECT_EQ(FittedText("short", 10 * w), "short");
  const std::string cut = FittedText("S\u00E3o Paulo Observat\u00F3rio", 10 * w);
  EXPECT_EQ(cut, "S\u00E3o Paulo\u2026");  // nine whole letters and the ellipsis
  EXPECT_LE(Canvas->TextWidth(cut), 10 * w);
  // The first line fills the 20 columns exactly; the second stops at 19 because " line" would make
  // 24.
  const std::vector<std::string> lines = WrappedText("the table ends after line 12, before the line fit", 20 * w);
  ASSERT_EQ(lines.size(), 3u);
  EXPECT_EQ(lines[0], "the table ends after");
  EXPECT_EQ(lines[1], "line 12, before the");
  EXPECT_EQ(lines[2], "line fit");
  for (const std::string& line : lines) EXPECT_LE(Canvas->TextWidth(line), 20 * w);
  // A word with no blank to break at is cut like a fitted text. The ellipsis is one column but
  // three UTF-8 bytes, so size() is 12.
  EXPECT_EQ(WrappedText("/a/very/long/path/that/has/no/blank", 10 * w).front().size(), 12u);  // 9 + "…"
}

TEST_F(TextTest, AlignmentPlacesTheBoxAroundThePoint) {
  const AlignCase cases[] = {
      {0, 0, [](int x, int) { return x; }, [](int y, int h) { return y - h; }},
      {1, 1, [](int x, int w) { return x - w / 2; }, [](int y, int h) { return y - h / 2; }},
      {2, 2, [](int x, int w) { return x - w; }, [](int y, int) { return y; }},
  };
  SetTextBackground(Yellow);  // makes the box visible
  for (const AlignCase& c : cases) {
    ClearScreen();
    SetTextAlign(c.h, c.v);
    WriteTextAt(300, 200, "Te xt", Black);
    const int w = Canvas->TextWidth("Te xt"), h = Canvas->TextHeight("Te xt");
    const TBox box = FindColour(page, Yellow);
    EXPECT_EQ(box.Left, c.left(300, w)) << int(c.h);
    EXPECT_EQ(box.Top, c.top(200, h)) << int(c.v);
    // The box's edges are inclusive, hence the + 1.
    EXPECT_EQ(box.Right - box.Left + 1, w);
    EXPECT_EQ(box.Bottom - box.Top + 1, h);
  }
}

TEST_F(TextTest, TextIsDrawnWithoutAntialiasingInItsColour) {
  SetFont("Courier", 12, 1);
  WriteTextAt(100, 100, "Quartz \u00B1 0.53", LightRed);
  const int w = Canvas->TextWidth("Quartz \u00B1 0.53"), h = CharHeight;
  int red = 0;
  for (int y = 100 - h; y < 100; ++y) {
    for (int x = 100; x < 100 + w; ++x) {
      const auto c = page.Pixel(x, y);
      // A blended edge pixel would match neither colour.
      ASSERT_TRUE(c == ColorTable[White] || c == ColorTable[LightRed]) << x << "," << y;
      red += c == ColorTable[LightRed];
    }
  }
  // A blank page would pass the loop above, so some ink is required.
  EXPECT_GT(red, 50);
  // The plus-minus sign is one character of the monospaced face, not a byte pair.
  EXPECT_EQ(Canvas->TextWidth("\u00B1"), Canvas->TextWidth("x"));
}

TEST_F(TextTest, BoldOnlyForExactlyOne) {
  const auto inkOf = [this](int bold) {
    ClearScreen();
    SetFont("Courier", 12, bold);
    WriteTextAt(10, 100, "TTTT", Black);
    return FindColour(page, Black).Count;
  };
  const int regular = inkOf(0);
  EXPECT_EQ(inkOf(2), regular);
  EXPECT_GT(inkOf(1), regular);
  // A size other than the one used above, so stale character measures would show.
  SetFont("Courier", 16, 1);
  EXPECT_EQ(CharHeight, Canvas->TextHeight("T"));
  EXPECT_EQ(CharWidth, Canvas->TextWidth("T"));
}

TEST_F(TextTest, BlanksEraseABoxAndTheBrushIsPutBack) {
  Canvas->SetBrushColor(ColorTable[Red]);
  Canvas->FillRect(0, 0, 400, 300);
  // Set after the fill, to a colour and state that drawing the blanks would not leave behind by
  // itself.
  Canvas->SetBrushColor(0x123456);
  Canvas->SetBrushSolid(false);
  SetFont("Courier", 10, 0);
  WriteTextAt(20, 100, std::string(10, ' '), Black);
  // The search stays inside the red area, since the page around it can be white too.
  const TBox white = FindColour(page, White, 0, 0, 399, 299);
  EXPECT_EQ(white.Left, 20);
  EXPECT_EQ(white.Right, 20 + 10 * CharWidth - 1);
  EXPECT_EQ(white.Bottom, 99);
  EXPECT_EQ(white.Bottom - white.Top + 1, CharHeight);
  // A full count means no red pixel is left inside the box.
  EXPECT_EQ(white.Count, 10 * CharWidth * CharHeight);
  EXPECT_EQ(Canvas->BrushColor(), 0x123456u);
  EXPECT_FALSE(Canvas->BrushSolid());
}

TEST_F(TextTest, ClearScreenAndExtent) {
  // On a blue page, any pixel that ClearScreen missed lowers the white count.
  Canvas->SetBrushColor(ColorTable[Blue]);
  Canvas->FillRect(0, 0, PageWidth, PageHeight);
  ClearScreen();
  EXPECT_EQ(FindColour(page, White).Count, PageWidth * PageHeight);
  EXPECT_EQ(Canvas->BrushColor(), ColorTable[Blue]);  // put back after the fill
  EXPECT_EQ(MaxX(), PageWidth - 1);
  EXPECT_EQ(MaxY(), PageHeight - 1);
}

}  // namespace
