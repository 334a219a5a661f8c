#include "analysis/Precise.h"

#include "analysis/Sites.h"

bool TableIs2012(int siteIndex) { return Sites[siteIndex].InterceptY > 0; }

ephemeris::Transit TransitOf(bool is2012) {
  return is2012 ? ephemeris::Transit2012() : ephemeris::Transit2004();
}

fit::Site FitSite(int s) {
  const TTeilnehmer& site = Sites[s];
  fit::Site result;
  result.name = site.Name;
  result.satellite = site.IsSatellite;
  result.east_longitude_rad = site.Longitude;
  result.latitude_rad = site.Latitude;
  result.height_m = site.Height;
  for (int i = 1; i <= site.Count; ++i) {
    if (ObsX[s][i] * ObsY[s][i] == 0) continue;
    result.observations.push_back(fit::Observation{ObsTime[s][i], ObsX[s][i], ObsY[s][i],
                                                   ObsSatRA[s][i], ObsSatDec[s][i], ObsSatDist[s][i]});
  }
  return result;
}

fit::Result JointEstimate() {
  std::vector<fit::Site> sites;
  for (int s = 1; s <= SiteCount; ++s) sites.push_back(FitSite(s));
  return fit::FitParallax(TransitOf(Is2012), sites);
}
