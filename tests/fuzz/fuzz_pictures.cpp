// Fuzzing: the measurement of a picture on any pixels. The bytes make a small raster (its
// size, the scale of its values, then the levels), which goes through the limb, the planet and
// the check page's preview: no crash, no undefined behaviour, no hang, whatever it holds. The
// files' own decoders are the libraries' (cfitsio, LibRaw, Qt) and are not fuzzed here.
#include <cmath>
#include <cstdint>
#include <cstdio>
#include <cstdlib>

#include "measure/Measure.h"

namespace {

[[noreturn]] void Finding(const char* what) {
  std::fprintf(stderr, "finding: %s\n", what);
  std::abort();
}

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size) {
  if (size < 4) return 0;
  platform::Raster raster;
  raster.width = 8 + data[0] % 121;
  raster.height = 8 + data[1] % 121;
  raster.bits = 16;
  const double scale = std::pow(10.0, data[2] % 61 - 30);  // 1e-30 to 1e30 a level
  const std::size_t levels = size - 3;
  raster.values.resize(static_cast<std::size_t>(raster.width) * raster.height);
  for (std::size_t i = 0; i < raster.values.size(); ++i)
    raster.values[i] = static_cast<float>(scale * data[3 + i % levels]);
  const measure::Limb limb = measure::FindLimb(raster);
  if (limb.found) {
    if (!std::isfinite(limb.cx) || !std::isfinite(limb.cy) || !(limb.radius > 0)) Finding("a limb found without a place");
    const measure::Planet planet = measure::FindPlanet(raster, limb, 0.0306 * limb.radius);
    if (planet.found && (!std::isfinite(planet.cx) || !std::isfinite(planet.cy))) Finding("a planet without a place");
  } else if (limb.reason.empty()) {
    Finding("no limb and no reason");
  }
  const measure::Preview preview = measure::PreviewOf(raster, 64);
  if (preview.grey.size() != static_cast<std::size_t>(preview.width) * preview.height) Finding("a preview of the wrong size");
  return 0;
}
