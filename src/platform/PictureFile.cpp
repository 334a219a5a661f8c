/*
 * Turns picture files into rasters of linear grey and writes grey images back. A read decodes the
 * whole file with Qt, then the pixel format it got picks one of two conversions to luminance. Both
 * raster writers fill a QImage in memory and end in WriteImageFile, which codes it to bytes before
 * it hands them on to be placed on the disk. WriteImageFile reports failure by throwing; the
 * writers above it run it through Written, which makes that a false and a message.
 */
#include "platform/PictureFile.h"

#include "platform/ImageFile.h"

#include <QBuffer>
#include <QColor>
#include <QFont>
#include <QImage>
#include <QImageReader>
#include <QImageWriter>
#include <QPainter>
#include <QPen>

#include <algorithm>
#include <array>
#include <cmath>

namespace platform {

namespace {

// Rec. 709 luminance of linear red, green and blue.
constexpr double WeightR = 0.2126, WeightG = 0.7152, WeightB = 0.0722;

// The sRGB curve is a straight line near black and a power above it. Input and result run from 0
// to 1: an encoded 0.5 gives about 0.214.
double SrgbToLinear(double encoded) {
  return encoded <= 0.04045 ? encoded / 12.92 : std::pow((encoded + 0.055) / 1.055, 2.4);
}
// The inverse of SrgbToLinear; its limit is the other one seen from the linear side, 0.04045 /
// 12.92 = 0.0031308.
double LinearToSrgb(double linear) {
  return linear <= 0.0031308 ? 12.92 * linear : 1.055 * std::pow(linear, 1 / 2.4) - 0.055;
}

// The 256 linear values of the 8-bit sRGB codes, 0 to 255.
const std::array<float, 256>& SrgbTable() {
  // Built at the first call and kept. The factor 255 keeps white at 255 while the codes between
  // move: 128 becomes about 55.
  static const std::array<float, 256> table = [] {
    std::array<float, 256> values{};
    for (int i = 0; i < 256; ++i) values[i] = static_cast<float>(255 * SrgbToLinear(i / 255.0));
    return values;
  }();
  return table;
}

// Chooses how samples are read: the formats listed, floating-point ones included, are taken as
// linear. A format not listed goes to FromEightBit.
bool SixteenBit(QImage::Format format) {
  switch (format) {
    case QImage::Format_Grayscale16:
    case QImage::Format_RGBX64:
    case QImage::Format_RGBA64:
    case QImage::Format_RGBA64_Premultiplied:
    case QImage::Format_RGBX16FPx4:
    case QImage::Format_RGBA16FPx4:
    case QImage::Format_RGBX32FPx4:
    case QImage::Format_RGBA32FPx4:
      return true;
    default:
      return false;
  }
}

Raster FromSixteenBit(const QImage& image) {
  Raster raster;
  raster.width = image.width();
  raster.height = image.height();
  raster.bits = 16;
  // The cast comes before the multiplication, so a large picture's sample count is not computed in
  // int.
  raster.values.resize(static_cast<std::size_t>(raster.width) * raster.height);
  if (image.format() == QImage::Format_Grayscale16) {
    for (int y = 0; y < raster.height; ++y) {
      const auto* row = reinterpret_cast<const quint16*>(image.constScanLine(y));
      for (int x = 0; x < raster.width; ++x) raster.At(x, y) = row[x];
    }
    return raster;
  }
  // One conversion brings the colour layouts, floating-point ones too, to 16-bit channels, so one
  // loop serves them. The weights add up to 1, so white stays at 65535.
  const QImage rgb = image.convertToFormat(QImage::Format_RGBX64);
  for (int y = 0; y < raster.height; ++y) {
    const auto* row = reinterpret_cast<const QRgba64*>(rgb.constScanLine(y));
    for (int x = 0; x < raster.width; ++x)
      raster.At(x, y) = static_cast<float>(WeightR * row[x].red() + WeightG * row[x].green() + WeightB * row[x].blue());
  }
  return raster;
}

Raster FromEightBit(const QImage& image) {
  Raster raster;
  raster.width = image.width();
  raster.height = image.height();
  raster.bits = 8;
  raster.values.resize(static_cast<std::size_t>(raster.width) * raster.height);
  const std::array<float, 256>& linear = SrgbTable();
  // isGrayscale() also finds colour or palette images that hold only greys. They need one table
  // lookup per pixel instead of three, and as the weights add up to 1 the result is the same.
  if (image.format() == QImage::Format_Grayscale8 || image.isGrayscale()) {
    const QImage grey = image.convertToFormat(QImage::Format_Grayscale8);
    for (int y = 0; y < raster.height; ++y) {
      const uchar* row = grey.constScanLine(y);
      for (int x = 0; x < raster.width; ++x) raster.At(x, y) = linear[row[x]];
    }
    return raster;
  }
  const QImage rgb = image.convertToFormat(QImage::Format_RGB32);
  for (int y = 0; y < raster.height; ++y) {
    const auto* row = reinterpret_cast<const QRgb*>(rgb.constScanLine(y));
    for (int x = 0; x < raster.width; ++x) {
      // Each channel is decoded before it is weighted, since luminance is a sum of linear light.
      // Pure red gives 0.2126 * 255, about 54.
      raster.At(x, y) = static_cast<float>(WeightR * linear[qRed(row[x])] + WeightG * linear[qGreen(row[x])] +
                                           WeightB * linear[qBlue(row[x])]);
    }
  }
  return raster;
}

// Runs `write`; false with `error` set when it throws a file's error.
template <typename TWrite>
bool Written(TWrite write, std::string& error) {
  // TFileExists derives from TFileError and is caught here too; other exceptions, such as a failed
  // allocation, go on to the caller.
  try {
    write();
    return true;
  } catch (const TFileError& failure) {
    error = failure.what();
    return false;
  }
}

}  // namespace

Raster ReadPictureRaster(const std::string& path, std::string& error) {
  QImageReader reader(QString::fromStdString(path));
  // Must be set before read(). A quarter turn swaps width and height, so the raster takes its size
  // from the image returned.
  reader.setAutoTransform(true);
  const QImage image = reader.read();
  if (image.isNull()) {
    error = reader.errorString().toStdString();
    return {};
  }
  return SixteenBit(image.format()) ? FromSixteenBit(image) : FromEightBit(image);
}

bool WritePictureRaster(const std::string& path, const Raster& raster, double white, int bits, int quality,
                        std::string& error, Overwrite overwrite) {
  const QString name = QString::fromStdString(path);
  // Upper or lower case makes no difference, and a name with any other ending is written as JPEG.
  const bool png = name.endsWith(".png", Qt::CaseInsensitive);
  const bool deep = png && bits == 16;
  QImage image(raster.width, raster.height, deep ? QImage::Format_Grayscale16 : QImage::Format_Grayscale8);
  // Qt reports a failed allocation as a null image, not by throwing, and there would be no rows to
  // write to.
  if (image.isNull()) {
    error = "no memory for a picture of " + std::to_string(raster.width) + " x " + std::to_string(raster.height);
    return false;
  }
  for (int y = 0; y < raster.height; ++y) {
    uchar* row = image.scanLine(y);
    for (int x = 0; x < raster.width; ++x) {
      // Values above `white` are cut to full scale. With `white` 255 a sample of 55 is level
      // 0.2157: 14135 in the linear 16-bit file, 128 in the sRGB-encoded 8-bit one.
      const double level = std::clamp(raster.At(x, y) / white, 0.0, 1.0);
      if (deep) reinterpret_cast<quint16*>(row)[x] = static_cast<quint16>(std::lround(level * 65535));
      else row[x] = static_cast<uchar>(std::lround(LinearToSrgb(level) * 255));
    }
  }
  // A quality of -1 leaves the PNG writer at its default; the caller's `quality` counts for JPEG
  // only.
  return Written([&] { WriteImageFile(path, image, png ? "png" : "jpeg", png ? -1 : quality, overwrite); }, error);
}

bool WriteCheckPicture(const std::string& path, const CheckPicture& picture, std::string& error,
                       Overwrite overwrite) {
  QFont font("Courier");
  font.setPixelSize(14);
  const int lineHeight = 18;
  // Three lines of text, for example, add 3 * 18 + 8 = 62 rows below the picture.
  const int textHeight = lineHeight * static_cast<int>(picture.lines.size()) + 8;
  // At least 1000 pixels wide, so that text below a narrow picture has room; the picture itself
  // stays at the left edge.
  QImage image(std::max(picture.width, 1000), picture.height + textHeight, QImage::Format_RGB32);
  if (image.isNull()) {
    error = "no memory for a check picture";
    return false;
  }
  // A new QImage holds undefined pixels, and the loop below covers only the picture's own area.
  image.fill(Qt::white);
  for (int y = 0; y < picture.height; ++y) {
    auto* row = reinterpret_cast<QRgb*>(image.scanLine(y));
    for (int x = 0; x < picture.width; ++x) {
      const int g = picture.grey[static_cast<std::size_t>(y) * picture.width + x];
      row[x] = qRgb(g, g, g);
    }
  }
  {
    // The inner block ends the painter before the image is coded.
    QPainter painter(&image);
    painter.setRenderHint(QPainter::Antialiasing);
    for (const Annotation& shape : picture.shapes) {
      painter.setPen(QPen(QColor::fromRgb(shape.rgb), shape.width));
      painter.setBrush(Qt::NoBrush);
      switch (shape.kind) {
        case Annotation::Kind::Circle:
          painter.drawEllipse(QPointF(shape.x, shape.y), shape.radius, shape.radius);
          break;
        case Annotation::Kind::Cross:
          painter.drawLine(QPointF(shape.x - shape.radius, shape.y), QPointF(shape.x + shape.radius, shape.y));
          painter.drawLine(QPointF(shape.x, shape.y - shape.radius), QPointF(shape.x, shape.y + shape.radius));
          break;
        case Annotation::Kind::Polyline: {
          QPolygonF line;
          // Testing i + 1 drops an odd last coordinate and also holds for an empty list, where
          // size() - 1 would wrap around.
          for (std::size_t i = 0; i + 1 < shape.points.size(); i += 2) line << QPointF(shape.points[i], shape.points[i + 1]);
          painter.drawPolyline(line);
          break;
        }
      }
    }
    painter.setPen(Qt::black);
    painter.setFont(font);
    // drawText takes the baseline, so the first line is placed one line height below the picture's
    // edge.
    int y = picture.height + lineHeight;
    for (const std::string& line : picture.lines) {
      painter.drawText(6, y, QString::fromStdString(line));
      y += lineHeight;
    }
  }
  return Written([&] { WriteImageFile(path, image, "png", -1, overwrite); }, error);
}

void WriteImageFile(const std::string& path, const QImage& image, const char* format, int quality,
                    Overwrite overwrite) {
  CheckTarget(path, overwrite);  // before the work of coding it
  // The picture is coded in memory first, so a coding error is thrown before any file is made.
  QByteArray bytes;
  QBuffer buffer(&bytes);
  buffer.open(QIODevice::WriteOnly);
  QImageWriter writer(&buffer, format);
  writer.setQuality(quality);
  if (!writer.write(image))
    throw TFileError(path, "cannot write", "the picture could not be coded: " + writer.errorString().toStdString());
  WriteWholeFile(path, std::string_view(bytes.constData(), static_cast<std::size_t>(bytes.size())), overwrite);
}

}  // namespace platform
