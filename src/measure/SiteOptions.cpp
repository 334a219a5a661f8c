/*
 * Turns command-line arguments into the settings for site, air, camera clock and orientation, one
 * option per call. ReadSiteOption recognises an option, takes its values from the arguments after
 * it and moves the caller's index onto the last one, leaving names it does not know to the caller.
 * Values pass through Text or NumberIn, which return an empty string for success and a message
 * otherwise. CheckSiteOptions belongs after the last option, since it judges them together.
 */
#include "measure/SiteOptions.h"

#include <charconv>
#include <cmath>
#include <cstdio>
#include <string_view>

namespace measure {

const char* const SiteOptionsUsage =
    "  --name NAME           the site's name (default Site)\n"
    "  --place TEXT          where it is, first text\n"
    "  --region TEXT         where it is, second text\n"
    "  --longitude DEG       east longitude in degrees, west negative (needed for a ground site)\n"
    "  --latitude DEG        latitude in degrees, south negative (needed for a ground site)\n"
    "  --height M            metres above sea level (default 0)\n"
    "  --temperature C       the air's temperature, degrees Celsius (default 10)\n"
    "  --pressure HPA        the air's pressure, hPa (default the standard atmosphere at the height)\n"
    "  --no-refraction       pictures without the air's refraction (the Sun round however low)\n"
    "  --satellite           pictures of the solar satellite: its place from each FITS header\n"
    "  --clock-offset S      the camera's clock minus UTC, seconds\n"
    "  --utc-offset H        a camera set to local time: local time minus UTC, hours\n"
    "  --north DEG           celestial north in the pictures, degrees counter-clockwise from up\n"
    "  --mirror              the pictures are mirrored (a diagonal, a projection screen)\n"
    "  --drift A B           two pictures of the Sun drifting with the drive stopped (the drift\n"
    "                        runs toward west) give the orientation\n";

namespace {

// The whole text must be one finite number: "12km" stops before the end and fails. from_chars also
// reads "nan", which would slip through the range test in NumberIn because both comparisons are
// false for it, so isfinite is needed. A leading plus sign or blank fails too.
bool Number(std::string_view text, double& value) {
  const auto result = std::from_chars(text.data(), text.data() + text.size(), value);
  return result.ec == std::errc() && result.ptr == text.data() + text.size() && std::isfinite(value);
}

// Both limits are allowed values. `out` changes only on success, so a refused value leaves the
// earlier setting in place.
std::string NumberIn(std::string_view option, std::string_view value, double lowest, double highest, double& out) {
  double number = 0;
  if (!Number(value, number)) return std::string(option) + " " + std::string(value) + ": not a number";
  if (number < lowest || number > highest) {
    char range[96];
    std::snprintf(range, sizeof range, ": must be from %g to %g", lowest, highest);
    return std::string(option) + " " + std::string(value) + range;
  }
  out = number;
  return "";
}

// An empty value passes; a refused one leaves `out` as it was.
std::string Text(std::string_view option, std::string_view value, std::string& out) {
  if (value.find_first_of("\t\r\n") != std::string_view::npos) return std::string(option) + ": must not hold a tab or a line end";
  out = value;
  return "";
}

}  // namespace

SiteOptionRead ReadSiteOption(int argc, char* argv[], int& i, SiteOptions& o, std::string& error) {
  Settings& s = o.settings;
  simulate::Request& r = s.site;
  const std::string_view option = argv[i];
  if (option == "--satellite") {
    r.satellite = true;
    return SiteOptionRead::Read;
  }
  if (option == "--no-refraction") {
    r.refraction = false;
    return SiteOptionRead::Read;
  }
  if (option == "--mirror") {
    s.mirror = true;
    return SiteOptionRead::Read;
  }
  if (option == "--drift") {
    // Both pictures must be there as arguments: with argc 5, --drift at index 2 passes (4 < 5) and
    // at index 3 does not.
    if (i + 2 >= argc) {
      error = "--drift: two pictures are needed";
      return SiteOptionRead::Bad;
    }
    s.drift = std::array<std::string, 2>{argv[i + 1], argv[i + 2]};
    i += 2;
    return SiteOptionRead::Read;
  }
  static constexpr std::string_view Valued[] = {"--name",        "--place",    "--region",       "--longitude",
                                                "--latitude",    "--height",   "--temperature",  "--pressure",
                                                "--clock-offset", "--utc-offset", "--north"};
  // Settled before the test for a missing value, so an unknown last argument is NotOurs and not an
  // error.
  bool known = false;
  for (const std::string_view name : Valued) known = known || option == name;
  if (!known) return SiteOptionRead::NotOurs;
  if (i + 1 >= argc) {
    error = std::string(option) + ": a value is missing";
    return SiteOptionRead::Bad;
  }
  // The next argument is the value whatever it looks like, so "-77" after --longitude is a number
  // and not an option.
  const std::string_view value = argv[++i];
  double number = 0;
  if (option == "--name") {
    o.name = true;
    error = Text(option, value, r.name);
  } else if (option == "--place") {
    error = Text(option, value, r.place1);
  } else if (option == "--region") {
    error = Text(option, value, r.place2);
  } else if (option == "--longitude") {
    o.longitude = true;
    error = NumberIn(option, value, -180, 180, r.east_longitude_deg);
  } else if (option == "--latitude") {
    o.latitude = true;
    error = NumberIn(option, value, -90, 90, r.latitude_deg);
  } else if (option == "--height") {
    error = NumberIn(option, value, -500, 100000, r.height_m);
  } else if (option == "--temperature") {
    if (error = NumberIn(option, value, -90, 60, number); error.empty()) r.temperature_c = number;
  } else if (option == "--pressure") {
    if (error = NumberIn(option, value, 100, 1100, number); error.empty()) r.pressure_hpa = number;
  } else if (option == "--clock-offset") {
    error = NumberIn(option, value, -86400, 86400, s.clock.clock_offset_s);
  } else if (option == "--utc-offset") {
    // The offset is optional: only a valid value fills it, and while it is empty CameraToUtc makes
    // no shift for the zone.
    if (error = NumberIn(option, value, -14, 14, number); error.empty()) s.clock.utc_offset_h = number;
  } else {
    // What remains of Valued is --north. A name added to that list without a branch above would
    // land here and be read as an angle.
    o.north = true;
    if (error = NumberIn(option, value, -360, 360, number); error.empty()) s.north_deg = number;
  }
  return error.empty() ? SiteOptionRead::Read : SiteOptionRead::Bad;
}

bool CheckSiteOptions(SiteOptions& o, std::string& error) {
  if (o.north && o.settings.drift) {
    error = "--north and --drift both give the orientation: one of them";
    return false;
  }
  // Done here and not while reading, so the result does not depend on the order of --satellite and
  // --name.
  if (o.settings.site.satellite) o.settings.site.name = "SDO";  // the name that marks the satellite's table
  return true;
}

}  // namespace measure
