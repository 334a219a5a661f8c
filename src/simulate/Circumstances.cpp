#include "simulate/Circumstances.h"

#include <algorithm>
#include <cmath>
#include <cstdio>
#include <numbers>
#include <random>

#include "contacts/ContactFit.h"
#include "contacts/Timings.h"
#include "ephemeris/Planets.h"

namespace simulate {

namespace {

constexpr double Deg = std::numbers::pi / 180;
constexpr double SearchMin = 720;  // half a day either side of time 0
constexpr double ScanStepMin = 60;
constexpr double PrecisionMin = 1e-5;  // contacts: under a millisecond
constexpr double LeastPrecisionMin = 1e-3;  // the least distance is flat: its instant to 0.06 s

// What the place sees at table time t: the disks, and the Sun's altitude.
struct Seen {
  ephemeris::DiskPair disks;
  double sun_altitude_deg = 0;
};

Seen SeenAt(const ephemeris::Transit& transit, const Place& place, double t_min, const ephemeris::BodyRadii& radii) {
  const ephemeris::Epoch epoch = ephemeris::EpochAt(transit, t_min);
  const ephemeris::ObserverTod observer = ephemeris::GroundObserver(
      place.east_longitude_deg * Deg, place.latitude_deg * Deg, place.height_m, epoch.gast_rad);
  const ephemeris::TopocentricView view = ephemeris::ViewFrom(epoch, observer);
  Seen seen;
  seen.disks = ephemeris::DisksSeen(view, observer.zenith, std::nullopt, radii);
  seen.sun_altitude_deg = std::asin(std::clamp(ephemeris::Dot(observer.zenith, view.sun_tod), -1.0, 1.0)) / Deg;
  return seen;
}

// The centres' distance less the contact's sum or difference of the radii, arcsec.
double FromContact(const Seen& seen, int contact) {
  const ephemeris::DiskPair& d = seen.disks;
  const bool outer = contact == 1 || contact == 4;
  return d.Separation() - (outer ? d.sun_radius_arcsec + d.venus_radius_arcsec : d.sun_radius_arcsec - d.venus_radius_arcsec);
}

}  // namespace

Circumstances LocalCircumstances(const ephemeris::Transit& transit, const Place& place,
                                 const std::optional<ephemeris::BodyRadii>& given) {
  const ephemeris::BodyRadii radii = given.value_or(ephemeris::RadiiOf(transit.planet));
  const auto seen = [&](double t) { return SeenAt(transit, place, t, radii); };
  const auto separation = [&](double t) { return seen(t).disks.Separation(); };
  // The least distance: a coarse scan, then golden sections.
  double best = -SearchMin;
  for (double t = -SearchMin; t <= SearchMin; t += ScanStepMin) best = separation(t) < separation(best) ? t : best;
  double low = best - ScanStepMin, high = best + ScanStepMin;
  const double ratio = (std::sqrt(5.0) - 1) / 2;
  double a = high - ratio * (high - low), b = low + ratio * (high - low);
  double fa = separation(a), fb = separation(b);
  while (high - low > LeastPrecisionMin) {
    if (fa < fb) {
      high = b, b = a, fb = fa, a = high - ratio * (high - low), fa = separation(a);
    } else {
      low = a, a = b, fa = fb, b = low + ratio * (high - low), fb = separation(b);
    }
  }
  Circumstances c;
  c.least_t_min = (low + high) / 2;
  c.least_separation_arcsec = separation(c.least_t_min);
  // Each contact between the least distance and half a transit's length out, where the track
  // reaches that limb: regula falsi, halving the value of an end kept twice (Illinois).
  for (int contact = 1; contact <= 4; ++contact) {
    double t0 = c.least_t_min, t1 = t0 + (contact <= 2 ? -SearchMin / 2 : SearchMin / 2);
    double f0 = FromContact(seen(t0), contact), f1 = FromContact(seen(t1), contact);
    if (!(f0 < 0 && f1 > 0)) continue;
    int kept = 0;  // -1: t1 was kept last time, +1: t0
    for (int i = 0; i < 100 && std::fabs(t1 - t0) > PrecisionMin; ++i) {
      const double t = (t0 * f1 - t1 * f0) / (f1 - f0);
      const double f = FromContact(seen(t), contact);
      if (std::fabs(f) < 1e-7) {  // a microarcsecond: a microsecond
        t0 = t1 = t;
      } else if (f < 0) {
        t0 = t, f0 = f;
        if (kept == -1) f1 /= 2;
        kept = -1;
      } else {
        t1 = t, f1 = f;
        if (kept == 1) f0 /= 2;
        kept = 1;
      }
    }
    const double t = (t0 + t1) / 2;
    const double altitude = seen(t).sun_altitude_deg;
    c.contacts[contact - 1] = ContactSeen{t, altitude, altitude < contacts::HorizonDeg};
  }
  return c;
}

namespace {

std::string Fixed(double value, int decimals) {
  char text[64];
  std::snprintf(text, sizeof text, "%.*f", decimals, value);
  return text;
}

// A place anywhere on the Earth, each square kilometre as likely.
Place RandomPlace(std::mt19937_64& generator) {
  std::uniform_real_distribution<double> unit(-1, 1);
  std::uniform_real_distribution<double> height(0, 1500);
  Place place;
  place.east_longitude_deg = std::round(unit(generator) * 180 * 1e4) / 1e4;
  place.latitude_deg = std::round(std::asin(unit(generator)) / Deg * 1e4) / 1e4;
  place.height_m = std::round(height(generator));
  return place;
}

}  // namespace

std::string PracticeTimings(const TimingRequest& request) {
  std::mt19937_64 generator(request.seed);
  std::normal_distribution<double> noise(0, request.noise_s > 0 ? request.noise_s : 1);
  const double sigma = request.noise_s > 0 ? request.noise_s : contacts::DefaultSigmaS;
  std::string text = "# practice contact timings of the " + std::to_string(request.transit.year) + " transit of " +
                     std::string(ephemeris::PlanetName(request.transit.planet)) + " from meridell-simulate: " +
                     std::to_string(request.observers) +
                     " observers at random places, timing noise " + Fixed(request.noise_s, 1) + " s, seed " +
                     std::to_string(request.seed) + "\n" +
                     "site,longitude,latitude,height_m,contact,utc,sigma_s\n";
  // A place where the Sun is low at every contact seen from the Earth's centre sees none
  // of them high enough: topocentric contacts are minutes from those, and the Sun's altitude
  // changes by at most a quarter of a degree a minute.
  const std::array<double, 4> geocentric =
      contacts::ContactModel(request.transit, -SearchMin, SearchMin, {}).Geocentric();
  const auto mayBeSeen = [&](const Place& place) {
    for (const double t : geocentric) {
      if (SeenAt(request.transit, place, t, {}).sun_altitude_deg > request.min_altitude_deg - 3) return true;
    }
    return false;
  };
  for (int observer = 1; observer <= request.observers;) {
    const Place place = RandomPlace(generator);
    if (!mayBeSeen(place)) continue;
    const Circumstances c = LocalCircumstances(request.transit, place);
    std::string lines;
    for (int k = 0; k < 4; ++k) {
      if (!c.contacts[k] || c.contacts[k]->sun_altitude_deg < request.min_altitude_deg) continue;
      const double t = c.contacts[k]->t_min + (request.noise_s > 0 ? noise(generator) / 60 : 0);
      lines += "Observer " + std::to_string(observer) + "," + Fixed(place.east_longitude_deg, 4) + "," +
               Fixed(place.latitude_deg, 4) + "," + Fixed(place.height_m, 0) + "," + std::to_string(k + 1) + "," +
               contacts::UtcText(request.transit, t) + "," + Fixed(sigma, 1) + "\n";
    }
    if (lines.empty()) continue;  // this place sees no contact with the Sun high enough
    text += lines;
    ++observer;
  }
  return text;
}

}  // namespace simulate
