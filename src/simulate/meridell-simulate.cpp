// meridell-simulate: writes a practice table of what a site (or the solar satellite) would have
// measured during a transit, for the program to read.
#include <sys/stat.h>

#include <cerrno>
#include <charconv>
#include <cmath>
#include <cstdio>
#include <cstring>
#include <fstream>
#include <iostream>
#include <optional>
#include <string>
#include <string_view>

#include "simulate/Simulate.h"

namespace {

// The defaults named here repeat those of simulate::Request, and have to be changed together with
// them.
constexpr const char* Usage =
    "usage: meridell-simulate [options] FILE      (FILE - writes to standard output)\n"
    "  --transit 2012|2004   the transit (default 2012)\n"
    "  --name NAME           the site's name (default Site)\n"
    "  --place TEXT          where it is, first text (default \"simulated site\")\n"
    "  --region TEXT         where it is, second text (default empty)\n"
    "  --longitude DEG       east longitude in degrees, west negative\n"
    "  --latitude DEG        latitude in degrees, south negative\n"
    "  --height M            metres above sea level (default 0)\n"
    "  --satellite           the solar satellite SDO instead of a ground site\n"
    "  --step MIN            minutes between observations (default 5)\n"
    "  --noise SR            Gaussian noise of x and y in solar radii (default 0)\n"
    "  --seed N              seed of the noise (default 1)\n"
    "  --no-refraction       positions without the air's refraction (by default a ground\n"
    "                        site's positions are lifted by it, as a site measures them)\n"
    "  --temperature C       the air's temperature in degrees Celsius, written into the table\n"
    "                        (default 10, not written)\n"
    "  --pressure HPA        the air's pressure in hPa, written into the table (default the\n"
    "                        standard atmosphere at the site's height, not written)\n"
    "  --rotation DEG        the site's frame turned toward growing position angle\n"
    "  --scale K             distances from the Sun's centre multiplied by K (default 1)\n"
    "  --clock S             the site's clock S seconds fast\n"
    "  --help                this text\n";

// The whole text must be a number, so "5min" fails because reading stops at the m. from_chars
// ignores the locale and takes neither leading blanks nor a plus sign, but it does accept "inf"
// and "nan", which isfinite turns away.
bool Number(std::string_view text, double& value) {
  const auto result = std::from_chars(text.data(), text.data() + text.size(), value);
  return result.ec == std::errc() && result.ptr == text.data() + text.size() && std::isfinite(value);
}

// The request starts with its own defaults and Parse overwrites only what is given. When help is
// set the rest may be incomplete and must not be used.
struct TArguments {
  simulate::Request request;
  std::string file;
  bool help = false;
};

// Reads the command line; nullopt for anything it does not understand.
std::optional<TArguments> Parse(int argc, char* argv[]) {
  TArguments a;
  simulate::Request& r = a.request;
  // Zero is a valid coordinate, so whether one was given can't be told from its value.
  bool haveLongitude = false, haveLatitude = false;
  for (int i = 1; i < argc; ++i) {
    const std::string_view option = argv[i];
    // Returns at once, so nothing after it is checked; a mistake before it has already ended the
    // parse.
    if (option == "--help") { a.help = true; return a; }
    if (option == "--satellite") { r.satellite = true; continue; }
    if (option == "--no-refraction") { r.refraction = false; continue; }
    // The file name, including "-" for standard output. A negative number such as -156.25 after
    // --longitude doesn't arrive here, because its option has already consumed it. A second file
    // name is an error.
    if (!option.starts_with("--")) {
      if (!a.file.empty()) return std::nullopt;
      a.file = option;
      continue;
    }
    if (i + 1 >= argc) return std::nullopt;
    const std::string_view value = argv[++i];
    double number = 0;
    // Tried on every value, but only the numeric options look at the result, so --name 42 keeps
    // its text.
    const bool numeric = Number(value, number);
    // Each condition covers both the option's name and its range, so an unknown option and a value
    // out of range both end in the last else. A repeated option overwrites the earlier value. The
    // seed's upper limit keeps its conversion to 64 bits in range.
    if (option == "--transit" && value == "2012") r.transit = ephemeris::Transit2012();
    else if (option == "--transit" && value == "2004") r.transit = ephemeris::Transit2004();
    else if (option == "--name" && !value.empty()) r.name = value;
    else if (option == "--place") r.place1 = value;
    else if (option == "--region") r.place2 = value;
    else if (option == "--longitude" && numeric && std::fabs(number) <= 180) { r.east_longitude_deg = number; haveLongitude = true; }
    else if (option == "--latitude" && numeric && std::fabs(number) <= 90) { r.latitude_deg = number; haveLatitude = true; }
    else if (option == "--height" && numeric && number > -1000 && number < 100000) r.height_m = number;
    else if (option == "--step" && numeric && number >= 0.1 && number <= 720) r.step_min = number;
    else if (option == "--noise" && numeric && number >= 0 && number < 1) r.noise_sr = number;
    else if (option == "--temperature" && numeric && number >= -90 && number <= 60) r.temperature_c = number;
    else if (option == "--pressure" && numeric && number >= 100 && number <= 1100) r.pressure_hpa = number;
    else if (option == "--rotation" && numeric && std::fabs(number) <= 10) r.rotation_deg = number;
    else if (option == "--scale" && numeric && number >= 0.9 && number <= 1.1) r.scale = number;
    else if (option == "--clock" && numeric && std::fabs(number) <= 600) r.clock_s = number;
    else if (option == "--seed" && numeric && number >= 0 && number == std::floor(number) && number < 1e18)
      r.seed = static_cast<std::uint64_t>(number);
    else return std::nullopt;
  }
  for (const std::string* text : {&r.name, &r.place1, &r.place2}) {
    if (text->find_first_of("\t\r\n") != std::string::npos) return std::nullopt;  // would break the layout
  }
  // The satellite's place comes from its orbit, so only a ground site has to give both
  // coordinates.
  if (a.file.empty() || (!r.satellite && !(haveLongitude && haveLatitude))) return std::nullopt;
  return a;
}

}  // namespace

// Exit status: 0 for a table or the help text, 1 when there is nothing to observe, 2 for a command
// line that isn't understood, 3 when writing fails.
int main(int argc, char* argv[]) {
  const std::optional<TArguments> arguments = Parse(argc, argv);
  if (arguments && arguments->help) {
    std::cout << Usage;
    return 0;
  }
  if (!arguments) {
    std::cerr << Usage;
    return 2;
  }
  // Rounding comes first, so that the positions are computed for the coordinates that will be
  // printed.
  const simulate::Request request = simulate::Rounded(arguments->request);
  std::vector<simulate::SimulatedObservation> observations = simulate::Observe(request);
  // TableText needs at least one row for its line fits, so an empty list has to stop here.
  if (observations.empty()) {
    std::cerr << "meridell-simulate: " << (request.satellite ? "the satellite" : "this site")
              << " sees no part of the " << request.transit.year
              << " transit with Venus wholly on the disk"
              << (request.satellite ? "" : " and the Sun above the horizon") << "; no table written\n";
    return 1;
  }
  simulate::AddNoise(observations, request.noise_sr, request.seed);
  const std::string text = simulate::TableText(request, observations);
  if (arguments->file == "-") {
    std::cout << text;
    // Flushing before the test brings out a failed write while the exit status can still report
    // it.
    return std::cout.flush() ? 0 : 3;
  }
  // Binary mode keeps line ends as plain newlines on every platform.
  std::ofstream file(arguments->file, std::ios::binary | std::ios::trunc);
  if (file) file << text;
  // The last buffered bytes may be written only now; leaving this to the destructor would hide a
  // failure such as a full disk.
  if (file) file.close();
  if (!file) {
    // errno is read before stat and remove, which may change it.
    std::cerr << "meridell-simulate: cannot write " << arguments->file << ": " << std::strerror(errno) << "\n";
    struct stat info{};
    // Keeps half a table from being left behind. Only a regular file is removed, so a device or
    // pipe named as the output stays.
    if (::stat(arguments->file.c_str(), &info) == 0 && S_ISREG(info.st_mode)) std::remove(arguments->file.c_str());
    return 3;
  }
  return 0;
}
