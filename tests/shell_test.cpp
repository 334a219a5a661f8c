/*
 * Drives the main window and its modal prompt with simulated keys and clicks, and checks the key
 * buffer, the prompt's layout and results, the file dialog and the program's repeated ticks. The
 * tests share one window and one prompt, also reached through the globals Grundfenster and
 * EingabeDialog, while the key buffer and the tick procedures are reset for each test. AskString
 * returns only after the prompt closes, so what should happen inside it is scheduled beforehand
 * with WhenModalOpens. Paths that end the program run in a child process.
 */
#include <QApplication>
#include <QComboBox>
#include <QFileDialog>
#include <QLineEdit>
#include <QMessageBox>
#include <QTimer>
#include <QtTest/QTest>

#include <gtest/gtest.h>

#include <atomic>
#include <chrono>
#include <cstdlib>
#include <filesystem>
#include <fstream>
#include <functional>
#include <memory>
#include <stdexcept>
#include <thread>

#include "graphics/Graph.h"
#include "platform/System.h"
#include "shell/Eingabe.h"
#include "shell/FensterGraf.h"

namespace {

// The main window and the prompt, created once per test binary (the program has one each).
class ShellTest : public ::testing::Test {
 protected:
  // The globals are set before the window is shown, and the wait lets it become active first:
  // simulated input and MainWindowActive depend on which window has the focus.
  static void SetUpTestSuite() {
    window = std::make_unique<TGrundfenster>();
    Grundfenster = window.get();
    dialog = std::make_unique<TEingabeDialog>(window.get());
    EingabeDialog = dialog.get();
    window->ShowMaximized();
    ASSERT_TRUE(QTest::qWaitForWindowActive(window.get()));
  }
  // The prompt goes before the window it was given: a Qt parent deletes its children, and the
  // unique_ptr would then delete the prompt a second time.
  static void TearDownTestSuite() {
    EingabeDialog = nullptr;
    dialog.reset();
    window.reset();
  }
  // Empty procedures keep the ticks idle until a test installs its own.
  void SetUp() override {
    KeyBuffer.clear();
    StartProc = [] {};
    StepProc = [] {};
  }
  void TearDown() override {
    StartProc = [] {};
    StepProc = [] {};
  }
  static std::unique_ptr<TGrundfenster> window;
  static std::unique_ptr<TEingabeDialog> dialog;
};
std::unique_ptr<TGrundfenster> ShellTest::window;
std::unique_ptr<TEingabeDialog> ShellTest::dialog;

// Runs `action` on the prompt (or message box) once it is open.
void WhenModalOpens(std::function<void(QWidget*)> action) {
  // The timer fires inside the modal window's own event loop, so this must be called before the
  // blocking call that opens the window. The action is captured by value because this function has
  // returned by then. A failed ASSERT leaves only the lambda, not the test.
  QTimer::singleShot(20, [action] {
    QWidget* modal = QApplication::activeModalWidget();
    ASSERT_NE(modal, nullptr);
    action(modal);
  });
}

struct KeyCase {
  Qt::Key key;
  Qt::KeyboardModifiers modifiers;
  std::string codes;  // what lands in the buffer
};

// F1 to F12 give their number, and Shift adds 27: Shift+F5 is 5 + 27 = 32 and Shift+F12 is 12 + 27
// = 39 (0x27). Ctrl leaves the code of cursor left as it is.
TEST_F(ShellTest, KeysGiveTheirCodes) {
  const KeyCase cases[] = {
      {Qt::Key_Return, Qt::NoModifier, "\x17"},      // Enter is 23
      {Qt::Key_Left, Qt::NoModifier, "\x0d"},        // cursor left is 13
      {Qt::Key_Left, Qt::ControlModifier, "\x0d"},
      {Qt::Key_Delete, Qt::ShiftModifier, "\x16"},
      {Qt::Key_F1, Qt::NoModifier, "\x01"},
      {Qt::Key_F5, Qt::NoModifier, "\x05"},
      {Qt::Key_F5, Qt::ShiftModifier, "\x20"},       // Shift+F5 is 32
      {Qt::Key_F12, Qt::ShiftModifier, "\x27"},
      {Qt::Key_F5, Qt::ControlModifier, ""},
      {Qt::Key_F5, Qt::AltModifier | Qt::ShiftModifier, ""},
      {Qt::Key_Shift, Qt::ShiftModifier, ""},
      {Qt::Key_Escape, Qt::NoModifier, "\x1b"},
      {Qt::Key_S, Qt::NoModifier, "s"},
  };
  for (const KeyCase& c : cases) {
    KeyBuffer.clear();
    QTest::keyClick(window.get(), c.key, c.modifiers);
    EXPECT_EQ(KeyBuffer, c.codes) << "key " << std::hex << c.key << " modifiers " << c.modifiers;
  }
}

// A full buffer drops the new key instead of the oldest: the first b is lost. NextKey takes from
// the front, which frees one place, and the second b goes to the back.
TEST_F(ShellTest, BufferHoldsAtMost255CodesAndGivesZeroWhenEmpty) {
  EXPECT_EQ(NextKey(), 0);
  EXPECT_FALSE(KeyWaiting());
  for (std::size_t i = 0; i < KeyBufferSize; ++i) QTest::keyClick(window.get(), Qt::Key_A);
  QTest::keyClick(window.get(), Qt::Key_B);
  EXPECT_EQ(KeyBuffer.size(), KeyBufferSize);
  EXPECT_EQ(KeyBuffer.back(), 'a');
  EXPECT_EQ(NextKey(), 'a');
  QTest::keyClick(window.get(), Qt::Key_B);
  EXPECT_EQ(KeyBuffer.back(), 'b');
  KeyBuffer.clear();
  EXPECT_EQ(NextKey(), 0);
  EXPECT_TRUE(KeyBuffer.empty());
}

// EXPECT_EXIT runs its block in a child process. Code 0 means that Ctrl+C ended the program; 3
// would mean that the key press returned. The parent's buffer is untouched by the child. Only its
// first three codes are compared, as Ctrl+Shift+C may add one of its own.
TEST_F(ShellTest, CtrlCEndsTheProgramAtOnceEvenWithCodesWaiting) {
  KeyBuffer = "abc";
  EXPECT_EXIT(
      {
        QTest::keyClick(window.get(), Qt::Key_C, Qt::ControlModifier);
        std::exit(3);
      },
      ::testing::ExitedWithCode(0), "");
  QTest::keyClick(window.get(), Qt::Key_C, Qt::ControlModifier | Qt::ShiftModifier);
  EXPECT_EQ(KeyBuffer.substr(0, 3), "abc");  // still running, and the codes still wait
}

// The arguments are the prompt's width in pixels, the proposed text's length and the previous
// call's edit width. The edit field takes 15 pixels a character: 25 * 15 = 375, and 70 on either
// side makes 515. Length 0 gives a field of 150 in a dialog of 274 + 70 = 344, centred at (344 -
// 150) / 2 = 97.
TEST_F(ShellTest, PromptLayoutFollowsThePreviousCall) {
  // Worked values for a prompt narrower than 274 pixels.
  TPromptLayout a = LayoutPrompt(100, 25, 121);
  EXPECT_EQ(a.Width, 515);
  EXPECT_EQ(a.OkLeft, 115);
  EXPECT_EQ(a.EscLeft, 311);
  EXPECT_EQ(a.EditWidth, 375);
  EXPECT_EQ(a.EditLeft, 70);
  TPromptLayout b = LayoutPrompt(100, 28, a.EditWidth);
  EXPECT_EQ(b.Width, 560);
  EXPECT_EQ(b.OkLeft, 130);
  EXPECT_EQ(b.EscLeft, 341);
  EXPECT_EQ(b.EditWidth, 420);
  EXPECT_EQ(b.EditLeft, 70);
  TPromptLayout c = LayoutPrompt(100, 0, b.EditWidth);
  EXPECT_EQ(c.Width, 344);
  EXPECT_EQ(c.OkLeft, 58);
  EXPECT_EQ(c.EscLeft, 197);
  EXPECT_EQ(c.EditWidth, 150);
  EXPECT_EQ(c.EditLeft, 97);
  // The same text after a wider prompt gives another width.
  EXPECT_NE(LayoutPrompt(100, 10, 121).Width, LayoutPrompt(100, 10, 1000).Width);
  // A prompt wider than 274 sets the width itself: 400 + 70 = 470.
  EXPECT_EQ(LayoutPrompt(400, 0, 121).Width, 470);
}

TEST_F(ShellTest, PromptProposesSelectedTextCentredOverTheWindow) {
  std::string text = "tableofVenuspositions.txt";
  WhenModalOpens([](QWidget* modal) {
    EXPECT_EQ(modal, EingabeDialog);
    EXPECT_EQ(EingabeDialog->windowTitle(), "Eingabe");
    EXPECT_EQ(EingabeDialog->Edit.selectedText(), "tableofVenuspositions.txt");
    EXPECT_FALSE(MainWindowActive());
    const QPoint origin = Grundfenster->mapToGlobal(QPoint(0, 0));
    EXPECT_EQ(EingabeDialog->x(), origin.x() + (Grundfenster->width() - EingabeDialog->width()) / 2);
    EXPECT_EQ(EingabeDialog->y(),
              origin.y() + (Grundfenster->height() - EingabeDialog->height()) / 2);
    QTest::keyClick(&EingabeDialog->Edit, Qt::Key_Return);
  });
  AskString("table 1", text);
  EXPECT_EQ(text, "tableofVenuspositions.txt");
  EXPECT_TRUE(MainWindowActive());  // the main window has the focus back

  // The proposed text is selected in full, so typing replaces it without deleting first.
  WhenModalOpens([](QWidget*) {
    QTest::keyClicks(&EingabeDialog->Edit, "x.txt");
    QTest::keyClick(&EingabeDialog->Edit, Qt::Key_Return);
  });
  AskString("table 1", text);
  EXPECT_EQ(text, "x.txt");

  // An empty text gives an edit field 150 wide; a long prompt widens the dialog.
  const std::string longPrompt(60, 'W');
  std::string empty;
  WhenModalOpens([&longPrompt](QWidget*) {
    EXPECT_EQ(EingabeDialog->Edit.width(), 150);
    const int tw = QFontMetrics(EingabeDialog->Label1.font())
                       .horizontalAdvance(QString::fromStdString(longPrompt));
    EXPECT_EQ(EingabeDialog->width(), tw + 70);
    EingabeDialog->OKBtn.click();
  });
  AskString(longPrompt, empty);
  EXPECT_EQ(empty, "");
}

// Ctrl+O in the prompt, or its Browse... button, opens a file dialog; the file chosen there
// is the prompt's text.
TEST_F(ShellTest, AFileDialogChoosesTheTable) {
  const std::string folder = testing::TempDir() + "browse";
  std::filesystem::create_directories(folder);
  const std::string file = folder + "/chosen.txt";
  std::ofstream(file) << "a table\n";
  for (const bool shortcut : {true, false}) {
    std::string text = "proposed.txt";
    std::string title;
    WhenModalOpens([&](QWidget*) {
      // The file dialog opens inside the prompt's own loop: look for it after a moment.
      QTimer::singleShot(50, [&] {
        auto* files = qobject_cast<QFileDialog*>(QApplication::activeModalWidget());
        if (files == nullptr) {  // no dialog came: say so, and let the prompt go
          ADD_FAILURE() << "no file dialog";
          EingabeDialog->OKBtn.click();
          return;
        }
        title = files->windowTitle().toStdString();
        // The file's name typed into the dialog's own field, and Return.
        auto* name = files->findChild<QLineEdit*>("fileNameEdit");
        // The field is found by its object name in Qt's own widget dialog; a native file dialog
        // would have no such child.
        if (name != nullptr) {
          name->setText(QString::fromStdString(file));
          QTest::keyClick(name, Qt::Key_Return);
        }
        if (files->isVisible()) static_cast<QDialog*>(files)->reject();
        // Delayed so that the file dialog has closed and the prompt receives the Return.
        QTimer::singleShot(20, [] { QTest::keyClick(&EingabeDialog->Edit, Qt::Key_Return); });
      });
      // The file dialog runs within this key press or click, so the timer that answers it has to
      // be set first.
      if (shortcut) {
        QTest::keyClick(&EingabeDialog->Edit, Qt::Key_O, Qt::ControlModifier);
      } else {
        EingabeDialog->BrowseBtn.click();
      }
    });
    AskString("table 1", text);
    EXPECT_NE(title.find("Open"), std::string::npos) << title;
    EXPECT_EQ(std::filesystem::weakly_canonical(text), std::filesystem::weakly_canonical(file)) << text;
  }
}

// The file dialog's last filter chooses a folder (of pictures) instead of a file.
TEST_F(ShellTest, AFileDialogChoosesAFolder) {
  const std::string folder = testing::TempDir() + "browse_folder";
  std::filesystem::create_directories(folder + "/pictures");
  std::string text = "proposed.txt";
  WhenModalOpens([&](QWidget*) {
    QTimer::singleShot(50, [&] {
      auto* files = qobject_cast<QFileDialog*>(QApplication::activeModalWidget());
      if (files == nullptr) {
        ADD_FAILURE() << "no file dialog";
        EingabeDialog->OKBtn.click();
        return;
      }
      const QStringList filters = files->nameFilters();
      EXPECT_TRUE(filters.join(" ").contains("*.fits"));
      // The last filter chosen as a user chooses it, in the dialog's list of filters.
      if (auto* kinds = files->findChild<QComboBox*>("fileTypeCombo")) QTest::keyClick(kinds, Qt::Key_End);
      // The mode must be Directory before the name is entered: in a file mode, Return on a
      // folder's name goes into the folder instead of choosing it.
      EXPECT_EQ(files->fileMode(), QFileDialog::Directory);
      files->setDirectory(QString::fromStdString(folder));
      auto* name = files->findChild<QLineEdit*>("fileNameEdit");
      if (name != nullptr) {
        name->setText("pictures");
        QTest::keyClick(name, Qt::Key_Return);
      }
      if (files->isVisible()) static_cast<QDialog*>(files)->reject();
      QTimer::singleShot(20, [] { QTest::keyClick(&EingabeDialog->Edit, Qt::Key_Return); });
    });
    EingabeDialog->BrowseBtn.click();
  });
  AskString("table 1", text);
  EXPECT_EQ(std::filesystem::weakly_canonical(text), std::filesystem::weakly_canonical(folder + "/pictures")) << text;
}

// Work on another thread: the window's events go on (a timer fires, the note is renewed)
// until it is done.
TEST_F(ShellTest, TheWindowStaysAliveWhileWorkGoesOn) {
  std::atomic<bool> done{false};
  int renewed = 0;
  bool timerFired = false;
  QTimer::singleShot(50, [&] { timerFired = true; });
  std::thread work([&] {
    std::this_thread::sleep_for(std::chrono::milliseconds(350));
    done = true;
  });
  KeepWindowAlive([&] { return done.load(); }, [&] { ++renewed; });
  work.join();
  EXPECT_TRUE(timerFired);
  EXPECT_GE(renewed, 3);
  renewed = 0;
  KeepWindowAlive([] { return true; }, [&] { ++renewed; });  // done already: at once
  EXPECT_EQ(renewed, 0);
}

TEST(PathFromInput, OnlyTheNameStays) {
  setenv("HOME", "/home/observer", 1);
  const std::pair<const char*, const char*> cases[] = {
      {"  table.txt  ", "table.txt"},
      {"\"/data/my table.txt\"", "/data/my table.txt"},
      {"'table.txt'", "table.txt"},
      {" \"file:///data/my%20table.txt\" ", "/data/my table.txt"},
      {"file://localhost/data/t.txt", "/data/t.txt"},
      {"~/transit/t.txt", "/home/observer/transit/t.txt"},
      {"a~/b.txt", "a~/b.txt"},
      {"\"", "\""},
      {"", ""},
  };
  for (const auto& [typed, path] : cases) EXPECT_EQ(platform::PathFromInput(typed), path) << typed;
}

// Code 3 would mean that AskString returned to its caller after Escape or the button.
TEST_F(ShellTest, CancellingThePromptEndsTheProgram) {
  std::string text = "a";
  EXPECT_EXIT(
      {
        WhenModalOpens([](QWidget*) { QTest::keyClick(&EingabeDialog->Edit, Qt::Key_Escape); });
        AskString("table 1", text);
        std::exit(3);
      },
      ::testing::ExitedWithCode(0), "");
  EXPECT_EXIT(
      {
        WhenModalOpens([](QWidget*) { EingabeDialog->EscBtn.click(); });
        AskString("table 1", text);
        std::exit(3);
      },
      ::testing::ExitedWithCode(0), "");
}

// A start procedure as the program's: it starts nothing while the main window is not active.
int StartsEntered = 0, StartsSkipped = 0, Ticks = 0, TicksDuringPrompt = 0;
bool Prompting = false;

// AskString keeps the ticks running, so CountingStep calls this again while the first call still
// waits for its answer. The test for the active window turns those calls away; without it each
// tick would open a further prompt. Started is set only after the answer.
void CountingStart() {
  if (!MainWindowActive()) {
    ++StartsSkipped;
    return;
  }
  ++StartsEntered;
  Prompting = true;
  std::string text = "t";
  WhenModalOpens([](QWidget*) {
    QTimer::singleShot(100, [] { QTest::keyClick(&EingabeDialog->Edit, Qt::Key_Return); });
  });
  AskString("table 1", text);
  Prompting = false;
  Started = true;
}

void CountingStep() {
  ++Ticks;
  if (Prompting) ++TicksDuringPrompt;
  if (!Started) StartProc();
}

TEST_F(ShellTest, TicksGoOnDuringAPromptAndStartNothing) {
  Started = false;
  StartProc = CountingStart;
  StepProc = CountingStep;
  EXPECT_TRUE(QTest::qWaitFor([] { return Started; }, 5000));
  EXPECT_EQ(StartsEntered, 1);
  EXPECT_GT(TicksDuringPrompt, 5);
  // Ticks during the prompt find Started still false and call StartProc, so the skipped starts
  // match them, with one allowed for the edge of the prompt.
  EXPECT_GE(StartsSkipped, TicksDuringPrompt - 1);
  const int before = Ticks;
  QTest::qWait(50);
  EXPECT_GT(Ticks, before);
}

int Failures = 0, BoxesShown = 0, TicksAfterError = 0;

// The count goes up before the throw, so later ticks pass. The answer to the message box is
// scheduled first, because nothing after the throw runs and the box opens only once the error has
// been caught outside this function.
void FailingOnce() {
  if (Failures == 0) {
    ++Failures;
    WhenModalOpens([](QWidget* modal) {
      ++BoxesShown;
      auto* box = qobject_cast<QMessageBox*>(modal);
      ASSERT_NE(box, nullptr);
      EXPECT_EQ(box->text(), "cannot open x.txt: No such file or directory");
      box->accept();
    });
    throw std::runtime_error("cannot open x.txt: No such file or directory");
  }
  ++TicksAfterError;
}

TEST_F(ShellTest, AnErrorInATickIsShownOnceAndTheLoopGoesOn) {
  StepProc = FailingOnce;
  EXPECT_TRUE(QTest::qWaitFor([] { return TicksAfterError > 20; }, 5000));
  EXPECT_EQ(BoxesShown, 1);
  EXPECT_GT(TicksAfterError, 20);
  EXPECT_TRUE(MainWindowActive());
}

TEST_F(ShellTest, CaptionAndDrawingSurface) {
  EXPECT_EQ(window->windowTitle().toStdString(), ProgramName);
  EXPECT_GE(window->GrafikBMP().Width(), 1024);
  EXPECT_GE(window->GrafikBMP().Height(), 768);
  EXPECT_TRUE(window->windowFlags() & Qt::FramelessWindowHint);
  EXPECT_TRUE(window->isFullScreen());
}

}  // namespace
