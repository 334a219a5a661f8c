// The page on a screen of another size than the page's (the screen comes from the test's
// platform settings): shown whole, scaled and centred, and itself, like every saved picture,
// exactly as drawn for 1024 x 768.
#include <QApplication>
#include <QImage>
#include <QScreen>
#include <QTimer>
#include <QtTest/QTest>

#include <gtest/gtest.h>

#include <algorithm>
#include <cmath>
#include <cstring>
#include <map>
#include <filesystem>
#include <memory>

#include "analysis/Control.h"
#include "analysis/Sites.h"
#include "graphics/Graph.h"
#include "graphics/Shapes.h"
#include "shell/Eingabe.h"
#include "shell/FensterGraf.h"
#include "shell/View.h"
#include "page_view_check.h"
#include "program_window.h"

namespace fs = std::filesystem;

namespace {

const QSize Page(PageWidth, PageHeight);

class ViewTest : public ::testing::Test {
 protected:
  static void SetUpTestSuite() {
    TProgramWindow::FreshFolder("meridell-view");
    program.Create();
    window = program.Window.get();
    StartWithTables({std::string(EXAMPLES_DIR) + "/tableofVenuspositions.txt",
                     std::string(EXAMPLES_DIR) + "/tableofVenuspositionsSDO.txt"});
    window->ShowMaximized();
    ASSERT_TRUE(QTest::qWaitFor([] { return Started && PageDone; }, 20000));
  }
  static void TearDownTestSuite() { program.Destroy(); }
  static void Press(char key) {
    QTest::keyClick(window, key);
    ASSERT_TRUE(QTest::qWaitFor([] { return !KeyWaiting(); }, 20000));
    QTest::qWait(5);
  }
  static QImage PageImage() { return window->GrafikBMP().Image().copy(QRect(QPoint(0, 0), Page)); }
  static QImage Shown() { return window->grab().toImage().convertToFormat(QImage::Format_RGB32); }

  // `where` in the window's pixels; the picture of the window has the screen's own, which a
  // screen that Qt scales (more dots per inch than 96) has more of.
  static void ExpectWholePage(const QImage& shown, QRect where, bool sitePage = true) {
    EXPECT_EQ(PageViewProblem(shown, Device(where), sitePage), "");
  }
  static QRect Device(QRect where) {
    const qreal ratio = window->devicePixelRatioF();
    return QRect(QPoint(std::lround(where.x() * ratio), std::lround(where.y() * ratio)),
                 QSize(std::lround(where.width() * ratio), std::lround(where.height() * ratio)));
  }

  static TProgramWindow program;
  static TGrundfenster* window;
};
TProgramWindow ViewTest::program;
TGrundfenster* ViewTest::window = nullptr;

TEST_F(ViewTest, FullScreenShowsThePageWholeScaledAndCentred) {
  const QSize screen = QGuiApplication::primaryScreen()->size();
  ASSERT_NE(screen, Page) << "run with a screen of another size";
  EXPECT_EQ(window->size(), screen);
  const QRect where = window->PageOnScreen();
  EXPECT_EQ(where, view::PageRect(Page, screen));
  // The largest 4:3 rectangle: as high as the screen (both screens here are wider than 4:3).
  EXPECT_EQ(where.height(), screen.height());
  EXPECT_NEAR(where.width(), screen.height() * 4 / 3, 1);
  EXPECT_NEAR(where.x(), (screen.width() - where.width()) / 2, 1);
  ExpectWholePage(Shown(), where);
}

TEST_F(ViewTest, SavedPictureIsTheUnscaledPage) {
  SetFont("Courier", 10, 0);
  QImage expected = PageImage();
  const int helpWidth = static_cast<int>(std::strlen(HelpLine1)) * CharWidth;
  for (int y = 767 - 25 - CharHeight; y < 767 - 25; ++y)  // the first help line is erased
    for (int x = 0; x < helpWidth; ++x) expected.setPixel(x, y, qRgb(255, 255, 255));
  Press('s');
  const QImage saved(QString::fromStdString(ProgramName + "01.gif"), "GIF");
  ASSERT_EQ(saved.size(), Page);
  EXPECT_EQ(saved.convertToFormat(QImage::Format_RGB32), expected.convertToFormat(QImage::Format_RGB32));
}

TEST_F(ViewTest, AWindowFollowsItsSizeAndF11SwitchesBack) {
  Press('x');  // the comparison, and the saved picture's note gone
  QTest::keyClick(window, Qt::Key_F11);
  ASSERT_TRUE(QTest::qWaitFor([] { return !window->isFullScreen(); }, 5000));
  EXPECT_FALSE(KeyWaiting());  // F11 is the view's key, not a page's
  window->resize(500, 300);
  ASSERT_TRUE(QTest::qWaitFor([] { return window->size() == QSize(500, 300); }, 5000));
  EXPECT_EQ(window->PageOnScreen(), QRect(50, 0, 400, 300));
  ExpectWholePage(Shown(), window->PageOnScreen(), false);
  window->resize(2048, 1636);  // twice the page, 100 rows to spare: painted anew, finer than its pixels
  ASSERT_TRUE(QTest::qWaitFor([] { return window->size() == QSize(2048, 1636); }, 5000));
  const QRect twice = window->PageOnScreen();
  ASSERT_EQ(twice, QRect(0, 50, 2048, 1536));
  const QImage shown = Shown();
  ExpectWholePage(shown, twice, false);
  EXPECT_GT(FinerThanThePage(shown, Device(twice)), 2000);
  QTest::keyClick(window, Qt::Key_F11);
  ASSERT_TRUE(QTest::qWaitFor([] { return window->isFullScreen(); }, 5000));
}

// Last: it draws the same page once more on a page of its own, as a 1024 x 768 screen would.
TEST_F(ViewTest, ThePageIsDrawnAsOnAPageOfItsOwn) {
  ASSERT_EQ(PageState, 3);
  Press('x');  // the joint fit, after the comparison
  Press('x');  // site 1 again
  ASSERT_EQ(PageState, 1);
  const QImage drawn = PageImage();
  platform::Canvas alone(PageWidth, PageHeight);
  StartPageGraphics(alone);
  SetLineWidth(2);  // as the comparison page left it
  PageCursor = 0;
  ShowNextPage();
  EXPECT_EQ(alone.Image().convertToFormat(QImage::Format_RGB32), drawn.convertToFormat(QImage::Format_RGB32));
}

// Painted again from its shapes, exactly as drawn, the page gives the same pixels; painted
// smoothly at its own size, it differs only at the edges of what was drawn.
TEST_F(ViewTest, TheShapesGiveThePage) {
  const platform::Canvas& surface = window->GrafikBMP();
  ASSERT_TRUE(surface.ShapesComplete());
  platform::Canvas again(surface.Width(), surface.Height());
  again.Replay(surface.Shapes());
  EXPECT_EQ(again.Image().copy(QRect(QPoint(0, 0), Page)).convertToFormat(QImage::Format_RGB32),
            PageImage().convertToFormat(QImage::Format_RGB32));

  const QImage smooth = view::SharpPage(surface.Shapes(), Page, QRect(QPoint(0, 0), Page), 1).convertToFormat(QImage::Format_RGB32);
  const QImage exact = PageImage().convertToFormat(QImage::Format_RGB32);
  int differing = 0, awayFromEdges = 0;
  for (int y = 1; y < PageHeight - 1; ++y) {
    for (int x = 1; x < PageWidth - 1; ++x) {
      if (smooth.pixel(x, y) == exact.pixel(x, y)) continue;
      ++differing;
      // An edge: the exact page changes colour next to this pixel.
      bool edge = false;
      for (int k = 0; k < 9 && !edge; ++k) edge = exact.pixel(x + k % 3 - 1, y + k / 3 - 1) != exact.pixel(x, y);
      awayFromEdges += !edge;
    }
  }
  EXPECT_LT(differing, PageWidth * PageHeight / 20);
  // Antialiased letters are grey where the exact ones have a pixel or none.
  EXPECT_LT(awayFromEdges, differing / 10);
}

// The prompt is drawn as large as the page is on the screen, or as the screen draws text,
// whichever is more: twice its design on a 192-dpi screen whose windows are not scaled
// otherwise, 1.5 times where the page fills 1440 x 1080 pixels.
TEST_F(ViewTest, ThePromptGrowsWithThePageAndTheScreensDotsPerInch) {
  // Qt scales every window itself on a screen it gives more device pixels to a pixel; else
  // the prompt scales itself.
  const qreal ratio = EingabeDialog->devicePixelRatioF();
  const QScreen& screen = *QGuiApplication::primaryScreen();
  const double dpi = screen.logicalDotsPerInch();
  const std::map<std::pair<int, int>, double> scales = {
      {{1920, 1080}, 1.5}, {{2048, 1536}, 2}, {{2560, 1440}, 2}, {{1024, 600}, 1}, {{800, 600}, 1},
      {{1280, 720}, 1}};  // 2560 x 1440 at two device pixels a pixel
  const auto known = scales.find({screen.size().width(), screen.size().height()});
  ASSERT_NE(known, scales.end()) << screen.size().width() << " x " << screen.size().height();
  const double expected = ratio > 1 ? 1 : known->second;
  EXPECT_EQ(EingabeDialog->Scale(), expected);
  std::string text = "tableofVenuspositions.txt";
  QSize size;
  int labelPixels = 0;
  QTimer::singleShot(20, [&] {
    size = EingabeDialog->size();
    labelPixels = EingabeDialog->Label1.font().pixelSize();
    EingabeDialog->OKBtn.click();
  });
  AskString("table 1", text);
  EXPECT_EQ(size.height(), std::lround(167 * expected));
  EXPECT_EQ(labelPixels, std::lround(15 * expected));
  EXPECT_GE(size.width(), std::lround(445 * expected));  // the proposed name's edit field and Browse...
  // On the screen: at least as many device pixels as the screen's dots per inch ask for (Qt
  // reports the dots of a pixel it scales itself).
  EXPECT_GE(size.height() * ratio + 1, 167 * std::max(1.0, dpi * ratio / 96));
}

}  // namespace
