// The pages that let a user judge the precise estimates: the joint fit of positions, site by
// site with its residuals, and the fit of contact timings. Drawn through the drawing kernel
// on the 1024 x 768 page, from the results they show.
#pragma once

#include <array>
#include <string>
#include <vector>

#include "contacts/ContactFit.h"
#include "fit/JointFit.h"

// A site as the joint page names it, and what its residuals hint at that the fit left fixed
// ("frame turned? try --free auto"; empty for nothing).
struct TJointSite {
  std::string Name;
  std::string Hint;
};

// What a strip of residuals shows, before the legend's colours above the strips.
inline constexpr const char* StripLegend = "residuals, measured minus fitted, against time: ";

inline constexpr int SitesPerJointPage = 6;
// The joint fit's pages for `sites` sites: one for every six.
int JointPageCount(std::size_t sites);

// Page `page` (from 1) of the joint fit: the estimate with its error and the astronomical
// unit; for each of its sites a strip of residuals in x and y against time with the 3-sigma
// band and the rows left out marked, the terms freed, the air, and the contacts.
void JointPage(const fit::Result& joint, const std::vector<TJointSite>& sites, int page);

// The fit of contact timings: each timing's residual (s) against its sensitivity to the
// parallax (s per arcsec), in four colours by contact, timings left out marked, with the
// estimate and the astronomical unit. `files` names the timing files.
void ContactsPage(const contacts::Result& result, const std::string& files);

// The page's title lines, as the report and the window's title say them.
std::vector<std::string> JointPageTitle(const fit::Result& joint);
std::vector<std::string> ContactsPageTitle(const contacts::Result& result);
