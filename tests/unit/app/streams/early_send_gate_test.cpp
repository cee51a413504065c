// How often a client's messages may bring its stream's tick forward.
#include "routes/early_send_gate.hpp"

#include <optional>
#include <vector>

#include <gtest/gtest.h>

namespace {

using namespace std::chrono_literals;
using app::early_send_gate;

TEST(EarlySendGate, AClientMessageBringsATickForwardAtMostOncePer10Ms) {
    struct step {
        const char* what;
        bool tick;  // a tick ran at `at` (else a client message came)
        std::chrono::milliseconds at;
        std::optional<std::chrono::milliseconds> early;  // the early tick the message brings
    };
    // The regular tick is due 100 ms after the last tick.
    const std::vector<step> steps = {
        {"first message: at once", false, 0ms, 0ms},
        {"a second before that tick ran: nothing more", false, 0ms, std::nullopt},
        {"the early tick", true, 0ms, std::nullopt},
        {"2 ms later: 10 ms after the last tick", false, 2ms, 10ms},
        {"a flood meanwhile: still one", false, 3ms, std::nullopt},
        {"and another", false, 9ms, std::nullopt},
        {"the deferred tick", true, 10ms, std::nullopt},
        {"25 ms later: at once again", false, 35ms, 35ms},
        {"tick", true, 35ms, std::nullopt},
        {"5 ms before the regular tick: at once", false, 130ms, 130ms},
        {"tick", true, 130ms, std::nullopt},
        {"the regular tick is due and late: it comes first", false, 231ms, std::nullopt},
        {"regular tick", true, 232ms, std::nullopt},
        {"right after it: 10 ms after it", false, 232ms, 242ms},
    };
    const auto start = std::chrono::steady_clock::time_point{} + 1h;
    early_send_gate gate;
    auto last_tick = start - 50ms;
    for (const auto& s : steps) {
        SCOPED_TRACE(s.what);
        const auto now = start + s.at;
        if (s.tick) {
            gate.ticked(now);
            last_tick = now;
            continue;
        }
        const auto early = gate.on_client_message(now, last_tick + 100ms);
        ASSERT_EQ(early.has_value(), s.early.has_value());
        if (early) {
            EXPECT_EQ(*early - start, *s.early);
        }
    }
}

}  // namespace
