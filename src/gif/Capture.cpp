#include "gif/Capture.h"

#include <algorithm>
#include <array>
#include <system_error>

#include "gif/GIF.h"
#include "graphics/Graph.h"

namespace {

constexpr std::uint8_t Unknown = 255;

std::uint8_t LowestIndexOf(platform::ColorValue colour) {
  for (int i = 0; i < 255; ++i) {
    if (ColorTable[i] == colour) return static_cast<std::uint8_t>(i);
  }
  return Unknown;
}

// The colour table's distinct colours with their lowest index, sorted by colour, built at
// each save: the same answer as the linear search, found by binary search.
struct TColorIndexEntry {
  platform::ColorValue Colour;
  std::uint8_t Index;
};
std::array<TColorIndexEntry, 255> Lookup;
int LookupSize = 0;
platform::ColorValue LastColour = 0;  // the last colour looked up and its index: pages
std::uint8_t LastIndex = Unknown;     // are long runs of one colour

void BuildLookup() {
  LookupSize = 0;
  for (int i = 0; i < 255; ++i) {
    if (LowestIndexOf(ColorTable[i]) == i) Lookup[LookupSize++] = {ColorTable[i], static_cast<std::uint8_t>(i)};
  }
  std::sort(Lookup.begin(), Lookup.begin() + LookupSize,
            [](const TColorIndexEntry& a, const TColorIndexEntry& b) { return a.Colour < b.Colour; });
  LastColour = Lookup[0].Colour;
  LastIndex = Lookup[0].Index;
}

std::uint8_t IndexOf(platform::ColorValue colour) {
  if (colour == LastColour) return LastIndex;
  const auto end = Lookup.begin() + LookupSize;
  const auto found = std::lower_bound(
      Lookup.begin(), end, colour,
      [](const TColorIndexEntry& entry, platform::ColorValue c) { return entry.Colour < c; });
  LastColour = colour;
  LastIndex = found != end && found->Colour == colour ? found->Index : Unknown;
  return LastIndex;
}

std::uint8_t FastColorIndexAt(std::int32_t x, std::int32_t y) { return IndexOf(Canvas->Pixel(x, y)); }

// A row of the surface as colour indices; a run of one stored pixel, most of a page, is
// looked up once.
void RowIndices(std::int32_t x, std::int32_t y, std::int32_t count, std::uint8_t* indices) {
  if (count <= 0) return;
  const platform::Canvas::RawPixel* row = Canvas->RawRow(y);
  if (row == nullptr || x < 0 || std::int64_t{x} + count > Canvas->Width()) {  // partly outside
    for (std::int32_t i = 0; i < count; ++i) indices[i] = FastColorIndexAt(x + i, y);
    return;
  }
  row += x;
  platform::Canvas::RawPixel last = row[0];
  std::uint8_t index = IndexOf(platform::Canvas::FromRaw(last));
  for (std::int32_t i = 0; i < count; ++i) {
    if (row[i] != last) {
      last = row[i];
      index = IndexOf(platform::Canvas::FromRaw(last));
    }
    indices[i] = index;
  }
}

}  // namespace

std::uint8_t ColorIndexAt(std::int32_t x, std::int32_t y) { return LowestIndexOf(Canvas->Pixel(x, y)); }

void SaveWindowAsGif(const std::string& fileName, std::int32_t x1, std::int32_t y1, std::int32_t x2,
                     std::int32_t y2, platform::Overwrite overwrite) {
  platform::OutputFile file(fileName, overwrite);  // first: a refused name leaves the writer as it was
  for (int i = 0; i < 256; ++i) {
    GifColorMap[3 * i] = GifPalette[i].Red;
    GifColorMap[3 * i + 1] = GifPalette[i].Green;
    GifColorMap[3 * i + 2] = GifPalette[i].Blue;
  }
  BuildLookup();
  GifPixelFunc = FastColorIndexAt;
  GifRowFunc = RowIndices;
  try {
    WriteGifRegion(file.PartialName(), x1, y1, x2, y2);
  } catch (const std::system_error& error) {  // it names the new file: say it of ours
    throw platform::TFileError(fileName, "cannot write", platform::WriteFailure(error.code().value()));
  }
  file.Commit();
}
