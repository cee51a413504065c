#pragma once
// A serial stream on a fake clock: bytes arrive at scripted times, a scripted device answers
// each CR-terminated command, and fault switches make writes or reads fail. Waiting for input
// moves the fake clock instead of sleeping, so time-outs run instantly and exactly.

#include <test_support/fake_clock.hpp>

#include <qelvar_serial/serial_error.hpp>
#include <qelvar_serial/serial_stream.hpp>

#include <chrono>
#include <functional>
#include <map>
#include <memory>
#include <optional>
#include <string>
#include <vector>

namespace test_support {

using namespace std::chrono_literals;

// Bytes that reach the host this long after the moment they were scheduled.
struct Arrival {
    std::chrono::milliseconds after;
    std::string bytes;
};

class ScriptedStream final : public qelvar_serial::SerialStream {
  public:
    using Device = std::function<std::vector<Arrival>(const std::string& command)>;

    ScriptedStream(std::shared_ptr<FakeClock> clock, std::chrono::milliseconds read_timeout)
        : clock_(std::move(clock)), read_timeout_(read_timeout) {}

    // What the device sends in answer to each command line (without its CR).
    Device device;
    // Fault switches.
    bool writes_time_out = false;
    bool port_gone = false;

    void deliver_after(std::chrono::milliseconds after, std::string bytes) {
        incoming_.emplace(clock_->now() + after, std::move(bytes));
    }
    void deliver_now(std::string bytes) { deliver_after(0ms, std::move(bytes)); }

    // Everything written so far, and how much of it had been written at the last flush.
    const std::string& written() const { return written_; }
    std::optional<std::size_t> flushed_at() const { return flushed_at_; }

    std::string port() const override { return "/dev/ttyFAKE0"; }

    std::size_t write(std::string_view bytes) override {
        check_usable();
        if (writes_time_out) throw qelvar_serial::WriteTimeout("write time-out on " + port());
        written_ += bytes;
        line_ += bytes;
        for (auto end = line_.find('\r'); end != std::string::npos; end = line_.find('\r')) {
            const std::string command = line_.substr(0, end);
            line_.erase(0, end + 1);
            if (!device) continue;
            for (auto& arrival : device(command)) deliver_after(arrival.after, arrival.bytes);
        }
        return bytes.size();
    }

    void flush() override {
        check_usable();
        flushed_at_ = written_.size();
    }

    std::string read(std::size_t size) override {
        return wait_for([&] { return available_.size() >= size; }, size);
    }

    std::string readline() override {
        return wait_for([&] { return available_.find('\n') != std::string::npos; },
                        [&] { return available_.find('\n') + 1; });
    }

    std::size_t in_waiting() override {
        check_usable();
        collect();
        return available_.size();
    }

    void reset_input() override {
        check_usable();
        collect();
        available_.clear();
    }
    void reset_output() override { check_usable(); }
    void close() override { open_ = false; }
    bool is_open() const override { return open_; }

  private:
    void check_usable() const {
        if (!open_) throw qelvar_serial::PortNotOpen("port not open: " + port());
        if (port_gone) throw qelvar_serial::PortGone("port gone: " + port());
    }

    // Moves every arrival that is due by now into the available bytes.
    void collect() {
        while (!incoming_.empty() && incoming_.begin()->first <= clock_->now()) {
            available_ += incoming_.begin()->second;
            incoming_.erase(incoming_.begin());
        }
    }

    std::string take(std::size_t count) {
        std::string out = available_.substr(0, count);
        available_.erase(0, count);
        return out;
    }

    std::string wait_for(const std::function<bool()>& done, std::size_t count) {
        return wait_for(done, [count] { return count; });
    }

    // Waits on the fake clock, arrival by arrival, until `done` or the read time-out.
    std::string wait_for(const std::function<bool()>& done,
                         const std::function<std::size_t()>& count) {
        check_usable();
        const auto deadline = clock_->now() + read_timeout_;
        for (;;) {
            collect();
            if (done()) return take(count());
            if (incoming_.empty() || incoming_.begin()->first > deadline) {
                clock_->advance_to(deadline);
                collect();
                return done() ? take(count()) : take(available_.size());
            }
            clock_->advance_to(incoming_.begin()->first);
        }
    }

    std::shared_ptr<FakeClock> clock_;
    std::chrono::milliseconds read_timeout_;
    std::multimap<FakeClock::time_point, std::string> incoming_;
    std::string available_;
    std::string written_;
    std::string line_;
    std::optional<std::size_t> flushed_at_;
    bool open_ = true;
};

}  // namespace test_support
