#pragma once
// The calculation pass: for every tag that all anchors of the list have medians for, average each
// anchor's buffered medians, make one position-engine input per configured anchor and solve for
// the tag's position. Runs on the reading-loop thread (it reads the tag buffers without a lock).

#include <lsq_locator/lsq_locator.hpp>
#include <nlohmann/json.hpp>

#include "app/anchor_list.hpp"

namespace app {

// The result list of one pass over `anchors` (the pass's snapshot of the anchor list): one
// position result record per complete tag, in the order the tags first appear (anchors in list
// order, each anchor's tags in order of first report), keys in this order:
//   beaconId, x, y, z, orvanex, orvaney, orvanez, anglesH [[mac, meanH, azimuthAngle], ...],
//   anglesV [[mac, meanV, tiltAngle], ...], button, lat, long,
//   debug_calculate_coordinates {timestamp_cc_utc_ms, timestamp_cc_utc_str, param_debug}
// where param_debug is a copy of `debug` (null when none is given). Empty when no anchor is
// configured. Throws when a configuration lacks a numeric pose key ("x", "y", "z",
// "azimuthAngle", "tiltAngle") and when the engine cannot solve (lsq_locator::SingularMatrix).
nlohmann::ordered_json calculate_coordinates(const std::vector<anchor_ptr>& anchors,
                                             const nlohmann::ordered_json* debug = nullptr);

// The engine input of one anchor in the floor-plan frame: its configured position, weight 1,
// rotations [azimuthAngle, -tiltAngle] about ["z", "y"], phi = -H and theta = 90 - V (the
// engine's phi turns the other way than the anchor's azimuth, and its theta counts from the
// anchor's own z axis, not from the horizon). Throws like calculate_coordinates.
lsq_locator::PosAnchor make_pos_anchor(const nlohmann::ordered_json& config, double mean_h,
                                       double mean_v);

}  // namespace app
