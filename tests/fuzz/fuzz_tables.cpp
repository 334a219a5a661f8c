// Fuzzing: any bytes as one to three observation tables, through loading, the analysis, the
// joint fit of all three and the drawing of every page or of the message that replaces them.
// Every table that is accepted must hold what a transit gives, and every number that would
// be printed must be finite.
#include <QGuiApplication>

#include <unistd.h>

#include <cmath>
#include <cstdint>
#include <cstdlib>
#include <exception>
#include <fstream>
#include <initializer_list>
#include <numbers>
#include <string>
#include <vector>

#include "analysis/Control.h"
#include "analysis/Precise.h"
#include "analysis/Results.h"
#include "analysis/Sites.h"
#include "graphics/Graph.h"

namespace {

platform::Canvas* Page = nullptr;

std::string TableFile(int number) {
  return "/tmp/meridell-fuzz-" + std::to_string(::getpid()) + "-" + std::to_string(number) + ".txt";
}

void Write(const std::string& name, const std::uint8_t* data, std::size_t size) {
  std::ofstream(name, std::ios::binary | std::ios::trunc).write(reinterpret_cast<const char*>(data),
                                                                 static_cast<std::streamsize>(size));
}

// A finding: something the checks of an accepted table or of a printed number let through.
void Require(bool condition) {
  if (!condition) std::abort();
}

void RequireFinite(std::initializer_list<double> values) {
  for (const double v : values) Require(std::isfinite(v));
}

constexpr double Deg = std::numbers::pi / 180;

// What an accepted table of site 1 holds: places, heights, positions on the disk, times within
// the transit, a satellite's place within an orbit's.
void CheckAccepted() {
  const TTeilnehmer& site = Sites[1];
  Require(site.Count >= 1 && site.Count <= MaxObservations);
  Require(std::fabs(site.Longitude) <= 360 * Deg && std::fabs(site.Latitude) <= 90 * Deg);
  Require(site.Height >= -500 && site.Height <= 100000);
  RequireFinite({site.SlopeX, site.SlopeY, site.InterceptX, site.InterceptY});
  const TTransitWindow window = TransitWindow(Sites[1].Transit);
  for (int i = 1; i <= site.Count; ++i) {
    const double t = ObsTime[1][i];
    Require(t >= window.FirstContact - 30 && t <= window.LastContact + 30);
    if (ObsX[1][i] * ObsY[1][i] != 0) Require(std::hypot(ObsX[1][i], ObsY[1][i]) <= 1.1);
    if (site.IsSatellite) {
      Require(std::fabs(ObsSatDec[1][i]) <= 90 * Deg && std::fabs(ObsSatRA[1][i]) <= 360 * Deg);
      Require(ObsSatDist[1][i] >= 1.1 && ObsSatDist[1][i] <= 1000);
    }
  }
}

void CheckJoint(const fit::Result& r) {
  if (!r.ok) return;
  RequireFinite({r.parallax_arcsec, r.sigma_arcsec, r.residual_rms_sr});
  for (const fit::SiteResult& s : r.per_site) {
    for (const auto& term : {s.rotation_deg, s.scale, s.clock_s}) {
      if (term) RequireFinite({term->value, term->sigma});
    }
    for (const auto& contact : s.contacts_min) {
      if (contact) RequireFinite({*contact});
    }
    for (const fit::Residual& residual : s.residuals) RequireFinite({residual.dx_sr, residual.dy_sr});
  }
}

}  // namespace

extern "C" int LLVMFuzzerInitialize(int* argc, char*** argv) {
  setenv("QT_QPA_PLATFORM", "offscreen", 1);
  static QGuiApplication application(*argc, *argv);
  static platform::Canvas page(PageWidth, PageHeight);
  Page = &page;
  StartPageGraphics(page);
  return 0;
}

// Byte 0: the number of tables (1 to 3, from its lowest two bits); bytes 1-2 and 3-4: the
// lengths of the first two (little endian); the rest: the tables, one after the other.
extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size) {
  if (size < 5) return 0;
  const int count = 1 + data[0] % 3;
  std::size_t rest = size - 5;
  const std::uint8_t* at = data + 5;
  std::vector<std::string> names;
  for (int t = 1; t <= count; ++t) {
    const std::size_t length = t == count ? rest : (data[2 * t - 1] | data[2 * t] << 8) % (rest + 1);
    Write(TableFile(t), at, length);
    names.push_back(TableFile(t));
    at += length;
    rest -= length;
  }

  // The program's course with the first two tables.
  PrepareRun(names[0], count > 1 ? names[1] : "");
  try {
    LoadTables();
    for (int page = 0; page < 3; ++page) ShowNextPage();  // site 1, site 2, comparison
    if (TableProblem.empty() && SiteCount == 2) {
      const TComparison c = CompareSites();
      RequireFinite({c.MeanCurve, c.SdCurve, c.RMinEstimate, c.MeanMatched, c.SdMatched});
      for (const TCurvePoint& p : c.Curve) RequireFinite({p.Value});
      CheckJoint(c.Joint);
    }
  } catch (const std::exception&) {
    // A table no parallax follows from is reported in the program; nothing to find here.
  }

  // Each table alone, as the report reads it; the accepted ones fitted together.
  std::vector<fit::Site> accepted;
  TTableTransit transit;
  for (const std::string& name : names) {
    PrepareRun(name, "");
    try {
      LoadSites();
      if (BadFormat) continue;
      CheckAccepted();
      const TTeilnehmer& site = Sites[1];
      RequireFinite({site.T1, site.T2, site.T3, site.T4, site.TC, site.RMin});
      if (accepted.empty()) transit = Sites[1].Transit;
      if (SameTransit(Sites[1].Transit, transit)) accepted.push_back(FitSite(1));
    } catch (const std::exception&) {
    }
  }
  if (accepted.size() >= 2) {
    try {
      CheckJoint(fit::FitParallax(transit.Transit, accepted, FitOptions.Joint));
    } catch (const std::exception&) {
      std::abort();  // the fit takes any accepted tables without throwing
    }
  }
  return 0;
}
