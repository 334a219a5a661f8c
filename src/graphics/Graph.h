// The drawing kernel: plain procedures over one set of module state, in the manner
// of a classic 16-colour graphics interface. Callers name colours by colour index
// (0-255), place text by alignment codes and draw in pixel or world coordinates.
#pragma once

#include <array>
#include <cstdint>
#include <functional>
#include <string>
#include <string_view>
#include <vector>

#include "platform/Canvas.h"

// ---- Kernel state (module-level, zero at program start) ----
extern platform::Canvas* Canvas;            // the surface every routine draws on
extern int ScreenWidth, ScreenHeight;       // pixels; never below the output page
extern int CharWidth, CharHeight;           // size of "T" in the current font, pixels
extern std::uint8_t TextAlignH, TextAlignV; // 0 left/bottom, 1 centre, 2 right/top
extern int TextBackground;                  // colour index behind every text
extern int FrameIndex;                      // colour index of ellipse outlines
extern int PenX, PenY;                      // pen position of LineToPixel

struct TGifColor {
  std::uint8_t Blue = 0, Green = 0, Red = 0, Reserved = 0;
};
extern std::array<platform::ColorValue, 256> ColorTable;  // as the surface realised them
extern std::array<TGifColor, 256> GifPalette;             // as requested, for picture files

// Named colour indices; 0 until InitPalette.
extern int Black, Blue, Green, Cyan, Red, Magenta, Brown, LightGray, DarkGray, LightBlue,
    LightGreen, LightCyan, LightRed, LightMagenta, Yellow, White;

struct TRgb6 {
  std::uint8_t R, G, B;  // six-bit components, 0-63
};
extern const std::array<TRgb6, 16> BasePalette;

// The executable's file name without directory and without its last extension.
extern std::string ProgramName;
std::string ProgramNameFromPath(std::string_view path);

// ---- The window the kernel draws in ----
// The main window's own surface, its image surface and its client size (read at each call).
struct TWindowLink {
  platform::Canvas* WindowCanvas = nullptr;
  platform::Canvas* ImageCanvas = nullptr;
  std::function<int()> ClientWidth;
  std::function<int()> ClientHeight;
  platform::ColorValue WindowColor = 0x00FFFFFF;
};
void AttachWindow(const TWindowLink& link);
// Starts drawing on `page` alone, as a window of the page's size would show it (no window
// needed): "Courier" 10, the colour table filled, the page white.
void StartPageGraphics(platform::Canvas& page);

// Output page every picture is laid out on.
inline constexpr int PageWidth = 1024;
inline constexpr int PageHeight = 768;

// ---- Start, colour table, screen ----
void InitGraphics(const std::string& fontName, int fontSize, int bold);
void UseImageCanvas();
void SetPaletteEntry(int index, int factor, int red, int green, int blue);
void InitPalette();
// Colour indices GreyFirst to GreyLast as greys from black to white, for a photograph on a
// page (pictures of the Sun on the check pages); InitPalette puts the table back.
inline constexpr int GreyFirst = 16, GreyLast = 254;
void UseGreyRamp();
// The grey picture `grey` (0 black to 255 white, `width` a row) with its top-left pixel at
// (x, y), in the ramp's colours.
void PutGreyPicture(int x, int y, int width, int height, const std::vector<unsigned char>& grey);
void ClearScreen();
int MaxX();
int MaxY();

// ---- Text ----
void SetTextAlign(std::uint8_t horizontal, std::uint8_t vertical);
void SetTextBackground(int index);
void WriteTextAt(int x, int y, std::string_view text, int colour);
void SetFont(const std::string& name, int size, int bold);
// `text` as it fits into `width` pixels in the current font: whole, or shortened with "…".
std::string FittedText(std::string_view text, int width);
// `text` broken at blanks into lines of at most `width` pixels in the current font; a word
// wider than that is shortened with "…".
std::vector<std::string> WrappedText(std::string_view text, int width);
// `format` is a width-and-decimals code: 1.6 is width 1 with 6 decimals (field of 9).
std::string FormatNumber(double value, double format);

// Rounds to the nearest integer, halves to the even neighbour.
int RoundEven(double value);
// The same, held within the 32-bit range (NaN gives 0).
int RoundSaturated(double value);
