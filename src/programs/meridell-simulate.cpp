// meridell-simulate: practice tables of what a site (or the solar satellite) would have
// measured during a transit, practice contact timings of observers at random places, the
// local circumstances of a place, and the list of the transits of Mercury and Venus.
#include <algorithm>
#include <charconv>
#include <cmath>
#include <cstdio>
#include <functional>
#include <iostream>
#include <map>
#include <optional>
#include <string>
#include <string_view>

#include <nlohmann/json.hpp>

#include "contacts/Timings.h"
#include "ephemeris/Planets.h"
#include "ephemeris/Transits.h"
#include "platform/OutputFile.h"
#include "simulate/Circumstances.h"
#include "simulate/Pictures.h"
#include "simulate/Simulate.h"
#include "programs/CommandLine.h"

namespace {

// Printed in full for --help and handed to WrongUsage after a command line that Parse refuses. The
// defaults and limits in it are typed by hand, so a change to an initial value in TArguments or to
// a range in ValueOptions needs the same change here.
constexpr const char* Usage =
    "usage: meridell-simulate [options] FILE                  a practice table (FILE - : standard output)\n"
    "       meridell-simulate --contacts N [options] FILE.csv  practice contact timings\n"
    "       meridell-simulate --circumstances [--json] --longitude DEG --latitude DEG [options]\n"
    "       meridell-simulate --pictures DIR [picture options] [options]   practice pictures\n"
    "       meridell-simulate --list [--from YEAR] [--to YEAR] [--planet P] [--json]\n"
    "  --transit DATE|YEAR   the transit on a date (2016-05-09) or in a year, 1600 to 2400\n"
    "                        (default 2012)\n"
    "  --planet mercury|venus  the transit of this planet, where a year has one of each (1631)\n"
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
    "  --no-refraction       positions without the air's refraction (by default a ground site\n"
    "                        sees both bodies lifted by it, as it measures them; the air moves\n"
    "                        no contact, so timings are the same either way)\n"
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
    "  --list                every transit of Mercury and Venus: the contacts and the least\n"
    "                        distance of the centres seen from the Earth's centre (true radii;\n"
    "                        UTC, UT1 before 1960 and after 2025), and TT - UT1; --json as JSON\n"
    "  --from YEAR           the first year that --list covers (default 1600)\n"
    "  --to YEAR             the last (default 2400)\n"
    "  --pictures DIR        the site's transit as pictures (a picture every --step minutes\n"
    "                        with the planet wholly on the disk), and truth.txt with where\n"
    "                        everything lies; the pictures' names hold the camera's time\n"
    "  picture options:\n"
    "  --format F            png (8-bit), png16, jpg or fits (default png)\n"
    "  --quality Q           JPEG quality (default 85)\n"
    "  --size W[xH]          the picture's size in pixels (default 1200)\n"
    "  --sun-diameter PX     the Sun's diameter in pixels (default 1000)\n"
    "  --sun-offset X,Y      the Sun's centre from the picture's, pixels (default 0,0)\n"
    "  --blur PX             the blur's full width at half maximum, pixels (default 3)\n"
    "  --snr N               signal to noise at the disk's centre (default 100; 0 none)\n"
    "  --darkening U         limb darkening, I = 1 - U (1 - mu) (default 0.6)\n"
    "  --spots N             sunspots as dark as the planet (default 0)\n"
    "  --clouds              clouds over a third of the limb\n"
    "  --north DEG           celestial north, degrees counter-clockwise from the picture's up\n"
    "  --mirror              east and west swapped (a diagonal, a projection screen)\n"
    "  --no-world-coordinates  FITS pictures without world coordinates\n"
    "  general:\n"
    "  --force               overwrite FILE (or the pictures) if it exists\n"
    "  --help                this text\n"
    "  --version             the release\n";

// Table holds unless an option changes it: --contacts, --circumstances, --list and --pictures each
// assign the mode, and when several are given the last one on the command line wins. Parse uses
// the mode to decide which other arguments are required, and Run to pick the function that does
// the work.
enum class TMode { Table, Timings, Circumstances, List, Pictures };

// Both ends are allowed. They bound --transit, --from and --to and are the default span of --list.
// The error messages in ValueOptions and the usage text spell 1600 and 2400 out, so those have to
// change together with these.
constexpr int FirstYear = 1600, LastYear = 2400;

// The transit as --transit names it: a year, or a date.
struct TTransitName {
  // Kept as typed, for the error messages and because ChooseTransit compares it with "2012" and
  // "2004".
  std::string text;
  ephemeris::CivilDate date;  // month and day 0 for a year
};

// Everything the command line says. The setters of ValueOptions write straight into one object of
// this type while Parse runs; afterwards the Write and Print functions only read it.
struct TArguments {
  TMode mode = TMode::Table;
  simulate::Request request;
  std::optional<TTransitName> transit;
  // Empty means either planet. ChooseTransit then searches for both and asks for this option only
  // if more than one transit turns up.
  std::optional<ephemeris::Planet> planet;
  // Stay empty unless given, so that Parse can refuse them outside --list and PrintList can put in
  // the defaults.
  std::optional<int> fromYear, toYear;
  int observers = 0;
  double timingNoise = 0;
  // The output file, "-" for the standard output, or the folder when --pictures set it. Empty
  // means none was named, which Parse refuses for tables, timings and pictures and demands for
  // --list and --circumstances.
  std::string file;
  simulate::PictureRequest pictures;
  bool json = false;
  bool force = false;
  bool help = false;
};

// True only when the whole text is one finite number. The check of the end pointer turns away
// "5x", which from_chars would read as 5, and isfinite turns away "inf" and "nan", which
// from_chars accepts. A leading "+" or a space fails too, and so does an empty text.
bool Number(std::string_view text, double& value) {
  const auto result = std::from_chars(text.data(), text.data() + text.size(), value);
  return result.ec == std::errc() && result.ptr == text.data() + text.size() && std::isfinite(value);
}

// A limit as short text for a message: %g drops trailing zeros, so 0.1 stays "0.1" and 720 is
// "720", not "720.000000". It keeps six significant digits, so 1e6 comes out as "1e+06".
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
  // Both limits are themselves allowed: a latitude of 90 passes, 90.1 does not. With an empty unit
  // the message ends after the upper limit.
  if (number < lowest || number > highest) {
    return std::string(option) + " " + std::string(value) + ": must be from " + Compact(lowest) + " to " +
           Compact(highest) + (*unit ? std::string(" ") + unit : "");
  }
  // Written only after both checks, so a refused value leaves the old one in place. The empty
  // string returned next is how every setter reports success.
  out = number;
  return "";
}

using TSetter = std::function<std::string(std::string_view option, std::string_view value)>;

// "2016" or "2016-05-09" (a day that exists); month and day 0 for a year.
std::optional<ephemeris::CivilDate> DateOrYear(std::string_view text) {
  // Reads exactly `count` decimal digits starting at `at`, or nothing if the text ends early or
  // holds another character. The length test comes before the indexing, so asking for digits
  // beyond the end of a short text is harmless.
  const auto digits = [&text](std::size_t at, std::size_t count) -> std::optional<int> {
    int value = 0;
    for (std::size_t i = at; i < at + count; ++i) {
      if (i >= text.size() || text[i] < '0' || text[i] > '9') return std::nullopt;
      value = value * 10 + (text[i] - '0');
    }
    return value;
  };
  const std::optional<int> year = digits(0, 4);
  if (!year) return std::nullopt;
  if (text.size() == 4) return ephemeris::CivilDate{*year, 0, 0};
  // Fixed positions: in "2016-05-09" the month stands at 5 and the day at 8. For a text that is
  // too short both are empty, and the length test on the next line, which comes first, keeps
  // text[4] and text[7] from being read out of range. "2016-5-9" is refused because it has 8
  // characters, not 10.
  const std::optional<int> month = digits(5, 2), day = digits(8, 2);
  if (text.size() != 10 || text[4] != '-' || text[7] != '-' || !month || !day) return std::nullopt;
  const ephemeris::CivilDate date{*year, *month, *day};
  // The digits alone would let 2015-02-30 through; this refuses days that the calendar does not
  // have.
  if (!ephemeris::ValidDate(date)) return std::nullopt;
  return date;
}

// The options that take a value, each checking it.
std::map<std::string_view, TSetter> ValueOptions(TArguments& a, bool& haveLongitude, bool& haveLatitude) {
  // The setters hold references into `a` and to the two flags, not copies. The map must therefore
  // not outlive them; in Parse all of them are locals of the same call.
  simulate::Request& r = a.request;
  // Makes a setter for a plain number. The limits and the unit are copied into it, because these
  // parameters are gone when the setter runs; only `out`, which refers to a field of the
  // arguments, is held by reference.
  const auto number = [](double lowest, double highest, const char* unit, double& out) {
    return [=, &out](std::string_view option, std::string_view value) {
      return NumberIn(option, value, lowest, highest, unit, out);
    };
  };
  // As `number`, for a field that stays empty unless the option is given, which keeps "not given"
  // apart from a value that happens to equal the default. It reads into a local first, so the
  // field is not filled by a refused value.
  const auto optional = [](double lowest, double highest, const char* unit, std::optional<double>& out) {
    return [=, &out](std::string_view option, std::string_view value) {
      double v = 0;
      std::string error = NumberIn(option, value, lowest, highest, unit, v);
      if (error.empty()) out = v;
      return error;
    };
  };
  // Makes a setter for free text. Only the site's name must not be empty; place and region may be
  // cleared with an empty value.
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
  options["--transit"] = [&a](std::string_view option, std::string_view value) -> std::string {
    const std::optional<ephemeris::CivilDate> date = DateOrYear(value);
    if (!date) return std::string(option) + " " + std::string(value) + ": must be a year or a date such as 2016-05-09";
    // DateOrYear takes any four digits, so the range is checked here; 1599 and 2401 are refused.
    if (date->year < FirstYear || date->year > LastYear)
      return std::string(option) + " " + std::string(value) + ": must fall in the years 1600 to 2400";
    // Only noted for now. --planet may still follow on the command line, so ChooseTransit looks
    // the transit up after all options are read.
    a.transit = TTransitName{std::string(value), *date};
    return "";
  };
  options["--planet"] = [&a](std::string_view option, std::string_view value) -> std::string {
    if (value == "mercury" || value == "Mercury") a.planet = ephemeris::Planet::Mercury;
    else if (value == "venus" || value == "Venus") a.planet = ephemeris::Planet::Venus;
    else return std::string(option) + " " + std::string(value) + ": must be mercury or venus";
    return "";
  };
  // For --from and --to. DateOrYear also reads full dates, and the test for month 0 turns those
  // away: "2016" passes, "2016-05-09" does not.
  const auto year = [](std::optional<int>& out) {
    return [&out](std::string_view option, std::string_view value) -> std::string {
      const std::optional<ephemeris::CivilDate> date = DateOrYear(value);
      if (!date || date->month != 0 || date->year < FirstYear || date->year > LastYear)
        return std::string(option) + " " + std::string(value) + ": must be a year from 1600 to 2400";
      out = date->year;
      return "";
    };
  };
  options["--from"] = year(a.fromYear);
  options["--to"] = year(a.toYear);
  options["--name"] = text(r.name, false);
  options["--place"] = text(r.place1, true);
  options["--region"] = text(r.place2, true);
  // Wraps the plain number setter to note that the option was given. Zero is a valid longitude, so
  // the value alone could not tell Parse whether it is missing. --latitude works the same way.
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
  simulate::PictureRequest& p = a.pictures;
  options["--pictures"] = [&a](std::string_view option, std::string_view value) -> std::string {
    if (value.empty()) return std::string(option) + ": the folder's name is empty";
    // The folder takes the place of the output file, so a FILE argument after --pictures runs into
    // Parse's "one file only" error.
    a.file = value;
    a.mode = TMode::Pictures;
    return "";
  };
  options["--format"] = [&p](std::string_view option, std::string_view value) -> std::string {
    if (value != "png" && value != "png16" && value != "jpg" && value != "fits")
      return std::string(option) + " " + std::string(value) + ": must be png, png16, jpg or fits";
    p.format = value;
    return "";
  };
  options["--quality"] = [&p](std::string_view option, std::string_view value) {
    double q = 0;
    std::string error = NumberIn(option, value, 1, 100, "", q);
    // Drops any fraction: 85.7 becomes 85. After an error q is still 0, but that never takes
    // effect, because Parse gives up on the first message that is not empty.
    p.quality = static_cast<int>(q);
    return error;
  };
  options["--size"] = [&p](std::string_view option, std::string_view value) -> std::string {
    // "1200x800" splits into 1200 and 800. Without an "x" the position is npos, so substr(0, x) is
    // the whole text and the height is read from the same text: "1200" gives a square of 1200 by
    // 1200. "1200x" fails, since its second half is empty and not a number.
    const auto x = value.find('x');
    double w = 0, h = 0;
    std::string error = NumberIn(option, value.substr(0, x), 64, 8192, "pixels", w);
    if (error.empty()) error = NumberIn(option, x == std::string_view::npos ? value : value.substr(x + 1), 64, 8192, "pixels", h);
    p.width_px = static_cast<int>(w);
    p.height_px = static_cast<int>(h);
    return error;
  };
  options["--sun-diameter"] = number(40, 16000, "pixels", p.sun_diameter_px);
  options["--sun-offset"] = [&p](std::string_view option, std::string_view value) -> std::string {
    // Splits at the first comma, so "-12.5,40" gives -12.5 and 40, while "1,2,3" is refused
    // because "2,3" is not a number. Unlike --size, a single number is not enough.
    const auto comma = value.find(',');
    if (comma == std::string_view::npos) return std::string(option) + " " + std::string(value) + ": must be X,Y";
    std::string error = NumberIn(option, value.substr(0, comma), -16000, 16000, "pixels", p.offset_x_px);
    if (error.empty()) error = NumberIn(option, value.substr(comma + 1), -16000, 16000, "pixels", p.offset_y_px);
    return error;
  };
  options["--blur"] = number(0, 50, "pixels", p.blur_fwhm_px);
  options["--snr"] = number(0, 1e6, "", p.signal_to_noise);
  options["--darkening"] = number(0, 1, "", p.darkening);
  options["--spots"] = [&p](std::string_view option, std::string_view value) {
    double n = 0;
    std::string error = NumberIn(option, value, 0, 50, "spots", n);
    // Cuts a fraction off as --quality does, so 2.7 gives 2 spots.
    p.spots = static_cast<int>(n);
    return error;
  };
  options["--north"] = number(-360, 360, "degrees", p.north_deg);
  options["--seed"] = [&r](std::string_view option, std::string_view value) -> std::string {
    // Read as an integer rather than through NumberIn, since a double holds whole numbers exactly
    // only up to 2^53 and larger seeds would run together. A minus sign, a fraction and a value
    // beyond 64 bits are all refused.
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
    // The text is read as a floating-point number, so "1e3" counts as 1000 observers while "2.5"
    // gets this far and is refused here instead of being cut to 2.
    if (n != std::floor(n)) return std::string(option) + " " + std::string(value) + ": must be a whole number";
    a.observers = static_cast<int>(n);
    a.mode = TMode::Timings;
    return "";
  };
  return options;
}

// The transit that --transit and --planet name into the request, or why there is none. 2012
// and 2004 of Venus without a search: the set-ups the program has always had.
std::string ChooseTransit(TArguments& a) {
  if (!a.transit) {
    // Without --transit the request keeps the transit it was built with. That cannot serve
    // --planet mercury, so it is an error, while --planet venus changes nothing.
    if (a.planet == ephemeris::Planet::Mercury) return "--planet mercury: --transit names the year or date";
    return "";
  }
  const TTransitName& name = *a.transit;
  const std::string what = "--transit " + name.text;
  // An empty planet also passes the first test. The comparison is with the text as typed, so only
  // the bare years take this path; a full date in 2012 goes through the search below, and so does
  // "--transit 2012 --planet mercury".
  if (a.planet != ephemeris::Planet::Mercury && (name.text == "2012" || name.text == "2004")) {
    a.request.transit = name.text == "2012" ? ephemeris::Transit2012() : ephemeris::Transit2004();
    return "";
  }
  // DateOrYear leaves the month 0 for a bare year. Here that only chooses the wording, "in 2013"
  // or "on 2013-05-09"; TransitsOn gets the same date in both cases.
  const bool year = name.date.month == 0;
  const std::vector<ephemeris::GeocentricTransit> found = ephemeris::TransitsOn(name.date, a.planet);
  const std::string planets = a.planet ? "of " + std::string(ephemeris::PlanetName(*a.planet))
                                       : "of Mercury or Venus";
  if (found.empty()) return what + ": no transit " + planets + (year ? " in " : " on ") + name.text;
  // A guess could pick the wrong planet, so the message names the first two transits found with
  // their dates and leaves the choice to --planet. With exactly one found, that one goes into the
  // request.
  if (found.size() > 1) {
    return what + ": the transits of " + std::string(ephemeris::PlanetName(found[0].transit.planet)) + " on " +
           ephemeris::DateText(found[0].date) + " and of " + std::string(ephemeris::PlanetName(found[1].transit.planet)) +
           " on " + ephemeris::DateText(found[1].date) + "; --planet mercury or --planet venus chooses";
  }
  a.request.transit = found.front().transit;
  return "";
}

// --list's own checks: no file, years in order.
std::optional<TArguments> ListArguments(TArguments& a, std::string& error) {
  // The three tests form one chain, so only the first conflict is reported. In the last, --from
  // must have been given, which makes reading it without a check sound: the default 1600 cannot
  // come after any accepted --to. "--from 2100 --to 2000" is refused, equal years are not.
  if (!a.file.empty()) error = "--list writes to the standard output, not to " + a.file;
  else if (a.transit) error = "--list lists every transit; --transit chooses one for a table, timings or circumstances";
  else if (a.fromYear.value_or(FirstYear) > a.toYear.value_or(LastYear))
    error = "--from " + std::to_string(*a.fromYear) + " comes after --to " + std::to_string(a.toYear.value_or(LastYear));
  if (!error.empty()) return std::nullopt;
  return a;
}

// Reads the command line; nullopt for wrong usage, with `error` saying why where it can.
std::optional<TArguments> Parse(int argc, char* argv[], std::string& error) {
  TArguments a;
  bool haveLongitude = false, haveLatitude = false;
  // Built after `a` and the two flags because its setters write into them. The results are
  // returned as a separate TArguments, so nothing refers back to these locals once Parse ends.
  const std::map<std::string_view, TSetter> options = ValueOptions(a, haveLongitude, haveLatitude);
  for (int i = 1; i < argc; ++i) {
    const std::string_view option = argv[i];
    if (option == "--help") {
      // Returns at once, before the checks for a file and a place, so --help works alone. An error
      // in an argument before it is still reported first.
      a.help = true;
      return a;
    }
    if (option == "--satellite") a.request.satellite = true;
    else if (option == "--no-refraction") a.request.refraction = false;
    else if (option == "--circumstances") a.mode = TMode::Circumstances;
    else if (option == "--list") a.mode = TMode::List;
    else if (option == "--json") a.json = true;
    else if (option == "--force") a.force = true;
    else if (option == "--clouds") a.pictures.clouds = true;
    else if (option == "--mirror") a.pictures.mirror = true;
    else if (option == "--no-world-coordinates") a.pictures.world_coordinates = false;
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
  // Must come before ChooseTransit, which refuses --planet mercury without --transit; for --list
  // that planet is just a filter. The list also needs neither a place nor a file, so it skips all
  // the checks below.
  if (a.mode == TMode::List) return ListArguments(a, error);
  if (a.fromYear || a.toYear) {
    error = std::string(a.fromYear ? "--from" : "--to") + " belongs to --list";
    return std::nullopt;
  }
  if (error = ChooseTransit(a); !error.empty()) return std::nullopt;
  // True when longitude and latitude are required. The satellite replaces a ground site only for
  // tables and pictures, and practice timings place their own observers. --circumstances always
  // needs a place, even together with --satellite.
  const bool ground = !((a.mode == TMode::Table || a.mode == TMode::Pictures) && a.request.satellite) &&
                      a.mode != TMode::Timings;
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

// Says what was written, unless it went to the standard output.
void Wrote(const std::string& file, const std::string& what) {
  // With "-" the table or the timings themselves go to the standard output, and a message there
  // would end up inside the data.
  if (file != "-") std::cout << "wrote " << what << " to " << platform::ShownText(file) << "\n";
}

int WriteTable(const TArguments& arguments) {
  // Observing, noise, messages and the table's text all take this one rounded request, so what the
  // table says of the site agrees with what its positions were computed from.
  const simulate::Request request = simulate::Rounded(arguments.request);
  std::vector<simulate::SimulatedObservation> observations = simulate::Observe(request);
  // Both refusals return 1 before anything is written, so no file is created or overwritten when
  // there is nothing to put in a table.
  if (observations.empty()) {
    std::cerr << "meridell-simulate: " << (request.satellite ? "the satellite" : "this site")
              << " sees no part of the " << request.transit.year << " transit with "
              << ephemeris::PlanetName(request.transit.planet) << " wholly on the disk"
              << (request.satellite ? "" : " and the Sun above the horizon") << "; no table written\n";
    return 1;
  }
  if (observations.size() == 1) {
    std::cerr << "meridell-simulate: --step " << Compact(request.step_min)
              << " gives one observation, which no track can be drawn through; no table written\n";
    return 1;
  }
  // Only a warning: the whole table is still written and the exit code does not change.
  if (observations.size() > 1000) {
    std::cerr << "meridell-simulate: warning: --step " << Compact(request.step_min) << " gives "
              << observations.size() << " observations; a table is read up to its first 1000\n";
  }
  // Added in place, after the checks on the count and before the text is made. The same seed is
  // passed on each run with the same options.
  simulate::AddNoise(observations, request.noise_sr, request.seed);
  const int code = WriteOutputFile("meridell-simulate", arguments.file, simulate::TableText(request, observations), arguments.force);
  // Reported only after success; otherwise the code of WriteOutputFile goes back unchanged as the
  // program's exit code.
  if (code == 0) Wrote(arguments.file, std::to_string(observations.size()) + " observations");
  return code;
}

int WritePictures(const TArguments& arguments) {
  simulate::PictureRequest request = arguments.pictures;
  // The site, the step and the seed are parsed into the general request, since tables use them
  // too, and are copied here into the picture request, which so far holds only the picture
  // options.
  request.site = simulate::Rounded(arguments.request);
  request.step_min = arguments.request.step_min;
  request.seed = arguments.request.seed;
  std::string error;
  const std::vector<simulate::PictureTruth> truths = simulate::WritePictures(request, arguments.file, arguments.force, error);
  if (truths.empty()) {
    Say("meridell-simulate", error);
    // The exit code hangs on the wording of the error: a text with "sees no part" means the site
    // has nothing to show and gives 1, any other failure gives 3. Rewording that message where it
    // is made would silently change the code.
    return error.find("sees no part") != std::string::npos ? 1 : 3;
  }
  std::cout << "wrote " << truths.size() << " pictures and truth.txt to " << platform::ShownText(arguments.file) << "\n";
  return 0;
}

int WriteTimings(const TArguments& arguments) {
  // Takes only the transit and the seed from the general request. A longitude, latitude or height
  // on the command line has no effect here.
  simulate::TimingRequest request;
  request.transit = arguments.request.transit;
  request.observers = arguments.observers;
  request.noise_s = arguments.timingNoise;
  request.seed = arguments.request.seed;
  const std::string text = simulate::PracticeTimings(request);
  const int code = WriteOutputFile("meridell-simulate", arguments.file, text, arguments.force);
  // Counted from the finished text, because an observer need not see all four contacts and the
  // number of observers does not give it. Two lines are taken off as not being timings: 402 line
  // ends are reported as 400 timings.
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
  // The radii are looked up for the chosen planet, so the contacts of a Mercury transit are not
  // computed with those of Venus.
  const simulate::Circumstances c = simulate::LocalCircumstances(
      r.transit, {r.east_longitude_deg, r.latitude_deg, r.height_m}, ephemeris::RadiiOf(r.transit.planet));
  if (arguments.json) {
    nlohmann::json list = nlohmann::json::array();
    // The array has four entries in any case. A contact that does not happen keeps its number and
    // gets a null "utc", without the altitude fields, so readers must test "utc" before using the
    // rest. The plain json type sorts the keys by name, unlike the ordered one in ListJson.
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
    // The sign is shown as a letter, so the absolute value is printed: -70.5 becomes 70.5000 and
    // W. Zero counts as E and N.
    std::cout << "the " << r.transit.year << " transit of " << ephemeris::PlanetName(r.transit.planet) << " seen from "
              << Fixed(std::fabs(r.east_longitude_deg), 4)
              << "\u00B0 " << (r.east_longitude_deg < 0 ? "W" : "E") << ", " << Fixed(std::fabs(r.latitude_deg), 4)
              << "\u00B0 " << (r.latitude_deg < 0 ? "S" : "N") << ", " << Fixed(r.height_m, 0) << " m (UTC)\n";
    // Prints one contact, with k counted from 0, so that k = 0 is shown as C1. It is a lambda so
    // that the line for the least distance can stand between C2 and C3, where it falls in time.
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
  return 0;
}

// A table time to the whole second, as the list gives it: "2016-05-09T11:12:19Z".
std::string UtcSeconds(const ephemeris::Transit& transit, double t_min) {
  // Rounding comes first because the two characters erased below are cut off, not rounded. A time
  // of 10.9996 minutes is 659.976 s, becomes 660 s and so 11 minutes exactly; without this the
  // seconds would be cut down to 59.
  std::string text = contacts::UtcText(transit, std::round(t_min * 60) / 60);  // ".0" before the Z
  // Takes out the two characters before the last one: "2016-05-09T11:12:19.0Z" loses ".0". This
  // relies on UtcText giving exactly one decimal and a final Z.
  return text.erase(text.size() - 3, 2);
}

// The clock time of a contact in the list's text, "-" after it on the day before the
// transit's date, "+" on the day after.
std::string ClockOf(const ephemeris::GeocentricTransit& t, const std::optional<double>& t_min) {
  // Nine characters, as many as the eight of a clock time and its day mark, so the columns of
  // PrintList stay in line.
  if (!t_min) return "   --    ";
  const std::string utc = UtcSeconds(t.transit, *t_min), date = ephemeris::DateText(t.date);
  // In "2016-05-09T11:12:19Z" the date is the first 10 characters and the clock time the 8 from
  // position 11. Dates written year first with fixed widths sort as text in the order of time, so
  // plain string comparison tells the day before from the day after.
  const std::string day = utc.substr(0, 10);
  return utc.substr(11, 8) + (day < date ? "-" : day > date ? "+" : " ");
}

// Uses the ordered type so that the keys come out in the order written here, planet and date
// first, instead of sorted by name.
nlohmann::ordered_json ListJson(const std::vector<ephemeris::GeocentricTransit>& transits) {
  nlohmann::ordered_json list = nlohmann::ordered_json::array();
  for (const ephemeris::GeocentricTransit& t : transits) {
    nlohmann::ordered_json contacts = nlohmann::ordered_json::array();
    for (int k = 0; k < 4; ++k) {
      const auto& at = t.contacts_min[k];
      // A contact that does not occur keeps its place with a null time, so each transit has four
      // entries and "contact" runs from 1 to 4.
      contacts.push_back({{"contact", k + 1}, {"utc", at ? nlohmann::ordered_json(UtcSeconds(t.transit, *at)) : nullptr}});
    }
    list.push_back({{"planet", ephemeris::PlanetWord(t.transit.planet)},
                    {"date", ephemeris::DateText(t.date)},
                    {"contacts", contacts},
                    {"least",
                     {{"utc", UtcSeconds(t.transit, t.least_min)},
                      {"separation_arcsec", std::round(t.least_separation_arcsec * 100) / 100}}},
                    {"delta_t_s", t.transit.delta_t_s}});
  }
  return {{"transits", list}};
}

int PrintList(const TArguments& arguments) {
  ephemeris::TransitSearch search;
  // Defaults go in only here; ListArguments has already made sure, with the same defaults, that
  // the span does not run backwards.
  search.from_year = arguments.fromYear.value_or(FirstYear);
  search.to_year = arguments.toYear.value_or(LastYear);
  search.planet = arguments.planet;
  const std::vector<ephemeris::GeocentricTransit> transits = ephemeris::FindTransits(search);
  // Leaves before the heading is printed, so the output is JSON alone. A search without result
  // still gives a document, with an empty list of transits.
  if (arguments.json) {
    std::cout << ListJson(transits).dump(2) << "\n";
    return 0;
  }
  std::cout << "transits " << (arguments.planet ? "of " + std::string(ephemeris::PlanetName(*arguments.planet))
                                                : std::string("of Mercury and Venus"))
            << " from " << search.from_year << " to " << search.to_year
            << ", seen from the Earth's centre (true radii)\n"
               "times UTC (UT1 before 1960 and after 2025), - on the day before the date, + on the day after;\n"
               "-- no inner contact (a grazing transit); the least distance of the centres\n"
               "planet   date        C1        C2        least     C3        C4         distance  TT - UT1\n";
  for (const ephemeris::GeocentricTransit& t : transits) {
    char line[160];
    // The widths match the heading above, and each ClockOf text is nine characters wide, so a
    // change to one column has to be made in both places. The least distance stands between C2 and
    // C3, in order of time. The strings that c_str() points into last until the call ends.
    std::snprintf(line, sizeof line, "%-8s %s  %s %s %s %s %s %8.1f\"  %6.2f s\n",
                  std::string(ephemeris::PlanetName(t.transit.planet)).c_str(), ephemeris::DateText(t.date).c_str(),
                  ClockOf(t, t.contacts_min[0]).c_str(), ClockOf(t, t.contacts_min[1]).c_str(),
                  ClockOf(t, t.least_min).c_str(), ClockOf(t, t.contacts_min[2]).c_str(),
                  ClockOf(t, t.contacts_min[3]).c_str(), t.least_separation_arcsec, t.transit.delta_t_s);
    std::cout << line;
  }
  if (transits.empty()) std::cout << "none\n";
  return 0;
}

// What the mode asked for; its exit code.
int Run(const TArguments& arguments) {
  // Each mode returns from inside the switch, and the 2 after it is left for a value outside the
  // enumeration. The modes' own codes become the program's exit code by way of main.
  switch (arguments.mode) {
    case TMode::Table: return WriteTable(arguments);
    case TMode::Timings: return WriteTimings(arguments);
    case TMode::Circumstances: return PrintCircumstances(arguments);
    case TMode::List: return PrintList(arguments);
    case TMode::Pictures: return WritePictures(arguments);
  }
  return 2;
}

}  // namespace

int main(int argc, char* argv[]) {
  IgnoreFileSizeSignal();
  // Asked before Parse, which has no --version among its options and would refuse it as unknown.
  if (AsksForVersion(argc, argv)) return PrintVersion("meridell-simulate");
  std::string error;
  const std::optional<TArguments> arguments = Parse(argc, argv, error);
  // Help counts as success and goes to the standard output with code 0. It has to be tested before
  // Run, because Parse returns on --help without having checked the rest, so these arguments may
  // lack a file or a place.
  if (arguments && arguments->help) {
    std::cout << Usage;
    return WithStandardOutput("meridell-simulate", 0);
  }
  if (!arguments) return WrongUsage("meridell-simulate", error, Usage);
  // Run has finished by the time WithStandardOutput is called, so that call gets the mode's exit
  // code after everything has been printed.
  return WithStandardOutput("meridell-simulate", Run(*arguments));
}
