// Positions from pictures: pictures drawn by an independent script (tests/fixtures/measure)
// measured against their truth; practice pictures from the generator at the sizes a real
// telescope gives; times, orientations and the Sun's frames; what cannot be measured left out
// with its reason; the parallax from measured tables.
#include <QImage>
#include <QImageWriter>

#include <gtest/gtest.h>

#include <unistd.h>

#include <algorithm>
#include <cmath>
#include <cstdint>
#include <filesystem>
#include <fstream>
#include <iterator>
#include <iostream>
#include <map>
#include <numbers>
#include <sstream>
#include <string>
#include <vector>

#include "analysis/Precise.h"
#include "analysis/Tables.h"
#include "ephemeris/SolarFrames.h"
#include "fit/JointFit.h"
#include "measure/Measure.h"
#include "measure/PictureFiles.h"
#include "platform/PictureFile.h"
#include "simulate/Pictures.h"

namespace {

constexpr double Deg = std::numbers::pi / 180;
const std::string Fixtures = MEASURE_FIXTURES;

struct Truth {
  std::string file;
  double sun_x, sun_y, sun_r, planet_x, planet_y, planet_r;
  double x_sr, y_sr, sat_ra_deg, sat_dec_deg, sat_dist_re, p_deg, blur;
};

std::map<std::string, Truth> ReadTruth() {
  std::map<std::string, Truth> truths;
  std::ifstream in(Fixtures + "/truth.txt");
  std::string line;
  while (std::getline(in, line)) {
    if (line.empty() || line[0] == '#') continue;
    std::istringstream fields(line);
    Truth t;
    fields >> t.file >> t.sun_x >> t.sun_y >> t.sun_r >> t.planet_x >> t.planet_y >> t.planet_r;
    std::string rest[7];
    for (std::string& r : rest) fields >> r;
    double* numbers[7] = {&t.x_sr, &t.y_sr, &t.sat_ra_deg, &t.sat_dec_deg, &t.sat_dist_re, &t.p_deg, &t.blur};
    for (int i = 0; i < 7; ++i) *numbers[i] = rest[i] == "nan" ? std::nan("") : std::stod(rest[i]);
    truths[t.file] = t;
  }
  return truths;
}

// A folder of this run's own (test runs of other builds may share the temporary folder),
// removed at the end.
struct ScratchRoot {
  std::string path = testing::TempDir() + "measure_test_" + std::to_string(::getpid());
  ~ScratchRoot() {
    std::error_code ignored;
    std::filesystem::remove_all(path, ignored);
  }
};

std::string Scratch(const std::string& name) {
  static const ScratchRoot root;
  const std::string folder = root.path + "/" + name;
  std::filesystem::remove_all(folder);
  std::filesystem::create_directories(folder);
  return folder;
}

measure::Settings MaunaKea() {
  measure::Settings s;
  s.site.name = "MaunaKea";
  s.site.east_longitude_deg = -155.4681;
  s.site.latitude_deg = 19.8207;
  s.site.height_m = 4205;
  return s;
}

// The distance in km between two geocentric places given as RA, Dec (degrees) and Earth radii.
double ApartKm(double ra1, double dec1, double d1, double ra2, double dec2, double d2) {
  const ephemeris::Vec3 a = ephemeris::SphericalToTod(ra1 * Deg, dec1 * Deg, d1);
  const ephemeris::Vec3 b = ephemeris::SphericalToTod(ra2 * Deg, dec2 * Deg, d2);
  return std::hypot(a[0] - b[0], a[1] - b[1], a[2] - b[2]) * ephemeris::EarthRadiusM / 1000;
}

// ---------------------------------------------------------------------------------------
// Pictures drawn by the independent script: the limb, its blur and the planet in pixels.

TEST(IndependentPictures, LimbAndPlanetWhereTheScriptDrewThem) {
  const std::map<std::string, Truth> truths = ReadTruth();
  ASSERT_EQ(truths.size(), 3u);
  for (const auto& [file, t] : truths) {
    SCOPED_TRACE(file);
    std::string error;
    const std::optional<measure::PictureFile> picture = measure::ReadPicture(Fixtures + "/" + file, error);
    ASSERT_TRUE(picture) << error;
    const measure::Limb limb = measure::FindLimb(picture->raster);
    ASSERT_TRUE(limb.found) << limb.reason;
    // A Sun of 170 px radius at S/N 150 to 200: its centre to 0.02 px, its radius to 0.03 px.
    EXPECT_NEAR(limb.cx, t.sun_x, 0.02);
    EXPECT_NEAR(limb.cy, t.sun_y, 0.02);
    EXPECT_NEAR(limb.radius, t.sun_r, 0.03);
    EXPECT_NEAR(limb.blur_px, t.blur, 0.05 * t.blur);
    // Round to within its error: the stated errors are honest.
    EXPECT_LT(limb.flattening, 3 * limb.flattening_sigma + 1e-4);
    const measure::Planet planet = measure::FindPlanet(picture->raster, limb, t.planet_r);
    ASSERT_TRUE(planet.found) << planet.reason;
    EXPECT_NEAR(planet.cx, t.planet_x, 0.04);
    EXPECT_NEAR(planet.cy, t.planet_y, 0.04);
    EXPECT_NEAR(planet.radius, t.planet_r, 0.2);
  }
}

// Satellite images with world coordinates: helioprojective axes turned 180 degrees (CROTA2) or
// mirrored and turned (PCi_j), the satellite's place from HAE or from Stonyhurst coordinates:
// the rows' positions and satellite fields as the script's astropy frames give them.
TEST(IndependentPictures, SatelliteRowsAsAstropyGivesThem) {
  const std::map<std::string, Truth> truths = ReadTruth();
  measure::Settings settings;
  settings.site.satellite = true;
  std::vector<measure::Measurement> rows;
  for (const char* file : {"sdo_20120605_233000.fits.fz", "sdo_stonyhurst_pc.fits.fz"}) {
    SCOPED_TRACE(file);
    const Truth& t = truths.at(file);
    const measure::Result result = measure::MeasureAll({Fixtures + "/" + file}, settings);
    ASSERT_EQ(result.Rows(), 1) << result.pictures.front().left_out;
    const measure::Measurement& m = result.pictures.front();
    EXPECT_EQ(m.time.source, "FITS T_OBS");
    EXPECT_NEAR(m.sky->t_min, -30, 1e-6);
    EXPECT_NEAR(m.sky->solar_p_rad / Deg, t.p_deg, 0.002);
    // 0.04 px of a Sun of 169 px radius.
    EXPECT_NEAR(m.x_sr, t.x_sr, 2.5e-4);
    EXPECT_NEAR(m.y_sr, t.y_sr, 2.5e-4);
    EXPECT_LT(std::hypot(m.x_sr - t.x_sr, m.y_sr - t.y_sr), 4 * std::hypot(m.sigma_x_sr, m.sigma_y_sr) + 3e-5);
    // The Earth's place from VSOP87 and from astropy's own series differ by a few km.
    EXPECT_LT(ApartKm(m.sky->sat_ra_deg, m.sky->sat_dec_deg, m.sky->sat_dist_re, t.sat_ra_deg, t.sat_dec_deg,
                      t.sat_dist_re), 10);
    rows.push_back(m);
  }
  EXPECT_NEAR(rows[0].x_sr, rows[1].x_sr, 2.5e-4);
  EXPECT_NEAR(rows[0].y_sr, rows[1].y_sr, 2.5e-4);
  EXPECT_TRUE(rows[1].orientation.Mirrored());
  EXPECT_FALSE(rows[0].orientation.Mirrored());
}

// ---------------------------------------------------------------------------------------
// The Sun's frames.

// Meeus, Astronomical Algorithms, example 29.a: 1992 October 13, 0h TD, P = 26.27 degrees.
TEST(SolarFrames, PositionAngleOfThePoleAsPublished) {
  const ephemeris::Transit day{1992, 10, 13, 0, 59.3};
  const double utc_min = -(26 + 32.184) / 60;  // 0h TT
  const ephemeris::Epoch epoch = ephemeris::EpochAt(day, utc_min);
  const ephemeris::Geometry g = ephemeris::GeometryAt(day, utc_min);
  EXPECT_NEAR(ephemeris::SolarPositionAngleRad(epoch, g.sun_apparent_tod) / Deg, 26.27, 0.01);
}

TEST(SolarFrames, HaeAndStonyhurstNameTheSamePlace) {
  const ephemeris::Epoch epoch = ephemeris::EpochAt(ephemeris::Transit2012(), -30);
  const ephemeris::Vec3 place{-2.1, -5.9, 2.0};  // Earth radii, about SDO's
  const ephemeris::Vec3 hae = ephemeris::GeocentricTodReToHae(epoch, place);
  const ephemeris::Stonyhurst hg = ephemeris::GeocentricTodReToStonyhurst(epoch, place);
  // A place near the Earth: about 1 au from the Sun, near the Sun-Earth line of longitude 0.
  EXPECT_NEAR(hg.distance_m / ephemeris::AuM, 1.0146, 0.001);
  EXPECT_LT(std::fabs(hg.longitude_rad), 1e-3);
  for (const ephemeris::Vec3& back :
       {ephemeris::HaeToGeocentricTodRe(epoch, hae), ephemeris::StonyhurstToGeocentricTodRe(epoch, hg)}) {
    for (int i = 0; i < 3; ++i) EXPECT_NEAR(back[i], place[i], 1e-6);  // 6 m
  }
}

// ---------------------------------------------------------------------------------------
// Times.

TEST(Times, EveryKindOfTimeReadAsWritten) {
  using Header = std::map<std::string, std::string>;
  struct Case {
    Header header;
    bool fits;
    std::string name;
    measure::ClockSettings clock;
    const char* utc;  // expected, ISO; nullptr for none
    const char* source;
  };
  const Case cases[] = {
      {{{"T_OBS", "2012-06-05T22:45:00.57Z"}, {"DATE-OBS", "2012-06-05T22:44:59.12"}}, true, "a.fits", {}, "2012-06-05T22:45:00.57", "FITS T_OBS"},
      {{{"T_OBS", "2012.06.05_22:45:35.00_TAI"}}, true, "a.fits", {}, "2012-06-05T22:45:01", "FITS T_OBS"},
      {{{"DATE-OBS", "2012-06-05T22:45:00"}, {"EXPTIME", "3"}}, true, "a.fits", {}, "2012-06-05T22:45:01.5", "FITS DATE-OBS + EXPTIME/2"},
      {{{"DATE-OBS", "2012-06-05"}, {"TIME-OBS", "22:45:00"}}, true, "a.fits", {}, "2012-06-05T22:45:00", "FITS DATE-OBS"},
      {{{"DATE-AVG", "2012-06-05T22:45:00"}}, true, "a.fits", {5, {}}, "2012-06-05T22:44:55", "FITS DATE-AVG"},
      {{{"DateTimeOriginal", "2012:06:06 08:45:00"}, {"SubSecTimeOriginal", "25"}, {"OffsetTimeOriginal", "+10:00"}},
       false, "IMG_1.JPG", {0, 3.0}, "2012-06-05T22:45:00.25", nullptr},
      {{{"DateTimeOriginal", "2012:06:06 08:45:00"}}, false, "IMG_1.JPG", {2, 10.0}, "2012-06-05T22:44:58", "EXIF"},
      {{{"DateTimeOriginal", "2012:06:05 22:45:00"}, {"ExposureTime", "0.002"}}, false, "IMG_1.JPG", {}, "2012-06-05T22:45:00.001", "EXIF"},
      {{}, false, "/d/sun_20120605_224500.png", {}, "2012-06-05T22:45:00", "the file's name"},
      {{}, false, "2012-06-05T22-45-00.tif", {-1.5, {}}, "2012-06-05T22:45:01.5", "the file's name"},
      {{}, false, "x2012-06-05 22.45.00y.nef", {0, -1.0}, "2012-06-05T23:45:00", "the file's name"},
      {{}, false, "20120605_224560.png", {}, nullptr, ""},   // no 60th second
      {{}, false, "20121305_224500.png", {}, nullptr, ""},   // no 13th month
      {{}, false, "120120605_224500.png", {}, nullptr, ""},  // part of a longer number
      {{{"DATE-OBS", "yesterday"}}, true, "a.fits", {}, nullptr, ""},
      {{{"DateTimeOriginal", "2012:06:05"}}, false, "IMG.JPG", {}, nullptr, ""},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name + " " + (c.header.empty() ? "" : c.header.begin()->second));
    const measure::PictureTime time = measure::TimeOfPicture(c.header, c.fits, c.name, c.clock);
    if (!c.utc) {
      EXPECT_FALSE(time.utc);
      continue;
    }
    ASSERT_TRUE(time.utc);
    EXPECT_NEAR(time.utc->seconds, measure::ParseIsoTime(c.utc)->seconds, 1e-4);
    if (c.source) {
      EXPECT_EQ(time.source, c.source);
    }
  }
}

// ---------------------------------------------------------------------------------------
// Orientation.

TEST(Orientation, NorthMirrorAndWorldCoordinatesAgree) {
  // North 90 degrees counter-clockwise from up: north is to the left, west up (down mirrored).
  const measure::Orientation left = measure::FromNorth(90, false);
  EXPECT_NEAR(left.North(-1, 0), 1, 1e-12);
  EXPECT_NEAR(left.West(0, -1), 1, 1e-12);
  const measure::Orientation mirrored = measure::FromNorth(90, true);
  EXPECT_NEAR(mirrored.North(-1, 0), 1, 1e-12);
  EXPECT_NEAR(mirrored.West(0, 1), 1, 1e-12);
  EXPECT_NEAR(left.NorthDeg(), 90, 1e-9);
  // RA/Dec axes turned by CROTA2 = 30 (RA growing to the left): north 30 degrees from up,
  // counter-clockwise; the same axes as a PC matrix (PC1_2 = -sin * CDELT2 / CDELT1).
  std::map<std::string, std::string> crota{{"CTYPE1", "RA---TAN"}, {"CTYPE2", "DEC--TAN"}, {"CDELT1", "-0.001"},
                                           {"CDELT2", "0.001"}, {"CROTA2", "30"}};
  const double c = std::cos(30 * Deg), s = std::sin(30 * Deg);
  std::map<std::string, std::string> pc{{"CTYPE1", "RA---TAN"}, {"CTYPE2", "DEC--TAN"}, {"CDELT1", "-0.001"},
                                        {"CDELT2", "0.001"}, {"PC1_1", std::to_string(c)}, {"PC1_2", std::to_string(s)},
                                        {"PC2_1", std::to_string(-s)}, {"PC2_2", std::to_string(c)}};
  const std::optional<measure::Orientation> a = measure::FromWorldCoordinates(crota, 0), b = measure::FromWorldCoordinates(pc, 0);
  ASSERT_TRUE(a && b);
  EXPECT_NEAR(a->NorthDeg(), 30, 1e-6);
  EXPECT_FALSE(a->Mirrored());
  for (const auto& [dx, dy] : {std::pair{1.0, 0.0}, {0.0, 1.0}, {0.3, -0.7}}) {
    EXPECT_NEAR(a->West(dx, dy), b->West(dx, dy), 1e-6);
    EXPECT_NEAR(a->North(dx, dy), b->North(dx, dy), 1e-6);
  }
  // Helioprojective axes with solar north up: celestial north P counter-clockwise... from it.
  std::map<std::string, std::string> helio{{"CTYPE1", "HPLN-TAN"}, {"CTYPE2", "HPLT-TAN"}, {"CDELT1", "0.6"}, {"CDELT2", "0.6"}};
  EXPECT_NEAR(measure::FromWorldCoordinates(helio, 10 * Deg)->NorthDeg(), -10, 1e-9);
  EXPECT_FALSE(measure::FromWorldCoordinates({{"CTYPE1", "PIXEL"}}, 0));
  // The drift runs toward west; north a quarter turn counter-clockwise from it.
  const std::optional<measure::Orientation> drift = measure::FromDrift(100, 100, 100, 40, false);
  ASSERT_TRUE(drift);
  EXPECT_NEAR(drift->West(0, -1), 1, 1e-12);
  EXPECT_NEAR(drift->North(-1, 0), 1, 1e-12);
  EXPECT_FALSE(measure::FromDrift(100, 100, 101, 100, false));
}

// ---------------------------------------------------------------------------------------
// Practice pictures of a telescope: the Sun 2000 pixels across, blur 3 px FWHM, S/N 100.

// Mauna Kea's pictures: square, the Sun of that diameter, blurred, at S/N 100.
simulate::PictureRequest Telescope(int size_px, double sun_diameter_px, double blur_fwhm_px) {
  simulate::PictureRequest r;
  r.site = simulate::Rounded(MaunaKea().site);
  r.width_px = r.height_px = size_px;
  r.sun_diameter_px = sun_diameter_px;
  r.blur_fwhm_px = blur_fwhm_px;
  r.signal_to_noise = 100;
  return r;
}

simulate::PictureRequest LargeSun() { return Telescope(2160, 2000, 3); }

// Each picture rendered, written, measured; the largest distance of a row from the truth.
double WorstRow(simulate::PictureRequest request, const std::vector<double>& times, measure::Settings settings,
                const std::string& folder, int& measured, int& found) {
  double worst = 0;
  measured = found = 0;
  std::vector<std::string> paths;
  std::vector<simulate::PictureTruth> truths;
  for (std::size_t i = 0; i < times.size(); ++i) {
    simulate::PictureTruth truth;
    request.seed = 11 + i;
    const platform::Raster raster = simulate::RenderPicture(request, times[i], truth);
    // The name carries the time (table times are minutes from 2012-06-06 0h UTC).
    const int whole = static_cast<int>(std::lround(times[i] * 60));
    const int day = whole < 0 ? 5 : 6, of = ((whole % 86400) + 86400) % 86400;
    char name[64];
    std::snprintf(name, sizeof name, "/2012-06-%02dT%02d-%02d-%02d.%s", day, of / 3600, of / 60 % 60, of % 60,
                  request.format == "jpg" ? "jpg" : request.format == "fits" ? "fits" : "png");
    const std::string path = folder + name;
    std::string error;
    const bool ok = request.format == "fits"
                        ? simulate::WriteFits(path, raster, 1.25, simulate::FitsKeywords(request, truth), error)
                        : platform::WritePictureRaster(path, raster, 1.25, request.format == "png16" ? 16 : 8,
                                                       request.quality, error);
    EXPECT_TRUE(ok) << error;
    paths.push_back(path);
    truths.push_back(truth);
  }
  settings.north_deg = request.north_deg;
  settings.mirror = request.mirror;
  const measure::Result result = measure::MeasureAll(paths, settings);
  for (const measure::Measurement& m : result.pictures) {
    if (!m.Measured()) {
      ADD_FAILURE() << m.path << ": " << m.left_out;
      continue;
    }
    ++measured;
    for (const simulate::PictureTruth& t : truths) {
      if (std::fabs(t.t_min - m.sky->t_min) > 1e-6) continue;
      const double off = std::max(std::fabs(m.x_sr - t.x_sr), std::fabs(m.y_sr - t.y_sr));
      worst = std::max(worst, off);
      found += std::hypot(m.planet.cx - t.venus_x_px, m.planet.cy - t.venus_y_px) < 1 ? 1 : 0;
    }
  }
  return worst;
}

TEST(PracticePictures, RowsOfALargeSunWithinAFortiethOfAPixel) {
  simulate::PictureRequest request = LargeSun();
  request.format = "fits";  // 16-bit, with world coordinates
  request.north_deg = 25;
  int measured = 0, found = 0;
  // The Sun high, and low (flattened 3 per mille by the air).
  const double worst = WorstRow(request, {0, 240}, MaunaKea(), Scratch("large"), measured, found);
  EXPECT_EQ(measured, 2);
  EXPECT_LT(worst, 2.5e-5);
  std::cout << "largest row error " << worst << " solar radii\n";
}

TEST(PracticePictures, JpegWithSpotsAndCloudsNoSpotTakenForThePlanet) {
  simulate::PictureRequest request = LargeSun();
  request.format = "jpg";
  request.quality = 85;
  request.spots = 8;
  request.clouds = true;
  request.north_deg = -40;
  request.mirror = true;
  int measured = 0, found = 0;
  const double worst = WorstRow(request, {60, 150}, MaunaKea(), Scratch("jpeg"), measured, found);
  EXPECT_EQ(measured, 2);
  EXPECT_EQ(found, measured);  // the planet, not a spot, in every picture measured
  EXPECT_LT(worst, 5e-5);
  std::cout << "largest row error " << worst << " solar radii\n";
}

// The same picture with world coordinates in its FITS header, and without them but with
// --north: the same row.
TEST(PracticePictures, WorldCoordinatesAndNorthGiveTheSameRow) {
  simulate::PictureRequest request;
  request.site = simulate::Rounded(MaunaKea().site);
  request.width_px = request.height_px = 1100;
  request.sun_diameter_px = 1000;
  request.north_deg = 147;
  request.format = "fits";
  simulate::PictureTruth truth;
  const platform::Raster raster = simulate::RenderPicture(request, 100, truth);
  const std::string folder = Scratch("wcs");
  std::string error;
  ASSERT_TRUE(simulate::WriteFits(folder + "/with.fits", raster, 1.25, simulate::FitsKeywords(request, truth), error));
  request.world_coordinates = false;
  ASSERT_TRUE(simulate::WriteFits(folder + "/without.fits", raster, 1.25, simulate::FitsKeywords(request, truth), error));
  measure::Settings withHeader = MaunaKea();
  const measure::Result a = measure::MeasureAll({folder + "/with.fits"}, withHeader);
  measure::Settings withNorth = MaunaKea();
  withNorth.north_deg = 147;
  const measure::Result b = measure::MeasureAll({folder + "/without.fits"}, withNorth);
  ASSERT_EQ(a.Rows(), 1);
  ASSERT_EQ(b.Rows(), 1);
  EXPECT_EQ(a.pictures[0].orientation.method, "the FITS header's world coordinates");
  EXPECT_NEAR(a.pictures[0].x_sr, b.pictures[0].x_sr, 2.5e-5);
  EXPECT_NEAR(a.pictures[0].y_sr, b.pictures[0].y_sr, 2.5e-5);
  EXPECT_NEAR(a.pictures[0].x_sr, truth.x_sr, 5e-5);
  EXPECT_NEAR(a.pictures[0].y_sr, truth.y_sr, 5e-5);
}

// ---------------------------------------------------------------------------------------
// Every kind of picture file, and the Sun in any part of the frame.

simulate::PictureRequest SmallSun() {
  simulate::PictureRequest r = Telescope(400, 340, 2.5);
  r.north_deg = 30;
  return r;
}

// A camera raw file as the simplest DNG holds one: linear RGB (LinearRaw), 16 bits, identity
// colour matrix, in one strip; `raster` scaled so that `white` is full scale.
void WriteLinearDng(const std::string& path, const platform::Raster& raster, double white) {
  std::string pixels;
  for (const float v : raster.values) {
    const auto level = static_cast<std::uint16_t>(std::lround(std::clamp(v / white, 0.0, 1.0) * 65535));
    for (int channel = 0; channel < 3; ++channel) pixels.append(reinterpret_cast<const char*>(&level), 2);
  }
  struct Entry {
    std::uint16_t tag, type;
    std::string bytes;  // little-endian values
    std::uint32_t count;
  };
  const auto shorts = [](std::initializer_list<std::uint16_t> v) { return std::string(reinterpret_cast<const char*>(std::data(v)), 2 * v.size()); };
  const auto longs = [](std::initializer_list<std::uint32_t> v) { return std::string(reinterpret_cast<const char*>(std::data(v)), 4 * v.size()); };
  const auto w = static_cast<std::uint32_t>(raster.width), h = static_cast<std::uint32_t>(raster.height);
  std::vector<Entry> entries = {
      {254, 4, longs({0}), 1}, {256, 4, longs({w}), 1}, {257, 4, longs({h}), 1}, {258, 3, shorts({16, 16, 16}), 3},
      {259, 3, shorts({1}), 1}, {262, 3, shorts({34892}), 1}, {273, 4, longs({0}), 1}, {277, 3, shorts({3}), 1},
      {278, 4, longs({h}), 1}, {279, 4, longs({static_cast<std::uint32_t>(pixels.size())}), 1}, {284, 3, shorts({1}), 1},
      {50706, 1, std::string("\x01\x04\x00\x00", 4), 4}, {50708, 2, std::string("Test Linear", 12), 12},
      {50721, 10, longs({1, 1, 0, 1, 0, 1, 0, 1, 1, 1, 0, 1, 0, 1, 0, 1, 1, 1}), 9},
      {50728, 5, longs({1, 1, 1, 1, 1, 1}), 3}};
  const std::uint32_t tableEnd = 8 + 2 + 12 * static_cast<std::uint32_t>(entries.size()) + 4;
  std::string table, extra;
  for (Entry& e : entries) {
    if (e.tag == 273) e.bytes = longs({0});  // placed below, once the strip's offset is known
    std::string value = e.bytes;
    if (value.size() > 4) {
      value = longs({tableEnd + static_cast<std::uint32_t>(extra.size())});
      extra += e.bytes;
    }
    value.resize(4, '\0');
    table += std::string(reinterpret_cast<const char*>(&e.tag), 2) + std::string(reinterpret_cast<const char*>(&e.type), 2) +
             longs({e.count}) + value;
  }
  const std::uint32_t strip = tableEnd + static_cast<std::uint32_t>(extra.size());
  const std::size_t stripEntry = 6 * 12 + 8;  // the seventh entry's value
  table.replace(stripEntry, 4, longs({strip}));
  const auto count = static_cast<std::uint16_t>(entries.size());
  std::ofstream(path, std::ios::binary) << std::string("II*\0", 4) << longs({8})
                                        << std::string(reinterpret_cast<const char*>(&count), 2) << table << longs({0})
                                        << extra << pixels;
}

// One picture as every reader takes it: 8-bit grey and 16-bit PNG, JPEG, TIFF in colour
// (measured on its luminance) and 16-bit grey, FITS, a camera's DNG; the same Sun and planet
// in each. A JPEG
// or a TIFF cut short is left out, not measured on what its decoder made of the rest.
TEST(PictureFiles, EveryKindGivesTheSameSunAndPlanet) {
  const simulate::PictureRequest request = SmallSun();
  simulate::PictureTruth truth;
  const platform::Raster raster = simulate::RenderPicture(request, 60, truth);
  const std::string folder = Scratch("kinds");
  std::string error;
  ASSERT_TRUE(platform::WritePictureRaster(folder + "/grey.png", raster, 1.25, 8, 90, error)) << error;
  ASSERT_TRUE(platform::WritePictureRaster(folder + "/deep.png", raster, 1.25, 16, 90, error)) << error;
  ASSERT_TRUE(platform::WritePictureRaster(folder + "/photo.jpg", raster, 1.25, 8, 95, error)) << error;
  ASSERT_TRUE(simulate::WriteFits(folder + "/frame.fits", raster, 1.25, simulate::FitsKeywords(request, truth), error));
  // TIFF through Qt's own writer: colour (a warm tint, its channels' linear levels 1, 0.8 and
  // 0.5 of the grey's) and 16-bit grey.
  QImage colour(raster.width, raster.height, QImage::Format_RGB32), deep(raster.width, raster.height, QImage::Format_Grayscale16);
  const auto srgb = [](double linear) {
    linear = std::clamp(linear, 0.0, 1.0);
    return static_cast<int>(std::lround(255 * (linear <= 0.0031308 ? 12.92 * linear : 1.055 * std::pow(linear, 1 / 2.4) - 0.055)));
  };
  for (int y = 0; y < raster.height; ++y) {
    for (int x = 0; x < raster.width; ++x) {
      const double level = raster.At(x, y) / 1.25;
      colour.setPixel(x, y, qRgb(srgb(level), srgb(0.8 * level), srgb(0.5 * level)));
      reinterpret_cast<quint16*>(deep.scanLine(y))[x] = static_cast<quint16>(std::lround(std::clamp(level, 0.0, 1.0) * 65535));
    }
  }
  ASSERT_TRUE(QImageWriter(QString::fromStdString(folder + "/colour.tif"), "tiff").write(colour));
  ASSERT_TRUE(QImageWriter(QString::fromStdString(folder + "/deep.tiff"), "tiff").write(deep));
  WriteLinearDng(folder + "/camera.dng", raster, 1.25);
  for (const char* file : {"grey.png", "deep.png", "photo.jpg", "frame.fits", "colour.tif", "deep.tiff", "camera.dng"}) {
    SCOPED_TRACE(file);
    const std::optional<measure::PictureFile> picture = measure::ReadPicture(folder + "/" + file, error);
    ASSERT_TRUE(picture) << error;
    const std::string name = file;
    EXPECT_EQ(picture->raster.bits, name.starts_with("deep") || name.ends_with("fits") || name.ends_with("dng") ? 16 : 8);
    const measure::Limb limb = measure::FindLimb(picture->raster);
    ASSERT_TRUE(limb.found) << limb.reason;
    EXPECT_NEAR(limb.cx, truth.sun_x_px, 0.03);
    EXPECT_NEAR(limb.cy, truth.sun_y_px, 0.03);
    const measure::Planet planet = measure::FindPlanet(picture->raster, limb, 0.0306 * limb.radius);
    ASSERT_TRUE(planet.found) << planet.reason;
    EXPECT_NEAR(planet.cx, truth.venus_x_px, 0.05);
    EXPECT_NEAR(planet.cy, truth.venus_y_px, 0.05);
  }
  for (const char* file : {"photo.jpg", "colour.tif"}) {
    SCOPED_TRACE(file);
    std::ifstream in(folder + "/" + file, std::ios::binary);
    const std::string bytes((std::istreambuf_iterator<char>(in)), std::istreambuf_iterator<char>());
    const std::string cut = folder + "/cut_" + file;
    std::ofstream(cut, std::ios::binary) << bytes.substr(0, bytes.size() * 2 / 3);
    EXPECT_FALSE(measure::ReadPicture(cut, error));
    EXPECT_FALSE(error.empty());
  }
}

// A Sun cut by the frame is measured while 40 % of its limb is in view: here under half of it,
// cut by two edges (the profiles reach a few pixels beyond the limb).
TEST(PracticePictures, ASunCutByTheFrameIsMeasured) {
  simulate::PictureRequest request = SmallSun();
  request.offset_x_px = 180;  // the Sun's centre 30 px inside the right edge
  request.offset_y_px = -40;
  simulate::PictureTruth truth;
  const platform::Raster raster = simulate::RenderPicture(request, 120, truth);
  const std::string path = Scratch("cut") + "/2012-06-06T02-00-00.png";
  std::string error;
  ASSERT_TRUE(platform::WritePictureRaster(path, raster, 1.25, 16, 90, error)) << error;
  measure::Settings settings = MaunaKea();
  settings.north_deg = 30;
  const measure::Result result = measure::MeasureAll({path}, settings);
  ASSERT_EQ(result.Rows(), 1) << result.pictures[0].left_out;
  const measure::Measurement& m = result.pictures[0];
  EXPECT_GT(m.limb.in_view, 0.4);
  EXPECT_LT(m.limb.in_view, 0.5);
  EXPECT_LT(std::fabs(m.x_sr - truth.x_sr), 4 * m.sigma_x_sr + 2e-5);
  EXPECT_LT(std::fabs(m.y_sr - truth.y_sr), 4 * m.sigma_y_sr + 2e-5);
  EXPECT_LT(std::hypot(m.x_sr - truth.x_sr, m.y_sr - truth.y_sr), 3e-4);
}

// Two pictures of the Sun drifting toward west with the drive stopped orient the others as
// --north does.
TEST(PracticePictures, TheDriftOrientsThePictures) {
  const std::string folder = Scratch("drift");
  simulate::PictureRequest request = SmallSun();
  request.width_px = request.height_px = 560;
  const double c = std::cos(30 * Deg), s = std::sin(30 * Deg);  // west in the picture: (cos, -sin)
  std::string error;
  simulate::PictureTruth truth;
  for (const auto& [name, shift] : {std::pair{"2012-06-06T03-00-00.png", -50.0}, {"2012-06-06T03-02-00.png", 50.0}}) {
    simulate::PictureRequest drifting = request;
    drifting.offset_x_px = shift * c;
    drifting.offset_y_px = -shift * s;
    ASSERT_TRUE(platform::WritePictureRaster(folder + "/" + name, simulate::RenderPicture(drifting, 180, truth), 1.25, 16, 90, error));
  }
  const std::string picture = folder + "/2012-06-06T01-00-00.png";
  ASSERT_TRUE(platform::WritePictureRaster(picture, simulate::RenderPicture(request, 60, truth), 1.25, 16, 90, error));
  measure::Settings drift = MaunaKea(), north = MaunaKea();
  drift.drift = std::array<std::string, 2>{folder + "/2012-06-06T03-02-00.png", folder + "/2012-06-06T03-00-00.png"};
  north.north_deg = 30;
  const measure::Result a = measure::MeasureAll({picture}, drift), b = measure::MeasureAll({picture}, north);
  ASSERT_TRUE(a.error.empty()) << a.error;
  ASSERT_EQ(a.Rows(), 1);
  ASSERT_EQ(b.Rows(), 1);
  EXPECT_EQ(a.orientation, "the Sun's drift with the drive stopped");
  EXPECT_NEAR(a.pictures[0].orientation.NorthDeg(), 30, 0.02);
  EXPECT_NEAR(a.pictures[0].x_sr, b.pictures[0].x_sr, 2e-4);
  EXPECT_NEAR(a.pictures[0].y_sr, b.pictures[0].y_sr, 2e-4);
  // A drift picture without a Sun: the run says so and measures nothing.
  std::ofstream(folder + "/black.png") << "no picture";
  drift.drift = std::array<std::string, 2>{folder + "/black.png", folder + "/2012-06-06T03-00-00.png"};
  EXPECT_NE(measure::MeasureAll({picture}, drift).error.find("--drift"), std::string::npos);
}

// ---------------------------------------------------------------------------------------
// What cannot be measured is left out with its reason.

TEST(LeftOut, EachPictureWithItsReason) {
  const std::string folder = Scratch("leftout");
  simulate::PictureRequest request;
  request.site = simulate::Rounded(MaunaKea().site);
  request.width_px = request.height_px = 500;
  request.sun_diameter_px = 400;
  std::string error;
  const auto write = [&](const std::string& name, const simulate::PictureRequest& r, double t) {
    simulate::PictureTruth truth;
    ASSERT_TRUE(platform::WritePictureRaster(folder + "/" + name, simulate::RenderPicture(r, t, truth), 1.25, 8, 90, error));
  };
  write("2012-06-06T01-00-00.png", request, 60);           // a good one
  write("no_time_at_all.png", request, 60);
  write("2012-06-07T01-00-00.png", request, 60);           // a day after the transit
  write("2012-06-05T22-14-00.png", request, -106);         // between the outer and inner contacts
  simulate::PictureRequest cut = request;
  cut.offset_x_px = 380;                                   // most of the Sun off the frame
  write("2012-06-06T01-10-00.png", cut, 70);
  platform::Raster dark;
  dark.width = dark.height = 300;
  dark.values.assign(300 * 300, 10);
  ASSERT_TRUE(platform::WritePictureRaster(folder + "/2012-06-06T01-20-00.png", dark, 255, 8, 90, error));
  {  // a FITS file cut short
    std::ifstream in(Fixtures + "/sdo_20120605_233000.fits.fz", std::ios::binary);
    std::string bytes((std::istreambuf_iterator<char>(in)), std::istreambuf_iterator<char>());
    std::ofstream(folder + "/2012-06-06T01-30-00.fits", std::ios::binary) << bytes.substr(0, bytes.size() / 2);
  }
  std::ofstream(folder + "/2012-06-06T01-40-00.jpg", std::ios::binary) << "not a picture";
  {  // a second planet: the first one's pixels copied to the mirror place about the Sun's centre
    simulate::PictureTruth truth;
    platform::Raster twice = simulate::RenderPicture(request, 80, truth);
    const int reach = 15, px = static_cast<int>(truth.venus_x_px), py = static_cast<int>(truth.venus_y_px);
    const int qx = static_cast<int>(2 * truth.sun_x_px) - px, qy = static_cast<int>(2 * truth.sun_y_px) - py;
    for (int dy = -reach; dy <= reach; ++dy)
      for (int dx = -reach; dx <= reach; ++dx) twice.At(qx + dx, qy + dy) = twice.At(px + dx, py + dy);
    ASSERT_TRUE(platform::WritePictureRaster(folder + "/2012-06-06T01-20-00b.png", twice, 1.25, 8, 90, error));
  }
  measure::Settings settings = MaunaKea();
  settings.north_deg = 0;
  const measure::Result result = measure::MeasureAll(measure::PicturesIn(folder), settings);
  std::map<std::string, std::string> reasons;
  for (const measure::Measurement& m : result.pictures)
    reasons[std::filesystem::path(m.path).filename().string()] = m.left_out;
  EXPECT_EQ(result.Rows(), 1);
  EXPECT_EQ(reasons["2012-06-06T01-00-00.png"], "");
  const std::map<std::string, std::string> expected{
      {"no_time_at_all.png", "no time"},
      {"2012-06-07T01-00-00.png", "outside the transit"},
      {"2012-06-05T22-14-00.png", "touches the limb"},
      {"2012-06-06T01-10-00.png", "too little limb"},
      {"2012-06-06T01-20-00.png", "no Sun"},
      {"2012-06-06T01-30-00.fits", "FITS"},
      {"2012-06-06T01-40-00.jpg", ""},
      {"2012-06-06T01-20-00b.png", "two equally likely planets"},
  };
  for (const auto& [file, words] : expected) {
    SCOPED_TRACE(file);
    EXPECT_NE(reasons[file], "");
    EXPECT_NE(reasons[file].find(words), std::string::npos) << reasons[file];
  }
  // Time order: the picture without a time last.
  EXPECT_EQ(std::filesystem::path(result.pictures.back().path).filename(), "no_time_at_all.png");
}

// ---------------------------------------------------------------------------------------
// The parallax from measured tables: 30 pictures of a ground site and the satellite's.

fit::Site MeasuredSite(const simulate::PictureRequest& request, const measure::Settings& settings,
                       const std::string& name, int slot) {
  const std::string folder = Scratch(name);
  std::string error;
  EXPECT_FALSE(simulate::WritePictures(request, folder, false, error).empty()) << error;
  const measure::Result result = measure::MeasureAll(measure::PicturesIn(folder), settings);
  EXPECT_GE(result.Rows(), 25);
  const std::string table = folder + ".txt";
  std::ofstream(table, std::ios::binary) << measure::TableOf(result, settings);
  ReadTable(table, slot);
  EXPECT_FALSE(BadFormat);
  return FitSite(slot);
}

TEST(PracticePictures, ParallaxFromMeasuredTablesWithinThreeSigmas) {
  simulate::PictureRequest ground;
  ground.site = simulate::Rounded(MaunaKea().site);
  ground.step_min = 11;
  ground.width_px = ground.height_px = 560;
  ground.sun_diameter_px = 500;
  ground.blur_fwhm_px = 2.5;
  ground.north_deg = 12;
  measure::Settings groundSettings = MaunaKea();
  groundSettings.north_deg = 12;
  simulate::PictureRequest satellite = ground;
  satellite.site = simulate::Request{};
  satellite.site.satellite = true;
  satellite.format = "fits";
  measure::Settings satelliteSettings;
  satelliteSettings.site.satellite = true;
  satelliteSettings.site.name = "SDO";
  std::vector<fit::Site> sites{MeasuredSite(ground, groundSettings, "parallax_ground", 1),
                               MeasuredSite(satellite, satelliteSettings, "parallax_sdo", 2)};
  EXPECT_GE(sites[0].observations.size(), 30u);
  const fit::Result result = fit::FitParallax(ephemeris::Transit2012(), sites, fit::Options{});
  ASSERT_TRUE(result.ok) << result.reason;
  EXPECT_GT(result.sigma_arcsec, 0);
  EXPECT_LT(std::fabs(result.parallax_arcsec - 8.794143), 3 * result.sigma_arcsec)
      << result.parallax_arcsec << " +- " << result.sigma_arcsec;
  std::cout << "parallax from measured pictures " << result.parallax_arcsec << " +- " << result.sigma_arcsec
            << " arcsec (" << result.observations << " rows)\n";
  EXPECT_LT(result.sigma_arcsec, 0.2);
}

}  // namespace
