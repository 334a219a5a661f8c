// meridell-measure: a table of positions made from the pictures of a site (or the solar
// satellite's images): each picture's Sun, planet, time and orientation measured, the rows
// written in the tables' layout, a check page per picture where asked.
#include <QGuiApplication>

#include <unistd.h>

#include <charconv>
#include <filesystem>
#include <iostream>
#include <optional>
#include <set>
#include <string>
#include <string_view>

#include "measure/CheckPage.h"
#include "measure/Measure.h"
#include "measure/PictureFiles.h"
#include "measure/SiteOptions.h"
#include "platform/OutputFile.h"
#include "platform/PictureFile.h"
#include "programs/CommandLine.h"

namespace {

// Built as one std::string because the site options' own usage text is spliced into the middle.
// The first line must go on starting with "usage:", since that is how WrongUsage finds the
// synopsis it repeats.
const std::string Usage = std::string(
    "usage: meridell-measure [SITE OPTIONS] [--satellite] [-o TABLE] [--pages DIR] [--force] PICTURE|FOLDER...\n"
    "  Measures the Sun and the planet in each picture (JPEG, PNG, TIFF, FITS, camera raw; a folder\n"
    "  means every picture in it) and writes the table of positions (standard output without -o).\n") +
    measure::SiteOptionsUsage +
    "  -o TABLE              the table to write\n"
    "  --pages DIR           a check page (PNG) per picture into DIR\n"
    "  --threads N           pictures measured at once (default: every core)\n"
    "  --verbose             the numbers of each picture's check page on the standard error\n"
    "  --force               overwrite the table and pages if they exist\n"
    "  --help                this text\n"
    "  --version             the release\n"
    "  Without world coordinates in a FITS header, --north or --drift, the orientation comes from the\n"
    "  planet's track against the ephemeris's; then free the site's rotation in the fit.\n";

// The parsed command line. A table of "-" stands for the standard output, and an empty `pages`
// means that no check pages are wanted; Run tests for both.
struct Arguments {
  measure::Settings settings;
  std::vector<std::string> inputs;
  std::string table = "-";
  std::string pages;
  bool force = false;
  bool verbose = false;
  bool help = false;
};

// Reads the words from left to right and stops at the first wrong one: nullopt, with `error`
// saying why. --help returns at once, so nothing after it is looked at and the checks below the
// loop do not apply, but a mistake before it still counts.
std::optional<Arguments> Parse(int argc, char* argv[], std::string& error) {
  Arguments a;
  measure::SiteOptions site;
  for (int i = 1; i < argc; ++i) {
    const std::string_view option = argv[i];
    if (option == "--help") {
      a.help = true;
      return a;
    }
    // The file options: their value is a name, and an empty one names nothing.
    const auto name = [&](std::string& out, const char* what) {
      // Relies on `error` being empty on entry, because the result is read off it at the end. The
      // next word is taken as the name whatever it looks like, so "-o --force" names a table
      // "--force".
      if (i + 1 >= argc) {
        error = std::string(option) + ": a value is missing";
      } else if (out = argv[++i]; out.empty()) {
        error = std::string(option) + ": the " + what + "'s name is empty";
      }
      return error.empty();
    };
    if (option == "--force") {
      a.force = true;
    } else if (option == "--verbose") {
      a.verbose = true;
    } else if (option == "-o") {
      if (!name(a.table, "table")) return std::nullopt;
    } else if (option == "--pages") {
      if (!name(a.pages, "folder")) return std::nullopt;
    } else if (option == "--threads") {
      double threads = 0;
      if (i + 1 >= argc) {
        error = "--threads: a value is missing";
        return std::nullopt;
      }
      // The whole word must be a number: "4x" stops short of the end and is refused. The range
      // test is negated so that a NaN, which fails both comparisons, is refused too. A fraction is
      // cut by the cast below, 2.7 to 2.
      const std::string_view value = argv[++i];
      const auto read = std::from_chars(value.data(), value.data() + value.size(), threads);
      if (read.ec != std::errc() || read.ptr != value.data() + value.size() || !(threads >= 1 && threads <= 256)) {
        error = "--threads " + std::string(value) + ": must be from 1 to 256";
        return std::nullopt;
      }
      a.settings.threads = static_cast<int>(threads);
    } else if (option == "--") {
      // After "--" the remaining words are inputs, so a picture whose name starts with a dash can
      // be given.
      for (++i; i < argc; ++i) a.inputs.push_back(argv[i]);
    } else if (!option.starts_with("-")) {
      a.inputs.push_back(std::string(option));
    } else if (const measure::SiteOptionRead read = measure::ReadSiteOption(argc, argv, i, site, error);
               read == measure::SiteOptionRead::Bad) {
      return std::nullopt;
    } else if (read == measure::SiteOptionRead::NotOurs) {
      error = std::string(option) + ": no such option";
      return std::nullopt;
    }
  }
  // Tested after the loop, since the options may come in any order. With neither coordinate given
  // the message names --longitude; with the longitude alone it names --latitude.
  if (!site.SiteGiven()) {
    error = std::string(site.longitude ? "--latitude" : "--longitude") + " is missing (or --satellite for satellite pictures)";
    return std::nullopt;
  }
  if (a.inputs.empty()) {
    error = "no picture or folder named";
    return std::nullopt;
  }
  if (!measure::CheckSiteOptions(site, error)) return std::nullopt;
  // The site's settings replace the whole structure, so the thread count read above is put aside
  // and set again; otherwise --threads would have no effect.
  const int threads = a.settings.threads;
  a.settings = site.settings;
  a.settings.threads = threads;
  return a;
}

// The last part of the path: "a/b/sun.jpg" gives "sun.jpg".
std::string FileName(const std::string& path) {
  return std::filesystem::path(path).filename().string();
}

// One check page per picture; false if any could not be written.
bool WritePages(const measure::Result& result, const std::string& folder, bool force) {
  try {
    platform::MakeOutputFolder(folder);
  } catch (const platform::TFileError& error) {
    Say("meridell-measure", error.what());
    return false;
  }
  // A page that fails is reported and the loop goes on, so one bad target does not cost the other
  // pages.
  bool ok = true;
  // The names used in this run. Pictures from different folders can share a name, and without this
  // set the second page would collide with the first.
  std::set<std::string> written;
  for (const measure::Measurement& m : result.pictures) {
    // A picture without a preview has nothing to draw; it is passed over and does not count as a
    // failure.
    if (m.preview.grey.empty()) continue;
    std::string page = folder + "/" + FileName(m.path) + ".png";
    // Counts up from 2 until the name is free: a/sun.jpg and b/sun.jpg give sun.jpg.png and
    // sun.jpg-2.png.
    for (int n = 2; written.count(page); ++n) page = folder + "/" + FileName(m.path) + "-" + std::to_string(n) + ".png";
    written.insert(page);
    const platform::Overwrite overwrite = force ? platform::Overwrite::Yes : platform::Overwrite::No;
    std::string error;
    try {
      platform::CheckTarget(page, overwrite);  // before the page is drawn
    } catch (const platform::TFileExists&) {
      error = platform::ShownText(page) + " exists already; --force overwrites it";
    } catch (const platform::TFileError& failure) {
      error = failure.what();
    }
    // When the target was refused above, the first test is already true and the page is neither
    // drawn nor written.
    if (!error.empty() || !platform::WriteCheckPicture(page, measure::CheckPageOf(m), error, overwrite)) {
      Say("meridell-measure", error);
      ok = false;
    }
  }
  return ok;
}

// Measures the pictures and writes the table and pages; the exit code.
int Run(const Arguments& arguments, char* argv[]) {
  // Qt's image readers and the check pages' text need an application object; no display.
  if (std::getenv("QT_QPA_PLATFORM") == nullptr) setenv("QT_QPA_PLATFORM", "offscreen", 1);
  // Qt is told of the program's name alone, so it does not take any of the program's options for
  // its own. It keeps a reference to this variable, which must therefore outlive `application`.
  int qtArgc = 1;
  QGuiApplication application(qtArgc, argv);

  // A copy, because the previews are switched on here only when pages are to be drawn from them.
  measure::Settings settings = arguments.settings;
  settings.previews = !arguments.pages.empty();
  std::vector<std::string> empty;
  const std::vector<std::string> paths = measure::PicturePaths(arguments.inputs, &empty);
  for (const std::string& folder : empty) Say("meridell-measure", folder + ": no pictures in this folder");
  if (paths.empty()) {
    std::cerr << "meridell-measure: no pictures to measure\n";
    return 1;
  }
  // Progress is shown only on a terminal and for more than one picture, so a redirected log is not
  // filled with half lines.
  const bool terminal = ::isatty(STDERR_FILENO) && paths.size() > 1;
  const measure::Result result = measure::MeasureAll(paths, settings, [&](int done, int total) {
    if (terminal) std::cerr << "\rmeasured " << done << " of " << total << " pictures" << std::flush;
  });
  // Ends the line that the carriage returns kept rewriting, so that the next message starts on its
  // own.
  if (terminal) std::cerr << "\n";
  if (!result.error.empty()) {
    Say("meridell-measure", result.error);
    return 1;
  }
  for (const measure::Measurement& m : result.pictures) {
    if (arguments.verbose) {
      for (const std::string& line : measure::CheckLines(m)) std::cerr << "  " << platform::ShownText(line) << "\n";
    } else if (!m.Measured()) {
      Say("meridell-measure", m.path + ": left out: " + m.left_out);
    }
  }
  // The pages come before the test for rows, so they are written even when no picture gave one. A
  // failure here does not stop the table; it is kept for the exit code.
  const bool pagesOk = arguments.pages.empty() || WritePages(result, arguments.pages, arguments.force);
  if (result.Rows() == 0) {
    std::cerr << "meridell-measure: no picture gave a row; no table written\n";
    return 1;
  }
  const int code = WriteOutputFile("meridell-measure", arguments.table, measure::TableOf(result, settings), arguments.force);
  if (code != 0) return code;
  // The summary goes to the standard error, because the table itself may be on the standard
  // output.
  Say("meridell-measure", std::to_string(result.Rows()) + " of " + std::to_string(paths.size()) + " pictures measured" +
                              (arguments.table == "-" ? "" : ", the table written to " + arguments.table) +
                              "; orientation from " + result.orientation);
  if (result.from_track)
    std::cerr << "meridell-measure: the orientation came from the planet's track: free the site's rotation in the "
                 "fit (meridell-report --free rotation)\n";
  // The table is written by now; 3 tells that a page asked for is not.
  return pagesOk ? 0 : 3;
}

}  // namespace

// The version is looked for before parsing, so it is answered beside wrong options too. Run's own
// non-zero code is kept at the end; a 0 becomes 3 if the standard output fails.
int main(int argc, char* argv[]) {
  IgnoreFileSizeSignal();
  if (AsksForVersion(argc, argv)) return PrintVersion("meridell-measure");
  std::string error;
  const std::optional<Arguments> arguments = Parse(argc, argv, error);
  if (arguments && arguments->help) {
    std::cout << Usage;
    return WithStandardOutput("meridell-measure", 0);
  }
  if (!arguments) return WrongUsage("meridell-measure", error, Usage);
  return WithStandardOutput("meridell-measure", Run(*arguments, argv));
}

