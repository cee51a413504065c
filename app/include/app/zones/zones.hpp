#pragma once
// Zones: named polygons on the floor plan (metres, plan frame), and which of them each tag is in.
// Membership follows the smoothed position with a hysteresis band along each border: a tag
// enters a zone once it is inside by at least the band and leaves once it is outside by at least
// the band, so a tag standing on a border does not flicker in and out.

#include <cstdint>
#include <map>
#include <optional>
#include <set>
#include <string>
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

// Whether `point` lies inside `polygon` (even-odd rule; a point on the border may go either way).
bool inside_polygon(const std::vector<zone_point>& polygon, zone_point point);
// The distance from `point` to the nearest edge of `polygon`.
double distance_to_border(const std::vector<zone_point>& polygon, zone_point point);

// {"id", "name", "polygon": [[x, y], ...], "floor"}.
nlohmann::ordered_json zone_json(const zone& zone);

// The zone described by a request body {"name": text, "polygon": [[x, y], ...], "floor": level
// (optional, 0)}; on PUT the keys
// left out keep the values of `current`. Throws std::invalid_argument with a message for the
// user when the body is not such an object.
zone zone_from_request(const nlohmann::json& body, const zone* current);

// Which zones each tag is in. Not thread-safe: one owner.
class zone_membership {
  public:
    // The enter and exit events that `positions` cause against `zones`.
    std::vector<zone_event> update(const std::vector<zone>& zones,
                                   const std::vector<lean_position>& positions);
    // Exit events for every tag inside a zone that is not among `zones` any more (deleted), at
    // the tag's last position and time; the zones that remain keep their names from `zones`.
    std::vector<zone_event> forget_missing(const std::vector<zone>& zones);
    // The tags inside zone `id`, by name.
    std::vector<std::string> members(std::int64_t id) const;

  private:
    struct tag_state {
        std::map<std::int64_t, std::string> zones;  // id -> name at entry
        double x = 0;
        double y = 0;
        std::int64_t time = 0;
    };
    std::map<std::string, tag_state, std::less<>> tags_;
};

}  // namespace app
