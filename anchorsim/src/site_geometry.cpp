#include <anchorsim/site_geometry.hpp>

#include <algorithm>
#include <cmath>
#include <numbers>

namespace anchorsim {
namespace {

constexpr double kDegree = std::numbers::pi / 180.0;

struct Vector {
    double x = 0, y = 0, z = 0;
};

double leg_length(const Site& site, const Waypoint& a, const Waypoint& b) {
    const double rise = site.floor(b.floor).elevation - site.floor(a.floor).elevation;
    return std::sqrt((b.x - a.x) * (b.x - a.x) + (b.y - a.y) * (b.y - a.y) + rise * rise);
}

// The direction from the anchor to the tag in the anchor's own frame (x: its facing), not
// normalised: the inverse of the server's rotations Rz(heading) * Ry(-tilt).
Vector in_anchor_frame(const Site& site, const SiteAnchor& anchor, const TagPlace& tag) {
    const Vector room{
        tag.x - anchor.x, tag.y - anchor.y,
        site.floor(tag.floor).elevation + tag.z - (site.floor(anchor.floor).elevation + anchor.z)};
    const double ch = std::cos(anchor.azimuth * kDegree);
    const double sh = std::sin(anchor.azimuth * kDegree);
    const Vector turned{ch * room.x + sh * room.y, -sh * room.x + ch * room.y, room.z};
    const double ct = std::cos(anchor.tilt * kDegree);
    const double st = std::sin(anchor.tilt * kDegree);
    return {ct * turned.x + st * turned.z, turned.y, -st * turned.x + ct * turned.z};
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
    const Vector d = in_anchor_frame(site, anchor, tag);
    const double distance = std::sqrt(d.x * d.x + d.y * d.y + d.z * d.z);
    if (distance > anchor.range) return false;
    if (distance == 0) return false;
    const double off_facing = std::acos(std::clamp(d.x / distance, -1.0, 1.0)) / kDegree;
    return off_facing <= anchor.field_of_view / 2;
}

SiteAngles site_angles(const Site& site, const SiteAnchor& anchor, const TagPlace& tag) {
    const Vector d = in_anchor_frame(site, anchor, tag);
    const double distance = std::sqrt(d.x * d.x + d.y * d.y + d.z * d.z);
    if (distance == 0) return {};
    return {std::asin(std::clamp(-d.y / distance, -1.0, 1.0)) / kDegree,
            std::asin(std::clamp(d.z / distance, -1.0, 1.0)) / kDegree};
}

}  // namespace anchorsim
