// Positions from pictures: each picture's Sun, planet, time and orientation, and the table
// of positions made from them in the tables' layout (x toward celestial west, y north, solar
// radii of 945.6 arcsec; time in minutes from the transit's time 0).
#pragma once

#include <array>
#include <functional>
#include <optional>
#include <string>
#include <vector>

#include "measure/Limb.h"
#include "measure/Orientation.h"
#include "measure/Planet.h"
#include "measure/Sky.h"
#include "measure/Times.h"
#include "simulate/Simulate.h"

namespace measure {

// The picture reduced to at most `longest` pixels a side, stretched from the sky to the
// disk's brightest for the eye (a check page's background); `factor` the reduction.
struct Preview {
  int width = 0, height = 0;
  double factor = 1;
  std::vector<unsigned char> grey;
};
Preview PreviewOf(const platform::Raster& picture, int longest = 800);

struct Settings {
  // The site line: name, places, longitude, latitude, height, air; `satellite` for pictures
  // of the solar satellite; `refraction` false for pictures that hold none.
  simulate::Request site;
  ClockSettings clock;
  std::optional<double> north_deg;  // position angle of celestial north in the picture
  bool mirror = false;
  std::optional<std::array<std::string, 2>> drift;  // two pictures of the drifting Sun
  int threads = 0;  // 0: as many as the machine has
  bool previews = false;  // keep each picture's preview for its check page
  int preview_px = 800;   // its longest side at most
};

// One picture: what was found in it and, when measured, its row.
struct Measurement {
  std::string path;
  std::string left_out;  // why it gave no row; empty when it did
  int width = 0, height = 0;
  PictureTime time;
  Limb limb;
  Planet planet;
  std::optional<SkyAt> sky;
  std::optional<Orientation> header_orientation;  // from the FITS header's world coordinates
  // The row, once reduced:
  Orientation orientation;
  double centre_x = 0, centre_y = 0;  // the Sun's centre in the picture (through the air), pixels
  double scale_px = 0;                // pixels per solar radius of 945.6"
  double x_sr = 0, y_sr = 0, sigma_x_sr = 0, sigma_y_sr = 0;
  Preview preview;  // where asked

  bool Measured() const { return left_out.empty(); }
};

struct Result {
  std::vector<Measurement> pictures;  // in time order; those without a time at the end
  std::string orientation;            // how the pictures were oriented, for the remark line
  bool from_track = false;            // the report should free the site's rotation
  std::string error;                  // a fault of the whole run (a --drift picture unusable)
  int Rows() const;
};

// Measures one picture as far as it goes without knowing its orientation.
Measurement MeasurePicture(const std::string& path, const Settings& settings);

// Orients a measured picture and writes its row's position.
void Reduce(Measurement& m, const Orientation& orientation);

// Every picture measured (on `threads` threads), oriented, and put in time order;
// `progress` is told of each picture done.
Result MeasureAll(const std::vector<std::string>& paths, const Settings& settings,
                  const std::function<void(int done, int total)>& progress = {});

// The pictures in a folder (by their names' endings), sorted by name.
std::vector<std::string> PicturesIn(const std::string& folder);

// The pictures named: files as they are, folders as every picture in them; each once (the
// same file by two names too). `emptyFolders`, where given, gets the folders without one.
std::vector<std::string> PicturePaths(const std::vector<std::string>& names,
                                      std::vector<std::string>* emptyFolders = nullptr);

// The table of the rows in the tables' layout (the writer of practice tables).
std::string TableOf(const Result& result, const Settings& settings);

// The site of the settings as the sky model takes it.
Site SiteOf(const Settings& settings);

}  // namespace measure
