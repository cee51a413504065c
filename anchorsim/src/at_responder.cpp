#include <anchorsim/at_responder.hpp>

#include <anchorsim/constants.hpp>
#include <anchorsim/escapes.hpp>

#include <fmt/format.h>
#include <df_report/trimmed.hpp>

namespace anchorsim {
namespace {

constexpr std::string_view kLineEnd = "\r\n";
constexpr std::string_view kOk = "OK\r\n";
constexpr std::string_view kError = "ERROR\r\n";

// Characters stand for bytes here, so only ASCII letters change.
std::string upper(std::string_view text) {
    std::string out(text);
    for (char& c : out) {
        if (c >= 'a' && c <= 'z') c = static_cast<char>(c - 'a' + 'A');
    }
    return out;
}

std::string quoted_line(std::string_view text) {
    return fmt::format("\"{}\"\r\n", text);
}

// The answer to one upper-cased command, and what it changes.
std::string answer(const std::string& command, AnchorState& state, const AnchorFacts& facts) {
    const AnchorAddresses& addresses = *facts.addresses;
    const std::string ok(kOk);
    if (command == "+++" || command == "AT" || command == "AT&W" || command == "AT+UFACTORY" ||
        command == "ATO1") {
        return ok;
    }
    if (command == "AT+CPWROFF") return ok + "\r\n+STARTUP\r\n";
    if (command == "AT+GMI" || command == "AT+CGMI") return quoted_line(kManufacturer) + ok;
    if (command == "AT+GMM" || command == "AT+CGMM") return quoted_line(MODULE_NAME) + ok;
    if (command == "AT+GMR" || command == "AT+CGMR") return quoted_line(FIRMWARE_VERSION) + ok;
    if (command == "AT+GSN" || command == "AT+CGSN") {
        return quoted_line(addresses.serial_number) + ok;
    }
    if (command == "AT+UBTLN?") {
        return fmt::format("+UBTLN:\"{}-{}\"\r\n", MODULE_NAME, addresses.ubtln) + ok;
    }
    if (command == "AT+UDFENABLE=0" || command == "AT+UDFENABLE=1") {
        state.df_running = command.back() == '1';
        return ok;
    }
    if (command == "AT+UDFTPOS=" || command == "AT+UDFTPOS?") return "TODO" + ok;
    if (command == "AT+UDFAPOS?") {
        return fmt::format("AT+UDFAPOS:{:.2f},{:.2f},{:.2f},{},{}\r\n", facts.position.x,
                           facts.position.y, facts.position.z, facts.normal_az, facts.normal_alt) +
               ok;
    }
    for (std::size_t entry = 1; entry <= 4; ++entry) {
        if (command == fmt::format("AT+UMLA={}", entry)) {
            return "+UMLA:" + addresses.umla[entry] + "\r\n" + ok;
        }
    }
    if (command == "ATE0" || command == "ATE1") {
        state.echo = command.back() == '1';
        return ok;
    }
    if (command == "ATI9") {
        return fmt::format("\"{}\",\"{}\"\r\n", FIRMWARE_VERSION, kFirmwareBuild) + ok;
    }
    return std::string(kError);
}

}  // namespace

std::optional<AtExchange> respond(std::string_view received, const AnchorState& state,
                                  const AnchorFacts& facts) {
    std::string text = interpret_escapes(received);
    if (text.empty()) return std::nullopt;
    AtExchange exchange{std::move(text), {}, state};
    // The line that switches echo off is itself still echoed: the echo follows the old state.
    if (state.echo) exchange.reply.append(received);
    exchange.reply.append(kLineEnd);
    exchange.reply += answer(upper(df_report::trimmed(exchange.text)), exchange.state, facts);
    return exchange;
}

AnchorFacts facts_of(const AnchorSim& anchor) {
    return AnchorFacts{&anchor.addresses, anchor.position(), anchor.normal_az(),
                       anchor.normal_alt()};
}

}  // namespace anchorsim
