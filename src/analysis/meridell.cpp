// meridell: evaluates position measurements of a transit of Venus from one or two sites.
#include <QApplication>

#include <cstring>
#include <iostream>
#include <optional>
#include <string>
#include <vector>

#include "analysis/Control.h"
#include "graphics/Graph.h"
#include "shell/Eingabe.h"
#include "shell/FensterGraf.h"

namespace {

constexpr const char* Usage =
    "usage: meridell [--window] [TABLE1 [TABLE2]]\n"
    "       meridell --help\n"
    "\n"
    "Evaluates measurements of a transit of Venus: one table per site, tab-separated text in the\n"
    "layout of \"tableofVenuspositions.xls\". Names are taken relative to the current folder.\n"
    "With tables named here the program starts with them; without, it asks for them.\n"
    "  --window   an ordinary window instead of the full screen (F11 switches)\n"
    "\n"
    "Keys:\n"
    "  Enter in a prompt   takes the proposed name; an empty second name means one site\n"
    "  any key             the next page: site 1, site 2, comparison, site 1, ...\n"
    "  s                   saves the page as meridellNN.gif in the current folder (the next\n"
    "                      free number), then shows the next page\n"
    "  p                   shows the next page and pauses; the following key only ends the pause\n"
    "  e                   toggles the wait for a key: after a page it acts like any other key\n"
    "  Esc                 new tables: the title screen and the prompts again\n"
    "  F11                 full screen, or an ordinary window\n"
    "  Ctrl+C, or Abbruch  ends the program at once\n";

struct TArguments {
  bool Windowed = false;
  std::vector<std::string> Tables;
};

// Our own options; Qt has taken its own (such as -platform) from the list already.
std::optional<TArguments> Parse(int argc, char* argv[]) {
  TArguments arguments;
  // Set by "--": every word after it is a table's name, even one that begins with a dash.
  bool namesOnly = false;
  for (int i = 1; i < argc; ++i) {
    const std::string word = argv[i];
    if (!namesOnly && word == "--") {
      namesOnly = true;
    } else if (!namesOnly && word == "--window") {
      arguments.Windowed = true;
    } else if (!namesOnly && word.starts_with("-")) {
      return std::nullopt;
    } else {
      arguments.Tables.push_back(word);
    }
  }
  // The analysis has slots for two sites, so a third name is an error and not ignored.
  if (arguments.Tables.size() > 2) return std::nullopt;
  return arguments;
}

}  // namespace

int main(int argc, char* argv[]) {
  // Help and unknown options are answered before Qt starts, which needs a display.
  for (int i = 1; i < argc && std::strcmp(argv[i], "--") != 0; ++i) {
    // Words are taken from left to right, so whichever comes first, --help or an unknown option,
    // decides the answer and the exit status.
    if (std::strcmp(argv[i], "--help") == 0) {
      std::cout << Usage;
      return 0;
    }
    // Only words with two dashes are judged here: one with a single dash may be Qt's own, and
    // Parse refuses it later if Qt has left it in the list.
    if (std::strncmp(argv[i], "--", 2) == 0 && std::strcmp(argv[i], "--window") != 0) {
      std::cerr << Usage;
      return 2;
    }
  }
  // Takes argc by reference and removes Qt's options from argc and argv, so Parse must come after
  // it.
  QApplication application(argc, argv);
  const std::optional<TArguments> arguments = Parse(argc, argv);
  if (!arguments) {
    std::cerr << Usage;
    return 2;
  }
  // The window and the dialog live on main's stack, and the global pointers to them hold until
  // exec has returned. The dialog is built on the window, so the window comes first.
  TGrundfenster window(arguments->Windowed);
  Grundfenster = &window;
  TEingabeDialog dialog(&window);
  EingabeDialog = &dialog;
  InitGraphics("Courier", 10, 0);
  // Without names this is skipped and the program asks for them; an empty second name means one
  // site.
  if (!arguments->Tables.empty())
    StartWithTables(arguments->Tables[0], arguments->Tables.size() > 1 ? arguments->Tables[1] : "");
  // The three procedures are set before exec starts the event loop, so they are in place when its
  // first event arrives.
  StartProc = StartAnalysis;
  StepProc = StepAnalysis;
  IdleProc = AnalysisIdle;
  window.ShowMaximized();
  return QApplication::exec();
}
