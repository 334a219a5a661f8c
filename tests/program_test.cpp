// The whole program driven through its real window and prompt: tables entered, pages
// stepped by keys, pause, new input, saved pictures.
#include <QApplication>
#include <QElapsedTimer>
#include <QImage>
#include <QMessageBox>
#include <QMimeData>
#include <QUrl>
#include <QTimer>
#include <QtTest/QTest>

#include <gtest/gtest.h>

#include <cstring>

#include <unistd.h>

#include <deque>
#include <filesystem>
#include <fstream>
#include <memory>
#include <optional>

#include "analysis/Control.h"
#include "analysis/PictureRun.h"
#include "analysis/Precise.h"
#include "analysis/Sites.h"
#include "graphics/Graph.h"
#include "graphics/World.h"
#include "measure/SiteOptions.h"
#include "simulate/Pictures.h"
#include "shell/Eingabe.h"
#include "shell/FensterGraf.h"
#include "program_window.h"
#include "table_files.h"

namespace fs = std::filesystem;

namespace {

struct TPromptSeen {
  std::string Prompt, Proposed, Reason;
  bool ClockAsleep = false;  // when it was answered
};

// An answer that drops this file on the prompt instead of typing.
const std::string DropPrefix = "\x01drop:";

class ProgramTest : public ::testing::Test {
 protected:
  static void SetUpTestSuite() {
    // The program runs in a directory of its own: the proposed tables are there, and
    // pictures are saved there.
    workDir = TProgramWindow::FreshFolder("meridell-run");
    for (const char* name : {"tableofVenuspositions.txt", "tableofVenuspositionsSDO.txt",
                             "2004/2004_Greenwich.txt", "2004/2004_CapeTown.txt"})
      fs::copy_file(fs::path(EXAMPLES_DIR) / name, workDir / fs::path(name).filename());
    fs::copy_file(fs::path(TEST_DATA_DIR) / "wrong_layout.txt", workDir / "wrong_layout.txt");

    program.Create();
    window = program.Window.get();
    answerer = std::make_unique<QTimer>();
    QObject::connect(answerer.get(), &QTimer::timeout, Answer);
    answerer->start(5);
    window->ShowMaximized();
  }
  static void TearDownTestSuite() {
    answerer.reset();
    program.Destroy();
  }

  // Answers an open prompt with the next answer (nullopt: Enter on the proposal) and
  // closes an error box, noting its text.
  static void Answer() {
    QWidget* modal = QApplication::activeModalWidget();
    if (modal == EingabeDialog && EingabeDialog->isVisible()) {
      // A prompt may be left open a while, as a user would, before it is answered.
      if (!promptOpen.isValid()) promptOpen.start();
      if (promptOpen.elapsed() < lingerMs) return;
      promptOpen.invalidate();
      prompts.push_back({EingabeDialog->Label1.text().toStdString(),
                         EingabeDialog->Edit.text().toStdString(),
                         EingabeDialog->Reason.isVisible() ? EingabeDialog->Reason.text().toStdString() : "",
                         window->Timer().Asleep()});
      std::optional<std::string> answer;
      if (answers.empty()) {
        ADD_FAILURE() << "unexpected prompt " << prompts.back().Prompt;
      } else {
        answer = answers.front();
        answers.pop_front();
      }
      if (answer && answer->starts_with(DropPrefix)) {
        DropFile(QString::fromStdString(answer->substr(DropPrefix.size())));
        answer.reset();
      }
      if (answer) {
        EingabeDialog->Edit.selectAll();
        QTest::keyClicks(&EingabeDialog->Edit, QString::fromStdString(*answer));
        if (answer->empty()) EingabeDialog->Edit.clear();
      }
      QTest::keyClick(&EingabeDialog->Edit, Qt::Key_Return);
    } else if (auto* box = qobject_cast<QMessageBox*>(modal)) {
      errors.push_back(box->text().toStdString());
      box->accept();
    }
  }

  // A file manager's drop of one file on the prompt's edit field.
  static void DropFile(const QString& path) {
    QMimeData data;
    data.setUrls({QUrl::fromLocalFile(path)});
    const QPoint at = EingabeDialog->Edit.rect().center();
    QDragEnterEvent enter(at, Qt::CopyAction, &data, Qt::LeftButton, Qt::NoModifier);
    QApplication::sendEvent(&EingabeDialog->Edit, &enter);
    QDropEvent drop(at, Qt::CopyAction, &data, Qt::LeftButton, Qt::NoModifier);
    QApplication::sendEvent(&EingabeDialog->Edit, &drop);
  }

  static bool WaitFor(const std::function<bool()>& condition) {
    return QTest::qWaitFor(condition, 20000);
  }
  // Answers the prompts of a new input and waits for its first page.
  static void NewInput(std::deque<std::optional<std::string>> replies, bool pressEsc = true) {
    answers = std::move(replies);
    prompts.clear();
    if (pressEsc) QTest::keyClick(window, Qt::Key_Escape);
    ASSERT_TRUE(WaitFor([] { return !KeyWaiting(); }));
    ASSERT_TRUE(WaitFor([] { return answers.empty() && Started && !Aborted && PageDone; }));
  }
  // Presses a key and waits until the step procedure has taken it.
  static void Press(char key) {
    QTest::keyClick(window, key);
    ASSERT_TRUE(WaitFor([] { return !KeyWaiting(); }));
    QTest::qWait(5);
  }
  static platform::Canvas& Surface() { return window->GrafikBMP(); }
  static int Count(int colour, int left, int top, int right, int bottom) {
    int n = 0;
    for (int y = top; y <= bottom; ++y)
      for (int x = left; x <= right; ++x) n += Surface().Pixel(x, y) == ColorTable[colour];
    return n;
  }

  static fs::path workDir;
  static TProgramWindow program;
  static TGrundfenster* window;
  static std::unique_ptr<QTimer> answerer;
  static std::deque<std::optional<std::string>> answers;
  static std::vector<TPromptSeen> prompts;
  static std::vector<std::string> errors;
  static QElapsedTimer promptOpen;
  static qint64 lingerMs;
};
fs::path ProgramTest::workDir;
TProgramWindow ProgramTest::program;
TGrundfenster* ProgramTest::window = nullptr;
std::unique_ptr<QTimer> ProgramTest::answerer;
std::deque<std::optional<std::string>> ProgramTest::answers;
std::vector<TPromptSeen> ProgramTest::prompts;
std::vector<std::string> ProgramTest::errors;
QElapsedTimer ProgramTest::promptOpen;
qint64 ProgramTest::lingerMs = 0;

TEST_F(ProgramTest, TwoSitesPagesFollowOnePerKey) {
  NewInput({std::nullopt, std::nullopt}, false);  // Enter twice on the proposed names
  ASSERT_EQ(prompts.size(), 2u);
  EXPECT_EQ(prompts[0].Prompt, "table 1");
  EXPECT_EQ(prompts[0].Proposed, "tableofVenuspositions.txt");
  EXPECT_EQ(prompts[1].Prompt, "table 2 (if 2 sites else empty string)");
  EXPECT_EQ(prompts[1].Proposed, "tableofVenuspositionsSDO.txt");
  EXPECT_EQ(SiteCount, 2);

  // The first site's page came without a key: the upper half disk of 2012, the contact
  // disks on the fitted track, the help lines at the bottom.
  EXPECT_EQ(PageState, 1);
  EXPECT_EQ(Surface().Pixel(5, 500), ColorTable[Yellow]);  // 2012: the upper half disk
  EXPECT_NE(Surface().Pixel(5, 10), ColorTable[Yellow]);
  EXPECT_EQ(Count(Yellow, 0, 520, 1023, 767), 0);
  const TTeilnehmer& site = Sites[1];
  for (const double t : {site.T1, site.T2, site.T3, site.T4}) {
    EXPECT_EQ(Surface().Pixel(WorldToPixelX(site.SlopeX * t + site.InterceptX),
                              WorldToPixelY(site.SlopeY * t + site.InterceptY)),
              ColorTable[LightRed]);
  }
  EXPECT_GT(Count(LightRed, 0, 730, 400, 767), 50);  // help lines
  // Texts in their rows and columns: "line fit:" at column 350, nothing there two rows up.
  SetFont("Courier", 12, 0);
  const int b = 511, h = CharHeight;
  EXPECT_GT(Count(Black, 350, b + 5 * h, 440, b + 6 * h - 1), 20);
  EXPECT_EQ(Count(Black, 350, b + 3 * h, 440, b + 4 * h - 1), 0);
  EXPECT_GT(Count(Black, 700, b + 3 * h, 900, b + 4 * h - 1), 20);

  Press('x');
  EXPECT_EQ(PageState, 2);  // the satellite's page
  Press(' ');
  EXPECT_EQ(PageState, 3);  // the comparison
  SetFont("Courier", 12, 1);
  EXPECT_GT(Count(LightRed, 600, 3 * CharHeight, 1023, 4 * CharHeight - 1), 30);  // 1st estimate
  EXPECT_GT(Count(Magenta, 600, 7 * CharHeight, 1023, 8 * CharHeight - 1), 30);  // joint fit
  EXPECT_EQ(Count(Magenta, 0, 8 * CharHeight, 1023, 9 * CharHeight - 1), 0);  // noisy: no note
  EXPECT_GT(Count(Blue, 50, 100, 973, 687), 10);      // matched measurements
  EXPECT_EQ(window->windowTitle().toStdString(), "MaunaKea / SDO \u2014 comparison");
  Press('\r');  // the joint fit of both: its estimate in magenta at the top, a strip per site
  EXPECT_EQ(PageState, 3);
  EXPECT_EQ(window->windowTitle().toStdString(), "MaunaKea / SDO \u2014 joint fit");
  EXPECT_GT(Count(Magenta, 0, 0, 1023, 50), 100);
  EXPECT_GT(Count(LightRed, 470, 90, 1010, 300), 50);  // x residuals
  EXPECT_GT(Count(Blue, 470, 90, 1010, 300), 50);      // y residuals
  Press(' ');
  EXPECT_EQ(PageState, 1);  // the first site again
  EXPECT_EQ(window->windowTitle().toStdString(), "MaunaKea / SDO \u2014 site 1: MaunaKea");
}

TEST_F(ProgramTest, LeftShowsThePageBefore) {
  Press(' ');  // site 2
  Press(' ');  // the comparison
  QTest::keyClick(window, Qt::Key_Left);
  ASSERT_TRUE(QTest::qWaitFor([] { return !KeyWaiting(); }, 20000));
  QTest::qWait(5);
  EXPECT_EQ(window->windowTitle().toStdString(), "MaunaKea / SDO \u2014 site 2: SDO");
  EXPECT_EQ(PageState, 2);
  for (const auto key : {Qt::Key_Backspace, Qt::Key_PageUp}) {
    QTest::keyClick(window, key);
    ASSERT_TRUE(QTest::qWaitFor([] { return !KeyWaiting(); }, 20000));
    QTest::qWait(5);
  }
  // Back past site 1 to the last page, the joint fit's; then on to site 1 again.
  EXPECT_EQ(window->windowTitle().toStdString(), "MaunaKea / SDO \u2014 joint fit");
  Press(' ');
  EXPECT_EQ(window->windowTitle().toStdString(), "MaunaKea / SDO \u2014 site 1: MaunaKea");
}

TEST_F(ProgramTest, SavingWritesThePageWithoutTheFirstHelpLine) {
  const QImage before = Surface().Image().copy(0, 0, 1024, 768);
  Press('s');
  EXPECT_EQ(SaveCounter, 1);
  const std::string name = ProgramName + "01.gif";
  ASSERT_TRUE(fs::exists(name)) << name;
  EXPECT_EQ(PageState, 2);  // and the next page follows

  SetFont("Courier", 10, 0);
  QImage expected = before;
  const int helpWidth = static_cast<int>(std::strlen(HelpLine1)) * CharWidth;
  for (int y = 767 - 25 - CharHeight; y < 767 - 25; ++y)
    for (int x = 0; x < helpWidth; ++x) expected.setPixel(x, y, qRgb(255, 255, 255));
  QImage saved(QString::fromStdString(name), "GIF");
  ASSERT_EQ(saved.size(), QSize(1024, 768));
  int differing = 0;
  for (int y = 0; y < 768; ++y)
    for (int x = 0; x < 1024; ++x) differing += saved.pixel(x, y) != expected.pixel(x, y);
  EXPECT_EQ(differing, 0);
  if (differing != 0) expected.save("expected-save.png");
  // The second help line stays in the picture.
  int red = 0;
  for (int y = 767 - 25; y < 767 - 25 + CharHeight; ++y)
    for (int x = 0; x < 300; ++x) red += saved.pixel(x, y) == qRgb(252, 40, 40);
  EXPECT_GT(red, 30);
}

TEST(PictureName, TwoDigitsThenThePlainNumber) {
  EXPECT_EQ(PictureName(1), ProgramName + "01.gif");
  EXPECT_EQ(PictureName(10), ProgramName + "10.gif");
  EXPECT_EQ(PictureName(99), ProgramName + "99.gif");
  EXPECT_EQ(PictureName(100), ProgramName + "100.gif");
}

TEST_F(ProgramTest, AFailedSaveIsShownAndTheProgramGoesOn) {
  // The current folder vanishes: nothing can be created in it.
  fs::create_directory(workDir / "gone");
  fs::current_path(workDir / "gone");
  fs::remove(workDir / "gone");
  errors.clear();
  const int state = PageState;
  QTest::keyClick(window, 's');
  ASSERT_TRUE(WaitFor([] { return !errors.empty(); }));
  fs::current_path(workDir);
  EXPECT_NE(errors[0].find(ProgramName + "02.gif"), std::string::npos) << errors[0];
  EXPECT_EQ(SaveCounter, 2);
  EXPECT_EQ(PageState, state);  // no page was drawn
  EXPECT_EQ(Grundfenster->Note(), "");
  Press('x');
  EXPECT_NE(PageState, state);  // the next key steps on
  Press('s');
  EXPECT_TRUE(fs::exists(ProgramName + "03.gif"));
}

TEST_F(ProgramTest, SavesNeverOverwriteAndShowWhereThePictureWent) {
  std::ofstream(workDir / (ProgramName + "41.gif")) << "an earlier run's picture";
  SetupDone = false;  // as at a new start of the program in this folder
  NewInput({std::nullopt, std::nullopt});
  Press('s');
  EXPECT_TRUE(fs::exists(ProgramName + "42.gif"));  // after the highest already there
  EXPECT_EQ(Grundfenster->Note(), "saved " + (workDir / (ProgramName + "42.gif")).string() + " ");
  std::ofstream(workDir / (ProgramName + "43.gif")) << "another";  // meanwhile, from elsewhere
  Press('s');
  EXPECT_TRUE(fs::exists(ProgramName + "44.gif"));  // 43 is taken
  std::ifstream kept(workDir / (ProgramName + "43.gif"));
  EXPECT_EQ(std::string(std::istreambuf_iterator<char>(kept), {}), "another");
  Press('x');
  EXPECT_EQ(Grundfenster->Note(), "");  // until the next page
}

TEST_F(ProgramTest, NotesStandInPlaceOfTheFirstHelpLineAndEShowsTheWait) {
  NewInput({std::nullopt, std::nullopt});
  Press('e');
  EXPECT_EQ(Grundfenster->Note(), "waiting for a key is on: each page waits for the next key ");
  EXPECT_TRUE(PageDone);
  Press('s');
  // Over the first help line only: from the page's left edge as wide as that line, on its row;
  // the comparison's axis label at the right of that row stays in view.
  SetFont("Courier", 10, 0);
  const QRect help(0, PageMaxY - 25 - CharHeight, static_cast<int>(std::string_view(HelpLine1).size()) * CharWidth,
                   CharHeight);
  EXPECT_EQ(Grundfenster->NoteBox(), help);
  EXPECT_LT(help.right(), 800);
  Press('x');
}

TEST_F(ProgramTest, FCyclesTheFreedTermsAndDrawsThePageOnScreenAgain) {
  NewInput({std::nullopt, std::nullopt});
  const TFitOptions given = FitOptions;
  for (int k = 0; k < 3; ++k) Press('x');  // the joint fit's page
  ASSERT_EQ(window->windowTitle().toStdString(), "MaunaKea / SDO \u2014 joint fit");
  Press('f');
  EXPECT_TRUE(FitOptions.Joint.auto_terms);
  EXPECT_EQ(window->windowTitle().toStdString(), "MaunaKea / SDO \u2014 joint fit");  // the same page
  EXPECT_NE(Grundfenster->Note().find("fit: --free auto"), std::string::npos) << Grundfenster->Note();
  Press('f');
  EXPECT_FALSE(FitOptions.Joint.auto_terms);
  EXPECT_NE(Grundfenster->Note().find("fit: --free none"), std::string::npos) << Grundfenster->Note();
  Press('x');
  EXPECT_EQ(window->windowTitle().toStdString(), "MaunaKea / SDO \u2014 site 1: MaunaKea");
  FitOptions = given;
}

TEST_F(ProgramTest, PauseDropsTheNextKeyAndEscOnlyEndsIt) {
  const int state = PageState;
  Press('p');
  EXPECT_TRUE(Paused);
  EXPECT_EQ(Grundfenster->Note(), "paused: the next key goes on (and does nothing else) ");
  const int paused = PageState;
  EXPECT_NE(paused, state);  // p draws the next page, then pauses
  Press('x');
  EXPECT_FALSE(Paused);
  EXPECT_EQ(Grundfenster->Note(), "");
  EXPECT_EQ(PageState, paused);  // that key only ended the pause
  Press('x');
  EXPECT_NE(PageState, paused);

  Press('p');
  prompts.clear();
  Press('\x1b');
  EXPECT_FALSE(Paused);
  EXPECT_TRUE(prompts.empty());  // Esc while paused starts nothing
}

TEST_F(ProgramTest, OneSiteKeepsItsPageAndNamesAreProposedAgain) {
  NewInput({std::nullopt, ""});
  ASSERT_EQ(prompts.size(), 2u);
  EXPECT_EQ(prompts[0].Proposed, "tableofVenuspositions.txt");
  EXPECT_EQ(prompts[1].Proposed, "tableofVenuspositionsSDO.txt");
  EXPECT_EQ(SiteCount, 1);
  EXPECT_EQ(PageState, 1);
  Press('x');
  Press('x');
  EXPECT_EQ(PageState, 1);
  EXPECT_EQ(Surface().Pixel(511, 300), ColorTable[Yellow]);

  NewInput({std::nullopt, std::nullopt});
  EXPECT_EQ(prompts[1].Proposed, "");  // the name entered last
}

TEST_F(ProgramTest, UnreadableNamesAreAskedForAgainWithTheReason) {
  NewInput({"2004_Greenwich.txt", "missing.txt", "2004_CapeTown.txt"});
  ASSERT_EQ(prompts.size(), 3u);
  EXPECT_EQ(prompts[1].Reason, "");
  EXPECT_EQ(prompts[2].Prompt, "table 2 (if 2 sites else empty string)");
  EXPECT_EQ(prompts[2].Proposed, "missing.txt");
  EXPECT_EQ(prompts[2].Reason, "cannot open \"missing.txt\": No such file or directory (looked in " +
                                   workDir.string() + ")");
  EXPECT_FALSE(Is2012);
  // 2004: the lower half disk, its centre on the picture's top row.
  EXPECT_EQ(Surface().Pixel(5, 10), ColorTable[Yellow]);
  EXPECT_NE(Surface().Pixel(5, 500), ColorTable[Yellow]);
  Press('x');
  Press('x');
  EXPECT_EQ(PageState, 3);  // the comparison page of 2004
}

TEST_F(ProgramTest, AWrongLayoutShowsTheMessageOnEveryKey) {
  NewInput({"tableofVenuspositions.txt", "wrong_layout.txt"});
  EXPECT_TRUE(BadFormat);
  EXPECT_EQ(TableProblem, "table 2 (wrong_layout.txt): line 2 has no word \"position\"");
  SetFont("Courier", 12, 0);
  EXPECT_GT(Count(LightRed, 100, 100 - CharHeight, 600, 99), 50);
  EXPECT_GT(Count(LightRed, 100, 100, 600, 99 + CharHeight), 50);
  EXPECT_GT(Count(LightRed, 0, 730, 400, 767), 50);  // the help lines name Esc
  const QImage shown = Surface().Image().copy(0, 0, 1024, 768);
  Press('x');
  EXPECT_TRUE(PageDone);
  const QImage again = Surface().Image().copy(0, 0, 1024, 768);
  EXPECT_EQ(again, shown);  // the same message on every key
  if (again != shown) {
    shown.save("message-first.png");
    again.save("message-again.png");
  }
}

TEST_F(ProgramTest, ATableThatCannotBeUsedIsShownWithWhereAndTheHelpLines) {
  TTableText still;
  still.SiteLine = "site:\tStill\tplace:\ta\tb\t1\te\t1\tn\t";
  still.SummaryLine = "line fit\tx\t\tn\tfit\t0\t0.5\t0\t0.1\t";
  still.Observations.push_back("3\t22\t40\t0\t\tabc\t0.75\t-80\t");  // x read as 0
  WriteTable(still, "still.txt");
  fs::copy_file(fs::path(testing::TempDir()) / "still.txt", workDir / "still.txt",
                fs::copy_options::overwrite_existing);
  errors.clear();
  NewInput({"still.txt", ""});
  EXPECT_TRUE(errors.empty());  // no message box: the page says it
  EXPECT_EQ(TableProblem, "table 1 (still.txt): line 15: the track of site \"Still\" does not move: "
                          "both slopes of its line fit are 0");
  SetFont("Courier", 12, 0);
  EXPECT_GT(Count(LightRed, 100, 100 - CharHeight, 900, 99), 50);               // the problem
  EXPECT_GT(Count(LightRed, 100, 100, 900, 99 + CharHeight), 50);  // its warning
  EXPECT_GT(Count(LightRed, 0, 730, 400, 767), 50);                             // the help lines
  Press('x');
  EXPECT_TRUE(PageDone);
  EXPECT_FALSE(TableProblem.empty());

  NewInput({"tableofVenuspositions.txt", ""});
  EXPECT_TRUE(TableProblem.empty());
  EXPECT_TRUE(Is2012);
}

TEST_F(ProgramTest, TablesGivenAtTheStartNeedNoPrompt) {
  StartWithTables({"2004_Greenwich.txt", "2004_CapeTown.txt"});
  NewInput({});
  EXPECT_TRUE(prompts.empty());
  EXPECT_FALSE(Is2012);
  EXPECT_EQ(SiteCount, 2);
  // Esc brings the prompts again, proposing those names.
  NewInput({std::nullopt, std::nullopt});
  ASSERT_EQ(prompts.size(), 2u);
  EXPECT_EQ(prompts[0].Proposed, "2004_Greenwich.txt");
  EXPECT_EQ(prompts[1].Proposed, "2004_CapeTown.txt");

  // A name that cannot be read brings the prompt at once, saying why.
  StartWithTables({"typo.txt"});
  NewInput({"tableofVenuspositions.txt", ""});
  ASSERT_EQ(prompts.size(), 2u);
  EXPECT_EQ(prompts[0].Proposed, "typo.txt");
  EXPECT_NE(prompts[0].Reason.find("cannot open \"typo.txt\": No such file or directory"), std::string::npos)
      << prompts[0].Reason;
}

TEST_F(ProgramTest, EscAfterARunOfManyTablesOffersThemAllAndEnterKeepsThem) {
  std::vector<std::string> names;
  for (int k = 1; k <= 10; ++k) {
    names.push_back("many" + std::to_string(k) + ".txt");
    fs::copy_file(workDir / (k % 2 ? "tableofVenuspositions.txt" : "tableofVenuspositionsSDO.txt"),
                  workDir / names.back(), fs::copy_options::overwrite_existing);
  }
  StartWithTables(names);
  NewInput({});
  ASSERT_EQ(TableCount(), 10);
  NewInput({std::nullopt});  // Esc, then Enter on the proposal
  ASSERT_EQ(prompts.size(), 1u);
  EXPECT_NE(prompts[0].Prompt.find("10 tables"), std::string::npos) << prompts[0].Prompt;
  EXPECT_EQ(prompts[0].Proposed.find("\"many1.txt\" \"many2.txt\""), 0u) << prompts[0].Proposed;
  EXPECT_EQ(TableCount(), 10);
  EXPECT_EQ(TableName(10), "many10.txt");
  EXPECT_TRUE(TableProblem.empty()) << TableProblem;
  // A name typed instead is table 1's, and the second prompt follows.
  NewInput({"2004_Greenwich.txt", "2004_CapeTown.txt"});
  ASSERT_EQ(prompts.size(), 2u);
  EXPECT_EQ(TableCount(), 2);
  EXPECT_EQ(Table1Name, "2004_Greenwich.txt");
  // Two tables: the prompts propose them one by one, as ever.
  NewInput({std::nullopt, std::nullopt});
  ASSERT_EQ(prompts.size(), 2u);
  EXPECT_EQ(prompts[0].Proposed, "2004_Greenwich.txt");
}

TEST_F(ProgramTest, AWaitingPromptLetsTheClockSleep) {
  IdleProc = AnalysisIdle;  // as the program sets it
  lingerMs = 60;
  NewInput({std::nullopt, std::nullopt});
  lingerMs = 0;
  IdleProc = [] { return false; };
  window->Timer().Wake();
  ASSERT_EQ(prompts.size(), 2u);
  EXPECT_TRUE(prompts[0].ClockAsleep);
  EXPECT_TRUE(prompts[1].ClockAsleep);
  EXPECT_EQ(SiteCount, 2);  // and the run went on once they were answered
}

TEST_F(ProgramTest, AQuotedOrPastedNameIsTakenAsTheFileItNames) {
  const std::string path = (workDir / "2004_CapeTown.txt").string();
  NewInput({"  \"file://" + path + "\" ", ""});
  EXPECT_EQ(Table1Name, path);
  EXPECT_TRUE(TableProblem.empty()) << TableProblem;
  EXPECT_FALSE(Is2012);
}

TEST_F(ProgramTest, MoreThanTwoTablesShowEverySiteTheComparisonAndTheJointFit) {
  fs::copy_file(fs::path(EXAMPLES_DIR) / "2012_SidingSpring.txt", workDir / "2012_SidingSpring.txt",
                fs::copy_options::overwrite_existing);
  StartWithTables({"tableofVenuspositions.txt", "tableofVenuspositionsSDO.txt", "2012_SidingSpring.txt"});
  NewInput({});
  EXPECT_TRUE(prompts.empty());
  ASSERT_TRUE(TableProblem.empty()) << TableProblem;
  const std::string run = "MaunaKea / SDO / SidingSpring \u2014 ";
  EXPECT_EQ(window->windowTitle().toStdString(), run + "site 1: MaunaKea");
  for (const char* page : {"site 2: SDO", "site 3: SidingSpring", "comparison", "joint fit", "site 1: MaunaKea"}) {
    Press('x');
    EXPECT_EQ(window->windowTitle().toStdString(), run + page);
  }
  Press('x');
  Press('x');  // the third site's page: drawn in site 2's place, and site 2 back afterwards
  EXPECT_EQ(Count(Yellow, 0, 0, 1023, 510) > 100000, true);
  EXPECT_EQ(Sites[2].Name, "SDO");
  Press('x');  // the comparison is of tables 1 and 2
  EXPECT_EQ(window->windowTitle().toStdString(), run + "comparison");
  Press('x');  // the joint fit of all three: a strip each
  EXPECT_GT(Count(Magenta, 0, 0, 1023, 50), 100);
  SetFont("Courier", 10, 1);
  for (const int top : {118, 118 + 99, 118 + 2 * 99}) EXPECT_GT(Count(Black, 8, top, 300, top + CharHeight), 20) << top;
}

TEST_F(ProgramTest, AContactTimingFileGivesItsPage) {
  fs::copy_file(fs::path(EXAMPLES_DIR) / "contacts2012.csv", workDir / "contacts2012.csv",
                fs::copy_options::overwrite_existing);
  NewInput({"contacts2012.csv", ""});
  ASSERT_TRUE(TableProblem.empty()) << TableProblem;
  EXPECT_EQ(window->windowTitle().toStdString(), "contacts2012.csv \u2014 contact timings");
  EXPECT_GT(Count(Magenta, 0, 0, 1023, 50), 100);  // the estimate
  for (const int colour : {LightRed, Green, Blue, Magenta}) EXPECT_GT(Count(colour, 110, 120, 994, 667), 20);
  Press('x');  // the only page, again
  EXPECT_EQ(window->windowTitle().toStdString(), "contacts2012.csv \u2014 contact timings");
  // A timing file beside a table: one run takes one kind.
  NewInput({"contacts2012.csv", "tableofVenuspositions.txt"});
  EXPECT_NE(TableProblem.find("table 2 (tableofVenuspositions.txt): holds no contact timings"), std::string::npos)
      << TableProblem;
}

TEST_F(ProgramTest, DroppingAFileOnThePromptFillsInItsPath) {
  const std::string path = (workDir / "2004_CapeTown.txt").string();
  NewInput({DropPrefix + path, ""});
  EXPECT_EQ(Table1Name, path);
  EXPECT_FALSE(Is2012);
}

TEST_F(ProgramTest, WarningsOfATableShowOnItsPage) {
  TTableText text;
  text.Observations.push_back("3\t22\t40\t0\t\tabc\t0.75\t-80\t");
  WriteTable(text, "warned.txt");
  fs::copy_file(fs::path(testing::TempDir()) / "warned.txt", workDir / "warned.txt",
                fs::copy_options::overwrite_existing);
  NewInput({"warned.txt", ""});
  SetFont("Courier", 12, 0);
  const int row = 511 + 9 * CharHeight;  // under the texts
  EXPECT_GT(Count(LightRed, 0, row - CharHeight, 900, row - 1), 50);
  NewInput({"tableofVenuspositions.txt", ""});
  EXPECT_EQ(Count(LightRed, 0, row - CharHeight, 900, row - 1), 0);  // none without warnings
  // What the template allows (times from UT, line 15 fitted) is a note in grey, not a warning.
  TTableText normal;
  normal.SummaryLine = "line fit";
  normal.Observations = {"1\t22\t30\t0\t\t-0.57\t0.76\t\t", "2\t22\t35\t0\t\t-0.55\t0.75\t\t"};
  WriteTable(normal, "normal.txt");
  fs::copy_file(fs::path(testing::TempDir()) / "normal.txt", workDir / "normal.txt", fs::copy_options::overwrite_existing);
  NewInput({"normal.txt", ""});
  EXPECT_EQ(Count(LightRed, 0, row - CharHeight, 900, row - 1), 0);
  EXPECT_GT(Count(DarkGray, 0, row - CharHeight, 900, row - 1), 50);
}

// ---- Pictures opened instead of a table ----

// Practice pictures of Mauna Kea (north 20 degrees from up) in `folder`, and a file that is no
// picture beside them; the number of pictures.
std::size_t PracticePictures(const fs::path& folder, bool satellite = false) {
  simulate::PictureRequest request;
  request.site.name = "MaunaKea";
  request.site.satellite = satellite;
  request.site.east_longitude_deg = satellite ? 0 : -155.4681;
  request.site.latitude_deg = satellite ? 0 : 19.8207;
  request.site.height_m = satellite ? 0 : 4205;
  request.step_min = 80;
  request.width_px = request.height_px = 300;
  request.sun_diameter_px = 260;
  request.blur_fwhm_px = 2;
  request.north_deg = 20;
  request.format = satellite ? "fits" : "png";
  std::string error;
  const std::vector<simulate::PictureTruth> truths = simulate::WritePictures(request, folder.string(), true, error);
  EXPECT_FALSE(truths.empty()) << error;
  std::ofstream(folder / "20120606_020000.jpg") << "not a picture";
  return truths.size() + 1;
}

// How many pixels of a part of the page are greys of a picture.
int GreyPixels(int left, int top, int right, int bottom) {
  int n = 0;
  for (int y = top; y <= bottom; ++y) {
    for (int x = left; x <= right; ++x) {
      const platform::ColorValue c = Grundfenster->GrafikBMP().Pixel(x, y);
      n += c != ColorTable[White] && c != ColorTable[Black] && (c & 0xFF) == ((c >> 8) & 0xFF) && (c & 0xFF) == (c >> 16);
    }
  }
  return n;
}

TEST_F(ProgramTest, PicturesGivenAtTheStartShowACheckPageEachThenTheTablesPage) {
  const std::size_t pictures = PracticePictures(workDir / "sun");
  PictureOptions = {};
  std::string error;
  const char* argv[] = {"meridell", "--longitude", "-155.4681", "--latitude", "19.8207", "--height", "4205", "--north", "20"};
  for (int i = 1; i < 9; ++i) {
    ASSERT_EQ(measure::ReadSiteOption(9, const_cast<char**>(argv), i, PictureOptions, error), measure::SiteOptionRead::Read);
  }
  StartWithTables({"sun"});
  NewInput({});
  EXPECT_TRUE(prompts.empty());  // the site came from the command line
  ASSERT_TRUE(TableProblem.empty()) << TableProblem;
  ASSERT_EQ(CheckPictures.size(), pictures);
  ASSERT_EQ(RunPages.size(), pictures + 1);
  EXPECT_EQ(RunPages.back().Kind, TPageKind::Site);
  // The table made in the current folder, named after the folder, is the run's table.
  EXPECT_EQ(Table1Name, "sun.txt");
  EXPECT_TRUE(fs::exists(workDir / "sun.txt"));
  EXPECT_EQ(Sites[1].Count, static_cast<int>(pictures) - 1);
  EXPECT_EQ(Sites[1].Name, "sun");

  // The first check page: the picture in greys, the limb fitted in green, the planet in blue.
  EXPECT_NE(window->windowTitle().toStdString().find("picture 1 of " + std::to_string(pictures)), std::string::npos)
      << window->windowTitle().toStdString();
  EXPECT_GT(GreyPixels(362, 20, 662, 320), 50000);
  EXPECT_GT(Count(LightGreen, 362, 20, 662, 320), 300);
  EXPECT_GT(Count(LightBlue, 362, 20, 662, 320), 10);
  EXPECT_GT(Count(LightRed, 0, 730, 400, 767), 50);  // the help lines
  // Saved as any page: the picture's greys in the GIF's colour table.
  const QImage shown = Surface().Image().copy(0, 0, PageWidth, PageHeight).convertToFormat(QImage::Format_RGB32);
  Press('s');
  const QImage saved = QImage(QString::fromStdString(PictureName(SaveCounter))).convertToFormat(QImage::Format_RGB32);
  ASSERT_FALSE(saved.isNull());
  for (const auto& [x, y] : {std::pair{512, 170}, {400, 60}, {620, 300}}) EXPECT_EQ(saved.pixel(x, y), shown.pixel(x, y)) << x << " " << y;
  for (std::size_t k = 2; k < pictures; ++k) Press('x');
  // The last picture is no picture at all: its page says why, in red.
  EXPECT_EQ(CheckPictures.back().path, "sun/20120606_020000.jpg");
  EXPECT_GT(Count(LightRed, 0, 20, 1023, 60), 50);
  EXPECT_EQ(GreyPixels(0, 0, 1023, 700), 0);
  Press('x');  // the site page of the table made, in the colours of every page
  EXPECT_EQ(window->windowTitle().toStdString(), "sun \u2014 site 1: sun");
  EXPECT_EQ(ColorTable[GreyFirst], ColorTable[0]);
  int otherColours = 0;
  for (int y = 0; y < 768; ++y) {
    for (int x = 0; x < 1024; ++x)
      otherColours += std::find(ColorTable.begin(), ColorTable.begin() + 16, Surface().Pixel(x, y)) == ColorTable.begin() + 16;
  }
  EXPECT_EQ(otherColours, 0);
  Press('x');  // round again: the table's page, not the pictures'
  EXPECT_EQ(window->windowTitle().toStdString(), "sun \u2014 site 1: sun");
  Press('\b');  // the page before: the last picture's
  EXPECT_NE(window->windowTitle().toStdString().find("20120606_020000.jpg"), std::string::npos);

  // Esc proposes the table made: Enter takes it without measuring again.
  NewInput({std::nullopt, ""});
  ASSERT_EQ(prompts.size(), 2u);
  EXPECT_EQ(prompts[0].Proposed, "sun.txt");
  EXPECT_EQ(RunPages.size(), 1u);
  // The same pictures again: a table of a new name, never over the one there.
  StartWithTables({"sun"});
  NewInput({});
  EXPECT_EQ(Table1Name, "sun-2.txt");
  PictureOptions = {};
}

TEST_F(ProgramTest, PicturesInAPromptAskForTheSite) {
  PictureOptions = {};
  if (!fs::exists(workDir / "sun")) PracticePictures(workDir / "sun");
  // The folder dropped on the first prompt; the site asked for, a wrong answer told why.
  NewInput({DropPrefix + (workDir / "sun").string(), "", "19.8207", "-155.4681 19.8207 4205"});
  ASSERT_EQ(prompts.size(), 4u);
  EXPECT_EQ(prompts[2].Prompt.find("site of the pictures"), 0u) << prompts[2].Prompt;
  EXPECT_NE(prompts[3].Reason.find("three numbers"), std::string::npos) << prompts[3].Reason;
  ASSERT_TRUE(TableProblem.empty()) << TableProblem;
  EXPECT_NEAR(Sites[1].Longitude * 180 / 3.14159265358979, -155.4681, 1e-3);
  EXPECT_EQ(Sites[1].Count, static_cast<int>(CheckPictures.size()) - 1);  // oriented by the track
  // Satellite pictures say so in their headers: no site asked for.
  PracticePictures(workDir / "sdo", true);
  NewInput({"sdo", "tableofVenuspositions.txt"});
  ASSERT_EQ(prompts.size(), 2u);
  ASSERT_TRUE(TableProblem.empty()) << TableProblem;
  EXPECT_TRUE(Sites[1].IsSatellite);
  EXPECT_EQ(RunPages.size(), CheckPictures.size() + 4);  // two sites, the comparison, the joint fit
}

TEST_F(ProgramTest, PicturesThatGiveNoRowShowTheirCheckPagesAlone) {
  fs::create_directories(workDir / "dark");
  std::ofstream(workDir / "dark" / "20120606_010000.png") << "not a picture";
  std::ofstream(workDir / "dark" / "20120606_011000.fits") << "SIMPLE  =";
  NewInput({"dark", "", "-155.4681 19.8207"});
  ASSERT_TRUE(TableProblem.empty()) << TableProblem;
  ASSERT_EQ(RunPages.size(), 2u);
  EXPECT_FALSE(fs::exists(workDir / "dark.txt"));
  EXPECT_NE(window->windowTitle().toStdString().find("dark"), std::string::npos);
  Press('x');
  Press('x');  // round among the two
  EXPECT_NE(window->windowTitle().toStdString().find("picture 1 of 2"), std::string::npos)
      << window->windowTitle().toStdString();
  // A folder without pictures is asked for again, with the reason.
  fs::create_directories(workDir / "empty");
  NewInput({"empty", "tableofVenuspositions.txt", ""});
  ASSERT_EQ(prompts.size(), 3u);
  EXPECT_NE(prompts[1].Reason.find("no pictures in the folder"), std::string::npos) << prompts[1].Reason;
}

// ---- The clock sleeps while nothing can happen; the course of the program stays the same ----

struct TStepState {
  int PageState, SaveCounter;
  bool Paused, PageDone, Started, Aborted;
  std::size_t KeysWaiting;
  std::string Note;
  bool operator==(const TStepState&) const = default;
};
std::vector<TStepState> Trace;

TStepState StateNow() {
  return {PageState, SaveCounter, Paused, PageDone, Started, Aborted, KeyBuffer.size(), Grundfenster->Note()};
}

// The step procedure, noting every tick after which the program's state differs.
void TracedStep() {
  StepAnalysis();
  if (Trace.empty() || !(Trace.back() == StateNow())) Trace.push_back(StateNow());
}

TEST_F(ProgramTest, TheClockSleepsWhileIdleAndTheCourseStaysTheSame) {
  const auto run = [](bool sleeping) {
    IdleProc = sleeping ? AnalysisIdle : [] { return false; };
    NewInput({"tableofVenuspositions.txt", "tableofVenuspositionsSDO.txt"});
    fs::remove(workDir / (ProgramName + "90.gif"));  // both runs save the same picture
    SaveCounter = 89;
    Trace.clear();
    StepProc = TracedStep;
    for (const char key : std::string("xxxpyexs")) Press(key);
    NewInput({"tableofVenuspositions.txt", ""});  // one site
    for (const char key : std::string("xexep")) Press(key);
    Press('\x1b');  // while paused: only ends the pause
    Press('x');
    QTest::qWait(20);
    const bool asleep = window->Timer().Asleep();
    StepProc = StepAnalysis;
    IdleProc = [] { return false; };
    window->Timer().Wake();
    return std::make_pair(Trace, asleep);
  };
  const auto [awake, neverSlept] = run(false);
  const auto [sleeping, slept] = run(true);
  EXPECT_FALSE(neverSlept);
  EXPECT_TRUE(slept);  // a page waits for a key: the clock stands still
  EXPECT_GT(awake.size(), 10u);
  ASSERT_EQ(sleeping.size(), awake.size());
  for (std::size_t i = 0; i < awake.size(); ++i) {
    EXPECT_TRUE(sleeping[i] == awake[i]) << "step " << i << ": page " << sleeping[i].PageState << " against "
                                         << awake[i].PageState << ", keys " << sleeping[i].KeysWaiting
                                         << " against " << awake[i].KeysWaiting << ", note \""
                                         << sleeping[i].Note << "\" against \"" << awake[i].Note << "\"";
  }
}

// Last but one: it sets the program up again in another folder.
TEST_F(ProgramTest, TheExampleTablesAreProposedOnlyWhereTheyAre) {
  const std::int32_t saved = SaveCounter;
  const fs::path empty = TProgramWindow::FreshFolder("meridell-empty");
  SetUpAnalysis();
  EXPECT_EQ(Table1Name, "");
  EXPECT_EQ(Table2Name, "");
  fs::current_path(workDir);
  SetUpAnalysis();
  EXPECT_EQ(Table1Name, "tableofVenuspositions.txt");
  EXPECT_EQ(Table2Name, "tableofVenuspositionsSDO.txt");
  SaveCounter = saved;
}

TEST_F(ProgramTest, ANewInputWaitsForTheActiveWindow) {
  // Esc taken while the main window is not active: the input waits for the window.
  QWidget other;
  other.show();
  other.activateWindow();
  QApplication::setActiveWindow(&other);
  ASSERT_TRUE(WaitFor([] { return !MainWindowActive(); }));
  prompts.clear();
  answers = {std::nullopt, std::nullopt};
  KeyBuffer = "\x1b";
  ASSERT_TRUE(WaitFor([] { return !KeyWaiting(); }));
  QTest::qWait(50);
  EXPECT_TRUE(Aborted);
  EXPECT_TRUE(prompts.empty());
  other.hide();
  QApplication::setActiveWindow(window);
  ASSERT_TRUE(WaitFor([] { return answers.empty() && !Aborted && PageDone; }));
  EXPECT_EQ(prompts.size(), 2u);
}

}  // namespace
