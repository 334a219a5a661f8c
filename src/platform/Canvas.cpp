/*
 * Draws fills, lines, polygons, ellipses, text and pictures straight into a 32-bit QImage and also
 * lists them as shapes, with the pen, brush and font they were drawn with. A drawing call sets the
 * pixels, fills an entry from Record and ends in Changed, which tells a window to repaint. The
 * list can be used in two ways: Replay sends it through the same drawing calls for exact pixels,
 * while PaintShapes draws it smoothly with another painter, as SaveSharpPng does at a larger
 * scale. A list that grows too long is dropped, and the pixels alone remain until a fill of the
 * whole surface starts it afresh.
 */
#include "platform/Canvas.h"

#include <QFont>
#include <QFontMetrics>
#include <QImage>
#include <QPainter>
#include <QPolygon>
#include <QString>

#include "platform/ImageFile.h"

#include <cmath>
#include <cstdlib>
#include <stdexcept>

namespace platform {

namespace {

// Swaps the byte order, since Qt keeps red in the third byte: 0x00102030 (red 0x30, green 0x20,
// blue 0x10) becomes 0xFF302010. The top byte of the input is ignored.
QRgb ToQRgb(ColorValue c) {
  return qRgb(static_cast<int>(c & 0xFF), static_cast<int>((c >> 8) & 0xFF),
              static_cast<int>((c >> 16) & 0xFF));
}

// The reverse of ToQRgb. Qt's alpha byte is dropped, so the result stays below 0x01000000 and
// cannot equal the 0xFFFFFFFF that Pixel gives outside the surface.
ColorValue FromQRgb(QRgb c) {
  return static_cast<ColorValue>(qRed(c)) | (static_cast<ColorValue>(qGreen(c)) << 8) |
         (static_cast<ColorValue>(qBlue(c)) << 16);
}

// Wide pens end and join round, as the desktop's wide pens did: a curve drawn segment by
// segment then has no notch at its outer corners.
QPen PenOf(ColorValue color, int width) {
  return width > 1 ? QPen(QColor(ToQRgb(color)), width, Qt::SolidLine, Qt::RoundCap, Qt::RoundJoin)
                   : QPen(QColor(ToQRgb(color)), width);
}

QString ToQString(std::string_view text) {
  return QString::fromUtf8(text.data(), static_cast<qsizetype>(text.size()));
}

// The size is set in pixels, so it does not depend on the resolution of the device painted on.
// NoAntialias keeps the letters to the pure text colour; PaintShapes overrides that one setting.
QFont MakeFont(const FontSpec& wanted) {
  QFont font(QString::fromStdString(wanted.Name));
  font.setPixelSize(PixelSizeForPoints(wanted.SizePt));
  font.setBold(wanted.Bold);
  font.setItalic(false);
  font.setUnderline(false);
  font.setStrikeOut(false);
  font.setStyleStrategy(QFont::NoAntialias);
  font.setHintingPreference(QFont::PreferFullHinting);
  return font;
}

}  // namespace

struct Canvas::Impl {
  QImage image;
  QFont font;
  // QFontMetrics has no default constructor, hence the placeholder font. The metrics do not follow
  // `font` by themselves: SetFont renews both, with the two heights below.
  QFontMetrics metrics{QFont()};
  int inkAscent = 0;  // rows of ink above the baseline
  int lineHeight = 0;  // rows from the highest accent to the lowest descender
};

namespace {
// Accents, descenders and brackets: the extent a line of text needs.
const QString InkReference = QString::fromUtf8("\u00C1\u00C5\u00C7\u00D6gjpqy|_()[]{}\u00B1");
}  // namespace

// 10 points give 13.33, so 13 pixels; 12 points give 16. MakeFont needs a result above zero, as Qt
// takes no other pixel size.
int PixelSizeForPoints(int points) {
  return static_cast<int>(std::lround(points * 96.0 / 72.0));
}

// The white start is not recorded as a shape, so whoever paints the list elsewhere must lay a
// white ground first, as SaveSharpPng does. SetFont must run here, or text would have a line
// height of 0.
Canvas::Canvas(int width, int height) : impl_(std::make_unique<Impl>()) {
  impl_->image = QImage(width, height, QImage::Format_RGB32);
  impl_->image.fill(Qt::white);
  SetFont(font_);
}

Canvas::~Canvas() = default;

namespace {

// More shapes than any page draws: a list this long stops, and the pixels stand alone.
constexpr std::size_t MaxShapes = 200000;

}  // namespace

// Gives the entry for the shape being drawn, with the current pen and brush already in it; the
// caller adds the geometry. The reference holds only until the next call, since the list may move
// as it grows.
TShape& Canvas::Record(TShapeKind kind) {
  static TShape discarded;
  // The call that finds 200000 entries empties the list, and later ones land here too until
  // FillRect covers the surface. Callers still get a blank shape to write to, and PutPicture reads
  // its own back from it.
  if (!shapesComplete_ || shapes_.size() >= MaxShapes) {
    shapesComplete_ = false;
    shapes_.clear();
    discarded = TShape{};
    return discarded;
  }
  TShape& shape = shapes_.emplace_back();
  shape.Kind = kind;
  shape.Pen = penColor_;
  shape.PenWidth = penWidth_;
  shape.Brush = brushColor_;
  shape.BrushSolid = brushSolid_;
  return shape;
}

int Canvas::Width() const { return impl_->image.width(); }
int Canvas::Height() const { return impl_->image.height(); }
const QImage& Canvas::Image() const { return impl_->image; }

void Canvas::Changed() {
  touched_ = true;
  // The flag goes up before the handler runs, so drawing from inside the handler does not call it
  // again. Further changes stay silent until MarkShown lowers it.
  if (!dirty_) {
    dirty_ = true;
    if (changed_) changed_();
  }
}

ColorValue Canvas::Pixel(int x, int y) const {
  if (!impl_->image.valid(x, y)) return 0xFFFFFFFFu;
  return FromRaw(RawRow(y)[x]);
}

const Canvas::RawPixel* Canvas::RawRow(int y) const {
  if (y < 0 || y >= impl_->image.height()) return nullptr;
  // constScanLine reads without detaching, so no copy of the image is made. The pointer is good
  // for Width() columns.
  return reinterpret_cast<const RawPixel*>(impl_->image.constScanLine(y));
}

ColorValue Canvas::FromRaw(RawPixel pixel) { return FromQRgb(pixel); }

void Canvas::SetPixel(int x, int y, ColorValue color) {
  if (!impl_->image.valid(x, y)) return;
  // scanLine detaches an image that shares its data, so a copy taken earlier through Image() keeps
  // its old pixels.
  reinterpret_cast<QRgb*>(impl_->image.scanLine(y))[x] = ToQRgb(color);
  TShape& shape = Record(TShapeKind::Pixel);
  // The colour is stored as the shape's brush, in place of the current brush that Record put
  // there; Replay and PaintShapes read it from there.
  shape.Left = x, shape.Top = y, shape.Brush = color;
  Changed();
}

void Canvas::SetFont(const FontSpec& font) {
  font_ = font;
  impl_->font = MakeFont(font);
  impl_->metrics = QFontMetrics(impl_->font);
  // A text's box is as tall as the face's ink, not its line spacing: the face's leading
  // would spread the pages' rows far apart.
  const QRect ink = impl_->metrics.tightBoundingRect(InkReference);
  // The rectangle is relative to the baseline, with negative rows above it, and its bottom row is
  // inclusive. A top of -11 and a bottom of 3 give an ascent of 11 and a height of 15.
  impl_->inkAscent = -ink.top();
  impl_->lineHeight = ink.bottom() - ink.top() + 1;
}

void Canvas::FillRect(int left, int top, int right, int bottom) {
  if (right <= left || bottom <= top) return;
  QPainter painter(&impl_->image);
  painter.fillRect(QRect(left, top, right - left, bottom - top), QColor(ToQRgb(brushColor_)));
  // The whole surface filled: nothing drawn before shows any more.
  if (left <= 0 && top <= 0 && right >= Width() && bottom >= Height()) {
    // Must come before Record, so that this fill becomes the first entry of the new list. It also
    // lets recording resume after the list was dropped.
    shapes_.clear();
    shapesComplete_ = true;
  }
  TShape& shape = Record(TShapeKind::Fill);
  shape.Left = left, shape.Top = top, shape.Right = right, shape.Bottom = bottom;
  Changed();
}

// Bresenham from a to b, without the pixel of b.
void Canvas::DrawSegment(TPoint a, TPoint b) {
  const QRgb color = ToQRgb(penColor_);
  QImage& image = impl_->image;
  long long x = a.X, y = a.Y;
  // In 64 bits, because two 32-bit coordinates can lie further apart than an int holds. dy is kept
  // negative, so `err` weighs both axes in one sum.
  const long long dx = std::llabs(static_cast<long long>(b.X) - a.X);
  const long long dy = -std::llabs(static_cast<long long>(b.Y) - a.Y);
  const int sx = a.X < b.X ? 1 : -1;
  const int sy = a.Y < b.Y ? 1 : -1;
  long long err = dx + dy;
  // A segment far outside the surface would take billions of steps: clip it coarsely first.
  const long long limit = 1LL << 20;
  // With both ends within 1048576 of zero on each axis, the loop below takes at most 2097152
  // steps.
  if (std::llabs(x) > limit || std::llabs(y) > limit || std::llabs(b.X) > limit ||
      std::llabs(b.Y) > limit) {
    QPainter painter(&image);
    painter.setPen(QPen(QColor(color), 1));
    painter.drawLine(QLineF(a.X, a.Y, b.X, b.Y));
    return;
  }
  while (x != b.X || y != b.Y) {
    if (x >= 0 && y >= 0 && x < image.width() && y < image.height())
      reinterpret_cast<QRgb*>(image.scanLine(static_cast<int>(y)))[x] = color;
    // Both tests use the error from before the step, so x and y can move together. From (0,0) to
    // (3,1), err starts at 2 and the pixels set are (0,0), (1,0) and (2,1); (3,1) ends the loop
    // unset.
    const long long e2 = 2 * err;
    if (e2 >= dy) { err += dy; x += sx; }
    if (e2 <= dx) { err += dx; y += sy; }
  }
}

void Canvas::Polyline(const TPoint* points, int count) {
  if (count < 2) return;
  Record(TShapeKind::Polyline).Points.assign(points, points + count);
  if (penWidth_ <= 1) {
    // Each segment leaves out its end, which the next one sets as its start; the last point of the
    // whole line therefore stays unset.
    for (int i = 1; i < count; ++i) DrawSegment(points[i - 1], points[i]);
  } else {
    QPolygon polygon;
    for (int i = 0; i < count; ++i) polygon << QPoint(points[i].X, points[i].Y);
    QPainter painter(&impl_->image);
    painter.setPen(PenOf(penColor_, penWidth_));
    painter.drawPolyline(polygon);
  }
  Changed();
}

void Canvas::Polygon(const TPoint* points, int count) {
  if (count < 2) return;  // a single point encloses nothing
  Record(TShapeKind::Polygon).Points.assign(points, points + count);
  QPolygon polygon;
  for (int i = 0; i < count; ++i) polygon << QPoint(points[i].X, points[i].Y);
  QPainter painter(&impl_->image);
  painter.setPen(PenOf(penColor_, penWidth_));
  // An empty QBrush fills nothing, leaving the outline alone. With the odd-even rule, parts
  // enclosed twice stay open, such as the middle of a five-pointed star drawn in one stroke.
  painter.setBrush(brushSolid_ ? QBrush(QColor(ToQRgb(brushColor_))) : QBrush());
  painter.drawPolygon(polygon, Qt::OddEvenFill);
  Changed();
}

void Canvas::Ellipse(int left, int top, int right, int bottom) {
  if (right <= left || bottom <= top) return;
  // Returns before Record too, so ellipses wholly off the surface take no room in the list.
  if (right <= 0 || bottom <= 0 || left >= Width() || top >= Height()) return;  // nothing visible
  TShape& shape = Record(TShapeKind::Ellipse);
  shape.Left = left, shape.Top = top, shape.Right = right, shape.Bottom = bottom;
  QPainter painter(&impl_->image);
  painter.setPen(PenOf(penColor_, penWidth_));
  painter.setBrush(brushSolid_ ? QBrush(QColor(ToQRgb(brushColor_))) : QBrush());
  // Pixel centres: the outline then covers columns left .. right - 1 and rows top .. bottom - 1.
  painter.drawEllipse(QRectF(left + 0.5, top + 0.5, static_cast<double>(right) - left - 1,
                             static_cast<double>(bottom) - top - 1));
  Changed();
}

void Canvas::TextOut(int x, int y, std::string_view text) {
  const QString qtext = ToQString(text);
  TShape& shape = Record(TShapeKind::Text);
  shape.Left = x, shape.Top = y;
  shape.Right = x + impl_->metrics.horizontalAdvance(qtext), shape.Bottom = y + impl_->lineHeight;
  // Kept with the shape because PaintShapes has no access to this canvas's font metrics, yet must
  // set the letters on the same baseline.
  shape.Baseline = impl_->inkAscent;
  shape.Text = text;
  shape.Font = font_;
  shape.FontColor = font_.Color;
  QPainter painter(&impl_->image);
  painter.setRenderHint(QPainter::TextAntialiasing, false);
  painter.setFont(impl_->font);
  if (brushSolid_) {
    painter.fillRect(QRect(x, y, impl_->metrics.horizontalAdvance(qtext), impl_->lineHeight),
                     QColor(ToQRgb(brushColor_)));
  }
  painter.setPen(QColor(ToQRgb(font_.Color)));
  painter.drawText(QPoint(x, y + impl_->inkAscent), qtext);
  Changed();
}

namespace {

// Needs `Pixels` set and holding exactly width times height values, which PutPicture checks before
// it makes such a shape.
QImage PictureImage(const TShape& s) {
  const int width = s.Right - s.Left, height = s.Bottom - s.Top;
  QImage image(width, height, QImage::Format_RGB32);
  for (int y = 0; y < height; ++y) {
    QRgb* row = reinterpret_cast<QRgb*>(image.scanLine(y));
    for (int x = 0; x < width; ++x) row[x] = ToQRgb((*s.Pixels)[static_cast<std::size_t>(y) * width + x]);
  }
  return image;
}

}  // namespace

void Canvas::PutPicture(int left, int top, int width, int height, std::vector<ColorValue> pixels) {
  if (width <= 0 || height <= 0 || pixels.size() != static_cast<std::size_t>(width) * height) return;
  TShape& shape = Record(TShapeKind::Picture);
  shape.Left = left, shape.Top = top, shape.Right = left + width, shape.Bottom = top + height;
  // Shared and constant, so copying a shape copies a pointer and not the picture.
  shape.Pixels = std::make_shared<const std::vector<ColorValue>>(std::move(pixels));
  QPainter painter(&impl_->image);
  painter.drawImage(QPoint(left, top), PictureImage(shape));
  Changed();
}

int Canvas::TextWidth(std::string_view text) const {
  return impl_->metrics.horizontalAdvance(ToQString(text));
}

int Canvas::TextHeight(std::string_view /*text*/) const { return impl_->lineHeight; }

// Goes through the ordinary drawing calls, so the shapes are recorded again here and the change
// handler may fire. Afterwards the pen and brush are those of the last shape, and the font that of
// the last text.
void Canvas::Replay(const std::vector<TShape>& shapes) {
  for (const TShape& s : shapes) {
    penColor_ = s.Pen, penWidth_ = s.PenWidth, brushColor_ = s.Brush, brushSolid_ = s.BrushSolid;
    switch (s.Kind) {
      case TShapeKind::Fill: FillRect(s.Left, s.Top, s.Right, s.Bottom); break;
      case TShapeKind::Polyline: Polyline(s.Points.data(), static_cast<int>(s.Points.size())); break;
      case TShapeKind::Polygon: Polygon(s.Points.data(), static_cast<int>(s.Points.size())); break;
      case TShapeKind::Ellipse: Ellipse(s.Left, s.Top, s.Right, s.Bottom); break;
      case TShapeKind::Pixel: SetPixel(s.Left, s.Top, s.Brush); break;
      case TShapeKind::Picture: PutPicture(s.Left, s.Top, s.Right - s.Left, s.Bottom - s.Top, *s.Pixels); break;
      case TShapeKind::Text:
        SetFont(s.Font);
        TextOut(s.Left, s.Top, s.Text);
        break;
    }
  }
}

void PaintShapes(QPainter& painter, const std::vector<TShape>& shapes) {
  painter.setRenderHints(QPainter::Antialiasing | QPainter::TextAntialiasing | QPainter::SmoothPixmapTransform);
  QFont font;
  // Size 0 matches no usable font, so the first text sets the painter's font; later texts do so
  // only when name, size or weight differ. Colour is left out of the comparison, as it is set for
  // each text.
  FontSpec current{"", 0, false, 0};
  for (const TShape& s : shapes) {
    const QColor brush(ToQRgb(s.Brush));
    switch (s.Kind) {
      case TShapeKind::Fill:
        painter.fillRect(QRectF(s.Left, s.Top, s.Right - s.Left, s.Bottom - s.Top), brush);
        break;
      // A unit square rather than a point, so that at scale 3 it covers 3 by 3 pixels.
      case TShapeKind::Pixel: painter.fillRect(QRectF(s.Left, s.Top, 1, 1), brush); break;
      case TShapeKind::Picture:  // smoothly scaled: a photograph, not a drawing
        painter.drawImage(QRectF(s.Left, s.Top, s.Right - s.Left, s.Bottom - s.Top), PictureImage(s));
        break;
      case TShapeKind::Polyline:
      case TShapeKind::Polygon: {
        QPolygonF polygon;
        // Pixel centres, as the exact drawing sets pixels.
        for (const TPoint& p : s.Points) polygon << QPointF(p.X + 0.5, p.Y + 0.5);
        painter.setPen(PenOf(s.Pen, s.PenWidth));
        if (s.Kind == TShapeKind::Polyline) {
          painter.drawPolyline(polygon);
        } else {
          painter.setBrush(s.BrushSolid ? QBrush(brush) : QBrush());
          painter.drawPolygon(polygon, Qt::OddEvenFill);
        }
        break;
      }
      case TShapeKind::Ellipse:
        painter.setPen(PenOf(s.Pen, s.PenWidth));
        painter.setBrush(s.BrushSolid ? QBrush(brush) : QBrush());
        // A box from 10 to 20 gives an outline from 10.5 to 19.5, the centres of columns 10 and
        // 19.
        painter.drawEllipse(QRectF(s.Left + 0.5, s.Top + 0.5, static_cast<double>(s.Right) - s.Left - 1,
                                   static_cast<double>(s.Bottom) - s.Top - 1));
        break;
      case TShapeKind::Text: {
        if (s.Font.Name != current.Name || s.Font.SizePt != current.SizePt || s.Font.Bold != current.Bold) {
          current = s.Font;
          font = MakeFont(s.Font);  // hinted as on the page: the letters stand where they were laid out
          font.setStyleStrategy(QFont::PreferAntialias);
          painter.setFont(font);
        }
        if (s.BrushSolid) painter.fillRect(QRectF(s.Left, s.Top, s.Right - s.Left, s.Bottom - s.Top), brush);
        painter.setPen(QColor(ToQRgb(s.FontColor)));
        painter.drawText(QPointF(s.Left, s.Top + s.Baseline), ToQString(s.Text));
        break;
      }
    }
  }
}

void Canvas::SaveSharpPng(const std::string& fileName, int scale, Overwrite overwrite) const {
  QImage image(Width() * scale, Height() * scale, QImage::Format_RGB32);
  image.fill(Qt::white);
  {
    // The inner block ends the painter before the image is written out.
    QPainter painter(&image);
    painter.scale(scale, scale);
    if (shapesComplete_) {
      PaintShapes(painter, shapes_);
    } else {
      // Without the list, the stored pixels are enlarged: no smoothing is asked for here, so each
      // becomes a plain block of `scale` by `scale`.
      painter.drawImage(QPointF(0, 0), impl_->image);
    }
  }
  WriteImageFile(fileName, image, "png", -1, overwrite);
}

}  // namespace platform
