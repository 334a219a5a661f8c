// How good an estimate of the solar parallax is: its distance from the adopted value in its own
// errors, and the astronomical unit to the digits its error allows. For the joint fit's and the
// contact timings' pages, the report and its JSON.
#pragma once

#include <optional>
#include <string>
#include <vector>

#include "contacts/ContactFit.h"
#include "ephemeris/Ephemeris.h"
#include "fit/JointFit.h"

// The adopted values: the astronomical unit (IAU 2012) and the solar parallax of the IAU's
// system of constants, which goes with it and an equatorial radius of 6378.1366 km (WGS84's
// 6378.137 km gives 8.7941438", the same to a ten-millionth).
inline constexpr double KnownAuKm = 149597870.7;
inline constexpr double KnownParallax = 8.794143;  // arcsec

// An estimate as it compares with the known value: (estimate - known) / sigma where its error
// means something, none for noise-free computed tables.
struct TVerdict {
  std::optional<double> Sigmas;
  std::string Line;  // "1.3 sigma from the known value (8.794143", 149 597 870.7 km)"
};
// `what` names the data in the line for noise-free ones: "tables" or "timings".
TVerdict VerdictOf(double parallax_arcsec, double sigma_arcsec, bool meaningful, const char* what);
TVerdict VerdictOf(const contacts::Result& result);
TVerdict JointVerdict(const fit::Result& joint);

// Whether a fit of contact timings has an error that says anything: not where the residuals
// are only the files' rounding of the times (computed timings) and the scatter gave the error.
bool ContactErrorMeaningful(const contacts::Result& result);

// "astronomical unit = 149 770 000 km ± 260 000 km": the value rounded where its error, to two
// significant digits, ends.
std::string AuText(double au_km, double sigma_km);
// The same for the astronomical unit that a parallax and its error give.
std::string AuTextOf(double parallax_arcsec, double sigma_arcsec);

// For each site of a joint fit, what its residuals show that the fit kept fixed: a frame or
// clock term that a fit with `--free auto` keeps because the residuals need it (its F-test),
// as "frame turned? try --free auto (it finds rotation 0.43° ± 0.11°)"; empty where nothing,
// and for every site where the fit freed terms by auto or its error means nothing. Makes
// that fit once more, with auto.
std::vector<std::string> FrameClockHints(const ephemeris::Transit& transit, const std::vector<fit::Site>& sites,
                                         const fit::Options& options, const fit::Result& joint);
