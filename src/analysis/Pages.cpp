#include "analysis/Pages.h"

#include <algorithm>

#include "analysis/Results.h"
#include "analysis/Sites.h"
#include "graphics/Graph.h"
#include "graphics/Shapes.h"
#include "graphics/World.h"

namespace {

constexpr int MeasuredDotRadius = 2;  // pixels
constexpr int LineFitColumn = 350, CentreColumn = 700;

double FitY(const TTeilnehmer& site, double t) { return site.SlopeY * t + site.InterceptY; }

// Pixel of the fitted position at time t.
int FitPixelX(const TTeilnehmer& site, double t) { return WorldToPixelX(site.SlopeX * t + site.InterceptX); }
int FitPixelY(const TTeilnehmer& site, double t) { return WorldToPixelY(site.SlopeY * t + site.InterceptY); }

// Texts of one column, one per CharHeight from row `firstRow` (in CharHeight units below b).
template <std::size_t N>
void WriteColumn(int column, int b, int firstRow, const std::array<std::string, N>& lines) {
  for (std::size_t i = 0; i < N; ++i)
    WriteTextAt(column, b + (firstRow + static_cast<int>(i)) * CharHeight, lines[i], Black);
}

// Which part of the solar disk a site page shows: the half the planet crossed (as in 2012 and
// 2004), or the whole disk, smaller, where the track crosses the Sun's equator.
enum class TDiskView { North, South, Whole };

TDiskView DiskView(int s) {
  if (IsKnownTransit(RunTransit)) return Is2012 ? TDiskView::North : TDiskView::South;
  const TTeilnehmer& site = Sites[s];
  double low = std::min(FitY(site, site.T1), FitY(site, site.T4)), high = std::max(FitY(site, site.T1), FitY(site, site.T4));
  for (int i = 1; i <= site.Count; ++i) {
    if (ObsX[s][i] * ObsY[s][i] == 0) continue;
    low = std::min(low, ObsY[s][i]);
    high = std::max(high, ObsY[s][i]);
  }
  return low >= 0 ? TDiskView::North : high <= 0 ? TDiskView::South : TDiskView::Whole;
}

void DrawSiteDisks(int s, int venusPx) {
  const TTeilnehmer& site = Sites[s];
  SetFill(255, Black, Black);
  for (int i = 1; i <= site.Count; ++i) {
    // A point on an axis (x or y exactly 0) counts as not measured: no disk.
    if (ObsX[s][i] * ObsY[s][i] != 0)
      DrawEllipse(WorldToPixelX(ObsX[s][i]), WorldToPixelY(ObsY[s][i]), venusPx, venusPx);
  }
  DrawLine(FitPixelX(site, site.T1), FitPixelY(site, site.T1), FitPixelX(site, site.T4),
           FitPixelY(site, site.T4), LightRed);
  SetFill(255, LightRed, LightRed);
  for (const double t : {site.T1, site.T2, site.T3, site.T4})
    DrawEllipse(FitPixelX(site, t), FitPixelY(site, t), venusPx, venusPx);
  SetFill(255, White, White);
  // The white centre leaves a small planet's disk (Mercury's) a black ring.
  const int centre = std::max(1, std::min(MeasuredDotRadius, venusPx / 2));
  for (int i = 1; i <= site.Count; ++i)
    DrawEllipse(WorldToPixelX(ObsX[s][i]), WorldToPixelY(ObsY[s][i]), centre, centre);
}

// What concerns the estimates, in the rows under them, right-aligned like them: as many as
// the rows above the curve's usual height hold.
void WriteWarnings(const std::vector<std::string>& warnings) {
  constexpr int FirstRow = 12, LastRow = 18;  // of the 12-point rows
  SetFont("Courier", 12, 0);
  const int rowHeight = CharHeight, margin = CharWidth;
  SetFont("Courier", 10, 0);
  SetTextAlign(2, 0);
  int row = FirstRow;
  for (const std::string& warning : warnings) {
    if (row > LastRow) break;
    const bool last = row == LastRow && warnings.size() > static_cast<std::size_t>(LastRow - FirstRow + 1);
    const std::string text = last ? "and " + std::to_string(warnings.size() - (LastRow - FirstRow)) + " more" : warning;
    WriteTextAt(PageMaxX - margin, row++ * rowHeight, FittedText(" " + text + " ", PageMaxX - 2 * margin), LightRed);
  }
}

}  // namespace

void SitePage(int s) {
  PageState = PageState + 1 == 4 ? 1 : PageState + 1;
  TTeilnehmer& site = Sites[s];
  const TClosestApproach closest = ClosestApproach(site);
  site.TC = closest.TC;
  site.RMin = closest.RMin;
  const TSiteTexts texts = SiteTexts(s);

  ClearScreen();
  const int b = PageMaxX / 2;  // bottom of the picture, top of the texts
  SetPlotArea(0, PageMaxX, 0, b);
  const TDiskView view = DiskView(s);
  const double r = SunDiskRadius;  // 1 in 2004 and 2012
  switch (view) {
    case TDiskView::North: SetWorldWindow(-r, r, 0, r); break;
    case TDiskView::South: SetWorldWindow(-r, r, -r, 0); break;
    case TDiskView::Whole: SetWorldWindow(-2 * r, 2 * r, -r, r); break;
  }
  const int unitPx = WorldToPixelX(1) - WorldToPixelX(0);
  const int sunPx = r == 1 ? unitPx : WorldToPixelX(r) - WorldToPixelX(0);
  const int venusPx = RoundEven(unitPx / SunAngularRadius * PlanetRadius);
  SetFill(255, Yellow, Yellow);
  DrawSector(WorldToPixelX(0), WorldToPixelY(0), sunPx, sunPx, view == TDiskView::North ? 0 : 180,
             view == TDiskView::Whole ? 540 : view == TDiskView::North ? 180 : 360, 5, 0, Yellow, true, true);
  DrawSiteDisks(s, venusPx);

  SetFont("Courier", 16, 1);
  SetTextAlign(0, 0);
  WriteTextAt(0, b + 2 * CharHeight, FittedText(texts.SiteLine, PageMaxX + 1), Black);
  SetFont("Courier", 12, 0);
  WriteColumn(0, b, 4, texts.Contacts);
  WriteColumn(LineFitColumn, b, 6, texts.LineFit);
  SetFill(255, LightGreen, LightGreen);
  DrawEllipse(WorldToPixelX(texts.XC), WorldToPixelY(texts.YC), MeasuredDotRadius, MeasuredDotRadius);
  WriteColumn(CentreColumn, b, 4, texts.Centre);
  // Fields read as 0 or observations left out: one line under the texts, only then; what the
  // template allows and the program did (times computed, line 15 fitted) after it, in grey.
  const int row = CharHeight;
  int noteColumn = 0;
  if (const std::string warnings = WarningSummary(s); !warnings.empty()) {
    const std::string text = FittedText(" " + warnings + " ", PageMaxX + 1);
    WriteTextAt(0, b + 9 * row, text, LightRed);
    noteColumn = Canvas->TextWidth(text);
  }
  if (const std::string notes = NoteSummary(s); !notes.empty() && noteColumn < PageMaxX / 2)
    WriteTextAt(noteColumn, b + 9 * row, FittedText(" " + notes + " ", PageMaxX + 1 - noteColumn), DarkGray);
  // The place as read, so that a mistyped coordinate shows: in the row under the warning, above
  // the rows a saved picture of the second site's page blanks.
  SetFont("Courier", 10, 0);
  WriteTextAt(0, b + 9 * row + CharHeight, " " + PlaceText(site) + " ", DarkGray);
  PageDone = true;
}

void ComparisonPage() {
  if (SiteCount == 1) return;
  PageState = 3;
  if (BadFormat) return;
  const TComparison c = CompareSites();  // everything is computed before anything is drawn

  ClearScreen();
  SetTextAlign(0, 0);
  SetPlotArea(50, PageMaxX - 50, 50, PageMaxY - 80);
  SetWorldWindow(c.AxisFrom, c.AxisTo, 0, 20);
  SetLineWidth(1);
  SetFont("Courier", 10, 0);
  DrawXAxis(c.TimeAxisTitle, Black, Black, c.AxisOrigin, 0, c.AxisFrom, c.AxisTo, 10, 3.0);
  DrawYAxis("Solar Parallax in arcsec", Black, Black, c.AxisOrigin, 0, 0, 20, 1, 2.1);

  if (!c.Curve.empty()) {
    MoveToPixel(WorldToPixelX(c.Curve.front().T), WorldToPixelY(c.Curve.front().Value));
    SetLineWidth(2);
    for (std::size_t i = 1; i < c.Curve.size(); ++i)
      LineToPixel(WorldToPixelX(c.Curve[i].T), WorldToPixelY(c.Curve[i].Value), LightRed);
  }

  SetFont("Courier", 12, 1);
  SetTextAlign(1, 0);
  WriteTextAt(PageMaxX / 2, 2 * CharHeight, FittedText(c.Title, PageMaxX + 1 - 2 * CharWidth), Black);
  SetFont("Courier", 12, 1);
  SetTextAlign(2, 0);
  WriteTextAt(PageMaxX - CharWidth, 4 * CharHeight, c.Estimate1, LightRed);
  SetFont("Courier", 12, 0);
  WriteTextAt(PageMaxX - CharWidth, 6 * CharHeight, c.Estimate2, Green);
  PageDone = true;

  SetFill(255, Blue, Blue);
  for (const TCurvePoint& mark : c.Matched)
    DrawEllipse(WorldToPixelX(mark.T), WorldToPixelY(mark.Value), 2, 2);
  if (!c.Matched.empty()) {
    SetFont("Courier", 12, 1);
    WriteTextAt(PageMaxX - CharWidth, 10 * CharHeight, c.Estimate3, Blue);
  }
  if (!c.Estimate4.empty()) {
    SetFont("Courier", 12, 1);
    WriteTextAt(PageMaxX - CharWidth, 8 * CharHeight, c.Estimate4, Magenta);
    SetFont("Courier", 12, 0);
    if (!c.Estimate4Note.empty()) WriteTextAt(PageMaxX - CharWidth, 9 * CharHeight, c.Estimate4Note, Magenta);
  }
  WriteWarnings(c.Warnings);
}
