#pragma once
// BeaconAngles: the buffers the reading loop keeps for one pair of anchor and tag: the tag's last
// reports from that anchor (pre-buffer) and the medians taken over them (angle buffer), which the
// calculation pass averages.
//
// The buffers keep the numbers the pipeline computes with; the JSON records that the dump log and
// the browser see are built from them (median_record::to_json keeps the record's key order).

#include <cstddef>
#include <cstdint>
#include <deque>
#include <functional>
#include <memory>
#include <string>
#include <string_view>
#include <unordered_map>
#include <vector>

#include <df_report/report.hpp>
#include <nlohmann/json.hpp>

namespace app {

inline constexpr std::size_t num_beacon_angles_pre_buf = 32;
inline constexpr std::size_t num_angles_buffer = 8;

// What the medians need of one report record: its angles after clamping, and its "button".
struct report_angles {
    double angle1 = 0;
    double angle2 = 0;
    std::int64_t button = 0;
};

// Where a median came from: the report that completed it.
struct median_debug {
    std::int64_t timestamp_utc_ms = 0;             // millisecond time the median was taken
    std::string last_anchor;                       // MAC text of the reporting anchor
    std::shared_ptr<const std::string> last_uudf;  // the line as received
    std::shared_ptr<const df_report::report> last_urc_dict;  // the report, clamped
};

// One entry of the angle buffer.
struct median_record {
    double medianH = 0;
    double medianV = 0;
    std::int64_t button = 0;
    median_debug debug;

    // {medianH, medianV, button, debug_update_angles_thread {timestamp_utc_ms, timestamp_utc_str,
    // last_anchor, last_uudf, last_urc_dict}}
    nlohmann::ordered_json to_json() const;
};

struct BeaconAngles {
    std::string beacon_id;
    // Oldest first; at most num_beacon_angles_pre_buf.
    std::deque<report_angles> beacon_angles_pre_buf;
    // Oldest first; at most num_angles_buffer.
    std::deque<median_record> beacon_angles;
    // Millisecond time of the last median record; 0 before the first.
    std::int64_t last_updated_ms = 0;
    // Millisecond time of the tag's last report from this anchor.
    std::int64_t last_report_ms = 0;
};

// Tag id -> position of its BeaconAngles in an anchor's list, so a report finds its buffers in
// constant time however many tags the anchor has heard. The index follows appends to the list (the
// only way the reading loop changes it) and indexes it anew when it shrank or an entry moved.
class beacon_index {
  public:
    // Position of the first BeaconAngles of `tag_id` in `beacons`, or -1.
    std::ptrdiff_t find(const std::vector<BeaconAngles>& beacons, std::string_view tag_id);
    // Forgets every position: for a list that had entries taken out.
    void reset() noexcept {
        positions_.clear();
        indexed_ = 0;
    }
    // Follows the list after the entries at `removed` (ascending positions of the list before)
    // were taken out, keeping the order of the rest: the others' positions move down instead of
    // the whole list being indexed anew.
    void forget(const std::vector<std::size_t>& removed);

  private:
    struct text_hash {
        using is_transparent = void;
        std::size_t operator()(std::string_view text) const noexcept {
            return std::hash<std::string_view>{}(text);
        }
    };
    void catch_up(const std::vector<BeaconAngles>& beacons);

    std::unordered_map<std::string, std::size_t, text_hash, std::equal_to<>> positions_;
    std::size_t indexed_ = 0;  // entries of the list looked at so far
};

// Which angle of the pre-buffer's records a median is taken over.
enum class angle_key { angle1, angle2 };

// Median of the key's values, each truncated toward zero to a whole degree first; the mean of the
// two middle values for an even count. 0 for an empty buffer.
double get_median_from_buffer(const std::deque<report_angles>& records, angle_key key);

// The "button" value common to all records, or -1 when they differ (or there are none).
std::int64_t get_button_counter_value(const std::deque<report_angles>& records);

}  // namespace app
