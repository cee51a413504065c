#pragma once
// When a client's message may bring its stream's next tick forward: at once when the last tick is
// at least kEarlyTickSpacing old, otherwise at that moment; one early tick at most is pending, and
// none when the regular tick comes first anyway. So a client that talks keeps getting fresh
// messages, and one that floods gets at most one extra tick per kEarlyTickSpacing.

#include <algorithm>
#include <chrono>
#include <optional>

namespace app {

inline constexpr std::chrono::milliseconds kEarlyTickSpacing{10};

class early_send_gate {
  public:
    using time_point = std::chrono::steady_clock::time_point;

    // A client's message came at `now`, the regular tick being due at `next_regular`: when the
    // early tick is to run, or nothing.
    std::optional<time_point> on_client_message(time_point now, time_point next_regular) {
        if (pending_) return std::nullopt;
        const time_point at = last_tick_ ? std::max(now, *last_tick_ + kEarlyTickSpacing) : now;
        if (at >= next_regular) return std::nullopt;
        pending_ = true;
        return at;
    }

    // A tick ran at `now`, regular or early.
    void ticked(time_point now) {
        last_tick_ = now;
        pending_ = false;
    }

  private:
    std::optional<time_point> last_tick_;
    bool pending_ = false;
};

}  // namespace app
