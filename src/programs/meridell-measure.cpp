// meridell-measure: a table of positions made from the pictures of a site (or the solar
// satellite's images): each picture's Sun, planet, time and orientation measured, the rows
// written in the tables' layout, a check page per picture where asked.
#include <QGuiApplication>

#include <unistd.h>

#include <charconv>
#include <cmath>
#include <cstdio>
#include <filesystem>
#include <functional>
#include <iostream>
#include <map>
#include <optional>
#include <set>
#include <string>
#include <string_view>

#include "measure/CheckPage.h"
#include "measure/Measure.h"
#include "measure/PictureFiles.h"
#include "platform/OutputFile.h"
#include "platform/PictureFile.h"
#include "programs/CommandLine.h"

namespace {

constexpr const char* Usage =
    "usage: meridell-measure [SITE OPTIONS] [--satellite] [-o TABLE] [--pages DIR] [--force] PICTURE|FOLDER...\n"
    "  Measures the Sun and the planet in each picture (JPEG, PNG, TIFF, FITS, camera raw; a folder\n"
    "  means every picture in it) and writes the table of positions (standard output without -o).\n"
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
    "                        runs toward west) give the orientation\n"
    "  -o TABLE              the table to write\n"
    "  --pages DIR           a check page (PNG) per picture into DIR\n"
    "  --threads N           pictures measured at once (default: every core)\n"
    "  --verbose             the numbers of each picture's check page on the standard error\n"
    "  --force               overwrite the table and pages if they exist\n"
    "  --help                this text\n"
    "  --version             the release\n"
    "  Without world coordinates in a FITS header, --north or --drift, the orientation comes from the\n"
    "  planet's track against the ephemeris's; then free the site's rotation in the fit.\n";

struct Arguments {
  measure::Settings settings;
  std::vector<std::string> inputs;
  std::string table = "-";
  std::string pages;
  bool force = false;
  bool verbose = false;
  bool help = false;
};

bool Number(std::string_view text, double& value) {
  const auto result = std::from_chars(text.data(), text.data() + text.size(), value);
  return result.ec == std::errc() && result.ptr == text.data() + text.size() && std::isfinite(value);
}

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

std::optional<Arguments> Parse(int argc, char* argv[], std::string& error) {
  Arguments a;
  simulate::Request& r = a.settings.site;
  r.place1 = "";
  bool longitude = false, latitude = false;
  double temperature = 0, pressure = 0, threads = 0;
  using Setter = std::function<std::string(std::string_view, std::string_view)>;
  const auto number = [](double lowest, double highest, double& out, bool* seen = nullptr) -> Setter {
    return [=, &out](std::string_view option, std::string_view value) {
      if (seen) *seen = true;
      return NumberIn(option, value, lowest, highest, out);
    };
  };
  const auto text = [](std::string& out) -> Setter {
    return [&out](std::string_view option, std::string_view value) -> std::string {
      if (value.find_first_of("\t\r\n") != std::string_view::npos)
        return std::string(option) + ": must not hold a tab or a line end";
      out = value;
      return "";
    };
  };
  double north = 0, clockOffset = 0, utcOffset = 0;
  bool haveNorth = false, haveUtcOffset = false, haveTemperature = false, havePressure = false;
  std::map<std::string_view, Setter> options;
  options["--name"] = text(r.name);
  options["--place"] = text(r.place1);
  options["--region"] = text(r.place2);
  options["--longitude"] = number(-180, 180, r.east_longitude_deg, &longitude);
  options["--latitude"] = number(-90, 90, r.latitude_deg, &latitude);
  options["--height"] = number(-500, 100000, r.height_m);
  options["--temperature"] = number(-90, 60, temperature, &haveTemperature);
  options["--pressure"] = number(100, 1100, pressure, &havePressure);
  options["--clock-offset"] = number(-86400, 86400, clockOffset);
  options["--utc-offset"] = number(-14, 14, utcOffset, &haveUtcOffset);
  options["--north"] = number(-360, 360, north, &haveNorth);
  options["--threads"] = number(1, 256, threads);
  options["-o"] = [&a](std::string_view option, std::string_view value) -> std::string {
    if (value.empty()) return std::string(option) + ": the table's name is empty";
    a.table = value;
    return "";
  };
  options["--pages"] = [&a](std::string_view option, std::string_view value) -> std::string {
    if (value.empty()) return std::string(option) + ": the folder's name is empty";
    a.pages = value;
    return "";
  };
  for (int i = 1; i < argc; ++i) {
    const std::string_view option = argv[i];
    if (option == "--help") {
      a.help = true;
      return a;
    }
    if (option == "--satellite") {
      r.satellite = true;
    } else if (option == "--no-refraction") {
      r.refraction = false;
    } else if (option == "--mirror") {
      a.settings.mirror = true;
    } else if (option == "--force") {
      a.force = true;
    } else if (option == "--verbose") {
      a.verbose = true;
    } else if (option == "--drift") {
      if (i + 2 >= argc) {
        error = "--drift: two pictures are needed";
        return std::nullopt;
      }
      a.settings.drift = std::array<std::string, 2>{argv[i + 1], argv[i + 2]};
      i += 2;
    } else if (option == "--" ) {
      for (++i; i < argc; ++i) a.inputs.push_back(argv[i]);
    } else if (!option.starts_with("-")) {
      a.inputs.push_back(std::string(option));
    } else if (const auto known = options.find(option); known == options.end()) {
      error = std::string(option) + ": no such option";
      return std::nullopt;
    } else if (i + 1 >= argc) {
      error = std::string(option) + ": a value is missing";
      return std::nullopt;
    } else if (error = known->second(option, argv[++i]); !error.empty()) {
      return std::nullopt;
    }
  }
  if (!r.satellite && !(longitude && latitude)) {
    error = std::string(longitude ? "--latitude" : "--longitude") + " is missing (or --satellite for satellite pictures)";
    return std::nullopt;
  }
  if (a.inputs.empty()) {
    error = "no picture or folder named";
    return std::nullopt;
  }
  if (haveNorth && a.settings.drift) {
    error = "--north and --drift both give the orientation: one of them";
    return std::nullopt;
  }
  if (haveTemperature) r.temperature_c = temperature;
  if (havePressure) r.pressure_hpa = pressure;
  if (r.satellite) r.name = "SDO";
  if (haveNorth) a.settings.north_deg = north;
  a.settings.clock.clock_offset_s = clockOffset;
  if (haveUtcOffset) a.settings.clock.utc_offset_h = utcOffset;
  a.settings.threads = static_cast<int>(threads);
  return a;
}

std::string FileName(const std::string& path) {
  return std::filesystem::path(path).filename().string();
}

// One check page per picture; false if any could not be written.
bool WritePages(const measure::Result& result, const std::string& folder, bool force) {
  try {
    platform::MakeOutputFolder(folder);
  } catch (const platform::TFileError& error) {
    Say("meridell-measure", error.what());
    return false;
  }
  bool ok = true;
  std::set<std::string> written;
  for (const measure::Measurement& m : result.pictures) {
    if (m.preview.grey.empty()) continue;
    std::string page = folder + "/" + FileName(m.path) + ".png";
    for (int n = 2; written.count(page); ++n) page = folder + "/" + FileName(m.path) + "-" + std::to_string(n) + ".png";
    written.insert(page);
    const platform::Overwrite overwrite = force ? platform::Overwrite::Yes : platform::Overwrite::No;
    std::string error;
    try {
      platform::CheckTarget(page, overwrite);  // before the page is drawn
    } catch (const platform::TFileExists&) {
      error = platform::ShownText(page) + " exists already; --force overwrites it";
    } catch (const platform::TFileError& failure) {
      error = failure.what();
    }
    if (!error.empty() || !platform::WriteCheckPicture(page, measure::CheckPageOf(m), error, overwrite)) {
      Say("meridell-measure", error);
      ok = false;
    }
  }
  return ok;
}

// The pictures named: files as they are, folders as every picture in them; each once.
std::vector<std::string> PicturePaths(const std::vector<std::string>& inputs) {
  std::vector<std::string> paths;
  std::set<std::string> seen;
  for (const std::string& input : inputs) {
    std::error_code status;
    const std::vector<std::string> found =
        std::filesystem::is_directory(input, status) ? measure::PicturesIn(input) : std::vector<std::string>{input};
    if (found.empty()) Say("meridell-measure", input + ": no pictures in this folder");
    for (const std::string& path : found) {
      const std::string key = std::filesystem::weakly_canonical(path, status).string();
      if (seen.insert(key.empty() ? path : key).second) paths.push_back(path);
    }
  }
  return paths;
}

// Measures the pictures and writes the table and pages; the exit code.
int Run(const Arguments& arguments, char* argv[]) {
  // Qt's image readers and the check pages' text need an application object; no display.
  if (std::getenv("QT_QPA_PLATFORM") == nullptr) setenv("QT_QPA_PLATFORM", "offscreen", 1);
  int qtArgc = 1;
  QGuiApplication application(qtArgc, argv);

  measure::Settings settings = arguments.settings;
  settings.previews = !arguments.pages.empty();
  const std::vector<std::string> paths = PicturePaths(arguments.inputs);
  if (paths.empty()) {
    std::cerr << "meridell-measure: no pictures to measure\n";
    return 1;
  }
  const bool terminal = ::isatty(STDERR_FILENO) && paths.size() > 1;
  const measure::Result result = measure::MeasureAll(paths, settings, [&](int done, int total) {
    if (terminal) std::cerr << "\rmeasured " << done << " of " << total << " pictures" << std::flush;
  });
  if (terminal) std::cerr << "\n";
  if (!result.error.empty()) {
    Say("meridell-measure", result.error);
    return 1;
  }
  for (const measure::Measurement& m : result.pictures) {
    if (arguments.verbose) {
      for (const std::string& line : measure::CheckLines(m)) std::cerr << "  " << platform::ShownText(line) << "\n";
    } else if (!m.Measured()) {
      Say("meridell-measure", m.path + ": left out: " + m.left_out);
    }
  }
  const bool pagesOk = arguments.pages.empty() || WritePages(result, arguments.pages, arguments.force);
  if (result.Rows() == 0) {
    std::cerr << "meridell-measure: no picture gave a row; no table written\n";
    return 1;
  }
  const int code = WriteOutputFile("meridell-measure", arguments.table, measure::TableOf(result, settings), arguments.force);
  if (code != 0) return code;
  Say("meridell-measure", std::to_string(result.Rows()) + " of " + std::to_string(paths.size()) + " pictures measured" +
                              (arguments.table == "-" ? "" : ", the table written to " + arguments.table) +
                              "; orientation from " + result.orientation);
  if (result.from_track)
    std::cerr << "meridell-measure: the orientation came from the planet's track: free the site's rotation in the "
                 "fit (meridell-report --free rotation)\n";
  return pagesOk ? 0 : 3;
}

}  // namespace

int main(int argc, char* argv[]) {
  IgnoreFileSizeSignal();
  if (AsksForVersion(argc, argv)) return PrintVersion("meridell-measure");
  std::string error;
  const std::optional<Arguments> arguments = Parse(argc, argv, error);
  if (arguments && arguments->help) {
    std::cout << Usage;
    return WithStandardOutput("meridell-measure", 0);
  }
  if (!arguments) return WrongUsage("meridell-measure", error, Usage);
  return WithStandardOutput("meridell-measure", Run(*arguments, argv));
}

