// Looks at the whole screen of the X display: meridell's page must show there whole, scaled
// and centred as the view puts it. Exit code 0 when it does; 1 with the reason otherwise.
//   screen_check [--comparison]
#include <QGuiApplication>
#include <QPixmap>
#include <QScreen>

#include <cstring>
#include <iostream>

#include "page_view_check.h"
#include "shell/View.h"

int main(int argc, char* argv[]) {
  QGuiApplication application(argc, argv);
  const bool sitePage = !(argc > 1 && std::strcmp(argv[1], "--comparison") == 0);
  QScreen* screen = QGuiApplication::primaryScreen();
  const QImage shown = screen->grabWindow(0).toImage().convertToFormat(QImage::Format_RGB32);
  const QRect where = view::PageRect(QSize(PageWidth, PageHeight), screen->size());
  const std::string problem = PageViewProblem(shown, where, sitePage);
  if (problem.empty()) return 0;
  std::cerr << "screen " << screen->size().width() << "x" << screen->size().height() << ": " << problem << "\n";
  shown.save("screen.png");
  return 1;
}
