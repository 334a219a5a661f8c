// meridell-simulate: practice tables of what a site (or the solar satellite) would have
// measured during a transit, practice contact timings of observers at random places, and the
// local circumstances of a place.
#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

#include <algorithm>
#include <cerrno>
#include <charconv>
#include <cmath>
#include <cstdio>
#include <cstring>
#include <functional>
#include <iostream>
#include <map>
#include <optional>
#include <string>
#include <string_view>

#include <nlohmann/json.hpp>

#include "contacts/Timings.h"
#include "simulate/Circumstances.h"
#include "simulate/Simulate.h"
#include "programs/CommandLine.h"

namespace {

constexpr const char* Usage =
    "usage: meridell-simulate [options] FILE                  a practice table (FILE - : standard output)\n"
    "       meridell-simulate --contacts N [options] FILE.csv  practice contact timings\n"
    "       meridell-simulate --circumstances [--json] --longitude DEG --latitude DEG [options]\n"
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
    "  --seed N              seed of the noise, and of the places of practice timings (default 1)\n"
    "  --no-refraction       positions or timings without the air's refraction (by default a\n"
    "                        ground site sees both bodies lifted by it, as it measures them)\n"
    "  --temperature C       the air's temperature in degrees Celsius, written into the table\n"
    "                        (default 10, not written)\n"
    "  --pressure HPA        the air's pressure in hPa, written into the table (default the\n"
    "                        standard atmosphere at the site's height, not written)\n"
    "  --rotation DEG        the site's frame turned toward growing position angle\n"
    "  --scale K             distances from the Sun's centre multiplied by K (default 1)\n"
    "  --clock S             the site's clock S seconds fast\n"
    "  --contacts N          N observers at random places, each with the contacts it sees with the\n"
    "                        Sun above 10 degrees, as a contact-timing file\n"
    "  --timing-noise S      Gaussian noise of each timing in seconds (default 0)\n"
    "  --circumstances       the place's four contacts (UTC, the Sun's altitude) and the least\n"
    "                        distance of the centres, geometric (no air); --json as JSON\n"
    "  --force               overwrite FILE if it exists\n"
    "  --help                this text\n"
    "  --version             the release\n";

enum class TMode { Table, Timings, Circumstances };

struct TArguments {
  TMode mode = TMode::Table;
  simulate::Request request;
  int observers = 0;
  double timingNoise = 0;
  std::string file;
  bool json = false;
  bool force = false;
  bool help = false;
};

bool Number(std::string_view text, double& value) {
  const auto result = std::from_chars(text.data(), text.data() + text.size(), value);
  return result.ec == std::errc() && result.ptr == text.data() + text.size() && std::isfinite(value);
}

std::string Compact(double value) {
  char text[32];
  std::snprintf(text, sizeof text, "%g", value);
  return text;
}

// A number within `lowest` to `highest` into `out`, or why not.
std::string NumberIn(std::string_view option, std::string_view value, double lowest, double highest,
                     const char* unit, double& out) {
  double number = 0;
  if (!Number(value, number)) return std::string(option) + " " + std::string(value) + ": not a number";
  if (number < lowest || number > highest) {
    return std::string(option) + " " + std::string(value) + ": must be from " + Compact(lowest) + " to " +
           Compact(highest) + (*unit ? std::string(" ") + unit : "");
  }
  out = number;
  return "";
}

using TSetter = std::function<std::string(std::string_view option, std::string_view value)>;

// The options that take a value, each checking it.
std::map<std::string_view, TSetter> ValueOptions(TArguments& a, bool& haveLongitude, bool& haveLatitude) {
  simulate::Request& r = a.request;
  const auto number = [](double lowest, double highest, const char* unit, double& out) {
    return [=, &out](std::string_view option, std::string_view value) {
      return NumberIn(option, value, lowest, highest, unit, out);
    };
  };
  const auto optional = [](double lowest, double highest, const char* unit, std::optional<double>& out) {
    return [=, &out](std::string_view option, std::string_view value) {
      double v = 0;
      std::string error = NumberIn(option, value, lowest, highest, unit, v);
      if (error.empty()) out = v;
      return error;
    };
  };
  const auto text = [](std::string& out, bool mayBeEmpty) {
    return [&out, mayBeEmpty](std::string_view option, std::string_view value) -> std::string {
      if (!mayBeEmpty && value.empty()) return std::string(option) + ": must not be empty";
      // A tab or a line end would break the table's layout.
      if (value.find_first_of("\t\r\n") != std::string_view::npos)
        return std::string(option) + ": must not hold a tab or a line end";
      out = value;
      return "";
    };
  };
  std::map<std::string_view, TSetter> options;
  options["--transit"] = [&r](std::string_view option, std::string_view value) -> std::string {
    if (value == "2012") r.transit = ephemeris::Transit2012();
    else if (value == "2004") r.transit = ephemeris::Transit2004();
    else return std::string(option) + " " + std::string(value) + ": must be 2012 or 2004";
    return "";
  };
  options["--name"] = text(r.name, false);
  options["--place"] = text(r.place1, true);
  options["--region"] = text(r.place2, true);
  options["--longitude"] = [&, set = number(-180, 180, "degrees", r.east_longitude_deg)](
                               std::string_view option, std::string_view value) {
    haveLongitude = true;
    return set(option, value);
  };
  options["--latitude"] = [&, set = number(-90, 90, "degrees", r.latitude_deg)](std::string_view option,
                                                                                  std::string_view value) {
    haveLatitude = true;
    return set(option, value);
  };
  options["--height"] = number(-500, 100000, "metres", r.height_m);
  options["--step"] = number(0.1, 720, "minutes", r.step_min);
  options["--noise"] = number(0, 0.999, "solar radii", r.noise_sr);
  options["--temperature"] = optional(-90, 60, "degrees Celsius", r.temperature_c);
  options["--pressure"] = optional(100, 1100, "hPa", r.pressure_hpa);
  options["--rotation"] = number(-10, 10, "degrees", r.rotation_deg);
  options["--scale"] = number(0.9, 1.1, "", r.scale);
  options["--clock"] = number(-600, 600, "seconds", r.clock_s);
  options["--timing-noise"] = number(0, 600, "seconds", a.timingNoise);
  options["--seed"] = [&r](std::string_view option, std::string_view value) -> std::string {
    std::uint64_t seed = 0;
    const auto result = std::from_chars(value.data(), value.data() + value.size(), seed);
    if (result.ec != std::errc() || result.ptr != value.data() + value.size())
      return std::string(option) + " " + std::string(value) + ": must be a whole number from 0";
    r.seed = seed;
    return "";
  };
  options["--contacts"] = [&a](std::string_view option, std::string_view value) -> std::string {
    double n = 0;
    std::string error = NumberIn(option, value, 1, 10000, "observers", n);
    if (!error.empty()) return error;
    if (n != std::floor(n)) return std::string(option) + " " + std::string(value) + ": must be a whole number";
    a.observers = static_cast<int>(n);
    a.mode = TMode::Timings;
    return "";
  };
  return options;
}

// Reads the command line; nullopt for wrong usage, with `error` saying why where it can.
std::optional<TArguments> Parse(int argc, char* argv[], std::string& error) {
  TArguments a;
  bool haveLongitude = false, haveLatitude = false;
  const std::map<std::string_view, TSetter> options = ValueOptions(a, haveLongitude, haveLatitude);
  for (int i = 1; i < argc; ++i) {
    const std::string_view option = argv[i];
    if (option == "--help") {
      a.help = true;
      return a;
    }
    if (option == "--satellite") a.request.satellite = true;
    else if (option == "--no-refraction") a.request.refraction = false;
    else if (option == "--circumstances") a.mode = TMode::Circumstances;
    else if (option == "--json") a.json = true;
    else if (option == "--force") a.force = true;
    else if (!option.starts_with("--") || option == "-") {
      if (!a.file.empty()) {
        error = "one file only: " + a.file + " and " + std::string(option);
        return std::nullopt;
      }
      a.file = option;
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
  const bool ground = !(a.mode == TMode::Table && a.request.satellite) && a.mode != TMode::Timings;
  if (ground && !(haveLongitude && haveLatitude)) {
    error = haveLongitude ? "--latitude is missing" : "--longitude is missing";
    return std::nullopt;
  }
  if (a.mode != TMode::Circumstances && a.file.empty()) {
    error = "the file to write is missing";
    return std::nullopt;
  }
  if (a.mode == TMode::Circumstances && !a.file.empty()) {
    error = "--circumstances writes to the standard output, not to " + a.file;
    return std::nullopt;
  }
  return a;
}

// Writes all of `text` to an open file; 0 or the error.
int WriteAll(int fd, const std::string& text) {
  std::size_t written = 0;
  while (written < text.size()) {
    const ssize_t n = ::write(fd, text.data() + written, text.size() - written);
    if (n < 0 && errno == EINTR) continue;
    if (n <= 0) return n < 0 ? errno : EIO;
    written += static_cast<std::size_t>(n);
  }
  return 0;
}

// Writes `text` to `name` ("-": the standard output) whole or not at all; an existing file
// (or link) only with `force`, by a new file beside it that then takes its name. Returns the
// exit code.
int Write(const std::string& name, const std::string& text, bool force) {
  if (name == "-") {
    std::cout << text;
    return std::cout.flush() ? 0 : 3;
  }
  std::string target = force ? name + ".XXXXXX" : name;
  const int fd = force ? ::mkstemp(target.data()) : ::open(name.c_str(), O_WRONLY | O_CREAT | O_EXCL | O_CLOEXEC, 0666);
  if (fd < 0) {
    if (errno == EEXIST) {
      std::cerr << "meridell-simulate: " << name << " exists already; --force overwrites it\n";
    } else {
      std::cerr << "meridell-simulate: cannot write " << name << ": " << std::strerror(errno) << "\n";
    }
    return 3;
  }
  if (force) {  // mkstemp's file is private; the table is an ordinary file like any other
    const mode_t mask = ::umask(0);
    ::umask(mask);
    ::fchmod(fd, 0666 & ~mask);
  }
  int failure = WriteAll(fd, text);
  if (::close(fd) != 0 && failure == 0) failure = errno;
  if (failure == 0 && force && ::rename(target.c_str(), name.c_str()) != 0) failure = errno;
  if (failure != 0) {
    ::unlink(target.c_str());  // ours: the new file, never one that was there
    std::cerr << "meridell-simulate: cannot write " << name << ": " << std::strerror(failure) << "\n";
    return 3;
  }
  return 0;
}

// Says what was written, unless it went to the standard output.
void Wrote(const std::string& file, const std::string& what) {
  if (file != "-") std::cout << "wrote " << what << " to " << file << "\n";
}

int WriteTable(const TArguments& arguments) {
  const simulate::Request request = simulate::Rounded(arguments.request);
  std::vector<simulate::SimulatedObservation> observations = simulate::Observe(request);
  if (observations.empty()) {
    std::cerr << "meridell-simulate: " << (request.satellite ? "the satellite" : "this site")
              << " sees no part of the " << request.transit.year << " transit with Venus wholly on the disk"
              << (request.satellite ? "" : " and the Sun above the horizon") << "; no table written\n";
    return 1;
  }
  if (observations.size() == 1) {
    std::cerr << "meridell-simulate: --step " << Compact(request.step_min)
              << " gives one observation, which no track can be drawn through; no table written\n";
    return 1;
  }
  if (observations.size() > 1000) {
    std::cerr << "meridell-simulate: warning: --step " << Compact(request.step_min) << " gives "
              << observations.size() << " observations; a table is read up to its first 1000\n";
  }
  simulate::AddNoise(observations, request.noise_sr, request.seed);
  const int code = Write(arguments.file, simulate::TableText(request, observations), arguments.force);
  if (code == 0) Wrote(arguments.file, std::to_string(observations.size()) + " observations");
  return code;
}

int WriteTimings(const TArguments& arguments) {
  simulate::TimingRequest request;
  request.transit = arguments.request.transit;
  request.observers = arguments.observers;
  request.noise_s = arguments.timingNoise;
  request.seed = arguments.request.seed;
  request.refraction = arguments.request.refraction;
  const std::string text = simulate::PracticeTimings(request);
  const int code = Write(arguments.file, text, arguments.force);
  const auto lines = std::count(text.begin(), text.end(), '\n');
  if (code == 0) {
    Wrote(arguments.file, std::to_string(lines - 2) + " timings of " + std::to_string(arguments.observers) +
                              " observers");
  }
  return code;
}

std::string Fixed(double value, int decimals) {
  char text[64];
  std::snprintf(text, sizeof text, "%.*f", decimals, value);
  return text;
}

int PrintCircumstances(const TArguments& arguments) {
  const simulate::Request& r = arguments.request;
  const simulate::Circumstances c =
      simulate::LocalCircumstances(r.transit, {r.east_longitude_deg, r.latitude_deg, r.height_m});
  if (arguments.json) {
    nlohmann::json list = nlohmann::json::array();
    for (int k = 0; k < 4; ++k) {
      const auto& seen = c.contacts[k];
      list.push_back(seen ? nlohmann::json{{"contact", k + 1},
                                           {"utc", contacts::UtcText(r.transit, seen->t_min)},
                                           {"sun_altitude_deg", seen->sun_altitude_deg},
                                           {"below_horizon", seen->below_horizon}}
                          : nlohmann::json{{"contact", k + 1}, {"utc", nullptr}});
    }
    std::cout << nlohmann::json{{"contacts", list},
                                {"minimum",
                                 {{"utc", contacts::UtcText(r.transit, c.least_t_min)},
                                  {"separation_arcsec", c.least_separation_arcsec}}}}
                     .dump(2)
              << "\n";
  } else {
    std::cout << "the " << r.transit.year << " transit of Venus seen from " << Fixed(std::fabs(r.east_longitude_deg), 4)
              << "\u00B0 " << (r.east_longitude_deg < 0 ? "W" : "E") << ", " << Fixed(std::fabs(r.latitude_deg), 4)
              << "\u00B0 " << (r.latitude_deg < 0 ? "S" : "N") << ", " << Fixed(r.height_m, 0) << " m (UTC)\n";
    const auto contact = [&](int k) {
      const auto& seen = c.contacts[k];
      std::cout << "  C" << k + 1 << "  ";
      if (!seen) {
        std::cout << "none: the track does not reach that limb\n";
        return;
      }
      std::cout << contacts::UtcText(r.transit, seen->t_min) << "  the Sun's altitude " << Fixed(seen->sun_altitude_deg, 1)
                << "\u00B0" << (seen->below_horizon ? ", below the horizon" : "") << "\n";
    };
    contact(0);
    contact(1);
    std::cout << "  least distance of the centres  " << contacts::UtcText(r.transit, c.least_t_min) << "  "
              << Fixed(c.least_separation_arcsec, 1) << "\"\n";
    contact(2);
    contact(3);
  }
  return std::cout.flush() ? 0 : 3;
}

}  // namespace

int main(int argc, char* argv[]) {
  if (AsksForVersion(argc, argv)) return PrintVersion("meridell-simulate");
  std::string error;
  const std::optional<TArguments> arguments = Parse(argc, argv, error);
  if (arguments && arguments->help) {
    std::cout << Usage;
    return 0;
  }
  if (!arguments) return WrongUsage("meridell-simulate", error, Usage);
  switch (arguments->mode) {
    case TMode::Table: return WriteTable(*arguments);
    case TMode::Timings: return WriteTimings(*arguments);
    case TMode::Circumstances: return PrintCircumstances(*arguments);
  }
  return 2;
}
