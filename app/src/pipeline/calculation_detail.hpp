#pragma once
// What the calculation pass's two rules share (calculation.cpp: every anchor; coverage_pass.cpp:
// the anchors that hear a tag): the pass's view of the anchor list, the gathering of one tag's
// anchors and its solve, and the making of a result list from shared chunks.

#include <algorithm>
#include <cstddef>
#include <cstdint>
#include <functional>
#include <limits>
#include <memory>
#include <optional>
#include <string>
#include <string_view>
#include <unordered_map>
#include <unordered_set>
#include <vector>

#include "app/pipeline/calculation.hpp"

namespace app::calculation_detail {

// Which floor a tag is on, kept from solve to solve: the floor it is solved on, and another floor
// that has given the better fix since `since_ms`.
struct floor_memory {
    bool known = false;
    int floor = 0;
    bool has_candidate = false;
    int candidate = 0;
    std::int64_t since_ms = 0;
};

struct map_entry {
    std::size_t anchor_index;  // first anchor of the list with this MAC
    const BeaconAngles* beacon;
};

// What a pass needs of one configured anchor, read on its first use: the stored "azimuthAngle"
// and "tiltAngle" of the angle triples, and its engine input without a line of sight (position,
// weight, rotations and their matrix).
struct anchor_pose {
    nlohmann::ordered_json azimuth_stored;
    nlohmann::ordered_json tilt_stored;
    lsq_locator::PosAnchor input;
};

// What a pass knows of the anchor list: configurations, MAC texts, the first anchor of each MAC,
// and the poses read so far. The poses depend on the configurations alone, so the cache keeps
// them from pass to pass while the configurations stay the same.
struct pass_context {
    // The tag buffers the pass reads.
    const tag_buffers* buffers = nullptr;
    std::vector<std::shared_ptr<const configured_pose>> configs;
    std::vector<std::shared_ptr<const std::string>> macs;
    std::vector<std::size_t> first_of_mac;
    std::vector<std::optional<anchor_pose>> poses;
    bool cloud = false;
    // In cloud mode, the step that completes each record (taken once per pass).
    std::shared_ptr<const model_record_step> model_step;
    // Counts each position solved, or null.
    health::counter* solves = nullptr;
    // The rule and the pass's time, which the age of each anchor's angles is measured against.
    coverage_rule coverage;
    std::int64_t now_ms = 0;
    // The floor of the tag being solved (set by gather_heard).
    int floor = 0;
    // Scratch storage reused by every solve.
    std::vector<map_entry> entries;
    std::vector<lsq_locator::PosAnchor> inputs;

    bool any_configured() const {
        for (const auto& config : configs) {
            if (config) return true;
        }
        return false;
    }
};

struct text_hash {
    using is_transparent = void;
    std::size_t operator()(std::string_view text) const noexcept {
        return std::hash<std::string_view>{}(text);
    }
};

inline constexpr std::int64_t kNever = std::numeric_limits<std::int64_t>::max();

pass_context make_context(const std::vector<anchor_ptr>& anchors, const tag_buffers& buffers,
                          const pass_mode& mode);

const BeaconAngles* beacon_of(const tag_buffers& buffers, const Anchor& anchor,
                              std::string_view tag);

// Where a tag's buffers are: the anchors (by index in the list, ascending) that have heard it and
// the place of its BeaconAngles in each one's list.
struct heard_place {
    std::uint32_t anchor;
    std::uint32_t place;
};
using heard_places = std::vector<heard_place>;

// Fills context.entries with the anchors whose angles of `tag` are fresh (one entry per MAC) and
// tells whether the tag is solved from them: when every anchor of the list has fresh angles of it,
// or at least min_anchors configured ones do. `expiry_ms` becomes the first millisecond at which
// one of those anchors' angles is too old (kNever when none is fresh). When the anchors stand on
// several floors, only those of the tag's floor stay (chosen with `memory` when given). With
// `places`, only the anchors listed there are looked at (they must be all that heard the tag).
bool gather_heard(const std::vector<anchor_ptr>& anchors, pass_context& context,
                  std::string_view tag, std::int64_t& expiry_ms, floor_memory* memory = nullptr,
                  const heard_places* places = nullptr);

// The record of `tag` from context.entries (each configured entry an engine input).
std::shared_ptr<const position_result> solve_entries(
    const std::vector<anchor_ptr>& anchors, pass_context& context, const std::string& tag,
    const std::shared_ptr<const report_debug>& debug);

// The chunks of the last list made, and which of them hold a record solved since; from
// `dirty_from` on every chunk is made again (a tag became complete or incomplete there, so the
// records after it moved).
struct list_chunks {
    std::vector<position_list::chunk_ptr> chunks;
    std::vector<bool> dirty;
    std::size_t dirty_from = 0;

    // The record at `at` of the list changed in place.
    void changed(std::size_t at) {
        const std::size_t chunk_index = at / position_list::kChunkSize;
        if (chunk_index < dirty.size()) dirty[chunk_index] = true;
    }
    // A record was put in or taken out at `at`.
    void moved(std::size_t at) {
        dirty_from = std::min(dirty_from, at / position_list::kChunkSize);
    }
    // The list of `size` records, record i being `record_at(i)`, made again only in the chunks
    // that changed.
    position_list make(
        std::size_t size,
        const std::function<std::shared_ptr<const position_result>(std::size_t)>& record_at);
};

// How many of the ascending positions `removed` lie before `position`.
inline std::size_t removed_before(const std::vector<std::size_t>& removed, std::size_t position) {
    return static_cast<std::size_t>(std::lower_bound(removed.begin(), removed.end(), position) -
                                    removed.begin());
}

// The incremental state of the rule of the anchors that hear a tag: one slot per tag any anchor
// of the list has heard, in result-list order (the first anchor that heard the tag, then the
// tag's place in that anchor's list), and the times at which a solved tag's angles age out.
struct heard_cache {
    struct slot {
        std::string tag;
        std::uint64_t order = 0;  // anchor index << 32 | place in that anchor's list
        std::shared_ptr<const position_result> record;
        std::exception_ptr failure;
        std::int64_t expiry_ms = kNever;     // first time one of its anchors' angles ages out
        std::int64_t scheduled_ms = kNever;  // its pending entry in `ageing`
        floor_memory floor;
        heard_places heard;
        std::uint64_t due_in_pass = 0;  // the pass that last put it into `due`
    };
    struct age_entry {
        std::int64_t at_ms;
        std::size_t slot;
        bool operator>(const age_entry& other) const { return at_ms > other.at_ms; }
    };

    std::vector<slot> slots;
    std::unordered_map<std::string, std::size_t, text_hash, std::equal_to<>> slot_of;
    // Per anchor of the list, how many of its tags have slots.
    std::vector<std::size_t> indexed;
    // (order, slot) of the slots that hold a record, sorted.
    std::vector<std::pair<std::uint64_t, std::size_t>> located;
    std::size_t failures = 0;
    // Min-heap of the times at which slots are looked at again.
    std::vector<age_entry> ageing;
    list_chunks list;
    // The slots this pass solves, each once; `pass` counts the passes.
    std::vector<std::size_t> due;
    std::uint64_t pass = 0;

    void mark_due(std::size_t index) {
        if (slots[index].due_in_pass == pass) return;
        slots[index].due_in_pass = pass;
        due.push_back(index);
    }

    // Brings the slots up to the tags the anchors have heard since the last pass; the slots made
    // or heard by another anchor are due.
    void index_new_tags(const std::vector<anchor_ptr>& anchors, const pass_context& context);
    // Marks for solving the slots whose angles aged out by context.now_ms.
    void collect_aged(const pass_context& context);
    void solve(const std::vector<anchor_ptr>& anchors, pass_context& context, std::size_t index,
               const std::shared_ptr<const report_debug>& debug, solved_records* solved);
    position_list make_list();
    // Drops the slots of `tags` and moves the others' places down past the entries `removed`
    // (per anchor, ascending positions of its list before) that were taken out of the buffers.
    void forget(const std::unordered_set<std::string_view>& tags,
                const std::vector<std::vector<std::size_t>>& removed);

  private:
    void schedule(slot& target, std::size_t index);
    void place(std::size_t index, std::uint64_t order);
};

// Every tag that any anchor heard, in result-list order, solved by the rule of the anchors that
// hear it; the first failure ends the pass.
position_list heard_full_pass(const std::vector<anchor_ptr>& anchors, pass_context& context,
                              const std::shared_ptr<const report_debug>& debug);

}  // namespace app::calculation_detail
