/*
 * Maps page pixels to window pixels and draws the result. PageRect yields the rectangle that the
 * other functions take as `shown`; ScaledPage or SharpPage makes an image for it, and Paint draws
 * that image at its corner and places the note through WindowPoint, so both share one scale.
 */
#include "shell/View.h"

#include <QFont>
#include <QFontMetricsF>
#include <QPainter>

#include <algorithm>
#include <cmath>

namespace view {

QRect PageRect(QSize page, QSize window) {
  // Keeps the divisions below from a zero page side.
  if (page.isEmpty() || window.isEmpty()) return QRect(QPoint(0, 0), page);
  // The tighter side decides: 1024 x 768 in 1920 x 1080 gives min(1.875, 1.406), so 1440 x 1080 at
  // left 240.
  const double scale = std::min(static_cast<double>(window.width()) / page.width(),
                                static_cast<double>(window.height()) / page.height());
  const int width = std::max(1, static_cast<int>(std::lround(page.width() * scale)));
  const int height = std::max(1, static_cast<int>(std::lround(page.height() * scale)));
  return QRect((window.width() - width) / 2, (window.height() - height) / 2, width, height);
}

bool WholeFactor(QSize page, QRect shown) {
  // The quotients must agree too: 2048 x 768 leaves no remainder but stretches by 2 and 1.
  return shown.width() % page.width() == 0 && shown.height() % page.height() == 0 &&
         shown.width() / page.width() == shown.height() / page.height();
}

QImage ScaledPage(const QImage& page, QRect shown) {
  if (shown.size() == page.size()) return page;
  return page.scaled(shown.size(), Qt::IgnoreAspectRatio,
                     WholeFactor(page.size(), shown) ? Qt::FastTransformation : Qt::SmoothTransformation);
}

QImage SharpPage(const std::vector<platform::TShape>& shapes, QSize page, QRect shown, qreal pixelRatio) {
  QImage image(shown.size() * pixelRatio, QImage::Format_RGB32);
  // From here the painter counts in window pixels, so the scale below leaves the ratio out.
  image.setDevicePixelRatio(pixelRatio);
  image.fill(Qt::white);
  QPainter painter(&image);
  painter.scale(static_cast<double>(shown.width()) / page.width(), static_cast<double>(shown.height()) / page.height());
  // Set after scaling, so the clip is in page pixels and cuts shapes that reach past the page.
  painter.setClipRect(QRect(QPoint(0, 0), page));
  platform::PaintShapes(painter, shapes);
  return image;
}

QPointF WindowPoint(QSize page, QRect shown, QPointF pagePoint) {
  return {shown.x() + pagePoint.x() * shown.width() / page.width(),
          shown.y() + pagePoint.y() * shown.height() / page.height()};
}

void Paint(QPainter& painter, QSize window, const QImage& scaledPage, QSize page, QRect shown,
           const Note& note) {
  painter.fillRect(QRect(QPoint(0, 0), window), Qt::white);
  painter.drawImage(shown.topLeft(), scaledPage);
  if (note.text.isEmpty()) return;
  const double scale = static_cast<double>(shown.width()) / page.width();
  QFont font("Courier");
  // 13 page pixels, but at least 8 on screen: factor 1.406 gives 18, factor 0.5 gives 8.
  font.setPixelSize(std::max(8, static_cast<int>(std::lround(13 * scale))));
  painter.setFont(font);
  const QRectF box(WindowPoint(page, shown, note.box.topLeft()), WindowPoint(page, shown, note.box.bottomRight()));
  painter.fillRect(box, Qt::white);
  painter.setPen(note.colour);
  const QString text = QFontMetricsF(font).elidedText(note.text, Qt::ElideMiddle, box.width());
  painter.drawText(box, Qt::AlignLeft | Qt::AlignVCenter, text);
}

}  // namespace view
