// GIF87a writer with its own variable-width LZW coder: one 256-entry global colour table
// and one image, written straight to the file as it is coded. It never sees a surface:
// every pixel comes from the installed pixel function.
#pragma once

#include <array>
#include <cstdint>
#include <string>

using TGifPixelFunc = std::uint8_t (*)(std::int32_t x, std::int32_t y);
// Colour indices of `count` pixels from (x, y) rightward into `indices`.
using TGifRowFunc = void (*)(std::int32_t x, std::int32_t y, std::int32_t count, std::uint8_t* indices);

extern TGifPixelFunc GifPixelFunc;                // colour index of pixel (x, y)
// A whole row at once, for the next file only (cleared when it is written, or fails): the
// same indices as the pixel function, without a call per pixel.
extern TGifRowFunc GifRowFunc;
extern std::array<std::uint8_t, 768> GifColorMap;  // 256 x (red, green, blue)

inline constexpr int GifMaxWidth = 1280;
inline constexpr int GifMaxHeight = 1024;

// Writes the pixels from (x1, y1) to (x2, y2), both inclusive, as `fileName`; a region
// larger than 1280 x 1024 is cut at the right and the bottom. A region without pixels is
// refused before any file is created. A file that cannot be written throws
// std::system_error naming it, with the system's error code; no incomplete file is left behind.
void WriteGifRegion(const std::string& fileName, std::int32_t x1, std::int32_t y1, std::int32_t x2,
                    std::int32_t y2);
// Writes a width x height image read from the origin of the last WriteGifRegion (0, 0 at first).
void WriteGifFile(std::int32_t width, std::int32_t height, const std::string& fileName);
