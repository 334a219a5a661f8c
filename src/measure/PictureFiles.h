// Picture files of every kind as rasters, with what their headers say: FITS through cfitsio
// (the first image, BZERO/BSCALE applied, tile-compressed images too), camera raw files
// through libraw, JPEG/PNG/TIFF through Qt's readers (platform/), and the EXIF time of a
// photograph through exiv2.
#pragma once

#include <map>
#include <optional>
#include <string>

#include "platform/Raster.h"

namespace measure {

// A picture read: the raster (rows from the top) and the header's keywords that the
// measurement uses (FITS: as written, text values without quotes; camera files: the EXIF
// times under their EXIF names).
struct PictureFile {
  platform::Raster raster;
  std::map<std::string, std::string> header;
  bool fits = false;
};

enum class PictureKind { Fits, Raw, Image, None };

// What the name's ending says the file is; None for a file that is no picture.
PictureKind KindOfName(const std::string& path);

// Reads a picture of any kind; nullopt and `error` set when it cannot be read (unreadable,
// truncated, too large, no image in it).
std::optional<PictureFile> ReadPicture(const std::string& path, std::string& error);

// The parts read separately, for the tests and the fuzzer.
std::optional<PictureFile> ReadFits(const std::string& path, std::string& error);
std::optional<PictureFile> ReadRaw(const std::string& path, std::string& error);
// True for a FITS picture whose header gives the place of the satellite that took it
// (HAEX_OBS, or DSUN_OBS with HGLN_OBS); its pixels are not read.
bool HoldsSatellitePlace(const std::string& path);
// The EXIF keywords of a photograph that give its time (empty where there are none).
std::map<std::string, std::string> ExifTimes(const std::string& path);

// A numeric header value, nullopt where missing or not a number.
std::optional<double> HeaderNumber(const std::map<std::string, std::string>& header, const std::string& key);

// The largest picture read: 2^28 pixels (a 16384 x 16384 picture).
inline constexpr long long MaxPixels = 1LL << 28;

}  // namespace measure
