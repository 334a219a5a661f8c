/*
 * Feeds the GIF writer small synthetic images and drawn pages and reads the files back, as raw
 * bytes, through an LZW decoder written here, through Qt and, where built with it, through giflib.
 * The pixels travel by global state: MakeImage fills Image and GifColorMap and installs ImagePixel
 * as GifPixelFunc, so it has to run before a region is written and compared with Image. Some tests
 * pin exact bytes or sizes, others compare decoded pixels, and the failure tests look at the error
 * text and at what is left on disk. The capture test at the end draws on the page fixture instead
 * and compares the saved file with ColorIndexAt.
 */
#include "gif/GIF.h"

#include <QImage>

#include <gtest/gtest.h>

#include <sys/stat.h>
#include <unistd.h>

#include <cstdint>
#include <fstream>
#include <iterator>
#include <random>
#include <stdexcept>
#include <vector>

#ifdef HAVE_GIFLIB
#include <gif_lib.h>
#endif

#include "gif/Capture.h"
#include "graphics/Graph.h"
#include "graphics/Shapes.h"
#include "page_fixture.h"

namespace {

// ---- An image of colour indices that the pixel function serves ----
struct TIndexImage {
  int Width = 0, Height = 0;
  std::vector<std::uint8_t> Pixels;
  // The extremes start beyond any real coordinate, so the first pixel asked for replaces all four.
  int MinX = 1 << 30, MinY = 1 << 30, MaxX = -1, MaxY = -1;  // coordinates asked for
};
TIndexImage Image;

// Notes the coordinates before the range check, so requests outside the image count too. The
// cutting test depends on this: it asks for a large region of a 1 x 1 image and looks only at the
// extremes.
std::uint8_t ImagePixel(std::int32_t x, std::int32_t y) {
  Image.MinX = std::min(Image.MinX, x);
  Image.MinY = std::min(Image.MinY, y);
  Image.MaxX = std::max(Image.MaxX, x);
  Image.MaxY = std::max(Image.MaxY, y);
  if (x < 0 || y < 0 || x >= Image.Width || y >= Image.Height) return 0;
  return Image.Pixels[static_cast<std::size_t>(y) * Image.Width + x];
}

// Assigning a new TIndexImage also resets the extremes. The same seed gives the same pixels again,
// which the tests that write an image twice rely on; with one colour all indices are 0.
void MakeImage(int width, int height, std::uint32_t seed, int colours) {
  Image = TIndexImage{width, height, std::vector<std::uint8_t>(static_cast<std::size_t>(width) * height)};
  std::mt19937 random(seed);
  for (auto& p : Image.Pixels) p = static_cast<std::uint8_t>(colours > 1 ? random() % colours : 0);
  // Red alone already differs for every index, so a reader that returns only colours still proves
  // the index right.
  for (int i = 0; i < 256; ++i) {
    GifColorMap[3 * i] = static_cast<std::uint8_t>(i);
    GifColorMap[3 * i + 1] = static_cast<std::uint8_t>(255 - i);
    GifColorMap[3 * i + 2] = static_cast<std::uint8_t>(i * 7);
  }
  GifPixelFunc = ImagePixel;
}

// The colour of an index in the file's colour table, as Qt's reader gives it.
QRgb MapColour(int index) {
  return qRgb(GifColorMap[3 * index], GifColorMap[3 * index + 1], GifColorMap[3 * index + 2]);
}

// A file that cannot be opened gives an empty vector, not an error.
std::vector<std::uint8_t> ReadBytes(const std::string& name) {
  std::ifstream file(name, std::ios::binary);
  return {std::istreambuf_iterator<char>(file), std::istreambuf_iterator<char>()};
}

std::string TempName(const char* name) { return testing::TempDir() + name; }

constexpr std::size_t ImageDataStart = 13 + 768 + 10;  // header, colour table, descriptor

// The code stream from the sub-blocks, and where the block terminator stands.
struct TStream {
  std::vector<std::uint8_t> Bytes;
  std::vector<int> BlockSizes;
  std::size_t TerminatorAt = 0;
};

// Walks the chain of length byte and data until a length of 0. In the one-pixel file the code size
// stands at 791, a length of 4 at 792, the data at 793 to 796 and the terminator at 797; the
// trailer byte follows, so a complete file has TerminatorAt + 2 bytes.
TStream ReadStream(const std::vector<std::uint8_t>& file) {
  TStream stream;
  std::size_t at = ImageDataStart + 1;  // after the minimum code size
  while (at < file.size() && file[at] != 0) {
    const int size = file[at];
    stream.BlockSizes.push_back(size);
    stream.Bytes.insert(stream.Bytes.end(), file.begin() + at + 1, file.begin() + at + 1 + size);
    at += size + 1;
  }
  stream.TerminatorAt = at;
  return stream;
}

// A plain GIF LZW decoder that notes the width of every code it reads.
struct TDecoded {
  std::vector<std::uint8_t> Pixels;
  // Parallel lists, one element for each code read, with the clear and end codes included.
  std::vector<int> Codes, Widths;
};

// Rebuilds the writer's table from the codes alone. It stays one entry behind the writer, because
// an entry needs the first pixel of the following code; the width rule at the end of the loop
// allows for that.
TDecoded Decode(const TStream& stream) {
  TDecoded out;
  std::vector<std::vector<std::uint8_t>> table;
  const auto reset = [&table] {
    // Slots 256 and 257 stay empty for the clear and end codes, so the first entry added becomes
    // 258.
    table.assign(258, {});
    for (int i = 0; i < 256; ++i) table[i] = {static_cast<std::uint8_t>(i)};
  };
  reset();
  int width = 9, previous = -1;
  std::size_t bit = 0;
  for (;;) {
    int code = 0;
    // Codes are packed from the lowest bit up and may cross bytes. A stream without an end code
    // runs into at(), which throws, so the loop cannot go on for ever.
    for (int i = 0; i < width; ++i, ++bit)
      code |= ((stream.Bytes.at(bit / 8) >> (bit % 8)) & 1) << i;
    out.Codes.push_back(code);
    out.Widths.push_back(width);
    if (code == 257) break;
    if (code == 256) {
      reset();
      width = 9;
      previous = -1;
      continue;
    }
    std::vector<std::uint8_t> entry;
    if (code < static_cast<int>(table.size())) {
      entry = table[code];
      // The first code after a clear has no predecessor and adds nothing.
      if (previous >= 0) {
        auto added = table[previous];
        added.push_back(entry[0]);
        table.push_back(added);
      }
    } else {
      // The code names the entry that is only now being made, so it must be the previous string
      // plus that string's own first pixel. A one-colour image does this at once: after code 0
      // comes 258 while the table ends at 257, and it stands for 0 0. With no previous code, at()
      // throws.
      entry = table.at(previous);
      entry.push_back(entry[0]);
      table.push_back(entry);
    }
    out.Pixels.insert(out.Pixels.end(), entry.begin(), entry.end());
    previous = code;
    // Checked after the entry is added, so the next code is already read wider. After n codes
    // since a clear the table holds 257 + n entries: 512 are reached with the 255th code. At 12
    // bits the width stays, since GIF codes go no further.
    if (static_cast<int>(table.size()) == (1 << width) && width < 12) ++width;
  }
  return out;
}

TEST(GifWriter, OnePixelImage) {
  MakeImage(1, 1, 0, 1);
  WriteGifRegion(TempName("one.gif"), 0, 0, 0, 0);
  const auto file = ReadBytes(TempName("one.gif"));
  // Width and height are little endian. 0xF7 announces a global table of 256 colours, 8 bits to a
  // primary colour.
  const std::vector<std::uint8_t> header = {'G', 'I', 'F', '8', '7', 'a', 1, 0, 1, 0, 0xF7, 0, 0};
  EXPECT_EQ(std::vector<std::uint8_t>(file.begin(), file.begin() + 13), header);
  EXPECT_EQ(std::vector<std::uint8_t>(file.begin() + 13, file.begin() + 13 + 768),
            std::vector<std::uint8_t>(GifColorMap.begin(), GifColorMap.end()));
  const std::vector<std::uint8_t> descriptor = {0x2C, 0, 0, 0, 0, 1, 0, 1, 0, 0};
  EXPECT_EQ(std::vector<std::uint8_t>(file.begin() + 781, file.begin() + 791), descriptor);
  // Minimum code size 8, one sub-block of 4 bytes, the terminator and the trailer. Read from the
  // lowest bit in groups of 9, the bytes 00 01 04 04 give 256 (clear), 0 (the pixel) and 257
  // (end), with 5 bits of padding.
  const std::vector<std::uint8_t> data = {0x08, 0x04, 0x00, 0x01, 0x04, 0x04, 0x00, 0x3B};
  EXPECT_EQ(std::vector<std::uint8_t>(file.begin() + 791, file.end()), data);
}

TEST(GifWriter, OneColourPageGives1608BytesOfImageData) {
  MakeImage(1024, 768, 0, 1);
  WriteGifRegion(TempName("plain.gif"), 0, 0, 1023, 767);
  const auto file = ReadBytes(TempName("plain.gif"));
  const TStream stream = ReadStream(file);
  // The strings grow by one pixel per code: 1 + 2 + ... + 1253 covers 785631 of the 786432 pixels
  // and one more code the rest, so 1254 codes plus clear and end make 1256. That is 256 codes at 9
  // bits, 512 at 10 and 488 at 11, or 1599 bytes; 7 length bytes, the code size and the terminator
  // bring it to 1608.
  EXPECT_EQ(stream.TerminatorAt + 1 - ImageDataStart, 1608u);
  EXPECT_EQ(file.size(), stream.TerminatorAt + 2);
  const TDecoded decoded = Decode(stream);
  EXPECT_EQ(decoded.Codes.size(), 1256u);
  EXPECT_EQ(std::count(decoded.Codes.begin(), decoded.Codes.end(), 256), 1);
  EXPECT_EQ(decoded.Pixels, Image.Pixels);
}

TEST(GifWriter, StreamOfWholeSubBlocksEndsWithoutAnEmptyOne) {
  bool found = false;
  // The stream length of noise cannot be set directly, so the width grows until the length is a
  // multiple of 255. The check of found after the loop keeps the test from passing without having
  // met the case.
  for (int width = 200; width <= 1280 && !found; ++width) {
    MakeImage(width, 1, 7, 256);
    WriteGifRegion(TempName("blocks.gif"), 0, 0, width - 1, 0);
    const auto file = ReadBytes(TempName("blocks.gif"));
    const TStream stream = ReadStream(file);
    if (stream.Bytes.size() % 255 != 0) continue;
    found = true;
    EXPECT_EQ(stream.BlockSizes.back(), 255);
    EXPECT_EQ(file[stream.TerminatorAt], 0);
    // An additional empty sub-block would show here as one more zero byte before the trailer.
    EXPECT_EQ(file.size(), stream.TerminatorAt + 2);
    EXPECT_EQ(Decode(stream).Pixels, Image.Pixels);
  }
  EXPECT_TRUE(found);
}

// Random indices pass every width change and restart the table several times.
TEST(GifWriter, RandomImagesDecodeExactlyWithEveryCodeWidth) {
  MakeImage(1000, 600, 42, 256);
  const std::string name = TempName("random.gif");
  WriteGifRegion(name, 0, 0, 999, 599);
  const auto file = ReadBytes(name);
  const TStream stream = ReadStream(file);
  // Only the last sub-block may be shorter than 255 bytes.
  for (std::size_t i = 0; i + 1 < stream.BlockSizes.size(); ++i) ASSERT_EQ(stream.BlockSizes[i], 255);

  const TDecoded decoded = Decode(stream);
  EXPECT_EQ(decoded.Pixels, Image.Pixels);
  // Each table restart: a clear code at 12 bits, then 9-bit codes; between restarts the
  // widths run 9, 10, 11, 12 and change exactly when the table reaches 512, 1024, 2048.
  int clears = 0;
  // Starts at 1 to pass over the clear code that opens the stream, which is read at 9 bits.
  for (std::size_t i = 1; i < decoded.Codes.size(); ++i) {
    if (decoded.Codes[i] != 256) continue;
    ++clears;
    EXPECT_EQ(decoded.Widths[i], 12);
    EXPECT_EQ(decoded.Widths[i + 1], 9);
    // From this clear on: 255 codes at 9 bits (the last of them assigns code 512), 512 at
    // 10, 1024 at 11, and 2047 at 12 (the last assigns 4095), then the next clear code.
    std::size_t at = i + 1;
    for (const auto& [bits, count] : {std::pair{9, 255}, {10, 512}, {11, 1024}, {12, 2047}}) {
      // The end of the stream may cut the last run short, and such a run is not checked. The same
      // condition keeps Codes[at] within range after the 12-bit run.
      if (at + count >= decoded.Codes.size()) break;
      for (int k = 0; k < count; ++k) ASSERT_EQ(decoded.Widths[at + k], bits) << at + k;
      at += count;
      if (bits == 12) {
        EXPECT_EQ(decoded.Codes[at], 256) << at;
      }
    }
  }
  EXPECT_GE(clears, 3);

  QImage qt(QString::fromStdString(name), "GIF");
  ASSERT_EQ(qt.size(), QSize(1000, 600));
  for (int y = 0; y < 600; ++y) {
    for (int x = 0; x < 1000; ++x)
      ASSERT_EQ(qt.pixel(x, y), MapColour(Image.Pixels[y * 1000 + x])) << x << "," << y;
  }
#ifdef HAVE_GIFLIB
  int error = 0;
  GifFileType* gif = DGifOpenFileName(name.c_str(), &error);
  ASSERT_NE(gif, nullptr);
  ASSERT_EQ(DGifSlurp(gif), GIF_OK);
  // giflib hands out the indices themselves, so this comparison does not go through the colour
  // table.
  EXPECT_TRUE(std::equal(Image.Pixels.begin(), Image.Pixels.end(), gif->SavedImages[0].RasterBits));
  DGifCloseFile(gif, &error);
#endif
}

TEST(GifWriter, LargeRegionIsCutAtTheRightAndBottom) {
  MakeImage(1, 1, 0, 1);
  // The region is 2000 x 1500 and the file holds at most 1280 x 1024 of it, counted from its left
  // and top edge: the last column asked for is 10 + 1279 = 1289, the last row 20 + 1023 = 1043.
  WriteGifRegion(TempName("large.gif"), 10, 20, 2009, 1519);
  const auto file = ReadBytes(TempName("large.gif"));
  EXPECT_EQ(file[6] | (file[7] << 8), 1280);
  EXPECT_EQ(file[8] | (file[9] << 8), 1024);
  EXPECT_EQ(Image.MinX, 10);
  EXPECT_EQ(Image.MinY, 20);
  EXPECT_EQ(Image.MaxX, 1289);
  EXPECT_EQ(Image.MaxY, 1043);
}

// Files of images of runs and noise, by their FNV-1a hash and size, as the coder wrote them
// before it was made faster: every byte must stay, with the pixel function or whole rows.
struct TBytesCase {
  int Width, Height;
  unsigned Seed;
  int Colours;
  std::uint64_t Hash;
  std::size_t Size;
};

// MakeImage serves only to set the size and the pixel function; the colours and pixels are then
// replaced. The order of the random draws, value before length, is part of the expected bytes. The
// standard fixes the output of mt19937, and plain remainders avoid its distributions, whose
// results may differ between libraries.
void MakeRuns(const TBytesCase& c) {
  MakeImage(c.Width, c.Height, 0, 1);
  for (int i = 0; i < 768; ++i) GifColorMap[i] = static_cast<std::uint8_t>(i * 3);
  std::mt19937 random(c.Seed);
  for (std::size_t i = 0; i < Image.Pixels.size();) {
    const auto value = static_cast<std::uint8_t>(random() % c.Colours);
    // Many colours get runs of 1 to 3 pixels, close to noise; few colours get runs of up to 400,
    // which build long strings.
    const std::size_t length = 1 + random() % (c.Colours > 16 ? 3 : 400);
    for (std::size_t k = 0; k < length && i < Image.Pixels.size(); ++k) Image.Pixels[i++] = value;
  }
}

std::uint64_t Fnv1a(const std::vector<std::uint8_t>& bytes) {
  std::uint64_t hash = 1469598103934665603ull;
  for (const std::uint8_t b : bytes) hash = (hash ^ b) * 1099511628211ull;
  return hash;
}

TEST(GifWriter, BytesAsEver) {
  // The 1 x 1 case can be checked by hand: 791 bytes before the image data and 8 from there on, as
  // in OnePixelImage, make 799.
  const TBytesCase cases[] = {
      {1024, 768, 11, 2, 0x09e158bd4a1dd7e9ull, 5260},     {1024, 768, 12, 16, 0xa471f71c13bb452bull, 16585},
      {1024, 768, 13, 256, 0x1893bd2e486b641full, 638698}, {1280, 1024, 14, 256, 0x2a24e56d59bb3f09ull, 1063452},
      {640, 480, 15, 3, 0xa8bd5e46d1fe3089ull, 3575},      {333, 77, 16, 256, 0xf0cfb78e02147827ull, 21631},
      {1, 1, 17, 1, 0x2929871e90bc860cull, 799},
  };
  const std::string name = TempName("bytes.gif");
  for (const TBytesCase& c : cases) {
    MakeRuns(c);
    WriteGifRegion(name, 0, 0, c.Width - 1, c.Height - 1);
    const auto pixelByPixel = ReadBytes(name);
    EXPECT_EQ(pixelByPixel.size(), c.Size) << c.Width << " x " << c.Height << ", seed " << c.Seed;
    EXPECT_EQ(Fnv1a(pixelByPixel), c.Hash) << c.Width << " x " << c.Height << ", seed " << c.Seed;
    // Serves the same pixels by rows, so both ways must give the same file. It has to be set again
    // for each case, because the writer clears it after a file.
    GifRowFunc = [](std::int32_t x, std::int32_t y, std::int32_t count, std::uint8_t* indices) {
      for (std::int32_t i = 0; i < count; ++i) indices[i] = ImagePixel(x + i, y);
    };
    WriteGifRegion(name, 0, 0, c.Width - 1, c.Height - 1);
    EXPECT_EQ(GifRowFunc, nullptr);  // for that file only
    EXPECT_EQ(ReadBytes(name), pixelByPixel);
  }
}

// A smaller image with other colours comes between two writings of the same one; anything carried
// over from it would change the second a.gif.
TEST(GifWriter, FilesAreIndependent) {
  MakeImage(300, 200, 3, 256);
  WriteGifRegion(TempName("a.gif"), 0, 0, 299, 199);
  const auto first = ReadBytes(TempName("a.gif"));
  MakeImage(77, 5, 4, 3);
  WriteGifRegion(TempName("b.gif"), 0, 0, 76, 4);
  MakeImage(300, 200, 3, 256);
  WriteGifRegion(TempName("a.gif"), 0, 0, 299, 199);
  EXPECT_EQ(ReadBytes(TempName("a.gif")), first);
}

// ---- Failures ----

void ExpectErrorNaming(const std::string& name, const char* reason) {
  try {
    WriteGifRegion(name, 0, 0, Image.Width - 1, Image.Height - 1);
    FAIL() << "no error for " << name;
  } catch (const std::runtime_error& error) {
    EXPECT_NE(std::string(error.what()).find(name), std::string::npos) << error.what();
    EXPECT_NE(std::string(error.what()).find(reason), std::string::npos) << error.what();
  }
}

TEST(GifWriter, FailuresNameTheFileAndLeaveNoPartialFile) {
  MakeImage(1024, 768, 5, 256);
  ExpectErrorNaming(TempName("no-such-dir/x.gif"), "No such file or directory");
  ExpectErrorNaming("/dev/full", "No space left on device");
  struct stat info{};
  EXPECT_EQ(::stat("/dev/full", &info), 0);  // a device is never removed

  const std::string broken = TempName("broken.gif");
  // Throws with 500 rows already served, so the failure comes in the middle of the image. This
  // function stays installed until the next MakeImage.
  GifPixelFunc = [](std::int32_t, std::int32_t y) -> std::uint8_t {
    if (y == 500) throw std::runtime_error("surface lost");
    return 1;
  };
  EXPECT_THROW(WriteGifRegion(broken, 0, 0, 1023, 767), std::runtime_error);
  EXPECT_NE(::access(broken.c_str(), F_OK), 0);

  const std::string empty = TempName("empty.gif");
  // The right edge, 4, lies left of the left edge, 5: an empty region is refused as a wrong
  // argument, not as a failed write, and leaves no file.
  EXPECT_THROW(WriteGifRegion(empty, 5, 5, 4, 10), std::invalid_argument);
  EXPECT_NE(::access(empty.c_str(), F_OK), 0);
}

TEST(GifWriter, AFileAfterAFailedOneStartsClean) {
  MakeImage(1024, 768, 6, 256);
  const std::string good = TempName("clean.gif");
  WriteGifRegion(good, 0, 0, 1023, 767);
  // Taken before any failure, as the measure for the files written after one.
  const auto expected = ReadBytes(good);
  for (int attempt = 0; attempt < 3; ++attempt) {
    EXPECT_THROW(WriteGifRegion("/dev/full", 0, 0, 1023, 767), std::runtime_error);
    WriteGifFile(1024, 768, good);  // not through WriteGifRegion, which set up the old writer
    EXPECT_EQ(ReadBytes(good), expected);
  }
}

TEST(GifWriter, ReadOnlyDirectory) {
  if (::geteuid() == 0) GTEST_SKIP() << "root writes into read-only directories";
  // The result of mkdir is not looked at, so a directory left by an earlier run serves as well.
  const std::string dir = TempName("readonly-dir");
  ::mkdir(dir.c_str(), 0555);
  MakeImage(4, 4, 1, 4);
  ExpectErrorNaming(dir + "/x.gif", "Permission denied");
}

// ---- Capture of the drawing surface ----

using CaptureTest = PageTest;

TEST_F(CaptureTest, PixelsBecomeTheirLowestColourIndex) {
  SetFill(255, LightRed, LightRed);
  DrawEllipse(100, 100, 20, 20);
  DrawLine(0, 300, 1023, 300, Yellow);
  page.SetPixel(5, 5, 0x00123456);  // a colour of no entry
  EXPECT_EQ(ColorIndexAt(100, 100), 12);
  EXPECT_EQ(ColorIndexAt(5, 5), 255);
  EXPECT_EQ(ColorIndexAt(500, 500), 15);

  const std::string name = TempName("page.gif");
  SaveWindowAsGif(name, 0, 0, 1023, 767);
  const auto first = ReadBytes(name);
  EXPECT_EQ(first[13 + 3 * 15], 255);
  EXPECT_EQ(first[13 + 3 * 15 + 1], 255);
  EXPECT_EQ(first[13 + 3 * 15 + 2], 255);
  EXPECT_EQ(first[13 + 3 * 12], 252);
  EXPECT_EQ(first[13 + 3 * 12 + 1], 40);

  QImage decoded(QString::fromStdString(name), "GIF");
  ASSERT_EQ(decoded.size(), QSize(1024, 768));
  // Compares colours only, so it cannot tell apart two indices that share a colour; the giflib
  // part below compares the indices.
  for (int y = 0; y < 768; ++y) {
    for (int x = 0; x < 1024; ++x) ASSERT_EQ(decoded.pixel(x, y), MapColour(ColorIndexAt(x, y))) << x << "," << y;
  }
#ifdef HAVE_GIFLIB
  // The indices themselves: the lowest of those that share a colour, 255 for none.
  int error = 0;
  GifFileType* gif = DGifOpenFileName(name.c_str(), &error);
  ASSERT_NE(gif, nullptr);
  ASSERT_EQ(DGifSlurp(gif), GIF_OK);
  const std::uint8_t* indices = gif->SavedImages[0].RasterBits;
  EXPECT_EQ(indices[100 * 1024 + 100], 12);
  EXPECT_EQ(indices[5 * 1024 + 5], 255);
  EXPECT_EQ(indices[300 * 1024 + 500], 14);
  for (int y = 0; y < 768; y += 3) {
    for (int x = 0; x < 1024; ++x) ASSERT_EQ(indices[y * 1024 + x], ColorIndexAt(x, y)) << x << "," << y;
  }
  DGifCloseFile(gif, &error);
#endif
  // Saving must leave the page as it was: a second save gives the same bytes.
  SaveWindowAsGif(name, 0, 0, 1023, 767);
  EXPECT_EQ(ReadBytes(name), first);

#ifdef HAVE_GIFLIB
  // A region partly off the surface: what lies beyond has no colour of the table.
  SaveWindowAsGif(name, -3, -2, 20, 10);
  gif = DGifOpenFileName(name.c_str(), &error);
  ASSERT_NE(gif, nullptr);
  ASSERT_EQ(DGifSlurp(gif), GIF_OK);
  for (int y = -2; y <= 10; ++y) {
    for (int x = -3; x <= 20; ++x) {
      // The region is 24 pixels wide and begins at (-3, -2), so the page's pixel (0, 0) stands at
      // 2 * 24 + 3 = 51 in the raster.
      EXPECT_EQ(gif->SavedImages[0].RasterBits[(y + 2) * 24 + x + 3], x < 0 || y < 0 ? 255 : ColorIndexAt(x, y));
    }
  }
  DGifCloseFile(gif, &error);
#endif
}

}  // namespace
