// meridell: evaluates position measurements of a transit of Venus from one or two sites.
#include <QApplication>

#include "analysis/Control.h"
#include "graphics/Graph.h"
#include "shell/Eingabe.h"
#include "shell/FensterGraf.h"

int main(int argc, char* argv[]) {
  QApplication application(argc, argv);
  TGrundfenster window;
  Grundfenster = &window;
  TEingabeDialog dialog(&window);
  EingabeDialog = &dialog;
  InitGraphics("Courier", 10, 0);
  StartProc = StartAnalysis;
  StepProc = StepAnalysis;
  window.ShowMaximized();
  return QApplication::exec();
}
