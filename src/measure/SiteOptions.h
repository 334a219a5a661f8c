// The options that say where pictures were taken and how they lie, as meridell-measure and
// meridell read them from a command line: the site line, the air, the camera's clock and
// the orientation.
#pragma once

#include <string>

#include "measure/Measure.h"

namespace measure {

struct SiteOptions {
  SiteOptions() { settings.site.place1.clear(); }  // no place unless one is given
  Settings settings;
  bool longitude = false, latitude = false;  // given
  bool name = false;  // --name given
  bool north = false;
  // The site is known: --longitude and --latitude, or --satellite.
  bool SiteGiven() const { return settings.site.satellite || (longitude && latitude); }
};

enum class SiteOptionRead { NotOurs, Read, Bad };

// Reads the option at argv[i] (with its values; i then moves on to the last of them);
// Bad, with `error` naming the option and why, for a value it cannot take.
SiteOptionRead ReadSiteOption(int argc, char* argv[], int& i, SiteOptions& options, std::string& error);

// What the options say together: false, with `error`, where two of them contradict each other.
bool CheckSiteOptions(SiteOptions& options, std::string& error);

// Their lines in a program's usage.
extern const char* const SiteOptionsUsage;

}  // namespace measure
