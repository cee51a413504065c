#include <qelvar_serial/spa.hpp>

#include <iostream>
#include <stdexcept>
#include <utility>

namespace qelvar_serial {
namespace {

constexpr std::string_view kWhiteSpace = " \t\r\n\v\f";
constexpr std::string_view kStartupText = "+STARTUP";

std::string strip(std::string_view text) {
    const auto first = text.find_first_not_of(kWhiteSpace);
    if (first == std::string_view::npos) return {};
    const auto last = text.find_last_not_of(kWhiteSpace);
    return std::string(text.substr(first, last - first + 1));
}

bool contains(std::string_view text, std::string_view part) {
    return text.find(part) != std::string_view::npos;
}

}  // namespace

SPA::SPA(std::unique_ptr<SerialStream> stream, std::shared_ptr<Clock> clock)
    : stream_(std::move(stream)), clock_(clock ? std::move(clock) : real_clock()) {
    if (!stream_) throw std::invalid_argument("SPA needs a serial stream");
    stream_->reset_input();
}

std::string SPA::read(std::size_t size) {
    return stream_->read(size);
}

std::string SPA::readline() {
    return strip(stream_->readline());
}

std::vector<std::string> SPA::readlines() {
    return stream_->readlines();
}

std::size_t SPA::write(std::string_view bytes) {
    return stream_->write(bytes);
}

void SPA::writeline(std::string_view text) {
    // Text is held as UTF-8 already; the device must see CR alone, no LF.
    std::string line(text);
    line.push_back('\r');
    stream_->write(line);
    stream_->flush();
}

std::optional<std::string> SPA::command(std::string_view command_text, duration timeout) {
    // Report lines that came before the command would otherwise be taken for its reply.
    clear_read_buf();
    writeline(command_text);
    std::string reply = readline();
    // The deadline counts from after the first read, so a slow first line does not eat it.
    const auto deadline = clock_->now() + timeout;
    std::cout << "sending: " << command_text << '\n';
    while (clock_->now() <= deadline && !contains(reply, "OK") && !contains(reply, "ERROR")) {
        reply += readline();
    }
    if (!contains(reply, "OK")) {
        std::cout << "ERROR" << std::endl;
        return std::nullopt;
    }
    // An "OK" carried by the read that crossed the deadline is late all the same.
    if (clock_->now() > deadline) return std::nullopt;
    return reply;
}

std::optional<std::string> SPA::waitForResponse(std::string_view expected, duration timeout) {
    const auto deadline = clock_->now() + timeout;
    std::string reply = readline();
    while (clock_->now() <= deadline && !contains(reply, expected)) reply += readline();
    if (clock_->now() > deadline) return std::nullopt;
    return reply;
}

std::optional<std::string> SPA::waitForStartup(duration timeout) {
    const auto deadline = clock_->now() + timeout;
    std::string received;
    // One byte per read, so the text is complete exactly when the buffer ends with it; testing
    // the end keeps a long stream of reports from making this quadratic.
    while (!received.ends_with(kStartupText)) {
        if (clock_->now() > deadline) return std::nullopt;
        received += stream_->read(1);
    }
    return received;
}

void SPA::enterCommandMode(std::string_view escape, duration guard) {
    clock_->sleep_for(guard);
    stream_->write(escape);
    clock_->sleep_for(guard);
}

void SPA::enterDataMode() {
    command("ATO1");
}

bool SPA::resetDevice() {
    command("AT+UFACTORY");
    command("AT+CPWROFF");
    return waitForStartup().has_value();
}

std::int64_t SPA::currentMs() const {
    const auto since_epoch = std::chrono::system_clock::now().time_since_epoch();
    return std::chrono::round<std::chrono::milliseconds>(since_epoch).count();
}

}  // namespace qelvar_serial
