// Saving what the drawing kernel has drawn: every pixel turned back into its colour index.
#pragma once

#include <cstdint>
#include <string>

// Writes the pixels from (x1, y1) to (x2, y2), both inclusive, of the kernel's surface as
// the GIF file `fileName`, with the kernel's requested colours as its colour table.
void SaveWindowAsGif(const std::string& fileName, std::int32_t x1, std::int32_t y1, std::int32_t x2,
                     std::int32_t y2);

// The lowest colour index whose colour table entry equals the colour of pixel (x, y);
// 255 when none of entries 0 to 254 does.
std::uint8_t ColorIndexAt(std::int32_t x, std::int32_t y);
