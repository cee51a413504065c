#pragma once
// Which tags are inside which fences, and the FenceEvents ("region_entry", "region_exit") each new
// list of positions brings. A fence's region is taken in the plan's metres: "local" fences of the
// floor plan's zone as they are, "EPSG:4326" ones through the plan zone's transform (skipped
// without one). A tag inside stays inside while it is within "exit_tolerance" metres of the
// region (for "tolerance_timeout" ms when that is set and not -1), leaves "exit_delay" ms after
// it went beyond, and leaves when its newest position is older than "timeout" ms (when set and
// not -1) or when it drops out of the feed. State exists per fence and tag in the newest list
// only: forgotten with either.

#include <cstdint>
#include <map>
#include <optional>
#include <string>
#include <utility>
#include <vector>

#include <nlohmann/json.hpp>

#include "app/omlox/ground_control_fit.hpp"
#include "app/omlox/location_cache.hpp"

namespace app::omlox {

// Metres from (x, y) to the fence's region in the plan, 0 inside; nothing when the region has no
// plan form (another zone's metres, or WGS84 without `wgs84`).
std::optional<double> distance_to_fence(const nlohmann::json& fence, const plan_transform* wgs84,
                                        double x, double y);

class fence_tracker {
  public:
    // The events of `positions` (the feed's newest list) against `fences` at `now_ms`.
    std::vector<nlohmann::ordered_json> update(const std::vector<nlohmann::ordered_json>& fences,
                                               const plan_transform* wgs84,
                                               const std::vector<tag_location>& positions,
                                               std::int64_t now_ms);

    std::size_t tracked() const noexcept { return inside_.size(); }

  private:
    struct inside_state {
        std::int64_t entry_ms = 0;
        std::optional<std::int64_t> beyond_since;     // past exit_tolerance since
        std::optional<std::int64_t> tolerated_since;  // outside, within exit_tolerance, since
    };
    // (fence id, tag)
    std::map<std::pair<std::string, std::string>, inside_state> inside_;
};

}  // namespace app::omlox
