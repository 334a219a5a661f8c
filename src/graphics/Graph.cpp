/*
 * Turns colour indices into surface colours and draws text, fills and grey pictures with them on
 * one current surface, held with its font metrics and colour tables as module state. AttachWindow
 * chooses the surface and UseImageCanvas moves on to the image surface; most routines use Canvas
 * without testing it, so a surface must be attached first. InitPalette needs that surface too,
 * because entries are read back from it, and text drawn before it finds only zero colours.
 * StartPageGraphics shows the whole sequence in working order.
 */
#include "graphics/Graph.h"

#include <algorithm>
#include <cmath>

#include "astro/Astro.h"

#include "platform/System.h"

// ---- Kernel state ----
platform::Canvas* Canvas = nullptr;  // current surface
int ScreenWidth = 0, ScreenHeight = 0;  // cleared area, pixels
// SetFont measures these, so a font set directly on the canvas leaves them stale.
int CharWidth = 0, CharHeight = 0;      // "T" in the current font
std::uint8_t TextAlignH = 0, TextAlignV = 0;
int TextBackground = 0;
int FrameIndex = 0;
int PenX = 0, PenY = 0;
std::array<platform::ColorValue, 256> ColorTable{};
std::array<TGifColor, 256> GifPalette{};

int Black = 0, Blue = 0, Green = 0, Cyan = 0, Red = 0, Magenta = 0, Brown = 0, LightGray = 0,
    DarkGray = 0, LightBlue = 0, LightGreen = 0, LightCyan = 0, LightRed = 0, LightMagenta = 0,
    Yellow = 0, White = 0;

// InitPalette multiplies these by 4, so 40 becomes 160 and 63 becomes 252, not 255.
const std::array<TRgb6, 16> BasePalette = {{
    {0, 0, 0},     // Black
    {0, 0, 40},    // Blue
    {0, 40, 0},    // Green
    {0, 40, 40},   // Cyan
    {40, 7, 7},    // Red
    {40, 0, 40},   // Magenta
    {40, 30, 0},   // Brown
    {49, 49, 49},  // LightGray
    {26, 26, 26},  // DarkGray
    {0, 0, 63},    // LightBlue
    {9, 63, 9},    // LightGreen
    {0, 63, 63},   // LightCyan
    {63, 10, 10},  // LightRed
    {44, 0, 63},   // LightMagenta
    {63, 63, 18},  // Yellow
    {63, 63, 63},  // White (entry 15 itself becomes pure white)
}};

std::string ProgramNameFromPath(std::string_view path) {
  // Only the file name counts, so a dot in a directory name cuts nothing.
  const auto slash = path.find_last_of('/');
  std::string_view name = slash == std::string_view::npos ? path : path.substr(slash + 1);
  // Only the last extension goes: "/opt/v1.2/plot.tar.gz" gives "plot.tar", and a name without a
  // dot stays whole.
  const auto dot = name.find_last_of('.');
  if (dot != std::string_view::npos) name = name.substr(0, dot);
  return std::string(name);
}

// Filled during static initialisation, so static initialisers in other source files cannot rely on
// it being set.
std::string ProgramName = ProgramNameFromPath(platform::ExecutablePath());

namespace {
TWindowLink Window;  // the main window the kernel draws in
}

void AttachWindow(const TWindowLink& link) {
  // The link is copied but the canvases stay the caller's: they must outlive all drawing through
  // the kernel.
  Window = link;
  Canvas = link.WindowCanvas;
}

// ---- Start, colour table, screen ----

void InitGraphics(const std::string& fontName, int fontSize, int bold) {
  SetFont(fontName, fontSize, bold);
  ClearScreen();
}

void UseImageCanvas() {
  // The font is carried over to the image surface so that CharWidth and CharHeight, measured on
  // the former one, go on describing the current font.
  const platform::FontSpec font = Canvas ? Canvas->Font() : platform::FontSpec{};
  Canvas = Window.ImageCanvas;
  if (Canvas) Canvas->SetFont(font);
}

void SetPaletteEntry(int index, int factor, int red, int green, int blue) {
  // Red sits in the lowest byte, then green, then blue. The factor must keep each product within 0
  // to 255, or it spills into the next component.
  const auto colour = static_cast<platform::ColorValue>(factor * red + 256 * (factor * green) +
                                                        65536 * (factor * blue));
  // The entry keeps the colour as the surface realises it, so any pixel drawn in this
  // index reads back as exactly this entry.
  Canvas->SetPixel(0, 0, colour);
  // Pixel (0, 0) serves as the test spot and keeps the colour of the last entry set.
  ColorTable[index] = Canvas->Pixel(0, 0);
  GifPalette[index] = TGifColor{static_cast<std::uint8_t>(factor * blue),
                                static_cast<std::uint8_t>(factor * green),
                                static_cast<std::uint8_t>(factor * red), 0};
}

void InitPalette() {
  for (int i = 0; i < 256; ++i) {
    // The 16 base colours repeat through the table, so index 20 starts out as index 4, Red.
    const TRgb6& base = BasePalette[i % 16];
    SetPaletteEntry(i, 4, base.R, base.G, base.B);
  }
  White = 15;
  Black = 0, Blue = 1, Green = 2, Cyan = 3, Red = 4, Magenta = 5, Brown = 6, LightGray = 7;
  DarkGray = 8, LightBlue = 9, LightGreen = 10, LightCyan = 11, LightRed = 12;
  LightMagenta = 13, Yellow = 14;
  // Pure white replaces the 252 level in entry 15 alone; 31, 47 and so on keep 252. Coming last,
  // it also leaves pixel (0, 0) white on a freshly cleared page.
  SetPaletteEntry(15, 1, 255, 255, 255);
  SetTextBackground(White);
}

void UseGreyRamp() {
  for (int i = GreyFirst; i <= GreyLast; ++i) {
    // The 239 entries span 238 steps: index 16 gives 0, index 135 gives 127.5, rounded to 128, and
    // index 254 gives 255.
    const int level = static_cast<int>(std::lround(255.0 * (i - GreyFirst) / (GreyLast - GreyFirst)));
    SetPaletteEntry(i, 1, level, level, level);
  }
}

void PutGreyPicture(int x, int y, int width, int height, const std::vector<unsigned char>& grey) {
  // A picture whose byte count differs from width times height is dropped without drawing, so the
  // loops below can rely on the size. The product is formed in size_t, where two large ints do not
  // overflow.
  if (Canvas == nullptr || width <= 0 || height <= 0 || grey.size() != static_cast<std::size_t>(width) * height) return;
  std::array<platform::ColorValue, 256> colours;
  // The 256 grey values share 239 entries, so some neighbours fall together. Grey 128 gives
  // 119.47, hence entry 16 + 119 = 135, whose level is 128. UseGreyRamp must have run before, or
  // the base colours appear instead.
  for (int g = 0; g < 256; ++g) colours[g] = ColorTable[GreyFirst + static_cast<int>(std::lround(g * (GreyLast - GreyFirst) / 255.0))];
  std::vector<platform::ColorValue> pixels(grey.size());
  for (std::size_t i = 0; i < grey.size(); ++i) pixels[i] = colours[grey[i]];
  Canvas->PutPicture(x, y, width, height, std::move(pixels));
}

void ClearScreen() {
  if (Canvas == nullptr) return;
  const platform::ColorValue previous = Canvas->BrushColor();
  Canvas->SetBrushColor(Window.WindowColor);
  Canvas->FillRect(0, 0, ScreenWidth, ScreenHeight);
  Canvas->SetBrushColor(previous);
}

void StartPageGraphics(platform::Canvas& page) {
  const int width = page.Width(), height = page.Height();
  // Both surfaces are the page, so UseImageCanvas below stays on it. The size functions hold
  // copies of the numbers and do not follow a later change of the page.
  AttachWindow(TWindowLink{&page, &page, [width] { return width; }, [height] { return height; },
                           0x00FFFFFF});
  // The size must be set before InitGraphics, whose ClearScreen fills just this area.
  ScreenWidth = width;
  ScreenHeight = height;
  InitGraphics("Courier", 10, 0);
  UseImageCanvas();
  InitPalette();
}

// The last pixel column, 1023 for a width of 1024; -1 while no window is attached.
int MaxX() { return Window.ClientWidth ? Window.ClientWidth() - 1 : -1; }
int MaxY() { return Window.ClientHeight ? Window.ClientHeight() - 1 : -1; }

// ---- Text ----

void SetTextAlign(std::uint8_t horizontal, std::uint8_t vertical) {
  TextAlignH = horizontal;
  TextAlignV = vertical;
}

void SetTextBackground(int index) { TextBackground = index; }

void WriteTextAt(int x, int y, std::string_view text, int colour) {
  const platform::ColorValue brush = Canvas->BrushColor();
  const bool solid = Canvas->BrushSolid();
  Canvas->SetBrushColor(ColorTable[TextBackground]);
  // A solid brush in the background colour goes behind the text; colour and solidity are both put
  // back afterwards, while the font keeps its new colour.
  Canvas->SetBrushSolid(true);
  const int w = Canvas->TextWidth(text);
  const int h = Canvas->TextHeight(text);
  Canvas->SetFontColor(ColorTable[colour]);
  const int left = TextAlignH == 1 ? x - w / 2 : TextAlignH == 2 ? x - w : x;
  // For text 16 high at y = 100 the top is 84 with alignment 0, 92 with 1 and 100 with 2.
  const int top = TextAlignV == 1 ? y - h / 2 : TextAlignV == 2 ? y : y - h;
  Canvas->TextOut(left, top, text);
  Canvas->SetBrushColor(brush);
  Canvas->SetBrushSolid(solid);
}

void SetFont(const std::string& name, int size, int bold) {
  // Starting from the current font keeps whatever other attributes it has.
  platform::FontSpec font = Canvas->Font();
  font.Name = name;
  font.SizePt = size;
  font.Bold = bold == 1;
  Canvas->SetFont(font);
  CharWidth = Canvas->TextWidth("T");
  CharHeight = Canvas->TextHeight("T");
}

namespace {

// Where each character of UTF-8 text starts, and the text's end.
std::vector<std::size_t> CharacterStarts(std::string_view text) {
  std::vector<std::size_t> starts;
  for (std::size_t i = 0; i < text.size(); ++i) {
    // Bytes of the form 10xxxxxx continue a character and start none. The bytes 61 C2 B0 give
    // starts 0 and 1, then the end, 3.
    if ((static_cast<unsigned char>(text[i]) & 0xC0) != 0x80) starts.push_back(i);
  }
  starts.push_back(text.size());
  return starts;
}

}  // namespace

std::string FittedText(std::string_view text, int width) {
  if (Canvas->TextWidth(text) <= width) return std::string(text);
  const std::vector<std::size_t> starts = CharacterStarts(text);
  // The most characters that fit with the ellipsis after them.
  std::size_t low = 0, high = starts.size() - 1;
  // Binary search over the number of characters kept. The middle is rounded up so that low =
  // middle always advances: from 3 and 4 it tries 4. If nothing fits, low stays 0 and the ellipsis
  // stands alone, even when it is wider than the width.
  while (low < high) {
    const std::size_t middle = (low + high + 1) / 2;
    if (Canvas->TextWidth(std::string(text.substr(0, starts[middle])) + "\u2026") <= width) {
      low = middle;
    } else {
      high = middle - 1;
    }
  }
  return std::string(text.substr(0, starts[low])) + "\u2026";
}

std::vector<std::string> WrappedText(std::string_view text, int width) {
  std::vector<std::string> lines;
  std::string line;
  std::size_t at = 0;
  while (at < text.size()) {
    const std::size_t blank = text.find(' ', at);
    const std::string_view word = text.substr(at, blank == std::string_view::npos ? text.size() - at : blank - at);
    at = blank == std::string_view::npos ? text.size() : blank + 1;
    // Two blanks in a row give an empty word, which keeps the extra blank inside a line; blanks at
    // the start of a line vanish.
    const std::string longer = line.empty() ? std::string(word) : line + " " + std::string(word);
    if (!line.empty() && Canvas->TextWidth(longer) > width) {
      lines.push_back(line);
      line = FittedText(word, width);
    } else {
      line = line.empty() ? FittedText(word, width) : longer;
    }
  }
  // Empty text still gives one empty line, so callers get at least one.
  if (!line.empty() || lines.empty()) lines.push_back(line);
  return lines;
}

// Under the default rounding mode 2.5 gives 2 and 3.5 gives 4. The value must fit an int;
// RoundSaturated takes the others.
int RoundEven(double value) { return static_cast<int>(std::nearbyint(value)); }

int RoundSaturated(double value) {
  constexpr double largest = 2147483647.0, smallest = -2147483648.0;
  // The negated test lets NaN in together with the values at or below the minimum.
  if (!(value > smallest)) return value < 0 ? -2147483647 - 1 : 0;  // NaN has no side: 0
  if (value >= largest) return 2147483647;
  return RoundEven(value);
}

std::string FormatNumber(double value, double format) {
  const int width = static_cast<int>(format);  // truncated toward zero
  // Rounding absorbs the binary error of the fraction. Format 3.2 gives width 3 and 2 decimals, a
  // field of 3 + 2 + 2 = 7.
  const int decimals = RoundEven((format - width) * 10);
  if (value == 0) value = 0;  // a negative zero is not negative: no sign
  if (decimals > 0) return PadLeft(FixedText(value, decimals), std::max(0, width + decimals + 2), ' ');
  const double rounded = std::nearbyint(value);
  return PadLeft(FixedText(rounded == 0 ? 0 : rounded, 0), std::max(0, width), ' ');  // -0.4 is 0
}
