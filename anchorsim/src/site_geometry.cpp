#include <anchorsim/site_geometry.hpp>

#include <anchorsim/anchor_frame.hpp>

#include <algorithm>
#include <cmath>
#include <numbers>

namespace anchorsim {
namespace {

double leg_length(const Site& site, const Waypoint& a, const Waypoint& b) {
    const double rise = site.floor(b.floor).elevation - site.floor(a.floor).elevation;
    return std::sqrt((b.x - a.x) * (b.x - a.x) + (b.y - a.y) * (b.y - a.y) + rise * rise);
}

// The direction from the anchor to the tag in the anchor's own frame (x: its facing), not
// normalised.
FrameVector anchor_view(const Site& site, const SiteAnchor& anchor, const TagPlace& tag) {
    return in_anchor_frame(
        tag.x - anchor.x, tag.y - anchor.y,
        site.floor(tag.floor).elevation + tag.z - (site.floor(anchor.floor).elevation + anchor.z),
        anchor.azimuth, anchor.tilt);
}

}  // namespace

TagPlace place_at(const Site& site, const SiteTag& tag, double seconds) {
    const std::size_t legs = tag.path.size();
    double total = 0;
    for (std::size_t i = 0; i < legs; ++i) {
        total += leg_length(site, tag.path[i], tag.path[(i + 1) % legs]);
    }
    const Waypoint& start = tag.path.front();
    TagPlace place{start.floor, start.x, start.y, tag.height, false};
    if (total <= 0 || tag.speed <= 0) return place;
    double walked = std::fmod(tag.speed * seconds, total);
    if (walked < 0) walked += total;
    for (std::size_t i = 0; i < legs; ++i) {
        const Waypoint& a = tag.path[i];
        const Waypoint& b = tag.path[(i + 1) % legs];
        const double length = leg_length(site, a, b);
        if (walked > length && i + 1 < legs) {
            walked -= length;
            continue;
        }
        const double f = length > 0 ? std::min(walked / length, 1.0) : 0.0;
        place.x = a.x + f * (b.x - a.x);
        place.y = a.y + f * (b.y - a.y);
        place.floor = a.floor;
        place.z = tag.height;
        if (a.floor != b.floor) {
            const double from = site.floor(a.floor).elevation;
            const double to = site.floor(b.floor).elevation;
            place.floor = f < 0.5 ? a.floor : b.floor;
            place.z = from + f * (to - from) + tag.height - site.floor(place.floor).elevation;
            place.on_stairs = true;
        }
        return place;
    }
    return place;
}

bool hears(const Site& site, const SiteAnchor& anchor, const TagPlace& tag) {
    if (tag.floor != anchor.floor) return false;
    const FrameVector d = anchor_view(site, anchor, tag);
    const double distance = std::sqrt(d.x * d.x + d.y * d.y + d.z * d.z);
    if (distance > anchor.range) return false;
    if (distance == 0) return false;
    const double off_facing = std::acos(std::clamp(d.x / distance, -1.0, 1.0)) / kDegree;
    return off_facing <= anchor.field_of_view / 2;
}

SiteAngles site_angles(const Site& site, const SiteAnchor& anchor, const TagPlace& tag) {
    const SeenAngles seen = seen_angles(anchor_view(site, anchor, tag));
    return {seen.azimuth_deg, seen.elevation_deg};
}

}  // namespace anchorsim
