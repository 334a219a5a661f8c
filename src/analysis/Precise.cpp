/*
 * Turns command-line words into settings for the joint fit of position tables and for the fit of
 * contact timings, and turns the loaded site tables into the joint fit's input. ReadFitOption
 * takes one option at a time, stores its value and notes its spelling in Given, which the two
 * OptionsNotFor checks consult later to refuse options that do not suit the kind of table.
 * JointEstimate builds one fit::Site per table through FitSite and FitPlace and passes them on
 * with the global FitOptions, so the options must be read and the tables loaded before it runs.
 */
#include "analysis/Precise.h"

#include <charconv>
#include <cmath>
#include <optional>

#include "analysis/Sites.h"

TFitOptions FitOptions;

// The defaults are written out by hand here, so a default changed in the option structures has to
// be changed in this text too.
const char* const FitOptionsUsage =
    "  --no-refraction      the positions hold no refraction (computed or corrected\n"
    "                       tables); contact timings never do: the air moves no contact\n"
    "  --min-altitude DEG   rows with the Sun's centre lower are left out of the joint fit\n"
    "                       (default 10, or 0 with --no-refraction)\n"
    "  --free TERMS         each site's own frame and clock estimated in the joint fit: none\n"
    "                       (default), auto, or a comma list of rotation, scale, clock; for\n"
    "                       every table but the reference\n"
    "  --reference N        the table whose frame and clock are taken as true (default the\n"
    "                       satellite, else table 1)\n"
    "  --keep-outliers      no misread rows (or far-off timings) are looked for and left out\n"
    "  --sun-radius-km KM   the Sun's radius for contact timings (default 695700)\n"
    "  --venus-radius-km KM Venus's radius for contact timings (default 6051.8)\n"
    "  --mercury-radius-km KM  Mercury's radius for contact timings (default 2439.7)\n"
    "  --model MODEL        the fit of contact timings: auto (default), network (the parallax,\n"
    "                       each contact's offset and the planet's track), or delisle (the track\n"
    "                       from the ephemeris; auto takes it where the timings are too few)\n"
    "  --utc-offset H       the contact timings' clock: UTC plus H hours (such as 2 for\n"
    "                       summer time in central Europe; default 0)\n"
    "  --delta-t S          TT - UT1 in seconds for contact timings (default the transit's own)\n"
    "  (contact timings take --min-altitude, the Sun at the model's contact, default the\n"
    "  horizon, and --keep-outliers; --free and --reference are for position tables)\n";

namespace {

bool WholeNumber(const std::string& text, int& value) {
  // from_chars stops at the first character that does not fit, so the end pointer must be checked
  // as well: "3.5" reads 3 and stops at the dot, which is refused. Empty text fails through the
  // error code.
  const auto result = std::from_chars(text.data(), text.data() + text.size(), value);
  return result.ec == std::errc() && result.ptr == text.data() + text.size();
}

}  // namespace

namespace {

bool TakesValue(const std::string& option) {
  // Each name here needs its own branch in ReadFitOption. One without a branch would fall through
  // to the last else there and be read as a table number.
  return option == "--min-altitude" || option == "--free" || option == "--reference" ||
         option == "--sun-radius-km" || option == "--venus-radius-km" || option == "--mercury-radius-km" ||
         option == "--model" || option == "--utc-offset" || option == "--delta-t";
}

// A radius in km within `lowest` to `highest`, into `radius`.
template <typename TRadius>
bool ReadRadius(const std::string& option, const std::string& value, double lowest, double highest, TRadius& radius,
                std::string& error) {
  double km = 0;
  // Written as a negated range test so that NaN, which fails every comparison, is refused too.
  // Both ends are allowed, and a refused value leaves `radius` as it was.
  if (!ParseNumber(value, km) || !(km >= lowest && km <= highest)) {
    error = option + " " + value + ": must be a radius in km from " + CompactNumber(lowest) + " to " +
            CompactNumber(highest);
    return false;
  }
  radius = km;
  return true;
}

std::optional<contacts::Model> ContactModelNamed(const std::string& name) {
  if (name == "auto") return contacts::Model::Auto;
  if (name == "network") return contacts::Model::Network;
  if (name == "delisle") return contacts::Model::Delisle;
  return std::nullopt;
}

}  // namespace

// On return `i` stands on the last word consumed: with "--min-altitude" at 3 and "5" at 4 it comes
// back as 4. For NotOurs neither `i` nor the options change.
TOptionRead ReadFitOption(int argc, char* argv[], int& i, TFitOptions& fitOptions, std::string& error) {
  fit::Options& options = fitOptions.Joint;
  const std::string option = argv[i];
  // Noted before the value is checked; words that are not fit options never enter the set.
  if (option == "--no-refraction" || option == "--keep-outliers" || TakesValue(option)) fitOptions.Given.insert(option);
  if (option == "--no-refraction") {
    options.refraction = false;
    return TOptionRead::Read;
  }
  if (option == "--keep-outliers") {
    // The switch is held once for each fit, so both copies are set; otherwise one fit would keep
    // its default.
    options.reject_outliers = false;
    fitOptions.Contacts.reject_outliers = false;
    return TOptionRead::Read;
  }
  if (!TakesValue(option)) return TOptionRead::NotOurs;
  if (i + 1 >= argc) {
    error = option + ": a value is missing";
    return TOptionRead::Bad;
  }
  // The next word is taken as the value even when it begins with a dash, which lets negative
  // numbers such as -1 through.
  const std::string value = argv[++i];
  if (option == "--min-altitude") {
    double degrees = 0;
    if (!ParseNumber(value, degrees) || !(degrees >= -1 && degrees < 90)) {
      error = option + " " + value + ": must be a number of degrees from -1 to below 90";
      return TOptionRead::Bad;
    }
    options.min_altitude_deg = degrees;
    fitOptions.Contacts.min_altitude_deg = degrees;
  } else if (option == "--free") {
    if (!fit::ParseTerms(value, options.free, options.auto_terms)) {
      error = option + " " + value + ": must be none, auto, or a comma list of rotation, scale, clock";
      return TOptionRead::Bad;
    }
  } else if (option == "--sun-radius-km") {
    if (!ReadRadius(option, value, 600000, 800000, fitOptions.Contacts.sun_radius_km, error)) return TOptionRead::Bad;
  } else if (option == "--venus-radius-km") {
    if (!ReadRadius(option, value, 5000, 7000, fitOptions.Contacts.venus_radius_km, error)) return TOptionRead::Bad;
  } else if (option == "--mercury-radius-km") {
    if (!ReadRadius(option, value, 2000, 3000, fitOptions.Contacts.mercury_radius_km, error)) return TOptionRead::Bad;
  } else if (option == "--delta-t") {
    double seconds = 0;
    if (!ParseNumber(value, seconds) || !(std::fabs(seconds) <= 3600)) {
      error = option + " " + value + ": must be a number of seconds from -3600 to 3600";
      return TOptionRead::Bad;
    }
    fitOptions.Contacts.delta_t_s = seconds;
  } else if (option == "--model") {
    const std::optional<contacts::Model> model = ContactModelNamed(value);
    if (!model) {
      error = option + " " + value + ": must be auto, network or delisle";
      return TOptionRead::Bad;
    }
    fitOptions.Contacts.model = *model;
  } else if (option == "--utc-offset") {
    double hours = 0;
    if (!ParseNumber(value, hours) || !(hours >= -14 && hours <= 14)) {
      error = option + " " + value + ": must be a number of hours from -14 to 14";
      return TOptionRead::Bad;
    }
    fitOptions.Contacts.utc_offset_h = hours;
  } else {
    // Only --reference is left at this point. Users count tables from 1 while the fit's list
    // counts from 0, so table 3 is stored as 2, matching the order in which JointEstimate adds the
    // sites.
    int table = 0;
    if (!WholeNumber(value, table) || table < 1) {
      error = option + " " + value + ": must be a table's number, from 1";
      return TOptionRead::Bad;
    }
    options.reference = table - 1;
  }
  return TOptionRead::Read;
}

// Goes by what was typed, not by the resulting values, so "--free none" is reported although it
// equals the default. Only the first unsuitable option is named.
std::string OptionsNotForTimings(const TFitOptions& options) {
  if (options.Given.count("--free"))
    return "--free: contact timings have no frame, scale or clock of a site to free (the terms of position "
           "tables); each timing's own error is its sigma_s";
  if (options.Given.count("--reference"))
    return "--reference: contact timings have no frame or clock terms that a reference table would fix";
  return "";
}

std::string OptionsNotForTables(const TFitOptions& options) {
  if (options.Given.count("--delta-t"))
    return "--delta-t: position tables take the transit's own TT - UT1; the option is for contact timings";
  return "";
}

// Copies the place and the air only; the observations stay empty for the caller to fill. Angles
// are passed on in radians.
fit::Site FitPlace(const TTeilnehmer& site) {
  fit::Site result;
  result.name = site.Name;
  result.satellite = site.IsSatellite;
  result.east_longitude_rad = site.Longitude;
  result.latitude_rad = site.Latitude;
  result.height_m = site.Height;
  result.temperature_c = site.TemperatureC;
  result.pressure_hpa = site.PressureHpa;
  return result;
}

fit::Site FitSite(int s) {
  const TTeilnehmer& site = Sites[s];
  fit::Site result = FitPlace(site);
  for (int i = 1; i <= site.Count; ++i) {
    // A product of 0 means X or Y is exactly 0, and such a row is left out of the fit.
    if (ObsX[s][i] * ObsY[s][i] == 0) continue;
    // The last field is the row's line in the table. It is derived from i, not from the number of
    // rows kept, so skipped rows still count: row 4 is always FirstObservationLine + 3.
    result.observations.push_back(fit::Observation{ObsTime[s][i], ObsX[s][i], ObsY[s][i], ObsSatRA[s][i],
                                                   ObsSatDec[s][i], ObsSatDist[s][i], FirstObservationLine + i - 1});
  }
  return result;
}

// The list is built anew at each call, with table s at index s - 1, the numbering that the stored
// reference relies on.
fit::Result JointEstimate() {
  std::vector<fit::Site> sites;
  for (int s = 1; s <= SiteCount; ++s) sites.push_back(FitSite(s));
  return fit::FitParallax(RunTransit.Transit, sites, FitOptions.Joint);
}
