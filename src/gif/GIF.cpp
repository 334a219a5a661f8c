#include "gif/GIF.h"

#include <sys/stat.h>

#include <algorithm>
#include <cerrno>
#include <cstdio>
#include <cstring>
#include <stdexcept>
#include <system_error>

TGifPixelFunc GifPixelFunc = nullptr;
TGifRowFunc GifRowFunc = nullptr;
std::array<std::uint8_t, 768> GifColorMap{};

namespace {

// ---- Settings ----
constexpr int BitsPerPixel = 8;
constexpr int MinCodeSize = 8;
constexpr int InitialWidth = 9, MaxWidth = 12;
constexpr int ClearCode = 256, EndCode = 257, ColorCount = 256;
constexpr int HashBits = 13, HashSize = 1 << HashBits;  // under half full at 3838 strings
constexpr int BlockSize = 255;
constexpr std::uint8_t ImageSeparator = 0x2C, BlockTerminator = 0x00, Trailer = 0x3B;

// ---- Working state (fixed size: nothing is allocated while a file is written) ----
std::FILE* File = nullptr;                  // the file being written
std::string FileName;                       // for error texts
std::int32_t ImageWidth = 0, ImageHeight = 0;
std::int32_t OriginX = 0, OriginY = 0;      // pixel of image column 0, row 0
// Count byte, then the sub-block's data; the bit packer stores four bytes at a time, so a
// few may run past the 255 before they go on to the next block.
std::array<std::uint8_t, 1 + BlockSize + 8> Block;
int BlockFill = 0;                          // data bytes in Block
std::uint64_t BitBuffer = 0;                // code bits not yet handed on, lowest first
int BitCount = 0;                           // number of them, below 32 between codes
int CurrentWidth = InitialWidth, NextWidth = InitialWidth;
int NextFreeCode = EndCode + 1, Limit = 1 << InitialWidth;
int CurrentPrefix = 0;
bool FirstPixelSeen = false;
// The code table: a slot holds the string (prefix code, suffix pixel) as one key,
// prefix << 8 | suffix (20 bits), and its code (12 bits) in one word: key << 12 | code.
// An empty slot is all ones, the key of no string (prefix 4095 never carries a suffix: the
// table restarts as soon as code 4095 is made), so the table clears with one fill.
constexpr std::uint32_t EmptySlot = 0xFFFFFFFF;
constexpr std::uint32_t SlotKey(int prefix, int suffix) {
  return static_cast<std::uint32_t>(prefix) << 8 | static_cast<std::uint32_t>(suffix);
}
constexpr int SlotCode(std::uint32_t slot) { return static_cast<int>(slot & 0xFFF); }
std::array<std::uint32_t, HashSize> Slots;
// For each prefix code the last string found or made from it, as suffix << 16 | code: a run
// of one colour, most of a page, then takes no hash probe. Cleared with the code table.
constexpr std::uint32_t NoRecent = 0xFFFFFFFF;  // its suffix part matches no pixel
std::array<std::uint32_t, 1 << MaxWidth> Recent;
std::array<std::uint8_t, GifMaxWidth> Row;

// The system's error code goes with the text, so that a caller can say it in its own words.
[[noreturn]] void Fail(const char* what) {
  const int code = errno != 0 ? errno : EIO;
  throw std::system_error(code, std::generic_category(), std::string(what) + " " + FileName);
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
  Slots.fill(EmptySlot);
  Recent.fill(NoRecent);
}

// Writes the full sub-block of the first 255 data bytes; those beyond move to the next one.
void WriteFullBlock() {
  const int beyond = BlockFill - BlockSize;
  std::array<std::uint8_t, 8> next{};
  std::memcpy(next.data(), Block.data() + 1 + BlockSize, static_cast<std::size_t>(beyond));
  BlockFill = 0;  // first: a failed write must not leave a full buffer behind
  Block[0] = BlockSize;
  WriteBytes(Block.data(), BlockSize + 1);
  std::memcpy(Block.data() + 1, next.data(), static_cast<std::size_t>(beyond));
  BlockFill = beyond;
}

// Hands four bytes of packed codes to the block, lowest first.
void PutFourBytes() {
  for (int k = 0; k < 4; ++k) Block[1 + BlockFill + k] = static_cast<std::uint8_t>(BitBuffer >> (8 * k));
  BlockFill += 4;
  BitBuffer >>= 32;
  BitCount -= 32;
  if (BlockFill >= BlockSize) WriteFullBlock();
}

// Appends a code of the current width to the stream, least significant bit first.
inline void PutCode(int code) {
  BitBuffer |= static_cast<std::uint64_t>(code) << BitCount;
  BitCount += CurrentWidth;
  if (BitCount >= 32) PutFourBytes();
}

void FlushCodes() {
  for (; BitCount > 0; BitCount -= 8) {  // bits above the last code are 0
    Block[1 + BlockFill++] = static_cast<std::uint8_t>(BitBuffer);
    BitBuffer >>= 8;
  }
  BitCount = 0;
  if (BlockFill >= BlockSize) WriteFullBlock();
  if (BlockFill > 0) {
    Block[0] = static_cast<std::uint8_t>(BlockFill);
    const int fill = BlockFill;
    BlockFill = 0;
    WriteBytes(Block.data(), fill + 1);
  }
}

// Slot of the string (prefix p, suffix s): where it stands, or the empty slot it goes to.
// Open addressing from a multiplicative hash of the key, probing the next slots in turn.
// (Where a string stands has no bearing on the codes written: they count up as made.)
int FindSlot(int p, int s) {
  const std::uint32_t key = SlotKey(p, s);
  auto h = static_cast<int>((key * 0x9E3779B1u) >> (32 - HashBits));
  while (Slots[h] != EmptySlot && Slots[h] >> 12 != key) h = (h + 1) & (HashSize - 1);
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
  int prefix = CurrentPrefix;  // in a register while the row runs
  for (; i < count; ++i) {
    const int s = pixels[i];
    const std::uint32_t recent = Recent[prefix];
    if (recent >> 16 == static_cast<std::uint32_t>(s)) {
      prefix = static_cast<int>(recent & 0xFFFF);
      continue;
    }
    std::uint32_t& slot = Slots[FindSlot(prefix, s)];
    if (slot != EmptySlot) {
      Recent[prefix] = static_cast<std::uint32_t>(s) << 16 | static_cast<std::uint32_t>(SlotCode(slot));
      prefix = SlotCode(slot);
      continue;
    }
    slot = SlotKey(prefix, s) << 12 | static_cast<std::uint32_t>(NextFreeCode);
    Recent[prefix] = static_cast<std::uint32_t>(s) << 16 | static_cast<std::uint32_t>(NextFreeCode);
    PutCode(prefix);
    prefix = s;
    CountNewCode();
  }
  CurrentPrefix = prefix;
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

void WriteImageData(TGifRowFunc rows) {
  WriteByte(MinCodeSize);
  PutCode(ClearCode);
  // Local copies: the compiler cannot know that the pixel function leaves them alone.
  const TGifPixelFunc pixel = GifPixelFunc;
  const std::int32_t width = ImageWidth, height = ImageHeight, x0 = OriginX;
  std::uint8_t* const row = Row.data();
  for (std::int32_t r = 0; r < height; ++r) {
    const std::int32_t y = OriginY + r;
    if (rows != nullptr) {
      rows(x0, y, width, row);
    } else {
      for (std::int32_t c = 0; c < width; ++c) row[c] = pixel(x0 + c, y);
    }
    CompressRow(row, width);
  }
}

void WriteImage(TGifRowFunc rows) {
  WriteScreenHeader();
  WriteBytes(GifColorMap.data(), 3 * ColorCount);
  WriteImageDescriptor();
  WriteImageData(rows);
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
  struct TRowsForThisFile {
    ~TRowsForThisFile() { GifRowFunc = nullptr; }  // also when the region is refused
  } rowsForThisFile;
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
  const TGifRowFunc rows = GifRowFunc;  // this file's only
  GifRowFunc = nullptr;
  RefuseEmpty(width, height, fileName);
  FileName = fileName;
  errno = 0;
  File = std::fopen(fileName.c_str(), "wb");
  if (File == nullptr) Fail("cannot create");
  ImageWidth = std::min(width, GifMaxWidth);
  ImageHeight = std::min(height, GifMaxHeight);
  try {
    WriteImage(rows);
  } catch (...) {
    CloseFile(false);
    throw;
  }
  CloseFile(true);
}
