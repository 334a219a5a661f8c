/*
 * Draws lines, boxes, ellipses and sectors on the kernel's current surface, taking colours from
 * ColorTable by index. State carries over between calls: LineToPixel starts where MoveToPixel or
 * the last LineToPixel ended, and DrawEllipse uses the frame colour SetFill stored. FillBox and
 * DrawEllipse put back the brush or pen they change, while DrawLine and SetFill leave theirs for
 * the shapes that follow.
 */
#include "graphics/Shapes.h"

#include <algorithm>
#include <array>
#include <cstdint>
#include <cmath>
#include <numbers>

#include "graphics/Graph.h"

using platform::TPoint;

void DrawLine(int x1, int y1, int x2, int y2, int colour) {
  Canvas->SetPenColor(ColorTable[colour]);  // the pen keeps this colour
  const TPoint points[2] = {{x1, y1}, {x2, y2}};
  Canvas->Polyline(points, 2);
}

void FillBox(int x1, int y1, int x2, int y2, int colour) {
  const platform::ColorValue brush = Canvas->BrushColor();
  Canvas->SetBrushColor(ColorTable[colour]);
  // Sorting the coordinates lets callers give any two opposite corners.
  Canvas->FillRect(std::min(x1, x2), std::min(y1, y2), std::max(x1, x2), std::max(y1, y2));
  Canvas->SetBrushColor(brush);
}

void MoveToPixel(int x, int y) {
  PenX = x;
  PenY = y;
}

void LineToPixel(int x, int y, int colour) {
  DrawLine(PenX, PenY, x, y, colour);
  PenX = x;
  PenY = y;
}

void SetFill(int intensity, int fillIndex, int frameIndex) {
  // Intensity 100 gives 115, and from 222 on the cap of 255 leaves the colour at full strength. At
  // 115 a component of 200 becomes 90. Intensity must not be negative.
  const int k = std::min(RoundEven(intensity * 1.15), 255);
  const platform::ColorValue c = ColorTable[fillIndex];
  const auto scale = [k](platform::ColorValue component) {
    return static_cast<platform::ColorValue>(RoundEven(component / 255.0 * k));
  };
  Canvas->SetBrushColor(scale(c & 0xFF) + 256 * scale((c >> 8) & 0xFF) +
                        65536 * scale((c >> 16) & 0xFF));
  FrameIndex = frameIndex;
}

void SetLineWidth(int width) { Canvas->SetPenWidth(width); }

namespace {

// a + b, held within the 32-bit range: a centre mapped from a far-off world point sits at the
// range's edge, and its box must not wrap around.
int SaturatedSum(int a, int b) {
  return static_cast<int>(std::clamp<std::int64_t>(std::int64_t{a} + b, INT32_MIN, INT32_MAX));
}

}  // namespace

void DrawEllipse(int x, int y, int rx, int ry) {
  const platform::ColorValue pen = Canvas->PenColor();
  Canvas->SetPenColor(ColorTable[FrameIndex]);
  Canvas->Ellipse(SaturatedSum(x, -rx), SaturatedSum(y, -ry), SaturatedSum(x, rx), SaturatedSum(y, ry));
  Canvas->SetPenColor(pen);
}

namespace {

// Degrees to radians in extended precision, kept as a double.
double Radians(double degrees) {
  return static_cast<double>(static_cast<long double>(degrees) *
                             (std::numbers::pi_v<long double> / 180.0L));
}

// Number of steps the sector loop takes, or -1 when it would take more than MaxSectorSteps.
int SectorSteps(double start, double end, double step, int dir) {
  // Must advance theta exactly as DrawSector's loop does, since this count bounds the points
  // stored there. The limit also ends the loop when a step is too small to change theta.
  int steps = 0;
  for (double theta = start; dir * theta < dir * end;) {
    theta += dir * step;
    // Multiplying by dir lets one comparison serve both directions. The last step is cut to the
    // end: 0 to 90 by 40 visits 40, 80 and 90, three steps.
    if (dir * theta > dir * end) theta = end;
    if (++steps > MaxSectorSteps) return -1;
  }
  return steps;
}

}  // namespace

void DrawSector(int xc, int yc, int ra, int rb, double startAngle, double endAngle,
                double stepAngle, double rotation, int colour, bool chord, bool fill) {
  const int dir = endAngle >= startAngle ? 1 : -1;
  const double rot = Radians(rotation), start = Radians(startAngle), end = Radians(endAngle),
               step = Radians(stepAngle);
  // The negated test refuses a NaN step as well as zero and negative ones.
  if (!(step > 0) || SectorSteps(start, end, step, dir) < 0) return;
  const double sr = std::sin(rot), cr = std::cos(rot);
  const auto pointAt = [&](double theta) {
    const double u = ra * std::cos(theta), v = rb * std::sin(theta);
    // Turns the ellipse point by the rotation. With ra 100, rotation 90 and theta 0, dx is 0 and
    // dy 100, so the point lies 100 pixels above the centre.
    const double dx = u * cr - v * sr, dy = u * sr + v * cr;
    return TPoint{RoundSaturated(xc + dx), RoundSaturated(yc - dy)};  // screen y grows downward
  };

  std::array<TPoint, MaxSectorPoints> points;
  int count = 0;
  double theta = start;
  points[count++] = pointAt(theta);
  while (dir * theta < dir * end) {
    theta += dir * step;
    if (dir * theta > dir * end) theta = end;
    const TPoint next = pointAt(theta);
    DrawLine(points[count - 1].X, points[count - 1].Y, next.X, next.Y, colour);
    points[count++] = next;
  }
  if (fill) {
    // The arc's points alone bound a segment closed by its chord; the centre makes it a pie slice.
    // No brush is set here, so SetFill must come first.
    if (!chord) points[count++] = TPoint{xc, yc};
    Canvas->Polygon(points.data(), count);
  }
}
