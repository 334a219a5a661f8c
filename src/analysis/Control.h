// The program's course: title screen, prompts for one or two tables, the pages stepped by
// keys, pause, new input and saved pictures. StartAnalysis and StepAnalysis go into the
// shell's StartProc and StepProc hooks.
#pragma once

#include <cstdint>
#include <string>
#include <vector>

extern bool SetupDone;
extern std::string TableProblem;      // what is wrong with the run's tables; "" when nothing
extern std::string ProgramDirectory;  // the executable's directory, ending in "/"
extern std::string TitleFile;         // title text's file name inside ProgramDirectory
extern std::int32_t SaveCounter;      // number of the last picture asked for; starts after
                                      // the highest one already in the folder
extern bool Paused;
extern bool Aborted;                  // Esc taken; the new input has not run to its end

// The pages of a run, in the order the keys show them: every site's, the comparison of sites 1
// and 2 and the joint fit's pages where there are two sites or more; or the page of contact
// timings. Pictures opened instead of a table put a check page of each first; the pages go
// round from the pages after them.
enum class TPageKind { Site, Comparison, Joint, Contacts, Check };
struct TPage {
  TPageKind Kind;
  int Number;  // the table's of a site page, from 1; the page's of the joint fit, from 1; the
               // picture's of a check page, from 1
};
extern std::vector<TPage> RunPages;
extern std::size_t PageCursor;  // the next page to show

void SetUpAnalysis();
// The first start loads these tables (1 to 100: position tables, or contact-timing files)
// without the title screen and the prompts; a name that cannot be read brings the prompts
// with the reason.
void StartWithTables(const std::vector<std::string>& tables);
// Loads the run's tables (LoadSites); a table that cannot be used becomes TableProblem, which
// ShowNextPage then shows instead of the pages.
void LoadTables();
void StartAnalysis();
void StepAnalysis();
void ShowNextPage();
// The page before the one on screen.
void ShowPreviousPage();
// True while StepAnalysis would do nothing until a key comes or the main window is activated:
// a page is done or a pause is in force and no key waits, a start waits for the window, or a
// prompt waits for its answer.
bool AnalysisIdle();
void PauseOn();
void PauseOff();

// Name of the picture of save number `counter`: ProgramName, two digits (more from 100
// on), ".gif".
std::string PictureName(std::int32_t counter);

inline constexpr const char* HelpLine1 =
    " s: save the picture, p: pause, e: wait on or off, Esc: new tables, F11: full screen";
inline constexpr const char* HelpLine2 =
    " Left (Backspace, Page Up): previous page, other keys: next page, f: --free none/auto, Ctrl+C: quit";

inline constexpr const char* LayoutMessage =
    "The input tables do not have the format of \"tableofVenuspositions.xls\" !";
