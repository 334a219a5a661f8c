#include "analysis/Control.h"

#include "analysis/Pages.h"
#include "analysis/Sites.h"
#include "gif/Capture.h"
#include "graphics/Graph.h"
#include "graphics/Screens.h"
#include "platform/System.h"
#include "shell/Eingabe.h"
#include "shell/FensterGraf.h"

bool SetupDone = false;
std::string TableProblem;
std::string ProgramDirectory;
std::string TitleFile;
std::int32_t SaveCounter = 0;
bool Paused = false;
bool Aborted = false;

namespace {

bool InputUnderWay = false;  // StartAnalysis is on the stack, waiting in a prompt

constexpr const char* Version = "2012-07-17";
constexpr const char* Prompt1 = "table 1";
constexpr const char* Prompt2 = "table 2 (if 2 sites else empty string)";
constexpr const char* HelpLine1 = " \"s\": saving the picture, Esc: new input";
constexpr const char* HelpLine2 = " other keys: next output";
constexpr int HelpLineOffset = 25;  // pixels above the page's bottom row

constexpr int KeyEsc = 27, KeyE = 101, KeyP = 112, KeyS = 115;

struct TInputGuard {
  TInputGuard() { InputUnderWay = true; }
  ~TInputGuard() { InputUnderWay = false; }
};

void SavePicture() {
  ++SaveCounter;
  const int row = PageMaxY - HelpLineOffset;
  if (PageState == 2) {  // the second site's page
    const std::string blanks(55, ' ');
    WriteTextAt(0, row - CharHeight, blanks, LightRed);
    WriteTextAt(0, row - 2 * CharHeight, blanks, LightRed);
  }
  WriteTextAt(0, row, std::string(40, ' '), LightRed);  // the first help line
  SaveWindowAsGif(PictureName(SaveCounter), 0, 0, PageMaxX, PageMaxY);
}

// "table 2 (name)": a table of the run as the messages name it.
std::string TableLabel(int s) {
  return "table " + std::to_string(s) + " (" + QuotedText(s == 1 ? Table1Name : Table2Name) + ")";
}

std::string ProblemText(const TTableError& error) {
  std::string text = error.Table > 0 ? TableLabel(error.Table) + ": " : "";
  if (!error.Where.empty()) text += error.Where + ": ";
  return text + error.Text;
}

void WriteHelpLines() {
  SetFont("Courier", 10, 0);
  SetTextAlign(0, 0);
  WriteTextAt(0, PageMaxY - HelpLineOffset, HelpLine1, LightRed);
  WriteTextAt(0, PageMaxY - HelpLineOffset + CharHeight, HelpLine2, LightRed);
}

// The message instead of the pages: the layout message for a table of the wrong layout, what
// is wrong and where, the warnings of both tables, and the help lines that name Esc.
void ShowTableProblem() {
  SetFont("Courier", 12, 0);  // as the title screen leaves it, whatever was drawn since
  SetTextAlign(0, 0);
  int y = 100;
  if (BadFormat) {
    WriteTextAt(100, y, LayoutMessage, LightRed);
    y += CharHeight;
  }
  WriteTextAt(100, y, TableProblem, LightRed);
  for (int s = 1; s <= SiteCount; ++s) {
    if (const std::string warnings = WarningSummary(s); !warnings.empty())
      WriteTextAt(100, y += CharHeight, TableLabel(s) + ": " + warnings, LightRed);
  }
  WriteHelpLines();
  PageDone = true;
}

void AskTables() {
  do {
    AskString(Prompt1, Table1Name);
  } while (!FileIsReadable(Table1Name));
  do {
    AskString(Prompt2, Table2Name);
  } while (!Table2Name.empty() && !FileIsReadable(Table2Name));
}

}  // namespace

void LoadTables() {
  TableProblem.clear();
  try {
    LoadSites();
  } catch (const TTableError& error) {
    TableProblem = ProblemText(error);
  }
  if (BadFormat) TableProblem = TableLabel(BadFormatTable) + ": " + BadFormatReason;
}

std::string PictureName(std::int32_t counter) {
  std::string number = std::to_string(counter);
  if (number.size() < 2) number.insert(0, 2 - number.size(), '0');
  return ProgramName + number + ".gif";
}

void SetUpAnalysis() {
  const std::string path = platform::ExecutablePath();
  ProgramDirectory = path.substr(0, path.find_last_of('/') + 1);
  TitleFile = ProgramName;
  if (const auto exe = TitleFile.find(".exe"); exe != std::string::npos) TitleFile.erase(exe, 4);
  TitleFile += ".txt";
  PageMaxX = PageWidth - 1;
  PageMaxY = PageHeight - 1;
  UseImageCanvas();
  InitPalette();
  SetupDone = true;
  SaveCounter = 0;
  StoreTransitSetup();
  Table1Name = "tableofVenuspositions.txt";
  Table2Name = "tableofVenuspositionsSDO.txt";
}

void StartAnalysis() {
  // Nested ticks come while a prompt or message box is open: they start nothing.
  if (!MainWindowActive() || InputUnderWay) return;
  const TInputGuard guard;
  if (!SetupDone) SetUpAnalysis();
  ClearScreen();
  ShowTitleScreen(ProgramDirectory + TitleFile, "Courier", Version, Black);
  SetTextAlign(0, 0);
  AskTables();
  SiteCount = Table2Name.empty() ? 1 : 2;
  PageDone = false;
  LoadTables();
  Started = true;
  Aborted = false;
  Paused = false;
}

void StepAnalysis() {
  if (!Started) StartProc();
  // A new input after Esc that did not run to its end (an error, or the window was not
  // active) is offered again rather than leaving the program stepping nothing.
  if (Started && Aborted && !InputUnderWay) StartProc();
  if (Aborted || !Started) return;
  if (KeyWaiting() && Paused) {
    PauseOff();
    NextKey();
  }
  if (Paused) return;
  if (PageDone && !KeyWaiting()) return;
  switch (NextKey()) {
    case KeyEsc:
      Aborted = true;
      StartProc();
      break;
    case KeyE: PageDone = !PageDone; break;
    case KeyP: PauseOn(); break;
    case KeyS: SavePicture(); break;
    default: break;
  }
  ShowNextPage();
}

void ShowNextPage() {
  if (!TableProblem.empty()) return ShowTableProblem();
  switch (PageState) {
    case 3: SitePage(1); break;
    case 1:
      if (SiteCount == 2) SitePage(2);
      break;
    case 2: ComparisonPage(); break;
    default: break;
  }
  WriteHelpLines();
}

void PauseOn() { Paused = true; }
void PauseOff() { Paused = false; }
