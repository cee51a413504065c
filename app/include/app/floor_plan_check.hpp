#pragma once
// Which anchors of the anchor list a floor plan of a given size leaves out. Sizes and positions are
// read by real_number (config_number.hpp).

#include <nlohmann/json.hpp>

#include "app/anchors/anchor_list.hpp"
#include "app/config_number.hpp"

namespace app {

// One entry per anchor of `anchors`, in list order, that lies beyond size_x (tested first) or
// size_y metres, or that has no configuration: {"com": its MAC text, "x", "y": the configuration's
// values as stored (-1 and -1 when unconfigured), "message"}. Each message is logged as a warning
// under "routes". Negative positions are not tested. Throws when a configuration lacks "x" or "y"
// or holds no number there.
nlohmann::ordered_json check_floor_plan(const anchor_list& anchors, double size_x, double size_y);

}  // namespace app
