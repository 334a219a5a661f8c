// The two kinds of output page, drawn through the drawing kernel on the 1024 x 768 page.
#pragma once

// What one site saw: the half solar disk, measured positions, fitted track with the four
// contact disks, the centre of the transit, and the texts below the picture.
void SitePage(int siteIndex);

// Sites 1 and 2 against each other: the solar parallax over the transit and its three
// estimates. Draws nothing with one site.
void ComparisonPage();
