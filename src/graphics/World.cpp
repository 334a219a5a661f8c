#include "graphics/World.h"

#include <cmath>

#include "graphics/Graph.h"
#include "graphics/Shapes.h"

std::int32_t PlotLeft = 0, PlotRight = 0, PlotTop = 0, PlotBottom = 0;
double WorldXMin = 0, WorldXMax = 0, WorldYMin = 0, WorldYMax = 0;
double ScaleX = 0, ScaleY = 0;

void SetPlotArea(std::int32_t left, std::int32_t right, std::int32_t top, std::int32_t bottom) {
  PlotLeft = left;
  PlotRight = right;
  PlotTop = top;
  PlotBottom = bottom;
}

namespace {

double Scale(double pixels, double range) { return range == 0 ? 0 : pixels / range; }

// Beyond the 32-bit range a pixel keeps its side: a point far above the plot stays above it.
std::int32_t ToPixel(double v) {
  constexpr double limit = 2147483647.0;
  if (std::fabs(v) < limit) return RoundEven(v);
  return v < 0 ? -2147483647 : 2147483647;
}

// Tick length in pixels: longer on a wide screen.
int TickLength() { return MaxX() < 800 ? 5 : 10; }

// The first tick: the grid value (x0 plus whole steps) nearest to `from` that still lies
// strictly beyond it, or x0 itself when x0 is not beyond `from`. `n` counts the steps.
double FirstTick(double x0, double from, double step, int dir, int& n) {
  double c = x0;
  n = 0;
  while (dir * (c - dir * step) > dir * from) {
    c -= dir * step;
    --n;
  }
  return c;
}

struct SavedAlign {
  std::uint8_t h = TextAlignH, v = TextAlignV;
  ~SavedAlign() { SetTextAlign(h, v); }
};

}  // namespace

void SetWorldWindow(double xMin, double xMax, double yMin, double yMax) {
  WorldXMin = xMin;
  WorldXMax = xMax;
  WorldYMin = yMin;
  WorldYMax = yMax;
  ScaleX = Scale(PlotRight - PlotLeft, xMax - xMin);
  ScaleY = Scale(PlotBottom - PlotTop, yMax - yMin);
}

std::int32_t WorldToPixelX(double x) { return ToPixel((x - WorldXMin) * ScaleX + PlotLeft); }
std::int32_t WorldToPixelY(double y) { return ToPixel((WorldYMax - y) * ScaleY + PlotTop); }

void DrawXAxis(const std::string& title, int axisColour, int labelColour, double x0, double y0,
               double xFrom, double xTo, double step, double format) {
  const SavedAlign saved;
  const int dir = xFrom >= xTo ? -1 : 1;
  const int t = TickLength();
  const int row = WorldToPixelY(y0);
  DrawLine(WorldToPixelX(xFrom), row, WorldToPixelX(xTo), row, axisColour);
  if (step > 0) {
    int n = 0;
    double c = FirstTick(x0, xFrom, step, dir, n);
    const int b = row + t;  // where the ticks end
    SetTextAlign(1, 2);
    while (dir * c < dir * xTo) {
      DrawLine(WorldToPixelX(c), row, WorldToPixelX(c), b, axisColour);
      if (format != 0 && n % 2 == 0 && n != 0)
        WriteTextAt(WorldToPixelX(c), b + CharHeight, FormatNumber(c, format), labelColour);
      c += dir * step;
      ++n;
    }
  }
  SetTextAlign(2, 2);
  WriteTextAt(WorldToPixelX(xTo), row + 2 * t + 2 * CharHeight, title, labelColour);
}

void DrawYAxis(const std::string& title, int axisColour, int labelColour, double x0, double y0,
               double yFrom, double yTo, double step, double format) {
  const SavedAlign saved;
  const int dir = yFrom >= yTo ? -1 : 1;
  const int t = TickLength();
  const int w = static_cast<int>(format);
  const int d = RoundEven((format - w) * 10);
  const int column = WorldToPixelX(x0);
  DrawLine(column, WorldToPixelY(yFrom), column, WorldToPixelY(yTo), axisColour);
  if (step > 0) {
    int n = 0;
    double c = FirstTick(y0, yFrom, step, dir, n);
    const int a = column - t;  // where the ticks end
    SetTextAlign(2, 1);
    while (dir * c < dir * yTo) {
      DrawLine(a, WorldToPixelY(c), column, WorldToPixelY(c), axisColour);
      if (format != 0 && n % 2 == 0 && n != 0)
        WriteTextAt(a - t, WorldToPixelY(c), FormatNumber(c, format), labelColour);
      c += dir * step;
      ++n;
    }
  }
  SetTextAlign(2, 2);
  WriteTextAt(column - t - (w + d + 2) * CharWidth, WorldToPixelY(yTo), title, labelColour);
}
