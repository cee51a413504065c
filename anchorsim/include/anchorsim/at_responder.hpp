#pragma once
// The AT command responder of a serial simulated anchor, as a pure function of the received line
// and the anchor's state, so that it can be tested and fuzzed without a port.

#include <anchorsim/addresses.hpp>
#include <anchorsim/anchor_sim.hpp>

#include <optional>
#include <string>
#include <string_view>

namespace anchorsim {

// What the responder may change.
struct AnchorState {
    bool df_running = false;
    bool echo = true;
};

// What the responder reports about the anchor.
struct AnchorFacts {
    const AnchorAddresses* addresses = nullptr;
    Position position;
    int normal_az = 0;
    int normal_alt = 0;
};

struct AtExchange {
    // The received line with its escapes interpreted (what the log shows).
    std::string text;
    // Everything to write back: the received bytes when echo is on, CR LF, then the answer.
    std::string reply;
    AnchorState state;
};

// received: one line as read from the port, line end included. The line, stripped of white space
// at both ends and upper-cased, must match a command exactly; anything else is answered with
// ERROR. No exchange for an empty line (nothing arrived). Throws EscapeError when the line
// cannot be decoded.
std::optional<AtExchange> respond(std::string_view received, const AnchorState& state,
                                  const AnchorFacts& facts);

AnchorFacts facts_of(const AnchorSim& anchor);

}  // namespace anchorsim
