#include "app/floor_plan_check.hpp"

#include <fmt/format.h>

#include "app/anchors/anchor_list.hpp"
#include "app/logging.hpp"
#include "app/number_text.hpp"

namespace app {

nlohmann::ordered_json check_floor_plan(const anchor_list& anchors, double size_x, double size_y) {
    const auto log = console_logger("routes");
    auto entries = nlohmann::ordered_json::array();
    const auto add = [&](const std::string& mac, nlohmann::ordered_json x, nlohmann::ordered_json y,
                         const std::string& message) {
        log->warn("{}", message);
        entries.push_back(
            {{"com", mac}, {"x", std::move(x)}, {"y", std::move(y)}, {"message", message}});
    };

    const auto snapshot = anchors.snapshot();
    for (const auto& anchor : *snapshot) {
        const auto config = anchor->config();
        if (!config) {
            add(anchor->mac, -1, -1,
                fmt::format("Anchor {} is not configured. Max position is ({}, {})", anchor->mac,
                            fixed(size_x, 2), fixed(size_y, 2)));
            continue;
        }
        const auto& x = config->at("x");
        const auto& y = config->at("y");
        const double anchor_x = real_number(x, "\"x\" of anchor " + anchor->mac);
        if (anchor_x > size_x) {
            add(anchor->mac, x, y,
                fmt::format("Anchor {} X position {} is outside the floorplan. Max position is {}",
                            anchor->mac, fixed(anchor_x, 2), fixed(size_x, 2)));
            continue;
        }
        const double anchor_y = real_number(y, "\"y\" of anchor " + anchor->mac);
        if (anchor_y > size_y) {
            add(anchor->mac, x, y,
                fmt::format("Anchor {} Y position {} is outside the floorplan. Max position is {}",
                            anchor->mac, fixed(anchor_y, 2), fixed(size_y, 2)));
        }
    }
    return entries;
}

}  // namespace app
