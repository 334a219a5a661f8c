#include "analysis/PictureRun.h"

#include <algorithm>
#include <atomic>
#include <cctype>
#include <charconv>
#include <cmath>
#include <filesystem>
#include <numbers>
#include <set>
#include <thread>

#include "analysis/Sites.h"
#include "graphics/Graph.h"
#include "graphics/Shapes.h"
#include "measure/CheckPage.h"
#include "measure/PictureFiles.h"
#include "platform/OutputFile.h"
#include "platform/TextFile.h"
#include "shell/Eingabe.h"
#include "shell/FensterGraf.h"

measure::SiteOptions PictureOptions;
std::vector<measure::Measurement> CheckPictures;

namespace {

namespace fs = std::filesystem;

std::string PicturesName;   // the first picture or folder named, as the check pages name it
std::string MadeTable;      // the table made from them; "" when none
int MadeRows = 0;
bool FromTrack = false;     // from the planet's track: the site's rotation is best freed
bool RampInUse = false;     // the colour table holds the greys of the check pages

constexpr int PreviewPx = 520;   // a check page's picture, its longest side at most
constexpr int MaxTableNumber = 999;
constexpr const char* SitePrompt = "site of the pictures: east longitude, latitude (degrees), height (m)";
constexpr const char* SiteExample = "three numbers, such as -155.4681 19.8207 4205; or SDO for the satellite's pictures";

// The last part of a name, without a trailing slash.
std::string LastPart(const std::string& name) {
  fs::path path(name);
  if (!path.has_filename()) path = path.parent_path();
  return path.filename().string();
}

// A name's last part as a site's name or a file's stem: without tabs, line ends, slashes
// and a picture's ending.
std::string StemOf(const std::string& name) {
  std::string stem = LastPart(name);
  if (measure::KindOfName(stem) != measure::PictureKind::None) stem = fs::path(stem).stem().string();
  if (stem.ends_with(".fits")) stem.resize(stem.size() - 5);  // "x.fits.fz"
  std::replace_if(stem.begin(), stem.end(), [](char c) { return c == '\t' || c == '\r' || c == '\n' || c == '/'; }, ' ');
  // At most 40 bytes, never in the middle of a character.
  std::size_t end = 0;
  for (std::size_t next = 0; next < stem.size() && next <= 40; next += std::max<std::size_t>(1, platform::Utf8SequenceLength(stem, next)))
    end = next;
  if (stem.size() > 40) stem.resize(end);
  return stem.empty() || stem == "." || stem == ".." ? "pictures" : stem;
}

// The site's name after the pictures' folder; "SDO" is the satellite's alone.
std::string SiteNameOf(const std::string& name) {
  const std::string stem = StemOf(name);
  return stem == "SDO" ? "SDO site" : stem;
}

// Up to three numbers parted by blanks, commas or semicolons; false for anything else.
bool ReadNumbers(const std::string& text, std::vector<double>& numbers) {
  numbers.clear();
  std::size_t i = 0;
  while (i < text.size()) {
    if (text[i] == ' ' || text[i] == ',' || text[i] == ';' || text[i] == '\t') {
      ++i;
      continue;
    }
    double value = 0;
    const auto read = std::from_chars(text.data() + i, text.data() + text.size(), value);
    if (read.ec != std::errc() || !std::isfinite(value) || numbers.size() == 3) return false;
    numbers.push_back(value);
    i = static_cast<std::size_t>(read.ptr - text.data());
  }
  return true;
}

// Asks where the pictures were taken until the answer names a site (or the satellite).
void AskSite(measure::Settings& settings) {
  std::string text, reason;
  for (;;) {
    AskString(SitePrompt, text, reason);
    std::string word = text;
    word.erase(std::remove(word.begin(), word.end(), ' '), word.end());
    std::transform(word.begin(), word.end(), word.begin(), [](unsigned char c) { return std::toupper(c); });
    if (word == "SDO" || word == "SATELLITE") {
      settings.site.satellite = true;
      settings.site.name = "SDO";
      return;
    }
    std::vector<double> numbers;
    if (!ReadNumbers(text, numbers) || numbers.size() < 2) {
      reason = SiteExample;
    } else if (std::fabs(numbers[0]) > 180 || std::fabs(numbers[1]) > 90) {
      reason = "the longitude from -180 to 180 degrees, the latitude from -90 to 90";
    } else if (numbers.size() == 3 && !(numbers[2] >= -500 && numbers[2] <= 100000)) {
      reason = "the height in metres above sea level, from -500 to 100000";
    } else {
      settings.site.east_longitude_deg = numbers[0];
      settings.site.latitude_deg = numbers[1];
      settings.site.height_m = numbers.size() == 3 ? numbers[2] : 0;
      return;
    }
  }
}

// All pictures measured on other threads while the window stays alive with the progress.
measure::Result MeasureShowingProgress(const std::vector<std::string>& paths, const measure::Settings& settings,
                                       const std::function<void(const std::string&)>& showNote) {
  std::atomic<int> done{0};
  std::atomic<bool> finished{false};
  measure::Result result;
  std::thread worker([&] {
    try {
      result = measure::MeasureAll(paths, settings, [&done](int count, int) { done = count; });
    } catch (const std::exception& error) {  // out of memory: the run says so
      result = measure::Result{};
      result.error = std::string("the pictures cannot be measured: ") + error.what();
    }
    finished = true;
  });
  const std::string total = std::to_string(paths.size());
  KeepWindowAlive([&finished] { return finished.load(); },
                  [&] { showNote("measuring the pictures: " + std::to_string(done.load()) + " of " + total + " done "); });
  worker.join();
  return result;
}

// Writes the table into the current folder under the first free name of the pictures' stem
// (stem.txt, stem-2.txt ...), else into the temporary folder; the name written, or "" with
// `error`.
std::string WriteMadeTable(const std::string& stem, const std::string& text, std::string& error) {
  std::error_code status;
  const fs::path temporary = fs::temp_directory_path(status);
  for (const fs::path& folder : {fs::path("."), temporary}) {
    if (folder.empty()) continue;
    for (int n = 1; n <= MaxTableNumber; ++n) {
      const fs::path name = folder / (stem + (n > 1 ? "-" + std::to_string(n) : "") + ".txt");
      const std::string shown = folder == "." ? name.filename().string() : name.string();
      try {
        platform::WriteWholeFile(shown, text, platform::Overwrite::No);
        return shown;
      } catch (const platform::TFileExists&) {
        continue;
      } catch (const platform::TFileError& failure) {
        error = failure.what();
      }
      break;  // this folder cannot be written: the next one
    }
  }
  if (error.empty()) error = "every name up to " + stem + "-" + std::to_string(MaxTableNumber) + ".txt is taken";
  return "";
}

// ---- The check page ----

constexpr int Margin = 8;

// A picture's pixel position on the page.
struct TPlacement {
  int Left = 0, Top = 0, Width = 0, Height = 0;
  double Factor = 1;
  int X(double x) const { return Left + RoundSaturated((x + 0.5) / Factor - 0.5); }
  int Y(double y) const { return Top + RoundSaturated((y + 0.5) / Factor - 0.5); }
  bool Inside(int x, int y) const { return x >= Left && y >= Top && x < Left + Width && y < Top + Height; }
};

// A circle about the page's pixel (x, y), drawn only where it lies on the picture (a Sun cut
// by the frame ends at its edge).
void DrawCircle(const TPlacement& at, int x, int y, int r, int colour) {
  if (r < 1) return;
  const int steps = std::clamp(RoundSaturated(2 * std::numbers::pi * r / 3), 24, 2000);
  int lastX = x + r, lastY = y;
  for (int i = 1; i <= steps; ++i) {
    const double angle = 2 * std::numbers::pi * i / steps;
    const int nextX = x + RoundSaturated(r * std::cos(angle)), nextY = y + RoundSaturated(r * std::sin(angle));
    if (at.Inside(lastX, lastY) && at.Inside(nextX, nextY)) DrawLine(lastX, lastY, nextX, nextY, colour);
    lastX = nextX, lastY = nextY;
  }
}

void DrawCross(int x, int y, int r, int colour) {
  DrawLine(x - r, y, x + r + 1, y, colour);
  DrawLine(x, y - r, x, y + r + 1, colour);
}

void DrawFindings(const measure::Measurement& m, const TPlacement& at) {
  const measure::Limb& l = m.limb;
  if (l.found) {
    // The edge points left out, one mark for each pixel of the page they fall on.
    std::set<std::pair<int, int>> marked;
    for (const measure::LimbPoint& p : l.points) {
      if (!p.used && marked.insert({at.X(p.x), at.Y(p.y)}).second) DrawCross(at.X(p.x), at.Y(p.y), 1, LightRed);
    }
    DrawCircle(at, at.X(l.cx), at.Y(l.cy), RoundSaturated(l.radius / at.Factor), LightGreen);
    if (at.Inside(at.X(l.cx), at.Y(l.cy))) DrawCross(at.X(l.cx), at.Y(l.cy), 8, LightGreen);
  }
  for (const measure::DarkSpot& s : m.planet.spots) {
    if (!s.passed_over.empty()) DrawCircle(at, at.X(s.x), at.Y(s.y), RoundSaturated(s.radius_px / at.Factor) + 3, Yellow);
  }
  if (m.planet.found) {
    DrawCircle(at, at.X(m.planet.cx), at.Y(m.planet.cy), RoundSaturated(m.planet.radius / at.Factor), LightBlue);
    DrawCross(at.X(m.planet.cx), at.Y(m.planet.cy), 5, LightBlue);
  }
}

// The page's first line: which picture of how many, and what became of them all.
std::string HeadLine(int k) {
  std::string text = "picture " + std::to_string(k) + " of " + std::to_string(CheckPictures.size()) + " of " +
                     QuotedText(PicturesName, 40) + ": ";
  if (MadeTable.empty()) return text + "no picture gave a row, no table was made";
  text += std::to_string(MadeRows) + " rows in the table " + ShortPath(MadeTable, 50);
  if (FromTrack) text += " (oriented by the track: free the rotation)";
  return text;
}

}  // namespace

bool IsPictureInput(const std::string& name) {
  if (name.empty()) return false;
  std::error_code status;
  return fs::is_directory(name, status) || measure::KindOfName(name) != measure::PictureKind::None;
}

std::string WhyNoPictures(const std::string& name) {
  std::error_code status;
  if (fs::is_directory(name, status)) {
    return measure::PicturesIn(name).empty()
               ? "no pictures in the folder \"" + ShortPath(name) + "\" (JPEG, PNG, TIFF, FITS, camera raw)"
               : "";
  }
  if (platform::FileCanBeRead(name)) return "";
  return "cannot open \"" + ShortPath(name) + "\": " + platform::WhyUnreadable(name);
}

TPictureRun MeasureRunPictures(const std::function<void(const std::string&)>& showNote) {
  std::vector<std::string> names, inputs;
  for (int k = 1; k <= TableCount(); ++k) {
    names.push_back(TableName(k));
    if (IsPictureInput(names.back())) inputs.push_back(names.back());
  }
  TPictureRun run;
  run.Tables = static_cast<int>(names.size());
  CheckPictures.clear();
  MadeTable.clear();
  if (inputs.empty()) return run;
  PicturesName = inputs.front();

  const std::vector<std::string> paths = measure::PicturePaths(inputs);
  if (paths.empty()) {
    run.Problem = WhyNoPictures(PicturesName);
    if (run.Problem.empty()) run.Problem = "no pictures in " + ShortPath(PicturesName);
    return run;
  }
  measure::Settings settings = PictureOptions.settings;
  settings.previews = true;
  settings.preview_px = PreviewPx;
  if (!PictureOptions.name) settings.site.name = SiteNameOf(PicturesName);
  if (!PictureOptions.SiteGiven()) {
    if (measure::HoldsSatellitePlace(paths.front())) {
      settings.site.satellite = true;
      settings.site.name = "SDO";
    } else {
      AskSite(settings);
    }
  }
  ClearScreen();
  SetFont("Courier", 12, 0);
  SetTextAlign(0, 0);
  WriteTextAt(100, 100, "measuring " + std::to_string(paths.size()) + " pictures of " + QuotedText(PicturesName, 60), Black);
  measure::Result result = MeasureShowingProgress(paths, settings, showNote);
  MadeRows = result.Rows();
  FromTrack = result.from_track;
  const std::string table = MadeRows > 0 ? measure::TableOf(result, settings) : "";
  CheckPictures = std::move(result.pictures);
  if (!result.error.empty()) {
    run.Problem = "pictures " + ShortPath(PicturesName) + ": " + result.error;
    return run;
  }
  if (MadeRows > 0) {
    std::string error;
    MadeTable = WriteMadeTable(StemOf(PicturesName), table, error);
    if (MadeTable.empty()) {
      run.Problem = "pictures " + ShortPath(PicturesName) + ": the table made from them cannot be written: " + error;
      return run;
    }
  }
  // The table made in the place of the first picture name, the others out of the run.
  std::vector<std::string> kept;
  bool placed = false;
  for (const std::string& name : names) {
    if (!IsPictureInput(name)) {
      kept.push_back(name);
    } else if (!placed && !MadeTable.empty()) {
      kept.push_back(MadeTable);
      placed = true;
    }
  }
  run.Tables = static_cast<int>(kept.size());
  if (!kept.empty()) SetRunTables(kept);
  return run;
}

std::string CheckPageName(int k) {
  return k >= 1 && k <= static_cast<int>(CheckPictures.size())
             ? fs::path(CheckPictures[static_cast<std::size_t>(k) - 1].path).filename().string()
             : "";
}

void CheckPage(int k) {
  const measure::Measurement& m = CheckPictures.at(static_cast<std::size_t>(k) - 1);
  if (!RampInUse) UseGreyRamp();
  RampInUse = true;
  ClearScreen();
  SetFont("Courier", 10, 0);
  SetTextAlign(0, 0);
  int y = Margin + CharHeight;
  WriteTextAt(Margin, y, FittedText(HeadLine(k), PageWidth - 2 * Margin), Black);
  const measure::Preview& preview = m.preview;
  TPlacement at;
  at.Left = (PageWidth - preview.width) / 2;
  at.Top = y + Margin / 2;
  at.Width = preview.width;
  at.Height = preview.height;
  at.Factor = preview.factor;
  if (!preview.grey.empty()) {
    PutGreyPicture(at.Left, at.Top, preview.width, preview.height, preview.grey);
    DrawFindings(m, at);
    y = at.Top + preview.height + Margin / 2;
  }
  // The numbers, as many lines as fit above the help lines' notes.
  const int last = PageMaxY - 25 - CharHeight - 2;  // the first help line's note stands below
  std::vector<std::string> lines = measure::CheckLines(m);
  lines.push_back("green: the limb fitted, red: its edge points left out, blue: the planet, yellow: dark spots passed over");
  for (std::size_t i = 0; i < lines.size(); ++i) {
    for (const std::string& line : WrappedText(lines[i], PageWidth - 2 * Margin)) {
      if (y + CharHeight > last) return;
      WriteTextAt(Margin, y += CharHeight, line, i == 0 && !m.Measured() ? LightRed : Black);
    }
  }
}

void EndCheckPages() {
  if (!RampInUse) return;
  InitPalette();
  RampInUse = false;
}
