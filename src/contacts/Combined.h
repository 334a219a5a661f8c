// One solar parallax from both kinds of measurement of one transit: the positions on the disk
// (the joint fit, fit/JointFit.h) and the observers' contact timings (contacts/ContactFit.h).
//
// The two systems share one unknown, the parallax; each keeps its other unknowns to itself:
// - the joint fit's correction of Venus's track is the track as the reference site's instrument
//   measured it: its turn and scale, which no term frees, go into the correction (a turn of 0.1
//   degrees moves Venus's place by 1" at 0.6 solar radii from the Sun's centre), while the
//   contacts need the sky's own track, which the ephemeris holds to 0.02" and which the timing
//   fit frees only where the timings determine it better. Sharing it would carry the reference
//   instrument's frame into every contact, fifty times the ephemeris's error;
// - the sites' frames and clocks are the positions', each contact's offset (what the eye calls
//   contact) the timings'.
// Stacking both systems, each datum weighted by its own error (a position by the scatter about
// the joint fit, a timing by its stated error times the scatter about the timing fit), and
// eliminating each system's own unknowns leaves one normal equation for the parallax: the sum of
// the two fits' reduced equations, 1 / sigma^2 each. The estimate is the two estimates' mean
// weighted so, its error 1 / sqrt of the summed weights. Over the few hundredths of an arcsecond
// between the two estimates both models are as good as linear in the parallax (a site stands
// sin P au off the Earth's centre; a contact moves by that displacement over the rate of
// approach), so solving the stacked system again at the combined value would move it by far
// less than its error.
//
// What each fit left out (misread rows, far-off timings) and which terms auto freed stay as the
// fit decided: a term auto left fixed moves the combined estimate, in its own error, by at most
// what it moved the positions' (the positions' share of the weight is at most 1).
#pragma once

#include <string>

#include "contacts/ContactFit.h"
#include "fit/JointFit.h"

namespace contacts {

// One fit's part in the combined estimate.
struct CombinedPart {
  double parallax_arcsec = 0, sigma_arcsec = 0;
  double weight = 0;  // its share of the combined 1 / sigma^2, 0 to 1
};

struct Combined {
  bool ok = false;
  std::string reason;  // why there is none, when not ok
  double parallax_arcsec = 0, sigma_arcsec = 0;
  double au_km = 0, au_sigma_km = 0;
  CombinedPart positions, timings;
  // The positions' estimate less the timings', over the error of that difference: how well the
  // two agree.
  double difference_sigmas = 0;
  // False when the positions' error is only their tables' rounding (noise-free tables): the
  // combined error then says nothing either.
  bool sigma_meaningful = true;
};

// The combined estimate of the joint fit of positions and the fit of contact timings of the same
// transit; none, with the reason, where either gives no estimate.
Combined CombineParallax(const fit::Result& positions, const Result& timings);

}  // namespace contacts
