// Text screens: the title screen from a text file, and the readability test for files.
#pragma once

#include <string>

// True when `name` names a file that exists and can be opened for reading; never throws.
bool FileIsReadable(const std::string& name);

// Draws the lines of `fileName`: lines 1 and 2 large, bold and centred as a heading, then
// "(Version: " + version + ")", then the rest left-aligned. A missing file draws nothing.
void ShowTitleScreen(const std::string& fileName, const std::string& fontName,
                     const std::string& version, int colour);
