#pragma once
// What the reading loop does with one received report line: parse it, clamp its angles to the
// anchor's limits, buffer it in the anchor's BeaconAngles of the tag, take the medians and, for a
// known tag, run a calculation pass whose non-empty result goes to the coordinate buffer and the
// result subscribers (the dump log among them). Runs on the reading-loop thread only (it alone
// touches the tag buffers).

#include <cstddef>
#include <cstdint>
#include <optional>
#include <string_view>
#include <vector>

#include <nlohmann/json.hpp>

#include "app/anchors/anchor_list.hpp"
#include "app/anchors/anchor_pose.hpp"  // angle_limit
#include "app/pipeline/pipeline.hpp"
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

// Position of the tag's BeaconAngles in an anchor's tag buffers, or nothing.
std::optional<std::size_t> find_beacon_index_for_anchor(const anchor_tag_buffers& buffers,
                                                        std::string_view tag_id);

}  // namespace app
