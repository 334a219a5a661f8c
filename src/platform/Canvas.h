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

class QImage;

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
  int TextWidth(std::string_view text) const;
  int TextHeight(std::string_view text) const;

  const QImage& Image() const;

  // Called once when the surface changes after MarkShown(); lets a window repaint lazily.
  void SetChangeHandler(std::function<void()> handler) { changed_ = std::move(handler); }
  void MarkShown() { dirty_ = false; }
  bool Touched() const { return touched_; }

 private:
  struct Impl;
  void Changed();
  void DrawSegment(TPoint a, TPoint b);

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
