// The calculation pass. Per pass the anchors' configurations are taken once (each is swapped
// whole by the handlers), then every tag of every anchor is checked for completeness: each anchor
// of the list must have at least one median for it. Tags usually sit at the same position in
// every anchor's list (they are heard in the same order), so that position is tried first. In cloud
// mode the anchors stand in the building model's frame and each position also goes to the cloud
// report.
#include "app/calculation.hpp"

#include <stdexcept>
#include <string>
#include <string_view>
#include <unordered_set>

#include <df_report/millis.hpp>

#include "app/logging.hpp"
#include "app/mode_flags.hpp"
#include "app/orvane/orvane.hpp"
#include "app/pipeline_state.hpp"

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

// Cloud mode: the engine input of an anchor placed by the cloud building model, in the model's
// metric frame around the reference anchor.
lsq_locator::PosAnchor make_cloud_pos_anchor(const Anchor& anchor,
                                             const nlohmann::ordered_json& config, double mean_h,
                                             double mean_v) {
    const auto* placed = dynamic_cast<const OrvaneAnchor*>(&anchor);
    if (placed == nullptr) {
        throw std::runtime_error("anchor " + anchor.mac +
                                 " is not placed by a cloud building model");
    }
    const double tilt = pose_number(config, "tiltAngle");
    return lsq_locator::PosAnchor(placed->pos_engine_x, placed->pos_engine_y, placed->pos_engine_z,
                                  1, {placed->pos_offset_azimuth, -tilt}, {"z", "y"}, -mean_h,
                                  90 - mean_v);
}

// Cloud mode: the new position averaged with the tag's positions in the coordinate buffer, handed
// to the cloud report (throttled per tag), and the tag's own last reported latitude and longitude.
void report_cloud_position(position_result& record, const OrvaneAnchor& last_anchor) {
    double sum_x = record.orvanex;
    double sum_y = record.orvaney;
    double sum_z = record.orvanez;
    double count = 1;
    std::vector<result_list_ptr> buffered;
    {
        std::lock_guard lock(coordinate_mutex);
        buffered.assign(coordinate_buffer.begin(), coordinate_buffer.end());
    }
    for (const auto& list : buffered) {
        for (const auto& earlier : *list) {
            if (earlier.beaconId != record.beaconId) continue;
            sum_x += earlier.orvanex;
            sum_y += earlier.orvaney;
            sum_z += earlier.orvanez;
            count += 1;
        }
    }
    orvane::report_position(record.beaconId, sum_x / count, sum_y / count, sum_z / count,
                            last_anchor.floorNumber, df_report::now_ms());
    const orvane::geo_position last = orvane::last_sent_position(record.beaconId);
    record.lat = last.latitude;
    record.lon = last.longitude;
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

nlohmann::ordered_json position_result::to_json() const {
    const auto angle_rows = [](const std::vector<anchor_angle>& angles) {
        auto rows = nlohmann::ordered_json::array();
        for (const auto& angle : angles) rows.push_back({*angle.mac, angle.mean, angle.configured});
        return rows;
    };
    return {
        {"beaconId", beaconId},
        {"x", x},
        {"y", y},
        {"z", z},
        {"orvanex", orvanex},
        {"orvaney", orvaney},
        {"orvanez", orvanez},
        {"anglesH", angle_rows(anglesH)},
        {"anglesV", angle_rows(anglesV)},
        {"button", button},
        {"lat", lat},
        {"long", lon},
        {"debug_calculate_coordinates",
         {{"timestamp_cc_utc_ms", timestamp_cc_utc_ms},
          {"timestamp_cc_utc_str", df_report::ms_text(timestamp_cc_utc_ms)},
          {"param_debug", param_debug ? *param_debug : nlohmann::ordered_json()}}},
    };
}

nlohmann::ordered_json to_json(const position_list& list) {
    auto array = nlohmann::ordered_json::array();
    array.get_ref<nlohmann::ordered_json::array_t&>().reserve(list.size());
    for (const auto& record : list) array.push_back(record.to_json());
    return array;
}

nlohmann::ordered_json calculate_coordinates(const std::vector<anchor_ptr>& anchors,
                                             const nlohmann::ordered_json* debug) {
    return to_json(calculate_coordinates(
        anchors, debug ? std::make_shared<const nlohmann::ordered_json>(*debug) : nullptr));
}

position_list calculate_coordinates(const std::vector<anchor_ptr>& anchors,
                                    std::shared_ptr<const nlohmann::ordered_json> debug) {
    position_list result;
    if (anchors.empty()) return result;

    // Configurations, MAC texts and the first anchor of each MAC, once per pass.
    std::vector<std::shared_ptr<const anchor_config>> configs;
    std::vector<std::shared_ptr<const std::string>> macs;
    std::vector<std::size_t> first_of_mac;
    configs.reserve(anchors.size());
    macs.reserve(anchors.size());
    first_of_mac.reserve(anchors.size());
    for (std::size_t i = 0; i < anchors.size(); ++i) {
        configs.push_back(find_config_of_anchor(anchors, anchors[i]->mac));
        macs.push_back(std::make_shared<const std::string>(anchors[i]->mac));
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
    std::vector<lsq_locator::PosAnchor> inputs;
    inputs.reserve(anchors.size());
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

            position_result record;
            record.anglesH.reserve(entries.size());
            record.anglesV.reserve(entries.size());
            inputs.clear();
            const OrvaneAnchor* last_cloud_anchor = nullptr;
            for (const auto& entry : entries) {
                const auto& config = configs[entry.anchor_index];
                if (!config) {
                    routes->debug("No anchor config for anchor_id {} for beacon_id {}",
                                  anchors[entry.anchor_index]->mac, tag);
                    continue;
                }
                const auto& mac = macs[entry.anchor_index];
                const mean_angles mean = mean_of(*entry.beacon);
                record.anglesH.push_back({mac, mean.h, stored_value(*config, "azimuthAngle")});
                record.anglesV.push_back({mac, mean.v, stored_value(*config, "tiltAngle")});
                const Anchor& anchor = *anchors[entry.anchor_index];
                if (cloud) {
                    inputs.push_back(make_cloud_pos_anchor(anchor, *config, mean.h, mean.v));
                    last_cloud_anchor = static_cast<const OrvaneAnchor*>(&anchor);
                } else {
                    inputs.push_back(make_pos_anchor(*config, mean.h, mean.v));
                }
            }
            if (record.anglesH.empty()) return {};

            const auto position_xyz = lsq_locator::ls_algo_3d_v2(inputs);

            record.beaconId = tag;
            if (cloud) {
                record.orvanex = position_xyz[0];
                record.orvaney = position_xyz[1];
                record.orvanez = position_xyz[2];
                report_cloud_position(record, *last_cloud_anchor);
            } else {
                record.x = position_xyz[0];
                record.y = position_xyz[1];
                record.z = position_xyz[2];
            }
            record.button = button_state(*entries.back().beacon);
            record.timestamp_cc_utc_ms = df_report::now_ms();
            record.param_debug = debug;
            result.push_back(std::move(record));
        }
    }
    return result;
}

}  // namespace app
