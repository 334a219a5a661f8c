// The run's sites handed to the joint parallax fit over the ephemeris.
#pragma once

#include <string>

#include "fit/JointFit.h"

// How the joint fit is made: refraction, lowest altitude, freed terms, the reference and
// misreadings, as the command line asks.
extern fit::Options JointOptions;

// The joint fit's options on a command line, shared by the programs.
enum class TOptionRead { NotOurs, Read, Bad };
// Reads the option at argv[i] into `options`, with its value (i then moves on to it); Bad, with
// `error` naming the option and why, for a value it cannot take.
TOptionRead ReadJointOption(int argc, char* argv[], int& i, fit::Options& options, std::string& error);
// True for those of them that take a value.
bool JointOptionTakesValue(const std::string& option);
// Their lines in a program's usage.
extern const char* const JointOptionsUsage;

// The transit a table belongs to, by the sign of its line fit's y at time 0 (as the set-up
// is chosen): true for 2012.
bool TableIs2012(int siteIndex);
ephemeris::Transit TransitOf(bool is2012);

// Site s of the run as the fit takes it: its place and its measured positions (points with
// x or y exactly 0 count as not measured, as on the site page).
fit::Site FitSite(int siteIndex);

// The joint fit of sites 1 to SiteCount of the transit in force.
fit::Result JointEstimate();
