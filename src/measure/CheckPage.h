// The check page of a picture: the picture reduced for the eye, the fitted limb, the
// planet's fitted outline and centre, the dark spots passed over, and the numbers.
#pragma once

#include <string>
#include <vector>

#include "measure/Measure.h"
#include "platform/Raster.h"

namespace measure {

// The page of one measured (or left out) picture.
platform::CheckPicture CheckPageOf(const Measurement& m);

// The lines of numbers on the page (also what meridell-measure prints with --verbose).
std::vector<std::string> CheckLines(const Measurement& m);

}  // namespace measure
