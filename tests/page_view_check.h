// Whether a picture of a window shows the output page whole where the view puts it: only
// white around it, the help lines inside its bottom rows, and, on a site page, its half disk.
#pragma once

#include <QImage>
#include <QRect>

#include <cmath>
#include <string>

#include "graphics/Graph.h"

// "" when it does; otherwise what is wrong.
inline std::string PageViewProblem(const QImage& shown, QRect where, bool sitePage) {
  if (!QRect(QPoint(0, 0), shown.size()).contains(where)) return "the page is cut";
  // Red, however smoothly its edges were painted.
  const auto reddish = [](QRgb c) { return qRed(c) > 180 && qRed(c) > qGreen(c) + 60 && qRed(c) > qBlue(c) + 60; };
  const auto yellowish = [](QRgb c) { return qRed(c) > 200 && qGreen(c) > 200 && qBlue(c) < 150; };
  const double scale = static_cast<double>(where.width()) / PageWidth;
  const int helpTop = where.y() + static_cast<int>(727 * scale);
  const int helpBottom = where.y() + static_cast<int>(758 * scale);
  long outside = 0, yellow = 0, red = 0;
  for (int y = 0; y < shown.height(); ++y) {
    for (int x = 0; x < shown.width(); ++x) {
      const QRgb c = shown.pixel(x, y);
      if (!where.contains(x, y)) {
        outside += (c & 0xFFFFFF) != 0xFFFFFF;
      } else if (y >= helpTop && y <= helpBottom) {
        red += reddish(c);
      } else {
        yellow += yellowish(c);
      }
    }
  }
  if (outside > 0) return std::to_string(outside) + " pixels that are not white around the page";
  if (red < 100 * scale * scale) return "no help lines at the page's bottom";
  // The half disk: pi r^2 / 2 with r = 511 page pixels, less the planet's disks.
  const double disk = 3.14159265 * 511 * 511 / 2 * scale * scale;
  if (sitePage && std::fabs(yellow - disk) > 0.1 * 511 * 511 * scale * scale)
    return std::to_string(yellow) + " pixels of the half disk, not about " + std::to_string(static_cast<long>(disk));
  return "";
}

// How many of the page's pixels a view at a whole factor shows with more than one colour: none
// when the page's pixels are merely repeated, many when it is painted at the view's resolution.
inline int FinerThanThePage(const QImage& shown, QRect where) {
  const int factor = where.width() / PageWidth;
  int finer = 0;
  for (int y = 0; y < PageHeight; ++y) {
    for (int x = 0; x < PageWidth; ++x) {
      const QRgb first = shown.pixel(where.x() + factor * x, where.y() + factor * y);
      bool same = true;
      for (int k = 0; k < factor * factor && same; ++k)
        same = shown.pixel(where.x() + factor * x + k % factor, where.y() + factor * y + k / factor) == first;
      finer += !same;
    }
  }
  return finer;
}
