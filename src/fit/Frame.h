// How a site's measured track stands against the one the ephemeris gives that site: whether its
// frame is mirrored or turned. Judged from the direction of motion and from the side of the
// Sun's centre that the track passes on; neither moves with a clock that is off, a scale that
// is off, or the parallax.
#pragma once

#include "ephemeris/Ephemeris.h"
#include "fit/JointFit.h"

namespace fit {

enum class FrameFault { None, MirroredX, MirroredY, Turned };

struct FrameJudgement {
  // False where the rows cannot tell: fewer than three, a track too short or too scattered for
  // its direction to be known to a few degrees.
  bool judged = false;
  FrameFault fault = FrameFault::None;
  // The measured direction of motion against the ephemeris's (after undoing a mirror), degrees
  // toward growing position angle, in (-180, 180], and its error from the rows' scatter.
  double turn_deg = 0;
  double turn_sigma_deg = 0;
};

// A frame turned by more than this is refused: it is no small misalignment of a telescope.
inline constexpr double MaxFrameTurnDeg = 10;

// The site's rows against the airless view from its place (the satellite's from each row's).
FrameJudgement JudgeFrame(const ephemeris::Transit& transit, const Site& site);

}  // namespace fit
