#include "analysis/Control.h"

#include <algorithm>
#include <filesystem>
#include <optional>
#include <string_view>
#include <system_error>
#include <utility>

#include "analysis/Combined.h"
#include "analysis/FitPages.h"
#include "analysis/Pages.h"
#include "analysis/PictureRun.h"
#include "analysis/Precise.h"
#include "analysis/Sites.h"
#include "analysis/Timings.h"
#include "analysis/Verdict.h"
#include "gif/Capture.h"
#include "graphics/Graph.h"
#include "graphics/Screens.h"
#include "platform/System.h"
#include "shell/Eingabe.h"
#include "shell/FensterGraf.h"

std::vector<TPage> RunPages;
std::size_t PageCursor = 0;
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
std::optional<std::vector<std::string>> StartTables;
// A run's contact-timing files: their fit, and their names for the page.
std::optional<contacts::Result> ContactRun;
std::string ContactFiles;
// The run's files as given, tables and timing files in one list; whether tables are among them
// (the table slots then hold the tables only).
std::vector<std::string> GivenNames;
bool RunHasTables = false;
// The joint fit of all the run's sites, made when its page is first shown, and what each site's
// residuals hint at that the fit kept fixed.
std::optional<fit::Result> JointRun;
std::vector<std::string> JointHints;

constexpr const char* Version = "2012-07-17";
constexpr const char* Prompt1 = "table 1";
constexpr const char* Prompt2 = "table 2 (if 2 sites else empty string)";
constexpr int HelpLineOffset = 25;  // pixels above the page's bottom row
constexpr const char* PauseNote = "paused: the next key goes on (and does nothing else) ";
// After e: a page drawn waits for a key again, whatever e made of the wait before it.
constexpr const char* WaitNote = "waiting for a key is on: each page waits for the next key ";

constexpr int KeyEsc = 27, KeyE = 101, KeyF = 102, KeyP = 112, KeyS = 115;
constexpr int KeyBackspace = 8, KeyLeft = 13, KeyPageUp = 19;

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
// The picture is written whole or not at all, and never over a file.
std::string SavePicture() {
  std::string name;
  const auto nextFreeName = [&name] {
    do {
      ++SaveCounter;
      name = PictureName(SaveCounter);
    } while (Taken(name));  // a run never overwrites a picture
  };
  nextFreeName();
  const int row = PageMaxY - HelpLineOffset;
  if (PageState == 2) {  // the second site's page
    const std::string blanks(55, ' ');
    WriteTextAt(0, row - CharHeight, blanks, LightRed);
    WriteTextAt(0, row - 2 * CharHeight, blanks, LightRed);
  }
  WriteTextAt(0, row, std::string(std::string_view(HelpLine1).size(), ' '), LightRed);  // the first help line
  for (;;) {
    try {
      SaveWindowAsGif(name, 0, 0, PageMaxX, PageMaxY, platform::Overwrite::No);
      break;
    } catch (const platform::TFileExists&) {
      nextFreeName();  // taken while the picture was written
    }
  }
  std::error_code error;
  const std::filesystem::path full = std::filesystem::absolute(name, error);
  return error ? name : full.string();
}

// A note in place of the first help line, not part of the page, until the next key: it hides
// nothing of the page but the help line the key came from.
void ShowHelpNote(const std::string& text) {
  if (Grundfenster == nullptr) return;
  SetFont("Courier", 10, 0);  // the help lines'
  const int width = static_cast<int>(std::string_view(HelpLine1).size()) * CharWidth;
  Grundfenster->ShowNote(text, 0, PageMaxY - HelpLineOffset - CharHeight, width, CharHeight, ColorTable[LightRed]);
}

// "table 2 (name)": a table of the run as the messages name it.
std::string TableLabel(int s) { return "table " + std::to_string(s) + " (" + ShortPath(TableName(s)) + ")"; }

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
  EndCheckPages();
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
  if (IsPictureInput(name)) return WhyNoPictures(name);
  const std::string reason = platform::WhyUnreadable(name, MaxTableBytes);
  if (reason.empty()) return reason;
  std::error_code error;
  const std::filesystem::path folder = std::filesystem::absolute(name, error).parent_path();
  return "cannot open \"" + ShortPath(name) + "\": " + reason + " (looked in " + folder.string() + ")";
}

// Asks until the name can be read (or, where allowed, is empty), first with `reason` for the
// name proposed. A name typed or pasted loses what is not part of it: blanks and quotes around
// it, "file://", and "~/" stands for the home folder.
void AskTable(const std::string& prompt, std::string& name, bool mayBeEmpty, std::string reason) {
  for (;;) {
    AskString(prompt, name, reason);
    name = platform::PathFromInput(name);
    if (mayBeEmpty && name.empty()) return;
    reason = WhyNotATable(name);
    if (reason.empty()) return;
  }
}

// The names of a run, as one text for the first prompt: each in quotes.
std::string ListedNames(const std::vector<std::string>& names) {
  std::string text;
  for (const std::string& name : names) text += (text.empty() ? "\"" : " \"") + name + "\"";
  return text;
}

// Why the first of `names` that cannot be read cannot be; empty when all can.
std::string WhyNotAllTables(const std::vector<std::string>& names) {
  for (const std::string& name : names) {
    if (std::string reason = WhyNotATable(name); !reason.empty()) return reason;
  }
  return "";
}

// The first prompt of a new input after a run of more than two tables proposes them all:
// Enter keeps them. True when it did; otherwise the text given is table 1's name.
bool KeepPreviousTables(const std::vector<std::string>& previous) {
  const std::string all = ListedNames(previous);
  const std::string prompt =
      std::string(Prompt1) + " (Enter keeps the " + std::to_string(previous.size()) + " tables of the last run)";
  std::string text = all, reason;
  for (;;) {
    AskString(prompt, text, reason);
    if (text != all) break;
    reason = WhyNotAllTables(previous);
    if (reason.empty()) {
      Table1Name = previous[0];
      Table2Name = previous[1];
      MoreTableNames.assign(previous.begin() + 2, previous.end());
      return true;
    }
  }
  Table1Name = platform::PathFromInput(text);
  return false;
}

void AskTables(const std::vector<std::string>& previous) {
  // Names from the command line are judged before they are shown.
  const auto reasonFor = [](const std::string& name) {
    return name.empty() || !StartTables ? std::string() : WhyNotATable(name);
  };
  if (previous.size() <= 2) {
    AskTable(Prompt1, Table1Name, false, reasonFor(Table1Name));
  } else if (KeepPreviousTables(previous)) {
    return;
  } else if (std::string reason = WhyNotATable(Table1Name); !reason.empty()) {
    AskTable(Prompt1, Table1Name, false, reason);  // the name given instead cannot be read
  }
  AskTable(Prompt2, Table2Name, true, reasonFor(Table2Name));
}

bool TablesReadable() {
  for (int k = 1; k <= TableCount(); ++k) {
    if (!WhyNotATable(TableName(k)).empty()) return false;
  }
  return true;
}

// The run's contact-timing files, read and fitted; of the tables' transit where there are tables.
void LoadTimings(const std::vector<std::string>& names) {
  ContactFiles = TimingFileNames(names);
  // Beside tables, the tables' options are theirs.
  if (!RunHasTables) {
    if (const std::string problem = OptionsNotForTimings(FitOptions); !problem.empty()) throw TTableError("", "", problem);
  }
  const std::vector<contacts::TimingFile> files = ReadTimingFiles(names);
  if (RunHasTables) {
    if (const std::optional<TTableError> other = TimingsOfAnotherTransit(Table1Name, RunTransit, files)) throw *other;
  }
  ContactRun = contacts::FitContacts(files, FitOptions.Contacts);
  if (!ContactRun->ok) TableProblem = "contact timings: no estimate: " + ContactRun->reason;
}

void MakeRunPages() {
  const int tables = RunHasTables ? TableCount() : 0;
  for (int k = 1; k <= tables; ++k) RunPages.push_back({TPageKind::Site, k});
  if (tables >= 2) {
    RunPages.push_back({TPageKind::Comparison, 0});
    for (int page = 1; page <= JointPageCount(static_cast<std::size_t>(tables)); ++page)
      RunPages.push_back({TPageKind::Joint, page});
  }
  if (ContactRun) RunPages.push_back({TPageKind::Contacts, 1});
}

// The run's sites for the joint fit and its pages: sites 1 and 2 in their slots, the others
// put in site 2's slot in turn.
template <typename TTake>
void ForEachSite(TTake take) {
  take(1);
  if (SiteCount < 2) return;
  take(2);
  if (MoreSites.empty()) return;
  const TSiteCopy second = CopyOfSite(2);
  for (const TSiteCopy& site : MoreSites) {
    PutSite(2, site);
    take(2);
  }
  PutSite(2, second);
}

const fit::Result& JointOfAll() {
  if (!JointRun) {
    std::vector<fit::Site> sites;
    ForEachSite([&sites](int s) { sites.push_back(FitSite(s)); });
    JointRun = fit::FitParallax(RunTransit.Transit, sites, FitOptions.Joint);
    JointHints = FrameClockHints(RunTransit.Transit, sites, FitOptions.Joint, *JointRun);
  }
  return *JointRun;
}

// The run's sites as the joint page names them; after JointOfAll, with their hints.
std::vector<TJointSite> JointSites() {
  std::vector<TJointSite> sites;
  ForEachSite([&sites](int s) { sites.push_back({Sites[s].Name, ""}); });
  for (std::size_t k = 0; k < sites.size() && k < JointHints.size(); ++k) sites[k].Hint = JointHints[k];
  return sites;
}

// f: the joint fit with its sites' frames and clocks fixed, or freed where they weigh (--free
// none, --free auto, in turn); the page on screen is drawn again with it. Returns the note.
std::string CycleFreeTerms() {
  if (ContactRun) return "f: contact timings have no frame or clock terms to free ";
  fit::Options& options = FitOptions.Joint;
  options.auto_terms = !options.auto_terms;
  options.free = {};
  JointRun.reset();
  JointHints.clear();
  return options.auto_terms ? "fit: --free auto (each site's frame and clock freed where they weigh; f: none) "
                            : "fit: --free none (the frames and clocks as the tables give them; f: auto) ";
}

// Site page k: sites 1 and 2 from their slots, the others drawn in site 2's slot.
void ShowSitePage(int k) {
  PageState = k == 1 ? 3 : 1;  // as the page before it leaves it
  if (k <= 2) return SitePage(k);
  const TSiteCopy second = CopyOfSite(2);
  PutSite(2, MoreSites.at(static_cast<std::size_t>(k) - 3));
  SitePage(2);
  PutSite(2, second);
}

// "MaunaKea / SDO": the run's sites (or timing files) as the window's title names them.
std::string RunName() {
  if (!RunPages.empty() && RunPages.back().Kind == TPageKind::Check) return QuotedText(Table1Name, 30);  // no table made
  if (!RunHasTables) return ContactFiles;
  std::vector<std::string> names;
  ForEachSite([&names](int s) { names.push_back(Sites[s].Name); });
  std::string text;
  for (std::size_t i = 0; i < names.size() && i < 4; ++i) text += (i ? " / " : "") + QuotedText(names[i], 30);
  if (names.size() > 4) text += " / \u2026 (" + std::to_string(names.size()) + " tables)";
  return ContactRun ? text + " + " + ContactFiles : text;
}

std::string PageName(const TPage& page) {
  switch (page.Kind) {
    case TPageKind::Site: {
      const TTeilnehmer& site =
          page.Number <= 2 ? Sites[page.Number] : MoreSites.at(static_cast<std::size_t>(page.Number) - 3).Site;
      return "site " + std::to_string(page.Number) + ": " + QuotedText(site.Name, 30);
    }
    case TPageKind::Comparison: return "comparison";
    case TPageKind::Joint: {
      const int pages = JointPageCount(static_cast<std::size_t>(TableCount()));
      return "joint fit" + (pages > 1 ? " " + std::to_string(page.Number) + " of " + std::to_string(pages) : "");
    }
    case TPageKind::Contacts: return "contact timings";
    case TPageKind::Check:
      return "picture " + std::to_string(page.Number) + " of " + std::to_string(CheckPictures.size()) + ": " +
             QuotedText(CheckPageName(page.Number), 40);
  }
  return "";
}

void ShowPage(const TPage& page) {
  if (page.Kind != TPageKind::Check) EndCheckPages();
  switch (page.Kind) {
    case TPageKind::Site: ShowSitePage(page.Number); break;
    case TPageKind::Comparison:
      PageState = 2;
      ComparisonPage();
      break;
    case TPageKind::Joint: {
      const fit::Result& joint = JointOfAll();  // before the sites, which carry its hints
      JointPage(joint, JointSites(), page.Number);
      PageState = 3;
      break;
    }
    case TPageKind::Contacts:
      if (RunHasTables) {
        const contacts::Combined combined =
            CombinedEstimate(TableCount() >= 2 ? std::optional(JointOfAll()) : std::nullopt, *ContactRun);
        ContactsPage(*ContactRun, ContactFiles, &combined);
      } else {
        ContactsPage(*ContactRun, ContactFiles);
      }
      PageState = 3;
      break;
    case TPageKind::Check:
      CheckPage(page.Number);
      PageState = 3;
      PageDone = true;
      break;
  }
  SetWindowTitle(RunName() + " \u2014 " + PageName(page));
}

}  // namespace

void LoadTables() {
  TableProblem.clear();
  RunPages.clear();
  PageCursor = 0;
  ContactRun.reset();
  RunHasTables = false;
  GivenNames.clear();
  JointRun.reset();
  JointHints.clear();
  // Pictures among the names: measured into a table that takes their place.
  const TPictureRun pictures = MeasureRunPictures(ShowHelpNote);
  std::vector<TPage> checks;
  for (std::size_t k = 1; k <= CheckPictures.size(); ++k) checks.push_back({TPageKind::Check, static_cast<int>(k)});
  if (!pictures.Problem.empty()) {
    BadFormat = false;  // nothing of an earlier run's tables
    ClearTableWarnings();
    TableProblem = pictures.Problem;
    return;
  }
  if (pictures.Tables == 0) {  // no picture gave a row, and no table was named beside them
    RunPages = checks;
    return;
  }
  std::vector<std::string> names;
  for (int k = 1; k <= TableCount(); ++k) names.push_back(TableName(k));
  GivenNames = names;
  try {
    // Tables and timing files of one transit side by side: the slots take the tables.
    const TRunFiles files = SplitRunFiles(names);
    RunHasTables = !files.Tables.empty();
    if (RunHasTables) {
      if (const std::optional<TTableError> twice = SameTableTwice(files.Tables)) throw *twice;
      // Beside timing files, the timings' options are theirs.
      if (const std::string problem = OptionsNotForTables(FitOptions); !problem.empty() && files.Timings.empty())
        throw TTableError("", "", problem);
      SetRunTables(files.Tables);
      LoadSites();
    } else {
      ClearScreen();
      ClearTableWarnings();
      BadFormat = false;
    }
    if (!files.Timings.empty() && !BadFormat) LoadTimings(files.Timings);
  } catch (const TTableError& error) {
    TableProblem = ProblemText(error);
  } catch (const contacts::TimingError& error) {
    TableProblem = error.what();
  }
  if (BadFormat) TableProblem = TableLabel(BadFormatTable) + ": " + BadFormatReason;
  if (TableProblem.empty()) MakeRunPages();
  if (TableProblem.empty()) RunPages.insert(RunPages.begin(), checks.begin(), checks.end());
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
  // The example tables are proposed where they are, in the folder the program was started in.
  const auto proposed = [](const char* name) { return platform::FileCanBeRead(name) ? std::string(name) : ""; };
  Table1Name = proposed("tableofVenuspositions.txt");
  Table2Name = proposed("tableofVenuspositionsSDO.txt");
}

void StartAnalysis() {
  // Nested ticks come while a prompt or message box is open: they start nothing.
  if (!MainWindowActive() || InputUnderWay) return;
  const TInputGuard guard;
  if (!SetupDone) SetUpAnalysis();
  // A new input after a run of more than two tables offers them all again.
  // The run's files as given, its timing files among them, back in the slots.
  if (Started && !GivenNames.empty()) SetRunTables(GivenNames);
  std::vector<std::string> previous;
  for (int k = 1; Started && k <= TableCount(); ++k) previous.push_back(TableName(k));
  MoreTableNames.clear();
  if (StartTables) {
    const std::vector<std::string>& tables = *StartTables;
    Table1Name = tables.at(0);
    Table2Name = tables.size() > 1 ? tables[1] : "";
    if (tables.size() > 2) MoreTableNames.assign(tables.begin() + 2, tables.end());
    SiteCount = Table2Name.empty() ? 1 : 2;
  }
  ClearScreen();
  if (!StartTables || !TablesReadable()) {
    MoreTableNames.clear();  // the prompts ask for two
    SetWindowTitle(ProgramName);
    ShowTitleScreen(ProgramDirectory + TitleFile, "Courier", Version, Black);
    SetTextAlign(0, 0);
    AskTables(previous);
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
  std::string note;
  ShowHelpNote("");  // a note lasts until the next key
  switch (NextKey()) {
    case KeyEsc:
      Aborted = true;
      StartProc();
      break;
    case KeyE:
      PageDone = !PageDone;
      note = WaitNote;
      break;
    case KeyP: PauseOn(); break;
    case KeyS: note = "saved " + platform::ShownText(SavePicture()) + " "; break;
    case KeyBackspace:
    case KeyLeft:
    case KeyPageUp: return ShowPreviousPage();
    case KeyF:
      // The page on screen again, with the other fit.
      note = CycleFreeTerms();
      if (!RunPages.empty()) PageCursor = (PageCursor + RunPages.size() - 1) % RunPages.size();
      break;
    default: break;
  }
  ShowNextPage();
  if (Paused) note = PauseNote;
  if (!note.empty()) ShowHelpNote(note);
}

void StartWithTables(const std::vector<std::string>& tables) {
  if (!tables.empty()) StartTables.emplace(tables);
}

void ShowNextPage() {
  if (!TableProblem.empty()) {
    SetWindowTitle(ProgramName + " \u2014 the tables cannot be used");
    return ShowTableProblem();
  }
  if (RunPages.empty()) return;
  if (PageCursor >= RunPages.size()) {  // round again from the first page after the check pages
    const auto first = std::find_if(RunPages.begin(), RunPages.end(), [](const TPage& p) { return p.Kind != TPageKind::Check; });
    PageCursor = first == RunPages.end() ? 0 : static_cast<std::size_t>(first - RunPages.begin());
  }
  ShowPage(RunPages[PageCursor++]);
  WriteHelpLines();
}

void ShowPreviousPage() {
  // The cursor stands after the page on screen: two back is the one before it.
  if (!RunPages.empty()) PageCursor = (PageCursor + 2 * RunPages.size() - 2) % RunPages.size();
  ShowNextPage();
}

bool AnalysisIdle() {
  // While a prompt waits, every tick returns at once: the one that opened it goes on when it
  // is answered.
  if (InputUnderWay) return true;
  if (!Started || Aborted) return !MainWindowActive();  // a start waits for the window
  return !KeyWaiting() && (Paused || PageDone);
}

void PauseOn() { Paused = true; }

void PauseOff() {
  Paused = false;
  ShowHelpNote("");
}
