// meridell-report: the analysis of one or two observation tables without a window.
//   meridell-report [--json] TABLE1 [TABLE2]      the pages' texts, or all numbers as JSON
//   meridell-report --pages DIR TABLE1 [TABLE2]   the pages as GIF pictures in DIR
#include <QGuiApplication>

#include <cstdlib>
#include <exception>
#include <filesystem>
#include <iostream>
#include <memory>
#include <optional>
#include <string>
#include <vector>

#include <nlohmann/json.hpp>

#include "analysis/Control.h"
#include "analysis/Pages.h"
#include "analysis/Results.h"
#include "analysis/Sites.h"
#include "gif/Capture.h"
#include "graphics/Graph.h"

namespace {

enum class TMode { Text, Json, Pages };

// After ParseArguments succeeds, Tables holds one or two names, and PagesDir is filled only in
// Pages mode.
struct TOptions {
  TMode Mode = TMode::Text;
  std::string PagesDir;
  std::vector<std::string> Tables;
};

constexpr const char* Usage =
    "usage: meridell-report [--json] TABLE1 [TABLE2]\n"
    "       meridell-report --pages DIR TABLE1 [TABLE2]";

// Looks for a mode option in the first argument alone; every later one is a table name, so "TABLE1
// --json" is refused because of its leading "--". An empty result makes main print the usage text
// and exit with 2.
std::optional<TOptions> ParseArguments(int argc, char* argv[]) {
  TOptions options;
  int i = 1;
  if (i < argc && std::string(argv[i]) == "--json") {
    options.Mode = TMode::Json;
    ++i;
  } else if (i < argc && std::string(argv[i]) == "--pages") {
    // "--pages" as the last argument has no directory after it, and argv[i + 1] would be the null
    // pointer that ends argv.
    if (i + 1 >= argc) return std::nullopt;
    options.Mode = TMode::Pages;
    options.PagesDir = argv[i + 1];
    i += 2;
  }
  for (; i < argc; ++i) {
    if (std::string(argv[i]).starts_with("--")) return std::nullopt;
    options.Tables.emplace_back(argv[i]);
  }
  // Load reads Tables[0] without a check and relies on this test.
  if (options.Tables.empty() || options.Tables.size() > 2) return std::nullopt;
  return options;
}

// Reads the tables the way an analysis run does; false after a table of the wrong layout.
bool Load(const TOptions& options) {
  // An empty second name stands for a run with one table.
  PrepareRun(options.Tables[0], options.Tables.size() > 1 ? options.Tables[1] : "");
  LoadSites();
  // Warnings go to the error stream, so that standard output holds nothing but the report and the
  // JSON stays parseable.
  for (const std::string& warning : TableWarnings) std::cerr << "warning: " << warning << "\n";
  return !BadFormat;
}

// `s` counts from 1, as in the loops of PrintText and PrintJson.
nlohmann::json SiteJson(int s) {
  const TTeilnehmer& site = Sites[s];
  return {{"name", site.Name},           {"place1", site.Place1},
          {"place2", site.Place2},       {"satellite", site.IsSatellite},
          {"count", site.Count},         {"t_first", site.TFirst},
          {"t_last", site.TLast},        {"longitude", site.Longitude},
          {"latitude", site.Latitude},   {"slope_x", site.SlopeX},
          {"intercept_x", site.InterceptX}, {"slope_y", site.SlopeY},
          {"intercept_y", site.InterceptY}, {"t1", site.T1},
          {"t2", site.T2},               {"t3", site.T3},
          {"t4", site.T4},               {"tc", site.TC},
          {"rmin", site.RMin},           {"page_text", SitePageLines(SiteTexts(s))}};
}

// Each point becomes a pair [T, Value]. Starting from array() makes an empty curve "[]"; a default
// json value would print as null.
nlohmann::json Points(const std::vector<TCurvePoint>& points) {
  nlohmann::json list = nlohmann::json::array();
  for (const TCurvePoint& p : points) list.push_back({p.T, p.Value});
  return list;
}

nlohmann::json ComparisonJson(const TComparison& c) {
  // Without matched points the mean and the scatter are written as null, so a reader can't take a
  // number there for a result.
  const bool matched = !c.Matched.empty();
  return {{"t_start", c.TStart},
          {"t_end", c.TEnd},
          {"curve", Points(c.Curve)},
          {"mean_curve", c.MeanCurve},
          {"sd_curve", c.SdCurve},
          {"rmin_estimate", c.RMinEstimate},
          {"matched", Points(c.Matched)},
          {"mean_matched", matched ? nlohmann::json(c.MeanMatched) : nlohmann::json()},
          {"sd_matched", matched ? nlohmann::json(c.SdMatched) : nlohmann::json()},
          {"page_text", ComparisonPageLines(c)}};
}

void PrintText() {
  for (int s = 1; s <= SiteCount; ++s) {
    for (const std::string& line : SitePageLines(SiteTexts(s))) std::cout << line << "\n";
  }
  if (SiteCount == 2) {
    for (const std::string& line : ComparisonPageLines(CompareSites())) std::cout << line << "\n";
  }
}

void PrintJson() {
  nlohmann::json report;
  report["transit"] = Is2012 ? 2012 : 2004;
  report["sites"] = nlohmann::json::array();
  for (int s = 1; s <= SiteCount; ++s) report["sites"].push_back(SiteJson(s));
  // The key is present for a single site too, with the value null.
  report["comparison"] = SiteCount == 2 ? ComparisonJson(CompareSites()) : nlohmann::json();
  // dump builds the whole text before anything is printed. It throws on a string that is not valid
  // UTF-8, and main then reports the error and returns 1 with no partial JSON written.
  std::cout << report.dump(2) << "\n";
}

// Draws each page on an off-screen page and saves it as the program saves it.
void WritePages(const std::string& dir) {
  std::filesystem::create_directories(dir);
  platform::Canvas page(PageWidth, PageHeight);
  StartPageGraphics(page);
  // Saves the page as it stands and then prints its path, so standard output lists the pictures in
  // the order they were made.
  const auto save = [&dir](const char* name) {
    const std::string file = (std::filesystem::path(dir) / name).string();
    SaveWindowAsGif(file, 0, 0, PageMaxX, PageMaxY);
    std::cout << file << "\n";
  };
  PageState = 3;
  // The pages are drawn one after another on the same canvas, so each must be saved before the
  // next is drawn.
  SitePage(1);
  save("site1.gif");
  if (SiteCount == 2) {
    SitePage(2);
    save("site2.gif");
    ComparisonPage();
    save("comparison.gif");
  }
}

}  // namespace

// Exit codes: 0 after a report, 1 for a table of the wrong layout or an exception, 2 for wrong
// arguments. The arguments are parsed before Qt starts, so a usage error needs no platform plugin.
int main(int argc, char* argv[]) {
  const std::optional<TOptions> options = ParseArguments(argc, argv);
  if (!options) {
    std::cerr << Usage << "\n";
    return 2;
  }
  // Fonts need a GUI application; no display is used.
  if (std::getenv("QT_QPA_PLATFORM") == nullptr) setenv("QT_QPA_PLATFORM", "offscreen", 1);
  // Must come after the variable is set: Qt chooses its platform plugin in this constructor.
  QGuiApplication application(argc, argv);
  try {
    if (!Load(*options)) {
      std::cerr << LayoutMessage << "\n";
      return 1;
    }
    switch (options->Mode) {
      case TMode::Text: PrintText(); break;
      case TMode::Json: PrintJson(); break;
      case TMode::Pages: WritePages(options->PagesDir); break;
    }
  } catch (const std::exception& error) {
    std::cerr << "meridell-report: " << error.what() << "\n";
    return 1;
  }
  return 0;
}
