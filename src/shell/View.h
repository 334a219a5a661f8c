// How the 1024 x 768 output page reaches a window of any size: scaled to the largest size
// that fits, aspect kept, centred on the page's white, and a note over the help line row
// that is not part of the page (and so never of a saved picture). At any size but the
// page's own the page is painted again from what was drawn on it, at the screen's
// resolution: its text and lines stay sharp.
#pragma once

#include <QColor>
#include <QImage>
#include <QPointF>
#include <QRect>
#include <QSize>
#include <QString>

#include <vector>

#include "platform/Canvas.h"

class QPainter;

namespace view {

// Where the page goes in a window of `window` pixels: the largest rectangle of the page's
// aspect that fits, centred.
QRect PageRect(QSize page, QSize window);

// True when the page is shown at a whole-number factor (1, 2, ...): then every pixel is
// repeated as it is, otherwise the page is scaled smoothly.
bool WholeFactor(QSize page, QRect shown);

// The page scaled for `shown` (the page itself at factor 1).
QImage ScaledPage(const QImage& page, QRect shown);

// The page painted from its shapes for `shown`, on a screen of `pixelRatio` device pixels
// to a window pixel.
QImage SharpPage(const std::vector<platform::TShape>& shapes, QSize page, QRect shown, qreal pixelRatio);

// A point of the page in the window's coordinates.
QPointF WindowPoint(QSize page, QRect shown, QPointF pagePoint);

// A line shown over the page, not in it: its text on white in a box of the page (page pixels),
// shortened in the middle where it is longer than the box.
struct Note {
  QString text;
  QRectF box;
  QColor colour;
};

// Draws the view: white around the scaled page, then the note, if there is one.
void Paint(QPainter& painter, QSize window, const QImage& scaledPage, QSize page, QRect shown,
           const Note& note);

}  // namespace view
