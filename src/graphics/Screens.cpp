/*
 * Lays out a text file as a screen on the kernel's current surface, reading one line at a time and
 * moving y down by the height of the font in use. SetFont, SetTextAlign and WriteTextAt do the
 * drawing, so the surface and colour table must be ready.
 */
#include "graphics/Screens.h"

#include "graphics/Graph.h"
#include "platform/TextFile.h"

bool FileIsReadable(const std::string& name) { return platform::FileCanBeRead(name); }

namespace {

constexpr std::uint64_t MaxTitleBytes = 16u << 20;
constexpr std::size_t MaxTitleLine = 1000;  // bytes; far wider than any screen

}  // namespace

void ShowTitleScreen(const std::string& fileName, const std::string& fontName,
                     const std::string& version, int colour) {
  // An unreadable file ends here, before font or alignment change.
  if (!platform::WhyUnreadable(fileName, MaxTitleBytes).empty()) return;
  platform::TextFile file(fileName, MaxTitleBytes);
  std::string bytes;
  int y = 0;
  // Lines below the surface draw nothing, so reading stops there.
  for (int i = 1; y - CharHeight <= Canvas->Height() && file.ReadLine(bytes, MaxTitleLine); ++i) {
    const std::string line = platform::TextToUtf8(bytes);
    if (i == 1) {
      SetFont(fontName, 16, 1);
      SetTextAlign(1, 0);
      // Must follow SetFont, which measures CharHeight for the heading.
      y = 2 * CharHeight;
      WriteTextAt(MaxX() / 2, y, line, colour);
    } else if (i == 2) {
      y += CharHeight;
      WriteTextAt(MaxX() / 2, y, line, colour);
      // Later steps down use this smaller font's height.
      SetFont(fontName, 12, 0);
      y += CharHeight;
      WriteTextAt(MaxX() / 2, y, "(Version: " + version + ")", colour);
      SetTextAlign(0, 0);
    } else {
      y += CharHeight;
      WriteTextAt(0, y, line, colour);
    }
  }
  file.Close();
}
