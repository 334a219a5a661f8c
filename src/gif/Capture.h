// Saving what the drawing kernel has drawn: every pixel turned back into its colour index.
#pragma once

#include <cstdint>
#include <string>

#include "platform/OutputFile.h"

// Writes the pixels from (x1, y1) to (x2, y2), both inclusive, of the kernel's surface as
// the GIF file `fileName`, with the kernel's requested colours as its colour table. The file
// is written whole or not at all (platform::OutputFile), over an existing one only with
// `overwrite`; a failure throws platform::TFileError naming `fileName` and saying why.
void SaveWindowAsGif(const std::string& fileName, std::int32_t x1, std::int32_t y1, std::int32_t x2,
                     std::int32_t y2, platform::Overwrite overwrite = platform::Overwrite::Yes);

// The lowest colour index whose colour table entry equals the colour of pixel (x, y);
// 255 when none of entries 0 to 254 does.
std::uint8_t ColorIndexAt(std::int32_t x, std::int32_t y);
