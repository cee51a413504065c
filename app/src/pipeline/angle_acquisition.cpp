// One report line through the tag buffers. The pre-buffer keeps only the numbers the medians use;
// the full report record is kept once per median, inside the calculation debug record of its
// report, which the pass's result records share.
#include "app/pipeline/angle_acquisition.hpp"

#include <cmath>
#include <iostream>
#include <memory>
#include <stdexcept>
#include <string>

#include <df_report/millis.hpp>
#include <df_report/report_parser.hpp>

#include "app/logging.hpp"
#include "app/mode_flags.hpp"
#include "app/pipeline/calculation.hpp"
#include "app/pipeline/calculation_cache.hpp"
#include "app/pipeline/pipeline.hpp"
#include "app/pipeline/result_subscribers.hpp"
#include "app/pipeline/tag_health.hpp"
#include "utf8.hpp"

namespace app {
namespace {

double clamped(double angle, int lo, int hi) {
    if (angle < lo) return lo;
    if (angle > hi) return hi;
    return angle;
}

}  // namespace

std::optional<std::size_t> find_beacon_index_for_anchor(const anchor_tag_buffers& buffers,
                                                        std::string_view tag_id) {
    const std::ptrdiff_t found = buffers.beacon_lookup.find(buffers.beacons, tag_id);
    if (found < 0) return std::nullopt;
    return static_cast<std::size_t>(found);
}

std::optional<parsed_report> parse_report_line(pipeline& state, std::string_view line,
                                               Anchor* anchor,
                                               const std::vector<anchor_ptr>& anchors) {
    auto debug = std::make_shared<report_debug>();
    const auto count_unparsed = [&] {
        state.health.reports_total.add();
        state.health.reports_unparsed.add();
        if (anchor != nullptr) anchor->health.parse_errors.add();
    };
    try {
        if (!is_valid_utf8(line)) throw std::runtime_error("report line is not UTF-8 text");
        auto parsed = df_report::parse_df_report(line);
        if (!parsed) {
            // A report whose anchor id is no MAC address (made up, cut short) is a malformed
            // report; other lines (command answers) are no reports at all and are not counted.
            if (df_report::has_report_shape(line)) count_unparsed();
            return std::nullopt;
        }
        debug->last_urc_dict = std::move(*parsed);
    } catch (...) {
        count_unparsed();
        throw;
    }
    state.health.reports_total.add();
    // Another server of the site solves this tag: dropped before the per-tag work.
    if (!state.admission.admits(debug->last_urc_dict.instance_id)) return std::nullopt;

    if (anchor == nullptr) {
        const anchor_ptr found = find_anchor_from_id(anchors, debug->last_urc_dict.anchor_id);
        if (!found) return std::nullopt;
        anchor = found.get();
    }
    // The line is kept with the report: the receive buffer it came in is reused.
    debug->last_uudf = line;
    return parsed_report{std::move(debug), anchor};
}

void get_angle_from_urc(pipeline& state, std::string_view line, Anchor* anchor,
                        const std::vector<anchor_ptr>& anchors,
                        std::optional<std::uint64_t> epoch) {
    auto parsed = parse_report_line(state, line, anchor, anchors);
    if (parsed) take_report(state, std::move(*parsed), anchors, epoch);
}

void take_report(pipeline& state, parsed_report parsed, const std::vector<anchor_ptr>& anchors,
                 std::optional<std::uint64_t> epoch) {
    std::shared_ptr<report_debug> debug = std::move(parsed.debug);
    Anchor* const anchor = parsed.anchor;
    df_report::report& record = debug->last_urc_dict;
    anchor_tag_buffers& buffers = state.tags.of(*anchor);
    ++buffers.sample_count;
    const std::int64_t now = state.report_clock.load()();
    anchor->health.note_report(now);

    report_angles angles{record.angle1, static_cast<double>(record.angle2), record.button};
    const auto pose = anchor->pose();
    if (pose) {
        pose->check_limits();
        const int lo = pose->angle_min;
        const int hi = pose->angle_max;
        const double angle1 = clamped(angles.angle1, lo, hi);
        const double angle2 = clamped(angles.angle2, lo, hi);
        // A clamped angle is the limit itself, a whole number, and is written as one ("60").
        if (angle1 != angles.angle1) {
            record.angle1 = angle1;
            record.angle1_is_limit = true;
        }
        if (angle2 != angles.angle2) record.angle2 = static_cast<std::int64_t>(angle2);
        angles.angle1 = angle1;
        angles.angle2 = angle2;
    }

    const std::string& tag_id = record.instance_id;
    // Before the lookup: a new tag may make older ones leave the buffers.
    note_tag_report(state, tag_id, now, anchors);
    const auto index = find_beacon_index_for_anchor(buffers, tag_id);
    if (!index) {
        // Written without a flush: the reading loop flushes the console once per pass, so that a
        // stream of new ids costs no write per report.
        std::cout << escape_control_characters(tag_id) + "\n";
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

    // The debug record is made once per report and shared by the median and every record of the
    // pass; the median's line and report are the ones inside it (shared, not copied).
    debug->beacon_last_updated_ms = now;
    debug->last_anchor = anchor->mac;
    const std::shared_ptr<const report_debug> shared_debug = std::move(debug);
    const auto line_text =
        std::shared_ptr<const std::string>(shared_debug, &shared_debug->last_uudf);
    const auto report =
        std::shared_ptr<const df_report::report>(shared_debug, &shared_debug->last_urc_dict);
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
        pass_mode mode{state.flags.use_orvane, nullptr, &state.health.solves, state.coverage.rule(),
                       now};
        if (mode.cloud) mode.model_step = state.current_model_record_step();
        result = calculate_coordinates(anchors, state.tags, shared_debug, state.calculation_state,
                                       subscribed ? &solved : nullptr, mode);
    } catch (...) {
        state.health.solve_failures.add();
        throw;
    }
    if (result.empty()) return;

    const result_list_ptr list = state.coordinates.append(std::move(result), epoch);
    if (list && subscribed)
        subscribers.publish({list, &solved, shared_debug.get(), mean_h, mean_v,
                             state.flags.use_orvane ? nullptr : pose.get()});
}

}  // namespace app
