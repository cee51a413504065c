#include "fake_anchor.hpp"

#include <algorithm>
#include <exception>

#include <qelvar_serial/serial_port.hpp>

namespace anchor_test {

using namespace std::chrono_literals;

std::string report_line(const std::string& anchor_id, const std::string& tag) {
    return "+UUDF:" + tag + ",-42,20,-10,0,37,\"" + anchor_id + "\",\"\",15724,140";
}

fake_anchor::fake_anchor(std::string port, std::string mac, answer behaviour)
    : port_(std::move(port)), mac_(std::move(mac)), behaviour_(behaviour) {
    thread_ = std::thread([this] { run(); });
}

fake_anchor::~fake_anchor() {
    stop_ = true;
    thread_.join();
}

void fake_anchor::set_mac(std::string mac) {
    std::lock_guard lock(mutex_);
    mac_ = std::move(mac);
}

void fake_anchor::set_behaviour(answer behaviour) {
    std::lock_guard lock(mutex_);
    behaviour_ = behaviour;
}

std::vector<std::string> fake_anchor::commands() const {
    std::lock_guard lock(mutex_);
    return commands_;
}

int fake_anchor::count(const std::string& command) const {
    const auto all = commands();
    return static_cast<int>(std::count(all.begin(), all.end(), command));
}

std::string fake_anchor::reply_to(const std::string& command) {
    std::lock_guard lock(mutex_);
    commands_.push_back(command);
    const bool is_mac_query = command == "AT+UMLA=1";
    const std::string ok = is_mac_query ? "\r\n+UMLA:" + mac_ + "\r\nOK\r\n" : "\r\nOK\r\n";
    switch (behaviour_) {
        case answer::ok:
            return ok;
        case answer::error:
            return is_mac_query ? ok : "\r\nERROR\r\n";
        case answer::silent:
            return "";
        case answer::echo:
            return command + "\r" + ok;
        case answer::late_ok:
            return ok;  // delayed by run()
        case answer::garbage:
            return std::string("\x01\xfe\x80garbage", 10);
        case answer::half_line:
            return "+UMLA:02F1";
        case answer::reports_first:
            return report_line(mac_) + "\r\n" + report_line(mac_, "6C1DEBA41681") + "\r\n" + ok;
    }
    return "";
}

void fake_anchor::run() {
    qelvar_serial::SerialSettings settings;
    settings.baud_rate = 115200;
    settings.read_timeout = 20ms;
    settings.write_timeout = 1s;
    std::unique_ptr<qelvar_serial::SerialStream> stream;
    try {
        stream = qelvar_serial::open_serial_port(port_, settings);
        // Report lines that wait before the host's first command.
        stream->write(report_line(mac_) + "\r\n");
    } catch (const std::exception&) {
        return;
    }
    std::string pending;
    while (!stop_) {
        try {
            pending += stream->read(256);
            for (auto end = pending.find('\r'); end != std::string::npos;
                 end = pending.find('\r')) {
                const std::string command = pending.substr(0, end);
                pending.erase(0, end + 1);
                if (command.empty()) continue;
                const std::string reply = reply_to(command);
                bool late = false;
                {
                    std::lock_guard lock(mutex_);
                    late = behaviour_ == answer::late_ok;
                }
                if (late) {
                    for (int i = 0; i < 75 && !stop_; ++i) std::this_thread::sleep_for(20ms);
                }
                if (!reply.empty()) stream->write(reply);
            }
        } catch (const std::exception&) {
            // The host end hung up or the pair ended: wait for the next open or the stop.
            std::this_thread::sleep_for(20ms);
        }
    }
}

}  // namespace anchor_test
