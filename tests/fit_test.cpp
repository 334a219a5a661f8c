// The joint fit with what measured tables carry: refraction, each site's own frame and clock,
// misread rows; and the contacts of each site from the fitted model. The model's pieces
// checked against ERFA and against their own changes; the fit against the generator, which
// makes each of these the way the fit's description says, and by noise draws for honest
// errors. The independent sky's tables are in precise_test.
#include <gtest/gtest.h>

#include <algorithm>
#include <array>
#include <cmath>
#include <cstdint>
#include <numbers>
#include <random>
#include <string>
#include <tuple>
#include <vector>

#include "ephemeris/Refraction.h"
#include "ephemeris/Topocentric.h"
#include "fit/Model.h"
#include "fit/Statistics.h"
#include "practice.h"

namespace {

constexpr double Deg = std::numbers::pi / 180;

// ---- Refraction and the F-test on their own ----

TEST(Refraction, SaemundssonAtTheHorizonAndAbove) {
  const ephemeris::Atmosphere reference{10, 1010};  // the formula's own conditions
  struct Case {
    double altitude_deg, arcmin;
  };
  // Saemundsson's values: 1.02 / tan(h + 10.3 / (h + 5.11)).
  for (const Case c : {Case{0, 28.982}, Case{5, 9.674}, Case{10, 5.408}, Case{45, 1.013}}) {
    EXPECT_NEAR(ephemeris::RefractionRad(c.altitude_deg * Deg, reference) / Deg * 60, c.arcmin, 0.001)
        << c.altitude_deg;
  }
  EXPECT_EQ(ephemeris::RefractionRad(90 * Deg, reference), 0);  // never negative
  // Thinner, warmer air bends less, in proportion.
  const double thin = ephemeris::RefractionRad(10 * Deg, {30, 600});
  EXPECT_NEAR(thin / ephemeris::RefractionRad(10 * Deg, reference), (600.0 / 1010) * (283.0 / 303), 1e-12);
  EXPECT_NEAR(ephemeris::StandardAtmosphere(0).pressure_hpa, 1013.25, 1e-9);
  EXPECT_NEAR(ephemeris::StandardAtmosphere(4205).pressure_hpa, 600.1, 0.1);
}

TEST(Refraction, LiftsTowardTheZenithOnly) {
  const ephemeris::Vec3 zenith{0, 0, 1};
  const ephemeris::Vec3 low{std::cos(5 * Deg), 0, std::sin(5 * Deg)};
  const ephemeris::Vec3 lifted = ephemeris::Refracted(low, zenith, {});
  EXPECT_NEAR(lifted[1], 0, 1e-15);  // no sideways turn
  EXPECT_NEAR(std::asin(lifted[2]) - 5 * Deg, ephemeris::RefractionRad(5 * Deg, {}), 1e-12);
  EXPECT_NEAR(ephemeris::Norm(lifted), 1, 1e-15);
}

TEST(Statistics, FUpperTailAsTabulated) {
  struct Case {
    double f, d1, d2, p;
  };
  // Critical values of F from the tables (upper 5 %, 1 %, 0.1 %).
  for (const Case c : {Case{4.965, 1, 10, 0.05}, Case{21.04, 1, 10, 0.001}, Case{3.493, 2, 20, 0.05},
                       Case{10.83, 1, 1e6, 0.001}, Case{6.635, 1, 1e6, 0.01}}) {
    EXPECT_NEAR(fit::FUpperTail(c.f, c.d1, c.d2) / c.p, 1, 2e-3) << c.f << " " << c.d1 << " " << c.d2;
  }
  EXPECT_EQ(fit::FUpperTail(0, 1, 10), 1);
  EXPECT_NEAR(fit::RobustSigma({-1, 1, -2, 2, 0, 100}), 1.4826 * 1.5, 1e-3);  // the 100 counts once
}

// ---- The model's own pieces ----

TEST(JointFitModel, OffsetOnTheDiskAsERFAHasIt) {
  // The fit's offsets by vectors against ERFA's separation and position angle, for Suns high
  // and low in declination and Venus anywhere on the disk.
  struct Case {
    double ra_deg, dec_deg, dx_deg, dy_deg;  // Venus: the Sun's place moved in RA and Dec
  };
  for (const Case c : {Case{75, 22.7, 0.1, 0.12}, Case{250, -23.4, -0.2, 0.05}, Case{10, 61, 0.01, -0.25},
                       Case{180, 0, 0.24, 0.01}, Case{300, -40, 0, 0.002}}) {
    const ephemeris::Vec3 sun = ephemeris::SphericalToTod(c.ra_deg * Deg, c.dec_deg * Deg, 1);
    const ephemeris::Vec3 venus = ephemeris::SphericalToTod((c.ra_deg + c.dx_deg) * Deg, (c.dec_deg + c.dy_deg) * Deg, 0.29);
    const ephemeris::DiskOffset erfa = ephemeris::OffsetOnDisk(sun, ephemeris::SphericalToTod((c.ra_deg + c.dx_deg) * Deg, (c.dec_deg + c.dy_deg) * Deg, 1));
    const fit::model::Vec2 ours = fit::model::OffsetSr(sun, venus);
    EXPECT_NEAR(ours.x, erfa.x_sr, 1e-12) << c.ra_deg << " " << c.dec_deg;
    EXPECT_NEAR(ours.y, erfa.y_sr, 1e-12) << c.ra_deg << " " << c.dec_deg;
  }
}

TEST(JointFitModel, RefractionGradientFollowsTheShift) {
  // The gradient that carries refraction's shift between its computations (and steers the
  // fit) against the shift's own change, from the horizon's 3 degrees to 70: both its parts,
  // the squeeze toward the zenith (dR/dh, up to 0.04 near the horizon) and across it
  // (R tan h, 2e-4), to 5 % of the larger and 1e-5 (what the curving of the verticals over
  // half a degree adds near the horizon).
  const ephemeris::Vec3 zenith{0, 0, 1};
  const ephemeris::Atmosphere air{5, 900};
  for (const double altitude_deg : {3.0, 10.0, 30.0, 70.0}) {
    for (const fit::model::Vec2 offset : {fit::model::Vec2{0.6, 0.3}, fit::model::Vec2{-0.2, -0.9}}) {
      // A Sun in the south-east, the tables' axes wherever the sky puts them.
      const ephemeris::Vec3 sun{std::cos(altitude_deg * Deg) * 0.6, std::cos(altitude_deg * Deg) * 0.8,
                                std::sin(altitude_deg * Deg)};
      const auto view = [&](fit::model::Vec2 at) {
        fit::model::AirlessView v;
        v.sun = sun;
        v.venus = ephemeris::DirectionAtOffset(sun, at.x, at.y);
        v.offset_sr = fit::model::OffsetSr(v.sun, v.venus);
        return v;
      };
      const fit::model::Mat2 gradient = fit::model::RefractionGradient(view(offset), zenith, air);
      constexpr double Step = 1e-4;
      for (const fit::model::Vec2 along : {fit::model::Vec2{1, 0}, fit::model::Vec2{0, 1}}) {
        const fit::model::Vec2 change =
            (1 / Step) * (fit::model::RefractionShift(view(offset + Step * along), zenith, air) -
                          fit::model::RefractionShift(view(offset), zenith, air));
        const fit::model::Vec2 carried = gradient * along;
        const double tolerance =
            0.05 * std::max(fit::model::Length(gradient.x), fit::model::Length(gradient.y)) + 1e-5;
        EXPECT_NEAR(change.x, carried.x, tolerance) << altitude_deg;
        EXPECT_NEAR(change.y, carried.y, tolerance) << altitude_deg;
      }
    }
  }
}

// ---- Round trips through the generator ----

simulate::Request With(simulate::Request r, double temperature_c, double pressure_hpa) {
  r.temperature_c = temperature_c;
  r.pressure_hpa = pressure_hpa;
  return r;
}

// Rows of a site with the Sun's centre (airless) below `degrees`, counted from the ephemeris.
int RowsBelow(const simulate::Request& r, double degrees) {
  int count = 0;
  for (const simulate::SimulatedObservation& o : simulate::Observe(r)) {
    const ephemeris::Epoch epoch = ephemeris::EpochAt(r.transit, o.t_min);
    const ephemeris::ObserverTod site = ephemeris::GroundObserver(r.east_longitude_deg * Deg, r.latitude_deg * Deg,
                                                                  r.height_m, epoch.gast_rad);
    const ephemeris::TopocentricView view = ephemeris::ViewFrom(epoch, site);
    count += ephemeris::AltitudeRad(view.sun_tod, r.east_longitude_deg * Deg, r.latitude_deg * Deg,
                                    epoch.gast_rad) < degrees * Deg;
  }
  return count;
}

TEST(JointFitRefraction, RefractedTablesGiveTheTrueParallax) {
  const simulate::Request tromso = With(Ground(T2012, "Tromso", 18.9553, 69.6496, 100), -2, 1021);
  const simulate::Request cases[][2] = {{With(MaunaKea, 2, 615), With(SidingSpring, 8, 890)},
                                        {tromso, SidingSpring},
                                        {With(Greenwich, 15, 1009), With(CapeTown, 12, 1018)}};
  for (const auto& pair : cases) {
    const std::vector<fit::Site> sites = ReadBack({pair[0], pair[1]});
    ASSERT_EQ(sites[0].temperature_c, pair[0].temperature_c);
    ASSERT_EQ(sites[0].pressure_hpa, pair[0].pressure_hpa);
    const fit::Result r = fit::FitParallax(pair[0].transit, sites);
    ASSERT_TRUE(r.ok) << r.reason;
    EXPECT_NEAR(r.parallax_arcsec / TrueParallax - 1, 0, 3e-4) << pair[0].name;
    for (int s = 0; s < 2; ++s) {
      EXPECT_EQ(r.per_site[s].left_out_low_sun, RowsBelow(pair[s], 10)) << pair[s].name;
      EXPECT_EQ(r.per_site[s].Misread(), 0) << pair[s].name;
      ASSERT_TRUE(r.per_site[s].air);
    }
    EXPECT_EQ(r.per_site[0].air->pressure_hpa, *pair[0].pressure_hpa);
    // The same tables taken as airless are off.
    fit::Options airless;
    airless.refraction = false;
    airless.min_altitude_deg = 10;
    const fit::Result wrong = fit::FitParallax(pair[0].transit, sites, airless);
    EXPECT_GT(std::fabs(wrong.parallax_arcsec / TrueParallax - 1), 1e-3) << pair[0].name;
  }
}

TEST(JointFitRefraction, SatelliteAndAirlessTablesGetNone) {
  simulate::Request computed = MaunaKea;
  computed.refraction = false;
  fit::Options options;
  options.refraction = false;
  const fit::Result r = fit::FitParallax(T2012, ReadBack({computed, Satellite(T2012)}), options);
  ASSERT_TRUE(r.ok);
  EXPECT_NEAR(r.parallax_arcsec / TrueParallax - 1, 0, 1e-4);
  EXPECT_EQ(r.min_altitude_deg, 0);
  EXPECT_FALSE(r.per_site[0].air);
  EXPECT_FALSE(r.per_site[1].air);
  EXPECT_EQ(r.reference, 1);  // the satellite
}

// ---- Each site's own frame and clock ----

simulate::Request Tilted(simulate::Request r) {
  r.rotation_deg = -0.3;
  r.scale = 0.997;
  r.clock_s = 6;
  return r;
}

std::vector<simulate::SimulatedObservation> Noisy(const simulate::Request& r, double noise, std::uint64_t seed) {
  std::vector<simulate::SimulatedObservation> observations = simulate::Observe(r);
  simulate::AddNoise(observations, noise, seed);
  return observations;
}

fit::Options Freed(const char* terms) {
  fit::Options options;
  EXPECT_TRUE(fit::ParseTerms(terms, options.free, options.auto_terms)) << terms;
  return options;
}

TEST(JointFitTerms, ParsedAsWritten) {
  fit::Terms terms;
  bool automatic = false;
  EXPECT_TRUE(fit::ParseTerms("clock,rotation", terms, automatic));
  EXPECT_TRUE(terms.rotation && terms.clock && !terms.scale && !automatic);
  EXPECT_TRUE(fit::ParseTerms("auto", terms, automatic));
  EXPECT_TRUE(automatic && !terms.Any());
  EXPECT_TRUE(fit::ParseTerms("none", terms, automatic));
  EXPECT_FALSE(terms.Any() || automatic);
  for (const char* bad : {"", "rotation,", ",scale", "Rotation", "rotation;scale", "time"})
    EXPECT_FALSE(fit::ParseTerms(bad, terms, automatic)) << bad;
}

TEST(JointFitTerms, TiltedScaledAndLateSiteRecovered) {
  const simulate::Request tilted = Tilted(SidingSpring);
  const std::vector<fit::Site> sites = ReadBack({MaunaKea, tilted});
  const fit::Result ignored = fit::FitParallax(T2012, sites);
  EXPECT_GT(std::fabs(ignored.parallax_arcsec / TrueParallax - 1), 0.05);  // percents off

  for (const char* terms : {"rotation,scale,clock", "auto"}) {
    const fit::Result r = fit::FitParallax(T2012, sites, Freed(terms));
    ASSERT_TRUE(r.ok) << r.reason;
    EXPECT_NEAR(r.parallax_arcsec / TrueParallax - 1, 0, 5e-4) << terms;
    EXPECT_EQ(r.reference, 0);
    const fit::SiteResult& reference = r.per_site[0];
    EXPECT_FALSE(reference.rotation_deg || reference.scale || reference.clock_s);
    const fit::SiteResult& site = r.per_site[1];
    ASSERT_TRUE(site.rotation_deg && site.scale && site.clock_s) << terms;
    EXPECT_NEAR(site.rotation_deg->value, -0.3, 0.005) << terms;
    EXPECT_NEAR(site.scale->value, 0.997, 2e-4) << terms;
    EXPECT_NEAR(site.clock_s->value, 6, 0.5) << terms;
    EXPECT_TRUE(r.freed.rotation && r.freed.scale && r.freed.clock);
  }
}

TEST(JointFitTerms, TheReferenceCanBeChosen) {
  // Site 1 tilted and site 2 taken as the reference: the same values, from the other side.
  fit::Options options = Freed("rotation");
  options.reference = 1;
  simulate::Request turned = MaunaKea;
  turned.rotation_deg = 0.2;
  const fit::Result r = fit::FitParallax(T2012, ReadBack({turned, SidingSpring}), options);
  ASSERT_TRUE(r.ok);
  EXPECT_EQ(r.reference, 1);
  ASSERT_TRUE(r.per_site[0].rotation_deg);
  EXPECT_FALSE(r.per_site[1].rotation_deg);
  EXPECT_NEAR(r.per_site[0].rotation_deg->value, 0.2, 0.005);
  EXPECT_NEAR(r.parallax_arcsec / TrueParallax - 1, 0, 5e-4);
}

TEST(JointFitTerms, AutoKeepsWhatTheResidualsNeedAndWhatWeighsInTheParallax) {
  simulate::Request turned = SidingSpring;
  turned.rotation_deg = 0.5;
  std::vector<fit::Site> sites = {SiteOf(MaunaKea, Noisy(MaunaKea, 0.002, 11)),
                                  SiteOf(turned, Noisy(turned, 0.002, 12)),
                                  SiteOf(Satellite(T2012), simulate::Observe(Satellite(T2012)))};
  const fit::Result r = fit::FitParallax(T2012, sites, Freed("auto"));
  ASSERT_TRUE(r.ok) << r.reason;
  EXPECT_EQ(r.reference, 2);  // the satellite
  ASSERT_TRUE(r.per_site[1].rotation_deg && r.per_site[1].rotation_auto);
  EXPECT_NEAR(r.per_site[1].rotation_deg->value, 0.5, 3 * r.per_site[1].rotation_deg->sigma);
  EXPECT_TRUE(r.per_site[1].rotation_auto->residuals);  // 0.5 degrees: hundreds of sigmas
  EXPECT_LT(r.per_site[1].rotation_auto->chance, fit::TermSignificance);
  EXPECT_TRUE(r.freed.rotation);
  // Mauna Kea's frame and clock are right: whatever auto keeps of them it keeps for their
  // weight in the parallax, and finds them near their neutral values.
  const fit::SiteResult& right = r.per_site[0];
  for (const auto& [estimate, reason, neutral] :
       {std::tuple{right.rotation_deg, right.rotation_auto, 0.0}, std::tuple{right.scale, right.scale_auto, 1.0},
        std::tuple{right.clock_s, right.clock_auto, 0.0}}) {
    if (!estimate) continue;
    ASSERT_TRUE(reason);
    EXPECT_FALSE(reason->residuals);
    EXPECT_GT(reason->parallax_shift_sigmas, 0);
    EXPECT_NEAR(estimate->value, neutral, 4 * estimate->sigma);
  }
  EXPECT_NEAR(r.parallax_arcsec, TrueParallax, 3 * r.sigma_arcsec);
}

TEST(JointFitTerms, NoisyTablesWithinTheirStatedErrors) {
  const simulate::Request tilted = Tilted(SidingSpring);
  const fit::Result r = fit::FitParallax(
      T2012, {SiteOf(MaunaKea, Noisy(MaunaKea, 0.002, 3)), SiteOf(tilted, Noisy(tilted, 0.002, 4))},
      Freed("rotation,scale,clock"));
  ASSERT_TRUE(r.ok);
  EXPECT_TRUE(r.sigma_meaningful);
  EXPECT_NEAR(r.parallax_arcsec, TrueParallax, 3 * r.sigma_arcsec);
  const fit::SiteResult& site = r.per_site[1];
  EXPECT_NEAR(site.rotation_deg->value, -0.3, 3 * site.rotation_deg->sigma);
  EXPECT_NEAR(site.scale->value, 0.997, 3 * site.scale->sigma);
  EXPECT_NEAR(site.clock_s->value, 6, 3 * site.clock_s->sigma);
}

TEST(JointFitTerms, StatedErrorMatchesTheScatterWithTermsFreed) {
  constexpr double Noise = 0.002;  // solar radii
  constexpr int Draws = 200;
  const simulate::Request tilted = Tilted(SidingSpring);
  const std::vector<simulate::SimulatedObservation> a = simulate::Observe(MaunaKea), b = simulate::Observe(tilted);
  const fit::Options options = Freed("rotation,scale,clock");
  DrawTally tally;
  for (int seed = 1; seed <= Draws; ++seed) {
    std::vector<simulate::SimulatedObservation> noisyA = a, noisyB = b;
    simulate::AddNoise(noisyA, Noise, 2 * seed);
    simulate::AddNoise(noisyB, Noise, 2 * seed + 1);
    const fit::Result r = fit::FitParallax(T2012, {SiteOf(MaunaKea, noisyA), SiteOf(tilted, noisyB)}, options);
    ASSERT_TRUE(r.ok);
    tally.Add(r);
  }
  tally.ExpectStatedErrorMatchesScatter();
}

// ---- auto: the terms that move the parallax are freed, and the error stays honest ----

// Noisy tables of sites whose frames and clocks are off, each but the reference's by 1 to 3
// times the error with which a fit freeing every term finds them, either sign, drawn anew for
// each draw with the noise. The generator's positions are made once with the clock right and
// once 10 s fast; a draw's clock takes the row between them (the track bends far too little
// in seconds for that to show).
class TermsAtTheirErrors {
 public:
  TermsAtTheirErrors(std::vector<simulate::Request> sites, double noise) : sites_(std::move(sites)), noise_(noise) {
    std::vector<fit::Site> noisy;
    for (std::size_t s = 0; s < sites_.size(); ++s) {
      simulate::Request late = sites_[s];
      late.clock_s = LateS;
      const std::vector<simulate::SimulatedObservation> right = simulate::Observe(sites_[s]), fast = simulate::Observe(late);
      Rows both;
      for (const simulate::SimulatedObservation& o : right) {
        const auto same = std::find_if(fast.begin(), fast.end(), [&o](const auto& f) { return f.t_min == o.t_min; });
        if (same != fast.end()) both.push_back({o, *same});
      }
      rows_.push_back(both);
      std::vector<simulate::SimulatedObservation> observations = Turned(both, 0, 1, 0);
      simulate::AddNoise(observations, noise_, 7000 + s);
      noisy.push_back(SiteOf(sites_[s], observations));
    }
    const fit::Result all = fit::FitParallax(sites_[0].transit, noisy, Freed("rotation,scale,clock"));
    EXPECT_TRUE(all.ok) << all.reason;
    for (std::size_t s = 1; s < sites_.size() && all.ok; ++s) {
      const fit::SiteResult& site = all.per_site[s];
      sigmas_.push_back({site.rotation_deg->sigma, site.scale->sigma, site.clock_s->sigma});
    }
  }

  std::vector<fit::Site> Draw(std::uint64_t seed) const {
    std::mt19937_64 generator(seed);
    std::uniform_real_distribution<double> times(1, 3);
    const auto off = [&](double sigma) { return (generator() % 2 ? 1 : -1) * times(generator) * sigma; };
    std::vector<fit::Site> sites;
    for (std::size_t s = 0; s < sites_.size(); ++s) {
      double rotation_deg = 0, scale = 1, clock_s = 0;
      if (s > 0) {
        const std::array<double, 3>& sigma = sigmas_[s - 1];
        rotation_deg = off(sigma[0]);
        scale = 1 + off(sigma[1]);
        clock_s = off(sigma[2]);
      }
      std::vector<simulate::SimulatedObservation> observations = Turned(rows_[s], rotation_deg, scale, clock_s);
      simulate::AddNoise(observations, noise_, seed * 100 + s);
      sites.push_back(SiteOf(sites_[s], observations));
    }
    return sites;
  }

 private:
  static constexpr double LateS = 10;
  using Rows = std::vector<std::pair<simulate::SimulatedObservation, simulate::SimulatedObservation>>;

  // The rows with the clock `clock_s` fast, turned and scaled as the generator does.
  static std::vector<simulate::SimulatedObservation> Turned(const Rows& rows, double rotation_deg, double scale,
                                                            double clock_s) {
    const double c = std::cos(rotation_deg * Deg), s = std::sin(rotation_deg * Deg), share = clock_s / LateS;
    std::vector<simulate::SimulatedObservation> turned;
    for (const auto& [right, fast] : rows) {
      simulate::SimulatedObservation o = right;
      const double x = right.x_sr + share * (fast.x_sr - right.x_sr), y = right.y_sr + share * (fast.y_sr - right.y_sr);
      o.x_sr = scale * (c * x - s * y);
      o.y_sr = scale * (s * x + c * y);
      turned.push_back(o);
    }
    return turned;
  }

  std::vector<simulate::Request> sites_;
  double noise_;
  std::vector<Rows> rows_;
  std::vector<std::array<double, 3>> sigmas_;  // rotation (deg), scale, clock (s) of sites 1...
};

TEST(JointFitAuto, StatedErrorHonestWithTermsAtOneToThreeSigma) {
  const simulate::Request tokyo = Ground(T2012, "Tokyo", 139.7, 35.7, 40);
  const simulate::Request fairbanks = Ground(T2012, "Fairbanks", -147.7, 64.8, 130);
  const struct {
    const char* what;
    std::vector<simulate::Request> sites;
    int draws;
  } cases[] = {{"pair", {MaunaKea, SidingSpring}, 100}, {"network", {MaunaKea, SidingSpring, tokyo, fairbanks}, 60}};
  for (const auto& c : cases) {
    SCOPED_TRACE(c.what);
    const TermsAtTheirErrors terms(c.sites, 0.002);
    DrawTally tally;
    for (int draw = 1; draw <= c.draws; ++draw) {
      const fit::Result r = fit::FitParallax(T2012, terms.Draw(draw), Freed("auto"));
      ASSERT_TRUE(r.ok) << r.reason;
      tally.Add(r);
    }
    tally.ExpectStatedErrorMatchesScatter();
    tally.ExpectHonestPulls(0.5);
  }
}

// ---- Sites of unequal precision ----

// Each site's rows weigh by its own scatter. One scatter pooled over all rows took a 12-row
// table of 0.001 solar radii beside the satellite's 0.0005 for nearly as good as the satellite:
// the parallax scattered by 1.6 times its stated error (1.8 for the pair below, 1.5 for the
// three sites).
struct NoisySite {
  simulate::Request request;
  std::size_t every;  // every so many of the generator's rows (5 minutes apart)
  double noise;       // solar radii
};

// The noise-free rows of each site, made once.
std::vector<std::vector<simulate::SimulatedObservation>> RowsOf(const std::vector<NoisySite>& sites) {
  std::vector<std::vector<simulate::SimulatedObservation>> rows;
  for (const NoisySite& site : sites) {
    const std::vector<simulate::SimulatedObservation> all = simulate::Observe(site.request);
    rows.emplace_back();
    for (std::size_t i = 0; i < all.size(); i += site.every) rows.back().push_back(all[i]);
  }
  return rows;
}

std::vector<fit::Site> DrawOf(const std::vector<NoisySite>& sites,
                              std::vector<std::vector<simulate::SimulatedObservation>> rows, std::uint64_t seed) {
  std::vector<fit::Site> drawn;
  for (std::size_t s = 0; s < sites.size(); ++s) {
    simulate::AddNoise(rows[s], sites[s].noise, 100 * seed + s);
    drawn.push_back(SiteOf(sites[s].request, rows[s]));
  }
  return drawn;
}

TEST(JointFitWeights, SitesOfUnequalNoiseStateAnHonestError) {
  const simulate::Request tokyo = Ground(T2012, "Tokyo", 139.7, 35.7, 40);
  const struct {
    const char* what;
    std::vector<NoisySite> sites;
    const char* terms;
  } cases[] = {
      {"12 ground rows beside the satellite", {{SidingSpring, 6, 0.001}, {Satellite(T2012), 1, 0.0005}}, "none"},
      {"a pair, 18 rows of 0.004 and 72 of 0.001", {{MaunaKea, 4, 0.004}, {SidingSpring, 1, 0.001}}, "none"},
      {"three sites, noise 1:2:8, terms freed", {{MaunaKea, 2, 0.0005}, {SidingSpring, 2, 0.001}, {tokyo, 4, 0.004}},
       "rotation,scale,clock"},
  };
  constexpr int Draws = 60;
  for (const auto& c : cases) {
    SCOPED_TRACE(c.what);
    const auto rows = RowsOf(c.sites);
    DrawTally tally;
    std::vector<double> variances(c.sites.size());
    for (int draw = 1; draw <= Draws; ++draw) {
      const fit::Result r = fit::FitParallax(T2012, DrawOf(c.sites, rows, draw), Freed(c.terms));
      ASSERT_TRUE(r.ok) << r.reason;
      tally.Add(r);
      for (std::size_t s = 0; s < c.sites.size(); ++s) variances[s] += r.per_site[s].sigma_sr * r.per_site[s].sigma_sr / Draws;
    }
    tally.ExpectStatedErrorMatchesScatter();
    tally.ExpectHonestPulls(0.4);  // 3 sigma of a mean of 60
    // Each site's own variance, over its rows less its share of the unknowns: unbiased (the
    // 12-row site's over its rows alone would be 17 % low), its mean of 60 within 10 %.
    for (std::size_t s = 0; s < c.sites.size(); ++s)
      EXPECT_NEAR(variances[s] / (c.sites[s].noise * c.sites[s].noise), 1, 0.1) << c.sites[s].request.name;
  }
}

// ---- Dense tables: many rows a site ----

// Ten places that saw the 2012 transit for hours, about 1000 rows each (a row every 0.4 min),
// refracted, without terms; noise-free, made once.
const std::vector<std::pair<simulate::Request, std::vector<simulate::SimulatedObservation>>>& DensePlaces() {
  static std::vector<std::pair<simulate::Request, std::vector<simulate::SimulatedObservation>>> places;
  for (int s = 0; places.size() < 10; ++s) {
    simulate::Request r = Ground(T2012, ("place" + std::to_string(s)).c_str(), 100 + std::fmod(s * 47.0, 150),
                                 -40 + std::fmod(s * 23.0, 100), 50.0 * s);
    r.step_min = 0.4;
    std::vector<simulate::SimulatedObservation> observations = simulate::Observe(r);
    if (observations.size() < 500) continue;
    if (observations.size() > 1000) observations.resize(1000);
    places.emplace_back(r, std::move(observations));
  }
  return places;
}

// The dense places with noise of 0.002 solar radii, or its negative (antithetic draws: the
// pair's mean keeps only what the noise does at second order, such as the bias of a term
// estimated from the noisy rows themselves).
std::vector<fit::Site> DenseDraw(std::uint64_t seed, double sign = 1) {
  std::vector<fit::Site> sites;
  for (const auto& [request, observations] : DensePlaces()) {
    std::vector<simulate::SimulatedObservation> noise(observations.size()), noisy = observations;
    simulate::AddNoise(noise, 0.002, seed * 100 + sites.size());
    for (std::size_t i = 0; i < noisy.size(); ++i) {
      noisy[i].x_sr += sign * noise[i].x_sr;
      noisy[i].y_sr += sign * noise[i].y_sr;
    }
    sites.push_back(SiteOf(request, noisy));
  }
  return sites;
}

// Antithetic pairs keep what the noise does at second order: terms estimated from the noisy
// rows themselves pulled the parallax by one sigma one way (mean pull +0.5 to +1.3). A few
// pairs pin the mean pull far inside 0.1.
TEST(JointFitDense, NoBiasWithAnyTermsFreed) {
  constexpr int Pairs = 4;
  for (const char* terms : {"rotation,scale,clock", "scale,clock", "auto"}) {
    SCOPED_TRACE(terms);
    double pulls = 0;
    for (int pair = 1; pair <= Pairs; ++pair) {
      for (const double sign : {1.0, -1.0}) {
        const fit::Result r = fit::FitParallax(T2012, DenseDraw(pair, sign), Freed(terms));
        ASSERT_TRUE(r.ok) << r.reason;
        pulls += (r.parallax_arcsec - TrueParallax) / r.sigma_arcsec;
      }
    }
    EXPECT_NEAR(pulls / (2 * Pairs), 0, 0.1);
  }
}

TEST(JointFitDense, StatedErrorMatchesTheScatter) {
  constexpr int Draws = 40;
  DrawTally tally;
  for (int draw = 1; draw <= Draws; ++draw) {
    const fit::Result r = fit::FitParallax(T2012, DenseDraw(100 + draw), Freed("rotation,scale,clock"));
    ASSERT_TRUE(r.ok) << r.reason;
    tally.Add(r);
  }
  tally.ExpectHonestPulls();
}

TEST(JointFitDense, TheReferenceDoesNotMoveTheResult) {
  for (const std::uint64_t draw : {77, 78, 79}) {
    const std::vector<fit::Site> sites = DenseDraw(draw);
    for (const char* terms : {"rotation,scale,clock", "auto"}) {
      fit::Options options = Freed(terms);
      const fit::Result first = fit::FitParallax(T2012, sites, options);
      options.reference = 6;
      const fit::Result other = fit::FitParallax(T2012, sites, options);
      ASSERT_TRUE(first.ok && other.ok);
      EXPECT_EQ(other.reference, 6);
      EXPECT_NEAR(first.parallax_arcsec, other.parallax_arcsec, std::min(first.sigma_arcsec, other.sigma_arcsec))
          << terms << ", draw " << draw;
    }
  }
}

// ---- Misread rows ----

TEST(JointFitMisread, ThreeMisreadRowsAreLeftOutAndListed) {
  std::vector<simulate::SimulatedObservation> misread = Noisy(MaunaKea, 0.002, 21);
  misread[10].x_sr += 0.1;    // a wrong leading digit
  misread[30].y_sr -= 0.07;   // two digits swapped
  misread[50].t_min += 27;    // the time misread
  const std::vector<fit::Site> sites = {SiteOf(MaunaKea, misread), SiteOf(SidingSpring, Noisy(SidingSpring, 0.002, 22))};
  const fit::Result r = fit::FitParallax(T2012, sites);
  ASSERT_TRUE(r.ok);
  std::vector<int> lines;
  for (const fit::Residual& row : r.per_site[0].residuals) {
    if (row.use == fit::RowUse::Misread) lines.push_back(row.line);
  }
  EXPECT_EQ(lines, (std::vector<int>{FirstObservationLine + 10, FirstObservationLine + 30, FirstObservationLine + 50}));
  EXPECT_EQ(r.per_site[1].Misread(), 0);
  EXPECT_NEAR(r.parallax_arcsec, TrueParallax, 3 * r.sigma_arcsec);
  EXPECT_EQ(r.observations, r.per_site[0].used + r.per_site[1].used);

  fit::Options kept;
  kept.reject_outliers = false;
  const fit::Result polluted = fit::FitParallax(T2012, sites, kept);
  EXPECT_EQ(polluted.per_site[0].Misread(), 0);
  EXPECT_GT(polluted.sigma_arcsec, 3 * r.sigma_arcsec);  // one row pulls the whole fit
}

// A row whose x has its sign flipped where |x| is near 0.75: 1.5 solar radii off.
void FlipSign(std::vector<simulate::SimulatedObservation>& observations, int& row) {
  row = 0;
  for (std::size_t i = 0; i < observations.size(); ++i) {
    if (std::fabs(std::fabs(observations[i].x_sr) - 0.75) < std::fabs(std::fabs(observations[row].x_sr) - 0.75))
      row = static_cast<int>(i);
  }
  observations[row].x_sr = -observations[row].x_sr;
}

TEST(JointFitMisread, OneGrossMisreadIsTheOnlyRowListed) {
  const std::vector<simulate::Request> network = {MaunaKea, SidingSpring, Ground(T2012, "Tokyo", 139.7, 35.7, 40),
                                                  Ground(T2012, "Fairbanks", -147.7, 64.8, 130),
                                                  Ground(T2012, "Perth", 115.86, -31.95, 20)};
  for (std::size_t bad = 0; bad < network.size(); ++bad) {
    for (const std::uint64_t seed : {1, 2}) {
      std::vector<fit::Site> sites;
      int row = 0;
      for (std::size_t s = 0; s < network.size(); ++s) {
        std::vector<simulate::SimulatedObservation> observations = Noisy(network[s], 0.002, 10 * seed + s);
        if (s == bad) FlipSign(observations, row);
        sites.push_back(SiteOf(network[s], observations));
      }
      const fit::Result r = fit::FitParallax(T2012, sites);
      ASSERT_TRUE(r.ok) << r.reason;
      for (std::size_t s = 0; s < network.size(); ++s) {
        std::vector<int> lines;
        for (const fit::Residual& residual : r.per_site[s].residuals) {
          if (residual.use == fit::RowUse::Misread) lines.push_back(residual.line);
        }
        EXPECT_EQ(lines, s == bad ? std::vector<int>{FirstObservationLine + row} : std::vector<int>{})
            << network[s].name << ", the sign flipped at " << network[bad].name << ", seed " << seed;
      }
      EXPECT_NEAR(r.parallax_arcsec, TrueParallax, 3 * r.sigma_arcsec);
    }
  }
}

TEST(JointFitMisread, ASiteOfFourteenRowsLosesItsSignFlip) {
  std::vector<simulate::SimulatedObservation> observations;
  const std::vector<simulate::SimulatedObservation> all = Noisy(SidingSpring, 0.002, 5);
  for (std::size_t i = 0; i < all.size() && observations.size() < 14; i += 5) observations.push_back(all[i]);
  ASSERT_EQ(observations.size(), 14u);
  int row = 0;
  FlipSign(observations, row);
  const fit::Result r = fit::FitParallax(
      T2012, {SiteOf(MaunaKea, Noisy(MaunaKea, 0.002, 6)), SiteOf(SidingSpring, observations)});
  ASSERT_TRUE(r.ok) << r.reason;
  ASSERT_EQ(r.per_site[1].Misread(), 1);
  EXPECT_EQ(r.per_site[1].residuals[row].use, fit::RowUse::Misread);
  EXPECT_EQ(r.per_site[0].Misread(), 0);
  EXPECT_NEAR(r.parallax_arcsec, TrueParallax, 3 * r.sigma_arcsec);
}

TEST(JointFitMisread, NeverMoreThanFivePercentOfASite) {
  std::vector<simulate::SimulatedObservation> bad = Noisy(MaunaKea, 0.002, 31);
  for (std::size_t i = 0; i < bad.size(); i += 8) bad[i].x_sr += 0.05 + 0.001 * i;  // 9 of 72
  const fit::Result r = fit::FitParallax(T2012, {SiteOf(MaunaKea, bad), SiteOf(SidingSpring, Noisy(SidingSpring, 0.002, 32))});
  ASSERT_TRUE(r.ok);
  const fit::SiteResult& site = r.per_site[0];
  EXPECT_EQ(site.Misread(), static_cast<int>(0.05 * (site.used + site.Misread())));
}

TEST(JointFitMisread, NoiseFreeTablesLoseNoRow) {
  const fit::Result r = fit::FitParallax(T2012, ReadBack({MaunaKea, SidingSpring, Satellite(T2012)}));
  ASSERT_TRUE(r.ok);
  for (const fit::SiteResult& site : r.per_site) EXPECT_EQ(site.Misread(), 0) << site.name;
}

// ---- Tables that fit no transit ----

TEST(JointFitGarbage, RowsAnywhereGiveAFitOrAReasonNeverACrash) {
  // Rows scattered over the disk and the day, rows all at one instant, rows of zeros, sites
  // anywhere, the satellite among them; every kind of options. Such rows sent a freed clock
  // hours away, where the sky had no geometry (undefined behaviour under the sanitizers).
  std::mt19937_64 generator(5);
  std::uniform_real_distribution<double> unit(0, 1);
  int reasons = 0;
  for (int draw = 0; draw < 60; ++draw) {
    std::vector<fit::Site> sites(2 + generator() % 4);
    for (fit::Site& site : sites) {
      site.satellite = generator() % 7 == 0;
      site.east_longitude_rad = (2 * unit(generator) - 1) * 3.1;
      site.latitude_rad = (2 * unit(generator) - 1) * 1.5;
      site.height_m = 4000 * unit(generator);
      const int rows = static_cast<int>(generator() % 40), kind = static_cast<int>(generator() % 4);
      for (int i = 0; i < rows; ++i) {
        const double t = kind == 0 ? 30 : -120 + 500 * unit(generator);
        fit::Observation o{t, 2 * unit(generator) - 1, 2 * unit(generator) - 1, 6.28 * unit(generator),
                           unit(generator) - 0.5, site.satellite ? 6.6 : 0, 20 + i};
        if (kind == 1) o.x_sr = 0.004163 * t - 0.214517, o.y_sr = -0.001093 * t + 0.664638;
        if (kind == 2 && i % 2) o.x_sr = o.y_sr = 0;
        site.observations.push_back(o);
      }
    }
    fit::Options options;
    options.auto_terms = generator() % 2;
    if (!options.auto_terms && generator() % 2) options.free = {true, true, true};
    options.refraction = generator() % 2;
    options.reject_outliers = generator() % 4 != 0;
    const fit::Result r = fit::FitParallax(T2012, sites, options);
    if (r.ok) {
      EXPECT_TRUE(std::isfinite(r.parallax_arcsec) && std::isfinite(r.sigma_arcsec)) << draw;
    } else {
      EXPECT_FALSE(r.reason.empty()) << draw;
      reasons += r.reason.find("runs away") != std::string::npos;
    }
  }
  EXPECT_GT(reasons, 0);  // the draws hold such tables
}

// ---- Contacts from the fitted model ----

// The instants (table minutes) at which the airless distance of the centres seen from the
// site is the sum or difference of the true radii there, from the ephemeris' own view, found
// by halving.
std::array<double, 4> TrueContacts(const simulate::Request& r) {
  // How far inside the contact distance (outer or inner) the centres stand, arcsec.
  const auto inside = [&r](double t, bool outer) {
    const ephemeris::Epoch epoch = ephemeris::EpochAt(r.transit, t);
    const ephemeris::ObserverTod site = ephemeris::GroundObserver(r.east_longitude_deg * Deg, r.latitude_deg * Deg,
                                                                  r.height_m, epoch.gast_rad);
    const ephemeris::DiskPair disks = ephemeris::DisksSeen(ephemeris::ViewFrom(epoch, site), {}, std::nullopt, {});
    return (outer ? disks.sun_radius_arcsec + disks.venus_radius_arcsec
                  : disks.sun_radius_arcsec - disks.venus_radius_arcsec) - disks.Separation();
  };
  double nearest = -720;
  for (double t = -720; t <= 720; t += 2) nearest = inside(t, true) > inside(nearest, true) ? t : nearest;
  const auto crossing = [&](bool outer, double far) {
    double in = nearest;
    while (std::fabs(far - in) > 1e-6) {
      const double middle = (in + far) / 2;
      (inside(middle, outer) > 0 ? in : far) = middle;
    }
    return in;
  };
  return {crossing(true, nearest - 400), crossing(false, nearest - 400), crossing(false, nearest + 400),
          crossing(true, nearest + 400)};
}

TEST(JointFitContacts, NoiseFreeTablesGiveEachSitesContacts) {
  const simulate::Request tokyo = Ground(T2012, "Tokyo", 139.7, 35.7, 40);
  const struct {
    ephemeris::Transit transit;
    std::vector<simulate::Request> sites;
  } cases[] = {{T2012, {MaunaKea, SidingSpring, tokyo}}, {T2004, {Greenwich, CapeTown}}};
  for (const auto& c : cases) {
    const fit::Result r = fit::FitParallax(c.transit, ReadBack(c.sites));
    ASSERT_TRUE(r.ok);
    for (std::size_t s = 0; s < c.sites.size(); ++s) {
      const std::array<double, 4> truth = TrueContacts(c.sites[s]);
      for (int k = 0; k < 4; ++k) {
        ASSERT_TRUE(r.per_site[s].contacts_min[k]) << c.sites[s].name << " C" << k + 1;
        EXPECT_NEAR(*r.per_site[s].contacts_min[k], truth[k], 0.05 / 60) << c.sites[s].name << " C" << k + 1;
      }
    }
  }
}

TEST(JointFitContacts, OnTheSitesOwnClock) {
  simulate::Request late = SidingSpring;
  late.clock_s = 30;
  const fit::Result r = fit::FitParallax(T2012, ReadBack({MaunaKea, late}), Freed("clock"));
  ASSERT_TRUE(r.ok && r.per_site[1].clock_s);
  EXPECT_NEAR(r.per_site[1].clock_s->value, 30, 0.1);
  const std::array<double, 4> truth = TrueContacts(SidingSpring);
  for (int k = 0; k < 4; ++k) EXPECT_NEAR(*r.per_site[1].contacts_min[k], truth[k] + 0.5, 0.1 / 60) << k;
}

}  // namespace
