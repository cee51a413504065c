// One report line through the tag buffers. The pre-buffer keeps only the numbers the medians use;
// the full report record is kept once per median, inside the calculation debug record of its
// report, which the pass's result records share.
#include "app/pipeline/angle_acquisition.hpp"

#include <charconv>
#include <cmath>
#include <iostream>
#include <limits>
#include <memory>
#include <stdexcept>
#include <string>

#include <df_report/millis.hpp>
#include <df_report/report_parser.hpp>

#include "app/dump_log.hpp"
#include "app/health/health_counters.hpp"
#include "app/health/tag_health.hpp"
#include "app/mode_flags.hpp"
#include "app/pipeline/calculation.hpp"
#include "app/pipeline/calculation_cache.hpp"
#include "app/pipeline/pipeline.hpp"
#include "app/pipeline/result_subscribers.hpp"
#include "utf8.hpp"

namespace app {
namespace {

int truncated_degrees(double value) {
    if (!std::isfinite(value) || value < std::numeric_limits<int>::min() ||
        value > std::numeric_limits<int>::max()) {
        throw std::runtime_error("angle limit out of range");
    }
    return static_cast<int>(std::trunc(value));
}

const nlohmann::ordered_json& limit_value(const anchor_config& config, const char* key) {
    const auto found = config.find(key);
    if (found == config.end()) {
        throw std::runtime_error(std::string("anchor configuration has no \"") + key + "\"");
    }
    return *found;
}

double clamped(double angle, int lo, int hi) {
    if (angle < lo) return lo;
    if (angle > hi) return hi;
    return angle;
}

// The dump-log object of a pass: {anchorMac, beaconId, rawAngleH, rawAngleV,
// inputPosAngleAfterBuffersH, inputPosAngleAfterBuffersV, rawButton, resultPos,
// debug_update_angles_thread} in compact JSON with non-ASCII text escaped. The result list and
// the debug record (which every result record holds too) are written from their own texts rather
// than copied into one JSON value.
std::string dump_log_entry(const std::string& anchor_mac, const nlohmann::ordered_json& report,
                           double mean_h, double mean_v, const position_list& result,
                           const nlohmann::ordered_json& debug) {
    const auto dump = [](const nlohmann::ordered_json& value) {
        return value.dump(-1, ' ', true, nlohmann::ordered_json::error_handler_t::replace);
    };
    const nlohmann::ordered_json head = {
        {"anchorMac", anchor_mac},
        {"beaconId", report.at("instanceId")},
        {"rawAngleH", report.at("angle1")},
        {"rawAngleV", report.at("angle2")},
        {"inputPosAngleAfterBuffersH", mean_h},
        {"inputPosAngleAfterBuffersV", mean_v},
        {"rawButton", report.at("button")},
    };
    std::string text = dump(head);
    text.pop_back();  // the closing brace
    text += ",\"resultPos\":";
    text += to_json_text(result, true);
    text += ",\"debug_update_angles_thread\":";
    text += dump(debug);
    text += '}';
    return text;
}

}  // namespace

int angle_limit(const nlohmann::ordered_json& value) {
    if (value.is_number()) return truncated_degrees(value.get<double>());
    if (value.is_string()) {
        const auto& text = value.get_ref<const std::string&>();
        double number = 0;
        const char* begin = text.data();
        const char* end = begin + text.size();
        if (begin != end && *begin == '+') ++begin;
        const auto [stop, error] = std::from_chars(begin, end, number);
        if (error == std::errc() && stop == end) return truncated_degrees(number);
    }
    throw std::runtime_error("angle limit is no number: " + value.dump());
}

std::optional<std::size_t> find_beacon_index_for_anchor(const anchor_tag_buffers& buffers,
                                                        std::string_view tag_id) {
    const std::ptrdiff_t found = buffers.beacon_lookup.find(buffers.beacons, tag_id);
    if (found < 0) return std::nullopt;
    return static_cast<std::size_t>(found);
}

void get_angle_from_urc(pipeline& state, std::string_view line, Anchor* anchor,
                        const std::vector<anchor_ptr>& anchors,
                        std::optional<std::uint64_t> epoch) {
    std::optional<nlohmann::ordered_json> parsed;
    try {
        if (!is_valid_utf8(line)) throw std::runtime_error("report line is not UTF-8 text");
        parsed = df_report::parse_df_urc(line);
    } catch (...) {
        health::reports_total.add();
        health::reports_unparsed.add();
        if (anchor != nullptr) anchor->health.parse_errors.add();
        throw;
    }
    if (!parsed) return;
    health::reports_total.add();
    nlohmann::ordered_json& record = *parsed;

    if (anchor == nullptr) {
        const anchor_ptr found =
            find_anchor_from_id(anchors, record["anchor_id"].get_ref<const std::string&>());
        if (!found) return;
        anchor = found.get();
    }
    anchor_tag_buffers& buffers = state.tags.of(*anchor);
    ++buffers.sample_count;
    const std::int64_t now = df_report::now_ms();
    anchor->health.note_report(now);

    report_angles angles{record["angle1"].get<double>(), record["angle2"].get<double>(),
                         record["button"].get<std::int64_t>()};
    if (const auto config = anchor->config()) {
        const int lo = angle_limit(limit_value(*config, "angleMin"));
        const int hi = angle_limit(limit_value(*config, "angleMax"));
        const double angle1 = clamped(angles.angle1, lo, hi);
        const double angle2 = clamped(angles.angle2, lo, hi);
        // A clamped angle is the limit itself, a whole number, and is written as one ("60").
        if (angle1 != angles.angle1) record["angle1"] = static_cast<std::int64_t>(angle1);
        if (angle2 != angles.angle2) record["angle2"] = static_cast<std::int64_t>(angle2);
        angles.angle1 = angle1;
        angles.angle2 = angle2;
    }

    const std::string& tag_id = record["instanceId"].get_ref<const std::string&>();
    // Before the lookup: a new tag may make older ones leave the buffers.
    note_tag_report(state, tag_id, now, anchors);
    const auto index = find_beacon_index_for_anchor(buffers, tag_id);
    if (!index) {
        std::cout << tag_id + "\n" << std::flush;
        BeaconAngles beacon;
        beacon.beacon_id = tag_id;
        beacon.last_report_ms = now;
        beacon.beacon_angles_pre_buf.push_back(angles);
        buffers.beacons.push_back(std::move(beacon));
        return;
    }

    BeaconAngles& beacon = buffers.beacons[*index];
    beacon.last_report_ms = now;
    auto& pre_buf = beacon.beacon_angles_pre_buf;
    pre_buf.push_back(angles);
    const double median_h = get_median_from_buffer(pre_buf, angle_key::angle1);
    const double median_v = get_median_from_buffer(pre_buf, angle_key::angle2);
    const std::int64_t button = get_button_counter_value(pre_buf);
    if (pre_buf.size() >= num_beacon_angles_pre_buf) pre_buf.pop_front();

    // The calculation debug record, built once per report and shared by every record of the
    // pass. The new median's line and report record are the ones inside it (shared, not copied).
    const auto debug = std::make_shared<const nlohmann::ordered_json>(nlohmann::ordered_json{
        {"beacon_last_updated_ms", now},
        {"beacon_last_updated_str", df_report::ms_text(now)},
        {"last_anchor", anchor->mac},
        {"last_uudf", std::string(line)},
        {"last_urc_dict", std::move(record)},
    });
    const auto line_text = std::shared_ptr<const std::string>(
        debug, &debug->at("last_uudf").get_ref<const std::string&>());
    const auto report =
        std::shared_ptr<const nlohmann::ordered_json>(debug, &debug->at("last_urc_dict"));
    auto& medians = beacon.beacon_angles;
    // Told before the change, so a pass that does not follow (an error on the way) leaves the
    // mark for the next one.
    state.calculation_state.mark_changed(beacon.beacon_id);
    if (medians.size() >= num_angles_buffer) medians.pop_front();
    medians.push_back({median_h, median_v, button, {now, anchor->mac, line_text, report}});

    double mean_h = 0;
    double mean_v = 0;
    for (const auto& median : medians) {
        mean_h += median.medianH;
        mean_v += median.medianV;
    }
    mean_h /= static_cast<double>(medians.size());
    mean_v /= static_cast<double>(medians.size());

    state.coordinates.drop_oldest_if_full();

    beacon.last_updated_ms = now;

    // Reused from report to report: a pass usually solves one record.
    solved_records& solved = state.solved_scratch;
    solved.clear();
    const result_subscribers& subscribers = state.subscribers;
    const bool subscribed = !subscribers.empty();
    position_list result;
    try {
        pass_mode mode{state.flags.use_orvane, nullptr};
        if (mode.cloud) mode.model_step = state.current_model_record_step();
        result = calculate_coordinates(anchors, state.tags, debug, state.calculation_state,
                                       subscribed ? &solved : nullptr, mode);
    } catch (...) {
        health::solve_failures.add();
        throw;
    }
    if (result.empty()) return;

    if (state.flags.df_logger_on) {
        append_log(state.flags,
                   dump_log_entry(anchor->mac, *report, mean_h, mean_v, result, *debug));
        append_log(state.flags, ",");
    }
    const result_list_ptr list = state.coordinates.append(std::move(result), epoch);
    if (list && subscribed) subscribers.publish({list, &solved});
}

}  // namespace app
