#pragma once
// Where a site's tags are at a given time, which anchors hear them, and the angles an anchor
// reports for a tag it hears.
//
// Hearing rule: an anchor hears a tag that is on the anchor's floor, at most the anchor's range
// away (straight line, heights included) and inside its field of view (a cone about the
// anchor's facing). Floors are opaque: a tag on a flight of stairs belongs to the floor it
// left for the first half of the flight and to the floor it reaches for the second half.

#include <anchorsim/site.hpp>

namespace anchorsim {

// One tag's true place: its floor, x and y in the floor frame, z above that floor (negative for
// the upper half of a flight of stairs seen from the floor it reaches).
struct TagPlace {
    int floor = 0;
    double x = 0, y = 0, z = 0;
    bool on_stairs = false;
};

// The place of `tag` after walking `seconds` along its closed path from the first waypoint.
TagPlace place_at(const Site& site, const SiteTag& tag, double seconds);

bool hears(const Site& site, const SiteAnchor& anchor, const TagPlace& tag);

// What an anchor measures for a tag, in degrees: the raw azimuth (the angle off the anchor's
// vertical plane through its facing, positive towards its right as the report line counts it)
// and the elevation (off its horizontal plane, positive up). Read back the server's way
// (azimuth corrected by the elevation, heading and tilt as rotations about z then y) they point
// at the tag.
struct SiteAngles {
    double azimuth = 0;
    double elevation = 0;
};
SiteAngles site_angles(const Site& site, const SiteAnchor& anchor, const TagPlace& tag);

}  // namespace anchorsim
