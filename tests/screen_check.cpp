// Looks at the whole screen of the X display: meridell's page must show there whole, scaled
// and centred as the view puts it, and on a screen of twice its size or more finer than its
// own pixels. Exit code 0 when it does; 1 with the reason otherwise.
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
  std::string problem = PageViewProblem(shown, where, sitePage);
  // Twice the page or more: painted at the screen's resolution, not its pixels repeated.
  if (problem.empty() && where.width() >= 2 * PageWidth && where.width() % PageWidth == 0 &&
      FinerThanThePage(shown, where) < 2000)
    problem = "the page's pixels are merely repeated";
  if (problem.empty()) return 0;
  std::cerr << "screen " << screen->size().width() << "x" << screen->size().height() << ": " << problem << "\n";
  shown.save("screen.png");
  return 1;
}
