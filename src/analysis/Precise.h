// The run's sites handed to the joint parallax fit over the ephemeris.
#pragma once

#include <set>
#include <string>

#include "contacts/ContactFit.h"
#include "analysis/Tables.h"
#include "fit/JointFit.h"

// How the joint fit of positions and the fit of contact timings are made, as the command line
// asks: refraction, lowest altitude, freed terms, the reference, misreadings, the radii.
struct TFitOptions {
  fit::Options Joint;
  contacts::Options Contacts;
  std::set<std::string> Given;  // the options the command line named
};
extern TFitOptions FitOptions;

// These options on a command line, shared by the programs.
enum class TOptionRead { NotOurs, Read, Bad };
// Reads the option at argv[i] into `options`, with its value (i then moves on to it); Bad, with
// `error` naming the option and why, for a value it cannot take.
TOptionRead ReadFitOption(int argc, char* argv[], int& i, TFitOptions& options, std::string& error);
// Their lines in a program's usage.
extern const char* const FitOptionsUsage;
// Why the options given cannot be taken for contact timings (those of position tables that
// timings have nothing for), or for position tables; empty where they can.
std::string OptionsNotForTimings(const TFitOptions& options);
std::string OptionsNotForTables(const TFitOptions& options);

// Site s of the run as the fit takes it: its place and its measured positions (points with
// x or y exactly 0 count as not measured, as on the site page).
fit::Site FitSite(int siteIndex);
// A site's place and air as the fit takes them, without its observations.
fit::Site FitPlace(const TTeilnehmer& site);

// The joint fit of sites 1 to SiteCount of the transit in force.
fit::Result JointEstimate();
