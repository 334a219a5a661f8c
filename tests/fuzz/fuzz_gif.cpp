// Fuzzing: the GIF writer on images of any size and indices, each file decoded again by
// giflib and compared pixel by pixel; now and then a write fails first.
#include <gif_lib.h>

#include <unistd.h>

#include <cstdint>
#include <cstdio>
#include <cstdlib>
#include <stdexcept>
#include <string>
#include <vector>

#include "gif/GIF.h"

namespace {

int Width = 0, Height = 0;
std::vector<std::uint8_t> Indices;

std::uint8_t IndexAt(std::int32_t x, std::int32_t y) {
  if (x < 0 || y < 0 || x >= Width || y >= Height) std::abort();  // asked for a pixel outside
  return Indices[static_cast<std::size_t>(y) * Width + x];
}

[[noreturn]] void Finding(const char* what) {
  std::fprintf(stderr, "finding: %s (%d x %d)\n", what, Width, Height);
  std::abort();
}

void CheckDecoded(const std::string& name) {
  int error = 0;
  GifFileType* gif = DGifOpenFileName(name.c_str(), &error);
  if (gif == nullptr) Finding("giflib cannot open the file");
  if (DGifSlurp(gif) != GIF_OK || gif->ImageCount != 1) Finding("giflib cannot read the image");
  const SavedImage& image = gif->SavedImages[0];
  if (image.ImageDesc.Width != Width || image.ImageDesc.Height != Height) Finding("another size");
  for (std::size_t i = 0; i < Indices.size(); ++i) {
    if (image.RasterBits[i] != Indices[i]) Finding("another pixel");
  }
  const ColorMapObject* map = gif->SColorMap;
  if (map == nullptr || map->ColorCount != 256) Finding("no colour table of 256");
  for (int i = 0; i < 256; ++i) {
    const GifColorType c = map->Colors[i];
    if (c.Red != GifColorMap[3 * i] || c.Green != GifColorMap[3 * i + 1] || c.Blue != GifColorMap[3 * i + 2])
      Finding("another colour");
  }
  DGifCloseFile(gif, &error);
}

}  // namespace

// Bytes 0-1: width, 2-3: height (each 1 to 400), 4: flags; the rest, repeated, the indices.
extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size) {
  if (size < 6) return 0;
  Width = 1 + (data[0] | data[1] << 8) % 400;
  Height = 1 + (data[2] | data[3] << 8) % 400;
  const std::uint8_t flags = data[4];
  const std::uint8_t* pixels = data + 5;
  const std::size_t count = size - 5;
  Indices.resize(static_cast<std::size_t>(Width) * Height);
  for (std::size_t i = 0; i < Indices.size(); ++i) {
    // Flag 2 keeps the indices few, as on a page; otherwise every byte counts.
    Indices[i] = flags & 2 ? pixels[i % count] % 4 : pixels[i % count];
  }
  for (int i = 0; i < 768; ++i) GifColorMap[i] = static_cast<std::uint8_t>(i * 7 + flags);
  GifPixelFunc = IndexAt;
  if (flags & 1) {
    try {
      WriteGifRegion("/dev/full", 0, 0, Width - 1, Height - 1);
    } catch (const std::runtime_error&) {
      // The device is full; the next file must not suffer for it.
    }
  }
  const std::string name = "/tmp/meridell-fuzz-" + std::to_string(::getpid()) + ".gif";
  WriteGifRegion(name, 0, 0, Width - 1, Height - 1);
  CheckDecoded(name);
  return 0;
}
