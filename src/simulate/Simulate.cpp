/*
 * Computes what an observer would record during a transit and writes it as a tab-separated table.
 * Observe narrows the day to a window around the transit, walks through it in whole multiples of
 * the step, and keeps the moments at which the planet is wholly on the disk and, from the ground,
 * the Sun is up. AddNoise then shifts those positions in place, and TableText fits straight lines
 * to them and formats the result. Noise has to go in before TableText, because the fits and
 * residuals are taken from the list as it stands.
 */
#include "simulate/Simulate.h"

#include <algorithm>
#include <cmath>
#include <cstdio>
#include <numbers>
#include <random>

#include "ephemeris/Planets.h"
#include "ephemeris/Refraction.h"
#include "ephemeris/Topocentric.h"
#include "ephemeris/Transits.h"

namespace simulate {

namespace {

using std::numbers::pi;
constexpr double Deg = pi / 180;
constexpr double SearchMin = 720;  // half a day either side of time 0
using ephemeris::SiderealRadPerMin;

// Four decimals, halves away from zero: 12.34567 becomes 12.3457.
double Round4(double value) { return std::round(value * 1e4) / 1e4; }

// Table time (minutes) and right ascension (true equator of date) of the satellite's
// ascending node on the day of time 0.
struct Node {
  double t_min, ra_rad;
};
// The right ascension on a place's meridian is Greenwich's sidereal time plus the east longitude,
// here taken at the moment of the crossing. With time 0 at 8 h and a crossing at 1.25 h, t is
// (1.25 - 8) * 60 = -405 minutes. The sum may exceed a full turn, which does no harm since only
// its sine and cosine are used.
Node NodeOf(const ephemeris::Transit& transit, const SatelliteOrbit& orbit) {
  const double t = (orbit.node_utc_h - transit.hour_utc) * 60;
  return {t, ephemeris::EpochAt(transit, t).gast_rad + orbit.node_longitude_deg * Deg};
}

// The satellite's place and motion at a table time, true equator and equinox of date.
ephemeris::ObserverTod SatelliteAt(double t_min, const SatelliteOrbit& orbit, const Node& node) {
  const double node_ra = node.ra_rad;
  // Zero at the node and growing at the Earth's own turning rate, which keeps the orbit over one
  // longitude.
  const double u = SiderealRadPerMin * (t_min - node.t_min);  // argument of latitude
  const double ci = std::cos(orbit.inclination_deg * Deg), si = std::sin(orbit.inclination_deg * Deg);
  const double co = std::cos(node_ra), so = std::sin(node_ra), cu = std::cos(u), su = std::sin(u);
  const double rate = orbit.radius_re * SiderealRadPerMin * 1440;  // Earth radii per day
  ephemeris::ObserverTod satellite;
  // The point (cos u, sin u) of the orbit's plane is tilted by the inclination about the line of
  // nodes, then turned about the pole to the node's right ascension. At u = 0 this leaves (co, so,
  // 0) times the radius, a point on the equator.
  satellite.position_re = {orbit.radius_re * (co * cu - so * su * ci),
                           orbit.radius_re * (so * cu + co * su * ci), orbit.radius_re * su * si};
  // The derivative of the position with respect to u, times the rate; at u = 0 its last component
  // is rate * si, northward for a positive inclination. A change to the position formula has to be
  // repeated here.
  satellite.velocity_re_d = {rate * (-co * su - so * cu * ci), rate * (-so * su + co * cu * ci),
                             rate * cu * si};
  return satellite;
}

bool SunUp(const Request& request, const ephemeris::Vec3& sun, double gast_rad) {
  return ephemeris::AltitudeRad(sun, request.east_longitude_deg * Deg, request.latitude_deg * Deg,
                                gast_rad) > 0;
}

// The planet's apparent radius as a table states it: at time 0, to a tenth of an arcsecond
// (Venus's 28.9 in 2004 and 2012).
double PlanetRadiusArcsec(const ephemeris::Transit& transit) {
  // The distance goes from astronomical units to metres and the radius from kilometres to metres,
  // so that the ratio under the arcsine has no unit.
  const double distance_m = ephemeris::Norm(ephemeris::GeometryAt(transit, 0).venus_tod_au) * ephemeris::AuM;
  const double radius = std::asin(ephemeris::PlanetRadiusKm(transit.planet) * 1000 / distance_m);
  return std::round(radius * ephemeris::ArcsecPerRadian * 10) / 10;
}

// Wholly on the disk: the Sun's radius (945.6 arcsec, the tables' unit) less the planet's.
double InnerContactRad(const ephemeris::Transit& transit) {
  // For a planet of 28.9 arcsec this is 945.6 - 28.9 = 916.7 arcsec, about 0.00444 rad. It is the
  // largest separation of the two centres that Observe accepts.
  return (945.6 - PlanetRadiusArcsec(transit)) / ephemeris::ArcsecPerRadian;
}

// Table times between which the planet can be on the disk for any observer: a coarse scan of
// the geocentric separation, widened by the largest parallax shift (the satellite's, 150").
struct Span {
  // A span whose start lies after its end is empty, and a loop over it does not run.
  double from = 0, to = -1;
};
Span NearTransit(const ephemeris::Transit& transit, double inner_contact_rad) {
  constexpr double Step = 60;  // minutes; the planet moves 4' to 6' against the Sun meanwhile
  // Twice the largest parallax shift, so the coarse scan lets through more than Observe will keep;
  // the exact test is made there for each step.
  constexpr double Margin = 300 / ephemeris::ArcsecPerRadian;
  // Starts inside out, so the first time found sets both ends. If none is found the span stays 720
  // to -720, and Observe returns an empty list.
  Span span{SearchMin, -SearchMin};
  for (double t = -SearchMin; t <= SearchMin; t += Step) {
    const ephemeris::Geometry g = ephemeris::GeometryAt(transit, t);
    const double cosine = ephemeris::Dot(g.sun_tod_au, g.venus_tod_au) /
                          (ephemeris::Norm(g.sun_tod_au) * ephemeris::Norm(g.venus_tod_au));
    // Rounding can lift the cosine a hair above 1 when the centres nearly coincide, and acos would
    // then give NaN.
    if (std::acos(std::min(cosine, 1.0)) > inner_contact_rad + Margin) continue;
    // One step is added on each side because the planet may come within reach between two scan
    // times. If -180 to 180 qualify, the span is -240 to 240; at the edge of the search it can
    // reach 780 minutes from time 0.
    span.from = std::min(span.from, t - Step);
    span.to = std::max(span.to, t + Step);
  }
  return span;
}

}  // namespace

// Works out the node afresh on each call; Observe does that once before its loop and uses the
// other overload.
ephemeris::ObserverTod SatelliteAt(const ephemeris::Transit& transit, double t_min) {
  return SatelliteAt(t_min, Sdo, NodeOf(transit, Sdo));
}

// SiteLine prints four decimals, so rounding before Observe makes the positions belong to exactly
// the coordinates that the table states.
Request Rounded(Request request) {
  request.east_longitude_deg = Round4(request.east_longitude_deg);
  request.latitude_deg = Round4(request.latitude_deg);
  return request;
}

std::vector<SimulatedObservation> Observe(const Request& request) {
  std::vector<SimulatedObservation> observations;
  // Written as a negation so that NaN is turned away along with zero and negative steps; the step
  // is a divisor below.
  if (!(request.step_min > 0)) return observations;
  const double inner_contact_rad = InnerContactRad(request.transit);
  const Span span = NearTransit(request.transit, inner_contact_rad);
  const Node node = NodeOf(request.transit, Sdo);
  // Counting in whole steps keeps every time an exact multiple and stops rounding errors from
  // adding up. A span of -240 to 240 with a step of 7 gives k from -34 to 34, that is -238 to 238
  // minutes.
  const int first = static_cast<int>(std::ceil(span.from / request.step_min));
  const int last = static_cast<int>(std::floor(span.to / request.step_min));
  // Stays empty for the satellite and for a request without refraction; ViewFrom is handed it
  // either way.
  std::optional<ephemeris::Atmosphere> air;
  if (request.refraction && !request.satellite)
    air = ephemeris::AtmosphereAt(request.height_m, request.temperature_c, request.pressure_hpa);
  for (int k = first; k <= last; ++k) {
    const double t = k * request.step_min;
    // The sky, the satellite and the Sun's altitude are all taken at this moment, while the row
    // carries t. A clock 60 s fast that reads t = 100 shows the sky of t = 99.
    const double seen = t - request.clock_s / 60;  // what a clock that fast writes at t
    const ephemeris::Epoch epoch = ephemeris::EpochAt(request.transit, seen);
    const ephemeris::ObserverTod observer =
        request.satellite
            ? SatelliteAt(seen, Sdo, node)
            : ephemeris::GroundObserver(request.east_longitude_deg * Deg, request.latitude_deg * Deg,
                                        request.height_m, epoch.gast_rad);
    const ephemeris::TopocentricView view = ephemeris::ViewFrom(epoch, observer, air);
    // This test sees the position before rotation and scale are applied, so those two settings
    // never change which rows are kept.
    if (view.separation_rad > inner_contact_rad) continue;
    if (!request.satellite && !SunUp(request, view.sun_tod, epoch.gast_rad)) continue;
    SimulatedObservation o;
    o.t_min = t;
    const double turn = request.rotation_deg * Deg;
    // With x west and y north, a positive angle turns north toward east: (0, 0.6) turned by 10
    // degrees becomes about (-0.104, 0.591).
    o.x_sr = request.scale * (std::cos(turn) * view.x_sr - std::sin(turn) * view.y_sr);
    o.y_sr = request.scale * (std::sin(turn) * view.x_sr + std::cos(turn) * view.y_sr);
    if (request.satellite) {
      const ephemeris::Vec3& p = observer.position_re;
      o.sat_dist_re = ephemeris::Norm(p);
      o.sat_ra_deg = std::atan2(p[1], p[0]) / Deg;
      // atan2 answers from -180 to 180, while the table wants 0 to 360: -102 becomes 258.
      if (o.sat_ra_deg < 0) o.sat_ra_deg += 360;
      o.sat_dec_deg = std::asin(p[2] / o.sat_dist_re) / Deg;
    }
    observations.push_back(o);
  }
  return observations;
}

void AddNoise(std::vector<SimulatedObservation>& observations, double sigma_sr, std::uint64_t seed) {
  // Zero means no noise, and the distribution requires a positive width.
  if (!(sigma_sr > 0)) return;
  std::mt19937_64 generator(seed);
  std::normal_distribution<double> noise(0, sigma_sr);
  for (SimulatedObservation& o : observations) {
    // One generator serves both coordinates, x before y, row by row. Changing this order would
    // give different tables for the same seed.
    o.x_sr += noise(generator);
    o.y_sr += noise(generator);
  }
}

namespace {

struct Line {
  double slope = 0, intercept = 0, rms = 0;
  double At(double t) const { return slope * t + intercept; }
};

// Least-squares straight line through (t, v).
template <typename Value>
Line FitLine(const std::vector<SimulatedObservation>& observations, Value value) {
  // For t = 0, 10, 20 and v = 1, 2, 3 the sums are 30, 6, 500 and 80, so d = 3 * 500 - 900 = 600,
  // the slope (240 - 180) / 600 = 0.1 and the intercept (6 - 3) / 3 = 1.
  double st = 0, sv = 0, stt = 0, stv = 0;
  // The list must not be empty, since the intercept and the rms divide by this count.
  const double n = static_cast<double>(observations.size());
  for (const SimulatedObservation& o : observations) {
    st += o.t_min;
    sv += value(o);
    stt += o.t_min * o.t_min;
    stv += o.t_min * value(o);
  }
  Line line;
  const double d = n * stt - st * st;
  // d is zero when all times are equal, as with a single row; the line is then level at the mean
  // value.
  line.slope = d != 0 ? (n * stv - st * sv) / d : 0;
  line.intercept = (sv - line.slope * st) / n;
  double squares = 0;
  for (const SimulatedObservation& o : observations) squares += std::pow(value(o) - line.At(o.t_min), 2);
  line.rms = std::sqrt(squares / n);
  return line;
}

std::string Format(const char* format, double value) {
  // The format must take exactly one double; snprintf would cut text longer than 63 characters.
  char buffer[64];
  std::snprintf(buffer, sizeof buffer, format, value);
  return buffer;
}

// A table time as the tables write it: whole minutes without a fraction.
std::string Minutes(double t) { return Format("%.10g", t); }

const char* MonthName(int month) {
  static const char* const names[] = {"January", "February", "March",     "April",   "May",      "June",
                                      "July",    "August",   "September", "October", "November", "December"};
  return month >= 1 && month <= 12 ? names[month - 1] : "";
}

// The transit as line 1 names it: month and year for the two transits the template was made
// for, the day too for any other.
std::string Title(const ephemeris::Transit& transit) {
  const std::string month = MonthName(transit.month), year = std::to_string(transit.year);
  if (transit.planet == ephemeris::Planet::Venus && (transit.year == 2004 || transit.year == 2012))
    return "Transit of Venus " + month + " " + year;
  return "Transit of " + std::string(ephemeris::PlanetName(transit.planet)) + " " + month + " " +
         std::to_string(transit.day) + " " + year;
}

std::string SiteLine(const Request& r) {
  if (r.satellite) {
    return "site:\tSDO\tplace:\tSolar Dynamics Observatory\tgeosynchronous orbit\t" +
           Format("%.4f", std::fabs(Sdo.node_longitude_deg)) +
           (Sdo.node_longitude_deg < 0 ? "\tw" : "\te") + "\t0.0000\tn\tgeosynchronous\t";
  }
  std::string line = "site:\t" + r.name + "\tplace:\t" + r.place1 + "\t" + r.place2 + "\t" +
                     Format("%.4f", std::fabs(r.east_longitude_deg)) + (r.east_longitude_deg < 0 ? "\tw\t" : "\te\t") +
                     Format("%.4f", std::fabs(r.latitude_deg)) + (r.latitude_deg < 0 ? "\ts\t" : "\tn\t") +
                     Format("%.0f", r.height_m) + " m\t";
  // The air's conditions, where the site measured them: fields 11 and 12.
  if (r.temperature_c) line += Format("%g", *r.temperature_c) + " C\t";
  if (r.pressure_hpa) line += Format("%g", *r.pressure_hpa) + " hPa\t";
  return line;
}

// A note as one field: tabs, line ends and other controls would break the layout.
std::string Field(std::string text) {
  // The cast matters where char is signed: the bytes of a UTF-8 letter would be negative there and
  // be blanked as if they were controls.
  for (char& c : text)
    if (static_cast<unsigned char>(c) < 0x20 || c == 0x7f) c = ' ';
  return text;
}

std::string ObservationLine(int number, const ephemeris::Transit& transit,
                            const SimulatedObservation& o, const Line& x, const Line& y, bool satellite) {
  // The inner fmod can be negative, so a day is added and the outer one brings the sum back below
  // 24 h. With time 0 at 0 h, t = -100.5 gives -6030, then 80370 s, which is 22 h 19 min 30 s. The
  // date is lost here; the t column keeps the difference.
  const double seconds = std::fmod(std::fmod(transit.hour_utc * 3600 + o.t_min * 60, 86400) + 86400, 86400);
  const int h = static_cast<int>(seconds / 3600), m = static_cast<int>(std::fmod(seconds, 3600) / 60);
  const double s = std::fmod(seconds, 60);
  std::string line = std::to_string(number) + "\t" + std::to_string(h) + "\t" + std::to_string(m) + "\t" +
                     Format("%.10g", s) + "\t" + Field(o.note) + "\t" + Format("%.6f", o.x_sr) + "\t" + Format("%.6f", o.y_sr) +
                     "\t" + Minutes(o.t_min) + "\t" + Format("%.6f", x.At(o.t_min)) + "\t" +
                     Format("%.6f", y.At(o.t_min)) + "\t" + Format("%.6f", o.x_sr - x.At(o.t_min)) + "\t" +
                     Format("%.6f", o.y_sr - y.At(o.t_min)) + "\t";
  if (satellite) {
    line += Format("%.6f", o.sat_ra_deg) + "\t" + Format("%.6f", o.sat_dec_deg) + "\t" +
            Format("%.6f", o.sat_dist_re) + "\t";
  }
  return line;
}

}  // namespace

std::string TableText(const Request& r, const std::vector<SimulatedObservation>& observations) {
  // An empty header has no observer, which selects the lines for computed positions.
  return TableText(r, observations, {});
}

std::string TableText(const Request& r, const std::vector<SimulatedObservation>& observations,
                      const TableHeader& header) {
  const ephemeris::Transit& transit = r.transit;
  const Line x = FitLine(observations, [](const SimulatedObservation& o) { return o.x_sr; });
  const Line y = FitLine(observations, [](const SimulatedObservation& o) { return o.y_sr; });
  std::string text;
  const auto line = [&text](const std::string& content) { text += content + "\n"; };
  const std::string planet(ephemeris::PlanetName(transit.planet));
  line("tableofVenuspositions.xls\t" + Title(transit) + "\t\t\t");
  line("Measured positions of the centre of " + planet + " on the solar disk: x toward celestial west, y "
       "toward celestial north, in solar radii (945.6 arcsec); t in minutes from " + ephemeris::TimeZeroText(transit));
  line("");
  line(SiteLine(r));
  if (header.observer.empty()) {
    line(std::string("observer:\tpositions computed by meridell-simulate from the ERFA ephemeris") +
         (r.refraction && !r.satellite ? ", with the air's refraction" : ", airless"));
    line("instrument:\tsimulated\t");
    line("measurement noise (solar radii):\t" + Format("%g", r.noise_sr) + "\t");
    line("observation step (min):\t" + Format("%g", r.step_min) + "\ttime jitter (min):\t0\t");
  } else {
    line("observer:\t" + Field(header.observer) + "\t");
    line("instrument:\t" + Field(header.instrument) + "\t");
    line("remark:\t" + Field(header.remark) + "\t");
    // Without advice an empty line still goes out, to keep the count.
    line(header.advice.empty() ? "" : "remark:\t" + Field(header.advice) + "\t");
  }
  line("time zero:\t" + ephemeris::TimeZeroText(transit) + "\t");
  line("solar radius:\t945.6\tarcsec\t");
  line(planet + " radius:\t" + Format("%.1f", PlanetRadiusArcsec(transit)) + "\tarcsec\t");
  line("frame:\tx west\ty north\t");
  line("");
  line("\t\t\t\t\tslope y\tintercept y\tslope x\tintercept x\t\trms x\t\trms y\t\t\tdist slope\tdist intercept");
  // The slope and intercept of y come before those of x, in fields 6 to 9, matching the column
  // heads in the line above.
  std::string summary = "line fit\tleast squares\t\tn = " + std::to_string(observations.size()) +
                        "\ty(t), x(t):\t" + Format("%.10f", y.slope) + "\t" + Format("%.8f", y.intercept) +
                        "\t" + Format("%.10f", x.slope) + "\t" + Format("%.8f", x.intercept) + "\trms x\t" +
                        Format("%.6f", x.rms) + "\trms y\t" + Format("%.6f", y.rms) + "\t";
  if (r.satellite) {
    // The simulated orbit is circular, so this slope comes out near zero and the intercept near
    // the orbit's radius.
    const Line dist = FitLine(observations, [](const SimulatedObservation& o) { return o.sat_dist_re; });
    summary += "\tdist(t):\t" + Format("%.7f", dist.slope) + "\t" + Format("%.6f", dist.intercept);
  }
  line(summary);
  line("");
  line("observations");
  line(std::string("nr\tUT h\tUT min\tUT s\tnote\tx\ty\tt (min)\tx fit\ty fit\tdx\tdy") +
       (r.satellite ? "\tRA sat (deg)\tDec sat (deg)\tdist sat (Re)" : ""));
  line("\t\t\t\t\t(solar radii)\t(solar radii)\t\t\t\t\t");
  int number = 0;
  for (const SimulatedObservation& o : observations)
    line(ObservationLine(++number, transit, o, x, y, r.satellite));
  line("");
  line("end of table: the list of observations ends at the empty line above");
  return text;
}

}  // namespace simulate
