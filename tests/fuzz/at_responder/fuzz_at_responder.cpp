// Feeds arbitrary bytes to the simulated anchor's AT responder as one received line. An
// EscapeError is its answer to an undecodable line; any other exception, a crash or a reply that
// breaks the line discipline is a finding.

#include <cstddef>
#include <cstdint>
#include <cstdlib>
#include <string>
#include <string_view>

#include <anchorsim/addresses.hpp>
#include <anchorsim/at_responder.hpp>
#include <anchorsim/escapes.hpp>

namespace {

void check(bool condition) {
    if (!condition) std::abort();
}

bool ends_with(std::string_view text, std::string_view end) {
    return text.size() >= end.size() && text.substr(text.size() - end.size()) == end;
}

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size) {
    static const anchorsim::AnchorAddresses addresses = anchorsim::make_addresses(91, 1);
    anchorsim::AnchorFacts facts;
    facts.addresses = &addresses;
    facts.normal_az = 45;

    const std::string_view received(reinterpret_cast<const char*>(data), size);
    // The first byte chooses the echo setting, so both paths are explored.
    const bool echo = size > 0 && (data[0] & 1u) != 0;
    anchorsim::AnchorState state;
    state.echo = echo;
    try {
        const auto exchange = anchorsim::respond(received, state, facts);
        if (!exchange) return 0;
        const std::string& reply = exchange->reply;
        // The echo comes first, then CR LF, and every answer ends with OK or ERROR.
        const std::string_view after_echo =
            echo ? std::string_view(reply).substr(received.size()) : std::string_view(reply);
        if (echo) check(std::string_view(reply).substr(0, received.size()) == received);
        check(after_echo.substr(0, 2) == "\r\n");
        check(ends_with(reply, "OK\r\n") || ends_with(reply, "ERROR\r\n") ||
              ends_with(reply, "+STARTUP\r\n"));
    } catch (const anchorsim::EscapeError&) {
        // An undecodable line is counted by the anchor loop.
    }
    return 0;
}
