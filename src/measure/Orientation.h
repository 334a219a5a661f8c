// How a picture lies on the sky: the map from picture offsets (pixels, x to the right, y
// down) to the tables' directions (x toward celestial west, y north), turned and perhaps
// mirrored, of unit scale.
#pragma once

#include <map>
#include <optional>
#include <string>
#include <vector>

namespace measure {

struct Orientation {
  // west = xx dx + xy dy, north = yx dx + yy dy
  double xx = 1, xy = 0, yx = 0, yy = -1;
  std::string method;  // how it was found, for the table's remark and the check page

  double West(double dx, double dy) const { return xx * dx + xy * dy; }
  double North(double dx, double dy) const { return yx * dx + yy * dy; }
  bool Mirrored() const { return xx * yy - xy * yx > 0; }
  // Position angle of celestial north in the picture, counter-clockwise from its up, degrees.
  double NorthDeg() const;
};

// Celestial north at `north_deg` counter-clockwise from the picture's up; `mirror` for a
// picture seen in a diagonal or on a projection screen (east and west swapped).
Orientation FromNorth(double north_deg, bool mirror);

// From a FITS header's world coordinates (CTYPEi of RA---/DEC-- or HPLN-/HPLT-, with CDi_j,
// PCi_j with CDELTi, or CROTA2 with CDELTi). A helioprojective picture's axes are the Sun's
// own; `solar_p_rad` (the position angle of the Sun's north pole) turns them onto the sky.
// nullopt where the header has no such coordinates.
std::optional<Orientation> FromWorldCoordinates(const std::map<std::string, std::string>& header, double solar_p_rad);
// Whether the header's world coordinates are the Sun's own (helioprojective).
bool Helioprojective(const std::map<std::string, std::string>& header);

// From two pictures of the Sun drifting with the drive stopped: the Sun's centre at the
// earlier and at the later one; the drift runs toward west. nullopt for a drift under 2 px.
std::optional<Orientation> FromDrift(double earlier_x, double earlier_y, double later_x, double later_y, bool mirror);

// From the planet's track: picture offsets of the planet from the Sun's centre (in the
// tables' unit, not yet turned) against the ephemeris's places at the same instants; the
// turn and mirror that bring the first onto the second best. nullopt for fewer than 3
// places or a track shorter than 0.05 solar radii.
struct TrackPoint {
  double dx = 0, dy = 0;          // picture offset over the scale
  double west = 0, north = 0;     // the ephemeris's place
};
std::optional<Orientation> FromTrack(const std::vector<TrackPoint>& points);

}  // namespace measure
