// meridell: evaluates position measurements of a transit of Mercury or Venus from one or two sites.
#include <QApplication>

#include <iostream>
#include <optional>
#include <string>
#include <vector>

#include "analysis/Control.h"
#include "analysis/PictureRun.h"
#include "analysis/Precise.h"
#include "graphics/Graph.h"
#include "measure/SiteOptions.h"
#include "programs/CommandLine.h"
#include "shell/Eingabe.h"
#include "shell/FensterGraf.h"

namespace {

// Reads the command line, prepares Qt and the shared windows, and hands the named tables and
// pictures to the analysis. The words are parsed twice: before Qt starts, so that help and wrong
// usage are answered without a display, and again after Qt has taken its own words out of the
// list. Only the second result is stored in the global options and passed to StartWithTables. The
// window and the prompt live in main and are reached elsewhere through global pointers, so both
// are set before the event loop runs.
const std::string Usage = std::string(
    "usage: meridell [--window] [FIT OPTIONS] [SITE OPTIONS] [TABLE|PICTURE|FOLDER...]\n"
    "       meridell --help | --version\n"
    "\n"
    "Evaluates measurements of a transit of Mercury or Venus: one table per site, tab-separated\n"
    "text in the layout of \"tableofVenuspositions.xls\" (its \"time zero:\" line names the\n"
    "transit), contact-timing files, or both of one transit. Names are taken relative to the\n"
    "current folder. With tables named here (up to 100) the program starts with them and shows\n"
    "every site's page, the comparison of the first two and the joint fit of all, then the\n"
    "timings' page with the parallax of both together; without, it asks for one or two.\n"
    "Pictures (JPEG, PNG, TIFF, FITS, camera raw), named here or in a prompt, or a folder of them,\n"
    "are measured into one table as meridell-measure does: a check page of each picture comes\n"
    "first, then the table's pages. The table is written into the current folder (NAME.txt after\n"
    "the folder or picture, NAME-2.txt ... where that is taken). Where the site options give no\n"
    "site and the pictures are not the satellite's, a prompt asks for it.\n"
    "  --window   an ordinary window instead of the full screen (F11 switches)\n"
    "Fit options, for the joint fit and the fit of contact timings:\n") + FitOptionsUsage +
    "Site options, for pictures (--no-refraction and --utc-offset count for both):\n" +
    measure::SiteOptionsUsage +
    "\n"
    "Keys:\n"
    "  Enter in a prompt   takes the proposed name; an empty second name means one site\n"
    "  any key             the next page: site 1, site 2, ..., comparison, joint fit, site 1 ...\n"
    "  Left, Backspace,    the page before\n"
    "  Page Up\n"
    "  Ctrl+O in a prompt  a file dialog to choose the table (or the Browse... button)\n"
    "  s                   saves the page as meridellNN.gif in the current folder (the next\n"
    "                      free number), then shows the next page\n"
    "  p                   shows the next page and pauses; the following key only ends the pause\n"
    "  e                   toggles the wait for a key: after a page it acts like any other key\n"
    "  f                   the joint fit with every frame and clock fixed or freed where they\n"
    "                      weigh (--free none, --free auto, in turn); the page on screen again\n"
    "  Esc                 new tables: the title screen and the prompts again\n"
    "  F11                 full screen, or an ordinary window\n"
    "  Ctrl+C, or Abbruch  ends the program at once\n";

constexpr std::size_t MaxTables = 100;

struct TArguments {
  bool Help = false;
  bool Windowed = false;
  // Every word that is not an option, in the order given: tables, timing files, pictures and
  // folders alike.
  std::vector<std::string> Tables;
  TFitOptions Fit;
  measure::SiteOptions Site;
};

// The two options that the fit and the pictures share (the same meaning for both: positions
// without the air's refraction, a clock of UTC plus some hours).
bool Shared(const std::string& word) { return word == "--no-refraction" || word == "--utc-offset"; }

// Our own options; nullopt for wrong usage, with `error` saying why where it can. Before Qt
// starts `qtOptions` lets words of one dash pass, which are Qt's (such as -platform) and
// taken from the list by Qt itself.
std::optional<TArguments> Parse(int argc, char* argv[], bool qtOptions, std::string& error) {
  TArguments arguments;
  bool namesOnly = false;
  for (int i = 1; i < argc; ++i) {
    const std::string word = argv[i];
    if (namesOnly || !word.starts_with("-")) {
      // After "--" even a name such as "-a.txt" or "--help" lands here; before it, a leading dash
      // makes the word an option.
      arguments.Tables.push_back(word);
      continue;
    }
    if (word == "--") {
      namesOnly = true;
    } else if (word == "--help") {
      arguments.Help = true;
      // Returns at once, so later words and the checks below the loop are not looked at; a wrong
      // option before --help is still refused.
      return arguments;
    } else if (word == "--window") {
      arguments.Windowed = true;
    } else if (int j = i; Shared(word) && measure::ReadSiteOption(argc, argv, j, arguments.Site, error) ==
                                              measure::SiteOptionRead::Bad) {
      // A shared option is first read into Site through the copy j, which leaves i on the same
      // word. If that succeeds the chain goes on, and ReadFitOption reads the word again into Fit.
      return std::nullopt;
    } else if (const TOptionRead read = ReadFitOption(argc, argv, i, arguments.Fit, error);
               read == TOptionRead::Bad) {
      return std::nullopt;
    } else if (read == TOptionRead::Read) {
      continue;
    } else if (const measure::SiteOptionRead site = measure::ReadSiteOption(argc, argv, i, arguments.Site, error);
               site == measure::SiteOptionRead::Bad) {
      return std::nullopt;
    } else if (site == measure::SiteOptionRead::NotOurs && !(qtOptions && !word.starts_with("--"))) {
      // Neither reader knows the word. In the first pass "-platform" slips through without an
      // error, but "--platform" does not.
      error = word + ": no such option";
      return std::nullopt;
    }
  }
  if (!measure::CheckSiteOptions(arguments.Site, error)) return std::nullopt;
  if (arguments.Site.longitude != arguments.Site.latitude) {
    error = std::string(arguments.Site.longitude ? "--latitude" : "--longitude") + " is missing: a site needs both";
    return std::nullopt;
  }
  // Counted only in the second pass: in the first, the value in "-platform offscreen" would still
  // count as a table. 100 names are accepted, 101 refused.
  if (!qtOptions && arguments.Tables.size() > MaxTables) {
    error = std::to_string(arguments.Tables.size()) + " tables: at most " + std::to_string(MaxTables);
    return std::nullopt;
  }
  // The reference counts from 0, the message from 1. With three tables index 2 passes and index 3
  // is reported as "--reference 4". With none or one named, indices 0 and 1 still pass, since a
  // prompt can ask for two.
  if (!qtOptions && arguments.Fit.Joint.reference >= std::max<int>(2, static_cast<int>(arguments.Tables.size()))) {
    error = "--reference " + std::to_string(arguments.Fit.Joint.reference + 1) + ": there are not so many tables";
    return std::nullopt;
  }
  return arguments;
}

}  // namespace

int main(int argc, char* argv[]) {
  IgnoreFileSizeSignal();
  // Help, the version and wrong usage are answered before Qt starts, which needs a display.
  if (AsksForVersion(argc, argv)) return PrintVersion("meridell");
  std::string error;
  const std::optional<TArguments> early = Parse(argc, argv, true, error);
  if (early && early->Help) {
    std::cout << Usage;
    return 0;
  }
  if (!early) return WrongUsage("meridell", error, Usage);
  // Takes argc by reference and removes Qt's own options from argc and argv, which is why the list
  // is parsed again below.
  QApplication application(argc, argv);
  const std::optional<TArguments> arguments = Parse(argc, argv, false, error);
  if (!arguments) return WrongUsage("meridell", error, Usage);
  FitOptions = arguments->Fit;
  PictureOptions = arguments->Site;
  TGrundfenster window(arguments->Windowed);
  Grundfenster = &window;
  // Declared after its parent window so that it is destroyed first. In the other order the window
  // would delete this child, which lives on the stack.
  TEingabeDialog dialog(&window);
  // AskString uses this pointer without a null check, so it must be set before the first prompt.
  EingabeDialog = &dialog;
  InitGraphics("Courier", 10, 0);
  StartWithTables(arguments->Tables);
  StartProc = StartAnalysis;
  StepProc = StepAnalysis;
  IdleProc = AnalysisIdle;
  window.ShowMaximized();
  return QApplication::exec();
}
