// The calculation pass. Per pass the anchors' configurations are taken once (each is swapped
// whole by the handlers), then every tag of every anchor is checked for completeness: each anchor
// of the list must have at least one median for it. Tags usually sit at the same position in
// every anchor's list (they are heard in the same order), so that position is tried first; a tag
// was already handled exactly when an earlier anchor of the list has it. An anchor's pose is read
// from its configuration and turned into a rotation matrix once per pass, when its first complete
// tag needs it, and each tag's engine input is a copy with the tag's line of sight. In cloud
// mode the anchors stand in the building model's frame and each position also goes to the cloud
// report.
#include "app/calculation.hpp"

#include <optional>
#include <stdexcept>
#include <string>
#include <string_view>

#include <df_report/millis.hpp>

#include "app/config_number.hpp"
#include "app/logging.hpp"
#include "app/mode_flags.hpp"
#include "app/orvane/orvane.hpp"
#include "app/pipeline_state.hpp"

namespace app {
namespace {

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
    const double tilt = config_number(config, "tiltAngle");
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

// What a pass needs of one configured anchor, read on its first use in the pass: the stored
// "azimuthAngle" and "tiltAngle" of the angle triples, and its engine input without a line of
// sight (position, weight, rotations and their matrix).
struct anchor_pose {
    nlohmann::ordered_json azimuth_stored;
    nlohmann::ordered_json tilt_stored;
    lsq_locator::PosAnchor input;
};

// The configuration keys are looked up in the order the records and inputs use them, so a
// configuration with several faults reports the same key whichever tag needs it first.
anchor_pose read_pose(const Anchor& anchor, const nlohmann::ordered_json& config, bool cloud) {
    const auto& azimuth_stored = stored_value(config, "azimuthAngle");
    const auto& tilt_stored = stored_value(config, "tiltAngle");
    return {azimuth_stored, tilt_stored,
            cloud ? make_cloud_pos_anchor(anchor, config, 0, 90) : make_pos_anchor(config, 0, 90)};
}

// Makes `input` the pose's engine input looking along (H, V). The line of sight comes from the
// engine's own conversion (an input without rotations costs no trigonometry); the rotation matrix
// depends on the rotations only, so it is the one computed for the pose. Assigning into an input
// of an earlier tag reuses its storage.
void aim(lsq_locator::PosAnchor& input, const anchor_pose& pose, double mean_h, double mean_v) {
    input = pose.input;
    input.lm = lsq_locator::PosAnchor(0, 0, 0, 1, {}, {}, -mean_h, 90 - mean_v).lm;
}

}  // namespace

lsq_locator::PosAnchor make_pos_anchor(const nlohmann::ordered_json& config, double mean_h,
                                       double mean_v) {
    const double x = config_number(config, "x");
    const double y = config_number(config, "y");
    const double z = config_number(config, "z");
    const double azimuth = config_number(config, "azimuthAngle");
    const double tilt = config_number(config, "tiltAngle");
    return lsq_locator::PosAnchor(x, y, z, 1, {azimuth, -tilt}, {"z", "y"}, -mean_h, 90 - mean_v);
}

namespace {

nlohmann::ordered_json record_json(const position_result& record, bool with_debug) {
    const auto angle_rows = [](const std::vector<anchor_angle>& angles) {
        auto rows = nlohmann::ordered_json::array();
        for (const auto& angle : angles) rows.push_back({*angle.mac, angle.mean, angle.configured});
        return rows;
    };
    return {
        {"beaconId", record.beaconId},
        {"x", record.x},
        {"y", record.y},
        {"z", record.z},
        {"orvanex", record.orvanex},
        {"orvaney", record.orvaney},
        {"orvanez", record.orvanez},
        {"anglesH", angle_rows(record.anglesH)},
        {"anglesV", angle_rows(record.anglesV)},
        {"button", record.button},
        {"lat", record.lat},
        {"long", record.lon},
        {"debug_calculate_coordinates",
         {{"timestamp_cc_utc_ms", record.timestamp_cc_utc_ms},
          {"timestamp_cc_utc_str", df_report::ms_text(record.timestamp_cc_utc_ms)},
          {"param_debug",
           with_debug && record.param_debug ? *record.param_debug : nlohmann::ordered_json()}}},
    };
}

std::string dump_text(const nlohmann::ordered_json& value, bool ensure_ascii) {
    return value.dump(-1, ' ', ensure_ascii, nlohmann::ordered_json::error_handler_t::replace);
}

}  // namespace

nlohmann::ordered_json position_result::to_json() const {
    return record_json(*this, true);
}

std::string to_json_text(const position_list& list, bool ensure_ascii) {
    // param_debug is the last key of the record's last key, so a record's text ends in
    // "null}}" when written without it, and the debug record's own text goes in its place.
    static constexpr std::string_view kNullDebugEnd = "null}}";
    std::string text = "[";
    const nlohmann::ordered_json* debug_written = nullptr;
    std::string debug_text;
    for (std::size_t i = 0; i < list.size(); ++i) {
        if (i > 0) text += ',';
        const position_result& record = list[i];
        std::string record_text = dump_text(record_json(record, false), ensure_ascii);
        if (record.param_debug) {
            if (record.param_debug.get() != debug_written) {
                debug_written = record.param_debug.get();
                debug_text = dump_text(*debug_written, ensure_ascii);
            }
            record_text.resize(record_text.size() - kNullDebugEnd.size());
            record_text += debug_text;
            record_text += "}}";
        }
        text += record_text;
    }
    text += ']';
    return text;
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

    std::vector<std::optional<anchor_pose>> poses(anchors.size());
    std::vector<map_entry> entries;
    entries.reserve(anchors.size());
    std::vector<lsq_locator::PosAnchor> inputs;
    inputs.reserve(anchors.size());
    const bool cloud = use_orvane;

    for (std::size_t owner = 0; owner < anchors.size(); ++owner) {
        const auto& own_beacons = anchors[owner]->beacons;
        for (std::size_t position = 0; position < own_beacons.size(); ++position) {
            const std::string& tag = own_beacons[position].beacon_id;

            // The tag's anchor map: one entry per distinct MAC with medians for the tag.
            entries.clear();
            bool handled = false;
            for (std::size_t i = 0; i < anchors.size() && !handled; ++i) {
                const BeaconAngles* beacon =
                    i == owner ? &own_beacons[position] : beacon_of(*anchors[i], tag, position);
                if (i < owner && beacon != nullptr) handled = true;
                if (beacon == nullptr || beacon->beacon_angles.empty()) continue;
                const std::size_t first = first_of_mac[i];
                bool known = false;
                for (const auto& entry : entries) known = known || entry.anchor_index == first;
                if (!known) entries.push_back({first, beacon});
            }
            if (handled || entries.size() != anchors.size()) continue;

            position_result record;
            record.anglesH.reserve(entries.size());
            record.anglesV.reserve(entries.size());
            std::size_t used = 0;  // inputs of this tag; the rest are kept for their storage
            const OrvaneAnchor* last_cloud_anchor = nullptr;
            for (const auto& entry : entries) {
                const auto& config = configs[entry.anchor_index];
                if (!config) {
                    console_logger("routes")->debug(
                        "No anchor config for anchor_id {} for beacon_id {}",
                        anchors[entry.anchor_index]->mac, tag);
                    continue;
                }
                const auto& mac = macs[entry.anchor_index];
                const mean_angles mean = mean_of(*entry.beacon);
                const Anchor& anchor = *anchors[entry.anchor_index];
                auto& pose = poses[entry.anchor_index];
                if (!pose) pose = read_pose(anchor, *config, cloud);
                record.anglesH.push_back({mac, mean.h, pose->azimuth_stored});
                record.anglesV.push_back({mac, mean.v, pose->tilt_stored});
                if (entry.beacon->last_updated_ms > record.newest_report_ms) {
                    record.newest_report_ms = entry.beacon->last_updated_ms;
                }
                if (used == inputs.size()) inputs.push_back(pose->input);
                aim(inputs[used++], *pose, mean.h, mean.v);
                if (cloud) last_cloud_anchor = static_cast<const OrvaneAnchor*>(&anchor);
            }
            if (record.anglesH.empty()) return {};
            inputs.resize(used, inputs.front());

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
