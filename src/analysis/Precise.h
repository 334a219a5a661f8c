// The run's sites handed to the joint parallax fit over the ephemeris.
#pragma once

#include <string>

#include "fit/JointFit.h"

// The transit a table belongs to, by the sign of its line fit's y at time 0 (as the set-up
// is chosen): true for 2012.
bool TableIs2012(int siteIndex);
ephemeris::Transit TransitOf(bool is2012);

// Site s of the run as the fit takes it: its place and its measured positions (points with
// x or y exactly 0 count as not measured, as on the site page).
fit::Site FitSite(int siteIndex);

// The joint fit of sites 1 to SiteCount of the transit in force.
fit::Result JointEstimate();
