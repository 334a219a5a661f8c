#include "gif/GIF.h"

#include <sys/stat.h>

#include <algorithm>
#include <cerrno>
#include <cstdio>
#include <cstring>
#include <stdexcept>

TGifPixelFunc GifPixelFunc = nullptr;
std::array<std::uint8_t, 768> GifColorMap{};

namespace {

// ---- Settings ----
constexpr int BitsPerPixel = 8;
constexpr int MinCodeSize = 8;
constexpr int InitialWidth = 9, MaxWidth = 12;
constexpr int ClearCode = 256, EndCode = 257, ColorCount = 256;
constexpr int HashSize = 5101, HashShift = 4, EmptySlot = -1;
constexpr int BlockSize = 255;
constexpr std::uint8_t ImageSeparator = 0x2C, BlockTerminator = 0x00, Trailer = 0x3B;

// ---- Working state (fixed size: nothing is allocated while a file is written) ----
std::FILE* File = nullptr;                  // the file being written
std::string FileName;                       // for error texts
std::int32_t ImageWidth = 0, ImageHeight = 0;
std::int32_t OriginX = 0, OriginY = 0;      // pixel of image column 0, row 0
std::array<std::uint8_t, BlockSize + 1> Block;  // count byte, then the sub-block's data
int BlockFill = 0;                          // data bytes in Block
std::uint32_t BitBuffer = 0;                // code bits not yet handed on, lowest first
int BitCount = 0;                           // number of them
int CurrentWidth = InitialWidth, NextWidth = InitialWidth;
int NextFreeCode = EndCode + 1, Limit = 1 << InitialWidth;
int CurrentPrefix = 0;
bool FirstPixelSeen = false;
// The code table: a slot holds the code of the string (prefix code, suffix pixel) with the
// string as one key, prefix << 8 | suffix, so that a probe makes one comparison.
struct TSlot {
  std::int32_t Code;
  std::int32_t Key;
};
constexpr std::int32_t SlotKey(int prefix, int suffix) { return (prefix << 8) | suffix; }
std::array<TSlot, HashSize> Slots;
std::array<std::uint8_t, GifMaxWidth> Row;

[[noreturn]] void Fail(const char* what) {
  const int code = errno;
  throw std::runtime_error(std::string(what) + " " + FileName + ": " +
                           (code != 0 ? std::strerror(code) : "unknown error"));
}

void WriteBytes(const void* data, std::size_t size) {
  errno = 0;
  if (std::fwrite(data, 1, size, File) != size) Fail("cannot write");
}

void WriteByte(std::uint8_t b) { WriteBytes(&b, 1); }

void WriteWord(int value) {
  const std::uint8_t bytes[2] = {static_cast<std::uint8_t>(value & 0xFF),
                                 static_cast<std::uint8_t>((value >> 8) & 0xFF)};
  WriteBytes(bytes, 2);
}

// Closes the file; an incomplete one is removed (only an ordinary file: never a device).
void CloseFile(bool complete) {
  struct stat info{};
  const bool ordinary = ::fstat(fileno(File), &info) == 0 && S_ISREG(info.st_mode);
  errno = 0;
  const bool flushed = std::fflush(File) == 0;
  const int flushError = errno;
  const bool closed = std::fclose(File) == 0;
  const int closeError = errno;
  File = nullptr;
  if (complete && flushed && closed) return;
  if (ordinary) std::remove(FileName.c_str());
  if (complete) {
    errno = flushed ? closeError : flushError;
    Fail("cannot write");
  }
}

void ResetCodeTable() {
  NextWidth = InitialWidth;
  CurrentWidth = InitialWidth;
  NextFreeCode = EndCode + 1;
  Limit = 1 << InitialWidth;
  for (TSlot& slot : Slots) slot.Code = EmptySlot;  // stale keys are never compared
}

void PutDataByte(std::uint8_t b) {
  Block[1 + BlockFill++] = b;
  if (BlockFill == BlockSize) {
    Block[0] = BlockSize;
    BlockFill = 0;  // first: a failed write must not leave a full buffer behind
    WriteBytes(Block.data(), BlockSize + 1);
  }
}

// Appends a code of the current width to the stream, least significant bit first.
void PutCode(int code) {
  BitBuffer |= static_cast<std::uint32_t>(code) << BitCount;
  BitCount += CurrentWidth;
  while (BitCount >= 8) {
    PutDataByte(static_cast<std::uint8_t>(BitBuffer & 0xFF));
    BitBuffer >>= 8;
    BitCount -= 8;
  }
}

void FlushCodes() {
  if (BitCount > 0) {
    PutDataByte(static_cast<std::uint8_t>(BitBuffer & 0xFF));  // bits above the last code are 0
    BitBuffer = 0;
    BitCount = 0;
  }
  if (BlockFill > 0) {
    Block[0] = static_cast<std::uint8_t>(BlockFill);
    WriteBytes(Block.data(), BlockFill + 1);
    BlockFill = 0;
  }
}

// Slot of the string (prefix p, suffix s): where it stands, or the empty slot it goes to.
// Open addressing: the first probe at the hash, the next ones a second hash step apart.
int FindSlot(int p, int s) {
  const std::int32_t key = SlotKey(p, s);
  const auto fits = [key](int h) { return Slots[h].Code == EmptySlot || Slots[h].Key == key; };
  int h = (s << HashShift) ^ p;
  if (fits(h)) return h;  // nearly always: the step is worked out only when needed
  const int step = h == 0 ? 1 : HashSize - h;
  do {
    h -= step;
    if (h < 0) h += HashSize;
  } while (!fits(h));
  return h;
}

// The code width grows here and only here; past 4095 codes the table restarts.
void CountNewCode() {
  ++NextFreeCode;
  if (NextFreeCode <= Limit) return;
  ++NextWidth;
  if (NextWidth > MaxWidth) {
    PutCode(ClearCode);
    ResetCodeTable();
  } else {
    CurrentWidth = NextWidth;
    Limit *= 2;
    if (CurrentWidth == MaxWidth) Limit -= 1;
  }
}

void CompressRow(const std::uint8_t* pixels, int count) {
  int i = 0;
  if (!FirstPixelSeen) {
    CurrentPrefix = pixels[0];
    FirstPixelSeen = true;
    i = 1;
  }
  for (; i < count; ++i) {
    const int s = pixels[i];
    TSlot& slot = Slots[FindSlot(CurrentPrefix, s)];
    if (slot.Code != EmptySlot) {
      CurrentPrefix = slot.Code;
      continue;
    }
    slot = TSlot{NextFreeCode, SlotKey(CurrentPrefix, s)};
    PutCode(CurrentPrefix);
    CurrentPrefix = s;
    CountNewCode();
  }
}

void WriteScreenHeader() {
  // Every file starts from a clean coder, whatever an earlier, failed one left.
  BlockFill = 0;
  FirstPixelSeen = false;
  BitBuffer = 0;
  BitCount = 0;
  ResetCodeTable();
  WriteBytes("GIF87a", 6);
  WriteWord(ImageWidth);
  WriteWord(ImageHeight);
  WriteByte(static_cast<std::uint8_t>(((BitsPerPixel - 1) << 4) | 0x80 | 0 | (BitsPerPixel - 1)));
  WriteByte(0);  // background colour index
  WriteByte(0);  // pixel aspect ratio
}

void WriteImageDescriptor() {
  WriteByte(ImageSeparator);
  WriteWord(0);
  WriteWord(0);
  WriteWord(ImageWidth);
  WriteWord(ImageHeight);
  WriteByte(0);  // no local colour table, not interlaced
}

void WriteImageData() {
  WriteByte(MinCodeSize);
  PutCode(ClearCode);
  // Local copies: the compiler cannot know that the pixel function leaves them alone.
  const TGifPixelFunc pixel = GifPixelFunc;
  const std::int32_t width = ImageWidth, height = ImageHeight, x0 = OriginX;
  std::uint8_t* const row = Row.data();
  for (std::int32_t r = 0; r < height; ++r) {
    const std::int32_t y = OriginY + r;
    for (std::int32_t c = 0; c < width; ++c) row[c] = pixel(x0 + c, y);
    CompressRow(row, width);
  }
}

void WriteImage() {
  WriteScreenHeader();
  WriteBytes(GifColorMap.data(), 3 * ColorCount);
  WriteImageDescriptor();
  WriteImageData();
  PutCode(CurrentPrefix);
  PutCode(EndCode);
  FlushCodes();
  WriteByte(BlockTerminator);
  WriteByte(Trailer);
}

void RefuseEmpty(std::int32_t width, std::int32_t height, const std::string& fileName) {
  if (width < 1 || height < 1) {
    throw std::invalid_argument("The picture " + fileName + " would have no pixels (" +
                                std::to_string(width) + " x " + std::to_string(height) + ")");
  }
}

}  // namespace

void WriteGifRegion(const std::string& fileName, std::int32_t x1, std::int32_t y1, std::int32_t x2,
                    std::int32_t y2) {
  const std::int64_t width = std::int64_t{x2} - x1 + 1, height = std::int64_t{y2} - y1 + 1;
  RefuseEmpty(static_cast<std::int32_t>(std::clamp<std::int64_t>(width, 0, GifMaxWidth)),
              static_cast<std::int32_t>(std::clamp<std::int64_t>(height, 0, GifMaxHeight)),
              fileName);
  OriginX = x1;
  OriginY = y1;
  WriteGifFile(static_cast<std::int32_t>(std::min<std::int64_t>(width, GifMaxWidth)),
               static_cast<std::int32_t>(std::min<std::int64_t>(height, GifMaxHeight)), fileName);
}

void WriteGifFile(std::int32_t width, std::int32_t height, const std::string& fileName) {
  RefuseEmpty(width, height, fileName);
  FileName = fileName;
  errno = 0;
  File = std::fopen(fileName.c_str(), "wb");
  if (File == nullptr) Fail("cannot create");
  ImageWidth = std::min(width, GifMaxWidth);
  ImageHeight = std::min(height, GifMaxHeight);
  try {
    WriteImage();
  } catch (...) {
    CloseFile(false);
    throw;
  }
  CloseFile(true);
}
