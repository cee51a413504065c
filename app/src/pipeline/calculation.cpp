// The calculation pass. Per pass the anchors' configurations are taken once (each is swapped
// whole by the handlers). A complete tag (one that every anchor of the list has at least one
// median for) is in the first anchor's list, so the pass walks that list and finds the tag's
// buffers at the other anchors through their tag index. An anchor's configuration is read into
// numbers (and its rotation matrix) once, when it is set; a pass checks it when its first complete
// tag needs it, and each tag's engine input is a copy with the tag's line of sight. The reading
// loop's passes keep their records and poses in a calculation_cache and solve only the tags that
// changed. In cloud mode the anchors stand in the building model's frame, and each record is
// completed by the step the cloud reporter installs (it reports the position and adds the latitude
// and longitude).
#include "app/pipeline/calculation.hpp"

#include <algorithm>
#include <exception>
#include <functional>
#include <optional>
#include <stdexcept>
#include <string>
#include <string_view>
#include <unordered_set>
#include <vector>

#include <df_report/millis.hpp>

#include "app/config_number.hpp"
#include "app/logging.hpp"
#include "app/pipeline/calculation_cache.hpp"
#include "app/pipeline/pipeline.hpp"
#include "pipeline/calculation_detail.hpp"

namespace app {

using calculation_detail::anchor_pose;
using calculation_detail::beacon_of;
using calculation_detail::heard_cache;
using calculation_detail::list_chunks;
using calculation_detail::map_entry;
using calculation_detail::pass_context;
using calculation_detail::text_hash;

const BeaconAngles* calculation_detail::beacon_of(const tag_buffers& buffers, const Anchor& anchor,
                                                  std::string_view tag) {
    const anchor_tag_buffers* own = buffers.find(anchor);
    if (own == nullptr) return nullptr;
    const std::ptrdiff_t found = own->beacon_lookup.find(own->beacons, tag);
    return found < 0 ? nullptr : &own->beacons[static_cast<std::size_t>(found)];
}

namespace {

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
lsq_locator::PosAnchor make_model_pos_anchor(const Anchor& anchor, const configured_pose& config,
                                             double mean_h, double mean_v) {
    const auto placed = anchor.placement();
    if (!placed) {
        throw std::runtime_error("anchor " + anchor.mac +
                                 " is not placed by a cloud building model");
    }
    config.check_tilt();
    const double tilt = config.tilt;
    return lsq_locator::PosAnchor(placed->x, placed->y, placed->z, 1, {placed->azimuth, -tilt},
                                  {"z", "y"}, -mean_h, 90 - mean_v);
}

// The checks run in the order the records and inputs use the keys, so a configuration with
// several faults reports the same key whichever tag needs it first.
anchor_pose read_pose(const Anchor& anchor, const configured_pose& config, bool cloud) {
    config.check_stored();
    if (cloud) {
        return {config.azimuth_stored, config.tilt_stored,
                make_model_pos_anchor(anchor, config, 0, 90)};
    }
    config.check_position();
    return {config.azimuth_stored, config.tilt_stored, *config.input};
}

// Makes `input` the pose's engine input looking along (H, V). The line of sight comes from the
// engine's own conversion (an input without rotations costs no trigonometry); the rotation matrix
// depends on the rotations only, so it is the one computed for the pose. Assigning into an input
// of an earlier tag reuses its storage.
void aim(lsq_locator::PosAnchor& input, const anchor_pose& pose, double mean_h, double mean_v) {
    input = pose.input;
    input.lm = line_of_sight(mean_h, mean_v);
}

}  // namespace

lsq_locator::PosAnchor::InputLm line_of_sight(double h, double v) {
    return lsq_locator::PosAnchor(0, 0, 0, 1, {}, {}, -h, 90 - v).lm;
}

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
          {"param_debug", with_debug && record.param_debug ? record.param_debug->to_json()
                                                           : nlohmann::ordered_json()}}},
    };
}

std::string dump_text(const nlohmann::ordered_json& value, bool ensure_ascii) {
    return value.dump(-1, ' ', ensure_ascii, nlohmann::ordered_json::error_handler_t::replace);
}

}  // namespace

nlohmann::ordered_json position_result::to_json() const {
    return record_json(*this, true);
}

position_list::position_list(std::vector<chunk_ptr> chunks) : chunks_(std::move(chunks)) {
    for (std::size_t k = 0; k < chunks_.size(); ++k) {
        const std::size_t count = chunks_[k] ? chunks_[k]->size() : 0;
        const bool last = k + 1 == chunks_.size();
        if (count == 0 || count > kChunkSize || (!last && count != kChunkSize)) {
            throw std::invalid_argument("position_list: a chunk that is not whole");
        }
        size_ += count;
    }
}

void position_list::push_back(record_ptr record) {
    if (size_ % kChunkSize == 0) {
        auto fresh = std::make_shared<chunk>();
        fresh->reserve(kChunkSize);
        chunks_.push_back(std::move(fresh));
    } else if (chunks_.back().use_count() > 1) {
        // Shared with a copy of this list: this list gets a chunk of its own.
        auto own = std::make_shared<chunk>(*chunks_.back());
        own->reserve(kChunkSize);
        chunks_.back() = std::move(own);
    }
    // Made non-const above and held by this list alone.
    const_cast<chunk&>(*chunks_.back()).push_back(std::move(record));
    ++size_;
}

std::string to_json_text(const position_list& list, bool ensure_ascii) {
    std::size_t left_out = 0;
    return to_json_text(list, ensure_ascii, std::string::npos, left_out);
}

std::string to_json_text(const position_list& list, bool ensure_ascii, std::size_t max_bytes,
                         std::size_t& left_out) {
    // param_debug is the last key of the record's last key, so a record's text ends in
    // "null}}" when written without it, and the debug record's own text goes in its place.
    static constexpr std::string_view kNullDebugEnd = "null}}";
    std::string text = "[";
    const report_debug* debug_written = nullptr;
    std::string debug_text;
    left_out = 0;
    for (std::size_t i = 0; i < list.size(); ++i) {
        const position_result& record = list[i];
        std::string record_text = dump_text(record_json(record, false), ensure_ascii);
        if (record.param_debug) {
            if (record.param_debug.get() != debug_written) {
                debug_written = record.param_debug.get();
                debug_text = dump_text(debug_written->to_json(), ensure_ascii);
            }
            record_text.resize(record_text.size() - kNullDebugEnd.size());
            record_text += debug_text;
            record_text += "}}";
        }
        // The record, its comma and the closing bracket must fit.
        const std::size_t comma = text.size() > 1 ? 1 : 0;
        if (max_bytes != std::string::npos &&
            text.size() + comma + record_text.size() + 1 > max_bytes) {
            ++left_out;
            continue;
        }
        if (comma != 0) text += ',';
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

pass_context calculation_detail::make_context(const std::vector<anchor_ptr>& anchors,
                                              const tag_buffers& buffers, const pass_mode& mode) {
    pass_context context;
    context.buffers = &buffers;
    context.configs.reserve(anchors.size());
    context.macs.reserve(anchors.size());
    context.first_of_mac.reserve(anchors.size());
    for (std::size_t i = 0; i < anchors.size(); ++i) {
        const anchor_ptr first_with_mac = find_anchor_from_id(anchors, anchors[i]->mac);
        context.configs.push_back(first_with_mac ? first_with_mac->pose() : nullptr);
        context.macs.push_back(std::make_shared<const std::string>(anchors[i]->mac));
        std::size_t first = i;
        for (std::size_t k = 0; k < i; ++k) {
            if (anchors[k]->mac == anchors[i]->mac) {
                first = k;
                break;
            }
        }
        context.first_of_mac.push_back(first);
    }
    context.poses.resize(anchors.size());
    context.cloud = mode.cloud;
    if (context.cloud) context.model_step = mode.model_step;
    context.solves = mode.solves;
    context.coverage = mode.coverage;
    context.now_ms = mode.now_ms != 0 ? mode.now_ms : df_report::now_ms();
    return context;
}

using calculation_detail::make_context;

namespace {

// The record of the tag at `position` of the first anchor's list, or null when not every anchor
// has medians for it. A tag that every anchor has heard is in the first anchor's list, so these
// positions cover every complete tag, in result-list order. Needs a configured anchor in the list.
std::shared_ptr<const position_result> solve_tag(const std::vector<anchor_ptr>& anchors,
                                                 pass_context& context, std::size_t position,
                                                 const std::shared_ptr<const report_debug>& debug) {
    const BeaconAngles& own = context.buffers->beacons_of(*anchors[0])[position];
    const std::string& tag = own.beacon_id;

    // The tag's anchor map: one entry per distinct MAC with medians for the tag.
    auto& entries = context.entries;
    entries.clear();
    for (std::size_t i = 0; i < anchors.size(); ++i) {
        const BeaconAngles* beacon = i == 0 ? &own : beacon_of(*context.buffers, *anchors[i], tag);
        if (beacon == nullptr || beacon->beacon_angles.empty()) {
            return nullptr;
        }
        const std::size_t first = context.first_of_mac[i];
        bool known = false;
        for (const auto& entry : entries) known = known || entry.anchor_index == first;
        if (!known) entries.push_back({first, beacon});
    }
    if (entries.size() != anchors.size()) return nullptr;
    return calculation_detail::solve_entries(anchors, context, tag, debug);
}

}  // namespace

std::shared_ptr<const position_result> calculation_detail::solve_entries(
    const std::vector<anchor_ptr>& anchors, pass_context& context, const std::string& tag,
    const std::shared_ptr<const report_debug>& debug) {
    const auto& entries = context.entries;
    auto& inputs = context.inputs;
    position_result record;
    record.anglesH.reserve(entries.size());
    record.anglesV.reserve(entries.size());
    std::size_t used = 0;  // inputs of this tag; the rest are kept for their storage
    const Anchor* last_model_anchor = nullptr;
    for (const auto& entry : entries) {
        const auto& config = context.configs[entry.anchor_index];
        if (!config) {
            console_logger("routes")->debug("No anchor config for anchor_id {} for beacon_id {}",
                                            anchors[entry.anchor_index]->mac, tag);
            continue;
        }
        const auto& mac = context.macs[entry.anchor_index];
        const mean_angles mean = mean_of(*entry.beacon);
        const Anchor& anchor = *anchors[entry.anchor_index];
        auto& pose = context.poses[entry.anchor_index];
        if (!pose) pose = read_pose(anchor, *config, context.cloud);
        record.anglesH.push_back({mac, mean.h, pose->azimuth_stored});
        record.anglesV.push_back({mac, mean.v, pose->tilt_stored});
        if (entry.beacon->last_updated_ms > record.newest_report_ms) {
            record.newest_report_ms = entry.beacon->last_updated_ms;
        }
        if (used == inputs.size()) inputs.push_back(pose->input);
        aim(inputs[used++], *pose, mean.h, mean.v);
        if (context.cloud) last_model_anchor = &anchor;
    }
    inputs.resize(used, inputs.front());

    const auto position_xyz = lsq_locator::ls_algo_3d_v2(inputs);

    record.beaconId = tag;
    if (context.cloud) {
        record.orvanex = position_xyz[0];
        record.orvaney = position_xyz[1];
        record.orvanez = position_xyz[2];
        if (!context.model_step) {
            throw std::runtime_error("no step completes positions in the building model's frame");
        }
        (*context.model_step)(record, *last_model_anchor);
    } else {
        record.x = position_xyz[0];
        record.y = position_xyz[1];
        record.z = position_xyz[2];
    }
    record.floor = context.floor;
    record.button = button_state(*entries.back().beacon);
    record.timestamp_cc_utc_ms = df_report::now_ms();
    record.param_debug = debug;
    if (context.solves != nullptr) context.solves->add();
    return std::make_shared<const position_result>(std::move(record));
}

namespace {

// Every complete tag solved in order; the first failure ends the pass.
position_list full_pass(const std::vector<anchor_ptr>& anchors, pass_context& context,
                        const std::shared_ptr<const report_debug>& debug) {
    if (!context.coverage.all_anchors) {
        return calculation_detail::heard_full_pass(anchors, context, debug);
    }
    position_list result;
    if (!context.any_configured()) return result;
    const std::size_t count = context.buffers->beacons_of(*anchors[0]).size();
    for (std::size_t position = 0; position < count; ++position) {
        if (auto record = solve_tag(anchors, context, position, debug)) {
            result.push_back(std::move(record));
        }
    }
    return result;
}

}  // namespace

// One slot per entry of the first anchor's list: the tag's record from the pass that last solved
// it (null while incomplete), or the error that solve ended with.
struct calculation_cache::state {
    struct slot {
        std::shared_ptr<const position_result> record;
        std::exception_ptr failure;
    };

    // The anchor list the slots were made from, and the context of its configurations.
    std::vector<std::weak_ptr<Anchor>> anchors;
    std::optional<pass_context> context;
    std::vector<slot> slots;
    // Positions of the slots that hold a record, in order: a list costs the complete tags, not
    // every tag the first anchor has heard.
    std::vector<std::size_t> complete;
    std::size_t failures = 0;
    // The chunks of the last list made, and which of them changed since.
    list_chunks chunks;
    std::unordered_set<std::string, text_hash, std::equal_to<>> changed;
    // Under the rule of the anchors that hear a tag, its slots instead of the ones above.
    std::optional<heard_cache> heard;

    bool made_from(const std::vector<anchor_ptr>& list, const pass_context& now) const {
        if (!context || list.size() != anchors.size() || context->cloud != now.cloud) return false;
        if (context->coverage != now.coverage) return false;
        if (heard) {
            for (std::size_t i = 0; i < list.size() && i < heard->indexed.size(); ++i) {
                if (now.buffers->beacons_of(*list[i]).size() < heard->indexed[i]) return false;
            }
        } else if (now.buffers->beacons_of(*list[0]).size() < slots.size()) {
            return false;
        }
        for (std::size_t i = 0; i < list.size(); ++i) {
            // The same control block is the same anchor: a weak pointer keeps it from reuse.
            if (anchors[i].owner_before(list[i]) || list[i].owner_before(anchors[i])) return false;
            if (context->configs[i] != now.configs[i] || *context->macs[i] != list[i]->mac) {
                return false;
            }
        }
        return true;
    }

    // The list of the complete tags' records, made again only in the chunks that changed.
    position_list make_list();

    // Whether the slots were made from `list` (the same anchor records, in the same order).
    bool same_anchors(const std::vector<anchor_ptr>& list) const {
        if (list.size() != anchors.size()) return false;
        for (std::size_t i = 0; i < list.size(); ++i) {
            if (anchors[i].owner_before(list[i]) || list[i].owner_before(anchors[i])) return false;
        }
        return true;
    }

    // Under the rule of every anchor the slots follow the first anchor's list: those at the
    // removed positions go, the others move down with their entries.
    void forget_slots(const std::vector<std::size_t>& removed) {
        if (removed.empty()) return;
        std::vector<slot> kept_slots;
        kept_slots.reserve(slots.size());
        for (std::size_t position = 0; position < slots.size(); ++position) {
            if (std::binary_search(removed.begin(), removed.end(), position)) {
                if (slots[position].failure) --failures;
                continue;
            }
            kept_slots.push_back(std::move(slots[position]));
        }
        slots = std::move(kept_slots);
        std::size_t write = 0;
        bool dropped = false;
        for (std::size_t i = 0; i < complete.size(); ++i) {
            if (std::binary_search(removed.begin(), removed.end(), complete[i])) {
                if (!dropped) chunks.moved(write);
                dropped = true;
                continue;
            }
            complete[write++] =
                complete[i] - calculation_detail::removed_before(removed, complete[i]);
        }
        complete.resize(write);
    }

    void solve(const std::vector<anchor_ptr>& list, std::size_t position,
               const std::shared_ptr<const report_debug>& debug, solved_records* solved) {
        slot& target = slots[position];
        const bool was_complete = target.record != nullptr;
        if (target.failure) --failures;
        target.failure = nullptr;
        try {
            target.record = solve_tag(list, *context, position, debug);
        } catch (...) {
            target.record = nullptr;
            target.failure = std::current_exception();
            ++failures;
        }
        const bool is_complete = target.record != nullptr;
        if (is_complete && solved != nullptr) solved->push_back(target.record);
        if (!was_complete && !is_complete) return;
        const auto at = std::lower_bound(complete.begin(), complete.end(), position);
        const auto index = static_cast<std::size_t>(at - complete.begin());
        if (was_complete == is_complete) {
            chunks.changed(index);
            return;
        }
        chunks.moved(index);
        if (is_complete) {
            complete.insert(at, position);
        } else {
            complete.erase(at);
        }
    }
};

position_list calculation_cache::state::make_list() {
    return chunks.make(complete.size(),
                       [this](std::size_t i) { return slots[complete[i]].record; });
}

calculation_cache::calculation_cache() : state_(std::make_unique<state>()) {}
calculation_cache::~calculation_cache() = default;

void calculation_cache::mark_changed(std::string_view tag_id) {
    thread_safety::mutex_lock lock(mutex_);
    if (state_->changed.find(tag_id) == state_->changed.end()) state_->changed.emplace(tag_id);
}

void calculation_cache::clear() {
    thread_safety::mutex_lock lock(mutex_);
    *state_ = state();
}

void calculation_cache::forget(const std::vector<anchor_ptr>& anchors,
                               const std::unordered_set<std::string_view>& tags,
                               const std::vector<std::vector<std::size_t>>& removed) {
    thread_safety::mutex_lock lock(mutex_);
    if (!state_->context || !state_->same_anchors(anchors)) {
        *state_ = state();
        return;
    }
    for (const auto& tag : tags) {
        const auto found = state_->changed.find(tag);
        if (found != state_->changed.end()) state_->changed.erase(found);
    }
    if (state_->heard) {
        state_->heard->forget(tags, removed);
    } else if (!removed.empty()) {
        state_->forget_slots(removed[0]);
    }
}

nlohmann::ordered_json calculate_coordinates(const std::vector<anchor_ptr>& anchors,
                                             const tag_buffers& buffers,
                                             const nlohmann::ordered_json* debug) {
    auto records =
        to_json(calculate_coordinates(anchors, buffers, std::shared_ptr<const report_debug>()));
    if (debug != nullptr) {
        for (auto& record : records) record["debug_calculate_coordinates"]["param_debug"] = *debug;
    }
    return records;
}

position_list calculate_coordinates(const std::vector<anchor_ptr>& anchors,
                                    const tag_buffers& buffers,
                                    std::shared_ptr<const report_debug> debug,
                                    const pass_mode& mode) {
    if (anchors.empty()) return {};
    pass_context context = make_context(anchors, buffers, mode);
    return full_pass(anchors, context, debug);
}

namespace {

// The incremental pass under the rule of the anchors that hear a tag: the tags marked changed,
// the tags heard for the first time and the tags whose anchors' angles aged out are solved again.
position_list heard_incremental(calculation_cache::state& state,
                                const std::vector<anchor_ptr>& anchors, pass_context& context,
                                const std::shared_ptr<const report_debug>& debug,
                                solved_records* solved) {
    if (!state.made_from(anchors, context) || !state.heard) {
        state = calculation_cache::state();
        state.anchors.assign(anchors.begin(), anchors.end());
        state.context = std::move(context);
        state.heard.emplace();
    } else {
        state.context->buffers = context.buffers;
        state.context->solves = context.solves;
        state.context->now_ms = context.now_ms;
    }
    pass_context& kept = *state.context;
    heard_cache& heard = *state.heard;
    ++heard.pass;
    heard.due.clear();
    heard.collect_aged(kept);
    // First the tags and anchors heard since the last pass, so that every slot knows all the
    // anchors that heard its tag before it is solved.
    heard.index_new_tags(anchors, kept);
    for (const auto& tag : state.changed) {
        const auto found = heard.slot_of.find(tag);
        if (found != heard.slot_of.end()) heard.mark_due(found->second);
    }
    state.changed.clear();
    for (const std::size_t index : heard.due) heard.solve(anchors, kept, index, debug, solved);

    if (heard.failures > 0) {
        for (const auto& slot : heard.slots) {
            if (slot.failure) std::rethrow_exception(slot.failure);
        }
    }
    return heard.make_list();
}

}  // namespace

position_list calculate_coordinates(const std::vector<anchor_ptr>& anchors,
                                    const tag_buffers& buffers,
                                    std::shared_ptr<const report_debug> debug,
                                    calculation_cache& cache, solved_records* solved,
                                    const pass_mode& mode) {
    thread_safety::mutex_lock lock(cache.mutex_);
    auto& state = *cache.state_;
    if (anchors.empty()) {
        state = calculation_cache::state();
        return {};
    }
    pass_context context = make_context(anchors, buffers, mode);
    if (context.cloud || !context.any_configured()) {
        // Cloud mode smooths and reports every tag in every pass, so nothing is reused.
        state = calculation_cache::state();
        position_list result = full_pass(anchors, context, debug);
        if (solved != nullptr) {
            for (std::size_t i = 0; i < result.size(); ++i) solved->push_back(result.shared(i));
        }
        return result;
    }

    if (!context.coverage.all_anchors)
        return heard_incremental(state, anchors, context, debug, solved);

    const auto& first_beacons = buffers.beacons_of(*anchors[0]);
    if (!state.made_from(anchors, context)) {
        state = calculation_cache::state();
        state.anchors.assign(anchors.begin(), anchors.end());
        state.context = std::move(context);
        state.slots.resize(first_beacons.size());
        for (std::size_t position = 0; position < first_beacons.size(); ++position) {
            state.solve(anchors, position, debug, solved);
        }
    } else {
        state.context->buffers = &buffers;
        state.context->solves = context.solves;
        for (const auto& tag : state.changed) {
            const anchor_tag_buffers* first = buffers.find(*anchors[0]);
            const std::ptrdiff_t position =
                first == nullptr ? -1 : first->beacon_lookup.find(first_beacons, tag);
            if (position >= 0 && static_cast<std::size_t>(position) < state.slots.size()) {
                state.solve(anchors, static_cast<std::size_t>(position), debug, solved);
            }
        }
        // Tags the first anchor heard since the last pass.
        for (std::size_t position = state.slots.size(); position < first_beacons.size();
             ++position) {
            state.slots.emplace_back();
            state.solve(anchors, position, debug, solved);
        }
    }
    state.changed.clear();

    if (state.failures > 0) {
        for (const auto& slot : state.slots) {
            if (slot.failure) std::rethrow_exception(slot.failure);
        }
    }
    return state.make_list();
}

}  // namespace app
