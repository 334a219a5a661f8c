// Speed of the analysis, the pages and the picture saving, and our GIF coder beside giflib's.
#include <QGuiApplication>

#include <benchmark/benchmark.h>
#include <gif_lib.h>

#include <cstdint>
#include <cstdio>
#include <cstring>
#include <cmath>
#include <filesystem>
#include <fstream>
#include <map>
#include <numbers>
#include <random>
#include <sstream>
#include <string>
#include <vector>

#include "analysis/Pages.h"
#include "fit/JointFit.h"
#include "contacts/ContactFit.h"
#include "contacts/Timings.h"
#include "ephemeris/Transits.h"
#include "simulate/Circumstances.h"
#include "simulate/Simulate.h"
#include "analysis/Results.h"
#include "analysis/Sites.h"
#include "gif/Capture.h"
#include "gif/GIF.h"
#include "graphics/Graph.h"
#include "shell/View.h"

namespace {

const std::string Dir = std::filesystem::temp_directory_path() / "meridell-bench";

// A table of `count` observations along a track, in the template's layout.
std::string WriteTable(const char* name, int count, double latitude) {
  std::filesystem::create_directories(Dir);
  const std::string path = Dir + "/" + name;
  std::ofstream file(path);
  file << "tableofVenuspositions.xls\nMeasured position of Venus\n\n";
  file << "site:\t" << name << "\tplace:\tp1\tp2\t155.5\tw\t" << std::abs(latitude) << (latitude < 0 ? "\ts" : "\tn")
       << "\t\n";
  for (int i = 5; i <= 14; ++i) file << "\n";
  file << "line fit\tx\t\tn\tfit\t-0.001093\t0.664638\t0.004163\t-0.214517\t\n";
  for (int i = 16; i <= 19; ++i) file << "\n";
  for (int i = 0; i < count; ++i) {
    const double t = -90 + 355.0 * i / count;
    file << i << "\t\t\t\t\t" << 0.004163 * t - 0.214517 << "\t" << -0.001093 * t + 0.664638
         << "\t" << t << "\t\n";
  }
  file << "\n";
  return path;
}

void LoadTwoTables() {
  PrepareRun(WriteTable("north.txt", 1000, 19.8), WriteTable("south.txt", 1000, -31.3));
}

void BM_LoadAndComputeBothPages(benchmark::State& state) {
  LoadTwoTables();
  for (auto _ : state) {
    LoadSites();
    benchmark::DoNotOptimize(SiteTexts(1));
    benchmark::DoNotOptimize(SiteTexts(2));
    benchmark::DoNotOptimize(CompareSites());
  }
}
BENCHMARK(BM_LoadAndComputeBothPages)->Unit(benchmark::kMicrosecond);

// The example pair on a page of its own.
platform::Canvas& ExamplePage() {
  static platform::Canvas page(PageWidth, PageHeight);
  static bool ready = false;
  if (!ready) {
    StartPageGraphics(page);
    PrepareRun(std::string(EXAMPLES_DIR) + "/tableofVenuspositions.txt",
               std::string(EXAMPLES_DIR) + "/tableofVenuspositionsSDO.txt");
    LoadSites();
    ready = true;
  }
  return page;
}

void BM_SitePage(benchmark::State& state) {
  ExamplePage();
  for (auto _ : state) SitePage(1);
}
BENCHMARK(BM_SitePage)->Unit(benchmark::kMillisecond);

void BM_SatellitePage(benchmark::State& state) {
  ExamplePage();
  for (auto _ : state) SitePage(2);
}
BENCHMARK(BM_SatellitePage)->Unit(benchmark::kMillisecond);

void BM_ComparisonPage(benchmark::State& state) {
  ExamplePage();
  for (auto _ : state) ComparisonPage();
}
BENCHMARK(BM_ComparisonPage)->Unit(benchmark::kMillisecond);

// A page turn on a 2560 x 1440 screen: the page painted from its shapes at the screen's
// resolution (the page itself is drawn as on any screen, above).
void BM_PaintSharpPage(benchmark::State& state) {
  platform::Canvas& page = ExamplePage();
  switch (state.range(0)) {
    case 0: SitePage(1); break;
    case 1: ComparisonPage(); break;
    default: break;
  }
  const QSize size(PageWidth, PageHeight);
  const QRect where = view::PageRect(size, QSize(2560, 1440));
  for (auto _ : state) benchmark::DoNotOptimize(view::SharpPage(page.Shapes(), size, where, 1));
  state.counters["shapes"] = static_cast<double>(page.Shapes().size());
}
BENCHMARK(BM_PaintSharpPage)->Arg(0)->Arg(1)->ArgName("site0_comparison1")->Unit(benchmark::kMillisecond);

void BM_SavePage(benchmark::State& state) {
  ExamplePage();
  SitePage(1);
  for (auto _ : state) SaveWindowAsGif(Dir + "/save.gif", 0, 0, PageWidth - 1, PageHeight - 1);
}
BENCHMARK(BM_SavePage)->Unit(benchmark::kMillisecond);

// ---- The joint parallax fit ----

// `count` ground sites spread over the globe, each with `observations` along a track.
std::vector<fit::Site> Network(int count, int observations) {
  std::vector<fit::Site> sites(count);
  for (int s = 0; s < count; ++s) {
    sites[s].east_longitude_rad = -3.0 + 6.0 * s / count;
    sites[s].latitude_rad = -1.0 + 2.0 * ((s * 37) % count) / count;
    for (int i = 0; i < observations; ++i) {
      const double t = -100 + 350.0 * i / observations;
      sites[s].observations.push_back({t, 0.004163 * t - 0.214517 + 1e-5 * s, -0.001093 * t + 0.664638});
    }
  }
  return sites;
}

// The plain fit, every row taken as it is: the same work however the tracks lie.
void BM_JointFit(benchmark::State& state) {
  const std::vector<fit::Site> sites = Network(static_cast<int>(state.range(0)), 1000);
  fit::Options plain;
  plain.refraction = false;
  plain.min_altitude_deg = -90;
  plain.reject_outliers = false;
  fit::Result result;
  for (auto _ : state) benchmark::DoNotOptimize(result = fit::FitParallax(ephemeris::Transit2012(), sites, plain));
  state.counters["passes"] = result.passes;
}
BENCHMARK(BM_JointFit)->Arg(2)->Arg(100)->ArgName("sites")->Unit(benchmark::kMillisecond);

// `count` sites that saw the 2012 transit, from the generator with refraction and noise of
// 0.002 solar radii, about 1000 observations each; every tenth site's frame turned by 0.3
// degrees and its clock 5 s fast; with `misread`, every 50th row of each site off by a misread
// digit (0.01 to 0.1 solar radii).
const std::vector<fit::Site>& SimulatedNetwork(int count, bool misread) {
  static std::map<std::pair<int, bool>, std::vector<fit::Site>> made;
  std::vector<fit::Site>& sites = made[{count, misread}];
  if (!sites.empty()) return sites;
  constexpr double Deg = std::numbers::pi / 180;
  for (int s = 0; sites.size() < static_cast<std::size_t>(count); ++s) {
    simulate::Request r;
    r.name = "site" + std::to_string(s);
    r.east_longitude_deg = 100 + std::fmod(s * 47.0, 150);  // East Asia, Australia, the Pacific
    r.latitude_deg = -40 + std::fmod(s * 23.0, 100);
    r.step_min = 0.4;
    if (s % 10 == 3) {
      r.rotation_deg = 0.3;
      r.clock_s = 5;
    }
    std::vector<simulate::SimulatedObservation> observations = simulate::Observe(simulate::Rounded(r));
    if (observations.size() < 500) continue;
    if (observations.size() > 1000) observations.resize(1000);
    simulate::AddNoise(observations, 0.002, s + 1);
    for (std::size_t i = 0; misread && i < observations.size(); i += 50) {
      (i % 100 ? observations[i].x_sr : observations[i].y_sr) += (i % 3 ? 0.01 : -0.1) * (1 + i % 7) / 7;
    }
    fit::Site site;
    site.name = r.name;
    site.east_longitude_rad = r.east_longitude_deg * Deg;
    site.latitude_rad = r.latitude_deg * Deg;
    for (const auto& o : observations) site.observations.push_back({o.t_min, o.x_sr, o.y_sr});
    sites.push_back(std::move(site));
  }
  return sites;
}

// What a network of measured tables costs: the exact model with refraction, low rows,
// misreadings looked for, and each site's frame and clock chosen by auto.
void BM_JointFitMeasured(benchmark::State& state) {
  const std::vector<fit::Site>& sites = SimulatedNetwork(static_cast<int>(state.range(0)), state.range(1) != 0);
  fit::Options measured;
  measured.auto_terms = true;
  fit::Result result;
  for (auto _ : state) benchmark::DoNotOptimize(result = fit::FitParallax(ephemeris::Transit2012(), sites, measured));
  state.counters["passes"] = result.passes;
  state.counters["parallax"] = result.parallax_arcsec;
  state.counters["sigma"] = result.sigma_arcsec;
  int misreadRows = 0, terms = 0;
  for (const fit::SiteResult& site : result.per_site) {
    for (const fit::Residual& r : site.residuals) misreadRows += r.use == fit::RowUse::Misread;
    terms += site.rotation_deg.has_value() + site.scale.has_value() + site.clock_s.has_value();
  }
  state.counters["misread"] = misreadRows;
  state.counters["terms"] = terms;
}
BENCHMARK(BM_JointFitMeasured)
    ->ArgsProduct({{2, 100}, {0, 1}})
    ->ArgNames({"sites", "misread"})
    ->Unit(benchmark::kMillisecond);

// ---- Contact timings ----

// 5000 timings: practice timings of 250 observers, each line taken again with fresh noise of
// 2 s, as many observers stood at the same observatories; with `misread`, every 20th timing is
// off by a misread digit, 30 s to 5 min either way.
std::vector<contacts::TimingFile> ManyTimings(bool misread) {
  simulate::TimingRequest request;
  request.observers = 250;
  request.noise_s = 2;
  std::vector<std::string> lines;
  std::istringstream text(simulate::PracticeTimings(request));
  for (std::string line; std::getline(text, line);) lines.push_back(line);
  contacts::TimingFile practice = contacts::ParseTimings(lines, "practice.csv");
  contacts::TimingFile file{"many.csv", practice.transit, practice.sites, {}};
  std::mt19937_64 generator(7);
  std::normal_distribution<double> noise(0, 2.0 / 60);
  std::uniform_real_distribution<double> misreading(0.5, 5);  // minutes
  for (int copy = 0; file.timings.size() < 5000; ++copy) {
    for (contacts::Timing t : practice.timings) {
      if (file.timings.size() == 5000) break;
      t.t_min += noise(generator);
      if (misread && file.timings.size() % 20 == 0) t.t_min += (copy % 2 ? 1 : -1) * misreading(generator);
      t.line = static_cast<int>(file.timings.size()) + 2;
      file.timings.push_back(t);
    }
  }
  return {file};
}

void BM_ContactFit(benchmark::State& state) {
  const std::vector<contacts::TimingFile> files = ManyTimings(state.range(0) != 0);
  contacts::Result result;
  for (auto _ : state) benchmark::DoNotOptimize(result = contacts::FitContacts(files));
  state.counters["timings"] = result.timings;
  state.counters["left_out"] = static_cast<double>(result.rejected.size());
  state.counters["parallax"] = result.parallax_arcsec;
}
BENCHMARK(BM_ContactFit)->Arg(0)->Arg(1)->ArgName("misread")->Unit(benchmark::kMillisecond);

void BM_Circumstances(benchmark::State& state) {
  for (auto _ : state)
    benchmark::DoNotOptimize(simulate::LocalCircumstances(ephemeris::Transit2012(), {-155.4681, 19.8207, 4205}));
}
BENCHMARK(BM_Circumstances)->Unit(benchmark::kMillisecond);

// Every transit of Mercury and Venus from 1600 to 2400 (801 years), or those of 2016, as
// --list and --transit YEAR search them.
void BM_FindTransits(benchmark::State& state) {
  ephemeris::TransitSearch search;
  search.from_year = state.range(0) == 1 ? 2016 : 1600;
  search.to_year = search.from_year + static_cast<int>(state.range(0)) - 1;
  std::size_t found = 0;
  for (auto _ : state) benchmark::DoNotOptimize(found = ephemeris::FindTransits(search).size());
  state.counters["transits"] = static_cast<double>(found);
}
BENCHMARK(BM_FindTransits)->Arg(1)->Arg(801)->ArgName("years")->Unit(benchmark::kMillisecond);

// ---- Our coder and giflib's on the same index images ----

std::vector<std::uint8_t> Indices;  // 1024 x 768

std::uint8_t IndexAt(std::int32_t x, std::int32_t y) { return Indices[y * PageWidth + x]; }

void RowAt(std::int32_t x, std::int32_t y, std::int32_t count, std::uint8_t* indices) {
  std::memcpy(indices, &Indices[y * PageWidth + x], static_cast<std::size_t>(count));
}

// A typical page: the indices of a drawn site page; or random indices.
void MakeIndices(bool random) {
  Indices.assign(PageWidth * PageHeight, 0);
  if (random) {
    std::mt19937 generator(1);
    for (auto& i : Indices) i = static_cast<std::uint8_t>(generator());
  } else {
    ExamplePage();
    SitePage(1);
    for (int y = 0; y < PageHeight; ++y)
      for (int x = 0; x < PageWidth; ++x) Indices[y * PageWidth + x] = ColorIndexAt(x, y);
  }
}

// Our coder handed whole rows, as giflib is and as the capture does.
void BM_OurGif(benchmark::State& state) {
  MakeIndices(state.range(0) != 0);
  GifPixelFunc = IndexAt;
  for (auto _ : state) {
    GifRowFunc = RowAt;
    WriteGifRegion(Dir + "/ours.gif", 0, 0, PageWidth - 1, PageHeight - 1);
  }
}
BENCHMARK(BM_OurGif)->Arg(0)->Arg(1)->ArgName("random")->Unit(benchmark::kMillisecond);

// The same, asking the pixel function for every pixel.
void BM_OurGifPixelByPixel(benchmark::State& state) {
  MakeIndices(state.range(0) != 0);
  GifPixelFunc = IndexAt;
  for (auto _ : state) WriteGifRegion(Dir + "/ours.gif", 0, 0, PageWidth - 1, PageHeight - 1);
}
BENCHMARK(BM_OurGifPixelByPixel)->Arg(0)->Arg(1)->ArgName("random")->Unit(benchmark::kMillisecond);

// The index images and the colour table for bench/pillow_gif.py, which codes them with Pillow.
void WriteIndexImages() {
  for (const bool random : {false, true}) {
    MakeIndices(random);
    std::ofstream(Dir + (random ? "/random.idx" : "/page.idx"), std::ios::binary)
        .write(reinterpret_cast<const char*>(Indices.data()), static_cast<std::streamsize>(Indices.size()));
  }
  std::ofstream palette(Dir + "/palette.rgb", std::ios::binary);
  for (const TGifColor& c : GifPalette) palette << c.Red << c.Green << c.Blue;
}

void BM_Giflib(benchmark::State& state) {
  MakeIndices(state.range(0) != 0);
  GifColorType colours[256] = {};
  for (int i = 0; i < 256; ++i) colours[i] = {GifColorMap[3 * i], GifColorMap[3 * i + 1], GifColorMap[3 * i + 2]};
  const std::string name = Dir + "/giflib.gif";
  for (auto _ : state) {
    int error = 0;
    GifFileType* gif = EGifOpenFileName(name.c_str(), false, &error);
    ColorMapObject* map = GifMakeMapObject(256, colours);
    EGifSetGifVersion(gif, false);
    EGifPutScreenDesc(gif, PageWidth, PageHeight, 8, 0, map);
    EGifPutImageDesc(gif, 0, 0, PageWidth, PageHeight, false, nullptr);
    for (int y = 0; y < PageHeight; ++y) EGifPutLine(gif, &Indices[y * PageWidth], PageWidth);
    EGifCloseFile(gif, &error);
    GifFreeMapObject(map);
  }
}
BENCHMARK(BM_Giflib)->Arg(0)->Arg(1)->ArgName("random")->Unit(benchmark::kMillisecond);

}  // namespace

int main(int argc, char** argv) {
  setenv("QT_QPA_PLATFORM", "offscreen", 0);
  QGuiApplication application(argc, argv);
  std::filesystem::create_directories(Dir);
  WriteIndexImages();
  benchmark::Initialize(&argc, argv);
  benchmark::RunSpecifiedBenchmarks();
  benchmark::Shutdown();
  return 0;
}
