#pragma once
// The positions "/ws/angles" streams: the newest result list of the coordinate buffer, with each
// tag's x, y and z averaged over the buffered lists that hold the tag.

#include <cstddef>
#include <cstdint>
#include <deque>
#include <string>

#include <nlohmann/json.hpp>

#include "app/pipeline/coordinate_buffer.hpp"

namespace app {

// The newest list (oldest first in `lists`) as JSON, its records' "x", "y", "z" the means over
// the lists that hold the record's "beaconId" (the first record of the tag in each list); every
// other key keeps the newest list's value. Tags that are not in the newest list are left out. An
// empty array when `lists` is empty.
nlohmann::ordered_json smooth_positions(const std::deque<result_list_ptr>& lists);
// The same records as values.
position_list smoothed_positions(const std::deque<result_list_ptr>& lists);

// The websocket message text of smooth_positions(lists): compact, text outside ASCII as is,
// invalid UTF-8 replaced; "[]" when there is nothing to send. Written without building the JSON
// value, so the debug record that a list's records share is written once.
std::string smooth_positions_text(const std::deque<result_list_ptr>& lists);

// The text of one "/ws/angles" message: smooth_positions_text(lists) without the tags whose
// newest report came before `lost_before_ms` (records without a report time stay), and at most
// `max_bytes` long (records that do not fit are left out, see to_json_text).
struct angles_message {
    std::string text;           // "[]" when nothing is left
    std::size_t tags_lost = 0;  // left out as lost
    std::size_t tags_cut = 0;   // left out for the bound
    // The oldest report time of the records kept (0: none kept, or none has one): the text
    // changes once that one is lost too.
    std::int64_t oldest_kept_report_ms = 0;
};
angles_message angles_message_text(const std::deque<result_list_ptr>& lists,
                                   std::int64_t lost_before_ms, std::size_t max_bytes);

}  // namespace app
