#pragma once
// How often a tag's cloud position is reported: at most once per interval per tag. A tag's first
// pass only starts its clock; its first report comes at the first later pass that lies more than
// the interval after it. Used on the reading-loop thread only.

#include <chrono>
#include <cstdint>
#include <map>
#include <string>

namespace app::orvane {

class send_throttle {
  public:
    explicit send_throttle(std::chrono::milliseconds interval) : interval_(interval.count()) {}

    // Whether the tag is due at `now_ms` (millisecond time); a due tag's clock restarts at now_ms.
    bool due(const std::string& tag, std::int64_t now_ms) {
        const auto [entry, first] = last_sent_ms_.try_emplace(tag, now_ms);
        if (first || now_ms - entry->second <= interval_) return false;
        entry->second = now_ms;
        return true;
    }

  private:
    std::int64_t interval_;
    std::map<std::string, std::int64_t> last_sent_ms_;  // never cleared
};

}  // namespace app::orvane
