#include "measure/PictureFiles.h"

#include <fitsio.h>
#include <libraw/libraw.h>

// exiv2 0.27 hands out std::auto_ptr, which the standard library marks deprecated.
#pragma GCC diagnostic push
#pragma GCC diagnostic ignored "-Wdeprecated-declarations"
#include <exiv2/exiv2.hpp>
#pragma GCC diagnostic pop

#include <algorithm>
#include <cctype>
#include <charconv>
#include <cmath>
#include <filesystem>
#include <fstream>
#include <iterator>
#include <limits>
#include <memory>
#include <mutex>

#include "astro/Words.h"
#include "platform/PictureFile.h"

namespace measure {

namespace {

bool EndsWith(const std::string& text, const std::string& end) {
  return text.size() >= end.size() && text.compare(text.size() - end.size(), end.size(), end) == 0;
}

// The keywords a measurement reads from a FITS header.
const char* const FitsKeys[] = {"DATE-OBS", "DATE_OBS", "T_OBS",    "DATE-AVG", "TIME-OBS", "EXPTIME",  "EXPOSURE",
                                "TIMESYS",  "CTYPE1",   "CTYPE2",   "CROTA2",   "CROTA1",   "CDELT1",   "CDELT2",
                                "PC1_1",    "PC1_2",    "PC2_1",    "PC2_2",    "CD1_1",    "CD1_2",    "CD2_1",
                                "CD2_2",    "HAEX_OBS", "HAEY_OBS", "HAEZ_OBS", "DSUN_OBS", "HGLN_OBS", "HGLT_OBS",
                                "TELESCOP", "INSTRUME"};

struct FitsCloser {
  void operator()(fitsfile* file) const {
    int status = 0;
    fits_close_file(file, &status);
  }
};

std::string FitsError(int status) {
  char text[FLEN_STATUS] = {0};
  fits_get_errstatus(status, text);
  fits_clear_errmsg();
  return std::string("not a readable FITS file (") + text + ")";
}

// Blank or undefined pixels (NaN, infinite) read as the darkest defined value; false when
// there is none.
bool FillUndefined(platform::Samples& values) {
  float darkest = std::numeric_limits<float>::infinity();
  bool undefined = false;
  for (const float v : values) {
    if (std::isfinite(v)) darkest = std::min(darkest, v);
    else undefined = true;
  }
  if (darkest == std::numeric_limits<float>::infinity()) return false;
  if (undefined) {
    for (float& v : values)
      if (!std::isfinite(v)) v = darkest;
  }
  return true;
}

// An integer image whose BZERO and BSCALE keep every value within a float's range: then cfitsio
// flags each undefined pixel (BLANK) it reads, and the picture needs no search for them.
bool IntegersFitFloats(fitsfile* file, int bitpix) {
  double zero = 0, scale = 1;
  int status = 0;
  if (fits_read_key_dbl(file, "BZERO", &zero, nullptr, &status) != 0) zero = 0;
  status = 0;
  if (fits_read_key_dbl(file, "BSCALE", &scale, nullptr, &status) != 0) scale = 1;
  fits_clear_errmsg();
  const double largest = std::fabs(zero) + std::fabs(scale) * std::ldexp(1.0, std::min(bitpix, 64));
  return bitpix > 0 && std::isfinite(largest) && largest < std::numeric_limits<float>::max();
}

}  // namespace

PictureKind KindOfName(const std::string& path) {
  const std::string name = LowerCase(path);
  for (const char* end : {".fits", ".fit", ".fts", ".fits.fz", ".fz", ".fits.gz"})
    if (EndsWith(name, end)) return PictureKind::Fits;
  for (const char* end : {".cr2", ".cr3", ".nef", ".arw", ".dng", ".orf", ".rw2", ".raf", ".pef"})
    if (EndsWith(name, end)) return PictureKind::Raw;
  for (const char* end : {".jpg", ".jpeg", ".png", ".tif", ".tiff"})
    if (EndsWith(name, end)) return PictureKind::Image;
  return PictureKind::None;
}

std::optional<double> HeaderNumber(const std::map<std::string, std::string>& header, const std::string& key) {
  const auto found = header.find(key);
  if (found == header.end()) return std::nullopt;
  std::string text = found->second;
  std::replace(text.begin(), text.end(), 'D', 'E');  // FITS allows a D exponent
  double value = 0;
  const auto start = text.find_first_not_of(' ');
  if (start == std::string::npos) return std::nullopt;
  const auto result = std::from_chars(text.data() + start, text.data() + text.size(), value);
  if (result.ec != std::errc() || !std::isfinite(value)) return std::nullopt;
  return value;
}

namespace {

using FitsFile = std::unique_ptr<fitsfile, FitsCloser>;

// The FITS file opened at its first image: the primary array, or the first image extension
// (a tile-compressed image is one, as cfitsio presents it); its size in `size`.
FitsFile OpenFirstImage(const std::string& path, long (&size)[3], std::string& error) {
  int status = 0;
  fitsfile* raw = nullptr;
  // The file's name as it is: no cfitsio filter or extension syntax from outside input.
  if (fits_open_diskfile(&raw, path.c_str(), READONLY, &status) != 0) {
    error = FitsError(status);
    return nullptr;
  }
  FitsFile file(raw);
  int hdus = 0, type = 0, axes = 0;
  fits_get_num_hdus(raw, &hdus, &status);
  bool found = false;
  for (int hdu = 1; hdu <= hdus && status == 0 && !found; ++hdu) {
    fits_movabs_hdu(raw, hdu, &type, &status);
    if (status != 0) break;
    if (type != IMAGE_HDU && !fits_is_compressed_image(raw, &status)) continue;
    int bitpix = 0;
    fits_get_img_param(raw, 3, &bitpix, &axes, size, &status);
    if (status == 0 && axes >= 2 && size[0] > 0 && size[1] > 0) found = true;
  }
  if (status != 0) {
    error = FitsError(status);
    return nullptr;
  }
  if (!found) {
    error = "no image in the FITS file";
    return nullptr;
  }
  return file;
}

bool HasKeyword(fitsfile* file, const char* key) {
  char value[FLEN_VALUE] = {0}, comment[FLEN_COMMENT] = {0};
  int status = 0;
  const bool found = fits_read_keyword(file, key, value, comment, &status) == 0;
  fits_clear_errmsg();
  return found;
}

}  // namespace

bool HoldsSatellitePlace(const std::string& path) {
  if (KindOfName(path) != PictureKind::Fits) return false;
  long size[3] = {0, 0, 0};
  std::string error;
  const FitsFile file = OpenFirstImage(path, size, error);
  if (!file) return false;
  return HasKeyword(file.get(), "HAEX_OBS") || (HasKeyword(file.get(), "DSUN_OBS") && HasKeyword(file.get(), "HGLN_OBS"));
}

std::optional<PictureFile> ReadFits(const std::string& path, std::string& error) {
  long size[3] = {0, 0, 0};
  const FitsFile file = OpenFirstImage(path, size, error);
  if (!file) return std::nullopt;
  fitsfile* raw = file.get();
  int status = 0;
  if (static_cast<long long>(size[0]) * size[1] > MaxPixels || size[0] < 2 || size[1] < 2) {
    error = "an image of " + std::to_string(size[0]) + " x " + std::to_string(size[1]) + " pixels cannot be measured";
    return std::nullopt;
  }
  PictureFile picture;
  picture.fits = true;
  platform::Raster& r = picture.raster;
  r.width = static_cast<int>(size[0]);
  r.height = static_cast<int>(size[1]);
  int bitpix = 0;
  fits_get_img_type(raw, &bitpix, &status);
  r.bits = std::abs(bitpix);
  r.values.resize(static_cast<std::size_t>(r.width) * r.height);
  // FITS stores the bottom row first; rows here run from the top: each row read into place.
  float blank = std::numeric_limits<float>::quiet_NaN();
  bool anyBlank = false;
  for (int y = 0; y < r.height && status == 0; ++y) {
    long first[3] = {1, static_cast<long>(r.height - y), 1};
    int rowBlank = 0;
    fits_read_pix(raw, TFLOAT, first, r.width, &blank, &r.values[static_cast<std::size_t>(y) * r.width], &rowBlank, &status);
    anyBlank = anyBlank || rowBlank != 0;
  }
  if (status != 0) {
    error = FitsError(status);
    return std::nullopt;
  }
  if ((anyBlank || bitpix < 0 || !IntegersFitFloats(raw, bitpix)) && !FillUndefined(r.values)) {
    error = "the FITS image holds no defined pixel";
    return std::nullopt;
  }
  for (const char* key : FitsKeys) {
    char value[FLEN_VALUE] = {0}, comment[FLEN_COMMENT] = {0};
    int keyStatus = 0;
    if (fits_read_keyword(raw, key, value, comment, &keyStatus) != 0) continue;
    std::string text = value;
    if (text.size() >= 2 && text.front() == '\'') {  // a string: quotes off, '' is one quote
      char plain[FLEN_VALUE] = {0};
      fits_read_key_str(raw, key, plain, comment, &keyStatus);
      text = keyStatus == 0 ? plain : "";
    }
    while (!text.empty() && text.back() == ' ') text.pop_back();
    picture.header[key] = text;
  }
  fits_clear_errmsg();
  return picture;
}

std::optional<PictureFile> ReadRaw(const std::string& path, std::string& error) {
  auto processor = std::make_unique<LibRaw>();
  int code = processor->open_file(path.c_str());
  if (code == LIBRAW_SUCCESS) {
    const long long pixels = static_cast<long long>(processor->imgdata.sizes.width) * processor->imgdata.sizes.height;
    if (pixels > MaxPixels) {
      error = "a camera picture of " + std::to_string(pixels) + " pixels cannot be measured";
      return std::nullopt;
    }
    // Linear output: no gamma curve, no automatic brightening; the camera's white balance.
    processor->imgdata.params.output_bps = 16;
    processor->imgdata.params.gamm[0] = processor->imgdata.params.gamm[1] = 1.0;
    processor->imgdata.params.no_auto_bright = 1;
    processor->imgdata.params.use_camera_wb = 1;
    code = processor->unpack();
  }
  if (code == LIBRAW_SUCCESS) code = processor->dcraw_process();
  libraw_processed_image_t* image = code == LIBRAW_SUCCESS ? processor->dcraw_make_mem_image(&code) : nullptr;
  if (!image) {
    error = std::string("not a readable camera raw file (") + libraw_strerror(code) + ")";
    return std::nullopt;
  }
  std::unique_ptr<libraw_processed_image_t, void (*)(libraw_processed_image_t*)> owned(image, LibRaw::dcraw_clear_mem);
  if (image->type != LIBRAW_IMAGE_BITMAP || image->bits != 16 || (image->colors != 3 && image->colors != 1)) {
    error = "a camera raw file of an unusual layout";
    return std::nullopt;
  }
  PictureFile picture;
  platform::Raster& r = picture.raster;
  r.width = image->width;
  r.height = image->height;
  r.bits = 16;
  r.values.resize(static_cast<std::size_t>(r.width) * r.height);
  const auto* samples = reinterpret_cast<const unsigned short*>(image->data);
  for (std::size_t i = 0; i < r.values.size(); ++i) {
    r.values[i] = image->colors == 1 ? samples[i]
                                     : static_cast<float>(0.2126 * samples[3 * i] + 0.7152 * samples[3 * i + 1] +
                                                          0.0722 * samples[3 * i + 2]);
  }
  picture.header = ExifTimes(path);
  return picture;
}

#pragma GCC diagnostic push
#pragma GCC diagnostic ignored "-Wdeprecated-declarations"
std::map<std::string, std::string> ExifTimes(const std::string& path) {
  std::map<std::string, std::string> times;
  // Exiv2's XMP parser sets itself up on first use, which is not safe from several threads.
  static std::once_flag prepared;
  std::call_once(prepared, [] { Exiv2::XmpParser::initialize(); });
  try {
    auto image = Exiv2::ImageFactory::open(path);
    if (image.get() == nullptr) return times;
    image->readMetadata();
    const Exiv2::ExifData& exif = image->exifData();
    for (const char* key : {"Exif.Photo.DateTimeOriginal", "Exif.Photo.SubSecTimeOriginal",
                            "Exif.Photo.OffsetTimeOriginal", "Exif.Photo.ExposureTime", "Exif.Image.DateTime"}) {
      const auto found = exif.findKey(Exiv2::ExifKey(key));
      if (found == exif.end()) continue;
      std::string text = found->toString();
      if (std::string(key) == "Exif.Photo.ExposureTime" && found->count() > 0) {
        const Exiv2::Rational ratio = found->toRational();
        text = ratio.second != 0 ? std::to_string(static_cast<double>(ratio.first) / ratio.second) : "";
      }
      times[std::string(key).substr(std::string(key).rfind('.') + 1)] = text;
    }
  } catch (const std::exception&) {
    // No EXIF, or none that can be read: the time comes from elsewhere.
  }
  return times;
}
#pragma GCC diagnostic pop

namespace {

// A JPEG file cut short: its decoder fills the missing rows with grey and says nothing, so the
// end-of-image marker is looked for after the last start of a scan (coded data holds no
// marker, and an embedded thumbnail's end comes before its picture's scans).
bool JpegCutShort(const std::string& path) {
  std::ifstream in(path, std::ios::binary);
  const std::string bytes((std::istreambuf_iterator<char>(in)), std::istreambuf_iterator<char>());
  if (bytes.size() < 4 || bytes[0] != '\xFF' || bytes[1] != '\xD8') return false;  // not a JPEG inside
  const std::size_t scan = bytes.rfind("\xFF\xDA");
  return scan == std::string::npos || bytes.find("\xFF\xD9", scan) == std::string::npos;
}

}  // namespace

std::optional<PictureFile> ReadPicture(const std::string& path, std::string& error) {
  // Only ordinary files: a pipe or a device under a picture's name would never end.
  std::error_code status;
  if (KindOfName(path) != PictureKind::None && !std::filesystem::is_regular_file(path, status)) {
    error = std::filesystem::exists(path, status) ? "not an ordinary file" : "no such file";
    return std::nullopt;
  }
  switch (KindOfName(path)) {
    case PictureKind::Fits: return ReadFits(path, error);
    case PictureKind::Raw: return ReadRaw(path, error);
    case PictureKind::Image: {
      PictureFile picture;
      picture.raster = platform::ReadPictureRaster(path, error);
      if (picture.raster.Empty()) {
        if (error.empty()) error = "not a readable picture";
        return std::nullopt;
      }
      if (JpegCutShort(path)) {
        error = "a JPEG file cut short: it ends before its picture does";
        return std::nullopt;
      }
      picture.header = ExifTimes(path);
      return picture;
    }
    case PictureKind::None: break;
  }
  error = "not a picture: its name ends in none of .fits .fit .fts .fz .jpg .jpeg .png .tif .tiff or a camera raw ending";
  return std::nullopt;
}

}  // namespace measure
