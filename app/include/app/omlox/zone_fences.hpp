#pragma once
// The zones of "/api/zones" as the hub's fences: one store (the zones file), two views. Each zone
// is a "local" Polygon fence of the floor plan's zone with its floor and name, its id a UUID made
// from the zone's number ("foreign_id" the number as text). The view only reads: a zone changes
// through "/api/zones".

#include <cstdint>
#include <optional>
#include <string>
#include <vector>

#include <nlohmann/json.hpp>

namespace app::omlox {

// "5a0e0000-0000-4000-8000-" and the number in 12 hex digits.
std::string zone_fence_id(std::int64_t zone_id);
// The zone number of such an id; nothing for any other id.
std::optional<std::int64_t> zone_of_fence_id(const std::string& fence_id);

// The fence of a zone as "/api/zones" writes it ({"id", "name", "polygon": [[x, y], ...],
// "floor"}).
nlohmann::ordered_json zone_fence(const nlohmann::ordered_json& zone);

}  // namespace app::omlox
