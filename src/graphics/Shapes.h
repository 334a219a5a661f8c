// Lines, filled ellipses and disk sectors in pixel coordinates, in colour indices.
#pragma once

void DrawLine(int x1, int y1, int x2, int y2, int colour);
// The box from (x1, y1) up to, but without, (x2, y2) filled in a colour.
void FillBox(int x1, int y1, int x2, int y2, int colour);
void MoveToPixel(int x, int y);
void LineToPixel(int x, int y, int colour);
// Brush from the colour of `fillIndex` scaled by intensity (255 and above: the colour itself).
void SetFill(int intensity, int fillIndex, int frameIndex);
void SetLineWidth(int width);
// Ellipse around (x, y) with semi-axes rx, ry: outlined in FrameIndex, filled with the brush.
void DrawEllipse(int x, int y, int rx, int ry);
// Arc from startAngle to endAngle (degrees, counter-clockwise on screen) in steps of at most
// stepAngle; semi-axis ra along `rotation`, rb across it. With `fill`, the region closed by
// the chord (or by the radii when `chord` is false) is filled and outlined.
// A call that needs more than MaxSectorSteps steps, or a step that is not positive, draws nothing.
void DrawSector(int xc, int yc, int ra, int rb, double startAngle, double endAngle,
                double stepAngle, double rotation, int colour, bool chord, bool fill);

inline constexpr int MaxSectorPoints = 1001;
inline constexpr int MaxSectorSteps = MaxSectorPoints - 2;
