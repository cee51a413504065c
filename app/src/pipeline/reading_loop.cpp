// The reading loop and its start and stop. One thread at most: starts and stops go through one
// lock, and a start joins a loop that was told to stop before it starts the next. A finishing loop
// may be waiting for uartMutex while the starter holds it (direction finding is switched on under
// that lock), so the starter first tells the old loop to abandon its pass; the loop then takes
// uartMutex only by trying, and gives up as soon as it is told to.
#include "app/pipeline/reading_loop.hpp"

#include <chrono>
#include <exception>
#include <iostream>
#include <mutex>
#include <optional>
#include <string>
#include <system_error>
#include <thread>
#include <utility>

#include <df_report/millis.hpp>
#include <thread_safety/mutex.hpp>

#include "app/dump_log.hpp"
#include "app/logging.hpp"
#include "app/mode_flags.hpp"
#include "app/pipeline/angle_acquisition.hpp"
#include "app/pipeline/broker_reports.hpp"
#include "app/pipeline/tag_work.hpp"

namespace app {
namespace {

using namespace std::chrono_literals;

// A pass that waited on no channel (no anchors, no receiver) waits this long instead.
constexpr auto kIdleWait = 2ms;
// How often a loop that is to abandon its pass tries uartMutex meanwhile.
constexpr auto kLockRetry = 1ms;
// While no report comes, how often the per-tag thread is handed an empty batch (for its upkeep).
constexpr std::int64_t kIdleHandOverMs = 10;

void print_failure(const std::string& where, const std::exception& error) {
    std::cout << escape_control_characters(where + ": " + error.what()) + "\n" << std::flush;
}

bool contains(const std::vector<anchor_ptr>& anchors, const anchor_ptr& anchor) {
    for (const auto& candidate : anchors) {
        if (candidate == anchor) return true;
    }
    return false;
}

}  // namespace

reading_thread::~reading_thread() {
    stop();
}

bool reading_thread::start() {
    thread_safety::mutex_lock lock(mutex_);
    if (thread_.joinable()) {
        if (thread_.get_id() == std::this_thread::get_id()) return owner_.df_thread_running;
        if (owner_.df_thread_running && !*finished_) return true;
        join_locked();
    }
    auto abandon = std::make_shared<std::atomic<bool>>(false);
    auto finished = std::make_shared<std::atomic<bool>>(false);
    owner_.df_thread_running = true;
    try {
        thread_ = std::thread([this, abandon, finished] {
            try {
                update_angles_thread(owner_, abandon.get());
            } catch (const std::exception& error) {
                print_failure("reading loop", error);
            }
            *finished = true;
        });
    } catch (const std::system_error&) {
        owner_.df_thread_running = false;
        return false;
    }
    abandon_ = std::move(abandon);
    finished_ = std::move(finished);
    return true;
}

void reading_thread::stop() {
    owner_.df_thread_running = false;
    thread_safety::mutex_lock lock(mutex_);
    if (thread_.joinable() && thread_.get_id() == std::this_thread::get_id()) return;
    join_locked();
}

void reading_thread::join_locked() {
    if (!thread_.joinable()) return;
    *abandon_ = true;
    thread_.join();
}

bool start_reading_loop(pipeline& state) {
    return state.reader().start();
}

bool startEngine(pipeline& state) {
    const auto routes = console_logger("routes");
    routes->debug("Starting df thread");
    const bool started = start_reading_loop(state);
    if (!started) routes->debug("Error: unable to start thread");
    return started;
}

void stop_reading_loop(pipeline& state) {
    state.reader().stop();
}

angle_reader::angle_reader(pipeline& state, const std::atomic<bool>* abandon, failure_log failures,
                           tag_work* work)
    : state_(state), abandon_(abandon), failures_(std::move(failures)), work_(work) {}

void angle_reader::pass() {
    epoch_ = state_.coordinates.epoch();
    const anchor_snapshot snapshot = state_.anchors.snapshot();
    const auto& list = *snapshot;
    for (auto entry = partial_lines_.begin(); entry != partial_lines_.end();) {
        entry = contains(list, entry->first) ? std::next(entry) : partial_lines_.erase(entry);
    }
    if (work_ == nullptr) upkeep_.run(state_, list);

    bool waited = false;
    if (state_.flags.use_serial) waited = serial_step(list) || waited;
    if (state_.flags.use_udp) waited = udp_step(list) || waited;
    broker_step(list);
    if (work_ != nullptr) {
        const std::int64_t now = df_report::now_ms();
        if (!batch_.reports.empty() || now - last_hand_over_ms_ >= kIdleHandOverMs) {
            last_hand_over_ms_ = now;
            batch_.anchors = snapshot;
            batch_.epoch = epoch_;
            work_->hand_over(batch_);
        }
    } else {
        // The new tags' lines of the pass, written at once.
        std::cout.flush();
    }
    if (!waited) std::this_thread::sleep_for(kIdleWait);
}

void angle_reader::take(std::string_view line, Anchor* anchor, const std::vector<anchor_ptr>& list,
                        const char* source) {
    // Reports of tags another server of the site solves are dropped in the parsing, before the
    // per-tag work.
    auto parsed = parse_report_line(state_, line, anchor, list);
    if (!parsed) return;
    if (work_ == nullptr) {
        take_report(state_, std::move(*parsed), list, epoch_);
        return;
    }
    batch_.reports.push_back(std::move(*parsed));
    batch_.sources.push_back(source);
}

bool angle_reader::serial_step(const std::vector<anchor_ptr>& list) {
    bool waited = false;
    const auto abandoned = [this] { return abandon_ != nullptr && abandon_->load(); };
    for (const auto& anchor : list) {
        qelvar_serial::SPA* spa = anchor->spa();
        if (spa == nullptr) continue;
        serial_line_buffer& lines = partial_lines_[anchor];
        bool reading = false;  // whether a failure is the channel's own
        try {
            for (;;) {
                std::string piece;
                {
                    std::unique_lock lock(state_.uartMutex, std::defer_lock);
                    if (abandon_ == nullptr) {
                        lock.lock();
                    } else {
                        while (!lock.try_lock()) {
                            if (abandoned()) return waited;
                            std::this_thread::sleep_for(kLockRetry);
                        }
                    }
                    reading = true;
                    piece = spa->getStream().readline();
                    reading = false;
                }
                anchor->health.channel_failed.store(false, std::memory_order_relaxed);
                waited = true;
                if (piece.empty()) break;
                const auto line = lines.add(piece);
                // A piece without its line end: the read time-out ran out, the rest comes later.
                if (!line) break;
                if (!line->empty()) take(*line, anchor.get(), list, nullptr);
                if (abandoned()) return waited;
            }
        } catch (const std::exception& error) {
            if (reading) anchor->health.channel_failed.store(true, std::memory_order_relaxed);
            failures_.report(anchor->mac.empty() ? anchor->com() : anchor->mac, error.what());
        }
    }
    return waited;
}

bool angle_reader::udp_step(const std::vector<anchor_ptr>& list) {
    const auto receiver = state_.udp_receiver();
    if (!receiver) {
        // The receiver could not be bound (at start-up, say); the UDP link endpoint makes one.
        failures_.report("UDP", "no UDP receiver on port " + std::to_string(state_.flags.udp_port));
        return false;
    }
    if (!datagrams_ || datagrams_->buffer_size() != receiver->buffer_size()) {
        datagrams_.emplace(receiver->buffer_size());
    }
    try {
        receiver->read_batch(*datagrams_);
    } catch (const std::exception& error) {
        failures_.report("UDP", error.what());
        return false;
    }
    // One report per datagram, in the order received: a failing one does not cost the others.
    for (std::size_t i = 0; i < datagrams_->size(); ++i) {
        const std::string_view payload = datagrams_->payload(i);
        if (payload.empty()) continue;
        try {
            take(payload, nullptr, list, "UDP");
        } catch (const std::exception& error) {
            failures_.report("UDP", error.what());
        }
    }
    return true;
}

void angle_reader::broker_step(const std::vector<anchor_ptr>& list) {
    state_.broker_reports.take_all(broker_lines_);
    for (const auto& line : broker_lines_) {
        try {
            take(line, nullptr, list, "MQTT");
        } catch (const std::exception& error) {
            failures_.report("MQTT", error.what());
        }
    }
}

void update_angles_thread(pipeline& state, const std::atomic<bool>* abandon) {
    state.dump_log.append(state.flags, "[");
    // Declared first: destroyed last, after it has finished every batch the reader handed over.
    std::optional<tag_work> work;
    if (reading_threads_in_use(state) > 1) work.emplace(state);
    angle_reader reader(state, abandon, failure_log(), work ? &*work : nullptr);
    while (state.df_thread_running && !(abandon != nullptr && abandon->load())) reader.pass();
}

}  // namespace app
