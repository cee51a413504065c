#include "app/omlox/zone_fences.hpp"

#include <fmt/format.h>

#include "app/omlox/omlox_objects.hpp"

namespace app::omlox {
namespace {

constexpr std::string_view kPrefix = "5a0e0000-0000-4000-8000-";

}  // namespace

std::string zone_fence_id(std::int64_t zone_id) {
    return fmt::format("{}{:012x}", kPrefix,
                       static_cast<std::uint64_t>(zone_id) & 0xFFFFFFFFFFFFull);
}

std::optional<std::int64_t> zone_of_fence_id(const std::string& fence_id) {
    if (fence_id.size() != kPrefix.size() + 12 ||
        fence_id.compare(0, kPrefix.size(), kPrefix) != 0) {
        return std::nullopt;
    }
    std::int64_t number = 0;
    for (std::size_t i = kPrefix.size(); i < fence_id.size(); ++i) {
        const char c = fence_id[i];
        int digit = 0;
        if (c >= '0' && c <= '9') {
            digit = c - '0';
        } else if (c >= 'a' && c <= 'f') {
            digit = c - 'a' + 10;
        } else {
            return std::nullopt;
        }
        number = number * 16 + digit;
    }
    return number;
}

nlohmann::ordered_json zone_fence(const nlohmann::ordered_json& zone) {
    nlohmann::ordered_json ring = zone.at("polygon");
    if (!ring.empty()) ring.push_back(ring.front());
    const auto id = zone.at("id").get<std::int64_t>();
    return {{"id", zone_fence_id(id)},
            {"crs", "local"},
            {"region", {{"type", "Polygon"}, {"coordinates", {ring}}}},
            {"floor", zone.value("floor", 0)},
            {"foreign_id", std::to_string(id)},
            {"name", zone.value("name", "")},
            {"zone_id", kPlanZoneId}};
}

}  // namespace app::omlox
