// Pictures read and written through Qt's image plugins (JPEG, PNG, TIFF and what else is
// installed), as plain rasters.
#pragma once

#include <string>

#include "platform/OutputFile.h"
#include "platform/Raster.h"

namespace platform {

// The picture at `path` as linear luminance. Colour is measured on its luminance (Rec. 709
// weights on the linear channels); 8-bit samples are taken as sRGB and decoded to linear,
// 16-bit samples as linear. An EXIF orientation is applied, so "up" is what a viewer shows.
// Empty raster and `error` set when it cannot be read.
Raster ReadPictureRaster(const std::string& path, std::string& error);

// Writes `raster` (linear values, `white` is full scale) as PNG or JPEG, decided by the
// name's ending: 8-bit sRGB-encoded grey, or 16-bit linear grey for a PNG with `bits` 16.
// Whole or not at all (OutputFile), over an existing file only with `overwrite`. False and
// `error` set (naming the file and why) on failure.
bool WritePictureRaster(const std::string& path, const Raster& raster, double white, int bits, int quality,
                        std::string& error, Overwrite overwrite = Overwrite::Yes);

// Writes a check picture as PNG, as WritePictureRaster writes.
bool WriteCheckPicture(const std::string& path, const CheckPicture& picture, std::string& error,
                       Overwrite overwrite = Overwrite::Yes);

}  // namespace platform
