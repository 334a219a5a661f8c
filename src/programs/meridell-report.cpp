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
#include <string_view>
#include <utility>
#include <vector>

#include <nlohmann/json.hpp>

#include "analysis/Combined.h"
#include "analysis/Control.h"
#include "analysis/FitPages.h"
#include "analysis/Pages.h"
#include "analysis/Precise.h"
#include "analysis/Results.h"
#include "analysis/Sites.h"
#include "analysis/Timings.h"
#include "analysis/Verdict.h"
#include "ephemeris/Planets.h"
#include "gif/Capture.h"
#include "graphics/Graph.h"
#include "programs/CommandLine.h"

namespace {

// Text is what a run without --json or --pages gives; those two exclude each other.
enum class TMode { Text, Json, Pages };

// Counts the file names on the command line, timing files included, since the two kinds are told
// apart only later.
constexpr std::size_t MaxTables = 100;

// The command line as ParseArguments accepts it. Main copies Fit to the global FitOptions, which
// the fits read; the rest is handed on as a constant reference.
struct TOptions {
  TMode Mode = TMode::Text;
  bool Help = false;
  std::string PagesDir;
  bool Png = false;   // the pages as PNG, drawn from their shapes
  bool Force = false;  // the pages of an earlier run in the folder replaced
  int Scale = 1;      // times the page's size, for PNG
  // File names in the order given, tables and timing files alike; SplitRunFiles parts them in
  // main.
  std::vector<std::string> Tables;
  // Joint.reference counts from 0 here, while --reference and the messages count from 1.
  TFitOptions Fit;
};

// The lines that start, after their spaces, with "usage:" or the program's name are what
// WrongUsage repeats as the synopsis. A new way to call the program needs such a line here.
const std::string Usage = std::string(
    "usage: meridell-report [--json] [FIT OPTIONS] TABLE...\n"
    "       meridell-report --pages DIR [--format png [--scale K]] [--force] [FIT OPTIONS] TABLE...\n"
    "       meridell-report --help | --version\n"
    "\n"
    "Analyses 1 to 100 observation tables of one transit of Mercury or Venus (tab-separated\n"
    "text in the layout of \"tableofVenuspositions.xls\"; each names its transit by its\n"
    "\"time zero:\" line), contact-timing files, or both; names relative to the current directory.\n"
    "  (no option)   the transit, the texts of each site's page; for two tables the\n"
    "                comparison's title and estimates; for two or more the joint fit of all\n"
    "                observations, and a line for each site with what the fit used, left out,\n"
    "                freed and found; with timing files beside the tables, their fit and the\n"
    "                parallax of both together\n"
    "  --json        every number as JSON (angles in radians, times in minutes)\n"
    "  --pages DIR   the pages as GIF pictures site1.gif, site2.gif ..., for two tables\n"
    "                comparison.gif, for two or more joint.gif (joint2.gif ... past six sites),\n"
    "                for contact timings contacts.gif, in DIR (created if its parent exists);\n"
    "                a folder that holds pages of an earlier run is refused\n"
    "  --format png  the pages as PNG instead, drawn sharp at --scale K times their size\n"
    "                (default 1; 1 to 8)\n"
    "  --force       the pages of an earlier run in DIR replaced, and those this run does\n"
    "                not write again removed\n"
    "Fit options, for the joint fit and the fit of contact timings:\n") + FitOptionsUsage +
    "Exit code: 0 done, 1 a table that cannot be read or analysed, 2 wrong usage,\n"
    "3 an output that cannot be written.\n";

// Exit codes.
constexpr int ExitTable = 1, ExitUsage = 2, ExitOutput = 3;

// An output that cannot be written.
struct TOutputError : std::runtime_error {
  using std::runtime_error::runtime_error;
};

// The command line; nullopt for wrong usage, with `error` saying why where it can.
std::optional<TOptions> ParseArguments(int argc, char* argv[], std::string& error) {
  TOptions options;
  // A pass of its own, so that --help wins over a mistake anywhere on the line, even where it
  // stands in the place of a value.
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
      // Refuses the second mode word whichever it is: "--json --json" as well as "--json --pages
      // out".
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
        // The next word is the folder whatever it looks like; `i` moves past it so that it is not
        // read again as a table.
        options.PagesDir = argv[++i];
      }
      continue;
    }
    if (word == "--force") {
      options.Force = true;
      continue;
    }
    if (word == "--format" || word == "--scale") {
      if (i + 1 >= argc) {
        error = word + ": a value is missing";
        return std::nullopt;
      }
      const std::string value = argv[++i];
      // Both options share the last branch for a bad value. The scale must be exactly one
      // character, so "10", "08" and "2.5" are refused and '3' - '0' gives 3.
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
    // Inside the switch, `continue` goes on with the next word of the command line, while `break`
    // leaves just the switch and lets the tests below see the word.
    switch (ReadFitOption(argc, argv, i, options.Fit, error)) {
      case TOptionRead::Read: continue;
      case TOptionRead::Bad: return std::nullopt;
      case TOptionRead::NotOurs: break;
    }
    // Only two dashes mark an unknown option; a word with a single dash goes on to the file names
    // unless the fit options took it.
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
  // These rules wait for the end of the loop because the options may come in any order. "--format
  // gif" and "--scale 1" equal the defaults and so pass without --pages.
  if ((options.Png || options.Scale != 1 || options.Force) && options.Mode != TMode::Pages) {
    error = options.Force ? "--force goes with --pages" : "--format and --scale go with --pages";
    return std::nullopt;
  }
  if (options.Scale != 1 && !options.Png) {
    error = "--scale " + std::to_string(options.Scale) + ": only PNG pages are drawn larger (--format png)";
    return std::nullopt;
  }
  // The first of two tests: "--reference 3" is index 2, which two names cannot satisfy. Timing
  // files still count as names here, so main tests again once they are set apart.
  if (options.Fit.Joint.reference >= static_cast<int>(options.Tables.size())) {
    error = "--reference " + std::to_string(options.Fit.Joint.reference + 1) + ": there are only " +
            std::to_string(options.Tables.size()) + " tables";
    return std::nullopt;
  }
  return options;
}

// What the report keeps of one table once it has been analysed on its own.
struct TSiteReport {
  // The fields are copies, because the next LoadRun puts another table in the global Sites that
  // they were taken from.
  std::string File;
  nlohmann::json Json;
  std::vector<std::string> Lines;
  // Its times are moved by CheckOneTransit to the first table's time 0; Json and Lines keep the
  // table's own times.
  fit::Site FitSite;
  TTableTransit Transit;
  // Starts with an empty hint; Analyse fills it in after the joint fit.
  TJointSite Joint;  // as the joint page names it
};

// `s` is a slot of the global Sites, so the table must still be loaded there when this is called.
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
  // The work is in the destructor so that it also happens while an exception from the reading
  // passes through LoadRun. The set is static because Analyse and WritePages read the same tables
  // again, and it remembers across those calls.
  ~TWarningPrinter() {
    static std::set<std::string> printed;
    for (const std::string& warning : TableWarnings) {
      if (printed.insert(warning).second) Say("meridell-report", warning);
    }
  }
};

// Reads and analyses the tables as an analysis run does; throws for a table that cannot be
// used, naming it.
void LoadRun(const std::string& table1, const std::string& table2) {
  // It needs a name and must stand first: an unnamed object would be destroyed on this line,
  // before PrepareRun and LoadSites have gathered a warning.
  const TWarningPrinter warnings;
  PrepareRun(table1, table2);
  LoadSites();
  // The layout's verdict is left in globals by the reading, so it is tested afterwards and turned
  // into an exception. BadFormatTable 2 blames the second name, and other values the first.
  if (BadFormat) {
    throw TTableError(BadFormatTable == 2 ? table2 : table1, "",
                      "not in the layout of \"tableofVenuspositions.xls\": " + BadFormatReason);
  }
}

// Loads the table alone, which puts it in slot 1, and takes everything from that slot before
// another LoadRun can replace it. Analyse calls it once for each table.
TSiteReport ReportOf(const std::string& file) {
  LoadRun(file, "");
  const TTeilnehmer& site = Sites[1];
  if (!site.Transit.Guessed.empty())
    std::cerr << "meridell-report: " << QuotedText(file, std::string::npos) << ": " << site.Transit.Guessed << "\n";
  // The page's lines, and the place as read: the line that shows a slip of east and west.
  std::vector<std::string> lines = SitePageLines(SiteTexts(1));
  lines.push_back(PlaceText(site));
  // The values follow the order of TSiteReport's members; a field inserted there must be inserted
  // here too.
  return {file, SiteJson(1), std::move(lines), FitSite(1), site.Transit, TJointSite{site.Name, ""}};
}

// Every table must belong to the first one's transit; times counted from another time 0 are
// counted from the first table's for the joint fit and its page.
void CheckOneTransit(std::vector<TSiteReport>& sites) {
  // The first table is also compared with itself, which changes nothing. Analyse must call this
  // before it copies the fit sites, or the fit would mix times counted from different zeros.
  for (TSiteReport& site : sites) {
    if (!SameTransit(site.Transit, sites.front().Transit))
      throw DifferentTransits(sites.front().File, sites.front().Transit, site.File, site.Transit);
    const double shift = MinutesBetweenTimeZeros(site.Transit, sites.front().Transit);
    if (shift == 0) continue;
    // The shift is in minutes: with a shift of 30, a row at minute 10 moves to minute 40.
    for (fit::Observation& row : site.FitSite.observations) row.t_min += shift;
  }
}

// Each point becomes a pair [T, Value]. Starting from an explicit array makes an empty curve []
// and not null.
nlohmann::json Points(const std::vector<TCurvePoint>& points) {
  nlohmann::json list = nlohmann::json::array();
  for (const TCurvePoint& p : points) list.push_back({p.T, p.Value});
  return list;
}

nlohmann::json ComparisonJson(const TComparison& c) {
  // Without matched points there is no mean or deviation to give, so both are null while "matched"
  // stays an empty list.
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

// Keeps the key in the output with null, so that a reader of the JSON finds the same keys in each
// run.
nlohmann::json OrNull(const std::optional<double>& value) {
  return value ? nlohmann::json(*value) : nlohmann::json();
}

nlohmann::json TermsJson(const fit::Terms& terms) {
  nlohmann::json list = nlohmann::json::array();
  for (const std::string& name : TermNames(terms)) list.push_back(name);
  return list;
}

// One site's part of the joint fit. It is also written for a site that was left out:
// position_sigma is then null and a "reason" is added at the end.
nlohmann::json PerSiteJson(const fit::SiteResult& site) {
  nlohmann::json outliers = nlohmann::json::array();
  for (const fit::Residual& r : site.residuals) {
    // The two components are joined into one length: 0.003 and 0.004 give a residual of 0.005.
    if (r.use == fit::RowUse::Misread) outliers.push_back({{"line", r.line}, {"residual", std::hypot(r.dx_sr, r.dy_sr)}});
  }
  nlohmann::json contacts = nlohmann::json::array();
  // An absent contact holds its place as null, because the position in the list is what tells the
  // contacts apart.
  for (const std::optional<double>& t : site.contacts_min) contacts.push_back(OrNull(t));
  // Two steps lead to a number: the estimate must exist, and then its value is written. An absent
  // estimate gives null for both value and sigma.
  const auto value = [](const std::optional<fit::Estimate>& e) { return e ? OrNull(e->value) : nlohmann::json(); };
  const auto sigma = [](const std::optional<fit::Estimate>& e) { return e ? OrNull(e->sigma) : nlohmann::json(); };
  nlohmann::json json = {{"name", site.name},
                         {"used", site.used},
                         {"position_sigma", site.left_out ? nlohmann::json() : nlohmann::json(site.sigma_sr)},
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
  // Pairs a JSON key with a pointer to the matching result, so that one body serves all three.
  // They must have the same type for the braced list to compile; an empty one is skipped and gets
  // no key.
  for (const auto& [term, reason] : {std::pair{"rotation", &site.rotation_auto}, std::pair{"scale", &site.scale_auto},
                                     std::pair{"clock", &site.clock_auto}}) {
    if (!*reason) continue;
    kept[term] = {{"residuals", (*reason)->residuals},
                  {"chance", (*reason)->chance},
                  {"parallax_shift_sigmas", (*reason)->parallax_shift_sigmas},
                  {"together", (*reason)->together}};
  }
  // Present for each site, as an empty object when nothing was kept.
  json["auto"] = kept;
  if (site.left_out) json["reason"] = site.reason;
  return json;
}

// How an estimate compares with the known value, as the JSON gives it.
void AddVerdict(nlohmann::json& json, const TVerdict& verdict) {
  // Shared by the joint fit and the timing fit, so that both give the known values under the same
  // keys. The sigmas are null where the verdict has none.
  json["known_parallax"] = KnownParallax;
  json["known_au_km"] = KnownAuKm;
  json["sigmas_from_known"] = OrNull(verdict.Sigmas);
  json["known_value"] = verdict.Line;
}

nlohmann::json JointJson(const fit::Result& joint, const std::vector<TSiteReport>& sites) {
  // A fit that failed gives an object with nothing but its reason, so a reader must look for
  // "reason" before the numbers.
  if (!joint.ok) return {{"reason", joint.reason}};
  // The heights are taken from the tables' reports, one for each table in command line order, and
  // not from the fit's result.
  nlohmann::json heights = nlohmann::json::array();
  for (const TSiteReport& site : sites) heights.push_back(site.FitSite.height_m);
  nlohmann::json perSite = nlohmann::json::array();
  for (std::size_t s = 0; s < joint.per_site.size(); ++s) {
    perSite.push_back(PerSiteJson(joint.per_site[s]));
    // The bound guards `sites` in case the fit has more entries than there are reports. The
    // conditional yields a temporary string, which the reference keeps alive to the end of the
    // loop's body.
    const std::string& hint = s < sites.size() ? sites[s].Joint.Hint : "";
    perSite.back()["hint"] = hint.empty() ? nlohmann::json() : nlohmann::json(hint);
  }
  // The reference goes out as --reference takes it, counted from 1: index 0 is written as 1.
  nlohmann::json json = {{"parallax", joint.parallax_arcsec},
          {"sigma", joint.sigma_arcsec},
          {"sigma_meaningful", joint.sigma_meaningful},
          {"au_km", contacts::AuKm(joint.parallax_arcsec)},
          {"au_sigma_km", contacts::AuSigmaKm(joint.parallax_arcsec, joint.sigma_arcsec)},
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
  AddVerdict(json, JointVerdict(joint));
  return json;
}

// Always one line: a failed fit gives its reason in place of numbers, and an estimate whose sigma
// means little carries NoiseFreeNote behind it.
std::string JointLine(const fit::Result& joint) {
  if (!joint.ok) return "joint fit: none (" + joint.reason + ")";
  std::string line = "joint fit of " + std::to_string(joint.sites) + " sites, " +
                     std::to_string(joint.observations) + " observations: piS = " +
                     FixedText(joint.parallax_arcsec, 5) + "\" \u00B1 " + FixedText(joint.sigma_arcsec, 5) + "\"";
  if (!joint.sigma_meaningful) line += std::string(" ") + NoiseFreeNote;
  return line;
}

// What Analyse hands to the text, JSON and page writers. With a single table both optional parts
// stay empty.
struct TReport {
  std::vector<TSiteReport> Sites;
  std::optional<TComparison> Comparison;  // exactly two tables
  std::optional<fit::Result> Joint;       // two or more
};

TReport Analyse(const std::vector<std::string>& tables) {
  // Comes before any reading, so that a table named twice is refused without being analysed.
  if (const std::optional<TTableError> twice = SameTableTwice(tables)) throw *twice;
  TReport report;
  for (const std::string& table : tables) report.Sites.push_back(ReportOf(table));
  // Must stand before the fit sites are copied below, because it corrects their times in place.
  CheckOneTransit(report.Sites);
  if (tables.size() == 2) {
    // ReportOf left just the last table loaded; the comparison needs both in Sites at once.
    LoadRun(tables[0], tables[1]);
    try {
      report.Comparison = CompareSites();
    } catch (const TTableError&) {
      // A TTableError goes on unchanged. Another runtime error is wrapped in one that carries both
      // names, so that the message tells which pair failed.
      throw;
    } catch (const std::runtime_error& error) {
      throw TTableError(tables[0] + ", " + tables[1], "", error.what());
    }
  }
  std::vector<fit::Site> sites;
  for (const TSiteReport& site : report.Sites) sites.push_back(site.FitSite);
  // The first table's transit serves for all, since CheckOneTransit has thrown if another one
  // differed.
  const ephemeris::Transit transit = report.Sites.front().Transit.Transit;
  if (report.Comparison) {
    report.Joint = report.Comparison->Joint;  // the pair's joint fit is the comparison's
  } else if (tables.size() > 2) {
    report.Joint = fit::FitParallax(transit, sites, FitOptions.Joint);
  }
  if (report.Joint) {
    // Hints come from the finished joint fit, in the order of the tables. They are stored with the
    // sites so that text, JSON and joint page show the same ones.
    const std::vector<std::string> hints = FrameClockHints(transit, sites, FitOptions.Joint, *report.Joint);
    for (std::size_t s = 0; s < hints.size() && s < report.Sites.size(); ++s) report.Sites[s].Joint.Hint = hints[s];
  }
  return report;
}

// The run's transit: its planet and date, the time 0 of the tables' times and TT - UT1; for
// tables that name no date, that it was guessed and why (the first such table's reason).
std::string TransitLine(const std::vector<TSiteReport>& sites) {
  const TTableTransit& transit = sites.front().Transit;
  std::string line = TransitWords(transit) + ": times from " + ephemeris::TimeZeroText(transit.Transit) + ", TT - UT1 " +
                     FixedText(transit.Transit.delta_t_s, 2) + " s";
  // Returns at the first table whose transit was guessed; later ones are not named in this line,
  // but AddTransitJson lists them all.
  for (const TSiteReport& site : sites) {
    if (!site.Transit.Guessed.empty()) return line + "; guessed for " + ShortPath(site.File) + ": " + site.Transit.Guessed;
  }
  return line;
}

// "transit" stays the year, as it has been for 2004 and 2012; the planet, the date, time 0 and
// TT - UT1 beside it, and for each table that names no date why its transit was guessed.
void AddTransitJson(nlohmann::json& json, const std::vector<TSiteReport>& sites) {
  const TTableTransit& transit = sites.front().Transit;
  const ephemeris::Transit& t = transit.Transit;
  json["transit"] = t.year;
  json["planet"] = ephemeris::PlanetWord(t.planet);
  json["transit_date"] = ephemeris::DateText(transit.Date);
  // The hour has a fraction: 5.5 becomes 330 minutes, written as 05:30. Rounding keeps a product
  // that falls a hair below a whole minute from being cut to the minute before.
  const int minutes = static_cast<int>(std::lround(t.hour_utc * 60));
  char zero[40];
  std::snprintf(zero, sizeof zero, "%sT%02d:%02d:00Z", ephemeris::DateText({t.year, t.month, t.day}).c_str(), minutes / 60, minutes % 60);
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
void PrintLine(const std::string& line) { std::cout << EscapedControls(TextToUtf8(line)) << "\n"; }

// Prints in a fixed order: transit, sites, comparison, joint fit. ReportBoth prints the timing
// lines after it.
void PrintText(const TReport& report) {
  PrintLine(TransitLine(report.Sites));
  for (const TSiteReport& site : report.Sites) {
    for (const std::string& line : site.Lines) PrintLine(line);
  }
  if (report.Comparison) {
    for (const std::string& line : ComparisonPageLines(*report.Comparison)) PrintLine(line);
  }
  if (report.Joint) {
    const fit::Result& joint = *report.Joint;
    PrintLine(JointLine(joint));
    // The astronomical unit and the verdict need an estimate; the site lines below are printed for
    // a failed fit too.
    if (joint.ok) {
      PrintLine("  " + AuTextOf(joint.parallax_arcsec, joint.sigma_arcsec));
      PrintLine("  " + JointVerdict(joint).Line);
    }
    const std::vector<std::string> lines = JointSiteLines(joint);
    for (std::size_t s = 0; s < lines.size(); ++s) {
      const std::string& hint = s < report.Sites.size() ? report.Sites[s].Joint.Hint : "";
      PrintLine(lines[s] + (hint.empty() ? "" : "; " + hint));
    }
  }
}

// Kept apart from the printing so that ReportBoth can add its own keys to the same object. The
// comparison and the joint fit are null where the run has none.
nlohmann::json ReportJson(const TReport& report) {
  nlohmann::json json;
  AddTransitJson(json, report.Sites);
  json["sites"] = nlohmann::json::array();
  for (const TSiteReport& site : report.Sites) json["sites"].push_back(site.Json);
  json["comparison"] = report.Comparison ? ComparisonJson(*report.Comparison) : nlohmann::json();
  json["joint"] = report.Joint ? JointJson(*report.Joint, report.Sites) : nlohmann::json();
  return json;
}

// The whole text is made before any of it is written. dump throws on a string that is not valid
// UTF-8, and main then reports it with nothing half printed.
void PrintJson(const TReport& report) { std::cout << ReportJson(report).dump(2) << "\n"; }

// True when `path` is a symbolic link (a dangling one too).
bool IsLink(const std::filesystem::path& path) {
  // symlink_status looks at the link itself and not at its target. With the error code a missing
  // file is not an exception; its type is just not a link, and the answer is false.
  std::error_code error;
  return std::filesystem::symlink_status(path, error).type() == std::filesystem::file_type::symlink;
}

// True for the name of a page that --pages writes, in either format: site1.gif ...,
// comparison.gif, joint.gif, joint2.gif ..., contacts.gif.
bool PageFileName(std::string_view name) {
  // Splits at the last dot: "site1.gif" gives "site1" and ".gif". Capitals are not accepted in
  // either part.
  const std::size_t dot = name.rfind('.');
  if (dot == std::string_view::npos) return false;
  const std::string_view stem = name.substr(0, dot), ending = name.substr(dot);
  if (ending != ".gif" && ending != ".png") return false;
  if (stem == "comparison" || stem == "contacts" || stem == "joint") return true;
  const auto numbered = [&stem](std::string_view prefix, char lowest) {
    // The cut is made before the prefix is tested, and substr throws when it starts past the end;
    // the minimum keeps a stem such as "a" from doing that. With prefix "site" and lowest '1',
    // "site12" passes, while "site", "site0" and "site1a" do not.
    const std::string_view digits = stem.substr(std::min(prefix.size(), stem.size()));
    return stem.starts_with(prefix) && !digits.empty() && digits[0] >= lowest &&
           digits.find_first_not_of("0123456789") == std::string_view::npos;
  };
  return numbered("site", '1') || numbered("joint", '2');
}

// Where the pages go and how: each drawn on an off-screen page and saved as the program saves
// it (GIF), or as PNG drawn from its shapes, each file whole or not at all. The folder must
// not hold pages of an earlier run, unless --force: then this run's pages replace them, and
// those it does not write again are removed, so that no stale page stands beside the new
// ones. Nothing else in the folder is touched.
class TPageWriter {
 public:
  // `names` must hold every page that the run will save. The folder is made and checked before the
  // graphics start, so a refusal costs no drawing. `options` is kept by reference and must outlive
  // the writer.
  TPageWriter(const TOptions& options, const std::vector<std::string>& names)
      : options_(options), page_(PageWidth, PageHeight) {
    const std::string& dir = options.PagesDir;
    try {
      platform::MakeOutputFolder(dir);
      CheckFolder(names);
    } catch (const platform::TFileError& error) {
      // Turned into TOutputError so that main ends with code 3 and not with the code for a bad
      // table.
      throw TOutputError(error.what());
    }
    StartPageGraphics(page_);
    // The last column and row of the page, counted from 0, hence one less than its size.
    PageMaxX = PageWidth - 1;
    PageMaxY = PageHeight - 1;
  }

  // Saves the page drawn last as `name` and the format's extension.
  void Save(const std::string& name) {
    const std::string file = PathOf(name);
    // Asked again although CheckFolder did, since the folder can change while the pages are being
    // drawn.
    if (IsLink(file)) throw TOutputError(file + " is a symbolic link: the page is not written through it");
    const platform::Overwrite overwrite = options_.Force ? platform::Overwrite::Yes : platform::Overwrite::No;
    try {
      if (options_.Png) {
        page_.SaveSharpPng(file, options_.Scale, overwrite);
      } else {
        SaveWindowAsGif(file, 0, 0, PageMaxX, PageMaxY, overwrite);
      }
    } catch (const std::exception& e) {
      // Whatever stops the saving counts as an output failure, so that the exit code is 3.
      throw TOutputError(e.what());
    }
    // Printed after the file is saved, so the standard output lists just the pages that were
    // written.
    std::cout << platform::ShownText(file) << "\n";
  }

  // Once every page is written: the earlier run's pages that this one did not replace go.
  void RemoveStalePages() {
    // The list can hold something only under --force, because otherwise the constructor has
    // thrown. Call it after the last Save: a run that fails earlier then leaves the old pages
    // standing.
    for (const std::string& file : stale_) {
      std::error_code error;
      // Looks at the entry again just before removing it; what is no longer a regular file stays.
      if (std::filesystem::symlink_status(file, error).type() != std::filesystem::file_type::regular) continue;
      if (std::filesystem::remove(file, error)) Say("meridell-report", "removed " + file + ", a page of an earlier run");
    }
  }

 private:
  // The one place where the extension is chosen, so checking and saving agree: "site1" in folder
  // "out" gives out/site1.png or out/site1.gif.
  std::string PathOf(const std::string& name) const {
    return (std::filesystem::path(options_.PagesDir) / (name + (options_.Png ? ".png" : ".gif"))).string();
  }

  // Refuses what would be written through or over without --force, before any page is
  // drawn; notes the earlier pages that this run would leave standing.
  void CheckFolder(const std::vector<std::string>& names) {
    std::set<std::string> ours;
    std::string earlier;  // the first of them, for the message
    for (const std::string& name : names) {
      const std::string file = PathOf(name);
      // Kept with the extension. In a PNG run an earlier site1.gif is therefore not one of this
      // run's names, and it is noted as stale below.
      ours.insert(std::filesystem::path(file).filename().string());
      if (IsLink(file)) throw TOutputError(file + " is a symbolic link: the page is not written through it");
      try {
        // Asks with Overwrite::No even under --force, because the question here is whether a page
        // is already there. The answer is only noted, and the end of the method decides.
        platform::CheckTarget(file, platform::Overwrite::No);
      } catch (const platform::TFileExists&) {
        if (earlier.empty()) earlier = file;
      }
    }
    std::error_code error;
    // With the error code, a folder that cannot be opened gives no entries instead of an
    // exception.
    for (const auto& entry : std::filesystem::directory_iterator(options_.PagesDir, error)) {
      const std::string name = entry.path().filename().string();
      // is_regular_file follows a link to its target, so links need the second test. Names that
      // are not pages of this program are passed over.
      if (!PageFileName(name) || ours.count(name) || !entry.is_regular_file(error) || entry.is_symlink(error)) continue;
      stale_.push_back(entry.path().string());
      if (earlier.empty()) earlier = stale_.back();
    }
    // A folder is read in no fixed order; sorting gives the removal messages a steady one.
    std::sort(stale_.begin(), stale_.end());
    if (!earlier.empty() && !options_.Force) {
      throw TOutputError(options_.PagesDir + " holds pages of an earlier run (" + earlier +
                         "): --force replaces them, or name another folder");
    }
  }

  // A reference to main's options, which live until the program ends its work.
  const TOptions& options_;
  platform::Canvas page_;
  std::vector<std::string> stale_;  // the earlier run's pages beyond this run's
};

// A page of the joint fit: joint.gif, then joint2.gif ... for each further six sites.
std::string JointPageName(int page) { return page == 1 ? "joint" : "joint" + std::to_string(page); }

// The names of the tables' pages of a run, without their extension, in the order they are
// written.
std::vector<std::string> PageNames(const TReport& report) {
  // Must agree with what WritePages saves. A page missing here would not count as this run's own:
  // an earlier file of that name would be noted as stale, and the new page saved over it would be
  // removed at the end.
  std::vector<std::string> names;
  for (std::size_t i = 0; i < report.Sites.size(); ++i) names.push_back("site" + std::to_string(i + 1));
  // The same condition as in Analyse and WritePages: a comparison exists for exactly two tables.
  if (report.Sites.size() == 2) names.push_back("comparison");
  if (report.Joint) {
    for (int page = 1; page <= JointPageCount(report.Sites.size()); ++page) names.push_back(JointPageName(page));
  }
  return names;
}

// The timings' page of a run of tables and timing files, with the estimate of both together.
struct TTimingsPage {
  // The two references point to locals of ReportBoth, so this may not outlive that call.
  const contacts::Result& Result;
  std::string Files;
  const contacts::Combined& Combined;
};

void WritePages(const TOptions& options, const TReport& report, const TTimingsPage* timings = nullptr) {
  // `timings` is null for a run of tables alone; the timing page is added here because PageNames
  // knows just the tables' pages.
  std::vector<std::string> names = PageNames(report);
  if (timings) names.push_back("contacts");
  // Created before any table is loaded again, so that a folder that cannot be used ends the run at
  // once.
  TPageWriter pages(options, names);
  std::vector<std::string> tables;
  for (const TSiteReport& site : report.Sites) tables.push_back(site.File);
  for (std::size_t i = 0; i < tables.size(); ++i) {
    // The page is drawn from the global Sites, which holds the tables loaded last, so each table
    // is read again before its own page.
    LoadRun(tables[i], "");
    PageState = 3;
    SitePage(1);
    pages.Save("site" + std::to_string(i + 1));
  }
  if (tables.size() == 2) {
    // Both tables again, as the loop above left the last one alone in Sites.
    LoadRun(tables[0], tables[1]);
    PageState = 2;
    ComparisonPage();
    pages.Save("comparison");
  }
  if (report.Joint) {
    std::vector<TJointSite> sites;
    for (const TSiteReport& site : report.Sites) sites.push_back(site.Joint);
    // The joint fit's times are counted from the first table's time 0, while the last LoadRun may
    // have read another table. The first one's transit is therefore chosen again before drawing.
    SelectTransit(report.Sites.front().Transit);
    for (int page = 1; page <= JointPageCount(sites.size()); ++page) {
      JointPage(*report.Joint, sites, page);
      pages.Save(JointPageName(page));
    }
  }
  if (timings) {
    ContactsPage(timings->Result, timings->Files, &timings->Combined);
    pages.Save("contacts");
  }
  // Reached only when each Save has succeeded, since a failing one throws past it.
  pages.RemoveStalePages();
}

// ---- Contact timings ----

nlohmann::json Optionals(const std::array<std::optional<double>, 4>& values) {
  // The list keeps four entries, with null for an absent value, so that a position means the same
  // contact in each run.
  nlohmann::json list = nlohmann::json::array();
  for (const std::optional<double>& v : values) list.push_back(OrNull(v));
  return list;
}

// The planet and the date of the transit of a timing run, as JSON names them; null for files
// of two transits.
nlohmann::json TransitJson(const contacts::Result& r) {
  // The keys stay, with null values, so that a reader need not test whether they exist.
  if (!r.transit) return {{"transit", nullptr}, {"planet", nullptr}, {"date", nullptr}};
  return {{"transit", r.transit->date.year},
          {"planet", ephemeris::PlanetWord(r.transit->transit.planet)},
          {"date", ephemeris::DateText(r.transit->date)}};
}

nlohmann::json ContactsJson(const contacts::Result& r) {
  // Gathered before the test for success, because both outcomes list the rejected timings.
  nlohmann::json rejected = nlohmann::json::array();
  for (const contacts::Rejected& x : r.rejected)
    rejected.push_back({{"file", x.file}, {"line", x.line}, {"reason", x.reason}});
  nlohmann::json transit = TransitJson(r);
  // A failed fit adds its reason and the rejected timings to the transit's keys, and none of the
  // numbers.
  if (!r.ok) {
    transit.update({{"reason", r.reason}, {"rejected", rejected}});
    return transit;
  }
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
  // Reads r.transit without a test, so a successful result must carry one. The offset of the track
  // is written in either case, but its sigma is null unless the track was fitted.
  transit.update({{"parallax", r.parallax_arcsec},
          {"sigma", r.sigma_arcsec},
          {"sigma_from", r.sigma_from_stated ? "stated" : "scatter"},
          {"degrees_of_freedom", r.degrees_of_freedom},
          {"au_km", r.au_km},
          {"au_sigma_km", r.au_sigma_km},
          {"sun_radius_km", r.radii.sun_km},
          {"planet_radius_km", r.radii.venus_km},
          {"delta_t_s", r.transit->transit.delta_t_s},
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
          {"hints", hints}});
  AddVerdict(transit, VerdictOf(r));
  return transit;
}

// The fit of the run's timing files; where there is no estimate, why goes to the standard error.
std::optional<contacts::Result> FitTimings(const std::vector<contacts::TimingFile>& files) {
  // Only a successful result is handed back, which is why the callers may use its transit without
  // testing it. They turn nullopt into ExitTable.
  contacts::Result result = contacts::FitContacts(files, FitOptions.Contacts);
  if (result.ok) return result;
  for (const std::string& line : ContactResultLines(result)) Say("meridell-report", line);
  return std::nullopt;
}

int ReportContacts(const TOptions& options) {
  // Options that mean something for tables alone are refused as wrong usage before any file is
  // read.
  if (const std::string problem = OptionsNotForTimings(FitOptions); !problem.empty()) {
    Say("meridell-report", problem);
    return ExitUsage;
  }
  const std::optional<contacts::Result> result = FitTimings(ReadTimingFiles(options.Tables));
  if (!result) return ExitTable;
  if (options.Mode == TMode::Json) {
    // The year stands at the top under "transit", as in a report on tables, and everything else of
    // the fit under "contacts".
    std::cout << nlohmann::json{{"transit", result->transit->date.year}, {"contacts", ContactsJson(*result)}}.dump(2) << "\n";
  } else if (options.Mode == TMode::Text) {
    for (const std::string& line : ContactResultLines(*result)) PrintLine(line);
  } else {
    // Names its single page, so under --force the site and comparison pages of an earlier run in
    // the folder are stale and go.
    TPageWriter pages(options, {"contacts"});
    ContactsPage(*result, TimingFileNames(options.Tables));
    pages.Save("contacts");
    pages.RemoveStalePages();
  }
  return 0;
}

nlohmann::json PartJson(const contacts::CombinedPart& part) {
  return {{"parallax", part.parallax_arcsec}, {"sigma", part.sigma_arcsec}, {"weight", part.weight}};
}

// A failed combination gives its reason alone. Otherwise the two parts stand beside the joint
// value, and "shared" is spelled out as an array so that it stays a list even with one name.
nlohmann::json CombinedJson(const contacts::Combined& c) {
  if (!c.ok) return {{"reason", c.reason}};
  return {{"parallax", c.parallax_arcsec},
          {"sigma", c.sigma_arcsec},
          {"sigma_meaningful", c.sigma_meaningful},
          {"au_km", c.au_km},
          {"au_sigma_km", c.au_sigma_km},
          {"shared", nlohmann::json::array({"parallax"})},
          {"positions", PartJson(c.positions)},
          {"timings", PartJson(c.timings)},
          {"difference_sigmas", c.difference_sigmas}};
}

// Tables and timing files of one transit: each analysed as in a run of its own kind (each kind's
// options its own), and the parallax of both together.
int ReportBoth(const TOptions& options, const TRunFiles& files) {
  // Neither of the tests for options of the wrong kind is made here, since both kinds of file are
  // present and each fit has options of its own.
  const TReport report = Analyse(files.Tables);
  const TSiteReport& first = report.Sites.front();
  const std::vector<contacts::TimingFile> timingFiles = ReadTimingFiles(files.Timings);
  // Compared before the timings are fitted, so that files of another transit are reported as such
  // and not as a poor fit.
  if (const std::optional<TTableError> other = TimingsOfAnotherTransit(first.File, first.Transit, timingFiles)) throw *other;
  const std::optional<contacts::Result> timings = FitTimings(timingFiles);
  // Nothing has been written yet: timings without an estimate end the run before the tables'
  // report is printed.
  if (!timings) return ExitTable;
  // With a single table there is no joint fit, and report.Joint is passed on empty.
  const contacts::Combined combined = CombinedEstimate(report.Joint, *timings);
  if (options.Mode == TMode::Text) {
    PrintText(report);
    for (const std::string& line : ContactResultLines(*timings)) PrintLine(line);
    PrintLine(CombinedLine(combined));
  } else if (options.Mode == TMode::Json) {
    // Starts from the object a run of tables alone would print, so its keys keep their places and
    // two are added.
    nlohmann::json json = ReportJson(report);
    json["contacts"] = ContactsJson(*timings);
    json["combined"] = CombinedJson(combined);
    std::cout << json.dump(2) << "\n";
  } else {
    const TTimingsPage page{*timings, TimingFileNames(files.Timings), combined};
    WritePages(options, report, &page);
  }
  return 0;
}

// Qt's own remarks carry the program's name too; that the report has no runtime folder (it
// needs none) is not worth one.
void QtMessage(QtMsgType type, const QMessageLogContext& /*context*/, const QString& text) {
  // Debug and information remarks are dropped too. The others go to the standard error, which
  // keeps them out of JSON on the standard output.
  if (type == QtDebugMsg || type == QtInfoMsg || text.contains("XDG_RUNTIME_DIR")) return;
  Say("meridell-report", "Qt: " + text.toStdString());
}

}  // namespace

// Settles the command line first, then starts Qt, then chooses the kind of run by which files were
// named. Failures come back as exit codes or exceptions, and both end here.
int main(int argc, char* argv[]) {
  IgnoreFileSizeSignal();
  if (AsksForVersion(argc, argv)) return PrintVersion("meridell-report");
  std::string usageError;
  const std::optional<TOptions> options = ParseArguments(argc, argv, usageError);
  if (options && options->Help) {
    std::cout << Usage;
    return 0;
  }
  if (!options) return WrongUsage("meridell-report", usageError, Usage);
  // The fits read this global, so it must be set before any of the report functions runs.
  FitOptions = options->Fit;
  // Fonts need a GUI application; no display is used.
  if (std::getenv("QT_QPA_PLATFORM") == nullptr) setenv("QT_QPA_PLATFORM", "offscreen", 1);
  // Installed before the application object is made, so that remarks from its start go through it
  // as well.
  qInstallMessageHandler(QtMessage);
  // Qt may take its own options out of argc and argv. The words were copied into `options` before,
  // so this does not change them.
  QGuiApplication application(argc, argv);
  try {
    const TRunFiles files = SplitRunFiles(options->Tables);
    // Two tables and one timing file with "--reference 3" passed the earlier test as 2 < 3, but
    // fail here as 2 >= 2. Without tables the test is skipped, and ReportContacts judges the
    // options.
    if (FitOptions.Joint.reference >= static_cast<int>(files.Tables.size()) && !files.Tables.empty()) {
      return WrongUsage("meridell-report",
                        "--reference " + std::to_string(FitOptions.Joint.reference + 1) + ": there are only " +
                            std::to_string(files.Tables.size()) + " tables (timing files not counted)",
                        Usage);
    }
    if (files.Tables.empty()) {
      // A code of 0 does not return here but goes on to the end of main, where the standard output
      // is flushed and tested.
      if (const int code = ReportContacts(*options); code != 0) return code;
    } else if (!files.Timings.empty()) {
      if (const int code = ReportBoth(*options, files); code != 0) return code;
    } else {
      // The counterpart of the test in ReportContacts: with tables alone, options for timings are
      // wrong usage.
      if (const std::string problem = OptionsNotForTables(FitOptions); !problem.empty()) {
        Say("meridell-report", problem);
        return ExitUsage;
      }
      // There are no timing files in this branch, so the full list of names is the list of tables.
      const TReport report = Analyse(options->Tables);
      switch (options->Mode) {
        case TMode::Text: PrintText(report); break;
        case TMode::Json: PrintJson(report); break;
        case TMode::Pages: WritePages(*options, report); break;
      }
    }
  } catch (const TOutputError& error) {
    // This handler must stay before the one for std::exception, which would also catch a
    // TOutputError and end with 1 instead of 3.
    Say("meridell-report", error.what());
    return ExitOutput;
  } catch (const std::exception& error) {
    Say("meridell-report", error.what());
    return ExitTable;
  }
  // The analysis went well, but text still waiting in the buffers may fail to get out; the code is
  // then 3.
  return WithStandardOutput("meridell-report", 0);
}
