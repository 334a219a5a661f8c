#include "ephemeris/Transits.h"

#include <erfa.h>
#include <erfam.h>

#include <algorithm>
#include <cmath>
#include <cstdio>
#include <numbers>
#include <stdexcept>

#include "ephemeris/DeltaT.h"
#include "ephemeris/Internal.h"
#include "ephemeris/Planets.h"
#include "ephemeris/Topocentric.h"

namespace ephemeris {

using namespace internal;

namespace {

using std::numbers::pi;

constexpr int FirstYear = 1000, LastYear = 3000;

// --- Where to look: inferior conjunctions near a node, from ERFA's rough planetary theory
// (Simon et al. 1994; arcseconds, a microsecond a call) ---

struct RoughPlace {
  Vec3 r_au{}, v_au_d{};  // heliocentric, J2000 equator
};

int RoughBody(Planet planet) { return planet == Planet::Mercury ? 1 : 2; }
constexpr int EarthMoonBody = 3;

RoughPlace Rough(int body, double tt_jd) {
  double pv[2][3];
  eraPlan94(ERFA_DJ00, tt_jd - ERFA_DJ00, body, pv);  // its status only warns of 1000-3000
  return {{pv[0][0], pv[0][1], pv[0][2]}, {pv[1][0], pv[1][1], pv[1][2]}};
}

Vec3 Cross(const Vec3& a, const Vec3& b) {
  return {a[1] * b[2] - a[2] * b[1], a[2] * b[0] - a[0] * b[2], a[0] * b[1] - a[1] * b[0]};
}

double AngleRad(const Vec3& a, const Vec3& b) { return std::atan2(Norm(Cross(a, b)), Dot(a, b)); }

// How far the planet's heliocentric direction stands ahead of the Earth's along the Earth's
// orbit, radians in (-pi, pi]: it grows through 0 at each inferior conjunction, the planet
// being the faster.
double AheadOfEarthRad(Planet planet, double tt_jd) {
  const RoughPlace earth = Rough(EarthMoonBody, tt_jd), p = Rough(RoughBody(planet), tt_jd);
  const Vec3 pole = Cross(earth.r_au, earth.v_au_d);
  return std::atan2(Dot(Cross(earth.r_au, p.r_au), pole) / Norm(pole), Dot(earth.r_au, p.r_au));
}

// The root of f between a and b, where f(a) and f(b) differ in sign, to `tolerance`: regula
// falsi, halving the value of an end kept twice (Illinois).
template <typename Function>
double Root(const Function& f, double a, double b, double tolerance) {
  double fa = f(a), fb = f(b);
  int kept = 0;  // -1: b was kept last time, +1: a
  for (int i = 0; i < 200 && std::fabs(b - a) > tolerance; ++i) {
    const double t = (a * fb - b * fa) / (fb - fa);
    const double ft = f(t);
    if (ft == 0) return t;
    if ((ft < 0) == (fa < 0)) {
      a = t, fa = ft;
      if (kept == -1) fb /= 2;
      kept = -1;
    } else {
      b = t, fb = ft;
      if (kept == 1) fa /= 2;
      kept = 1;
    }
  }
  return (a + b) / 2;
}

// Every inferior conjunction in heliocentric longitude between two TT Julian dates.
std::vector<double> InferiorConjunctions(Planet planet, double from_jd, double to_jd) {
  // The angle grows by at most 6 (Mercury) or 0.7 (Venus) degrees a day, and conjunctions
  // come at least 104 or 579 days apart.
  const double step_d = planet == Planet::Mercury ? 8 : 20;
  const double skip_d = planet == Planet::Mercury ? 90 : 540;
  const auto ahead = [planet](double t) { return AheadOfEarthRad(planet, t); };
  std::vector<double> found;
  double t = from_jd, before = ahead(t);
  while (t < to_jd) {
    const double after = ahead(t + step_d);
    if (before < 0 && after >= 0 && after - before < pi / 2) {  // through 0, not through pi
      const double conjunction = Root(ahead, t, t + step_d, 1e-5);
      if (conjunction >= from_jd && conjunction < to_jd) found.push_back(conjunction);
      t = conjunction + skip_d;
      before = ahead(t);
      continue;
    }
    t += step_d;
    before = after;
  }
  return found;
}

double ArcsecOf(double radians) { return radians * ArcsecPerRadian; }

double ApparentRadiusArcsec(double radius_km, double distance_au) {
  return ArcsecOf(std::asin(radius_km * 1000 / (distance_au * AuM)));
}

// Whether the rough theory puts the planet near enough the Sun at a conjunction for the exact
// places to be worth computing. The margin covers the rough theory (a few arcseconds), the
// Earth-Moon barycentre for the Earth (up to 23" at Venus), light time (12" at Mercury) and
// the least distance falling before or after the conjunction in longitude (16").
bool MayTransit(Planet planet, double tt_jd) {
  constexpr double MarginArcsec = 120;
  const RoughPlace earth = Rough(EarthMoonBody, tt_jd), p = Rough(RoughBody(planet), tt_jd);
  const Vec3 sun = Scaled(earth.r_au, -1), seen = Difference(p.r_au, earth.r_au);
  const double reach = ApparentRadiusArcsec(SunRadiusKm, Norm(sun)) +
                       ApparentRadiusArcsec(PlanetRadiusKm(planet), Norm(seen)) + MarginArcsec;
  return ArcsecOf(AngleRad(sun, seen)) < reach;
}

// --- The exact places: the full VSOP87 series over ERFA ---

// The Sun and the planet as the Earth's centre sees them: the disks, and the distances.
struct Seen {
  DiskPair disks;
  double sun_au = 0, planet_au = 0;
};

// The geocentric Sun and planet over a span of TT around a conjunction: their apparent
// directions times their distances, exact at Chebyshev nodes and interpolated between (a
// polynomial of degree 6 over at most a day, far below a milliarcsecond off).
class NearConjunction {
 public:
  NearConjunction(Planet planet, double centre_jd, double half_span_d)
      : planet_(planet), centre_jd_(centre_jd), half_span_d_(half_span_d) {
    for (int j = 0; j < Nodes; ++j) {
      const double angle = (2 * j + 1) * pi / (2 * Nodes);
      x_[j] = std::cos(angle);
      weight_[j] = (j % 2 == 0 ? 1 : -1) * std::sin(angle);
      Sample(j, centre_jd + half_span_d * x_[j]);
    }
  }

  double From() const { return centre_jd_ - half_span_d_; }
  double To() const { return centre_jd_ + half_span_d_; }

  Seen At(double tt_jd) const {
    const double x = (tt_jd - centre_jd_) / half_span_d_;
    Vec3 sun{}, planet{};
    double total = 0;
    for (int j = 0; j < Nodes; ++j) {
      if (x == x_[j]) {
        sun = sun_[j], planet = planet_seen_[j], total = 1;
        break;
      }
      const double w = weight_[j] / (x - x_[j]);
      sun = Sum(sun, Scaled(sun_[j], w));
      planet = Sum(planet, Scaled(planet_seen_[j], w));
      total += w;
    }
    sun = Scaled(sun, 1 / total);
    planet = Scaled(planet, 1 / total);
    return {DisksSeen(sun, planet, Vec3{}, std::nullopt, RadiiOf(planet_)), Norm(sun), Norm(planet)};
  }

 private:
  static constexpr int Nodes = 7;

  void Sample(int j, double tt_jd) {
    const Epoch epoch = BodiesAt(ERFA_DJ00, tt_jd - ERFA_DJ00, planet_);
    const Vec3 sun_seen = SunSeenFrom(epoch, epoch.earth_au);
    // The light time from the rough theory's planet where it was when the light left it (to
    // 10 ms), one pass of the full series there, and what is left of the light time taken up
    // by the planet's motion: one evaluation of the long series instead of three.
    const Vec3 earth_from_sun = Difference(epoch.earth_au, epoch.sun_au);
    double light_days = 0;
    RoughPlace then;
    for (int pass = 0; pass < 2; ++pass) {
      then = Rough(RoughBody(planet_), tt_jd - light_days);
      light_days = Norm(Difference(then.r_au, earth_from_sun)) / ERFA_DC;
    }
    Vec3 planet_seen = PlanetSeenFrom(epoch, epoch.earth_au, light_days);
    planet_seen = Difference(planet_seen, Scaled(then.v_au_d, Norm(planet_seen) / ERFA_DC - light_days));
    const double sun_au = Norm(sun_seen);
    sun_[j] = Scaled(Apparent(sun_seen, epoch.earth_au_d, sun_au, epoch.gcrs_to_tod), sun_au);
    planet_seen_[j] = Scaled(Apparent(planet_seen, epoch.earth_au_d, sun_au, epoch.gcrs_to_tod), Norm(planet_seen));
  }

  Planet planet_;
  double centre_jd_, half_span_d_;
  std::array<double, Nodes> x_{}, weight_{};
  std::array<Vec3, Nodes> sun_{}, planet_seen_{};
};

// A transit in TT: the contacts, the least distance, and the window.
struct InTt {
  std::array<std::optional<double>, 4> contacts_jd;
  double least_jd = 0, least_arcsec = 0;
  double window_from_jd = 0, window_to_jd = 0;
};

constexpr double RootToleranceD = 1e-8;  // a millisecond

// The instant of the least distance of the centres within the span: golden sections (the
// distance has one minimum in it, the planet's path against the Sun being nearly straight).
double LeastDistance(const NearConjunction& near) {
  const auto separation = [&near](double t) { return near.At(t).disks.Separation(); };
  const double ratio = (std::sqrt(5.0) - 1) / 2;
  double low = near.From(), high = near.To();
  double a = high - ratio * (high - low), b = low + ratio * (high - low);
  double fa = separation(a), fb = separation(b);
  while (high - low > RootToleranceD) {
    if (fa < fb) {
      high = b, b = a, fb = fa, a = high - ratio * (high - low), fa = separation(a);
    } else {
      low = a, a = b, fa = fb, b = low + ratio * (high - low), fb = separation(b);
    }
  }
  return (low + high) / 2;
}

// The instant on either side of the least distance at which the centres stand `reach`
// arcseconds apart (a function of the instant's Seen), or none where the span ends first.
template <typename Reach>
std::optional<double> Reached(const NearConjunction& near, double least_jd, bool before, const Reach& reach) {
  const auto gap = [&](double t) {
    const Seen seen = near.At(t);
    return seen.disks.Separation() - reach(seen);
  };
  const double end = before ? near.From() : near.To();
  if (!(gap(end) > 0)) return std::nullopt;
  return Root(gap, least_jd, end, RootToleranceD);
}

// The transit at a conjunction, or none where the disks do not touch.
std::optional<InTt> TransitNear(Planet planet, double conjunction_jd, double reach_re) {
  // Half a day either way holds the longest transit (8 h) and its window; the least distance
  // lies within an hour of the conjunction in longitude.
  for (double half_span_d = 0.5; half_span_d <= 2; half_span_d *= 2) {
    const NearConjunction near(planet, conjunction_jd, half_span_d);
    InTt found;
    found.least_jd = LeastDistance(near);
    const Seen least = near.At(found.least_jd);
    found.least_arcsec = least.disks.Separation();
    if (found.least_arcsec >= least.disks.sun_radius_arcsec + least.disks.venus_radius_arcsec) return std::nullopt;
    const auto outer = [](const Seen& s) { return s.disks.sun_radius_arcsec + s.disks.venus_radius_arcsec; };
    const auto inner = [](const Seen& s) { return s.disks.sun_radius_arcsec - s.disks.venus_radius_arcsec; };
    // An observer r from the Earth's centre sees the planet shifted against the Sun by up to
    // r (1/planet distance - 1/Sun distance).
    const auto widest = [&outer, reach_au = reach_re * EarthRadiusAu](const Seen& s) {
      return outer(s) + ArcsecOf(reach_au / s.planet_au - reach_au / s.sun_au);
    };
    found.contacts_jd[0] = Reached(near, found.least_jd, true, outer);
    found.contacts_jd[3] = Reached(near, found.least_jd, false, outer);
    const std::optional<double> from = Reached(near, found.least_jd, true, widest);
    const std::optional<double> to = Reached(near, found.least_jd, false, widest);
    if (!found.contacts_jd[0] || !found.contacts_jd[3] || !from || !to) continue;  // a wider span
    if (found.least_arcsec < inner(least)) {
      found.contacts_jd[1] = Reached(near, found.least_jd, true, inner);
      found.contacts_jd[2] = Reached(near, found.least_jd, false, inner);
    }
    found.window_from_jd = *from;
    found.window_to_jd = *to;
    return found;
  }
  throw std::logic_error("a transit longer than two days");
}

CivilDate DateOf(double jd, double& day_fraction) {
  CivilDate date;
  eraJd2cal(jd, 0, &date.year, &date.month, &date.day, &day_fraction);
  return date;
}

// The set-up of a transit's tables: time 0 the whole hour of table time nearest the least
// distance, so that the transit and its window lie well within half a day of it.
Transit SetUp(Planet planet, double least_jd, std::optional<double> delta_t_s) {
  const double delta_t = delta_t_s ? *delta_t_s : std::round(DeltaTSeconds(least_jd) * 100) / 100;
  double fraction = 0;
  double table_jd = least_jd - delta_t / ERFA_DAYSEC;  // UT1
  CivilDate date = DateOf(table_jd, fraction);
  if (UtcOn(date.year, date.month, date.day)) {
    double tai_utc_s = 0;
    eraDat(date.year, date.month, date.day, fraction, &tai_utc_s);
    table_jd = least_jd - (tai_utc_s + 32.184) / ERFA_DAYSEC;
    date = DateOf(table_jd, fraction);
  }
  const int hour = static_cast<int>(std::lround(fraction * 24));
  if (hour == 24) date = DateOf(table_jd + 0.5, fraction);
  Transit transit;
  transit.year = date.year, transit.month = date.month, transit.day = date.day;
  transit.hour_utc = hour % 24;
  transit.delta_t_s = delta_t;
  transit.planet = planet;
  if (planet == Planet::Venus && (date.year == 2004 || date.year == 2012)) {
    transit = date.year == 2004 ? Transit2004() : Transit2012();
    if (delta_t_s) transit.delta_t_s = *delta_t_s;
  }
  return transit;
}

GeocentricTransit InTableTime(Planet planet, const InTt& found, std::optional<double> delta_t_s) {
  GeocentricTransit result;
  result.transit = SetUp(planet, found.least_jd, delta_t_s);
  const double tt0 = TtJulianDate(result.transit, 0);
  const auto minutes = [tt0](double jd) { return (jd - tt0) * 1440; };
  for (int k = 0; k < 4; ++k) {
    if (found.contacts_jd[k]) result.contacts_min[k] = minutes(*found.contacts_jd[k]);
  }
  result.least_min = minutes(found.least_jd);
  result.least_separation_arcsec = found.least_arcsec;
  // Rounded outward to a tenth of a minute.
  result.transit.window_from_min = std::floor(minutes(found.window_from_jd) * 10) / 10;
  result.transit.window_to_min = std::ceil(minutes(found.window_to_jd) * 10) / 10;
  double djm0 = 0, djm = 0, fraction = 0;
  eraCal2jd(result.transit.year, result.transit.month, result.transit.day, &djm0, &djm);
  result.date = DateOf(djm0 + djm + (result.transit.hour_utc * 60 + result.least_min) / 1440, fraction);
  return result;
}

double NewYearJd(int year) {
  double djm0 = 0, djm = 0;
  eraCal2jd(year, 1, 1, &djm0, &djm);
  return djm0 + djm;
}

}  // namespace

std::vector<GeocentricTransit> FindTransits(const TransitSearch& search) {
  if (search.from_year < FirstYear || search.to_year > LastYear)
    throw std::invalid_argument("transits are found from the year 1000 to 3000");
  std::vector<GeocentricTransit> transits;
  // A day beyond each end, for a transit whose least distance falls in the span in table time.
  const double from_jd = NewYearJd(search.from_year) - 1, to_jd = NewYearJd(search.to_year + 1) + 1;
  for (const Planet planet : {Planet::Mercury, Planet::Venus}) {
    if (search.planet && *search.planet != planet) continue;
    for (const double conjunction : InferiorConjunctions(planet, from_jd, to_jd)) {
      if (!MayTransit(planet, conjunction)) continue;
      const std::optional<InTt> found = TransitNear(planet, conjunction, search.window_reach_re);
      if (!found) continue;
      GeocentricTransit transit = InTableTime(planet, *found, search.delta_t_s);
      if (transit.date.year >= search.from_year && transit.date.year <= search.to_year)
        transits.push_back(transit);
    }
  }
  std::sort(transits.begin(), transits.end(), [](const GeocentricTransit& a, const GeocentricTransit& b) {
    return TtJulianDate(a.transit, a.least_min) < TtJulianDate(b.transit, b.least_min);
  });
  return transits;
}

double TtJulianDate(const Transit& transit, double t_min) {
  const Instant instant = InstantAt(transit, t_min);
  return instant.tt1 + instant.tt2;
}

CivilDate DateAt(const Transit& transit, double t_min) {
  double djm0 = 0, djm = 0, fraction = 0;
  if (eraCal2jd(transit.year, transit.month, transit.day, &djm0, &djm) != 0)
    throw std::invalid_argument("no such date for a transit");
  // Whole days from time 0's date, to a tenth of a second (as the texts round).
  const double days = std::floor(std::round((transit.hour_utc * 60 + t_min) * 600) / 864000);
  return DateOf(djm0 + djm + days + 0.5, fraction);
}

bool ValidDate(const CivilDate& date) {
  double djm0 = 0, djm = 0;
  return date.month >= 1 && date.month <= 12 && date.day >= 1 && eraCal2jd(date.year, date.month, date.day, &djm0, &djm) == 0;
}

std::string DateText(const CivilDate& date) {
  if (date.month == 0) return std::to_string(date.year);
  char text[16];
  std::snprintf(text, sizeof text, "%04d-%02d-%02d", date.year, date.month, date.day);
  return text;
}

std::string TimeZeroText(const Transit& transit) {
  char text[40];
  const int minutes = static_cast<int>(std::lround(transit.hour_utc * 60));
  std::snprintf(text, sizeof text, "%04d-%02d-%02d %02d:%02d UT", transit.year, transit.month, transit.day,
                minutes / 60, minutes % 60);
  return text;
}

bool UnderWayOn(const GeocentricTransit& t, const CivilDate& date) {
  const auto key = [](const CivilDate& d) { return (d.year * 100 + d.month) * 100 + d.day; };
  if (key(date) == key(t.date)) return true;
  return key(DateAt(t.transit, *t.contacts_min[0])) <= key(date) && key(date) <= key(DateAt(t.transit, *t.contacts_min[3]));
}

std::vector<GeocentricTransit> TransitsOn(const CivilDate& date, std::optional<Planet> planet,
                                          std::optional<double> delta_t_s) {
  const bool year = date.month == 0;
  TransitSearch search;
  // A transit under way on a date may have its least distance on the day before or after.
  search.from_year = std::max(FirstYear, year || date.month > 1 || date.day > 1 ? date.year : date.year - 1);
  search.to_year = std::min(LastYear, year || date.month < 12 || date.day < 31 ? date.year : date.year + 1);
  if (date.year < FirstYear || date.year > LastYear)
    throw std::invalid_argument("transits are found from the year 1000 to 3000");
  search.planet = planet;
  search.delta_t_s = delta_t_s;
  std::vector<GeocentricTransit> found;
  for (const GeocentricTransit& t : FindTransits(search)) {
    if (year ? t.date.year == date.year : UnderWayOn(t, date)) found.push_back(t);
  }
  return found;
}

}  // namespace ephemeris
