/*
 * Merges two independent parallax estimates into one mean weighted by 1 / sigma^2, and derives the
 * astronomical unit from it. Failed inputs are turned away first, the positions' failure before
 * the timings', with ok left false and the reason filled in.
 */
#include "contacts/Combined.h"

#include <cmath>

namespace contacts {

Combined CombineParallax(const fit::Result& positions, const Result& timings) {
  Combined c;
  if (!positions.ok) {
    c.reason = "the joint fit of positions gives no estimate: " + positions.reason;
    return c;
  }
  if (!timings.ok) {
    c.reason = "the contact timings give no estimate: " + timings.reason;
    return c;
  }
  // Written as !(x > 0) so that a NaN error is refused along with zero, which would divide by zero
  // below.
  if (!(positions.sigma_arcsec > 0) || !(timings.sigma_arcsec > 0)) {
    c.reason = "an estimate without an error cannot be weighed";
    return c;
  }
  // Each fit's reduced normal equation for the parallax, in units of its own error.
  const double from_positions = 1 / (positions.sigma_arcsec * positions.sigma_arcsec);
  const double from_timings = 1 / (timings.sigma_arcsec * timings.sigma_arcsec);
  // Errors of 0.03 and 0.04 give 1111 + 625 = 1736: weights 0.64 and 0.36, combined error 0.024.
  const double information = from_positions + from_timings;
  c.ok = true;
  c.positions = {positions.parallax_arcsec, positions.sigma_arcsec, from_positions / information};
  c.timings = {timings.parallax_arcsec, timings.sigma_arcsec, from_timings / information};
  c.parallax_arcsec = c.positions.weight * positions.parallax_arcsec + c.timings.weight * timings.parallax_arcsec;
  c.sigma_arcsec = 1 / std::sqrt(information);
  c.au_km = AuKm(c.parallax_arcsec);
  c.au_sigma_km = AuSigmaKm(c.parallax_arcsec, c.sigma_arcsec);
  c.difference_sigmas = (positions.parallax_arcsec - timings.parallax_arcsec) /
                        std::hypot(positions.sigma_arcsec, timings.sigma_arcsec);
  c.sigma_meaningful = positions.sigma_meaningful;
  return c;
}

}  // namespace contacts
