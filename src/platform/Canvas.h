// A drawing surface with pen, brush and font state over an RGB image.
//
// Everything is drawn without antialiasing, so every pixel reads back as a
// colour that was written. Colours are 0x00BBGGRR values (red in the lowest
// byte), as the drawing kernel keeps them in its colour table.
#pragma once

#include <cstdint>
#include <functional>
#include <memory>
#include <string>
#include <string_view>
#include <vector>

#include "platform/OutputFile.h"

class QImage;
class QPainter;

namespace platform {

using ColorValue = std::uint32_t;  // 0x00BBGGRR

struct TPoint {
  std::int32_t X = 0;
  std::int32_t Y = 0;
};

struct FontSpec {
  std::string Name = "Courier";
  int SizePt = 10;  // points; drawn at SizePt * 96 / 72 pixels
  bool Bold = false;
  ColorValue Color = 0;
};

// One thing drawn on a canvas, with the state it was drawn with: the canvas keeps a list of
// them, so that a page can be painted again at any size (sharp text and lines on a large
// screen, pictures for documents), while the canvas's own pixels stay exact.
enum class TShapeKind : std::uint8_t { Fill, Polyline, Polygon, Ellipse, Text, Pixel, Picture };
struct TShape {
  TShapeKind Kind = TShapeKind::Fill;
  int Left = 0, Top = 0, Right = 0, Bottom = 0;  // a box; a text's box; a pixel at (Left, Top)
  std::vector<TPoint> Points;                    // Polyline, Polygon
  // A picture's pixels, row by row over its box (shared: a page may be painted many times).
  std::shared_ptr<const std::vector<ColorValue>> Pixels;
  std::string Text;
  int Baseline = 0;  // a text's baseline, from its box's top
  ColorValue Pen = 0, Brush = 0, FontColor = 0;
  int PenWidth = 1;
  bool BrushSolid = true;
  FontSpec Font;
};

// Paints shapes with `painter`, in the coordinates they were drawn in (the painter's own
// transform scales them), smoothly: antialiased lines, edges and text.
void PaintShapes(QPainter& painter, const std::vector<TShape>& shapes);

class Canvas {
 public:
  Canvas(int width, int height);  // filled white
  ~Canvas();
  Canvas(const Canvas&) = delete;
  Canvas& operator=(const Canvas&) = delete;

  int Width() const;
  int Height() const;

  // Outside the surface a read gives 0xFFFFFFFF (no colour value) and a write does nothing.
  ColorValue Pixel(int x, int y) const;
  // Row y as the surface stores it, one RawPixel per column; nullptr outside the surface.
  using RawPixel = std::uint32_t;
  const RawPixel* RawRow(int y) const;
  static ColorValue FromRaw(RawPixel pixel);
  void SetPixel(int x, int y, ColorValue color);

  void SetPenColor(ColorValue color) { penColor_ = color; }
  ColorValue PenColor() const { return penColor_; }
  void SetPenWidth(int width) { penWidth_ = width; }
  int PenWidth() const { return penWidth_; }
  void SetBrushColor(ColorValue color) { brushColor_ = color; }
  ColorValue BrushColor() const { return brushColor_; }
  void SetBrushSolid(bool solid) { brushSolid_ = solid; }
  bool BrushSolid() const { return brushSolid_; }

  void SetFont(const FontSpec& font);
  const FontSpec& Font() const { return font_; }
  void SetFontColor(ColorValue color) { font_.Color = color; }

  // Rectangle with its right and bottom edge excluded, in the brush colour.
  void FillRect(int left, int top, int right, int bottom);
  // Each segment is drawn up to, but without, its last pixel.
  void Polyline(const TPoint* points, int count);
  // Closed from the last point back to the first; outlined with the pen, filled with the brush.
  void Polygon(const TPoint* points, int count);
  // Ellipse inscribed in the box, right and bottom edge excluded; outlined and filled.
  void Ellipse(int left, int top, int right, int bottom);
  // Text (UTF-8) with the top-left corner of its box at (x, y); the box is painted
  // in the brush colour first when the brush is solid.
  void TextOut(int x, int y, std::string_view text);
  // A picture of `width` x `height` pixels (row by row) with its top-left pixel at (left, top).
  void PutPicture(int left, int top, int width, int height, std::vector<ColorValue> pixels);
  int TextWidth(std::string_view text) const;
  int TextHeight(std::string_view text) const;

  const QImage& Image() const;

  // What was drawn since the surface was last filled whole, in order; incomplete when there
  // were more shapes than a page holds (the pixels then stand alone).
  const std::vector<TShape>& Shapes() const { return shapes_; }
  bool ShapesComplete() const { return shapesComplete_; }
  // Draws `shapes` onto this surface exactly as they were drawn before.
  void Replay(const std::vector<TShape>& shapes);
  // The surface `scale` times its size, painted from its shapes, as a PNG file written whole
  // or not at all (OutputFile); throws TFileError naming it when it cannot be written.
  void SaveSharpPng(const std::string& fileName, int scale, Overwrite overwrite = Overwrite::Yes) const;

  // Called once when the surface changes after MarkShown(); lets a window repaint lazily.
  void SetChangeHandler(std::function<void()> handler) { changed_ = std::move(handler); }
  void MarkShown() { dirty_ = false; }
  bool Touched() const { return touched_; }

 private:
  struct Impl;
  void Changed();
  void DrawSegment(TPoint a, TPoint b);
  TShape& Record(TShapeKind kind);

  std::vector<TShape> shapes_;
  bool shapesComplete_ = true;
  std::unique_ptr<Impl> impl_;
  ColorValue penColor_ = 0;
  int penWidth_ = 1;
  ColorValue brushColor_ = 0x00FFFFFF;
  bool brushSolid_ = true;
  FontSpec font_;
  std::function<void()> changed_;
  bool dirty_ = false;
  bool touched_ = false;
};

// Pixel size of a font of `points` on a 96 dpi surface, rounded.
int PixelSizeForPoints(int points);

}  // namespace platform
