// Pictures opened where a table is asked for (a picture, several, or a folder of them): they
// are measured into a table of positions, which is written into the current folder; each
// picture's check page comes first in the run, then the table's pages.
#pragma once

#include <functional>
#include <string>
#include <vector>

#include "measure/SiteOptions.h"

// The site options of the command line: where the pictures were taken, how they lie.
extern measure::SiteOptions PictureOptions;
// The run's pictures as measured, in time order, one check page each.
extern std::vector<measure::Measurement> CheckPictures;

// True for a folder, or a file whose name ends as a picture's does.
bool IsPictureInput(const std::string& name);
// Why `name` gives no picture to measure ("" when it does): no such file or folder, a folder
// without pictures, a file that cannot be read.
std::string WhyNoPictures(const std::string& name);

struct TPictureRun {
  int Tables = 0;       // tables in the run now: those named, with the one made in the
                        // pictures' place; 0 leaves the check pages alone
  std::string Problem;  // why the run cannot go on ("" when it can)
};

// Measures the pictures among the run's tables (TableName 1 to TableCount) into one table and
// puts its name where the first of them stood; the other picture names leave the run. Asks
// for the site where the command line gave none and the pictures' headers give no satellite.
// `showNote` shows the progress over the page meanwhile. Without pictures among them the run
// stays as it is.
TPictureRun MeasureRunPictures(const std::function<void(const std::string&)>& showNote);

// Draws check page k (from 1) of the run's pictures.
void CheckPage(int k);
// The file name shown for check page k.
std::string CheckPageName(int k);
// The colour table of every other page, after check pages.
void EndCheckPages();
