// Speed of measuring pictures: a 4096 x 4096 16-bit FITS picture on one core, and 100
// photographs on one thread and on two.
#include <QGuiApplication>

#include <benchmark/benchmark.h>

#include <cstdio>
#include <cstdlib>
#include <filesystem>
#include <string>
#include <vector>

#include "measure/Measure.h"
#include "platform/PictureFile.h"
#include "simulate/Pictures.h"

namespace {

const std::string Dir = std::filesystem::temp_directory_path() / "meridell-measure-bench";

// The settings both benchmarks measure with, on one thread unless the caller changes it. Request
// draws its pictures for the same site and the same north angle of 20, so a change to either value
// here has to be made there too.
measure::Settings Site() {
  measure::Settings s;
  s.site.east_longitude_deg = -155.4681;
  s.site.latitude_deg = 19.8207;
  s.site.height_m = 4205;
  s.north_deg = 20;
  s.threads = 1;
  return s;
}

// The Sun's diameter follows the picture size, so both sizes show the same scene: 3768.32 px
// across for 4096, 942.08 px for 1024.
simulate::PictureRequest Request(int size) {
  simulate::PictureRequest r;
  r.site = simulate::Rounded(Site().site);
  r.width_px = r.height_px = size;
  r.sun_diameter_px = 0.92 * size;
  r.north_deg = 20;
  return r;
}

// The 4096 x 4096 picture, made once.
const std::string& LargeFits() {
  // The lambda runs on the first call only, and the file outlives the process. A later run finds
  // it and skips the rendering, so after a change to Request the old file must be deleted to take
  // effect.
  static const std::string path = [] {
    std::filesystem::create_directories(Dir);
    const std::string name = Dir + "/2012-06-06T01-00-00.fits";
    if (!std::filesystem::exists(name)) {
      simulate::PictureRequest r = Request(4096);
      r.format = "fits";
      simulate::PictureTruth truth;
      std::string error;
      if (!simulate::WriteFits(name, simulate::RenderPicture(r, 60, truth), 1.25, simulate::FitsKeywords(r, truth), error))
        std::fprintf(stderr, "%s\n", error.c_str());
    }
    return name;
  }();
  return path;
}

// 100 photographs of 1024 x 1024 (JPEG), a minute apart, made once.
const std::vector<std::string>& Photographs() {
  static const std::vector<std::string> paths = [] {
    const std::string folder = Dir + "/photographs";
    std::filesystem::create_directories(folder);
    simulate::PictureRequest r = Request(1024);
    simulate::PictureTruth truth;
    // One raster serves all 100 files, which differ in name but not in pixels. It is rendered once
    // per process, even when every file is already there.
    const platform::Raster raster = simulate::RenderPicture(r, 60, truth);
    std::vector<std::string> names;
    for (int i = 0; i < 100; ++i) {
      char name[64];
      // The index counts minutes from 01:00, so i = 75 gives 02-15 and the last, i = 99, gives
      // 02-39.
      std::snprintf(name, sizeof name, "/2012-06-06T%02d-%02d-00.jpg", 1 + i / 60, i % 60);
      const std::string path = folder + name;
      std::string error;
      // The existence test comes first, so a file already there is never written again.
      if (!std::filesystem::exists(path) && !platform::WritePictureRaster(path, raster, 1.25, 8, 90, error))
        std::fprintf(stderr, "%s\n", error.c_str());
      names.push_back(path);
    }
    return names;
  }();
  return paths;
}

void BM_MeasureLargeFits(benchmark::State& state) {
  // Fetched before the loop, so that making the picture is not timed.
  const std::string& path = LargeFits();
  const measure::Settings settings = Site();
  for (auto _ : state) {
    const measure::Measurement m = measure::MeasurePicture(path, settings);
    if (!m.Measured()) state.SkipWithError(m.left_out.c_str());
    benchmark::DoNotOptimize(m.planet.cx);
  }
}
BENCHMARK(BM_MeasureLargeFits)->Unit(benchmark::kMillisecond)->UseRealTime();

void BM_MeasureHundredPhotographs(benchmark::State& state) {
  const std::vector<std::string>& paths = Photographs();
  measure::Settings settings = Site();
  // Replaces the single thread set by Site with the benchmark's argument, 1 or 2.
  settings.threads = static_cast<int>(state.range(0));
  for (auto _ : state) {
    const measure::Result result = measure::MeasureAll(paths, settings);
    if (result.Rows() != 100) state.SkipWithError("not every photograph measured");
  }
}
// Wall-clock time is what shows the gain from a second thread; the default CPU time covers the
// main thread only.
BENCHMARK(BM_MeasureHundredPhotographs)->Arg(1)->Arg(2)->ArgName("threads")->Unit(benchmark::kMillisecond)->UseRealTime();

}  // namespace

int main(int argc, char** argv) {
  // Qt reads the variable while the application object is built, so it is set before that. A
  // platform chosen by the user is kept.
  if (std::getenv("QT_QPA_PLATFORM") == nullptr) setenv("QT_QPA_PLATFORM", "offscreen", 1);
  QGuiApplication application(argc, argv);
  benchmark::Initialize(&argc, argv);
  benchmark::RunSpecifiedBenchmarks();
  return 0;
}
