#include "analysis/Control.h"

#include <algorithm>
#include <filesystem>
#include <optional>
#include <string_view>
#include <system_error>
#include <utility>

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
// Tables named on the command line, loaded by the first start without the prompts.
std::optional<std::pair<std::string, std::string>> StartTables;

constexpr const char* Version = "2012-07-17";
constexpr const char* Prompt1 = "table 1";
constexpr const char* Prompt2 = "table 2 (if 2 sites else empty string)";
constexpr const char* HelpLine1 = " \"s\": saving the picture, Esc: new input";
constexpr const char* HelpLine2 = " other keys: next output";
constexpr int HelpLineOffset = 25;  // pixels above the page's bottom row
constexpr const char* PauseNote = "paused: the next key goes on (and does nothing else) ";

constexpr int KeyEsc = 27, KeyE = 101, KeyP = 112, KeyS = 115;

struct TInputGuard {
  TInputGuard() { InputUnderWay = true; }
  ~TInputGuard() { InputUnderWay = false; }
};

// True when the folder holds anything of that name (a dangling link too).
bool Taken(const std::string& name) {
  std::error_code error;
  return std::filesystem::symlink_status(name, error).type() != std::filesystem::file_type::not_found;
}

// The number of a picture name (ProgramName, 2 to 9 digits, ".gif"), or 0 for another name.
std::int32_t PictureNumber(std::string_view name) {
  if (!name.starts_with(ProgramName) || !name.ends_with(".gif")) return 0;
  const std::string_view digits = name.substr(ProgramName.size(), name.size() - ProgramName.size() - 4);
  if (digits.size() < 2 || digits.size() > 9 || digits.find_first_not_of("0123456789") != std::string_view::npos)
    return 0;
  return std::stoi(std::string(digits));
}

// The highest number of a picture of this program in the current folder, 0 if there is none.
std::int32_t HighestPictureNumber() {
  std::int32_t highest = 0;
  std::error_code error;
  for (const auto& entry : std::filesystem::directory_iterator(".", error))
    highest = std::max(highest, PictureNumber(entry.path().filename().string()));
  return highest;
}

// Saves the page on screen as the next picture whose name is free, and returns its full path.
std::string SavePicture() {
  std::string name;
  do {
    ++SaveCounter;
    name = PictureName(SaveCounter);
  } while (Taken(name));  // a run never overwrites a picture
  const int row = PageMaxY - HelpLineOffset;
  if (PageState == 2) {  // the second site's page
    const std::string blanks(55, ' ');
    WriteTextAt(0, row - CharHeight, blanks, LightRed);
    WriteTextAt(0, row - 2 * CharHeight, blanks, LightRed);
  }
  WriteTextAt(0, row, std::string(40, ' '), LightRed);  // the first help line
  SaveWindowAsGif(name, 0, 0, PageMaxX, PageMaxY);
  std::error_code error;
  const std::filesystem::path full = std::filesystem::absolute(name, error);
  return error ? name : full.string();
}

// A line on the help line row that is not part of the page, until the next page.
void ShowHelpNote(const std::string& text) {
  if (Grundfenster != nullptr)
    Grundfenster->ShowNote(text, PageMaxX - 8, PageMaxY - HelpLineOffset, ColorTable[LightRed]);
}

// "table 2 (name)": a table of the run as the messages name it.
std::string TableLabel(int s) {
  return "table " + std::to_string(s) + " (" + ShortPath(s == 1 ? Table1Name : Table2Name) + ")";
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
  constexpr int Left = 100;
  const int width = PageMaxX - Left - CharWidth;
  int y = 100 - CharHeight;
  // Each text broken into lines that fit the page.
  const auto write = [&](const std::string& text) {
    for (const std::string& line : WrappedText(text, width)) WriteTextAt(Left, y += CharHeight, line, LightRed);
  };
  if (BadFormat) write(LayoutMessage);
  write(TableProblem);
  for (int s = 1; s <= SiteCount; ++s) {
    if (const std::string warnings = WarningSummary(s); !warnings.empty()) write(TableLabel(s) + ": " + warnings);
  }
  WriteHelpLines();
  PageDone = true;
}

// Why a name given for a table cannot be read, as the prompt shows it: the system's reason
// and the folder looked in. Empty when it can be read.
std::string WhyNotATable(const std::string& name) {
  if (name.empty()) return "the name of a table file, please";
  const std::string reason = platform::WhyUnreadable(name, MaxTableBytes);
  if (reason.empty()) return reason;
  std::error_code error;
  const std::filesystem::path folder = std::filesystem::absolute(name, error).parent_path();
  return "cannot open \"" + ShortPath(name) + "\": " + reason + " (looked in " + folder.string() + ")";
}

// Asks until the name can be read (or, where allowed, is empty).
void AskTable(const char* prompt, std::string& name, bool mayBeEmpty) {
  std::string reason = name.empty() || !StartTables ? "" : WhyNotATable(name);
  for (;;) {
    AskString(prompt, name, reason);
    if (mayBeEmpty && name.empty()) return;
    reason = WhyNotATable(name);
    if (reason.empty()) return;
  }
}

void AskTables() {
  AskTable(Prompt1, Table1Name, false);
  AskTable(Prompt2, Table2Name, true);
}

bool TablesReadable() {
  return WhyNotATable(Table1Name).empty() && (Table2Name.empty() || WhyNotATable(Table2Name).empty());
}

}  // namespace

void LoadTables() {
  TableProblem.clear();
  try {
    if (SiteCount == 2) {
      if (const std::optional<TTableError> twice = SameTableTwice({Table1Name, Table2Name})) throw *twice;
    }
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
  SaveCounter = HighestPictureNumber();  // the numbers go on from the pictures already there
  StoreTransitSetup();
  Table1Name = "tableofVenuspositions.txt";
  Table2Name = "tableofVenuspositionsSDO.txt";
}

void StartAnalysis() {
  // Nested ticks come while a prompt or message box is open: they start nothing.
  if (!MainWindowActive() || InputUnderWay) return;
  const TInputGuard guard;
  if (!SetupDone) SetUpAnalysis();
  if (StartTables) std::tie(Table1Name, Table2Name) = *StartTables;
  ClearScreen();
  if (!StartTables || !TablesReadable()) {
    ShowTitleScreen(ProgramDirectory + TitleFile, "Courier", Version, Black);
    SetTextAlign(0, 0);
    AskTables();
  }
  StartTables.reset();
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
  std::string saved;
  ShowHelpNote("");  // a note lasts until the next key
  switch (NextKey()) {
    case KeyEsc:
      Aborted = true;
      StartProc();
      break;
    case KeyE: PageDone = !PageDone; break;
    case KeyP: PauseOn(); break;
    case KeyS: saved = SavePicture(); break;
    default: break;
  }
  ShowNextPage();
  if (!saved.empty()) ShowHelpNote("saved " + saved + " ");
  if (Paused) ShowHelpNote(PauseNote);
}

void StartWithTables(const std::string& table1, const std::string& table2) {
  StartTables.emplace(table1, table2);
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

bool AnalysisIdle() {
  if (InputUnderWay) return false;
  if (!Started || Aborted) return !MainWindowActive();  // a start waits for the window
  return !KeyWaiting() && (Paused || PageDone);
}

void PauseOn() { Paused = true; }

void PauseOff() {
  Paused = false;
  ShowHelpNote("");
}
