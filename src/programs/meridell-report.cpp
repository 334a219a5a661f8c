// meridell-report: the analysis of observation tables without a window.
#include <QGuiApplication>

#include <algorithm>
#include <cmath>
#include <cstdio>
#include <cstdlib>
#include <exception>
#include <filesystem>
#include <iostream>
#include <optional>
#include <set>
#include <stdexcept>
#include <string>
#include <vector>

#include <nlohmann/json.hpp>

#include "analysis/Control.h"
#include "analysis/FitPages.h"
#include "analysis/Pages.h"
#include "analysis/Precise.h"
#include "analysis/Results.h"
#include "analysis/Sites.h"
#include "analysis/Timings.h"
#include "gif/Capture.h"
#include "graphics/Graph.h"
#include "programs/CommandLine.h"

namespace {

enum class TMode { Text, Json, Pages };

constexpr std::size_t MaxTables = 100;

struct TOptions {
  TMode Mode = TMode::Text;
  bool Help = false;
  std::string PagesDir;
  bool Png = false;   // the pages as PNG, drawn from their shapes
  int Scale = 1;      // times the page's size, for PNG
  std::vector<std::string> Tables;
  TFitOptions Fit;
};

const std::string Usage = std::string(
    "usage: meridell-report [--json] [FIT OPTIONS] TABLE...\n"
    "       meridell-report --pages DIR [--format png [--scale K]] [FIT OPTIONS] TABLE...\n"
    "       meridell-report --help | --version\n"
    "\n"
    "Analyses 1 to 100 observation tables of one transit of Mercury or Venus (tab-separated\n"
    "text in the layout of \"tableofVenuspositions.xls\"; each names its transit by its\n"
    "\"time zero:\" line), or contact-timing files; names relative to the current directory.\n"
    "  (no option)   the transit, the texts of each site's page; for two tables the\n"
    "                comparison's title and estimates; for two or more the joint fit of all\n"
    "                observations, and a line for each site with what the fit used, left out,\n"
    "                freed and found\n"
    "  --json        every number as JSON (angles in radians, times in minutes)\n"
    "  --pages DIR   the pages as GIF pictures site1.gif, site2.gif ..., for two tables\n"
    "                comparison.gif, for two or more joint.gif (joint2.gif ... past six sites),\n"
    "                for contact timings contacts.gif, in DIR (created if its parent exists)\n"
    "  --format png  the pages as PNG instead, drawn sharp at --scale K times their size\n"
    "                (default 1; 1 to 8)\n"
    "Fit options, for the joint fit and the fit of contact timings:\n") + FitOptionsUsage +
    "Exit code: 0 done, 1 a table that cannot be read or analysed, 2 wrong usage,\n"
    "3 an output that cannot be written.\n";

// Exit codes.
constexpr int ExitTable = 1, ExitOutput = 3;  // and 2 for wrong usage

// An output that cannot be written.
struct TOutputError : std::runtime_error {
  using std::runtime_error::runtime_error;
};

// The command line; nullopt for wrong usage, with `error` saying why where it can.
std::optional<TOptions> ParseArguments(int argc, char* argv[], std::string& error) {
  TOptions options;
  for (int k = 1; k < argc; ++k) {
    if (std::string(argv[k]) == "--help") {
      options.Help = true;
      return options;
    }
  }
  bool modeGiven = false;
  for (int i = 1; i < argc; ++i) {
    const std::string word = argv[i];
    if (word == "--json" || word == "--pages") {
      if (modeGiven) {
        error = word + ": one of --json and --pages, once";
        return std::nullopt;
      }
      modeGiven = true;
      options.Mode = word == "--json" ? TMode::Json : TMode::Pages;
      if (options.Mode == TMode::Pages) {
        if (i + 1 >= argc) {
          error = word + ": the folder is missing";
          return std::nullopt;
        }
        options.PagesDir = argv[++i];
      }
      continue;
    }
    if (word == "--format" || word == "--scale") {
      if (i + 1 >= argc) {
        error = word + ": a value is missing";
        return std::nullopt;
      }
      const std::string value = argv[++i];
      if (word == "--format" && (value == "png" || value == "gif")) {
        options.Png = value == "png";
      } else if (word == "--scale" && value.size() == 1 && value[0] >= '1' && value[0] <= '8') {
        options.Scale = value[0] - '0';
      } else {
        error = word + " " + value + (word == "--format" ? ": must be gif or png" : ": must be a whole number from 1 to 8");
        return std::nullopt;
      }
      continue;
    }
    switch (ReadFitOption(argc, argv, i, options.Fit, error)) {
      case TOptionRead::Read: continue;
      case TOptionRead::Bad: return std::nullopt;
      case TOptionRead::NotOurs: break;
    }
    if (word.starts_with("--")) {
      error = word + ": no such option";
      return std::nullopt;
    }
    options.Tables.push_back(word);
  }
  if (options.Tables.empty() || options.Tables.size() > MaxTables) {
    error = options.Tables.empty() ? "no table named"
                                   : std::to_string(options.Tables.size()) + " tables: at most " +
                                         std::to_string(MaxTables);
    return std::nullopt;
  }
  if ((options.Png || options.Scale != 1) && options.Mode != TMode::Pages) {
    error = "--format and --scale go with --pages";
    return std::nullopt;
  }
  if (options.Scale != 1 && !options.Png) {
    error = "--scale " + std::to_string(options.Scale) + ": only PNG pages are drawn larger (--format png)";
    return std::nullopt;
  }
  if (options.Fit.Joint.reference >= static_cast<int>(options.Tables.size())) {
    error = "--reference " + std::to_string(options.Fit.Joint.reference + 1) + ": there are only " +
            std::to_string(options.Tables.size()) + " tables";
    return std::nullopt;
  }
  return options;
}

// What the report keeps of one table once it has been analysed on its own.
struct TSiteReport {
  std::string File;
  nlohmann::json Json;
  std::vector<std::string> Lines;
  fit::Site FitSite;
  TTableTransit Transit;
  TJointSite Joint;  // as the joint page names it
};

nlohmann::json SiteJson(int s) {
  const TTeilnehmer& site = Sites[s];
  return {{"name", site.Name},           {"place1", site.Place1},
          {"place2", site.Place2},       {"satellite", site.IsSatellite},
          {"count", site.Count},         {"t_first", site.TFirst},
          {"t_last", site.TLast},        {"longitude", site.Longitude},
          {"latitude", site.Latitude},   {"height", site.Height},
          {"slope_x", site.SlopeX},      {"intercept_x", site.InterceptX},
          {"slope_y", site.SlopeY},      {"intercept_y", site.InterceptY},
          {"t1", site.T1},               {"t2", site.T2},
          {"t3", site.T3},               {"t4", site.T4},
          {"tc", site.TC},               {"rmin", site.RMin},
          {"page_text", SitePageLines(SiteTexts(s))}};
}

// Warnings go out whether or not the analysis then fails, each once however often its table
// is read.
struct TWarningPrinter {
  ~TWarningPrinter() {
    static std::set<std::string> printed;
    for (const std::string& warning : TableWarnings) {
      if (printed.insert(warning).second) std::cerr << "meridell-report: " << warning << "\n";
    }
  }
};

// Reads and analyses the tables as an analysis run does; throws for a table that cannot be
// used, naming it.
void LoadRun(const std::string& table1, const std::string& table2) {
  const TWarningPrinter warnings;
  PrepareRun(table1, table2);
  LoadSites();
  if (BadFormat) {
    throw TTableError(BadFormatTable == 2 ? table2 : table1, "",
                      "not in the layout of \"tableofVenuspositions.xls\": " + BadFormatReason);
  }
}

TSiteReport ReportOf(const std::string& file) {
  LoadRun(file, "");
  const TTeilnehmer& site = Sites[1];
  if (!site.Transit.Guessed.empty())
    std::cerr << "meridell-report: " << QuotedText(file, std::string::npos) << ": " << site.Transit.Guessed << "\n";
  return {file, SiteJson(1), SitePageLines(SiteTexts(1)), FitSite(1), site.Transit,
          TJointSite{site.Name, {site.T1, site.T2, site.T3, site.T4}}};
}

// Every table must belong to the first one's transit; times counted from another time 0 are
// counted from the first table's for the joint fit and its page.
void CheckOneTransit(std::vector<TSiteReport>& sites) {
  for (TSiteReport& site : sites) {
    if (!SameTransit(site.Transit, sites.front().Transit))
      throw DifferentTransits(sites.front().File, sites.front().Transit, site.File, site.Transit);
    const double shift = MinutesBetweenTimeZeros(site.Transit, sites.front().Transit);
    if (shift == 0) continue;
    for (fit::Observation& row : site.FitSite.observations) row.t_min += shift;
    for (double& t : site.Joint.PageContacts) t += shift;
  }
}

nlohmann::json Points(const std::vector<TCurvePoint>& points) {
  nlohmann::json list = nlohmann::json::array();
  for (const TCurvePoint& p : points) list.push_back({p.T, p.Value});
  return list;
}

nlohmann::json ComparisonJson(const TComparison& c) {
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

nlohmann::json OrNull(const std::optional<double>& value) {
  return value ? nlohmann::json(*value) : nlohmann::json();
}

nlohmann::json TermsJson(const fit::Terms& terms) {
  nlohmann::json list = nlohmann::json::array();
  for (const std::string& name : TermNames(terms)) list.push_back(name);
  return list;
}

nlohmann::json PerSiteJson(const fit::SiteResult& site) {
  nlohmann::json outliers = nlohmann::json::array();
  for (const fit::Residual& r : site.residuals) {
    if (r.use == fit::RowUse::Misread) outliers.push_back({{"line", r.line}, {"residual", std::hypot(r.dx_sr, r.dy_sr)}});
  }
  nlohmann::json contacts = nlohmann::json::array();
  for (const std::optional<double>& t : site.contacts_min) contacts.push_back(OrNull(t));
  const auto value = [](const std::optional<fit::Estimate>& e) { return e ? OrNull(e->value) : nlohmann::json(); };
  const auto sigma = [](const std::optional<fit::Estimate>& e) { return e ? OrNull(e->sigma) : nlohmann::json(); };
  nlohmann::json json = {{"name", site.name},
                         {"used", site.used},
                         {"left_out_low_sun", site.left_out_low_sun},
                         {"left_out", site.left_out},
                         {"outliers", outliers},
                         {"temperature_c", site.air ? nlohmann::json(site.air->temperature_c) : nlohmann::json()},
                         {"pressure_hpa", site.air ? nlohmann::json(site.air->pressure_hpa) : nlohmann::json()},
                         {"rotation_deg", value(site.rotation_deg)},
                         {"rotation_sigma_deg", sigma(site.rotation_deg)},
                         {"scale", value(site.scale)},
                         {"scale_sigma", sigma(site.scale)},
                         {"clock_s", value(site.clock_s)},
                         {"clock_sigma_s", sigma(site.clock_s)},
                         {"contacts", contacts}};
  // Why auto kept each term it kept.
  nlohmann::json kept = nlohmann::json::object();
  for (const auto& [term, reason] : {std::pair{"rotation", &site.rotation_auto}, std::pair{"scale", &site.scale_auto},
                                     std::pair{"clock", &site.clock_auto}}) {
    if (!*reason) continue;
    kept[term] = {{"residuals", (*reason)->residuals},
                  {"chance", (*reason)->chance},
                  {"parallax_shift_sigmas", (*reason)->parallax_shift_sigmas},
                  {"together", (*reason)->together}};
  }
  json["auto"] = kept;
  if (site.left_out) json["reason"] = site.reason;
  return json;
}

nlohmann::json JointJson(const fit::Result& joint, const std::vector<TSiteReport>& sites) {
  if (!joint.ok) return {{"reason", joint.reason}};
  nlohmann::json heights = nlohmann::json::array();
  for (const TSiteReport& site : sites) heights.push_back(site.FitSite.height_m);
  nlohmann::json perSite = nlohmann::json::array();
  for (const fit::SiteResult& site : joint.per_site) perSite.push_back(PerSiteJson(site));
  return {{"parallax", joint.parallax_arcsec},
          {"sigma", joint.sigma_arcsec},
          {"sigma_meaningful", joint.sigma_meaningful},
          {"residual_rms", joint.residual_rms_sr},
          {"observations", joint.observations},
          {"sites", joint.sites},
          {"degree", joint.degree},
          {"passes", joint.passes},
          {"heights", heights},
          {"refraction", joint.refraction},
          {"min_altitude_deg", joint.min_altitude_deg},
          {"reference", joint.reference + 1},
          {"free", TermsJson(joint.freed)},
          {"per_site", perSite}};
}

std::string JointLine(const fit::Result& joint) {
  if (!joint.ok) return "joint fit: none (" + joint.reason + ")";
  std::string line = "joint fit of " + std::to_string(joint.sites) + " sites, " +
                     std::to_string(joint.observations) + " observations: piS = " +
                     FixedText(joint.parallax_arcsec, 5) + "\" \u00B1 " + FixedText(joint.sigma_arcsec, 5) + "\"";
  if (!joint.sigma_meaningful) line += std::string(" ") + NoiseFreeNote;
  return line;
}

struct TReport {
  std::vector<TSiteReport> Sites;
  std::optional<TComparison> Comparison;  // exactly two tables
  std::optional<fit::Result> Joint;       // two or more
};

TReport Analyse(const std::vector<std::string>& tables) {
  if (const std::optional<TTableError> twice = SameTableTwice(tables)) throw *twice;
  TReport report;
  for (const std::string& table : tables) report.Sites.push_back(ReportOf(table));
  CheckOneTransit(report.Sites);
  if (tables.size() == 2) {
    LoadRun(tables[0], tables[1]);
    try {
      report.Comparison = CompareSites();
    } catch (const TTableError&) {
      throw;
    } catch (const std::runtime_error& error) {
      throw TTableError(tables[0] + ", " + tables[1], "", error.what());
    }
  }
  if (report.Comparison) {
    report.Joint = report.Comparison->Joint;  // the pair's joint fit is the comparison's
  } else if (tables.size() > 2) {
    std::vector<fit::Site> sites;
    for (const TSiteReport& site : report.Sites) sites.push_back(site.FitSite);
    report.Joint = fit::FitParallax(report.Sites.front().Transit.Transit, sites, FitOptions.Joint);
  }
  return report;
}

// The run's transit: its planet and date, the time 0 of the tables' times and TT - UT1; for
// tables that name no date, that it was guessed and why (the first such table's reason).
std::string TransitLine(const std::vector<TSiteReport>& sites) {
  const TTableTransit& transit = sites.front().Transit;
  std::string line = TransitWords(transit) + ": times from " + TimeZeroText(transit.Transit) + ", TT - UT1 " +
                     FixedText(transit.Transit.delta_t_s, 2) + " s";
  for (const TSiteReport& site : sites) {
    if (!site.Transit.Guessed.empty()) return line + "; guessed for " + ShortPath(site.File) + ": " + site.Transit.Guessed;
  }
  return line;
}

std::string DateJson(int year, int month, int day) {
  char text[16];
  std::snprintf(text, sizeof text, "%04d-%02d-%02d", year, month, day);
  return text;
}

// "transit" stays the year, as it has been for 2004 and 2012; the planet, the date, time 0 and
// TT - UT1 beside it, and for each table that names no date why its transit was guessed.
void AddTransitJson(nlohmann::json& json, const std::vector<TSiteReport>& sites) {
  const TTableTransit& transit = sites.front().Transit;
  const ephemeris::Transit& t = transit.Transit;
  json["transit"] = t.year;
  json["planet"] = t.planet == ephemeris::Planet::Mercury ? "mercury" : "venus";
  json["transit_date"] = DateJson(transit.Date.year, transit.Date.month, transit.Date.day);
  const int minutes = static_cast<int>(std::lround(t.hour_utc * 60));
  char zero[40];
  std::snprintf(zero, sizeof zero, "%sT%02d:%02d:00Z", DateJson(t.year, t.month, t.day).c_str(), minutes / 60, minutes % 60);
  json["time_zero_utc"] = zero;
  json["delta_t_s"] = t.delta_t_s;
  nlohmann::json guessed = nlohmann::json::array();
  for (const TSiteReport& site : sites) {
    if (!site.Transit.Guessed.empty()) guessed.push_back({{"file", QuotedText(site.File, std::string::npos)}, {"reason", site.Transit.Guessed}});
  }
  json["transit_guessed"] = guessed;
}

// A line of text output: control characters from the tables written as the JSON writes
// them, so that nothing a table holds reaches the terminal as a control.
void PrintLine(const std::string& line) { std::cout << EscapedControls(line) << "\n"; }

void PrintText(const TReport& report) {
  PrintLine(TransitLine(report.Sites));
  for (const TSiteReport& site : report.Sites) {
    for (const std::string& line : site.Lines) PrintLine(line);
  }
  if (report.Comparison) {
    for (const std::string& line : ComparisonPageLines(*report.Comparison)) PrintLine(line);
  }
  if (report.Joint) {
    PrintLine(JointLine(*report.Joint));
    for (const std::string& line : JointSiteLines(*report.Joint)) PrintLine(line);
  }
}

void PrintJson(const TReport& report) {
  nlohmann::json json;
  AddTransitJson(json, report.Sites);
  json["sites"] = nlohmann::json::array();
  for (const TSiteReport& site : report.Sites) json["sites"].push_back(site.Json);
  json["comparison"] = report.Comparison ? ComparisonJson(*report.Comparison) : nlohmann::json();
  json["joint"] = report.Joint ? JointJson(*report.Joint, report.Sites) : nlohmann::json();
  std::cout << json.dump(2) << "\n";
}

// True when `path` is a symbolic link (a dangling one too).
bool IsLink(const std::filesystem::path& path) {
  std::error_code error;
  return std::filesystem::symlink_status(path, error).type() == std::filesystem::file_type::symlink;
}

// Where the pages go and how: each drawn on an off-screen page and saved as the program saves
// it (GIF), or as PNG drawn from its shapes.
class TPageWriter {
 public:
  explicit TPageWriter(const TOptions& options) : options_(options), page_(PageWidth, PageHeight) {
    const std::string& dir = options.PagesDir;
    if (IsLink(dir)) throw TOutputError(dir + " is a symbolic link: the pages are not written through one");
    std::error_code error;
    std::filesystem::create_directory(dir, error);  // the last level only
    if (error) throw TOutputError("cannot create the folder " + dir + ": " + error.message());
    StartPageGraphics(page_);
    PageMaxX = PageWidth - 1;
    PageMaxY = PageHeight - 1;
  }

  // Saves the page drawn last as `name` and the format's extension.
  void Save(const std::string& name) {
    const std::string file = (std::filesystem::path(options_.PagesDir) / (name + (options_.Png ? ".png" : ".gif"))).string();
    if (IsLink(file)) throw TOutputError(file + " is a symbolic link: the page is not written through it");
    try {
      if (options_.Png) {
        page_.SaveSharpPng(file, options_.Scale);
      } else {
        SaveWindowAsGif(file, 0, 0, PageMaxX, PageMaxY);
      }
    } catch (const std::exception& e) {
      throw TOutputError(e.what());
    }
    std::cout << file << "\n";
  }

 private:
  const TOptions& options_;
  platform::Canvas page_;
};

// A page of the joint fit: joint.gif, then joint2.gif ... for each further six sites.
std::string JointPageName(int page) { return page == 1 ? "joint" : "joint" + std::to_string(page); }

void WritePages(const TOptions& options, const TReport& report) {
  TPageWriter pages(options);
  const std::vector<std::string>& tables = options.Tables;
  for (std::size_t i = 0; i < tables.size(); ++i) {
    LoadRun(tables[i], "");
    PageState = 3;
    SitePage(1);
    pages.Save("site" + std::to_string(i + 1));
  }
  if (tables.size() == 2) {
    LoadRun(tables[0], tables[1]);
    PageState = 2;
    ComparisonPage();
    pages.Save("comparison");
  }
  if (report.Joint) {
    std::vector<TJointSite> sites;
    for (const TSiteReport& site : report.Sites) sites.push_back(site.Joint);
    SelectTransit(report.Sites.front().Transit);
    for (int page = 1; page <= JointPageCount(sites.size()); ++page) {
      JointPage(*report.Joint, sites, page);
      pages.Save(JointPageName(page));
    }
  }
}

// ---- Contact timings ----

nlohmann::json Optionals(const std::array<std::optional<double>, 4>& values) {
  nlohmann::json list = nlohmann::json::array();
  for (const std::optional<double>& v : values) list.push_back(OrNull(v));
  return list;
}

nlohmann::json ContactsJson(const contacts::Result& r) {
  nlohmann::json rejected = nlohmann::json::array();
  for (const contacts::Rejected& x : r.rejected)
    rejected.push_back({{"file", x.file}, {"line", x.line}, {"reason", x.reason}});
  if (!r.ok) return {{"reason", r.reason}, {"transit", r.year}, {"rejected", rejected}};
  nlohmann::json residuals = nlohmann::json::array();
  for (const contacts::TimingResidual& x : r.residuals) {
    residuals.push_back({{"file", x.file},
                         {"line", x.line},
                         {"contact", x.contact},
                         {"residual_s", x.residual_s},
                         {"sensitivity_s_per_arcsec", x.sensitivity_s_per_arcsec},
                         {"sigma_s", x.sigma_s}});
  }
  nlohmann::json hints = nlohmann::json::array();
  for (const contacts::Hint& x : r.hints) hints.push_back({{"file", x.file}, {"text", x.text}});
  return {{"parallax", r.parallax_arcsec},
          {"sigma", r.sigma_arcsec},
          {"sigma_from", r.sigma_from_stated ? "stated" : "scatter"},
          {"degrees_of_freedom", r.degrees_of_freedom},
          {"au_km", r.au_km},
          {"au_sigma_km", r.au_sigma_km},
          {"transit", r.year},
          {"model", r.model == contacts::Model::Delisle ? "delisle" : "network"},
          {"assumption", r.assumption},
          {"utc_offset_h", r.utc_offset_h},
          {"observers", r.observers},
          {"timings", r.timings},
          {"offsets_s", Optionals(r.offsets_s)},
          {"offsets_sigma_s", Optionals(r.offsets_sigma_s)},
          {"track_fitted", r.track_fitted},
          {"track_offset_arcsec", r.track_offset_arcsec},
          {"track_offset_sigma_arcsec",
           r.track_fitted ? nlohmann::json(r.track_offset_sigma_arcsec) : nlohmann::json()},
          {"residuals", residuals},
          {"rejected", rejected},
          {"hints", hints}};
}

// Files told apart by their content: all contact timings, or all observation tables.
bool TimingFiles(const std::vector<std::string>& names) {
  const auto timing = std::find_if(names.begin(), names.end(), IsTimingFile);
  if (timing == names.end()) return false;
  for (const std::string& name : names) {
    if (!IsTimingFile(name)) {
      throw TTableError("", "", ShortPath(*timing) + " holds contact timings and " + ShortPath(name) +
                                    " does not: one run takes timing files or observation tables");
    }
  }
  return true;
}

int ReportContacts(const TOptions& options) {
  std::vector<contacts::TimingFile> files;
  for (const std::string& name : options.Tables) files.push_back(ReadTimingFile(name));
  const contacts::Result result = contacts::FitContacts(files, FitOptions.Contacts);
  if (!result.ok) {
    for (const std::string& line : ContactResultLines(result)) std::cerr << "meridell-report: " << line << "\n";
    return ExitTable;
  }
  if (options.Mode == TMode::Json) {
    std::cout << nlohmann::json{{"transit", result.year}, {"contacts", ContactsJson(result)}}.dump(2) << "\n";
  } else if (options.Mode == TMode::Text) {
    for (const std::string& line : ContactResultLines(result)) PrintLine(line);
  } else {
    TPageWriter pages(options);
    std::string names;
    for (const std::string& name : options.Tables) names += (names.empty() ? "" : ", ") + ShortPath(name, 40);
    ContactsPage(result, names);
    pages.Save("contacts");
  }
  return 0;
}

// Qt's own remarks carry the program's name too; that the report has no runtime folder (it
// needs none) is not worth one.
void QtMessage(QtMsgType type, const QMessageLogContext& /*context*/, const QString& text) {
  if (type == QtDebugMsg || type == QtInfoMsg || text.contains("XDG_RUNTIME_DIR")) return;
  std::cerr << "meridell-report: Qt: " << text.toStdString() << "\n";
}

}  // namespace

int main(int argc, char* argv[]) {
  if (AsksForVersion(argc, argv)) return PrintVersion("meridell-report");
  std::string usageError;
  const std::optional<TOptions> options = ParseArguments(argc, argv, usageError);
  if (options && options->Help) {
    std::cout << Usage;
    return 0;
  }
  if (!options) return WrongUsage("meridell-report", usageError, Usage);
  FitOptions = options->Fit;
  // Fonts need a GUI application; no display is used.
  if (std::getenv("QT_QPA_PLATFORM") == nullptr) setenv("QT_QPA_PLATFORM", "offscreen", 1);
  qInstallMessageHandler(QtMessage);
  QGuiApplication application(argc, argv);
  try {
    if (TimingFiles(options->Tables)) {
      if (const int code = ReportContacts(*options); code != 0) return code;
    } else {
      const TReport report = Analyse(options->Tables);
      switch (options->Mode) {
        case TMode::Text: PrintText(report); break;
        case TMode::Json: PrintJson(report); break;
        case TMode::Pages: WritePages(*options, report); break;
      }
    }
  } catch (const TOutputError& error) {
    std::cerr << "meridell-report: " << error.what() << "\n";
    return ExitOutput;
  } catch (const std::exception& error) {
    std::cerr << "meridell-report: " << error.what() << "\n";
    return ExitTable;
  }
  std::cout.flush();
  if (!std::cout) {
    std::cerr << "meridell-report: cannot write the standard output\n";
    return ExitOutput;
  }
  return 0;
}
