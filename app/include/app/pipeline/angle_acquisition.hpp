#pragma once
// What the reading loop does with one received report line: parse it, clamp its angles to the
// anchor's limits, buffer it in the anchor's BeaconAngles of the tag, take the medians and, for a
// known tag, run a calculation pass whose non-empty result goes to the coordinate buffer and the
// result subscribers (the dump log among them). Runs on the reading-loop thread only (it alone
// touches the tag buffers).

#include <cstddef>
#include <cstdint>
#include <memory>
#include <optional>
#include <string_view>
#include <vector>

#include <nlohmann/json.hpp>

#include "app/anchors/anchor_list.hpp"
#include "app/anchors/anchor_pose.hpp"  // angle_limit
#include "app/pipeline/pipeline.hpp"
#include "app/pipeline/report_debug.hpp"
#include "app/pipeline/tag_buffers.hpp"

namespace app {

// Feeds `line` (bytes as received) into the tag buffers of `state`, whose coordinate buffer gets
// the pass's result. `anchor` is the anchor whose serial channel
// delivered it, or null for a UDP datagram, which is attributed by its anchor id among `anchors`
// (the pass's snapshot of the anchor list). A line that is no report, or a UDP report of an
// unknown anchor, is dropped silently. Throws for bytes that are not UTF-8, a malformed number, a
// missing or non-numeric limit or pose key of a configuration, and a position that cannot be
// solved; what was buffered before the error stays. `epoch`, when given, is the coordinate epoch
// read before `anchors` was taken: a result of a pass that a clear overtook is dropped.
void get_angle_from_urc(pipeline& state, std::string_view line, Anchor* anchor,
                        const std::vector<anchor_ptr>& anchors,
                        std::optional<std::uint64_t> epoch = std::nullopt);

// A report line parsed and attributed to its anchor, on its way to the tag buffers. `anchor` is
// one of the anchor list the line was parsed against, which must outlive the report.
struct parsed_report {
    std::shared_ptr<report_debug> debug;  // the report and its line; the rest is filled in later
    Anchor* anchor = nullptr;
};

// The first half of get_angle_from_urc, which needs none of the tag buffers: checks and parses
// `line`, counts it in the health figures and finds its anchor. Nothing for a line that is no
// report or a UDP report of an unknown anchor; throws for bytes that are not UTF-8 and a malformed
// number. Any thread (the reading loop's receiving thread).
std::optional<parsed_report> parse_report_line(pipeline& state, std::string_view line,
                                               Anchor* anchor,
                                               const std::vector<anchor_ptr>& anchors);

// The second half: buffers the parsed report and runs the calculation pass, on the thread that
// owns the tag buffers. Throws like get_angle_from_urc for what the configuration and the solve
// lack.
void take_report(pipeline& state, parsed_report parsed, const std::vector<anchor_ptr>& anchors,
                 std::optional<std::uint64_t> epoch = std::nullopt);

// Position of the tag's BeaconAngles in an anchor's tag buffers, or nothing.
std::optional<std::size_t> find_beacon_index_for_anchor(const anchor_tag_buffers& buffers,
                                                        std::string_view tag_id);

}  // namespace app
