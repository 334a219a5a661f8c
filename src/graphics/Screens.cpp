#include "graphics/Screens.h"

#include "graphics/Graph.h"
#include "platform/TextFile.h"

bool FileIsReadable(const std::string& name) { return platform::FileCanBeRead(name); }

void ShowTitleScreen(const std::string& fileName, const std::string& fontName,
                     const std::string& version, int colour) {
  if (!FileIsReadable(fileName)) return;
  platform::TextFile file(fileName);
  std::string line;
  int y = 0;
  for (int i = 1; file.ReadLine(line); ++i) {
    if (i == 1) {
      SetFont(fontName, 16, 1);
      SetTextAlign(1, 0);
      y = 2 * CharHeight;
      WriteTextAt(MaxX() / 2, y, line, colour);
    } else if (i == 2) {
      y += CharHeight;
      WriteTextAt(MaxX() / 2, y, line, colour);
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
