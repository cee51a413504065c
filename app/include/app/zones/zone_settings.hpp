#pragma once
// The "zones" settings of "config.json": the caps on points per zone and zones per site.

#include <nlohmann/json.hpp>

#include "app/zones/zones.hpp"

namespace app {

// The "zones" settings of `config`; a setting that is missing or not a whole number of at least
// its least value keeps its default (and is logged).
zone_limits zone_limits_from(const nlohmann::ordered_json& config);

// {"max_points": 256, "max_zones": 1000}, for a new "config.json".
nlohmann::ordered_json default_zone_settings();

}  // namespace app
