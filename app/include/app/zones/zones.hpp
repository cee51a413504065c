#pragma once
// Zones: named polygons on the floor plan (metres, plan frame), and which of them each tag is in.
// Membership follows the smoothed position with a hysteresis band along each border: a tag
// enters a zone once it is inside by at least the band and leaves once it is outside by at least
// the band, so a tag standing on a border does not flicker in and out.

#include <cstdint>
#include <functional>
#include <map>
#include <optional>
#include <set>
#include <string>
#include <string_view>
#include <vector>

#include <nlohmann/json.hpp>

#include "app/history/history_store.hpp"
#include "app/pipeline/lean_positions.hpp"

namespace app {

// Width of the band on each side of a border within which membership does not change (metres).
inline constexpr double kZoneHysteresis = 0.25;

struct zone_point {
    double x = 0;
    double y = 0;
};

struct zone {
    std::int64_t id = 0;
    std::string name;
    std::vector<zone_point> polygon;
    int floor = 0;  // level of the floor the zone is on; only positions on it are inside
};

// The caps on the zones of a site ("zones" in config.json), so that neither the membership check
// nor the rewrite of "zones.json" grows without bound.
struct zone_limits {
    std::size_t max_points = 256;  // "max_points": points of one polygon
    std::size_t max_zones = 1000;  // "max_zones": zones of the site
};

// Zone coordinates lie within this many metres of the plan's origin (either sign).
inline constexpr double kMaxZoneCoordinate = 100000;
// Names count characters (code points), not bytes.
inline constexpr std::size_t kMaxZoneNameLength = 100;

// Whether `point` lies inside `polygon` (even-odd rule; a point on the border may go either way).
bool inside_polygon(const std::vector<zone_point>& polygon, zone_point point);
// The distance from `point` to the nearest edge of `polygon`.
double distance_to_border(const std::vector<zone_point>& polygon, zone_point point);

// {"id", "name", "polygon": [[x, y], ...], "floor"}.
nlohmann::ordered_json zone_json(const zone& zone);

// Whether the polygon's edges cross or touch anywhere but at the shared corner of neighbours.
bool self_intersecting(const std::vector<zone_point>& polygon);

// The zone described by a request body {"name": text, "polygon": [[x, y], ...], "floor": level
// (optional, 0)}; on PUT the keys
// left out keep the values of `current`. Throws std::invalid_argument with a message for the
// user when the body is not such an object or breaks `limits` or the rules on names (no control
// characters) and polygons (no self-intersection, coordinates within kMaxZoneCoordinate).
zone zone_from_request(const nlohmann::json& body, const zone* current,
                       const zone_limits& limits = {});
// A zone as stored in "zones.json": only the rules of the files written before the caps (a name,
// 3 to 1,000 finite points enclosing an area), so that a file of an older version stays usable.
zone zone_from_file(const nlohmann::json& item);

// The zones with each one's bounding box widened by the hysteresis band: a position outside a
// zone's box is outside that zone and clear of its border, so most zones cost a tag four
// comparisons.
class zone_index {
  public:
    zone_index() = default;
    explicit zone_index(std::vector<zone> zones);
    const std::vector<zone>& zones() const noexcept { return zones_; }
    struct box {
        double min_x, min_y, max_x, max_y;
        bool contains(zone_point p) const {
            return p.x >= min_x && p.x <= max_x && p.y >= min_y && p.y <= max_y;
        }
    };
    const std::vector<box>& boxes() const noexcept { return boxes_; }

  private:
    std::vector<zone> zones_;
    std::vector<box> boxes_;
};

// Which zones each tag is in. Not thread-safe: one owner.
class zone_membership {
  public:
    // The enter and exit events that `positions` cause against `zones`.
    std::vector<zone_event> update(const zone_index& zones,
                                   const std::vector<lean_position>& positions);
    std::vector<zone_event> update(const std::vector<zone>& zones,
                                   const std::vector<lean_position>& positions) {
        return update(zone_index(zones), positions);
    }
    // Exit events for every tag inside a zone that is not among `zones` any more (deleted), at
    // the tag's last position and time; the zones that remain keep their names from `zones`.
    std::vector<zone_event> forget_missing(const std::vector<zone>& zones);
    // The tags inside zone `id`, by name.
    std::vector<std::string> members(std::int64_t id) const;
    // Drops what is kept of `tags` (forgotten by the server), without events.
    void forget_tags(const std::vector<std::string>& tags);
    // Drops what is kept of every tag that `known` does not name, without events.
    void keep_only(const std::function<bool(std::string_view)>& known);
    std::size_t tag_count() const noexcept { return tags_.size(); }

  private:
    struct tag_state {
        std::map<std::int64_t, std::string> zones;  // id -> name at entry
        double x = 0;
        double y = 0;
        std::int64_t time = 0;
    };
    // Only tags inside at least one zone: the others need no state.
    std::map<std::string, tag_state, std::less<>> tags_;
};

}  // namespace app
