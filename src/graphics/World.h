// World coordinates mapped linearly onto a plot rectangle (world y grows upward), and
// labelled axes with ticks.
#pragma once

#include <cstdint>
#include <string>

extern std::int32_t PlotLeft, PlotRight, PlotTop, PlotBottom;  // pixels
extern double WorldXMin, WorldXMax, WorldYMin, WorldYMax;
extern double ScaleX, ScaleY;  // pixels per world unit

void SetPlotArea(std::int32_t left, std::int32_t right, std::int32_t top, std::int32_t bottom);
// A range of zero width gets the scale 0, so every value of it maps to the plot's edge.
void SetWorldWindow(double xMin, double xMax, double yMin, double yMax);
// Half-to-even rounding; a pixel value of 2147483647 or more in size gives 2147483647 with
// its sign.
std::int32_t WorldToPixelX(double x);
std::int32_t WorldToPixelY(double y);

// Horizontal axis at world height y0 from xFrom to xTo; ticks every `step` counted from x0,
// numbers (FormatNumber code `format`, 0 for none) at every second tick except x0.
// A step that is not positive draws the axis line alone.
void DrawXAxis(const std::string& title, int axisColour, int labelColour, double x0, double y0,
               double xFrom, double xTo, double step, double format);
// Vertical axis at world x0 from yFrom to yTo, ticks counted from y0.
void DrawYAxis(const std::string& title, int axisColour, int labelColour, double x0, double y0,
               double yFrom, double yTo, double step, double format);
