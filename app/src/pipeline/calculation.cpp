// The calculation pass. Per pass the anchors' configurations are taken once (each is swapped
// whole by the handlers), then every tag of every anchor is checked for completeness: each anchor
// of the list must have at least one median for it. Tags usually sit at the same position in
// every anchor's list (they are heard in the same order), so that position is tried first.
#include "app/calculation.hpp"

#include <stdexcept>
#include <string>
#include <string_view>
#include <unordered_set>

#include <df_report/millis.hpp>

#include "app/logging.hpp"
#include "app/mode_flags.hpp"

namespace app {
namespace {

double pose_number(const nlohmann::ordered_json& config, const char* key) {
    const auto found = config.find(key);
    if (found == config.end() || !found->is_number()) {
        throw std::runtime_error(std::string("anchor configuration has no number \"") + key + "\"");
    }
    return found->get<double>();
}

const nlohmann::ordered_json& stored_value(const nlohmann::ordered_json& config, const char* key) {
    const auto found = config.find(key);
    if (found == config.end()) {
        throw std::runtime_error(std::string("anchor configuration has no \"") + key + "\"");
    }
    return *found;
}

const BeaconAngles* beacon_of(const Anchor& anchor, std::string_view tag, std::size_t hint) {
    if (hint < anchor.beacons.size() && anchor.beacons[hint].beacon_id == tag) {
        return &anchor.beacons[hint];
    }
    for (const auto& beacon : anchor.beacons) {
        if (beacon.beacon_id == tag) return &beacon;
    }
    return nullptr;
}

struct map_entry {
    std::size_t anchor_index;  // first anchor of the list with this MAC
    const BeaconAngles* beacon;
};

struct mean_angles {
    double h = 0;
    double v = 0;
};

mean_angles mean_of(const BeaconAngles& beacon) {
    mean_angles mean;
    for (const auto& median : beacon.beacon_angles) {
        mean.h += median.medianH;
        mean.v += median.medianV;
    }
    const auto count = static_cast<double>(beacon.beacon_angles.size());
    mean.h /= count;
    mean.v /= count;
    return mean;
}

std::int64_t button_state(const BeaconAngles& beacon) {
    const auto& medians = beacon.beacon_angles;
    const std::int64_t first = medians.front().button;
    for (const auto& median : medians) {
        if (median.button != first) return -1;
    }
    return first;
}

// Positions in the cloud building model's frame come with the cloud positioning service.
[[noreturn]] void calculate_cloud_position() {
    throw std::runtime_error("cloud mode is not available yet");
}

}  // namespace

lsq_locator::PosAnchor make_pos_anchor(const nlohmann::ordered_json& config, double mean_h,
                                       double mean_v) {
    const double x = pose_number(config, "x");
    const double y = pose_number(config, "y");
    const double z = pose_number(config, "z");
    const double azimuth = pose_number(config, "azimuthAngle");
    const double tilt = pose_number(config, "tiltAngle");
    return lsq_locator::PosAnchor(x, y, z, 1, {azimuth, -tilt}, {"z", "y"}, -mean_h, 90 - mean_v);
}

nlohmann::ordered_json calculate_coordinates(const std::vector<anchor_ptr>& anchors,
                                             const nlohmann::ordered_json* debug) {
    auto result = nlohmann::ordered_json::array();
    if (anchors.empty()) return result;

    // Configurations and the first anchor of each MAC, once per pass.
    std::vector<std::shared_ptr<const anchor_config>> configs;
    std::vector<std::size_t> first_of_mac;
    configs.reserve(anchors.size());
    first_of_mac.reserve(anchors.size());
    for (std::size_t i = 0; i < anchors.size(); ++i) {
        configs.push_back(find_config_of_anchor(anchors, anchors[i]->mac));
        std::size_t first = i;
        for (std::size_t k = 0; k < i; ++k) {
            if (anchors[k]->mac == anchors[i]->mac) {
                first = k;
                break;
            }
        }
        first_of_mac.push_back(first);
    }

    std::unordered_set<std::string_view> seen;
    std::vector<map_entry> entries;
    entries.reserve(anchors.size());
    const bool cloud = use_orvane;
    const auto routes = console_logger("routes");

    for (std::size_t owner = 0; owner < anchors.size(); ++owner) {
        const auto& own_beacons = anchors[owner]->beacons;
        for (std::size_t position = 0; position < own_beacons.size(); ++position) {
            const std::string& tag = own_beacons[position].beacon_id;
            if (!seen.insert(tag).second) continue;

            // The tag's anchor map: one entry per distinct MAC with medians for the tag.
            entries.clear();
            for (std::size_t i = 0; i < anchors.size(); ++i) {
                const BeaconAngles* beacon = beacon_of(*anchors[i], tag, position);
                if (beacon == nullptr || beacon->beacon_angles.empty()) continue;
                const std::size_t first = first_of_mac[i];
                bool known = false;
                for (const auto& entry : entries) known = known || entry.anchor_index == first;
                if (!known) entries.push_back({first, beacon});
            }
            if (entries.size() != anchors.size()) continue;

            auto angles_h = nlohmann::ordered_json::array();
            auto angles_v = nlohmann::ordered_json::array();
            std::vector<lsq_locator::PosAnchor> inputs;
            inputs.reserve(entries.size());
            for (const auto& entry : entries) {
                const auto& mac = anchors[entry.anchor_index]->mac;
                const auto& config = configs[entry.anchor_index];
                if (!config) {
                    routes->debug("No anchor config for anchor_id {} for beacon_id {}", mac, tag);
                    continue;
                }
                const mean_angles mean = mean_of(*entry.beacon);
                angles_h.push_back({mac, mean.h, stored_value(*config, "azimuthAngle")});
                angles_v.push_back({mac, mean.v, stored_value(*config, "tiltAngle")});
                if (!cloud) inputs.push_back(make_pos_anchor(*config, mean.h, mean.v));
            }
            if (angles_h.empty()) return nlohmann::ordered_json::array();

            if (cloud) calculate_cloud_position();
            const auto position_xyz = lsq_locator::ls_algo_3d_v2(inputs);

            const std::int64_t now = df_report::now_ms();
            result.push_back({
                {"beaconId", tag},
                {"x", position_xyz[0]},
                {"y", position_xyz[1]},
                {"z", position_xyz[2]},
                {"orvanex", 0.0},
                {"orvaney", 0.0},
                {"orvanez", 0.0},
                {"anglesH", std::move(angles_h)},
                {"anglesV", std::move(angles_v)},
                {"button", button_state(*entries.back().beacon)},
                {"lat", 0.0},
                {"long", 0.0},
                {"debug_calculate_coordinates",
                 {{"timestamp_cc_utc_ms", now},
                  {"timestamp_cc_utc_str", df_report::ms_text(now)},
                  {"param_debug", debug ? *debug : nlohmann::ordered_json()}}},
            });
        }
    }
    return result;
}

}  // namespace app
