// Practice pictures: a site's (or the satellite's) transit as its camera would record it,
// with the truth beside each picture. The Sun limb-darkened, flattened and shifted by the air
// where it is low, the planet dark, both blurred, with noise, and where asked sunspots,
// clouds over a third of the limb, a frame turned and mirrored, the Sun off the centre.
#pragma once

#include <cstdint>
#include <string>
#include <vector>

#include "platform/OutputFile.h"
#include "platform/Raster.h"
#include "simulate/Simulate.h"

namespace simulate {

struct PictureRequest {
  Request site;                   // the site or satellite, its air and its clock (clock_s)
  double step_min = 5;            // a picture every step while the planet is wholly on the disk
  int width_px = 1200, height_px = 1200;
  double sun_diameter_px = 1000;  // the Sun's true diameter in the picture
  double offset_x_px = 0, offset_y_px = 0;  // the Sun's centre from the picture's centre
  double blur_fwhm_px = 3;
  double signal_to_noise = 100;   // at the disk's centre
  double darkening = 0.6;         // I = 1 - u (1 - mu)
  int spots = 0;                  // sunspots, of the planet's darkness
  bool clouds = false;            // clouds over a third of the limb
  double north_deg = 0;           // celestial north counter-clockwise from the picture's up
  bool mirror = false;
  std::string format = "png";     // png (8-bit), png16, jpg, fits
  int quality = 85;               // JPEG
  bool world_coordinates = true;  // FITS: write the world coordinates (else only the time)
  std::uint64_t seed = 1;
};

// Where everything lies in one picture.
struct PictureTruth {
  std::string file;
  double t_min = 0;
  double sun_x_px = 0, sun_y_px = 0;  // the Sun's (refracted) centre
  double venus_x_px = 0, venus_y_px = 0;
  double scale_px = 0;  // pixels per solar radius of 945.6"
  double x_sr = 0, y_sr = 0;  // the planet's place as a table holds it
  std::vector<std::array<double, 3>> spots;  // umbrae: x, y, radius in pixels
};

// The table times of the pictures: every step with the planet wholly on the disk (and, for a
// ground site, the Sun above the horizon).
std::vector<double> PictureTimes(const PictureRequest& request);

// One picture at table time `t_min`, linear values (the disk's centre 1), with its truth.
platform::Raster RenderPicture(const PictureRequest& request, double t_min, PictureTruth& truth);

// The header keywords the picture's kind carries (FITS: time, world coordinates, the
// satellite's place), as text values.
std::vector<std::pair<std::string, std::string>> FitsKeywords(const PictureRequest& request, const PictureTruth& truth);

// Writes every picture into `folder` (named by the camera's time: 20120605_224500.png) and
// `truth.txt` beside them, each file whole or not at all; nothing over an existing file unless
// `force`, and nothing through a symbolic link or over what is not an ordinary file. Returns
// the truths; on failure an empty list and `error` set (what was written stays, each whole).
std::vector<PictureTruth> WritePictures(const PictureRequest& request, const std::string& folder, bool force,
                                        std::string& error);

// Writes a raster as FITS (16-bit, BZERO 32768) with the keywords, whole or not at all, over
// an existing file only with `overwrite`.
bool WriteFits(const std::string& path, const platform::Raster& raster, double white,
               const std::vector<std::pair<std::string, std::string>>& keywords, std::string& error,
               platform::Overwrite overwrite = platform::Overwrite::Yes);

}  // namespace simulate
